// Test support of the ODBC agent's tests: scratch data sources, sqlite3 runs, data-set rendering
// and the in-process driver session.
#include "agents/odbc/odbc_test_env.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#include <dlfcn.h>

#include <fstream>
#include <sstream>

#include "dbsv/dispatch.h"
#include "drv_rpc/cut_value.h"
#include "testing/qor_files.h"

namespace odbctest {

namespace {

// Builds one scratch directory per test process, points the ODBC driver manager at it and lets
// tests call the agent's operation table directly. The first TheEnv call makes the directory, sets
// the environment and writes the data sources, so it has to come before any connection;
// Session::Open sees to that. Fetched data sets pass through Render cell by cell and come out as
// text, which tests can compare with what Sqlite3 prints for the same database file.
const char kSqliteDriver[] = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
const char kPostgresDriver[] = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so";

// The driver manager unloads a driver at disconnect; kept loaded, what the driver allocates and
// never frees is still named by its library, which the leak suppressions below can match.
void KeepDriversLoaded() {
  // RTLD_NODELETE keeps each library mapped even after its last handle is closed, so the handles
  // returned here need not be kept.
  for (const char *path : {kSqliteDriver, kPostgresDriver, static_cast<const char *>(QOR_SCRIPT_DRIVER)})
    dlopen(path, RTLD_NOW | RTLD_NODELETE | RTLD_GLOBAL);
}

Env *MakeEnv() {
  auto *env = new Env;
  char pattern[] = "/tmp/qor-odbc-XXXXXX";
  if (mkdtemp(pattern) == nullptr) abort();
  env->dir = pattern;
  env->db_path = env->dir + "/sample.db";
  env->odbcini = env->dir + "/odbc.ini";
  std::string dir = env->dir;
  // atexit takes a plain function without captures, so the command sits in a static string. It is
  // constructed before the handler is registered and is therefore still alive when the handler
  // runs.
  static std::string cleanup;
  cleanup = "rm -rf '" + dir + "'";
  atexit([] { (void)!system(cleanup.c_str()); });
  qor_write_file(env->odbcini, "");
  // Only our own data sources: no user or system file of the machine takes part.
  setenv("ODBCINI", env->odbcini.c_str(), 1);
  setenv("ODBCSYSINI", env->dir.c_str(), 1);
  qor_write_file(env->dir + "/odbcinst.ini", "");
  KeepDriversLoaded();
  return env;
}

}  // namespace

const Env &TheEnv() {
  static Env *env = nullptr;
  if (env == nullptr) {
    // env is set before the first AddDataSource, which calls TheEnv itself: the nested call finds
    // it non-null and returns instead of building a second directory.
    env = MakeEnv();
    for (const char *name : {"sqlite", "default"})
      AddDataSource(name, {std::string("Driver=") + kSqliteDriver, "Database=" + env->db_path,
                           "Timeout=5000"});
    AddDataSource("badpath", {std::string("Driver=") + kSqliteDriver,
                              "Database=" + env->dir + "/missing/dir/x.db"});
    AddDataSource("script", {std::string("Driver=") + QOR_SCRIPT_DRIVER});
    AddDataSource("nodriver", {"Driver=" + env->dir + "/no-such-driver.so"});
  }
  return *env;
}

void AddDataSource(const std::string &name, const std::vector<std::string> &lines) {
  const Env &env = TheEnv();
  // Append mode keeps the sections already there, and the stream closes on return, so the section
  // is in the file before the next connect. A name used twice gives two sections; nothing is
  // replaced.
  std::ofstream out(env.odbcini, std::ios::app);
  out << "[" << name << "]\n";
  for (const std::string &line : lines) out << line << "\n";
  out << "\n";
}

std::vector<std::string> Sqlite3(const std::string &sql) {
  const Env &env = TheEnv();
  return agenttest::Sqlite3Lines(env.db_path, env.dir + "/script." + std::to_string(getpid()) + ".sql", sql);
}

Cell Render(const Coldata &column, unsigned row) {
  // A column without indicators, or a nonzero indicator, reads as NULL; nullopt keeps it apart
  // from an empty string.
  if (column.indicators == nullptr || column.indicators[row] != 0) return std::nullopt;
  const unsigned char *cell = Dataset_Cell(&column, row);
  char text[64];
  switch (column.ctype) {
    case QOR_C_STRING:
      // strnlen stops at the column width, so a value that fills its cell needs no terminator.
      return std::string(reinterpret_cast<const char *>(cell),
                         strnlen(reinterpret_cast<const char *>(cell), column.element_length));
    case QOR_C_SLONG: {
      // memcpy, here and below, because a cell's address need not be aligned for its type.
      int32_t v;
      memcpy(&v, cell, 4);
      return std::to_string(v);
    }
    case QOR_C_SSHORT: {
      int16_t v;
      memcpy(&v, cell, 2);
      return std::to_string(v);
    }
    case QOR_C_STINYINT:
      return std::to_string(static_cast<int8_t>(cell[0]));
    case QOR_C_FLOAT: {
      float v;
      memcpy(&v, cell, 4);
      snprintf(text, sizeof text, "%g", v);
      return std::string(text);
    }
    case QOR_C_DOUBLE: {
      double v;
      memcpy(&v, cell, 8);
      snprintf(text, sizeof text, "%g", v);
      return std::string(text);
    }
    case QOR_C_VCHAR32:
    case QOR_C_VBIN32:
    case QOR_C_LONGCHAR:
    case QOR_C_LONGBIN: {
      // Counted cells hold their value behind the length; the long types (a client's block
      // of long columns) point at it. Both read the same.
      uint32_t n;
      const unsigned char *value = cell + 4;
      bool is_text = column.ctype == QOR_C_VCHAR32 || column.ctype == QOR_C_LONGCHAR;
      if (CType_IsLong(column.ctype)) {
        LongValue v;
        memcpy(&v, cell, sizeof v);
        n = v.length;
        value = v.data;
      } else {
        memcpy(&n, cell, 4);
      }
      // A cut value shows its kept bytes and then "[cut:whole]" ("[cut:?]" when unknown).
      uint32_t kept = 0, whole = 0;
      std::string mark;
      // With "hello" kept of 3000 bytes the result is "hello[cut:3000]". n shrinks to the kept
      // bytes, so the rest of the stored value stays out of the text.
      if (cutvalue::ReadCut(value, n, n, &kept, &whole)) {
        n = kept;
        std::string told = whole == cutvalue::kCutWholeUnknown ? "?" : std::to_string(whole);
        mark = "[cut:" + told + "]";
      }
      std::string bytes(reinterpret_cast<const char *>(value), n);
      if (is_text) return bytes + mark;
      std::string hex;
      // unsigned char keeps a byte such as 0xFF at two digits; a negative char would print as
      // ffffffff.
      for (unsigned char b : bytes) {
        snprintf(text, sizeof text, "%02x", b);
        hex += text;
      }
      return hex + mark;
    }
    case QOR_C_DATE: {
      DateCell d;
      memcpy(&d, cell, sizeof d);
      snprintf(text, sizeof text, "%04d-%02u-%02u", d.year, d.month, d.day);
      return std::string(text);
    }
    case QOR_C_TIMESTAMP: {
      TimestampCell t;
      memcpy(&t, cell, sizeof t);
      snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour,
               t.minute, t.second);
      return std::string(text);
    }
    default:
      return std::string("?ctype") + std::to_string(column.ctype);
  }
}

