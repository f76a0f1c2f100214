// Tests of record marking and scrambling over an in-memory pipe.
#include "rpc/xdr_rec.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Both ends of a record stream in memory: writes append to `wire`, reads take up to
// `read_chunk` bytes of `input` at a time, so refills happen mid-fragment.
struct Pipe {
  Bytes wire;
  std::vector<size_t> write_sizes;
  Bytes input;
  size_t read_at = 0;
  size_t read_chunk = 7;
  size_t reads = 0;
  bool fail_writes = false;

  static int write_cb(void *handle, char *buffer, int length) {
    Pipe *p = static_cast<Pipe *>(handle);
    if (p->fail_writes) return length - 1;
    p->wire.insert(p->wire.end(), buffer, buffer + length);
    p->write_sizes.push_back(static_cast<size_t>(length));
    return length;
  }
  static int read_cb(void *handle, char *buffer, int length) {
    Pipe *p = static_cast<Pipe *>(handle);
    size_t left = p->input.size() - p->read_at;
    if (left == 0) return -1;
    ++p->reads;
    size_t n = std::min({left, p->read_chunk, static_cast<size_t>(length)});
    memcpy(buffer, p->input.data() + p->read_at, n);
    p->read_at += n;
    return static_cast<int>(n);
  }
};

// Restores the process-wide scrambling flag whatever a test does.
class RecordStream : public ::testing::Test {
 protected:
  void TearDown() override { QORRPC__xdr_crypt = 0; }

  void make(Pipe *pipe, u_int send_size = 0, u_int receive_size = 0) {
    QORRPC_xdrrec_create(&xdrs_, send_size, receive_size, pipe, Pipe::read_cb, Pipe::write_cb);
    ASSERT_NE(xdrs_.x_private, nullptr);
  }
  void put_words(u_int count, u_int first = 1) {
    xdrs_.x_op = XDR_ENCODE;
    for (u_int i = 0; i < count; ++i) {
      u_int v = first + i;
      ASSERT_TRUE(QORRPC_xdr_u_int(&xdrs_, &v));
    }
  }
  ~RecordStream() override { XDR_DESTROY(&xdrs_); }

  XDR xdrs_{};
};

