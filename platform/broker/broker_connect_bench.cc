// Connect and disconnect of an application through libzapi, the broker stand-in and odbc_agent
// over SQLite, with records plain and with every side scrambling, against SQLDriverConnect and
// SQLDisconnect straight through unixODBC and the SQLite ODBC driver in the same run. Each figure
// is the median of 200 cycles; the ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <sql.h>
#include <sqlext.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dbsv/process_util.h"
#include "qornet/gv.h"
#include "qornet/vsa.h"
#include "zapi.h"

namespace {

// Times repeated connect and disconnect cycles over three paths to one SQLite database and
// compares their medians. A shared fixture, built on first use, creates a temporary directory with
// the database and settings, starts the broker and points this process's environment at those
// files. Each benchmark checks that the fixture is ready, then passes one cycle as a lambda to a
// common timing loop. That loop leaves the median in a global, which main reads after all runs.
constexpr int kCycles = 200;

struct Setup {
  std::string dir;
  proc::Child broker;
  bool ready = false;

  Setup() {
    dir = proc::TempDir();
    std::string out;
    if (proc::Run("sqlite3 -batch '" + dir + "/sample.db' < '" QOR_SAMPLE_SQL "'", &out) != 0) return;
    std::ofstream(dir + "/odbc.ini") << "[sample]\nDriver = " QOR_SQLITE_ODBC_DRIVER "\nDatabase = "
                                     << dir << "/sample.db\nTimeout = 5000\n";
    // An empty file is enough because odbc.ini gives the driver directly instead of a name that
    // would have to be registered here.
    std::ofstream(dir + "/odbcinst.ini");
    // The agents inherit these, as do the direct connects of this process.
    setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
    setenv("ODBCSYSINI", dir.c_str(), 1);
    std::ofstream(dir + "/qorrqb.ini") << "[Broker]\nAddress = 127.0.0.1\n\n[Agents]\nODBC = "
                                       << QOR_ODBC_AGENT << "\n";
    // Writes agent.ini before the broker starts. The port is still 0 at this point, so the false
    // result is expected and ignored.
    Scramble(false);
    proc::Options options;
    options.sockets = false;
    options.args = {"-f", dir + "/qorrqb.ini", "-P", dir + "/ports", "-l", dir + "/broker.log",
                    "-p", "0"};
    // Every agent reads this file as it starts, so each case decides for its own agents.
    options.env = {"QORCONFIG=" + dir + "/agent.ini"};
    // The port is not fixed in advance but read back from the ports file; waiting for the newline
    // keeps a half-written number from being parsed.
    if (!proc::Start(QOR_BROKER, options, &broker) ||
        !proc::WaitForText(dir + "/ports", "\n", 10000)) {
      return;
    }
    int udp_port = 0;
    std::istringstream(proc::ReadFile(dir + "/ports")) >> udp_port;
    broker_port = udp_port;
    // The second call puts the real port into the client's settings. If no number could be read
    // the port is 0 and the fixture stays not ready.
    ready = Scramble(false);
  }

  // Writes the client's and the agents' settings with DataEncryption on or off and loads the
  // client's again, as the library does at its start.
  bool Scramble(bool on) {
    const char *value = on ? "yes" : "no";
    std::ofstream(dir + "/agent.ini") << "[Communications]\nDataEncryption = " << value << "\n";
    std::string ini = dir + "/zapi.ini";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before gv_init reads it.
    std::ofstream(ini) << "[Protocol TCP]\nBrokerPort=" << broker_port
                       << "\n[Communications]\nDataEncryption = " << value
                       << "\n[bench]\nHost=127.0.0.1\nServerType=ODBC\nDatabase=sample\n";
    setenv("ZAPIINI", ini.c_str(), 1);
    gv_init(ini.c_str());
    vsa_init();
    return broker_port != 0;
  }

  // Stops the broker and waits for it before deleting the directory that holds its log and ports
  // file. The pid check matters when setup returned early: kill with pid 0 would signal this
  // process's own group.
  ~Setup() {
    if (broker.pid > 0) {
      kill(broker.pid, SIGTERM);
      broker.Wait(10000);
    }
    std::string out;
    proc::Run("rm -rf '" + dir + "'", &out);
  }

