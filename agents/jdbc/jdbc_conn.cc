// JDBC connections, statement creation, options, transactions and diagnostics, with the link
// binding of every handle and the closing of what a dropped link leaves.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <string>

#include "agents/jdbc/jdbc.h"
#include "util/log.h"
#include "util/pool.h"

extern "C" {
// Serves the connection side of the agent on top of the driver's ZAPI calls. Connections and
// statements live in two handle tables, and each object records the link that created it. The API
// functions look handles up through jdbc_conn and jdbc_stmt, which compare that owner with
// jdbc_current_link, so this variable must hold the caller's link beforehand; the closing
// functions skip the comparison. A statement keeps its connection's handle, so closing the
// connection can close it too. Diagnostics move from the driver into a list per statement, or into
// a store per link when a connect fails.
char *f_zapiini = nullptr;
int f_secure = 0;
char *f_build_url = nullptr;
}

HandleTable JDBC_CONN_handles = HANDLE_TABLE_INIT(JDBC_TAG_CONNECTIONS);
HandleTable JDBC_STMT_handles = HANDLE_TABLE_INIT(JDBC_TAG_STATEMENTS);
JdbcLink jdbc_current_link;

bool JdbcLink::operator==(const JdbcLink &other) const {
  if (transport != other.transport || is_udp != other.is_udp) return false;
  // A TCP transport belongs to one client and identifies it alone. One UDP transport serves many
  // peers, so there address and port must match as well.
  if (!is_udp) return true;
  return peer.sin_addr.s_addr == other.peer.sin_addr.s_addr && peer.sin_port == other.peer.sin_port;
}

namespace {

// The handles of a table's occupied slots.
std::vector<handle_t> Registered(const HandleTable &table) {
  // The result is a snapshot, which lets callers close and unregister handles while they walk it.
  // A table without slots gives an empty list.
  std::vector<handle_t> handles;
  for (uns32 slot = 0; slot < table.capacity && table.slots != nullptr; ++slot) {
    if (table.slots[slot].serial == 0) continue;
    // Rebuilds the handle from its slot: serial 3 in slot 5 gives 0x00030005, which is then
    // combined with the table's tag by XOR. Serial 0 marks a free slot and is skipped above.
    handles.push_back(table.tag ^ ((static_cast<uns32>(table.slots[slot].serial) << 16) | slot));
  }
  return handles;
}

// "[%s][%ld]%s" of one diagnostic.
char *FormatDiagnostic(const char *state, int32_t native, const char *message) {
  // The 40 spare bytes cover four brackets, a five-character state, up to 11 characters of a
  // 32-bit number and the terminator, 21 in all. The caller owns the returned text.
  size_t size = strlen(message) + 40;
  char *text = static_cast<char *>(s_alloc(size, 1));
  snprintf(text, size, "[%s][%ld]%s", state, static_cast<long>(native), message);
  return text;
}

// Why the last connect of a link failed: a failed connect leaves no handle to ask, so its
// diagnostics wait here for getErrors(0, 0) on the same link. Bounded in links and texts.
struct FailedConnect {
  JdbcLink link;
  std::deque<std::string> texts;
};
// New entries go to the back, so the front is the oldest. Erasing or adding an entry invalidates
// pointers obtained from FailedConnectOf.
std::vector<FailedConnect> failed_connects;
constexpr size_t kFailedConnectLinks = 64;
constexpr size_t kFailedConnectTexts = 16;

FailedConnect *FailedConnectOf(const JdbcLink &link) {
  for (FailedConnect &f : failed_connects) {
    if (f.link == link) return &f;
  }
  return nullptr;
}

void ForgetFailedConnect(const JdbcLink &link) {
  for (size_t i = 0; i < failed_connects.size(); ++i) {
    if (failed_connects[i].link == link) {
      failed_connects.erase(failed_connects.begin() + static_cast<long>(i));
      // A link has at most one entry, since KeepFailedConnect removes the old one before adding,
      // so the search can stop here.
      return;
    }
  }
}

// Has to run while henv and hdbc are still allocated, because the diagnostics are read from them.
void KeepFailedConnect(ZAPI_HENV henv, ZAPI_HDBC hdbc) {
  ForgetFailedConnect(jdbc_current_link);
  // The link's own entry is already gone at this point, so another link's is pushed out only when
  // 64 others are waiting.
  if (failed_connects.size() >= kFailedConnectLinks) failed_connects.erase(failed_connects.begin());
  FailedConnect failed;
  failed.link = jdbc_current_link;
  for (size_t guard = 0; guard < kFailedConnectTexts; ++guard) {
    // Room for a five-character state and its terminator.
    char state[6] = "";
    int32_t native = 0;
    char message[256] = "";
    ZAPI_RETCODE rc = _ZAPI_Error(henv, hdbc, 0, state, &native, message, sizeof message, nullptr);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
    char *text = FormatDiagnostic(state, native, message);
    logit(LEVEL_DEBUG, "jdbc_conn.c", __LINE__, "%s", text);
    failed.texts.push_back(text);
    free(text);
  }
  failed_connects.push_back(std::move(failed));
}

}  // namespace

