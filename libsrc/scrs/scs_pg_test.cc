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

// Install runs on the first call alone, guarded by the static flag. The tests here then share this
// one dbi record, so an ops pointer taken in one test is the same engine-wrapped table the others
// use.
DBI *Driver() {
  static DBI dbi;
  static bool installed = false;
  if (!installed) {
    odbctest::Install(&dbi);
    installed = true;
  }
  return &dbi;
}

// Empty lines are dropped, so a final newline in psql's output adds no entry: "13\n26\n" gives
// {"13", "26"}. A last line without a newline is kept, because end falls back to the text's size
// and the next at, one past it, ends the loop.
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

// The indicator is tested before the cell is read, so a NULL's bytes are never looked at. Integers
// are turned into decimal text to make them comparable with psql's output; other types are read as
// NUL-terminated text. The caller must pass a column and row that exist.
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
  // The driver options are global, so they go back to their defaults before connecting; otherwise
  // a setting from an earlier test would carry over.
  odbctest::Opts() = odbctest::Options();
  *connection = odbctest::OpenString(
      "DRIVER=PostgreSQL ANSI;Servername=" + pg.socket_dir() + ";Port=" + std::to_string(pg.port()) +
      ";Database=postgres;UserName=postgres;");
  // A failed ASSERT returns from this helper only, not from the test. Callers therefore wrap the
  // call in ASSERT_NO_FATAL_FAILURE, or they would go on with a zero connection or cursor.
  ASSERT_NE(*connection, 0u);
  ASSERT_EQ(Driver()->ops->Cursor(*connection, h), 0);
  ASSERT_EQ(odbctest::SetOption(*h, 6, 1), 0);
  ASSERT_EQ(odbctest::SetOption(*h, 7, concurrency), 0);
  ASSERT_EQ(odbctest::SetOption(*h, 9, rowset), 0);
}

