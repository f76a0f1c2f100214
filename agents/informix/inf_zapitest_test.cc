// A piped zapitest session through the broker stand-in and inf_agent on a stand-in database
// (the demonstration script), compared line by line; sqlite3 then shows the row written.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "agents/common/agent_text_support.h"
#include "agents/common/zapi_roundtrip_expect.h"
#include "process_util.h"

namespace {

using agenttest::ExpectFileHoldsWhatWasSent;
using agenttest::ExpectRoundTrip;
using agenttest::SplitLines;

// The stores database in dir, logged, as inf_makedb makes it.
int MakeStores(const std::string &dir, std::string *out) {
  return proc::Run(std::string("'") + QOR_BUILD_DIR + "/agents/informix/inf_makedb' '" + dir + "' stores logging", out);
}

// Runs command (a client program and its arguments) in dir behind the broker stand-in and inf_agent
// on the stores database, agent_env before the agent's own settings; answers the exit status, what
// was printed in *out.
int RunOnStores(const std::string &dir, const std::string &agent_env, const std::string &command, std::string *out) {
  std::string script = agenttest::BrokerSessionScript(
      dir, QOR_BROKER, "informix", QOR_INF_AGENT, agent_env + "QOR_ESQL_DIR='" + dir + "'", "stores",
      "Host=127.0.0.1\\nServerType=informix\\nDatabase=stores\\n", "ZAPIINI=zapi.ini " + command);
  std::ofstream(dir + "/run.sh") << script;
  return proc::Run("bash '" + dir + "/run.sh' 2>&1", out);
}

TEST(InfZapitest, DemoSessionThroughTheBroker) {
  if (access(QOR_ZAPITEST, X_OK) != 0) GTEST_SKIP() << "zapitest is not built in this tree";
  std::string out;
  int status = proc::Run(std::string("bash '") + QOR_INF_DEMO + "' '" + QOR_BUILD_DIR + "' 2>&1", &out);
  ASSERT_EQ(status, 0) << out;
  struct passwd *entry = getpwuid(geteuid());
  std::string me = entry != nullptr ? entry->pw_name : "unknown";
  // The rows of "tables": a qualifier of NULLs, the owner and name, the type named from its letter.
  std::vector<std::string> tables;
  for (const std::vector<std::string> &cells : agenttest::ZapitestRowCells(out)) {
    if (cells.size() >= 4) tables.push_back(cells[1] + "|" + cells[2] + "|" + cells[3]);
  }
  std::vector<std::string> expected_tables = {
      "informix|syscolumns|SYSTEM TABLE",   "informix|sysconstraints|SYSTEM TABLE",
      "informix|sysindexes|SYSTEM TABLE",   "informix|sysprocedures|SYSTEM TABLE",
      "informix|sysreferences|SYSTEM TABLE", "informix|systabauth|SYSTEM TABLE",
      "informix|systables|SYSTEM TABLE",    "informix|sysusers|SYSTEM TABLE",
      me + "|parts|TABLE"};
  EXPECT_EQ(tables, expected_tables) << out;
  // The statements, the SELECT with its NULL and DATETIME, the failing statement and the row.
  EXPECT_NE(out.find("SQL>Statement executed.\n\nSQL>Statement executed.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("SQL>[Corvane][ODBC][Informix Server]The specified table (nowhere) is not in the database. "
                     "(-206), SQLSTATE=S0002\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" 9 row(s) fetched."), std::string::npos) << out;
  EXPECT_NE(out.find(" 1 row(s) fetched."), std::string::npos) << out;
  EXPECT_NE(out.find("\nHave a nice day.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("sqlite3: 1||1999-12-31 23:59:59.50000\n"), std::string::npos) << out;
}

}  // namespace

namespace {

// The C application through libzapi, the broker stand-in and inf_agent.
// Every DATETIME qualifier read as text by a client through the broker shows the value stored.
TEST(InfZapitest, DatetimeQualifiersReadAsTextShowTheValueStored) {
  if (access(QOR_ZAPITEST, X_OK) != 0) GTEST_SKIP() << "zapitest is not built in this tree";
  std::string dir = proc::TempDir();
  std::string out;
  ASSERT_EQ(MakeStores(dir, &out), 0) << out;
  std::ofstream(dir + "/session.txt")
      << "DSN=stores\n"
         "create table q (hs datetime hour to second, hm datetime hour to minute, md datetime month to day, "
         "yd datetime year to day, ys datetime year to second)\n"
         "insert into q values ('23:59:58', '23:59', '12-25', '2000-02-29', '1999-12-31 23:59:59')\n"
         "select hs, hm, yd, ys, md from q\n"
         "quit\n";
  ASSERT_EQ(RunOnStores(dir, "", std::string("'") + QOR_ZAPITEST + "' < session.txt", &out), 0) << out;
  // The rows are the lines of cells after the header line of the column names.
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> lines = SplitLines(out);
  bool after_header = false;
  for (const std::string &line : lines) {
    if (line.rfind("SQL>hs ", 0) == 0) after_header = true;
    if (!after_header || line.rfind("SQL>", 0) == 0 || line.find('|') == std::string::npos) continue;
    std::vector<std::string> cells;
    std::istringstream row(line);
    for (std::string cell; std::getline(row, cell, '|');) cells.push_back(agenttest::Rtrim(cell));
    rows.push_back(cells);
  }
  ASSERT_EQ(rows.size(), 1u) << out;
  ASSERT_EQ(rows[0].size(), 5u) << out;
  EXPECT_EQ(rows[0][0], "23:59:58") << out;
  EXPECT_EQ(rows[0][1], "23:59:00") << out;
  EXPECT_EQ(rows[0][2], "2000-02-29") << out;
  EXPECT_EQ(rows[0][3].substr(0, 19), "1999-12-31 23:59:59") << out;
  EXPECT_EQ(rows[0][4].substr(4, 15), "-12-25 00:00:00") << out;
  proc::Run("rm -rf '" + dir + "'", &out);
}

TEST(InfCApplication, ParametersBlocksCatalogueTypeInfoNativeSqlAndErrors) {
  if (access(QOR_INF_C_APP, X_OK) != 0) GTEST_SKIP() << "the client library is not built in this tree";
  std::string dir = proc::TempDir();
  std::string out;
  ASSERT_EQ(MakeStores(dir, &out), 0) << out;
  int status = RunOnStores(dir, "", std::string("'") + QOR_INF_C_APP + "' 'DSN=stores'", &out);
  EXPECT_EQ(status, 0) << out;
  std::vector<std::string> lines = SplitLines(out);
  auto has = [&lines](const std::string &line) { return agenttest::HasLine(lines, line); };
  EXPECT_TRUE(has("updated 3")) << out;
  EXPECT_TRUE(has("rows 250 sum 31375 nulls 5")) << out;
  EXPECT_TRUE(has("table: parts TABLE")) << out;
  EXPECT_TRUE(has("column: id 4 INTEGER 10 0")) << out;
  EXPECT_TRUE(has("column: name 12 VARCHAR 20 1")) << out;
  EXPECT_TRUE(has("key: id 1")) << out;
  EXPECT_TRUE(has("type: INTEGER 4 10")) << out;
  EXPECT_TRUE(has("types 13")) << out;
  EXPECT_TRUE(has("native [SELECT  today FROM parts WHERE id =  abs(-1)] 44")) << out;
  // Cut to the application's buffer by the client library (its return code is the library's).
  EXPECT_NE(out.find(" [SELECT ]\n"), std::string::npos) << out;
  EXPECT_NE(out.find("error: S0002 -206 [Corvane][ODBC][Informix Server]The specified table (nowhere) is not in "
                     "the database. (-206)"),
            std::string::npos)
      << out;
  EXPECT_TRUE(has("done")) << out;
  std::string rows;
  ASSERT_EQ(proc::Run("sqlite3 '" + dir + "/stores.db' 'SELECT count(*), count(name) FROM parts;'", &rows), 0);
  EXPECT_EQ(rows, "250|245\n");
  proc::Run("rm -rf '" + dir + "'", &rows);
}

// A keyset cursor through libzapi, the broker stand-in and inf_agent: keys from the unique index,
// a positioned UPDATE and DELETE, sqlite3 reading the table afterwards. The agent runs with
// DELIMIDENT, so the engine's statements name the table "owner".stock, which the stand-in takes.
TEST(InfCApplication, KeysetCursorWithPositionedUpdateAndDelete) {
  if (access(QOR_INF_C_APP, X_OK) != 0) GTEST_SKIP() << "the client library is not built in this tree";
  std::string dir = proc::TempDir();
  std::string out;
  ASSERT_EQ(MakeStores(dir, &out), 0) << out;
  int status = RunOnStores(dir, "DELIMIDENT=y ", std::string("'") + QOR_INF_C_APP + "' 'DSN=stores' keyset", &out);
  EXPECT_EQ(status, 0) << out;
  std::vector<std::string> lines = SplitLines(out);
  auto has = [&lines](const std::string &line) { return agenttest::HasLine(lines, line); };
  EXPECT_TRUE(has("keyset rows 4: 5=item 5 6=item 6 7=item 7 8=item 8")) << out;
  EXPECT_TRUE(has("keyset statuses 0 2 1 0, row 2 renamed")) << out;
  EXPECT_TRUE(has("done")) << out;
  std::string rows;
  ASSERT_EQ(proc::Run("sqlite3 '" + dir + "/stores.db' 'SELECT id, name FROM stock WHERE id BETWEEN 4 AND 9 "
                      "ORDER BY id;'",
                      &rows),
            0);
  EXPECT_EQ(rows, "4|item 4\n5|item 5\n6|renamed\n8|item 8\n9|item 9\n");
  proc::Run("rm -rf '" + dir + "'", &rows);
}

// 2,000 random rows of every parameter C type through libzapi, the broker and inf_agent.
TEST(InfRoundTrip, RandomRowsOfEveryCTypeComeBackAsSent) {
  if (access(QOR_INF_ROUNDTRIP_APP, X_OK) != 0) GTEST_SKIP() << "the client library is not built in this tree";
  std::string dir = proc::TempDir();
  std::string out;
  ASSERT_EQ(MakeStores(dir, &out), 0) << out;
  EXPECT_EQ(RunOnStores(dir, "", std::string("'") + QOR_INF_ROUNDTRIP_APP + "' 'DSN=stores' informix 2000 34", &out),
            0)
      << out.substr(0, 4000);
  ExpectRoundTrip(out);
  EXPECT_NE(out.find("Decimal or money value exceeds maximum precision. (-1226)"), std::string::npos)
      << out.substr(0, 4000);
  EXPECT_NE(out.find("Value too large to fit in an INTEGER. (-1215)"), std::string::npos) << out.substr(0, 4000);
  ExpectFileHoldsWhatWasSent(out, dir + "/stores.db", dir);
  proc::Run("rm -rf '" + dir + "'", &out);
}

// What an Informix client meets through libzapi, the broker and inf_agent: refused values with the
// server's errors, a value too long for its column, an empty TEXT, autocommit after COMMIT WORK.
TEST(InfClient, RefusedValuesTruncationEmptyTextAndAutocommit) {
  if (access(QOR_INF_ROUNDTRIP_APP, X_OK) != 0) GTEST_SKIP() << "the client library is not built in this tree";
  std::string dir = proc::TempDir();
  std::string out;
  ASSERT_EQ(MakeStores(dir, &out), 0) << out;
  std::ofstream(dir + "/check.sql") << "SELECT 'file: ' || group_concat(n) FROM ck WHERE n IN (2, 3);\n";
  std::string shell = "sqlite3 " + dir + "/stores.db < " + dir + "/check.sql";
  std::string command = std::string("'") + QOR_INF_ROUNDTRIP_APP + "' 'DSN=stores' informix-checks '" + shell + "'";
  EXPECT_EQ(RunOnStores(dir, "", command, &out), 0) << out;
  std::vector<std::string> lines = SplitLines(out);
  auto has = [&lines](const std::string &line) { return agenttest::HasLine(lines, line); };
  const char *prefix = "[Corvane][ODBC][Informix Server]";
  EXPECT_TRUE(has("date answer -1")) << out;
  EXPECT_TRUE(has(std::string("date: S1000 -1218 ") + prefix + "String to date conversion error. (-1218)")) << out;
  EXPECT_TRUE(has(std::string("day: S1000 -1206 ") + prefix + "Invalid day in date. (-1206)")) << out;
  EXPECT_TRUE(has(std::string("varchar: S1000 -1279 ") + prefix + "Value exceeds string column length. (-1279)"))
      << out;
  EXPECT_TRUE(has("smallint answer -1")) << out;
  EXPECT_TRUE(has(std::string("smallint: S1000 -1214 ") + prefix + "Value too large to fit in a SMALLINT. (-1214)"))
      << out;
  EXPECT_TRUE(has("row [2000-02-29] [ab  ]")) << out;
  EXPECT_TRUE(has("long fetch answer -1")) << out;
  EXPECT_NE(out.find("long fetch: S1004"), std::string::npos) << out;
  EXPECT_TRUE(has("text length 0 []")) << out;
  EXPECT_TRUE(has("autocommit 1")) << out;
  EXPECT_TRUE(has("file: 2,3")) << out;
  EXPECT_TRUE(has("done")) << out;
  proc::Run("rm -rf '" + dir + "'", &out);
}

}  // namespace
