// Process tests of the agent program: the test agent runs on inherited loopback sockets and is
// driven by real peers (rpcinfo and a libtirpc client); every child is reaped.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "dbsv/process_util.h"
#include "dbsv/tirpc_client.h"
#include "testing/sanitized.h"

namespace {

const char kAgent[] = QOR_TESTAGENT;

class Agent : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = proc::TempDir();
    ASSERT_FALSE(dir_.empty());
    log_ = dir_ + "/agent.log";
    script_ = dir_ + "/script";
    record_ = dir_ + "/calls";
  }
  void TearDown() override {
    std::string out;
    proc::Run("rm -rf '" + dir_ + "'", &out);
  }

  void WriteScript(const std::string &text) { std::ofstream(script_) << text; }

  // Starts the test agent with a log file at DEBUG and the script and call record of this test.
  void StartAgent(proc::Child *child, std::vector<std::string> extra = {}) {
    proc::Options options;
    options.args = {"+loglevel", "7", "+logfile", log_};
    options.args.insert(options.args.end(), extra.begin(), extra.end());
    options.env = {"QOR_TESTDRIVER_SCRIPT=" + script_, "QOR_TESTDRIVER_RECORD=" + record_};
    std::ofstream(script_, std::ios::app).flush();  // the agent loads it even when empty
    ASSERT_TRUE(proc::Start(kAgent, options, child));
    ASSERT_TRUE(proc::WaitForText(log_, "server started", 5000)) << child->Stderr();
  }

  std::string dir_, log_, script_, record_;
};

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - status; }

// Whether process pid has a handler of its own for signal within ms milliseconds (its SigCgt mask).
bool CatchesSignal(pid_t pid, int signal, int ms) {
  for (int waited = 0; waited <= ms; waited += 10) {
    std::istringstream status(proc::ReadFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("SigCgt:", 0) != 0) continue;
      unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      if (mask & (1ULL << (signal - 1))) return true;
    }
    usleep(10000);
  }
  return false;
}

// Position of each text in the log, in order; fails when one is missing or out of order.
void ExpectInOrder(const std::string &log, const std::vector<std::string> &texts) {
  size_t at = 0;
  for (const std::string &t : texts) {
    size_t found = log.find(t, at);
    ASSERT_NE(std::string::npos, found) << "missing or out of order: " << t << "\n" << log;
    at = found + t.size();
  }
}

TEST_F(Agent, UsageTextIsExact) {
  proc::Child child;
  proc::Options options;
  options.sockets = false;
  options.args = {"+nosuchoption"};
  ASSERT_TRUE(proc::Start(kAgent, options, &child));
  int status = child.Wait(5000);
  ASSERT_NE(-1, status);
  EXPECT_EQ(1, ExitCode(status));
  // The second line is indented by the name's length plus 2 blanks, and each piece brings its
  // own leading blank; option names are padded to the longest name plus 2, then one blank.
  const std::string want =
      "Test Database Agent\nVersion 1.0 (build 1)\nLinux x86_64\n"
      "Usage:\n"
      "  testagent [-CmijlLd] [+noautocommit] [+maxrows num] [+initsql arg] [+jetfix]\n"
      "            [+loglevel num] [+logfile arg] [+debug]\n"
      "  +noautocommit   turn autocommit off by default\n"
      "  +maxrows        maximum allowed rows to fetch\n"
      "  +initsql        execute SQL from this file for every connection made\n"
      "  +jetfix         Jet Engine Compatibility Features\n"
      "  +loglevel       log level\n"
      "  +logfile        log file\n"
      "  +debug          debug mode\n";
  EXPECT_EQ(want, child.Stderr());
}

