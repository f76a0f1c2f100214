// Benchmark: the fetch chain against the database's own ODBC driver in process. Each row of the
// table runs the same work through the client library, the broker stand-in and odbc_agent, and
// through unixODBC with the driver (sqliteodbc, psqlodbc), in interleaved rounds:
//   - 100,000 rows x 5 columns, BindCol + Fetch at the default block, SQLite and PostgreSQL;
//   - 10,000 prepared single-row look-ups, SQLite and PostgreSQL;
//   - 16 clients x 2,000 look-ups at once, PostgreSQL (queries per second);
//   - wide rows: 100,000 rows of one 10 KB TEXT column, SQLite.
// Prints the median of each path, their ratio and the checksums of the rows read (equal on both
// paths, or the program fails).
//
//   odbc_fetch_bench [rounds] [rows]     (default 5 rounds, 100,000 rows)
//
// QOR_BENCH_ONLY=bulk|lookup|clients|wide, with SQLite or PostgreSQL after a comma, runs only those
// rows of the table (for profiling one of them). QOR_BENCH_AGENT names another odbc_agent to
// run in the chain (a copy built before a change, for a before-and-after comparison).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "agents/common/agent_zapi_bench.h"
#include "agents/odbc/odbc_fetch_bench.h"
#include "process_util.h"
#include "testing/pg_cluster.h"
#include "zapi.h"

