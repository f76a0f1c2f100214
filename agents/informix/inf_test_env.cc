// Test support of the Informix driver's tests: scratch databases, the in-process session, call
// log access and rendering of fetched data sets.
#include "agents/informix/inf_test_env.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "dbsv/agent.h"
#include "platform/esql/esql_fixture.h"

namespace inftest {

// Tests the indicator before looking at the cell, so a null cell's bytes are never interpreted.
// Typed values are copied out with memcpy because the cell address need not be aligned for the
// type.
Cell Render(const Coldata &column, unsigned row) {
  if (column.indicators == nullptr || column.indicators[row] != 0) return std::nullopt;
  const unsigned char *cell = Dataset_Cell(&column, row);
  char text[96];
  switch (column.ctype) {
    case QOR_C_STRING:
      // The length is capped at element_length, so a string that fills its cell without a
      // terminator is not read past the end.
      return std::string(reinterpret_cast<const char *>(cell),
                         strnlen(reinterpret_cast<const char *>(cell), column.element_length));
    case QOR_C_SLONG: {
      int32_t v;
      memcpy(&v, cell, 4);
      return std::to_string(v);
    }
    case QOR_C_SSHORT: {
      int16_t v;
      memcpy(&v, cell, 2);
      return std::to_string(v);
    }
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
    case QOR_C_DATE: {
      DateCell d;
      memcpy(&d, cell, sizeof d);
      snprintf(text, sizeof text, "%04d-%02u-%02u", d.year, d.month, d.day);
      return std::string(text);
    }
    case QOR_C_TIME: {
      TimeCell t;
      memcpy(&t, cell, sizeof t);
      snprintf(text, sizeof text, "%02u:%02u:%02u", t.hour, t.minute, t.second);
      return std::string(text);
    }
    case QOR_C_TIMESTAMP: {
      TimestampCell t;
      memcpy(&t, cell, sizeof t);
      snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute,
               t.second);
      std::string out = text;
      // The count is appended without padding: half a second past 03:04:05 ends in
      // "03:04:05+500000000ns".
      if (t.fraction != 0) out += "+" + std::to_string(t.fraction) + "ns";
      return out;
    }
    case QOR_C_LONGCHAR:
    case QOR_C_LONGBIN: {
      LongValue v;
      memcpy(&v, cell, sizeof v);
      // Built from pointer and length, so zero bytes inside a long value are kept.
      return std::string(reinterpret_cast<const char *>(v.data), v.length);
    }
    default:
      // An unhandled type yields visible text, so a comparison in a test fails with the type
      // number in its message.
      return std::string("?ctype") + std::to_string(column.ctype);
  }
}

Rows RenderSet(const Dataset &set) { return agenttest::RenderSet(set, Render); }

void InfTest::SetUp() {
  INF_ResetForTests();
  // mkdtemp overwrites the X characters in place, so this must be a writable array, not a pointer
  // to a literal.
  char pattern[] = "/tmp/qor-inf-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  dir_ = pattern;
  setenv(ESQL_DIR_VARIABLE, dir_.c_str(), 1);
  // Informix reads double quotes differently when this variable is set; removing it keeps the
  // developer's environment out of the results.
  unsetenv("DELIMIDENT");
  // These are globals of the process, so a value set by one test would otherwise reach the next.
  f_noautocommit = 0;
  f_maxrows = 0;
  f_initSQL = nullptr;
  ASSERT_EQ(DRV_Init(&dbi_), 0);
  // Cleared last, so a test's log starts without entries made during set-up.
  esql_fixture_clear_calls();
}

void InfTest::TearDown() {
  INF_ResetForTests();
  sqlexit();
  std::string command = "rm -rf '" + dir_ + "'";
  EXPECT_EQ(system(command.c_str()), 0);
}

void InfTest::MakeDatabase(const std::string &name, int flags) {
  ASSERT_EQ(esql_fixture_create_database(name.c_str(), flags), 0);
}

int InfTest::Open(const std::string &database, handle_t *connection, bool read_only) {
  // The server handle is kept between calls and made again only when it is unset or no longer
  // validates, so several connections in one test share it.
  if (server_ == 0 || HandleValidate(&srvHandles, server_) == nullptr) {
    EXPECT_EQ(dbi_.ops->Server(nullptr, &server_), 0);
  }
  Connect record{};
  // The record borrows the caller's string, which stays alive for the whole Connect call.
  record.database = const_cast<char *>(database.c_str());
  record.read_only = read_only ? 1 : 0;
  return dbi_.ops->Connect(server_, &record, connection);
}

handle_t InfTest::NewCursor(handle_t connection) {
  handle_t cursor = 0;
  EXPECT_EQ(dbi_.ops->Cursor(connection, &cursor), 0);
  return cursor;
}

int InfTest::Exec(handle_t cursor, const std::string &sql) {
  return agenttest::PrepareExecute(dbi_, cursor, sql);
}

Rows InfTest::Fetch(handle_t cursor, uns16 rows, int *code) {
  Dataset set{};
  int answer = dbi_.ops->Fetch(cursor, rows, &set);
  if (code != nullptr) *code = answer;
  // Rendering copies the cells into strings, so it must come before Dataset_Done; both run
  // whatever Fetch answered.
  Rows rendered = RenderSet(set);
  Dataset_Done(&set);
  return rendered;
}

Rows InfTest::FetchAll(handle_t cursor, uns16 block) {
  return agenttest::FetchToEnd([&](int *code) { return Fetch(cursor, block, code); });
}

std::vector<std::string> InfTest::Errors(handle_t handle, int *code, int32_t *native) {
  return agenttest::ErrorTexts(dbi_, handle, code, native);
}

std::vector<std::string> InfTest::Sqlite3(const std::string &database, const std::string &sql) {
  // The script lies in the scratch folder too, so TearDown removes it with the databases.
  return agenttest::Sqlite3Lines(dir_ + "/" + database + ".db", dir_ + "/script.sql", sql);
}

std::vector<std::string> InfTest::Calls() {
  std::vector<std::string> calls;
  for (int i = 0; i < esql_fixture_call_count(); i++) calls.push_back(esql_fixture_call(i));
  return calls;
}

int InfTest::CountCalls(const std::string &prefix) {
  int n = 0;
  // An entry shorter than the prefix compares unequal, and an empty prefix counts every entry.
  for (const std::string &call : Calls()) n += call.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
  return n;
}

void InfTest::ClearCalls() { esql_fixture_clear_calls(); }

Dataset *InfTest::NewSet(unsigned columns) {
  auto *set = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
  EXPECT_EQ(Dataset_Init(set, columns), 0);
  set->columns_in_use = static_cast<uns16>(columns);
  // One row, matching the single row AddParam allocates for each column.
  set->rows_allocated = set->rows_in_use = 1;
  return set;
}

void InfTest::AddParam(Dataset *set, unsigned column, ctype_t ctype, const void *value, uns32 size, bool null) {
  Coldata &c = set->columns[column];
  c.ctype = ctype;
  c.element_length = CType_ElementLength(ctype, size);
  ASSERT_EQ(Coldata_Init(&c, 1), 0);
  // A null parameter keeps the indicator that Coldata_Init gave it; only a real value sets it to
  // 0.
  if (null) return;
  c.indicators[0] = 0;
  // For types other than strings the smaller length wins: 8 bytes offered to a 4-byte element copy
  // only 4.
  memcpy(Dataset_Cell(&c, 0), value, ctype == QOR_C_STRING ? size : (size < c.element_length ? size : c.element_length));
}

}  // namespace inftest