uint32_t be32(const Bytes &b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

struct Fragment {
  uint32_t header;
  uint32_t seed;
  Bytes payload;  // as sent
};

std::vector<Fragment> split(const Bytes &wire) {
  std::vector<Fragment> out;
  size_t at = 0;
  while (at + 4 <= wire.size()) {
    Fragment f{be32(wire, at), 0, {}};
    at += 4;
    uint32_t length = (f.header & QORRPC_SCRAMBLED_FRAG) ? (f.header & 0x3FFFFFFF) : (f.header & 0x7FFFFFFF);
    size_t payload_at = at;
    if (f.header & QORRPC_SCRAMBLED_FRAG) {
      f.seed = be32(wire, at);
      payload_at += 4;
    }
    f.payload.assign(wire.begin() + payload_at, wire.begin() + at + length);
    at += length;
    out.push_back(f);
  }
  EXPECT_EQ(at, wire.size());
  return out;
}

// The key stream written out independently of the stream code, from the default constants.
Bytes unscramble(const Bytes &payload, uint32_t key) {
  Bytes out = payload;
  for (auto &byte : out) {
    byte ^= static_cast<unsigned char>(key & 0xFF);
    key = (key * 1103515245u + 12345u) % 2147483647u;
  }
  return out;
}

TEST(FixBufSize, SmallSizesBecomeFourThousandOthersRoundUp) {
  const struct {
    u_int in, out;
  } cases[] = {{0, 4000}, {99, 4000}, {100, 100}, {4097, 4100}, {4000, 4000},
                 {0xFFFFFFF0u, 0xFFFFFFF0u}, {0xFFFFFFFDu, 0xFFFFFFFCu}, {0xFFFFFFFFu, 0xFFFFFFFCu}};
  for (const auto &c : cases) EXPECT_EQ(fix_buf_size(c.in), c.out) << c.in;
}

TEST_F(RecordStream, ClearRecordIsOneFragmentWithLastBit) {
  Pipe pipe;
  make(&pipe);
  put_words(10);
  ASSERT_TRUE(QORRPC_xdrrec_endofrecord(&xdrs_, TRUE));
  ASSERT_EQ(pipe.wire.size(), 44u);
  EXPECT_EQ(be32(pipe.wire, 0), 0x80000028u);
  EXPECT_EQ(be32(pipe.wire, 4), 1u);
  EXPECT_EQ(be32(pipe.wire, 40), 10u);
}

TEST_F(RecordStream, ScrambledRecordCarriesSeedAndClearReaderFollowsIt) {
  QORRPC__xdr_crypt = 1;
  Pipe pipe;
  make(&pipe);
  put_words(10);
  ASSERT_TRUE(QORRPC_xdrrec_endofrecord(&xdrs_, TRUE));
  ASSERT_EQ(pipe.wire.size(), 48u);
  std::vector<Fragment> fragments = split(pipe.wire);
  ASSERT_EQ(fragments.size(), 1u);
  EXPECT_EQ(fragments[0].header, 0xC000002Cu);
  Bytes clear = unscramble(fragments[0].payload, fragments[0].seed);
  EXPECT_NE(clear, fragments[0].payload);
  EXPECT_EQ(be32(clear, 0), 1u);
  EXPECT_EQ(be32(clear, 36), 10u);

  // The reader does not scramble; it follows the fragment's own bit.
  QORRPC__xdr_crypt = 0;
  Pipe reader;
  reader.input = pipe.wire;
  XDR in;
  QORRPC_xdrrec_create(&in, 0, 0, &reader, Pipe::read_cb, Pipe::write_cb);
  in.x_op = XDR_DECODE;
  ASSERT_TRUE(QORRPC_xdrrec_skiprecord(&in));
  for (u_int i = 1; i <= 10; ++i) {
    u_int v = 0;
    ASSERT_TRUE(QORRPC_xdr_u_int(&in, &v));
    EXPECT_EQ(v, i);
  }
  u_int beyond;
  EXPECT_FALSE(QORRPC_xdr_u_int(&in, &beyond));
  XDR_DESTROY(&in);
}

TEST_F(RecordStream, LargeRecordLeavesAsSeveralFragmentsEachWithItsOwnSeed) {
  QORRPC__xdr_crypt = 1;
  Pipe pipe;
  make(&pipe, 100, 100);
  put_words(100);
  ASSERT_TRUE(QORRPC_xdrrec_endofrecord(&xdrs_, TRUE));
  std::vector<Fragment> fragments = split(pipe.wire);
  ASSERT_GT(fragments.size(), 3u);
  Bytes clear;
  for (size_t i = 0; i < fragments.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(fragments[i].header & QORRPC_SCRAMBLED_FRAG);
    EXPECT_EQ((fragments[i].header & QORRPC_LAST_FRAG) != 0, i + 1 == fragments.size());
    if (i > 0) {
      EXPECT_NE(fragments[i].seed, fragments[i - 1].seed);
    }
    Bytes part = unscramble(fragments[i].payload, fragments[i].seed);
    clear.insert(clear.end(), part.begin(), part.end());
  }
  ASSERT_EQ(clear.size(), 400u);
  for (u_int i = 0; i < 100; ++i) EXPECT_EQ(be32(clear, i * 4), i + 1);

  Pipe reader;
  reader.input = pipe.wire;
  reader.read_chunk = 13;
  XDR in;
  QORRPC_xdrrec_create(&in, 100, 100, &reader, Pipe::read_cb, Pipe::write_cb);
  in.x_op = XDR_DECODE;
  ASSERT_TRUE(QORRPC_xdrrec_skiprecord(&in));
  std::vector<char> bytes(400);
  ASSERT_TRUE(XDR_GETBYTES(&in, bytes.data(), 400));
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), clear);
  XDR_DESTROY(&in);
}

