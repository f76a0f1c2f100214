// Measures the three ways a configuration refresh can go: unchanged by size and time, touched but
// equal by digest, and changed and parsed again; and a commit of the rewritten file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testing/qor_files.h"
#include "util/cfg.h"

namespace {

// Each benchmark loads a generated INI file of 10 or 200 sections through Loaded, then times one
// route through refresh or commit. A section has a header and ten keys, so 200 sections make 2200
// lines. Loading stays outside the timed loop, but the touch or rewrite before a refresh is timed
// with it.
std::string sample_file(int sections) {
  std::string text;
  for (int s = 0; s < sections; ++s) {
    text += "[Section " + std::to_string(s) + "]\t; comment\n";
    for (int k = 0; k < 10; ++k) text += "Key" + std::to_string(k) + " = value " + std::to_string(k) + " ; note\n";
  }
  return text;
}

void touch(const std::string &path, long seconds) {
  // UTIME_OMIT keeps the access time; only the modification time, which refresh compares, is set.
  struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

struct Loaded {
  std::string path;
  cfg_file *cfg = nullptr;
  explicit Loaded(int sections) : path(qor_scratch_path("cfg_bench", "ini")) {
    qor_write_file(path, sample_file(sections));
    QOR_Cfg_init(&cfg, path.c_str());
  }
  ~Loaded() { QOR_Cfg_done(cfg); }
};

void BM_RefreshUnchanged(benchmark::State &state) {
  Loaded file(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(QOR_Cfg_refresh(file.cfg));
}

void BM_RefreshTouched(benchmark::State &state) {
  Loaded file(static_cast<int>(state.range(0)));
  long seconds = 1000000000;
  for (auto _ : state) {
    // A new time each round defeats the size and time check, so the equal bytes have to be hashed.
    touch(file.path, ++seconds);
    benchmark::DoNotOptimize(QOR_Cfg_refresh(file.cfg));
  }
}

void BM_RefreshChanged(benchmark::State &state) {
  Loaded file(static_cast<int>(state.range(0)));
  std::string texts[2] = {sample_file(static_cast<int>(state.range(0))),
                          sample_file(static_cast<int>(state.range(0))) + "[extra]\nk = v\n"};
  int turn = 0;
  for (auto _ : state) {
    // turn runs 1, 0, 1, so the first write already differs from the loaded text; the 14 extra
    // bytes change the size even when two writes share a timestamp.
    qor_write_file(file.path, texts[turn ^= 1]);
    benchmark::DoNotOptimize(QOR_Cfg_refresh(file.cfg));
  }
}

void BM_Commit(benchmark::State &state) {
  Loaded file(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Commit clears this flag and writes nothing without it.
    file.cfg->modified = 1;
    benchmark::DoNotOptimize(QOR_Cfg_commit(file.cfg));
  }
}

BENCHMARK(BM_RefreshUnchanged)->Arg(10)->Arg(200);
BENCHMARK(BM_RefreshTouched)->Arg(10)->Arg(200);
BENCHMARK(BM_RefreshChanged)->Arg(10)->Arg(200);
BENCHMARK(BM_Commit)->Arg(10)->Arg(200);

}  // namespace

BENCHMARK_MAIN();
