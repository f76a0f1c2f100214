// Tests of the client runtime against libtirpc's server, our own server and silent or closed peers.
#include "rpc/clnt.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <time.h>

#include <string>

#include "rpc/pmap.h"
#include "rpc/xdr_rec.h"
#include "rpc_test_util.h"
#include "tirpc_peer.h"

namespace {

using rpc_test::BoundSocket;
using rpc_test::Child;
using rpc_test::kTestProgram;

// Passed as the wait of a call or receive that should be answered, so a healthy local server
// replies long before it and an expiry means a real failure.
const struct timeval kFiveSeconds = {5, 0};

// The sockets are bound here and served by a child process, so the port numbers are known before
// the server runs. Each test makes its own handle with the helpers below and must destroy it.
class TirpcServer : public ::testing::Test {
 protected:
  void SetUp() override {
    tcp_ = rpc_test::bind_loopback(SOCK_STREAM);
    udp_ = rpc_test::bind_loopback(SOCK_DGRAM);
    child_.reset(new Child([this] { tirpc_peer::serve_forever(tcp_.fd, udp_.fd, kTestProgram, 1); }));
    // The child keeps its own copies of the descriptors. If the listening socket stayed open here,
    // the kernel would go on accepting connections for a server that had died, and a test would
    // time out instead of failing to connect.
    close(tcp_.fd);
    close(udp_.fd);
  }
  void TearDown() override {
    child_.reset();
    // The scrambling switch is a global of this process. Putting it back here also covers a test
    // that left early through an ASSERT.
    QORRPC__xdr_crypt = 0;
  }
  // A descriptor of -1 asks the runtime to open a socket of its own; its number comes back through
  // sock, so a test can check what becomes of it after CLNT_DESTROY.
  CLIENT *udp_client(int *sock) {
    struct sockaddr_in address = rpc_test::loopback(udp_.port);
    *sock = -1;
    struct timeval retry = {1, 0};
    return QORRPC_clntudp_create(&address, kTestProgram, 1, retry, sock);
  }
  // Zero leaves a buffer size to the runtime, while small sizes such as 100 make one record leave
  // in many fragments. The descriptor is dropped on return, so CLNT_DESTROY is the one way to
  // close it.
  CLIENT *tcp_client(u_int send_size = 0, u_int receive_size = 0) {
    struct sockaddr_in address = rpc_test::loopback(tcp_.port);
    int sock = -1;
    return QORRPC_clnttcp_create(&address, kTestProgram, 1, &sock, send_size, receive_size);
  }

  // How many count calls the server has run.
  static u_int calls_counted(CLIENT *client) {
    // Stays 0 if the call fails. The check below has to be an EXPECT, since ASSERT macros return
    // without a value and so cannot be used in a function that returns a count.
    u_int count = 0;
    EXPECT_EQ(CLNT_CALL(client, tirpc_peer::kGetCountProc, QORRPC_xdr_void, nullptr,
                        QORRPC_XDRPROC(QORRPC_xdr_u_int), &count, kFiveSeconds),
              RPC_SUCCESS);
    return count;
  }

