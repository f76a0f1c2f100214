// The Oracle driver of the Oracle agent: its records, operation table and the routines its
// files share. Every database call goes through the Oracle client interface (platform/oci/oci.h).
#ifndef AGENTS_ORACLE_ORA_DRIVER_H
#define AGENTS_ORACLE_ORA_DRIVER_H

#include "agents/oracle/oracle_sql.h"
#include "driver.h"
#include "odc/scroll_state.h"
#include "platform/oci/oci.h"
#include "util/hash.h"

#ifdef __cplusplus
extern "C" {
#endif

extern HandleTable srvHandles;
extern HandleTable conHandles;
extern HandleTable crsHandles;

extern DriverOps ora_ops;
extern const ParameterConversion ORAParameterConversions[9];

// Cursor data area size asked of oopen for statement cursors.
#define ORA_ARSIZE 20

// ---- Records ----
typedef struct OraServer {
  ErrorMsgQ errors;
  uns32 open_connections;
} OraServer;

struct LdaGroup;
typedef struct LdaEntry {
  OciLogonArea lda;
  OciHostArea hda;
  sgn32 users;
  struct LdaGroup *group;
  struct LdaEntry *next;
  struct LdaEntry **link;  // the field that points to this entry
} LdaEntry;

typedef struct LdaGroup {
  char *user;
  char *password;
  char *database;
  unsigned char key[16];
  LdaEntry *first;
} LdaGroup;

typedef struct OraConnection {
  LdaEntry *entry;
  OciLogonArea lda;  // the connection's copy; every call of the connection goes through it
  OraServer *server;
  ErrorMsgQ errors;
  sgn32 read_only;
  sgn32 read_only_second;
  sgn32 autocommit;
  uns16 number;
  char *user;
  sgn32 param_arrays;
  char *database;  // the database name this connection logged on to
} OraConnection;

// State flags (head.state).
enum {
  ORA_PREPARED = 0x1,
  ORA_EXECUTED = 0x4,
  ORA_NO_ROWS = 0x8,
  ORA_PROCCALL = 0x10,
  ORA_PROC_RETURN_ON_PROCEDURE = 0x20,
  ORA_PROC_FUNCTION_NO_RETURN = 0x40,
};

#define ORA_RESULT_TYPEINFO 2

struct OraCursor;
typedef void (*OraFetchHook)(struct OraCursor *cursor, Dataset *set);

typedef struct OraCursor {
  DriverCursorHead head;  // errors, state flags, Request, the engine's area
  OciCursorArea cda;
  OraConnection *connection;
  char *name;
  Dataset *params;  // owned
  uns16 column_count;
  Coldesc *columns;
  uns16 param_count;
  Coldesc *param_descs;
  OraFetchHook hook;
  uns16 result_kind;
  uns16 type_filter;  // also the special-columns hook's row counter
  uns32 position;
  uns32 rows_processed;  // 32 bits: an UPDATE of 70,000 rows reports 70,000
  uns32 max_rows;
  uns32 rows_fetched;
  uns32 max_length;
  sgn32 noscan;
  Dataset *pending_output;  // owned
  // Date parameters converted for the current execution: one buffer per parameter column, so the
  // client's data set is never rewritten.
  unsigned char **date_buffers;
  uns16 date_buffer_count;
  // Set while a catalogue statement is prepared: its text keeps its backslashes.
  int catalogue;
  unsigned char *retval_area;
  sgn16 *retval_indicators;
} OraCursor;

static inline ScrollState *OraScrollState(OraCursor *cursor) {
  return (ScrollState *)cursor->head.engine_area.bytes;
}

// ---- Errors (ora_error.cc) ----
ErrorMsg *GetDBErrMsg(OciLogonArea *lda, long code);
void SetErrorMsg(ErrorMsgQ *queue, OciLogonArea *lda, long code);
const char *NativeToSQLSTATE(long code);
// The Oracle error of an area: the full number when the 16-bit field could not hold it.
long OraAreaError(const OciArea *area);

// ---- Connections (ora_connect.cc) ----
extern htable *lda_hash;
extern int f_CountProcParms;
// Key of a logon group: MD5 over each field preceded by its length, so that no two different
// user/password/database triples share a key.
void LdaKey(unsigned char key[16], const char *user, const char *password, const char *database);
LdaEntry *oracle_login(OciLogonArea *lda, const char *user, const char *password,
                       const char *database);
void oracle_logout(LdaEntry *entry);
int GracefulShutdown(int signal_number);
int ExecuteSQLstatementsFromFile(OciLogonArea *lda, const char *file_name);
// The driver record in use (the engine's wrap after DRV_Init, else one over ora_ops).
DBI *ORA_DriverRecord(void);
// Leaves the process as at start: no records, no logons (tests in one process).
void ORA_ResetForTests(void);

// ---- Cursors (ora_cursor.cc) ----
OraCursor *FindCursor(handle_t handle);
void CloseResult(OraCursor *cursor);
void UnPrepare(OraCursor *cursor);
// Prepare as a catalogue statement (no backslash rule) and execute: PrepareView's pair.
errcode_t ORA_CataloguePrepare(handle_t cursor, const char *text);
int ParamDetail(OraCursor *cursor, unsigned column, void **value, sgn32 *length, sgn16 *type);
// One cell of a date-escape parameter column into a 7-byte Oracle date: 1, or 0 when the
// length bytes (up to a zero byte) hold no well-formed {d '...'}, {t '...'} or {ts '...'}.
int OraEscapeToDate(const char *cell, uns32 length, unsigned char out[7]);
int GetLongData(OraCursor *cursor, Dataset *set, unsigned column, sgn16 type);
// The counter behind cursor names.
extern uns32 ora_cursor_counter;

// ---- Catalogue and type information (ora_catalog.cc) ----
void ChangeType(OraCursor *cursor, int column, sqltype_t type);
int CalculateEnum(const DDTables *args);
const SqlTemplate *ChooseView(const SqlTemplate *dictionary, const SqlTemplate *view);
void ResetChooseView(void);
errcode_t OraTypeInfoFetch(OraCursor *cursor, uns16 rows, Dataset *set);

// ---- Stored procedures (ora_proc.cc) ----
int PrepareProcCall(OraCursor *cursor);
int ExecuteProcCall(OraCursor *cursor);
int MergeDataSets(OraCursor *cursor, Dataset *params, Dataset *output, Dataset **merged);
int qor_odessp(OciLogonArea *lda, const char *name, uns32 name_length, uns16 *overload,
               uns16 *position, uns16 *level, uns16 *name_lengths, uns16 *data_type,
               unsigned char *default_flag, unsigned char *mode, uns32 *data_size,
               sgn16 *precision, sgn16 *scale, unsigned char *radix, uns32 *spare,
               uns32 *row_count);
// Bytes of the value area a function's discarded value is bound to.
#define ORA_RETVAL_SIZE 4000

// ---- Operations of ora_ops ----
errcode_t ORA_GetDrvParameter(handle_t handle, DriverParameterId id, void *buffer, uns32 size,
                              uns16 *length);
errcode_t ORA_SetDrvParameter(handle_t handle, DriverParameterId id, void *value);
errcode_t ORA_ErrInfo(handle_t handle, ErrInfo *out);
errcode_t ORA_Server(struct Server *record, handle_t *server);
errcode_t ORA_EndServer(handle_t server);
errcode_t ORA_Connect(handle_t server, struct Connect *record, handle_t *connection);
errcode_t ORA_EndConnect(handle_t connection);
errcode_t ORA_Cursor(handle_t connection, handle_t *cursor);
errcode_t ORA_EndCursor(handle_t cursor);
errcode_t ORA_GetCursorName(handle_t cursor, char *buffer, uns16 size, uns16 *length);
errcode_t ORA_SetCursorName(handle_t cursor, const char *name);
errcode_t ORA_Prepare(handle_t cursor, const char *text);
errcode_t ORA_Parameters(handle_t cursor, Dataset *values);
errcode_t ORA_Execute(handle_t cursor);
errcode_t ORA_ExecuteN(handle_t cursor, uns16 first, uns16 second, uns16 *out);
errcode_t ORA_DescribeColumns(handle_t cursor, uns16 *count, Coldesc **columns);
errcode_t ORA_DescribeParams(handle_t cursor, uns16 *count, Coldesc **params);
errcode_t ORA_NativeSQL(handle_t connection, const char *text, char *buffer, uns16 size,
                        uns16 *length);
errcode_t ORA_Bind(handle_t cursor, uns16 count, Bindesc *binds);
errcode_t ORA_Fetch(handle_t cursor, uns16 rows, Dataset *out);
errcode_t ORA_Close(handle_t cursor);
errcode_t ORA_Commit(handle_t connection);
errcode_t ORA_Rollback(handle_t connection);
errcode_t ORA_GetOpTable(handle_t connection, OpTable *table);
errcode_t ORA_MoreResults(handle_t cursor);
errcode_t ORA_DDColumnPrivileges(handle_t cursor, struct DDColumnPrivileges *args);
errcode_t ORA_DDColumns(handle_t cursor, struct DDColumns *args);
errcode_t ORA_DDForeignKeys(handle_t cursor, struct DDForeignKeys *args);
errcode_t ORA_DDPrimaryKeys(handle_t cursor, struct DDPrimaryKeys *args);
errcode_t ORA_DDProcedureColumns(handle_t cursor, struct DDProcedureColumns *args);
errcode_t ORA_DDProcedures(handle_t cursor, struct DDProcedures *args);
errcode_t ORA_DDSpecialColumns(handle_t cursor, struct DDSpecialColumns *args);
errcode_t ORA_DDStatistics(handle_t cursor, struct DDStatistics *args);
errcode_t ORA_DDTablePrivileges(handle_t cursor, struct DDTablePrivileges *args);
errcode_t ORA_DDTables(handle_t cursor, struct DDTables *args);
errcode_t ORA_DDTypeInfo(handle_t cursor, sgn16 sqltype);

#ifdef __cplusplus
}
#endif

#endif
