// Connection objects: allocation, opening through the driver's Server and Connect operations with
// the capability queries, closing, commit, and the connection options.
#include <stdlib.h>
#include <string.h>

#include "share/errors.h"
#include "zapi/zapi_int.h"

namespace {

// Taking the pointer's address lets the caller's field be nulled with the free, so freeing the
// same field twice is harmless. _SQLDisconnect followed by _SQLFreeConnect does that with
// translate_dll.
void FreeText(char **text) {
  free(*text);
  *text = nullptr;
}

// A 32-bit integer driver parameter of the connection; 1 with *value set when the agent answered.
bool AskInteger(ConnObj *conn, DriverParameterId id, sgn32 *value) {
  // The driver writes into a local, so *value keeps the caller's default when the query fails.
  sgn32 answer = 0;
  uns16 length = 0;
  if (conn->driver.ops->GetDrvParameter(conn->agent_connection, id, &answer, sizeof answer,
                                        &length) != 0)
    return false;
  *value = answer;
  return true;
}

// The driver gets the address of the 32-bit value, whereas SQL_CURRENT_QUALIFIER hands it the text
// pointer itself.
int SetIntegerOption(ConnObj *conn, DriverParameterId id, sgn32 value) {
  return conn->driver.ops->SetDrvParameter(conn->agent_connection, id, &value);
}

} // namespace