namespace fetchbench {

namespace {

// Holds the handles and the bound memory of one connection through the client library. The library
// is given the addresses of row, length, id and text, so a Chain must stay where it is while
// columns or parameters are bound; ChainPath keeps it on the heap for that reason.
struct Chain {
  // Zero means "not allocated" for the four handles, which is how Close knows what there is to
  // free after a connect that got only part of the way.
  ZAPI_HENV env = 0;
  ZAPI_HDBC dbc = 0;
  ZAPI_HSTMT stmt = 0, lookup = 0;
  Row row;
  // Indexed by the column's place in the bulk select; the look-up uses slots 1 and 3 for v and
  // name to match, and the wide read uses slot 0.
  ZAPI_LEN length[5];
  int32_t id = 0;
  std::vector<char> text = std::vector<char>(kWideSize);
  // Goes from the inside out: statements, connection, environment. Setting the handles to zero
  // makes a second call do nothing, which matters because both the path's disconnect and the
  // destructor call it.
  void Close() {
    if (lookup != 0) _ZAPI_FreeStmt(lookup, SQL_DROP);
    if (stmt != 0) _ZAPI_FreeStmt(stmt, SQL_DROP);
    if (dbc != 0) {
      _ZAPI_Disconnect(dbc);
      _ZAPI_FreeConnect(dbc);
    }
    if (env != 0) _ZAPI_FreeEnv(env);
    env = 0;
    dbc = 0;
    stmt = lookup = 0;
  }
  ~Chain() { Close(); }
  // Takes one diagnostic record and returns it as SQLSTATE, space, text. Passing 0 asks about the
  // connection rather than a statement.
  std::string Why(ZAPI_HSTMT on) {
    char state[6] = {0}, text[512] = {0};
    int32_t native = 0;
    ZAPI_SWORD size = 0;
    _ZAPI_Error(env, dbc, on, state, &native, text, sizeof text, &size);
    return std::string(state) + " " + text;
  }
};

bool Ok(ZAPI_RETCODE rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

}  // namespace

// The functions of the returned Path share one Chain through the shared_ptr, so it lives as long
// as any copy of them does. Call connect first, and prepare before lookup; bulk and wide need no
// prepare and may alternate, since they use a different statement from the look-ups.
Path ChainPath() {
  auto c = std::make_shared<Chain>();
  Path p;
  p.connect = [c](const std::string &dsn, std::string *error) {
    std::string connect = "DSN=" + dsn;
    char out[256];
    ZAPI_SWORD out_length = 0;
    // The first call that fails stops the chain of tests. Handles obtained by then stay in the
    // Chain until Close frees them.
    if (_ZAPI_AllocEnv(&c->env) != SQL_SUCCESS || _ZAPI_AllocConnect(c->env, &c->dbc) != SQL_SUCCESS ||
        !Ok(_ZAPI_DriverConnect(c->dbc, nullptr, connect.c_str(), SQL_NTS, out, sizeof out, &out_length,
                                SQL_DRIVER_NOPROMPT)) ||
        _ZAPI_AllocStmt(c->dbc, &c->stmt) != SQL_SUCCESS || _ZAPI_AllocStmt(c->dbc, &c->lookup) != SQL_SUCCESS) {
      *error = "connect: " + c->Why(0);
      return false;
    }
    return true;
  };
  p.bulk = [c](const std::string &select, long *rows, uint64_t *checksum, std::string *error) {
    Row &r = c->row;
    ZAPI_HSTMT s = c->stmt;
    // The wide read shares this statement, so bindings from earlier work are dropped before new
    // ones are made.
    _ZAPI_FreeStmt(s, SQL_UNBIND);
    if (!Ok(_ZAPI_BindCol(s, 1, SQL_C_SLONG, &r.id, sizeof r.id, &c->length[0])) ||
        !Ok(_ZAPI_BindCol(s, 2, SQL_C_SLONG, &r.v, sizeof r.v, &c->length[1])) ||
        !Ok(_ZAPI_BindCol(s, 3, SQL_C_DOUBLE, &r.x, sizeof r.x, &c->length[2])) ||
        !Ok(_ZAPI_BindCol(s, 4, SQL_C_CHAR, r.name, kNameSize, &c->length[3])) ||
        !Ok(_ZAPI_BindCol(s, 5, SQL_C_CHAR, r.note, kNameSize, &c->length[4])) ||
        !Ok(_ZAPI_ExecDirect(s, select.c_str(), SQL_NTS))) {
      *error = c->Why(s);
      return false;
    }
    *rows = 0;
    *checksum = 0;
    ZAPI_RETCODE rc;
    // A row that comes with a warning is still counted and mixed in. The loop ends on the end of
    // the data or on an error, and the test after it tells the two apart.
    while (Ok(rc = _ZAPI_Fetch(s))) {
      *checksum = Mix(*checksum, r);
      ++*rows;
    }
    // The error is read before the cursor is closed, because a later call on the statement may
    // discard its diagnostics.
    if (rc != SQL_NO_DATA_FOUND) *error = c->Why(s);
    _ZAPI_FreeStmt(s, SQL_CLOSE);
    return rc == SQL_NO_DATA_FOUND;
  };
  // Parameter and columns are bound once, to memory in the Chain, so a look-up has nothing to do
  // but set the id, execute and fetch.
  p.prepare = [c](const std::string &select, std::string *error) {
    Row &r = c->row;
    ZAPI_HSTMT s = c->lookup;
    if (!Ok(_ZAPI_Prepare(s, select.c_str(), SQL_NTS)) ||
        !Ok(_ZAPI_BindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &c->id, 0, nullptr)) ||
        !Ok(_ZAPI_BindCol(s, 1, SQL_C_SLONG, &r.v, sizeof r.v, &c->length[1])) ||
        !Ok(_ZAPI_BindCol(s, 2, SQL_C_CHAR, r.name, kNameSize, &c->length[3]))) {
      *error = c->Why(s);
      return false;
    }
    return true;
  };
  p.lookup = [c](int32_t id, uint64_t *checksum, std::string *error) {
    Row &r = c->row;
    ZAPI_HSTMT s = c->lookup;
    // The parameter is bound by address: Execute picks up the value stored here.
    c->id = id;
    if (!Ok(_ZAPI_Execute(s)) || !Ok(_ZAPI_Fetch(s))) {
      *error = c->Why(s);
      return false;
    }
    // The look-up returns just v and name. The other fields of the shared row are set to fixed
    // values, or the checksum would take in what an earlier bulk read left there.
    r.id = id;
    r.x = 0;
    r.note[0] = '\0';
    *checksum = Mix(*checksum, r);
    // Closes the cursor but keeps the prepared statement and its bindings for the next id.
    _ZAPI_FreeStmt(s, SQL_CLOSE);
    return true;
  };
  p.wide = [c](const std::string &select, long *rows, uint64_t *checksum, std::string *error) {
    ZAPI_HSTMT s = c->stmt;
    _ZAPI_FreeStmt(s, SQL_UNBIND);
    if (!Ok(_ZAPI_BindCol(s, 1, SQL_C_CHAR, c->text.data(), kWideSize, &c->length[0])) ||
        !Ok(_ZAPI_ExecDirect(s, select.c_str(), SQL_NTS))) {
      *error = c->Why(s);
      return false;
    }
    *rows = 0;
    *checksum = 0;
    ZAPI_RETCODE rc;
    // Stricter than the bulk loop: a row with a warning, such as a value cut to fit the buffer,
    // ends the loop and makes the read fail.
    while ((rc = _ZAPI_Fetch(s)) == SQL_SUCCESS) {
      *checksum = MixText(*checksum, c->text.data(), static_cast<long>(c->length[0]));
      ++*rows;
    }
    if (rc != SQL_NO_DATA_FOUND) *error = c->Why(s);
    _ZAPI_FreeStmt(s, SQL_UNBIND);
    _ZAPI_FreeStmt(s, SQL_CLOSE);
    return rc == SQL_NO_DATA_FOUND;
  };
  p.disconnect = [c]() { c->Close(); };
  return p;
}

namespace {

// The fixed order lets the running checksums of the two paths be compared.
const char kSelect[] = "SELECT id, v, x, name, note FROM t ORDER BY id";
const char kLookup[] = "SELECT v, name FROM t WHERE id = ?";
const int kLookups = 10000;
const int kClients = 16;
const int kClientLookups = 2000;

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Takes a copy, so the caller's rounds keep their order. With an even count it returns the upper
// of the two middle values: of 4 sorted values, the one at index 2.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The same pseudo-random ids on both paths.
struct Ids {
  uint32_t state;
  explicit Ids(uint32_t seed) : state(seed) {}
  // Returns an id from 1 to rows, which must be positive. Unsigned overflow wraps by definition
  // and is part of the sequence. With seed 7 and 100,000 rows the state becomes 3429651764;
  // shifted by 8 bits that is 13397077, so the first id is 97078.
  int32_t Next(int32_t rows) {
    state = state * 1103515245u + 12345u;
    return static_cast<int32_t>((state >> 8) % static_cast<uint32_t>(rows)) + 1;
  }
};

// CPU seconds (user and system) the broker's children, the agents, have used so far.
double AgentsCpu(pid_t broker) {
  // Linux lists the pids of running children here, separated by spaces. A child that has ended
  // drops out along with its time, so the difference of two readings is meaningful just while the
  // same agents are alive.
  std::string list = proc::ReadFile("/proc/" + std::to_string(broker) + "/task/" + std::to_string(broker) +
                                    "/children");
  std::istringstream pids(list);
  double seconds = 0;
  for (long pid; pids >> pid;) {
    std::string stat = proc::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The process name stands in parentheses and may itself hold spaces or parentheses, so fields
    // are counted from the last closing one.
    size_t end = stat.rfind(')');
    if (end == std::string::npos) continue;
    // Skips the parenthesis and the space after it, so that the first word read is field 3.
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    // After the name: state is field 3, utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) user = std::stoull(field);
      if (i == 15) system = std::stoull(field);
    }
    // The fields count clock ticks: at 100 ticks per second, 250 ticks are 2.5 seconds.
    seconds += static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  return seconds;
}

// Covers this process with its threads, and so the driver loaded into it on the direct path, but
// not a database server running as a process of its own.
double OwnCpu() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Result {
  // Seconds for the bulk and wide reads, microseconds per look-up for Lookups, queries per second
  // for Concurrent.
  double value = 0;
  double cpu = 0;  // the agent's CPU seconds for ours, this process's for the direct path
  uint64_t checksum = 0;
  bool ok = true;
  std::string error;
};

using ReadAll =
    std::function<bool(const std::string &select, long *rows, uint64_t *checksum, std::string *error)>;

// One timed read of a whole result. The CPU measured is the agents' when a broker is given, this
// process's otherwise.
Result TimedRead(const ReadAll &read, const char *select, long expected, pid_t broker) {
  Result r;
  long rows = 0;
  // CPU is read before the clock starts and again after the elapsed time is taken, so the cost of
  // reading it stays out of value.
  double cpu0 = broker > 0 ? AgentsCpu(broker) : OwnCpu();
  auto t0 = Clock::now();
  r.ok = read(select, &rows, &r.checksum, &r.error);
  r.value = Since(t0);
  r.cpu = (broker > 0 ? AgentsCpu(broker) : OwnCpu()) - cpu0;
  // A read that ends normally with the wrong number of rows is a failure too, as its time would
  // not be comparable.
  if (r.ok && rows != expected) {
    r.ok = false;
    r.error = "rows " + std::to_string(rows);
  }
  return r;
}

Result Bulk(Path &p, long expected, pid_t broker) { return TimedRead(p.bulk, kSelect, expected, broker); }

const char kWideSelect[] = "SELECT body FROM wide ORDER BY id";

Result Wide(Path &p, long expected, pid_t broker) {
  return TimedRead(p.wide, kWideSelect, expected, broker);
}

// Microseconds per look-up.
Result Lookups(Path &p, int32_t rows, int count, uint32_t seed) {
  Result r;
  Ids ids(seed);
  auto t0 = Clock::now();
  for (int i = 0; i < count && r.ok; ++i) r.ok = p.lookup(ids.Next(rows), &r.checksum, &r.error);
  r.value = Since(t0) * 1e6 / count;
  return r;
}

// kClients processes, each with its own connection, released together; queries per second over
// the time from the release to the last one's end. The checksum sums the clients' checksums.
Result Concurrent(Path (*make)(), const std::string &dsn, int32_t rows) {
  Result r;
  int ready[2], go[2], results[2];
  if (pipe(ready) != 0 || pipe(go) != 0 || pipe(results) != 0) {
    r.ok = false;
    r.error = "pipe";
    return r;
  }
  // Text still in the buffer would otherwise be copied into every child.
  fflush(stdout);
  std::vector<pid_t> children;
  for (int i = 0; i < kClients; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      // Needed for the release: the clients wait for end of file on this pipe, which cannot come
      // while any process still holds its write end.
      close(go[1]);
      close(results[0]);
      Path p = make();
      std::string error;
      uint64_t sum = 0;
      bool ok = p.connect(dsn, &error) && p.prepare(kLookup, &error);
      char byte = ok ? 1 : 0;
      // Reports whether the connection is ready, then blocks until the parent closes the pipe.
      // Nothing is written to it, so the read returns 0 and just a negative result is an error. A
      // client that could not connect goes through the same steps, so that the parent gets its
      // messages too.
      if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) < 0) _exit(1);
      // Seeds 1000 to 1015: the clients differ from one another, but client i asks for the same
      // ids on both paths.
      Ids ids(1000u + static_cast<uint32_t>(i));
      for (int n = 0; n < kClientLookups && ok; ++n) ok = p.lookup(ids.Next(rows), &sum, &error);
      // Comes before the result is sent, so the time to disconnect is part of the measured time.
      p.disconnect();
      if (!ok) fprintf(stderr, "client %d: %s\n", i, error.c_str());
      uint64_t message[2] = {ok ? 1u : 0u, sum};
      // The 16 bytes go out in one write, far below the size up to which pipe writes are atomic,
      // so messages of different clients cannot mix.
      if (write(results[1], message, sizeof message) != sizeof message) _exit(1);
      // Leaves without running exit handlers or flushing stdio buffers inherited from the parent.
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  close(ready[1]);
  close(go[0]);
  // With the parent's own write end closed, the reads below meet end of file once the clients are
  // gone, even if one ended without sending its result.
  close(results[1]);
  // Waits until the clients have connected and prepared, which keeps that work out of the measured
  // time.
  for (int i = 0; i < kClients; ++i) {
    char byte = 0;
    if (read(ready[0], &byte, 1) != 1 || byte != 1) r.ok = false;
  }
  auto t0 = Clock::now();
  close(go[1]);  // releases every client at once
  for (int i = 0; i < kClients; ++i) {
    uint64_t message[2] = {0, 0};
    if (read(results[0], message, sizeof message) != sizeof message || message[0] != 1) r.ok = false;
    // A sum does not depend on the order in which the clients finish.
    r.checksum += message[1];
  }
  // 32,000 look-ups in all; done in 4 seconds, they give 8,000 queries per second.
  r.value = kClients * kClientLookups / Since(t0);
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
  }
  close(ready[0]);
  close(results[0]);
  if (!r.ok) r.error = "a client failed";
  return r;
}