TEST_F(Agent, TermSignalEndsWithStatusZeroAndBothLines) {
  for (int sig : {SIGTERM, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(sig);
    unlink(log_.c_str());
    proc::Child child;
    StartAgent(&child);
    kill(child.pid, sig);
    int status = child.Wait(5000);
    ASSERT_NE(-1, status) << "agent did not end";
    EXPECT_EQ(0, ExitCode(status));
    std::string name = sig == SIGTERM ? "TERM" : sig == SIGINT ? "INT" : "QUIT";
    ExpectInOrder(proc::ReadFile(log_),
                  {"server started", "catched SIG" + name, "server shutting down"});
  }
}

TEST_F(Agent, DebugLogsToStandardErrorAndTermIsLoggedAtDebug) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    unlink(log_.c_str());
    proc::Child child;
    proc::Options options;
    options.args = {"+loglevel", "6", "+logfile", log_, "+debug"};
    options.env = {"QOR_TESTDRIVER_SCRIPT=" + script_};
    std::ofstream(script_).flush();
    ASSERT_TRUE(proc::Start(kAgent, options, &child));
    ASSERT_TRUE(proc::WaitForText(child.stderr_path, "testagent: server started", 5000));
    kill(child.pid, sig);
    ASSERT_EQ(0, ExitCode(child.Wait(5000)));
    std::string name = sig == SIGTERM ? "TERM" : "INT";
    ExpectInOrder(child.Stderr(), {"testagent: server started\n", "testagent: catched SIG" + name,
                                   "testagent: server shutting down\n"});
    // The file at INFO has SIGINT's line, but not SIGTERM's, which is a DEBUG line.
    std::string log = proc::ReadFile(log_);
    EXPECT_EQ(sig == SIGINT, log.find("catched SIG" + name) != std::string::npos) << log;
    EXPECT_NE(std::string::npos, log.find("server shutting down"));
  }
}

TEST_F(Agent, TermHookThatAnswersOneKeepsTheAgentRunning) {
  WriteScript("term-hook 1\n");
  proc::Child child;
  StartAgent(&child);
  kill(child.pid, SIGTERM);
  ASSERT_TRUE(proc::WaitForText(record_, "term-hook", 5000));
  usleep(100 * 1000);
  EXPECT_TRUE(child.Running());
  EXPECT_EQ(std::string::npos, proc::ReadFile(log_).find("server shutting down"));
  kill(child.pid, SIGTERM);  // handled again: this time the hook lets the agent end
  int status = child.Wait(5000);
  ASSERT_NE(-1, status);
  EXPECT_EQ(0, ExitCode(status));
  ExpectInOrder(proc::ReadFile(log_),
                {"catched SIGTERM", "catched SIGTERM", "server shutting down"});
}

TEST_F(Agent, HangupIsLoggedAndSurvived) {
  proc::Child child;
  StartAgent(&child);
  kill(child.pid, SIGHUP);
  ASSERT_TRUE(proc::WaitForText(log_, "catched SIGHUP", 5000));
  kill(child.pid, SIGHUP);  // the handler was re-armed
  usleep(100 * 1000);
  EXPECT_TRUE(child.Running());
  tdc::Client *client = tdc::ConnectTcp(child.tcp_port);
  ASSERT_NE(nullptr, client);
  EXPECT_TRUE(tdc::Server(client, "", "test").ok);
  tdc::Destroy(client);
  std::string log = proc::ReadFile(log_);
  EXPECT_NE(log.find("catched SIGHUP"), log.rfind("catched SIGHUP")) << "two hang-ups logged";
  kill(child.pid, SIGTERM);
  EXPECT_EQ(0, ExitCode(child.Wait(5000)));
}

TEST_F(Agent, FailingDriverInitExitsTwo) {
  WriteScript("init-fail\n");
  proc::Child child;
  StartAgent(&child);
  int status = child.Wait(5000);
  ASSERT_NE(-1, status);
  EXPECT_EQ(2, ExitCode(status));
  ExpectInOrder(proc::ReadFile(log_), {"server started", "unable to initialize database engine",
                                       "server shutting down"});
}

TEST_F(Agent, BadInternalValueExitsOne) {
  for (const char *value : {"tcp=99", "udp=abc", "tcp=3,udp=77"}) {
    SCOPED_TRACE(value);
    unlink(log_.c_str());
    proc::Child child;
    StartAgent(&child, {"+internal", value});
    int status = child.Wait(5000);
    ASSERT_NE(-1, status);
    EXPECT_EQ(1, ExitCode(status));
    ExpectInOrder(proc::ReadFile(log_),
                  {"server started", "unable to install RPC service (", "server shutting down"});
  }
}

