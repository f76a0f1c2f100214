// 100,000 rows (INTEGER, VARCHAR(20)) of a SQLite file behind odbc_agent, read through jdbc_agent
// by the protocol client row by row and in blocks, beside a libzapi application reading the same
// rows from odbc_agent with bound columns.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "agents/jdbc/jdbc_test_env.h"
#include "zapi.h"

namespace {

// Times reading the same 100,000 rows in three ways: row by row through the JDBC agent, in blocks
// through its row cache, and straight through libzapi with bound columns. All share one chain of
// servers, started on first use and stopped at the end of main. Each benchmark opens its
// connection inside the timed loop, so connecting and executing count too, and each checks the
// number of rows it read.
constexpr int kRows = 100000;
const char kQuery[] = "SELECT id, label FROM wide ORDER BY id";

// The static pointer makes the set-up run once, whichever benchmark comes first. The object is
// never deleted; main stops it.
jdbctest::Chain &TheChain() {
  static jdbctest::Chain *chain = [] {
    auto *c = new jdbctest::Chain;
    if (!c->Start()) abort();
    c->Sqlite("CREATE TABLE wide (id INTEGER, label VARCHAR(20));"
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)"
              " INSERT INTO wide SELECT i, 'label number ' || i FROM n;");
    // The libzapi benchmark runs in this process and finds the data source through this variable.
    setenv("ZAPIINI", c->zapiini.c_str(), 1);
    return c;
  }();
  return *chain;
}

void Open(jdbc::Client *client, int *conn, int *stmt) {
  if (!TheChain().Open(client)) abort();
  *conn = client->Connect("DSN=Sample");
  *stmt = client->CreateStatement(*conn);
  if (*stmt == 0 || client->ExecImm(*stmt, kQuery) != 0) abort();
}

// Makes three client calls a row, a fetch and two reads, so about 300,000 for the table.
void BM_JdbcAgentRowByRow(benchmark::State &state) {
  long rows = 0;
  for (auto _ : state) {
    jdbc::Client client;
    int conn, stmt;
    Open(&client, &conn, &stmt);
    while (client.Fetch(stmt) == 1) {
      benchmark::DoNotOptimize(client.GetData(stmt, 1, 0));
      benchmark::DoNotOptimize(client.GetData(stmt, 2, 0));
      ++rows;
    }
    client.CloseConnection(conn);
  }
  if (rows != kRows) state.SkipWithError("wrong row count");
  state.counters["rows"] = static_cast<double>(rows);
}

// Each block takes two calls, one to fill the agent's cache and one to bring all its rows back.
// With blocks of 1000, that is 100 full blocks and a last call that finds nothing, 201 calls in
// all.
void ReadInBlocks(benchmark::State &state, int block_size) {
  long rows = 0;
  for (auto _ : state) {
    jdbc::Client client;
    int conn, stmt;
    Open(&client, &conn, &stmt);
    for (;;) {
      jdbc::Reply more =
          client.Call(41, {jdbc::Arg::Int(stmt), jdbc::Arg::Int(block_size), jdbc::Arg::Int(0)});
      if (more.number != 1) break;
      jdbc::Reply block = client.Call(43, {jdbc::Arg::Int(stmt)});
      // A short last block still brings back every slot, so only rows with status 0 are counted.
      for (const auto &row : block.rows) {
        if (row && row->status == 0) ++rows;
      }
    }
    client.CloseConnection(conn);
  }
  if (rows != kRows) state.SkipWithError("wrong row count");
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_JdbcAgentBlocksOf1000(benchmark::State &state) { ReadInBlocks(state, 1000); }
void BM_JdbcAgentBlocksOf10000(benchmark::State &state) { ReadInBlocks(state, 10000); }

void BM_LibzapiBindColFetch(benchmark::State &state) {
  TheChain();
  long rows = 0;
  for (auto _ : state) {
    ZAPI_HENV henv = 0;
    ZAPI_HDBC hdbc = 0;
    ZAPI_HSTMT hstmt = 0;
    _ZAPI_AllocEnv(&henv);
    _ZAPI_AllocConnect(henv, &hdbc);
    if (_ZAPI_DriverConnect(hdbc, nullptr, "DSN=Sample", SQL_NTS, nullptr, 0, nullptr, 0) != 0) {
      state.SkipWithError("connect failed");
      break;
    }
    _ZAPI_AllocStmt(hdbc, &hstmt);
    _ZAPI_ExecDirect(hstmt, kQuery, SQL_NTS);
    // The longest label, "label number 100000", has 19 characters, so neither buffer cuts a value
    // short.
    char id[16], label[24];
    ZAPI_LEN id_length = 0, label_length = 0;
    _ZAPI_BindCol(hstmt, 1, SQL_C_CHAR, id, sizeof id, &id_length);
    _ZAPI_BindCol(hstmt, 2, SQL_C_CHAR, label, sizeof label, &label_length);
    while (_ZAPI_Fetch(hstmt) == SQL_SUCCESS) {
      benchmark::DoNotOptimize(label[0]);
      ++rows;
    }
    _ZAPI_FreeStmt(hstmt, SQL_DROP);
    _ZAPI_Disconnect(hdbc);
    _ZAPI_FreeConnect(hdbc);
    _ZAPI_FreeEnv(henv);
  }
  if (rows != kRows) state.SkipWithError("wrong row count");
  state.counters["rows"] = static_cast<double>(rows);
}

// The in-process client library runs last: once started it holds the process's global settings.
BENCHMARK(BM_JdbcAgentBlocksOf1000)->Iterations(1)->Unit(benchmark::kMillisecond);
// The row count adds up over iterations and is compared with one table's worth, so a second
// iteration would report a wrong count.
BENCHMARK(BM_JdbcAgentBlocksOf10000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JdbcAgentRowByRow)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibzapiBindColFetch)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  TheChain().Stop();
  return 0;
}
