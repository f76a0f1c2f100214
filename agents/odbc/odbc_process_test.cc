// Process tests of odbc_agent: the documented link, the broker stand-in mapping the agent over a
// SQLite file, a PostgreSQL session ended amid a transaction, and the agent's end on SIGTERM.
// Compiled apart from the system's RPC headers: it speaks through libtirpc only.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "broker_xdr.h"
#include "agents/common/agent_process_support.h"
#include "agents/common/agent_text_support.h"
#include "process_util.h"
#include "testing/pg_cluster.h"
#include "tirpc_client.h"
#include "testing/sanitized.h"

namespace {

using agenttest::BrokerLink;
using agenttest::ClientGuard;
using agenttest::FetchLines;
using agenttest::SplitLines;

const char kAgent[] = QOR_ODBC_AGENT;
const char kSqliteDriver[] = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

std::string Slurp(const std::string &path) { return proc::ReadFile(path); }

// A scratch directory with a SQLite file of three rows and an ODBCINI file naming it "sqlite".
class AgentProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = proc::TempDir();
    ASSERT_FALSE(dir_.empty());
    db_ = dir_ + "/sample.db";
    odbcini_ = dir_ + "/odbc.ini";
    std::ofstream(odbcini_) << "[sqlite]\nDriver=" << kSqliteDriver << "\nDatabase=" << db_
                            << "\n\n[nodriver]\nDriver=" << dir_ << "/missing.so\n\n";
    std::ofstream(dir_ + "/odbcinst.ini") << "";
    ASSERT_EQ(Sqlite3("CREATE TABLE t (id INTEGER, name VARCHAR(12), price DECIMAL(6,2));"
                      "INSERT INTO t VALUES (1, 'one', 1.25), (2, NULL, 2.5), (3, 'three', NULL);"),
              "");
  }
  void TearDown() override {
    std::string out;
    proc::Run("rm -rf '" + dir_ + "'", &out);
  }
  std::string Sqlite3(const std::string &sql) {
    std::ofstream(dir_ + "/q.sql") << ".nullvalue '<null>'\n" << sql << "\n";
    std::string out;
    EXPECT_EQ(proc::Run("sqlite3 -batch '" + db_ + "' < '" + dir_ + "/q.sql'", &out), 0) << out;
    return out;
  }
  // The environment an agent needs to find its data sources; leak reports of the sanitizer
  // build cover the driver manager's and drivers' process-long caches, so they are left out.
  std::vector<std::string> AgentEnv() {
    return {"ODBCINI=" + odbcini_, "ODBCSYSINI=" + dir_, "ASAN_OPTIONS=detect_leaks=0"};
  }
  // Server, Connect to the data source and a cursor, on a running agent.
  void Open(tdc::Client *client, const std::string &dsn, uint32_t *connection, uint32_t *cursor) {
    tdc::Handle server = tdc::Server(client, "", "odbc");
    ASSERT_TRUE(server.ok);
    ASSERT_EQ(server.code, 0);
    tdc::ConnectArgs args;
    args.server_type = "odbc";
    args.database = dsn;
    args.user = "postgres";
    args.password = "";
    tdc::ConnectResult connect = tdc::Connect(client, server.handle, args);
    ASSERT_TRUE(connect.ok);
    ASSERT_EQ(connect.code, 0);
    *connection = connect.handle;
    tdc::Handle c = tdc::Cursor(client, connect.handle);
    ASSERT_TRUE(c.ok);
    ASSERT_EQ(c.code, 0);
    *cursor = c.handle;
  }

  std::string dir_, db_, odbcini_;
};

