// The row cache against a careless or hostile client: positions outside what a statement holds,
// and seeded mutated calls through every procedure with a live cache, with the agent's own
// sanitizer reports and a second client's connection as the judges.
#include <dirent.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "agents/jdbc/jdbc_proto.h"
#include "agents/jdbc/jdbc_test_env.h"
#include "dbsv/process_util.h"
#include "testing/sanitized.h"

namespace {

using jdbc::Arg;
using jdbc::Reply;
using jdbc::Text;

constexpr int kColumns = 4;
constexpr int kCacheRows = 3;

class CacheBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    report_dir_ = proc::TempDir();
    // The sanitized agent writes what it finds to files here rather than to a shared stream.
    chain_.extra_env = {"ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:log_path=" + report_dir_ + "/san",
                        "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:log_path=" + report_dir_ + "/san"};
    ASSERT_TRUE(chain_.Start()) << chain_.broker.Log();
    ASSERT_TRUE(chain_.Open(&client_)) << chain_.broker.Log();
    ASSERT_TRUE(other_.Open(client_.port()));
    conn_ = client_.Connect("DSN=Sample");
    ASSERT_NE(0, conn_) << chain_.broker.Log();
    other_conn_ = other_.Connect("DSN=Sample");
    ASSERT_NE(0, other_conn_) << chain_.broker.Log();
    other_stmt_ = other_.CreateStatement(other_conn_);
    ASSERT_NE(0, other_stmt_);
    std::vector<int> agents = chain_.Pids("jdbc_agent");
    ASSERT_EQ(1u, agents.size()) << "both clients are to share one agent";
    agent_ = agents[0];
  }
  void TearDown() override {
    client_.DropLink();
    other_.DropLink();
    for (int pid : chain_.Pids("odbc_agent")) jdbctest::WaitGone(pid, 5000);
    client_.Close();
    other_.Close();
    chain_.Stop();
    std::string out;
    proc::Run("rm -rf '" + report_dir_ + "'", &out);
  }

  // A fresh statement with a SELECT of four columns and a cache of three rows.
  void LiveCache() {
    if (stmt_ != 0) client_.CloseStatement(stmt_);
    stmt_ = client_.CreateStatement(conn_);
    ASSERT_NE(0, stmt_);
    ASSERT_EQ(0, client_.ExecImm(stmt_, "SELECT id, name, quantity, price FROM parts ORDER BY id"));
    ASSERT_EQ(1, Int(41, {stmt_, kCacheRows, 0}));
  }
  int Int(int procedure, std::vector<int> args) {
    std::vector<Arg> a;
    for (int v : args) a.push_back(Arg::Int(v));
    Reply r = client_.Call(procedure, a);
    EXPECT_EQ(RPC_SUCCESS, r.status) << "procedure " << procedure;
    return r.number;
  }
  // What the sanitizers reported in the JDBC agent's report file (the back ends write theirs
  // beside it; they are not under test here).
  std::string Reports() const {
    std::string all;
    DIR *dir = opendir(report_dir_.c_str());
    if (dir == nullptr) return all;
    std::string mine = "san." + std::to_string(agent_);
    while (struct dirent *entry = readdir(dir)) {
      if (std::string(entry->d_name).rfind(mine, 0) == 0) {
        all += proc::ReadFile(report_dir_ + "/" + entry->d_name);
      }
    }
    closedir(dir);
    return all;
  }
  // The agent serves on: the other client's connection still runs a query.
  void OtherClientWorks() {
    ASSERT_TRUE(jdbctest::Alive(agent_)) << Reports();
    ASSERT_EQ(0, other_.ExecImm(other_stmt_, "SELECT name FROM parts WHERE id = 4"));
    ASSERT_EQ(1, other_.Fetch(other_stmt_));
    EXPECT_EQ("bracket", other_.GetData(other_stmt_, 1).value_or(""));
  }

  std::string report_dir_;
  jdbctest::Chain chain_;
  jdbc::Client client_, other_;
  int conn_ = 0, stmt_ = 0, other_conn_ = 0, other_stmt_ = 0, agent_ = 0;
};

