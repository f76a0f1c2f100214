// 100,000 narrow rows read by an application through libzapi (BindCol on both columns, Fetch per
// row, conversion into C buffers) from a test agent behind the broker stand-in, and from odbc_agent
// over SQLite (a TEXT and a VARCHAR(20) name, whose rooms the agent sizes in bytes), beside the
// same rows read straight through unixODBC and the SQLite ODBC driver in the same run.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "drv_rpc/drv_test_util.h"
#include "drv_rpc/odbc_reference.h"
#include "zapi.h"

namespace {

constexpr int kRows = 100000;

struct Setup {
  drvtest::StandIn broker;
  std::string record, sqlite_file;
  bool ready = false;

  Setup() {
    std::vector<std::string> agents = {"Test = " + drvtest::TestAgent()};
#ifdef ZAPI_ODBC_AGENT
    agents.push_back(std::string("ODBC = ") + ZAPI_ODBC_AGENT);
#endif
    broker.Configure(agents);
    std::string script = broker.dir + "/script";
    record = broker.dir + "/calls";
    {
      std::ofstream out(script);
      out << "column ID 5 4 10\ncolumn NAME 17 12 20\n"
          << "param 22010002 int 1\nparam 22030000 int 1\n";
      for (int i = 1; i <= kRows; ++i) out << "row " << i << "|fruit" << i << "\n";
    }
    sqlite_file = broker.dir + "/fruit.db";
    std::ofstream(broker.dir + "/odbc.ini")
        << "[fruit]\nDriver = /usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\nDatabase = "
        << sqlite_file << "\n";
    std::ofstream(broker.dir + "/odbcinst.ini") << "";
    broker.env = {"QOR_TESTDRIVER_SCRIPT=" + script, "QOR_TESTDRIVER_RECORD=" + record,
                  "ODBCINI=" + broker.dir + "/odbc.ini", "ODBCSYSINI=" + broker.dir};
    if (!broker.Start() || !odbc_reference::MakeTable(sqlite_file, kRows)) return;
    std::string out, sql = broker.dir + "/tables.sql";
    std::ofstream(sql) << "CREATE TABLE fruitv (id INTEGER, name VARCHAR(20));\n"
                       << "INSERT INTO fruitv SELECT id, name FROM fruit;\n"
                       << "CREATE TABLE fruit5 (id INTEGER PRIMARY KEY, name VARCHAR(20), "
                       << "price DOUBLE, stock INTEGER, origin VARCHAR(20));\n"
                       << "INSERT INTO fruit5 SELECT id, name, id * 0.25, id % 97, "
                       << "'orchard' || (id % 13) FROM fruit;\n";
    if (proc::Run("sqlite3 '" + sqlite_file + "' < '" + sql + "'", &out) != 0) return;
    std::string ini = broker.dir + "/zapi.ini";
    std::ofstream(ini) << "[Protocol TCP]\nBrokerPort=" << broker.udp_port << "\n"
                       << "[Communications]\nReceiveTimeout=30\n"
                       << "[bench]\nHost=127.0.0.1\nServerType=Test\nDatabase=fruit\n"
                       << "[odbc]\nHost=127.0.0.1\nServerType=ODBC\nDatabase=fruit\n";
    setenv("ZAPIINI", ini.c_str(), 1);
    ready = true;
  }
  ~Setup() {
    broker.Stop();
    std::string out;
    proc::Run("rm -rf '" + broker.dir + "'", &out);
  }
};

Setup &Shared() {
  static Setup setup;
  return setup;
}

long FetchRequests(const std::string &record) {
  std::istringstream in(proc::ReadFile(record));
  std::string line;
  long count = 0;
  while (std::getline(in, line))
    if (line.compare(0, 3, "19 ") == 0) ++count;
  return count;
}

// An application's connection, held for a whole benchmark so that a pass measures the select
// and the fetch loop, as the direct loop's pass does.
struct Application {
  ZAPI_HENV henv = 0;
  ZAPI_HDBC hdbc = 0;
  ZAPI_HSTMT hstmt = 0;
  bool ok = false;
  explicit Application(const std::string &connect) {
    ok = _ZAPI_AllocEnv(&henv) == SQL_SUCCESS && _ZAPI_AllocConnect(henv, &hdbc) == SQL_SUCCESS &&
         _ZAPI_DriverConnect(hdbc, nullptr, connect.c_str(), SQL_NTS, nullptr, 0, nullptr, 0) ==
             SQL_SUCCESS &&
         _ZAPI_AllocStmt(hdbc, &hstmt) == SQL_SUCCESS;
  }
  ~Application() {
    if (hstmt != 0) _ZAPI_FreeStmt(hstmt, SQL_DROP);
    if (hdbc != 0) {
      _ZAPI_Disconnect(hdbc);
      _ZAPI_FreeConnect(hdbc);
    }
    if (henv != 0) _ZAPI_FreeEnv(henv);
  }

