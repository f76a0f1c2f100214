// Through the client library, the broker stand-in and odbc_agent on a private PostgreSQL cluster:
// columns psqlodbc describes with a default size rather than their own (an unsized numeric or
// varchar) and long error texts reach the application as psql shows them.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "process_util.h"
#include "testing/pg_cluster.h"
#include "zapi.h"

namespace {

const char kPsqlOdbc[] = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so";

class ZapiPostgres : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cluster_ = new qor_pg::Cluster;
    if (!cluster_->Start(&error_)) return;
    dir_ = new std::string(proc::TempDir());
    const std::string &dir = *dir_;
    std::ofstream(dir + "/odbc.ini") << "[pg]\nDriver=" << kPsqlOdbc
                                     << "\nServername=" << cluster_->socket_dir()
                                     << "\nPort=" << cluster_->port()
                                     << "\nDatabase=postgres\nUsername=postgres\n";
    std::ofstream(dir + "/odbcinst.ini") << "";
    std::ofstream(dir + "/qorrqb.ini") << "[Broker]\nAddress = 127.0.0.1\n\n[Agents]\nodbc = "
                                       << QOR_ODBC_AGENT << "\n";
    proc::Options options;
    options.sockets = false;
    options.args = {"-f", dir + "/qorrqb.ini", "-P", dir + "/ports", "-l", dir + "/broker.log",
                    "-p", "0"};
    options.env = {"ODBCINI=" + dir + "/odbc.ini", "ODBCSYSINI=" + dir,
                   "ASAN_OPTIONS=detect_leaks=0"};
    broker_ = new proc::Child;
    if (!proc::Start(QOR_BROKER, options, broker_) ||
        !proc::WaitForText(dir + "/ports", "\n", 10000)) {
      error_ = "the broker did not start";
      return;
    }
    int udp_port = 0;
    std::istringstream(proc::ReadFile(dir + "/ports")) >> udp_port;
    std::ofstream(dir + "/zapi.ini")
        << "[Protocol TCP]\nBrokerPort=" << udp_port
        << "\n[Communications]\nBrokerTimeout=5\nRetryTimeout=1\nReceiveTimeout=60\n"
        << "[pg]\nHost=127.0.0.1\nServerType=odbc\nDatabase=pg\nUserName=postgres\n";
    setenv("ZAPIINI", (dir + "/zapi.ini").c_str(), 1);
    ready_ = true;
  }
  static void TearDownTestSuite() {
    delete broker_;  // stops the broker, and with it its agents
    broker_ = nullptr;
    if (dir_ != nullptr) {
      std::string out;
      proc::Run("rm -rf '" + *dir_ + "'", &out);
    }
    delete dir_;
    dir_ = nullptr;
    delete cluster_;
    cluster_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(ready_) << error_;
    char out[256];
    ZAPI_SWORD out_length = 0;
    ASSERT_EQ(_ZAPI_AllocEnv(&env_), SQL_SUCCESS);
    ASSERT_EQ(_ZAPI_AllocConnect(env_, &dbc_), SQL_SUCCESS);
    ZAPI_RETCODE rc = _ZAPI_DriverConnect(dbc_, nullptr, "DSN=pg", SQL_NTS, out, sizeof out,
                                          &out_length, SQL_DRIVER_NOPROMPT);
    ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << Why(0);
    ASSERT_EQ(_ZAPI_AllocStmt(dbc_, &stmt_), SQL_SUCCESS);
  }
  void TearDown() override {
    if (stmt_ != 0) _ZAPI_FreeStmt(stmt_, SQL_DROP);
    if (dbc_ != 0) {
      _ZAPI_Disconnect(dbc_);
      _ZAPI_FreeConnect(dbc_);
    }
    if (env_ != 0) _ZAPI_FreeEnv(env_);
  }
  // The first diagnostic pending: SQLSTATE, a blank, the text.
  std::string Why(ZAPI_HSTMT on) {
    char state[6] = {0};
    std::vector<char> text(16384, '\0');
    int32_t native = 0;
    ZAPI_SWORD size = 0;
    _ZAPI_Error(env_, dbc_, on, state, &native, text.data(), static_cast<ZAPI_SWORD>(text.size()),
                &size);
    return std::string(state) + " " + text.data();
  }
  std::string Psql(const std::string &sql) {
    int status = -1;
    std::string out = cluster_->Psql(sql, &status);
    EXPECT_EQ(status, 0) << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // Every row of the statement, each column read as text into a buffer of that many bytes,
  // "|" between columns, rows on lines of their own.
  std::string ReadAll(const std::string &select, ZAPI_LEN buffer_size) {
    EXPECT_EQ(_ZAPI_ExecDirect(stmt_, select.c_str(), SQL_NTS), SQL_SUCCESS) << Why(stmt_);
    ZAPI_SWORD columns = 0;
    _ZAPI_NumResultCols(stmt_, &columns);
    std::string all;
    std::vector<char> value(static_cast<size_t>(buffer_size));
    ZAPI_RETCODE rc;
    while ((rc = _ZAPI_Fetch(stmt_)) == SQL_SUCCESS) {
      if (!all.empty()) all += "\n";
      for (int c = 1; c <= columns; ++c) {
        ZAPI_LEN length = 0;
        EXPECT_EQ(_ZAPI_GetCol(stmt_, static_cast<uint32_t>(c), SQL_C_CHAR, value.data(),
                                buffer_size, &length),
                  SQL_SUCCESS)
            << Why(stmt_);
        all += (c > 1 ? "|" : "") + std::string(value.data());
      }
    }
    EXPECT_EQ(rc, SQL_NO_DATA_FOUND) << Why(stmt_);
    _ZAPI_FreeStmt(stmt_, SQL_CLOSE);
    return all;
  }

  static qor_pg::Cluster *cluster_;
  static proc::Child *broker_;
  static std::string *dir_;
  static std::string error_;
  static bool ready_;
  ZAPI_HENV env_ = 0;
  ZAPI_HDBC dbc_ = 0;
  ZAPI_HSTMT stmt_ = 0;
};

