// Broker links against an independent broker on the platform's RPC library: what a map request
// carries, agent links shared by address, links the broker drops, spoofed port answers, and
// mappings given back when the connect cannot be completed.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "dbsv/tirpc_client.h"
#include "drv_rpc/drv_test_util.h"
#include "drv_rpc/mapsv_peer.h"
#include "qornet/vsa_socket.h"

namespace {

using drvtest::Connection;
using drvtest::Shown;

class PeerBroker : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = proc::TempDir();
    ASSERT_FALSE(dir_.empty());
    options_.record_path = dir_ + "/requests";
    drvtest::InstallHandler();
  }
  void TearDown() override {
    drvtest::RemoveHandler();
    if (agent_client_ != nullptr) tdc::Destroy(agent_client_);
    mapsv_peer::Stop(&peer_);
    drvtest::ClearSettings();
    std::string out;
    proc::Run("rm -rf '" + dir_ + "'", &out);
    EXPECT_EQ(0, hostconn_count(-1));
  }

  void StartPeer() {
    ASSERT_TRUE(mapsv_peer::Start(options_, &peer_));
    drvtest::LoadSettings(dir_, peer_.udp_port);
  }

  // A test agent with n connections opened in it, as a broker would have left it.
  void StartAgent(int connections) {
    std::ofstream(dir_ + "/script") << "column NAME 17 12 20\nrow pear\n";
    proc::Options options;
    options.env = {"QOR_TESTDRIVER_SCRIPT=" + dir_ + "/script"};
    ASSERT_TRUE(proc::Start(drvtest::TestAgent(), options, &agent_));
    agent_client_ = tdc::ConnectTcp(agent_.tcp_port);
    for (int i = 0; i < 10 && agent_client_ == nullptr; ++i) {
      usleep(100000);
      agent_client_ = tdc::ConnectTcp(agent_.tcp_port);
    }
    ASSERT_NE(nullptr, agent_client_);
    tdc::Handle server = tdc::Server(agent_client_, "", "Test");
    ASSERT_TRUE(server.ok && server.code == 0);
    for (int i = 0; i < connections; ++i) {
      tdc::ConnectResult c = tdc::Connect(agent_client_, server.handle, tdc::ConnectArgs{});
      ASSERT_TRUE(c.ok && c.code == 0);
      agent_connections_.push_back(c.handle);
    }
  }

  std::string dir_;
  mapsv_peer::Options options_;
  mapsv_peer::Peer peer_;
  proc::Child agent_;
  tdc::Client *agent_client_ = nullptr;
  std::vector<uint32_t> agent_connections_;
};

TEST_F(PeerBroker, MapRequestCarriesTheConnectFieldsInOrder) {
  mapsv_peer::Reply refused;
  refused.status = 53;
  refused.message = "no such database";
  options_.replies = {refused};
  StartPeer();
  handle_t server = 0, connection = 77;
  ASSERT_EQ(0, pro_ops.Server(nullptr, &server));
  Connect record;
  memset(&record, 0, sizeof record);
  record.host = const_cast<char *>("127.0.0.1");
  record.server_options = const_cast<char *>("srvopt");
  record.server_type = const_cast<char *>("Oracle7");
  record.database = const_cast<char *>("sales");
  record.dsn = const_cast<char *>("NotSent");
  record.options = const_cast<char *>("connopt");
  record.read_only = 1;
  record.user = nullptr;  // travels as an empty text
  record.password = const_cast<char *>("x;HOST=elsewhere");
  record.login_timeout = 99;
  record.protocol = const_cast<char *>("TCP");
  EXPECT_EQ(53, pro_ops.Connect(server, &record, &connection));
  EXPECT_EQ(0u, connection);
  ASSERT_EQ(1u, Shown().size());
  EXPECT_EQ("no such database", Shown()[0]);
  // The refused request's link is not kept.
  EXPECT_EQ(0, hostconn_count(-1));

  std::vector<mapsv_peer::MapRecord> maps = mapsv_peer::Maps(peer_);
  ASSERT_EQ(1u, maps.size());
  const mapsv_peer::MapRecord &m = maps[0];
  EXPECT_EQ("Oracle7", m.server_type.value_or("<null>"));
  EXPECT_EQ("sales", m.database.value_or("<null>"));
  EXPECT_EQ("connopt", m.options.value_or("<null>"));
  EXPECT_EQ("srvopt", m.server_options.value_or("<null>"));
  EXPECT_EQ("", m.user.value_or("<null>"));
  EXPECT_EQ("x;HOST=elsewhere", m.password.value_or("<null>"));
  EXPECT_TRUE(m.read_only);
  EXPECT_EQ(99u, m.login_timeout);
  EXPECT_EQ("unix", m.system.value_or("<null>"));
  EXPECT_EQ("", m.spare1.value_or("<null>"));
  EXPECT_EQ("", m.spare2.value_or("<null>"));
  EXPECT_EQ(static_cast<uint32_t>(getpid()), m.pid);
  EXPECT_EQ(1, mapsv_peer::Getports(peer_));
  EXPECT_EQ(0, pro_ops.EndServer(server));
}

