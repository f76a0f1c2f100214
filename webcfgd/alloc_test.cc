// Tests of the pools, tables and buffered streams, the streams on real socket pairs.
#include "webcfgd/alloc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

// Exercises pools, tables and buffered streams through their public calls and, where a rule shows
// nowhere else, through the fields of their structs. The pool tests measure the free list, which
// the whole process shares, so they compare differences instead of absolute sizes. Two fixtures
// put one end of a socket pair under a stream, and the test plays the peer on the other end with
// plain system calls. The first fixture's stream writes to the socket itself, the second queues
// its output until the test calls bdrain.
TEST(Pool, LargeAllocationAppendsBlockOfRequestPlusMinfree) {
  // A recycled first block may be large enough already; the sizes only show in a fresh process.
  if (bytes_in_free_blocks() != 0) GTEST_SKIP() << "blocks of earlier tests are on the free list";
  pool *p = make_sub_pool(nullptr);
  long before = bytes_in_pool(p);
  void *big = palloc(p, 10000);
  ASSERT_NE(big, nullptr);
  memset(big, 1, 10000);
  // 18192 is the request of 10000, already a multiple of 8, plus the 8192 of BLOCK_MINFREE.
  EXPECT_EQ(bytes_in_pool(p) - before, 18192);
  destroy_pool(p);
}

TEST(Pool, BlocksAreRecycledAndSubPoolsGoWithParent) {
  pool *parent = make_sub_pool(nullptr);
  pool *child = make_sub_pool(parent);
  palloc(child, 50000);
  long free_before = bytes_in_free_blocks();
  destroy_pool(parent);
  // A lower bound: the child's large block counts 50000 + 8192, and the first blocks of both pools
  // come back with it.
  EXPECT_GE(bytes_in_free_blocks() - free_before, 50000 + 8192);
  // the next pool takes a block from the free list instead of new memory
  long free_now = bytes_in_free_blocks();
  pool *again = make_sub_pool(nullptr);
  EXPECT_LT(bytes_in_free_blocks(), free_now);
  destroy_pool(again);
}

// Slot i holds the number of the callback that ran as the i-th; cleanup_count is the next free
// slot, so a test sets it to 0 before its pool runs anything.
int cleanup_order[4];
int cleanup_count = 0;
void Note1(void *) { cleanup_order[cleanup_count++] = 1; }
void Note2(void *) { cleanup_order[cleanup_count++] = 2; }

TEST(Pool, CleanupsRunNewestFirstAndKillRemovesOne) {
  cleanup_count = 0;
  pool *p = make_sub_pool(nullptr);
  int a = 0, b = 0;
  register_cleanup(p, &a, Note1, null_cleanup);
  register_cleanup(p, &b, Note2, null_cleanup);
  register_cleanup(p, &b, Note1, null_cleanup);
  // Data and function must match together: (a, 1) shares the function and (b, 2) the data, and
  // both have to survive. Newest first then gives 2, 1.
  kill_cleanup(p, &b, Note1);
  clear_pool(p);
  ASSERT_EQ(cleanup_count, 2);
  EXPECT_EQ(cleanup_order[0], 2);
  EXPECT_EQ(cleanup_order[1], 1);
  destroy_pool(p);
}

// The second destroy hands back a block that is already free. EXPECT_EXIT runs the statement in a
// child process, so the exit with code 1 does not end the test program.
TEST(PoolDeathTest, FreeingAFreeBlockEndsTheProcess) {
  EXPECT_EXIT(
      {
        pool *p = make_sub_pool(nullptr);
        destroy_pool(p);
        destroy_pool(p);
      },
      ::testing::ExitedWithCode(1), "Ouch!  Freeing free block");
}

TEST(Table, CaseBlindLookupMergeSetUnset) {
  pool *p = make_sub_pool(nullptr);
  // Room for one entry, so the additions below have to grow the array without losing order or
  // content.
  table *t = make_table(p, 1);
  table_set(t, "Content-length", "10");
  EXPECT_STREQ(table_get(t, "CONTENT-LENGTH"), "10");
  EXPECT_STREQ(table_get(t, "content-Length"), "10");
  EXPECT_EQ(table_get(t, nullptr), nullptr);
  table_merge(t, "Accept", "a");
  table_merge(t, "accept", "b");
  EXPECT_STREQ(table_get(t, "Accept"), "a, b");
  table_set(t, "content-length", "20");
  // Still two entries: setting a key that exists, in whatever case, replaces its value instead of
  // adding a row.
  EXPECT_EQ(t->nelts, 2);
  EXPECT_STREQ(table_get(t, "Content-Length"), "20");
  for (int i = 0; i < 40; ++i) table_add(t, ("k" + std::to_string(i)).c_str(), "v");
  EXPECT_EQ(t->nelts, 42);
  table_unset(t, "accept");
  EXPECT_EQ(table_get(t, "Accept"), nullptr);
  // The removal closes the gap: k0 stood at index 2 behind the two header entries and is now at
  // index 1.
  EXPECT_STREQ(reinterpret_cast<table_entry *>(t->elts)[1].key, "k0");
  destroy_pool(p);
}

