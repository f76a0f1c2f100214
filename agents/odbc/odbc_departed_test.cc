// Process tests of an odbc_agent whose application dies: a libzapi application (zapitest) killed
// in a long PostgreSQL query, in the middle of a block fetch, or holding a row lock with a silent
// stranger on the agent's port, leaves neither the agent process nor its database session once
// the query has ended and the grace period has passed; links that open sessions and go leave
// nothing behind while the application stays.
// Compiled apart from the system's RPC headers: the test speaks through libtirpc only.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "agents/common/agent_process_support.h"
#include "mapsv_peer.h"
#include "process_util.h"
#include "testing/pg_cluster.h"
#include "tirpc_client.h"

namespace {

using agenttest::ClientGuard;

const char kAgent[] = QOR_ODBC_AGENT;
const char kZapitest[] = QOR_ZAPITEST;
const char kPsqlOdbc[] = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so";
const char kSqliteDriver[] = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
constexpr int kGraceSeconds = 3;

// zapitest on pipes: its commands are written to its standard input, which stays open, and its
// standard output is read only when the test wants, so that the application can be stopped in
// the middle of printing a result. Killed and reaped at the latest when this goes.
class Application {
 public:
  Application(const std::string &zapi_ini, const std::string &stderr_path) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err >= 0) dup2(err, 2);
      close_range(3, ~0U, 0);
      setenv("ZAPIINI", zapi_ini.c_str(), 1);
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      execl(kZapitest, kZapitest, static_cast<char *>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~Application() {
    Kill();
    if (input_ >= 0) close(input_);
    if (output_ >= 0) close(output_);
  }
  Application(const Application &) = delete;
  Application &operator=(const Application &) = delete;

  bool Send(const std::string &line) {
    std::string text = line + "\n";
    return write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // Reads its output until at least `bytes` have come or `millis` have passed; all read so far.
  const std::string &ReadAtLeast(size_t bytes, int millis) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
    while (output_text_.size() < bytes && std::chrono::steady_clock::now() < end) {
      struct pollfd pfd = {output_, POLLIN, 0};
      if (poll(&pfd, 1, 100) != 1) continue;
      char chunk[4096];
      ssize_t got = read(output_, chunk, sizeof chunk);
      if (got <= 0) break;
      output_text_.append(chunk, static_cast<size_t>(got));
    }
    return output_text_;
  }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string output_text_;
};

class DepartedClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cluster_ = new qor_pg::Cluster;
    cluster_->Start(&error_);
  }
  static void TearDownTestSuite() {
    delete cluster_;
    cluster_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(cluster_->running()) << error_;
    dir_ = proc::TempDir();
    ASSERT_FALSE(dir_.empty());
    // Declare-fetch keeps the query's portal open in the back end between the client's blocks,
    // so an application gone mid-fetch leaves a transaction that only the agent can end.
    std::ofstream(dir_ + "/odbc.ini")
        << "[pg]\nDriver=" << kPsqlOdbc << "\nServername=" << cluster_->socket_dir()
        << "\nPort=" << cluster_->port() << "\nDatabase=postgres\nUsername=postgres\n"
        << "Password=\nUseDeclareFetch=1\nFetch=100\n"
        << "[lite]\nDriver=" << kSqliteDriver << "\nDatabase=" << dir_ << "/lite.db\n";
    std::ofstream(dir_ + "/odbcinst.ini") << "";
    std::ofstream(dir_ + "/qor.ini") << "[Agent]\nGracePeriod=" << kGraceSeconds << "\n";
    cluster_->Psql("SELECT 1");
  }
  void TearDown() override {
    if (peer_.pid > 0) mapsv_peer::Stop(&peer_);
    std::string out;
    proc::Run("rm -rf '" + dir_ + "'", &out);
  }

  // The agent on inherited sockets, with a connection to the data source opened in it the way
  // the broker opens one, and a broker that maps the application to that connection. The link
  // that opened the connection is closed again, as the broker's is.
  void StartAgentAndBroker(const std::string &dsn = "pg", std::vector<std::string> extra = {}) {
    proc::Options options;
    options.args = {"+loglevel", "6", "+logfile", dir_ + "/agent.log"};
    options.args.insert(options.args.end(), extra.begin(), extra.end());
    options.env = {"ODBCINI=" + dir_ + "/odbc.ini", "ODBCSYSINI=" + dir_,
                   "QORCONFIG=" + dir_ + "/qor.ini", "ASAN_OPTIONS=detect_leaks=0"};
    ASSERT_TRUE(proc::Start(kAgent, options, &agent_));
    ASSERT_TRUE(proc::WaitForText(dir_ + "/agent.log", "server started", 10000));
    uint32_t connection = 0;
    {
      ClientGuard broker_link(tdc::ConnectTcp(agent_.tcp_port));
      ASSERT_NE(nullptr, broker_link.client);
      tdc::Handle server = tdc::Server(broker_link.client, "", "odbc");
      ASSERT_EQ(0, server.code);
      tdc::ConnectArgs args;
      args.server_type = "odbc";
      args.database = dsn;
      args.user = "postgres";
      args.password = "";
      tdc::ConnectResult connect = tdc::Connect(broker_link.client, server.handle, args);
      ASSERT_TRUE(connect.ok);
      ASSERT_EQ(0, connect.code);
      connection = connect.handle;
    }
    mapsv_peer::Options broker;
    mapsv_peer::Reply reply;
    reply.port = agent_.tcp_port;
    reply.connection = connection;
    reply.mapping = 0x0B000001u;
    broker.replies = {reply};
    broker.record_path = dir_ + "/broker.record";
    ASSERT_TRUE(mapsv_peer::Start(broker, &peer_));
    std::ofstream(dir_ + "/zapi.ini")
        << "[Protocol TCP]\nBrokerPort=" << peer_.udp_port << "\n"
        << "[Communications]\nBrokerTimeout=5\nRetryTimeout=1\nReceiveTimeout=120\n"
        << "[" << dsn << "]\nHost=127.0.0.1\nServerType=odbc\nDatabase=" << dsn
        << "\nUserName=postgres\n";
  }

  // The back ends of client sessions other than psql's own.
  std::string ClientBackends() {
    return cluster_->Psql(
        "SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client backend' AND "
        "pid <> pg_backend_pid()");
  }

  // Polls psql until the query text is running in some back end; its pid, or "" on time-out.
  std::string WaitForQuery(const std::string &pattern, int millis) {
    for (int waited = 0; waited < millis; waited += 100) {
      std::string pid = cluster_->Psql(
          "SELECT pid FROM pg_stat_activity WHERE query LIKE '" + pattern +
          "' AND pid <> pg_backend_pid()");
      while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
      if (!pid.empty()) return pid;
      usleep(100 * 1000);
    }
    return "";
  }

  // After the application is gone: the agent ends by itself with status 0 once the grace period
  // has passed, logs why, and its back end is gone.
  void ExpectAgentAndSessionGone(int millis) {
    int status = agent_.Wait(millis);
    ASSERT_NE(-1, status) << "the agent outlived its application";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string log = proc::ReadFile(dir_ + "/agent.log");
    EXPECT_NE(std::string::npos,
              log.find("no client link for " + std::to_string(kGraceSeconds) +
                       " s: 1 connection(s) ended"))
        << log;
    std::string left;
    for (int i = 0; i < 50; ++i) {
      left = ClientBackends();
      if (left == "0\n" || left == "0") break;
      usleep(100 * 1000);
    }
    EXPECT_TRUE(left == "0\n" || left == "0") << "back ends left: " << left;
  }

  static qor_pg::Cluster *cluster_;
  static std::string error_;
  std::string dir_;
  proc::Child agent_;
  mapsv_peer::Peer peer_;
};

