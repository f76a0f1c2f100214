// 100,000 narrow rows fetched through the RPC driver in blocks of 60 from a test agent behind the
// broker stand-in, against the same rows read straight through unixODBC and the SQLite ODBC
// driver in the same run.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

#include "drv_rpc/drv_test_util.h"
#include "drv_rpc/odbc_reference.h"

namespace {

constexpr int kRows = 100000;
constexpr uns16 kBlock = 60;

// Everything both benchmarks need. ready turns true only after the broker, the SQLite table and
// the connection have all succeeded, so a failure in one makes both benchmarks skip.
struct Setup {
  drvtest::StandIn broker;
  drvtest::Connection connection;
  std::string record, sqlite_file;
  bool ready = false;

  Setup() {
    broker.Configure({"Test = " + drvtest::TestAgent()});
    std::string script = broker.dir + "/script";
    record = broker.dir + "/calls";
    {
      // The inner block closes the stream, so the whole script is on disk before the broker
      // starts.
      std::ofstream out(script);
      out << "column ID 5 4 4\ncolumn NAME 17 12 20\n";
      for (int i = 1; i <= kRows; ++i) out << "row " << i << "|fruit" << i << "\n";
    }
    broker.env = {"QOR_TESTDRIVER_SCRIPT=" + script, "QOR_TESTDRIVER_RECORD=" + record};
    sqlite_file = broker.dir + "/fruit.db";
    if (!broker.Start() || !odbc_reference::MakeTable(sqlite_file, kRows)) return;
    // Must follow Start, since the driver's settings need the UDP port of the running broker.
    drvtest::LoadSettings(broker.dir, broker.udp_port);
    ready = drvtest::Open(&connection) == 0;
  }
  ~Setup() {
    // Close first: the disconnect sends its unmap to the broker, which must still be running.
    drvtest::Close(&connection);
    broker.Stop();
    std::string out;
    proc::Run("rm -rf '" + broker.dir + "'", &out);
  }
};

// Built on the first call, ahead of the timed loops, and shared by both benchmarks until the
// program exits.
Setup &Shared() {
  static Setup setup;
  return setup;
}

// Fetch requests the agent received, from its call record.
long FetchRequests(const std::string &record) {
  std::istringstream in(proc::ReadFile(record));
  std::string line;
  long count = 0;
  while (std::getline(in, line)) {
    // 19 is the Fetch slot; the trailing space ends the number, so the match is on the whole slot.
    if (line.compare(0, 3, "19 ") == 0) ++count;
  }
  return count;
}

void BM_RpcDriverFetch(benchmark::State &state) {
  Setup &s = Shared();
  if (!s.ready) {
    state.SkipWithError("stand-in or test agent did not come up");
    return;
  }
  handle_t cursor = 0;
  if (pro_ops.Cursor(s.connection.connection, &cursor) != 0 ||
      pro_ops.Prepare(cursor, "SELECT id, name FROM fruit") != 0) {
    state.SkipWithError("cursor");
    return;
  }
  // The record keeps growing over the agent's life, so only the difference between two counts
  // belongs to this run.
  long before = FetchRequests(s.record);
  long rows = 0;
  for (auto _ : state) {
    if (pro_ops.Execute(cursor) != 0) {
      state.SkipWithError("execute");
      break;
    }
    for (;;) {
      Dataset set;
      memset(&set, 0, sizeof set);
      errcode_t code = pro_ops.Fetch(cursor, kBlock, &set);
      // Rows are added before the code is tested, and any non-zero code ends the pass. A real
      // fetch error therefore shows up only as a wrong row total below.
      rows += set.rows_in_use;
      Dataset_Done(&set);
      if (code != 0) break;
    }
  }
  pro_ops.EndCursor(cursor);
  long requests = FetchRequests(s.record) - before;
  state.counters["rows"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
  // One request per full block, and one more that finds no rows left.
  double blocks = static_cast<double>(state.iterations()) * ((kRows + kBlock - 1) / kBlock);
  state.counters["fetch_requests_per_block"] = blocks > 0 ? requests / blocks : 0;
  if (rows != static_cast<long>(state.iterations()) * kRows) state.SkipWithError("row count");
}
// Real time, because much of the work happens in the agent process, which this process's CPU time
// would miss.
BENCHMARK(BM_RpcDriverFetch)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_DirectOdbcFetch(benchmark::State &state) {
  Setup &s = Shared();
  if (!s.ready) {
    state.SkipWithError("no SQLite file");
    return;
  }
  long rows = 0;
  for (auto _ : state) {
    std::string error;
    long n = odbc_reference::FetchAll(s.sqlite_file, &error);
    // A short count is treated as a failure, so both benchmarks rate the same number of rows.
    if (n != kRows) {
      state.SkipWithError(("ODBC: " + error).c_str());
      break;
    }
    rows += n;
  }
  state.counters["rows"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DirectOdbcFetch)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