TEST_F(AgentProcess, ObjectLeavesTheOdbcCallsUndefinedAndTheDocumentedLinkRuns) {
  std::string nm;
  ASSERT_EQ(proc::Run(std::string("nm '") + QOR_ODBC_AGENT_OBJECT + "'", &nm), 0);
  for (const char *call : {"SQLConnect", "SQLAllocEnv", "SQLExtendedFetch", "SQLError",
                           "SQLGetFunctions", "SQLBindParameter", "SQLTables"}) {
    EXPECT_TRUE(std::regex_search(nm, std::regex(std::string("\\n *U ") + call + "\\n")))
        << call << " is not left undefined";
  }
  EXPECT_FALSE(std::regex_search(nm, std::regex("\\n[0-9a-f]+ [TtDd] SQL[A-Z]")))
      << "the object defines an ODBC call itself";
  EXPECT_TRUE(std::regex_search(nm, std::regex("\\n[0-9a-f]+ T main\\n")));
  EXPECT_TRUE(std::regex_search(nm, std::regex("\\n[0-9a-f]+ T DRV_Init\\n")));

  // The one link command of the README, run as written (this build adds its sanitizer runtime).
  std::smatch match;
  std::string readme = Slurp(QOR_ODBC_README);
  ASSERT_TRUE(std::regex_search(readme, match, std::regex("\\n    (c\\+\\+ [^\\n]*)\\n"))) << readme;
  std::string command = match[1].str();
  EXPECT_EQ(command, "c++ -o odbc_agent odbc_agent.o -lodbc");
  command.replace(0, 3, std::string(QOR_CXX) + " " + QOR_LINK_FLAGS);
  std::string out;
  ASSERT_EQ(proc::Run("ln -s '" + std::string(QOR_ODBC_AGENT_OBJECT) + "' '" + dir_ +
                          "/odbc_agent.o' && cd '" + dir_ + "' && " + command + " 2>&1",
                      &out),
            0)
      << out;

  proc::Child child;
  proc::Options options;
  options.env = AgentEnv();
  ASSERT_TRUE(proc::Start(dir_ + "/odbc_agent", options, &child));
  tdc::Client *client = tdc::ConnectTcp(child.tcp_port);
  ClientGuard guard(client);
  ASSERT_NE(client, nullptr) << child.Stderr();
  uint32_t connection = 0, cursor = 0;
  Open(client, "sqlite", &connection, &cursor);
  EXPECT_EQ(tdc::Prepare(client, cursor, "SELECT count(*) FROM t").code, 0);
  EXPECT_EQ(tdc::Execute(client, cursor).code, 0);
  EXPECT_EQ(FetchLines(tdc::Fetch(client, cursor, 10)), std::vector<std::string>{"3"});
  guard.client = nullptr;
  tdc::Destroy(client);
}

// The broker stand-in starts odbc_agent for a map request; the rows come back as sqlite3 gives them.
TEST_F(AgentProcess, BrokerMapsTheAgentOverASqliteFile) {
  std::string config = dir_ + "/qorrqb.ini";
  std::string portfile = dir_ + "/ports";
  std::ofstream(config) << "[Broker]\nAddress = 127.0.0.1\n\n[Agents]\nodbc = " << kAgent
                        << " +loglevel 7 +logfile " << dir_ << "/agent.log\n";
  BrokerLink broker;
  ASSERT_TRUE(broker.Start(config, portfile, dir_ + "/broker.log", AgentEnv(), true))
      << broker.broker.Stderr();
  BrkMapReply reply{};
  ASSERT_TRUE(broker.Map("odbc", "sqlite", "secret-word", &reply));
  ASSERT_EQ(reply.status, 0) << (reply.message ? reply.message : "");

  tdc::Client *client = tdc::ConnectTcp(reply.port);
  ClientGuard guard(client);
  ASSERT_NE(client, nullptr);
  tdc::Handle cursor = tdc::Cursor(client, reply.connection);
  ASSERT_EQ(cursor.code, 0);
  ASSERT_EQ(tdc::Prepare(client, cursor.handle, "SELECT id, name, price FROM t ORDER BY id").code, 0);
  ASSERT_EQ(tdc::Execute(client, cursor.handle).code, 0);
  std::vector<std::string> rows;
  for (int i = 0; i < 10; i++) {
    tdc::FetchResult part = tdc::Fetch(client, cursor.handle, 2);
    ASSERT_TRUE(part.ok);
    ASSERT_EQ(part.code, 0);
    if (part.rows.empty()) break;
    for (const std::string &line : FetchLines(part)) rows.push_back(line);
  }
  EXPECT_EQ(rows, SplitLines(Sqlite3("SELECT id, name, price FROM t ORDER BY id;")));
  // A failing statement: the driver's text reaches the client and the agent serves on.
  EXPECT_EQ(tdc::Prepare(client, cursor.handle, "SELECT x FROM nowhere").code, 68);
  tdc::ErrInfoResult errors = tdc::ErrInfo(client, cursor.handle);
  ASSERT_EQ(errors.texts.size(), 1u);
  EXPECT_NE(errors.texts[0].value_or("").find("no such table"), std::string::npos)
      << errors.texts[0].value_or("<none>");
  EXPECT_EQ(tdc::Prepare(client, cursor.handle, "SELECT 1").code, 0);
  guard.client = nullptr;
  tdc::Destroy(client);

  EXPECT_EQ(broker.Unmap(&reply), 0);
  // The password never reaches a log.
  EXPECT_EQ(Slurp(dir_ + "/agent.log").find("secret-word"), std::string::npos);
  EXPECT_EQ(Slurp(dir_ + "/broker.log").find("secret-word"), std::string::npos);
}

