// Test support of the ODBC agent's tests: a scratch directory with a SQLite file and an ODBCINI
// file of data sources, the driver used in-process, and the rendering of fetched data sets.
#ifndef AGENTS_ODBC_ODBC_TEST_ENV_H
#define AGENTS_ODBC_ODBC_TEST_ENV_H

#include <optional>
#include <string>
#include <vector>

#include "agents/common/agent_test_support.h"
#include "agents/odbc/odbc_driver.h"

namespace odbctest {

using agenttest::Cell;
using agenttest::Lines;
using agenttest::Rows;

// The scratch directory (removed at exit), the SQLite file and the ODBCINI file, made on first
// use. Data sources: "sqlite" and "default" on the SQLite file, "script" on the scripted driver,
// "badpath" a SQLite file that cannot be opened.
struct Env {
  std::string dir;
  std::string db_path;
  std::string odbcini;
};
const Env &TheEnv();
// Appends a data source section to the ODBCINI file.
void AddDataSource(const std::string &name, const std::vector<std::string> &lines);

// Runs SQL through the sqlite3 program on the SQLite file; its output lines ("|" between columns,
// NULL shown as "\N"). Fails the test when sqlite3 fails.
std::vector<std::string> Sqlite3(const std::string &sql);

// The cell of a data-set column rendered as text (integers in decimal, doubles with %g, long
// values as their bytes, binary in hexadecimal).
Cell Render(const Coldata &column, unsigned row);
Rows RenderSet(const Dataset &set);

// The driver in-process, as the agent core calls it, on one connection.
class Session {
 public:
  Session() = default;
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // Server and Connect; answers Connect's code (the server stays open either way).
  int Open(const char *dsn, const char *user = "", const char *password = "");
  handle_t NewCursor();
  // Prepare, then Execute; the first failing code.
  int Exec(handle_t cursor, const std::string &sql);
  // One Fetch of up to rows rows.
  Rows Fetch(handle_t cursor, uns16 rows, int *code, Dataset *keep = nullptr);
  // Fetches until a request delivers nothing.
  Rows FetchAll(handle_t cursor, uns16 block = 7);
  // ErrInfo on a handle: its texts (none for an empty entry).
  std::vector<std::string> Errors(handle_t handle, int *code = nullptr, int32_t *native = nullptr);
  OdbcConnection *Record();

  handle_t server = 0;
  handle_t connection = 0;
};

}  // namespace odbctest

#endif