TEST_F(PeerBroker, TwoConnectionsMappedToOneAgentPortShareItsLink) {
  StartAgent(2);
  mapsv_peer::Reply first, second;
  first.port = second.port = agent_.tcp_port;
  first.connection = agent_connections_[0];
  second.connection = agent_connections_[1];
  first.mapping = 0x0B000001;
  second.mapping = 0x0B000002;
  first.message = "welcome";  // shown with success too
  options_.replies = {first, second};
  StartPeer();

  Connection a, b;
  ASSERT_EQ(0, drvtest::Open(&a));
  ASSERT_EQ(0, drvtest::Open(&b));
  ASSERT_EQ(1u, Shown().size());
  EXPECT_EQ("welcome", Shown()[0]);
  EXPECT_EQ(1, hostconn_count(1));
  ASSERT_EQ(1, hostconn_count(0));
  HostLink *agent = firstconn;
  while (agent != nullptr && agent->broker != 0) agent = agent->next;
  ASSERT_NE(nullptr, agent);
  EXPECT_EQ(2, agent->references);
  // Only one getport: the second connect found the broker's link cached.
  EXPECT_EQ(1, mapsv_peer::Getports(peer_));

  // Both connections work over the one link, each with its own agent connection.
  handle_t ka = 0, kb = 0;
  ASSERT_EQ(0, pro_ops.Cursor(a.connection, &ka));
  ASSERT_EQ(0, pro_ops.Cursor(b.connection, &kb));
  ASSERT_EQ(0, pro_ops.Prepare(ka, "SELECT name FROM fruit"));
  ASSERT_EQ(0, pro_ops.Execute(ka));
  Dataset rows;
  memset(&rows, 0, sizeof rows);
  ASSERT_EQ(0, pro_ops.Fetch(ka, 10, &rows));
  EXPECT_EQ(1, rows.rows_in_use);
  Dataset_Done(&rows);
  EXPECT_EQ(0, pro_ops.EndCursor(ka));
  EXPECT_EQ(0, pro_ops.EndCursor(kb));

  EXPECT_EQ(0, drvtest::Close(&a));
  EXPECT_EQ(1, hostconn_count(0));
  EXPECT_EQ(0, drvtest::Close(&b));
  EXPECT_EQ(0, hostconn_count(-1));
  std::vector<uint32_t> unmaps = mapsv_peer::Unmaps(peer_);
  ASSERT_EQ(2u, unmaps.size());
  EXPECT_EQ(0x0B000001u, unmaps[0]);
  EXPECT_EQ(0x0B000002u, unmaps[1]);
}

TEST_F(PeerBroker, DroppedBrokerLinkIsLookedUpAgainOnce) {
  StartAgent(2);
  mapsv_peer::Reply first, second;
  first.port = second.port = agent_.tcp_port;
  first.connection = agent_connections_[0];
  second.connection = agent_connections_[1];
  first.mapping = 0x0B000011;
  second.mapping = 0x0B000012;
  options_.replies = {first, second};
  StartPeer();

  Connection a, b;
  ASSERT_EQ(0, drvtest::Open(&a));
  ASSERT_TRUE(mapsv_peer::DropLinks(peer_));
  // The broker closed the link: the second map fails on it, and the broker is asked for its
  // port again.
  ASSERT_EQ(0, drvtest::Open(&b)) << (Shown().empty() ? "" : Shown()[0]) << " getports "
                                  << mapsv_peer::Getports(peer_) << " maps "
                                  << mapsv_peer::Maps(peer_).size();
  EXPECT_EQ(2, mapsv_peer::Getports(peer_));
  EXPECT_EQ(2u, mapsv_peer::Maps(peer_).size());
  // The dead link left the cache but lives on for the connection that holds it.
  EXPECT_EQ(1, hostconn_count(1));
  handle_t k = 0;
  ASSERT_EQ(0, pro_ops.Cursor(a.connection, &k));
  EXPECT_EQ(0, pro_ops.EndCursor(k));

  // The first connection's unmap goes over its dead link: a communication failure, after which
  // that link is destroyed.
  EXPECT_EQ(54, drvtest::Close(&a));
  EXPECT_EQ(0, drvtest::Close(&b));
  std::vector<uint32_t> unmaps = mapsv_peer::Unmaps(peer_);
  ASSERT_EQ(1u, unmaps.size());
  EXPECT_EQ(0x0B000012u, unmaps[0]);
}

