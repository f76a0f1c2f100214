// Forward-only results read ahead: libzapi asks odbc_agent (over unixODBC and SQLite, behind the
// broker stand-in) for the next block while the application works through the last one. Every row
// must still come exactly once and in order whatever the application does between its fetches,
// a result left half-read must leave nothing behind on the link, and a block that fails must
// still be reported with the database's own text.
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "drv_rpc/drv_test_util.h"
#include "zapi/zapi_test_util.h"

#ifdef ZAPI_ODBC_AGENT

namespace {

constexpr int kRows = 300;

class ReadAheadAgentTest : public ::testing::Test {
protected:
  // Seconds the client waits for each reply.
  virtual int ReceiveTimeout() const { return 20; }

  void SetUp() override {
    g_script = nullptr;
    broker_.Configure({});
    const std::string &dir = broker_.dir;
    std::string db = dir + "/items.db";
    std::string sql = "CREATE TABLE items (id INTEGER PRIMARY KEY, name VARCHAR(20));\nBEGIN;\n";
    for (int i = 1; i <= kRows; ++i)
      sql += "INSERT INTO items VALUES (" + std::to_string(i) + ", 'i" + std::to_string(i) + "');\n";
    sql += "COMMIT;\n";
    std::ofstream(dir + "/load.sql") << sql;
    std::string out;
    ASSERT_EQ(0, proc::Run("sqlite3 -batch '" + db + "' < '" + dir + "/load.sql' 2>&1", &out))
        << out;
    ASSERT_TRUE(StartOdbcAgentBroker(
        &broker_, ZAPI_ODBC_AGENT,
        "[items]\nDriver = /usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\nDatabase = " + db +
            "\nTimeout = 5000\nStepAPI = 1\n",
        "[Items]\nServerType=ODBC\nDatabase=items\nHost=127.0.0.1\n", ReceiveTimeout()));
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_AllocEnv(&henv_));
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_AllocConnect(henv_, &hdbc_));
    ASSERT_EQ(SQL_SUCCESS,
              _ZAPI_DriverConnect(hdbc_, nullptr, "DSN=Items", SQL_NTS, nullptr, 0, nullptr, 0))
        << broker_.Log() << proc::ReadFile(dir + "/agent.log");
  }

  void TearDown() override { EndBrokerFixture(henv_, &broker_, HasFailure()); }

  static std::string Diag(ZAPI_HSTMT hstmt) { return AllDiagnostics(hstmt); }

  // A statement on `sql` with its two columns bound to `cursor`.
  struct Cursor {
    ZAPI_HSTMT hstmt = 0;
    int32_t id = 0;
    char name[21] = "";
    ZAPI_LEN id_length = 0, name_length = 0;
  };
  void Open(Cursor *c, const std::string &sql) {
    if (c->hstmt == 0) {
      ASSERT_EQ(SQL_SUCCESS, _ZAPI_AllocStmt(hdbc_, &c->hstmt));
    }
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExecDirect(c->hstmt, sql.c_str(), SQL_NTS)) << Diag(c->hstmt);
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindCol(c->hstmt, 1, SQL_C_LONG, &c->id, 0, &c->id_length));
    ASSERT_EQ(SQL_SUCCESS,
              _ZAPI_BindCol(c->hstmt, 2, SQL_C_CHAR, c->name, sizeof c->name, &c->name_length));
  }
  // The next row must be `expected`, its name "i<expected>".
  void Next(Cursor *c, int expected) {
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_Fetch(c->hstmt)) << "row " << expected << " " << Diag(c->hstmt);
    EXPECT_EQ(expected, c->id);
    EXPECT_EQ("i" + std::to_string(expected), std::string(c->name));
  }

  drvtest::StandIn broker_;
  ZAPI_HENV henv_ = 0;
  ZAPI_HDBC hdbc_ = 0;
};

