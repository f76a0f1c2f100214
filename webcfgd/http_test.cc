// Tests of the request framing: what counts as a whole request, and that read_request reads a
// whole one exactly as far as the framing said, without cutting a line.
#include "webcfgd/httpd.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

namespace {

// Fixture that gives each test a fresh pool and server record. Scan exercises the framing alone on
// raw bytes, while the tests that call read_request also need server_, whose strings live in root_
// and so are valid only between SetUp and TearDown.
class Framing : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_sub_pool(nullptr);
    server_.pool = root_;
    server_.hostname = pstrdup(root_, "host.example");
    server_.realm = server_.hostname;
    server_.root = pstrdup(root_, "/nonexistent");
    server_.port = 8000;
    // The body-length cases sit on either side of this limit: 1000 is accepted and 1001 gives -1,
    // so changing it means changing them too.
    server_.max_body_size = 1000;
  }
  void TearDown() override { destroy_pool(root_); }

  // Takes a std::string because some inputs hold NUL bytes, which a plain C string would cut
  // short. Both outputs start cleared and are copied out whatever the result, so a scan that
  // reports no cause yields "".
  rq_scan Scan(const std::string &bytes, size_t *end = nullptr, std::string *cause = nullptr) {
    size_t head_end = 0;
    const char *why = nullptr;
    rq_scan result = scan_request_head(bytes.data(), bytes.size(), &head_end, &why);
    if (end != nullptr) *end = head_end;
    if (cause != nullptr) *cause = why != nullptr ? why : "";
    return result;
  }

  pool *root_;
  http_server server_{};
};

// A request cut off in transit must read as RQ_MORE even where it looks complete: "a=DEL" could be
// the start of a longer value. A bare LF ends a line as well as CR LF does.
TEST_F(Framing, OnlyEndedLinesMakeAWholeRequest) {
  struct Case {
    std::string bytes;
    rq_scan want;
    size_t end;  // head_end when whole
  } cases[] = {
      {"", RQ_MORE, 0},
      {"GET /page.html?a=DEL", RQ_MORE, 0},
      {"GET /page.html?a=DEL HTTP/1.0", RQ_MORE, 0},
      {"GET /page.html?a=DEL HTTP/1.0\r\n", RQ_MORE, 0},
      {"GET /x HTTP/1.0\r\nHost: a\r\n", RQ_MORE, 0},
      {"GET /x HTTP/1.0\r\nHost: a\r\n\r", RQ_MORE, 0},
      {"GET /x HTTP/1.0\r\nHost: a\r\n\r\n", RQ_WHOLE, 28},
      {"GET /x HTTP/1.0\nHost: a\n\nbody", RQ_WHOLE, 25},
      {"GET /x HTTP/1.0\r\n\r\nPOST /y", RQ_WHOLE, 19},
      {"GET /x HTTP/1.0\r\nA: b\r\n\r\r\n", RQ_WHOLE, 26},  // a line of CRs reads as empty
      // without a protocol the line is all there is (HTTP/0.9)
      {"GET /x\r\n", RQ_WHOLE, 8},
      {"GET /x \n", RQ_WHOLE, 8},
      {"GET\n", RQ_WHOLE, 4},
      {"GET  /x  HTTP/1.0\n\n", RQ_WHOLE, 19},
      {"\r\n", RQ_EMPTY, 0},
      {"\n", RQ_EMPTY, 0},
      {"\r\r\nGET / HTTP/1.0\r\n\r\n", RQ_EMPTY, 0},
      {std::string("GET /a\0b HTTP/1.0\r\n\r\n", 21), RQ_BAD, 0},
      {std::string("GET /a\0", 7), RQ_BAD, 0},
  };
  for (const Case &c : cases) {
    size_t end = 0;
    EXPECT_EQ(Scan(c.bytes, &end), c.want) << c.bytes;
    // Checked for the other results too, where it must still be 0. For a whole head it excludes
    // what follows: in the "body" case 16 + 8 + 1 = 25, leaving those four bytes uncounted.
    EXPECT_EQ(end, c.end) << c.bytes;
  }
}

