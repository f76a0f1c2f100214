// The JDBC agent against an independent client: rpcgen's records on libtirpc, with the String and
// the scrambler written over libtirpc's primitives.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "agents/jdbc/jdbc_test_env.h"
#include "agents/jdbc/jdbc_tirpc_peer.h"

namespace {

// Drives a running agent through the tjp client and compares what it returns with the rows
// chain_.Sqlite gives for the same query. SetUp starts the chain before the agent, because the
// agent's options and environment name files in the chain's directory, and then opens the TCP link
// that the test bodies share as peer_. TearDown goes the other way: link, back ends, agent, chain.
// A body connects, creates a statement on that connection, runs SQL on it and then fetches.
class Peer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(chain_.Start());
    proc::Options options;
    options.args = {"+zapiini", chain_.zapiini, "+loglevel", "7", "+logfile", chain_.broker.dir + "/direct.log"};
    options.env = {"ODBCINI=" + chain_.broker.dir + "/odbc.ini", "ODBCSYSINI=" + chain_.broker.dir};
    ASSERT_TRUE(proc::Start(jdbctest::JdbcAgent(), options, &agent_));
    peer_ = tjp::Open(agent_.tcp_port, false);
    ASSERT_NE(nullptr, peer_);
  }
  void TearDown() override {
    tjp::Close(peer_);
    // Dropping the link closes the agent's connection, which gives its back end back.
    for (int pid : chain_.Pids("odbc_agent")) jdbctest::WaitGone(pid, 5000);
    kill(agent_.pid, SIGTERM);
    agent_.Wait(10000);
    chain_.Stop();
  }

  jdbctest::Chain chain_;
  proc::Child agent_;
  tjp::Peer *peer_ = nullptr;
};

TEST_F(Peer, ConnectExecuteWithParametersFetchAndGetData) {
  int conn = tjp::Connect(peer_, "DSN=Sample");
  ASSERT_NE(0, conn) << tjp::LastStatus(peer_);
  int stmt = tjp::CreateStatement(peer_, conn);
  ASSERT_NE(0, stmt);
  ASSERT_EQ(0, tjp::Prepare(peer_, stmt, "SELECT id, name FROM parts WHERE id = ? OR name = ?"));
  // Execute answers a row count, whose value for a SELECT is not checked here; the test asks just
  // that it is not negative.
  EXPECT_EQ(0, tjp::Execute(peer_, stmt, {std::string("2"), std::string("bracket")}) < 0 ? -1 : 0);
  std::vector<std::string> got;
  while (tjp::Fetch(peer_, stmt) == 1) {
    got.push_back(tjp::GetData(peer_, stmt, 1, 0).value_or("?") + "|" +
                  tjp::GetData(peer_, stmt, 2, 0).value_or("?"));
  }
  EXPECT_EQ(chain_.Sqlite("SELECT id, name FROM parts WHERE id = 2 OR name = 'bracket' ORDER BY id;"), got);
  EXPECT_EQ((std::vector<tjp::Text>{std::string("id"), std::string("name")}), tjp::ColumnNames(peer_, stmt));
  // A cut value and the error texts.
  ASSERT_EQ(0, tjp::ExecImm(peer_, stmt, "SELECT name FROM parts WHERE id = 4"));
  ASSERT_EQ(1, tjp::Fetch(peer_, stmt));
  // The maximum of 5 counts the terminator, so four characters of the name arrive.
  EXPECT_EQ("brac", tjp::GetData(peer_, stmt, 1, 5).value_or(""));
  // Id 4 was fetched just above, so a second row with that id is expected to be refused.
  EXPECT_EQ(-1, tjp::ExecImm(peer_, stmt, "INSERT INTO parts VALUES (4, 'x', 1, 1)"));
  tjp::Text error = tjp::GetErrors(peer_, 0, stmt);
  ASSERT_TRUE(error);
  EXPECT_EQ('[', (*error)[0]);
  // Reading the errors takes them away, so a second call finds nothing.
  EXPECT_FALSE(tjp::GetErrors(peer_, 0, stmt));
  tjp::CloseStatement(peer_, stmt);
  tjp::CloseConnection(peer_, conn);
}

TEST_F(Peer, BlocksOfRowsArriveAsRowRecords) {
  int conn = tjp::Connect(peer_, "DSN=Sample");
  ASSERT_NE(0, conn);
  int stmt = tjp::CreateStatement(peer_, conn);
  ASSERT_EQ(0, tjp::ExecImm(peer_, stmt, "SELECT id, name, quantity FROM parts ORDER BY id"));
  // Six rows are asked for but the table gives four, which leaves two slots to show how the end of
  // the data is reported.
  ASSERT_EQ(1, tjp::MultiFetch(peer_, stmt, 6));
  std::vector<std::optional<tjp::Row>> rows = tjp::AllCachedRows(peer_, stmt);
  ASSERT_EQ(6u, rows.size());
  std::vector<std::string> got;
  for (size_t r = 0; r < 4; ++r) {
    ASSERT_TRUE(rows[r]);
    EXPECT_EQ(0, rows[r]->status);
    std::string line;
    for (size_t c = 0; c < 3; ++c) {
      // A negative length marks a null, printed as NULL to match the .nullvalue setting of the
      // comparison query.
      line += (c ? "|" : "") + (rows[r]->lengths[c] < 0 ? std::string("NULL") : rows[r]->values[c].value_or(""));
    }
    got.push_back(line);
  }
  EXPECT_EQ(chain_.Sqlite(".nullvalue NULL\nSELECT id, name, quantity FROM parts ORDER BY id;"), got);
  // Slots past the last row still arrive as records, with status 3 and length -1 in place of data.
  EXPECT_EQ(3, rows[4]->status);
  EXPECT_EQ(3, rows[5]->status);
  EXPECT_EQ(-1, rows[5]->lengths[0]);
  tjp::CloseConnection(peer_, conn);
}

// Procedures 0 and 51 are answered (status 10, no results) and the link stays usable; a call
// over UDP is answered over UDP.
TEST_F(Peer, OutsideProceduresAndUdp) {
  for (uint32_t procedure : {0u, 51u}) {
    EXPECT_NE(0, tjp::CallBare(peer_, procedure));
    // A normal call straight after the refused one shows that the link still carries requests and
    // replies in step.
    EXPECT_EQ(7, tjp::GetOpt(peer_, 0, 2002));
  }
  tjp::Peer *udp = tjp::Open(agent_.udp_port, true);
  ASSERT_NE(nullptr, udp);
  EXPECT_EQ(3, tjp::GetOpt(udp, 0, 2001));
  EXPECT_EQ(0, tjp::LastStatus(udp));
  tjp::Close(udp);
}

}  // namespace