// Results that end just before, on and after block boundaries (the default block is 60 rows):
// every row once, then the end, also when the last block was whole and the block asked after it
// is empty.
TEST_F(ReadAheadAgentTest, EveryRowOnceAtEveryBlockBoundary) {
  Cursor c;
  for (int n : {0, 1, 59, 60, 61, 119, 120, 121, kRows}) {
    SCOPED_TRACE(std::to_string(n) + " rows");
    Open(&c, "SELECT id, name FROM items WHERE id <= " + std::to_string(n) + " ORDER BY id");
    for (int i = 1; i <= n; ++i) Next(&c, i);
    EXPECT_EQ(SQL_NO_DATA_FOUND, _ZAPI_Fetch(c.hstmt));
    EXPECT_EQ(SQL_NO_DATA_FOUND, _ZAPI_Fetch(c.hstmt));
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_FreeStmt(c.hstmt, SQL_CLOSE));
  }
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_FreeStmt(c.hstmt, SQL_DROP));
}

// Two results read in turns on one connection, with questions about them in between, one left
// half-read and closed, one dropped while a block is on its way: each reads on where it was, and
// the statements after them get their own answers.
TEST_F(ReadAheadAgentTest, InterleavedAndAbandonedResultsKeepTheLinkInStep) {
  Cursor up, down;
  Open(&up, "SELECT id, name FROM items ORDER BY id");
  Open(&down, "SELECT id, name FROM items ORDER BY id DESC");
  for (int i = 1; i <= 150; ++i) {
    Next(&up, i);
    Next(&down, kRows + 1 - i);
    if (i % 37 == 0) {
      ZAPI_LEN count = -2;
      EXPECT_EQ(SQL_SUCCESS, _ZAPI_RowCount(up.hstmt, &count));
      int16_t columns = 0;
      EXPECT_EQ(SQL_SUCCESS, _ZAPI_NumResultCols(down.hstmt, &columns));
      EXPECT_EQ(2, columns);
      char name[32];
      int16_t length = 0, type = 0, scale = 0, nullable = 0;
      ZAPI_ULEN precision = 0;
      EXPECT_EQ(SQL_SUCCESS, _ZAPI_DescribeCol(up.hstmt, 2, name, sizeof name, &length, &type,
                                               &precision, &scale, &nullable));
    }
  }
  // Left with a block on its way: closing and running another statement reads the new result.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_FreeStmt(up.hstmt, SQL_CLOSE));
  Open(&up, "SELECT id, name FROM items WHERE id > 250 ORDER BY id");
  for (int i = 251; i <= kRows; ++i) Next(&up, i);
  EXPECT_EQ(SQL_NO_DATA_FOUND, _ZAPI_Fetch(up.hstmt));
  // Dropped with a block on its way; the other result still reads on to its end.
  Next(&down, 150);
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_FreeStmt(down.hstmt, SQL_DROP));
  Cursor last;
  Open(&last, "SELECT id, name FROM items WHERE id BETWEEN 5 AND 7 ORDER BY id");
  for (int i = 5; i <= 7; ++i) Next(&last, i);
  EXPECT_EQ(SQL_NO_DATA_FOUND, _ZAPI_Fetch(last.hstmt));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_FreeStmt(last.hstmt, SQL_DROP));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_FreeStmt(up.hstmt, SQL_DROP));
}

// SQLite stops the statement at row 101 with an integer overflow, inside a block that was asked
// for ahead of the application: the rows before the failing block come, then the failure with
// SQLite's own text, not a later call's.
TEST_F(ReadAheadAgentTest, ABlockThatFailsIsReportedWithTheDatabasesText) {
  Cursor c;
  Open(&c,
       "SELECT id, CASE WHEN id > 100 THEN abs(-9223372036854775807 - 1) ELSE name END "
       "FROM items ORDER BY id");
  int read = 0;
  ZAPI_RETCODE rc;
  while ((rc = _ZAPI_Fetch(c.hstmt)) == SQL_SUCCESS) EXPECT_EQ(++read, c.id);
  EXPECT_EQ(SQL_ERROR, rc);
  EXPECT_GE(read, 60);
  EXPECT_LE(read, 100);
  std::string diag = Diag(c.hstmt);
  EXPECT_NE(std::string::npos, diag.find("integer overflow")) << diag;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_FreeStmt(c.hstmt, SQL_DROP));
}