  // One pass: select, bind both columns, fetch every row into C buffers, close.
  long ReadAll(std::string *error, const char *select = "select id, name from fruit") {
    int32_t id = 0;
    char name[21];
    ZAPI_LEN id_length = 0, name_length = 0;
    if (_ZAPI_ExecDirect(hstmt, select, SQL_NTS) != SQL_SUCCESS ||
        _ZAPI_BindCol(hstmt, 1, SQL_C_LONG, &id, 0, &id_length) != SQL_SUCCESS ||
        _ZAPI_BindCol(hstmt, 2, SQL_C_CHAR, name, sizeof name, &name_length) != SQL_SUCCESS) {
      *error = "select failed";
      return -1;
    }
    long rows = 0;
    ZAPI_RETCODE rc;
    while ((rc = _ZAPI_Fetch(hstmt)) == SQL_SUCCESS) {
      ++rows;
      if (id != rows || name_length < 6) {
        *error = "row " + std::to_string(rows) + " came back as " + std::to_string(id);
        return -1;
      }
    }
    _ZAPI_FreeStmt(hstmt, SQL_CLOSE);
    if (rc != SQL_NO_DATA_FOUND) {
      *error = "fetch answered " + std::to_string(rc);
      return -1;
    }
    return rows;
  }
};

// The connection a benchmark reads through, once the shared setup is ready; nullptr, with the
// benchmark marked skipped and why, when either is missing.
std::unique_ptr<Application> Connect(benchmark::State &state, const std::string &connect) {
  if (!Shared().ready) {
    state.SkipWithError("broker stand-in or SQLite file not ready");
    return nullptr;
  }
  auto app = std::make_unique<Application>(connect);
  if (!app->ok) {
    state.SkipWithError("connect failed");
    return nullptr;
  }
  return app;
}

// Argument: the connection's FetchBufferSize (rows per Fetch request; 60 is the default).
void BM_LibzapiBoundFetch(benchmark::State &state) {
  std::unique_ptr<Application> app = Connect(state, "DSN=bench;FBS=" + std::to_string(state.range(0)));
  if (app == nullptr) return;
  Setup &s = Shared();
  long before = FetchRequests(s.record);
  long passes = 0;
  for (auto _ : state) {
    std::string error;
    if (app->ReadAll(&error) != kRows) {
      state.SkipWithError(error.c_str());
      return;
    }
    ++passes;
  }
  state.SetItemsProcessed(passes * kRows);
  state.counters["fetch_requests_per_pass"] =
      static_cast<double>(FetchRequests(s.record) - before) / static_cast<double>(passes);
}
BENCHMARK(BM_LibzapiBoundFetch)->Arg(60)->Arg(1000)->Unit(benchmark::kMillisecond)->MinTime(2.0)
    ->UseRealTime();

#ifdef ZAPI_ODBC_AGENT
// The same read from odbc_agent over the SQLite file. Argument: 0 for the TEXT name (a room of the
// whole size cap), 1 for the VARCHAR(20) name (a room of twenty four-byte characters).
void BM_LibzapiOdbcAgentFetch(benchmark::State &state) {
  std::unique_ptr<Application> app = Connect(state, "DSN=odbc");
  if (app == nullptr) return;
  const char *select = state.range(0) == 0 ? "select id, name from fruit order by id"
                                           : "select id, name from fruitv order by id";
  long passes = 0;
  for (auto _ : state) {
    std::string error;
    if (app->ReadAll(&error, select) != kRows) {
      state.SkipWithError(error.c_str());
      return;
    }
    ++passes;
  }
  state.SetItemsProcessed(passes * kRows);
}
BENCHMARK(BM_LibzapiOdbcAgentFetch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0)
    ->UseRealTime();

// The buffers a row of fruit5 is fetched into.
struct Fruit5Row {
  int32_t id = 0, stock = 0;
  double price = 0;
  char name[21], origin[21];
  ZAPI_LEN lengths[5] = {0, 0, 0, 0, 0};