// A record of several fragments leaves in one write, up to the gather bound; the fragments keep
// the size the buffer size gives them wherever they sat in the gathering buffer, so the bytes on
// the wire are those of a writer that writes each fragment as it fills.
TEST_F(RecordStream, SeveralFragmentsOfARecordLeaveInOneWrite) {
  const struct {
    int scrambled;
    u_int send_size;
    u_int words;
    u_int batched_words;  // a record batched ahead of the big one, 0 for none
    size_t writes;
  } cases[] = {
      {0, 100, 100, 0, 1},      {1, 100, 100, 0, 1},  {0, 4000, 3000, 0, 1},
      {1, 4000, 3000, 5, 1},    {0, 100, 95, 3, 1},   // the big record starts mid-buffer
      {0, 4000, 200000, 0, 4},  // 800,000 bytes: about 256 KiB per write
      {1, 4000, 200000, 7, 4},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.scrambled << " " << c.send_size << " " << c.words << " "
                                    << c.batched_words);
    QORRPC__xdr_crypt = c.scrambled;
    Pipe pipe;
    XDR out{};
    QORRPC_xdrrec_create(&out, c.send_size, c.send_size, &pipe, Pipe::read_cb, Pipe::write_cb);
    out.x_op = XDR_ENCODE;
    for (u_int i = 0; i < c.batched_words; ++i) ASSERT_TRUE(QORRPC_xdr_u_int(&out, &i));
    if (c.batched_words > 0) {
      ASSERT_TRUE(QORRPC_xdrrec_endofrecord(&out, FALSE));
    }
    for (u_int i = 0; i < c.words; ++i) ASSERT_TRUE(QORRPC_xdr_u_int(&out, &i));
    ASSERT_TRUE(QORRPC_xdrrec_endofrecord(&out, TRUE));
    XDR_DESTROY(&out);
    EXPECT_EQ(pipe.write_sizes.size(), c.writes);
    for (size_t size : pipe.write_sizes) EXPECT_LE(size, 256u * 1024u);

    // Every fragment but a record's last fills the buffer size from its header on; the first
    // fragment of a record batched behind another one fills what the buffer had left.
    std::vector<Fragment> fragments = split(pipe.wire);
    size_t at = 0, first = c.batched_words > 0 ? 1 : 0;
    if (c.batched_words > 0) {
      at += 4 + (fragments[0].header & 0x3FFFFFFFu);
    }
    size_t room = c.send_size - at;
    Bytes clear;
    for (size_t i = first; i < fragments.size(); ++i) {
      SCOPED_TRACE(i);
      uint32_t header = fragments[i].header;
      uint32_t length = header & (c.scrambled ? 0x3FFFFFFFu : 0x7FFFFFFFu);
      EXPECT_EQ((header & QORRPC_SCRAMBLED_FRAG) != 0, c.scrambled != 0);
      EXPECT_EQ((header & QORRPC_LAST_FRAG) != 0, i + 1 == fragments.size());
      if (i + 1 < fragments.size()) {
        EXPECT_EQ(4 + length, i == first ? room : c.send_size);
      }
      Bytes part = c.scrambled ? unscramble(fragments[i].payload, fragments[i].seed) : fragments[i].payload;
      clear.insert(clear.end(), part.begin(), part.end());
    }
    ASSERT_EQ(clear.size(), size_t{c.words} * 4);
    for (u_int i = 0; i < c.words; i += 997) ASSERT_EQ(be32(clear, size_t{i} * 4), i);
  }
}

