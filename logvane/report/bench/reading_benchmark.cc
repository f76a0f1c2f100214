// Benchmark of the reading phase: lines per second over a seeded combined log, in-process.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "logvane/report/analyzer.h"
#include "logvane/report/reading.h"
#include "logvane/report/test_env.h"

namespace {

// The generated log is written once, before the loop; each iteration then starts a run, times the
// reading phase alone and ends the run, so that no pass begins with the tables of the one before.
void BM_ReadingPhase(benchmark::State& state) {
  lvtest::AnalyzerEnv env;
  env.InstallShippedConfig();
  lvtest::GeneratorOptions options;
  options.lines = static_cast<int>(state.range(0));
  options.max_step = 3;
  options.clients = 20000;
  options.pages = 5000;
  std::string log = env.WriteLog("bench.log", lvtest::GenerateLog(options));
  lvtest::Settings settings = lvtest::DefaultSettings(log, 1);
  settings["TopReferrers"] = "10";
  settings["XOwnReferrer"] = "1";
  settings["XReferrers"] = "www.site.example\n";
  settings["Browsers"] = "1";
  settings["SearchEngine"] = "1";
  for (auto _ : state) {
    state.PauseTiming();
    lvtest::StartRun(env, settings);
    state.ResumeTiming();
    benchmark::DoNotOptimize(RunReadingPhase());
    state.PauseTiming();
    lvtest::EndRun();
    state.ResumeTiming();
  }
  // Lines read over all iterations; the library divides them by the measured time to show a rate
  // per second.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadingPhase)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
