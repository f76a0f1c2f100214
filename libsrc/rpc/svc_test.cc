// Tests of the server runtime, called by libtirpc's client, rpcinfo and raw sockets.
#include "rpc/svc.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdio.h>
#include <sys/resource.h>
#include <time.h>


#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "rpc/pmap.h"
#include "rpc/xdr_rec.h"
#include "rpc_test_util.h"
#include "tirpc_peer.h"

namespace {

using rpc_test::BoundSocket;
using rpc_test::Child;
using rpc_test::kTestProgram;

// Our server in a child, serving versions 2 and 4 of the test program on TCP and UDP.
class OurServer : public ::testing::Test {
 protected:
  void SetUp() override {
    tcp_ = rpc_test::bind_loopback(SOCK_STREAM);
    udp_ = rpc_test::bind_loopback(SOCK_DGRAM);
    ASSERT_GT(tcp_.port, 0);
    ASSERT_GT(udp_.port, 0);
    child_.reset(new Child([this] { rpc_test::serve_with_our_runtime(tcp_.fd, udp_.fd, {2, 4}, 0, 0, true); }));
    close(tcp_.fd);
    close(udp_.fd);
  }
  void TearDown() override { child_.reset(); }

  BoundSocket tcp_, udp_;
  std::unique_ptr<Child> child_;
};

TEST_F(OurServer, LibtirpcClientGetsEveryAnswerOverBothTransports) {
  for (bool tcp : {true, false}) {
    SCOPED_TRACE(tcp ? "tcp" : "udp");
    int port = tcp ? tcp_.port : udp_.port;
    tirpc_peer::CallResult echo = tirpc_peer::call(tcp, port, kTestProgram, 2, tirpc_peer::kEchoProc, "hello there");
    EXPECT_EQ(echo.status, RPC_SUCCESS);
    EXPECT_EQ(echo.text, "hello there");

    tirpc_peer::CallResult low = tirpc_peer::call(tcp, port, kTestProgram, 1, tirpc_peer::kEchoProc, "x");
    EXPECT_EQ(low.status, RPC_PROGVERSMISMATCH);
    EXPECT_EQ(low.low, 2u);
    EXPECT_EQ(low.high, 4u);
    tirpc_peer::CallResult high = tirpc_peer::call(tcp, port, kTestProgram, 9, tirpc_peer::kEchoProc, "x");
    EXPECT_EQ(high.status, RPC_PROGVERSMISMATCH);
    EXPECT_EQ(high.low, 2u);
    EXPECT_EQ(high.high, 4u);

    EXPECT_EQ(tirpc_peer::call(tcp, port, kTestProgram + 1, 2, 0, "").status, RPC_PROGUNAVAIL);
    EXPECT_EQ(tirpc_peer::call(tcp, port, kTestProgram, 2, 77, "").status, RPC_PROCUNAVAIL);
    EXPECT_EQ(tirpc_peer::call(tcp, port, kTestProgram, 2, rpc_test::kSystemErrorProc, "").status,
              RPC_SYSTEMERROR);
    tirpc_peer::CallResult weak = tirpc_peer::call(tcp, port, kTestProgram, 2, rpc_test::kWeakAuthProc, "");
    EXPECT_EQ(weak.status, RPC_AUTHERROR);
    EXPECT_EQ(weak.why, AUTH_TOOWEAK);
    EXPECT_EQ(tirpc_peer::call(tcp, port, kTestProgram, 4, tirpc_peer::kEchoProc, "", true).status,
              RPC_CANTDECODEARGS);

    tirpc_peer::CallResult unix_auth =
        tirpc_peer::call(tcp, port, kTestProgram, 2, tirpc_peer::kEchoProc, "with credentials", false, true);
    EXPECT_EQ(unix_auth.status, RPC_SUCCESS);
    EXPECT_EQ(unix_auth.text, "with credentials");
  }
}

TEST_F(OurServer, LargeRecordsCrossInManyFragments) {
  // libtirpc's client refuses strings beyond 9000 bytes; ours answers with 4000-byte fragments.
  std::string big(8500, 'q');
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  tirpc_peer::CallResult echo = tirpc_peer::call(true, tcp_.port, kTestProgram, 2, tirpc_peer::kEchoProc, big);
  EXPECT_EQ(echo.status, RPC_SUCCESS);
  EXPECT_TRUE(echo.text == big) << "echo differs, " << echo.text.size() << " bytes";
}

// Sends bytes on a new connection to the server and returns the socket.
int connect_and_send(int port, const std::vector<unsigned char> &bytes) {
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address = rpc_test::loopback(port);
  if (connect(sock, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0) return -1;
  if (!bytes.empty()) send(sock, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  return sock;
}

// A call of version 2 of the test program with null credentials, then `text` as a string
// argument when it is given.
std::vector<char> call_message(uint32_t xid, u_long procedure, const char *text = nullptr) {
  std::vector<char> body(64 + (text != nullptr ? strlen(text) : 0));
  XDR xdrs;
  QORRPC_xdrmem_create(&xdrs, body.data(), static_cast<u_int>(body.size()), XDR_ENCODE);
  struct rpc_msg call;
  memset(&call, 0, sizeof call);
  call.rm_xid = xid;
  call.rm_direction = CALL;
  call.rm_call.cb_rpcvers = 2;
  call.rm_call.cb_prog = kTestProgram;
  call.rm_call.cb_vers = 2;
  call.rm_call.cb_proc = procedure;
  call.rm_call.cb_cred = QORRPC__null_auth;
  call.rm_call.cb_verf = QORRPC__null_auth;
  EXPECT_TRUE(QORRPC_xdr_callmsg(&xdrs, &call));
  if (text != nullptr) {
    char *argument = const_cast<char *>(text);
    EXPECT_TRUE(QORRPC_xdr_wrapstring(&xdrs, &argument));
  }
  body.resize(XDR_GETPOS(&xdrs));
  return body;
}

std::vector<unsigned char> echo_call_record(uint32_t xid, const std::string &text) {
  std::vector<char> body = call_message(xid, tirpc_peer::kEchoProc, text.c_str());
  u_int length = static_cast<u_int>(body.size());
  std::vector<unsigned char> record(4 + length);
  record[0] = 0x80;
  record[2] = static_cast<unsigned char>(length >> 8);
  record[3] = static_cast<unsigned char>(length);
  std::copy(body.begin(), body.begin() + length, record.begin() + 4);
  return record;
}

TEST_F(OurServer, PeersThatVanishNeverStopTheServer) {
  // A request cut in half, then the peer goes away.
  std::vector<unsigned char> record = echo_call_record(7, "half of it");
  int half = connect_and_send(tcp_.port, std::vector<unsigned char>(record.begin(), record.begin() + 20));
  ASSERT_GE(half, 0);
  close(half);
  // A whole request, with the peer gone before the reply is written (the write hits a reset).
  for (int i = 0; i < 3; ++i) {
    int gone = connect_and_send(tcp_.port, record);
    ASSERT_GE(gone, 0);
    struct linger hard = {1, 0};
    setsockopt(gone, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(gone);
  }
  usleep(100000);
  ASSERT_EQ(waitpid(child_->pid(), nullptr, WNOHANG), 0) << "server process ended";
  tirpc_peer::CallResult echo = tirpc_peer::call(true, tcp_.port, kTestProgram, 2, tirpc_peer::kEchoProc, "still here");
  EXPECT_EQ(echo.status, RPC_SUCCESS);
  EXPECT_EQ(echo.text, "still here");
}

// A scrambled fragment too short to hold its seed breaks the stream: the connection is dropped at
// once (not after the 35-second wait for more bytes) and the server goes on serving others.
TEST_F(OurServer, MalformedFragmentDropsTheConnectionAtOnce) {
  int sock = connect_and_send(tcp_.port, {0xC0, 0, 0, 2, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
  ASSERT_GE(sock, 0);
  struct pollfd pfd = {sock, POLLIN, 0};
  ASSERT_EQ(poll(&pfd, 1, 3000), 1) << "connection still open";
  char byte;
  EXPECT_EQ(recv(sock, &byte, 1, 0), 0);
  close(sock);
  tirpc_peer::CallResult echo = tirpc_peer::call(true, tcp_.port, kTestProgram, 2, tirpc_peer::kEchoProc, "next");
  EXPECT_EQ(echo.status, RPC_SUCCESS);
}

TEST_F(OurServer, PipelinedRequestsOnOneConnectionAreAllAnswered) {
  std::vector<unsigned char> both = echo_call_record(1, "first");
  std::vector<unsigned char> second = echo_call_record(2, "second");
  both.insert(both.end(), second.begin(), second.end());
  int sock = connect_and_send(tcp_.port, both);
  ASSERT_GE(sock, 0);
  std::vector<unsigned char> replies;
  struct pollfd pfd = {sock, POLLIN, 0};
  while (poll(&pfd, 1, 2000) > 0) {
    unsigned char chunk[512];
    ssize_t got = recv(sock, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    replies.insert(replies.end(), chunk, chunk + got);
    if (replies.size() >= 2 * 4 + 2 * 28) break;
  }
  close(sock);
  std::string text(replies.begin(), replies.end());
  EXPECT_NE(text.find("first"), std::string::npos);
  EXPECT_NE(text.find("second"), std::string::npos);
}

// Reads one whole reply record (a single fragment) from a socket; empty on failure.
std::string read_reply(int sock) {
  std::string reply;
  struct pollfd pfd = {sock, POLLIN, 0};
  while (poll(&pfd, 1, 3000) == 1) {
    char chunk[512];
    ssize_t got = recv(sock, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    reply.append(chunk, static_cast<size_t>(got));
    if (reply.size() >= 4) {
      uint32_t header = (static_cast<uint32_t>(static_cast<unsigned char>(reply[0])) << 24) |
                        (static_cast<uint32_t>(static_cast<unsigned char>(reply[2])) << 8) |
                        static_cast<unsigned char>(reply[3]);
      if (reply.size() >= 4 + (header & 0xFFFF)) break;
    }
  }
  return reply;
}

TEST_F(OurServer, TwoClientsAreServedAlternately) {
  int first = connect_and_send(tcp_.port, {});
  int second = connect_and_send(tcp_.port, {});
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  for (int round = 0; round < 3; ++round) {
    std::string a = "first client " + std::to_string(round);
    std::string b = "second client " + std::to_string(round);
    std::vector<unsigned char> call_a = echo_call_record(100 + round, a);
    std::vector<unsigned char> call_b = echo_call_record(200 + round, b);
    send(second, call_b.data(), call_b.size(), MSG_NOSIGNAL);
    send(first, call_a.data(), call_a.size(), MSG_NOSIGNAL);
    EXPECT_NE(read_reply(first).find(a), std::string::npos);
    EXPECT_NE(read_reply(second).find(b), std::string::npos);
  }
  close(first);
  close(second);
}

TEST(ServerWaits, HalfSentRequestLosesItsConnectionIdleOneStays) {
  BoundSocket tcp = rpc_test::bind_loopback(SOCK_STREAM);
  Child child([&] {
    QORRPC__svc_wait_per_try = 1;
    rpc_test::serve_with_our_runtime(tcp.fd, -1, {2});
  });
  close(tcp.fd);
  std::vector<unsigned char> record = echo_call_record(9, "never finished");
  int idle = connect_and_send(tcp.port, {});
  int half = connect_and_send(tcp.port, std::vector<unsigned char>(record.begin(), record.begin() + 12));
  ASSERT_GE(half, 0);
  struct pollfd pfd = {half, POLLIN, 0};
  ASSERT_EQ(poll(&pfd, 1, 5000), 1);
  char byte;
  EXPECT_EQ(recv(half, &byte, 1, 0), 0) << "connection was not closed";
  close(half);
  // The idle connection is still served afterwards.
  std::vector<unsigned char> full = echo_call_record(10, "idle but alive");
  send(idle, full.data(), full.size(), MSG_NOSIGNAL);
  pfd.fd = idle;
  ASSERT_EQ(poll(&pfd, 1, 5000), 1);
  char reply[256];
  ssize_t got = recv(idle, reply, sizeof reply, 0);
  EXPECT_GT(got, 28);
  close(idle);
}

// A link that holds half a record holds up nobody: another client's call is answered at once,
// the half-sent call is answered when its rest arrives, and a link that then stalls again is
// dropped after the wait.
TEST(ServerReads, HalfARecordNeverDelaysOtherLinks) {
  BoundSocket tcp = rpc_test::bind_loopback(SOCK_STREAM);
  Child child([&] {
    QORRPC__svc_wait_per_try = 2;
    rpc_test::serve_with_our_runtime(tcp.fd, -1, {2});
  });
  close(tcp.fd);
  std::vector<unsigned char> record = echo_call_record(31, "sent in two parts");
  int slow = connect_and_send(tcp.port, std::vector<unsigned char>(record.begin(), record.begin() + 10));
  ASSERT_GE(slow, 0);
  usleep(50000);
  int fast = connect_and_send(tcp.port, echo_call_record(32, "right away"));
  ASSERT_GE(fast, 0);
  struct pollfd pfd = {fast, POLLIN, 0};
  ASSERT_EQ(poll(&pfd, 1, 100), 1) << "the other link's call waited";
  EXPECT_NE(read_reply(fast).find("right away"), std::string::npos);
  send(slow, record.data() + 10, record.size() - 10, MSG_NOSIGNAL);
  EXPECT_NE(read_reply(slow).find("sent in two parts"), std::string::npos);
  // Stalled again in the middle of the next record: dropped after the wait, not before.
  send(slow, record.data(), 6, MSG_NOSIGNAL);
  pfd.fd = slow;
  EXPECT_EQ(poll(&pfd, 1, 1000), 0) << "dropped before its time";
  ASSERT_EQ(poll(&pfd, 1, 6000), 1);
  char byte;
  EXPECT_LE(recv(slow, &byte, 1, 0), 0) << "stalled link was not dropped";
  close(slow);
  close(fast);
}

// A record announced beyond the bound is refused before it is buffered.
TEST(ServerReads, OversizedRecordDropsTheLink) {
  BoundSocket tcp = rpc_test::bind_loopback(SOCK_STREAM);
  Child child([&] {
    QORRPC__svc_max_record = 4096;
    rpc_test::serve_with_our_runtime(tcp.fd, -1, {2});
  });
  close(tcp.fd);
  // Two fragments of 3000 bytes: each fits, their record does not.
  std::vector<unsigned char> bytes = {0x00, 0x00, 0x0B, 0xB8};
  bytes.resize(4 + 3000, 0);
  std::vector<unsigned char> second = {0x80, 0x00, 0x0B, 0xB8};
  bytes.insert(bytes.end(), second.begin(), second.end());
  int sock = connect_and_send(tcp.port, bytes);
  ASSERT_GE(sock, 0);
  struct pollfd pfd = {sock, POLLIN, 0};
  ASSERT_EQ(poll(&pfd, 1, 3000), 1);
  char byte;
  EXPECT_LE(recv(sock, &byte, 1, 0), 0);
  close(sock);
  int next = connect_and_send(tcp.port, echo_call_record(3, "small enough"));
  EXPECT_NE(read_reply(next).find("small enough"), std::string::npos);
  close(next);
}

// A client that sends calls and never reads the replies loses its link once a reply has waited
// for room longer than the wait; the server goes on serving others.
TEST(ServerReads, ClientThatStopsReadingIsDropped) {
  BoundSocket tcp = rpc_test::bind_loopback(SOCK_STREAM);
  Child child([&] {
    QORRPC__svc_wait_per_try = 1;
    rpc_test::serve_with_our_runtime(tcp.fd, -1, {2});
  });
  close(tcp.fd);
  int greedy = socket(AF_INET, SOCK_STREAM, 0);
  int small = 4096;
  setsockopt(greedy, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  struct sockaddr_in address = rpc_test::loopback(tcp.port);
  ASSERT_EQ(0, connect(greedy, reinterpret_cast<struct sockaddr *>(&address), sizeof address));
  fcntl(greedy, F_SETFL, O_NONBLOCK);
  std::string text(8000, 'r');
  std::vector<unsigned char> call = echo_call_record(1, text);
  for (int i = 0; i < 2000; ++i) {
    if (send(greedy, call.data(), call.size(), MSG_NOSIGNAL) < 0) break;
  }
  sleep(3);
  int other = connect_and_send(tcp.port, echo_call_record(2, "still served"));
  struct pollfd pfd = {other, POLLIN, 0};
  ASSERT_EQ(poll(&pfd, 1, 5000), 1);
  EXPECT_NE(read_reply(other).find("still served"), std::string::npos);
  close(other);
  // The greedy link is gone: after its buffered replies comes the end.
  fcntl(greedy, F_SETFL, 0);
  struct timeval limit = {5, 0};
  setsockopt(greedy, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char chunk[65536];
  ssize_t got;
  long total = 0;
  while ((got = recv(greedy, chunk, sizeof chunk, 0)) > 0) total += got;
  EXPECT_LE(got, 0);
  EXPECT_LT(total, 2000L * 8000) << "every reply was delivered: the link was never dropped";
  close(greedy);
}

// Whole reply records off a socket, across fragments and reads.
struct RecordReader {
  explicit RecordReader(int socket) : sock(socket) {}
  int sock;
  std::string pending;
  bool closed = false;
  // The next record's bytes (fragment headers removed); false when none came within millis.
  bool next(std::string *record, int millis) {
    record->clear();
    size_t at = 0;
    std::string body;
    for (;;) {
      while (pending.size() - at >= 4) {
        uint32_t header = 0;
        for (int i = 0; i < 4; ++i) header = (header << 8) | static_cast<unsigned char>(pending[at + i]);
        size_t length = header & 0x7FFFFFFFu;
        if (pending.size() - at - 4 < length) break;
        body.append(pending, at + 4, length);
        at += 4 + length;
        if (header & 0x80000000u) {
          pending.erase(0, at);
          *record = body;
          return true;
        }
      }
      struct pollfd pfd = {sock, POLLIN, 0};
      if (closed || poll(&pfd, 1, millis) != 1) return false;
      char chunk[65536];
      ssize_t got = recv(sock, chunk, sizeof chunk, 0);
      if (got <= 0) {
        closed = true;
        return false;
      }
      pending.append(chunk, static_cast<size_t>(got));
    }
  }
};

uint32_t record_xid(const std::string &record) {
  if (record.size() < 4) return 0;
  uint32_t xid = 0;
  for (int i = 0; i < 4; ++i) xid = (xid << 8) | static_cast<unsigned char>(record[i]);
  return xid;
}

// A client whose receive window is tiny, so that replies pile up on the server's side.
int narrow_client(int port) {
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  int small = 4096;
  setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  struct sockaddr_in address = rpc_test::loopback(port);
  if (connect(sock, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0) {
    close(sock);
    return -1;
  }
  fcntl(sock, F_SETFL, O_NONBLOCK);
  return sock;
}

// True once the peer has closed the socket or reset it (pending data is read and dropped).
bool link_dropped(int sock) {
  char chunk[65536];
  for (;;) {
    ssize_t got = recv(sock, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got == 0) return true;
    if (got < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  }
}

// The same without reading a byte: the peer's close or reset shows as a hang-up or an error.
bool link_ended_unread(int sock) {
  struct pollfd pfd = {sock, POLLRDHUP, 0};
  return poll(&pfd, 1, 0) == 1 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmRSS:") == 0) return std::stol(line.substr(6));
  }
  return -1;
}

double seconds_now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Growth of the server's resident memory allowed while bad peers push at it; the address
// sanitizer keeps freed blocks in quarantine for a while, so its builds are given more.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kRssGrowthBoundKib = 64 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr long kRssGrowthBoundKib = 64 * 1024;
#else
constexpr long kRssGrowthBoundKib = 24 * 1024;
#endif
#else
constexpr long kRssGrowthBoundKib = 24 * 1024;
#endif

// One client sends calls and never reads, another trickles a record a byte at a time: a third
// (libtirpc) is answered promptly throughout, both bad links are dropped within the record
// time-out, and the server's memory stays bounded.
TEST(ServerWrites, NonReaderAndTricklerNeverDelayOthers) {
  BoundSocket tcp = rpc_test::bind_loopback(SOCK_STREAM);
  Child child([&] {
    QORRPC__svc_wait_per_try = 2;
    rpc_test::serve_with_our_runtime(tcp.fd, -1, {2});
  });
  close(tcp.fd);
  void *normal = nullptr;
  for (int tries = 0; tries < 50 && normal == nullptr; ++tries) {
    normal = tirpc_peer::open_tcp_client(tcp.port, kTestProgram, 2);
    if (normal == nullptr) usleep(20000);
  }
  ASSERT_NE(normal, nullptr);
  ASSERT_TRUE(tirpc_peer::echo_on(normal, "warm up"));
  long rss_before = resident_kib(child.pid());

  int reader_less = narrow_client(tcp.port);
  int trickler = connect_and_send(tcp.port, {});
  ASSERT_GE(reader_less, 0);
  ASSERT_GE(trickler, 0);
  std::vector<unsigned char> call = echo_call_record(1, std::string(8000, 'n'));
  std::vector<unsigned char> slow = echo_call_record(2, std::string(400, 't'));
  double start = seconds_now();
  double worst = 0;
  double reader_less_gone = 0, trickler_gone = 0;
  size_t trickled = 0;
  long rss_peak = rss_before;
  int calls = 0;
  while (seconds_now() - start < 6 && (reader_less_gone == 0 || trickler_gone == 0)) {
    // The non-reader pushes as many calls as its link takes.
    for (int i = 0; i < 50 && reader_less_gone == 0; ++i) {
      if (send(reader_less, call.data(), call.size(), MSG_NOSIGNAL) < 0) break;
    }
    if (trickled < slow.size() && trickler_gone == 0) {
      send(trickler, slow.data() + trickled, 1, MSG_NOSIGNAL);
      ++trickled;
    }
    double before = seconds_now();
    ASSERT_TRUE(tirpc_peer::echo_on(normal, "still answered")) << "after " << before - start << " s";
    worst = std::max(worst, seconds_now() - before);
    ++calls;
    rss_peak = std::max(rss_peak, resident_kib(child.pid()));
    if (reader_less_gone == 0 && link_ended_unread(reader_less)) {
      reader_less_gone = seconds_now() - start;
    }
    if (trickler_gone == 0 && link_dropped(trickler)) trickler_gone = seconds_now() - start;
    usleep(50000);
  }
  printf("normal client: %d calls, slowest %.1f ms; non-reader dropped after %.2f s, trickler "
         "after %.2f s (%zu bytes sent); server RSS %ld -> %ld KiB\n",
         calls, worst * 1000, reader_less_gone, trickler_gone, trickled, rss_before, rss_peak);
  // 100 ms on a quiet machine; the bound leaves room for a loaded one.
  EXPECT_LT(worst, 0.5);
  EXPECT_GT(reader_less_gone, 0) << "the non-reader was never dropped";
  EXPECT_GT(trickler_gone, 0) << "the trickler was never dropped";
  EXPECT_LT(trickler_gone, 4.5);
  EXPECT_LT(reader_less_gone, 4.5);
  EXPECT_LT(trickled, slow.size()) << "the trickled record came whole";
  EXPECT_LT(rss_peak - rss_before, kRssGrowthBoundKib) << "the server buffered without bound";
  tirpc_peer::close_client(normal);
  close(reader_less);
  close(trickler);
}

// A client that sends far more calls than the output bound before it reads anything gets every
// reply, whole and in order, once it reads: the held link is resumed and its waiting calls served.
TEST(ServerWrites, HeldLinkIsAnsweredInOrderOnceItReads) {
  BoundSocket tcp = rpc_test::bind_loopback(SOCK_STREAM);
  Child child([&] {
    QORRPC__svc_wait_per_try = 10;
    QORRPC__svc_output_limit = 16 * 1024;
    rpc_test::serve_with_our_runtime(tcp.fd, -1, {2});
  });
  close(tcp.fd);
  int sock = narrow_client(tcp.port);
  ASSERT_GE(sock, 0);
  constexpr int kCalls = 60;
  std::vector<unsigned char> bytes;
  for (int i = 1; i <= kCalls; ++i) {
    std::vector<unsigned char> one = echo_call_record(static_cast<uint32_t>(i), std::string(6000, static_cast<char>('a' + i % 26)));
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  size_t sent = 0;
  RecordReader reader(sock);
  std::vector<uint32_t> xids;
  double start = seconds_now();
  bool paused = false;
  while (xids.size() < kCalls && seconds_now() - start < 20) {
    if (sent < bytes.size()) {
      ssize_t n = send(sock, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<size_t>(n);
      if (n < 0 && errno != EAGAIN) break;
      if (n > 0) continue;
    }
    if (!paused) {
      // Let the server fill its bound and stop reading this link.
      usleep(300000);
      paused = true;
    }
    std::string record;
    if (reader.next(&record, 50)) {
      uint32_t xid = record_xid(record);
      xids.push_back(xid);
      std::string expected(6000, static_cast<char>('a' + xid % 26));
      EXPECT_NE(record.find(expected), std::string::npos) << "reply " << xid << " damaged";
    }
    if (reader.closed) break;
  }
  ASSERT_EQ(xids.size(), static_cast<size_t>(kCalls)) << "sent " << sent << " of " << bytes.size();
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(xids[static_cast<size_t>(i)], static_cast<uint32_t>(i + 1));
  close(sock);
}

// A peer that sends its calls and then closes its sending side still gets every reply before the
// link ends, even when the replies could not leave at once.
TEST(ServerWrites, HalfClosedPeerGetsItsRepliesThenTheEnd) {
  BoundSocket tcp = rpc_test::bind_loopback(SOCK_STREAM);
  Child child([&] { rpc_test::serve_with_our_runtime(tcp.fd, -1, {2}); });
  close(tcp.fd);
  int sock = narrow_client(tcp.port);
  ASSERT_GE(sock, 0);
  fcntl(sock, F_SETFL, 0);
  for (uint32_t xid = 1; xid <= 8; ++xid) {
    std::vector<unsigned char> one = echo_call_record(xid, std::string(20000, 'h'));
    ASSERT_EQ(send(sock, one.data(), one.size(), MSG_NOSIGNAL), static_cast<ssize_t>(one.size()));
  }
  shutdown(sock, SHUT_WR);
  usleep(300000);
  RecordReader reader(sock);
  std::string record;
  for (uint32_t xid = 1; xid <= 8; ++xid) {
    ASSERT_TRUE(reader.next(&record, 5000)) << "reply " << xid << " missing";
    EXPECT_EQ(record_xid(record), xid);
  }
  EXPECT_FALSE(reader.next(&record, 5000));
  EXPECT_TRUE(reader.closed) << "the link stayed open after the last reply";
  close(sock);
}

// A procedure that keeps the server busy for 5 ms, standing for a large block; the others are
// the test program's.
constexpr u_long kBusyProc = 9;
void busy_dispatch(struct svc_req *request, SVCXPRT *transport) {
  if (request->rq_proc != kBusyProc) {
    rpc_test::test_dispatch(request, transport);
    return;
  }
  double until = seconds_now() + 0.005;
  while (seconds_now() < until) {
  }
  QORRPC_svc_sendreply(transport, QORRPC_XDRPROC(QORRPC_xdr_void), nullptr);
}

std::vector<unsigned char> framed(const std::vector<char> &body) {
  std::vector<unsigned char> record(4 + body.size());
  uint32_t mark = htonl(0x80000000u | static_cast<uint32_t>(body.size()));
  memcpy(record.data(), &mark, 4);
  std::copy(body.begin(), body.end(), record.begin() + 4);
  return record;
}

// 24 links each keep two 5 ms calls waiting all the time: another link's short calls wait for
// little more than the call in progress, not for a round of the 24 (120 ms), and the busy links
// share the server evenly.
TEST(ServerTurns, ShortCallsWaitForLittleMoreThanTheCallInProgress) {
  BoundSocket tcp = rpc_test::bind_loopback(SOCK_STREAM);
  Child child([&] {
    SVCXPRT *transport = QORRPC_svctcp_create(tcp.fd, 0, 0);
    if (transport == nullptr ||
        !QORRPC_svc_register(transport, kTestProgram, 2, busy_dispatch, 0)) {
      _exit(3);
    }
    QORRPC_svc_run();
  });
  close(tcp.fd);
  constexpr int kBusyLinks = 24;
  std::vector<int> busy;
  std::vector<int> served(kBusyLinks, 0);
  std::vector<unsigned char> busy_call = framed(call_message(7, kBusyProc));
  std::vector<unsigned char> two_calls = busy_call;
  two_calls.insert(two_calls.end(), busy_call.begin(), busy_call.end());
  for (int i = 0; i < kBusyLinks; ++i) {
    busy.push_back(connect_and_send(tcp.port, two_calls));
    ASSERT_GE(busy.back(), 0);
  }
  int normal = connect_and_send(tcp.port, {});
  ASSERT_GE(normal, 0);
  // Answers the busy links that got their reply with their next call, until `until`.
  auto keep_busy = [&](double until) {
    std::vector<struct pollfd> polls(kBusyLinks);
    while (seconds_now() < until) {
      for (int i = 0; i < kBusyLinks; ++i) polls[i] = {busy[i], POLLIN, 0};
      if (poll(polls.data(), polls.size(), 1) <= 0) continue;
      for (int i = 0; i < kBusyLinks; ++i) {
        if (!(polls[i].revents & POLLIN)) continue;
        if (read_reply(busy[i]).size() < 28) continue;
        ++served[i];
        send(busy[i], busy_call.data(), busy_call.size(), MSG_NOSIGNAL);
      }
    }
  };
  std::vector<double> waits;
  std::thread pressure([&] { keep_busy(seconds_now() + 3.0); });
  usleep(300 * 1000);
  for (int i = 0; i < 150; ++i) {
    std::vector<unsigned char> call = echo_call_record(1000 + i, "short");
    double before = seconds_now();
    send(normal, call.data(), call.size(), MSG_NOSIGNAL);
    std::string reply = read_reply(normal);
    ASSERT_EQ(1000u + i, record_xid(reply.size() > 4 ? reply.substr(4) : ""));
    // Its first calls tell the server what kind of link it is.
    if (i >= 20) waits.push_back((seconds_now() - before) * 1000);
    usleep(5000);
  }
  pressure.join();
  std::sort(waits.begin(), waits.end());
  double p99 = waits[waits.size() * 99 / 100];
  auto fewest = std::min_element(served.begin(), served.end());
  auto most = std::max_element(served.begin(), served.end());
  printf("short calls beside %d busy links: p50 %.1f ms, p99 %.1f ms, max %.1f ms; busy links "
         "served %d to %d times\n",
         kBusyLinks, waits[waits.size() / 2], p99, waits.back(), *fewest, *most);
  // A 5 ms call in progress and perhaps one or two more, with room for a loaded machine (and the
  // sanitizers' slower short calls); never a round of the busy links.
  EXPECT_LT(p99, 40.0);
  EXPECT_LT(waits.back(), 90.0);
  EXPECT_GE(*fewest * 2, *most) << "the busy links were not served evenly";
  for (int sock : busy) close(sock);
  close(normal);
}

TEST(ServerUdp, ReplyCacheResendsWithoutRunningTheProcedureAgain) {
  BoundSocket udp = rpc_test::bind_loopback(SOCK_DGRAM);
  Child child([&] { rpc_test::serve_with_our_runtime(-1, udp.fd, {2}, 0, 0, true); });
  close(udp.fd);
  int sock = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in server = rpc_test::loopback(udp.port);
  auto datagram = [](uint32_t xid, u_long procedure) { return call_message(xid, procedure); };
  auto exchange = [&](const std::vector<char> &out) {
    sendto(sock, out.data(), out.size(), 0, reinterpret_cast<struct sockaddr *>(&server), sizeof server);
    struct pollfd pfd = {sock, POLLIN, 0};
    std::vector<char> in(512);
    if (poll(&pfd, 1, 3000) != 1) return std::vector<char>();
    ssize_t got = recv(sock, in.data(), in.size(), 0);
    in.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return in;
  };
  std::vector<char> count_call = datagram(100, tirpc_peer::kCountProc);
  std::vector<char> first = exchange(count_call);
  std::vector<char> repeat = exchange(count_call);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, repeat);
  exchange(datagram(101, tirpc_peer::kCountProc));
  std::vector<char> count = exchange(datagram(102, tirpc_peer::kGetCountProc));
  ASSERT_EQ(count.size(), 28u);
  EXPECT_EQ(static_cast<unsigned char>(count[27]), 2u) << "the repeated call ran again";
  // Datagrams too short to be a call are ignored; the server goes on.
  sendto(sock, "tiny", 4, 0, reinterpret_cast<struct sockaddr *>(&server), sizeof server);
  EXPECT_FALSE(exchange(datagram(103, 0)).empty());
  close(sock);
}

void noop_dispatch(struct svc_req *, SVCXPRT *) {}
void other_dispatch(struct svc_req *, SVCXPRT *) {}

TEST(ServerRegistry, SamePairTwiceNeedsTheSameRoutine) {
  BoundSocket tcp = rpc_test::bind_loopback(SOCK_STREAM);
  SVCXPRT *transport = QORRPC_svctcp_create(tcp.fd, 0, 0);
  ASSERT_NE(transport, nullptr);
  EXPECT_EQ(transport->xp_port, tcp.port);
  EXPECT_TRUE(QORRPC_svc_register(transport, 0x20000F10, 1, noop_dispatch, 0));
  EXPECT_TRUE(QORRPC_svc_register(transport, 0x20000F10, 1, noop_dispatch, 0));
  EXPECT_FALSE(QORRPC_svc_register(transport, 0x20000F10, 1, other_dispatch, 0));
  EXPECT_TRUE(QORRPC_svc_register(transport, 0x20000F10, 2, other_dispatch, 0));
  EXPECT_TRUE(FD_ISSET(tcp.fd, &QORRPC__svc_fdset));
  EXPECT_GE(QORRPC__svc_getmaxfds(), tcp.fd + 1);
  SVC_DESTROY(transport);
  EXPECT_FALSE(FD_ISSET(tcp.fd, &QORRPC__svc_fdset));
}

// Raises this process's soft descriptor limit to at least `wanted`; false when the hard limit
// does not allow it.
bool allow_descriptors(rlim_t wanted) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < wanted) return false;
  if (limit.rlim_cur >= wanted) return true;
  limit.rlim_cur = wanted;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

int count_descriptors(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/fd";
  int count = 0;
  if (DIR *dir = opendir(path.c_str())) {
    while (struct dirent *entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
  }
  return count;
}

// One echo call on a new link; true when it is answered within `seconds`.
bool echo_answered(int port, uint32_t xid, double seconds) {
  int sock = connect_and_send(port, echo_call_record(xid, "still served"));
  if (sock < 0) return false;
  std::string reply;
  double give_up = seconds_now() + seconds;
  struct pollfd pfd = {sock, POLLIN, 0};
  while (reply.size() < 28 && seconds_now() < give_up && poll(&pfd, 1, 200) >= 0) {
    if (!(pfd.revents & POLLIN)) continue;
    char chunk[512];
    ssize_t got = recv(sock, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    reply.append(chunk, static_cast<size_t>(got));
  }
  close(sock);
  return reply.size() >= 28 && record_xid(reply.substr(4)) == xid;
}

// Descriptors at and above FD_SETSIZE are registered and served like any other.
TEST(ServerRegistry, DescriptorsBeyondTheSelectSetAreServed) {
  if (!allow_descriptors(FD_SETSIZE + 64)) GTEST_SKIP() << "descriptor limit too low";
  BoundSocket tcp = rpc_test::bind_loopback(SOCK_STREAM);
  Child child([&] {
    int high = dup2(tcp.fd, FD_SETSIZE + 40);
    if (high != FD_SETSIZE + 40) _exit(3);
    close(tcp.fd);
    rpc_test::serve_with_our_runtime(high, -1, {2});
  });
  close(tcp.fd);
  EXPECT_TRUE(echo_answered(tcp.port, 41, 5.0));
}

// 1,100 idle links beside a new client: the new client's call is answered within seconds, and
// the server holds every link.
TEST(ServerLinks, ThousandsOfIdleLinksLeaveRoomForANewCall) {
  constexpr int kIdle = 1100;
  if (!allow_descriptors(kIdle + 256)) GTEST_SKIP() << "descriptor limit too low";
  BoundSocket tcp = rpc_test::bind_loopback(SOCK_STREAM);
  Child child([&] { rpc_test::serve_with_our_runtime(tcp.fd, -1, {2}); });
  close(tcp.fd);
  ASSERT_TRUE(echo_answered(tcp.port, 1, 5.0));
  std::vector<int> idle;
  for (int i = 0; i < kIdle; ++i) {
    int sock = connect_and_send(tcp.port, {});
    ASSERT_GE(sock, 0) << "link " << i;
    idle.push_back(sock);
  }
  double started = seconds_now();
  EXPECT_TRUE(echo_answered(tcp.port, 2, 10.0));
  double took = seconds_now() - started;
  EXPECT_LT(took, 3.0);
  // The accepts may trail the connects a little.
  int held = 0;
  for (int i = 0; i < 50 && held < kIdle; ++i, usleep(100000)) held = count_descriptors(child.pid());
  EXPECT_GE(held, kIdle);
  for (int sock : idle) close(sock);
}

// A server out of descriptors closes the link silent longest to let a new one in: the new
// client is answered, the oldest idle link sees its end, a link with a recent call stays.
TEST(ServerLinks, OutOfDescriptorsTheQuietestLinkMakesRoom) {
  BoundSocket tcp = rpc_test::bind_loopback(SOCK_STREAM);
  constexpr rlim_t kLimit = 40;
  Child child([&] {
    struct rlimit limit = {kLimit, kLimit};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(3);
    rpc_test::serve_with_our_runtime(tcp.fd, -1, {2});
  });
  close(tcp.fd);
  ASSERT_TRUE(echo_answered(tcp.port, 1, 5.0));
  std::vector<int> links;
  for (int i = 0; i < static_cast<int>(kLimit); ++i) {
    int sock = connect_and_send(tcp.port, {});
    ASSERT_GE(sock, 0);
    links.push_back(sock);
    usleep(2000);  // distinct arrival times
  }
  // The last link speaks, so it is not the quietest any more.
  std::vector<unsigned char> call = echo_call_record(3, "recent");
  send(links.back(), call.data(), call.size(), MSG_NOSIGNAL);
  EXPECT_FALSE(read_reply(links.back()).empty());
  EXPECT_TRUE(echo_answered(tcp.port, 4, 5.0));
  EXPECT_TRUE(echo_answered(tcp.port, 5, 5.0));
  usleep(200000);
  EXPECT_TRUE(link_ended_unread(links.front())) << "the oldest idle link was kept";
  EXPECT_FALSE(link_ended_unread(links.back())) << "the link that spoke last was closed";
  for (int sock : links) close(sock);
}

int keep_every_link(SVCXPRT *) { return 1; }

// With an idle time-out, a link that stays silent is closed after it, one that speaks is
// served, and one the server keeps (it holds something) stays however long it is silent.
TEST(ServerLinks, SilentLinksAreClosedAfterTheIdleTimeoutUnlessKept) {
  struct Case {
    const char *name;
    bool keep;
    bool closed;
  };
  for (const Case &c : {Case{"silent", false, true}, Case{"kept", true, false}}) {
    SCOPED_TRACE(c.name);
    BoundSocket tcp = rpc_test::bind_loopback(SOCK_STREAM);
    Child child([&] {
      QORRPC__svc_idle_timeout = 1;
      if (c.keep) QORRPC_svctcp_set_keep_hook(keep_every_link);
      rpc_test::serve_with_our_runtime(tcp.fd, -1, {2});
    });
    close(tcp.fd);
    int silent = connect_and_send(tcp.port, {});
    ASSERT_GE(silent, 0);
    double started = seconds_now();
    struct pollfd pfd = {silent, POLLIN, 0};
    int ready = poll(&pfd, 1, 4000);
    if (c.closed) {
      ASSERT_EQ(ready, 1) << "not closed";
      char byte;
      EXPECT_EQ(recv(silent, &byte, 1, 0), 0);
      double took = seconds_now() - started;
      EXPECT_GE(took, 0.9);
      EXPECT_LT(took, 3.5);
    } else {
      EXPECT_EQ(ready, 0) << "a kept link was closed";
    }
    // Whatever happened to the silent link, a new client is served.
    EXPECT_TRUE(echo_answered(tcp.port, 7, 5.0));
    close(silent);
  }
}

// Credentials as a server sees them.
struct AuthCase {
  const char *name;
  enum_t flavor;
  std::vector<u_int> gids;
  u_int machine_name_length;
  bool cut_short;
  enum auth_stat expected;
};

TEST(ServerAuth, FlavorsAndUnixCredentialsAreChecked) {
  const AuthCase cases[] = {
      {"null", AUTH_NONE, {}, 0, false, AUTH_OK},
      {"unix", AUTH_UNIX, {1, 2, 3}, 9, false, AUTH_OK},
      {"unix sixteen groups", AUTH_UNIX, std::vector<u_int>(16, 5), 9, false, AUTH_OK},
      {"unix seventeen groups", AUTH_UNIX, std::vector<u_int>(17, 5), 9, false, AUTH_BADCRED},
      {"unix name too long", AUTH_UNIX, {}, 256, false, AUTH_BADCRED},
      {"unix body cut short", AUTH_UNIX, {1, 2}, 9, true, AUTH_BADCRED},
      {"short", AUTH_SHORT, {}, 0, false, AUTH_REJECTEDCRED},
      {"unknown", 7, {}, 0, false, AUTH_REJECTEDCRED},
  };
  for (const AuthCase &c : cases) {
    SCOPED_TRACE(c.name);
    char body[MAX_AUTH_BYTES] = {};
    u_int body_length = 0;
    if (c.flavor == AUTH_UNIX) {
      XDR xdrs;
      QORRPC_xdrmem_create(&xdrs, body, sizeof body, XDR_ENCODE);
      u_int words[] = {12345, c.machine_name_length};
      QORRPC_xdr_u_int(&xdrs, &words[0]);
      QORRPC_xdr_u_int(&xdrs, &words[1]);
      std::string name(c.machine_name_length, 'm');
      QORRPC_xdr_opaque(&xdrs, &name[0], c.machine_name_length);
      u_int ids[] = {1000, 100, static_cast<u_int>(c.gids.size())};
      for (u_int &id : ids) QORRPC_xdr_u_int(&xdrs, &id);
      for (u_int gid : c.gids) QORRPC_xdr_u_int(&xdrs, &gid);
      body_length = XDR_GETPOS(&xdrs) - (c.cut_short ? 4 : 0);
    }
    struct rpc_msg msg;
    memset(&msg, 0, sizeof msg);
    msg.rm_call.cb_cred.oa_flavor = c.flavor;
    msg.rm_call.cb_cred.oa_base = body;
    msg.rm_call.cb_cred.oa_length = body_length;
    SVCXPRT transport;
    memset(&transport, 0, sizeof transport);
    alignas(8) char area[400];
    struct svc_req request;
    memset(&request, 0, sizeof request);
    request.rq_xprt = &transport;
    request.rq_clntcred = area;
    EXPECT_EQ(QORRPC__authenticate(&request, &msg), c.expected);
    EXPECT_EQ(transport.xp_verf.oa_flavor, AUTH_NONE);
    if (c.flavor == AUTH_UNIX && c.expected == AUTH_OK) {
      const struct authunix_parms *parms = static_cast<const struct authunix_parms *>(request.rq_clntcred);
      EXPECT_EQ(parms->aup_uid, 1000);
      EXPECT_EQ(parms->aup_gid, 100);
      EXPECT_EQ(parms->aup_len, c.gids.size());
      EXPECT_EQ(strlen(parms->aup_machname), c.machine_name_length);
    }
  }
}

// rpcinfo asks the port-mapper before it calls a server, so these tests run one: the system's
// rpcbind, started here when none answers on port 111 and stopped afterwards.
class WithPortMapper : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!port_mapper_answers()) {
      rpcbind_.reset(new Child([] {
        // -r lets it forward indirect calls (PMAPPROC_CALLIT).
        execl("/usr/sbin/rpcbind", "rpcbind", "-f", "-r", static_cast<char *>(nullptr));
        _exit(127);
      }));
      for (int i = 0; i < 50 && !port_mapper_answers(); ++i) usleep(100000);
    }
    if (!port_mapper_answers()) GTEST_SKIP() << "no port-mapper could be started";
    tcp_ = rpc_test::bind_loopback(SOCK_STREAM);
    udp_ = rpc_test::bind_loopback(SOCK_DGRAM);
    server_.reset(new Child([this] {
      SVCXPRT *t = QORRPC_svctcp_create(tcp_.fd, 0, 0);
      SVCXPRT *u = QORRPC_svcudp_create(udp_.fd);
      if (t == nullptr || u == nullptr) _exit(3);
      for (u_long v : {2, 4}) {
        if (!QORRPC_svc_register(t, kProgram, v, rpc_test::test_dispatch, IPPROTO_TCP) ||
            !QORRPC_svc_register(u, kProgram, v, rpc_test::test_dispatch, IPPROTO_UDP)) {
          _exit(4);
        }
      }
      QORRPC_svc_run();
      _exit(5);
    }));
    close(tcp_.fd);
    close(udp_.fd);
    for (int i = 0; i < 50 && !registered(); ++i) usleep(100000);
  }
  void TearDown() override {
    server_.reset();
    for (u_long v : {2, 4}) QORRPC_pmap_unset(kProgram, v);
    rpcbind_.reset();
  }

  static bool port_mapper_answers() {
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = rpc_test::loopback(111);
    bool up = connect(sock, reinterpret_cast<struct sockaddr *>(&address), sizeof address) == 0;
    close(sock);
    return up;
  }
  bool registered() {
    struct sockaddr_in address = rpc_test::loopback(0);
    return QORRPC_pmap_getport(&address, kProgram, 4, IPPROTO_UDP) == udp_.port;
  }

  static constexpr u_long kProgram = 0x20000F20;
  std::unique_ptr<Child> rpcbind_;
  std::unique_ptr<Child> server_;
  BoundSocket tcp_, udp_;
};

// Output and status of rpcinfo.
std::string rpcinfo(const std::string &arguments, int *status) {
  std::string command = "timeout 10 rpcinfo " + arguments + " 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  std::string output;
  char line[256];
  while (pipe != nullptr && fgets(line, sizeof line, pipe) != nullptr) output += line;
  int rc = pipe != nullptr ? pclose(pipe) : -1;
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return output;
}

TEST_F(WithPortMapper, RegistrationLookupAndRpcinfoSeeWhatTheRuntimeAnswers) {
  struct sockaddr_in address = rpc_test::loopback(0);
  EXPECT_EQ(QORRPC_pmap_getport(&address, kProgram, 2, IPPROTO_TCP), tcp_.port);
  EXPECT_EQ(QORRPC_pmap_getport(&address, kProgram, 4, IPPROTO_UDP), udp_.port);
  EXPECT_EQ(QORRPC_pmap_getport(&address, kProgram + 5, 1, IPPROTO_UDP), 0);
  EXPECT_EQ(QORRPC__rpc_createerr.cf_stat, RPC_PROGNOTREGISTERED);

  struct pmaplist *maps = QORRPC_pmap_getmaps(&address);
  int ours = 0;
  for (struct pmaplist *m = maps; m != nullptr; m = m->pml_next) {
    if (m->pml_map.pm_prog == kProgram) ++ours;
  }
  EXPECT_EQ(ours, 4);
  QORRPC_xdr_free(QORRPC_XDRPROC(QORRPC_xdr_pmaplist), &maps);
  EXPECT_EQ(maps, nullptr);

  // The indirect call through the port-mapper reaches the UDP server and brings back its port.
  // A port-mapper that was already running may not forward such calls; ours does.
  if (rpcbind_ != nullptr) {
    char text[] = "through the mapper";
    char *argument = text;
    char *answer = nullptr;
    u_long port = 0;
    struct timeval total = {5, 0};
    EXPECT_EQ(QORRPC_pmap_rmtcall(&address, kProgram, 4, tirpc_peer::kEchoProc,
                                  QORRPC_XDRPROC(QORRPC_xdr_wrapstring), &argument,
                                  QORRPC_XDRPROC(QORRPC_xdr_wrapstring), &answer, total, &port),
              RPC_SUCCESS);
    EXPECT_EQ(port, static_cast<u_long>(udp_.port));
    EXPECT_STREQ(answer, text);
    QORRPC_xdr_free(QORRPC_XDRPROC(QORRPC_xdr_wrapstring), &answer);
  }

  for (const char *transport : {"-t", "-u"}) {
    SCOPED_TRACE(transport);
    int port = transport[1] == 't' ? tcp_.port : udp_.port;
    std::string target = std::string(transport) + " 127.0.0.1 " + std::to_string(kProgram);
    int status = -1;
    std::string ready = rpcinfo("-n " + std::to_string(port) + " " + target + " 4", &status);
    EXPECT_EQ(status, 0) << ready;
    EXPECT_NE(ready.find("version 4 ready and waiting"), std::string::npos) << ready;
    std::string missing = rpcinfo("-n " + std::to_string(port) + " " + target + " 3", &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(missing.find("low version = 2, high version = 4"), std::string::npos) << missing;
  }
}

}  // namespace
