// Benchmark: scrollable cursors on a private PostgreSQL cluster with 50,000 rows, rowset 100, in
// three phases (open and NEXT through every row; 1,000 random ABSOLUTE; 200 ABSOLUTE each followed
// by a positioned UPDATE), through the client library, the broker stand-in and odbc_agent over
// psqlodbc, and through psqlodbc's own keyset-driven cursor in process. Prints the median of each
// phase on both paths with their ratio, the checksums (equal on both paths), and the statements
// the server logged per rowset fetch.
//
//   odbc_scroll_bench [repetitions]     (default 3)
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "agents/common/agent_zapi_bench.h"
#include "agents/odbc/odbc_scroll_bench.h"
#include "process_util.h"
#include "testing/pg_cluster.h"
#include "zapi.h"

namespace scrollbench {

namespace {

// The table fill, the range of random positions and the row total checked after a full read all
// use this constant, so changing it keeps the three in step.
const int kRows = 50000;
const int kAbsolutes = 1000;
const int kUpdates = 200;
// Ids are handed out in insertion order and the updates leave id alone, so position n stays the
// same row on both paths and in every run.
const char kSelect[] = "SELECT id, v, name FROM scroll ORDER BY id";

// Owns the handles and the arrays that the driver writes into. Columns are bound by address, so a
// Chain must stay where it is while its statement is in use; ChainCursor therefore keeps it on the
// heap behind a shared_ptr.
struct Chain {
  ZAPI_HENV env = 0;
  ZAPI_HDBC dbc = 0;
  ZAPI_HSTMT stmt = 0;
  ZAPI_LEN id_length[kRowset], v_length[kRowset], name_length[kRowset];
  Rowset rowset;
  // Releases children before parents: statement, connection, then environment. A zero handle was
  // never allocated, so a Chain that got only halfway through connecting can be destroyed too.
  ~Chain() {
    if (stmt != 0) _ZAPI_FreeStmt(stmt, SQL_DROP);
    if (dbc != 0) {
      _ZAPI_Disconnect(dbc);
      _ZAPI_FreeConnect(dbc);
    }
    if (env != 0) _ZAPI_FreeEnv(env);
  }
  // Passes all three handles, including any still zero, so it serves a failed connect as well as a
  // failed statement. The buffers start zeroed, so the result is still a terminated string if no
  // diagnostic is written.
  std::string Why() {
    char state[6] = {0}, text[512] = {0};
    int32_t native = 0;
    ZAPI_SWORD length = 0;
    _ZAPI_Error(env, dbc, stmt, state, &native, text, sizeof text, &length);
    return std::string(state) + " " + text;
  }
};

}  // namespace

// Fills the cursor with closures that each hold a share of one Chain. The connection therefore
// lives until the last closure is gone, while cursor->rowset is a plain pointer that is valid only
// as long as they are. On failure the only share is dropped on return, which releases whatever was
// allocated.
bool ChainCursor(const std::string &dsn, Cursor *cursor, std::string *error) {
  auto c = std::make_shared<Chain>();
  std::string connect = "DSN=" + dsn;
  char out[256];
  ZAPI_SWORD out_length = 0;
  if (_ZAPI_AllocEnv(&c->env) != SQL_SUCCESS || _ZAPI_AllocConnect(c->env, &c->dbc) != SQL_SUCCESS ||
      _ZAPI_DriverConnect(c->dbc, nullptr, connect.c_str(), SQL_NTS, out, sizeof out, &out_length,
                          SQL_DRIVER_NOPROMPT) != SQL_SUCCESS ||
      _ZAPI_AllocStmt(c->dbc, &c->stmt) != SQL_SUCCESS) {
    *error = "connect: " + c->Why();
    return false;
  }
  cursor->rowset = &c->rowset;
  // One statement serves all phases, so each open first drops the previous result and its
  // bindings. The cursor type and concurrency have to be set before the statement is executed,
  // because they decide which cursor is opened.
  cursor->open = [c](const std::string &select, int concurrency, std::string *why) {
    _ZAPI_FreeStmt(c->stmt, SQL_CLOSE);
    _ZAPI_FreeStmt(c->stmt, SQL_UNBIND);
    auto ok = [](ZAPI_RETCODE rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; };
    if (!ok(_ZAPI_SetStmtOption(c->stmt, SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN)) ||
        !ok(_ZAPI_SetStmtOption(c->stmt, SQL_CONCURRENCY, static_cast<ZAPI_ULEN>(concurrency))) ||
        !ok(_ZAPI_SetStmtOption(c->stmt, SQL_ROWSET_SIZE, kRowset)) ||
        !ok(_ZAPI_BindCol(c->stmt, 1, SQL_C_SLONG, c->rowset.id, sizeof(int32_t), c->id_length)) ||
        !ok(_ZAPI_BindCol(c->stmt, 2, SQL_C_SLONG, c->rowset.v, sizeof(int32_t), c->v_length)) ||
        !ok(_ZAPI_BindCol(c->stmt, 3, SQL_C_CHAR, c->rowset.name, kNameSize, c->name_length)) ||
        !ok(_ZAPI_ExecDirect(c->stmt, select.c_str(), SQL_NTS))) {
      *why = c->Why();
      return false;
    }
    return true;
  };
  // Returns the number of rows now in the rowset, 0 past the end of the result and -1 on an error.
  // The callers' loops depend on telling the last two apart.
  cursor->fetch = [c](int type, long irow) {
    ZAPI_ULEN rows = 0;
    ZAPI_RETCODE rc = _ZAPI_ExtendedFetch(c->stmt, static_cast<uint32_t>(type),
                                          static_cast<ZAPI_LEN>(irow), &rows, c->rowset.status);
    if (rc == SQL_NO_DATA_FOUND) return 0;
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO ? static_cast<int>(rows) : -1;
  };
  cursor->update = [c](int row) {
    // The row counts from 1, the arrays from 0. SQL_IGNORE in a length entry makes SetPos leave
    // that column out, so only name is written, and SQL_NTS has its length taken from the
    // terminator the caller put in the buffer. The fetched lengths of id and v are put back
    // whether or not the update succeeded.
    ZAPI_LEN id = c->id_length[row - 1], v = c->v_length[row - 1];
    c->id_length[row - 1] = c->v_length[row - 1] = SQL_IGNORE;
    c->name_length[row - 1] = SQL_NTS;
    ZAPI_RETCODE rc = _ZAPI_SetPos(c->stmt, static_cast<uint32_t>(row), SQL_UPDATE, SQL_LOCK_NO_CHANGE);
    c->id_length[row - 1] = id;
    c->v_length[row - 1] = v;
    return rc == SQL_SUCCESS;
  };
  cursor->close = [c]() { _ZAPI_FreeStmt(c->stmt, SQL_CLOSE); };
  // Reads the option back from the statement because a driver may substitute another concurrency
  // for the one asked; 0 is returned if the option cannot be read.
  cursor->concurrency = [c]() {
    ZAPI_ULEN value = 0;
    _ZAPI_GetStmtOption(c->stmt, SQL_CONCURRENCY, &value);
    return static_cast<int>(value);
  };
  return true;
}

namespace {

// The same pseudo-random positions on both paths.
struct Positions {
  uint32_t state = 12345;
  // Yields a position from 1 to limit, as ABSOLUTE counts rows from 1; limit must be above zero.
  // The low 8 bits are dropped because they repeat in short cycles in such a generator. From state
  // 12345 the next state is 3554416254, shifted 13884438, modulo 50000 gives 34438, so the first
  // position is 34439.
  long Next(long limit) {
    state = state * 1103515245u + 12345u;
    return static_cast<long>((state >> 8) % static_cast<uint32_t>(limit)) + 1;
  }
};

// The sum depends on the order of rows as well as on their values, and wraps modulo 2^64. Only the
// first `rows` entries count, since a rowset near the end is short: ABSOLUTE 49950 with a rowset
// of 100 yields 51 rows, and the entries behind them do not belong to that fetch.
uint64_t Mix(uint64_t sum, const Rowset &r, int rows) {
  for (int i = 0; i < rows; ++i) {
    sum = sum * 1000003u + static_cast<uint32_t>(r.id[i]);
    sum = sum * 1000003u + static_cast<uint32_t>(r.v[i]);
    for (const char *p = r.name[i]; *p != '\0'; ++p) sum = sum * 131u + static_cast<unsigned char>(*p);
  }
  return sum;
}

struct PhaseResult {
  double seconds = 0;
  uint64_t checksum = 0;
  bool ok = true;
  std::string error;
};

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

PhaseResult OpenAndNextAll(Cursor &c, int concurrency) {
  PhaseResult r;
  // This phase times the open and the close along with the fetches, unlike the other two, which
  // start the clock once the cursor is open and read it before closing.
  auto t0 = Clock::now();
  if (!c.open(kSelect, concurrency, &r.error)) {
    r.ok = false;
    return r;
  }
  long total = 0;
  for (;;) {
    int n = c.fetch(1 /* NEXT */, 0);
    if (n <= 0) {
      r.ok = n == 0;
      break;
    }
    r.checksum = Mix(r.checksum, *c.rowset, n);
    total += n;
  }
  c.close();
  r.seconds = Since(t0);
  // A result that ends early without an error is caught here. A fetch that fails midway also
  // arrives here, and the message then tells how many rows had been read.
  if (total != kRows) {
    r.ok = false;
    r.error = "rows " + std::to_string(total);
  }
  return r;
}

PhaseResult RandomAbsolute(Cursor &c, int concurrency) {
  PhaseResult r;
  if (!c.open(kSelect, concurrency, &r.error)) {
    r.ok = false;
    return r;
  }
  Positions positions;
  auto t0 = Clock::now();
  for (int i = 0; i < kAbsolutes && r.ok; ++i) {
    int n = c.fetch(5 /* ABSOLUTE */, positions.Next(kRows));
    if (n <= 0) r.ok = false;
    else r.checksum = Mix(r.checksum, *c.rowset, n);
  }
  r.seconds = Since(t0);
  c.close();
  return r;
}

// Each update writes a name that depends on the row alone, so repeated runs and both paths leave
// the table as the first run left it; the checksum covers the rows as fetched before the update.
PhaseResult AbsoluteAndUpdate(Cursor &c, int concurrency) {
  PhaseResult r;
  if (!c.open(kSelect, concurrency, &r.error)) {
    r.ok = false;
    return r;
  }
  Positions positions;
  // A different seed from the default, so the updates visit other positions than the random
  // ABSOLUTE phase.
  positions.state = 777;
  auto t0 = Clock::now();
  for (int i = 0; i < kUpdates && r.ok; ++i) {
    int n = c.fetch(5, positions.Next(kRows));
    if (n <= 0) {
      r.ok = false;
      r.error = "fetch";
      break;
    }
    int32_t id = c.rowset->id[0];
    // Name is left out on purpose: the first run on one path changes it before the other path
    // reads the same row, so including it would make the checksums differ. Id and v are never
    // updated.
    r.checksum = r.checksum * 1000003u + static_cast<uint32_t>(id) * 7u + static_cast<uint32_t>(c.rowset->v[0]);
    // Writes straight into the bound buffer, which is where the positioned update takes the new
    // value from. Index 0 here is row 1 in the call below.
    snprintf(c.rowset->name[0], kNameSize, "updated-%d", id);
    if (!c.update(1)) {
      r.ok = false;
      r.error = "update of id " + std::to_string(id);
    }
  }
  r.seconds = Since(t0);
  c.close();
  return r;
}

// Takes a copy so that sorting leaves the caller's list alone. With an even count the upper of the
// two middle values is returned: 1, 2, 3, 4 gives 3.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Lines of the server's statement log between two marks.
int LoggedStatements(const std::string &log, const std::string &from, const std::string &to) {
  // The marks are themselves SELECT statements that the server logs. Each mark carries the path's
  // name, so its first occurrence is the right one. The result is -1 if a mark is missing or they
  // are in the wrong order.
  size_t a = log.find(from), b = log.find(to);
  if (a == std::string::npos || b == std::string::npos || b < a) return -1;
  b = log.rfind('\n', b);  // the closing mark's own line is not counted
  if (b == std::string::npos || b < a) return 0;
  std::istringstream lines(log.substr(a, b - a));
  std::string line;
  int n = 0;
  bool first = true;
  while (std::getline(lines, line)) {
    // The text starts in the middle of the opening mark's line, so the first piece read is the
    // rest of that line.
    if (first) {  // the mark itself
      first = false;
      continue;
    }
    // The server logs "statement:" for the simple query protocol and "execute" for the extended
    // one; both are counted because the two paths may use either. Continuation lines of a long
    // statement match neither, so it counts once.
    if (line.find("LOG:  statement: ") != std::string::npos || line.find("LOG:  execute ") != std::string::npos) {
      ++n;
      // QOR_BENCH_SHOW_LOG: print the statements counted.
      if (getenv("QOR_BENCH_SHOW_LOG") != nullptr) printf("    %s\n", line.c_str());
    }
  }
  return n;
}

}  // namespace

}  // namespace scrollbench

