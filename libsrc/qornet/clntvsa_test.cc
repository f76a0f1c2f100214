// Tests of client handles made from address records, with time-outs shortened through QORCONFIG.
#include "qornet/clntvsa.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "qornet/gv.h"

namespace {

// Points client handles at loopback sockets that never reply, then checks how long a call takes to
// fail and, for UDP, how many datagrams it sent. The fixture loads short time-outs into the
// settings table before each test, because clntvsa_create reads them when the handle is made. Each
// socket must stay open until its datagrams are counted.
struct Silent {
  int fd;
  int port;
};

Silent silent_socket(int type) {
  Silent s{socket(AF_INET, type, 0), 0};
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0, so the system picks a free one, and getsockname below finds out which.
  bind(s.fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a);
  socklen_t length = sizeof a;
  getsockname(s.fd, reinterpret_cast<struct sockaddr *>(&a), &length);
  s.port = ntohs(a.sin_port);
  // The system completes connections for a listening socket without an accept, so a TCP handle can
  // be created although nobody will ever answer it.
  if (type == SOCK_STREAM) listen(s.fd, 4);
  return s;
}

vsaddr loopback(int type, int port) {
  vsaddr a;
  vsa_init_address(&a, type);
  a.vsa_ipaddr.s_addr = htonl(INADDR_LOOPBACK);
  a.vsa_port = htons(static_cast<uint16_t>(port));
  return a;
}

// Short time-outs in a temporary INI named by QORCONFIG, as a program would load it.
class ShortTimeouts : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkstemp writes the final name over the X characters, so this has to be a writable array.
    char pattern[] = "/tmp/clntvsa_test.XXXXXX";
    int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = pattern;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // gv_init reads it.
    std::ofstream(path_) << "[Communications]\nRetryTimeout=1\nBrokerTimeout=3\nReceiveTimeout=2\n"
                            "SendSize=200\nReceiveSize=300\n";
    setenv("QORCONFIG", path_.c_str(), 1);
    gv_init(getenv("QORCONFIG"));
  }
  void TearDown() override {
    gv_done();
    unsetenv("QORCONFIG");
    unlink(path_.c_str());
  }
  static double run_call(CLIENT *client, enum clnt_stat *status) {
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    // Far longer than any time-out in the INI file: if the call used this value instead of the
    // handle's own, the upper limits on elapsed time would fail.
    struct timeval ignored = {25, 0};
    *status = CLNT_CALL(client, 1, QORRPC_xdr_void, nullptr, QORRPC_xdr_void, nullptr, ignored);
    clock_gettime(CLOCK_MONOTONIC, &end);
    return static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
  }
  // Counts the datagrams already queued; MSG_DONTWAIT makes recv fail on an empty queue instead of
  // blocking, which ends the loop.
  static int drain(int fd) {
    int count = 0;
    char buffer[1024];
    while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) ++count;
    return count;
  }

  std::string path_;
};

TEST_F(ShortTimeouts, BrokerOverUdpUsesBrokerTimeoutAndRetryInterval) {
  Silent broker = silent_socket(SOCK_DGRAM);
  vsaddr address = loopback(VSA_UDP, broker.port);
  int sock = -1;
  CLIENT *client = clntvsa_create(&address, 300272, 1, &sock);
  ASSERT_NE(client, nullptr);
  struct timeval tv;
  CLNT_CONTROL(client, CLGET_TIMEOUT, &tv);
  EXPECT_EQ(tv.tv_sec, 3);
  CLNT_CONTROL(client, CLGET_RETRY_TIMEOUT, &tv);
  EXPECT_EQ(tv.tv_sec, 1);
  enum clnt_stat status;
  double elapsed = run_call(client, &status);
  EXPECT_EQ(status, RPC_TIMEDOUT);
  EXPECT_GE(elapsed, 2.9);
  EXPECT_LT(elapsed, 4.5);
  // Sent at 0, 1 and 2 seconds; at 3 seconds the total time-out ends the call before a fourth.
  EXPECT_EQ(drain(broker.fd), 3);
  CLNT_DESTROY(client);
  close(broker.fd);
}

TEST_F(ShortTimeouts, AgentsUseReceiveTimeoutOverBothTransports) {
  Silent agent = silent_socket(SOCK_DGRAM);
  vsaddr address = loopback(VSA_UDP, agent.port);
  int sock = -1;
  // Same program number as the broker but version 2, so the broker's time-out must not apply.
  CLIENT *client = clntvsa_create(&address, 300272, 2, &sock);
  ASSERT_NE(client, nullptr);
  enum clnt_stat status;
  double elapsed = run_call(client, &status);
  EXPECT_EQ(status, RPC_TIMEDOUT);
  EXPECT_GE(elapsed, 1.9);
  EXPECT_LT(elapsed, 3.5);
  // A total of 2 seconds leaves room for sends at 0 and 1 second only.
  EXPECT_EQ(drain(agent.fd), 2);
  CLNT_DESTROY(client);
  close(agent.fd);

  Silent listener = silent_socket(SOCK_STREAM);
  vsaddr tcp = loopback(VSA_TCP, listener.port);
  // Back to -1, which tells the RPC runtime to open a socket of its own; the earlier handle left
  // its descriptor here.
  sock = -1;
  client = clntvsa_create(&tcp, 300272, 2, &sock);
  ASSERT_NE(client, nullptr);
  struct timeval tv;
  CLNT_CONTROL(client, CLGET_TIMEOUT, &tv);
  EXPECT_EQ(tv.tv_sec, 2);
  elapsed = run_call(client, &status);
  EXPECT_EQ(status, RPC_TIMEDOUT);
  EXPECT_LT(elapsed, 3.5);
  CLNT_DESTROY(client);
  close(listener.fd);
}

TEST_F(ShortTimeouts, OtherAddressTypesGetNoHandle) {
  vsaddr spx;
  vsa_init_address(&spx, VSA_SPX);
  int sock = -1;
  EXPECT_EQ(clntvsa_create(&spx, 300272, 2, &sock), nullptr);
}

}  // namespace
