// The Informix driver of the Informix agent: its records, operation table, transaction machine
// and the routines its parts share. Every statement reaches the database through esql_layer.h.
#ifndef AGENTS_INFORMIX_INF_DRIVER_H
#define AGENTS_INFORMIX_INF_DRIVER_H

#include "agents/informix/esql_layer.h"
#include "driver.h"
#include "odc/scroll_state.h"
#include "odc/sqltemplate.h"

#ifdef __cplusplus
extern "C" {
#endif

extern HandleTable srvHandles;
extern HandleTable conHandles;
extern HandleTable crsHandles;

extern DriverOps inf_ops;
extern const ParameterConversion INFParameterConversions[8];

// 1 when delimited identifiers are on (DELIMIDENT begins with y or Y).
extern int _delim_identifier;

// ---- Records ----
typedef struct InfServer {
  ErrorMsgQ errors;
  int open_connections;  // also numbers the connections
} InfServer;

typedef struct InfConnection {
  InfServer *server;
  ErrorMsgQ errors;
  int read_only;         // from the Connect record
  int read_only_second;  // changed by the driver parameter
  int autocommit;
  int number;
  char *database;  // held by the connection that opened the database, or after a switch
} InfConnection;

// Cursor flags (head.state).
enum {
  INF_PREPARED = 0x1,
  INF_EXECUTED = 0x2,
  INF_END = 0x4,
  INF_OPEN = 0x8,
  INF_LONG_PARAMS = 0x10,
  INF_DOUBLE_DECIMAL = 0x40,
};

// Result kind of a catalogue or type-information result.
#define INF_RESULT_TYPEINFO 2

struct InfCursor;
// Post-fetch hook: corrects row `row` of the set; answers 100 to end the result before it.
typedef int (*InfFetchHook)(struct InfCursor *cursor, Dataset *set, unsigned row);

// What a parameter needs beside its data-set cell while it is bound.
typedef struct InfParamCell {
  sgn16 indicator;  // for a value the data set has no row for
  sgn16 small;
  sgn32 number;
  sgn32 date;
  dtime_t datetime;
  loc_t locator;
  char *text;  // terminated copy, printed number or bytes (malloc)
} InfParamCell;

typedef struct InfCursor {
  DriverCursorHead head;  // errors, flags (head.state), Request, the engine's area
  InfConnection *connection;
  char *cursor_name;     // used at the next prepare
  char *declared_name;   // of the cursor declared now
  char *statement_name;
  int statement_type;
  int statement_made;  // PREPARE succeeded: FREE owed
  int cursor_made;     // DECLARE succeeded: FREE owed
  struct sqlda *param_da;
  struct sqlda *column_da;
  InfParamCell *param_cells;
  Dataset *params;
  int added_columns;
  uns16 column_count;
  Coldesc *columns;
  uns16 param_count;
  Coldesc *param_descs;
  InfFetchHook hook;
  uns16 result_kind;
  uns16 counter;
  sgn16 type_filter;
  uns32 position;
  uns32 rows;  // of the current fetch request, also the row count of the last statement
  uns32 rows_total;
  uns32 max_rows;
  sgn32 serial;
  sgn32 rowid;
  uns32 max_length;
  int noscan;
  Bindesc *binds;
  uns16 bind_count;
  int first_long;
} InfCursor;

static inline ScrollState *InfScrollState(InfCursor *cursor) {
  return (ScrollState *)cursor->head.engine_area.bytes;
}

// ---- Connection and transactions (inf_connect.cc) ----
// transactFlags bits.
enum { TF_WORK = 0x1, TF_OPEN = 0x2, TF_AUTOCOMMIT = 0x4 };
extern uns16 transactFlags;
// 1 commit then autocommit on, 2 autocommit off, 3 work done, 4 begin, 5 commit, 6 commit and
// begin, 7 roll back and begin. 0; 15 for another operation; -1 when BEGIN, COMMIT or ROLLBACK
// WORK failed (sqlca holds the error; the failure is logged).
int Transact(int operation);
int GracefulShutdown(int signal_number);
// The driver record in use (the engine's wrap after DRV_Init, else one over inf_ops).
DBI *INF_DriverRecord(void);
// Leaves the process as at start: no database, no records (for tests of one process).
void INF_ResetForTests(void);

// ---- Statements (inf_statement.cc) ----
InfCursor *FindCursor(handle_t handle);
void CloseCursor(InfCursor *cursor);
void UnPrepareCursor(InfCursor *cursor);
// Description of one DESCRIBE variable at 0-based position.
void GetColdesc(const InfCursor *cursor, Coldesc *description, const struct sqlvar_struct *variable,
                unsigned position);
// The statement text with the ORDER BY column (sqlerrm) added to the select list; a malloc'd text
// or NULL when none can be built.
char *FixOrderByInSelectList(const char *text, const char *column);
// Timestamp fraction of a datetime text's digits, scaled to nanoseconds.
uns32 FractionToNanoseconds(const char *digits);

// ---- Catalogue (inf_catalog.cc) ----
void ChangeType(InfCursor *cursor, unsigned column, sgn16 sqltype, uns32 length);
int csllookup(const char *list, const char *word);
void PatchColumnInformation(Dataset *set, unsigned row, int data_type, int type_name, int precision,
                            int length, int scale, int nullable);
errcode_t TypeInfoFetchCursor(InfCursor *cursor, uns16 rows, Dataset *out);

// ---- Errors, parameters, initial SQL (inf_param.cc) ----
ErrorMsg *GetDBErrMsg(void);
void SetErrorMsg(ErrorMsgQ *queue);
int MapErr(long code, int fallback);
const char *NativeToSQLSTATE(long code);
int ExecuteSQLstatementsFromFile(const char *file_name);
// The row of the shared table whose SQLSTATE is given (15 when none).
int ErrorRowOfState(const char *sqlstate);

// ---- Operations of inf_ops ----
errcode_t INF_GetDrvParameter(handle_t handle, DriverParameterId id, void *buffer, uns32 size,
                              uns16 *length);
errcode_t INF_SetDrvParameter(handle_t handle, DriverParameterId id, void *value);
errcode_t INF_ErrInfo(handle_t handle, ErrInfo *out);
errcode_t INF_Server(struct Server *record, handle_t *server);
errcode_t INF_EndServer(handle_t server);
errcode_t INF_Connect(handle_t server, struct Connect *record, handle_t *connection);
errcode_t INF_EndConnect(handle_t connection);
errcode_t INF_Cursor(handle_t connection, handle_t *cursor);
errcode_t INF_EndCursor(handle_t cursor);
errcode_t INF_GetCursorName(handle_t cursor, char *buffer, uns16 size, uns16 *length);
errcode_t INF_SetCursorName(handle_t cursor, const char *name);
errcode_t INF_Prepare(handle_t cursor, const char *text);
errcode_t INF_Parameters(handle_t cursor, Dataset *values);
errcode_t INF_Execute(handle_t cursor);
errcode_t INF_ExecuteN(handle_t cursor, uns16 first, uns16 second, uns16 *out);
errcode_t INF_DescribeColumns(handle_t cursor, uns16 *count, Coldesc **columns);
errcode_t INF_DescribeParams(handle_t cursor, uns16 *count, Coldesc **params);
errcode_t INF_NativeSQL(handle_t connection, const char *text, char *buffer, uns16 size,
                        uns16 *length);
errcode_t INF_Bind(handle_t cursor, uns16 count, Bindesc *binds);
errcode_t INF_Fetch(handle_t cursor, uns16 rows, Dataset *out);
errcode_t INF_Close(handle_t cursor);
errcode_t INF_Commit(handle_t connection);
errcode_t INF_Rollback(handle_t connection);
errcode_t INF_GetOpTable(handle_t connection, OpTable *table);
errcode_t INF_MoreResults(handle_t cursor);
errcode_t INF_DDColumnPrivileges(handle_t cursor, struct DDColumnPrivileges *args);
errcode_t INF_DDColumns(handle_t cursor, struct DDColumns *args);
errcode_t INF_DDForeignKeys(handle_t cursor, struct DDForeignKeys *args);
errcode_t INF_DDPrimaryKeys(handle_t cursor, struct DDPrimaryKeys *args);
errcode_t INF_DDProcedureColumns(handle_t cursor, struct DDProcedureColumns *args);
errcode_t INF_DDProcedures(handle_t cursor, struct DDProcedures *args);
errcode_t INF_DDSpecialColumns(handle_t cursor, struct DDSpecialColumns *args);
errcode_t INF_DDStatistics(handle_t cursor, struct DDStatistics *args);
errcode_t INF_DDTablePrivileges(handle_t cursor, struct DDTablePrivileges *args);
errcode_t INF_DDTables(handle_t cursor, struct DDTables *args);
errcode_t INF_DDTypeInfo(handle_t cursor, sgn16 sqltype);

#ifdef __cplusplus
}
#endif

#endif
