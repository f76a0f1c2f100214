// One odbc_agent over a SQLite file, behind the broker stand-in, with a crowd of 200 raw
// record-marking clients on its port that do what a careless or hostile peer does: fetch blocks
// of 300 to 1,000 rows without end, open sessions and vanish, connect and say nothing, reset
// their link in the middle of a call, or send calls and never read the replies. Beside them an
// application calls through libzapi; its calls must be answered about as fast as when it is alone,
// and the agent must come through with its sanitizer (in that build) silent.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "drv_rpc/drv_test_util.h"
#include "zapi/zapi_test_util.h"
#include "testing/sanitized.h"

#ifdef QOR_ODBC_AGENT

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTableRows = 1000;

// The application's calls must stay under 100 ms at the 99th percentile; the maximum bound only
// catches a stall (a single call may meet a moment the machine gave the agent no processor). The
// sanitizers make every call of the agent several times dearer, so that build's bounds are
// looser; the release bounds are the ones the agent is held to.
constexpr double kP99BoundMs = kSanitized ? 300.0 : 100.0;
constexpr double kMaxBoundMs = kSanitized ? 1500.0 : 500.0;
// A sanitized agent serves some 30 blocks a second where the release one serves 500 and more: how
// long the crowd may take to get going, and how many blocks show that it pressed on the agent.
constexpr double kRampLimitMs = kSanitized ? 30000.0 : 10000.0;
constexpr long kMinBlocksMeasured = kSanitized ? 100 : 500;

// ---- Raw record-marking clients of program 300272 version 2 ----

// An XDR encoding built up by hand, so that the crowd depends on no RPC library at all.
class Encoder {
 public:
  Encoder &U32(uint32_t value) {
    uint32_t big = htonl(value);
    bytes_.append(reinterpret_cast<const char *>(&big), 4);
    return *this;
  }
  // The agents' counted text: a u_short of length + 1 (0 for none), then the bytes, padded.
  Encoder &Text(const std::string &text) {
    U32(static_cast<uint32_t>(text.size() + 1));
    return Opaque(text);
  }
  // xdr_string: a length word, then the bytes, padded.
  Encoder &String(const std::string &text) {
    U32(static_cast<uint32_t>(text.size()));
    return Opaque(text);
  }
  const std::string &bytes() const { return bytes_; }

 private:
  Encoder &Opaque(const std::string &text) {
    bytes_ += text;
    bytes_.append((4 - text.size() % 4) % 4, '\0');
    return *this;
  }
  std::string bytes_;
};

uint32_t LoadU32(const std::string &bytes, size_t at) {
  uint32_t big = 0;
  if (at + 4 <= bytes.size()) memcpy(&big, bytes.data() + at, 4);
  return ntohl(big);
}

enum Procedure : uint32_t {
  kServer = 4,
  kConnect = 6,
  kCursor = 8,
  kPrepare = 12,
  kExecute = 14,
  kFetch = 20,
};

// One TCP link to the agent, blocking, with time-outs so that no client of the crowd can hang
// the test.
class RawLink {
 public:
  RawLink() = default;
  ~RawLink() { Close(); }
  RawLink(const RawLink &) = delete;
  RawLink &operator=(const RawLink &) = delete;