JdbcConn *jdbc_conn(handle_t handle) {
  JdbcConn *conn = static_cast<JdbcConn *>(HandleValidate(&JDBC_CONN_handles, handle));
  // A handle that is valid but belongs to another link is treated like an unknown one, so one
  // client cannot use another's connection by its number.
  return conn != nullptr && conn->owner == jdbc_current_link ? conn : nullptr;
}

JdbcStmt *jdbc_stmt(handle_t handle) {
  JdbcStmt *stmt = static_cast<JdbcStmt *>(HandleValidate(&JDBC_STMT_handles, handle));
  return stmt != nullptr && stmt->owner == jdbc_current_link ? stmt : nullptr;
}

char *SecureURL(const char *text) {
  if (text == nullptr) text = "";
  // Without f_secure the text is passed on unchanged, but still as a copy, so that the caller can
  // free the result in every case.
  if (!f_secure) return s_strdup(text);
  const char *piece = text;
  while (*piece != 0) {
    const char *end = strchr(piece, ';');
    size_t length = end != nullptr ? static_cast<size_t>(end - piece) : strlen(piece);
    // In secure mode only the first DSN= piece survives, matched in capitals.
    // "UID=x;DSN=Sales;PWD=y" becomes "DSN=Sales", and a text with no such piece falls back to the
    // default source.
    if (length >= 4 && strncmp(piece, "DSN=", 4) == 0) {
      // The extra byte is the terminator; memcpy does not write it, so this relies on s_alloc
      // returning zeroed memory.
      char *copy = static_cast<char *>(s_alloc(length + 1, 1));
      memcpy(copy, piece, length);
      return copy;
    }
    if (end == nullptr) break;
    piece = end + 1;
  }
  return s_strdup("DSN=Default");
}

// Acquires environment, connection handle, database link and table slot in that order. Each
// failure releases what was already acquired, in reverse, and answers 0.
extern "C" handle_t JDBC_Api_CONN_driverConnect(char *text) {
  ZAPI_HENV henv = 0;
  ZAPI_HDBC hdbc = 0;
  ZAPI_RETCODE rc = _ZAPI_AllocEnv(&henv);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return 0;
  rc = _ZAPI_AllocConnect(henv, &hdbc);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
    _ZAPI_FreeEnv(henv);
    return 0;
  }
  // The connection string may hold a password: it is never logged.
  char *filtered = SecureURL(text);
  char out[257];
  ZAPI_SWORD out_length = 0;
  rc = _ZAPI_DriverConnect(hdbc, nullptr, filtered, SQL_NTS, out, sizeof out, &out_length, 0);
  free(filtered);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
    logit(LEVEL_DEBUG, "jdbc_conn.c", __LINE__, "Database connection failed");
    // The reasons must be saved before the two frees below, which destroy the handles that hold
    // them.
    KeepFailedConnect(henv, hdbc);
    _ZAPI_FreeConnect(hdbc);
    _ZAPI_FreeEnv(henv);
    return 0;
  }
  // Allocated with s_alloc and therefore released with free, whereas JdbcStmt uses new and delete.
  JdbcConn *conn = static_cast<JdbcConn *>(s_alloc(1, sizeof(JdbcConn)));
  conn->henv = henv;
  conn->hdbc = hdbc;
  conn->owner = jdbc_current_link;
  handle_t handle = 0;
  if (HandleRegister(&JDBC_CONN_handles, &handle, conn) != 0) {
    _ZAPI_Disconnect(hdbc);
    _ZAPI_FreeConnect(hdbc);
    _ZAPI_FreeEnv(henv);
    free(conn);
    return 0;
  }
  logit(LEVEL_DEBUG, "jdbc_conn.c", __LINE__, "Database connection created");
  // A success discards older reasons, so getErrors(0, 0) does not report a failure that has since
  // been overcome.
  ForgetFailedConnect(jdbc_current_link);
  return handle;
}