TEST_F(Agent, UnknownEntriesAreSkippedAndUdpAloneServes) {
  proc::Child child;
  StartAgent(&child, {"+internal", "spx=9, udp=4"});
  tdc::Client *udp = tdc::ConnectUdp(child.udp_port);
  ASSERT_NE(nullptr, udp);
  tdc::Handle server = tdc::Server(udp, "", "test");
  EXPECT_TRUE(server.ok) << tdc::LastError(udp);
  EXPECT_EQ(0, server.code);
  tdc::Destroy(udp);
}

std::string Universal(uint16_t port) {
  return "127.0.0.1." + std::to_string(port / 256) + "." + std::to_string(port % 256);
}

TEST_F(Agent, RpcinfoSeesVersionTwoOnBothTransports) {
  proc::Child child;
  StartAgent(&child);
  struct Probe {
    const char *transport;
    uint16_t port;
    int version;
    const char *want;
  };
  const Probe probes[] = {
      {"tcp", child.tcp_port, 2, "Procedure unavailable"},
      {"udp", child.udp_port, 2, "Procedure unavailable"},
      {"tcp", child.tcp_port, 1, "low version = 2, high version = 2"},
      {"udp", child.udp_port, 1, "low version = 2, high version = 2"},
  };
  for (const Probe &p : probes) {
    std::string out;
    // The universal-address form reaches the port directly; the -n form asks rpcbind first.
    std::string command = "rpcinfo -a " + Universal(p.port) + " -T " + p.transport +
                          " 300272 " + std::to_string(p.version) + " 2>&1";
    proc::Run(command, &out);
    EXPECT_NE(std::string::npos, out.find(p.want)) << command << "\n" << out;
  }
  EXPECT_TRUE(child.Running());
}

TEST_F(Agent, LibtirpcClientRunsAStatementAgainstTheTestDriver) {
  WriteScript(
      "column NAME 17 12 20\n"
      "column QTY 5 4 4\n"
      "row apple|3\n"
      "row pear|\\N\n"
      "row plum|12\n");
  proc::Child child;
  StartAgent(&child);
  tdc::Client *client = tdc::ConnectTcp(child.tcp_port);
  ASSERT_NE(nullptr, client);
  tdc::Handle server = tdc::Server(client, "opts", "test");
  ASSERT_TRUE(server.ok);
  ASSERT_EQ(0, server.code);
  tdc::ConnectArgs args;
  tdc::ConnectResult connection = tdc::Connect(client, server.handle, args);
  ASSERT_TRUE(connection.ok);
  ASSERT_EQ(0, connection.code);
  EXPECT_FALSE(connection.message.has_value());
  tdc::Handle cursor = tdc::Cursor(client, connection.handle);
  ASSERT_EQ(0, cursor.code);
  EXPECT_EQ(0, tdc::Prepare(client, cursor.handle, "SELECT NAME, QTY FROM FRUIT").code);
  EXPECT_EQ(0, tdc::Execute(client, cursor.handle).code);
  tdc::FetchResult first = tdc::Fetch(client, cursor.handle, 2);
  ASSERT_TRUE(first.ok) << tdc::LastError(client);
  ASSERT_EQ(0, first.code);
  EXPECT_EQ((std::vector<int32_t>{15, 5}), first.ctypes);
  ASSERT_EQ(2u, first.rows.size());
  EXPECT_EQ("apple", first.rows[0][0].value_or("NULL"));
  EXPECT_EQ("3", first.rows[0][1].value_or("NULL"));
  EXPECT_EQ("pear", first.rows[1][0].value_or("NULL"));
  EXPECT_FALSE(first.rows[1][1].has_value());
  tdc::FetchResult second = tdc::Fetch(client, cursor.handle, 2);
  ASSERT_EQ(1u, second.rows.size());
  EXPECT_EQ("plum", second.rows[0][0].value_or("NULL"));
  EXPECT_EQ(82, tdc::Fetch(client, cursor.handle, 2).code);

  // A handle of the wrong kind is refused by the driver; errinfo then has nothing queued.
  EXPECT_EQ(21, tdc::Prepare(client, connection.handle, "SELECT 1").code);
  tdc::ErrInfoResult info = tdc::ErrInfo(client, cursor.handle);
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(0, info.code);
  EXPECT_TRUE(info.texts.empty());

  // Unassigned procedures and undecodable arguments.
  EXPECT_FALSE(tdc::CallVoid(client, 28).ok);
  EXPECT_EQ(10, tdc::LastStatus(client));  // procedure unavailable
  EXPECT_FALSE(tdc::CallVoid(client, 12).ok);
  EXPECT_EQ(11, tdc::LastStatus(client));  // server can't decode arguments
  EXPECT_EQ(0, tdc::CallHandle(client, 9, cursor.handle).code);
  EXPECT_EQ(0, tdc::CallHandle(client, 7, connection.handle).code);
  EXPECT_EQ(0, tdc::CallHandle(client, 5, server.handle).code);
  tdc::Destroy(client);

  std::string calls = proc::ReadFile(record_);
  ExpectInOrder(calls, {"3 0x00000000 options=opts type=test",
                        "5 ", "user=scott password=5 chars protocol=TCP", "7 ",
                        "11 ", "sql=SELECT NAME, QTY FROM FRUIT", "13 ", "19 ", "rows=2"});
  EXPECT_EQ(std::string::npos, calls.find("tiger")) << "the password is never recorded";
}

