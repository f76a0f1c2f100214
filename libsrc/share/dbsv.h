// The agent protocol dbsv (program 300272, version 2): procedure numbers, the argument and result
// record of every procedure, their XDR routines, and the release functions of kept records.
#ifndef SHARE_DBSV_H
#define SHARE_DBSV_H

#include "rpc/xdr.h"
#include "share/dataset.h"
#include "share/types.h"
#include "share/wire.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DBSVPROG 300272u
#define DBSVVERS 2u

// Procedure numbers; 0, 28, 29 and everything above 40 are not assigned.
enum {
  DBSV_GETDRVPARAMETER = 1,
  DBSV_SETDRVPARAMETER = 2,
  DBSV_ERRINFO = 3,
  DBSV_SERVER = 4, // 4 to 7 are sent by the request broker only
  DBSV_ENDSERVER = 5,
  DBSV_CONNECT = 6,
  DBSV_ENDCONNECT = 7,
  DBSV_CURSOR = 8,
  DBSV_ENDCURSOR = 9,
  DBSV_GETCURSORNAME = 10,
  DBSV_SETCURSORNAME = 11,
  DBSV_PREPARE = 12,
  DBSV_PARAMETERS = 13,
  DBSV_EXECUTE = 14,
  DBSV_EXECUTEN = 15,
  DBSV_DESCRIBECOLUMNS = 16,
  DBSV_DESCRIBEPARAMS = 17,
  DBSV_NATIVESQL = 18,
  DBSV_BIND = 19,
  DBSV_FETCH = 20,
  DBSV_CLOSE = 21,
  DBSV_COMMIT = 22,
  DBSV_ROLLBACK = 23,
  DBSV_GETOPTABLE = 24,
  DBSV_MORERESULTS = 25,
  DBSV_EXTENDEDFETCH = 26,
  DBSV_SETPOS = 27,
  DBSV_COLUMNPRIVILEGES = 30,
  DBSV_COLUMNS = 31,
  DBSV_FOREIGNKEYS = 32,
  DBSV_PRIMARYKEYS = 33,
  DBSV_PROCEDURECOLUMNS = 34,
  DBSV_PROCEDURES = 35,
  DBSV_SPECIALCOLUMNS = 36,
  DBSV_STATISTICS = 37,
  DBSV_TABLEPRIVILEGES = 38,
  DBSV_TABLES = 39,
  DBSV_TYPEINFO = 40,
};
#define DBSV_LAST_PROCEDURE 40

// Buffers the agent hands its driver for the answers that travel back as texts.
#define QOR_DRVPARAM_BUFFER 256  // getdrvparameter string values
#define QOR_CURSORNAME_BUFFER 64 // getcursorname
#define QOR_NATIVESQL_BUFFER 4096 // nativesql

// ---- Values and lists ----

enum { PARAMVAL_NONE = 0, PARAMVAL_STRING = 1, PARAMVAL_INTEGER = 2 };

typedef struct paramval {
  sgn16 kind; // PARAMVAL_*; any other kind fails encoding and decoding
  union {
    char *text;    // PARAMVAL_STRING (a String, NULL allowed)
    sgn32 integer; // PARAMVAL_INTEGER
  } value;
} paramval;

// The error texts handed out by errinfo; at most QOR_ERRINFO_MAX of them travel.
#define QOR_ERRINFO_MAX 10
typedef struct ErrInfo {
  sgn32 native_error; // of the first message
  uns32 count;
  char **texts;
} ErrInfo;

typedef struct ParameterConversion {
  ctype_t ctype;
  precision_t max_length;
  uns32 conversion_mask;
} ParameterConversion;

#define OPTABLE_CONVERSIONS 1 // the only table kind
typedef struct OpTable {
  uns16 kind;
  uns32 count;
  ParameterConversion *rows;
} OpTable;

// A driver's statement record; it has an XDR form but travels in no procedure.
typedef struct Request {
  char *text;       // statement text as passed to Prepare
  char *translated; // after the driver's SQL translation
  uns16 select_items;
  uns16 param_markers;
  uns16 reserved;
  uns16 statement_kind;
  uns16 flags; // REQUEST_HAS_PARAMS and the driver's own bits
} Request;
#define REQUEST_HAS_PARAMS 0x2

// ---- Arguments ----

typedef struct call_getdrvparameter {
  handle_t handle;
  uns32 parameter; // DriverParameterId
} call_getdrvparameter;

typedef struct call_setdrvparameter {
  handle_t handle;
  uns32 parameter;
  paramval value;
} call_setdrvparameter;

typedef struct Server {
  char *server_options;
  char *server_type;
} Server;

typedef struct Connect {
  char *host; // whose broker is asked; the proxy agent looks the broker up there
  char *server_options;
  char *server_type;
  char *database;
  char *dsn; // "Default" when the application named none
  char *options;
  bool_t read_only;
  char *user;
  char *password; // travels as the protocol needs; never traced or logged
  uns16 login_timeout; // 99 when the application set a login time-out, else 0
  char *protocol;
  uns16 unused;
} Connect;

