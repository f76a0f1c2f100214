// Translation time of large statements: 1 MB and 10 MB of escapes, literals and markers.
#include <benchmark/benchmark.h>

#include <string>

#include "agents/informix/inf_translate.h"

namespace {

// Whole copies of the piece are appended until the text reaches the asked size, so it may
// overshoot by part of one. Each piece ends in AND, which the closing 1 = 1 completes.
std::string statement_of(std::size_t bytes) {
  std::string text = "SELECT a FROM t WHERE ";
  const std::string piece = "(a = {d '1996-01-15'} OR b = 'x''y' OR c = ? OR d = {fn ucase(e)}) AND ";
  while (text.size() < bytes) text += piece;
  return text + "1 = 1";
}

void BM_Translate(benchmark::State &state) {
  std::string text = statement_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    Request request{};
    if (INF_Request(&request, text.c_str()) != 0) state.SkipWithError("refused");
    // Done inside the timed loop, so its cost counts too.
    Request_Done(&request);
  }
  // Counts input bytes, not the longer or shorter translation.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Translate)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