TEST_F(Agent, FailedConnectReturnsTheDriversTexts) {
  WriteScript("fail 5 53 login refused|account locked|try later\n");
  proc::Child child;
  StartAgent(&child);
  tdc::Client *client = tdc::ConnectTcp(child.tcp_port);
  ASSERT_NE(nullptr, client);
  tdc::Handle server = tdc::Server(client, "", "test");
  tdc::ConnectResult c = tdc::Connect(client, server.handle, tdc::ConnectArgs());
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(53, c.code);
  EXPECT_EQ("login refused\naccount locked\ntry later", c.message.value_or("<none>"));
  tdc::Destroy(client);
}

TEST_F(Agent, ClientThatHangsUpMidReplyDoesNotKillTheAgent) {
  std::string script = "column TEXT 17 12 4000\n";
  for (int i = 0; i < 400; ++i) script += "row " + std::string(3000, 'x') + "\n";
  WriteScript(script);
  proc::Child child;
  StartAgent(&child);
  tdc::Client *client = tdc::ConnectTcp(child.tcp_port);
  ASSERT_NE(nullptr, client);
  tdc::Handle server = tdc::Server(client, "", "test");
  tdc::Handle cursor =
      tdc::Cursor(client, tdc::Connect(client, server.handle, tdc::ConnectArgs()).handle);
  ASSERT_EQ(0, tdc::Prepare(client, cursor.handle, "SELECT TEXT FROM T").code);
  ASSERT_EQ(0, tdc::Execute(client, cursor.handle).code);

  // A fetch of about a megabyte, sent by hand on a socket that is reset at once.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sin.sin_port = htons(child.tcp_port);
  ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin));
  uint32_t words[] = {0x80000000u | 48, 77, 0, 2, 300272, 2, 20, 0, 0, 0, 0, cursor.handle, 400};
  for (int i = 1; i < 13; ++i) words[i] = htonl(words[i]);
  words[0] = htonl(words[0]);
  ASSERT_EQ(static_cast<ssize_t>(sizeof words), write(fd, words, sizeof words));
  linger reset{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(fd);

  usleep(300 * 1000);
  EXPECT_TRUE(child.Running());
  tdc::Client *again = tdc::ConnectTcp(child.tcp_port);
  ASSERT_NE(nullptr, again);
  EXPECT_TRUE(tdc::Server(again, "", "test").ok);
  tdc::Destroy(again);
  tdc::Destroy(client);
}

std::string HandleText(uint32_t handle) {
  char text[16];
  snprintf(text, sizeof text, "0x%08x", handle);
  return text;
}

