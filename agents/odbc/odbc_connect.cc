// The ODBC driver's entry and its connections: operation table, server and connection records,
// connect with the capability probe, disconnect, transactions and the termination hook.
#include <stdlib.h>
#include <string.h>

#include "agents/common/agent_common.h"
#include "agents/odbc/odbc_driver.h"
#include "dbsv/dispatch.h"
#include "scrs/scs.h"
#include "dbsv/agent.h"
#include "util/log.h"

extern "C" {

// Implements the server, connection and transaction entries of a database driver on top of the
// ODBC driver manager, and publishes them with the other entries as one operation table. DRV_Init
// installs that table, after which a client gets a server handle, connects through it and receives
// a connection handle. The three handle tables are the shared state: the entries turn a handle
// into its record through them, and disconnect and shutdown walk the cursor table to find the
// statements of a connection. A session comes apart in a fixed order: cursors, open transaction,
// connection, environment, then the record itself.
HandleTable srvHandles = HANDLE_TABLE_INIT(QOR_TAG_SERVERS);
HandleTable conHandles = HANDLE_TABLE_INIT(QOR_TAG_CONNECTIONS);
HandleTable crsHandles = HANDLE_TABLE_INIT(QOR_TAG_CURSORS);

const ParameterConversion ODBCParameterConversions[8] = {
    {1, 32767, 0x2a31ec}, {5, 0, 0x2821ec}, {4, 0, 0x2821ec}, {7, 0, 0x2821ec},
    {8, 0, 0x2821ec},     {9, 0, 0x282200}, {11, 0, 0x282800}, {-2, 65533, 0x2a3000},
};

// The initializer is positional, so each function must stand exactly where DriverOps declares its
// member; swapping two entries of the same signature would compile and misroute calls. The last
// two members are null because this driver supplies no function for them.
DriverOps odbc_ops = {
    ODBC_GetDrvParameter,  ODBC_SetDrvParameter,  ODBC_ErrInfo,
    ODBC_Server,           ODBC_EndServer,        ODBC_Connect,
    ODBC_EndConnect,       ODBC_Cursor,           ODBC_EndCursor,
    ODBC_GetCursorName,    ODBC_SetCursorName,    ODBC_Prepare,
    ODBC_Parameters,       ODBC_Execute,          ODBC_ExecuteN,
    ODBC_DescribeColumns,  ODBC_DescribeParams,   ODBC_NativeSQL,
    ODBC_Bind,             ODBC_Fetch,            ODBC_Close,
    ODBC_Commit,           ODBC_Rollback,         ODBC_GetOpTable,
    ODBC_MoreResults,      ODBC_DDColumnPrivileges, ODBC_DDColumns,
    ODBC_DDForeignKeys,    ODBC_DDPrimaryKeys,    ODBC_DDProcedureColumns,
    ODBC_DDProcedures,     ODBC_DDSpecialColumns, ODBC_DDStatistics,
    ODBC_DDTablePrivileges, ODBC_DDTables,        ODBC_DDTypeInfo,
    nullptr,               nullptr,
};

const char *const agent_banner = "ODBC Database Agent\nVersion 1.0 (build 1)\nLinux x86_64";

int DRV_Init(DBI *dbi) {
  if (dbi == nullptr) return 1;
  dbi->remote = 0;
  dbi->ops = &odbc_ops;
  // Its blocks are sized by what the values take (odbc_statement.cc).
  dbsv_driver_sizes_replies = 1;
  scs_argument_transform = ODBC_UpperCaseArguments;
  SCs_InitDRV(dbi);
  return 0;
}

// ---- Servers ----

errcode_t ODBC_Server(struct Server *, handle_t *server) {
  // The output pointer is checked before anything is allocated, and the handle is cleared next, so
  // running out of memory for the record leaves the caller with 0 rather than an old value.
  if (server == nullptr) return QOR_ERR_GENERAL;
  *server = 0;
  auto *record = static_cast<OdbcServer *>(calloc(1, sizeof(OdbcServer)));
  if (record == nullptr) return QOR_ERR_NO_MEMORY;
  if (HandleRegister(&srvHandles, server, record) != 0) {
    free(record);
    return QOR_ERR_NO_MEMORY;
  }
  return QOR_OK;
}

errcode_t ODBC_EndServer(handle_t server) {
  auto *record = static_cast<OdbcServer *>(HandleValidate(&srvHandles, server));
  if (record == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  // The handle leaves the table before the record is freed, so no later lookup can reach released
  // memory. The error queue lives inside the record and has to be flushed before the free.
  HandleUnregister(&srvHandles, server);
  FlushErrorMsgQ(&record->errors);
  free(record);
  return QOR_OK;
}

// ---- Capabilities ----

sgn32 GetCap(const OdbcConnection *connection, unsigned slot) {
  // Answers 0 for a missing connection, for capabilities not yet loaded and for a slot out of
  // range, so callers can't tell these cases from a function the driver lacks.
  if (connection == nullptr || connection->caps == nullptr || slot >= DRIVER_CAPS) return 0;
  return connection->caps[slot];
}

static void FreeDriverCaps(OdbcConnection *connection) {
  free(connection->caps);
  // Clearing the pointer makes GetCap answer 0 afterwards instead of reading freed memory, and
  // makes a second call harmless.
  connection->caps = nullptr;
}

static int DoSQLFunctions(OdbcConnection *connection, unsigned slot, SQLUSMALLINT function) {
  SQLUSMALLINT supported = 0;
  int number = CheckConnErrors(connection, "SQLGetFunctions",
                               SQLGetFunctions(connection->hdbc, function, &supported));
  if (number != 0) {
    logit(LEVEL_ERROR, LOG_HERE, "SQLGetFunctions failed");
    FlushErrorMsgQ(&connection->errors);
    return number;
  }
  // Stores exactly 1 or 0 whatever nonzero value the driver manager reports. The slot isn't
  // checked here, so a new entry in the probes table must stay below DRIVER_CAPS.
  connection->caps[slot] = supported != 0 ? 1 : 0;
  return 0;
}

static int GetDriverCaps(OdbcConnection *connection) {
  // The zeroed array matters because not every slot is probed: slot 2 has no entry in the table
  // below and so stays 0 here. When a probe fails the array is left allocated, and ODBC_Connect
  // frees it on its failure path.
  connection->caps = static_cast<sgn32 *>(calloc(DRIVER_CAPS, sizeof(sgn32)));
  if (connection->caps == nullptr) return QOR_ERR_NO_MEMORY;
  static const struct {
    unsigned slot;
    SQLUSMALLINT function;
  } probes[] = {{0, SQL_API_SQLEXTENDEDFETCH},  {1, SQL_API_SQLDESCRIBEPARAM},
                {3, SQL_API_SQLSTATISTICS},     {4, SQL_API_SQLPRIMARYKEYS},
                {5, SQL_API_SQLFOREIGNKEYS},    {6, SQL_API_SQLTABLEPRIVILEGES},
                {7, SQL_API_SQLCOLUMNPRIVILEGES}, {8, SQL_API_SQLSPECIALCOLUMNS},
                {9, SQL_API_SQLPROCEDURES},     {10, SQL_API_SQLPROCEDURECOLUMNS}};
  for (const auto &probe : probes) {
    int number = DoSQLFunctions(connection, probe.slot, probe.function);
    if (number != 0) return number;
  }
  return 0;
}

// ---- Connections ----

// The driver manager's texts of a failed connect go to the server record, where the client's
// error request on the server handle finds them.
static void MoveDiagnostics(OdbcConnection *connection, OdbcServer *server) {
  FlushErrorMsgQ(&server->errors);
  // The queue changes owner by a struct copy. The connection's list head must then be cleared, or
  // both records would hold the same messages and flushing each would free them twice. Flushing
  // the server's queue first drops the messages of an earlier attempt.
  server->errors = connection->errors;
  connection->errors.first = nullptr;
  connection->errors.keep = 0;
}

errcode_t ODBC_Connect(handle_t server_handle, struct Connect *record, handle_t *out) {
  const char *database = record != nullptr && record->database != nullptr ? record->database
                                                                          : "default";
  auto *server = static_cast<OdbcServer *>(HandleValidate(&srvHandles, server_handle));
  // A bad server handle is refused before the output is touched; from the next line on, it holds 0
  // until a connection is registered.
  if (server == nullptr || out == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  *out = 0;
  auto *connection = static_cast<OdbcConnection *>(calloc(1, sizeof(OdbcConnection)));
  if (connection == nullptr) return QOR_ERR_NO_MEMORY;

  int number = CheckConnErrors(connection, "SQLAllocEnv", SQLAllocEnv(&connection->henv));
  if (number != 0) {
    logit(LEVEL_ERROR, LOG_HERE, "cannot allocate hEnv");
    MoveDiagnostics(connection, server);
    free(connection);
    // A general error is replaced by a code that tells which step failed: 4 here, 5 for the
    // connection handle, QOR_ERR_CONNECT_REJECTED for the connect itself. More specific codes pass
    // through unchanged.
    return number == QOR_ERR_GENERAL ? 4 : number;
  }
  number = CheckConnErrors(connection, "SQLAllocConnect",
                           SQLAllocConnect(connection->henv, &connection->hdbc));
  if (number != 0) {
    logit(LEVEL_ERROR, LOG_HERE, "cannot allocate hConn");
    MoveDiagnostics(connection, server);
    SQLFreeEnv(connection->henv);
    free(connection);
    return number == QOR_ERR_GENERAL ? 5 : number;
  }
  // The hook finds sessions through conHandles, so this connection stays invisible to it until
  // HandleRegister succeeds further down.
  sigterm_hook = ODBC_ShutdownProc;

  const char *user = record != nullptr && record->user != nullptr ? record->user : "";
  const char *password = record != nullptr && record->password != nullptr ? record->password : "";
  DriverTexts text;
  number = CheckConnErrors(connection, "SQLConnect",
                           SQLConnect(connection->hdbc, text(database), SQL_NTS, text(user),
                                      SQL_NTS, text(password), SQL_NTS));
  if (number != 0) {
    MoveDiagnostics(connection, server);
    SQLFreeConnect(connection->hdbc);
    SQLFreeEnv(connection->henv);
    free(connection);
    return number == QOR_ERR_GENERAL ? QOR_ERR_CONNECT_REJECTED : number;
  }
  // This must come before the initialization file runs at the end, so that its statements execute
  // in the commit mode chosen here.
  if (f_noautocommit)
    CheckConnErrors(connection, "SQLSetConnectOption",
                    SQLSetConnectOption(connection->hdbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF));

  number = GetDriverCaps(connection);
  if (number != 0) {
    // The session is live by now, so it must be disconnected before its handle can be freed, and
    // the environment goes after the connection allocated in it. FreeDriverCaps also copes with a
    // null array, the case where its allocation failed.
    SQLDisconnect(connection->hdbc);
    SQLFreeConnect(connection->hdbc);
    SQLFreeEnv(connection->henv);
    FreeDriverCaps(connection);
    FlushErrorMsgQ(&connection->errors);
    free(connection);
    return number;
  }
  connection->read_only = record != nullptr && record->read_only ? 1 : 0;
  connection->read_only_second = connection->read_only;
  // A borrowed pointer: ending the connection leaves the server record alone.
  connection->server = server;
  if (HandleRegister(&conHandles, out, connection) != 0) {
    SQLDisconnect(connection->hdbc);
    SQLFreeConnect(connection->hdbc);
    SQLFreeEnv(connection->henv);
    FreeDriverCaps(connection);
    FlushErrorMsgQ(&connection->errors);
    free(connection);
    return QOR_ERR_NO_MEMORY;
  }
  if (f_initSQL != nullptr) ExecuteSQLstatementsFromFile(connection, f_initSQL);
  return QOR_OK;
}

void ReleaseConnectionCursors(OdbcConnection *connection) {
  for (unsigned slot = 0; slot < crsHandles.capacity; slot++) {
    HandleSlot &entry = crsHandles.slots[slot];
    // A slot counts as in use only with both a nonzero serial and an object; the shutdown hook
    // applies the same test.
    if (entry.serial == 0 || entry.object == nullptr) continue;
    auto *cursor = static_cast<OdbcCursor *>(entry.object);
    if (cursor->connection != connection) continue;
    // Rebuilds the client's handle from the slot: the serial goes in the upper 16 bits, the slot
    // number in the lower, and the table's tag is XORed over both. Serial 3 in slot 5 gives
    // 0x00030005 before the tag.
    handle_t handle = crsHandles.tag ^ ((static_cast<uns32>(entry.serial) << 16) | slot);
    // Through the wrapped table, so the scrollable-cursor engine lets go of its state (keyset,
    // cache files) before the driver frees the record that holds it.
    if (nw_ops.EndCursor != nullptr) {
      nw_ops.EndCursor(handle);
    } else {
      ReleaseCursor(cursor, handle);
    }
  }
}

// Disconnects the session: its statements go first, an open transaction is rolled back (a
// manual-commit session with work pending refuses SQLDisconnect), then the handles are freed.
// Answers the first failure that keeps the session alive (the handles then stay).
static int CloseSession(OdbcConnection *connection) {
  // Callers must have dropped the connection's statements already, since nothing here does it. A
  // failed rollback is only logged; whether the session can end is decided by SQLDisconnect.
  int number = CheckConnErrors(connection, "SQLTransact",
                               SQLTransact(connection->henv, connection->hdbc, SQL_ROLLBACK));
  if (number != 0)
    logit(LEVEL_WARNING, LOG_HERE, "rollback before disconnect failed (error %d)", number);
  number = CheckConnErrors(connection, "SQLDisconnect", SQLDisconnect(connection->hdbc));
  if (number != 0) {
    logit(LEVEL_ERROR, LOG_HERE, "SQLDisconnect failed (error %d)", number);
    return number;
  }
  number = CheckConnErrors(connection, "SQLFreeConnect", SQLFreeConnect(connection->hdbc));
  if (number != 0) {
    logit(LEVEL_ERROR, LOG_HERE, "SQLFreeConnect failed (error %d)", number);
    return number;
  }
  // The null handle marks the session as closed, and ODBC_ShutdownProc skips such a connection. A
  // failure to free the environment after this point still answers 0, because the connection
  // itself is gone.
  connection->hdbc = SQL_NULL_HDBC;
  number = CheckConnErrors(connection, "SQLFreeEnv", SQLFreeEnv(connection->henv));
  connection->henv = SQL_NULL_HENV;
  if (number != 0) logit(LEVEL_ERROR, LOG_HERE, "SQLFreeEnv failed (error %d)", number);
  return 0;
}

errcode_t ODBC_EndConnect(handle_t handle) {
  auto *connection = static_cast<OdbcConnection *>(HandleValidate(&conHandles, handle));
  if (connection == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  ReleaseConnectionCursors(connection);
  int number = CloseSession(connection);
  // On failure the record stays registered and allocated, so the handle remains valid and its
  // error queue can still be read, but its cursors have already been released.
  if (number != 0) return number;
  FreeDriverCaps(connection);
  FlushErrorMsgQ(&connection->errors);
  HandleUnregister(&conHandles, handle);
  free(connection);
  return QOR_OK;
}

int ODBC_ShutdownProc(int) {
  for (unsigned slot = 0; slot < conHandles.capacity; slot++) {
    HandleSlot &entry = conHandles.slots[slot];
    if (entry.serial == 0 || entry.object == nullptr) continue;
    auto *connection = static_cast<OdbcConnection *>(entry.object);
    if (connection->hdbc == SQL_NULL_HDBC) continue;
    // Statement handles first, as EndConnect does; the records go with the process.
    for (unsigned c = 0; c < crsHandles.capacity; c++) {
      HandleSlot &cursor_entry = crsHandles.slots[c];
      if (cursor_entry.serial == 0 || cursor_entry.object == nullptr) continue;
      auto *cursor = static_cast<OdbcCursor *>(cursor_entry.object);
      if (cursor->connection != connection || cursor->hstmt == SQL_NULL_HSTMT) continue;
      SQLFreeStmt(cursor->hstmt, SQL_DROP);
      // Nulling the handle keeps a further pass over the table from dropping the same statement
      // twice.
      cursor->hstmt = SQL_NULL_HSTMT;
    }
    // The result is ignored so that one session that refuses to close doesn't keep the remaining
    // ones from being tried.
    CloseSession(connection);
  }
  return 0;
}

// ---- Transactions and the conversion table ----

errcode_t ODBC_Commit(handle_t handle) {
  auto *connection = static_cast<OdbcConnection *>(HandleValidate(&conHandles, handle));
  if (connection == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  // The code from CheckConnErrors is returned as it stands, without the remapping ODBC_Connect
  // does, and the messages stay queued on the connection.
  return CheckConnErrors(connection, "SQLTransact",
                         SQLTransact(connection->henv, connection->hdbc, SQL_COMMIT));
}

errcode_t ODBC_Rollback(handle_t handle) {
  auto *connection = static_cast<OdbcConnection *>(HandleValidate(&conHandles, handle));
  if (connection == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  return CheckConnErrors(connection, "SQLTransact",
                         SQLTransact(connection->henv, connection->hdbc, SQL_ROLLBACK));
}

errcode_t ODBC_GetOpTable(handle_t handle, OpTable *table) {
  // The 8 is the length of ODBCParameterConversions and has to change together with that array.
  return AC_GetOpTable(HandleValidate(&conHandles, handle), table, ODBCParameterConversions, 8);
}

}  // extern "C"