qor_pg::Cluster *DepartedClient::cluster_ = nullptr;
std::string DepartedClient::error_;

TEST_F(DepartedClient, KilledDuringALongQuery) {
  StartAgentAndBroker();
  if (HasFatalFailure()) return;
  Application app(dir_ + "/zapi.ini", dir_ + "/app.err");
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.Send("DSN=pg"));
  ASSERT_TRUE(app.Send("SELECT pg_sleep(5) AS slept"));
  auto begun = std::chrono::steady_clock::now();
  ASSERT_NE("", WaitForQuery("%pg_sleep(5)%", 15000)) << proc::ReadFile(dir_ + "/app.err");
  app.Kill();
  // The agent is inside the query: it stays until the query ends, then for the grace period.
  usleep(1000 * 1000);
  EXPECT_TRUE(agent_.Running()) << "ended before the query and the grace period were over";
  ExpectAgentAndSessionGone(5000 + (kGraceSeconds + 15) * 1000);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  printf("agent gone %.1f s after the query began (5 s query, %d s grace)\n", took, kGraceSeconds);
}

TEST_F(DepartedClient, KilledInTheMiddleOfABlockFetch) {
  StartAgentAndBroker();
  if (HasFatalFailure()) return;
  Application app(dir_ + "/zapi.ini", dir_ + "/app.err");
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.Send("DSN=pg"));
  ASSERT_TRUE(app.Send("SELECT i, repeat('x', 100) AS filler FROM generate_series(1, 300000) i"));
  // Some blocks have arrived and been printed; the rest of the result is still open.
  std::string seen = app.ReadAtLeast(20000, 15000);
  ASSERT_GE(seen.size(), 20000u) << proc::ReadFile(dir_ + "/app.err");
  std::string open_sessions = ClientBackends();
  EXPECT_TRUE(open_sessions == "1\n" || open_sessions == "1") << open_sessions;
  app.Kill();
  ExpectAgentAndSessionGone((kGraceSeconds + 15) * 1000);
}