// Once its last link has closed and none re-opens within the grace period, the agent ends what
// the client left open, as the client's own EndConnect would, and ends with status 0; a link
// re-opened in time keeps it, and what the client ended itself is not ended twice.
TEST_F(Agent, DepartedClientsConnectionsAreEndedAfterTheGracePeriod) {
  struct Case {
    const char *name;
    bool client_ends_connection;
    const char *log_line;
  };
  const Case cases[] = {
      {"left open", false, "no client link for 1 s: 1 connection(s) ended"},
      {"ended by the client", true, "no client link for 1 s: 0 connection(s) ended"},
  };
  std::string config = dir_ + "/qor.ini";
  std::ofstream(config) << "[Agent]\nGracePeriod = 1\n";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    unlink(log_.c_str());
    unlink(record_.c_str());
    proc::Child child;
    proc::Options options;
    options.args = {"+loglevel", "7", "+logfile", log_};
    options.env = {"QOR_TESTDRIVER_SCRIPT=" + script_, "QOR_TESTDRIVER_RECORD=" + record_,
                   "QORCONFIG=" + config};
    std::ofstream(script_, std::ios::app).flush();
    ASSERT_TRUE(proc::Start(kAgent, options, &child));
    ASSERT_TRUE(proc::WaitForText(log_, "server started", 5000)) << child.Stderr();
    // No link yet: the grace period has not begun.
    usleep(1500 * 1000);
    ASSERT_TRUE(child.Running()) << "ended before any client came";

    tdc::Client *client = tdc::ConnectTcp(child.tcp_port);
    ASSERT_NE(nullptr, client);
    tdc::Handle server = tdc::Server(client, "", "test");
    tdc::ConnectResult connection = tdc::Connect(client, server.handle, tdc::ConnectArgs());
    ASSERT_EQ(0, connection.code);
    tdc::Handle cursor = tdc::Cursor(client, connection.handle);
    ASSERT_EQ(0, tdc::Prepare(client, cursor.handle, "SELECT 1").code);
    if (c.client_ends_connection) {
      EXPECT_EQ(0, tdc::CallHandle(client, 7, connection.handle).code);
    }
    tdc::Destroy(client);
    // The client comes back within the grace period and leaves again.
    usleep(500 * 1000);
    tdc::Client *back = tdc::ConnectTcp(child.tcp_port);
    ASSERT_NE(nullptr, back);
    EXPECT_TRUE(tdc::ErrInfo(back, cursor.handle).ok);
    int status = -1;
    if (c.client_ends_connection) {
      // A silent link that holds no session keeps no agent: it ends with the link still open.
      status = child.Wait(8000);
      tdc::Destroy(back);
    } else {
      // Naming the cursor took its connection over: the agent stays while the link is open.
      usleep(1500 * 1000);
      EXPECT_TRUE(child.Running()) << "ended while a link held a connection";
      tdc::Destroy(back);
      status = child.Wait(8000);
    }
    ASSERT_NE(-1, status) << "the agent outlived its client";
    EXPECT_EQ(0, ExitCode(status));
    std::string log = proc::ReadFile(log_);
    ExpectInOrder(log, {"server started", c.log_line, "server shutting down"});
    std::string calls = proc::ReadFile(record_);
    std::string end_connect = "6 " + HandleText(connection.handle);
    size_t first = calls.find(end_connect);
    ASSERT_NE(std::string::npos, first) << calls;
    EXPECT_EQ(std::string::npos, calls.find(end_connect, first + 1)) << "ended twice\n" << calls;
    EXPECT_NE(std::string::npos, calls.find("4 " + HandleText(server.handle))) << calls;
  }
}

