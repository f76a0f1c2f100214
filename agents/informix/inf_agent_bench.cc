// Benchmark: 100,000 rows of 5 columns read through inf_agent on loopback in dbsv Fetch blocks of
// 100 rows, beside the stand-in's own OPEN/FETCH loop with a descriptor on the same file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "agents/informix/esql_layer.h"
#include "agents/informix/inf_bench_data.h"
#include "platform/esql/esql_fixture.h"
#include "process_util.h"
#include "tirpc_client.h"

namespace {

using infbench::kRows;
using infbench::kSelect;

// Builds the benchmark database once and removes its directory when the process ends. Both
// benchmarks read the same table, one through direct calls in this process and one through a child
// agent over TCP, so the gap between them is the cost of the agent and its protocol. Connecting
// and starting the child stay outside the timed loops.
struct Fixture {
  std::string dir;
  Fixture() {
    dir = proc::TempDir();
    if (!infbench::MakeDatabase(dir)) abort();
  }
  ~Fixture() {
    std::string out;
    proc::Run("rm -rf '" + dir + "'", &out);
  }
};

// The static is built on the first call, so whichever benchmark runs first pays for the data,
// before its timing starts.
Fixture &TheFixture() {
  static Fixture fixture;
  return fixture;
}

void BM_StandInFetchLoop(benchmark::State &state) {
  // Called for its effect: MakeDatabase also sets the environment variable that must be there
  // before esql_database.
  TheFixture();
  if (esql_database("bench") != 0) {
    state.SkipWithError("DATABASE failed");
    return;
  }
  for (auto _ : state) {
    if (infbench::StandInReadAll() != kRows) state.SkipWithError("wrong row count");
  }
  esql_close_database();
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_InfAgentFetchBlocks(benchmark::State &state) {
  Fixture &f = TheFixture();
  proc::Child child;
  proc::Options options;
  // The child gets the directory through its own environment.
  options.env = {"QOR_ESQL_DIR=" + f.dir};
  if (!proc::Start(QOR_INF_AGENT, options, &child)) {
    state.SkipWithError("cannot start inf_agent");
    return;
  }
  tdc::Client *client = tdc::ConnectTcp(child.tcp_port);
  tdc::Handle server = tdc::Server(client, "", "informix");
  tdc::ConnectArgs args;
  args.database = "bench";
  tdc::ConnectResult connect = tdc::Connect(client, server.handle, args);
  tdc::Handle cursor = tdc::Cursor(client, connect.handle);
  if (connect.code != 0 || cursor.code != 0) {
    state.SkipWithError("connect failed");
    tdc::Destroy(client);
    return;
  }
  for (auto _ : state) {
    // Prepare and Execute are timed with the fetches; 100,000 rows take 1,000 full blocks.
    tdc::Prepare(client, cursor.handle, kSelect);
    tdc::Execute(client, cursor.handle);
    long rows = 0;
    while (true) {
      tdc::FetchResult part = tdc::Fetch(client, cursor.handle, 100);
      // A failed fetch ends the loop like an empty one; the row count below tells them apart.
      if (!part.ok || part.rows.empty()) break;
      rows += static_cast<long>(part.rows.size());
    }
    if (rows != kRows) state.SkipWithError("wrong row count");
  }
  tdc::Destroy(client);
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_StandInFetchLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InfAgentFetchBlocks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
