// Keyset cursors of the Informix driver under the scrollable-cursor engine: keys from the first
// unique index, rows by key, positioned UPDATE and DELETE checked in the database file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agents/informix/inf_test_env.h"
#include "platform/esql/esql_fixture.h"
#include "scrs/scs.h"

namespace inftest {
namespace {

class KeysetBase : public InfTest {
 protected:
  virtual bool Delimident() const = 0;
  void SetUp() override {
    InfTest::SetUp();
    if (Delimident()) setenv("DELIMIDENT", "y", 1);
    MakeDatabase("stock", ESQL_LOGGING);
    ASSERT_EQ(Open("stock", &con_), 0);
    handle_t setup = NewCursor(con_);
    for (const char *sql :
         {"CREATE TABLE parts (id INTEGER NOT NULL, name VARCHAR(20), qty INTEGER)",
          "CREATE UNIQUE INDEX parts_id ON parts (id)",
          "INSERT INTO parts VALUES (1, 'bolt', 10)", "INSERT INTO parts VALUES (2, 'nut', 20)",
          "INSERT INTO parts VALUES (3, 'gear', 30)", "INSERT INTO parts VALUES (4, 'cog', 40)",
          "INSERT INTO parts VALUES (5, 'pin', 50)"}) {
      ASSERT_EQ(Exec(setup, sql), 0) << sql;
    }
    dbi_.ops->EndCursor(setup);
  }
  void TearDown() override {
    for (handle_t h : cursors_) dbi_.ops->EndCursor(h);
    InfTest::TearDown();
    unsetenv("DELIMIDENT");
  }

  handle_t KeysetCursor(sgn32 concurrency, sgn32 rowset) {
    handle_t h = NewCursor(con_);
    cursors_.push_back(h);
    sgn32 keyset = SQL_CURSOR_KEYSET_DRIVEN;
    EXPECT_EQ(dbi_.ops->SetDrvParameter(h, DP_STMT_OPTION(SQL_CURSOR_TYPE), &keyset), 0);
    EXPECT_EQ(dbi_.ops->SetDrvParameter(h, DP_STMT_OPTION(SQL_CONCURRENCY), &concurrency), 0);
    EXPECT_EQ(dbi_.ops->SetDrvParameter(h, DP_STMT_OPTION(SQL_ROWSET_SIZE), &rowset), 0);
    return h;
  }
  struct Fetched {
    int code = 0;
    std::vector<std::string> rows;
    std::vector<int> statuses;
    sgn32 total = 0;
  };
  Fetched ExtendedFetch(handle_t h, sgn32 position) {
    Fetched f;
    RowSet *rs = nullptr;
    uns32 rows = 0;
    f.code = dbi_.ops->ExtendedFetch(h, &rs, position, &rows, &f.total);
    if (rs == nullptr) return f;
    Rows rendered = RenderSet(*rs->data);
    rendered.resize(std::min<size_t>(rendered.size(), rows));
    f.rows = Lines(rendered);
    for (sgn32 i = 0; i < rs->row_count; i++) f.statuses.push_back(rs->row_status[i]);
    RS_Destroy(&rs);
    return f;
  }
  struct Positioned {
    int code;
    std::vector<int> statuses;
  };
  // values: rows of terminated texts for the listed (1-based) result columns.
  Positioned SetPos(handle_t h, sgn32 row, uns16 operation,
                    std::vector<std::vector<const char *>> values = {}, std::vector<uns16> columns = {}) {
    Dataset *set = nullptr;
    if (!values.empty()) {
      unsigned width = static_cast<unsigned>(values[0].size());
      set = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
      Dataset_Init(set, width);
      set->columns_in_use = static_cast<uns16>(width);
      set->rows_allocated = set->rows_in_use = static_cast<uns16>(values.size());
      for (unsigned c = 0; c < width; c++) {
        Coldata &data = set->columns[c];
        data.ctype = QOR_C_STRING;
        data.element_length = 64;
        Coldata_Init(&data, static_cast<unsigned>(values.size()));
        for (unsigned r = 0; r < values.size(); r++) {
          snprintf(reinterpret_cast<char *>(Dataset_Cell(&data, r)), 64, "%s", values[r][c]);
          data.indicators[r] = 0;
        }
      }
    }
    uns16 *numbers = nullptr;
    if (!columns.empty()) {
      numbers = static_cast<uns16 *>(malloc(sizeof(uns16) * columns.size()));
      std::copy(columns.begin(), columns.end(), numbers);
    }
    uns16 *statuses = nullptr;
    uns32 count = 0;
    Positioned p;
    p.code = dbi_.ops->SetPos(h, row, operation, 0, &statuses, &count, set, numbers,
                              static_cast<uns32>(columns.size()));
    for (uns32 i = 0; statuses != nullptr && i < count; i++) p.statuses.push_back(statuses[i]);
    free(statuses);
    return p;
  }
  std::vector<std::string> Parts() {
    return Sqlite3("stock", "SELECT id, name, qty FROM parts ORDER BY id;");
  }

