// Tests of the socket client against listeners on 127.0.0.1: refused, silent and full ports.
#include "logvane/common/socket_client.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "logvane/common/test_support.h"

namespace {

// A TCP listener on 127.0.0.1 at a port of the system's choosing; never accepts by itself.
class Listener {
 public:
  // Port 0 in the zeroed address lets the system choose, and getsockname reads the choice back.
  // The kernel completes connections into the queue without an accept, so a test can connect and
  // accept in one thread.
  explicit Listener(int backlog = 8) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, backlog);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  unsigned short port() const { return port_; }
  // Accepts one waiting connection, or answers -1 when none waits.
  int AcceptWaiting() {
    // Non-blocking mode lets accept4 return at once from an empty queue; the old flags come back
    // afterwards.
    int flags = fcntl(fd_, F_GETFL);
    fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    fcntl(fd_, F_SETFL, flags);
    return fd;
  }
  // Connections that reached the queue, accepted and closed.
  int DrainQueue() {
    int count = 0;
    // A connection that the client has already closed still waits in the queue and is counted,
    // which is how the probe test sees attempts that SocketTest made and dropped.
    for (int fd; (fd = AcceptWaiting()) >= 0; ++count) close(fd);
    return count;
  }

 private:
  int fd_;
  unsigned short port_;
};

// A port on 127.0.0.1 that refuses connections: bound, never listened on.
class RefusedPort {
 public:
  RefusedPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding reserves the port, so no other program can start listening on it, and without listen
    // the kernel refuses every attempt.
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~RefusedPort() { close(fd_); }
  unsigned short port() const { return port_; }

 private:
  int fd_;
  unsigned short port_;
};

class SocketClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SocketInit();
    // Short limits keep the tests for silent servers quick.
    SocketSetTimeouts(1000, 300);
  }
  void TearDown() override {
    // The limits are process-wide, so the defaults must return for whatever test runs next.
    SocketSetTimeouts(SOCKET_CONNECT_TIMEOUT_MS, SOCKET_RECEIVE_TIMEOUT_MS);
    SocketKill();
  }
};

TEST_F(SocketClientTest, RefusedConnectionIsRecordedAndLeaksNothing) {
  RefusedPort refused;
  // The count is taken after the refusing socket exists, so a difference later can come only from
  // Connect.
  int before = lvtest::OpenDescriptorCount();
  EXPECT_EQ(Connect("127.0.0.1", refused.port()), -1);
  EXPECT_EQ(GetLastErrorCode(), ECONNREFUSED);
  EXPECT_STREQ(GetConnectErrorMsg(), "Connection was refused by host.");
  EXPECT_EQ(lvtest::OpenDescriptorCount(), before);
  EXPECT_EQ(Connect(nullptr, 80), -1);
}

TEST_F(SocketClientTest, UnknownHostIsALookupFailure) {
  int before = lvtest::OpenDescriptorCount();
  // The .invalid domain is reserved for names that do not exist, so the lookup fails whatever the
  // network.
  EXPECT_EQ(Connect("no-such-host.invalid", 80), -1);
  EXPECT_EQ(GetLastErrorCode(), HOST_NOT_FOUND);
  EXPECT_STREQ(GetConnectErrorMsg(), "Host unreachable.");
  EXPECT_EQ(lvtest::OpenDescriptorCount(), before);
}

