// Tests of the broker's client stubs against a broker stand-in served by libtirpc on loopback.
#include "share/mapsv_clnt.h"

#include <arpa/inet.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tirpc_reference.h"

namespace {

// Runs the client stubs over real loopback sockets against a broker peer that the fixture starts
// for each test. SetUp opens one TCP and one UDP client on the peer's two ports, and each test
// uses the transport its procedure belongs to. Expected replies depend on fields of the request,
// so they show that arguments arrived as well as that results came back. TearDown tests the client
// pointers for null, because a failed assertion in SetUp can leave them unset.
class MapsvStubs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tirpc_ref::start_broker_peer(&peer_));
    tcp_ = Connect(peer_.tcp_port, true);
    udp_ = Connect(peer_.udp_port, false);
    ASSERT_NE(tcp_, nullptr);
    ASSERT_NE(udp_, nullptr);
  }
  void TearDown() override {
    if (tcp_ != nullptr) CLNT_DESTROY(tcp_);
    if (udp_ != nullptr) CLNT_DESTROY(udp_);
    tirpc_ref::stop_broker_peer(&peer_);
  }
  static CLIENT *Connect(uint16_t port, bool stream) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // By Sun RPC convention, -1 asks the client constructor to open a socket of its own.
    int socket = -1;
    if (stream) return QORRPC_clnttcp_create(&address, MAPSVPROG, MAPSVVERS, &socket, 0, 0);
    return QORRPC_clntudp_create(&address, MAPSVPROG, MAPSVVERS, timeval{1, 0}, &socket);
  }

  tirpc_ref::BrokerPeer peer_;
  CLIENT *tcp_ = nullptr;
  CLIENT *udp_ = nullptr;
};

TEST_F(MapsvStubs, MapAndUnmapOverTcp) {
  char type[] = "oracle", database[] = "ORCL", empty[] = "", user[] = "scott", password[] = "tiger",
       unix_name[] = "unix";
  MapCall call{type, database, empty, empty, user, password, FALSE, 99, unix_name, empty, empty,
               4242};
  MapReply *reply = mapsv_map_1(&call, tcp_);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->status, 0);
  EXPECT_STREQ(reply->message, "mapped ORCL");
  // The expected port follows login_timeout, 40099 for 99 here and 40000 for 0 below, which shows
  // that the field reached the peer.
  EXPECT_EQ(reply->port, 40099);
  // Equals QOR_TAG_CONNECTIONS ^ (1 << 16), the form of a table's first handle: serial 1, slot 0.
  EXPECT_EQ(reply->connection, 0x0DBDBBBBu);
  EXPECT_EQ(reply->mapping, 4242u);
  // The reply is the stub's static record. The next call zeroes it, so its message has to be
  // released first or its pointer is lost.
  QORRPC_xdr_free(QORRPC_XDRPROC(QORXDR_MapReply), reply);

  // A refused map still carries its message.
  char wrong[] = "wrong";
  call.password = wrong;
  call.login_timeout = 0;
  reply = mapsv_map_1(&call, tcp_);
  ASSERT_NE(reply, nullptr);
  // 53 is QOR_ERR_CONNECT_REJECTED. The call itself succeeded, hence the non-null reply.
  EXPECT_EQ(reply->status, 53);
  EXPECT_STREQ(reply->message, "mapped ORCL");
  EXPECT_EQ(reply->port, 40000);
  QORRPC_xdr_free(QORRPC_XDRPROC(QORXDR_MapReply), reply);

  handle_t mapping = 4242;
  int *status = mapsv_unmap_1(&mapping, tcp_);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(*status, 0);
  mapping = 1;
  status = mapsv_unmap_1(&mapping, tcp_);
  ASSERT_NE(status, nullptr);
  // 21 is QOR_ERR_INVALID_ARGUMENT, the answer to a mapping the peer does not know.
  EXPECT_EQ(*status, 21);
}

TEST_F(MapsvStubs, GetportAndLogOverUdp) {
  uns16 *port = mapsv_getport_1(nullptr, udp_);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(*port, peer_.tcp_port);
  char text[] = "agent started";
  MapLog log{6, text};
  EXPECT_NE(mapsv_log_1(&log, udp_), nullptr);
}

TEST_F(MapsvStubs, ControlRequests) {
  mapsv_control_request request{};
  request.type = MAPSVCTL_GETINFO;
  request.u.getinfo = {0, 7};
  mapsv_control_reply *reply = mapsv_control_1(&request, udp_);
  ASSERT_NE(reply, nullptr);
  // Has to hold before the union is read, because the type says which arm was decoded.
  ASSERT_EQ(reply->type, MAPSVCTL_GETINFO);
  const mapsv_getinfo_reply &info = reply->u.getinfo;
  EXPECT_EQ(info.result, 0);
  ASSERT_EQ(info.servers.count, 1u);
  EXPECT_STREQ(info.servers.items[0].name, "oracle");
  EXPECT_EQ(info.servers.items[0].number, 60010u);
  EXPECT_EQ(info.servers.items[0].counts[3], 4);
  ASSERT_EQ(info.servers.items[0].connections.count, 1u);
  const dbconn_info &connection = info.servers.items[0].connections.items[0];
  EXPECT_STREQ(connection.texts[0], "SCOTT");
  // A NULL text comes back as NULL and not as an empty text.
  EXPECT_EQ(connection.texts[1], nullptr);
  EXPECT_EQ(connection.value, 7u);
  EXPECT_EQ(connection.state, -1);
  EXPECT_EQ(connection.since, 1700000000u);
  // Also ends the life of info and connection, which refer into this reply.
  QORRPC_xdr_free(QORRPC_XDRPROC(QORXDR_mapsv_control_reply), reply);

  char requester[] = "configurator";
  request.type = MAPSVCTL_SHUTDOWN;
  request.u.shutdown = {0, 4, requester};
  reply = mapsv_control_1(&request, udp_);
  ASSERT_NE(reply, nullptr);
  ASSERT_EQ(reply->type, MAPSVCTL_SHUTDOWN);
  EXPECT_EQ(reply->u.shutdown.status, 4);
  EXPECT_STREQ(reply->u.shutdown.message, "configurator");
  QORRPC_xdr_free(QORRPC_XDRPROC(QORXDR_mapsv_control_reply), reply);

  mapsv_control_request other{};
  other.type = 9;
  for (int i = 0; i < MAPSVCTL_RAW_SIZE; i++) other.u.raw[i] = static_cast<char>(i % 100);
  reply = mapsv_control_1(&other, udp_);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->type, 9);
  // The reply's ends are expected swapped: its first byte is the last one sent, 511 % 100 = 11,
  // and its last is the first one sent, 0.
  EXPECT_EQ(reply->u.raw[0], static_cast<char>(511 % 100));
  EXPECT_EQ(reply->u.raw[511], 0);
}

TEST_F(MapsvStubs, FailedCallAnswersNull) {
  // TearDown stops the peer once more, so stop_broker_peer has to accept one that is already
  // stopped.
  tirpc_ref::stop_broker_peer(&peer_);
  handle_t mapping = 4242;
  EXPECT_EQ(mapsv_unmap_1(&mapping, tcp_), nullptr);
  rpc_err error{};
  CLNT_GETERR(tcp_, &error);
  EXPECT_NE(error.re_status, RPC_SUCCESS);
}

}  // namespace