// The agent goes away while a block asked early is on its way: the application's next fetch
// fails as a communication failure instead of hanging or passing for the end of the result.
TEST_F(ReadAheadAgentTest, AnAgentThatDiesMidResultIsACommunicationFailure) {
  Cursor c;
  Open(&c, "SELECT id, name FROM items ORDER BY id");
  for (int i = 1; i <= 60; ++i) Next(&c, i);
  std::string out;
  proc::Run("pkill -KILL -f '^" + std::string(ZAPI_ODBC_AGENT) + " .*" + broker_.dir + "/'",
            &out);
  // The blocks asked early may have come before the agent went: the rows they hold still come.
  ZAPI_RETCODE rc;
  int read = 60;
  while ((rc = _ZAPI_Fetch(c.hstmt)) == SQL_SUCCESS) EXPECT_EQ(++read, c.id);
  EXPECT_EQ(SQL_ERROR, rc);
  EXPECT_LE(read, 180);
  Diagnostic d = TakeError(0, 0, c.hstmt);
  EXPECT_EQ(SQL_SUCCESS, d.rc);
  EXPECT_NE(std::string::npos, d.text.find("RPC")) << d.state << " " << d.text;
  _ZAPI_FreeStmt(c.hstmt, SQL_DROP);
}

// A parameter longer than one call to the agent may carry is refused before anything is sent,
// with 22001 and a text naming the bound; the connection goes on working, and a value of 15 MiB
// still goes whole.
TEST_F(ReadAheadAgentTest, ParameterBeyondTheRecordBoundIsRefusedAndTheConnectionLives) {
  ZAPI_HSTMT hstmt = 0;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_AllocStmt(hdbc_, &hstmt));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Prepare(hstmt, "INSERT INTO items VALUES (?, ?)", SQL_NTS));
  int32_t id = 1001;
  ZAPI_LEN id_length = 4;
  std::string value(size_t{33} << 19, 'v');  // 16.5 MiB
  ZAPI_LEN value_length = static_cast<ZAPI_LEN>(value.size());
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindParameter(hstmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0,
                                             0, &id, 4, &id_length));
  ASSERT_EQ(SQL_SUCCESS,
            _ZAPI_BindParameter(hstmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR,
                                value.size(), 0, &value[0], value_length, &value_length));
  EXPECT_EQ(SQL_ERROR, _ZAPI_Execute(hstmt));
  std::string all = Diag(hstmt);
  EXPECT_NE(std::string::npos, all.find("22001")) << all;
  EXPECT_NE(std::string::npos, all.find("16 MiB")) << all;

  value.assign(size_t{15} << 20, 'w');
  value_length = static_cast<ZAPI_LEN>(value.size());
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_Execute(hstmt)) << Diag(hstmt);
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_FreeStmt(hstmt, SQL_DROP));

  Cursor c;
  Open(&c, "SELECT id, length(name) FROM items WHERE id >= 300 ORDER BY id");
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Fetch(c.hstmt)) << Diag(c.hstmt);
  EXPECT_EQ(300, c.id);
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Fetch(c.hstmt)) << Diag(c.hstmt);
  EXPECT_EQ(1001, c.id);
  EXPECT_EQ(std::to_string(size_t{15} << 20), std::string(c.name));
  EXPECT_EQ(SQL_NO_DATA_FOUND, _ZAPI_Fetch(c.hstmt));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_FreeStmt(c.hstmt, SQL_DROP));
}

