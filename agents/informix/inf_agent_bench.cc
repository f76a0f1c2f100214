// Benchmark: 100,000 rows of 5 columns read through inf_agent on loopback in dbsv Fetch blocks of
// 100 rows, beside the stand-in's own OPEN/FETCH loop with a descriptor on the same file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "agents/informix/esql_layer.h"
#include "platform/esql/esql_fixture.h"
#include "process_util.h"
#include "tirpc_client.h"

namespace {

const int kRows = 100000;
const char kSelect[] = "SELECT id, name, price, qty, note FROM bench";

struct Fixture {
  std::string dir;
  Fixture() {
    dir = proc::TempDir();
    setenv(ESQL_DIR_VARIABLE, dir.c_str(), 1);
    if (esql_fixture_create_database("bench", 0) != 0) abort();
    std::string out;
    std::string sql = "CREATE TABLE bench (id INTEGER, name VARCHAR(20), price FLOAT, qty INTEGER, note VARCHAR(20));"
                      "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
                      std::to_string(kRows) +
                      ") INSERT INTO bench SELECT i, printf('name-%012d', i), i * 0.25, i % 97, 'note' FROM c;";
    if (proc::Run("sqlite3 '" + dir + "/bench.db' \"" + sql + "\"", &out) != 0) abort();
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
  TheFixture();
  if (esql_database("bench") != 0) {
    state.SkipWithError("DATABASE failed");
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

void BM_InfAgentFetchBlocks(benchmark::State &state) {
  Fixture &f = TheFixture();
  proc::Child child;
  proc::Options options;
  options.env = {"QOR_ESQL_DIR=" + f.dir};
  if (!proc::Start(QOR_INF_AGENT, options, &child)) {
    state.SkipWithError("cannot start inf_agent");
    return;
  }
  tdc::Client *client = tdc::ConnectTcp(child.tcp_port);
  tdc::Handle server = tdc::Server(client, "", "informix");
  tdc::ConnectArgs args;
  args.database = "bench";
  tdc::ConnectResult connect = tdc::Connect(client, server.handle, args);
  tdc::Handle cursor = tdc::Cursor(client, connect.handle);
  if (connect.code != 0 || cursor.code != 0) {
    state.SkipWithError("connect failed");
    tdc::Destroy(client);
    return;
  }
  for (auto _ : state) {
    tdc::Prepare(client, cursor.handle, kSelect);
    tdc::Execute(client, cursor.handle);
    long rows = 0;
    while (true) {
      tdc::FetchResult part = tdc::Fetch(client, cursor.handle, 100);
      if (!part.ok || part.rows.empty()) break;
      rows += static_cast<long>(part.rows.size());
    }
    if (rows != kRows) state.SkipWithError("wrong row count");
  }
  tdc::Destroy(client);
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_StandInFetchLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InfAgentFetchBlocks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