TEST_F(RecordStream, BatchedRecordsWaitForTheFlushAndKeepTheirOwnSeeds) {
  QORRPC__xdr_crypt = 1;
  Pipe pipe;
  make(&pipe);
  put_words(3, 10);
  ASSERT_TRUE(QORRPC_xdrrec_endofrecord(&xdrs_, FALSE));
  put_words(2, 20);
  ASSERT_TRUE(QORRPC_xdrrec_endofrecord(&xdrs_, FALSE));
  EXPECT_TRUE(pipe.wire.empty());
  put_words(1, 30);
  ASSERT_TRUE(QORRPC_xdrrec_endofrecord(&xdrs_, TRUE));
  ASSERT_EQ(pipe.write_sizes.size(), 1u);
  std::vector<Fragment> fragments = split(pipe.wire);
  ASSERT_EQ(fragments.size(), 3u);
  EXPECT_EQ(fragments[0].header, 0xC0000010u);
  EXPECT_EQ(fragments[1].header, 0xC000000Cu);
  EXPECT_EQ(fragments[2].header, 0xC0000008u);
  EXPECT_NE(fragments[0].seed, fragments[1].seed);
  EXPECT_EQ(be32(unscramble(fragments[1].payload, fragments[1].seed), 4), 21u);

  // Three records on one stream, read one after another with skips between.
  Pipe reader;
  reader.input = pipe.wire;
  XDR in;
  QORRPC_xdrrec_create(&in, 0, 0, &reader, Pipe::read_cb, Pipe::write_cb);
  in.x_op = XDR_DECODE;
  for (u_int first : {10u, 20u, 30u}) {
    ASSERT_TRUE(QORRPC_xdrrec_skiprecord(&in));
    u_int v = 0;
    ASSERT_TRUE(QORRPC_xdr_u_int(&in, &v));
    EXPECT_EQ(v, first);
  }
  EXPECT_TRUE(QORRPC_xdrrec_eof(&in));
  XDR_DESTROY(&in);
}