TEST_F(SocketClientTest, SendAndReceiveOverAConnection) {
  Listener listener;
  int client = Connect("localhost", listener.port());
  ASSERT_GE(client, 0);
  // Over loopback the connection is already queued when Connect returns, so an accept that does
  // not wait finds it.
  int server = listener.AcceptWaiting();
  ASSERT_GE(server, 0);
  EXPECT_EQ(Send(client, "query\r\n", 7, 0), 7);
  char buffer[16] = {};
  EXPECT_EQ(recv(server, buffer, sizeof buffer, 0), 7);
  EXPECT_STREQ(buffer, "query\r\n");
  EXPECT_EQ(send(server, "answer", 6, 0), 6);
  // Closing does not discard what was sent: the client first reads the 6 bytes of "answer" and
  // then gets 0 for the end of the stream.
  close(server);
  EXPECT_EQ(Receive(client, buffer, sizeof buffer, 0), 6);
  EXPECT_EQ(std::string(buffer, 6), "answer");
  EXPECT_EQ(Receive(client, buffer, sizeof buffer, 0), 0);
  // The peer has gone: sending fails instead of raising SIGPIPE.
  Send(client, "x", 1, 0);
  usleep(20000);
  EXPECT_EQ(Send(client, "x", 1, 0), -1);
  Disconnect(client);
  Disconnect(-1);
}

TEST_F(SocketClientTest, SilentServerTimesOutTheReceive) {
  Listener listener;
  int before = lvtest::OpenDescriptorCount();
  int client = Connect("127.0.0.1", listener.port());
  ASSERT_GE(client, 0);
  int server = listener.AcceptWaiting();
  char buffer[16];
  auto start = std::chrono::steady_clock::now();
  // The peer is connected but sends nothing, so the receive limit of 300 ms from SetUp runs out.
  EXPECT_EQ(Receive(client, buffer, sizeof buffer, 0), -1);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(errno, ETIMEDOUT);
  // Receive sets only errno, so the failure has to be recorded here before there is a message for
  // it.
  SetLastErrorCode(SOCKET_FAILED_RECEIVE);
  EXPECT_STREQ(GetConnectErrorMsg(), "The connection has timed out.\nPlease, try again later.");
  // The lower bound sits a little under 300 ms to allow for coarse timers, and the upper one is
  // wide enough for a busy machine.
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::seconds(3));
  close(server);
  Disconnect(client);
  EXPECT_EQ(lvtest::OpenDescriptorCount(), before);
}

TEST_F(SocketClientTest, ServerThatNeverAnswersTheConnectTimesOut) {
  // A listener whose queue is full drops further connection requests, so connect waits.
  Listener full(0);
  int queued[4];
  int filled = 0;
  SocketSetTimeouts(200, 300);
  // Connections are opened without being accepted until one fails. Even a backlog of 0 lets some
  // through, so the number that fits is measured and not assumed.
  for (int& fd : queued) {
    fd = Connect("127.0.0.1", full.port());
    if (fd < 0) break;
    ++filled;
  }
  ASSERT_GT(filled, 0);
  // Four successes mean that no attempt had to wait, so there is no time-out to check.
  if (filled == 4) GTEST_SKIP() << "the loopback listener queue never filled";
  EXPECT_EQ(GetLastErrorCode(), ETIMEDOUT);
  EXPECT_STREQ(GetConnectErrorMsg(), "The connection has timed out.\nPlease, try again later.");
  for (int i = 0; i < filled; ++i) Disconnect(queued[i]);
}

TEST_F(SocketClientTest, NetworkTestStopsAtTheFirstProbeThatConnects) {
  RefusedPort refused;
  Listener listener;
  int before = lvtest::OpenDescriptorCount();

  // Probes share one port here, so "refused" is a host name that does not resolve.
  SocketSetProbes("no-such-host.invalid", "127.0.0.1", "localhost", listener.port());
  EXPECT_EQ(SocketTest(), 1);
  // One queued connection shows that the second probe was used and that the third, which would
  // have worked too, was never tried.
  EXPECT_EQ(listener.DrainQueue(), 1);
  EXPECT_EQ(lvtest::OpenDescriptorCount(), before);

  // All three hosts can be reached now, so a count of 1 again shows the stop after the first.
  SocketSetProbes("127.0.0.1", "localhost", "127.0.0.1", listener.port());
  EXPECT_EQ(SocketTest(), 1);
  EXPECT_EQ(listener.DrainQueue(), 1);

  // With every probe refused the answer is 0, and the code of the last attempt stays recorded.
  SocketSetProbes("127.0.0.1", "127.0.0.1", "127.0.0.1", refused.port());
  EXPECT_EQ(SocketTest(), 0);
  EXPECT_EQ(GetLastErrorCode(), ECONNREFUSED);
  EXPECT_EQ(lvtest::OpenDescriptorCount(), before);
}

