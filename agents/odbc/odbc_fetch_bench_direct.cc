// Fetch-chain benchmark, the in-process path: unixODBC's driver manager and the data source's
// driver, with ODBC 2 calls as the client library's applications make them.
#define ODBCVER 0x0250
#include <sql.h>
#include <sqlext.h>
#include <string.h>

#include <memory>
#include <vector>

#include "agents/odbc/odbc_fetch_bench.h"

namespace fetchbench {

namespace {

// Runs the benchmark's reads through direct ODBC calls, with one set of handles and buffers shared
// by the closures DirectPath returns. Each closure holds the same shared_ptr, so the buffers whose
// addresses are given to the driver stay put until the last closure is gone. Connect has to come
// first, and prepare before lookup. Bulk and wide take turns on one statement, while lookup has
// its own, so its prepared text and bindings survive the other reads.
struct Direct {
  HENV env = SQL_NULL_HENV;
  HDBC dbc = SQL_NULL_HDBC;
  HSTMT stmt = SQL_NULL_HSTMT, lookup = SQL_NULL_HSTMT;
  Row row;
  SQLLEN length[5];
  SQLINTEGER id = 0;
  std::vector<char> text = std::vector<char>(kWideSize);
  // Releases from the inside out: statements, then the connection, then the environment, since
  // ODBC refuses to free a parent still in use. Resetting the handles makes a second call
  // harmless, as when disconnect is followed by the destructor.
  void Close() {
    if (lookup != SQL_NULL_HSTMT) SQLFreeStmt(lookup, SQL_DROP);
    if (stmt != SQL_NULL_HSTMT) SQLFreeStmt(stmt, SQL_DROP);
    if (dbc != SQL_NULL_HDBC) {
      SQLDisconnect(dbc);
      SQLFreeConnect(dbc);
    }
    if (env != SQL_NULL_HENV) SQLFreeEnv(env);
    env = SQL_NULL_HENV;
    dbc = SQL_NULL_HDBC;
    stmt = lookup = SQL_NULL_HSTMT;
  }
  ~Direct() { Close(); }
  // Gives the state and the message as one string. With a null statement handle SQLError reports
  // on the connection instead, which is how connect uses it.
  std::string Why(HSTMT on) {
    SQLCHAR state[6] = {0}, text[512] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT size = 0;
    SQLError(env, dbc, on, state, &native, text, sizeof text, &size);
    return std::string(reinterpret_cast<char *>(state)) + " " + reinterpret_cast<char *>(text);
  }
};

}  // namespace

Path DirectPath() {
  auto d = std::make_shared<Direct>();
  Path p;
  p.connect = [d](const std::string &dsn, std::string *error) {
    std::string connect = "DSN=" + dsn;
    SQLCHAR out[256];
    SQLSMALLINT out_length = 0;
    if (SQLAllocEnv(&d->env) != SQL_SUCCESS || SQLAllocConnect(d->env, &d->dbc) != SQL_SUCCESS ||
        !SQL_SUCCEEDED(SQLDriverConnect(d->dbc, nullptr, (SQLCHAR *)connect.c_str(), SQL_NTS, out, sizeof out,
                                        &out_length, SQL_DRIVER_NOPROMPT)) ||
        SQLAllocStmt(d->dbc, &d->stmt) != SQL_SUCCESS || SQLAllocStmt(d->dbc, &d->lookup) != SQL_SUCCESS) {
      *error = "connect: " + d->Why(SQL_NULL_HSTMT);
      return false;
    }
    return true;
  };
  p.bulk = [d](const std::string &select, long *rows, uint64_t *checksum, std::string *error) {
    Row &r = d->row;
    SQLHSTMT s = d->stmt;
    SQLFreeStmt(s, SQL_UNBIND);
    if (!SQL_SUCCEEDED(SQLBindCol(s, 1, SQL_C_SLONG, &r.id, sizeof r.id, &d->length[0])) ||
        !SQL_SUCCEEDED(SQLBindCol(s, 2, SQL_C_SLONG, &r.v, sizeof r.v, &d->length[1])) ||
        !SQL_SUCCEEDED(SQLBindCol(s, 3, SQL_C_DOUBLE, &r.x, sizeof r.x, &d->length[2])) ||
        !SQL_SUCCEEDED(SQLBindCol(s, 4, SQL_C_CHAR, r.name, kNameSize, &d->length[3])) ||
        !SQL_SUCCEEDED(SQLBindCol(s, 5, SQL_C_CHAR, r.note, kNameSize, &d->length[4])) ||
        !SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR *)select.c_str(), SQL_NTS))) {
      *error = d->Why(s);
      return false;
    }
    *rows = 0;
    *checksum = 0;
    SQLRETURN rc;
    while ((rc = SQLFetch(s)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
      *checksum = Mix(*checksum, r);
      ++*rows;
    }
    // The reason is read before SQL_CLOSE, because a further call on the statement discards its
    // pending diagnostics.
    if (rc != SQL_NO_DATA_FOUND) *error = d->Why(s);
    SQLFreeStmt(s, SQL_CLOSE);
    return rc == SQL_NO_DATA_FOUND;
  };
  p.prepare = [d](const std::string &select, std::string *error) {
    Row &r = d->row;
    SQLHSTMT s = d->lookup;
    // The parameter is bound by address: SQLExecute reads d->id at that moment, so lookup needs no
    // new binding for another id.
    if (!SQL_SUCCEEDED(SQLPrepare(s, (SQLCHAR *)select.c_str(), SQL_NTS)) ||
        !SQL_SUCCEEDED(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &d->id, 0,
                                        nullptr)) ||
        !SQL_SUCCEEDED(SQLBindCol(s, 1, SQL_C_SLONG, &r.v, sizeof r.v, &d->length[1])) ||
        !SQL_SUCCEEDED(SQLBindCol(s, 2, SQL_C_CHAR, r.name, kNameSize, &d->length[3]))) {
      *error = d->Why(s);
      return false;
    }
    return true;
  };
  p.lookup = [d](int32_t id, uint64_t *checksum, std::string *error) {
    Row &r = d->row;
    SQLHSTMT s = d->lookup;
    d->id = id;
    if (!SQL_SUCCEEDED(SQLExecute(s)) || !SQL_SUCCEEDED(SQLFetch(s))) {
      *error = d->Why(s);
      return false;
    }
    // The look-up returns v and name alone. The other fields are set here so that leftovers of an
    // earlier bulk read do not reach the checksum.
    r.id = id;
    r.x = 0;
    r.note[0] = '\0';
    *checksum = Mix(*checksum, r);
    SQLFreeStmt(s, SQL_CLOSE);
    return true;
  };
  p.wide = [d](const std::string &select, long *rows, uint64_t *checksum, std::string *error) {
    SQLHSTMT s = d->stmt;
    SQLFreeStmt(s, SQL_UNBIND);
    if (!SQL_SUCCEEDED(SQLBindCol(s, 1, SQL_C_CHAR, d->text.data(), kWideSize, &d->length[0])) ||
        !SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR *)select.c_str(), SQL_NTS))) {
      *error = d->Why(s);
      return false;
    }
    *rows = 0;
    *checksum = 0;
    SQLRETURN rc;
    // Stricter than bulk: a cut value returns SQL_SUCCESS_WITH_INFO and ends the read as a
    // failure. Its length would be the full one, say 10300, and MixText would run past the
    // 10241-byte buffer.
    while ((rc = SQLFetch(s)) == SQL_SUCCESS) {
      *checksum = MixText(*checksum, d->text.data(), d->length[0]);
      ++*rows;
    }
    if (rc != SQL_NO_DATA_FOUND) *error = d->Why(s);
    SQLFreeStmt(s, SQL_UNBIND);
    SQLFreeStmt(s, SQL_CLOSE);
    return rc == SQL_NO_DATA_FOUND;
  };
  p.disconnect = [d]() { d->Close(); };
  return p;
}

}  // namespace fetchbench
