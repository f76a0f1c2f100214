// Process tests of ora_agent: the broker stand-in maps the agent over a stand-in database, and
// SIGTERM with open connections ends it with every logon logged off. Compiled apart from the
// system's RPC headers: it speaks through libtirpc only.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "broker_xdr.h"
#include "platform/oci/oci.h"
#include "agents/common/agent_process_support.h"
#include "process_util.h"
#include "tirpc_client.h"

namespace {

using agenttest::BrokerLink;
using agenttest::ClientGuard;

// The agent's path, set by the build. One test puts it in the broker's configuration and the other
// starts it directly.
const char kAgent[] = QOR_ORA_AGENT;

// Counts occurrences, moving on one character after each match, so overlapping ones count too. A
// leading newline in the word limits matches to the start of a line.
size_t Count(const std::string &text, const std::string &word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) n++;
  return n;
}

// A stand-in home with SID ORCL, users scott and adams, and a table of three rows.
class OraAgentProcess : public ::testing::Test {
 protected:
  // Fills the database from within the test process, before an agent is started. The home setting
  // is then cleared, and child processes learn the location from AgentEnv.
  void SetUp() override {
    dir_ = proc::TempDir();
    ASSERT_FALSE(dir_.empty());
    home_ = dir_ + "/oci";
    ASSERT_EQ(mkdir(home_.c_str(), 0700), 0);
    oci_set_home(home_.c_str());
    ASSERT_EQ(oci_create_database("ORCL"), 0);
    ASSERT_EQ(oci_create_user("ORCL", "scott", "tiger-9"), 0);
    ASSERT_EQ(oci_create_user("ORCL", "adams", "wood"), 0);
    char path[4096];
    oci_owner_file("ORCL", "SCOTT", path, sizeof path);
    owner_file_ = path;
    OciLogonArea lda;
    OciHostArea hda;
    setenv("ORACLE_SID", "ORCL", 1);
    ASSERT_EQ(orlon(&lda, &hda, "scott", -1, "tiger-9", -1, 0), 0);
    // Each statement gets its own cursor. The second row has a null name and date, so a test can
    // check that nulls survive the trip to the client.
    for (const char *sql :
         {"CREATE TABLE emp (id NUMBER(9), name VARCHAR2(20), hired DATE)",
          "INSERT INTO emp VALUES (1, 'king', TO_DATE('1996-01-31 08:05:00', "
          "'YYYY-MM-DD HH24:MI:SS'))",
          "INSERT INTO emp VALUES (2, NULL, NULL)"}) {
      OciCursorArea cda;
      ASSERT_EQ(oopen(&cda, &lda, nullptr, -1, 20, nullptr, -1), 0);
      ASSERT_EQ(oparse(&cda, sql, -1, 1, 1), 0) << sql;
      ASSERT_EQ(oexec(&cda), 0) << sql;
      oclose(&cda);
    }
    ologof(&lda);
    oci_set_home(nullptr);
  }
  void TearDown() override {
    std::string out;
    proc::Run("rm -rf '" + dir_ + "'", &out);
  }
  // Given to the child process only. The trace variable makes the database library record its
  // calls in calls.log, which the tests search afterwards.
  std::vector<std::string> AgentEnv() {
    return {"QOR_OCI_HOME=" + home_, "ORACLE_SID=ORCL", "QOR_OCI_TRACE=" + dir_ + "/calls.log"};
  }
  // Looks into the owner's file without going through the agent. The statement sits in double
  // quotes for the shell, so it may use single quotes but not double ones.
  std::string Sqlite3(const std::string &sql) {
    std::string out;
    EXPECT_EQ(proc::Run("sqlite3 -batch '" + owner_file_ + "' \"" + sql + "\"", &out), 0) << out;
    return out;
  }
  std::string dir_, home_, owner_file_;
};

