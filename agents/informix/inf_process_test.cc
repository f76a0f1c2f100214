// Process tests of inf_agent: the broker stand-in maps the agent over a stand-in database, the
// call log of the separate process, a refused second database, and the end on SIGTERM.
// Compiled apart from the system's RPC headers: it speaks through libtirpc only.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "broker_xdr.h"
#include "platform/esql/esql_fixture.h"
#include "agents/common/agent_process_support.h"
#include "process_util.h"
#include "tirpc_client.h"

namespace {

using agenttest::BrokerLink;
using agenttest::ClientGuard;
using agenttest::FetchLines;

const char kAgent[] = QOR_INF_AGENT;

int Count(const std::string &text, const std::string &prefix) {
  int n = 0;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) n += line.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
  return n;
}

class InfAgentProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = proc::TempDir();
    ASSERT_FALSE(dir_.empty());
    setenv(ESQL_DIR_VARIABLE, dir_.c_str(), 1);
    ASSERT_EQ(esql_fixture_create_database("stores", ESQL_LOGGING), 0);
    ASSERT_EQ(esql_fixture_create_database("other", 0), 0);
    std::string out;
    ASSERT_EQ(proc::Run("sqlite3 '" + dir_ + "/stores.db' \"CREATE TABLE t (id INTEGER, name VARCHAR(12)); "
                        "INSERT INTO t VALUES (1, 'one'), (2, NULL), (3, 'three');\"", &out),
              0)
        << out;
  }
  void TearDown() override {
    std::string out;
    proc::Run("rm -rf '" + dir_ + "'", &out);
  }
  std::vector<std::string> AgentEnv() {
    return {"QOR_ESQL_DIR=" + dir_, "QOR_ESQL_CALL_LOG=" + dir_ + "/calls.log"};
  }
  void Open(tdc::Client *client, const std::string &database, uint32_t *connection, uint32_t *cursor) {
    tdc::Handle server = tdc::Server(client, "", "informix");
    ASSERT_TRUE(server.ok);
    ASSERT_EQ(server.code, 0);
    tdc::ConnectArgs args;
    args.server_type = "informix";
    args.database = database;
    tdc::ConnectResult connect = tdc::Connect(client, server.handle, args);
    ASSERT_TRUE(connect.ok);
    ASSERT_EQ(connect.code, 0);
    *connection = connect.handle;
    tdc::Handle c = tdc::Cursor(client, connect.handle);
    ASSERT_EQ(c.code, 0);
    *cursor = c.handle;
  }
  std::string dir_;
};

