// The client library against test agents behind the broker stand-in on loopback, with a generated
// client configuration: connect and its queries, options, statements, diagnostics, communication
// failures, shared broker links, and C applications linked with libzapi.so and libzapi.a.
#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "drv_rpc/drv_test_util.h"
#include "zapi/zapi_test_util.h"

namespace {

// The message handler is a plain function that receives nothing but the text, so what it hears has
// to be kept in a static list. SetUp empties the list for each test.
std::vector<std::string> &HandlerTexts() {
  static std::vector<std::string> texts;
  return texts;
}
// A std::string cannot be built from a null pointer, so a null text is recorded under a word of
// its own.
void RecordText(const char *text) { HandlerTexts().push_back(text != nullptr ? text : "(null)"); }

// Each test has a folder of its own holding the agent's script, its call record, the client's
// trace and the configuration. The client finds the configuration through ZAPIINI and asks the
// broker, which starts an agent; the agent answers by the script and notes each call in the
// record. Tests then compare what the application got with what the agent saw.
class AgentTest : public ::testing::Test {
protected:
  void SetUp() override {
    g_script = nullptr;
    broker_.Configure({"Test = " + drvtest::TestAgent() + " +loglevel 7 +logfile " + broker_.dir + "/agent.log"});
    script_ = broker_.dir + "/script";
    record_ = broker_.dir + "/calls";
    trace_ = broker_.dir + "/trace.log";
    ini_ = broker_.dir + "/zapi.ini";
    // Set before the broker starts, because the agents learn the two paths from the environment
    // handed down to them.
    broker_.env = {"QOR_TESTDRIVER_SCRIPT=" + script_, "QOR_TESTDRIVER_RECORD=" + record_};
    WriteScript("");
    ASSERT_TRUE(broker_.Start()) << broker_.child.Stderr();
    // Written once the broker is up, as the file carries its UDP port.
    WriteIni(broker_.udp_port, "Yes");
    HandlerTexts().clear();
    _ZAPI_SetMessageHandler(RecordText);
  }

  void TearDown() override {
    // Tests that free the environment themselves set henv_ to 0, which keeps it from being freed a
    // second time here.
    if (henv_ != 0) _ZAPI_FreeEnv(henv_);
    _ZAPI_SetMessageHandler(nullptr);
    unsetenv("ZAPIINI");
    broker_.Stop();
    std::string out;
    proc::Run("rm -rf '" + broker_.dir + "'", &out);
    // Every test must have given back its broker links by now, including those that failed to
    // connect.
    EXPECT_EQ(0, hostconn_count(-1));
  }

  // Replaces the whole script: a result of one text column and one row, a few property values,
  // then the lines of the test. Call it before connecting, so that the agent starts with the new
  // text.
  void WriteScript(const std::string &extra) {
    std::ofstream(script_) << "column NAME 17 12 20\nrow apple\n"
                           << "param 22010002 int 1\nparam 22010003 int 1\n"
                           << "param 22030000 int 1\n"
                           << extra;
  }

  // The sections serve different tests: [Default] for strings without a DSN, [testdb] with every
  // value filled in, [badtype] with a server type the broker does not know. The short timeouts
  // keep the test with a silent broker from dragging on.
  void WriteIni(uint16_t broker_port, const char *show_errors) {
    std::ofstream(ini_) << "[Protocol TCP]\nBrokerPort=" << broker_port << "\n"
                        << "[Communications]\nBrokerTimeout=2\nRetryTimeout=1\nReceiveTimeout=10\n"
                        << "ShowErrors=" << show_errors << "\n"
                        << "[ZAPI]\nDebugFile=" << trace_ << "\n"
                        << "[Default]\nHost=127.0.0.1\nServerType=Test\nDatabase=default.db\n"
                        << "UserName=defuser\n"
                        << "[testdb]\nHost=127.0.0.1\nServerType=Test\nDatabase=test.db\n"
                        << "UserName=scott\nPassword=tiger\nReadOnly=yes\nFetchBufferSize=30\n"
                        << "[badtype]\nHost=127.0.0.1\nServerType=NoSuchType\n";
    setenv("ZAPIINI", ini_.c_str(), 1);
  }

  // Kept apart from SetUp so that a test can first change the script or the configuration. A
  // failed assertion here leaves only this function; the calling test runs on.
  void Start() {
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_AllocEnv(&henv_));
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_AllocConnect(henv_, &hdbc_));
  }

  // A zero hdbc means the fixture's own connection. The completed connection string is left in
  // out_ for the test to compare.
  ZAPI_RETCODE DriverConnect(const char *text, ZAPI_HDBC hdbc = 0) {
    return _ZAPI_DriverConnect(hdbc != 0 ? hdbc : hdbc_, nullptr, text, SQL_NTS, out_,
                               sizeof out_, nullptr, 0);
  }

  // The test agent's call record: lines "SLOT HANDLE ARGS".
  std::vector<std::string> Calls() {
    // The file is read afresh on each call, so the result is a snapshot and later agent calls need
    // another one.
    std::vector<std::string> lines;
    std::istringstream in(proc::ReadFile(record_));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }
  std::string Trace() { return proc::ReadFile(trace_); }

  drvtest::StandIn broker_;
  std::string script_, record_, trace_, ini_;
  ZAPI_HENV henv_ = 0;
  ZAPI_HDBC hdbc_ = 0;
  char out_[256] = "";
};

// Slot and arguments of a record line, without the handle.
std::string SlotAndArgs(const std::string &line) {
  std::istringstream in(line);
  std::string slot, handle, rest;
  in >> slot >> handle;
  std::getline(in, rest);
  // The rest of the line still has its leading blank: "19 7 rows=10" becomes "19 rows=10". A line
  // without arguments may end in a blank.
  return slot + rest;
}

