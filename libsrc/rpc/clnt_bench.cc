// Round trip of a small call over loopback TCP: our client and server against a libtirpc pair.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <chrono>
#include <vector>

#include "rpc_test_util.h"
#include "tirpc_peer.h"

namespace {

// Measures the mean time of one short echo call over loopback, for the runtime's own client and
// server and for a libtirpc pair. Each benchmark starts a server, connects one client and repeats
// the call on that connection, then adds elapsed time and call count to its own Timing total.
// After the run main divides the totals and prints both means and their ratio.
constexpr const char *kText = "a small call";

struct Timing {
  double seconds = 0;
  int64_t calls = 0;
};
// The library may run a benchmark function several times, so these totals add up over its runs and
// are read only after the last.
Timing ours_timing, tirpc_timing;

void BM_OurRoundTrip(benchmark::State &state) {
  rpc_test::BoundSocket tcp = rpc_test::bind_loopback(SOCK_STREAM);
  rpc_test::Child server([&] { rpc_test::serve_with_our_runtime(tcp.fd, -1, {1}); });
  close(tcp.fd);
  struct sockaddr_in address = rpc_test::loopback(tcp.port);
  // With -1 the create call connects its own socket, which CLNT_DESTROY closes.
  int sock = -1;
  CLIENT *client = QORRPC_clnttcp_create(&address, rpc_test::kTestProgram, 1, &sock, 0, 0);
  if (client == nullptr) {
    state.SkipWithError("no client");
    return;
  }
  std::string answer;
  // Started after the connect, so setup is not counted.
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (rpc_test::our_echo(client, kText, &answer) != RPC_SUCCESS) state.SkipWithError("call failed");
  }
  ours_timing.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ours_timing.calls += state.iterations();
  CLNT_DESTROY(client);
}

void BM_TirpcRoundTrip(benchmark::State &state) {
  rpc_test::BoundSocket tcp = rpc_test::bind_loopback(SOCK_STREAM);
  rpc_test::Child server([&] { tirpc_peer::serve_forever(tcp.fd, -1, rpc_test::kTestProgram, 1); });
  close(tcp.fd);
  void *client = tirpc_peer::open_tcp_client(tcp.port, rpc_test::kTestProgram, 1);
  if (client == nullptr) {
    state.SkipWithError("no client");
    return;
  }
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!tirpc_peer::echo_on(client, kText)) state.SkipWithError("call failed");
  }
  tirpc_timing.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  tirpc_timing.calls += state.iterations();
  tirpc_peer::close_client(client);
}

// Repeated and interleaved (see main) so that load from elsewhere on the machine falls on both.
BENCHMARK(BM_OurRoundTrip)->MinTime(0.5)->Repetitions(6);
BENCHMARK(BM_TirpcRoundTrip)->MinTime(0.5)->Repetitions(6);

}  // namespace

int main(int argc, char **argv) {
  std::vector<char *> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  // Inserted after the program name and ahead of the caller's flags, which are thus parsed later.
  args.insert(args.begin() + 1, {interleave, aggregates});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  // A filter can leave one side without calls; the check avoids dividing by zero then.
  if (ours_timing.calls > 0 && tirpc_timing.calls > 0) {
    // For example, 0.5 s over 10000 calls gives 0.00005 s, printed as 50.0 us.
    double ours = ours_timing.seconds / static_cast<double>(ours_timing.calls);
    double theirs = tirpc_timing.seconds / static_cast<double>(tirpc_timing.calls);
    // Totals over every repetition of each side.
    printf("round trip: ours %.1f us, libtirpc %.1f us, ours/libtirpc = %.2f\n", ours * 1e6,
           theirs * 1e6, ours / theirs);
  }
  return 0;
}
