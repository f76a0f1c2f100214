// Benchmark: 100,000 rows of 5 columns read by a client-library application through the broker
// stand-in and inf_agent (fetch blocks of 100 rows, FetchBufferSize), beside the stand-in's own
// OPEN/FETCH loop with a descriptor on the same file, in one run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/esql/esql.h"
#include "platform/esql/esql_fixture.h"
#include "process_util.h"
#include "zapi.h"

namespace {

const int kRows = 100000;
const char kSelect[] = "SELECT id, name, price, qty, note FROM bench";

struct Fixture {
  std::string dir;
  proc::Child broker;
  bool ok = false;
  Fixture() {
    dir = proc::TempDir();
    setenv(ESQL_DIR_VARIABLE, dir.c_str(), 1);
    if (esql_fixture_create_database("bench", 0) != 0) return;
    std::string out;
    std::string sql = "CREATE TABLE bench (id INTEGER, name VARCHAR(20), price FLOAT, qty INTEGER, note VARCHAR(20));"
                      "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
                      std::to_string(kRows) +
                      ") INSERT INTO bench SELECT i, printf('name-%012d', i), i * 0.25, i % 97, 'note' FROM c;";
    if (proc::Run("sqlite3 '" + dir + "/bench.db' \"" + sql + "\"", &out) != 0) return;
    std::ofstream(dir + "/qorrqb.ini") << "[Broker]\nAddress = 127.0.0.1\n\n[Agents]\ninformix = " << QOR_INF_AGENT
                                       << "\n";
    proc::Options options;
    options.sockets = false;
    options.args = {"-f", dir + "/qorrqb.ini", "-P", dir + "/ports", "-l", dir + "/broker.log", "-p", "0"};
    options.env = {"QOR_ESQL_DIR=" + dir};
    if (!proc::Start(QOR_BROKER, options, &broker) || !proc::WaitForText(dir + "/ports", "\n", 10000)) return;
    int udp_port = 0;
    std::istringstream(proc::ReadFile(dir + "/ports")) >> udp_port;
    std::ofstream(dir + "/zapi.ini") << "[Protocol TCP]\nBrokerPort=" << udp_port
                                     << "\n[Communications]\nBrokerTimeout=2\nRetryTimeout=1\nReceiveTimeout=30\n"
                                     << "[bench]\nHost=127.0.0.1\nServerType=informix\nDatabase=bench\n"
                                     << "FetchBufferSize=100\n";
    setenv("ZAPIINI", (dir + "/zapi.ini").c_str(), 1);
    ok = true;
  }
  ~Fixture() {
    std::string out;
    proc::Run("rm -rf '" + dir + "'", &out);
  }
};

Fixture &TheFixture() {
  static Fixture fixture;
  return fixture;
}

void BM_StandInFetchLoop(benchmark::State &state) {
  if (!TheFixture().ok || esql_database("bench") != 0) {
    state.SkipWithError("no database");
    return;
  }
  for (auto _ : state) {
    struct sqlda *da = nullptr;
    esql_prepare("S1", kSelect);
    esql_describe("S1", &da);
    esql_declare("C1", "S1");
    esql_open("C1", nullptr);
    int32_t id = 0, qty = 0;
    double price = 0;
    char name[24], note[24];
    short ind[5];
    void *data[5] = {&id, name, &price, &qty, note};
    short types[5] = {CLONGTYPE, CSTRINGTYPE, CDOUBLETYPE, CLONGTYPE, CSTRINGTYPE};
    int lengths[5] = {4, sizeof name, 8, 4, sizeof note};
    for (int i = 0; i < 5; i++) {
      da->sqlvar[i].sqltype = types[i];
      da->sqlvar[i].sqllen = lengths[i];
      da->sqlvar[i].sqldata = static_cast<char *>(data[i]);
      da->sqlvar[i].sqlind = &ind[i];
    }
    long rows = 0;
    while (esql_fetch("C1", da) == 0) rows++;
    esql_close("C1");
    esql_free("C1");
    esql_free("S1");
    free(da->sqlvar);
    free(da);
    if (rows != kRows) state.SkipWithError("wrong row count");
  }
  esql_close_database();
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_ZapiThroughInfAgent(benchmark::State &state) {
  if (!TheFixture().ok) {
    state.SkipWithError("no broker");
    return;
  }
  ZAPI_HENV henv = 0;
  ZAPI_HDBC hdbc = 0;
  ZAPI_HSTMT hstmt = 0;
  char out[256];
  ZAPI_SWORD out_length = 0;
  if (_ZAPI_AllocEnv(&henv) != SQL_SUCCESS || _ZAPI_AllocConnect(henv, &hdbc) != SQL_SUCCESS ||
      _ZAPI_DriverConnect(hdbc, nullptr, "DSN=bench", SQL_NTS, out, sizeof out, &out_length, SQL_DRIVER_NOPROMPT) !=
          SQL_SUCCESS ||
      _ZAPI_AllocStmt(hdbc, &hstmt) != SQL_SUCCESS) {
    state.SkipWithError("connect failed");
    return;
  }
  for (auto _ : state) {
    _ZAPI_ExecDirect(hstmt, kSelect, SQL_NTS);
    long rows = 0;
    char value[32];
    ZAPI_LEN length = 0;
    while (_ZAPI_Fetch(hstmt) == SQL_SUCCESS) {
      for (uint32_t c = 1; c <= 5; c++) _ZAPI_GetCol(hstmt, c, SQL_C_CHAR, value, sizeof value, &length);
      rows++;
    }
    _ZAPI_FreeStmt(hstmt, SQL_CLOSE);
    if (rows != kRows) state.SkipWithError("wrong row count");
  }
  _ZAPI_FreeStmt(hstmt, SQL_DROP);
  _ZAPI_Disconnect(hdbc);
  _ZAPI_FreeConnect(hdbc);
  _ZAPI_FreeEnv(henv);
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_StandInFetchLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZapiThroughInfAgent)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