TEST_F(PeerBroker, LookupAgainHappensOnlyOnce) {
  StartAgent(1);
  mapsv_peer::Reply first;
  first.port = agent_.tcp_port;
  first.connection = agent_connections_[0];
  options_.replies = {first};
  StartPeer();
  Connection a;
  ASSERT_EQ(0, drvtest::Open(&a));
  // The broker goes away altogether: the dead link is dropped, the fresh lookup gets no answer,
  // and the connect ends there.
  mapsv_peer::Stop(&peer_);
  Shown().clear();
  Connection b;
  EXPECT_EQ(54, drvtest::Open(&b));
  ASSERT_EQ(1u, Shown().size());
  EXPECT_EQ(0u, Shown()[0].find("request broker at 127.0.0.1, UDP port ")) << Shown()[0];
  EXPECT_NE(std::string::npos, Shown()[0].find(", did not answer: RPC: Program unavailable"));
  EXPECT_EQ(0, hostconn_count(1));  // the dropped link is held by a only
  drvtest::Close(&b);
  EXPECT_EQ(54, drvtest::Close(&a));
}

TEST_F(PeerBroker, FailureAfterTheMapGivesTheMappingBack) {
  // An agent port where nobody listens.
  int closed = -1;
  vsaddr address;
  vsa_init_address(&address, VSA_TCP);
  address.vsa_ipaddr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, vsa_bind_socket(&closed, &address, 0));
  uint16_t dead_port = ntohs(address.vsa_port);
  vsa_close_socket(closed);
  mapsv_peer::Reply reply;
  reply.port = dead_port;
  reply.connection = 0x0DBCBBBB;
  reply.mapping = 0x0B000099;
  options_.replies = {reply};
  StartPeer();
  Connection c;
  EXPECT_EQ(54, drvtest::Open(&c));
  ASSERT_FALSE(Shown().empty());
  EXPECT_EQ("database agent at 127.0.0.1, TCP port " + std::to_string(dead_port) +
                ", did not answer: RPC: Remote system error",
            Shown().back());
  std::vector<uint32_t> unmaps = mapsv_peer::Unmaps(peer_);
  ASSERT_EQ(1u, unmaps.size());
  EXPECT_EQ(0x0B000099u, unmaps[0]);
  EXPECT_EQ(0, hostconn_count(-1));
  drvtest::Close(&c);
}

TEST_F(PeerBroker, PortAnswerFromAnotherSourceIsIgnored) {
  StartAgent(1);
  mapsv_peer::Reply reply;
  reply.port = agent_.tcp_port;
  reply.connection = agent_connections_[0];
  options_.replies = {reply};
  options_.getport = mapsv_peer::Getport::kSpoofFirst;
  StartPeer();
  vsaddr broker;
  ASSERT_EQ(0, get_qorrqb_address("127.0.0.1", &broker, VSA_TCP));
  EXPECT_EQ(VSA_TCP, broker.vsa_type);
  EXPECT_EQ(peer_.tcp_port, ntohs(broker.vsa_port));
  Connection c;
  EXPECT_EQ(0, drvtest::Open(&c));
  EXPECT_EQ(0, drvtest::Close(&c));
}

TEST_F(PeerBroker, LookupAndLinkHandleEdges) {
  StartAgent(1);
  mapsv_peer::Reply reply;
  reply.port = agent_.tcp_port;
  reply.connection = agent_connections_[0];
  reply.mapping = 0x0B000005;
  options_.replies = {reply};
  options_.unmap_answer = 21;
  StartPeer();
  vsaddr address;
  EXPECT_EQ(RPC_UNKNOWNPROTO, get_qorrqb_address("127.0.0.1", &address, VSA_SPX));
  EXPECT_EQ(RPC_UNKNOWNHOST, get_qorrqb_address("", &address, VSA_TCP));

  MapCall call;
  memset(&call, 0, sizeof call);
  char empty[] = "", unix_kind[] = "unix", type[] = "Test";
  call.server_type = type;
  call.database = call.options = call.server_options = call.user = call.password = empty;
  call.system = unix_kind;
  call.spare1 = call.spare2 = empty;
  DbLinkHandle *link = nullptr;
  ASSERT_EQ(0, dbconnect("127.0.0.1", &call, &link, VSA_TCP));
  ASSERT_NE(nullptr, link);
  EXPECT_EQ(agent_connections_[0], get_db_handle(link));
  EXPECT_NE(nullptr, get_rpc_handle(link));
  EXPECT_EQ(0u, get_db_handle(nullptr));
  EXPECT_EQ(nullptr, get_rpc_handle(nullptr));
  DbLinkHandle *copy = link;
  // The broker's answer to unmap is the disconnect's result.
  EXPECT_EQ(21, dbdisconnect(&link));
  EXPECT_EQ(nullptr, link);
  // A second disconnect of the cleared handle.
  EXPECT_EQ(54, dbdisconnect(&link));
  EXPECT_STREQ("internal handle table corrupted", get_comm_error());
  (void)copy;
  EXPECT_EQ(1u, mapsv_peer::Unmaps(peer_).size());
}

}  // namespace

