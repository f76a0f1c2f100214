// Benchmark: translation time of 1 MB and 10 MB statements full of markers, literals and escapes.
#include <benchmark/benchmark.h>

#include <string>

#include "agents/oracle/oracle_sql.h"

namespace {

// Whole pieces are appended, so the text reaches or slightly passes the requested bytes; the
// closing comparison gives the last OR its right-hand operand.
std::string Statement(size_t bytes) {
  std::string text = "SELECT a FROM t WHERE ";
  const std::string piece =
      "(b = ? AND c = 'it''s {not} an escape' OR d = {fn ucase(?)} OR e = {d '1996-01-31'}) OR ";
  while (text.size() < bytes) text += piece;
  text += "1 = 1";
  return text;
}

void BM_Translate(benchmark::State &state) {
  // Shifting by 20 turns the argument into mebibytes: 10 gives 10485760 bytes.
  std::string text = Statement(static_cast<size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    Request request{};
    int code = ORA_Request(&request, text.c_str());
    benchmark::DoNotOptimize(code);
    // Released inside the loop, so cleanup is timed too and requests don't pile up.
    Request_Done(&request);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Translate)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
