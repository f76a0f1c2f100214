// Scroll benchmark, the in-process path: the data source's own keyset-driven cursor through
// unixODBC's driver manager, with ODBC 2 calls as the client library's applications make them.
#define ODBCVER 0x0250
#include <sql.h>
#include <sqlext.h>
#include <string.h>

#include <memory>

#include "agents/odbc/odbc_scroll_bench.h"

namespace scrollbench {

namespace {

// Runs the benchmark's cursor in process, over one ODBC environment, connection and statement.
// DirectCursor connects first, then fills the Cursor with closures that share this one object, so
// its handles and arrays live until the last closure is gone; the Cursor's raw rowset pointer is
// valid only that long. After open has bound the arrays, fetch fills them and update sends a name
// out of them. Teardown goes statement, connection, environment, because each handle belongs to
// the next.
struct Direct {
  HENV env = SQL_NULL_HENV;
  HDBC dbc = SQL_NULL_HDBC;
  HSTMT stmt = SQL_NULL_HSTMT;
  SQLLEN id_length[kRowset], v_length[kRowset], name_length[kRowset];
  Rowset rowset;
  ~Direct() {
    if (stmt != SQL_NULL_HSTMT) SQLFreeStmt(stmt, SQL_DROP);
    if (dbc != SQL_NULL_HDBC) {
      SQLDisconnect(dbc);
      SQLFreeConnect(dbc);
    }
    if (env != SQL_NULL_HENV) SQLFreeEnv(env);
  }
  // Asks the innermost handle allocated so far, so it serves the connect steps as well as a failed
  // open.
  std::string Why() {
    SQLCHAR state[6] = {0}, text[512] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLError(env, dbc, stmt, state, &native, text, sizeof text, &length);
    return std::string(reinterpret_cast<char *>(state)) + " " + reinterpret_cast<char *>(text);
  }
};

}  // namespace

bool DirectCursor(const std::string &dsn, Cursor *cursor, std::string *error) {
  auto d = std::make_shared<Direct>();
  std::string connect = "DSN=" + dsn;
  SQLCHAR out[256];
  SQLSMALLINT out_length = 0;
  // The chain stops at the first failure, as each call needs the handle before it; whatever was
  // allocated is then freed with d, and *cursor stays untouched.
  if (SQLAllocEnv(&d->env) != SQL_SUCCESS || SQLAllocConnect(d->env, &d->dbc) != SQL_SUCCESS ||
      !SQL_SUCCEEDED(SQLDriverConnect(d->dbc, nullptr, (SQLCHAR *)connect.c_str(), SQL_NTS, out,
                                      sizeof out, &out_length, SQL_DRIVER_NOPROMPT)) ||
      SQLAllocStmt(d->dbc, &d->stmt) != SQL_SUCCESS) {
    *error = "connect: " + d->Why();
    return false;
  }
  cursor->rowset = &d->rowset;
  cursor->open = [d](const std::string &select, int concurrency, std::string *why) {
    // A reopen must close the old result first: cursor type and concurrency cannot be set while a
    // cursor is open.
    SQLFreeStmt(d->stmt, SQL_CLOSE);
    SQLFreeStmt(d->stmt, SQL_UNBIND);
    // A changed option answers SQL_SUCCESS_WITH_INFO; the value taken is read back later.
    if (!SQL_SUCCEEDED(SQLSetStmtOption(d->stmt, SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN)) ||
        !SQL_SUCCEEDED(SQLSetStmtOption(d->stmt, SQL_CONCURRENCY, concurrency)) ||
        !SQL_SUCCEEDED(SQLSetStmtOption(d->stmt, SQL_ROWSET_SIZE, kRowset)) ||
        !SQL_SUCCEEDED(SQLBindCol(d->stmt, 1, SQL_C_SLONG, d->rowset.id, sizeof(int32_t), d->id_length)) ||
        !SQL_SUCCEEDED(SQLBindCol(d->stmt, 2, SQL_C_SLONG, d->rowset.v, sizeof(int32_t), d->v_length)) ||
        !SQL_SUCCEEDED(SQLBindCol(d->stmt, 3, SQL_C_CHAR, d->rowset.name, kNameSize, d->name_length)) ||
        !SQL_SUCCEEDED(SQLExecDirect(d->stmt, (SQLCHAR *)select.c_str(), SQL_NTS))) {
      *why = d->Why();
      return false;
    }
    return true;
  };
  cursor->fetch = [d](int type, long irow) {
    SQLULEN rows = 0;
    SQLRETURN rc = SQLExtendedFetch(d->stmt, static_cast<SQLUSMALLINT>(type), irow, &rows, d->rowset.status);
    if (rc == SQL_NO_DATA_FOUND) return 0;
    return SQL_SUCCEEDED(rc) ? static_cast<int>(rows) : -1;
  };
  cursor->update = [d](int row) {
    // Rows count from 1, so row 1 uses index 0. SQL_IGNORE keeps id and v out of the update; their
    // fetched lengths are put back whatever the outcome.
    SQLLEN id = d->id_length[row - 1], v = d->v_length[row - 1];
    d->id_length[row - 1] = d->v_length[row - 1] = SQL_IGNORE;
    // The name may have changed length since the fetch, so the driver measures it up to its
    // terminator.
    d->name_length[row - 1] = SQL_NTS;
    SQLRETURN rc = SQLSetPos(d->stmt, static_cast<SQLUSMALLINT>(row), SQL_UPDATE, SQL_LOCK_NO_CHANGE);
    d->id_length[row - 1] = id;
    d->v_length[row - 1] = v;
    // Stricter than open and fetch: success with info counts as failure here.
    return rc == SQL_SUCCESS;
  };
  cursor->close = [d]() { SQLFreeStmt(d->stmt, SQL_CLOSE); };
  cursor->concurrency = [d]() {
    SQLULEN value = 0;
    SQLGetStmtOption(d->stmt, SQL_CONCURRENCY, &value);
    return static_cast<int>(value);
  };
  return true;
}

}  // namespace scrollbench