TEST_F(InfAgentProcess, BrokerMapsTheAgentOverAStandInDatabase) {
  std::string config = dir_ + "/qorrqb.ini";
  std::ofstream(config) << "[Broker]\nAddress = 127.0.0.1\n\n[Agents]\ninformix = " << kAgent
                        << " +loglevel 7 +logfile " << dir_ << "/agent.log\n";
  BrokerLink broker;
  ASSERT_TRUE(broker.Start(config, dir_ + "/ports", dir_ + "/broker.log", AgentEnv())) << broker.broker.Stderr();
  BrkMapReply reply{};
  ASSERT_TRUE(broker.Map("informix", "stores", "pw", &reply));
  ASSERT_EQ(reply.status, 0) << (reply.message ? reply.message : "");
  tdc::Client *client = tdc::ConnectTcp(reply.port);
  ClientGuard guard(client);
  ASSERT_NE(client, nullptr);
  tdc::Handle cursor = tdc::Cursor(client, reply.connection);
  ASSERT_EQ(cursor.code, 0);
  ASSERT_EQ(tdc::Prepare(client, cursor.handle, "SELECT id, name FROM t ORDER BY id").code, 0);
  ASSERT_EQ(tdc::Execute(client, cursor.handle).code, 0);
  std::vector<std::string> rows;
  for (int i = 0; i < 10; i++) {
    tdc::FetchResult part = tdc::Fetch(client, cursor.handle, 2);
    ASSERT_TRUE(part.ok);
    ASSERT_EQ(part.code, 0);
    if (part.rows.empty()) break;
    for (const std::string &line : FetchLines(part)) rows.push_back(line);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"1|one", "2|<null>", "3|three"}));
  // Row by row in the agent's process: three rows and one FETCH answering the end.
  std::string calls = proc::ReadFile(dir_ + "/calls.log");
  EXPECT_EQ(Count(calls, "FETCH"), 4) << calls;
  // A failing statement: the Informix text with its code and SQLSTATE reaches the client.
  EXPECT_EQ(tdc::Prepare(client, cursor.handle, "SELECT x FROM nowhere").code, 10);
  tdc::ErrInfoResult errors = tdc::ErrInfo(client, cursor.handle);
  ASSERT_EQ(errors.texts.size(), 1u);
  std::string text = errors.texts[0].value_or("");
  EXPECT_EQ(text.rfind("[Informix Server]", 0), 0u) << text;
  EXPECT_NE(text.find("nowhere"), std::string::npos) << text;
  EXPECT_NE(text.find("(-206)[SQLSTATE:S0002]"), std::string::npos) << text;
  EXPECT_EQ(errors.native, -206);
  guard.client = nullptr;
  tdc::Destroy(client);
  EXPECT_EQ(broker.Unmap(&reply), 0);
  EXPECT_EQ(proc::ReadFile(dir_ + "/agent.log").find("pw"), std::string::npos);
}

TEST_F(InfAgentProcess, SecondDatabaseRefusedAndSigtermEndsTheAgent) {
  proc::Child child;
  proc::Options options;
  options.env = AgentEnv();
  options.args = {"+noautocommit", "+debug"};
  ASSERT_TRUE(proc::Start(kAgent, options, &child));
  tdc::Client *client = tdc::ConnectTcp(child.tcp_port);
  ClientGuard guard(client);
  ASSERT_NE(client, nullptr) << child.Stderr();
  uint32_t connection = 0, cursor = 0;
  Open(client, "stores", &connection, &cursor);
  ASSERT_EQ(tdc::Prepare(client, cursor, "INSERT INTO t VALUES (4, 'four')").code, 0);
  ASSERT_EQ(tdc::Execute(client, cursor).code, 0);
  // One database per process: another one is refused with 08004.
  tdc::Handle server = tdc::Server(client, "", "informix");
  tdc::ConnectArgs args;
  args.database = "other";
  tdc::ConnectResult refused = tdc::Connect(client, server.handle, args);
  ASSERT_TRUE(refused.ok);
  EXPECT_EQ(refused.code, 53);
  ASSERT_TRUE(refused.message.has_value());
  EXPECT_NE(refused.message->find("[SQLSTATE:08004]"), std::string::npos) << *refused.message;
  EXPECT_NE(child.Stderr().find("attached to the wrong agent -- contact the administrator"), std::string::npos);
  guard.client = nullptr;
  tdc::Destroy(client);

  ASSERT_EQ(kill(child.pid, SIGTERM), 0);
  int status = child.Wait(20000);
  ASSERT_NE(status, -1) << "the agent did not end";
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << child.Stderr();
  EXPECT_NE(child.Stderr().find("server shutting down"), std::string::npos) << child.Stderr();
  EXPECT_EQ(child.Stderr().find("ERROR: AddressSanitizer"), std::string::npos) << child.Stderr();
  // The manual-commit work never committed is gone with the session.
  std::string out;
  ASSERT_EQ(proc::Run("sqlite3 '" + dir_ + "/stores.db' 'SELECT count(*) FROM t;'", &out), 0);
  EXPECT_EQ(out, "3\n");
}

