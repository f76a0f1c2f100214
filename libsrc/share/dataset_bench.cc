// Benchmark: encode and decode a 10,000-row by 10-column data set of mixed types, ours against
// the same work done with libtirpc's primitives, reported as rows per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "share/wire.h"
#include "tirpc_reference.h"
#include "wire_test_util.h"

namespace {

// Measures full round trips: each benchmark builds one mixed data set outside the timed loop, then
// in each iteration encodes it into a reused memory buffer, decodes those bytes into a new set and
// releases that set. One benchmark goes through the XDR stream calls, the other through the
// reference functions. Both take the same fixture, so their row rates can be compared directly.
constexpr unsigned kRows = 10000;
const std::vector<ctype_t> kTypes = {QOR_C_SLONG,    QOR_C_DOUBLE,   QOR_C_CHAR,  QOR_C_LONGCHAR,
                                     QOR_C_DATE,     QOR_C_TIMESTAMP, QOR_C_SSHORT, QOR_C_FLOAT,
                                     QOR_C_STRING,   QOR_C_ULONG};

struct Fixture {
  Dataset set{};
  // 16 << 20 is 16,777,216 bytes, which leaves about 1,677 bytes for each of the 10,000 encoded
  // rows.
  std::vector<char> buffer = std::vector<char>(16 << 20);
  Fixture() { wire_test::MakeMixedDataset(&set, kRows, kTypes); }
  ~Fixture() { Dataset_Done(&set); }
};

void Ours(benchmark::State &state) {
  Fixture f;
  for (auto _ : state) {
    XDR out;
    QORRPC_xdrmem_create(&out, f.buffer.data(), static_cast<u_int>(f.buffer.size()), XDR_ENCODE);
    if (!QORXDR_Dataset(&out, &f.set)) state.SkipWithError("encode failed");
    XDR in;
    // The write position bounds the decoder to the bytes just encoded rather than to the whole
    // buffer.
    QORRPC_xdrmem_create(&in, f.buffer.data(), XDR_GETPOS(&out), XDR_DECODE);
    Dataset back{};
    if (!QORXDR_Dataset(&in, &back)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(back.columns);
    // Released inside the loop, so freeing the decoded set is part of the measured time.
    Dataset_Done(&back);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kRows,
                                                benchmark::Counter::kIsRate);
}

void LibtirpcReference(benchmark::State &state) {
  Fixture f;
  for (auto _ : state) {
    // The returned length doubles as the status: 0 means failure, any other value bounds the
    // decode below.
    unsigned length = tirpc_ref::direct_encode_dataset(f.set, f.buffer.data(),
                                                       static_cast<unsigned>(f.buffer.size()));
    if (length == 0) state.SkipWithError("encode failed");
    Dataset back{};
    if (!tirpc_ref::direct_decode_dataset(f.buffer.data(), length, &back))
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(back.columns);
    Dataset_Done(&back);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kRows,
                                                benchmark::Counter::kIsRate);
}

BENCHMARK(Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(LibtirpcReference)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