// Fixture for unqueued writes. fds_[0] serves both directions and goes with the pool; fds_[1] is
// the fixture's own and must be a descriptor TearDown can close.
class Stream : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    p_ = make_sub_pool(nullptr);
    b_ = bcreate(p_, B_RD | B_WR);
    bpushfd(b_, fds_[0], fds_[0]);
  }
  void TearDown() override {
    destroy_pool(p_);  // closes fds_[0]
    close(fds_[1]);
  }
  int fds_[2];
  pool *p_;
  bstream *b_;
};

TEST_F(Stream, BgetsCutsLongLinesAndDropsCrBeforeLf) {
  const char text[] = "0123456789\nab\r\ncd";
  ASSERT_EQ(write(fds_[1], text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
  // Closes just the sending direction, so the stream sees the end of input after "cd" while
  // fds_[1] stays open.
  shutdown(fds_[1], SHUT_WR);
  char buf[64];
  // The limit includes the closing NUL: 5 gives four characters, and the next call goes on at "4".
  // An unfinished last line is still delivered before the 0 for the end.
  EXPECT_EQ(bgets(buf, 5, b_), 4);
  EXPECT_STREQ(buf, "0123");
  EXPECT_EQ(bgets(buf, 64, b_), 7);
  EXPECT_STREQ(buf, "456789\n");
  EXPECT_EQ(bgets(buf, 64, b_), 3);
  EXPECT_STREQ(buf, "ab\n");
  EXPECT_EQ(bgets(buf, 64, b_), 2);
  EXPECT_STREQ(buf, "cd");
  EXPECT_EQ(bgets(buf, 64, b_), 0);
}

TEST_F(Stream, ReadTimesOutAfterAboutTheTimeout) {
  int one = 1;
  bsetopt(b_, BO_TIMEOUT, &one);
  char buf[8];
  time_t start = time(nullptr);
  EXPECT_EQ(bread(b_, buf, sizeof buf), -1);
  time_t took = time(nullptr) - start;
  EXPECT_GE(took, 0);
  // The bound is loose because time() counts whole seconds and a busy machine may wake the test
  // late.
  EXPECT_LE(took, 3);
  EXPECT_TRUE(b_->flags & B_RDERR);
  EXPECT_EQ(bread(b_, buf, sizeof buf), -1);
}

TEST_F(Stream, DeadlineCutsASlowPeerShort) {
  int ten = 10;
  bsetopt(b_, BO_TIMEOUT, &ten);
  // The nearer limit has to win: the deadline is one second away and the time-out ten, so waiting
  // for the time-out would break the check for 3 seconds.
  time_t deadline = time(nullptr) + 1;
  bsetopt(b_, BO_DEADLINE, &deadline);
  char buf[8];
  time_t start = time(nullptr);
  ASSERT_EQ(write(fds_[1], "x", 1), 1);
  EXPECT_EQ(bgets(buf, sizeof buf, b_), 1);  // what came is delivered, then the wait ends early
  EXPECT_LE(time(nullptr) - start, 3);
}

TEST_F(Stream, LargeWriteGoesOutDirectlyAndIsCounted) {
  std::string data(5000, 'x');
  // 5000 bytes are more than the 4096 of IOBUFSIZE, which is why none of them remain in the
  // buffer.
  EXPECT_EQ(bwrite(b_, data.data(), 5000), 5000);
  EXPECT_EQ(b_->outcnt, 0);  // nothing stayed in the buffer
  long sent = 0;
  bgetopt(b_, BO_BYTECT, &sent);
  EXPECT_EQ(sent, 5000);
  EXPECT_EQ(bwrite(b_, "abc", 3), 3);
  EXPECT_EQ(b_->outcnt, 3);
  bgetopt(b_, BO_BYTECT, &sent);
  // The count includes bytes still waiting in the buffer: 5000 sent plus the 3 in outcnt.
  EXPECT_EQ(sent, 5003);
  EXPECT_EQ(bflush(b_), 0);
  std::string got(5003, '\0');
  size_t have = 0;
  // A stream socket may deliver the bytes in pieces of any size, so the loop reads until 5003 are
  // in.
  while (have < got.size()) {
    ssize_t n = read(fds_[1], &got[have], got.size() - have);
    ASSERT_GT(n, 0);
    have += static_cast<size_t>(n);
  }
  EXPECT_EQ(got, data + "abc");
  EXPECT_EQ(bsetopt(b_, 99, &sent), -1);
}

TEST_F(Stream, WriteToClosedPeerMarksErrorWithoutSignal) {
  close(fds_[1]);
  fds_[1] = socket(AF_UNIX, SOCK_STREAM, 0);  // something for TearDown to close
  // Twice the buffer size, so the failure shows in this call and not at a later flush. A SIGPIPE
  // would end the process before the checks.
  std::string data(8192, 'y');
  EXPECT_EQ(bwrite(b_, data.data(), static_cast<int>(data.size())), -1);
  EXPECT_TRUE(b_->flags & B_WRERR);
  EXPECT_EQ(bputs("more", b_), -1);
}

// Reads what is waiting on fd without blocking.
std::string ReadWaiting(int fd) {
  // An empty socket, a closed peer and an error end the loop alike; the answer is whatever came
  // before.
  std::string got;
  char buf[65536];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) return got;
    got.append(buf, static_cast<size_t>(n));
  }
}

