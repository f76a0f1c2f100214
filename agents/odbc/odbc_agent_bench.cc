// Benchmark: 100,000 narrow rows (INTEGER, VARCHAR(20)) from a SQLite file, through odbc_agent on
// loopback in dbsv Fetch blocks of 1,000 rows, against a direct unixODBC + sqliteodbc SQLFetch
// loop over the same file.
#define ODBCVER 0x0250
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "agents/odbc/odbc_driver.h"
#include "dbsv/dispatch.h"
#include "process_util.h"
#include "rpc/clnt.h"
#include "rpc/xdr.h"
#include "share/dbsv.h"
#include "tirpc_client.h"

namespace {

// The table is filled with this many rows, and the agent benchmarks check their totals against it.
const int kRows = 100000;

// The data source that all four benchmarks read: a temporary directory with the ODBC settings and
// a SQLite file filled by the sqlite3 program. A failed fill aborts the process, as no benchmark
// could give a meaningful figure without the rows.
struct Fixture {
  std::string dir, db;
  Fixture() {
    dir = proc::TempDir();
    db = dir + "/bench.db";
    std::ofstream(dir + "/odbc.ini") << "[bench]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n"
                                     << "Database=" << db << "\n";
    // The driver is named by its path in odbc.ini, so the list of installed drivers can stay
    // empty.
    std::ofstream(dir + "/odbcinst.ini") << "";
    // The stream is a temporary that closes at the end of the statement, so the script is
    // completely on disk before sqlite3 reads it. Each name has 5 + 12 = 17 characters and fits
    // VARCHAR(20).
    std::ofstream(dir + "/make.sql")
        << "CREATE TABLE n (id INTEGER, name VARCHAR(20));\n"
        << "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " << kRows
        << ") INSERT INTO n SELECT i, printf('name-%012d', i) FROM c;\n";
    std::string out;
    if (proc::Run("sqlite3 '" + db + "' < '" + dir + "/make.sql'", &out) != 0) abort();
    // These settings serve the benchmarks that use ODBC inside this process; the agent's process
    // is given its own through options.env.
    setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
    setenv("ODBCSYSINI", dir.c_str(), 1);
  }
  ~Fixture() {
    std::string out;
    proc::Run("rm -rf '" + dir + "'", &out);
  }
};

// The fixture is built on first use and shared from then on; its directory is removed when the
// process ends.
Fixture &TheFixture() {
  static Fixture fixture;
  return fixture;
}

// The agent started on loopback with a cursor on the bench data source; rows by the given reader.
template <typename Reader>
void AgentFetch(benchmark::State &state, Reader read_all) {
  Fixture &f = TheFixture();
  proc::Child child;
  proc::Options options;
  options.env = {"ODBCINI=" + f.dir + "/odbc.ini", "ODBCSYSINI=" + f.dir};
  // QOR_BENCH_CONFIG: an agent configuration file (record sizes in [Communications]).
  const char *config = getenv("QOR_BENCH_CONFIG");
  if (config != nullptr && config[0] != 0) options.env.push_back(std::string("QORCONFIG=") + config);
  if (!proc::Start(QOR_ODBC_AGENT, options, &child)) {
    state.SkipWithError("cannot start odbc_agent");
    return;
  }
  tdc::Client *client = tdc::ConnectTcp(child.tcp_port);
  tdc::Handle server = tdc::Server(client, "", "odbc");
  tdc::ConnectArgs args;
  args.database = "bench";
  tdc::ConnectResult connect = tdc::Connect(client, server.handle, args);
  tdc::Handle cursor = tdc::Cursor(client, connect.handle);
  if (connect.code != 0 || cursor.code != 0) {
    state.SkipWithError("connect failed");
    tdc::Destroy(client);
    return;
  }
  // Rows are summed over all iterations, so three iterations must give 300,000.
  int64_t rows = 0;
  for (auto _ : state) {
    // Prepare and Execute run inside the timed loop, so their cost is part of the figure along
    // with the fetches.
    tdc::Prepare(client, cursor.handle, "SELECT id, name FROM n");
    tdc::Execute(client, cursor.handle);
    rows += read_all(client, child.tcp_port, cursor.handle);
  }
  // The readers stop in the same way at the end of the rows and at an error; this comparison is
  // what tells a broken run from a complete one.
  if (rows != kRows * static_cast<int64_t>(state.iterations())) state.SkipWithError("rows missing");
  state.SetItemsProcessed(rows);
  tdc::Destroy(client);
}

// Fetch requests decoded by the libtirpc test peer into text cells.
void BM_AgentFetchBlocksOf1000_TirpcPeer(benchmark::State &state) {
  AgentFetch(state, [](tdc::Client *client, uint16_t, uint32_t cursor) {
    int64_t rows = 0;
    for (;;) {
      tdc::FetchResult part = tdc::Fetch(client, cursor, 1000);
      // An empty block ends the loop, so 100,000 rows in full blocks take 100 requests and one
      // more that returns nothing.
      if (!part.ok || part.code != 0 || part.rows.empty()) break;
      rows += static_cast<int64_t>(part.rows.size());
    }
    return rows;
  });
}
// Wall-clock time is used because much of the work happens in the agent's process, whose CPU time
// is not counted in this one.
BENCHMARK(BM_AgentFetchBlocksOf1000_TirpcPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

// Fetch requests through the system's own RPC client, decoded into data sets as the client
// library receives them.
void BM_AgentFetchBlocksOf1000(benchmark::State &state) {
  // The reader is called once per iteration, so the connection is kept in a static and opened only
  // on the first call.
  static CLIENT *rpc = nullptr;
  AgentFetch(state, [](tdc::Client *, uint16_t port, uint32_t cursor) {
    if (rpc == nullptr) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(port);
      int sock = -1;
      rpc = QORRPC_clnttcp_create(&address, 300272, 2, &sock, 0, 0);
      if (rpc == nullptr) return int64_t{0};
    }
    int64_t rows = 0;
    for (;;) {
      call_fetch call{cursor, 1000};
      // The result starts zeroed on each turn, so the decoder finds null pointers and allocates
      // its own memory.
      datasetres result{};
      const timeval timeout{20, 0};
      xdrproc_t encode = QORRPC_XDRPROC(QORXDR_call_fetch);
      xdrproc_t decode = QORRPC_XDRPROC(QORXDR_datasetres);
      if (CLNT_CALL(rpc, DBSV_FETCH, encode, &call, decode, &result, timeout) != RPC_SUCCESS) break;
      // The count is taken before xdr_free releases the decoded data set.
      unsigned got = result.data.rows_in_use;
      QORRPC_xdr_free(QORRPC_XDRPROC(QORXDR_datasetres), &result);
      if (result.result != 0 || got == 0) break;
      rows += got;
    }
    return rows;
  });
  // The benchmark library may run this function again with more iterations, and then a new agent
  // listens on another port; a kept client would still point to the old one.
  if (rpc != nullptr) CLNT_DESTROY(rpc);
  rpc = nullptr;
}
BENCHMARK(BM_AgentFetchBlocksOf1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The driver's own Fetch in-process, without RPC: what the agent adds before encoding.
void BM_DriverFetchInProcess(benchmark::State &state) {
  TheFixture();
  DRV_Init(&drv);
  handle_t server = 0, connection = 0, cursor = 0;
  Connect record{};
  record.database = const_cast<char *>("bench");
  if (drv.ops->Server(nullptr, &server) != 0 || drv.ops->Connect(server, &record, &connection) != 0 ||
      drv.ops->Cursor(connection, &cursor) != 0) {
    state.SkipWithError("connect failed");
    return;
  }
  int64_t rows = 0;
  for (auto _ : state) {
    drv.ops->Prepare(cursor, "SELECT id, name FROM n");
    drv.ops->Execute(cursor);
    for (;;) {
      Dataset set{};
      // The data set is released on this path too, so an empty or failed fetch leaves nothing
      // behind.
      if (drv.ops->Fetch(cursor, 1000, &set) != 0 || set.rows_in_use == 0) {
        Dataset_Done(&set);
        break;
      }
      rows += set.rows_in_use;
      Dataset_Done(&set);
    }
  }
  state.SetItemsProcessed(rows);
  // Handles are closed in the reverse order of opening: the cursor, its connection, then the
  // server.
  drv.ops->EndCursor(cursor);
  drv.ops->EndConnect(connection);
  drv.ops->EndServer(server);
}
BENCHMARK(BM_DriverFetchInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DirectSQLFetch(benchmark::State &state) {
  TheFixture();
  SQLHENV env;
  SQLHDBC dbc;
  SQLHSTMT stmt;
  SQLAllocEnv(&env);
  SQLAllocConnect(env, &dbc);
  // The name "bench" is found through the ODBCINI variable that the fixture set, so TheFixture
  // must run first.
  if (!SQL_SUCCEEDED(SQLConnect(dbc, (SQLCHAR *)"bench", SQL_NTS, (SQLCHAR *)"", SQL_NTS,
                                (SQLCHAR *)"", SQL_NTS))) {
    state.SkipWithError("connect failed");
    return;
  }
  SQLAllocStmt(dbc, &stmt);
  int64_t rows = 0;
  for (auto _ : state) {
    SQLExecDirect(stmt, (SQLCHAR *)"SELECT id, name FROM n", SQL_NTS);
    SQLINTEGER id;
    char name[21];
    SQLLEN id_length, name_length;
    // The bound variables belong to the loop body, so both columns are bound anew in each
    // iteration. The name buffer holds 20 characters and the terminator.
    SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 4, &id_length);
    SQLBindCol(stmt, 2, SQL_C_CHAR, name, sizeof name, &name_length);
    while (SQL_SUCCEEDED(SQLFetch(stmt))) rows++;
    // SQL_CLOSE ends the cursor but keeps the statement, which the next iteration executes again.
    SQLFreeStmt(stmt, SQL_CLOSE);
  }
  state.SetItemsProcessed(rows);
  SQLFreeStmt(stmt, SQL_DROP);
  SQLDisconnect(dbc);
  SQLFreeConnect(dbc);
  SQLFreeEnv(env);
}
BENCHMARK(BM_DirectSQLFetch)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