namespace {

// An agent of the test's own (testdata/hostile_agent.py) behind the independent broker: it
// answers every call but misbehaves on the first prepare. Agent calls give up after one second.
class HostileAgent : public PeerBroker {
 protected:
  void StartHostile(const std::string &mode, const std::string &interval = "0.4") {
    calls_ = dir_ + "/calls";
    proc::Options options;
    options.args = {QOR_HOSTILE_AGENT, mode, calls_, interval};
    ASSERT_TRUE(proc::Start("/usr/bin/python3", options, &agent_));
    mapsv_peer::Reply first, second, third;
    first.port = second.port = third.port = agent_.tcp_port;
    first.connection = 0x0C000001;
    second.connection = 0x0C000002;
    third.connection = 0x0C000003;
    options_.replies = {first, second, third};
    ASSERT_TRUE(mapsv_peer::Start(options_, &peer_));
    drvtest::LoadSettings(dir_, peer_.udp_port, "", 1);
  }

  // How many calls of a procedure the agent got.
  int CallsOf(int procedure) {
    std::string log = proc::ReadFile(calls_);
    int count = 0;
    size_t at = 0;
    std::string line = std::to_string(procedure) + "\n";
    while ((at = log.find(line, at)) != std::string::npos) {
      if (at == 0 || log[at - 1] == '\n') ++count;
      at += line.size();
    }
    return count;
  }