const int kBadRows[] = {0, -1, INT_MIN, kCacheRows + 1, INT_MAX};
const int kBadColumns[] = {0, -1, INT_MIN, kColumns + 1, INT_MAX};

// Every cached-access procedure, with row or column outside the cache, answers as a bad position
// does and leaves the cache as it was.
TEST_F(CacheBounds, PositionsOutsideTheCacheAnswerZeroOrNull) {
  LiveCache();
  jdbc::Row record{{std::string("9"), std::string("x"), std::string("1"), std::string("1")}, {1, 1, 1, 1}, 0};
  for (int row : kBadRows) {
    SCOPED_TRACE("row " + std::to_string(row));
    EXPECT_FALSE(client_.Call(42, {Arg::Int(stmt_), Arg::Int(row)}).row);
    EXPECT_EQ(0, client_.Call(44, {Arg::Int(stmt_), Arg::Int(row), Arg::OneRow(record)}).number);
    EXPECT_FALSE(client_.Call(46, {Arg::Int(stmt_), Arg::Int(row), Arg::Int(2)}).text);
    EXPECT_EQ(0, Int(47, {stmt_, row, 2}));
    EXPECT_EQ(0, Int(48, {stmt_, row}));
    EXPECT_EQ(0, client_.Call(49, {Arg::Int(stmt_), Arg::Int(row), Arg::Int(2), Arg::Str(std::string("x"))}).number);
  }
  for (int column : kBadColumns) {
    SCOPED_TRACE("column " + std::to_string(column));
    for (int row : {1, kCacheRows}) {
      EXPECT_FALSE(client_.Call(46, {Arg::Int(stmt_), Arg::Int(row), Arg::Int(column)}).text);
      EXPECT_EQ(0, Int(47, {stmt_, row, column}));
    }
    EXPECT_FALSE(client_.Call(50, {Arg::Int(stmt_), Arg::Int(column), Arg::Int(1)}).text);
  }
  // The cache is untouched and its edges still answer.
  EXPECT_EQ("bolt", client_.Call(46, {Arg::Int(stmt_), Arg::Int(1), Arg::Int(2)}).text.value_or(""));
  EXPECT_EQ("washer", client_.Call(46, {Arg::Int(stmt_), Arg::Int(kCacheRows), Arg::Int(2)}).text.value_or(""));
  EXPECT_EQ(-1, Int(47, {stmt_, kCacheRows, 3}));
  EXPECT_EQ(4, Int(47, {stmt_, 1, 2}));
  EXPECT_EQ(0, Int(48, {stmt_, kCacheRows}));
  Reply all = client_.Call(43, {Arg::Int(stmt_)});
  ASSERT_EQ(static_cast<size_t>(kCacheRows), all.rows.size());
  ASSERT_TRUE(all.rows[0]);
  EXPECT_EQ(static_cast<size_t>(kColumns), all.rows[0]->values.size());
  OtherClientWorks();
  EXPECT_EQ("", Reports());
}

// The other procedures that take a column, row or size check it against the statement too.
TEST_F(CacheBounds, ColumnsRowsAndSizesOfTheOtherProceduresAreChecked) {
  LiveCache();
  ASSERT_EQ(0, client_.ExecImm(stmt_, "SELECT id, name, quantity, price FROM parts ORDER BY id"));
  ASSERT_EQ(1, client_.Fetch(stmt_));
  for (int column : kBadColumns) {
    SCOPED_TRACE("column " + std::to_string(column));
    EXPECT_FALSE(client_.GetData(stmt_, column, 0));
    EXPECT_FALSE(client_.GetData(stmt_, column, 10));
    std::vector<std::string> errors = client_.AllErrors(0, stmt_);
    ASSERT_EQ(2u, errors.size());
    EXPECT_EQ(0u, errors[0].find("[S1002]")) << errors[0];
  }
  EXPECT_EQ("bolt", client_.GetData(stmt_, 2, 0).value_or(""));
  // Positioned rows travel in 16 bits: beyond that they would name another row.
  for (int row : {-1, INT_MIN, 65536, 65537, INT_MAX}) {
    SCOPED_TRACE("row " + std::to_string(row));
    EXPECT_EQ(0, Int(39, {stmt_, row, 0, 0}));
    std::vector<std::optional<jdbc::Parameter>> set = {jdbc::Parameter{std::string("x"), 12, 0, 1}};
    EXPECT_EQ(0, client_.Call(40, {Arg::Int(stmt_), Arg::Int(row), Arg::Int(2), Arg::Int(0), Arg::Params(set)}).number);
    std::vector<std::string> errors = client_.AllErrors(0, stmt_);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(0u, errors[0].find("[S1107]")) << errors[0];
  }
  // A rowset size the statement cannot hold is refused before the client library takes it.
  EXPECT_EQ(-1, Int(17, {stmt_, 9, 40000}));
  EXPECT_EQ(0u, client_.AllErrors(0, stmt_).at(0).find("[S1009]"));
  EXPECT_EQ(1, Int(16, {stmt_, 9}));
  OtherClientWorks();
  EXPECT_EQ("", Reports());
}