  // After SetUp the descriptors in these two are closed; the port numbers are what the helpers
  // still use.
  BoundSocket tcp_, udp_;
  std::unique_ptr<Child> child_;
};

TEST_F(TirpcServer, EchoOverTcpAndUdp) {
  CLIENT *tcp = tcp_client();
  ASSERT_NE(tcp, nullptr);
  std::string answer;
  EXPECT_EQ(rpc_test::our_echo(tcp, "over tcp", &answer), RPC_SUCCESS);
  EXPECT_EQ(answer, "over tcp");
  // The answer still holds "over tcp" from the call before, so reading back an empty string also
  // shows that the old text was replaced.
  EXPECT_EQ(rpc_test::our_echo(tcp, "", &answer), RPC_SUCCESS);
  EXPECT_EQ(answer, "");
  // The server has no procedure 77, so a proper reply comes back that carries an error. That is
  // told apart from a transport failure by its own status.
  EXPECT_EQ(CLNT_CALL(tcp, 77, QORRPC_xdr_void, nullptr, QORRPC_xdr_void, nullptr, kFiveSeconds),
            RPC_PROCUNAVAIL);
  CLNT_DESTROY(tcp);

  int sock = -1;
  CLIENT *udp = udp_client(&sock);
  ASSERT_NE(udp, nullptr);
  EXPECT_EQ(rpc_test::our_echo(udp, "over udp", &answer), RPC_SUCCESS);
  EXPECT_EQ(answer, "over udp");
  CLNT_DESTROY(udp);
  // F_GETFD fails on a closed descriptor. Nothing between the destroy and this check may open a
  // file, because the kernel hands out the lowest free number and could reuse this one.
  EXPECT_EQ(fcntl(sock, F_GETFD), -1) << "the handle made the socket and must close it";
}

TEST_F(TirpcServer, RecordsOfManyFragmentsReachLibtirpc) {
  // Buffers of 100 bytes against a string of 8000 force dozens of fragments each way, which
  // libtirpc has to join and our side has to join again.
  CLIENT *client = tcp_client(100, 100);
  ASSERT_NE(client, nullptr);
  std::string big(8000, 'z');
  // Every fifth byte gets a letter that depends on its position: 0 gives 'A', 5 gives 'F', 30
  // gives 'E'. The pattern repeats after 130 bytes, so a lost or doubled stretch of 100 bytes
  // shifts it and shows in the comparison.
  for (size_t i = 0; i < big.size(); i += 5) big[i] = static_cast<char>('A' + i % 26);
  std::string answer;
  EXPECT_EQ(rpc_test::our_echo(client, big, &answer), RPC_SUCCESS);
  // Compared as a boolean so that a failure prints the length rather than two strings of 8000
  // characters.
  EXPECT_TRUE(answer == big) << answer.size();
  CLNT_DESTROY(client);
}

TEST_F(TirpcServer, BatchedCallsGoWithTheNextCall) {
  CLIENT *client = tcp_client();
  ASSERT_NE(client, nullptr);
  // A zero wait together with no result procedure makes a batched call: success then means that
  // the call was accepted for sending, not that the server ran it.
  struct timeval zero = {0, 0};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(CLNT_CALL(client, tirpc_peer::kCountProc, QORRPC_xdr_void, nullptr, NULL_xdrproc_t,
                        nullptr, zero),
              RPC_SUCCESS);
  }
  // The count is asked for over the same connection, so the three batched calls go ahead of it in
  // the byte stream and have run by the time it is answered.
  EXPECT_EQ(calls_counted(client), 3u);
  CLNT_DESTROY(client);
}

// A zero time-out on a call that wants a result sends the call and answers "timed out" at once,
// also on a handle whose total time-out was set; the reply that comes later is skipped by
// transaction id when the next call reads its own.
TEST_F(TirpcServer, ZeroTimeOutSendsWithoutWaitingEvenWithASetTotal) {
  CLIENT *client = tcp_client();
  ASSERT_NE(client, nullptr);
  struct timeval total = {5, 0};
  // If this total replaced the zero argument below, the call would wait for its reply and return
  // success rather than time out.
  ASSERT_TRUE(CLNT_CONTROL(client, CLSET_TIMEOUT, &total));
  struct timeval zero = {0, 0};
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  // QORRPC_xdr_void is still a result procedure, so this counts as a call that wants a reply. With
  // a null one it would be batched and answer RPC_SUCCESS, as in the test above.
  EXPECT_EQ(CLNT_CALL(client, tirpc_peer::kCountProc, QORRPC_xdr_void, nullptr, QORRPC_xdr_void,
                      nullptr, zero),
            RPC_TIMEDOUT);
  clock_gettime(CLOCK_MONOTONIC, &end);
  EXPECT_LT(static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9, 1.0);
  // A count of 1 proves that the timed-out call did leave. Its late reply lies ahead of the
  // count's reply in the stream, so reading the right number also proves that it was skipped.
  EXPECT_EQ(calls_counted(client), 1u);
  CLNT_DESTROY(client);
}