TEST_F(AgentTest, ConnectQueriesOptionsStatementsAndTheEnd) {
  // The scripted failure is for the first call to slot 1, which is the cursor type set below; the
  // 3 is the value the client then reads back. Later option calls succeed.
  WriteScript("fail 1 75\nparam 32030006 int 3\n");
  Start();
  ASSERT_EQ(SQL_SUCCESS, DriverConnect("DSN=testdb;PWD=tiger;FBS=40")) << broker_.Log();
  // Values in the string win over the section: FBS is 40, not the 30 of the file. User, database
  // and host are filled in from [testdb].
  EXPECT_STREQ("DSN=testdb;UID=scott;PWD=tiger;DATABASE=test.db;HOST=127.0.0.1;FBS=40", out_);
  std::vector<std::string> calls = Calls();
  // The broker opened the server and connection; then the client's queries, in this order.
  std::vector<std::string> expected = {
      "3 options= type=Test",
      "5 host=127.0.0.1 type=Test db=test.db dsn=Default options= ro=1 user=scott "
      "password=5 chars protocol=(null)",
      "23 kind=1",
      "0 id=0x22010002",
      "0 id=0x22010003",
      "0 id=0x22010004",
      "0 id=0x22010006",
      "0 id=0x22010005",
      "0 id=0x22030000",
  };
  // This must stop the test when it fails, since the loop indexes calls by the expected count.
  // More calls than expected are allowed.
  ASSERT_GE(calls.size(), expected.size()) << proc::ReadFile(record_);
  for (size_t i = 0; i < expected.size(); ++i) {
    std::string got = SlotAndArgs(calls[i]);
    // The broker learns no data source name: the agent's Connect says "Default".
    if (i == 1) got = got.substr(0, got.find(" protocol=")) + " protocol=(null)";
    // The agent asks its driver with a buffer of its own size.
    if (i >= 3) got = got.substr(0, got.find(" size="));
    EXPECT_EQ(expected[i], got) << i;
  }
  int32_t value = -1;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_GetConnectOption(hdbc_, SQL_AUTOCOMMIT, &value));
  // The script answers 1 for property 22030000, the id that the record shows with 0 once
  // autocommit is switched off below.
  EXPECT_EQ(1, value);

  // A statement whose cursor type the agent changes: the agent's value is read back.
  ZAPI_HSTMT hstmt = 0;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_AllocStmt(hdbc_, &hstmt));
  // The agent turned the value down, yet the call counts as done with a warning: another cursor
  // type is in force, and 01S02 says so.
  EXPECT_EQ(SQL_SUCCESS_WITH_INFO, _ZAPI_SetStmtOption(hstmt, SQL_CURSOR_TYPE, 1));
  EXPECT_EQ("01S02", TakeError(0, 0, hstmt).state);
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_GetStmtOption(hstmt, SQL_CURSOR_TYPE, &value));
  EXPECT_EQ(3, value);

  // Connection options reach the agent.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetConnectOption(hdbc_, SQL_AUTOCOMMIT, 0));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetConnectOption(hdbc_, SQL_CURRENT_QUALIFIER,
                                                reinterpret_cast<uintptr_t>("cat2")));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Transact(0, hdbc_, SQL_COMMIT));
  // The environment form walks all open connections; here that is the one, so a single rollback
  // must reach the agent.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Transact(henv_, 0, SQL_ROLLBACK));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_FreeStmt(hstmt, SQL_DROP));
  std::string all = proc::ReadFile(record_);
  EXPECT_NE(std::string::npos, all.find("1 ")) << all;
  EXPECT_NE(std::string::npos, all.find("id=0x22030000 int=0")) << all;
  EXPECT_NE(std::string::npos, all.find("id=0x2103006d str=cat2")) << all;
  EXPECT_NE(std::string::npos, all.find("\n21 ")) << all; // commit
  EXPECT_NE(std::string::npos, all.find("\n22 ")) << all; // rollback
  EXPECT_NE(std::string::npos, all.find("\n8 ")) << all;  // end of the cursor

  // Taken before the disconnect, because the process number is needed to watch the agent go.
  std::vector<int> agents = broker_.AgentPids();
  ASSERT_EQ(1u, agents.size());
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Disconnect(hdbc_));
  // Unmapped: the broker stops and reaps its agent.
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    // Signal 0 sends nothing and merely asks whether the process exists. An ended process still
    // exists until its parent reaps it, so this waits for the broker's reaping too, for at most
    // 100 times 50 ms, or five seconds.
    gone = kill(agents[0], 0) != 0;
    if (!gone) usleep(50000);
  }
  EXPECT_TRUE(gone);
  EXPECT_EQ(0, hostconn_count(-1));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_FreeEnv(henv_));
  henv_ = 0;
  // Read after the environment is freed, because the end line is written when the library stops.
  std::string trace = Trace();
  EXPECT_EQ(0u, trace.find("** started on ")) << trace;
  EXPECT_NE(std::string::npos, trace.find("** normal end **")) << trace;
  EXPECT_NE(std::string::npos, trace.find("connStr=[DSN=testdb;PWD=****;FBS=40]")) << trace;
  // Masking the connection string is not enough: the password must not turn up in any other line
  // of the trace either.
  EXPECT_EQ(std::string::npos, trace.find("tiger")) << trace;
}

TEST_F(AgentTest, DefaultSectionWhenTheStringNamesNone) {
  Start();
  ASSERT_EQ(SQL_SUCCESS, DriverConnect("")) << broker_.Log();
  // The section has no password and no buffer size, so PWD comes out empty and FBS shows the
  // client's own default of 60.
  EXPECT_STREQ("DSN=Default;UID=defuser;PWD=;DATABASE=default.db;HOST=127.0.0.1;FBS=60", out_);
  std::string all = proc::ReadFile(record_);
  EXPECT_NE(std::string::npos, all.find("db=default.db dsn=Default options= ro=0 user=defuser"));
}

