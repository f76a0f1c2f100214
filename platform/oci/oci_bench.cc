// Benchmark: 100,000 rows of 5 columns through odefin and ofen of 100, against a direct loop over
// the same file with the embedded engine's own calls.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/oci/oci.h"

namespace {

// Times two ways of reading the same 100,000 rows. The first call of Data() builds a temporary
// database, fills table t with one array insert and commits; later calls reuse it. One benchmark
// then executes a prepared cursor and drains it in batches of 100, the other steps a prepared
// statement on the owner's file. Parsing, binding and opening stay outside the timed loops, and
// both compare the rows read with kRows, so a short read is reported as an error and not as a fast
// run.
constexpr int kRows = 100000;

struct Setup {
  std::string home;
  std::string file;
  Setup() {
    // mkdtemp writes the generated name over the X characters, so the pattern has to be a writable
    // array.
    char pattern[] = "/tmp/oci_bench.XXXXXX";
    home = mkdtemp(pattern);
    oci_set_home(home.c_str());
    // The logon below gives just a user and a password, so the SID has to be in the environment
    // before orlon.
    setenv("ORACLE_SID", "BENCH", 1);
    oci_create_database("BENCH");
    oci_create_user("BENCH", "clerk", "pass-7");
    char path[4096];
    oci_owner_file("BENCH", "clerk", path, sizeof path);
    file = path;
    OciLogonArea lda;
    OciHostArea hda;
    orlon(&lda, &hda, "clerk", -1, "pass-7", -1, 0);
    OciCursorArea cda;
    oopen(&cda, &lda, nullptr, -1, 20, nullptr, -1);
    oparse(&cda, "CREATE TABLE t (id NUMBER(9), amount NUMBER(10,2), name VARCHAR2(20), "
                 "code CHAR(4), note VARCHAR2(30))",
           -1, 1, 1);
    oexec(&cda);
    oparse(&cda, "INSERT INTO t VALUES (:1, :2, :3, :4, :5)", -1, 1, 1);
    std::vector<int32_t> ids(kRows);
    std::vector<double> amounts(kRows);
    // Values lie end to end at a fixed width, as the array binds expect: the name of row 3 starts
    // at byte 60.
    std::vector<char> names(kRows * 20), codes(kRows * 4), notes(kRows * 30);
    for (int i = 0; i < kRows; ++i) {
      ids[i] = i;
      amounts[i] = i * 1.25;
      std::snprintf(&names[i * 20], 20, "name %d", i);
      // Four bytes fill the CHAR(4) slot exactly. There is no room for a terminator, which is why
      // this column is bound with type 96 and not 5.
      std::memcpy(&codes[i * 4], "ABCD", 4);
      std::snprintf(&notes[i * 30], 30, "a note about row %d", i);
    }
    // The binds take addresses, so the vectors must stay alive and unresized until oexn has run.
    obndrn(&cda, 1, ids.data(), 4, 3, 0, nullptr, nullptr, -1, -1);
    obndrn(&cda, 2, amounts.data(), 8, 4, 0, nullptr, nullptr, -1, -1);
    obndrn(&cda, 3, names.data(), 20, 5, 0, nullptr, nullptr, -1, -1);
    obndrn(&cda, 4, codes.data(), 4, 96, 0, nullptr, nullptr, -1, -1);
    obndrn(&cda, 5, notes.data(), 30, 5, 0, nullptr, nullptr, -1, -1);
    oexn(&cda, kRows, 0);
    ocom(&lda);
    oclose(&cda);
    ologof(&lda);
  }
  ~Setup() {
    std::string command = "rm -rf '" + home + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", home.c_str());
  }
};

Setup &Data() {
  // A function static is built once, even though the benchmark library may run a benchmark
  // function several times; its destructor removes the directory at exit.
  static Setup setup;
  return setup;
}

void BM_OciArrayFetch(benchmark::State &state) {
  Data();
  OciLogonArea lda;
  OciHostArea hda;
  orlon(&lda, &hda, "clerk", -1, "pass-7", -1, 0);
  OciCursorArea cda;
  oopen(&cda, &lda, nullptr, -1, 20, nullptr, -1);
  oparse(&cda, "SELECT id, amount, name, code, note FROM t", -1, 1, 1);
  int32_t id[100];
  double amount[100];
  char name[100][21], code[100][5], note[100][31];
  int16_t ind[5][100];
  uint16_t len[5][100], rc[5][100];
  odefin(&cda, 1, id, 4, 3, 0, ind[0], nullptr, -1, -1, len[0], rc[0]);
  odefin(&cda, 2, amount, 8, 4, 0, ind[1], nullptr, -1, -1, len[1], rc[1]);
  odefin(&cda, 3, name, 21, 5, 0, ind[2], nullptr, -1, -1, len[2], rc[2]);
  odefin(&cda, 4, code, 5, 5, 0, ind[3], nullptr, -1, -1, len[3], rc[3]);
  odefin(&cda, 5, note, 31, 5, 0, ind[4], nullptr, -1, -1, len[4], rc[4]);
  for (auto _ : state) {
    oexec(&cda);
    // A nonzero return ends the loop for end of data and for an error alike; the row count check
    // after it tells the two apart.
    while (ofen(&cda, 100) == 0) {
    }
    if (cda.rows != kRows) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(id[0]);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  oclose(&cda);
  ologof(&lda);
}
BENCHMARK(BM_OciArrayFetch)->Unit(benchmark::kMillisecond);

void BM_SqliteDirect(benchmark::State &state) {
  sqlite3 *db = nullptr;
  sqlite3_open_v2(Data().file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt *stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, amount, name, code, note FROM t", -1, &stmt, nullptr);
  int32_t id = 0;
  double amount = 0;
  char name[21], code[5], note[31];
  for (auto _ : state) {
    int rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      id = sqlite3_column_int(stmt, 0);
      amount = sqlite3_column_double(stmt, 1);
      // The text pointer is good until the next step, so the bytes are copied out here.
      std::snprintf(name, sizeof name, "%s", sqlite3_column_text(stmt, 2));
      std::snprintf(code, sizeof code, "%s", sqlite3_column_text(stmt, 3));
      std::snprintf(note, sizeof note, "%s", sqlite3_column_text(stmt, 4));
      ++rows;
    }
    // Without the reset the next iteration would not start the query from its first row.
    sqlite3_reset(stmt);
    if (rows != kRows) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(id);
    benchmark::DoNotOptimize(amount);
    benchmark::DoNotOptimize(name[0] + code[0] + note[0]);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  // The statement goes first, because sqlite3_close refuses a connection that still has one.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}
BENCHMARK(BM_SqliteDirect)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