// Calls in flight: several go out before any reply is read, each reply is read by its own
// transaction id in order, a reply nobody reads any more is skipped by the next one read, and a
// plain call after them still gets its own answer.
TEST_F(TirpcServer, CallsInFlightAreAnsweredInOrder) {
  // With 100-byte buffers the 3000-byte second string cannot wait whole in memory, so pending
  // calls of several fragments are covered too.
  CLIENT *client = tcp_client(100, 100);
  ASSERT_NE(client, nullptr);
  xdrproc_t text = QORRPC_XDRPROC(QORRPC_xdr_wrapstring);
  const std::string sent[] = {"first", std::string(3000, 'b'), "third", "fourth"};
  uint32_t xids[4];
  for (int i = 0; i < 4; ++i) {
    // The string filter takes the address of a char pointer, not the text itself, hence the
    // separate variable.
    char *argument = const_cast<char *>(sent[i].c_str());
    // The first two wait in the buffer and leave with the third.
    ASSERT_EQ(QORRPC_clnt_send(client, tirpc_peer::kEchoProc, text, &argument, &xids[i], i < 2),
              RPC_SUCCESS);
    // Receiving matches replies by this id, so two calls in flight with the same one could not be
    // told apart.
    if (i > 0) {
      EXPECT_NE(xids[i], xids[i - 1]);
    }
  }
  for (int i : {0, 1, 3}) {  // the third's reply is skipped on the way to the fourth's
    // Null makes the decoder allocate the string, which is why each round ends with
    // QORRPC_xdr_free.
    char *result = nullptr;
    ASSERT_EQ(QORRPC_clnt_receive(client, xids[i], text, &result, kFiveSeconds), RPC_SUCCESS);
    EXPECT_EQ(std::string(result), sent[i]);
    QORRPC_xdr_free(text, &result);
  }
  std::string answer;
  EXPECT_EQ(rpc_test::our_echo(client, "after them", &answer), RPC_SUCCESS);
  EXPECT_EQ(answer, "after them");
  uint32_t xid = 0;
  char *argument = const_cast<char *>("nothing comes");
  // Waiting in the buffer, it goes out before its reply is awaited.
  ASSERT_EQ(QORRPC_clnt_send(client, 77, text, &argument, &xid, TRUE), RPC_SUCCESS);
  // Sending could not know that procedure 77 does not exist; the server's error arrives with the
  // reply and is reported by the receive.
  EXPECT_EQ(QORRPC_clnt_receive(client, xid, QORRPC_xdr_void, nullptr, kFiveSeconds),
            RPC_PROCUNAVAIL);
  CLNT_DESTROY(client);

  // A handle that cannot keep calls apart sends nothing and says so.
  int sock = -1;
  CLIENT *udp = udp_client(&sock);
  ASSERT_NE(udp, nullptr);
  // The datagram handle refuses both halves, and the receive below can be given a null result
  // because it fails before anything is decoded.
  EXPECT_EQ(QORRPC_clnt_send(udp, tirpc_peer::kEchoProc, text, &argument, &xid, FALSE),
            RPC_FAILED);
  EXPECT_EQ(QORRPC_clnt_receive(udp, xid, text, nullptr, kFiveSeconds), RPC_FAILED);
  CLNT_DESTROY(udp);
}

TEST_F(TirpcServer, ScrambledClientFailsCleanlyAgainstAClearPeer) {
  // Set before the handle is made; the server child was started in SetUp with the switch off, so
  // the two ends disagree.
  QORRPC__xdr_crypt = 1;
  CLIENT *client = tcp_client();
  ASSERT_NE(client, nullptr);
  struct timeval two = {2, 0};
  CLNT_CONTROL(client, CLSET_TIMEOUT, &two);
  time_t start = time(nullptr);
  std::string answer;
  enum clnt_stat status = rpc_test::our_echo(client, "scrambled", &answer);
  EXPECT_NE(status, RPC_SUCCESS);
  // What the server does with bytes it cannot make sense of is its own affair: if it waits for
  // more, the call times out, and if it drops the link, the receive fails. Either is a clean
  // failure.
  EXPECT_TRUE(status == RPC_TIMEDOUT || status == RPC_CANTRECV) << status;
  // time() counts whole seconds, so a wait of 2 s can read as 3; the limit of 4 leaves room for
  // that.
  EXPECT_LE(time(nullptr) - start, 4);
  CLNT_DESTROY(client);
}

// Our client and our server, each side scrambling or not.
TEST(OurClientAndServer, ScrambledAndClearEndpointsInteroperate) {
  for (int server_scrambles : {0, 1}) {
    for (int client_scrambles : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "server " << server_scrambles << " client " << client_scrambles);
      BoundSocket tcp = rpc_test::bind_loopback(SOCK_STREAM);
      Child child([&] {
        // Set inside the child, in its own copy of the global, so that the value the parent picks
        // for the client does not reach the server. All four pairings run this way.
        QORRPC__xdr_crypt = server_scrambles;
        rpc_test::serve_with_our_runtime(tcp.fd, -1, {1}, 100, 100);
      });
      close(tcp.fd);
      QORRPC__xdr_crypt = client_scrambles;
      struct sockaddr_in address = rpc_test::loopback(tcp.port);
      int sock = -1;
      CLIENT *client = QORRPC_clnttcp_create(&address, kTestProgram, 1, &sock, 100, 100);
      ASSERT_NE(client, nullptr);
      std::string big(3000, 's');
      std::string answer;
      EXPECT_EQ(rpc_test::our_echo(client, big, &answer), RPC_SUCCESS);
      EXPECT_TRUE(answer == big);
      // A second call on the same connection shows that the long record was consumed to its exact
      // end and that both sides are still in step.
      EXPECT_EQ(rpc_test::our_echo(client, "short", &answer), RPC_SUCCESS);
      EXPECT_EQ(answer, "short");
      CLNT_DESTROY(client);
      QORRPC__xdr_crypt = 0;
    }
  }
}