TEST_F(AgentTest, ADataSourceThatIsNotThereIsSaidSo) {
  // Two kinds of failure share the table. A name that is not found gives IM002 with the name and
  // the file in the text; a string that cannot be parsed gives 01S00 with message row 47 and no
  // cause, so its name stays null.
  struct Case {
    const char *text;
    const char *state;
    const char *name = nullptr;  // the data source the text must name, for IM002
    int code = 2;
  } cases[] = {
      {"DSN=nosuch", "IM002", "nosuch"},
      {"DSN=\"testdb\"", "IM002", "\"testdb\""},  // quotes are part of the name
      {"DSN= testdb", "IM002", " testdb"},          // so are blanks
      {"DSN=testdb\r", "IM002", "testdb\r"},       // and a carriage return
      {"DSN=nosuch;UID=scott;PWD=tiger", "IM002", "nosuch"},
      {"DSN={testdb", "01S00", nullptr, 47},          // a brace never closed
      {"DSN=testdb;PWD={tiger;UID=scott", "01S00", nullptr, 47},
  };
  Start();
  for (const Case &c : cases) {
    EXPECT_EQ(SQL_ERROR, DriverConnect(c.text)) << c.text;
    Diagnostic d = TakeError(0, hdbc_, 0);
    EXPECT_EQ(c.state, d.state) << c.text;
    // The fixed part is taken from the library's own message table, so rewording a message there
    // does not break this test.
    std::string expected = std::string("[Corvane][ODBC][Driver]") + QOR_ErrorRow(c.code)->text;
    if (c.name != nullptr) {
      // The cause: which name was looked for, and in which file.
      expected += std::string(": data source '") + c.name + "' has no section and no Host in " + ini_;
    }
    EXPECT_EQ(expected, d.text) << c.text;
    // One failure leaves one diagnostic. Reading it to the end also gives the next case a fresh
    // start on the same connection.
    EXPECT_EQ(SQL_NO_DATA_FOUND, TakeError(0, hdbc_, 0).rc) << c.text;
  }
  // SQLConnect takes the name as an argument of its own instead of out of a string, and must
  // refuse it in the same way.
  EXPECT_EQ(SQL_ERROR, _ZAPI_Connect(hdbc_, "nosuch", SQL_NTS, "u", SQL_NTS, "p", SQL_NTS));
  EXPECT_EQ("IM002", TakeError(0, hdbc_, 0).state);
  // Nobody was asked: no broker link, no agent, no communication text.
  EXPECT_EQ(0, hostconn_count(-1));
  EXPECT_TRUE(broker_.AgentPids().empty());
  EXPECT_TRUE(HandlerTexts().empty());
  EXPECT_NE(std::string::npos, Trace().find("data source [nosuch] not found")) << Trace();

  // A data source without a section still connects when the string names its host.
  ASSERT_EQ(SQL_SUCCESS, DriverConnect("DSN=nosuch;HOST=127.0.0.1;SVT=Test;DATABASE=x.db"))
      << TakeError(0, hdbc_, 0).text;
  // Disconnected so that the same handle can be used for the next connect.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Disconnect(hdbc_));
  // And a known one as before, brace-quoted or not.
  ASSERT_EQ(SQL_SUCCESS, DriverConnect("DSN={testdb};PWD={tig;er}")) << TakeError(0, hdbc_, 0).text;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Disconnect(hdbc_));
}

TEST_F(AgentTest, AConfigurationFileThatCannotBeReadIsNamed) {
  struct Case {
    std::string path;
    const char *problem;
  } cases[] = {
      {broker_.dir + "/missing.ini", "No such file or directory"},
      {broker_.dir, "it is a folder"},
  };
  for (const Case &c : cases) {
    // Takes the place of the fixture's file and is set before the library starts. TearDown removes
    // the variable again.
    setenv("ZAPIINI", c.path.c_str(), 1);
    Start();
    EXPECT_EQ(SQL_ERROR, DriverConnect("DSN=testdb")) << c.path;
    Diagnostic d = TakeError(0, hdbc_, 0);
    EXPECT_EQ("IM002", d.state);
    // The reason is named as well, so that a wrong path in ZAPIINI is not mistaken for a missing
    // section.
    EXPECT_EQ(std::string("[Corvane][ODBC][Driver]") + QOR_ErrorRow(2)->text +
                  ": the configuration file " + c.path + " (from ZAPIINI) cannot be read: " +
                  c.problem,
              d.text);
    EXPECT_TRUE(broker_.AgentPids().empty());
    // Each round frees both handles, so the next one starts the library anew with its own path.
    // Zeroing them afterwards keeps TearDown from freeing the environment again.
    _ZAPI_FreeConnect(hdbc_);
    _ZAPI_FreeEnv(henv_);
    henv_ = hdbc_ = 0;
  }
}

TEST_F(AgentTest, AgentTextsComeOutInOrder) {
  // A bar parts the two texts, and each carries its own SQLSTATE mark. The blanks before the
  // second text are not expected in its message.
  WriteScript("fail 21 15 first problem[SQLSTATE:S0002]|  second problem[SQLSTATE:42S01]\n");
  Start();
  ASSERT_EQ(SQL_SUCCESS, DriverConnect("DSN=testdb"));
  EXPECT_EQ(SQL_ERROR, _ZAPI_Transact(0, hdbc_, SQL_COMMIT));
  Diagnostic d = TakeError(0, hdbc_, 0);
  EXPECT_EQ("S0002", d.state);
  // The agent's texts come without the [Driver] part that the client's own messages carry.
  EXPECT_EQ("[Corvane][ODBC]first problem", d.text);
  d = TakeError(0, hdbc_, 0);
  EXPECT_EQ("42S01", d.state);
  EXPECT_EQ("[Corvane][ODBC]second problem", d.text);
  EXPECT_EQ(SQL_NO_DATA_FOUND, TakeError(0, hdbc_, 0).rc);
  // The scripted failure was good for one commit, so the connection must be usable again.
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_Transact(0, hdbc_, SQL_COMMIT));
}