TEST_F(Agent, DefaultLogFileIsPrivate) {
  proc::Child child;
  proc::Options options;
  options.args = {"+loglevel", "6"};
  options.env = {"QOR_TESTDRIVER_SCRIPT=" + script_};
  std::ofstream(script_).flush();
  ASSERT_TRUE(proc::Start(kAgent, options, &child));
  std::string path = "/tmp/testagent." + std::to_string(child.pid) + ".log";
  // Process ids wrap, so an earlier agent's log of the same name may already hold "server
  // started"; the signal goes only once this agent catches SIGTERM itself.
  ASSERT_TRUE(CatchesSignal(child.pid, SIGTERM, 5000));
  ASSERT_TRUE(proc::WaitForText(path, "server started", 5000));
  struct stat st;
  ASSERT_EQ(0, lstat(path.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  kill(child.pid, SIGTERM);
  EXPECT_EQ(0, ExitCode(child.Wait(5000)));
  EXPECT_NE(std::string::npos, proc::ReadFile(path).find("server shutting down"));
  unlink(path.c_str());
}

// ---- Links and the sessions they hold ----

int CountDescriptors(pid_t pid) {
  std::string out;
  proc::Run("ls /proc/" + std::to_string(pid) + "/fd", &out);
  std::istringstream words(out);
  int count = 0;
  for (std::string word; words >> word;) ++count;
  return count;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class AgentSessions : public Agent {
 protected:
  // The agent with [Agent] settings of this test.
  void StartWithSettings(proc::Child *child, const std::string &settings) {
    std::string config = dir_ + "/qor.ini";
    std::ofstream(config) << "[Agent]\n" << settings;
    proc::Options options;
    options.args = {"+loglevel", "7", "+logfile", log_};
    options.env = {"QOR_TESTDRIVER_SCRIPT=" + script_, "QOR_TESTDRIVER_RECORD=" + record_,
                   "QORCONFIG=" + config};
    std::ofstream(script_, std::ios::app).flush();
    ASSERT_TRUE(proc::Start(kAgent, options, child));
    ASSERT_TRUE(proc::WaitForText(log_, "server started", 5000)) << child->Stderr();
  }

  // Opens a server and a connection on the link, as the broker does; the connection's handle.
  static uint32_t OpenSession(tdc::Client *client, uint32_t *server = nullptr) {
    tdc::Handle opened = tdc::Server(client, "", "test");
    EXPECT_EQ(0, opened.code);
    if (server != nullptr) *server = opened.handle;
    tdc::ConnectResult connection = tdc::Connect(client, opened.handle, tdc::ConnectArgs());
    EXPECT_EQ(0, connection.code);
    return connection.handle;
  }

  bool Ended(uint32_t connection) {
    return proc::ReadFile(record_).find("6 " + HandleText(connection)) != std::string::npos;
  }
};

// 50 clients open sessions (one with a statement) and close their links while an application
// holds its own: a grace period later every one of them is ended and the agent's descriptors are
// back where they were, while the application's connection and the agent go on.
TEST_F(AgentSessions, SessionsOfClosedLinksEndAfterTheGracePeriod) {
  proc::Child child;
  StartWithSettings(&child, "GracePeriod = 1\n");
  tdc::Client *app = tdc::ConnectTcp(child.tcp_port);
  ASSERT_NE(nullptr, app);
  uint32_t app_connection = OpenSession(app);
  tdc::Handle app_cursor = tdc::Cursor(app, app_connection);
  ASSERT_EQ(0, app_cursor.code);
  usleep(200 * 1000);
  const int baseline = CountDescriptors(child.pid);

  std::vector<uint32_t> left;
  for (int i = 0; i < 50; ++i) {
    tdc::Client *client = tdc::ConnectTcp(child.tcp_port);
    ASSERT_NE(nullptr, client);
    uint32_t connection = OpenSession(client);
    if (i % 2 == 0) {
      tdc::Handle cursor = tdc::Cursor(client, connection);
      EXPECT_EQ(0, tdc::Prepare(client, cursor.handle, "SELECT 1").code);
    }
    left.push_back(connection);
    tdc::Destroy(client);
  }
  auto closed = std::chrono::steady_clock::now();
  bool all_ended = false;
  while (!all_ended && SecondsSince(closed) < 6.0) {
    usleep(100 * 1000);
    all_ended = std::all_of(left.begin(), left.end(), [this](uint32_t c) { return Ended(c); });
  }
  double took = SecondsSince(closed);
  EXPECT_TRUE(all_ended) << proc::ReadFile(record_);
  EXPECT_GE(took, 0.9) << "ended before the grace period was over";
  int descriptors = CountDescriptors(child.pid);
  EXPECT_EQ(baseline, descriptors);
  printf("50 departed links' sessions ended %.1f s after they closed (grace 1 s); descriptors "
         "%d, baseline %d\n", took, descriptors, baseline);
  EXPECT_FALSE(Ended(app_connection));
  EXPECT_TRUE(child.Running());
  EXPECT_EQ(0, tdc::Prepare(app, app_cursor.handle, "SELECT 2").code);
  tdc::Destroy(app);
  EXPECT_NE(-1, child.Wait(8000));
}

// A link that only opened a session (the broker's) hands it to the link that comes after it: the
// application's, silent at first, keeps it beyond the grace period and uses it. A silent
// stranger that was there before gets nothing.
TEST_F(AgentSessions, TheBrokersSessionPassesToTheNextLink) {
  proc::Child child;
  StartWithSettings(&child, "GracePeriod = 1\n");
  tdc::Client *stranger = tdc::ConnectTcp(child.tcp_port);
  ASSERT_NE(nullptr, stranger);
  tdc::Client *broker = tdc::ConnectTcp(child.tcp_port);
  ASSERT_NE(nullptr, broker);
  uint32_t connection = OpenSession(broker);
  tdc::Destroy(broker);
  tdc::Client *app = tdc::ConnectTcp(child.tcp_port);
  ASSERT_NE(nullptr, app);
  sleep(3);
  EXPECT_TRUE(child.Running());
  EXPECT_FALSE(Ended(connection));
  tdc::Handle cursor = tdc::Cursor(app, connection);
  EXPECT_EQ(0, cursor.code);
  // The application leaves: its session ends, and the stranger keeps no agent.
  tdc::Destroy(app);
  auto closed = std::chrono::steady_clock::now();
  int status = child.Wait(8000);
  EXPECT_NE(-1, status) << "the stranger kept the agent";
  EXPECT_LT(SecondsSince(closed), 4.0);
  EXPECT_TRUE(Ended(connection));
  tdc::Destroy(stranger);
}

// With an idle time-out, a silent link that holds nothing is closed; a silent link that holds a
// session stays and is served.
TEST_F(AgentSessions, SilentLinksHoldingNothingAreClosed) {
  proc::Child child;
  StartWithSettings(&child, "GracePeriod = 1\nIdleTimeout = 1\n");
  tdc::Client *holder = tdc::ConnectTcp(child.tcp_port);
  ASSERT_NE(nullptr, holder);
  uint32_t connection = OpenSession(holder);
  tdc::Handle cursor = tdc::Cursor(holder, connection);
  ASSERT_EQ(0, cursor.code);
  int silent = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sin.sin_port = htons(static_cast<uint16_t>(child.tcp_port));
  ASSERT_EQ(0, connect(silent, reinterpret_cast<sockaddr *>(&sin), sizeof sin));
  auto opened = std::chrono::steady_clock::now();
  pollfd pfd{silent, POLLIN, 0};
  ASSERT_EQ(1, poll(&pfd, 1, 5000)) << "the silent link stays open";
  char byte;
  EXPECT_EQ(0, recv(silent, &byte, 1, 0));
  EXPECT_GE(SecondsSince(opened), 0.9);
  close(silent);
  sleep(2);
  EXPECT_EQ(0, tdc::Prepare(holder, cursor.handle, "SELECT 1").code) << "the holder was closed";
  EXPECT_FALSE(Ended(connection));
  tdc::Destroy(holder);
  EXPECT_NE(-1, child.Wait(8000));
}


// A fault in a sanitized agent leaves the sanitizer's report; in a plain one the default action
// ends it by the signal.
TEST_F(Agent, FaultsKeepTheSanitizersReport) {
  proc::Child child;
  StartAgent(&child);
  ASSERT_TRUE(CatchesSignal(child.pid, SIGTERM, 5000));
  EXPECT_EQ(kSanitized, CatchesSignal(child.pid, SIGSEGV, 0));
  kill(child.pid, SIGSEGV);
  int status = child.Wait(10000);
  ASSERT_NE(-1, status);
  if (kSanitized) {
    EXPECT_NE(std::string::npos, child.Stderr().find("AddressSanitizer")) << child.Stderr();
  } else {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
  }
}

}  // namespace