void jdbc_close_statement(handle_t handle) {
  // The lookup leaves out the owner check, because jdbc_close_link closes handles whatever link is
  // current.
  JdbcStmt *stmt = static_cast<JdbcStmt *>(HandleValidate(&JDBC_STMT_handles, handle));
  if (stmt == nullptr) return;
  _ZAPI_FreeStmt(stmt->hstmt, SQL_DROP);
  _JDBC_STMT_freeData(stmt);
  // Unregistering comes before the delete, so the table does not hold a pointer to a freed object.
  HandleUnregister(&JDBC_STMT_handles, handle);
  delete stmt;
}

void jdbc_close_connection(handle_t handle) {
  JdbcConn *conn = static_cast<JdbcConn *>(HandleValidate(&JDBC_CONN_handles, handle));
  if (conn == nullptr) return;
  // Statements go first, since they were allocated from the hdbc that is released below.
  for (handle_t s : Registered(JDBC_STMT_handles)) {
    JdbcStmt *stmt = static_cast<JdbcStmt *>(HandleValidate(&JDBC_STMT_handles, s));
    if (stmt != nullptr && stmt->conn == handle) jdbc_close_statement(s);
  }
  // An open transaction is rolled back, so no back end keeps it once the client is gone.
  _ZAPI_Transact(conn->henv, conn->hdbc, SQL_ROLLBACK);
  _ZAPI_Disconnect(conn->hdbc);
  _ZAPI_FreeConnect(conn->hdbc);
  _ZAPI_FreeEnv(conn->henv);
  HandleUnregister(&JDBC_CONN_handles, handle);
  free(conn);
}

// A null transport closes everything. Otherwise only the transport is compared and not the peer,
// so for UDP this takes in every peer served by it.
void jdbc_close_link(SVCXPRT *transport) {
  // Running backwards keeps the index valid, as an erase shifts only entries already visited.
  for (size_t i = failed_connects.size(); i-- > 0;) {
    if (transport == nullptr || failed_connects[i].link.transport == transport) {
      failed_connects.erase(failed_connects.begin() + static_cast<long>(i));
    }
  }
  for (handle_t c : Registered(JDBC_CONN_handles)) {
    JdbcConn *conn = static_cast<JdbcConn *>(HandleValidate(&JDBC_CONN_handles, c));
    if (conn != nullptr && (transport == nullptr || conn->owner.transport == transport)) {
      logit(LEVEL_DEBUG, "jdbc_conn.c", __LINE__, "Closing connection of a closed link");
      jdbc_close_connection(c);
    }
  }
  // The first pass has already closed the statements of the closed connections; this one takes
  // statements owned by the transport that are still registered.
  for (handle_t s : Registered(JDBC_STMT_handles)) {
    JdbcStmt *stmt = static_cast<JdbcStmt *>(HandleValidate(&JDBC_STMT_handles, s));
    if (stmt != nullptr && (transport == nullptr || stmt->owner.transport == transport)) {
      jdbc_close_statement(s);
    }
  }
}