TEST_F(AgentTest, AStatementTheAgentRefusesSaysWhy) {
  WriteScript("fail 7 16 no cursor left for you[SQLSTATE:S1001]|  and a second word\n");
  Start();
  ASSERT_EQ(SQL_SUCCESS, DriverConnect("DSN=testdb"));
  // Starts at a value that is not 0, so the check below proves that the failed call cleared the
  // handle.
  ZAPI_HSTMT hstmt = 99;
  EXPECT_EQ(SQL_ERROR, _ZAPI_AllocStmt(hdbc_, &hstmt));
  EXPECT_EQ(0u, hstmt);
  // The agent's texts in its order, each with its own SQLSTATE; then nothing more.
  Diagnostic d = TakeError(0, hdbc_, 0);
  EXPECT_EQ("S1001", d.state);
  EXPECT_EQ("[Corvane][ODBC]no cursor left for you", d.text);
  d = TakeError(0, hdbc_, 0);
  // The second text has no SQLSTATE mark and falls back to the general S1000. It does not inherit
  // the state of the text before it.
  EXPECT_EQ("S1000", d.state);
  EXPECT_EQ("[Corvane][ODBC]and a second word", d.text);
  EXPECT_EQ(SQL_NO_DATA_FOUND, TakeError(0, hdbc_, 0).rc);
  // The agent's queue was emptied: the next statement is allocated cleanly.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_AllocStmt(hdbc_, &hstmt));
  EXPECT_NE(0u, hstmt);
  EXPECT_EQ(SQL_NO_DATA_FOUND, TakeError(0, hdbc_, 0).rc);
}

TEST_F(AgentTest, ASilentBrokerIsReportedThroughErrorAndTheHandler) {
  // A UDP port that nobody answers on.
  int silent = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(silent, reinterpret_cast<sockaddr *>(&address), sizeof address));
  socklen_t length = sizeof address;
  // The port was left at 0 for the system to choose; this fetches the one it chose.
  getsockname(silent, reinterpret_cast<sockaddr *>(&address), &length);
  WriteIni(ntohs(address.sin_port), "Yes");
  Start();
  EXPECT_EQ(SQL_ERROR, DriverConnect("DSN=testdb"));
  Diagnostic d = TakeError(0, hdbc_, 0);
  std::string cause = "request broker at 127.0.0.1, UDP port " +
                      std::to_string(ntohs(address.sin_port)) +
                      ", did not answer: RPC: Program unavailable";
  // Broker address, port and reason are all in the text, so a user can see which setting to look
  // at.
  EXPECT_EQ("[Corvane][ODBC]" + cause, d.text);
  EXPECT_EQ("08001", d.state);
  EXPECT_EQ(8, d.native);
  // The handler hears the same cause once, without the bracketed prefix that SQLError puts in
  // front.
  ASSERT_EQ(1u, HandlerTexts().size());
  EXPECT_EQ(cause, HandlerTexts()[0]);
  close(silent);
}

TEST_F(AgentTest, ShowErrorsNoKeepsTheHandlerQuiet) {
  WriteIni(1, "No"); // port 1 on loopback: refused at once
  Start();
  // The first attempt is made with the handler still set; the empty list at the end shows that it
  // was not called.
  EXPECT_EQ(SQL_ERROR, DriverConnect("DSN=testdb"));
  // Without a handler nothing goes to standard error either.
  _ZAPI_SetMessageHandler(nullptr);
  std::string captured = broker_.dir + "/stderr";
  // Flushed before descriptor 2 is switched, so that text still waiting in the buffer does not
  // land in the captured file.
  fflush(stderr);
  int saved = dup(2);
  int file = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  dup2(file, 2);
  ZAPI_RETCODE quiet = DriverConnect("DSN=testdb");
  // Flushed again while descriptor 2 still leads to the file; otherwise buffered output would
  // escape the check.
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(file);
  EXPECT_EQ(SQL_ERROR, quiet);
  EXPECT_EQ("", proc::ReadFile(captured));
  TakeError(0, hdbc_, 0);
  Diagnostic d = TakeError(0, hdbc_, 0);
  EXPECT_EQ(SQL_SUCCESS, d.rc);
  // Silence concerns the handler and standard error alone: the failure can still be read through
  // SQLError.
  EXPECT_NE(std::string::npos, d.text.find("RPC: ")) << d.text;
  EXPECT_TRUE(HandlerTexts().empty());
}

TEST_F(AgentTest, AnUnknownServerTypeReachesTheApplication) {
  Start();
  // The section exists and names a host, so the client does ask the broker. It is the broker's
  // refusal that comes back, under the same IM002 that a missing data source gives.
  EXPECT_EQ(SQL_ERROR, DriverConnect("DSN=badtype"));
  Diagnostic d = TakeError(0, hdbc_, 0);
  EXPECT_EQ(SQL_SUCCESS, d.rc);
  EXPECT_EQ("IM002", d.state);
  EXPECT_EQ("[Corvane][ODBC]no agent is configured for server type 'NoSuchType'", d.text);
  // ShowErrors is on in this configuration, so the handler must have been told as well.
  ASSERT_FALSE(HandlerTexts().empty());
  EXPECT_FALSE(HandlerTexts()[0].empty());
}

TEST_F(AgentTest, TwoConnectionsShareOneBrokerLink) {
  Start();
  ZAPI_HDBC second = 0;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_AllocConnect(henv_, &second));
  ASSERT_EQ(SQL_SUCCESS, DriverConnect("DSN=testdb"));
  ASSERT_EQ(SQL_SUCCESS, DriverConnect("DSN=testdb", second));
  EXPECT_EQ(1, hostconn_count(1));
  // The two counts tell links from users: two connections to the same host give 1 and 2.
  EXPECT_EQ(2, hostconn_count(0));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Disconnect(hdbc_));
  // The link stays while the second connection needs it; the last disconnect gives it up.
  EXPECT_EQ(1, hostconn_count(1));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Disconnect(second));
  EXPECT_EQ(0, hostconn_count(-1));
}