typedef struct call_connect {
  handle_t server;
  Connect *connect; // optional
} call_connect;

typedef struct call_setcursorname {
  handle_t cursor;
  char *name; // plain XDR string
} call_setcursorname;

typedef struct call_prepare {
  handle_t cursor;
  char *text; // plain XDR string
} call_prepare;

typedef struct call_parameters {
  handle_t cursor;
  Dataset *values; // optional
} call_parameters;

typedef struct call_executen {
  handle_t cursor;
  uns16 first;
  uns16 second;
} call_executen;

typedef struct call_nativesql {
  handle_t connection;
  char *text;
} call_nativesql;

typedef struct call_bind {
  handle_t cursor;
  uns32 count;
  Bindesc *binds;
} call_bind;

typedef struct call_fetch {
  handle_t cursor;
  uns16 rows;
} call_fetch;

typedef struct call_getoptable {
  handle_t connection;
  uns16 kind;
} call_getoptable;

typedef struct call_extendedfetch {
  handle_t cursor;
  sgn32 first_row; // absolute, 1 = first row
} call_extendedfetch;

typedef struct call_setpos {
  handle_t cursor;
  sgn32 row;
  uns16 operation;
  uns16 lock;
  Dataset *values; // optional
  uns32 column_count;
  uns16 *columns; // the column numbers the values belong to
} call_setpos;

// Catalogue arguments: every text a String, NULL when the application gave none.
typedef struct DDColumnPrivileges { char *qualifier, *owner, *table, *column; } DDColumnPrivileges;
typedef struct DDColumns { char *qualifier, *owner, *table, *column; } DDColumns;
typedef struct DDForeignKeys {
  char *pk_qualifier, *pk_owner, *pk_table, *fk_qualifier, *fk_owner, *fk_table;
} DDForeignKeys;
typedef struct DDPrimaryKeys { char *qualifier, *owner, *table; } DDPrimaryKeys;
typedef struct DDProcedureColumns { char *qualifier, *owner, *procedure, *column; } DDProcedureColumns;
typedef struct DDProcedures { char *qualifier, *owner, *procedure; } DDProcedures;
typedef struct DDSpecialColumns {
  char *qualifier, *owner, *table;
  uns16 column_type, scope, nullable;
} DDSpecialColumns;
typedef struct DDStatistics {
  char *qualifier, *owner, *table;
  uns16 unique, accuracy;
} DDStatistics;
typedef struct DDTablePrivileges { char *qualifier, *owner, *table; } DDTablePrivileges;
typedef struct DDTables { char *qualifier, *owner, *table, *table_types; } DDTables;

typedef struct call_columnprivileges { handle_t cursor; DDColumnPrivileges *args; } call_columnprivileges;
typedef struct call_columns { handle_t cursor; DDColumns *args; } call_columns;
typedef struct call_foreignkeys { handle_t cursor; DDForeignKeys *args; } call_foreignkeys;
typedef struct call_primarykeys { handle_t cursor; DDPrimaryKeys *args; } call_primarykeys;
typedef struct call_procedurecolumns { handle_t cursor; DDProcedureColumns *args; } call_procedurecolumns;
typedef struct call_procedures { handle_t cursor; DDProcedures *args; } call_procedures;
typedef struct call_specialcolumns { handle_t cursor; DDSpecialColumns *args; } call_specialcolumns;
typedef struct call_statistics { handle_t cursor; DDStatistics *args; } call_statistics;
typedef struct call_tableprivileges { handle_t cursor; DDTablePrivileges *args; } call_tableprivileges;
typedef struct call_tables { handle_t cursor; DDTables *args; } call_tables;

typedef struct call_typeinfo {
  handle_t cursor;
  sgn16 sqltype;
} call_typeinfo;

// ---- Results ----

typedef struct getdrvparameterres { errcode_t result; paramval value; } getdrvparameterres;
typedef struct errinfores { errcode_t result; ErrInfo info; } errinfores;
typedef struct handleres { errcode_t result; handle_t handle; } handleres;
typedef struct connectres {
  errcode_t result;
  handle_t connection;
  char *errors; // String: the server's error texts joined by line feeds, NULL on success
} connectres;
typedef struct cursorname { errcode_t result; char *name; } cursorname;
typedef struct executenres { errcode_t result; uns16 value; } executenres;
typedef struct coldescres { errcode_t result; uns32 count; Coldesc *columns; } coldescres;
typedef struct nativesqlres { errcode_t result; char *text; } nativesqlres;
typedef struct datasetres { errcode_t result; Dataset data; } datasetres;
typedef struct getoptableres { errcode_t result; OpTable *table; } getoptableres;
typedef struct xfetchres {
  errcode_t result;
  RowSet *rowset; // optional
  uns32 rows;
  sgn32 total; // -1 unknown
} xfetchres;
typedef struct setposres { errcode_t result; uns32 count; uns16 *statuses; } setposres;

// ---- XDR routines (encode, decode, free; 1 or 0) ----

