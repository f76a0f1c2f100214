// Benchmark support: the direct unixODBC + SQLite ODBC loop, and the SQLite file it reads.
#include "drv_rpc/odbc_reference.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <string>

namespace odbc_reference {

namespace {

// Writes a table of numbered names with the SQLite library, then reads it back through the ODBC
// driver manager and counts the rows. The two halves share only the file path: MakeTable has to
// succeed on a path before FetchAll can select from it. FetchAll turns a failed connect or select
// into text through Diagnostic.
const char kDriver[] = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

std::string Diagnostic(SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6] = {0}, text[512] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  // Reads only the first diagnostic record; the zeroed buffers leave both texts empty if there is
  // none.
  SQLGetDiagRec(type, handle, 1, state, &native, text, sizeof text, &length);
  return std::string(reinterpret_cast<char *>(state)) + " " + reinterpret_cast<char *>(text);
}

}  // namespace

bool MakeTable(const std::string &path, int rows) {
  sqlite3 *db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  // DROP and CREATE run before BEGIN and commit by themselves. The inserts then share one
  // transaction, which spares a commit for each row.
  bool ok = sqlite3_exec(db,
                         "DROP TABLE IF EXISTS fruit; CREATE TABLE fruit(id INTEGER, name TEXT);"
                         "BEGIN",
                         nullptr, nullptr, nullptr) == SQLITE_OK;
  // Stays null when the setup failed, which sqlite3_finalize accepts as a no-op.
  sqlite3_stmt *insert = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "INSERT INTO fruit VALUES (?, ?)", -1, &insert, nullptr) ==
                 SQLITE_OK;
  for (int i = 1; ok && i <= rows; ++i) {
    std::string name = "fruit" + std::to_string(i);
    sqlite3_bind_int(insert, 1, i);
    // SQLITE_TRANSIENT makes SQLite copy the text, since the binding outlives name, which ends
    // with each pass.
    sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    ok = sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
  }
  sqlite3_finalize(insert);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  // Closing without the COMMIT rolls the inserts back, leaving the new table empty.
  sqlite3_close(db);
  return ok;
}

long FetchAll(const std::string &path, std::string *error) {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  long rows = -1;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  // The version must be set before a connection handle can be allocated. The integer travels in
  // the pointer argument itself.
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  std::string connect = std::string("DRIVER=") + kDriver + ";Database=" + path;
  SQLRETURN r = SQLDriverConnect(dbc, nullptr,
                                 reinterpret_cast<SQLCHAR *>(const_cast<char *>(connect.c_str())),
                                 SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(r)) {
    *error = Diagnostic(SQL_HANDLE_DBC, dbc);
  } else {
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    r = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR *>(const_cast<char *>(
                                "SELECT id, name FROM fruit")),
                      SQL_NTS);
    if (!SQL_SUCCEEDED(r)) {
      *error = Diagnostic(SQL_HANDLE_STMT, stmt);
    } else {
      SQLINTEGER id = 0;
      SQLCHAR name[21];
      SQLLEN id_length = 0, name_length = 0;
      // Each SQLFetch writes into these bound variables, so they must live as long as the loop.
      SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &id_length);
      SQLBindCol(stmt, 2, SQL_C_CHAR, name, sizeof name, &name_length);
      rows = 0;
      while (SQL_SUCCEEDED(SQLFetch(stmt))) ++rows;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return rows;
}

}  // namespace odbc_reference
