// Benchmark of the batch resolver against "xargs -P8 -n1 getent hosts" over the same 10,000
// addresses, in a private resolver (a 10,000-entry hosts file, one address in ten missing).
// The program re-runs itself inside "unshare -m -n" with the test's namespace script.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Address() gives distinct values well beyond this count, and both sides of the comparison and the
// hosts file are built from it, so they must all use the same range.
const int kAddresses = 10000;
std::string folder;

std::string Address(int i) {
  return "10.2." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
}

// Sets folder, which the benchmarks read and main removes, so it must run before them. Both
// streams close on return, which flushes the files.
void MakeFiles() {
  char pattern[] = "/tmp/lvip_bench_XXXXXX";
  folder = mkdtemp(pattern);
  std::ofstream request(folder + "/request.ip");
  std::ofstream addresses(folder + "/addresses");
  for (int i = 0; i < kAddresses; ++i) {
    request << i + 1 << '\t' << Address(i) << '\n';
    addresses << Address(i) << '\n';
  }
}

// Runs argv to its end; adds its wall time and the CPU time of it and its children.
void RunMeasured(const std::vector<std::string>& argv, double* wall, double* cpu) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = fork();
  if (pid == 0) {
    // Only the child's output is dropped; the benchmark's own report keeps its stdout.
    freopen("/dev/null", "w", stdout);
    execv(args[0], args.data());
    // Reached only when execv fails; _exit keeps the child from flushing stdio buffers copied from
    // the parent.
    _exit(127);
  }
  int status;
  rusage usage;
  // The usage includes descendants that were themselves waited for, so the lookup processes count
  // too.
  wait4(pid, &status, 0, &usage);
  clock_gettime(CLOCK_MONOTONIC, &end);
  *wall = (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
  *cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

void Report(benchmark::State& state, double wall, double cpu, int runs) {
  state.counters["wall_s"] = wall / runs;
  state.counters["cpu_s"] = cpu / runs;
}

void BM_Lvip(benchmark::State& state) {
  double wall_total = 0, cpu_total = 0;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string copy = folder + "/run.ip";
    std::ifstream in(folder + "/request.ip");
    // The resolver renames its result over the request, so each run needs a fresh copy. The
    // temporary stream closes at the end of this statement, before the run starts.
    std::ofstream(copy) << in.rdbuf();
    state.ResumeTiming();
    double wall, cpu;
    RunMeasured({LVIP_PROGRAM, copy, "8"}, &wall, &cpu);
    state.SetIterationTime(wall);
    wall_total += wall;
    cpu_total += cpu;
    ++runs;
  }
  Report(state, wall_total, cpu_total, runs);
}

void BM_XargsGetent(benchmark::State& state) {
  double wall_total = 0, cpu_total = 0;
  int runs = 0;
  for (auto _ : state) {
    double wall, cpu;
    // getent fails for the missing addresses, which makes xargs fail too; the final true still
    // ends the shell with 0.
    RunMeasured({"/bin/sh", "-c",
                 "xargs -P8 -n1 getent hosts < " + folder + "/addresses > /dev/null; true"},
                &wall, &cpu);
    state.SetIterationTime(wall);
    wall_total += wall;
    cpu_total += cpu;
    ++runs;
  }
  Report(state, wall_total, cpu_total, runs);
}

BENCHMARK(BM_Lvip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_XargsGetent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // The command built below sets this variable, which stops the inner run from starting another
  // namespace.
  if (getenv("LVIP_BENCH_INSIDE") == nullptr) {
    // Outside: build the private resolver and run again inside it.
    char pattern[] = "/tmp/lvip_bench_ns_XXXXXX";
    std::string ns = mkdtemp(pattern);
    {
      std::ofstream hosts(ns + "/hosts");
      hosts << "127.0.0.1 localhost probe.test\n";
      for (int i = 0; i < kAddresses; ++i) {
        // Leaves out 3, 13, 23 and so on up to 9993: 1,000 of the 10,000.
        if (i % 10 != 3) hosts << Address(i) << " host-" << i << ".bench.test\n";
      }
      std::ofstream(ns + "/nsswitch.conf") << "hosts: files\n";
    }
    std::string command = "LVIP_BENCH_INSIDE=1 LOGVANE_PROBE_HOSTS=probe.test";
    // Starts at argv[0], so the command names this program and passes its benchmark options on.
    for (int i = 0; i < argc; ++i) command += std::string(" '") + argv[i] + "'";
    std::string run = "unshare -m -n /bin/sh " LOGVANE_TOOLS_TESTDATA "/resolver_ns.sh " + ns +
                      "/hosts " + ns + "/nsswitch.conf \"" + command + "\"";
    int status = system(run.c_str());
    system(("rm -rf " + ns).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }
  MakeFiles();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  system(("rm -rf " + folder).c_str());
  return 0;
}