TEST_F(AgentTest, ABrokerRestartedBetweenConnects) {
  Start();
  // This connection stays open across the restart, so the client still holds a link to the old
  // broker when it connects again.
  ZAPI_HDBC keeper = 0;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_AllocConnect(henv_, &keeper));
  ASSERT_EQ(SQL_SUCCESS, DriverConnect("DSN=testdb", keeper)); // keeps the broker link cached
  ASSERT_EQ(SQL_SUCCESS, DriverConnect("DSN=testdb"));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Disconnect(hdbc_));
  // Saved before the stop, because the client's configuration still names this port and the new
  // broker must listen on it.
  uint16_t port = broker_.udp_port;
  broker_.Stop();
  ASSERT_TRUE(broker_.Start(port)) << broker_.child.Stderr();
  // The cached link leads to a broker that is gone. The client has to notice this and make a new
  // link instead of failing.
  ASSERT_EQ(SQL_SUCCESS, DriverConnect("DSN=testdb")) << TakeError(0, hdbc_, 0).text;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Disconnect(hdbc_));
  // The first connection's agent went with the old broker; its disconnect gives back its links.
  _ZAPI_Disconnect(keeper);
}

// ---- Applications linked with the deliverables ----

TEST(Deliverables, SharedLibraryExportsOnlyTheInterface) {
  std::string out;
  // Lists the symbols the shared library defines for others. A name outside the _ZAPI_ family
  // could clash with one in the application that loads it.
  ASSERT_EQ(0, proc::Run(std::string("nm -D --defined-only '") + ZAPI_SHARED_LIBRARY + "'", &out));
  std::istringstream in(out);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    // The symbol is whatever follows the last blank of the line.
    std::string name = line.substr(line.rfind(' ') + 1);
    EXPECT_EQ(0u, name.find("_ZAPI_")) << line;
    ++count;
  }
  // Also catches empty output, which would pass the loop unnoticed. The number has to change
  // whenever an export is added or removed.
  EXPECT_EQ(52, count);
}


// ---- Statements through the stand-in and the test agent ----

// The agent's whole script (no default result), with the capabilities every test here wants.
void WriteOwnScript(const std::string &path, const std::string &text) {
  std::ofstream(path) << text << "param 22010002 int 1\nparam 22030000 int 1\n";
}

std::string GetText(ZAPI_HSTMT hstmt, int column, ZAPI_LEN *length) {
  // Begins as "?", so a call that reports success without writing shows up in the comparison.
  char text[64] = "?";
  ZAPI_RETCODE rc = _ZAPI_GetCol(hstmt, static_cast<uint32_t>(column), SQL_C_CHAR, text,
                                 sizeof text, length);
  // Any code but SQL_SUCCESS becomes text such as "rc=-1", which lets a failed read show its code
  // in an ordinary string comparison.
  return rc == SQL_SUCCESS ? std::string(text) : "rc=" + std::to_string(rc);
}

TEST_F(AgentTest, ExecDirectBindColAcrossBlocksGetDataAndTables) {
  // Twenty-five rows make blocks of 10, 10 and 5 at the buffer size of 10 set below. Every tenth
  // name is \N, which stands for NULL, so rows 10 and 20 have none.
  std::string rows;
  for (int i = 1; i <= 25; ++i)
    rows += "row " + std::to_string(i) + "|" + (i % 10 == 0 ? "\\N" : "n" + std::to_string(i)) + "\n";
  WriteOwnScript(script_, "column ID 5 4 10\ncolumn NAME 17 12 20\n" + rows);
  Start();
  ASSERT_EQ(SQL_SUCCESS, DriverConnect("DSN=testdb;FBS=10"));
  ZAPI_HSTMT hstmt = 0;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_AllocStmt(hdbc_, &hstmt));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExecDirect(hstmt, "select id, name from t", SQL_NTS));
  char text[8];
  ZAPI_LEN length = 0;
  // The statement has a result but no current row before the first fetch, so reading a column is
  // refused.
  EXPECT_EQ(SQL_ERROR, _ZAPI_GetCol(hstmt, 1, SQL_C_CHAR, text, sizeof text, &length));
  EXPECT_EQ("24000", TakeError(0, 0, hstmt).state);
  int32_t id = 0;
  ZAPI_LEN id_length = 0, name_length = 0;
  char name[8];
  // Bound after the execution and before the first fetch, which is early enough for every row to
  // reach the variables.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindCol(hstmt, 1, SQL_C_LONG, &id, 0, &id_length));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindCol(hstmt, 2, SQL_C_CHAR, name, sizeof name, &name_length));
  int count = 0;
  ZAPI_RETCODE rc;
  while ((rc = _ZAPI_Fetch(hstmt)) == SQL_SUCCESS) {
    ++count;
    EXPECT_EQ(count, id);
    if (count % 10 == 0) {
      // The buffer is not compared for a NULL row, as only the length tells that the value is
      // missing.
      EXPECT_EQ(SQL_NULL_DATA, name_length);
    } else {
      EXPECT_EQ("n" + std::to_string(count), std::string(name));
    }
  }
  EXPECT_EQ(SQL_NO_DATA_FOUND, rc);
  EXPECT_EQ(25, count);
  // Counts what the agent was asked, not what the application fetched: 25 rows must cost four
  // calls.
  int fetches = 0;
  for (const std::string &line : Calls())
    if (SlotAndArgs(line) == "19 rows=10") ++fetches;
  EXPECT_EQ(4, fetches); // 10, 10, 5, then the end
  // The same statement is used again for a catalog query. In the record the null arguments appear
  // as "-", and each table type arrives in its own quotes.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Tables(hstmt, nullptr, 0, nullptr, 0, "T%", SQL_NTS,
                                      "TABLE,VIEW", SQL_NTS));
  EXPECT_NE(std::string::npos, proc::ReadFile(record_).find("-|-|T%|'TABLE','VIEW'"));
  // Drops the two bindings, so the next fetch leaves id and name alone and the value is read with
  // GetText.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_FreeStmt(hstmt, SQL_UNBIND));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Fetch(hstmt));
  EXPECT_EQ("1", GetText(hstmt, 1, &length));
  // Nothing was ever prepared on this statement, so executing it is a call out of sequence.
  EXPECT_EQ(SQL_ERROR, _ZAPI_Execute(hstmt));
  EXPECT_EQ("S1010", TakeError(0, 0, hstmt).state);
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_FreeStmt(hstmt, SQL_DROP));
}

