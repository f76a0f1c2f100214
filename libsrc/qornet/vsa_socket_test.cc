// Sockets for address records: port range walking, wrap-round and binding back the chosen port.
#include "qornet/vsa_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Exercises the socket functions against real loopback sockets, and the SPX parser against a table
// of texts. The helper below builds TCP records, where port 0 asks vsa_bind_socket to choose. The
// range tests change the process-wide port limits, so they run in a fixture that restores them and
// resets the walk afterwards. Limits are set only after a reset, because the walk counts its range
// just once.
vsaddr loopback_tcp(int port) {
  vsaddr a;
  vsa_init_address(&a, VSA_TCP);
  inet_pton(AF_INET, "127.0.0.1", &a.vsa_ipaddr);
  a.vsa_port = htons(static_cast<uint16_t>(port));
  return a;
}

// Finds three consecutive ports that are free on loopback now.
int free_port_run(int length) {
  // The starting port depends on the process id, so test processes running side by side tend to
  // probe different ports. Each new attempt moves on by length + 7, which is 10 for a run of
  // three.
  for (int base = 20000 + (getpid() % 20000); base < 65000; base += length + 7) {
    std::vector<int> held;
    bool ok = true;
    for (int i = 0; i < length && ok; ++i) {
      int s = -1;
      vsaddr a = loopback_tcp(base + i);
      ok = vsa_bind_socket(&s, &a, 0) == 0;
      if (ok) held.push_back(s);
    }
    // The probes are closed before the answer is given, so the caller can bind the same ports. A
    // failed attempt releases its sockets here too.
    for (int s : held) vsa_close_socket(s);
    if (ok) return base;
  }
  return -1;
}

// Saves the port limits when the fixture is built, before a test body changes them, and collects
// the sockets that bind_one opens so that they stay bound until TearDown.
class PortRange : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int s : sockets_) vsa_close_socket(s);
    tcp_port_low = saved_low_;
    tcp_port_high = saved_high_;
    tcp_bindregport_reset();
  }
  // Port 0 sends the bind through tcp_bindregport. The socket is kept open on purpose, so its port
  // counts as in use for later calls; the answer is the port in host order, or -1.
  int bind_one() {
    int s = -1;
    vsaddr a = loopback_tcp(0);
    if (vsa_bind_socket(&s, &a, 5) != 0) return -1;
    sockets_.push_back(s);
    return ntohs(a.vsa_port);
  }
  std::vector<int> sockets_;
  int saved_low_ = tcp_port_low;
  int saved_high_ = tcp_port_high;
};

TEST_F(PortRange, WalksTheRangeWrapsRoundAndFailsWhenFull) {
  int base = free_port_run(3);
  ASSERT_GT(base, 0);
  tcp_bindregport_reset();
  tcp_port_low = base;
  // Both ends count, so this range holds exactly three ports.
  tcp_port_high = base + 2;
  EXPECT_EQ(bind_one(), base);
  EXPECT_EQ(bind_one(), base + 1);
  EXPECT_EQ(bind_one(), base + 2);
  // All three in use: a fourth fails and leaves no socket of its own open.
  int s = -1;
  vsaddr a = loopback_tcp(0);
  EXPECT_EQ(vsa_bind_socket(&s, &a, 5), -1);
  EXPECT_EQ(s, -1);
  // Free the middle one: the walk goes round and finds it.
  vsa_close_socket(sockets_[1]);
  // The closed descriptor leaves the list, or TearDown would close that number a second time.
  sockets_.erase(sockets_.begin() + 1);
  // The failed walk ended at base + 2, so this one wraps to base, finds it in use, and takes base
  // + 1.
  EXPECT_EQ(bind_one(), base + 1);
}

TEST_F(PortRange, InvalidRangeRefusedAndZeroLowMeansAnyPort) {
  tcp_bindregport_reset();
  tcp_port_low = 5000;
  tcp_port_high = 4000;
  // The high limit lies below the low one, so the range is refused before any bind is tried.
  EXPECT_EQ(bind_one(), -1);
  tcp_bindregport_reset();
  tcp_port_low = 0;
  int port = bind_one();
  EXPECT_GT(port, 0);
}