TEST_F(Framing, BoundsOfLinesAndHeaders) {
  std::string cause;
  // 8190 bytes before the line end are the most a request line may hold, with LF or CR LF
  std::string longest = "GET /" + std::string(8190 - 14, 'a') + " HTTP/1.0";
  // The cases below probe the limit byte by byte, so they mean nothing unless this length is
  // exact.
  ASSERT_EQ(longest.size(), 8190u);
  EXPECT_EQ(Scan(longest + "\n\n"), RQ_WHOLE);
  EXPECT_EQ(Scan(longest + "\r\n\r\n"), RQ_WHOLE);
  EXPECT_EQ(Scan(longest + "a\r\n\r\n"), RQ_TOO_LONG);
  EXPECT_EQ(Scan(longest), RQ_MORE);
  // Already 8191 bytes, yet still undecided, because the CR may belong to a line end whose LF has
  // not arrived.
  EXPECT_EQ(Scan(longest + "\r"), RQ_MORE);
  EXPECT_EQ(Scan(longest + "ab"), RQ_TOO_LONG);  // no line end can come in time
  EXPECT_EQ(Scan(std::string(100000, 'x')), RQ_TOO_LONG);
  // header lines: 8189 bytes and a line end at most, 100 lines, 65536 bytes
  std::string head = "GET / HTTP/1.0\r\n";
  std::string line = "X: " + std::string(8189 - 3, 'h');
  EXPECT_EQ(Scan(head + line + "\r\n\r\n"), RQ_WHOLE);
  EXPECT_EQ(Scan(head + line + "h\r\n\r\n", nullptr, &cause), RQ_BAD);
  EXPECT_EQ(cause, "header line over 8190 bytes");
  // Refused with no line end in sight: 8191 bytes are already too many, so the scan need not wait
  // for more input.
  EXPECT_EQ(Scan(head + line + "hh", nullptr, &cause), RQ_BAD);
  std::string many = head;
  for (int i = 0; i < 100; ++i) many += "A: b\r\n";
  EXPECT_EQ(Scan(many + "\r\n"), RQ_WHOLE);
  EXPECT_EQ(Scan(many + "A: b\r\n", nullptr, &cause), RQ_BAD);
  EXPECT_EQ(cause, "over 100 header lines");
  std::string big = head;
  // Each line is 3 + 8000 + 2 = 8005 bytes. Eight make 64040, and the ninth brings 72045, past the
  // total while staying within the per-line and line-count limits.
  for (int i = 0; i < 9; ++i) big += "A: " + std::string(8000, 'b') + "\r\n";
  EXPECT_EQ(Scan(big, nullptr, &cause), RQ_BAD);
  EXPECT_EQ(cause, "headers over 65536 bytes");
  // The explicit length keeps the bytes after the NUL, where the literal alone would stop.
  EXPECT_EQ(Scan(std::string("GET /\0 HTTP/1.0\r\n", 17), nullptr, &cause), RQ_BAD);
  EXPECT_EQ(cause, "NUL byte in the request line");
  // a header line starting with NUL would read as the end of the headers
  EXPECT_EQ(Scan(std::string("GET / HTTP/1.0\r\n\0X: y\r\nContent-length: 5\r\n\r\n", 44), nullptr,
                 &cause), RQ_BAD);
  EXPECT_EQ(cause, "NUL byte in a header line");
  EXPECT_EQ(Scan(std::string("GET / HTTP/1.0\r\nX: a\0", 21), nullptr, &cause), RQ_BAD);
}

// What the framing calls whole, read_request reads to exactly its end, with no header refused.
TEST_F(Framing, ReadRequestReadsAWholeHeadToItsEnd) {
  std::string longest_header = "X: " + std::string(8189 - 3, 'h');
  const std::string heads[] = {
      "GET /x HTTP/1.0\r\nHost: a\r\n\r\n",
      "GET /x\n",
      "POST /p?a=1 HTTP/1.0\r\nContent-length: 4\r\n\r\n",
      "GET /" + std::string(8176, 'a') + " HTTP/1.0\r\n\r\n",
      "GET / HTTP/1.0\r\n" + longest_header + "\r\nHost: after\r\n\r\n",
      "GET / HTTP/1.0\r\n" + longest_header + "\nHost: after\n\n",
      "GET / HTTP/1.0\r\nA: b\r\n\r\r\n",
  };
  for (const std::string &head : heads) {
    size_t end = 0;
    // The added "rest" shows that the end found does not depend on the input stopping there.
    ASSERT_EQ(Scan(head + "rest", &end), RQ_WHOLE) << head.substr(0, 40);
    ASSERT_EQ(end, head.size());
    pool *cp = make_sub_pool(root_);
    bstream *stream = bcreate(cp, B_RD | B_WR | B_QUEUED);
    // Only the head goes in, without "rest", so a leftover count of 0 below means that
    // read_request consumed exactly what the scan measured.
    bsetinput(stream, head.data(), static_cast<int>(end));
    http_request *r = read_request(&server_, stream);
    ASSERT_NE(r, nullptr) << head.substr(0, 40);
    EXPECT_EQ(r->status, 200) << head.substr(0, 40);
    EXPECT_EQ(stream->incnt, 0) << head.substr(0, 40);
    // Host follows the longest header allowed, so finding its value shows that the long line was
    // not split and the next one not swallowed.
    if (head.find("Host: after") != std::string::npos) {
      EXPECT_STREQ(table_get(r->headers_in, "Host"), "after");
    }
    destroy_pool(r->pool);
    destroy_pool(cp);
  }
}

// A missing length counts as 0, and so does one sent with GET. A malformed or excessive one gives
// -1, though read_request still returns a request for it. No body is supplied, so the answer comes
// from the head alone.
TEST_F(Framing, BodyLengthIsWhatThePostWillRead) {
  struct Case {
    const char *head;
    long want;
  } cases[] = {{"POST /p HTTP/1.0\r\nContent-length: 4\r\n\r\n", 4},
               {"POST /p HTTP/1.0\r\ncontent-LENGTH:  1000 \r\n\r\n", 1000},
               {"POST /p HTTP/1.0\r\nContent-length: 1001\r\n\r\n", -1},
               {"POST /p HTTP/1.0\r\nContent-length: 4x\r\n\r\n", -1},
               {"POST /p HTTP/1.0\r\n\r\n", 0},
               {"GET /p HTTP/1.0\r\nContent-length: 4\r\n\r\n", 0}};
  for (const Case &c : cases) {
    pool *cp = make_sub_pool(root_);
    bstream *stream = bcreate(cp, B_RD | B_WR | B_QUEUED);
    bsetinput(stream, c.head, static_cast<int>(strlen(c.head)));
    http_request *r = read_request(&server_, stream);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(request_body_length(r), c.want) << c.head;
    destroy_pool(r->pool);
    destroy_pool(cp);
  }
}

}  // namespace