// The next blocks of a forward-only result are asked for as soon as a whole block arrives, one
// more for every whole block taken, so a cursor left after 15 rows has had four blocks read; a
// cursor whose name was set (positioned statements may follow) is never read past the block the
// application holds. Every row comes once, in order, either way.
TEST_F(AgentTest, TheNextBlockIsAskedEarlyExceptForANamedCursor) {
  std::string rows;
  for (int i = 1; i <= 70; ++i) rows += "row " + std::to_string(i) + "\n";
  WriteOwnScript(script_, "column ID 5 4 10\n" + rows);
  Start();
  ASSERT_EQ(SQL_SUCCESS, DriverConnect("DSN=testdb;FBS=10"));
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named cursor" : "unnamed cursor");
    // Empties the record, so that the count below belongs to this round alone.
    std::ofstream(record_, std::ios::trunc).close();
    ZAPI_HSTMT hstmt = 0;
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_AllocStmt(hdbc_, &hstmt));
    if (named) {
      // Must come before the execution: the name is what holds the client back from reading ahead.
      ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetCursorName(hstmt, "held", SQL_NTS));
    }
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExecDirect(hstmt, "select id from t", SQL_NTS));
    int32_t id = 0;
    ZAPI_LEN id_length = 0;
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindCol(hstmt, 1, SQL_C_LONG, &id, 0, &id_length));
    // Stops in the middle of the second block, where the two kinds of cursor differ in how far the
    // agent has been read.
    for (int i = 1; i <= 15; ++i) {
      ASSERT_EQ(SQL_SUCCESS, _ZAPI_Fetch(hstmt));
      EXPECT_EQ(i, id);
    }
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_FreeStmt(hstmt, SQL_CLOSE));
    int fetches = 0;
    for (const std::string &line : Calls())
      if (SlotAndArgs(line) == "19 rows=10") ++fetches;
    // Rows 1 to 15 lie in two blocks of ten, which is all a named cursor may take. The unnamed one
    // has asked for two more by then.
    EXPECT_EQ(named ? 2 : 4, fetches) << proc::ReadFile(record_);
    // The same statement again reads from the start: the block asked early was not handed on.
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExecDirect(hstmt, "select id from t", SQL_NTS));
    int count = 0;
    ZAPI_RETCODE rc;
    while ((rc = _ZAPI_Fetch(hstmt)) == SQL_SUCCESS) EXPECT_EQ(++count, id);
    EXPECT_EQ(SQL_NO_DATA_FOUND, rc);
    // A leftover block from the closed execution would show as wrong numbers or a wrong total
    // here.
    EXPECT_EQ(70, count);
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_FreeStmt(hstmt, SQL_DROP));
  }
}

TEST_F(AgentTest, EveryColumnTypeOfTheScriptReachesTheApplication) {
  // One column per data-set type, each value written in the script as text.
  WriteOwnScript(script_,
                 "column C1 1 1 5\ncolumn C2 2 -6 3\ncolumn C3 3 -6 4\ncolumn C4 4 5 6\n"
                 "column C5 5 4 11\ncolumn C6 6 -6 3\ncolumn C7 7 5 5\ncolumn C8 8 4 10\n"
                 "column C9 9 7 10\ncolumn C10 10 8 15\ncolumn C11 11 9 10\n"
                 "column C12 12 10 8\ncolumn C13 13 11 19\ncolumn C14 14 -2 2\n"
                 "column C15 15 -1 0\ncolumn C16 16 -4 0\ncolumn C17 17 12 10\n"
                 "column C18 18 12 10\ncolumn C19 19 12 10\ncolumn C20 20 12 10\n"
                 "column C21 21 -3 4\ncolumn C22 22 -3 4\ncolumn C23 23 -3 4\n"
                 "row ab|200|-5|-1|123|255|65535|4000000000|2.5|0.5|2024-02-29|13:05:09|"
                 "2024-01-02 03:04:05.5|01AB|long text|FF00|str|v8|v16|v32|0A|0B0C|0D\n"
                 "row \n");
  Start();
  ASSERT_EQ(SQL_SUCCESS, DriverConnect("DSN=testdb"));
  ZAPI_HSTMT hstmt = 0;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_AllocStmt(hdbc_, &hstmt));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExecDirect(hstmt, "select * from all_types", SQL_NTS)) << broker_.Log();
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Fetch(hstmt));
  // The values come as the application sees them, not as the script has them: the fixed-width
  // first column is filled to five characters, and the timestamp arrives without its .5.
  const char *expected[] = {"ab   ", "200", "-5", "-1", "123", "255", "65535", "4000000000",
                            "2.5", "0.5", "2024-02-29", "13:05:09", "2024-01-02 03:04:05",
                            "01AB", "long text", "FF00", "str", "v8", "v16", "v32", "0A",
                            "0B0C", "0D"};
  ZAPI_LEN length = 0;
  for (int c = 1; c <= 23; ++c) EXPECT_EQ(expected[c - 1], GetText(hstmt, c, &length)) << c;
  int16_t small = 0;
  // Column 4 was already read as text above; reading it again as a number must still work and keep
  // the sign.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_GetCol(hstmt, 4, SQL_C_SSHORT, &small, 0, &length));
  EXPECT_EQ(-1, small);
  // The second row's first value is an empty text, not NULL; the rest are NULL.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Fetch(hstmt));
  // An empty text in the fixed-width column is filled up like any other value, so it is five
  // blanks with length 5.
  EXPECT_EQ("     ", GetText(hstmt, 1, &length));
  EXPECT_EQ(5, length);
  EXPECT_EQ("", GetText(hstmt, 17, &length));
  // The buffer is empty for a NULL too, so the length is the one thing that tells it from an empty
  // text.
  EXPECT_EQ(SQL_NULL_DATA, length);
  EXPECT_EQ(SQL_NO_DATA_FOUND, _ZAPI_Fetch(hstmt));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_FreeStmt(hstmt, SQL_DROP));
}