  bool Open(uint16_t port, int receive_buffer = 0) {
    Close();
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return false;
    if (receive_buffer > 0) {
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    timeval limit{20, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(port);
    if (connect(fd_, reinterpret_cast<sockaddr *>(&sin), sizeof sin) != 0) {
      Close();
      return false;
    }
    return true;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // Ends the link with a reset rather than an orderly close.
  void Reset() {
    if (fd_ < 0) return;
    linger hard{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    Close();
  }
  bool open() const { return fd_ >= 0; }

  // Sends one call record; false when the link broke.
  bool Send(uint32_t procedure, const Encoder &args) {
    Encoder call;
    call.U32(++xid_).U32(0).U32(2).U32(300272).U32(2).U32(procedure).U32(0).U32(0).U32(0).U32(0);
    std::string body = call.bytes() + args.bytes();
    Encoder mark;
    mark.U32(0x80000000u | static_cast<uint32_t>(body.size()));
    return SendAll(mark.bytes() + body);
  }
  // Reads one whole reply record and answers its results (what follows the accepted-success
  // header); false when the link broke or the reply is not a success for the last call.
  bool Receive(std::string *results) {
    std::string record;
    for (;;) {
      std::string mark;
      if (!ReceiveExactly(4, &mark)) return false;
      uint32_t word = LoadU32(mark, 0);
      uint32_t length = word & 0x7FFFFFFFu;
      if (record.size() + length > (64u << 20)) return false;
      std::string part;
      if (!ReceiveExactly(length, &part)) return false;
      record += part;
      if (word & 0x80000000u) break;
    }
    // xid, REPLY, MSG_ACCEPTED, verifier (flavor, length, body), SUCCESS.
    if (LoadU32(record, 0) != xid_ || LoadU32(record, 4) != 1 || LoadU32(record, 8) != 0) {
      return false;
    }
    size_t at = 16 + ((LoadU32(record, 16) + 3) & ~3u) + 4;
    if (at + 4 > record.size() || LoadU32(record, at) != 0) return false;
    *results = record.substr(at + 4);
    return true;
  }
  bool Call(uint32_t procedure, const Encoder &args, std::string *results) {
    return Send(procedure, args) && Receive(results);
  }
  // Reads whatever is there up to `count` bytes, waiting for the first.
  void ReceiveSome(size_t count) {
    std::string scrap(count, '\0');
    recv(fd_, &scrap[0], count, 0);
  }

 private:
  bool SendAll(const std::string &bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  bool ReceiveExactly(size_t count, std::string *out) {
    out->assign(count, '\0');
    size_t got = 0;
    while (got < count) {
      ssize_t n = recv(fd_, &(*out)[got], count - got, 0);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    return true;
  }

  int fd_ = -1;
  uint32_t xid_ = 0x5000;
};

// Code and handle of a reply that carries both; false for a failing code.
bool HandleOf(const std::string &results, uint32_t *handle) {
  if (results.size() < 8 || LoadU32(results, 0) != 0) return false;
  *handle = LoadU32(results, 4);
  return true;
}

bool CodeIsZero(const std::string &results) { return results.size() >= 4 && LoadU32(results, 0) == 0; }

// Server and Connect on the data source; the connection handle, or 0.
uint32_t OpenSession(RawLink *link, const std::string &dsn) {
  std::string results;
  uint32_t server = 0, connection = 0;
  if (!link->Call(kServer, Encoder().Text("").Text("odbc"), &results) || !HandleOf(results, &server)) {
    return 0;
  }
  Encoder connect;
  connect.U32(server).U32(1);
  for (const char *text : {"127.0.0.1", "", "odbc", dsn.c_str(), "Default", ""}) connect.Text(text);
  connect.U32(0).Text("crowd").Text("").U32(0).Text("TCP").U32(0);
  if (!link->Call(kConnect, connect, &results) || !HandleOf(results, &connection)) return 0;
  return connection;
}

// A cursor on the connection with the statement prepared and executed; the cursor, or 0.
uint32_t OpenCursor(RawLink *link, uint32_t connection, const std::string &sql) {
  std::string results;
  uint32_t cursor = 0;
  if (!link->Call(kCursor, Encoder().U32(connection), &results) || !HandleOf(results, &cursor)) {
    return 0;
  }
  if (!link->Call(kPrepare, Encoder().U32(cursor).String(sql), &results) || !CodeIsZero(results) ||
      !link->Call(kExecute, Encoder().U32(cursor), &results) || !CodeIsZero(results)) {
    return 0;
  }
  return cursor;
}

Encoder FetchArgs(uint32_t cursor, uint32_t rows) { return Encoder().U32(cursor).U32(rows); }

// What the crowd did, for the report and to show that it did press on the agent.
struct Tally {
  std::atomic<long> blocks{0};
  std::atomic<long> rows{0};
  std::atomic<long> sessions_left{0};
  std::atomic<long> resets{0};
  std::atomic<long> unread_calls{0};
  std::atomic<long> idle_links{0};
  std::atomic<long> failures{0};
  std::atomic<int> ready{0};  // clients past their first step
};

constexpr char kBigSelect[] = "SELECT id, name, pad FROM big";

struct Crowd {
  uint16_t port = 0;
  std::string dsn;
  std::atomic<bool> stop{false};
  Tally tally;

  bool Stopped() const { return stop.load(std::memory_order_relaxed); }

  // Fetches blocks of 300 to 1,000 rows, reading every reply, executing again at each end.
  void Fetcher(unsigned seed) {
    std::mt19937 random(seed);
    RawLink link;
    uint32_t connection = 0, cursor = 0;
    if (!link.Open(port) || (connection = OpenSession(&link, dsn)) == 0 ||
        (cursor = OpenCursor(&link, connection, kBigSelect)) == 0) {
      ++tally.failures;
      ++tally.ready;
      return;
    }
    ++tally.ready;
    while (!Stopped()) {
      uint32_t asked = 300 + random() % 701;
      std::string results;
      if (!link.Call(kFetch, FetchArgs(cursor, asked), &results) || !CodeIsZero(results)) {
        ++tally.failures;
        return;
      }
      uint32_t got = LoadU32(results, 8);
      ++tally.blocks;
      tally.rows += got;
      if (got == 0 &&
          (!link.Call(kExecute, Encoder().U32(cursor), &results) || !CodeIsZero(results))) {
        ++tally.failures;
        return;
      }
    }
  }

  // Opens a session on a new link and goes, closing or resetting the link, a few times.
  void Vanisher(unsigned seed) {
    std::mt19937 random(seed);
    for (int round = 0; round < 4 && !Stopped(); ++round) {
      RawLink link;
      if (!link.Open(port) || OpenSession(&link, dsn) == 0) {
        ++tally.failures;
      } else {
        ++tally.sessions_left;
        if (round % 2 == 0) link.Reset();
      }
      if (round == 0) ++tally.ready;
      std::this_thread::sleep_for(std::chrono::milliseconds(300 + random() % 700));
    }
  }

  // Connects and sends nothing until the end.
  void Idler() {
    RawLink link;
    if (link.Open(port)) ++tally.idle_links;
    ++tally.ready;
    while (!Stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // Asks for a large block and resets the link before or while the reply comes.
  void Resetter(unsigned seed) {
    std::mt19937 random(seed);
    for (int round = 0; round < 12 && !Stopped(); ++round) {
      RawLink link;
      uint32_t connection = 0, cursor = 0;
      if (!link.Open(port) || (connection = OpenSession(&link, dsn)) == 0 ||
          (cursor = OpenCursor(&link, connection, kBigSelect)) == 0 ||
          !link.Send(kFetch, FetchArgs(cursor, 1000))) {
        ++tally.failures;
      } else {
        if (round % 2 == 1) link.ReceiveSome(1000);
        link.Reset();
        ++tally.resets;
      }
      if (round == 0) ++tally.ready;
      std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 400));
    }
  }

  // Sends many block requests at once on a link with a small receive buffer and reads nothing.
  void NonReader() {
    RawLink link;
    uint32_t connection = 0, cursor = 0;
    if (!link.Open(port, 4096) || (connection = OpenSession(&link, dsn)) == 0 ||
        (cursor = OpenCursor(&link, connection, kBigSelect)) == 0) {
      ++tally.failures;
      ++tally.ready;
      return;
    }
    for (int i = 0; i < 40; ++i) {
      if (!link.Send(kFetch, FetchArgs(cursor, 1000))) break;
      ++tally.unread_calls;
    }
    ++tally.ready;
    while (!Stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
};

// ---- The application beside the crowd ----

// Milliseconds each call took, by kind of call and all together.
class Latencies {
 public:
  static constexpr const char *kKinds[] = {"execute", "fetch", "end+close"};
  void Add(int kind, double ms) {
    all_.push_back(ms);
    by_kind_[kind].push_back(ms);
  }
  double Percentile(double p) const { return Percentile(all_, p); }
  double Max() const { return Percentile(all_, 100); }
  std::string Line() const {
    std::string line = Line("all", all_);
    for (int kind = 0; kind < 3; ++kind) line += "; " + Line(kKinds[kind], by_kind_[kind]);
    return line;
  }

 private:
  static double Percentile(std::vector<double> ms, double p) {
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    size_t at = static_cast<size_t>(p / 100.0 * static_cast<double>(ms.size() - 1) + 0.5);
    return ms[std::min(at, ms.size() - 1)];
  }
  static std::string Line(const char *name, const std::vector<double> &ms) {
    char text[160];
    snprintf(text, sizeof text, "%s %zu: p50 %.1f, p99 %.1f, max %.1f ms", name, ms.size(),
             Percentile(ms, 50), Percentile(ms, 99), Percentile(ms, 100));
    return text;
  }
  std::vector<double> all_;
  std::vector<double> by_kind_[3];
};

double MillisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class CrowdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    broker_.Configure({});
    const std::string &dir = broker_.dir;
    std::string db = dir + "/crowd.db";
    std::string sql =
        "CREATE TABLE big (id INTEGER PRIMARY KEY, name VARCHAR(20), pad VARCHAR(80));\nBEGIN;\n";
    for (int i = 1; i <= kTableRows; ++i) {
      sql += "INSERT INTO big VALUES (" + std::to_string(i) + ", 'row " + std::to_string(i) +
             "', '" + std::string(40 + i % 40, static_cast<char>('a' + i % 26)) + "');\n";
    }
    sql += "COMMIT;\n";
    std::ofstream(dir + "/load.sql") << sql;
    std::string out;
    ASSERT_EQ(0, proc::Run("sqlite3 -batch '" + db + "' < '" + dir + "/load.sql' 2>&1", &out)) << out;
    ASSERT_TRUE(StartOdbcAgentBroker(
        &broker_, QOR_ODBC_AGENT,
        "[crowd]\nDriver = /usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\nDatabase = " + db +
            "\nTimeout = 5000\n",
        "[Crowd]\nServerType=ODBC\nDatabase=crowd\nHost=127.0.0.1\n", 30));
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_AllocEnv(&henv_));
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_AllocConnect(henv_, &hdbc_));
    ASSERT_EQ(SQL_SUCCESS,
              _ZAPI_DriverConnect(hdbc_, nullptr, "DSN=Crowd", SQL_NTS, nullptr, 0, nullptr, 0))
        << broker_.Log() << proc::ReadFile(dir + "/agent.log");
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_AllocStmt(hdbc_, &hstmt_));
  }

  void TearDown() override {
    if (hdbc_ != 0) {
      _ZAPI_Disconnect(hdbc_);
      _ZAPI_FreeConnect(hdbc_);
    }
    EndBrokerFixture(henv_, &broker_, HasFailure());
  }

  // The agent the broker started for the application, and its port, from the broker's log.
  bool FindAgent(int *pid, uint16_t *port) {
    std::istringstream in(broker_.Log());
    for (std::string line; std::getline(in, line);) {
      size_t at = line.find("agent ");
      size_t on = line.rfind(" on port ");
      if (at == std::string::npos || on == std::string::npos ||
          line.find(" started: ") == std::string::npos) {
        continue;
      }
      *pid = atoi(line.c_str() + at + 6);
      *port = static_cast<uint16_t>(atoi(line.c_str() + on + 9));
      return *pid > 0 && *port > 0;
    }
    return false;
  }

  // One small query as an application makes it, each call that reaches the agent timed: the
  // statement, the fetch of its row, and the fetch that finds the end with the close.
  void SmallQuery(int key, Latencies *latencies) {
    std::string sql = "SELECT id, name FROM big WHERE id = " + std::to_string(key);
    Clock::time_point start = Clock::now();
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExecDirect(hstmt_, sql.c_str(), SQL_NTS)) << AllDiagnostics(hstmt_);
    latencies->Add(0, MillisSince(start));
    start = Clock::now();
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_Fetch(hstmt_)) << AllDiagnostics(hstmt_);
    latencies->Add(1, MillisSince(start));
    char name[32] = "";
    ZAPI_LEN length = 0;
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_GetCol(hstmt_, 2, SQL_C_CHAR, name, sizeof name, &length));
    EXPECT_EQ("row " + std::to_string(key), std::string(name));
    start = Clock::now();
    ASSERT_EQ(SQL_NO_DATA_FOUND, _ZAPI_Fetch(hstmt_));
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_FreeStmt(hstmt_, SQL_CLOSE));
    latencies->Add(2, MillisSince(start));
  }

  // Small queries for `seconds`, a few milliseconds apart.
  void Measure(double seconds, Latencies *latencies) {
    Clock::time_point start = Clock::now();
    for (int i = 0; MillisSince(start) < seconds * 1000; ++i) {
      SmallQuery(1 + (i * 37) % kTableRows, latencies);
      if (HasFatalFailure()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  drvtest::StandIn broker_;
  ZAPI_HENV henv_ = 0;
  ZAPI_HDBC hdbc_ = 0;
  ZAPI_HSTMT hstmt_ = 0;
};

TEST_F(CrowdTest, ApplicationIsServedPromptlyBesideTwoHundredBadClients) {
  int agent = 0;
  Crowd crowd;
  ASSERT_TRUE(FindAgent(&agent, &crowd.port)) << broker_.Log();
  crowd.dsn = "crowd";

  Latencies alone;
  Measure(2.0, &alone);
  if (HasFatalFailure()) return;

  // 200 clients: 90 fetchers, 30 that open sessions and vanish, 30 idle, 30 that reset amid a
  // call, 20 that never read.
  std::vector<std::thread> threads;
  unsigned seed = 41;
  for (int i = 0; i < 90; ++i) threads.emplace_back(&Crowd::Fetcher, &crowd, ++seed);
  for (int i = 0; i < 30; ++i) threads.emplace_back(&Crowd::Vanisher, &crowd, ++seed);
  for (int i = 0; i < 30; ++i) threads.emplace_back(&Crowd::Idler, &crowd);
  for (int i = 0; i < 30; ++i) threads.emplace_back(&Crowd::Resetter, &crowd, ++seed);
  for (int i = 0; i < 20; ++i) threads.emplace_back(&Crowd::NonReader, &crowd);
  const int crowd_size = static_cast<int>(threads.size());
  Clock::time_point ramp = Clock::now();
  while (crowd.tally.ready.load() < crowd_size && MillisSince(ramp) < kRampLimitMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  double ramp_ms = MillisSince(ramp);
  long blocks_before = crowd.tally.blocks.load();

  Latencies crowded;
  Measure(8.0, &crowded);
  long blocks_during = crowd.tally.blocks.load() - blocks_before;
  crowd.stop = true;
  for (std::thread &t : threads) t.join();
  if (HasFatalFailure()) return;

  printf("alone:       %s\n", alone.Line().c_str());
  printf("under crowd: %s\n", crowded.Line().c_str());
  printf("crowd of %d ready in %.0f ms; %ld blocks (%ld during the measure), %ld rows; %ld sessions "
         "left, %ld resets, %ld unread calls, %ld idle links, %ld failures\n",
         crowd_size, ramp_ms, crowd.tally.blocks.load(), blocks_during, crowd.tally.rows.load(),
         crowd.tally.sessions_left.load(), crowd.tally.resets.load(),
         crowd.tally.unread_calls.load(), crowd.tally.idle_links.load(),
         crowd.tally.failures.load());

  // The crowd did press: every client got going, and the fetchers kept the agent busy.
  EXPECT_EQ(crowd_size, crowd.tally.ready.load());
  EXPECT_EQ(0, crowd.tally.failures.load());
  EXPECT_GE(blocks_during, kMinBlocksMeasured) << "the fetchers hardly fetched";
  EXPECT_GE(crowd.tally.resets.load(), 30);
  EXPECT_EQ(30, crowd.tally.idle_links.load());

  EXPECT_LT(crowded.Percentile(99), kP99BoundMs) << crowded.Line();
  EXPECT_LT(crowded.Max(), kMaxBoundMs) << crowded.Line();

  // The agent came through: alive, serving, and (in the sanitized build) with nothing reported.
  EXPECT_EQ(0, kill(agent, 0)) << "the agent is gone";
  Latencies after;
  SmallQuery(7, &after);
  std::string agent_stderr = broker_.child.Stderr();
  EXPECT_EQ(std::string::npos, agent_stderr.find("ERROR: AddressSanitizer")) << agent_stderr;
  EXPECT_EQ(std::string::npos, agent_stderr.find("runtime error")) << agent_stderr;
}

}  // namespace

#endif  // QOR_ODBC_AGENT