  handle_t con_ = 0;
  std::vector<handle_t> cursors_;
};

// Run with DELIMIDENT set (names the engine generates are quoted) and without (bare names).
class Keyset : public KeysetBase, public ::testing::WithParamInterface<bool> {
 protected:
  bool Delimident() const override { return GetParam(); }
};

// DELIMIDENT set: the stand-in resolves the engine's "owner".table.
class QuotedKeyset : public KeysetBase {
 protected:
  bool Delimident() const override { return true; }
};

TEST_P(Keyset, UniqueIndexKeysScrollAndPositionedUpdateAndDeleteReachTheFile) {
  handle_t h = KeysetCursor(SQL_CONCUR_VALUES, 2);
  ASSERT_EQ(Exec(h, "SELECT id, name, qty FROM parts ORDER BY id"), 0) << Errors(h).size();
  ScsCursorState *state = scs_StateOf(h);
  ASSERT_NE(state, nullptr);
  ASSERT_NE(state->keyset, nullptr);
  ASSERT_EQ(state->keyset->key_columns->count, 1u);
  EXPECT_STREQ(static_cast<KeyColDesc *>(alist_At(state->keyset->key_columns, 0))->column,
               Delimident() ? "\"id\"" : "id");

  Fetched first = ExtendedFetch(h, 1);
  ASSERT_EQ(first.code, 0);
  EXPECT_EQ(first.rows, (std::vector<std::string>{"1|bolt|10", "2|nut|20"}));
  EXPECT_EQ(first.total, 5);
  Fetched last = ExtendedFetch(h, 5);
  ASSERT_EQ(last.code, 0);
  EXPECT_EQ(last.rows, (std::vector<std::string>{"5|pin|50"}));
  Fetched middle = ExtendedFetch(h, 3);
  ASSERT_EQ(middle.code, 0);
  EXPECT_EQ(middle.rows, (std::vector<std::string>{"3|gear|30", "4|cog|40"}));

  if (!Delimident()) {
    // Bare names: the engine names the table owner.parts from the catalogue, as the server takes
    // it. The stand-in accepts only a quoted owner (or informix.), so here the statement the
    // driver hands on is all that is checked.
    ClearCalls();
    SetPos(h, 2, 2, {{"sprocket", "44"}}, {2, 3});
    std::string prepared;
    for (const std::string &call : Calls()) {
      if (call.rfind("PREPARE ", 0) == 0 && call.find(" FROM UPDATE ") != std::string::npos) prepared = call;
    }
    EXPECT_NE(prepared.find(".parts SET name = ?, qty = ? WHERE id = ?"), std::string::npos) << prepared;
    return;
  }

  // Row 2 of the rowset (id 4): two columns change, and only in its row.
  Positioned update = SetPos(h, 2, 2, {{"sprocket", "44"}}, {2, 3});
  EXPECT_EQ(update.code, 0) << Errors(h).size();
  EXPECT_EQ(update.statuses, (std::vector<int>{2}));
  EXPECT_EQ(Parts(), (std::vector<std::string>{"1|bolt|10", "2|nut|20", "3|gear|30",
                                               "4|sprocket|44", "5|pin|50"}));
  // Row 1 of the rowset (id 3) goes.
  Positioned del = SetPos(h, 1, 3);
  EXPECT_EQ(del.code, 0) << Errors(h).size();
  EXPECT_EQ(del.statuses, (std::vector<int>{1}));
  EXPECT_EQ(Parts(), (std::vector<std::string>{"1|bolt|10", "2|nut|20", "4|sprocket|44", "5|pin|50"}));
  // The keyset keeps its places: the deleted row is marked, the updated one read again.
  Fetched again = ExtendedFetch(h, 3);
  ASSERT_EQ(again.code, 0);
  ASSERT_EQ(again.statuses.size(), 2u);
  EXPECT_EQ(again.statuses[0], 1);
  ASSERT_EQ(again.rows.size(), 2u);
  EXPECT_EQ(again.rows[1], "4|sprocket|44");
  // A row deleted by another program cannot be deleted again: status 5 and a row error alone.
  ASSERT_EQ(Sqlite3("stock", "DELETE FROM parts WHERE id = 4;"), std::vector<std::string>{});
  Positioned gone = SetPos(h, 2, 3);
  EXPECT_EQ(gone.code, 91);
  EXPECT_EQ(gone.statuses, (std::vector<int>{5}));
  EXPECT_EQ(Errors(h), std::vector<std::string>{"[Informix Server]Error in row[SQLSTATE:01S01]"});
}

// Optimistic concurrency by values on every row of a rowset: the row changed since the fetch (by
// another statement of the session) keeps its change, the others take theirs.
TEST_F(QuotedKeyset, ValuesConcurrencyRefusesARowChangedSinceTheFetch) {
  handle_t h = KeysetCursor(SQL_CONCUR_VALUES, 3);
  ASSERT_EQ(Exec(h, "SELECT id, name, qty FROM parts ORDER BY id"), 0);
  ASSERT_EQ(ExtendedFetch(h, 1).rows, (std::vector<std::string>{"1|bolt|10", "2|nut|20", "3|gear|30"}));
  handle_t other = NewCursor(con_);
  ASSERT_EQ(Exec(other, "UPDATE parts SET qty = 21 WHERE id = 2"), 0);
  dbi_.ops->EndCursor(other);
  // Row -2: every row of the rowset, one row of values each.
  Positioned all = SetPos(h, -2, 2, {{"x"}, {"y"}, {"z"}}, {2});
  EXPECT_NE(all.code, 0);
  EXPECT_EQ(all.statuses, (std::vector<int>{2, 5, 2}));
  EXPECT_EQ(Parts(), (std::vector<std::string>{"1|x|10", "2|nut|21", "3|z|30", "4|cog|40", "5|pin|50"}));
}

// A TEXT column cannot be compared: a positioned update leaves it out of SET while the value
// given is the one fetched, so another statement's change to it stands; a changed value is
// written.
TEST_F(QuotedKeyset, UnchangedTextIsNotWrittenBackOverAnotherChange) {
  handle_t setup = NewCursor(con_);
  for (const char *sql : {"CREATE TABLE notes (id INTEGER NOT NULL, qty INTEGER, body TEXT)",
                          "CREATE UNIQUE INDEX notes_id ON notes (id)",
                          "INSERT INTO notes VALUES (1, 10, 'one')",
                          "INSERT INTO notes VALUES (2, 20, 'two')"}) {
    ASSERT_EQ(Exec(setup, sql), 0) << sql;
  }
  handle_t h = KeysetCursor(SQL_CONCUR_VALUES, 2);
  ASSERT_EQ(Exec(h, "SELECT id, qty, body FROM notes ORDER BY id"), 0);
  ASSERT_EQ(ExtendedFetch(h, 1).rows, (std::vector<std::string>{"1|10|one", "2|20|two"}));
  ASSERT_EQ(Exec(setup, "UPDATE notes SET body = 'theirs' WHERE id = 1"), 0);
  dbi_.ops->EndCursor(setup);
  Positioned all = SetPos(h, -2, 2, {{"11", "one"}, {"21", "mine"}}, {2, 3});
  EXPECT_EQ(all.statuses, (std::vector<int>{2, 2}));
  EXPECT_EQ(Sqlite3("stock", "SELECT id, qty, body FROM notes ORDER BY id;"),
            (std::vector<std::string>{"1|11|theirs", "2|21|mine"}));
}

// Under values concurrency a short CHAR, dates of any form and doubles that need 17 digits find
// their row; the doubles written back as their text keep their value.
TEST_F(QuotedKeyset, ValuesConcurrencyFindsShortCharDatesAndExactDoubles) {
  handle_t setup = NewCursor(con_);
  for (const char *sql :
       {"CREATE TABLE tags (id INTEGER NOT NULL, code CHAR(4), since DATE, at DATETIME YEAR TO SECOND, f FLOAT)",
        "CREATE UNIQUE INDEX tags_id ON tags (id)",
        "INSERT INTO tags VALUES (1, 'ab', '02/29/2000', '2000-1-1 1:2:3', 1.7976931348623157e308)",
        "INSERT INTO tags VALUES (2, 'abcd', '2000-3-1', DATETIME(2000-01-02) YEAR TO DAY, 0.30000000000000004)",
        "INSERT INTO tags VALUES (3, 'x', '2000-03-02', '2000-01-03 00:00:00', 9007199254740994)"}) {
    ASSERT_EQ(Exec(setup, sql), 0) << sql;
  }
  dbi_.ops->EndCursor(setup);
  handle_t h = KeysetCursor(SQL_CONCUR_VALUES, 3);
  ASSERT_EQ(Exec(h, "SELECT id, code, since, at, f FROM tags ORDER BY id"), 0);
  Fetched rows = ExtendedFetch(h, 1);
  ASSERT_EQ(rows.code, 0);
  ASSERT_EQ(rows.rows.size(), 3u);
  EXPECT_EQ(rows.rows[0].substr(0, 19), "1|ab  |2000-02-29|2") << rows.rows[0];
  // Each row's code changes, and each double is written back as its shortest text.
  Positioned all = SetPos(h, -2, 2,
                          {{"xy", "1.7976931348623157e+308"}, {"wxyz", "0.30000000000000004"}, {"z", "9007199254740994"}},
                          {2, 5});
  EXPECT_EQ(all.code, QOR_ERR_MANY_ROWS_CHANGED);
  EXPECT_EQ(all.statuses, (std::vector<int>{2, 2, 2}));
  EXPECT_EQ(Sqlite3("stock", "SELECT id, quote(code), since, at FROM tags ORDER BY id;"),
            (std::vector<std::string>{"1|'xy  '|2000-02-29|2000-01-01 01:02:03", "2|'wxyz'|2000-03-01|2000-01-02 00:00:00",
                                      "3|'z   '|2000-03-02|2000-01-03 00:00:00"}));
  // The doubles read back through the driver as the very doubles written.
  handle_t check = NewCursor(con_);
  ASSERT_EQ(Exec(check, "SELECT f FROM tags ORDER BY id"), 0);
  Dataset set{};
  ASSERT_EQ(dbi_.ops->Fetch(check, 3, &set), 0);
  ASSERT_EQ(set.rows_in_use, 3u);
  const double written[] = {1.7976931348623157e308, 0.30000000000000004, 9007199254740994.0};
  for (unsigned r = 0; r < 3; r++) {
    double value = 0;
    memcpy(&value, Dataset_Cell(&set.columns[0], r), sizeof value);
    EXPECT_EQ(value, written[r]) << r;
  }
  Dataset_Done(&set);
  dbi_.ops->EndCursor(check);
  // Read again, each row is found by its new values: the positioned DELETE reaches it.
  ASSERT_EQ(ExtendedFetch(h, 1).code, 0);
  Positioned del = SetPos(h, 1, 3);
  EXPECT_EQ(del.code, 0) << Errors(h).size();
  EXPECT_EQ(Sqlite3("stock", "SELECT count(*) FROM tags;"), std::vector<std::string>{"2"});
}

// Without a fetch in between, a row the cursor has just updated is found again by the next
// positioned update and delete, though the server pads the CHAR and writes the dates in its own
// form; a change by another statement after the update still stops them.
TEST_F(QuotedKeyset, ValuesConcurrencyFindsItsOwnUpdateWithoutAFetch) {
  handle_t setup = NewCursor(con_);
  for (const char *sql :
       {"CREATE TABLE tags (id INTEGER NOT NULL, code CHAR(4), since DATE, at DATETIME YEAR TO SECOND, qty INTEGER)",
        "CREATE UNIQUE INDEX tags_id ON tags (id)",
        "INSERT INTO tags VALUES (1, 'ab', '2000-01-01', '2000-01-01 00:00:00', 1)",
        "INSERT INTO tags VALUES (2, 'cd', '2000-01-02', '2000-01-02 00:00:00', 2)"}) {
    ASSERT_EQ(Exec(setup, sql), 0) << sql;
  }
  handle_t h = KeysetCursor(SQL_CONCUR_VALUES, 2);
  ASSERT_EQ(Exec(h, "SELECT id, code, since, at FROM tags ORDER BY id"), 0);
  ASSERT_EQ(ExtendedFetch(h, 1).code, 0);
  Positioned first = SetPos(h, -2, 2, {{"x", "2001-2-3", "2001-2-3 4:5:6"}, {"y", "02/04/2001", "2001-02-04 04:05"}},
                            {2, 3, 4});
  EXPECT_EQ(first.statuses, (std::vector<int>{2, 2}));
  // Row 1 again and then away; row 2 changed by another statement since the update.
  Positioned again = SetPos(h, 1, 2, {{"z", "2002-3-4", "2002-03-04 05:06:07"}}, {2, 3, 4});
  EXPECT_EQ(again.code, 0) << Errors(h).size();
  EXPECT_EQ(Sqlite3("stock", "SELECT id, quote(code), since, at FROM tags WHERE id = 1;"),
            (std::vector<std::string>{"1|'z   '|2002-03-04|2002-03-04 05:06:07"}));
  EXPECT_EQ(SetPos(h, 1, 3).code, 0) << Errors(h).size();
  ASSERT_EQ(Exec(setup, "UPDATE tags SET qty = 3 WHERE id = 2"), 0);
  dbi_.ops->EndCursor(setup);
  Positioned stopped = SetPos(h, 2, 3);
  EXPECT_EQ(stopped.statuses, (std::vector<int>{5}));
  EXPECT_EQ(Sqlite3("stock", "SELECT id, quote(code), qty FROM tags ORDER BY id;"),
            (std::vector<std::string>{"2|'y   '|3"}));
}

INSTANTIATE_TEST_SUITE_P(Names, Keyset, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return info.param ? "Delimident" : "Bare";
                         });

}  // namespace
}  // namespace inftest