  // Binds the five columns of the select on hstmt, in the table's order.
  bool Bind(ZAPI_HSTMT hstmt) {
    return _ZAPI_BindCol(hstmt, 1, SQL_C_LONG, &id, 0, &lengths[0]) == SQL_SUCCESS &&
           _ZAPI_BindCol(hstmt, 2, SQL_C_CHAR, name, sizeof name, &lengths[1]) == SQL_SUCCESS &&
           _ZAPI_BindCol(hstmt, 3, SQL_C_DOUBLE, &price, 0, &lengths[2]) == SQL_SUCCESS &&
           _ZAPI_BindCol(hstmt, 4, SQL_C_LONG, &stock, 0, &lengths[3]) == SQL_SUCCESS &&
           _ZAPI_BindCol(hstmt, 5, SQL_C_CHAR, origin, sizeof origin, &lengths[4]) == SQL_SUCCESS;
  }
};

// Five bound columns (two integers, a double, two short texts) per row from odbc_agent over
// SQLite at the default block: the per-row cost of decoding and converting several cells.
void BM_LibzapiOdbcAgentFetch5(benchmark::State &state) {
  std::unique_ptr<Application> app = Connect(state, "DSN=odbc");
  if (app == nullptr) return;
  long passes = 0;
  for (auto _ : state) {
    Fruit5Row row;
    if (_ZAPI_ExecDirect(app->hstmt, "select id, name, price, stock, origin from fruit5", SQL_NTS) !=
            SQL_SUCCESS ||
        !row.Bind(app->hstmt)) {
      state.SkipWithError("select failed");
      return;
    }
    long rows = 0;
    while (_ZAPI_Fetch(app->hstmt) == SQL_SUCCESS) {
      ++rows;
      if (row.id != rows || row.stock != rows % 97 || row.price != rows * 0.25) {
        state.SkipWithError("row came back wrong");
        return;
      }
    }
    _ZAPI_FreeStmt(app->hstmt, SQL_CLOSE);
    if (rows != kRows) {
      state.SkipWithError("rows missing");
      return;
    }
    ++passes;
  }
  state.SetItemsProcessed(passes * kRows);
}
BENCHMARK(BM_LibzapiOdbcAgentFetch5)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Prepared single-row look-ups: one Execute with a new key, one Fetch, one Close each, as an
// application that knows the key is unique does.
void BM_LibzapiOdbcAgentLookup(benchmark::State &state) {
  std::unique_ptr<Application> app = Connect(state, "DSN=odbc");
  if (app == nullptr) return;
  int32_t key = 0;
  ZAPI_LEN key_length = 0;
  Fruit5Row row;
  if (_ZAPI_Prepare(app->hstmt, "select id, name, price, stock, origin from fruit5 where id = ?",
                    SQL_NTS) != SQL_SUCCESS ||
      _ZAPI_BindParameter(app->hstmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, &key, 0,
                          &key_length) != SQL_SUCCESS ||
      !row.Bind(app->hstmt)) {
    state.SkipWithError("prepare failed");
    return;
  }
  long looked = 0;
  for (auto _ : state) {
    key = static_cast<int32_t>(looked * 7919 % kRows) + 1;
    if (_ZAPI_Execute(app->hstmt) != SQL_SUCCESS || _ZAPI_Fetch(app->hstmt) != SQL_SUCCESS ||
        row.id != key || row.stock != key % 97) {
      state.SkipWithError("look-up failed");
      return;
    }
    _ZAPI_FreeStmt(app->hstmt, SQL_CLOSE);
    ++looked;
  }
  state.SetItemsProcessed(looked);
}
BENCHMARK(BM_LibzapiOdbcAgentLookup)->Unit(benchmark::kMicrosecond)->Iterations(10000)
    ->UseRealTime();
#endif

void BM_DirectUnixOdbcSqlite(benchmark::State &state) {
  Setup &s = Shared();
  if (!s.ready) {
    state.SkipWithError("SQLite file not ready");
    return;
  }
  long passes = 0;
  for (auto _ : state) {
    std::string error;
    if (odbc_reference::FetchAll(s.sqlite_file, &error) != kRows) {
      state.SkipWithError(error.c_str());
      return;
    }
    ++passes;
  }
  state.SetItemsProcessed(passes * kRows);
}
BENCHMARK(BM_DirectUnixOdbcSqlite)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