// Goes through the whole path: a refused and an accepted map, a query, an insert, a failing
// statement and the unmap. It ends by searching the logs for the password.
TEST_F(OraAgentProcess, BrokerMapsTheAgentOverAStandInDatabase) {
  std::string config = dir_ + "/qorrqb.ini";
  std::string portfile = dir_ + "/ports";
  std::ofstream(config) << "[Broker]\nAddress = 127.0.0.1\n\n[Agents]\noracle = " << kAgent
                        << " +loglevel 7 +logfile " << dir_ << "/agent.log\n";
  BrokerLink broker;
  ASSERT_TRUE(broker.Start(config, portfile, dir_ + "/broker.log", AgentEnv())) << broker.broker.Stderr();
  auto map = [&](const char *password, BrkMapReply *reply) {
    return broker.Map("oracle", "ORCL", password, reply, "scott");
  };
  // A wrong password: the Oracle text comes back with the refusal.
  BrkMapReply refused{};
  // True means that the broker answered; whether the logon was accepted is told by status.
  ASSERT_TRUE(map("not-it", &refused));
  EXPECT_NE(refused.status, 0);
  // A null message is replaced first, because a std::string cannot be built from a null pointer.
  EXPECT_NE(std::string(refused.message != nullptr ? refused.message : "").find("ORA-01017"),
            std::string::npos)
      << (refused.message != nullptr ? refused.message : "<none>");
  // Frees the strings that XDR allocated while decoding the reply. The reply was zeroed beforehand
  // because XDR allocates a string only where it finds a null pointer.
  xdr_free(reinterpret_cast<xdrproc_t>(brk_xdr_MapReply), reinterpret_cast<char *>(&refused));

  BrkMapReply reply{};
  ASSERT_TRUE(map("tiger-9", &reply));
  ASSERT_EQ(reply.status, 0) << (reply.message ? reply.message : "");
  tdc::Client *client = tdc::ConnectTcp(reply.port);
  // Covers the early returns of the assertions below. It is disarmed before the explicit Destroy,
  // so the client is not destroyed twice.
  ClientGuard guard(client);
  ASSERT_NE(client, nullptr);
  tdc::Handle cursor = tdc::Cursor(client, reply.connection);
  ASSERT_EQ(cursor.code, 0);
  ASSERT_EQ(tdc::Prepare(client, cursor.handle, "SELECT id, name, hired FROM emp ORDER BY id").code,
            0);
  ASSERT_EQ(tdc::Execute(client, cursor.handle).code, 0);
  // Asks for up to 10 rows and expects the 2 that SetUp inserted.
  tdc::FetchResult rows = tdc::Fetch(client, cursor.handle, 10);
  ASSERT_TRUE(rows.ok);
  ASSERT_EQ(rows.rows.size(), 2u);
  EXPECT_EQ(rows.rows[0][0].value_or(""), "1");
  EXPECT_EQ(rows.rows[0][1].value_or(""), "king");
  EXPECT_FALSE(rows.rows[1][1].has_value());
  EXPECT_FALSE(rows.rows[1][2].has_value());
  EXPECT_EQ(rows.ctypes[2], 13);
  // An INSERT with a date escape lands in the owner's file.
  ASSERT_EQ(tdc::Prepare(client, cursor.handle,
                         "INSERT INTO emp VALUES (3, 'clark', {d '1997-02-28'})")
                .code,
            0);
  ASSERT_EQ(tdc::Execute(client, cursor.handle).code, 0);
  // The date escape carries no time, so midnight is stored. No commit is sent before the file is
  // read.
  EXPECT_EQ(Sqlite3("SELECT ID, NAME, HIRED FROM EMP WHERE ID = 3;"),
            "3|clark|1997-02-28 00:00:00\n");
  // A failing statement: the Oracle text with the driver's header reaches the client.
  EXPECT_EQ(tdc::Prepare(client, cursor.handle, "SELECT x FROM nowhere").code, 10);
  tdc::ErrInfoResult errors = tdc::ErrInfo(client, cursor.handle);
  ASSERT_EQ(errors.texts.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this checks that the
  // header comes first in the text.
  EXPECT_EQ(errors.texts[0].value_or("").rfind("[Oracle Server]ORA-00942", 0), 0u)
      << errors.texts[0].value_or("<none>");
  EXPECT_EQ(errors.native, 942);
  guard.client = nullptr;
  tdc::Destroy(client);
  int code = -1;
  EXPECT_TRUE(broker.UnmapCall(&reply, &code));
  // The password reaches no log.
  for (const char *log : {"/agent.log", "/broker.log", "/calls.log"}) {
    EXPECT_EQ(proc::ReadFile(dir_ + log).find("tiger-9"), std::string::npos) << log;
  }
}

// Starts the agent without a broker, leaves three logons open and sends SIGTERM. The call trace
// then shows whether each logon was interrupted and logged off and its cursor closed.
TEST_F(OraAgentProcess, SigtermWithOpenConnectionsLogsEveryLogonOff) {
  proc::Child child;
  proc::Options options;
  options.env = AgentEnv();
  options.args = {"+debug"};
  ASSERT_TRUE(proc::Start(kAgent, options, &child));
  tdc::Client *client = tdc::ConnectTcp(child.tcp_port);
  ClientGuard guard(client);
  ASSERT_NE(client, nullptr);
  tdc::Handle server = tdc::Server(client, "", "oracle");
  ASSERT_EQ(server.code, 0);
  std::vector<uint32_t> cursors;
  // Using scott twice shows that logons are counted one by one and not per user.
  for (const char *user : {"scott", "adams", "scott"}) {
    tdc::ConnectArgs args;
    args.server_type = "oracle";
    args.database = "ORCL";
    args.user = user;
    args.password = std::string(user) == "scott" ? "tiger-9" : "wood";
    tdc::ConnectResult connect = tdc::Connect(client, server.handle, args);
    ASSERT_TRUE(connect.ok);
    ASSERT_EQ(connect.code, 0) << connect.message.value_or("");
    tdc::Handle cursor = tdc::Cursor(client, connect.handle);
    ASSERT_EQ(cursor.code, 0);
    // The owner is named because adams has no emp table of his own.
    ASSERT_EQ(tdc::Prepare(client, cursor.handle, "SELECT * FROM scott.emp").code, 0);
    ASSERT_EQ(tdc::Execute(client, cursor.handle).code, 0);
    cursors.push_back(cursor.handle);
  }
  // The client goes away without closing cursors or disconnecting, so the cleanup is left to the
  // agent.
  guard.client = nullptr;
  tdc::Destroy(client);
  ASSERT_EQ(kill(child.pid, SIGTERM), 0);
  int status = child.Wait(20000);
  ASSERT_NE(status, -1) << "the agent did not end";
  // A process killed by the signal itself would fail this check, so the agent must have handled
  // SIGTERM and exited on its own.
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << child.Stderr();
  EXPECT_NE(child.Stderr().find("server shutting down"), std::string::npos) << child.Stderr();
  // The added newline lets a call on the first line of the trace be counted like the others.
  std::string calls = "\n" + proc::ReadFile(dir_ + "/calls.log");
  // Three logons with one cursor each, so each of the four calls must appear three times.
  EXPECT_EQ(Count(calls, "\norlon"), 3u) << calls;
  EXPECT_EQ(Count(calls, "\nobreak"), 3u) << calls;
  EXPECT_EQ(Count(calls, "\nologof"), 3u) << calls;
  EXPECT_EQ(Count(calls, "\noclose"), 3u) << calls;
}

}  // namespace