TEST_F(AgentTest, EmptyTextsAndOutputParametersThroughTheAgent) {
  // The starred parameters, the second and the third, are the ones that give something back. The
  // values of the outrow line go to them in order: 42 to the number and "changed" to the text.
  WriteOwnScript(script_,
                 "column T 17 12 10\nrow \n"
                 "paramdesc P1 17 12 10\nparamdesc *O2 5 4 10\nparamdesc *B3 17 12 10\n"
                 "outrow 42|changed\n");
  Start();
  ASSERT_EQ(SQL_SUCCESS, DriverConnect("DSN=testdb"));
  ZAPI_HSTMT hstmt = 0;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_AllocStmt(hdbc_, &hstmt));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Prepare(hstmt, "{call p(?, ?, ?)}", SQL_NTS));
  // Both texts hold something beforehand: "old" must be sent as input and then be overwritten by
  // the answer.
  char in[10] = "abc", inout[10] = "old";
  int32_t out = 0;
  ZAPI_LEN in_length = SQL_NTS, out_length = 0, inout_length = SQL_NTS;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindParameter(hstmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                             10, 0, in, sizeof in, &in_length));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindParameter(hstmt, 2, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER,
                                             0, 0, &out, 4, &out_length));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindParameter(hstmt, 3, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR,
                                             SQL_VARCHAR, 10, 0, inout, sizeof inout,
                                             &inout_length));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Execute(hstmt));
  EXPECT_EQ(42, out);
  EXPECT_STREQ("changed", inout);
  std::string all = proc::ReadFile(record_);
  // Two columns for three parameters, because the one that is only output is not sent.
  EXPECT_NE(std::string::npos, all.find("columns=2 rows=1")) << all; // input and input/output
  EXPECT_NE(std::string::npos, all.find("rows=0")) << all;
  // The output row is not a row of the result; the result's row holds an empty text.
  ZAPI_LEN length = 0;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Fetch(hstmt));
  EXPECT_EQ("", GetText(hstmt, 1, &length));
  // Length 0 instead of SQL_NULL_DATA: an empty text must not turn into NULL on its way through
  // the agent.
  EXPECT_EQ(0, length);
  EXPECT_EQ(SQL_NO_DATA_FOUND, _ZAPI_Fetch(hstmt));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_FreeStmt(hstmt, SQL_DROP));
}

// Parameters and their Execute go out together. Parameters the agent refuses make SQLExecute
// fail with the agent's texts, and the Execute behind them never reaches the database; the next
// SQLExecute runs as usual.
TEST_F(AgentTest, RefusedParametersStopTheExecuteSentWithThem) {
  // The scripted failure is for slot 12, the call that carries the parameters. Slot 13, the
  // Execute, has no failure of its own, so it would run if nothing held it back.
  WriteOwnScript(script_, "column T 17 12 10\nrow one\nparamdesc P1 17 12 10\n"
                          "fail 12 49 value of the wrong type[SQLSTATE:07006]\n");
  Start();
  ASSERT_EQ(SQL_SUCCESS, DriverConnect("DSN=testdb"));
  ZAPI_HSTMT hstmt = 0;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_AllocStmt(hdbc_, &hstmt));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Prepare(hstmt, "select t from x where t = ?", SQL_NTS));
  char in[10] = "abc";
  ZAPI_LEN in_length = SQL_NTS;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindParameter(hstmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                             10, 0, in, sizeof in, &in_length));
  // Emptied after the preparation, so the record holds nothing but what the executions cause.
  std::ofstream(record_, std::ios::trunc).close();
  EXPECT_EQ(SQL_ERROR, _ZAPI_Execute(hstmt));
  Diagnostic d = TakeError(0, 0, hstmt);
  EXPECT_EQ("07006", d.state);
  EXPECT_NE(std::string::npos, d.text.find("value of the wrong type")) << d.text;
  auto executions = [this] {
    int n = 0;
    // Searching backwards from position 0 can match only at the start of the line, so this counts
    // the lines of slot 13.
    for (const std::string &line : Calls()) n += line.rfind("13 ", 0) == 0;
    return n;
  };
  EXPECT_EQ(0, executions()) << proc::ReadFile(record_);
  // The refusal was used up by the first try. The diagnostic text is fetched only if the assertion
  // fails, so nothing is taken from the statement on success.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Execute(hstmt)) << TakeError(0, 0, hstmt).text;
  EXPECT_EQ(1, executions()) << proc::ReadFile(record_);
  ZAPI_LEN length = 0;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Fetch(hstmt));
  EXPECT_EQ("one", GetText(hstmt, 1, &length));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_FreeStmt(hstmt, SQL_DROP));
}

