// Process tests of an odbc_agent whose application dies: a libzapi application (zapitest) killed
// in a long PostgreSQL query, or in the middle of a block fetch, leaves neither the agent process
// nor its database session once the query has ended and the grace period has passed.
// Compiled apart from the system's RPC headers: the test speaks through libtirpc only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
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
        << "Password=\nUseDeclareFetch=1\nFetch=100\n";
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
  void StartAgentAndBroker() {
    proc::Options options;
    options.args = {"+loglevel", "6", "+logfile", dir_ + "/agent.log"};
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
      args.database = "pg";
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
        << "[pg]\nHost=127.0.0.1\nServerType=odbc\nDatabase=pg\nUserName=postgres\n";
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

}  // namespace