// Whether QOR_BENCH_ONLY leaves a kind of work (bulk, lookup, clients) on a database in.
bool Wanted(const char *kind, const char *db) {
  const char *only = getenv("QOR_BENCH_ONLY");
  if (only == nullptr || only[0] == '\0') return true;
  std::string filter(only), what = filter.substr(0, filter.find(','));
  std::string where = filter.find(',') == std::string::npos ? "" : filter.substr(filter.find(',') + 1);
  return what == kind && (where.empty() || where == db);
}

// Collects the rounds of one row of the printed table. The four vectors grow together, one entry
// per round.
struct Line {
  Line(std::string n, const char *u) : name(std::move(n)), unit(u) {}
  std::string name;
  const char *unit;
  std::vector<double> ours, direct, ours_cpu, direct_cpu;
  uint64_t sum_ours = 0, sum_direct = 0;
  bool higher_is_better = false;
  bool Add(const Result &a, const Result &b) {
    // If either side failed, neither is recorded, and the false result ends the caller's rounds.
    if (!a.ok || !b.ok) {
      fprintf(stderr, "%s failed: ours %s, direct %s\n", name.c_str(), a.ok ? "ok" : a.error.c_str(),
              b.ok ? "ok" : b.error.c_str());
      return false;
    }
    ours.push_back(a.value);
    direct.push_back(b.value);
    ours_cpu.push_back(a.cpu);
    direct_cpu.push_back(b.cpu);
    // Replaced in each round, so the checksums printed and compared are those of the last one.
    sum_ours = a.checksum;
    sum_direct = b.checksum;
    return true;
  }
  // Needs at least one recorded round, since the smallest and largest elements are dereferenced;
  // main keeps just the lines that have one. Returns whether the checksums agree.
  bool Print() const {
    double o = Median(ours), d = Median(direct);
    double lo = *std::min_element(ours.begin(), ours.end()), ld = *std::min_element(direct.begin(), direct.end());
    if (higher_is_better) {
      lo = *std::max_element(ours.begin(), ours.end());
      ld = *std::max_element(direct.begin(), direct.end());
    }
    // Turned round for rates so that a ratio above 1 means the chain is slower in both cases: 3 s
    // against 2 s gives 1.5, and so does 200 q/s against 300 q/s. A zero divisor gives 0.
    double ratio = higher_is_better ? (o > 0 ? d / o : 0) : (d > 0 ? o / d : 0);
    double best = higher_is_better ? (lo > 0 ? ld / lo : 0) : (ld > 0 ? lo / ld : 0);
    printf("%-44s %10.4g %10.4g %-4s %6.2f %6.2f  %016llx %s\n", name.c_str(), o, d, unit, ratio, best,
           static_cast<unsigned long long>(sum_ours), sum_ours == sum_direct ? "equal" : "DIFFER");
    // The median is 0 for work whose CPU was not measured, and the second line is then left out.
    if (Median(ours_cpu) > 0) {
      double ac = Median(ours_cpu), dc = Median(direct_cpu);
      printf("%-44s %10.4g %10.4g %-4s %6.2f\n", "  CPU: the agent's / the direct program's", ac, dc, "s",
             dc > 0 ? ac / dc : 0);
    }
    return sum_ours == sum_direct;
  }
};

}  // namespace

}  // namespace fetchbench