// Runs three cursors in turn on one connection, with concurrency 3, 2 and 4, and checks each
// against what psql reads from the same table. The steps depend on each other: the delete and the
// update made through the first cursor stay in the table for the later ones.
TEST(EnginePostgres, RowsetsPositionedChangesAndRowsGoneElsewhere) {
  qor_pg::Cluster pg;
  std::string error;
  ASSERT_TRUE(pg.Start(&error)) << error;
  // With v = i % 13 each value of v is shared by 34 or 35 rows, so an ORDER BY v alone leaves many
  // ties. That makes the tie-break on the key visible in the rowset comparisons below.
  pg.Psql("CREATE TABLE \"MixedT\" (\"KeyCol\" integer PRIMARY KEY, v integer, name varchar(20));"
          "INSERT INTO \"MixedT\" SELECT i, i % 13, 'n' || i FROM generate_series(1, 450) i;");
  DriverOps *ops = Driver()->ops;
  uint32_t connection = 0;
  handle_t h = 0;
  ASSERT_NO_FATAL_FAILURE(OpenKeysetCursor(pg, 3, 10, &connection, &h));
  ASSERT_EQ(ops->Prepare(h, "SELECT \"KeyCol\", v, name FROM \"MixedT\" ORDER BY v"), 0);
  ASSERT_EQ(ops->Execute(h), 0);
  // The lambda holds h by reference, so assigning another cursor to h later redirects it. Both
  // vectors are emptied before the null check, which keeps a failed fetch from showing the
  // previous rowset. The two can differ in length: rows has the n rows returned, statuses has one
  // entry for each of the row set's row_count places.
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
    // Turns a position into the 1-based first row of a 450-row keyset: 0 means the last full
    // rowset, 450 - 10 + 1 = 441, and a negative one counts from the end, so -3 gives 448.
    // Position 445 leaves six rows, and the LIMIT query returns six as well.
    int start = p > 0 ? p : p == 0 ? 441 : 451 + p;
    // The key is added as second sort column, which the application's statement does not have: the
    // rowsets match only if the engine orders equal values of v by the key.
    std::string want = pg.Psql("SELECT \"KeyCol\" FROM \"MixedT\" ORDER BY v, \"KeyCol\" LIMIT 10 OFFSET " +
                               std::to_string(start - 1));
    EXPECT_EQ(rows, Lines(want));
  }
  // One row past the end of the keyset must answer 86, not succeed with an empty rowset.
  EXPECT_EQ(fetch(451, &rows, &statuses), 86);
  // Rowset of rows 1..10; another connection deletes the third, the engine updates the fifth.
  ASSERT_EQ(fetch(1, &rows, &statuses), 0);
  // Copied out because the next fetch clears rows. By the ordering the first ten rows have v = 0,
  // so these are keys 39 and 65.
  std::string third = rows[2], fifth = rows[4];
  pg.Psql("DELETE FROM \"MixedT\" WHERE \"KeyCol\" = " + third);
  // Fetching the same position again must not close the gap: the deleted row keeps its place as an
  // empty row with status 1, and the fifth row is still at index 4.
  ASSERT_EQ(fetch(1, &rows, &statuses), 0);
  EXPECT_EQ(rows[2], "NULL");
  EXPECT_EQ(statuses[2], 1);
  EXPECT_EQ(rows[4], fifth);
  // Type and element length are set before Coldata_Init, which is given the row count. The test
  // hands values and columns to SetPos and frees neither afterwards; the status array that comes
  // back in out is the one it frees.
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
  // Column numbers count the result's columns from 1, so the single value goes to name, the third.
  columns[0] = 3;
  uns16 *out = nullptr;
  uns32 count = 0;
  EXPECT_EQ(ops->SetPos(h, 5, 2, 0, &out, &count, values, columns, 1), 0);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(out[0], 2);
  free(out);
  EXPECT_EQ(Lines(pg.Psql("SELECT name FROM \"MixedT\" WHERE \"KeyCol\" = " + fifth)), (std::vector<std::string>{"changed"}));
  // PostgreSQL folds an unquoted KeyCol to keycol, which this table does not have, so the
  // generated UPDATE has to carry the quotes.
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
  // Points the fetch lambda at the locking cursor. The statement has no ORDER BY, yet the rows are
  // expected in key order: position 2 with four rows gives keys 2 to 5.
  h = lock;
  ASSERT_EQ(fetch(2, &rows, &statuses), 0);
  EXPECT_EQ(rows, Lines(pg.Psql("SELECT \"KeyCol\" FROM \"MixedT\" WHERE \"KeyCol\" < 100 "
                                "ORDER BY \"KeyCol\" LIMIT 4 OFFSET 1")));
  // The last text prepared is the row select of the fetch just made; " FOR UPDATE" is 11
  // characters, counting its leading blank.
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
  // The cursor shows only name, so this change to v can be noticed only if the engine also keeps
  // the old values of table columns outside the result.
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
  // Row -2 addresses every row of the rowset, each taking its value from the same row of two. Key
  // 10 is updated (status 2) and key 11 is refused (status 5); the mixed outcome answers 81.
  EXPECT_EQ(ops->SetPos(opt, -2, 2, 0, &out, &count, two, first, 1), 81);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 5);
  free(out);
  // ORDER BY 1 sorts by name, not by key; "mine" comes before "n11".
  EXPECT_EQ(Lines(pg.Psql("SELECT name FROM \"MixedT\" WHERE \"KeyCol\" IN (10, 11) ORDER BY 1")),
            (std::vector<std::string>{"mine", "n11"}));
  ops->EndCursor(opt);
  odbctest::Close(connection);
  pg.Stop();
}

// A one-row data set of texts for SetPos.
Dataset *TextRow(const std::vector<std::string> &texts) {
  auto *set = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
  Dataset_Init(set, static_cast<unsigned>(texts.size()));
  set->columns_in_use = static_cast<uns16>(texts.size());
  for (unsigned c = 0; c < texts.size(); ++c) {
    set->columns[c].ctype = QOR_C_STRING;
    // Each cell has 64 bytes and snprintf cuts longer texts to 63 characters. An indicator of 0
    // makes even an empty text a value, not a NULL.
    set->columns[c].element_length = 64;
    Coldata_Init(&set->columns[c], 1);
    snprintf(reinterpret_cast<char *>(Dataset_Cell(&set->columns[c], 0)), 64, "%s", texts[c].c_str());
    set->columns[c].indicators[0] = 0;
  }
  set->rows_allocated = set->rows_in_use = 1;
  return set;
}

// SetPos on row 1: the code and the row's status (-1 when none came back).
std::pair<int, int> SetPosRow1(handle_t h, uns16 operation, const std::vector<std::string> &texts = {},
                               std::vector<uns16> columns = {}) {
  // Without texts and columns both pointers stay null and the count is 0, which is how the deletes
  // below call it. The status is read before out is freed.
  uns16 *numbers = nullptr;
  if (!columns.empty()) {
    numbers = static_cast<uns16 *>(malloc(sizeof(uns16) * columns.size()));
    for (size_t i = 0; i < columns.size(); ++i) numbers[i] = columns[i];
  }
  uns16 *out = nullptr;
  uns32 count = 0;
  int rc = Driver()->ops->SetPos(h, 1, operation, 0, &out, &count, texts.empty() ? nullptr : TextRow(texts),
                                 numbers, static_cast<uns32>(columns.size()));
  int status = out != nullptr && count > 0 ? out[0] : -1;
  free(out);
  return {rc, status};
}

