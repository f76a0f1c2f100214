// Measures building statement texts in a pool against std::string and plain malloc/free.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "util/pool.h"

namespace {

constexpr const char kPiece[] = "SELECT col_a, col_b FROM some_table WHERE key = ? ";

// One statement of range(0) pieces, finished and released back to the mark.
void BM_PoolStatement(benchmark::State &state) {
  mpl_pool pool;
  mpl_init(&pool);
  for (auto _ : state) {
    for (int64_t i = 0; i < state.range(0); ++i) mpl_grow(&pool, kPiece, sizeof kPiece - 1);
    mpl_grow1(&pool, '\0');
    char *text = static_cast<char *>(mpl_finish(&pool));
    benchmark::DoNotOptimize(text);
    // Rewinds to the start of the text but keeps its chunk. A text that outgrew the first chunk
    // took the whole object along, so later passes reuse the larger chunk without allocating.
    mpl_free(&pool, text);
  }
  mpl_destroy(&pool);
}

void BM_StdString(benchmark::State &state) {
  for (auto _ : state) {
    std::string text;
    for (int64_t i = 0; i < state.range(0); ++i) text.append(kPiece, sizeof kPiece - 1);
    benchmark::DoNotOptimize(text.data());
  }
}

void BM_ManySmallBlocks(benchmark::State &state) {
  mpl_pool pool;
  mpl_init(&pool);
  for (auto _ : state) {
    void *mark = mpl_getmem(&pool, 1);
    // Each request of 24 bytes takes 32 after rounding. 100 blocks fit in the first chunk; 10,000
    // need 320,000 bytes, so each pass allocates further chunks and the release to mark frees
    // them.
    for (int64_t i = 0; i < state.range(0); ++i) benchmark::DoNotOptimize(mpl_getmem(&pool, 24));
    mpl_free(&pool, mark);
  }
  mpl_destroy(&pool);
}

void BM_ManySmallMallocs(benchmark::State &state) {
  std::vector<void *> blocks(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    for (auto &b : blocks) benchmark::DoNotOptimize(b = malloc(24));
    for (void *b : blocks) free(b);
  }
}

// A piece is 50 bytes, so these texts take about 200, 3,200 and 51,200 bytes; the last alone
// outgrows the pool's first chunk.
BENCHMARK(BM_PoolStatement)->Arg(4)->Arg(64)->Arg(1024);
BENCHMARK(BM_StdString)->Arg(4)->Arg(64)->Arg(1024);
BENCHMARK(BM_ManySmallBlocks)->Arg(100)->Arg(10000);
BENCHMARK(BM_ManySmallMallocs)->Arg(100)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
