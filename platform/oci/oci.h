// The Oracle 7 client calls the Oracle driver makes, served by a stand-in over embedded SQLite files.
#ifndef PLATFORM_OCI_OCI_H
#define PLATFORM_OCI_OCI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Data areas ----

// The 84-byte area of a logon or a cursor. The caller owns it and may copy it: a logon or cursor
// is known by the number and serial it holds, never by the area's address.
typedef struct OciArea {
  int16_t v2_rc;          // 0: the return code in the old numbering (kept equal to rc here)
  uint16_t function;      // 2: code of the last call made on the area
  uint32_t rows;          // 4: rows processed by the current statement
  uint16_t parse_offset;  // 8: offset of a parse error in the statement text
  uint8_t kind;           // 10: 1 logon, 2 cursor, 0 unused
  uint8_t reserved1;      // 11
  int16_t rc;             // 12: return code of the last call (0 success)
  uint8_t warning;        // 14: warning flags; 0x20 set by a statement the server flags
  uint8_t reserved2;      // 15
  uint32_t number;        // 16: the logon's or cursor's number
  uint32_t serial;        // 20: checked against the number, so stale or forged areas are refused
  uint32_t logon;         // 24: a cursor's logon number
  uint32_t error;         // 28: the full error number, also when rc cannot hold it
  uint8_t reserved3[52];  // 32..83
} OciArea;

typedef OciArea OciLogonArea;
typedef OciArea OciCursorArea;

// The host data area of a logon: 256 bytes the library may use.
typedef struct OciHostArea {
  uint8_t bytes[256];
} OciHostArea;

// ---- Return codes the caller relies on ----
#define OCI_END_OF_FETCH 4        // ofen: no (more) rows
#define OCI_NO_MORE_COLUMNS (-303) // odescr: position past the last column

// ---- Logon ----
int orlon(OciLogonArea *lda, OciHostArea *hda, const char *user, int user_length,
          const char *password, int password_length, int audit);
int ologof(OciLogonArea *lda);
int obreak(OciLogonArea *lda);
int ocon(OciLogonArea *lda);
int ocof(OciLogonArea *lda);
int ocom(OciLogonArea *lda);
int orol(OciLogonArea *lda);

// ---- Cursors ----
int oopen(OciCursorArea *cda, OciLogonArea *lda, const char *dbn, int dbn_length, int area_size,
          const char *user, int user_length);
int oclose(OciCursorArea *cda);
// Parses (and compiles at once, whatever the deferred flag says) one statement or PL/SQL block.
int oparse(OciCursorArea *cda, const char *text, int32_t length, int deferred, uint32_t language);
int odescr(OciCursorArea *cda, int position, int32_t *size, int16_t *internal_type, char *name,
           int32_t *name_length, int32_t *display_size, int16_t *precision, int16_t *scale,
           int16_t *nulls_allowed);
// Binds by marker number (":1" is marker 1). Values are read at execution, from the address given.
int obndrn(OciCursorArea *cda, int marker, void *value, int value_length, int external_type,
           int scale, int16_t *indicators, const char *format, int format_length, int format_type);
int obndrv(OciCursorArea *cda, const char *name, int name_length, void *value, int value_length,
           int external_type, int scale, int16_t *indicators, const char *format,
           int format_length, int format_type);
// Binds by name with per-element lengths and codes; a current-size pointer makes it a PL/SQL
// table of at most max_elements, whose element count the block writes back.
int obndra(OciCursorArea *cda, const char *name, int name_length, void *value, int value_length,
           int external_type, int scale, int16_t *indicators, uint16_t *lengths,
           uint16_t *codes, uint32_t max_elements, uint32_t *current_elements,
           const char *format, int format_length, int format_type);
int oexec(OciCursorArea *cda);
int oexn(OciCursorArea *cda, int iterations, int row_offset);
int odefin(OciCursorArea *cda, int position, void *buffer, int buffer_length, int external_type,
           int scale, int16_t *indicators, const char *format, int format_length, int format_type,
           uint16_t *returned_lengths, uint16_t *column_codes);
int ofen(OciCursorArea *cda, int rows);
// A piece of a LONG or LONG RAW column of the current row, from offset. Types 94 and 95 put a
// 4-byte length before the piece; the piece is at most buffer_length less that prefix.
int oflng(OciCursorArea *cda, int position, void *buffer, int32_t buffer_length, int external_type,
          uint32_t *returned_length, int32_t offset);
// The message of an error number ("ORA-nnnnn: ..." and a line end, cut to fit with its line end
// kept).
int oerhms(OciLogonArea *lda, int16_t code, char *buffer, int buffer_size);

// ---- Fixture calls (tests and set-up tools) ----