// The sample of the main job (demo/setup.sh) served through the broker stand-in.
TEST_F(AgentProcess, DemoSetupServesTheSampleThroughTheBroker) {
  std::string build = std::string(QOR_ODBC_AGENT).substr(0, std::string(QOR_ODBC_AGENT).size() -
                                                                std::string("/agents/odbc/odbc_agent").size());
  std::string out;
  ASSERT_EQ(proc::Run(std::string("bash '") + QOR_ODBC_SOURCE_DIR + "/demo/setup.sh' '" + dir_ +
                          "' '" + build + "'",
                      &out),
            0)
      << out;
  BrokerLink broker;
  ASSERT_TRUE(broker.Start(dir_ + "/broker.ini", dir_ + "/ports", dir_ + "/broker.log",
                           {"ODBCINI=" + dir_ + "/odbc.ini", "ODBCSYSINI=" + dir_,
                            "ASAN_OPTIONS=detect_leaks=0"},
                           false));
  int udp_port = 0;
  std::istringstream(Slurp(dir_ + "/ports")) >> udp_port;
  EXPECT_EQ(std::to_string(udp_port) + "\n", Slurp(dir_ + "/broker-port"));
  EXPECT_NE(Slurp(dir_ + "/zapi.ini").find("ServerType = ODBC"), std::string::npos);
  BrkMapReply reply{};
  ASSERT_TRUE(broker.Map("ODBC", "sample", "", &reply));
  ASSERT_EQ(reply.status, 0) << (reply.message ? reply.message : "");
  tdc::Client *client = tdc::ConnectTcp(reply.port);
  ClientGuard guard(client);
  ASSERT_NE(client, nullptr);
  tdc::Handle cursor = tdc::Cursor(client, reply.connection);
  ASSERT_EQ(tdc::Prepare(client, cursor.handle, "SELECT id, name, quantity, price FROM parts").code, 0);
  ASSERT_EQ(tdc::Execute(client, cursor.handle).code, 0);
  EXPECT_EQ(FetchLines(tdc::Fetch(client, cursor.handle, 100)),
            (std::vector<std::string>{"1|bolt|120|0.25", "2|nut|300|0.1", "3|washer|<null>|0.05",
                                      "4|bracket|12|4.75"}));
  guard.client = nullptr;
  tdc::Destroy(client);
  EXPECT_EQ(broker.Unmap(&reply), 0);
}

// A data source whose driver cannot be loaded: the driver manager's text reaches the client on
// the server handle and the agent serves on.
TEST_F(AgentProcess, BadDataSourceIsReportedAndTheAgentServesOn) {
  proc::Child child;
  proc::Options options;
  options.env = AgentEnv();
  options.args = {"+loglevel", "7", "+logfile", dir_ + "/agent.log"};
  ASSERT_TRUE(proc::Start(kAgent, options, &child));
  // The platform's rpcinfo reaches program 300272 version 2 on both inherited sockets: the agent
  // serves no procedure 0, so it answers "procedure unavailable" rather than "program
  // unavailable" or a version mismatch.
  for (const char *kind : {"tcp", "udp"}) {
    uint16_t port = kind[0] == 't' ? child.tcp_port : child.udp_port;
    std::string out;
    proc::Run("rpcinfo -a 127.0.0.1." + std::to_string(port >> 8) + "." +
                  std::to_string(port & 255) + " -T " + kind + " 300272 2 2>&1",
              &out);
    EXPECT_NE(out.find("RPC: Procedure unavailable"), std::string::npos) << kind << ": " << out;
  }
  tdc::Client *client = tdc::ConnectTcp(child.tcp_port);
  ClientGuard guard(client);
  ASSERT_NE(client, nullptr);
  tdc::Handle server = tdc::Server(client, "", "odbc");
  ASSERT_EQ(server.code, 0);
  tdc::ConnectArgs args;
  args.database = "nodriver";
  tdc::ConnectResult connect = tdc::Connect(client, server.handle, args);
  ASSERT_TRUE(connect.ok);
  EXPECT_EQ(connect.code, 53);
  // The agent core hands the server's texts back with the refused connect.
  ASSERT_TRUE(connect.message.has_value());
  EXPECT_NE(connect.message->find("[unixODBC][Driver Manager]Can't open lib"), std::string::npos)
      << *connect.message;
  EXPECT_NE(Slurp(dir_ + "/agent.log").find("SQLConnect failed"), std::string::npos);
  uint32_t connection = 0, cursor = 0;
  Open(client, "sqlite", &connection, &cursor);
  EXPECT_EQ(tdc::Prepare(client, cursor, "SELECT 1").code, 0);
  guard.client = nullptr;
  tdc::Destroy(client);
  EXPECT_TRUE(child.Running());
}