// Descriptors of a process, and those naming a file whose path holds `part`.
int CountDescriptors(pid_t pid, const std::string &part = "") {
  std::string out;
  proc::Run("ls -l /proc/" + std::to_string(pid) + "/fd", &out);
  std::istringstream lines(out);
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" -> ") == std::string::npos) continue;
    if (part.empty() || line.find(part) != std::string::npos) ++count;
  }
  return count;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Whether the application's output shows `text` within `millis`.
bool Shows(Application *app, const std::string &text, int millis) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
  while (std::chrono::steady_clock::now() < end) {
    const std::string &seen = app->ReadAtLeast(0, 100);
    if (seen.find(text) != std::string::npos) return true;
    app->ReadAtLeast(seen.size() + 1, 200);
  }
  return app->ReadAtLeast(0, 0).find(text) != std::string::npos;
}

// 50 links each open a session on the SQLite data source (half of them run a statement) and
// close: a grace period later the agent holds no more SQLite files or descriptors than before,
// while the application stays connected and is served.
TEST_F(DepartedClient, LinksThatOpenSessionsAndLeaveLeaveNothing) {
  StartAgentAndBroker("lite");
  if (HasFatalFailure()) return;
  Application app(dir_ + "/zapi.ini", dir_ + "/app.err");
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.Send("DSN=lite"));
  ASSERT_TRUE(app.Send("SELECT 41 AS first_answer"));
  ASSERT_TRUE(Shows(&app, "first_answer", 10000)) << proc::ReadFile(dir_ + "/app.err");
  usleep(300 * 1000);
  const int files = CountDescriptors(agent_.pid, "lite.db");
  const int descriptors = CountDescriptors(agent_.pid);
  ASSERT_GE(files, 1);

  for (int i = 0; i < 50; ++i) {
    ClientGuard link(tdc::ConnectTcp(agent_.tcp_port));
    ASSERT_NE(nullptr, link.client);
    tdc::Handle server = tdc::Server(link.client, "", "odbc");
    ASSERT_EQ(0, server.code);
    tdc::ConnectArgs args;
    args.server_type = "odbc";
    args.database = "lite";
    tdc::ConnectResult connect = tdc::Connect(link.client, server.handle, args);
    ASSERT_EQ(0, connect.code);
    if (i % 2 == 0) {
      tdc::Handle cursor = tdc::Cursor(link.client, connect.handle);
      EXPECT_EQ(0, tdc::Prepare(link.client, cursor.handle, "SELECT 1").code);
      EXPECT_EQ(0, tdc::Execute(link.client, cursor.handle).code);
    }
  }
  EXPECT_GE(CountDescriptors(agent_.pid, "lite.db"), files + 40) << "sessions opened no files";
  auto closed = std::chrono::steady_clock::now();
  int now_files = -1, now_descriptors = -1;
  while (SecondsSince(closed) < kGraceSeconds + 5) {
    now_files = CountDescriptors(agent_.pid, "lite.db");
    now_descriptors = CountDescriptors(agent_.pid);
    if (now_files == files && now_descriptors == descriptors) break;
    usleep(100 * 1000);
  }
  double took = SecondsSince(closed);
  EXPECT_EQ(files, now_files);
  EXPECT_EQ(descriptors, now_descriptors);
  printf("50 departed links: agent back to %d SQLite files, %d descriptors %.1f s after (grace "
         "%d s)\n", now_files, now_descriptors, took, kGraceSeconds);
  EXPECT_TRUE(agent_.Running());
  ASSERT_TRUE(app.Send("SELECT 42 AS second_answer"));
  EXPECT_TRUE(Shows(&app, "second_answer", 10000)) << proc::ReadFile(dir_ + "/app.err");
}