// A cache bound row by row holds one bound slot; a rowset scroll or a positioned operation on
// more rows than its bindings reach releases it first instead of running past its buffers.
TEST_F(CacheBounds, RowsetCallsBeyondTheCacheBindingsReleaseIt) {
  stmt_ = client_.CreateStatement(conn_);
  ASSERT_NE(0, stmt_);
  client_.Call(17, {Arg::Int(stmt_), Arg::Int(6), Arg::Int(1)});
  client_.Call(17, {Arg::Int(stmt_), Arg::Int(7), Arg::Int(4)});
  client_.AllErrors(0, stmt_);
  ASSERT_EQ(0, client_.ExecImm(stmt_, "SELECT id, name, quantity FROM parts ORDER BY id"));
  ASSERT_EQ(1, Int(41, {stmt_, kCacheRows, 0}));
  ASSERT_NE(-1, Int(17, {stmt_, 9, 4}));
  EXPECT_EQ(4, Int(16, {stmt_, 9}));
  // SQL_FETCH_FIRST moves four rows through the bindings.
  Int(38, {stmt_, 2, 0});
  EXPECT_FALSE(client_.Call(42, {Arg::Int(stmt_), Arg::Int(1)}).row);
  // A rowset-wise cache of the new size is built again and read.
  ASSERT_EQ(1, Int(41, {stmt_, 1, 2})) << Reports();
  EXPECT_EQ("bracket", client_.Call(46, {Arg::Int(stmt_), Arg::Int(4), Arg::Int(2)}).text.value_or(""));
  // Growing the rowset past that cache: positioned calls on every row release it as well.
  ASSERT_NE(-1, Int(17, {stmt_, 9, 8}));
  Int(39, {stmt_, 0, 1, 0});
  EXPECT_FALSE(client_.Call(42, {Arg::Int(stmt_), Arg::Int(1)}).row);
  OtherClientWorks();
  EXPECT_EQ("", Reports());
}

// ---- Mutated calls ----

class Mutator {
 public:
  explicit Mutator(uint32_t seed) : random_(seed) {}