  std::string calls_;
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A reply that does not come in time, however the agent withholds it, costs its caller one wait;
// then the link is given up: the texts, the calls after it and the other connection sharing it
// fail at once without asking the agent anything, disconnects do not wait, and the next connect
// to the same agent opens a new link that works.
class WithheldReply : public HostileAgent, public ::testing::WithParamInterface<const char *> {};

TEST_P(WithheldReply, CostsOneWaitThenTheLinkFailsAtOnce) {
  StartHostile(GetParam());
  Connection a, b;
  ASSERT_EQ(0, drvtest::Open(&a));
  ASSERT_EQ(0, drvtest::Open(&b));
  ASSERT_EQ(1, hostconn_count(0));
  handle_t k = 0;
  ASSERT_EQ(0, pro_ops.Cursor(a.connection, &k));
  Shown().clear();

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(54, pro_ops.Prepare(k, "SELECT 1"));
  double waited = SecondsSince(start);
  EXPECT_GE(waited, 0.95);
  EXPECT_LT(waited, 3.0);
  ASSERT_EQ(1u, Shown().size());
  EXPECT_EQ("RPC: Timed out", Shown()[0]);
  EXPECT_EQ(0, hostconn_count(0));  // out of the list, kept by its holders

  start = std::chrono::steady_clock::now();
  ErrInfo info;
  memset(&info, 0, sizeof info);
  ASSERT_EQ(0, pro_ops.ErrInfo(k, &info));
  ASSERT_EQ(1u, info.count);
  // The link's own failure, as the application's SQLSTATE tells it.
  EXPECT_STREQ("RPC: Timed out[SQLSTATE:08S01]", info.texts[0]);
  ErrInfo_Done(&info);
  ASSERT_EQ(0, pro_ops.ErrInfo(a.connection, &info));
  EXPECT_EQ(0u, info.count);
  ErrInfo_Done(&info);
  EXPECT_EQ(54, pro_ops.Prepare(k, "SELECT 2"));
  handle_t kb = 0;
  EXPECT_EQ(54, pro_ops.Cursor(b.connection, &kb));
  EXPECT_EQ(54, pro_ops.EndCursor(k));
  EXPECT_EQ(0, drvtest::Close(&a));
  EXPECT_EQ(0, drvtest::Close(&b));
  EXPECT_LT(SecondsSince(start), 1.0);
  // The agent saw one prepare and was never asked for texts.
  EXPECT_EQ(1, CallsOf(12));
  EXPECT_EQ(0, CallsOf(3));

  Connection c;
  Shown().clear();
  ASSERT_EQ(0, drvtest::Open(&c)) << (Shown().empty() ? "" : Shown()[0]);
  // The broker, serving in turn, got both unmaps that nobody waited for before this map.
  EXPECT_EQ(2u, mapsv_peer::Unmaps(peer_).size());
  ASSERT_EQ(0, pro_ops.Cursor(c.connection, &k));
  EXPECT_EQ(0, pro_ops.Prepare(k, "SELECT 3"));
  EXPECT_EQ(0, pro_ops.EndCursor(k));
  EXPECT_EQ(0, drvtest::Close(&c));
  EXPECT_EQ(0, hostconn_count(-1));
}

INSTANTIATE_TEST_SUITE_P(Modes, WithheldReply,
                         ::testing::Values("drop", "endless", "empty", "trickle"));

// Replies to other calls before each answer are skipped whole: every call gets its own.
TEST_F(HostileAgent, StrayRepliesAreSkipped) {
  StartHostile("stray");
  Connection a;
  ASSERT_EQ(0, drvtest::Open(&a));
  handle_t k = 0;
  ASSERT_EQ(0, pro_ops.Cursor(a.connection, &k));
  for (const char *text : {"SELECT 1", "SELECT 2", "SELECT 3"}) {
    EXPECT_EQ(0, pro_ops.Prepare(k, text));
  }
  EXPECT_EQ(0, pro_ops.EndCursor(k));
  EXPECT_EQ(0, drvtest::Close(&a));
  EXPECT_EQ(3, CallsOf(12));
}

}  // namespace

namespace {

// A long value of `length` bytes as the only parameter.
void LongParameter(size_t length, Dataset *values) {
  Coldesc desc;
  memset(&desc, 0, sizeof desc);
  desc.ctype = QOR_C_LONGBIN;
  memset(values, 0, sizeof *values);
  ASSERT_EQ(0, AllocDataset(&desc, 1, 1, values));
  values->rows_in_use = 1;
  values->columns[0].indicators[0] = 0;
  LongValue value;
  value.length = static_cast<uns32>(length);
  value.data = static_cast<unsigned char *>(malloc(length));
  ASSERT_NE(nullptr, value.data);
  memset(value.data, 'v', length);
  memcpy(Dataset_Cell(&values->columns[0], 0), &value, sizeof value);
}

// Parameters a call record to the agent cannot carry are refused before anything goes out, with
// 22001 and a text naming the bound; the link stays in step, so the next calls work. Values just
// under the bound still go.
TEST_F(HostileAgent, ParametersBeyondTheRecordBoundAreRefusedBeforeSending) {
  StartHostile("stray");
  Connection a;
  ASSERT_EQ(0, drvtest::Open(&a));
  handle_t k = 0;
  ASSERT_EQ(0, pro_ops.Cursor(a.connection, &k));
  ASSERT_EQ(0, pro_ops.Prepare(k, "INSERT INTO t VALUES (?)"));

  Dataset values;
  LongParameter((size_t{33} << 19), &values);  // 16.5 MiB
  EXPECT_EQ(57, pro_ops.Parameters(k, &values));
  Dataset_Done(&values);
  const ErrMsgRow *row = QOR_ErrorRow(57);
  ASSERT_NE(nullptr, row);
  EXPECT_STREQ("22001", row->sqlstate);
  ErrInfo info;
  memset(&info, 0, sizeof info);
  ASSERT_EQ(0, pro_ops.ErrInfo(k, &info));
  ASSERT_EQ(1u, info.count);
  std::string text = info.texts[0];
  ErrInfo_Done(&info);
  EXPECT_NE(std::string::npos, text.find("16 MiB")) << text;
  EXPECT_NE(std::string::npos, text.find("[SQLSTATE:22001]")) << text;
  EXPECT_EQ(0, CallsOf(13));

  LongParameter((size_t{15} << 20), &values);
  EXPECT_EQ(0, pro_ops.Parameters(k, &values));
  Dataset_Done(&values);
  EXPECT_EQ(0, pro_ops.Execute(k));
  EXPECT_EQ(0, pro_ops.EndCursor(k));
  EXPECT_EQ(0, drvtest::Close(&a));
  EXPECT_EQ(1, CallsOf(13));
}

}  // namespace