Rows RenderSet(const Dataset &set) { return agenttest::RenderSet(set, Render); }

Session::~Session() {
  // The connection ends before the server it was opened on. A zero handle was never opened and is
  // skipped, so an unused Session is destroyed without any call.
  if (connection != 0) {
    EXPECT_EQ(drv.ops->EndConnect(connection), 0);
  }
  if (server != 0) {
    EXPECT_EQ(drv.ops->EndServer(server), 0);
  }
}

int Session::Open(const char *dsn, const char *user, const char *password) {
  // The environment variables must be in place before the driver manager first looks up a data
  // source. Call Open once per session: a second call overwrites both handles, and the destructor
  // ends only the latest.
  TheEnv();
  if (drv.ops == nullptr) {
    EXPECT_EQ(DRV_Init(&drv), 0);
  }
  EXPECT_EQ(drv.ops->Server(nullptr, &server), 0);
  Connect record{};
  record.database = const_cast<char *>(dsn);
  record.user = const_cast<char *>(user);
  record.password = const_cast<char *>(password);
  return drv.ops->Connect(server, &record, &connection);
}

handle_t Session::NewCursor() {
  handle_t cursor = 0;
  EXPECT_EQ(drv.ops->Cursor(connection, &cursor), 0);
  return cursor;
}

int Session::Exec(handle_t cursor, const std::string &sql) {
  return agenttest::PrepareExecute(drv, cursor, sql);
}

Rows Session::Fetch(handle_t cursor, uns16 rows, int *code, Dataset *keep) {
  Dataset set{};
  int answer = drv.ops->Fetch(cursor, rows, &set);
  if (code != nullptr) *code = answer;
  // Rendering comes before the release because it reads the cells of the set. With keep, the set
  // passes to the caller, who then has to call Dataset_Done on it.
  Rows rendered = RenderSet(set);
  if (keep != nullptr)
    *keep = set;
  else
    Dataset_Done(&set);
  return rendered;
}

Rows Session::FetchAll(handle_t cursor, uns16 block) {
  return agenttest::FetchToEnd([&](int *code) { return Fetch(cursor, block, code); });
}

std::vector<std::string> Session::Errors(handle_t handle, int *code, int32_t *native) {
  return agenttest::ErrorTexts(drv, handle, code, native);
}

OdbcConnection *Session::Record() {
  return static_cast<OdbcConnection *>(HandleValidate(&conHandles, connection));
}

}  // namespace odbctest

// Allocations the driver manager and the drivers keep for the life of the process (their
// configuration caches) are theirs, not the agent's.
extern "C" const char *__lsan_default_suppressions() {
  // LeakSanitizer finds this function by its unmangled name. Each entry matches as a substring, so
  // "psqlodbc" also covers psqlodbca.so.
  return "leak:libodbc.so\nleak:libodbcinst.so\nleak:libsqlite3odbc\nleak:psqlodbc\n"
         "leak:libltdl.so\nleak:libpq.so\n";
}
