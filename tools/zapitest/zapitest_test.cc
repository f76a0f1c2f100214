// Piped zapitest sessions through the broker stand-in to the test agent, compared byte for byte:
// NULLs, a date column at its display width, tables, a failing statement with its diagnostics in
// order, a value too long for the tool's buffer, lines holding NUL bytes, quit, and the ways the
// program ends with status 1 (no connect string, a failed connect, output that was lost).
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>

#include "drv_rpc/drv_test_util.h"

namespace {

const char kBanner[] =
    "Corvane ZAPI Demonstration program\n"
    "This program shows an interactive SQL processor\n"
    "\n"
    "Enter ZAPI connect string: ";

class ZapitestTest : public ::testing::Test {
protected:
  void SetUp() override {
    broker_.Configure({"Test = " + drvtest::TestAgent()});
    script_ = broker_.dir + "/script";
    ini_ = broker_.dir + "/zapi.ini";
    record_ = broker_.dir + "/calls";
    broker_.env = {"QOR_TESTDRIVER_SCRIPT=" + script_, "QOR_TESTDRIVER_RECORD=" + record_};
    WriteScript("");
    ASSERT_TRUE(broker_.Start()) << broker_.child.Stderr();
    std::ofstream(ini_) << "[Protocol TCP]\nBrokerPort=" << broker_.udp_port << "\n"
                        << "[Communications]\nBrokerTimeout=2\nRetryTimeout=1\n"
                        << "ReceiveTimeout=10\n"
                        << "[testdb]\nHost=127.0.0.1\nServerType=Test\nDatabase=test.db\n"
                        << "[badtype]\nHost=127.0.0.1\nServerType=NoSuchType\n";
  }
  void TearDown() override {
    broker_.Stop();
    std::string out;
    proc::Run("rm -rf '" + broker_.dir + "'", &out);
  }
  // The agent's script for the next session (each session starts its own agent).
  void WriteScript(const std::string &text) {
    std::ofstream(script_) << text << "param 22010002 int 1\nparam 22030000 int 1\n";
  }
  // Runs a session with the input; stdout and stderr as the terminal would interleave them.
  int Session(const std::string &input, std::string *out, const char *streams = "2>&1") {
    std::ofstream(broker_.dir + "/input") << input;
    return proc::Run("ZAPIINI='" + ini_ + "' '" + ZAPITEST + "' <'" + broker_.dir + "/input' " +
                         streams,
                     out);
  }