int main(int argc, char **argv) {
  using namespace scrollbench;
  int repetitions = argc > 1 ? atoi(argv[1]) : 3;
  // An argument that is not a number becomes 0 in atoi and so runs once.
  if (repetitions < 1) repetitions = 1;
  qor_pg::Cluster pg;
  std::string error;
  if (!pg.Start(&error)) {
    fprintf(stderr, "cannot start PostgreSQL: %s\n", error.c_str());
    return 1;
  }
  pg.Psql("CREATE TABLE scroll (id serial PRIMARY KEY, v integer, name varchar(30));"
          "INSERT INTO scroll (v, name) SELECT i % 97, 'name-' || i FROM generate_series(1, " +
          std::to_string(kRows) + ") i; ANALYZE scroll;");
  std::string dir = proc::TempDir();
  // psqlodbc's keyset-driven cursor needs updatable cursors and the whole result read at once.
  std::ofstream(dir + "/odbc.ini") << "[pg]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so\n"
                                   << "Servername=" << pg.socket_dir() << "\nPort=" << pg.port()
                                   << "\nDatabase=postgres\nUsername=postgres\n"
                                   << "UpdatableCursors=1\nUseDeclareFetch=0\n";
  std::ofstream(dir + "/odbcinst.ini") << "";
  // The direct path loads the driver manager inside this process, so the variables must be set
  // before DirectCursor runs. The agent gets the same two through the broker's environment.
  setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
  setenv("ODBCSYSINI", dir.c_str(), 1);
  proc::Child broker;
  if (!agentbench::StartBrokerForBench(dir, "odbc", QOR_ODBC_AGENT,
                                       {"ODBCINI=" + dir + "/odbc.ini", "ODBCSYSINI=" + dir},
                                       "[bench]\nHost=127.0.0.1\nServerType=odbc\nDatabase=pg\n", &broker)) {
    fprintf(stderr, "cannot start the broker\n");
    return 1;
  }

  Cursor chain, direct;
  // "bench" is the client-side section given to the broker start above; its Database=pg names the
  // same odbc.ini source that the direct path opens, so both paths reach one table.
  if (!ChainCursor("bench", &chain, &error) || !DirectCursor("pg", &direct, &error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // Optimistic concurrency with row versions, as an application asks for it; each path says
  // what it took.
  const int concurrency = 3;
  // The issue figures are fixed reference seconds printed beside the measured ones; they do not
  // affect the exit status. For the first phase 2.89 / 0.74 prints as 3.9.
  struct Phase {
    const char *name;
    PhaseResult (*run)(Cursor &, int);
    double issue_chain, issue_direct;
  } phases[] = {
      {"open + NEXT through all rows", OpenAndNextAll, 2.89, 0.74},
      {"1,000 random ABSOLUTE", RandomAbsolute, 5.89, 1.34},
      {"200 x (ABSOLUTE + SetPos UPDATE)", AbsoluteAndUpdate, 1.42, 0.38},
  };
  int status = 0;
  printf("PostgreSQL, %d rows, rowset %d, median of %d runs\n\n", kRows, kRowset, repetitions);
  printf("%-34s %10s %10s %7s   %s\n", "phase", "chain s", "psqlodbc s", "ratio", "issue: chain, psqlodbc, ratio");
  for (const Phase &phase : phases) {
    std::vector<double> on_chain, on_direct;
    uint64_t sum_chain = 0, sum_direct = 0;
    // The paths alternate within each repetition, so a slow change in the machine's load touches
    // both medians alike. Only the checksums of the last repetition are compared.
    for (int i = 0; i < repetitions; ++i) {
      PhaseResult a = phase.run(chain, concurrency);
      PhaseResult b = phase.run(direct, concurrency);
      if (!a.ok || !b.ok) {
        fprintf(stderr, "%s failed: chain %s, psqlodbc %s\n", phase.name, a.ok ? "ok" : a.error.c_str(),
                b.ok ? "ok" : b.error.c_str());
        return 1;
      }
      on_chain.push_back(a.seconds);
      on_direct.push_back(b.seconds);
      sum_chain = a.checksum;
      sum_direct = b.checksum;
    }
    double mc = Median(on_chain), md = Median(on_direct);
    printf("%-34s %10.3f %10.3f %7.2f   %.2f, %.2f, %.1f\n", phase.name, mc, md, md > 0 ? mc / md : 0,
           phase.issue_chain, phase.issue_direct, phase.issue_chain / phase.issue_direct);
    printf("%-34s checksums %016llx %016llx %s\n", "", static_cast<unsigned long long>(sum_chain),
           static_cast<unsigned long long>(sum_direct), sum_chain == sum_direct ? "equal" : "DIFFER");
    // A mismatch makes the exit status 1 but lets the remaining phases run, whereas a failed phase
    // ends the program at once.
    if (sum_chain != sum_direct) status = 1;
  }
  printf("\nconcurrency asked %d; taken: chain %d, psqlodbc %d\n", concurrency, chain.concurrency(),
         direct.concurrency());

  // Statements per rowset fetch, from the server's own log.
  pg.Psql("ALTER SYSTEM SET log_statement = 'all'; SELECT pg_reload_conf();");
  for (auto *path : {&chain, &direct}) {
    const char *name = path == &chain ? "chain" : "psqlodbc";
    std::string why;
    // Each mark closes one interval and opens the next, so its place between the steps decides
    // what is counted. The cursor is opened between the first two, and the log is read only after
    // the last.
    pg.Psql(std::string("SELECT 'open-from-") + name + "'");
    if (!path->open(kSelect, concurrency, &why)) return 1;
    pg.Psql(std::string("SELECT 'open-to-") + name + "'");
    Positions positions;
    for (int i = 0; i < 20; ++i) path->fetch(5, positions.Next(kRows));
    pg.Psql(std::string("SELECT 'fetch-to-") + name + "'");
    for (int i = 0; i < 10; ++i) {
      if (path->fetch(5, positions.Next(kRows)) <= 0) return 1;
      snprintf(path->rowset->name[0], kNameSize, "updated-%d", path->rowset->id[0]);
      if (!path->update(1)) return 1;
    }
    pg.Psql(std::string("SELECT 'update-to-") + name + "'");
    path->close();
    std::string log = proc::ReadFile(pg.socket_dir() + "/server.log");
    int at_open = LoggedStatements(log, std::string("open-from-") + name, std::string("open-to-") + name);
    int fetches = LoggedStatements(log, std::string("open-to-") + name, std::string("fetch-to-") + name);
    int updates = LoggedStatements(log, std::string("fetch-to-") + name, std::string("update-to-") + name);
    // The divisor 20.0 and the counts in the text repeat the loop limits above and have to change
    // with them.
    printf("%-8s statements logged: open %d, 20 ABSOLUTE fetches %d (%.2f per fetch), "
           "10 x (ABSOLUTE + UPDATE) %d\n", name, at_open, fetches, fetches / 20.0, updates);
  }
  pg.Psql("ALTER SYSTEM RESET log_statement; SELECT pg_reload_conf();");
  // Dropping the closures frees the chain's statement and disconnects it while the server is still
  // up, so this comes before the cluster is stopped.
  chain = Cursor();
  direct = Cursor();
  pg.Stop();
  std::string out;
  proc::Run("rm -rf '" + dir + "'", &out);
  return status;
}
