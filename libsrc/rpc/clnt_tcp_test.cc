// The TCP client against hostile peers written here: a reply wait ends at the handle's total
// time-out however the bytes come, and the next call still finds its own reply.
#include <errno.h>
#include <gtest/gtest.h>
#include <time.h>

#include <functional>
#include <string>
#include <vector>

#include "rpc/clnt.h"
#include "rpc/xdr_rec.h"
#include "rpc_test_util.h"
#include "tirpc_peer.h"

namespace {

using rpc_test::BoundSocket;
using rpc_test::Child;
using rpc_test::kTestProgram;

using Bytes = std::string;

void put32(Bytes *out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(value >> shift));
}

uint32_t get32(const Bytes &in, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(in[at + i]);
  return value;
}

bool read_all(int fd, char *to, size_t length) {
  while (length > 0) {
    ssize_t got = recv(fd, to, length, 0);
    if (got <= 0) return false;
    to += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

// The next call record's transaction id; 0 when the client went away.
uint32_t read_call(int fd) {
  Bytes record;
  for (;;) {
    char header[4];
    if (!read_all(fd, header, 4)) return 0;
    uint32_t word = get32(Bytes(header, 4), 0);
    Bytes part(word & 0x7FFFFFFFu, '\0');
    if (!read_all(fd, &part[0], part.size())) return 0;
    record += part;
    if (word & 0x80000000u) break;
  }
  return record.size() >= 4 ? get32(record, 0) : 0;
}

// A whole accepted reply record carrying an echo answer.
Bytes reply(uint32_t xid, const std::string &text) {
  Bytes body;
  put32(&body, xid);
  put32(&body, 1);  // reply
  put32(&body, 0);  // accepted
  put32(&body, 0);  // null verifier
  put32(&body, 0);
  put32(&body, 0);  // success
  put32(&body, static_cast<uint32_t>(text.size()));
  body += text;
  body.append((4 - text.size() % 4) % 4, '\0');
  Bytes record;
  put32(&record, 0x80000000u | static_cast<uint32_t>(body.size()));
  return record + body;
}

void send_bytes(int fd, const Bytes &bytes) { send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

double seconds_since(const struct timespec &start) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9;
}

struct Outcome {
  enum clnt_stat status;
  std::string answer;
  double seconds;
};

Outcome echo(CLIENT *client, const std::string &text) {
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  Outcome outcome;
  outcome.status = rpc_test::our_echo(client, text, &outcome.answer, 30);
  outcome.seconds = seconds_since(start);
  return outcome;
}

// Two calls, "first" and "second", against a peer that serves one connection with `serve`; the
// handle's total time-out is one second, the calls' own argument 30 s.
std::vector<Outcome> two_calls(const std::function<void(int)> &serve) {
  BoundSocket tcp = rpc_test::bind_loopback(SOCK_STREAM);
  Child child([&] {
    int connection = accept(tcp.fd, nullptr, nullptr);
    serve(connection);
    pause();
  });
  close(tcp.fd);
  struct sockaddr_in address = rpc_test::loopback(tcp.port);
  int sock = -1;
  CLIENT *client = QORRPC_clnttcp_create(&address, kTestProgram, 1, &sock, 0, 0);
  EXPECT_NE(client, nullptr);
  if (client == nullptr) return {};
  struct timeval total = {1, 0};
  CLNT_CONTROL(client, CLSET_TIMEOUT, &total);
  std::vector<Outcome> outcomes = {echo(client, "first"), echo(client, "second")};
  CLNT_DESTROY(client);
  return outcomes;
}

// Peers that never finish the reply: each call gives up after its one second, whether bytes keep
// coming or not, and so does the call behind it (the endless record is still being read).
TEST(ClientDeadline, EndlessOrTrickledReplyEndsAtTheTotalTimeOut) {
  const struct {
    const char *name;
    std::function<void(int)> serve;
  } cases[] = {
      {"endless fragments of 4,096 bytes",
       [](int fd) {
         read_call(fd);
         Bytes fragment;
         put32(&fragment, 4096);
         fragment.append(4096, 'x');
         for (;;) {
           if (send(fd, fragment.data(), fragment.size(), MSG_NOSIGNAL) < 0) return;
         }
       }},
      {"endless empty fragments",
       [](int fd) {
         read_call(fd);
         Bytes fragments;
         for (int i = 0; i < 1024; ++i) put32(&fragments, 0);
         for (;;) {
           if (send(fd, fragments.data(), fragments.size(), MSG_NOSIGNAL) < 0) return;
         }
       }},
      {"one byte every 300 ms",
       [](int fd) {
         uint32_t xid = read_call(fd);
         Bytes whole = reply(xid, "first") + reply(xid - 1, "second");
         for (char byte : whole) {
           send(fd, &byte, 1, MSG_NOSIGNAL);
           usleep(300000);
         }
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Outcome> outcomes = two_calls(c.serve);
    ASSERT_EQ(outcomes.size(), 2u);
    for (const Outcome &outcome : outcomes) {
      EXPECT_EQ(outcome.status, RPC_TIMEDOUT);
      EXPECT_GE(outcome.seconds, 0.95);
      EXPECT_LT(outcome.seconds, 3.0);
    }
  }
}

// Peers that answer out of step: the first call fails or succeeds on its own, and the second
// always gets its own answer at once, never a stale one and never skipping its own.
TEST(ClientDeadline, LaterCallsGetTheirOwnReplies) {
  const struct {
    const char *name;
    std::function<void(int)> serve;
    enum clnt_stat first;
  } cases[] = {
      {"dropped reply, sent late before the next one",
       [](int fd) {
         uint32_t first = read_call(fd);
         uint32_t second = read_call(fd);
         send_bytes(fd, reply(first, "first") + reply(second, "second"));
       },
       RPC_TIMEDOUT},
      {"dropped reply, never sent",
       [](int fd) {
         read_call(fd);
         uint32_t second = read_call(fd);
         send_bytes(fd, reply(second, "second"));
       },
       RPC_TIMEDOUT},
      {"reply header cut by the time-out",
       [](int fd) {
         uint32_t first = read_call(fd);
         Bytes late = reply(first, "first");
         send_bytes(fd, late.substr(0, 2));
         uint32_t second = read_call(fd);
         send_bytes(fd, late.substr(2) + reply(second, "second"));
       },
       RPC_TIMEDOUT},
      {"reply body cut by the time-out",
       [](int fd) {
         uint32_t first = read_call(fd);
         Bytes late = reply(first, "first");
         send_bytes(fd, late.substr(0, 10));
         uint32_t second = read_call(fd);
         send_bytes(fd, late.substr(10) + reply(second, "second"));
       },
       RPC_TIMEDOUT},
      {"stray replies with other ids before each answer",
       [](int fd) {
         uint32_t first = read_call(fd);
         send_bytes(fd, reply(first + 77, "stray") + reply(first, "first"));
         uint32_t second = read_call(fd);
         send_bytes(fd, reply(first, "first again") + reply(second, "second"));
       },
       RPC_SUCCESS},
      {"a record that is no reply before the answer",
       [](int fd) {
         uint32_t first = read_call(fd);
         Bytes junk;
         put32(&junk, 0x80000006u);
         junk += "junk!!";
         send_bytes(fd, junk + reply(first, "first"));
         uint32_t second = read_call(fd);
         send_bytes(fd, reply(second, "second"));
       },
       RPC_SUCCESS},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Outcome> outcomes = two_calls(c.serve);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].status, c.first);
    if (c.first == RPC_SUCCESS) {
      EXPECT_EQ(outcomes[0].answer, "first");
    }
    EXPECT_LT(outcomes[0].seconds, 3.0);
    EXPECT_EQ(outcomes[1].status, RPC_SUCCESS);
    EXPECT_EQ(outcomes[1].answer, "second");
    EXPECT_LT(outcomes[1].seconds, 0.9);
  }
}

// Replies to other calls before the answer are skipped whole, by libtirpc's client as by ours.
TEST(ClientDeadline, StrayRepliesAreSkippedAsLibtirpcSkipsThem) {
  BoundSocket tcp = rpc_test::bind_loopback(SOCK_STREAM);
  Child child([&] {
    for (;;) {
      int connection = accept(tcp.fd, nullptr, nullptr);
      uint32_t xid = read_call(connection);
      send_bytes(connection,
                 reply(xid + 77, "stray") + reply(xid - 1, "stale") + reply(xid, "own"));
      read_call(connection);
      close(connection);
    }
  });
  close(tcp.fd);
  tirpc_peer::CallResult theirs =
      tirpc_peer::call(true, tcp.port, kTestProgram, 1, tirpc_peer::kEchoProc, "mine");
  EXPECT_EQ(theirs.status, 0);
  EXPECT_EQ(theirs.text, "own");
  struct sockaddr_in address = rpc_test::loopback(tcp.port);
  int sock = -1;
  CLIENT *client = QORRPC_clnttcp_create(&address, kTestProgram, 1, &sock, 0, 0);
  ASSERT_NE(client, nullptr);
  Outcome ours = echo(client, "mine");
  EXPECT_EQ(ours.status, RPC_SUCCESS);
  EXPECT_EQ(ours.answer, "own");
  CLNT_DESTROY(client);
}

// A handle given up sends nothing more and fails every call at once with the error that ended
// it; its peer sees the link close.
TEST(ClientDeadline, BrokenHandleFailsAtOnceAndClosesTheLink) {
  BoundSocket tcp = rpc_test::bind_loopback(SOCK_STREAM);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  Child child([&] {
    int connection = accept(tcp.fd, nullptr, nullptr);
    read_call(connection);
    // Nothing more comes: the next read sees the end of the link.
    char answer = read_call(connection) == 0 ? 'E' : 'C';
    write(report[1], &answer, 1);
    pause();
  });
  close(tcp.fd);
  close(report[1]);
  struct sockaddr_in address = rpc_test::loopback(tcp.port);
  int sock = -1;
  CLIENT *client = QORRPC_clnttcp_create(&address, kTestProgram, 1, &sock, 0, 0);
  ASSERT_NE(client, nullptr);
  struct timeval total = {0, 500000};
  CLNT_CONTROL(client, CLSET_TIMEOUT, &total);
  EXPECT_FALSE(QORRPC_clnt_broken(client));
  EXPECT_EQ(echo(client, "first").status, RPC_TIMEDOUT);
  QORRPC_clnt_break(client);
  EXPECT_TRUE(QORRPC_clnt_broken(client));
  for (int i = 0; i < 2; ++i) {
    Outcome outcome = echo(client, "again");
    EXPECT_EQ(outcome.status, RPC_TIMEDOUT);
    EXPECT_LT(outcome.seconds, 0.2);
  }
  uint32_t xid = 0;
  EXPECT_EQ(QORRPC_clnt_send(client, 1, QORRPC_xdr_void, nullptr, &xid, FALSE), RPC_TIMEDOUT);
  char answer = 0;
  ASSERT_EQ(read(report[0], &answer, 1), 1);
  EXPECT_EQ(answer, 'E');
  close(report[0]);
  CLNT_DESTROY(client);
}

}  // namespace
