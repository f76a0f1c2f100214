// The Informix driver's entry and its connections: operation table, server and connection
// records, one database per process, the transaction machine and the termination hook.
#include <stdlib.h>
#include <string.h>

#include "agents/common/agent_common.h"
#include "agents/informix/inf_driver.h"
#include "scrs/scs.h"
#include "dbsv/agent.h"
#include "util/log.h"
#include "util/strutil.h"

extern "C" {

HandleTable srvHandles = HANDLE_TABLE_INIT(QOR_TAG_SERVERS);
HandleTable conHandles = HANDLE_TABLE_INIT(QOR_TAG_CONNECTIONS);
HandleTable crsHandles = HANDLE_TABLE_INIT(QOR_TAG_CURSORS);

int _delim_identifier = 0;
uns16 transactFlags = 0;

static InfServer *ghServer = nullptr;
static handle_t ghServerHandle = 0;
static int numServers = 0;
// The record the engine wrapped; EndConnect ends cursors through it so the engine hears of it.
static DBI *g_inf_dbi = nullptr;

DriverOps inf_ops = {
    INF_GetDrvParameter,   INF_SetDrvParameter,   INF_ErrInfo,
    INF_Server,            INF_EndServer,         INF_Connect,
    INF_EndConnect,        INF_Cursor,            INF_EndCursor,
    INF_GetCursorName,     INF_SetCursorName,     INF_Prepare,
    INF_Parameters,        INF_Execute,           INF_ExecuteN,
    INF_DescribeColumns,   INF_DescribeParams,    INF_NativeSQL,
    INF_Bind,              INF_Fetch,             INF_Close,
    INF_Commit,            INF_Rollback,          INF_GetOpTable,
    INF_MoreResults,       INF_DDColumnPrivileges, INF_DDColumns,
    INF_DDForeignKeys,     INF_DDPrimaryKeys,     INF_DDProcedureColumns,
    INF_DDProcedures,      INF_DDSpecialColumns,  INF_DDStatistics,
    INF_DDTablePrivileges, INF_DDTables,          INF_DDTypeInfo,
    nullptr,               nullptr,
};

const char *const agent_banner = "Informix Database Agent\nVersion 1.0 (build 1)\nLinux x86_64";

int DRV_Init(DBI *dbi) {
  if (dbi == nullptr) return 1;
  dbi->remote = 0;
  dbi->ops = &inf_ops;
  SCs_InitDRV(dbi);
  g_inf_dbi = dbi;
  return 0;
}

// ---- Transactions ----

static int DoNewTransact() {
  if (_is_ansi_database || (transactFlags & (TF_OPEN | TF_AUTOCOMMIT)) != 0) return 0;
  if (_begin_work() != 0) {
    // No transaction is marked open: the statement that needed it fails instead.
    logit(LEVEL_ERROR, LOG_HERE, "begin work failed");
    return -1;
  }
  transactFlags = static_cast<uns16>((transactFlags | TF_OPEN) & ~TF_WORK);
  return 0;
}

// Ends the open transaction. It is ended also when no work was done in it: the reads made in it
// hold their locks until it ends, and an ANSI database is always inside one. After a failure the
// flags follow what the server holds: BEGIN WORK answers -535 while the work is still pending (a
// later COMMIT may store it); when the failure has ended the transaction (the work is gone), the
// transaction that BEGIN WORK just opened is rolled back again and the failure is reported.
static int DoEnd(int (*end_work)(void), const char *failure) {
  bool open = _is_ansi_database || (transactFlags & TF_OPEN) != 0;
  if (!open) {
    transactFlags = static_cast<uns16>(transactFlags & ~TF_WORK);
    return 0;
  }
  if (end_work() == 0) {
    transactFlags = static_cast<uns16>(transactFlags & ~(TF_WORK | TF_OPEN));
    return 0;
  }
  logit(LEVEL_ERROR, LOG_HERE, "%s", failure);
  struct sqlca_s first = sqlca;
  if (_begin_work() != 0 && sqlca.sqlcode == -535) {
    logit(LEVEL_ERROR, LOG_HERE, "the transaction is still open, its work pending");
    if (!_is_ansi_database) transactFlags |= TF_OPEN;
  } else {
    logit(LEVEL_ERROR, LOG_HERE, "the transaction ended with the failure, its work rolled back");
    if (sqlca.sqlcode == 0) _rollback_work();
    transactFlags = static_cast<uns16>(transactFlags & ~(TF_WORK | TF_OPEN));
  }
  sqlca = first;
  return -1;
}

static int DoCommit() { return DoEnd(_commit_work, "commit work failed"); }
static int DoRollback() { return DoEnd(_rollback_work, "rollback work failed"); }

int Transact(int operation) {
  if (operation < 1 || operation > 7) return QOR_ERR_GENERAL;
  if (!_transactions_available) return 0;
  int answer = 0;
  switch (operation) {
    case 1:
      // Autocommit comes on only once the open work is stored; else the caller reports the failure.
      answer = DoCommit();
      if (answer == 0) transactFlags |= TF_AUTOCOMMIT;
      break;
    case 2:
      transactFlags = static_cast<uns16>(transactFlags & ~TF_AUTOCOMMIT);
      break;
    case 3:
      transactFlags |= TF_WORK;
      if ((transactFlags & TF_AUTOCOMMIT) != 0) {
        answer = DoCommit();
        // Under autocommit the statement's failure must mean nothing of it is stored.
        if (answer != 0 && (_is_ansi_database || (transactFlags & TF_OPEN) != 0)) {
          struct sqlca_s first = sqlca;
          if (_rollback_work() == 0) transactFlags = static_cast<uns16>(transactFlags & ~(TF_WORK | TF_OPEN));
          sqlca = first;
        }
      }
      break;
    case 4:
      answer = DoNewTransact();
      break;
    case 5:
      answer = DoCommit();
      break;
    case 6:
    case 7: {
      answer = operation == 6 ? DoCommit() : DoRollback();
      // The caller reports the first failure: keep its sqlca across the BEGIN WORK.
      struct sqlca_s first = sqlca;
      int begun = DoNewTransact();
      if (answer != 0) sqlca = first;
      else answer = begun;
      break;
    }
  }
  return answer;
}

DBI *INF_DriverRecord(void) {
  static DBI own = {0, &inf_ops};
  return g_inf_dbi != nullptr ? g_inf_dbi : &own;
}

int GracefulShutdown(int) {
  sqlbreak();
  sqlexit();
  return 0;
}

// ---- Servers ----

static void DelimIdent() {
  const char *value = getenv("DELIMIDENT");
  _delim_identifier = value != nullptr && (value[0] == 'y' || value[0] == 'Y') ? 1 : 0;
}

errcode_t INF_Server(struct Server *, handle_t *server) {
  if (server == nullptr) return QOR_ERR_GENERAL;
  if (ghServer != nullptr) {
    numServers++;
    *server = ghServerHandle;
    return QOR_OK;
  }
  *server = 0;
  auto *record = static_cast<InfServer *>(calloc(1, sizeof(InfServer)));
  if (record == nullptr) return QOR_ERR_NO_MEMORY;
  if (HandleRegister(&srvHandles, &ghServerHandle, record) != 0) {
    free(record);
    return QOR_ERR_NO_MEMORY;
  }
  ghServer = record;
  numServers = 1;
  DelimIdent();
  *server = ghServerHandle;
  return QOR_OK;
}

errcode_t INF_EndServer(handle_t server) {
  auto *record = static_cast<InfServer *>(HandleValidate(&srvHandles, server));
  if (record == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  if (--numServers > 0) return QOR_OK;
  HandleUnregister(&srvHandles, server);
  FlushErrorMsgQ(&record->errors);
  free(record);
  ghServer = nullptr;
  ghServerHandle = 0;
  numServers = 0;
  return QOR_OK;
}

// ---- Connections ----

errcode_t INF_Connect(handle_t server_handle, struct Connect *record, handle_t *out) {
  auto *server = static_cast<InfServer *>(HandleValidate(&srvHandles, server_handle));
  if (server == nullptr || out == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  *out = 0;
  auto *connection = static_cast<InfConnection *>(calloc(1, sizeof(InfConnection)));
  if (connection == nullptr) return QOR_ERR_NO_MEMORY;
  const char *database =
      record != nullptr && record->database != nullptr && record->database[0] != 0
          ? record->database
          : "default";
  connection->read_only = connection->read_only_second =
      record != nullptr && record->read_only ? 1 : 0;

  if (_current_database != nullptr && stricmp(_current_database, database) != 0) {
    logit(LEVEL_ERROR, LOG_HERE, "mapping rule setup incorrect for informix agent");
    logit(LEVEL_ERROR, LOG_HERE, "please specify 'ReUse = ifsame database, ifsame user'");
    logit(LEVEL_ERROR, LOG_HERE, "attached to the wrong agent -- contact the administrator");
    SetQORErrorMsg(&server->errors, QOR_ERR_CONNECT_REJECTED);
    free(connection);
    return QOR_ERR_CONNECT_REJECTED;
  }
  if (server->open_connections == 0) {
    if (_connect_database(database) != 0) {
      SetErrorMsg(&server->errors);
      free(connection);
      return QOR_ERR_CONNECT_REJECTED;
    }
    sigterm_hook = GracefulShutdown;
    connection->database = strdup(database);
    if (connection->database == nullptr) {
      _disconnect_database();
      free(connection);
      return QOR_ERR_NO_MEMORY;
    }
  }
  if (f_noautocommit) {
    connection->autocommit = 0;
    Transact(2);
  } else {
    connection->autocommit = 1;
    Transact(1);
  }
  connection->number = server->open_connections++;
  connection->server = server;
  if (HandleRegister(&conHandles, out, connection) != 0) {
    server->open_connections--;
    free(connection->database);
    free(connection);
    return QOR_ERR_NO_MEMORY;
  }
  if (f_initSQL != nullptr && f_initSQL[0] != 0) ExecuteSQLstatementsFromFile(f_initSQL);
  return QOR_OK;
}

// The cursors of a connection end before it, through the table in use, so the engine frees its
// own state for each of them too.
static void EndConnectionCursors(InfConnection *connection) {
  DriverOps *ops = g_inf_dbi != nullptr && g_inf_dbi->ops != nullptr ? g_inf_dbi->ops : &inf_ops;
  for (unsigned slot = 0; slot < crsHandles.capacity; slot++) {
    HandleSlot &entry = crsHandles.slots[slot];
    if (entry.serial == 0 || entry.object == nullptr) continue;
    if (static_cast<InfCursor *>(entry.object)->connection != connection) continue;
    handle_t handle = crsHandles.tag ^ ((static_cast<uns32>(entry.serial) << 16) | slot);
    ops->EndCursor(handle);
    if (HandleValidate(&crsHandles, handle) != nullptr) INF_EndCursor(handle);
  }
}

errcode_t INF_EndConnect(handle_t handle) {
  auto *connection = static_cast<InfConnection *>(HandleValidate(&conHandles, handle));
  if (connection == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  EndConnectionCursors(connection);
  InfServer *server = connection->server;
  if (server != nullptr && --server->open_connections <= 0) {
    server->open_connections = 0;
    Transact(5);
    _disconnect_database();
  }
  free(connection->database);
  FlushErrorMsgQ(&connection->errors);
  free(connection);
  HandleUnregister(&conHandles, handle);
  return QOR_OK;
}

// A failed COMMIT or ROLLBACK WORK is reported, not swallowed.
static errcode_t EndTransaction(handle_t handle, int operation) {
  auto *connection = static_cast<InfConnection *>(HandleValidate(&conHandles, handle));
  if (connection == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  if (Transact(operation) != 0) {
    long code = sqlca.sqlcode;
    SetErrorMsg(&connection->errors);
    return MapErr(code, QOR_ERR_GENERAL);
  }
  return QOR_OK;
}

errcode_t INF_Commit(handle_t connection) { return EndTransaction(connection, 6); }
errcode_t INF_Rollback(handle_t connection) { return EndTransaction(connection, 7); }

void INF_ResetForTests(void) {
  for (unsigned slot = 0; slot < conHandles.capacity; slot++) {
    HandleSlot &entry = conHandles.slots[slot];
    if (entry.serial == 0 || entry.object == nullptr) continue;
    INF_EndConnect(conHandles.tag ^ ((static_cast<uns32>(entry.serial) << 16) | slot));
  }
  while (ghServer != nullptr) INF_EndServer(ghServerHandle);
  free(_current_database);
  _current_database = nullptr;
  transactFlags = 0;
  _transactions_available = _is_ansi_database = _is_online_database = 0;
  sigterm_hook = nullptr;
}

}  // extern "C"
