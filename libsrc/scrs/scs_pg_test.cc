// Tests of the scrollable-cursor engine on PostgreSQL through psqlodbc, with a key column whose
// name is quoted in mixed case.
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scrs/odbc_test_driver.h"
#include "scrs/scs.h"
#include "testing/pg_cluster.h"

namespace {

DBI *Driver() {
  static DBI dbi;
  static bool installed = false;
  if (!installed) {
    odbctest::Install(&dbi);
    installed = true;
  }
  return &dbi;
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::string Cell(const Dataset *set, unsigned c, unsigned r) {
  const Coldata &col = set->columns[c];
  if (col.indicators[r] != 0) return "NULL";
  if (col.ctype == QOR_C_SLONG) {
    sgn32 v;
    memcpy(&v, Dataset_Cell(&col, r), 4);
    return std::to_string(v);
  }
  return reinterpret_cast<const char *>(Dataset_Cell(&col, r));
}

// Connects the engine-wrapped driver to pg's cluster and opens a keyset-driven cursor of the given
// concurrency and rowset size.
void OpenKeysetCursor(const qor_pg::Cluster &pg, int concurrency, int rowset, uint32_t *connection,
                      handle_t *h) {
  odbctest::Opts() = odbctest::Options();
  *connection = odbctest::OpenString(
      "DRIVER=PostgreSQL ANSI;Servername=" + pg.socket_dir() + ";Port=" + std::to_string(pg.port()) +
      ";Database=postgres;UserName=postgres;");
  ASSERT_NE(*connection, 0u);
  ASSERT_EQ(Driver()->ops->Cursor(*connection, h), 0);
  ASSERT_EQ(odbctest::SetOption(*h, 6, 1), 0);
  ASSERT_EQ(odbctest::SetOption(*h, 7, concurrency), 0);
  ASSERT_EQ(odbctest::SetOption(*h, 9, rowset), 0);
}

TEST(EnginePostgres, RowsetsPositionedChangesAndRowsGoneElsewhere) {
  qor_pg::Cluster pg;
  std::string error;
  ASSERT_TRUE(pg.Start(&error)) << error;
  pg.Psql("CREATE TABLE \"MixedT\" (\"KeyCol\" integer PRIMARY KEY, v integer, name varchar(20));"
          "INSERT INTO \"MixedT\" SELECT i, i % 13, 'n' || i FROM generate_series(1, 450) i;");
  DriverOps *ops = Driver()->ops;
  uint32_t connection = 0;
  handle_t h = 0;
  ASSERT_NO_FATAL_FAILURE(OpenKeysetCursor(pg, 3, 10, &connection, &h));
  ASSERT_EQ(ops->Prepare(h, "SELECT \"KeyCol\", v, name FROM \"MixedT\" ORDER BY v"), 0);
  ASSERT_EQ(ops->Execute(h), 0);
  auto fetch = [&](sgn32 position, std::vector<std::string> *rows, std::vector<int> *statuses) {
    RowSet *rs = nullptr;
    uns32 n = 0;
    sgn32 total = 0;
    int rc = ops->ExtendedFetch(h, &rs, position, &n, &total);
    rows->clear();
    statuses->clear();
    if (rs == nullptr) return rc;
    for (unsigned r = 0; r < n; ++r) rows->push_back(Cell(rs->data, 0, r));
    for (int i = 0; i < rs->row_count; ++i) statuses->push_back(rs->row_status[i]);
    RS_Destroy(&rs);
    return rc;
  };
  std::vector<std::string> rows;
  std::vector<int> statuses;
  for (sgn32 p : {1, 199, 201, 445, 0, -3}) {
    SCOPED_TRACE("position " + std::to_string(p));
    ASSERT_EQ(fetch(p, &rows, &statuses), 0);
    int start = p > 0 ? p : p == 0 ? 441 : 451 + p;
    std::string want = pg.Psql("SELECT \"KeyCol\" FROM \"MixedT\" ORDER BY v, \"KeyCol\" LIMIT 10 OFFSET " +
                               std::to_string(start - 1));
    EXPECT_EQ(rows, Lines(want));
  }
  EXPECT_EQ(fetch(451, &rows, &statuses), 86);
  // Rowset of rows 1..10; another connection deletes the third, the engine updates the fifth.
  ASSERT_EQ(fetch(1, &rows, &statuses), 0);
  std::string third = rows[2], fifth = rows[4];
  pg.Psql("DELETE FROM \"MixedT\" WHERE \"KeyCol\" = " + third);
  ASSERT_EQ(fetch(1, &rows, &statuses), 0);
  EXPECT_EQ(rows[2], "NULL");
  EXPECT_EQ(statuses[2], 1);
  EXPECT_EQ(rows[4], fifth);
  Dataset *values = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
  Dataset_Init(values, 1);
  values->columns_in_use = 1;
  values->columns[0].ctype = QOR_C_STRING;
  values->columns[0].element_length = 16;
  Coldata_Init(&values->columns[0], 1);
  snprintf(reinterpret_cast<char *>(Dataset_Cell(&values->columns[0], 0)), 16, "changed");
  values->columns[0].indicators[0] = 0;
  values->rows_allocated = values->rows_in_use = 1;
  uns16 *columns = static_cast<uns16 *>(malloc(sizeof(uns16)));
  columns[0] = 3;
  uns16 *out = nullptr;
  uns32 count = 0;
  EXPECT_EQ(ops->SetPos(h, 5, 2, 0, &out, &count, values, columns, 1), 0);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(out[0], 2);
  free(out);
  EXPECT_EQ(Lines(pg.Psql("SELECT name FROM \"MixedT\" WHERE \"KeyCol\" = " + fifth)), (std::vector<std::string>{"changed"}));
  bool quoted = false;
  for (const std::string &text : odbctest::Prepared())
    if (text.find("WHERE \"KeyCol\" = ?") != std::string::npos && text.rfind("UPDATE", 0) == 0) quoted = true;
  EXPECT_TRUE(quoted);
  ops->EndCursor(h);

  // Lock: the row select ends in FOR UPDATE, which PostgreSQL runs.
  handle_t lock = 0;
  ASSERT_EQ(ops->Cursor(connection, &lock), 0);
  ASSERT_EQ(odbctest::SetOption(lock, 6, 1), 0);
  ASSERT_EQ(odbctest::SetOption(lock, 7, 2), 0);
  ASSERT_EQ(odbctest::SetOption(lock, 9, 4), 0);
  ASSERT_EQ(ops->Prepare(lock, "SELECT \"KeyCol\", name FROM \"MixedT\" WHERE \"KeyCol\" < 100"), 0);
  ASSERT_EQ(ops->Execute(lock), 0);
  h = lock;
  ASSERT_EQ(fetch(2, &rows, &statuses), 0);
  EXPECT_EQ(rows, Lines(pg.Psql("SELECT \"KeyCol\" FROM \"MixedT\" WHERE \"KeyCol\" < 100 "
                                "ORDER BY \"KeyCol\" LIMIT 4 OFFSET 1")));
  std::string row_select = odbctest::Prepared().back();
  EXPECT_EQ(row_select.substr(row_select.size() - 11), " FOR UPDATE");
  ops->EndCursor(lock);

  // Values: a row changed by another connection is not overwritten.
  handle_t opt = 0;
  ASSERT_EQ(ops->Cursor(connection, &opt), 0);
  ASSERT_EQ(odbctest::SetOption(opt, 6, 1), 0);
  ASSERT_EQ(odbctest::SetOption(opt, 7, 4), 0);
  ASSERT_EQ(odbctest::SetOption(opt, 9, 2), 0);
  ASSERT_EQ(ops->Prepare(opt, "SELECT name FROM \"MixedT\" WHERE \"KeyCol\" IN (10, 11) ORDER BY \"KeyCol\""), 0);
  ASSERT_EQ(ops->Execute(opt), 0);
  h = opt;
  ASSERT_EQ(fetch(1, &rows, &statuses), 0);
  pg.Psql("UPDATE \"MixedT\" SET v = 99 WHERE \"KeyCol\" = 11");
  Dataset *two = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
  Dataset_Init(two, 1);
  two->columns_in_use = 1;
  two->columns[0].ctype = QOR_C_STRING;
  two->columns[0].element_length = 16;
  Coldata_Init(&two->columns[0], 2);
  for (unsigned r = 0; r < 2; ++r) {
    snprintf(reinterpret_cast<char *>(Dataset_Cell(&two->columns[0], r)), 16, "mine");
    two->columns[0].indicators[r] = 0;
  }
  two->rows_allocated = two->rows_in_use = 2;
  uns16 *first = static_cast<uns16 *>(malloc(sizeof(uns16)));
  first[0] = 1;
  EXPECT_EQ(ops->SetPos(opt, -2, 2, 0, &out, &count, two, first, 1), 81);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 5);
  free(out);
  EXPECT_EQ(Lines(pg.Psql("SELECT name FROM \"MixedT\" WHERE \"KeyCol\" IN (10, 11) ORDER BY 1")),
            (std::vector<std::string>{"mine", "n11"}));
  ops->EndCursor(opt);
  odbctest::Close(connection);
  pg.Stop();
}

}  // namespace