  int Pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }
  bool Chance(int percent) { return Pick(100) < percent; }

  int Number() {
    static const int kEdges[] = {0, 1, 2, 3, 4, 5, 9, -1, -2, -6, INT_MIN, INT_MAX, 32767, 32768,
                                 65535, 65536, 65537, kCacheRows, kCacheRows + 1, kColumns,
                                 kColumns + 1, 1000000, 2000000};
    if (Chance(80)) return kEdges[Pick(sizeof kEdges / sizeof kEdges[0])];
    return static_cast<int>(random_());
  }
  Text String() {
    static const char *const kTexts[] = {"", "%", "parts", "id", "SELECT id, name FROM parts",
                                         "SELECT * FROM parts ORDER BY id", "DSN=Sample", "x'--",
                                         "UPDATE parts SET price = price"};
    if (Chance(15)) return std::nullopt;
    if (Chance(10)) return std::string(static_cast<size_t>(Pick(65000)), 'q');
    return std::string(kTexts[Pick(sizeof kTexts / sizeof kTexts[0])]);
  }
  jdbc::Row Row() {
    jdbc::Row row;
    int values = Chance(70) ? kColumns : Pick(7);
    int lengths = Chance(70) ? values : Pick(7);
    for (int i = 0; i < values; ++i) row.values.push_back(String());
    for (int i = 0; i < lengths; ++i) row.lengths.push_back(Number());
    row.status = Number();
    return row;
  }
  // The arguments of a procedure, each element kept, mutated, dropped or followed by junk.
  std::vector<Arg> Arguments(int procedure, int stmt, int conn) {
    std::vector<Arg> args;
    const char *signature = jdbc_signatures[procedure];
    for (size_t i = 0; signature[i] != 0; ++i) {
      if (Chance(3)) break;  // a record cut short
      switch (signature[i]) {
        case 'i':
          if (i == 0) {
            int handle = Chance(70) ? stmt : Chance(50) ? conn : Number();
            args.push_back(Arg::Int(handle));
          } else {
            args.push_back(Arg::Int(Number()));
          }
          break;
        case 'b': args.push_back(Arg::Int(Chance(10) ? Number() : Pick(2))); break;
        case 'S': args.push_back(Arg::Str(String())); break;
        case 'L': {
          std::vector<Text> texts;
          for (int n = Pick(5); n > 0; --n) texts.push_back(String());
          args.push_back(Chance(10) ? RawCount() : Arg::Strs(texts));
          break;
        }
        case 'P': {
          std::vector<std::optional<jdbc::Parameter>> parameters;
          for (int n = Pick(6); n > 0; --n) {
            if (Chance(20)) {
              parameters.push_back(std::nullopt);
            } else {
              parameters.push_back(jdbc::Parameter{String(), Number(), Number(), Pick(2)});
            }
          }
          args.push_back(Chance(10) ? RawCount() : Arg::Params(parameters));
          break;
        }
        case 'R': args.push_back(Chance(10) ? Arg::OneRow(std::nullopt) : Arg::OneRow(Row())); break;
        case 'Q': {
          std::vector<std::optional<jdbc::Row>> rows;
          for (int n = Chance(50) ? kCacheRows : Pick(6); n > 0; --n) rows.push_back(Row());
          args.push_back(Chance(10) ? RawCount() : Arg::Rows(rows));
          break;
        }
      }
    }
    if (Chance(3)) args.push_back(Arg::Int(Number()));
    return args;
  }

 private:
  Arg RawCount() {
    Arg a;
    a.kind = Arg::kRawCount;
    a.number = Number();
    return a;
  }
  std::mt19937 random_;
};

// Seeded mutated calls through procedures 2 to 50 on a live connection, statement and cache:
// the agent answers every one, stays up, the other link's connection works, and the sanitizers
// report nothing, also when the agent ends.
TEST_F(CacheBounds, MutatedCallsThroughEveryProcedureFindNothing) {
  // JDBC_MUTATION_SEED and JDBC_MUTATION_CALLS give longer or other runs by hand.
  const char *seed_text = getenv("JDBC_MUTATION_SEED");
  const char *calls_text = getenv("JDBC_MUTATION_CALLS");
  const uint32_t seed = seed_text != nullptr ? static_cast<uint32_t>(strtoul(seed_text, nullptr, 10)) : 51;
  const int kCalls = calls_text != nullptr ? atoi(calls_text) : 2500;
  RecordProperty("seed", static_cast<int>(seed));
  Mutator mutate(seed);
  ASSERT_NO_FATAL_FAILURE(LiveCache());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(calls_text != nullptr ? 60 : 6);
  int calls = 0;
  for (; calls < kCalls && std::chrono::steady_clock::now() < deadline; ++calls) {
    // Every procedure in turn, then at random; the cache is built again now and then, as the
    // mutated calls replace results and close statements.
    int procedure = calls < 49 ? 2 + calls : 2 + mutate.Pick(49);
    if (calls % 40 == 39) {
      ASSERT_NO_FATAL_FAILURE(LiveCache());
      if (mutate.Chance(50)) {
        Int(17, {stmt_, 9, 1 + mutate.Pick(5)});
        Int(41, {stmt_, 1, 1 + mutate.Pick(4)});
      }
    }
    // Closing the connection is tried rarely: a new one starts a new back end.
    if (procedure == 2 && !mutate.Chance(5)) procedure = 13;
    std::vector<Arg> args = mutate.Arguments(procedure, stmt_, conn_);
    Reply r = client_.Call(procedure, args, 60);
    ASSERT_EQ(RPC_SUCCESS, r.status) << "call " << calls << " procedure " << procedure << "\n"
                                     << Reports();
    if (procedure == 2 && !args.empty() && args[0].number == conn_) {
      conn_ = client_.Connect("DSN=Sample");
      ASSERT_NE(0, conn_) << chain_.broker.Log();
      stmt_ = 0;
      ASSERT_NO_FATAL_FAILURE(LiveCache());
    }
  }
  EXPECT_GE(calls, std::min(kCalls, 1000)) << "too few calls in the time given";
  RecordProperty("mutated_calls", calls);
  OtherClientWorks();
  EXPECT_EQ("", Reports());
  // The agent ends on SIGTERM; its leak check runs then.
  kill(agent_, SIGTERM);
  EXPECT_TRUE(jdbctest::WaitGone(agent_, 20000));
  EXPECT_EQ("", Reports());
}