TEST_F(RecordStream, MalformedOrMissingInputFailsTheStream) {
  const struct {
    const char *name;
    Bytes wire;
  } cases[] = {
      {"scrambled length below the seed", {0xC0, 0, 0, 2, 1, 2, 3, 4}},
      {"fragment cut short", {0x80, 0, 0, 8, 0, 0, 0, 1}},
      {"no input at all", {}},
      {"read beyond the record", {0x80, 0, 0, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Pipe reader;
    reader.input = c.wire;
    XDR in;
    QORRPC_xdrrec_create(&in, 0, 0, &reader, Pipe::read_cb, Pipe::write_cb);
    in.x_op = XDR_DECODE;
    ASSERT_TRUE(QORRPC_xdrrec_skiprecord(&in));
    u_int v[2];
    EXPECT_FALSE(QORRPC_xdr_u_int(&in, &v[0]) && QORRPC_xdr_u_int(&in, &v[1]));
    XDR_DESTROY(&in);
  }
}

TEST_F(RecordStream, MalformedHeaderBreaksTheStreamForGood) {
  Pipe reader;
  reader.input = {0xC0, 0, 0, 2, 0x80, 0, 0, 4, 0, 0, 0, 7};
  reader.read_chunk = 4;
  XDR in;
  QORRPC_xdrrec_create(&in, 0, 0, &reader, Pipe::read_cb, Pipe::write_cb);
  in.x_op = XDR_DECODE;
  ASSERT_TRUE(QORRPC_xdrrec_skiprecord(&in));
  EXPECT_FALSE(QORRPC_xdrrec_input_broken(&in));
  u_int v = 0;
  EXPECT_FALSE(QORRPC_xdr_u_int(&in, &v));
  EXPECT_TRUE(QORRPC_xdrrec_input_broken(&in));
  // What follows looks like a good record, but nothing more is read.
  EXPECT_TRUE(QORRPC_xdrrec_eof(&in));
  EXPECT_FALSE(QORRPC_xdrrec_skiprecord(&in));
  EXPECT_FALSE(QORRPC_xdr_u_int(&in, &v));
  EXPECT_EQ(reader.read_at, 4u);
  XDR_DESTROY(&in);
}

TEST_F(RecordStream, SkipRecordDiscardsTheRestAndEofSeesBufferedInput) {
  Bytes wire = {0x00, 0, 0, 4, 0, 0, 0, 1,   // first fragment
                0x80, 0, 0, 4, 0, 0, 0, 2,   // last fragment of record one
                0x80, 0, 0, 4, 0, 0, 0, 3};  // record two
  Pipe reader;
  reader.input = wire;
  reader.read_chunk = 100;
  XDR in;
  QORRPC_xdrrec_create(&in, 0, 0, &reader, Pipe::read_cb, Pipe::write_cb);
  in.x_op = XDR_DECODE;
  ASSERT_TRUE(QORRPC_xdrrec_skiprecord(&in));
  u_int v = 0;
  ASSERT_TRUE(QORRPC_xdr_u_int(&in, &v));
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(QORRPC_xdrrec_remaining(&in), LASTUNSIGNED);
  EXPECT_FALSE(QORRPC_xdrrec_eof(&in));  // record two is buffered
  ASSERT_TRUE(QORRPC_xdrrec_skiprecord(&in));
  ASSERT_TRUE(QORRPC_xdr_u_int(&in, &v));
  EXPECT_EQ(v, 3u);
  EXPECT_EQ(QORRPC_xdrrec_remaining(&in), 0u);
  EXPECT_TRUE(QORRPC_xdrrec_eof(&in));
  EXPECT_EQ(XDR_GETPOS(&in), static_cast<u_int>(-1));
  EXPECT_FALSE(XDR_SETPOS(&in, 0));
  XDR_DESTROY(&in);
}

TEST_F(RecordStream, ShortWriteFailsTheRecord) {
  Pipe pipe;
  pipe.fail_writes = true;
  make(&pipe);
  put_words(2);
  EXPECT_FALSE(QORRPC_xdrrec_endofrecord(&xdrs_, TRUE));
}

TEST_F(RecordStream, InlineHandsOutOnlyClearBufferedBytes) {
  Pipe pipe;
  make(&pipe);
  xdrs_.x_op = XDR_ENCODE;
  int32_t *out = XDR_INLINE(&xdrs_, 8);
  ASSERT_NE(out, nullptr);
  out[0] = static_cast<int32_t>(htonl(5));
  out[1] = static_cast<int32_t>(htonl(6));
  ASSERT_TRUE(QORRPC_xdrrec_endofrecord(&xdrs_, TRUE));
  for (int scrambled : {0, 1}) {
    SCOPED_TRACE(scrambled);
    QORRPC__xdr_crypt = scrambled;
    Pipe writer;
    XDR w;
    QORRPC_xdrrec_create(&w, 0, 0, &writer, Pipe::read_cb, Pipe::write_cb);
    w.x_op = XDR_ENCODE;
    u_int v = 5;
    ASSERT_TRUE(QORRPC_xdr_u_int(&w, &v));
    v = 6;
    ASSERT_TRUE(QORRPC_xdr_u_int(&w, &v));
    ASSERT_TRUE(QORRPC_xdrrec_endofrecord(&w, TRUE));
    XDR_DESTROY(&w);
    Pipe reader;
    reader.input = writer.wire;
    reader.read_chunk = 100;
    XDR in;
    QORRPC_xdrrec_create(&in, 0, 0, &reader, Pipe::read_cb, Pipe::write_cb);
    in.x_op = XDR_DECODE;
    ASSERT_TRUE(QORRPC_xdrrec_skiprecord(&in));
    u_int first = 0;
    ASSERT_TRUE(QORRPC_xdr_u_int(&in, &first));  // reads the header
    int32_t *words = XDR_INLINE(&in, 4);
    if (scrambled) {
      EXPECT_EQ(words, nullptr);
    } else {
      ASSERT_NE(words, nullptr);
      EXPECT_EQ(ntohl(static_cast<uint32_t>(words[0])), 6u);
    }
    XDR_DESTROY(&in);
  }
  Bytes expected = {0x80, 0, 0, 8, 0, 0, 0, 5, 0, 0, 0, 6};
  EXPECT_EQ(pipe.wire, expected);
}

// A read that fails anywhere, inside a fragment, inside a header or its seed, or right at a
// record boundary (as a time-out does), leaves the stream where it was: once more input comes,
// skipping ends the same record, and a skip at a boundary never eats the record after it.
TEST_F(RecordStream, ReadsCutAnywhereResumeAtTheSamePlace) {
  for (int crypt : {0, 1}) {
    SCOPED_TRACE(crypt ? "scrambled" : "clear");
    QORRPC__xdr_crypt = crypt;
    Pipe pipe;
    make(&pipe, 100);
    put_words(40, 1);  // record A: two fragments
    ASSERT_TRUE(QORRPC_xdrrec_endofrecord(&xdrs_, TRUE));
    size_t record_a = pipe.wire.size();
    put_words(1, 999);  // record B
    ASSERT_TRUE(QORRPC_xdrrec_endofrecord(&xdrs_, TRUE));
    ASSERT_GT(split(Bytes(pipe.wire.begin(), pipe.wire.begin() + record_a)).size(), 1u);
    for (size_t cut = 1; cut <= record_a; ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      Pipe reader;
      reader.read_chunk = 3;
      reader.input.assign(pipe.wire.begin(), pipe.wire.begin() + cut);
      XDR in;
      QORRPC_xdrrec_create(&in, 0, 0, &reader, Pipe::read_cb, Pipe::write_cb);
      in.x_op = XDR_DECODE;
      ASSERT_TRUE(QORRPC_xdrrec_skiprecord(&in));
      u_int v = 0;
      bool whole = true;
      for (u_int i = 1; i <= 40 && whole; ++i) {
        whole = QORRPC_xdr_u_int(&in, &v) != 0;
        if (whole) {
          EXPECT_EQ(v, i);
        }
      }
      EXPECT_EQ(whole, cut == record_a);
      if (whole) {
        // At the boundary: the wait for B's header fails, as a time-out would.
        ASSERT_TRUE(QORRPC_xdrrec_skiprecord(&in));
        EXPECT_FALSE(QORRPC_xdr_u_int(&in, &v));
      } else {
        EXPECT_FALSE(QORRPC_xdrrec_skiprecord(&in));
      }
      reader.input = pipe.wire;
      ASSERT_TRUE(QORRPC_xdrrec_skiprecord(&in));
      ASSERT_TRUE(QORRPC_xdr_u_int(&in, &v));
      EXPECT_EQ(v, 999u);
      EXPECT_FALSE(QORRPC_xdrrec_input_broken(&in));
      XDR_DESTROY(&in);
    }
    XDR_DESTROY(&xdrs_);
  }
}

// With a receive limit, a record longer than the buffer is read in pieces of the limit's size;
// without one, in pieces of the buffer's. The values are the same either way.
TEST_F(RecordStream, LongRecordsAreReadInLargePiecesUpToTheLimit) {
  Pipe pipe;
  make(&pipe, 4000);
  put_words(25000, 1);  // 100,000 bytes in fragments of 4,000
  ASSERT_TRUE(QORRPC_xdrrec_endofrecord(&xdrs_, TRUE));
  for (u_int limit : {0u, 65536u}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    Pipe reader;
    reader.read_chunk = SIZE_MAX;
    reader.input = pipe.wire;
    XDR in;
    QORRPC_xdrrec_create(&in, 0, 0, &reader, Pipe::read_cb, Pipe::write_cb);
    if (limit != 0) QORRPC_xdrrec_set_receive_limit(&in, limit);
    in.x_op = XDR_DECODE;
    ASSERT_TRUE(QORRPC_xdrrec_skiprecord(&in));
    for (u_int i = 1; i <= 25000; ++i) {
      u_int v = 0;
      ASSERT_TRUE(QORRPC_xdr_u_int(&in, &v));
      ASSERT_EQ(v, i);
    }
    if (limit == 0) {
      EXPECT_GE(reader.reads, 25u);
    } else {
      EXPECT_LE(reader.reads, 4u);
    }
    XDR_DESTROY(&in);
  }
}

}  // namespace
