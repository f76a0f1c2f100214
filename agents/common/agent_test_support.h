// Test support the drivers' in-process tests share: fetched data sets as rows of text, the
// driver's error texts, prepare-and-execute, fetching to the end, and sqlite3 runs on a file.
#ifndef AGENTS_COMMON_AGENT_TEST_SUPPORT_H
#define AGENTS_COMMON_AGENT_TEST_SUPPORT_H

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "driver.h"
#include "share/dataset.h"

namespace agenttest {

using Cell = std::optional<std::string>;
using Rows = std::vector<std::vector<Cell>>;

// How one driver's tests render a cell; every driver returns its own C types.
using CellRenderer = Cell (*)(const Coldata &column, unsigned row);

// Every row in use of the set, each cell through render.
Rows RenderSet(const Dataset &set, CellRenderer render);

// Rows the way sqlite3 -batch prints them: "|" between columns, NULL as "\N".
std::vector<std::string> Lines(const Rows &rows);

// Prepare, then Execute on the driver; the first failing code.
int PrepareExecute(const DBI &dbi, handle_t cursor, const std::string &sql);

// Calls fetch (which answers one block and sets its code) until a block is empty or fails; a
// failing code fails the test.
Rows FetchToEnd(const std::function<Rows(int *code)> &fetch);

// ErrInfo on a handle: its texts ("(none)" for an empty entry), the answer in *code and the
// native error in *native when asked for.
std::vector<std::string> ErrorTexts(const DBI &dbi, handle_t handle, int *code, int32_t *native);

// Runs sql through the sqlite3 program on a database file, through the script file given (NULL
// shown as "\N"); its output lines. Fails the test when sqlite3 fails.
std::vector<std::string> Sqlite3Lines(const std::string &database, const std::string &script,
                                      const std::string &sql);

}  // namespace agenttest

#endif