// ---- Dropped links ----


long ResidentKilobytes(int pid) {
  std::istringstream in(proc::ReadFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
  }
  return -1;
}

// Links that come, do a little or something wrong, and drop: every 25th opens a connection and a
// cache; the others send mutated calls on handles they do not own, or bytes that are no record.
void DropLinks(uint16_t port, int count, Mutator *mutate) {
  for (int i = 0; i < count; ++i) {
    if (i % 25 == 0) {
      jdbc::Client c;
      ASSERT_TRUE(c.Open(port));
      int conn = c.Connect("DSN=Sample");
      ASSERT_NE(0, conn);
      int stmt = c.CreateStatement(conn);
      ASSERT_EQ(0, c.ExecImm(stmt, "SELECT id, name, quantity, price FROM parts ORDER BY id"));
      jdbc::Reply r = c.Call(41, {Arg::Int(stmt), Arg::Int(kCacheRows), Arg::Int(0)});
      ASSERT_EQ(1, r.number);
      c.Call(33, {Arg::Int(0), Arg::Int(stmt)});
      c.DropLink();
    } else if (i % 5 == 0) {
      int sock = jdbctest::Dial(port);
      ASSERT_GE(sock, 0);
      std::vector<unsigned char> junk(static_cast<size_t>(1 + mutate->Pick(300)));
      for (unsigned char &b : junk) b = static_cast<unsigned char>(mutate->Pick(256));
      send(sock, junk.data(), junk.size(), MSG_NOSIGNAL);
      close(sock);
    } else {
      jdbc::Client c;
      ASSERT_TRUE(c.Open(port));
      for (int k = 0; k < 4; ++k) {
        int procedure = 2 + mutate->Pick(49);
        c.Call(procedure, mutate->Arguments(procedure, mutate->Number(), mutate->Number()));
      }
      c.DropLink();
    }
  }
}

// Many dropped links leave the agent's resident memory flat on the release build, and the
// sanitized agent finds nothing leaked when it ends.
TEST_F(CacheBounds, DroppedLinksLeaveNothingBehind) {
  Mutator mutate(46);
  ASSERT_NO_FATAL_FAILURE(DropLinks(client_.port(), 150, &mutate));
  long before = ResidentKilobytes(agent_);
  ASSERT_GT(before, 0);
  ASSERT_NO_FATAL_FAILURE(DropLinks(client_.port(), 500, &mutate));
  long after = ResidentKilobytes(agent_);
  RecordProperty("resident_kb_before", static_cast<int>(before));
  RecordProperty("resident_kb_after", static_cast<int>(after));
  fprintf(stderr, "jdbc_agent resident memory over 500 dropped links: %ld kB -> %ld kB\n", before, after);
  // The sanitizers keep freed memory aside on purpose: there only the leak check judges.
  if (!kSanitized) {
    EXPECT_LT(after - before, 1024) << before << " kB -> " << after << " kB";
  }
  OtherClientWorks();
  kill(agent_, SIGTERM);
  EXPECT_TRUE(jdbctest::WaitGone(agent_, 20000));
  EXPECT_EQ("", Reports());
}

}  // namespace