// A statement executed again asks for its first block together with the Execute (with the row
// count its last execution's first Fetch asked for), so the block is read even when the
// application closes without fetching; behind a failed Execute no Fetch reaches the database.
TEST_F(AgentTest, AnExecutionAgainAsksForItsFirstBlockAtOnce) {
  // One status line for each of the four executions below: three succeed and the last one fails.
  WriteOwnScript(script_, "column ID 5 4 10\nrow 1\nrow 2\nrow 3\n"
                          "status 13 0\nstatus 13 0\nstatus 13 0\nstatus 13 40\n");
  Start();
  ASSERT_EQ(SQL_SUCCESS, DriverConnect("DSN=testdb;FBS=10"));
  ZAPI_HSTMT hstmt = 0;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_AllocStmt(hdbc_, &hstmt));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Prepare(hstmt, "select id from t", SQL_NTS));
  int32_t id = 0;
  ZAPI_LEN id_length = 0;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindCol(hstmt, 1, SQL_C_LONG, &id, 0, &id_length));
  // What the agent saw of an execution: its slots from the Execute on ("13", "19 rows=10"...).
  auto execution = [this] {
    std::vector<std::string> seen;
    for (const std::string &line : Calls()) {
      std::string slot = SlotAndArgs(line);
      while (!slot.empty() && slot.back() == ' ') slot.pop_back();
      // Starting over at each Execute leaves just the calls of the latest one. Trailing blanks
      // were cut first, as the line of a call without arguments would not equal "13" otherwise.
      if (slot == "13") seen.clear();
      seen.push_back(slot);
    }
    return seen;
  };
  using Seen = std::vector<std::string>;
  // Two rounds, because the first execution has no earlier row count to go by and differs from the
  // second in what the agent sees.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("execution " + std::to_string(round));
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_Execute(hstmt));
    for (int i = 1; i <= 3; ++i) {
      ASSERT_EQ(SQL_SUCCESS, _ZAPI_Fetch(hstmt));
      EXPECT_EQ(i, id);
    }
    // The three rows fit into one block, and the end costs a second call, hence the two fetch
    // lines expected below.
    EXPECT_EQ(SQL_NO_DATA_FOUND, _ZAPI_Fetch(hstmt));
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_FreeStmt(hstmt, SQL_CLOSE));
    // The first execution describes its columns before it fetches.
    Seen expected = {"13", "19 rows=10", "19 rows=10", "20"};
    // Puts the describe call right behind the Execute, giving 13, 15, two fetches and 20. The
    // second round does not ask for the columns again.
    if (round == 1) expected.insert(expected.begin() + 1, "15");
    EXPECT_EQ(expected, execution());
  }
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Execute(hstmt));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_FreeStmt(hstmt, SQL_CLOSE));
  // The application closed without fetching, yet one fetch is there: it went out with the Execute.
  EXPECT_EQ((Seen{"13", "19 rows=10", "20"}), execution()) << "the block asked with the Execute";
  EXPECT_EQ(SQL_ERROR, _ZAPI_Execute(hstmt));
  Seen failed = execution();
  // The failed Execute itself is in the record, so the missing fetch is not due to a call that was
  // never made.
  EXPECT_EQ("13", failed.front());
  EXPECT_EQ(0, std::count(failed.begin(), failed.end(), "19 rows=10"))
      << "no Fetch behind the failed Execute";
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_FreeStmt(hstmt, SQL_DROP));
}

TEST_F(AgentTest, ACommaDecimalApplicationLocaleStillReadsAndWritesPoints) {
  std::string dir = broker_.dir + "/locale";
  std::string out;
  // Builds the German locale inside the test's folder, so the machine does not need to have it
  // installed.
  ASSERT_EQ(0, proc::Run("mkdir -p '" + dir + "' && localedef -i de_DE -f UTF-8 '" + dir +
                             "/de_DE.UTF-8' 2>&1",
                         &out))
      << out;
  // Each column tests one direction: the number 0.5 has to be written as text, and the text 2.25
  // has to be read as a number.
  WriteOwnScript(script_, "column X 10 8 15\ncolumn S 17 12 10\nrow 0.5|2.25\n");
  // Tells the C library where to look for the locale, so it has to be set before setlocale.
  setenv("LOCPATH", dir.c_str(), 1);
  ASSERT_NE(nullptr, setlocale(LC_ALL, "de_DE.UTF-8"));
  Start();
  ASSERT_EQ(SQL_SUCCESS, DriverConnect("DSN=testdb"));
  ZAPI_HSTMT hstmt = 0;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_AllocStmt(hdbc_, &hstmt));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExecDirect(hstmt, "select x, s from t", SQL_NTS));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_Fetch(hstmt));
  ZAPI_LEN length = 0;
  // If the conversions followed the locale, this would come out as "0,5", and the text 2.25 would
  // be read as 2, up to the point.
  std::string half = GetText(hstmt, 1, &length);
  double parsed = 0;
  ZAPI_RETCODE rc = _ZAPI_GetCol(hstmt, 2, SQL_C_DOUBLE, &parsed, 0, &length);
  // The locale belongs to the whole process, so it is put back before the checks and before later
  // tests run.
  setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
  EXPECT_EQ("0.5", half);
  EXPECT_EQ(SQL_SUCCESS, rc);
  EXPECT_EQ(2.25, parsed);
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_FreeStmt(hstmt, SQL_DROP));
}

// Here the client library runs in a separate program, linked as an application would link it,
// against the same broker, agent and configuration.
class ApplicationTest : public AgentTest {
protected:
  std::string RunApplication(const char *program, int *status) {
    std::string out;
    *status = proc::Run("ZAPIINI='" + ini_ + "' '" + program + "' 'DSN=testdb' 2>&1", &out);
    // Holds standard output and standard error together, so a failing check can show everything
    // the program said.
    return out;
  }
};

TEST_F(ApplicationTest, CApplicationWithItsOwnGenericNamesConnects) {
  int status = -1;
  std::string out = RunApplication(ZAPI_C_APP_SHARED, &status);
  EXPECT_EQ(0, status) << out << broker_.Log();
  // The command line names only the data source. The user name in the output shows that the
  // program read the configuration file and completed the string from it.
  EXPECT_NE(std::string::npos, out.find("connected DSN=testdb;UID=scott")) << out;
  EXPECT_NE(std::string::npos, out.find("done")) << out;
  EXPECT_EQ(std::string::npos, out.find("APPLICATION")) << out;
}

TEST_F(ApplicationTest, ProgramLinkedWithTheArchiveConnects) {
  int status = -1;
  std::string out = RunApplication(ZAPI_C_APP_STATIC, &status);
  // The exit status and the last word are both checked, so a program that connects but breaks off
  // before its end does not pass.
  EXPECT_EQ(0, status) << out << broker_.Log();
  EXPECT_NE(std::string::npos, out.find("connected DSN=testdb;UID=scott")) << out;
  EXPECT_NE(std::string::npos, out.find("done")) << out;
}

} // namespace