class QueuedStream : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    // bdrain has to come back when the socket is full, so the descriptor itself must not block.
    fcntl(fds_[0], F_SETFL, fcntl(fds_[0], F_GETFL) | O_NONBLOCK);
    p_ = make_sub_pool(nullptr);
    b_ = bcreate(p_, B_RD | B_WR | B_QUEUED);
    bpushfd(b_, fds_[0], fds_[0]);
  }
  void TearDown() override {
    destroy_pool(p_);
    close(fds_[1]);
  }
  int fds_[2];
  pool *p_;
  bstream *b_;
};

// Nothing goes out while the page writes; bdrain sends what the peer takes and reports the rest,
// header, big writes and file in their order.
TEST_F(QueuedStream, WritesWaitForDrainAndComeOutInOrder) {
  char path[] = "/tmp/queuedXXXXXX";
  int file = mkstemp(path);
  ASSERT_GE(file, 0);
  unlink(path);
  std::string content(300000, 'f');
  // A letter that changes every 1000 bytes ('a' at 0, 'm' at 1000) lets the comparison notice file
  // data sent from a wrong offset.
  for (size_t i = 0; i < content.size(); i += 1000) content[i] = static_cast<char>('a' + i % 26);
  ASSERT_EQ(write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ASSERT_EQ(lseek(file, 100, SEEK_SET), 100);  // the file is sent from where it stands
  std::string big(200000, 'b');
  EXPECT_EQ(bputs("HEAD\r\n", b_), 6);
  EXPECT_EQ(bwrite(b_, big.data(), static_cast<int>(big.size())), static_cast<int>(big.size()));
  EXPECT_EQ(bsendfd(b_, file, 250000), 250000);
  EXPECT_EQ(bputs("TAIL", b_), 4);
  EXPECT_EQ(bflush(b_), 0);
  EXPECT_EQ(ReadWaiting(fds_[1]), "");  // queued, not sent
  EXPECT_EQ(b_->queued_bytes, 6 + 200000 + 250000 + 4);
  std::string want = "HEAD\r\n" + big + content.substr(100, 250000) + "TAIL";
  std::string got;
  int rc = 0;
  int rounds = 0;
  // The peer reads only between drains: each drain stops when the socket is full, never waits.
  while ((rc = bdrain(b_)) == 0) {
    ++rounds;
    got += ReadWaiting(fds_[1]);
    ASSERT_LT(rounds, 10000);
  }
  EXPECT_EQ(rc, 1);
  // 450010 bytes do not fit into the socket at once, so at least one drain must have answered 0.
  EXPECT_GT(rounds, 0);
  got += ReadWaiting(fds_[1]);
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
  EXPECT_EQ(b_->drained_bytes, b_->queued_bytes);
  close(file);
}

TEST_F(QueuedStream, PeerThatLeavesFailsTheDrainWithoutSignal) {
  std::string big(500000, 'x');
  bwrite(b_, big.data(), static_cast<int>(big.size()));
  EXPECT_EQ(bdrain(b_), 0);  // the socket is full long before
  long sent = b_->drained_bytes;
  EXPECT_GT(sent, 0);
  EXPECT_LT(sent, 500000);
  close(fds_[1]);
  fds_[1] = socket(AF_UNIX, SOCK_STREAM, 0);  // something for TearDown to close
  EXPECT_EQ(bdrain(b_), -1);
  EXPECT_TRUE(b_->flags & B_WRERR);
  EXPECT_EQ(bdrain(b_), -1);
}

TEST_F(QueuedStream, SetInputReadsExactlyTheBytesGiven) {
  ASSERT_EQ(write(fds_[1], "from the socket\n", 16), 16);  // never read: the input is given
  const char text[] = "GET / HTTP/1.0\r\nHost: x\r\n\r\nbody";
  // 27 is the request line (16), the Host line (9) and the empty line (2); "body" stays outside.
  // The lengths below are one less each for the dropped CR.
  bsetinput(b_, text, 27);
  char buf[64];
  EXPECT_EQ(bgets(buf, sizeof buf, b_), 15);
  EXPECT_STREQ(buf, "GET / HTTP/1.0\n");
  EXPECT_EQ(bgets(buf, sizeof buf, b_), 8);
  EXPECT_EQ(bgets(buf, sizeof buf, b_), 1);
  EXPECT_EQ(bgets(buf, sizeof buf, b_), 0);
  EXPECT_EQ(bread(b_, buf, sizeof buf), 0);
  // New input also lifts the end of input reached above, so the same stream reads on.
  bsetinput(b_, text + 27, 4);
  EXPECT_EQ(bread(b_, buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "body");
}

}  // namespace