TEST(ClientFailures, ServerThatClosesGivesCantReceive) {
  BoundSocket tcp = rpc_test::bind_loopback(SOCK_STREAM);
  Child child([&] {
    int connection = accept(tcp.fd, nullptr, nullptr);
    char buffer[512];
    // The call is read before the close because closing with unread bytes would make the kernel
    // reset the link. Read first, the client sees an orderly end of stream, and the ECONNRESET
    // checked below is the runtime's way of reporting it.
    recv(connection, buffer, sizeof buffer, 0);
    close(connection);
    pause();
  });
  close(tcp.fd);
  struct sockaddr_in address = rpc_test::loopback(tcp.port);
  int sock = -1;
  CLIENT *client = QORRPC_clnttcp_create(&address, kTestProgram, 1, &sock, 0, 0);
  ASSERT_NE(client, nullptr);
  std::string answer;
  EXPECT_EQ(rpc_test::our_echo(client, "anyone?", &answer), RPC_CANTRECV);
  struct rpc_err error;
  CLNT_GETERR(client, &error);
  EXPECT_EQ(error.re_errno, ECONNRESET);
  // Further calls on the dead connection soon cannot even be sent; SIGPIPE is left at its default
  // here, so a send without MSG_NOSIGNAL would end this test process.
  ASSERT_EQ(signal(SIGPIPE, SIG_DFL), SIG_DFL);
  bool cant_send = false;
  // The first send after the peer's close can still succeed locally; it draws a reset, and a later
  // send then fails. The 20 ms pause gives the reset time to arrive, and the loop stops at the
  // first RPC_CANTSEND.
  for (int i = 0; i < 5 && !cant_send; ++i) {
    enum clnt_stat status = rpc_test::our_echo(client, "again", &answer);
    EXPECT_NE(status, RPC_SUCCESS);
    cant_send = status == RPC_CANTSEND;
    usleep(20000);
  }
  EXPECT_TRUE(cant_send);
  CLNT_DESTROY(client);
}

// A reply whose scrambled fragment is too short for its seed cannot be read, nor can anything
// after it on that connection: the call fails at once instead of waiting out its time-out.
TEST(ClientFailures, MalformedReplyFragmentFailsAtOnce) {
  BoundSocket tcp = rpc_test::bind_loopback(SOCK_STREAM);
  Child child([&] {
    int connection = accept(tcp.fd, nullptr, nullptr);
    char buffer[512];
    recv(connection, buffer, sizeof buffer, 0);
    // The header reads 0xC0000002: the last-fragment bit, the bit below it, and a length of 2.
    // Eight more bytes follow, so the failure comes from the length and not from data still
    // missing.
    const unsigned char bad[] = {0xC0, 0, 0, 2, 1, 2, 3, 4, 5, 6, 7, 8};
    send(connection, bad, sizeof bad, MSG_NOSIGNAL);
    pause();
  });
  close(tcp.fd);
  struct sockaddr_in address = rpc_test::loopback(tcp.port);
  int sock = -1;
  CLIENT *client = QORRPC_clnttcp_create(&address, kTestProgram, 1, &sock, 0, 0);
  ASSERT_NE(client, nullptr);
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  std::string answer;
  EXPECT_EQ(rpc_test::our_echo(client, "first", &answer, 5), RPC_CANTRECV);
  // Nothing new is sent by the peer. This call must fail because the connection is already lost
  // for reading, not wait for a reply of its own.
  EXPECT_EQ(rpc_test::our_echo(client, "second", &answer, 5), RPC_CANTRECV);
  clock_gettime(CLOCK_MONOTONIC, &end);
  // Whole seconds are enough here: waiting out just one of the two 5 s time-outs would give a
  // difference of at least 5.
  EXPECT_LT(end.tv_sec - start.tv_sec, 2);
  CLNT_DESTROY(client);
}

// No server process is needed, since the kernel completes the connection from the listening
// socket's backlog. With coalescing left on, a small last fragment could be held until the peer
// acknowledged the one before it.
TEST(ClientOptions, ConnectionsDoNotWaitToCoalesceFragments) {
  BoundSocket tcp = rpc_test::bind_loopback(SOCK_STREAM);
  struct sockaddr_in address = rpc_test::loopback(tcp.port);
  int sock = -1;
  CLIENT *client = QORRPC_clnttcp_create(&address, kTestProgram, 1, &sock, 0, 0);
  ASSERT_NE(client, nullptr);
  int nodelay = 0;
  socklen_t length = sizeof nodelay;
  ASSERT_EQ(getsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &nodelay, &length), 0);
  EXPECT_NE(nodelay, 0);
  CLNT_DESTROY(client);
  close(tcp.fd);
}