bool_t QORXDR_paramval(XDR *xdrs, paramval *value);
bool_t QORXDR_ErrInfo(XDR *xdrs, ErrInfo *info); // encodes at most the first 10 texts
bool_t QORXDR_OpTable(XDR *xdrs, OpTable *table);
bool_t QORXDR_ParameterConversion(XDR *xdrs, ParameterConversion *row);
bool_t QORXDR_Request(XDR *xdrs, Request *request);
bool_t QORXDR_Server(XDR *xdrs, Server *server);
bool_t QORXDR_Connect(XDR *xdrs, Connect *connect);

bool_t QORXDR_call_getdrvparameter(XDR *xdrs, call_getdrvparameter *call);
bool_t QORXDR_call_setdrvparameter(XDR *xdrs, call_setdrvparameter *call);
bool_t QORXDR_call_connect(XDR *xdrs, call_connect *call);
bool_t QORXDR_call_setcursorname(XDR *xdrs, call_setcursorname *call);
bool_t QORXDR_call_prepare(XDR *xdrs, call_prepare *call);
bool_t QORXDR_call_parameters(XDR *xdrs, call_parameters *call);
bool_t QORXDR_call_executen(XDR *xdrs, call_executen *call);
bool_t QORXDR_call_nativesql(XDR *xdrs, call_nativesql *call);
bool_t QORXDR_call_bind(XDR *xdrs, call_bind *call);
bool_t QORXDR_call_fetch(XDR *xdrs, call_fetch *call);
bool_t QORXDR_call_getoptable(XDR *xdrs, call_getoptable *call);
bool_t QORXDR_call_extendedfetch(XDR *xdrs, call_extendedfetch *call);
bool_t QORXDR_call_setpos(XDR *xdrs, call_setpos *call);
bool_t QORXDR_call_columnprivileges(XDR *xdrs, call_columnprivileges *call);
bool_t QORXDR_call_columns(XDR *xdrs, call_columns *call);
bool_t QORXDR_call_foreignkeys(XDR *xdrs, call_foreignkeys *call);
bool_t QORXDR_call_primarykeys(XDR *xdrs, call_primarykeys *call);
bool_t QORXDR_call_procedurecolumns(XDR *xdrs, call_procedurecolumns *call);
bool_t QORXDR_call_procedures(XDR *xdrs, call_procedures *call);
bool_t QORXDR_call_specialcolumns(XDR *xdrs, call_specialcolumns *call);
bool_t QORXDR_call_statistics(XDR *xdrs, call_statistics *call);
bool_t QORXDR_call_tableprivileges(XDR *xdrs, call_tableprivileges *call);
bool_t QORXDR_call_tables(XDR *xdrs, call_tables *call);
bool_t QORXDR_call_typeinfo(XDR *xdrs, call_typeinfo *call);
bool_t QORXDR_DDColumnPrivileges(XDR *xdrs, DDColumnPrivileges *args);
bool_t QORXDR_DDColumns(XDR *xdrs, DDColumns *args);
bool_t QORXDR_DDForeignKeys(XDR *xdrs, DDForeignKeys *args);
bool_t QORXDR_DDPrimaryKeys(XDR *xdrs, DDPrimaryKeys *args);
bool_t QORXDR_DDProcedureColumns(XDR *xdrs, DDProcedureColumns *args);
bool_t QORXDR_DDProcedures(XDR *xdrs, DDProcedures *args);
bool_t QORXDR_DDSpecialColumns(XDR *xdrs, DDSpecialColumns *args);
bool_t QORXDR_DDStatistics(XDR *xdrs, DDStatistics *args);
bool_t QORXDR_DDTablePrivileges(XDR *xdrs, DDTablePrivileges *args);
bool_t QORXDR_DDTables(XDR *xdrs, DDTables *args);

bool_t QORXDR_getdrvparameterres(XDR *xdrs, getdrvparameterres *res);
bool_t QORXDR_errinfores(XDR *xdrs, errinfores *res);
bool_t QORXDR_handleres(XDR *xdrs, handleres *res);
bool_t QORXDR_connectres(XDR *xdrs, connectres *res);
bool_t QORXDR_cursorname(XDR *xdrs, cursorname *res);
bool_t QORXDR_executenres(XDR *xdrs, executenres *res);
bool_t QORXDR_coldescres(XDR *xdrs, coldescres *res);
bool_t QORXDR_nativesqlres(XDR *xdrs, nativesqlres *res);
bool_t QORXDR_datasetres(XDR *xdrs, datasetres *res);
bool_t QORXDR_getoptableres(XDR *xdrs, getoptableres *res);
bool_t QORXDR_xfetchres(XDR *xdrs, xfetchres *res);
bool_t QORXDR_setposres(XDR *xdrs, setposres *res);

// ---- Release of records that drivers and the broker path build or keep ----
// Each frees what the record points to and clears those pointers; the record stays the caller's.
void Server_Done(Server *server);
void Connect_Done(Connect *connect);
void Request_Done(Request *request);
void ErrInfo_Done(ErrInfo *info); // frees every text and the array; count becomes 0

// A loggable description of a connection request with the password masked; answers buffer.
const char *Connect_Describe(const Connect *connect, char *buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif
