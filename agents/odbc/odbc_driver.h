// The ODBC driver of the ODBC agent: its records, operation table and the routines its parts
// share. Every ODBC call goes to the driver manager the agent is linked against.
#ifndef AGENTS_ODBC_ODBC_DRIVER_H
#define AGENTS_ODBC_ODBC_DRIVER_H

// The driver is an ODBC 2 application, so the driver manager answers with 2.x SQLSTATEs.
#ifndef ODBCVER
#define ODBCVER 0x0250
#endif
#include <sql.h>
#include <sqlext.h>

#include "driver.h"
#include "odc/scroll_state.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Handle tables (walked directly by the termination hook) ----
extern HandleTable srvHandles;
extern HandleTable conHandles;
extern HandleTable crsHandles;

extern DriverOps odbc_ops;
extern const ParameterConversion ODBCParameterConversions[8];

// ---- Error messages ----
// A message of this driver: driver.h's ErrorMsg (whose text holds the first 255 characters, for
// code that reads messages generically) followed by the whole text and the message's own copy of
// its SQLSTATE, which base.sqlstate points at. Drivers put long names into their texts (a table
// name of hundreds of characters), so the room is generous; a text longer still is kept cut,
// ending in ODBC_MESSAGE_CUT_MARK, never dropped.
#define ODBC_MESSAGE_TEXT 4096
#define ODBC_MESSAGE_CUT_MARK "..."
typedef struct OdbcErrorMsg {
  ErrorMsg base;
  char text[ODBC_MESSAGE_TEXT];
  char sqlstate[6];
  int is_agents_own;  // a row of errorxlat, not a driver manager's text: sent with its SQLSTATE
} OdbcErrorMsg;

// One row of errorxlat: the driver's copy of the shared error table.
typedef struct ErrorXlat {
  const char *sqlstate;
  int number;
  const char *text;
} ErrorXlat;
#define ERRORXLAT_ROWS 97
extern const ErrorXlat errorxlat[ERRORXLAT_ROWS];

void QErrorMsg(ErrorMsgQ *queue, ErrorMsg *message);
ErrorMsg *ErrMsgCreate(int number);
ErrorMsg *DBErrMsgCreate(const char *text, sgn32 native_error, const char *sqlstate);
void SetQORErrorMsg(ErrorMsgQ *queue, int number);
void FlushErrorMsgQ(ErrorMsgQ *queue);
// The whole text of a message of this driver.
const char *OdbcMessageText(const ErrorMsg *message);
// The errorxlat number of an SQLSTATE (its first five characters), or 0.
int SqlstateToNumber(const char *sqlstate);

// ---- Records ----
typedef struct OdbcServer {
  ErrorMsgQ errors;
} OdbcServer;

#define DRIVER_CAPS 11
typedef struct OdbcConnection {
  OdbcServer *server;
  SQLHENV henv;
  SQLHDBC hdbc;
  ErrorMsgQ errors;
  sgn32 read_only;
  sgn32 read_only_second;
  sgn32 *caps;  // DRIVER_CAPS slots
} OdbcConnection;

// Cursor flags.
enum {
  CRS_PREPARED = 0x1,
  CRS_RESULT = 0x2,
  CRS_END = 0x4,
  CRS_OPEN = 0x8,
  CRS_BIND_PARAMS = 0x10,
  CRS_DESCRIBED = 0x20,
};

typedef struct OdbcCursor {
  DriverCursorHead head;  // errors, flags (head.state), Request, the engine's area
  OdbcConnection *connection;
  SQLHENV henv;
  SQLHDBC hdbc;
  SQLHSTMT hstmt;
  Dataset *params;
  uns16 column_count;
  Coldesc *columns;
  uns16 param_count;
  Coldesc *param_descs;
  uns16 rows_fetched;  // by the current fetch request
  uns32 rows_total;    // since the result was opened
  uns32 max_rows;
  uns32 max_length;
  Bindesc *binds;
  uns16 bind_count;
  SQLLEN *param_lengths;  // live until the next execution has run
  uns16 param_length_capacity;
  sgn16 *short_params;  // 8-bit parameters widened to 16 bits
  // Statement options a block fetch set on hstmt, which keeps them: asking again per block only
  // costs driver calls (and, where the driver refuses the bind type, an error to drain).
  uns16 fetch_rowset_size;  // SQL_ROWSET_SIZE last set, 0 for none
  uns16 bind_type_asked;    // column-wise binding asked for once
  // The arrays a block fetch binds besides the data set's own cells, kept from block to block
  // (odbc_statement.cc); released when the result is closed.
  struct OdbcFetchArea *fetch_area;
} OdbcCursor;

static inline ScrollState *CursorScrollState(OdbcCursor *cursor) {
  return (ScrollState *)cursor->head.engine_area.bytes;
}

// ---- Connection (odbc_connect.cc) ----
sgn32 GetCap(const OdbcConnection *connection, unsigned slot);
int ODBC_ShutdownProc(int signal_number);
// Statements of the connection: releases every cursor record opened on it.
void ReleaseConnectionCursors(OdbcConnection *connection);

// ---- Errors (odbc_error.cc) ----
int CheckError(SQLRETURN rc, SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, ErrorMsgQ *queue);
int CheckConnErrors(OdbcConnection *connection, const char *call, SQLRETURN rc);
int CheckStmtErrors(OdbcCursor *cursor, const char *call, SQLRETURN rc);
int FetchAllErrors(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, ErrorMsgQ *queue);
void LogError(const char *text, sgn32 native_error, const char *sqlstate, ErrorMsgQ *queue,
              int *number);
int ExecuteSQLstatementsFromFile(OdbcConnection *connection, const char *file_name);

// ---- Statements (odbc_statement.cc) ----
OdbcCursor *FindCursor(handle_t handle);
void CloseCursor(OdbcCursor *cursor);
void UnPrepareCursor(OdbcCursor *cursor);
// Describes the result columns of the cursor's statement (flag 32 on success).
int DescribeResult(OdbcCursor *cursor);
uns32 MaxFetchLength(const OdbcCursor *cursor, uns32 length);
// Fills description from SQLDescribeCol's answer, by SQL type; octet_length is what the driver
// says a value takes in bytes (SQL_COLUMN_LENGTH), 0 when unknown, kNoBound when the column's
// type declares no size whatever the driver says.
#define kNoBound (-1)
void GetColdesc(const OdbcCursor *cursor, Coldesc *description, const char *name, SQLSMALLINT sqltype,
                SQLULEN precision, SQLSMALLINT scale, SQLSMALLINT nullable, SQLLEN octet_length);
// The Request's translated text becomes the statement as the driver manager gets it (the long
// escape form in braces); 16 when out of memory.
int ODBC_Request(Request *request, const char *text);
// Releases one cursor record: statement handle, descriptions, parameters, queue, handle.
void ReleaseCursor(OdbcCursor *cursor, handle_t handle);

// ---- SQL text (odbc_sqltext.cc) ----
// The statement with the long escape form " --(* vendor(...), product(...) ... *)--" turned into
// braces outside quoted literals and identifiers; a new malloc'd text, NULL when out of memory.
char *RewriteEscapes(const char *text);
// Upper-cases each non-NULL argument in place, outside double-quoted identifiers.
void ODBC_UpperCaseArguments(char **args, int count);

// ---- Operations of odbc_ops ----
errcode_t ODBC_GetDrvParameter(handle_t handle, DriverParameterId id, void *buffer, uns32 size,
                               uns16 *length);
errcode_t ODBC_SetDrvParameter(handle_t handle, DriverParameterId id, void *value);
errcode_t ODBC_ErrInfo(handle_t handle, ErrInfo *out);
errcode_t ODBC_Server(struct Server *record, handle_t *server);
errcode_t ODBC_EndServer(handle_t server);
errcode_t ODBC_Connect(handle_t server, struct Connect *record, handle_t *connection);
errcode_t ODBC_EndConnect(handle_t connection);
errcode_t ODBC_Cursor(handle_t connection, handle_t *cursor);
errcode_t ODBC_EndCursor(handle_t cursor);
errcode_t ODBC_GetCursorName(handle_t cursor, char *buffer, uns16 size, uns16 *length);
errcode_t ODBC_SetCursorName(handle_t cursor, const char *name);
errcode_t ODBC_Prepare(handle_t cursor, const char *text);
errcode_t ODBC_Parameters(handle_t cursor, Dataset *values);
errcode_t ODBC_Execute(handle_t cursor);
errcode_t ODBC_ExecuteN(handle_t cursor, uns16 first, uns16 second, uns16 *out);
errcode_t ODBC_DescribeColumns(handle_t cursor, uns16 *count, Coldesc **columns);
errcode_t ODBC_DescribeParams(handle_t cursor, uns16 *count, Coldesc **params);
errcode_t ODBC_NativeSQL(handle_t connection, const char *text, char *buffer, uns16 size,
                         uns16 *length);
errcode_t ODBC_Bind(handle_t cursor, uns16 count, Bindesc *binds);
errcode_t ODBC_Fetch(handle_t cursor, uns16 rows, Dataset *out);
errcode_t ODBC_Close(handle_t cursor);
errcode_t ODBC_Commit(handle_t connection);
errcode_t ODBC_Rollback(handle_t connection);
errcode_t ODBC_GetOpTable(handle_t connection, OpTable *table);
errcode_t ODBC_MoreResults(handle_t cursor);
errcode_t ODBC_DDColumnPrivileges(handle_t cursor, struct DDColumnPrivileges *args);
errcode_t ODBC_DDColumns(handle_t cursor, struct DDColumns *args);
errcode_t ODBC_DDForeignKeys(handle_t cursor, struct DDForeignKeys *args);
errcode_t ODBC_DDPrimaryKeys(handle_t cursor, struct DDPrimaryKeys *args);
errcode_t ODBC_DDProcedureColumns(handle_t cursor, struct DDProcedureColumns *args);
errcode_t ODBC_DDProcedures(handle_t cursor, struct DDProcedures *args);
errcode_t ODBC_DDSpecialColumns(handle_t cursor, struct DDSpecialColumns *args);
errcode_t ODBC_DDStatistics(handle_t cursor, struct DDStatistics *args);
errcode_t ODBC_DDTablePrivileges(handle_t cursor, struct DDTablePrivileges *args);
errcode_t ODBC_DDTables(handle_t cursor, struct DDTables *args);
errcode_t ODBC_DDTypeInfo(handle_t cursor, sgn16 sqltype);

#ifdef __cplusplus
}

#include <string.h>

#include <memory>
#include <vector>

// Private copies of the texts handed to the driver manager, alive as long as this object. A
// driver is outside code and has been seen to write into its input (a terminator at the output
// buffer's size), so it never gets the agent's own request or record buffers, and a copy is at
// least `room` bytes long, so such a write stays inside it.
class DriverTexts {
 public:
  DriverTexts() = default;
  DriverTexts(const DriverTexts &) = delete;
  DriverTexts &operator=(const DriverTexts &) = delete;
  // A password among the copies leaves no trace in freed memory.
  ~DriverTexts() {
    for (auto &copy : copies_) memset(copy->data(), 0, copy->size());
  }
  // The copy of text (NULL stays NULL), zero-padded to at least room bytes.
  SQLCHAR *operator()(const char *text, size_t room = 0) {
    if (text == nullptr) return nullptr;
    size_t length = strlen(text) + 1;
    copies_.push_back(std::make_unique<std::vector<char>>(length > room ? length : room, '\0'));
    memcpy(copies_.back()->data(), text, length);
    return reinterpret_cast<SQLCHAR *>(copies_.back()->data());
  }

 private:
  std::vector<std::unique_ptr<std::vector<char>>> copies_;
};
#endif

#endif