TEST(VsaSocket, OpenKindsAndExplicitPort) {
  int s = -1;
  EXPECT_EQ(vsa_open_socket(&s, VSA_SPX), -1);
  ASSERT_EQ(vsa_open_socket(&s, VSA_UDP), 0);
  int type = 0;
  socklen_t len = sizeof type;
  getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &len);
  EXPECT_EQ(type, SOCK_DGRAM);
  // A UDP address with port 0 binds as it is and learns the system's port.
  vsaddr u;
  vsa_init_address(&u, VSA_UDP);
  inet_pton(AF_INET, "127.0.0.1", &u.vsa_ipaddr);
  // The socket is already open, so it is bound as it stands and stays the caller's to close.
  ASSERT_EQ(vsa_bind_socket(&s, &u, 0), 0);
  EXPECT_NE(u.vsa_port, 0);
  EXPECT_EQ(u.vsa_type, VSA_UDP);
  EXPECT_EQ(vsa_close_socket(s), 0);
  // A port already taken fails, with the socket opened here closed.
  int holder = -1;
  vsaddr t = loopback_tcp(0);
  tcp_bindregport_reset();
  int saved_low = tcp_port_low;
  // With the low limit at 0 the holder gets its port from a plain bind, whatever range was
  // configured.
  tcp_port_low = 0;
  ASSERT_EQ(vsa_bind_socket(&holder, &t, 1), 0);
  int other = -1;
  // The copy carries the port written back by the first bind, so the second bind asks for that
  // exact port and does not walk a range.
  vsaddr same = t;
  EXPECT_EQ(vsa_bind_socket(&other, &same, 1), -1);
  EXPECT_EQ(other, -1);
  vsa_close_socket(holder);
  tcp_port_low = saved_low;
}

// One parser case: the bytes expected in each right-aligned field, and how far the returned
// pointer lies from the start of the text.
struct SpxCase {
  const char *text;
  uint8_t network[4];
  uint8_t node[6];
  size_t consumed;
};

