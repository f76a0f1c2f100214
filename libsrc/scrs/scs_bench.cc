// Benchmark of the engine on SQLite through unixODBC: a 50k-key keyset build, and the build plus a
// NEXT scroll through it at rowset size 100, against libsqlite3 stepping the key select itself.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "scrs/odbc_test_driver.h"
#include "scrs/scs.h"

namespace {

// Must equal the literal 50000 in the fill statement below. It lies above KS_MEMORY_KEYS (5000),
// so the keyset goes through the cache files, and below KS_MAX_ROWS (65535).
const int kRows = 50000;

// The static initialiser runs once, on the first call, so the benchmarks share one database.
// Callers reach it before their timed loop, which keeps the fill out of the measurements.
const std::string &Path() {
  static std::string path = [] {
    char tmpl[] = "/tmp/scs_bench.XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string file = dir + "/bench.sqlite";
    sqlite3 *db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER, name TEXT);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000) "
                 "INSERT INTO t SELECT i, i % 7, 'name ' || i FROM n;",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return file;
  }();
  return path;
}

DBI *Driver() {
  static DBI dbi;
  static bool installed = false;
  if (!installed) {
    odbctest::Install(&dbi);
    installed = true;
  }
  return &dbi;
}

void Engine(benchmark::State &st, bool scroll) {
  DriverOps *ops = Driver()->ops;
  uint32_t connection = odbctest::Open(Path());
  handle_t h = 0;
  ops->Cursor(connection, &h);
  odbctest::SetOption(h, 6, 1);
  // This 100 has to agree with the step of the position loop below, or rowsets would overlap or
  // leave gaps.
  odbctest::SetOption(h, 9, 100);
  long rows_seen = 0;
  for (auto _ : st) {
    // Preparing inside the loop makes each iteration build its keyset anew.
    if (ops->Prepare(h, "SELECT id, v, name FROM t ORDER BY id") != 0 || ops->Execute(h) != 0) {
      st.SkipWithError("keyset build failed");
      break;
    }
    odbctest::Calls().clear();
    if (!scroll) continue;
    // Positions count from 1: 1, 101, ... 49901, which is 500 fetches per iteration.
    for (int32_t p = 1; p <= kRows; p += 100) {
      RowSet *rs = nullptr;
      uns32 rows = 0;
      sgn32 total = 0;
      if (ops->ExtendedFetch(h, &rs, p, &rows, &total) != 0) {
        st.SkipWithError("fetch failed");
        break;
      }
      rows_seen += rows;
      // Each fetch hands back a rowset that is released here, inside the timed region.
      RS_Destroy(&rs);
    }
    odbctest::Calls().clear();
  }
  // Average per iteration: 50000 for a complete scroll, 0 for the build alone, which skips the
  // fetch loop.
  st.counters["rows"] = static_cast<double>(rows_seen) / static_cast<double>(st.iterations());
  ops->EndCursor(h);
  odbctest::Close(connection);
}

void BM_KeysetBuild(benchmark::State &st) { Engine(st, false); }
void BM_KeysetBuildAndNextScroll(benchmark::State &st) { Engine(st, true); }

// Baseline: prepare and finalize are timed too, matching the engine's prepare per iteration, but
// only the key column is read.
void BM_Sqlite3StepKeys(benchmark::State &st) {
  sqlite3 *db = nullptr;
  sqlite3_open(Path().c_str(), &db);
  long rows = 0;
  for (auto _ : st) {
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT id FROM t ORDER BY id", -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // Keeps the compiler from discarding the otherwise unused column read.
      benchmark::DoNotOptimize(sqlite3_column_int(stmt, 0));
      ++rows;
    }
    sqlite3_finalize(stmt);
  }
  st.counters["rows"] = static_cast<double>(rows) / static_cast<double>(st.iterations());
  sqlite3_close(db);
}

BENCHMARK(BM_Sqlite3StepKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeysetBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeysetBuildAndNextScroll)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