// The directory holding one folder per SID comes from QOR_OCI_HOME; a test may set it here
// instead (NULL goes back to the variable).
void oci_set_home(const char *directory);
// Makes the SID's folder. 0, or an error number (bad name, cannot create).
int oci_create_database(const char *sid);
// Adds or replaces a user (and owner) of the SID; its password is kept as a salted digest.
int oci_create_user(const char *sid, const char *user, const char *password);
// The file of an owner's tables (for peers that read the files); empty when the name is bad.
// Answers the length written, without the terminator.
size_t oci_owner_file(const char *sid, const char *owner, char *buffer, size_t size);

// A value passed to and from a registered procedure.
typedef struct OciValue {
  int kind;  // OCI_VALUE_
  int64_t integer;
  double real;
  char *bytes;    // text or binary, owned by the library
  size_t length;
} OciValue;
#define OCI_VALUE_NULL 0
#define OCI_VALUE_INTEGER 1
#define OCI_VALUE_REAL 2
#define OCI_VALUE_TEXT 3
#define OCI_VALUE_BINARY 4
// Sets a value to a copy of text/bytes (kind OCI_VALUE_TEXT or OCI_VALUE_BINARY).
void oci_value_set_bytes(OciValue *value, int kind, const char *bytes, size_t length);

// One row of a procedure's argument list, as the describe call hands it out.
typedef struct OciProcArgument {
  uint16_t overload;  // 0 when not overloaded
  uint16_t position;  // 0 for a function's value
  uint16_t level;     // 0 top level, higher for fields of a composite argument
  const char *name;
  uint16_t data_type; // Oracle internal type; 0 in a lone row of a procedure without arguments
  uint8_t mode;       // 0 IN, 1 OUT, 2 IN OUT
  uint32_t size;
  int16_t precision;
  int16_t scale;
  uint8_t radix;
} OciProcArgument;

// The body of a registered procedure: args[i] is argument i + 1 (OUT arguments come in NULL),
// result the function's value. Answers 0, or an Oracle error number that the call raises.
typedef int (*OciProcedureBody)(void *context, OciValue *args, int count, OciValue *result);

// Registers a procedure (no row of position 0) or function of owner in the SID. Replaces one of
// the same name. 0 or an error number.
int oci_register_procedure(const char *sid, const char *owner, const char *name,
                           const OciProcArgument *rows, int row_count, OciProcedureBody body,
                           void *context);
// Forgets the callbacks registered in this process (stored procedures stay in their files).
void oci_clear_procedures(void);

// Stores a procedure or function of owner in the SID's files (<SID>/procedures.db), where every
// process that logs on to the SID finds it; replaces one of the same name. A registered callback
// of the same owner and name hides it within its process. The rows are those of
// oci_register_procedure; the body is statements separated by ";" that read and set the
// top-level arguments as :NAME:
//   SELECT expr, ... INTO :out1, ... [FROM ...]  exactly one row (else 1403 or 1422)
//   INSERT ... / UPDATE ... / DELETE ...          in the caller's transaction
//   RETURN expr                                   a function's value; ends the body
//   NULL                                          nothing
// A failing call undoes its own changes. 0, 6550 for a body or row that does not compile (nothing
// stored), 1034 without the SID.
int oci_store_procedure(const char *sid, const char *owner, const char *name,
                        const OciProcArgument *rows, int row_count, const char *body);
// The same from a declaration: "[CREATE [OR REPLACE]] PROCEDURE [owner.]name[(arg [IN | OUT |
// IN OUT] type, ...)] AS|IS body" or "FUNCTION name[(...)] RETURN type AS|IS body", the body
// perhaps within BEGIN ... END [name];. Types are Oracle column types; a size given is described,
// without one a character or RAW argument is described with size 0 (NUMBER 22, DATE 7).
int oci_create_procedure(const char *sid, const char *owner, const char *declaration);
// Removes a stored procedure: 0, or 4043 when there is none.
int oci_drop_procedure(const char *sid, const char *owner, const char *name);

// ---- Counts, log and faults ----

// Calls made of each name since the last reset ("orlon", "ofen", ...).
unsigned long oci_call_count(const char *call);
void oci_reset_counts(void);
// One line per call (name, numbers, lengths, types, the answer; never passwords or values) to
// the file, appended; NULL stops. QOR_OCI_TRACE names a file at the first call too.
int oci_set_call_log(const char *path);
// Times the dictionary was rebuilt (it is rebuilt only when some schema changed).
unsigned long oci_dictionary_builds(void);

// Faults, each for the next call of the named function only.
#define OCI_FAULT_CODE 1        // the call answers code without doing anything
#define OCI_FAULT_WARNING 2     // the call works and sets warning bit 0x20
#define OCI_FAULT_EMPTY_TEXT 3  // oerhms answers an empty text
#define OCI_FAULT_TYPE_106 4    // odescr reports internal type 106
void oci_inject_fault(const char *call, int kind, int code);
void oci_clear_faults(void);

#ifdef __cplusplus
}
#endif

#endif