// The server stores values in its own forms (CHAR padded, numeric at its scale, dates and
// timestamps written out, integers without leading zeros) and a trigger changes a column the
// update did not name: after the engine's own update the next positioned update or delete of
// the row, without a fetch, still finds it; another connection's change after the update still
// stops it, and psql shows nothing changed then.
TEST(EnginePostgres, OwnUpdateLeavesTheRowFindableInTheFormsTheServerStores) {
  qor_pg::Cluster pg;
  std::string error;
  ASSERT_TRUE(pg.Start(&error)) << error;
  pg.Psql("CREATE TABLE again (id integer PRIMARY KEY, name text, label varchar(20), code char(4), "
          "amount numeric(10,2), day date, at timestamp, ratio real, v integer, w integer);"
          "CREATE TABLE stamped (id integer PRIMARY KEY, name varchar(20), stamp integer);"
          "CREATE FUNCTION bump() RETURNS trigger AS $$ BEGIN NEW.stamp := OLD.stamp + 1; "
          "RETURN NEW; END $$ LANGUAGE plpgsql;"
          "CREATE TRIGGER bump BEFORE UPDATE ON stamped FOR EACH ROW EXECUTE FUNCTION bump();");
  struct Case {
    const char *table;
    const char *column;
    const char *first;   // written by the first update
    const char *second;  // written by the second
    const char *stored;  // the second as psql shows it
    const char *theirs;  // another connection's value, "" where the column cannot be compared
  };
  // Several first values differ from what the table then holds: "1.555" becomes 1.56 in
  // numeric(10,2), "ab" is padded to four characters and "007" becomes 7. Comparing the next
  // change with the text that was sent would miss the row.
  const Case cases[] = {
      {"again", "name", "bee", "bees", "bees", ""},  // long: never compared by this driver
      {"again", "label", "x y ", "z ", "z ", "q"},
      {"again", "code", "ab", "cd", "cd  ", "q"},
      {"again", "amount", "1.555", "2.5", "2.50", "7.25"},
      {"again", "day", "2001-2-3", "2002-3-4", "2002-03-04", "1999-12-31"},
      {"again", "at", "2001-02-03 04:05", "2002-03-04 05:06:07.5", "2002-03-04 05:06:07.5", "1999-12-31"},
      {"again", "ratio", "0.1", "0.25", "0.25", "0.5"},
      {"again", "v", "007", "0042", "42", "8"},
      {"stamped", "name", "s1", "s2", "s2", "q"},
  };
  DriverOps *ops = Driver()->ops;
  uint32_t connection = 0;
  int id = 0;
  // A new id for each scenario keeps it apart from rows that earlier ones deleted or left changed.
  auto fresh = [&](const Case &c) {
    std::string row = std::to_string(++id);
    if (std::string(c.table) == "stamped")
      pg.Psql("INSERT INTO stamped VALUES (" + row + ", 'n', 0)");
    else
      pg.Psql("INSERT INTO again VALUES (" + row + ", 'n', 'o', 'zz', 9.75, '2000-01-01', "
              "'2000-01-01 10:00', 1.5, 5, 0)");
    return row;
  };
  // The fetch is needed although its rows are thrown away: it gives the cursor a current rowset
  // for SetPos and the old values that concurrency 4 compares.
  auto open = [&](const Case &c, const std::string &row, handle_t *h) {
    ASSERT_EQ(ops->Cursor(connection, h), 0);
    ASSERT_EQ(odbctest::SetOption(*h, 6, 1), 0);
    ASSERT_EQ(odbctest::SetOption(*h, 7, 4), 0);
    ASSERT_EQ(odbctest::SetOption(*h, 9, 1), 0);
    std::string select = std::string("SELECT id, ") + c.column + " FROM " + c.table + " WHERE id = " + row;
    ASSERT_EQ(ops->Prepare(*h, select.c_str()), 0);
    ASSERT_EQ(ops->Execute(*h), 0);
    RowSet *rs = nullptr;
    uns32 n = 0;
    sgn32 total = 0;
    ASSERT_EQ(ops->ExtendedFetch(*h, &rs, 1, &n, &total), 0);
    RS_Destroy(&rs);
  };
  handle_t first_cursor = 0;
  // Opened only to obtain the connection; each scenario then opens a cursor of its own.
  ASSERT_NO_FATAL_FAILURE(OpenKeysetCursor(pg, 4, 1, &connection, &first_cursor));
  ops->EndCursor(first_cursor);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.table) + "." + c.column);
    std::string where = std::string(" FROM ") + c.table + " WHERE id = ";
    // Update, then delete.
    std::string row = fresh(c);
    handle_t h = 0;
    ASSERT_NO_FATAL_FAILURE(open(c, row, &h));
    EXPECT_EQ(SetPosRow1(h, 2, {c.first}, {2}), std::make_pair(0, 2));
    // No fetch lies between the two calls. With the values of the original fetch still in use,
    // this delete would find no matching row.
    EXPECT_EQ(SetPosRow1(h, 3), std::make_pair(0, 1));
    EXPECT_EQ(Lines(pg.Psql("SELECT count(*)" + where + row)), (std::vector<std::string>{"0"}));
    ops->EndCursor(h);
    // Update, update again, then delete.
    row = fresh(c);
    ASSERT_NO_FATAL_FAILURE(open(c, row, &h));
    EXPECT_EQ(SetPosRow1(h, 2, {c.first}, {2}), std::make_pair(0, 2));
    EXPECT_EQ(SetPosRow1(h, 2, {c.second}, {2}), std::make_pair(0, 2));
    EXPECT_EQ(pg.Psql(std::string("SELECT ") + c.column + where + row), c.stored);
    EXPECT_EQ(SetPosRow1(h, 3), std::make_pair(0, 1));
    EXPECT_EQ(Lines(pg.Psql("SELECT count(*)" + where + row)), (std::vector<std::string>{"0"}));
    ops->EndCursor(h);
    // Update, another connection changes the row, then delete and update: conflicts.
    std::vector<std::string> changes = {std::string(c.table) == "stamped" ? "stamp = stamp + 10" : "w = w + 1"};
    if (c.theirs[0] != '\0') changes.push_back(std::string(c.column) + " = '" + c.theirs + "'");
    for (const std::string &change : changes) {
      SCOPED_TRACE(change);
      row = fresh(c);
      ASSERT_NO_FATAL_FAILURE(open(c, row, &h));
      EXPECT_EQ(SetPosRow1(h, 2, {c.first}, {2}), std::make_pair(0, 2));
      pg.Psql(std::string("UPDATE ") + c.table + " SET " + change + " WHERE id = " + row);
      std::string before = pg.Psql("SELECT *" + where + row);
      EXPECT_EQ(SetPosRow1(h, 3), std::make_pair(91, 5));
      // The refused delete must not take over the row's new values, or this update would succeed
      // and overwrite the other connection's change.
      EXPECT_EQ(SetPosRow1(h, 2, {c.second}, {2}), std::make_pair(91, 5));
      EXPECT_EQ(pg.Psql("SELECT *" + where + row), before);
      ops->EndCursor(h);
    }
  }
  // Locks and row versions compare keys only: the row is found after its update as well.
  for (int concurrency : {2, 3}) {
    SCOPED_TRACE(concurrency);
    std::string row = fresh(cases[0]);
    handle_t h = 0;
    ASSERT_EQ(ops->Cursor(connection, &h), 0);
    ASSERT_EQ(odbctest::SetOption(h, 6, 1), 0);
    ASSERT_EQ(odbctest::SetOption(h, 7, concurrency), 0);
    ASSERT_EQ(ops->Prepare(h, ("SELECT id, label FROM again WHERE id = " + row).c_str()), 0);
    ASSERT_EQ(ops->Execute(h), 0);
    RowSet *rs = nullptr;
    uns32 n = 0;
    sgn32 total = 0;
    ASSERT_EQ(ops->ExtendedFetch(h, &rs, 1, &n, &total), 0);
    RS_Destroy(&rs);
    EXPECT_EQ(SetPosRow1(h, 2, {"l1"}, {2}), std::make_pair(0, 2));
    EXPECT_EQ(SetPosRow1(h, 2, {"l2"}, {2}), std::make_pair(0, 2));
    EXPECT_EQ(SetPosRow1(h, 3), std::make_pair(0, 1));
    EXPECT_EQ(Lines(pg.Psql("SELECT count(*) FROM again WHERE id = " + row)), (std::vector<std::string>{"0"}));
    ops->EndCursor(h);
  }
  odbctest::Close(connection);
  pg.Stop();
}

}  // namespace

