// Benchmark: 100,000 rows of 5 columns read through ora_agent on loopback in dbsv Fetch blocks,
// beside the client stand-in's own odefin/ofen loop over the same file in this process.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "agents/oracle/ora_bench_data.h"
#include "platform/oci/oci.h"
#include "process_util.h"
#include "tirpc_client.h"

namespace {

using orabench::kRows;
const char *const kQuery = orabench::kSelect;

// Owns the benchmark database on disk: the constructor builds it and the destructor removes it.
struct Setup {
  std::string home;
  Setup() {
    home = proc::TempDir() + "/oci";
    std::string out;
    // The folder is made first because MakeDatabase expects an existing one.
    proc::Run("mkdir -p '" + home + "'", &out);
    orabench::MakeDatabase(home);
  }
  ~Setup() {
    std::string out;
    // Cuts the four characters of "/oci" from the path, so the whole temporary folder goes and not
    // just its subfolder. The 4 must follow the name set in the constructor.
    proc::Run("rm -rf '" + home.substr(0, home.size() - 4) + "'", &out);
  }
};

Setup &TheSetup() {
  // Built on first use and shared by all benchmarks, so the 100,000 rows are inserted once. The
  // callers reach it before their timed loop, which keeps the insert out of the results.
  static Setup setup;
  return setup;
}

// The stand-in's own loop: odefin per column once (or before every block, as the driver's Fetch
// does), then ofen of 100 rows.
void StandInLoop(benchmark::State &state, bool define_per_block) {
  Setup &s = TheSetup();
  oci_set_home(s.home.c_str());
  OciLogonArea lda;
  OciHostArea hda;
  if (orlon(&lda, &hda, "clerk", -1, "pass-7", -1, 0) != 0) {
    state.SkipWithError("logon failed");
    return;
  }
  OciCursorArea cda;
  oopen(&cda, &lda, nullptr, -1, 20, nullptr, -1);
  // Room for 100 rows per column, which must be no less than the count given to ofen below.
  int32_t ids[100];
  double amounts[100];
  char names[100][24], codes[100][4], notes[100][32];
  int16_t indicators[5][100];
  uint16_t lengths[5][100], codes_rc[5][100];
  int64_t rows = 0;
  // One iteration is the whole query: parse, define, execute and read to the end. Logon and cursor
  // opening stay outside the timing.
  for (auto _ : state) {
    oparse(&cda, kQuery, -1, 1, 1);
    // The size passed for each column is the width of one array element, so row i of a block lands
    // at index i of its array.
    odefin(&cda, 1, ids, 4, 3, 0, indicators[0], nullptr, 0, 0, lengths[0], codes_rc[0]);
    odefin(&cda, 2, amounts, 8, 4, 0, indicators[1], nullptr, 0, 0, lengths[1], codes_rc[1]);
    odefin(&cda, 3, names, 24, 9, 0, indicators[2], nullptr, 0, 0, lengths[2], codes_rc[2]);
    odefin(&cda, 4, codes, 4, 96, 0, indicators[3], nullptr, 0, 0, lengths[3], codes_rc[3]);
    odefin(&cda, 5, notes, 32, 9, 0, indicators[4], nullptr, 0, 0, lengths[4], codes_rc[4]);
    oexec(&cda);
    for (;;) {
      if (define_per_block) {
        odefin(&cda, 1, ids, 4, 3, 0, indicators[0], nullptr, 0, 0, lengths[0], codes_rc[0]);
        odefin(&cda, 2, amounts, 8, 4, 0, indicators[1], nullptr, 0, 0, lengths[1], codes_rc[1]);
        odefin(&cda, 3, names, 24, 9, 0, indicators[2], nullptr, 0, 0, lengths[2], codes_rc[2]);
        odefin(&cda, 4, codes, 4, 96, 0, indicators[3], nullptr, 0, 0, lengths[3], codes_rc[3]);
        odefin(&cda, 5, notes, 32, 9, 0, indicators[4], nullptr, 0, 0, lengths[4], codes_rc[4]);
      }
      // cda.rows counts all rows since the execute, so a block's share is the difference: 99,900
      // before and 100,000 after adds 100.
      uint32_t before = cda.rows;
      int rc = ofen(&cda, 100);
      rows += cda.rows - before;
      // Tested after the rows are added, because ofen can return a last, partly filled block
      // together with its end-of-data code.
      if (rc != 0) break;
    }
  }
  // Guards against a fast but incomplete run: three iterations must have read 300,000 rows.
  if (rows != kRows * static_cast<int64_t>(state.iterations())) state.SkipWithError("rows missing");
  state.SetItemsProcessed(rows);
  oclose(&cda);
  ologof(&lda);
}
void BM_StandInOfenBlocksOf100(benchmark::State &state) { StandInLoop(state, false); }
BENCHMARK(BM_StandInOfenBlocksOf100)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_StandInDefinePerBlockOf100(benchmark::State &state) { StandInLoop(state, true); }
BENCHMARK(BM_StandInDefinePerBlockOf100)->Unit(benchmark::kMillisecond)->UseRealTime();

// Starts an agent on the shared database and reads the query through it in blocks of the given
// size. Process start, connection and cursor are made once, outside the timed loop.
void AgentFetch(benchmark::State &state, uint16_t block) {
  Setup &s = TheSetup();
  proc::Child child;
  proc::Options options;
  options.env = {"QOR_OCI_HOME=" + s.home, "ORACLE_SID=BENCH"};
  if (!proc::Start(QOR_ORA_AGENT, options, &child)) {
    state.SkipWithError("cannot start ora_agent");
    return;
  }
  tdc::Client *client = tdc::ConnectTcp(child.tcp_port);
  if (client == nullptr) {
    state.SkipWithError("cannot reach ora_agent");
    return;
  }
  tdc::Handle server = tdc::Server(client, "", "oracle");
  tdc::ConnectArgs args;
  args.database = "BENCH";
  args.user = "clerk";
  args.password = "pass-7";
  tdc::ConnectResult connect = tdc::Connect(client, server.handle, args);
  tdc::Handle cursor = tdc::Cursor(client, connect.handle);
  if (connect.code != 0 || cursor.code != 0) {
    state.SkipWithError("connect failed");
    tdc::Destroy(client);
    return;
  }
  int64_t rows = 0;
  for (auto _ : state) {
    tdc::Prepare(client, cursor.handle, kQuery);
    tdc::Execute(client, cursor.handle);
    for (;;) {
      tdc::FetchResult part = tdc::Fetch(client, cursor.handle, block);
      // A failure and the end of the rows both leave the loop here; the row count check below
      // tells them apart.
      if (!part.ok || part.code != 0 || part.rows.empty()) break;
      rows += static_cast<int64_t>(part.rows.size());
    }
  }
  if (rows != kRows * static_cast<int64_t>(state.iterations())) state.SkipWithError("rows missing");
  state.SetItemsProcessed(rows);
  tdc::Destroy(client);
}

void BM_AgentFetchBlocksOf100(benchmark::State &state) { AgentFetch(state, 100); }
// Real time is measured because much of the work happens in the agent process, whose CPU time is
// not counted for this one.
BENCHMARK(BM_AgentFetchBlocksOf100)->Unit(benchmark::kMillisecond)->UseRealTime();
// Ten times fewer fetch calls than with blocks of 100, about 100 instead of 1,000 per iteration,
// which shows the cost of a round trip.
void BM_AgentFetchBlocksOf1000(benchmark::State &state) { AgentFetch(state, 1000); }
BENCHMARK(BM_AgentFetchBlocksOf1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