int main(int argc, char **argv) {
  using namespace fetchbench;
  // An argument that is not a number reads as 0 and is raised to 1, as is the row count below.
  int rounds = argc > 1 ? atoi(argv[1]) : 5;
  if (rounds < 1) rounds = 1;
  long rows = argc > 2 ? atol(argv[2]) : 100000;
  if (rows < 1) rows = 1;
  std::string dir = proc::TempDir(), error, out;

  // The same rows in both databases.
  std::ofstream(dir + "/make.sql")
      << "CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER, x DOUBLE PRECISION, name VARCHAR(30), "
      << "note VARCHAR(30));\n"
      << "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " << rows
      << ") INSERT INTO t SELECT i, i % 97, i * 0.25, 'name-' || i, 'note-' || (i * 7 % 1000) FROM c;\n";
  // The wide rows: a gigabyte at the default row count, so made only when asked for.
  if (Wanted("wide", "SQLite"))
    std::ofstream(dir + "/make.sql", std::ios::app)
        << "CREATE TABLE wide (id INTEGER PRIMARY KEY, body TEXT);\n"
        << "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " << rows
        << ") INSERT INTO wide SELECT i, printf('%0" << kWideValue << "d', i) FROM c;\n";
  // The streams above were temporaries, closed at the end of their statements, so the script is
  // completely on disk when sqlite3 reads it.
  if (proc::Run("sqlite3 '" + dir + "/lite.db' < '" + dir + "/make.sql'", &out) != 0) {
    fprintf(stderr, "cannot make the SQLite database: %s\n", out.c_str());
    return 1;
  }
  qor_pg::Cluster pg;
  if (!pg.Start(&error)) {
    fprintf(stderr, "cannot start PostgreSQL: %s\n", error.c_str());
    return 1;
  }
  int status = 0;
  // Same formulas as in the SQLite script: row 100 has v 3, x 25, 'name-100' and 'note-700'.
  // Multiples of 0.25 in this range are exact in binary, so x brings no rounding differences.
  // ANALYZE gives the planner statistics for the new table.
  pg.Psql("CREATE TABLE t (id integer PRIMARY KEY, v integer, x double precision, name varchar(30), "
          "note varchar(30)); INSERT INTO t SELECT i, i % 97, i * 0.25, 'name-' || i, 'note-' || (i * 7 % 1000) "
          "FROM generate_series(1, " + std::to_string(rows) + ") i; ANALYZE t;", &status);
  if (status != 0) {
    fprintf(stderr, "cannot fill the PostgreSQL table\n");
    return 1;
  }
  // The section names match those in the broker's configuration below, so the strings "lite" and
  // "pg" work as the data source on both paths.
  std::ofstream(dir + "/odbc.ini") << "[lite]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n"
                                   << "Database=" << dir << "/lite.db\n\n"
                                   << "[pg]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so\n"
                                   << "Servername=" << pg.socket_dir() << "\nPort=" << pg.port()
                                   << "\nDatabase=postgres\nUsername=postgres\n";
  // An empty driver list is enough, because the data sources name their driver libraries by path.
  std::ofstream(dir + "/odbcinst.ini") << "";
  // Set in this process for the direct path, and inherited by the forked clients; the broker is
  // handed the same two settings in its own list.
  setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
  setenv("ODBCSYSINI", dir.c_str(), 1);
  const char *agent = getenv("QOR_BENCH_AGENT");
  if (agent == nullptr || agent[0] == '\0') agent = QOR_ODBC_AGENT;
  proc::Child broker;
  if (!agentbench::StartBrokerForBench(dir, "odbc", agent, {"ODBCINI=" + dir + "/odbc.ini", "ODBCSYSINI=" + dir},
                                       "[lite]\nHost=127.0.0.1\nServerType=odbc\nDatabase=lite\n\n"
                                       "[pg]\nHost=127.0.0.1\nServerType=odbc\nDatabase=pg\n",
                                       &broker)) {
    fprintf(stderr, "cannot start the broker\n");
    return 1;
  }

  const int32_t ids = static_cast<int32_t>(rows);
  std::vector<Line> lines;
  bool ok = true;

  // The concurrent clients first, before this process holds any connection its children would
  // inherit.
  Line concurrent{"16 clients x 2,000 look-ups, PostgreSQL", "q/s"};
  concurrent.higher_is_better = true;
  for (int i = 0; i < rounds && ok && Wanted("clients", "PostgreSQL"); ++i)
    ok = concurrent.Add(Concurrent(ChainPath, "pg", ids), Concurrent(DirectPath, "pg", ids));

  for (const char *dsn : {"lite", "pg"}) {
    if (!ok) break;
    const char *db = strcmp(dsn, "lite") == 0 ? "SQLite" : "PostgreSQL";
    Path chain = ChainPath(), direct = DirectPath();
    if (!chain.connect(dsn, &error) || !direct.connect(dsn, &error) || !chain.prepare(kLookup, &error) ||
        !direct.prepare(kLookup, &error)) {
      fprintf(stderr, "%s: %s\n", dsn, error.c_str());
      ok = false;
      break;
    }
    Line bulk{std::to_string(rows) + " rows x 5 columns, block 60, " + db, "s"};
    Line wide{std::to_string(rows) + " rows x one 10 KB TEXT column, " + db, "s"};
    Line lookup{std::to_string(kLookups) + " prepared look-ups, " + db, "us"};
    // Each round measures both paths, so slow drift of the machine's load falls on both alike. C++
    // does not fix which of the two arguments of Add is evaluated first.
    for (int i = 0; i < rounds && ok; ++i) {
      if (Wanted("bulk", db)) ok = bulk.Add(Bulk(chain, rows, broker.pid), Bulk(direct, rows, 0));
      // The wide table exists in the SQLite database alone.
      if (ok && strcmp(dsn, "lite") == 0 && Wanted("wide", db))
        ok = wide.Add(Wide(chain, rows, broker.pid), Wide(direct, rows, 0));
      // The seed changes from round to round but is the same for both paths within a round, as the
      // checksum comparison requires.
      if (ok && Wanted("lookup", db))
        ok = lookup.Add(Lookups(chain, ids, kLookups, 7u + i), Lookups(direct, ids, kLookups, 7u + i));
    }
    chain.disconnect();
    direct.disconnect();
    // A line without rounds was filtered out or failed at once, and Print could not handle it.
    if (!bulk.ours.empty()) lines.push_back(bulk);
    if (!wide.ours.empty()) lines.push_back(wide);
    if (!lookup.ours.empty()) lines.push_back(lookup);
  }
  if (!concurrent.ours.empty()) lines.push_back(concurrent);

  if (ok) {
    printf("median of %d interleaved rounds; ratio = ours / direct (for q/s direct / ours), "
           "median and best\n\n", rounds);
    printf("%-44s %10s %10s %-4s %6s %6s  %s\n", "work", "ours", "direct", "", "ratio", "best", "checksum");
    // Goes on after a mismatch, so the whole table is printed before the program reports failure.
    for (const Line &line : lines)
      if (!line.Print()) ok = false;
  }
  pg.Stop();
  proc::Run("rm -rf '" + dir + "'", &out);
  return ok ? 0 : 1;
}
