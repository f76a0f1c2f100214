// The JDBC protocol's records, its scrambled String and the reply writers of program 300273.
#ifndef AGENTS_JDBC_JDBC_PROTO_H
#define AGENTS_JDBC_JDBC_PROTO_H

#include <stdint.h>

#include "rpc/svc.h"
#include "rpc/xdr.h"

#define JDBC_PROGRAM 300273u
#define JDBC_VERSION 1u
#define JDBC_PROC_COUNT 50

// Longest text a String carries (its length word counts the terminator in 16 bits).
#define JDBC_STRING_MAX 65534

extern "C" {

typedef struct JDBC_Parameter {
  char *value;
  int type;
  int scale;
  int flag;
} JDBC_Parameter;

typedef struct JDBC_ColDesc {
  char *label;
  char *catalog;
  char *schema;
  char *table;
  char *column;
  char *type_name;
  short sql_type;
  int precision;
  short scale;
  int display_size;
  short reserved_short;
  int reserved_int;
  short nullable;
  short updatable;
  bool_t auto_increment;
  bool_t case_sensitive;
  bool_t searchable;
  bool_t currency;
  bool_t is_signed;
} JDBC_ColDesc;

typedef struct JDBC_RowData {
  u_int value_count;
  char **values;
  u_int length_count;
  int *lengths;
  int status;
} JDBC_RowData;

typedef struct idl_int64 {
  int high;
  u_int low;
} idl_int64;

// Argument letters of each procedure's request as the dispatcher decodes it ("" for procedure 0):
// i int, b bool, S String, P list of optional JDBC_Parameter, L list of String, R optional
// JDBC_RowData, Q list of optional JDBC_RowData.
extern const char *const jdbc_signatures[JDBC_PROC_COUNT + 1];

// The byte that the scrambler XORs into every text byte except zero and the mask itself. Both
// ends must agree; the agent reads it from [JDBC] ScrambleMask of the QORCONFIG file.
#define JDBC_DEFAULT_SCRAMBLE_MASK 0x5C
extern unsigned char jdbc_scramble_mask;

// Reverses the text's byte order and XORs each byte with the mask (zero and mask bytes stay):
// its own inverse. n bytes of in go to out, which may be in.
void _encrypt(const char *in, char *out, size_t n);
void _decrypt(const char *in, char *out, size_t n);

// A text as the protocol's String, scrambled. Encoding sends a null or empty text as a null
// String and fails for one longer than JDBC_STRING_MAX; decoding gives null for a null String and
// a fresh unscrambled copy otherwise; freeing releases it.
bool_t xdr_idl_String(XDR *xdrs, char **text);
bool_t xdr_idl_int64(XDR *xdrs, idl_int64 *value);
// The record routines answer 1 even when an element fails, as the protocol's peers expect; the
// dispatcher checks what it needs through the stream itself.
bool_t xdr_JDBC_Parameter(XDR *xdrs, JDBC_Parameter *parameter);
bool_t xdr_JDBC_ColDesc(XDR *xdrs, JDBC_ColDesc *description);
bool_t xdr_JDBC_RowData(XDR *xdrs, JDBC_RowData *row);
bool_t xdr_JDBC_Api(XDR *xdrs, void *unused);
// Strict forms for the reply: 0 as soon as an element cannot be encoded.
bool_t jdbc_encode_ColDesc(XDR *xdrs, JDBC_ColDesc *description);
bool_t jdbc_encode_RowData(XDR *xdrs, JDBC_RowData *row);

// The record stream of the TCP connection a request came on (NULL for another transport) and
// the transaction id of the request being served.
XDR *svc_getXDR(SVCXPRT *transport);
u_long svc_getXID(SVCXPRT *transport);
// Writes the accepted-reply header (xid, reply, accepted, null verifier, status) on the stream;
// ends and sends the record. 1 or 0.
bool_t svc_begin_reply(struct svc_req *request, XDR *xdrs, int status);
bool_t svc_end_reply(struct svc_req *request, XDR *xdrs);

}  // extern "C"

// Reads [JDBC] ScrambleMask (1 to 255) from the configuration file; the default stays otherwise.
void jdbc_load_settings(const char *config);

#endif