  drvtest::StandIn broker_;
  std::string script_, ini_, record_;
};

TEST_F(ZapitestTest, ResultsNullsDateColumnsTablesAndDiagnosticsInOrder) {
  WriteScript("fail 11 15 no such column xyz[SQLSTATE:S0022]\n"
              "column NAME 17 12 5\ncolumn BORN 11 9 10\ncolumn N 5 4 10\n"
              "row apple|2024-02-29|1\nrow \\N|2000-01-01|\\N\n");
  std::string out;
  EXPECT_EQ(0, Session("DSN=testdb\nselect xyz from t\n\nselect name, born, n from t\ntables\n"
                       "QUIT\nquit\n",
                       &out));
  const std::string table = "NAME |BORN      |N          \n"
                            "-----+----------+-----------\n"
                            "apple|2024-02-29|1          \n"
                            "*****|2000-01-01|***********\n"
                            " 2 row(s) fetched.\n";
  EXPECT_EQ(std::string(kBanner) +
                "\nSQL>[Corvane][ODBC]no such column xyz, SQLSTATE=S0022\n"
                "\nSQL>\nSQL>" + table +   // the empty line prompts again
                "\nSQL>" + table +         // tables lists what the agent's catalogue gives
                "\nSQL>" + table +         // QUIT goes to the data source
                "\nSQL>\nHave a nice day.\n",
            out);
  // Diagnostics go to standard error alone.
  std::string only_stdout;
  WriteScript("fail 11 15 no such column xyz[SQLSTATE:S0022]\n");
  EXPECT_EQ(0, Session("DSN=testdb\nselect xyz from t\nexit\n", &only_stdout, "2>/dev/null"));
  EXPECT_EQ(std::string(kBanner) + "\nSQL>\nSQL>\nHave a nice day.\n", only_stdout);
}

TEST_F(ZapitestTest, AValueTooLongForTheBufferGivesGetDataDiagnosticsAndNoCountLine) {
  WriteScript("column TXT 17 12 1200\nrow " + std::string(1000, 'x') + "\n");
  std::string out;
  EXPECT_EQ(0, Session("DSN=testdb\nselect txt from t\n", &out));
  EXPECT_EQ(std::string(kBanner) + "\nSQL>TXT" + std::string(996, ' ') + "\n" +
                std::string(999, '-') + "\n" +
                "[Corvane][ODBC][Driver]Data was truncated, SQLSTATE=S1004\n"
                "\nSQL>\nHave a nice day.\n",
            out);
}

// Long texts, 64-bit integers, single-precision numbers and binary values (a TEXT, BIGINT, REAL
// or BLOB column in many databases) are shown at a width their values fit in, not left out.
TEST_F(ZapitestTest, LongTextBigintRealAndBinaryColumnsShowTheirValues) {
  WriteScript("column BIG 17 -5 19\ncolumn R 9 7 7\ncolumn MEMO 17 -1 12\ncolumn BIN 14 -3 2\n"
              "column HUGE 17 -1 70000\n"
              "row 9000000000|2.5|a long text|abcd|x\nrow -9000000000|\\N|\\N|\\N|\\N\n");
  std::string out;
  EXPECT_EQ(0, Session("DSN=testdb\nselect * from t\n", &out));
  const std::string huge_head = "HUGE" + std::string(995, ' ');
  EXPECT_EQ(std::string(kBanner) + "\nSQL>BIG                 |R        |MEMO        |BIN |" + huge_head +
                "\n--------------------+---------+------------+----+" + std::string(999, '-') +
                "\n9000000000          |2.5      |a long text |ABCD|x" + std::string(998, ' ') +
                "\n-9000000000         |*********|************|****|" + std::string(999, '*') +
                "\n 2 row(s) fetched.\n\nSQL>\nHave a nice day.\n",
            out);
}

TEST_F(ZapitestTest, AStatementLongerThanALineBufferStaysWhole) {
  std::string where(600, ' ');
  WriteScript("column N 5 4 3\nrow 7\n");
  std::string out;
  EXPECT_EQ(0, Session("DSN=testdb\nselect n from t" + where + "where 1=1\nquit\n", &out));
  EXPECT_EQ(std::string(kBanner) + "\nSQL>N   \n----\n7   \n 1 row(s) fetched.\n"
                                   "\nSQL>\nHave a nice day.\n",
            out);
}

// The client interface takes text up to a NUL byte, so a line holding one would run a shorter
// statement than the one typed, or connect with part of the connect string.
TEST_F(ZapitestTest, ALineWithANulByteIsRefusedNotCutShort) {
  WriteScript("column N 5 4 3\nrow 7\n");
  std::string out;
  const std::string nul(1, '\0');
  EXPECT_EQ(0, Session("DSN=testdb\ndelete from t" + nul + " where id = 5\n" + nul +
                           "\nselect n from t\nquit\n",
                       &out));
  EXPECT_EQ(std::string(kBanner) + "\nSQL>Line not used: it holds a NUL byte at column 14.\n"
                                   "\nSQL>Line not used: it holds a NUL byte at column 1.\n"
                                   "\nSQL>N   \n----\n7   \n 1 row(s) fetched.\n"
                                   "\nSQL>\nHave a nice day.\n",
            out);
  std::string calls = proc::ReadFile(record_);
  EXPECT_NE(std::string::npos, calls.find("sql=select n from t")) << calls;
  EXPECT_EQ(std::string::npos, calls.find("delete")) << calls;

  // A connect string cut at its NUL is not tried; the session ends as a failed connect does.
  EXPECT_EQ(1, Session("DSN=testdb" + nul + ";DSN=badtype\nselect n from t\n", &out));
  EXPECT_EQ(std::string(kBanner) + "Line not used: it holds a NUL byte at column 11.\n"
                                   "\nHave a nice day.\n",
            out);
  // Only the first session asked the broker for an agent.
  std::string log = broker_.Log();
  size_t first = log.find("map: ");
  ASSERT_NE(std::string::npos, first) << log;
  EXPECT_EQ(std::string::npos, log.find("map: ", first + 1)) << log;
}

TEST_F(ZapitestTest, OutputThatCouldNotBeWrittenEndsWithStatusOne) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  WriteScript("column N 5 4 3\nrow 7\n");
  std::string out;
  // Standard error to the test, standard output to a device that is always full.
  EXPECT_EQ(1, Session("DSN=testdb\nselect n from t\nquit\n", &out, "2>&1 >/dev/full"));
  EXPECT_EQ("Standard output could not be written; results are missing from it.\n", out);
  // The same session with room for its output ends well.
  EXPECT_EQ(0, Session("DSN=testdb\nselect n from t\nquit\n", &out, "2>&1 >/dev/null"));
  EXPECT_EQ("", out);
}

TEST_F(ZapitestTest, AStatementWithoutAResultIsReportedExecuted) {
  WriteScript("");
  std::string out;
  EXPECT_EQ(0, Session("DSN=testdb\ncreate table t (n integer)\nexit\n", &out));
  EXPECT_EQ(std::string(kBanner) + "\nSQL>Statement executed.\n\nSQL>\nHave a nice day.\n", out);
}

TEST_F(ZapitestTest, EndOfInputAtTheConnectPromptAndAFailedConnectExitWithOne) {
  std::string out;
  EXPECT_EQ(1, Session("", &out));
  EXPECT_EQ(kBanner, out);
  EXPECT_EQ(1, Session("DSN=badtype\n", &out));
  EXPECT_EQ(0u, out.find(kBanner)) << out;
  EXPECT_NE(std::string::npos, out.find("SQLSTATE=")) << out;
  EXPECT_EQ(std::string::npos, out.find("SQL>")) << out;
}

} // namespace