class ReadAheadHungAgentTest : public ReadAheadAgentTest {
protected:
  int ReceiveTimeout() const override { return 2; }

  // Opens a result far longer than the read-ahead ever asks for, takes 300 rows of it and stops
  // the agent (SIGSTOP) while blocks are on their way; the agent goes on at the end of the test.
  void OpenAndStopTheAgent(Cursor *c) {
    Open(c, "SELECT a.id, a.name FROM items a, items b ORDER BY a.id, b.id");
    ZAPI_RETCODE rc = SQL_SUCCESS;
    for (int i = 1; i <= 300 && rc == SQL_SUCCESS; ++i) rc = _ZAPI_Fetch(c->hstmt);
    ASSERT_EQ(SQL_SUCCESS, rc) << Diag(c->hstmt);
    pattern_ = "'^" + std::string(ZAPI_ODBC_AGENT) + " .*" + broker_.dir + "/'";
    std::string out;
    ASSERT_EQ(0, proc::Run("pkill -STOP -f " + pattern_, &out));
  }

  void TearDown() override {
    std::string out;
    if (!pattern_.empty()) proc::Run("pkill -CONT -f " + pattern_, &out);
    ReadAheadAgentTest::TearDown();
  }

  std::string pattern_;
};

// The agent stops answering while blocks are on their way: the rows already received still come,
// then the fetch fails as a communication failure after one wait, and the calls after it (the
// connection's diagnostics, the Close) cost one wait each, not one wait for every block due.
TEST_F(ReadAheadHungAgentTest, BlocksDueFromAStoppedAgentCostOneWait) {
  Cursor c;
  ASSERT_NO_FATAL_FAILURE(OpenAndStopTheAgent(&c));
  auto start = std::chrono::steady_clock::now();
  // Every block taken now asks for more that the stopped agent never answers.
  int read = 0;
  while (_ZAPI_Fetch(c.hstmt) == SQL_SUCCESS) ++read;
  EXPECT_LE(read, 8 * 60) << "more rows than the blocks asked before the agent stopped";
  _ZAPI_FreeStmt(c.hstmt, SQL_CLOSE);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Three waits of 2 s, with room for a loaded machine.
  EXPECT_LT(seconds, 10.0);
  _ZAPI_FreeStmt(c.hstmt, SQL_DROP);
}

// The agent stops while the application reads: once a reply has not come within the receive
// time-out, the failure is reported at once (08S01, the link's own text; the dead link is not
// asked for its texts), and every later call on the connection, its disconnect included, fails
// or ends at once.
TEST_F(ReadAheadHungAgentTest, AStoppedAgentCostsOneWaitAndNoMore) {
  Cursor c;
  ASSERT_NO_FATAL_FAILURE(OpenAndStopTheAgent(&c));
  ZAPI_RETCODE rc = SQL_SUCCESS;
  auto start = std::chrono::steady_clock::now();
  while ((rc = _ZAPI_Fetch(c.hstmt)) == SQL_SUCCESS) {
  }
  EXPECT_EQ(SQL_ERROR, rc);
  std::string all = Diag(c.hstmt);
  double first = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_NE(std::string::npos, all.find("08S01")) << all;
  EXPECT_NE(std::string::npos, all.find("RPC: Timed out")) << all;
  // One wait of 2 s (two would be 4 s), with room for a loaded machine.
  EXPECT_GE(first, 1.9);
  EXPECT_LT(first, 3.8);

  start = std::chrono::steady_clock::now();
  EXPECT_EQ(SQL_ERROR, _ZAPI_Fetch(c.hstmt));
  Diag(c.hstmt);
  EXPECT_EQ(SQL_ERROR, _ZAPI_Fetch(c.hstmt));
  _ZAPI_FreeStmt(c.hstmt, SQL_DROP);
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_Disconnect(hdbc_));
  double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(after, 1.0);
}

}  // namespace

#endif  // ZAPI_ODBC_AGENT