// A peer that takes the call and never answers (the listening socket's backlog accepts the
// connection). The handle's wait bounds the call whether the socket is its own or lent by the
// caller; a changed wait is the one that counts from then on, and a lent socket's options stay
// the caller's.
TEST(ClientFailures, SilentTcpServerTimesOutAfterTheHandlesWait) {
  BoundSocket silent = rpc_test::bind_loopback(SOCK_STREAM);
  ASSERT_GT(silent.port, 0);
  // The two waits are set one after the other on the same handle. Going from 0.4 s to 1.2 s and,
  // in the last case, from 1.2 s to 0.4 s catches a handle that keeps its first wait, whichever is
  // longer.
  struct Case {
    bool lent;
    struct timeval first, second;
  } cases[] = {{false, {0, 400000}, {1, 200000}}, {true, {0, 400000}, {1, 200000}},
               {false, {1, 200000}, {0, 400000}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lent ? "lent socket" : "own socket");
    struct sockaddr_in address = rpc_test::loopback(silent.port);
    int sock = -1;
    if (c.lent) {
      sock = socket(AF_INET, SOCK_STREAM, 0);
      // The runtime is handed a socket that is already connected, and a descriptor that is not
      // negative tells it to use that one.
      ASSERT_EQ(connect(sock, reinterpret_cast<struct sockaddr *>(&address), sizeof address), 0);
    }
    CLIENT *client = QORRPC_clnttcp_create(&address, kTestProgram, 1, &sock, 0, 0);
    ASSERT_NE(client, nullptr);
    for (struct timeval wait : {c.first, c.second}) {
      ASSERT_TRUE(CLNT_CONTROL(client, CLSET_TIMEOUT, &wait));
      struct timespec start, end;
      clock_gettime(CLOCK_MONOTONIC, &start);
      std::string answer;
      EXPECT_EQ(rpc_test::our_echo(client, "anyone?", &answer), RPC_TIMEDOUT);
      clock_gettime(CLOCK_MONOTONIC, &end);
      double elapsed = static_cast<double>(end.tv_sec - start.tv_sec) +
                       (end.tv_nsec - start.tv_nsec) / 1e9;
      double expected = static_cast<double>(wait.tv_sec) + wait.tv_usec / 1e6;
      // For a wait of {1, 200000} the expected time is 1.2 s and the accepted range runs from 1.15
      // s up to 4.2 s. The lower limit catches a call that gives up early, the loose upper one
      // allows for a busy machine.
      EXPECT_GE(elapsed, expected - 0.05);
      EXPECT_LT(elapsed, expected + 3.0);
    }
    if (c.lent) {
      // Starts out nonzero so that the zeros checked below must have come from getsockopt. They
      // show that the handle's wait was not stored in the receive time-out of the caller's socket.
      struct timeval option = {1, 1};
      socklen_t length = sizeof option;
      ASSERT_EQ(getsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &option, &length), 0);
      EXPECT_EQ(option.tv_sec, 0);
      EXPECT_EQ(option.tv_usec, 0);
    }
    CLNT_DESTROY(client);
    // Destroying the handle leaves a lent socket open, so closing it falls to the test.
    if (c.lent) close(sock);
  }
  close(silent.fd);
}

TEST(ClientFailures, RefusedConnectionSetsTheCreationError) {
  BoundSocket tcp = rpc_test::bind_loopback(SOCK_STREAM);
  int port = tcp.port;
  // Binding and then closing yields a port number on which nothing listens, so the connection is
  // refused at once.
  close(tcp.fd);
  struct sockaddr_in address = rpc_test::loopback(port);
  int sock = -1;
  EXPECT_EQ(QORRPC_clnttcp_create(&address, kTestProgram, 1, &sock, 0, 0), nullptr);
  // There is no handle to ask when creation fails, so the reason is left in this global, and
  // QORRPC_clnt_spcreateerror builds its text from it.
  EXPECT_EQ(QORRPC__rpc_createerr.cf_stat, RPC_SYSTEMERROR);
  EXPECT_EQ(QORRPC__rpc_createerr.cf_error.re_errno, ECONNREFUSED);
  EXPECT_STREQ(QORRPC_clnt_spcreateerror("agent"),
               "agent: RPC: Remote system error - Connection refused\n");
}

