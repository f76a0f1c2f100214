// One row per FETCH through a descriptor against SQLite's own prepare/step/column loop, on the same
// file of 100,000 rows of 5 columns.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/esql/esql.h"
#include "platform/esql/esql_fixture.h"

namespace {

// Both benchmarks get their table from folder() and check each pass's row count against kRows,
// which also scales the items-per-second figures. It must equal the literal 100000 in the INSERT
// below, or every pass reports an error.
constexpr int kRows = 100000;

const std::string &folder() {
  // The static's initializer runs once per process, on the first call, so whichever benchmark
  // comes first builds the table before its timed loop begins.
  static std::string dir = [] {
    // mkdtemp overwrites the X's in place, so the name has to be a writable array.
    char name[] = "/tmp/esql_bench_XXXXXX";
    std::string made = mkdtemp(name) != nullptr ? name : "/tmp";
    setenv(ESQL_DIR_VARIABLE, made.c_str(), 1);
    esql_fixture_create_database("bench", 0);
    esql_database("bench");
    esql_execute_immediate("CREATE TABLE t (a INTEGER, b VARCHAR(20), c FLOAT, d INTEGER, e VARCHAR(20))");
    // For x = 100 the row is (100, 'name100', 50.0, 3, 'row'); the longest name, 'name100000', has
    // 10 characters and fits VARCHAR(20).
    esql_execute_immediate(
        "INSERT INTO t WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 100000) "
        "SELECT x, 'name' || x, x * 0.5, x % 97, 'row' FROM n");
    return made;
  }();
  return dir;
}

void BM_EsqlFetchByDescriptor(benchmark::State &state) {
  folder();
  int32_t a = 0, d = 0;
  double c = 0;
  // 20 characters of the column plus the terminator.
  char b[21], e[21];
  short ind[5];
  struct sqlvar_struct vars[5] = {};
  vars[0] = {CLONGTYPE, 4, reinterpret_cast<char *>(&a), &ind[0], nullptr, 0, 0};
  vars[1] = {CSTRINGTYPE, 21, b, &ind[1], nullptr, 0, 0};
  vars[2] = {CDOUBLETYPE, 8, reinterpret_cast<char *>(&c), &ind[2], nullptr, 0, 0};
  vars[3] = {CLONGTYPE, 4, reinterpret_cast<char *>(&d), &ind[3], nullptr, 0, 0};
  vars[4] = {CSTRINGTYPE, 21, e, &ind[4], nullptr, 0, 0};
  struct sqlda into = {5, vars};
  for (auto _ : state) {
    esql_prepare("ST", "SELECT a, b, c, d, e FROM t");
    esql_declare("CN", "ST");
    esql_open("CN", nullptr);
    // Any nonzero code ends the loop, the normal 100 and an error alike; the count check below
    // tells a short read from a full one.
    int rows = 0;
    while (esql_fetch("CN", &into) == 0) ++rows;
    esql_close("CN");
    if (rows != kRows) state.SkipWithError("row count");
    esql_fixture_clear_calls();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_EsqlFetchByDescriptor)->Unit(benchmark::kMillisecond);

void BM_SqliteStepLoop(benchmark::State &state) {
  // Calling folder() first creates the database even when this benchmark is run alone.
  std::string path = folder() + "/bench.db";
  sqlite3 *db = nullptr;
  sqlite3_open(path.c_str(), &db);
  char b[21], e[21];
  for (auto _ : state) {
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT a, b, c, d, e FROM t", -1, &stmt, nullptr);
    int rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // DoNotOptimize keeps the otherwise unused column reads from being removed, so they stay in
      // the measured time.
      benchmark::DoNotOptimize(sqlite3_column_int(stmt, 0));
      std::snprintf(b, sizeof b, "%s", reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1)));
      benchmark::DoNotOptimize(sqlite3_column_double(stmt, 2));
      benchmark::DoNotOptimize(sqlite3_column_int(stmt, 3));
      std::snprintf(e, sizeof e, "%s", reinterpret_cast<const char *>(sqlite3_column_text(stmt, 4)));
      ++rows;
    }
    sqlite3_finalize(stmt);
    if (rows != kRows) state.SkipWithError("row count");
  }
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SqliteStepLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
