// Benchmark: 100,000 rows of 5 columns read by a client-library application through the broker
// stand-in and inf_agent (fetch blocks of 100 rows, FetchBufferSize), beside the stand-in's own
// OPEN/FETCH loop with a descriptor on the same file, in one run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "agents/common/agent_zapi_bench.h"
#include "platform/esql/esql.h"
#include "platform/esql/esql_fixture.h"
#include "agents/informix/inf_bench_data.h"
#include "process_util.h"
#include "zapi.h"

namespace {

using infbench::kRows;
using infbench::kSelect;

struct Fixture {
  std::string dir;
  proc::Child broker;
  bool ok = false;
  Fixture() {
    dir = proc::TempDir();
    if (!infbench::MakeDatabase(dir)) return;
    if (!agentbench::StartBrokerForBench(dir, "informix", QOR_INF_AGENT, {"QOR_ESQL_DIR=" + dir},
                                         "[bench]\nHost=127.0.0.1\nServerType=informix\nDatabase=bench\n"
                                         "FetchBufferSize=100\n",
                                         &broker))
      return;
    ok = true;
  }
  ~Fixture() {
    std::string out;
    proc::Run("rm -rf '" + dir + "'", &out);
  }
};

Fixture &TheFixture() {
  static Fixture fixture;
  return fixture;
}

void BM_StandInFetchLoop(benchmark::State &state) {
  if (!TheFixture().ok || esql_database("bench") != 0) {
    state.SkipWithError("no database");
    return;
  }
  for (auto _ : state) {
    if (infbench::StandInReadAll() != kRows) state.SkipWithError("wrong row count");
  }
  esql_close_database();
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_ZapiThroughInfAgent(benchmark::State &state) {
  if (!TheFixture().ok) {
    state.SkipWithError("no broker");
    return;
  }
  agentbench::ZapiReadAll(state, kSelect, kRows);
}

BENCHMARK(BM_StandInFetchLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZapiThroughInfAgent)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