qor_pg::Cluster *ZapiPostgres::cluster_ = nullptr;
proc::Child *ZapiPostgres::broker_ = nullptr;
std::string *ZapiPostgres::dir_ = nullptr;
std::string ZapiPostgres::error_;
bool ZapiPostgres::ready_ = false;

// psqlodbc describes an unsized numeric as precision 28 and an unsized varchar as 255
// characters: defaults, not bounds. A number of 40 whole digits came back as another number and
// a 3,000-byte text cut to 1,020 bytes; now each reads as psql shows it.
TEST_F(ZapiPostgres, UnsizedNumericAndVarcharReadAsPsqlShowsThem) {
  Psql("DROP TABLE IF EXISTS unsized;"
       "CREATE TABLE unsized (id integer, n numeric, v varchar, w varchar(255));"
       "INSERT INTO unsized VALUES"
       " (1, 1234567890123456789012345678901234567890.12345678901234567890,"
       "  repeat('abcdefghij', 300), repeat('x', 255)),"
       " (2, -1e-39, repeat('é', 1500), ''),"
       " (3, 0.5, 'short', 'y');");
  const std::string select = "SELECT n, v, w FROM unsized ORDER BY id";
  std::string expected = Psql(select);
  ASSERT_NE(expected.find("1234567890123456789012345678901234567890.12345678901234567890"),
            std::string::npos);
  ASSERT_NE(expected.find("-0.000000000000000000000000000000000000001"), std::string::npos);
  EXPECT_EQ(ReadAll(select, 8192), expected);
}

// A number that cannot come back whole in the application's buffer: losing whole digits makes
// another number (22003, nothing written), losing only fraction digits is a truncation (S1004,
// this code base's name for 01004).
TEST_F(ZapiPostgres, UnsizedNumericCutInTheBufferAnswers22003OrS1004) {
  struct Case {
    const char *value;
    ZAPI_LEN buffer;
    ZAPI_RETCODE rc;
    const char *state;
    const char *text;  // what the buffer holds after a truncation or success
  } cases[] = {
      {"1234567890123456789012345678901234567890.12345678901234567890", 30, SQL_ERROR, "22003", ""},
      {"1234567890123456789012345678901234567890.12345678901234567890", 45, SQL_SUCCESS_WITH_INFO,
       "S1004", "1234567890123456789012345678901234567890.123"},
      {"1234567890123456789012345678901234567890.12345678901234567890", 100, SQL_SUCCESS, "",
       "1234567890123456789012345678901234567890.12345678901234567890"},
      {"-1e-39", 12, SQL_SUCCESS_WITH_INFO, "S1004", "-0.00000000"},
      {"-1e-39", 2, SQL_ERROR, "22003", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.value) + " into " + std::to_string(c.buffer));
    std::string select = std::string("SELECT CAST(") + c.value + " AS numeric)";
    ASSERT_EQ(_ZAPI_ExecDirect(stmt_, select.c_str(), SQL_NTS), SQL_SUCCESS) << Why(stmt_);
    ASSERT_EQ(_ZAPI_Fetch(stmt_), SQL_SUCCESS) << Why(stmt_);
    std::vector<char> value(static_cast<size_t>(c.buffer), '\0');
    ZAPI_LEN length = 0;
    EXPECT_EQ(_ZAPI_GetCol(stmt_, 1, SQL_C_CHAR, value.data(), c.buffer, &length), c.rc);
    if (c.rc != SQL_SUCCESS) {
      EXPECT_EQ(Why(stmt_).substr(0, 5), c.state);
    }
    if (c.rc != SQL_ERROR) {
      EXPECT_EQ(std::string(value.data()), c.text);
    }
    _ZAPI_FreeStmt(stmt_, SQL_CLOSE);
  }
}

// psqlodbc hands a long message over in records of 511 bytes; the agent kept only the last one,
// and a 668-character text reached the application as its last 172 bytes. The records of one
// message now arrive as one text, whole.
TEST_F(ZapiPostgres, LongErrorTextReachesSQLErrorWhole) {
  std::string raised = "start-";
  for (int i = 0; i < 66; ++i) raised += "abcdefghij";
  raised += "-end";
  ASSERT_EQ(raised.size(), 670u);
  std::string block = "DO $$ BEGIN RAISE EXCEPTION '%', '" + raised + "'; END $$";
  ASSERT_EQ(_ZAPI_ExecDirect(stmt_, block.c_str(), SQL_NTS), SQL_ERROR);
  std::string why = Why(stmt_);
  EXPECT_NE(why.find("ERROR: " + raised), std::string::npos) << why;
  // The connection serves on.
  EXPECT_EQ(ReadAll("SELECT 1", 16), "1");
}

}  // namespace