extern "C" {

// calloc leaves the pointers null and the counts 0, so ConnClose and ConnFree also work on a
// connection that was never opened. The new object goes to the head of the environment's list;
// _SQLAllocConnect registers its handle afterwards.
ConnObj *ConnAlloc(EnvrObj *env) {
  ConnObj *conn = static_cast<ConnObj *>(calloc(1, sizeof *conn));
  if (conn == nullptr) {
    env->error = ZERR_NO_MEMORY;
    return nullptr;
  }
  conn->tag = CONN_TAG;
  conn->environment = env;
  conn->next = env->connections;
  env->connections = conn;
  conn->error = 0;
  // State 1 is allocated but not open. ConnOpen moves it to 2, ConnClose back to 1, and ConnFree
  // sets 0.
  conn->state = 1;
  conn->flags = CONN_AUTOCOMMIT;
  conn->login_timeout = 120;
  conn->fetch_block_rows = 60;
  conn->serial = ++env->connection_counter;
  return conn;
}

// Clears the error of the previous call, so what is found on the connection afterwards belongs to
// the current one.
ConnObj *ConnFromHandle(ZAPI_HDBC handle) {
  ConnObj *conn = static_cast<ConnObj *>(HandleValidate(&connHandles, handle));
  if (conn == nullptr || conn->tag != CONN_TAG) return nullptr;
  conn->error = 0;
  return conn;
}

// Moves the driver's texts for the agent connection into the connection's messages and returns how
// many there were. It returns 0 both when there are none and when the driver cannot be asked.
int ConnGetErrors(ConnObj *conn) {
  if (conn->driver.ops == nullptr) return 0;
  ErrInfo info;
  // Zeroed first because ErrInfo_Done also runs after a failed query and must not find garbage
  // pointers.
  memset(&info, 0, sizeof info);
  if (conn->driver.ops->ErrInfo(conn->agent_connection, &info) != 0) {
    ErrInfo_Done(&info);
    return 0;
  }
  int count = static_cast<int>(info.count);
  for (uns32 i = 0; i < info.count; ++i) {
    ConnAddMessage(conn, info.texts[i], info.native_error);
  }
  ErrInfo_Done(&info);
  return count;
}

// The caller sets table->kind to say which table it wants. The answer is built in a local, so a
// failure leaves the caller's table untouched.
int ConnGetOpTable(ConnObj *conn, OpTable *table) {
  OpTable answer;
  memset(&answer, 0, sizeof answer);
  answer.kind = table->kind;
  int rc = conn->driver.ops->GetOpTable(conn->agent_connection, &answer);
  if (rc != 0) {
    free(answer.rows);
    return rc;
  }
  // The driver hands the rows over; the connection frees them when it closes.
  table->kind = answer.kind;
  // A missing row array forces the count to 0, so a loop over count cannot reach through a null
  // pointer.
  table->count = answer.rows != nullptr ? answer.count : 0;
  table->rows = answer.rows;
  return 0;
}

// Needs state 1 and the parameters already stored on the connection. The steps run in a fixed
// order: driver, server handle, agent connection, then the queries, which need the agent
// connection. State becomes 2 only once Connect has succeeded, and ConnectWithAttrs relies on that
// state instead of the return value.
int ConnOpen(ConnObj *conn) {
  if (conn->state != 1) {
    conn->error = ZERR_SEQUENCE;
    return -1;
  }
  conn->server_handle = 0;
  conn->agent_connection = 0;
  // Set in advance so that each early return below leaves an error behind; it is cleared once the
  // connection stands.
  conn->error = ZERR_CONNECT_REJECTED;
  if (DRV_Init(&conn->driver) != 0 || conn->driver.ops == nullptr) {
    Debug("ConnOpen: Unable to initialize driver");
    return -1;
  }
  DriverOps *ops = conn->driver.ops;
  Server server;
  server.server_options = conn->server_options;
  server.server_type = conn->server_type;
  if (ops->Server(&server, &conn->server_handle) != 0) {
    Debug("ConnOpen: Unable to allocate server handle");
    conn->server_handle = 0;
    return -1;
  }
  // Writable arrays stand in for missing texts, as a string literal cannot be assigned to a plain
  // char pointer in C++. They live until this function returns, which covers the Connect call.
  char empty[] = "";
  char default_dsn[] = "Default";
  Connect record;
  memset(&record, 0, sizeof record);
  record.host = conn->host;
  record.server_options = conn->server_options;
  record.server_type = conn->server_type;
  record.database = conn->database;
  record.dsn = conn->dsn != nullptr ? conn->dsn : default_dsn;
  record.options = conn->options;
  record.read_only = (conn->flags & CONN_READ_ONLY) != 0 ? 1 : 0;
  record.user = conn->uid != nullptr ? conn->uid : empty;
  record.password = conn->pwd != nullptr ? conn->pwd : empty;
  // The driver is told only whether there is a timeout: the default 120 goes out as 99, as would
  // 5, while 0 stays 0.
  record.login_timeout = conn->login_timeout != 0 ? 99 : 0;
  record.protocol = conn->proto;
  record.unused = 0;
  int rc = ops->Connect(conn->server_handle, &record, &conn->agent_connection);
  if (rc != 0) {
    Debug("ConnOpen: Unable to allocate connection handle");
    // The application learns why: the broker's status or the link failure as the error number,
    // and the failure text the driver keeps on the server object ahead of it.
    ErrInfo info;
    memset(&info, 0, sizeof info);
    // Asked on the server handle, since no agent connection came into being, and before EndServer
    // gives that handle up.
    if (ops->ErrInfo(conn->server_handle, &info) == 0) {
      for (uns32 i = 0; i < info.count; ++i)
        ConnAddMessage(conn, info.texts[i], info.native_error);
    }
    ErrInfo_Done(&info);
    // Only a code with a row in the error table replaces the preset ZERR_CONNECT_REJECTED.
    if (QOR_ErrorRow(rc) != nullptr) conn->error = rc;
    ops->EndServer(conn->server_handle);
    conn->server_handle = 0;
    conn->agent_connection = 0;
    return -1;
  }
  conn->state = 2;
  conn->error = 0;
  conn->op_table.kind = OPTABLE_CONVERSIONS;
  // A missing or empty conversion table does not fail the open. Resetting kind to 0 also tells
  // ConnClose that there are no rows to free.
  if (ConnGetOpTable(conn, &conn->op_table) != 0 || conn->op_table.count == 0) {
    Debug("GetOpTable failed for type %d", OPTABLE_CONVERSIONS);
    free(conn->op_table.rows);
    conn->op_table.rows = nullptr;
    conn->op_table.count = 0;
    conn->op_table.kind = 0;
  }
  struct {
    DriverParameterId id;
    sgn32 *flag;
  } capabilities[] = {
      {DP_CAP_BIND_DESCRIPTIONS, &conn->cap_bind_descriptions},
      {DP_CAP_MORE_RESULTS, &conn->cap_more_results},
      {DP_CAP_PARAM_ARRAYS, &conn->cap_param_arrays},
      {DP_CAP_EXTENDED_FETCH, &conn->cap_extended_fetch},
      {DP_CAP_OUTPUT_PARAMS, &conn->cap_output_params},
  };
  // Flags end up as exactly 0 or 1: an answer of 5 gives 1, while an answer of 0 or no answer
  // gives 0.
  for (auto &capability : capabilities) {
    sgn32 value = 0;
    *capability.flag = AskInteger(conn, capability.id, &value) && value != 0 ? 1 : 0;
  }
  conn->flags &= static_cast<uns16>(~CONN_AUTOCOMMIT);
  sgn32 autocommit = 0;
  if (AskInteger(conn, DP_OPT_AUTOCOMMIT, &autocommit) && autocommit != 0)
    conn->flags |= CONN_AUTOCOMMIT;
  return 0;
}

// The object stays allocated with its login parameters and can be opened again. In state 1 the
// driver calls are skipped, but the memory below is still released.
int ConnClose(ConnObj *conn) {
  if (conn->state == 2) {
    // Takes the head each time, so the loop ends only because StmtFree removes the statement from
    // this list. Statements go before the agent connection they were opened on.
    while (conn->statements != nullptr) {
      StmtObj *stmt = conn->statements;
      StmtClose(stmt);
      StmtFree(stmt);
    }
    conn->driver.ops->EndConnect(conn->agent_connection);
    conn->driver.ops->EndServer(conn->server_handle);
    conn->state = 1;
    conn->agent_connection = 0;
    conn->server_handle = 0;
  }
  FreeText(&conn->translate_dll);
  if (conn->op_table.kind == OPTABLE_CONVERSIONS) {
    free(conn->op_table.rows);
    conn->op_table.rows = nullptr;
    conn->op_table.count = 0;
    conn->op_table.kind = 0;
  }
  return 0;
}

// ConnectWithAttrs also calls this, just before storing new parameters, so every field must be
// null afterwards. translate_dll is left out because it is an option, not a login parameter.
int ConnFreeConnParams(ConnObj *conn) {
  FreeText(&conn->dsn);
  FreeText(&conn->uid);
  if (conn->pwd != nullptr) {
    // The password does not outlive the connection in freed memory.
    memset(conn->pwd, 0, strlen(conn->pwd));
  }
  FreeText(&conn->pwd);
  FreeText(&conn->database);
  FreeText(&conn->options);
  FreeText(&conn->server_options);
  FreeText(&conn->host);
  FreeText(&conn->server_type);
  FreeText(&conn->proto);
  return 0;
}

// Releases memory only and ends no driver handles, so an open connection must go through ConnClose
// first.
int ConnFree(ConnObj *conn) {
  ConnFreeConnParams(conn);
  EnvrObj *env = conn->environment;
  // Walking the links themselves spares a special case for the head. With A, B, C in the list and
  // B to go, link ends as the address of A's next, which then receives C.
  for (ConnObj **link = &env->connections; *link != nullptr; link = &(*link)->next) {
    if (*link == conn) {
      *link = conn->next;
      break;
    }
  }
  ZapiDrainMessages(&conn->messages);
  conn->tag = DEAD_TAG;
  conn->state = 0;
  // Unregistered before the memory is freed, so connHandles does not keep a pointer to a dead
  // object. The path from a failed HandleRegister comes through here too.
  HandleUnregister(&connHandles, conn->handle);
  free(conn);
  return 0;
}

// An fType of 0 commits and 1 rolls back. The state is checked first, so a closed connection
// reports ZERR_NOT_CONNECTED even for a bad fType.
int ConnCommit(ConnObj *conn, uns32 fType) {
  Debug(fType != 0 ? "[Rollback]" : "[Commit]");
  // Errors go on the connection concerned, where the application looks after a failed Transact.
  if (conn->state != 2) {
    conn->error = ZERR_NOT_CONNECTED;
    return -1;
  }
  if (fType != 0 && fType != 1) {
    conn->error = ZERR_TRANSACT_TYPE;
    return -1;
  }
  int rc = fType == 0 ? conn->driver.ops->Commit(conn->agent_connection)
                      : conn->driver.ops->Rollback(conn->agent_connection);
  conn->error = rc;
  if (rc != 0) {
    ConnGetErrors(conn);
    return -1;
  }
  return 0;
}

// ---- Implementations ----

ZAPI_RETCODE _SQLAllocConnect(EnvrObj *env, ZAPI_HDBC *phdbc) {
  // Errors go on the environment here, because the application has no connection handle to ask
  // yet.
  if (phdbc == nullptr) {
    env->error = ZERR_INVALID_ARGUMENT;
    return SQL_ERROR;
  }
  ConnObj *conn = ConnAlloc(env);
  if (conn == nullptr) {
    *phdbc = 0;
    return SQL_ERROR;
  }
  if (HandleRegister(&connHandles, &conn->handle, conn) != 0) {
    // ConnFree also unlinks the object from the environment's list. The error is set through env
    // because conn is gone by then.
    ConnFree(conn);
    env->error = ZERR_NO_MEMORY;
    *phdbc = 0;
    return SQL_ERROR;
  }
  *phdbc = conn->handle;
  return SQL_SUCCESS;
}

// Accepts an open connection as well: ConnClose ends the driver's side, which ConnFree would not
// do.
ZAPI_RETCODE _SQLFreeConnect(ConnObj *conn) {
  ConnClose(conn);
  ConnFree(conn);
  return SQL_SUCCESS;
}

// Keeps the object and its handle, so the application can connect again with the same one.
ZAPI_RETCODE _SQLDisconnect(ConnObj *conn) {
  if (conn->state != 2) {
    conn->error = ZERR_NOT_CONNECTED;
    return SQL_ERROR;
  }
  ConnClose(conn);
  return SQL_SUCCESS;
}

// vParam holds a number or a text pointer depending on the option. For access mode and autocommit
// on an open connection the driver is asked first, and a refusal returns before the flag changes,
// so the flag does not claim a setting the driver rejected.
ZAPI_RETCODE _SQLSetConnectOption(ConnObj *conn, uint32_t fOption, uintptr_t vParam) {
  uns16 option = static_cast<uns16>(fOption);
  // Meant for numeric options only; the text options read vParam itself, since 32 bits would cut a
  // 64-bit pointer.
  sgn32 value = static_cast<sgn32>(vParam);
  switch (option) {
  case SQL_ASYNC_ENABLE:
    if (value != 0) conn->flags |= CONN_ASYNC;
    else conn->flags &= static_cast<uns16>(~CONN_ASYNC);
    return SQL_SUCCESS;
  // These are accepted without being stored, so setting them has no effect on the connection.
  case SQL_BIND_TYPE:
  case SQL_OPT_TRACE:
  case SQL_OPT_TRACEFILE:
  case SQL_QUIET_MODE:
  case SQL_PACKET_SIZE:
    return SQL_SUCCESS;
  case SQL_ACCESS_MODE:
    if (conn->state == 2) {
      int rc = SetIntegerOption(conn, DP_OPT_READ_ONLY, value != 0 ? 1 : 0);
      if (rc != 0) {
        conn->error = rc;
        return SQL_ERROR;
      }
    }
    if (value == SQL_MODE_READ_ONLY) conn->flags |= CONN_READ_ONLY;
    else if (value == SQL_MODE_READ_WRITE) conn->flags &= static_cast<uns16>(~CONN_READ_ONLY);
    return SQL_SUCCESS;
  case SQL_AUTOCOMMIT:
    if (conn->state == 2) {
      int rc = SetIntegerOption(conn, DP_OPT_AUTOCOMMIT, value != 0 ? 1 : 0);
      if (rc != 0) {
        conn->error = rc;
        return SQL_ERROR;
      }
    }
    if (value != 0) conn->flags |= CONN_AUTOCOMMIT;
    else conn->flags &= static_cast<uns16>(~CONN_AUTOCOMMIT);
    return SQL_SUCCESS;
  case SQL_LOGIN_TIMEOUT:
    conn->login_timeout = value;
    return SQL_SUCCESS;
  case SQL_TRANSLATE_DLL: {
    // The old text goes first, so a null vParam simply clears the option, and reading it then
    // gives SQL_NO_DATA_FOUND.
    FreeText(&conn->translate_dll);
    const char *text = reinterpret_cast<const char *>(vParam);
    if (text != nullptr) {
      conn->translate_dll = strdup(text);
      if (conn->translate_dll == nullptr) {
        conn->error = ZERR_NO_MEMORY;
        return SQL_ERROR;
      }
    }
    return SQL_SUCCESS;
  }
  case SQL_TRANSLATE_OPTION:
    conn->translate_option = value;
    return SQL_SUCCESS;
  case SQL_TXN_ISOLATION:
    conn->txn_isolation = value;
    return SQL_SUCCESS;
  case SQL_CURRENT_QUALIFIER: {
    if (conn->state != 2) return SQL_SUCCESS;
    // One statement with an open result is enough to refuse the change, before the driver is
    // asked.
    for (StmtObj *stmt = conn->statements; stmt != nullptr; stmt = stmt->next) {
      if (stmt->flags & STMT_RESULT_OPEN) {
        conn->error = ZERR_INVALID_CURSOR;
        return SQL_ERROR;
      }
    }
    char *text = const_cast<char *>(reinterpret_cast<const char *>(vParam));
    if (text == nullptr) {
      conn->error = ZERR_INVALID_ARGUMENT;
      return SQL_ERROR;
    }
    int rc = conn->driver.ops->SetDrvParameter(conn->agent_connection, DP_OPT_QUALIFIER, text);
    if (rc != 0) {
      conn->error = rc;
      return SQL_ERROR;
    }
    // Copied before the old name is freed, so running out of memory leaves conn->database pointing
    // at valid text.
    char *copy = strdup(text);
    if (copy == nullptr) {
      conn->error = ZERR_NO_MEMORY;
      return SQL_ERROR;
    }
    free(conn->database);
    conn->database = copy;
    return SQL_SUCCESS;
  }
  default:
    conn->error = ZERR_OPTION_RANGE;
    return SQL_ERROR;
  }
}

// Bytes GetConnectOption writes for a text: the application's buffer size is not passed, so the
// copy stops at what an ODBC 2.x caller must provide for such an option.
enum { kOptionTextBuffer = 256 };

// Numeric options set value and break to the shared copy at the end; text options write the buffer
// themselves and return.
ZAPI_RETCODE _SQLGetConnectOption(ConnObj *conn, uint32_t fOption, void *pvParam) {
  if (pvParam == nullptr) {
    conn->error = ZERR_INVALID_ARGUMENT;
    return SQL_ERROR;
  }
  uns16 option = static_cast<uns16>(fOption);
  sgn32 value = 0;
  switch (option) {
  case SQL_ASYNC_ENABLE: value = (conn->flags & CONN_ASYNC) ? 1 : 0; break;
  case SQL_ACCESS_MODE: value = (conn->flags & CONN_READ_ONLY) ? 1 : 0; break;
  case SQL_AUTOCOMMIT: value = (conn->flags & CONN_AUTOCOMMIT) ? 1 : 0; break;
  case SQL_LOGIN_TIMEOUT: value = conn->login_timeout; break;
  case SQL_OPT_TRACE:
  case SQL_ODBC_CURSORS: value = 0; break;
  case SQL_TRANSLATE_OPTION: value = conn->translate_option; break;
  case SQL_TXN_ISOLATION: value = conn->txn_isolation; break;
  case SQL_PACKET_SIZE: value = 4096; break;
  case SQL_OPT_TRACEFILE:
    *static_cast<char *>(pvParam) = '\0';
    return SQL_SUCCESS;
  case SQL_TRANSLATE_DLL: {
    if (conn->translate_dll == nullptr) return SQL_NO_DATA_FOUND;
    size_t n = strlen(conn->translate_dll);
    // A text of 300 characters is cut to 255, and the terminator at index 255 fills the last of
    // the 256 bytes.
    if (n > kOptionTextBuffer - 1) n = kOptionTextBuffer - 1;
    memcpy(pvParam, conn->translate_dll, n);
    static_cast<char *>(pvParam)[n] = '\0';
    return SQL_SUCCESS;
  }
  default:
    conn->error = ZERR_OPTION_RANGE;
    return SQL_ERROR;
  }
  // Copied bytewise because pvParam is untyped and may not be aligned; the application's variable
  // must have room for a full sgn32.
  memcpy(pvParam, &value, sizeof value);
  return SQL_SUCCESS;
}

} // extern "C"