// An application updates a row without committing and is killed while a stranger sits silent on
// the agent's port: the lock is released (and the agent ends) within the grace period plus the
// idle time-out.
TEST_F(DepartedClient, KilledHoldingALockWithASilentStranger) {
  constexpr int kIdleSeconds = 4;
  std::ofstream(dir_ + "/qor.ini", std::ios::app) << "IdleTimeout=" << kIdleSeconds << "\n";
  cluster_->Psql("DROP TABLE IF EXISTS held; CREATE TABLE held (id int PRIMARY KEY, v int); "
                 "INSERT INTO held VALUES (1, 0)");
  StartAgentAndBroker("pg", {"+noautocommit"});
  if (HasFatalFailure()) return;
  Application app(dir_ + "/zapi.ini", dir_ + "/app.err");
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.Send("DSN=pg"));
  ASSERT_TRUE(app.Send("UPDATE held SET v = v + 1 WHERE id = 1"));
  std::string holder;
  for (int waited = 0; waited < 15000 && holder.empty(); waited += 100) {
    holder = cluster_->Psql("SELECT pid FROM pg_stat_activity WHERE state = 'idle in transaction' "
                            "AND query LIKE 'UPDATE held%'");
    while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
    if (holder.empty()) usleep(100 * 1000);
  }
  ASSERT_FALSE(holder.empty()) << proc::ReadFile(dir_ + "/app.err");

  int stranger = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sin.sin_port = htons(static_cast<uint16_t>(agent_.tcp_port));
  ASSERT_EQ(0, connect(stranger, reinterpret_cast<sockaddr *>(&sin), sizeof sin));
  usleep(200 * 1000);
  app.Kill();
  auto killed = std::chrono::steady_clock::now();
  std::string updated;
  while (SecondsSince(killed) < kGraceSeconds + kIdleSeconds + 10) {
    updated = cluster_->Psql("SET lock_timeout = '200ms'; "
                             "UPDATE held SET v = 100 WHERE id = 1 RETURNING v");
    if (updated.find("100") != std::string::npos) break;
    usleep(100 * 1000);
  }
  double took = SecondsSince(killed);
  EXPECT_NE(std::string::npos, updated.find("100")) << "the row stayed locked";
  EXPECT_LT(took, kGraceSeconds + kIdleSeconds + 2.0);
  printf("lock released %.1f s after the kill (grace %d s, idle time-out %d s)\n", took,
         kGraceSeconds, kIdleSeconds);
  int status = agent_.Wait(10000);
  EXPECT_NE(-1, status) << "the silent stranger kept the agent";
  close(stranger);
}

}  // namespace