namespace {

// Statements the server logged between two marks (each mark is a statement of its own).
std::vector<std::string> LoggedBetween(const std::string &log, const std::string &from, const std::string &to) {
  std::vector<std::string> out;
  size_t a = log.find(from), b = log.find(to);
  if (a == std::string::npos || b == std::string::npos || b < a) return {"marks missing"};
  a = log.find('\n', a);
  b = log.rfind('\n', b);
  if (a == std::string::npos || b == std::string::npos || b <= a) return out;
  for (const std::string &line : Lines(log.substr(a + 1, b - a - 1))) {
    for (const char *kind : {"LOG:  statement: ", "LOG:  execute "}) {
      size_t at = line.find(kind);
      if (at != std::string::npos) out.push_back(line.substr(at + strlen(kind)));
    }
  }
  return out;
}

// The server's own statement log is the judge: the open runs the key select and nothing of the
// application's statement, a fetch is one statement (old values included), and repeated
// positioned updates of the same shape run without being prepared again.
TEST(EnginePostgres, StatementLogShowsOneStatementPerFetch) {
  qor_pg::Cluster pg;
  std::string error;
  ASSERT_TRUE(pg.Start(&error)) << error;
  pg.Psql("CREATE TABLE logged (id integer PRIMARY KEY, v integer, name varchar(20));"
          "INSERT INTO logged SELECT i, i % 11, 'n' || i FROM generate_series(1, 3000) i;"
          "ALTER SYSTEM SET log_statement = 'all'; SELECT pg_reload_conf();");
  DriverOps *ops = Driver()->ops;
  uint32_t connection = 0;
  handle_t h = 0;
  ASSERT_NO_FATAL_FAILURE(OpenKeysetCursor(pg, 4, 25, &connection, &h));
  ASSERT_EQ(ops->Prepare(h, "SELECT id, name FROM logged WHERE v <> 3 ORDER BY name"), 0);
  pg.Psql("SELECT 'mark-open'");
  ASSERT_EQ(ops->Execute(h), 0);
  pg.Psql("SELECT 'mark-opened'");
  auto fetch = [&](sgn32 position) {
    RowSet *rs = nullptr;
    uns32 n = 0;
    sgn32 total = 0;
    int rc = ops->ExtendedFetch(h, &rs, position, &n, &total);
    RS_Destroy(&rs);
    return rc;
  };
  ASSERT_EQ(fetch(1), 0);
  pg.Psql("SELECT 'mark-fetch'");
  for (sgn32 p : {2000, 17, -40, 1234, 0}) ASSERT_EQ(fetch(p), 0) << p;
  pg.Psql("SELECT 'mark-fetched'");
  for (int i = 0; i < 3; ++i) {
    Dataset *values = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
    Dataset_Init(values, 1);
    values->columns_in_use = 1;
    values->columns[0].ctype = QOR_C_STRING;
    values->columns[0].element_length = 16;
    Coldata_Init(&values->columns[0], 1);
    snprintf(reinterpret_cast<char *>(Dataset_Cell(&values->columns[0], 0)), 16, "u%d", i);
    values->columns[0].indicators[0] = 0;
    values->rows_allocated = values->rows_in_use = 1;
    uns16 *columns = static_cast<uns16 *>(malloc(sizeof(uns16)));
    columns[0] = 2;
    uns16 *out = nullptr;
    uns32 count = 0;
    EXPECT_EQ(ops->SetPos(h, 1 + i, 2, 0, &out, &count, values, columns, 1), 0);
    free(out);
  }
  pg.Psql("SELECT 'mark-updated'");
  ops->EndCursor(h);
  odbctest::Close(connection);
  std::string log;
  {
    std::ifstream file(pg.socket_dir() + "/server.log");
    std::stringstream text;
    text << file.rdbuf();
    log = text.str();
  }
  std::vector<std::string> open = LoggedBetween(log, "mark-open", "mark-opened");
  std::vector<std::string> naming_table;
  for (const std::string &s : open)
    if (s.find("FROM logged") != std::string::npos) naming_table.push_back(s);
  ASSERT_EQ(naming_table.size(), 1u) << ::testing::PrintToString(open);
  EXPECT_NE(naming_table[0].find("SELECT  \"id\" FROM logged"), std::string::npos) << naming_table[0];

  std::vector<std::string> fetches = LoggedBetween(log, "mark-fetch", "mark-fetched");
  ASSERT_EQ(fetches.size(), 5u) << ::testing::PrintToString(fetches);
  for (const std::string &s : fetches) {
    EXPECT_NE(s.find("IN ("), std::string::npos) << s;
    EXPECT_NE(s.find("\"v\""), std::string::npos) << s;  // the old values ride along
  }
  std::vector<std::string> updates = LoggedBetween(log, "mark-fetched", "mark-updated");
  // The first update replaces the key select on the engine's work cursor, which the driver
  // releases; the later ones reuse the prepared update.
  int update_count = 0, released_after_first = 0;
  for (const std::string &s : updates) {
    if (s.find("UPDATE") != std::string::npos) ++update_count;
    if (update_count > 0 && s.find("DEALLOCATE") != std::string::npos) ++released_after_first;
  }
  EXPECT_EQ(update_count, 3) << ::testing::PrintToString(updates);
  EXPECT_EQ(released_after_first, 0) << ::testing::PrintToString(updates);
  EXPECT_LE(updates.size(), 4u) << ::testing::PrintToString(updates);
  pg.Stop();
}

}  // namespace