// EndConnect amid an open PostgreSQL transaction ends the session while the agent runs on; then
// SIGTERM ends the agent with status 0 and "server shutting down".
TEST_F(AgentProcess, PostgresSessionEndsAmidATransactionAndSigtermEndsTheAgent) {
  qor_pg::Cluster cluster;
  std::string error;
  ASSERT_TRUE(cluster.Start(&error)) << error;
  std::ofstream(odbcini_, std::ios::app)
      << "[pg]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so\nServername="
      << cluster.socket_dir() << "\nPort=" << cluster.port() << "\nDatabase=postgres\n\n";
  int status = -1;
  cluster.Psql("CREATE TABLE t (id integer);", &status);
  ASSERT_EQ(status, 0);

  proc::Child child;
  proc::Options options;
  options.env = AgentEnv();
  options.args = {"+noautocommit", "+debug"};
  ASSERT_TRUE(proc::Start(kAgent, options, &child));
  tdc::Client *client = tdc::ConnectTcp(child.tcp_port);
  ClientGuard guard(client);
  ASSERT_NE(client, nullptr);
  uint32_t connection = 0, cursor = 0;
  Open(client, "pg", &connection, &cursor);
  ASSERT_EQ(tdc::Prepare(client, cursor, "INSERT INTO t VALUES (1)").code, 0);
  ASSERT_EQ(tdc::Execute(client, cursor).code, 0);
  ASSERT_EQ(tdc::Prepare(client, cursor, "SELECT pg_backend_pid()").code, 0);
  ASSERT_EQ(tdc::Execute(client, cursor).code, 0);
  tdc::FetchResult pid = tdc::Fetch(client, cursor, 1);
  ASSERT_EQ(pid.rows.size(), 1u);
  std::string backend = pid.rows[0][0].value_or("0");
  EXPECT_EQ(cluster.Psql("SELECT state FROM pg_stat_activity WHERE pid = " + backend), "idle in transaction");

  EXPECT_EQ(tdc::CallHandle(client, 7, connection).code, 0);  // EndConnect
  std::string left;
  for (int i = 0; i < 50; i++) {
    left = cluster.Psql("SELECT count(*) FROM pg_stat_activity WHERE pid = " + backend);
    if (left == "0") break;
    usleep(100000);
  }
  EXPECT_EQ(left, "0");
  EXPECT_EQ(cluster.Psql("SELECT count(*) FROM t"), "0");
  EXPECT_TRUE(child.Running());
  // The agent serves on: a new connection works.
  uint32_t again = 0, cursor2 = 0;
  Open(client, "pg", &again, &cursor2);
  EXPECT_EQ(tdc::Prepare(client, cursor2, "SELECT 1").code, 0);
  guard.client = nullptr;
  tdc::Destroy(client);

  ASSERT_EQ(kill(child.pid, SIGTERM), 0);
  int wait_status = child.Wait(20000);
  ASSERT_NE(wait_status, -1) << "the agent did not end";
  EXPECT_TRUE(WIFEXITED(wait_status)) << wait_status;
  EXPECT_EQ(WEXITSTATUS(wait_status), 0) << child.Stderr();
  EXPECT_NE(child.Stderr().find("server shutting down"), std::string::npos) << child.Stderr();
  // The termination hook closed the second session too.
  for (int i = 0; i < 50; i++) {
    left = cluster.Psql("SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client backend'"
                        " AND pid <> pg_backend_pid()");
    if (left == "0") break;
    usleep(100000);
  }
  EXPECT_EQ(left, "0");
}

}  // namespace