TEST_F(SocketClientTest, ReverseLookup) {
  const char* name = GetHostName("127.0.0.1");
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "localhost");
  EXPECT_EQ(GetHostName(nullptr), nullptr);
  EXPECT_EQ(GetHostName("not-an-address"), nullptr);
  // The malformed address is rejected before any lookup, yet it leaves the same code as an unknown
  // host.
  EXPECT_EQ(GetLastErrorCode(), HOST_NOT_FOUND);
  EXPECT_STREQ(GetConnectErrorMsg(), "Host unreachable.");
}

TEST(SocketErrorMessages, EveryRecordedCodeHasItsText) {
  struct Case {
    int kind;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {SOCKET_FAILED_LOOKUP, 0, ""},
      {SOCKET_FAILED_LOOKUP, TRY_AGAIN, "Host is temporarily unavailable.\nPlease, try again later."},
      {SOCKET_FAILED_LOOKUP, NO_RECOVERY, "Server failure."},
      {SOCKET_FAILED_LOOKUP, NO_DATA,
       "No Data associated with this name.\nPlease, make sure you have a network connection."},
      {SOCKET_FAILED_CREATE, EMFILE,
       "Your server is either too busy right now or cannot allocate any more resources."},
      {SOCKET_FAILED_CREATE, EACCES, "Access is denied."},
      {SOCKET_FAILED_CONNECT, EINTR, "Connection reset by host.\nPlease, try again later."},
      {SOCKET_FAILED_CONNECT, ENETUNREACH, "The network appears to be down."},
      {SOCKET_FAILED_CONNECT, EISCONN, "Socket failure."},
      {SOCKET_FAILED_SEND, EBADF, "Socket failure."},
  };
  for (const Case& c : cases) {
    // Each code is planted in the variable that SetLastErrorCode reads for that kind, so no real
    // failure has to be provoked.
    if (c.kind == SOCKET_FAILED_LOOKUP) {
      h_errno = c.code;
    } else {
      errno = c.code;
    }
    EXPECT_EQ(SetLastErrorCode(c.kind), c.code);
    EXPECT_EQ(GetLastErrorCode(), c.code);
    EXPECT_STREQ(GetConnectErrorMsg(), c.message) << c.kind << "/" << c.code;
  }
  // No resolver message exists for this code, so the answer is null, whereas an unknown errno
  // value gets the general "Socket failure." text.
  h_errno = 99;
  SetLastErrorCode(SOCKET_FAILED_LOOKUP);
  EXPECT_EQ(GetConnectErrorMsg(), nullptr);
}

// A caller that bounds a whole answer hands each receive what is left of its time.
TEST(SocketClient, ReceiveWithinWaitsNoLongerThanItIsTold) {
  // A socket pair gives both ends in one process without a port or a listener.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  char byte;
  const auto started = std::chrono::steady_clock::now();
  // Clearing errno first makes sure that ETIMEDOUT comes from the call below.
  errno = 0;
  EXPECT_EQ(ReceiveWithin(pair[0], &byte, 1, 0, 200), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
  EXPECT_EQ(ReceiveWithin(pair[0], &byte, 1, 0, 0), -1);  // nothing there and no wait
  ASSERT_EQ(write(pair[1], "x", 1), 1);
  // A limit of 0 still delivers a byte that has already arrived.
  EXPECT_EQ(ReceiveWithin(pair[0], &byte, 1, 0, 0), 1);
  EXPECT_EQ(byte, 'x');
  close(pair[1]);
  // The limit is endless here, but the closed peer makes the call return 0 at once.
  EXPECT_EQ(ReceiveWithin(pair[0], &byte, 1, 0, -1), 0);
  close(pair[0]);
}

}  // namespace
