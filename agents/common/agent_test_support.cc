// Test support the drivers' in-process tests share: set rendering, error texts, fetch loops and
// sqlite3 runs.
#include "agents/common/agent_test_support.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include "share/dbsv.h"
#include "testing/qor_files.h"

namespace agenttest {

// Turns driver results into strings and vectors that a test can compare with expected values.
// RenderSet and FetchToEnd gather rows, and Lines flattens them into the form Sqlite3Lines reads
// back, so a driver's result can be held against sqlite3's own output. Failures noted in
// FetchToEnd and Sqlite3Lines do not stop the test; the caller still gets what was collected so
// far.
Rows RenderSet(const Dataset &set, CellRenderer render) {
  Rows rows;
  for (unsigned r = 0; r < set.rows_in_use; r++) {
    std::vector<Cell> row;
    for (unsigned c = 0; c < set.columns_in_use; c++) row.push_back(render(set.columns[c], r));
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::string> Lines(const Rows &rows) {
  std::vector<std::string> lines;
  for (const auto &row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); c++) {
      if (c > 0) line += "|";
      // NULL stays distinct from an empty text: the cells "a", NULL and "" give a|\N| as the line.
      line += row[c] ? *row[c] : "\\N";
    }
    lines.push_back(line);
  }
  return lines;
}

int PrepareExecute(const DBI &dbi, handle_t cursor, const std::string &sql) {
  int code = dbi.ops->Prepare(cursor, sql.c_str());
  if (code != 0) return code;
  return dbi.ops->Execute(cursor);
}

Rows FetchToEnd(const std::function<Rows(int *code)> &fetch) {
  Rows all;
  // The bound ends the loop for a fetch that never answers an empty block.
  for (int guard = 0; guard < 100000; guard++) {
    int code = 0;
    Rows part = fetch(&code);
    EXPECT_EQ(code, 0);
    if (code != 0 || part.empty()) break;
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

std::vector<std::string> ErrorTexts(const DBI &dbi, handle_t handle, int *code, int32_t *native) {
  ErrInfo info{};
  int answer = dbi.ops->ErrInfo(handle, &info);
  if (code != nullptr) *code = answer;
  if (native != nullptr) *native = info.native_error;
  std::vector<std::string> texts;
  for (uns32 i = 0; i < info.count; i++) texts.push_back(info.texts[i] ? info.texts[i] : "(none)");
  // The texts were copied into strings above, so the driver's allocation can go.
  ErrInfo_Done(&info);
  return texts;
}

std::vector<std::string> Sqlite3Lines(const std::string &database, const std::string &script,
                                      const std::string &sql) {
  qor_write_file(script, ".nullvalue '\\N'\n" + sql + "\n");
  // The shell sees both paths in single quotes, so neither may contain one. Error output joins the
  // returned lines.
  std::string command = "sqlite3 -batch '" + database + "' < '" + script + "' 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  std::vector<std::string> lines;
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run sqlite3";
    return lines;
  }
  // Long enough for the widest value a test reads back whole.
  std::vector<char> buffer(70000);
  // One call reads at most 69999 characters; a longer line would come back as several entries.
  while (fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) != nullptr) {
    std::string line = buffer.data();
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  EXPECT_EQ(pclose(pipe), 0) << "sqlite3 failed on: " << sql;
  return lines;
}

}  // namespace agenttest