  int broker_port = 0;
};

// Setup runs once, at the first call, and is destroyed at program exit. A failed setup is not
// retried, so every benchmark then skips with an error.
Setup &Shared() {
  static Setup setup;
  return setup;
}

// Sorts its own copy. For an even count it takes the upper middle value: with 200 times that is
// index 100, not an average of two.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Medians in seconds; 0 means that the benchmark did not finish, which main tests before dividing.
double g_direct = 0, g_plain = 0, g_scrambled = 0;

// A cycle returns false on failure, which ends the measurement at once and leaves the median at
// its earlier value.
template <typename Cycle>
void Measure(benchmark::State &state, Cycle cycle, double *median) {
  for (auto _ : state) {
    std::vector<double> times;
    for (int i = 0; i < kCycles; ++i) {
      auto begin = std::chrono::steady_clock::now();
      if (!cycle()) {
        state.SkipWithError("connect or disconnect failed");
        return;
      }
      times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    }
    *median = Median(times);
    // Reports the median as the iteration's time, so the library shows the cost of one cycle
    // instead of the sum of all of them.
    state.SetIterationTime(*median);
  }
  state.counters["median_ms"] = *median * 1000;
}

// The environment and connection handles are allocated once outside the timed cycle, so the figure
// covers only connecting and disconnecting.
void BM_DirectOdbcConnect(benchmark::State &state) {
  if (!Shared().ready) {
    state.SkipWithError("no SQLite data source");
    return;
  }
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  Measure(
      state,
      [dbc] {
        SQLCHAR in[] = "DSN=sample";
        SQLCHAR out[512];
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLDriverConnect(dbc, nullptr, in, SQL_NTS, out, sizeof out, &length,
                                        SQL_DRIVER_NOPROMPT);
        return SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(SQLDisconnect(dbc));
      },
      &g_direct);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}
// One iteration suffices because Measure repeats the cycle itself; manual time makes the library
// use the value it sets.
BENCHMARK(BM_DirectOdbcConnect)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The settings are rewritten before the handles are allocated, and plain records are restored at
// the end so that the scrambled case does not carry over.
void ThroughBroker(benchmark::State &state, bool scrambled, double *median) {
  if (!Shared().ready || !Shared().Scramble(scrambled)) {
    state.SkipWithError("broker stand-in did not come up");
    return;
  }
  ZAPI_HENV henv = 0;
  ZAPI_HDBC hdbc = 0;
  _ZAPI_AllocEnv(&henv);
  _ZAPI_AllocConnect(henv, &hdbc);
  Measure(
      state,
      [hdbc] {
        char out[256];
        ZAPI_SWORD length = 0;
        return _ZAPI_DriverConnect(hdbc, nullptr, "DSN=bench", SQL_NTS, out, sizeof out, &length,
                                   SQL_DRIVER_NOPROMPT) == SQL_SUCCESS &&
               _ZAPI_Disconnect(hdbc) == SQL_SUCCESS;
      },
      median);
  _ZAPI_FreeConnect(hdbc);
  _ZAPI_FreeEnv(henv);
  Shared().Scramble(false);
}

void BM_BrokerConnect(benchmark::State &state) { ThroughBroker(state, false, &g_plain); }
BENCHMARK(BM_BrokerConnect)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BrokerConnectScrambled(benchmark::State &state) {
  ThroughBroker(state, true, &g_scrambled);
}
BENCHMARK(BM_BrokerConnectScrambled)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A filter on the command line or a skipped benchmark can leave a median at 0, so the ratios are
  // printed only when both sides exist. With 2 ms direct and 9 ms through the broker the line
  // shows 4.5x. The goal is only printed and does not affect the exit status.
  if (g_direct > 0 && g_plain > 0) {
    printf("connect+disconnect, median of %d: direct %.3f ms, through the broker %.3f ms "
           "(%.1fx, goal within 6x)",
           kCycles, g_direct * 1000, g_plain * 1000, g_plain / g_direct);
    if (g_scrambled > 0) {
      printf(", scrambled %.3f ms (%.1fx)", g_scrambled * 1000, g_scrambled / g_direct);
    }
    printf("\n");
  }
  return 0;
}
