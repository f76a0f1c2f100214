// Sockets for address records: port range walking, wrap-round and binding back the chosen port.
#include "qornet/vsa_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

namespace {

vsaddr loopback_tcp(int port) {
  vsaddr a;
  vsa_init_address(&a, VSA_TCP);
  inet_pton(AF_INET, "127.0.0.1", &a.vsa_ipaddr);
  a.vsa_port = htons(static_cast<uint16_t>(port));
  return a;
}

// Finds three consecutive ports that are free on loopback now.
int free_port_run(int length) {
  for (int base = 20000 + (getpid() % 20000); base < 65000; base += length + 7) {
    std::vector<int> held;
    bool ok = true;
    for (int i = 0; i < length && ok; ++i) {
      int s = -1;
      vsaddr a = loopback_tcp(base + i);
      ok = vsa_bind_socket(&s, &a, 0) == 0;
      if (ok) held.push_back(s);
    }
    for (int s : held) vsa_close_socket(s);
    if (ok) return base;
  }
  return -1;
}

class PortRange : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int s : sockets_) vsa_close_socket(s);
    tcp_port_low = saved_low_;
    tcp_port_high = saved_high_;
    tcp_bindregport_reset();
  }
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
  sockets_.erase(sockets_.begin() + 1);
  EXPECT_EQ(bind_one(), base + 1);
}

TEST_F(PortRange, InvalidRangeRefusedAndZeroLowMeansAnyPort) {
  tcp_bindregport_reset();
  tcp_port_low = 5000;
  tcp_port_high = 4000;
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
  ASSERT_EQ(vsa_bind_socket(&s, &u, 0), 0);
  EXPECT_NE(u.vsa_port, 0);
  EXPECT_EQ(u.vsa_type, VSA_UDP);
  EXPECT_EQ(vsa_close_socket(s), 0);
  // A port already taken fails, with the socket opened here closed.
  int holder = -1;
  vsaddr t = loopback_tcp(0);
  tcp_bindregport_reset();
  int saved_low = tcp_port_low;
  tcp_port_low = 0;
  ASSERT_EQ(vsa_bind_socket(&holder, &t, 1), 0);
  int other = -1;
  vsaddr same = t;
  EXPECT_EQ(vsa_bind_socket(&other, &same, 1), -1);
  EXPECT_EQ(other, -1);
  vsa_close_socket(holder);
  tcp_port_low = saved_low;
}

}  // namespace