// Answers 1 if a connection or statement still belongs to the transport. Stored reasons of failed
// connects do not count.
int jdbc_link_holds(SVCXPRT *transport) {
  for (handle_t c : Registered(JDBC_CONN_handles)) {
    JdbcConn *conn = static_cast<JdbcConn *>(HandleValidate(&JDBC_CONN_handles, c));
    if (conn != nullptr && conn->owner.transport == transport) return 1;
  }
  for (handle_t s : Registered(JDBC_STMT_handles)) {
    JdbcStmt *stmt = static_cast<JdbcStmt *>(HandleValidate(&JDBC_STMT_handles, s));
    if (stmt != nullptr && stmt->owner.transport == transport) return 1;
  }
  return 0;
}

extern "C" void JDBC_Api_CONN_close(handle_t handle) {
  // The owner check happens here because jdbc_close_connection makes none; a foreign or stale
  // handle is ignored without an answer.
  if (jdbc_conn(handle) == nullptr) return;
  jdbc_close_connection(handle);
}

extern "C" handle_t JDBC_Api_CONN_createStatement(handle_t handle) {
  JdbcConn *conn = jdbc_conn(handle);
  if (conn == nullptr) return 0;
  ZAPI_HSTMT hstmt = 0;
  ZAPI_RETCODE rc = _ZAPI_AllocStmt(conn->hdbc, &hstmt);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return 0;
  JdbcStmt *stmt = new JdbcStmt;
  stmt->hdbc = conn->hdbc;
  stmt->hstmt = hstmt;
  // Keeps the handle and not a pointer; jdbc_close_connection finds the connection's statements by
  // comparing it.
  stmt->conn = handle;
  stmt->owner = jdbc_current_link;
  handle_t result = 0;
  // If the table does not accept the statement, no handle could ever reach it, so both the driver
  // statement and the object are released here.
  if (HandleRegister(&JDBC_STMT_handles, &result, stmt) != 0) {
    _ZAPI_FreeStmt(hstmt, SQL_DROP);
    delete stmt;
    return 0;
  }
  logit(LEVEL_DEBUG, "jdbc_conn.c", __LINE__, "Database statement created");
  return result;
}

extern "C" char *JDBC_Api_CONN_nativeSQL(handle_t handle, char *sql) {
  JdbcConn *conn = jdbc_conn(handle);
  if (conn == nullptr) return nullptr;
  ZAPI_HSTMT temporary = 0;
  ZAPI_RETCODE rc = _ZAPI_AllocStmt(conn->hdbc, &temporary);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return nullptr;
  char *buffer = static_cast<char *>(s_alloc(65535, 1));
  ZAPI_LEN length = 0;
  rc = _ZAPI_NativeSql(conn->hdbc, sql != nullptr ? sql : "", SQL_NTS, buffer, 65535, &length);
  _ZAPI_FreeStmt(temporary, SQL_DROP);
  // On success the buffer passes to the caller; on failure it is freed here. A null sql was sent
  // to the driver as an empty string.
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) return buffer;
  free(buffer);
  return nullptr;
}

extern "C" void JDBC_Api_CONN_transact(handle_t handle, int commit) {
  JdbcConn *conn = jdbc_conn(handle);
  if (conn == nullptr) return;
  _ZAPI_Transact(conn->henv, conn->hdbc, commit ? SQL_COMMIT : SQL_ROLLBACK);
}

namespace {

uint32_t MapConnectOption(int option) {
  switch (option) {
    case 0: return SQL_AUTOCOMMIT;
    case 1: return SQL_ACCESS_MODE;
    case 2: return SQL_TXN_ISOLATION;
    // Other options keep only their low 16 bits, so 65541 (0x10005) becomes 5.
    default: return static_cast<uint32_t>(option) & 0xFFFFu;
  }
}

}  // namespace

