// Benchmark: 100,000 rows of 5 columns read by a client-library application through the broker
// stand-in and ora_agent (fetch blocks of 100 rows, FetchBufferSize), beside the client stand-in's
// own odefin/ofen loop over the same file, in one run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "agents/common/agent_zapi_bench.h"
#include "agents/oracle/ora_bench_data.h"
#include "platform/oci/oci.h"
#include "process_util.h"
#include "zapi.h"

namespace {

using orabench::kRows;
using orabench::kSelect;

// Each early return in the constructor leaves ok false, and the benchmarks test ok before they
// measure, so a failed set-up shows as a skipped benchmark and not as a crash. The destructor
// removes the directory whether or not the set-up succeeded.
struct Fixture {
  std::string dir, home;
  proc::Child broker;
  bool ok = false;
  Fixture() {
    dir = proc::TempDir();
    home = dir + "/oci";
    std::string out;
    if (proc::Run("mkdir '" + home + "'", &out) != 0) return;
    if (!orabench::MakeDatabase(home)) return;
    if (!agentbench::StartBrokerForBench(dir, "oracle", QOR_ORA_AGENT, {"QOR_OCI_HOME=" + home, "ORACLE_SID=BENCH"},
                                         "[bench]\nHost=127.0.0.1\nServerType=oracle\nDatabase=BENCH\nUserName=clerk\n"
                                         "Password=pass-7\nFetchBufferSize=100\n",
                                         &broker))
      return;
    ok = true;
  }
  ~Fixture() {
    std::string out;
    proc::Run("rm -rf '" + dir + "'", &out);
  }
};

// The function-local static is built on first use and then shared, so both benchmarks read the
// same database, whichever of them is run first or alone.
Fixture &TheFixture() {
  static Fixture fixture;
  return fixture;
}

// The stand-in's own loop, as the driver calls it: odefin per column, ofen of 100 rows.
void BM_StandInOfenLoop(benchmark::State &state) {
  Fixture &f = TheFixture();
  OciLogonArea lda;
  OciHostArea hda;
  oci_set_home(f.home.c_str());
  if (!f.ok || orlon(&lda, &hda, "clerk", -1, "pass-7", -1, 0) != 0) {
    state.SkipWithError("no database");
    return;
  }
  OciCursorArea cda;
  oopen(&cda, &lda, nullptr, -1, 20, nullptr, -1);
  int32_t ids[100];
  double amounts[100];
  char names[100][24], codes[100][4], notes[100][32];
  int16_t indicators[5][100];
  uint16_t lengths[5][100], column_codes[5][100];
  for (auto _ : state) {
    // Parsing and executing again inside the timed loop makes each iteration read the whole result
    // from its first row.
    oparse(&cda, kSelect, -1, 1, 1);
    oexec(&cda);
    long rows = 0;
    for (;;) {
      odefin(&cda, 1, ids, 4, 3, 0, indicators[0], nullptr, 0, 0, lengths[0], column_codes[0]);
      odefin(&cda, 2, amounts, 8, 4, 0, indicators[1], nullptr, 0, 0, lengths[1], column_codes[1]);
      odefin(&cda, 3, names, 24, 9, 0, indicators[2], nullptr, 0, 0, lengths[2], column_codes[2]);
      odefin(&cda, 4, codes, 4, 96, 0, indicators[3], nullptr, 0, 0, lengths[3], column_codes[3]);
      odefin(&cda, 5, notes, 32, 9, 0, indicators[4], nullptr, 0, 0, lengths[4], column_codes[4]);
      // The cursor's row count keeps growing over the fetches, so the difference gives the rows of
      // this block: from 200 before to 300 after is 100 rows.
      uint32_t before = cda.rows;
      int rc = ofen(&cda, 100);
      rows += cda.rows - before;
      // The rows are added before this test, so a last, partly filled block that comes with a
      // non-zero code still counts. An error ends the loop in the same way and is caught by the
      // row check below.
      if (rc != 0) break;
    }
    if (rows != kRows) state.SkipWithError("wrong row count");
  }
  oclose(&cda);
  ologof(&lda);
  // Counting rows as items lets the report show rows per second.
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_ZapiThroughOraAgent(benchmark::State &state) {
  if (!TheFixture().ok) {
    state.SkipWithError("no broker");
    return;
  }
  agentbench::ZapiReadAll(state, kSelect, kRows);
}

BENCHMARK(BM_StandInOfenLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZapiThroughOraAgent)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