// One session of an agent of its own: the agent process, its link, a connection and a cursor.
struct Session {
  proc::Child child;
  tdc::Client *client = nullptr;
  uint32_t connection = 0, cursor = 0;
  ~Session() {
    if (client != nullptr) tdc::Destroy(client);
  }
  int Run(const std::string &sql) {
    tdc::Code prepared = tdc::Prepare(client, cursor, sql);
    if (prepared.code != 0) return prepared.code;
    return tdc::Execute(client, cursor).code;
  }
  int Commit() { return tdc::CallHandle(client, 22, connection).code; }
};

// Two agents on one ANSI database, each the other's judge of what is locked when: a read holds
// its lock until its reader commits, after which the other's change goes through at once; a
// COMMIT that fails on the other's lock keeps its work, and the retried one stores every row
// reported as done.
TEST_F(InfAgentProcess, TwoAgentsOnAnAnsiDatabaseReadLocksEndWithTheCommit) {
  ASSERT_EQ(esql_fixture_create_database("ansi", ESQL_ANSI), 0);
  std::string out;
  ASSERT_EQ(proc::Run("sqlite3 '" + dir_ + "/ansi.db' \"CREATE TABLE t (id INTEGER);\"", &out), 0) << out;
  Session reader, writer;
  for (Session *session : {&reader, &writer}) {
    proc::Options options;
    options.env = AgentEnv();
    options.args = {"+noautocommit"};
    ASSERT_TRUE(proc::Start(kAgent, options, &session->child));
    session->client = tdc::ConnectTcp(session->child.tcp_port);
    ASSERT_NE(session->client, nullptr) << session->child.Stderr();
    Open(session->client, "ansi", &session->connection, &session->cursor);
  }
  auto timed = [](const std::function<int()> &call, double *seconds) {
    auto start = std::chrono::steady_clock::now();
    int code = call();
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return code;
  };
  // The reader's closed SELECT keeps its lock until the reader commits.
  ASSERT_EQ(reader.Run("SELECT id FROM t"), 0);
  tdc::FetchResult rows = tdc::Fetch(reader.client, reader.cursor, 10);
  ASSERT_TRUE(rows.ok);
  ASSERT_EQ(tdc::CallHandle(reader.client, 21, reader.cursor).code, 0);
  ASSERT_EQ(writer.Run("INSERT INTO t VALUES (1)"), 0);
  EXPECT_NE(writer.Commit(), 0);  // the reader's lock
  tdc::ErrInfoResult errors = tdc::ErrInfo(writer.client, writer.connection);
  ASSERT_FALSE(errors.texts.empty());
  EXPECT_NE(errors.texts[0].value_or("").find("(-9000)"), std::string::npos) << errors.texts[0].value_or("");
  // The work stays pending and the connection usable.
  ASSERT_EQ(writer.Run("INSERT INTO t VALUES (2)"), 0);
  ASSERT_EQ(reader.Commit(), 0);
  double seconds = 0;
  EXPECT_EQ(timed([&] { return writer.Commit(); }, &seconds), 0);
  EXPECT_LT(seconds, 1.5);  // at once, not after a wait for the lock
  ASSERT_EQ(proc::Run("sqlite3 '" + dir_ + "/ansi.db' 'SELECT group_concat(id) FROM t;'", &out), 0);
  EXPECT_EQ(out, "1,2\n");
  // Now the other way round: the writer reads, commits, and the reader's change goes through.
  ASSERT_EQ(writer.Run("SELECT id FROM t"), 0);
  ASSERT_TRUE(tdc::Fetch(writer.client, writer.cursor, 10).ok);
  ASSERT_EQ(tdc::CallHandle(writer.client, 21, writer.cursor).code, 0);
  ASSERT_EQ(writer.Commit(), 0);
  ASSERT_EQ(reader.Run("INSERT INTO t VALUES (3)"), 0);
  EXPECT_EQ(timed([&] { return reader.Commit(); }, &seconds), 0);
  EXPECT_LT(seconds, 1.5);
  ASSERT_EQ(proc::Run("sqlite3 '" + dir_ + "/ansi.db' 'SELECT count(*) FROM t;'", &out), 0);
  EXPECT_EQ(out, "3\n");
}

}  // namespace