extern "C" void JDBC_Api_CONN_setOpt(handle_t handle, int option, int value) {
  JdbcConn *conn = jdbc_conn(handle);
  if (conn == nullptr) return;
  // The step through uint32_t prevents sign extension where uintptr_t is wider: -1 is passed as
  // 0xFFFFFFFF.
  uintptr_t passed = static_cast<uint32_t>(value);
  // Options 0 and 1 are switches, so any nonzero value is reduced to 1 before the driver sees it.
  if (option == 0 || option == 1) passed = value != 0 ? 1 : 0;
  _ZAPI_SetConnectOption(conn->hdbc, MapConnectOption(option), passed);
}

extern "C" int JDBC_Api_CONN_getOpt(handle_t handle, int option) {
  // These four answers are fixed and come before the handle lookup, so they do not need a valid
  // connection.
  if (option == 2001 || option == 2003) return 3;
  if (option == 2002 || option == 2004) return 7;
  JdbcConn *conn = jdbc_conn(handle);
  if (conn == nullptr) return -1;
  // Starting at -1 gives the same answer as a bad handle when the driver stores nothing.
  int32_t value = -1;
  _ZAPI_GetConnectOption(conn->hdbc, MapConnectOption(option), &value);
  return value;
}

// A diagnostic longer than the message buffer comes back cut (answer 1) and is kept; gathering
// goes on, so no later diagnostic is lost behind it.
int _JDBC_ERROR_getStmtErrors(JdbcStmt *stmt) {
  if (stmt == nullptr || stmt->hstmt == 0) return 0;
  if (stmt->errors == nullptr) stmt->errors = list_make(nullptr, nullptr);
  int appended = 0;
  // The limit ends the loop even if the driver never reports that its diagnostics are used up.
  for (int guard = 0; guard < 10000; ++guard) {
    char state[6] = "";
    int32_t native = 0;
    char message[256] = "";
    ZAPI_RETCODE rc = _ZAPI_Error(0, 0, stmt->hstmt, state, &native, message, sizeof message,
                                  nullptr);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
    list_add(stmt->errors, FormatDiagnostic(state, native, message));
    ++appended;
  }
  return appended;
}

// stmt must not be null. The text joins the list behind diagnostics already gathered; those still
// waiting in the driver are fetched by the next getErrors and so follow it. The native code is
// always 0.
void jdbc_stmt_error(JdbcStmt *stmt, const char *sqlstate, const char *message) {
  if (stmt->errors == nullptr) stmt->errors = list_make(nullptr, nullptr);
  std::string text = std::string("[Corvane][JDBC]") + message;
  list_add(stmt->errors, FormatDiagnostic(sqlstate, 0, text.c_str()));
}

extern "C" char *JDBC_Api_ERROR_getErrors(handle_t conn_handle, handle_t stmt_handle) {
  // A statement handle takes precedence, and the connection handle is then not looked at.
  if (stmt_handle != 0) {
    JdbcStmt *stmt = jdbc_stmt(stmt_handle);
    if (stmt == nullptr) return nullptr;
    // New driver diagnostics are added to the list before one text is taken from it, so repeated
    // calls drain the list until null. The text taken out passes to the caller.
    _JDBC_ERROR_getStmtErrors(stmt);
    return stmt->errors != nullptr ? static_cast<char *>(list_pop(stmt->errors)) : nullptr;
  }
  if (conn_handle != 0) {
    JdbcConn *conn = jdbc_conn(conn_handle);
    if (conn == nullptr) return nullptr;
    char state[6] = "";
    int32_t native = 0;
    char message[250] = "";
    // Connection diagnostics have no list: each call reads the next one straight from the driver.
    ZAPI_RETCODE rc = _ZAPI_Error(conn->henv, conn->hdbc, 0, state, &native, message,
                                  sizeof message, nullptr);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return nullptr;
    return FormatDiagnostic(state, native, message);
  }
  // Without a handle: why this link's last connect failed, one text per call.
  FailedConnect *failed = FailedConnectOf(jdbc_current_link);
  if (failed == nullptr || failed->texts.empty()) return nullptr;
  // The copy must be made before pop_front destroys the stored string. The emptied entry stays
  // until the link connects again or closes, or newer failures push it out.
  char *text = s_strdup(failed->texts.front().c_str());
  failed->texts.pop_front();
  return text;
}
