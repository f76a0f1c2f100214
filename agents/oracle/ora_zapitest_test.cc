// The client side through ora_agent: a piped zapitest session (the demonstration script) and a C
// application linked with the client library, both behind the broker stand-in on a stand-in
// database; sqlite3 then reads what they wrote.
#include <gtest/gtest.h>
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

TEST(OraZapitest, DemoSessionThroughTheBroker) {
  // The test depends on a separately built program, so a tree without it skips and does not fail.
  if (access(QOR_ZAPITEST, X_OK) != 0) GTEST_SKIP() << "zapitest is not built in this tree";
  std::string out;
  int status =
      proc::Run(std::string("bash '") + QOR_ORA_DEMO + "' '" + QOR_BUILD_DIR + "' 2>&1", &out);
  ASSERT_EQ(status, 0) << out;
  std::vector<std::string> tables;
  for (const std::vector<std::string> &cells : agenttest::ZapitestRowCells(out)) {
    // Rows with fewer than four cells cannot be table rows, and those owned by SYS are left out,
    // so the comparison below proves that PARTS is the only user table listed.
    if (cells.size() >= 4 && cells[1] != "SYS") tables.push_back(cells[1] + "|" + cells[2] + "|" + cells[3]);
  }
  EXPECT_EQ(tables, std::vector<std::string>{"SCOTT|PARTS|TABLE"}) << out;
  // The filter above dropped the SYS rows, so DUAL is looked for in the raw output.
  EXPECT_NE(out.find("|SYS                           |DUAL"), std::string::npos) << out;
  EXPECT_NE(out.find("SQL>Statement executed.\n\nSQL>Statement executed.\n"), std::string::npos)
      << out;
  // The asterisks in NAME belong to the same row that sqlite3 prints further down with nothing
  // between its bars.
  EXPECT_NE(out.find("ID        |NAME        |SEEN               \n"
                     "----------+------------+-------------------\n"
                     "1         |************|1999-12-31 23:59:59\n"
                     " 1 row(s) fetched."),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("SQL>[Corvane][ODBC][Oracle Server]ORA-00942: table or view does not exist, "
                     "SQLSTATE=S0002\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\nHave a nice day.\n"), std::string::npos) << out;
  // This line comes from the database file itself, so it shows that the row was really stored and
  // not just echoed by the session.
  EXPECT_NE(out.find("sqlite3: 1||1999-12-31 23:59:59\n"), std::string::npos) << out;
}