TEST(SpxAddress, FieldsRightAlignedAndBounded) {
  // In the last row the second dot is not skipped, because only the dot that ends the network
  // number is; reading stops after "01.02", at 5 characters.
  const SpxCase cases[] = {
      {"0000ABCD.0800200A1B2C", {0, 0, 0xAB, 0xCD}, {8, 0, 0x20, 0x0A, 0x1B, 0x2C}, 21},
      {"ABCD.0102", {0, 0, 0xAB, 0xCD}, {0, 0, 0, 0, 1, 2}, 9},
      {"ab:cd.01:02 rest", {0, 0, 0xAB, 0xCD}, {0, 0, 0, 0, 1, 2}, 11},
      {"", {0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, 0},
      {"zz", {0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, 0},
      {"A", {0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, 0},
      {"12.", {0, 0, 0, 0x12}, {0, 0, 0, 0, 0, 0}, 3},
      // Longer runs than a field holds end the reading; nothing spills over.
      {"0102030405060708", {1, 2, 3, 4}, {0, 0, 0, 0, 0, 0}, 8},
      {"01.0203040506070809", {0, 0, 0, 1}, {2, 3, 4, 5, 6, 7}, 15},
      {"01.02.03", {0, 0, 0, 1}, {0, 0, 0, 0, 0, 2}, 5},
  };
  for (const SpxCase &c : cases) {
    vsaddr a;
    // A non-zero fill exposes any byte that the parser fails to clear.
    memset(&a, 0x5A, sizeof a);
    const char *end = spx_ascii_to_vsaddr(c.text, &a);
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed) << c.text;
    EXPECT_EQ(a.vsa_type, VSA_SPX) << c.text;
    EXPECT_EQ(0, memcmp(a.vsa_u.spx.network, c.network, 4)) << c.text;
    EXPECT_EQ(0, memcmp(a.vsa_u.spx.node, c.node, 6)) << c.text;
    // The rest of the record stays zero.
    for (size_t i = 10; i < sizeof a.vsa_u; ++i) {
      EXPECT_EQ(0, reinterpret_cast<const uint8_t *>(&a.vsa_u)[i]) << c.text << " byte " << i;
    }
  }
}

TEST(VsaSocket, BroadcastSendsWithItsOwnSocketOrTheCallers) {
  int receiver = -1;
  vsaddr target;
  vsa_init_address(&target, VSA_UDP);
  inet_pton(AF_INET, "127.0.0.1", &target.vsa_ipaddr);
  ASSERT_EQ(0, vsa_bind_socket(&receiver, &target, 0));
  int sock = -1;
  EXPECT_EQ(5, vsa_broadcast(&target, &sock, "hello", 5));
  EXPECT_EQ(-1, sock);  // opened for the send and closed again
  int own = -1;
  ASSERT_EQ(0, vsa_open_socket(&own, VSA_UDP));
  EXPECT_EQ(3, vsa_broadcast(&target, &own, "abc", 3));
  EXPECT_NE(-1, own);
  char buffer[16];
  // Both datagrams were sent before this loop and wait in the receiver's queue; they are expected
  // in sending order.
  for (const char *expected : {"hello", "abc"}) {
    struct pollfd pfd = {receiver, POLLIN, 0};
    // The wait is limited to 5 seconds, so a lost datagram fails the test instead of blocking it
    // in recv.
    ASSERT_EQ(1, poll(&pfd, 1, 5000));
    ssize_t n = recv(receiver, buffer, sizeof buffer, 0);
    EXPECT_EQ(std::string(expected), std::string(buffer, n > 0 ? n : 0));
  }
  vsaddr spx;
  spx_ascii_to_vsaddr("01.02", &spx);
  // The SPX type is refused while the address is converted, before the caller's open socket is
  // used.
  EXPECT_EQ(-1, vsa_broadcast(&spx, &own, "x", 1));
  vsa_close_socket(own);
  vsa_close_socket(receiver);
}

TEST(VsaSocket, ListenAndPeerAddresses) {
  int sock = -1;
  vsaddr bound;
  vsa_init_address(&bound, VSA_UDP);
  inet_pton(AF_INET, "127.0.0.1", &bound.vsa_ipaddr);
  ASSERT_EQ(0, vsa_bind_socket(&sock, &bound, 0));
  vsaddr listen;
  ASSERT_EQ(0, vsa_svc_listenaddr(&listen, &sock));
  EXPECT_EQ(VSA_UDP, listen.vsa_type);
  EXPECT_EQ(bound.vsa_port, listen.vsa_port);
  EXPECT_EQ(htonl(INADDR_LOOPBACK), listen.vsa_ipaddr.s_addr);
  vsa_close_socket(sock);
  // The descriptor is no longer open, so getsockname fails and the error reaches the caller.
  EXPECT_EQ(-1, vsa_svc_listenaddr(&listen, &sock));  // closed

  SVCXPRT transport;
  memset(&transport, 0, sizeof transport);
  transport.xp_raddr.sin_family = AF_INET;
  transport.xp_raddr.sin_addr.s_addr = htonl(0x7F000002);
  transport.xp_raddr.sin_port = htons(4321);
  transport.xp_addrlen = sizeof transport.xp_raddr;
  vsaddr peer;
  ASSERT_EQ(0, vsa_svc_peeraddr(&peer, &transport));
  EXPECT_EQ(VSA_UDP, peer.vsa_type);
  EXPECT_EQ(htons(4321), peer.vsa_port);
  EXPECT_EQ(htonl(0x7F000002), peer.vsa_ipaddr.s_addr);
  // A TCP connection's transport learned no length: the record is cleared.
  transport.xp_addrlen = 0;
  // The fill shows that the zeros checked below were written by this call and not left from
  // earlier.
  memset(&peer, 0x77, sizeof peer);
  ASSERT_EQ(0, vsa_svc_peeraddr(&peer, &transport));
  EXPECT_EQ(0, peer.vsa_type);
  EXPECT_EQ(0u, peer.vsa_u.words[0]);
}

}  // namespace