TEST(ClientFailures, SilentUdpServerGetsEveryRetransmissionThenTimesOut) {
  BoundSocket silent = rpc_test::bind_loopback(SOCK_DGRAM);
  struct sockaddr_in address = rpc_test::loopback(silent.port);
  int sock = -1;
  struct timeval retry = {0, 250000};
  CLIENT *client = QORRPC_clntudp_create(&address, kTestProgram, 1, retry, &sock);
  ASSERT_NE(client, nullptr);
  struct timeval total = {1, 500000};
  ASSERT_TRUE(CLNT_CONTROL(client, CLSET_TIMEOUT, &total));
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  std::string answer;
  EXPECT_EQ(rpc_test::our_echo(client, "hello?", &answer), RPC_TIMEDOUT);
  clock_gettime(CLOCK_MONOTONIC, &end);
  double elapsed = static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
  // Anything shorter than the 1.5 s total would mean that the call gave up before its last retry
  // interval had run out.
  EXPECT_GE(elapsed, 1.4);
  EXPECT_LT(elapsed, 3.0);
  int datagrams = 0;
  char buffer[512];
  while (recv(silent.fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) ++datagrams;
  // With a retry of 0.25 s and a total of 1.5 s the call goes out at 0, 0.25, 0.5, 0.75, 1.0 and
  // 1.25 s, and at 1.5 s it gives up. Nobody reads the socket meanwhile, so all six wait in its
  // queue.
  EXPECT_EQ(datagrams, 6);
  CLNT_DESTROY(client);
  close(silent.fd);
}

TEST(ClientFailures, StrayDatagramsDoNotLengthenTheCall) {
  BoundSocket noisy = rpc_test::bind_loopback(SOCK_DGRAM);
  Child child([&] {
    char buffer[512];
    struct sockaddr_in from;
    for (;;) {
      // Reset on each pass because recvfrom overwrites it with the size of the sender's address.
      socklen_t length = sizeof from;
      if (recvfrom(noisy.fd, buffer, sizeof buffer, 0, reinterpret_cast<struct sockaddr *>(&from), &length) < 4) continue;
      buffer[0] ^= 0x55;  // another transaction id
      // Twenty datagrams 20 ms apart last about 400 ms, longer than the 250 ms retry interval, so
      // strays keep coming through the waits. A client that restarted its clock at each one would
      // overrun its total of 1 s.
      for (int i = 0; i < 20; ++i) {
        sendto(noisy.fd, buffer, 28, 0, reinterpret_cast<struct sockaddr *>(&from), length);
        usleep(20000);
      }
    }
  });
  struct sockaddr_in address = rpc_test::loopback(noisy.port);
  int sock = -1;
  struct timeval retry = {0, 250000};
  CLIENT *client = QORRPC_clntudp_create(&address, kTestProgram, 1, retry, &sock);
  ASSERT_NE(client, nullptr);
  struct timeval total = {1, 0};
  CLNT_CONTROL(client, CLSET_TIMEOUT, &total);
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  std::string answer;
  EXPECT_EQ(rpc_test::our_echo(client, "hello?", &answer), RPC_TIMEDOUT);
  clock_gettime(CLOCK_MONOTONIC, &end);
  EXPECT_LT(end.tv_sec - start.tv_sec, 2);
  CLNT_DESTROY(client);
  close(noisy.fd);
}

TEST(ClientControl, TimeOutsAndServerAddressReadBack) {
  BoundSocket udp = rpc_test::bind_loopback(SOCK_DGRAM);
  struct sockaddr_in address = rpc_test::loopback(udp.port);
  int sock = udp.fd;  // a given socket stays the caller's
  struct timeval retry = {5, 0};
  CLIENT *client = QORRPC_clntudp_bufcreate(&address, kTestProgram, 1, retry, &sock, 400, 400);
  ASSERT_NE(client, nullptr);
  struct timeval tv;
  ASSERT_TRUE(CLNT_CONTROL(client, CLGET_TIMEOUT, &tv));
  // A total of -1 and -1 reads back as "not set"; until CLSET_TIMEOUT is used, the time-out given
  // with each call applies.
  EXPECT_EQ(tv.tv_sec, -1);
  EXPECT_EQ(tv.tv_usec, -1);
  ASSERT_TRUE(CLNT_CONTROL(client, CLGET_RETRY_TIMEOUT, &tv));
  EXPECT_EQ(tv.tv_sec, 5);
  struct timeval two = {2, 0};
  ASSERT_TRUE(CLNT_CONTROL(client, CLSET_RETRY_TIMEOUT, &two));
  ASSERT_TRUE(CLNT_CONTROL(client, CLGET_RETRY_TIMEOUT, &tv));
  EXPECT_EQ(tv.tv_sec, 2);
  struct sockaddr_in server;
  ASSERT_TRUE(CLNT_CONTROL(client, CLGET_SERVER_ADDR, &server));
  EXPECT_EQ(ntohs(server.sin_port), udp.port);
  // An unknown request is refused with FALSE.
  EXPECT_FALSE(CLNT_CONTROL(client, 99, &tv));
  CLNT_DESTROY(client);
  // The reverse of the check on a socket the handle opened itself: this one was given, so it must
  // still be open after the destroy.
  EXPECT_GE(fcntl(udp.fd, F_GETFD), 0);
  close(udp.fd);
}

TEST(ClientTexts, StatusTextsAreTheSystemsOwn) {
  const char *expected[] = {
      "RPC: Success", "RPC: Can't encode arguments", "RPC: Can't decode result",
      "RPC: Unable to send", "RPC: Unable to receive", "RPC: Timed out",
      "RPC: Incompatible versions of RPC", "RPC: Authentication error", "RPC: Program unavailable",
      "RPC: Program/version mismatch", "RPC: Procedure unavailable",
      "RPC: Server can't decode arguments", "RPC: Remote system error", "RPC: Unknown host",
      "RPC: Port mapper failure", "RPC: Program not registered", "RPC: Failed (unspecified error)",
      "RPC: Unknown protocol"};
  // The position in the table is the numeric status, so this pins the values as well as the texts:
  // entry 5, for example, is RPC_TIMEDOUT. A new status belongs at its own number, and the count
  // of 18 must follow.
  for (int i = 0; i < 18; ++i) EXPECT_STREQ(QORRPC_clnt_sperrno(static_cast<enum clnt_stat>(i)), expected[i]);
  EXPECT_STREQ(QORRPC_clnt_sperrno(static_cast<enum clnt_stat>(99)), "RPC: (unknown error code)");
  // No system text exists for such a number, so the number itself is shown; a known errno gives
  // the system's wording.
  EXPECT_STREQ(QORRPC_translateerrmsg(99999), "Error 99999");
  EXPECT_STREQ(QORRPC_translateerrmsg(ECONNREFUSED), "Connection refused");
}

// A client handle whose error record the test sets directly.
struct rpc_err fake_error;
void fake_geterr(CLIENT *, struct rpc_err *error) { *error = fake_error; }
// Filled by position, with geterr third. The other entries are null, so a text function that used
// one of them would crash the test.
const struct clnt_ops kFakeOps = {nullptr, nullptr, fake_geterr, nullptr, nullptr, nullptr};

TEST(ClientTexts, SperrorAddsTheDetailsOfEachStatus) {
  CLIENT fake = {nullptr, &kFakeOps, nullptr};
  // The two details have no fixed meaning: the loop below stores them in the field that belongs to
  // the row's status, such as errno for a send failure or the low and high versions for a
  // mismatch.
  struct {
    enum clnt_stat status;
    int detail1;
    int detail2;
    const char *text;
  } cases[] = {
      {RPC_CANTSEND, EPIPE, 0, "x: RPC: Unable to send; errno = Broken pipe\n"},
      {RPC_PROGVERSMISMATCH, 2, 4, "x: RPC: Program/version mismatch; low version = 2, high version = 4\n"},
      {RPC_AUTHERROR, 5, 0, "x: RPC: Authentication error; why = Client credential too weak\n"},
      {RPC_AUTHERROR, 42, 0, "x: RPC: Authentication error; why = (unknown authentication error - 42)\n"},
      {RPC_TIMEDOUT, 0, 0, "x: RPC: Timed out\n"},
      {static_cast<enum clnt_stat>(20), 7, 8, "x: RPC: (unknown error code); s1 = 7, s2 = 8\n"},
  };
  for (const auto &c : cases) {
    // Cleared for each row so that details of the row before cannot show up in this one's text.
    memset(&fake_error, 0, sizeof fake_error);
    fake_error.re_status = c.status;
    if (c.status == RPC_CANTSEND) fake_error.re_errno = c.detail1;
    if (c.status == RPC_PROGVERSMISMATCH) {
      fake_error.re_vers.low = c.detail1;
      fake_error.re_vers.high = c.detail2;
    }
    if (c.status == RPC_AUTHERROR) fake_error.re_why = static_cast<enum auth_stat>(c.detail1);
    // Status 20 has no name of its own, so the text falls back to the two plain numbers.
    if (c.status == 20) {
      fake_error.re_lb.s1 = c.detail1;
      fake_error.re_lb.s2 = c.detail2;
    }
    EXPECT_STREQ(QORRPC_clnt_sperror(&fake, "x"), c.text);
  }
  std::string long_prefix(400, 'p');
  // A prefix of 400 characters is cut so that the whole text is 255 long, which with the
  // terminator makes 256 bytes.
  EXPECT_EQ(strlen(QORRPC_clnt_sperror(&fake, long_prefix.c_str())), 255u);
  QORRPC__rpc_createerr.cf_stat = RPC_PMAPFAILURE;
  QORRPC__rpc_createerr.cf_error.re_status = RPC_TIMEDOUT;
  // For a port mapper failure the second half is the text of the nested RPC status rather than an
  // errno, and no newline follows, unlike the system error text checked earlier.
  EXPECT_STREQ(QORRPC_clnt_spcreateerror("broker"), "broker: RPC: Port mapper failure - RPC: Timed out");
}

TEST(ClientHelpers, ReservedPortsAndDescriptorTable) {
  int sock = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in address = rpc_test::loopback(0);
  // Binding below port 1024 normally needs privilege on Linux; the errno text tells a missing
  // permission from a real defect.
  ASSERT_EQ(QORRPC_bindresvport(sock, &address), 0) << strerror(errno);
  // The chosen port is written back into the address, in network byte order.
  int port = ntohs(address.sin_port);
  EXPECT_GE(port, 600);
  EXPECT_LE(port, 1023);
  close(sock);
  struct sockaddr_in other;
  memset(&other, 0, sizeof other);
  // The address family is checked, so a non-IPv4 address is refused and no port is tried.
  other.sin_family = AF_INET6;
  sock = socket(AF_INET, SOCK_DGRAM, 0);
  EXPECT_EQ(QORRPC_bindresvport(sock, &other), -1);
  close(sock);
  EXPECT_GE(QORRPC__rpc_dtablesize(), 64);
  struct sockaddr_in mine;
  memset(&mine, 0, sizeof mine);
  EXPECT_EQ(QORRPC_get_myaddress(&mine), 0);
  // 111 is the port mapper's well-known port, which comes filled in with the local address.
  EXPECT_EQ(ntohs(mine.sin_port), 111);
}

// The indirect call's arguments carry the length of the encoded arguments in front of them; the
// results carry the server's port and their own length before the results.
TEST(PortMapperRecords, IndirectCallArgumentsAndResults) {
  char text[] = "abcde";
  char *argument = text;
  // The length starts at 0 because the encoder works it out: it has to be known before the
  // arguments in the stream but can be measured only after they are encoded.
  struct rmtcallargs args = {0x20000F00, 2, 1, 0, reinterpret_cast<char *>(&argument),
                             QORRPC_XDRPROC(QORRPC_xdr_wrapstring)};
  unsigned char wire[64];
  XDR out;
  QORRPC_xdrmem_create(&out, reinterpret_cast<char *>(wire), sizeof wire, XDR_ENCODE);
  ASSERT_TRUE(QORRPC_xdr_rmtcall_args(&out, &args));
  // Program, version and procedure take 12 bytes. The next word is the argument length, 12: a
  // 4-byte string length, the 5 letters and 3 bytes of padding. With the length word itself that
  // makes 16 + 12 = 28 bytes.
  const unsigned char expected[] = {0x20, 0x00, 0x0F, 0x00, 0, 0, 0, 2, 0, 0, 0, 1,
                                    0,    0,    0,    12,   0, 0, 0, 5, 'a', 'b', 'c', 'd',
                                    'e',  0,    0,    0};
  ASSERT_EQ(XDR_GETPOS(&out), sizeof expected);
  EXPECT_EQ(0, memcmp(wire, expected, sizeof expected));
  // The measured length is also stored back in the caller's structure.
  EXPECT_EQ(args.arglen, 12u);
  // Arguments that do not fit fail the whole record.
  XDR short_stream;
  // Twenty bytes hold the four header words and the string's length, but not its letters, so the
  // failure happens inside the arguments and must still reach the caller.
  QORRPC_xdrmem_create(&short_stream, reinterpret_cast<char *>(wire), 20, XDR_ENCODE);
  EXPECT_FALSE(QORRPC_xdr_rmtcall_args(&short_stream, &args));

  // Port 0x270F is 9999, then come 8 bytes of results: a string length of 2, "ok" and two bytes of
  // padding.
  const unsigned char reply[] = {0, 0, 0x27, 0x0F, 0, 0, 0, 8, 0, 0, 0, 2, 'o', 'k', 0, 0};
  u_long port = 0;
  char *result = nullptr;
  struct rmtcallres results = {&port, 0, reinterpret_cast<char *>(&result),
                               QORRPC_XDRPROC(QORRPC_xdr_wrapstring)};
  XDR in;
  QORRPC_xdrmem_create(&in, const_cast<char *>(reinterpret_cast<const char *>(reply)), sizeof reply,
                       XDR_DECODE);
  ASSERT_TRUE(QORRPC_xdr_rmtcallres(&in, &results));
  EXPECT_EQ(port, 9999u);
  // The port is stored in the caller's own variable; the pointer to it must not be replaced by
  // newly allocated memory.
  EXPECT_EQ(results.port_ptr, &port);
  EXPECT_EQ(results.resultslen, 8u);
  EXPECT_STREQ(result, "ok");
  // The string was allocated during decoding, because result started out null.
  QORRPC_xdr_free(QORRPC_XDRPROC(QORRPC_xdr_wrapstring), &result);
}

}  // namespace