// The C application through libzapi, the broker stand-in and ora_agent.
TEST(OraCApplication, ParametersBlocksLongCatalogueTypeInfoNativeSqlAndErrors) {
  if (access(QOR_ORA_C_APP, X_OK) != 0) GTEST_SKIP() << "the client library is not built in this tree";
  std::string dir = proc::TempDir();
  // The program that makes the database prints the path of the owner's file. Its trailing line
  // feeds are stripped below, because the path is later put between quotes in a sqlite3 command.
  std::string owner_file;
  ASSERT_EQ(proc::Run("mkdir '" + dir + "/oci' && '" + QOR_ORA_MAKEDB + "' '" + dir +
                          "/oci' DEMO scott tiger",
                      &owner_file),
            0);
  while (!owner_file.empty() && owner_file.back() == '\n') owner_file.pop_back();
  // The doubled backslashes leave a backslash and an n in the generated script, not real line
  // feeds. QOR_OCI_TRACE makes the call log that the end of this test searches.
  std::string script = agenttest::BrokerSessionScript(
      dir, QOR_BROKER, "oracle", QOR_ORA_AGENT,
      "QOR_OCI_HOME='" + dir + "/oci' QOR_OCI_TRACE='" + dir + "/calls.log' ORACLE_SID=DEMO", "demo",
      "Host=127.0.0.1\\nServerType=oracle\\nDatabase=DEMO\\nUserName=scott\\nPassword=tiger\\n",
      std::string("ZAPIINI=zapi.ini '") + QOR_ORA_C_APP + "' 'DSN=demo'");
  std::ofstream(dir + "/run.sh") << script;
  std::string out;
  int status = proc::Run("bash '" + dir + "/run.sh' 2>&1", &out);
  EXPECT_EQ(status, 0) << out;
  std::vector<std::string> lines = SplitLines(out);
  auto has = [&lines](const std::string &line) { return agenttest::HasLine(lines, line); };
  // A wrong password's Oracle text reaches the application's message stream.
  EXPECT_NE(out.find("[Oracle Server]ORA-01017: invalid username/password; logon denied"),
            std::string::npos)
      << out;
  EXPECT_TRUE(has("wrong password -1")) << out;
  EXPECT_TRUE(has("updated 3")) << out;
  // The sum shows that no row was lost or doubled between fetch blocks: the ids 1 to 250 add up to
  // 250 * 251 / 2 = 31375.
  EXPECT_TRUE(has("rows 250 sum 31375 nulls 5")) << out;
  EXPECT_TRUE(has("long 40000 in 4 pieces intact 1")) << out;
  EXPECT_TRUE(has("table: SCOTT PARTS TABLE")) << out;
  EXPECT_TRUE(has("column: ID 4 NUMBER 9 0")) << out;
  EXPECT_TRUE(has("column: NAME 12 VARCHAR2 20 1")) << out;
  EXPECT_TRUE(has("key: ID 1")) << out;
  EXPECT_TRUE(has("index: 0 SYS_C_PARTS ID")) << out;
  EXPECT_TRUE(has("special: ROWID 1 18")) << out;
  for (const char *empty : {"foreign 0", "procedures 0", "procedure columns 0",
                            "table privileges 0", "column privileges 0"}) {
    EXPECT_TRUE(has(empty)) << empty << "\n" << out;
  }
  EXPECT_TRUE(has("type: VARCHAR2 12 2000")) << out;
  EXPECT_TRUE(has("types 8")) << out;
  // The marker has been rewritten to :1, and 34 is the length of the translated text between the
  // brackets.
  EXPECT_TRUE(has("native [SELECT id FROM parts WHERE id = :1] 34")) << out;
  // Cut to the application's buffer: success with information, and the S1004 text.
  EXPECT_TRUE(has("native cut 1 [SELECT ]")) << out;
  EXPECT_TRUE(has("native cut: S1004 0 [Corvane][ODBC][Driver]Data was truncated")) << out;
  EXPECT_TRUE(has("read-only: IM916 0 [Corvane][ODBC][Oracle Server]Only SELECT statements are "
                  "allowed during a read-only connection."))
      << out;
  EXPECT_TRUE(has("error: S0002 942 [Corvane][ODBC][Oracle Server]ORA-00942: table or view does "
                  "not exist"))
      << out;
  EXPECT_TRUE(has("done")) << out;
  // The keyset cursor on ROWID: rows 5 to 8 of its ten, id 16 renamed, id 17 deleted.
  EXPECT_TRUE(has("keyset rows 4: 15=part 15 16=part 16 17=part 17 18=part 18")) << out;
  // The statuses follow rows 15 to 18: 0 is unchanged, 2 is updated (id 16) and 1 is deleted (id
  // 17).
  EXPECT_TRUE(has("keyset statuses 0 2 1 0, row 2 renamed")) << out;
  EXPECT_TRUE(has("lock rows 2: 2 3")) << out;
  std::string rows;
  // count(NAME) passes over NULLs, and the sum counts the rows whose name is x, so one line checks
  // the delete, the NULLs and the update together.
  std::ofstream(dir + "/count.sql") << "SELECT count(*), count(NAME), sum(NAME = 'x') FROM PARTS;\n"
                                       "SELECT ID, NAME FROM PARTS WHERE ID BETWEEN 15 AND 18 "
                                       "ORDER BY ID;\n";
  ASSERT_EQ(proc::Run("sqlite3 '" + owner_file + "' < '" + dir + "/count.sql' 2>&1", &rows),
            0);
  // Of 250 rows, id 17 was deleted, which leaves 249; five names are NULL, which leaves 244; the 3
  // agrees with the "updated 3" line above. Id 17 is also missing from the second query.
  EXPECT_EQ(rows, "249|244|3\n15|part 15\n16|renamed\n18|part 18\n");
  // The lock cursor's row select reached the library with " FOR UPDATE": the call log holds a
  // parse of exactly its translation's length.
  std::string lock_line;
  for (const std::string &l : lines) {
    if (l.rfind("lock select ", 0) == 0) lock_line = l;
  }
  ASSERT_NE(lock_line, "") << out;
  EXPECT_NE(lock_line.find(" FOR UPDATE]"), std::string::npos) << lock_line;
  // The prefix "lock select " is 12 characters long, so the number starts at position 12 and runs
  // to the next blank: "lock select 57 [..." gives 57.
  std::string length = lock_line.substr(12, lock_line.find(' ', 12) - 12);
  std::string calls;
  // The pattern is anchored at both ends and asks for rc=0, so only a successful parse of exactly
  // this length counts, and 57 cannot match 570.
  proc::Run("grep -c '^oparse .* length=" + length + " rc=0$' '" + dir + "/calls.log'", &calls);
  std::string parses;
  // These lines serve only the failure message, where they show which lengths were parsed instead.
  proc::Run("grep '^oparse' '" + dir + "/calls.log'", &parses);
  EXPECT_EQ(calls, "1\n") << lock_line << "\n" << parses;
  proc::Run("rm -rf '" + dir + "'", &rows);
}

// 2,000 random rows of every parameter C type through libzapi, the broker and ora_agent.
TEST(OraRoundTrip, RandomRowsOfEveryCTypeComeBackAsSent) {
  if (access(QOR_ORA_ROUNDTRIP_APP, X_OK) != 0) GTEST_SKIP() << "the client library is not built in this tree";
  std::string dir = proc::TempDir();
  std::string owner_file;
  ASSERT_EQ(proc::Run("mkdir '" + dir + "/oci' && '" + QOR_ORA_MAKEDB + "' '" + dir + "/oci' DEMO scott tiger",
                      &owner_file),
            0);
  while (!owner_file.empty() && owner_file.back() == '\n') owner_file.pop_back();
  std::string script = agenttest::BrokerSessionScript(
      dir, QOR_BROKER, "oracle", QOR_ORA_AGENT, "QOR_OCI_HOME='" + dir + "/oci' ORACLE_SID=DEMO", "demo",
      "Host=127.0.0.1\\nServerType=oracle\\nDatabase=DEMO\\nUserName=scott\\nPassword=tiger\\n",
      std::string("ZAPIINI=zapi.ini '") + QOR_ORA_ROUNDTRIP_APP + "' 'DSN=demo' oracle 2000 34");
  std::ofstream(dir + "/run.sh") << script;
  std::string out;
  // The output of 2,000 rows can be very long, so a failure shows just its first 4,000 characters.
  EXPECT_EQ(proc::Run("bash '" + dir + "/run.sh' 2>&1", &out), 0) << out.substr(0, 4000);
  ExpectRoundTrip(out);
  // Only too-large decimals are refused, with the server's own number.
  EXPECT_NE(out.find("ORA-01438: value larger than specified precision allowed for this column"), std::string::npos)
      << out.substr(0, 4000);
  // This check reads the owner's file, so it has to come before the directory is removed.
  ExpectFileHoldsWhatWasSent(out, owner_file, dir);
  proc::Run("rm -rf '" + dir + "'", &out);
}

}  // namespace