namespace {

// Statements the server logged between two marks (each mark is a statement of its own).
std::vector<std::string> LoggedBetween(const std::string &log, const std::string &from, const std::string &to) {
  // The marks overlap as texts ("mark-open" begins "mark-opened"), which works because find takes
  // the first match and the shorter mark is logged first. Missing or reversed marks give one dummy
  // entry, which fails the counts the test checks.
  std::vector<std::string> out;
  size_t a = log.find(from), b = log.find(to);
  if (a == std::string::npos || b == std::string::npos || b < a) return {"marks missing"};
  // Narrows the range to the whole lines between the marks, leaving out the marks' own lines. When
  // the marks are on neighbouring lines both positions are the same newline and the result is
  // empty.
  a = log.find('\n', a);
  b = log.rfind('\n', b);
  if (a == std::string::npos || b == std::string::npos || b <= a) return out;
  for (const std::string &line : Lines(log.substr(a + 1, b - a - 1))) {
    // Only lines with one of these two prefixes count, so parameter details and continuation lines
    // are ignored. For a prepared statement the kept text starts with its name, so callers search
    // inside it instead of comparing it whole.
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
  // The first fetch is made before the mark, so that whatever it does once, such as preparing the
  // row select, is not counted among the five that follow.
  ASSERT_EQ(fetch(1), 0);
  pg.Psql("SELECT 'mark-fetch'");
  // 273 of the 3000 rows have v = 3, which leaves 2727 keys. So -40 starts at row 2688 and 0 at
  // row 2703, and all five positions lie inside the keyset.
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
    // Updates rows 1, 2 and 3 of the last rowset. Each names the same single column, so the
    // statement text stays the same and can be reused.
    EXPECT_EQ(ops->SetPos(h, 1 + i, 2, 0, &out, &count, values, columns, 1), 0);
    free(out);
  }
  // Marked before EndCursor, so statements released when the cursor ends stay out of the counts.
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
  // Catalogue queries may fall between the marks too, so only statements that read the table are
  // counted. There must be one, and it selects the key column, not the application's name column.
  std::vector<std::string> naming_table;
  for (const std::string &s : open)
    if (s.find("FROM logged") != std::string::npos) naming_table.push_back(s);
  ASSERT_EQ(naming_table.size(), 1u) << ::testing::PrintToString(open);
  EXPECT_NE(naming_table[0].find("SELECT  \"id\" FROM logged"), std::string::npos) << naming_table[0];

  std::vector<std::string> fetches = LoggedBetween(log, "mark-fetch", "mark-fetched");
  ASSERT_EQ(fetches.size(), 5u) << ::testing::PrintToString(fetches);
  for (const std::string &s : fetches) {
    EXPECT_NE(s.find("IN ("), std::string::npos) << s;
    // The application's statement selects only id and name and writes v without quotes, so a
    // quoted "v" comes from the engine's own column list.
    EXPECT_NE(s.find("\"v\""), std::string::npos) << s;  // the old values ride along
  }
  std::vector<std::string> updates = LoggedBetween(log, "mark-fetched", "mark-updated");
  // The first update replaces the key select on the engine's work cursor, which the driver
  // releases; the later ones reuse the prepared update. After each, under concurrency by values,
  // the row is read again by its key on the other work cursor, prepared once as well.
  int update_count = 0, reread_count = 0, released_after_first = 0;
  for (const std::string &s : updates) {
    if (s.find("UPDATE") != std::string::npos) ++update_count;
    if (s.find("SELECT \"id\", \"v\", \"name\" FROM \"public\".\"logged\" WHERE \"id\" = $1") !=
        std::string::npos)
      ++reread_count;
    if (update_count > 0 && s.find("DEALLOCATE") != std::string::npos) ++released_after_first;
  }
  EXPECT_EQ(update_count, 3) << ::testing::PrintToString(updates);
  EXPECT_EQ(reread_count, 3) << ::testing::PrintToString(updates);
  EXPECT_EQ(released_after_first, 0) << ::testing::PrintToString(updates);
  // Three updates and three re-reads make six; the limit of seven leaves room for one more
  // statement, such as the release of the replaced key select.
  EXPECT_LE(updates.size(), 7u) << ::testing::PrintToString(updates);
  pg.Stop();
}

}  // namespace
