// Test support of the Informix driver's tests: stand-in databases in a scratch folder, the driver
// used in-process as the agent core calls it, the stand-in's call log and data-set rendering.
#ifndef AGENTS_INFORMIX_INF_TEST_ENV_H
#define AGENTS_INFORMIX_INF_TEST_ENV_H

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "agents/common/agent_test_support.h"
#include "agents/informix/inf_driver.h"

namespace inftest {

using agenttest::Cell;
using agenttest::Lines;
using agenttest::Rows;

// The cell rendered as text: integers in decimal, doubles %g, dates and timestamps ISO (with the
// fraction in nanoseconds when not 0), long values as their bytes, NULL as nullopt.
Cell Render(const Coldata &column, unsigned row);
Rows RenderSet(const Dataset &set);

// Each test gets a fresh folder of databases (QOR_ESQL_DIR) and a driver at start state.
class InfTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes a database with the stand-in's flags (ESQL_LOGGING, ESQL_ANSI, ESQL_ONLINE).
  void MakeDatabase(const std::string &name, int flags);
  // Server (once) and Connect; the answer of Connect.
  int Open(const std::string &database, handle_t *connection, bool read_only = false);
  handle_t NewCursor(handle_t connection);
  int Exec(handle_t cursor, const std::string &sql);
  Rows Fetch(handle_t cursor, uns16 rows, int *code = nullptr);
  Rows FetchAll(handle_t cursor, uns16 block = 7);
  // ErrInfo texts of a handle.
  std::vector<std::string> Errors(handle_t handle, int *code = nullptr, int32_t *native = nullptr);
  // The sqlite3 shell on a database file: its output lines (NULL as \N).
  std::vector<std::string> Sqlite3(const std::string &database, const std::string &sql);
  // The call log since the last ClearCalls, and how many entries begin with a prefix.
  std::vector<std::string> Calls();
  int CountCalls(const std::string &prefix);
  void ClearCalls();
  // A parameter set of columns with one row, on the heap: the driver takes it.
  static Dataset *NewSet(unsigned columns);
  // One parameter column of a C type with one row (indicator 0) holding bytes.
  static void AddParam(Dataset *set, unsigned column, ctype_t ctype, const void *value, uns32 size,
                       bool null = false);

  DBI dbi_{};
  std::string dir_;
  handle_t server_ = 0;
};

}  // namespace inftest

#endif