namespace {

// A memory figure of a process in kB ("VmHWM:" its peak, "VmRSS:" now), or -1.
long StatusKb(pid_t pid, const std::string &field) {
  std::string status = proc::ReadFile("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find(field);
  return at == std::string::npos ? -1 : atol(status.c_str() + at + field.size());
}

// A peer's row count alone does not size a block. Over a TEXT column (no declared size) a Fetch
// of 35,800 rows once asked the driver for more than 2^31 bytes and crashed the agent, and 35,700
// rows kept 2.27 GB. Now each block stays within the reply limit, a short block is not the end
// of the result, and every row arrives as sqlite3 reads it.
TEST_F(AgentProcess, HugeFetchesOverATextColumnStayWithinTheReplyLimit) {
  // 70,000 rows of 300-byte texts (and some NULL and empty ones): 21 MB, more than one reply
  // may hold.
  ASSERT_EQ(Sqlite3("CREATE TABLE big (id INTEGER PRIMARY KEY, pad TEXT);"
                    "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 70000)"
                    " INSERT INTO big SELECT i, printf('%0300d', i) FROM c;"
                    "UPDATE big SET pad = NULL WHERE id % 1000 = 7;"
                    "UPDATE big SET pad = '' WHERE id % 1000 = 8;"),
            "");
  std::vector<std::string> expected = SplitLines(Sqlite3("SELECT id, pad FROM big ORDER BY id;"));
  for (std::string &line : expected)
    if (line.size() > 6 && line.compare(line.size() - 6, 6, "<null>") == 0) line.resize(line.size() - 6);

  proc::Child child;
  proc::Options options;
  options.env = AgentEnv();
  ASSERT_TRUE(proc::Start(kAgent, options, &child));
  tdc::Client *client = tdc::ConnectTcp(child.tcp_port);
  ClientGuard guard(client);
  ASSERT_NE(client, nullptr);
  uint32_t connection = 0, cursor = 0;
  Open(client, "sqlite", &connection, &cursor);
  for (uint16_t asked : {35800, 65535}) {
    SCOPED_TRACE(asked);
    ASSERT_EQ(tdc::Prepare(client, cursor, "SELECT id, pad FROM big ORDER BY id").code, 0);
    ASSERT_EQ(tdc::Execute(client, cursor).code, 0);
    std::vector<std::string> rows;
    size_t short_blocks = 0;
    for (int i = 0; i < 100; i++) {
      tdc::FetchResult part = tdc::Fetch(client, cursor, asked);
      ASSERT_TRUE(part.ok) << child.Stderr();
      ASSERT_EQ(part.code, 0);
      if (part.rows.empty()) break;
      EXPECT_LE(part.rows.size(), asked);
      // No reply holds more than the limit (16 MiB) of 300-byte values.
      EXPECT_LT(part.rows.size() * 300, 17u << 20);
      if (part.rows.size() < asked && rows.size() + part.rows.size() < expected.size()) short_blocks++;
      for (std::string &line : FetchLines(part)) {
        if (line.size() > 6 && line.compare(line.size() - 6, 6, "<null>") == 0) line.resize(line.size() - 6);
        rows.push_back(line);
      }
    }
    // 65,535 such rows are more than one reply holds: the block is short, the result goes on.
    if (asked == 65535) {
      EXPECT_GT(short_blocks, 0u);
    }
    ASSERT_EQ(rows.size(), expected.size());
    EXPECT_TRUE(rows == expected);
    EXPECT_TRUE(child.Running());
  }
  long peak = StatusKb(child.pid, "VmHWM:");
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 1000L * 1024) << "kB";
  // Closing the result gives the memory of its large blocks back.
  long open = StatusKb(child.pid, "VmRSS:");
  EXPECT_EQ(tdc::CallHandle(client, 21, cursor).code, 0);  // Close
  long closed = StatusKb(child.pid, "VmRSS:");
  printf("odbc_agent: peak %ld kB, %ld kB with the result open, %ld kB once it is closed\n", peak,
         open, closed);
  // The sanitizer's allocator keeps freed memory in quarantine and ignores malloc_trim.
  if (!kSanitized) {
    EXPECT_LT(closed, open - 8 * 1024) << "kB";
  }
  // The agent serves on.
  ASSERT_EQ(tdc::Prepare(client, cursor, "SELECT count(*) FROM big").code, 0);
  ASSERT_EQ(tdc::Execute(client, cursor).code, 0);
  EXPECT_EQ(FetchLines(tdc::Fetch(client, cursor, 10)), std::vector<std::string>{"70000"});
  guard.client = nullptr;
  tdc::Destroy(client);
}

}  // namespace
