// The Informix driver's statement path over the stand-in: prepare and its ORDER BY fix-up,
// descriptions, parameters of every C type, execution, row-by-row fetch by the call log, errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string.h>

#include <ctime>
#include <string>
#include <vector>

#include "agents/informix/inf_test_env.h"
#include "dbsv/agent.h"
#include "platform/esql/esql_fixture.h"

namespace inftest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Puts a newline after each element, so an empty list gives an empty string. The tests use it to
// print the error list or the call log on failure, and to search several error texts with one
// HasSubstr.
std::string Join(const std::vector<std::string> &lines) {
  std::string out;
  for (const std::string &l : lines) out += l + "\n";
  return out;
}

// Holds one connection and one cursor for the tests that need no more. OpenDb fills both; tests
// that open several connections, or must prepare the database before opening it, do those steps
// themselves.
class Statements : public InfTest {
 protected:
  // Creates database "d" first, as Open needs it to exist. The function returns void because
  // ASSERT_EQ leaves by a plain return.
  void OpenDb(int flags = 0, bool read_only = false) {
    MakeDatabase("d", flags);
    ASSERT_EQ(Open("d", &con_, read_only), 0);
    cur_ = NewCursor(con_);
  }
  // Renders each column as name:sqltype:ctype, so an INTEGER column a reads "a:4:5". The array
  // comes back from DescribeColumns for the caller to release, hence the free once the strings are
  // built.
  std::vector<std::string> Describe(handle_t cursor) {
    uns16 count = 0;
    Coldesc *columns = nullptr;
    EXPECT_EQ(dbi_.ops->DescribeColumns(cursor, &count, &columns), 0);
    std::vector<std::string> out;
    for (unsigned i = 0; i < count; i++)
      out.push_back(std::string(columns[i].name) + ":" + std::to_string(columns[i].sqltype) + ":" +
                    std::to_string(columns[i].ctype));
    free(columns);
    return out;
  }
  // Both handles stay 0 until OpenDb, or the test itself, assigns them.
  handle_t con_ = 0;
  handle_t cur_ = 0;
};

TEST_F(Statements, OrderByFixUpAddsHiddenColumnsOnePrepareEach) {
  OpenDb();
  ASSERT_EQ(Exec(cur_, "CREATE TABLE t (a INTEGER, b INTEGER, c INTEGER)"), 0);
  ASSERT_EQ(Exec(cur_, "INSERT INTO t VALUES (1, 20, 5)"), 0);
  ASSERT_EQ(Exec(cur_, "INSERT INTO t VALUES (2, 10, 5)"), 0);
  // Empties the log so that the counts below leave out the PREPAREs of the CREATE and INSERT
  // statements.
  ClearCalls();
  ASSERT_EQ(Exec(cur_, "SELECT a FROM t ORDER BY t.b"), 0);
  // The first PREPARE fails because b is not selected; the second carries the text with t.b added.
  // A third would mean the driver retried without need.
  EXPECT_EQ(CountCalls("PREPARE"), 2) << Join(Calls());
  // The added column sorts the rows but must not reach the caller: one column is described, and
  // the fetched lines below hold one value each.
  EXPECT_THAT(Describe(cur_), ElementsAre("a:4:5"));
  EXPECT_THAT(Lines(FetchAll(cur_)), ElementsAre("2", "1"));
  // Two columns missing: one more PREPARE per column; an alias qualifies the added column.
  ClearCalls();
  // Both rows have c = 5, so only b decides the order: b = 10 belongs to a = 2, which comes first.
  // Were the second missing column lost, the order would be left to chance.
  ASSERT_EQ(Exec(cur_, "SELECT q.a FROM t AS q ORDER BY c, b"), 0) << Join(Errors(cur_)) << Join(Calls());
  EXPECT_EQ(CountCalls("PREPARE"), 3) << Join(Calls());
  EXPECT_THAT(Describe(cur_), ElementsAre("a:4:5"));
  EXPECT_THAT(Lines(FetchAll(cur_)), ElementsAre("2", "1"));
}

// The fix-up against the stand-in: the right rows or the server's error, never wrong rows.
TEST_F(Statements, OrderByFixUpCasesAnswerTheRightRowsOrTheServersError) {
  OpenDb();
  // In order of b the rows are 10, 20, 30, 40 with a = 1, 2, 1, 2. The alternation tells a sort by
  // b from insertion order (1, 1, 2, 2) and from a sort by a.
  ASSERT_EQ(Exec(cur_, "CREATE TABLE t (a INTEGER, b INTEGER)"), 0);
  for (const char *row : {"(1, 30)", "(1, 10)", "(2, 20)", "(2, 40)"})
    ASSERT_EQ(Exec(cur_, std::string("INSERT INTO t VALUES ") + row), 0);
  // The texts put FROM and ORDER BY into literals and subqueries, where a plain search for the
  // words would insert the column in the wrong place. DISTINCT has to fail, since a hidden b would
  // change which rows count as duplicates: two rows would become four.
  struct Case {
    const char *sql;
    std::vector<std::string> rows;  // empty: the server's -309
  } cases[] = {
      {"SELECT a FROM t q ORDER BY b", {"1", "2", "1", "2"}},
      {"SELECT a FROM t q WHERE a > 0 ORDER BY b DESC", {"2", "1", "2", "1"}},
      {"SELECT a, ' FROM t' FROM t ORDER BY b", {"1| FROM t", "2| FROM t", "1| FROM t", "2| FROM t"}},
      {"SELECT a FROM t WHERE b IN (SELECT b FROM t WHERE a = 2) ORDER BY b", {"2", "2"}},
      {"SELECT (SELECT max(b) FROM t) m, a FROM t ORDER BY b", {"40|1", "40|2", "40|1", "40|2"}},
      {"SELECT DISTINCT a FROM t ORDER BY b", {}},
      {"SELECT a FROM t WHERE 'ORDER BY b' <> ' FROM ' AND b > 25", {"1", "2"}},
  };
  // One cursor runs every case, so a failed statement must also leave it usable for the next one.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql);
    int code = Exec(cur_, c.sql);
    // An empty row list marks the refused case. Its error text is checked and the fetch skipped,
    // as there is no result set to read.
    if (c.rows.empty()) {
      EXPECT_EQ(code, 68);
      EXPECT_THAT(Join(Errors(cur_)), HasSubstr("ORDER BY column (b) must be in SELECT list. (-309)"));
      continue;
    }
    ASSERT_EQ(code, 0) << Join(Errors(cur_));
    EXPECT_EQ(Lines(FetchAll(cur_)), c.rows);
  }
}

// A value longer than its column's transfer length is never delivered cut as if whole.
TEST_F(Statements, AValueTooLongForItsColumnAnswersTruncation) {
  OpenDb();
  ASSERT_EQ(Exec(cur_, "CREATE TABLE t (a VARCHAR(200))"), 0);
  // Exactly 200 characters, the declared maximum: the longest value that must still arrive whole.
  ASSERT_EQ(Exec(cur_, "INSERT INTO t VALUES ('" + std::string(200, 'x') + "')"), 0);
  ASSERT_EQ(Exec(cur_, "SELECT a FROM t"), 0);
  EXPECT_EQ(Lines(FetchAll(cur_)), std::vector<std::string>{std::string(200, 'x')});
  // An expression is described as VARCHAR(255): 400 characters do not fit.
  ASSERT_EQ(Exec(cur_, "SELECT a || a FROM t"), 0);
  int code = 0;
  // The 400 characters exceed the described length, so the fetch answers 19 and hands over no row
  // at all, rather than a row holding the first 255.
  Rows rows = Fetch(cur_, 10, &code);
  EXPECT_EQ(code, 19);
  EXPECT_TRUE(rows.empty());
  EXPECT_THAT(Join(Errors(cur_)), HasSubstr("[SQLSTATE:S1004]"));
}

TEST_F(Statements, OrderByColumnOfTwoQualifiersIsRefused) {
  OpenDb();
  ASSERT_EQ(Exec(cur_, "CREATE TABLE t (a INTEGER, b INTEGER)"), 0);
  // The server's message names only b, which fits x.b as well as y.b. With two candidates the
  // fix-up produces no new text, and the server's own error goes to the caller.
  EXPECT_EQ(Exec(cur_, "SELECT x.a FROM t x, t y ORDER BY x.b, y.b"), 68);
  std::vector<std::string> texts = Errors(cur_);
  // Exactly one error: the attempted fix-up adds none of its own beside the server's.
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_THAT(texts[0], HasSubstr("(-309)"));
  EXPECT_THAT(texts[0], HasSubstr("[SQLSTATE:S1000]"));
}

TEST_F(Statements, OrderByFixUpStopsAfterTwentyRounds) {
  OpenDb();
  std::string columns = "a INTEGER", order;
  // Builds "a INTEGER, c1 INTEGER, ..., c21 INTEGER" for the table and "c1, c2, ..., c21" for the
  // sort. Column a is the one selected, so every sort column is missing.
  for (int i = 1; i <= 21; i++) {
    columns += ", c" + std::to_string(i) + " INTEGER";
    order += std::string(i > 1 ? ", " : "") + "c" + std::to_string(i);
  }
  ASSERT_EQ(Exec(cur_, "CREATE TABLE t (" + columns + ")"), 0);
  // Twenty missing columns are added, one PREPARE each.
  std::string twenty = order.substr(0, order.rfind(','));
  ClearCalls();
  ASSERT_EQ(Exec(cur_, "SELECT a FROM t ORDER BY " + twenty), 0) << Join(Errors(cur_));
  // One PREPARE of the original text plus twenty with a column added.
  EXPECT_EQ(CountCalls("PREPARE"), 21);
  EXPECT_THAT(Describe(cur_), ElementsAre("a:4:5"));
  // The twenty-first ends the fix-up with the server's -309.
  ClearCalls();
  // The count is 21 again: the original and twenty retries. The last retry still lacks c21, and
  // its error is the one reported, which is why the text names c21 and not c1.
  EXPECT_EQ(Exec(cur_, "SELECT a FROM t ORDER BY " + order), 68);
  EXPECT_EQ(CountCalls("PREPARE"), 21);
  EXPECT_THAT(Join(Errors(cur_)), HasSubstr("(c21) must be in SELECT list. (-309)"));
}

TEST_F(Statements, FixUpTextTable) {
  // Calls the text function directly, without a server. The column goes at the end of the outer
  // select list, qualified as in ORDER BY if a qualifier stands there, else by the first table's
  // alias or name: "FROM t q, u" gives q.b. Literals, comments and nested selects are passed over.
  // There is no new text without an outer FROM or ORDER BY, for DISTINCT, UNIQUE or UNION, for a
  // derived table with no alias, or when two different qualifiers compete.
  struct Case {
    const char *text;
    const char *column;
    const char *expected;  // NULL: no new text
  } cases[] = {
      {"SELECT a FROM t ORDER BY t.b", "b", "SELECT a, t.b FROM t ORDER BY t.b"},
      {"SELECT a FROM t ORDER BY b", "b", "SELECT a, t.b FROM t ORDER BY b"},
      {"SELECT a FROM t AS q ORDER BY b", "b", "SELECT a, q.b FROM t AS q ORDER BY b"},
      {"SELECT a FROM t q, u ORDER BY b", "b", "SELECT a, q.b FROM t q, u ORDER BY b"},
      {"SELECT a FROM t, u ORDER BY u.b DESC", "b", "SELECT a, u.b FROM t, u ORDER BY u.b DESC"},
      {"SELECT a FROM t x, t y ORDER BY x.b, y.b", "b", nullptr},
      {"SELECT a FROM t", "b", nullptr},
      {"SELECT 1 ORDER BY b", "b", nullptr},
      {"SELECT a FROM t q ORDER BY b", "b", "SELECT a, q.b FROM t q ORDER BY b"},
      {"SELECT a FROM t q WHERE a > 0 ORDER BY b", "b", "SELECT a, q.b FROM t q WHERE a > 0 ORDER BY b"},
      {"SELECT a FROM t WHERE a > 0 ORDER BY b", "b", "SELECT a, t.b FROM t WHERE a > 0 ORDER BY b"},
      {"SELECT a FROM informix.t ORDER BY b", "b", "SELECT a, informix.t.b FROM informix.t ORDER BY b"},
      {"SELECT a FROM t ORDER BY informix.t.b", "b", "SELECT a, informix.t.b FROM t ORDER BY informix.t.b"},
      {"SELECT a, ' FROM x' FROM t ORDER BY b", "b", "SELECT a, ' FROM x', t.b FROM t ORDER BY b"},
      {"SELECT a, 'it''s ORDER BY c' FROM t ORDER BY b", "b", "SELECT a, 'it''s ORDER BY c', t.b FROM t ORDER BY b"},
      {"SELECT (SELECT max(c) FROM u ORDER BY 1) m FROM t ORDER BY b", "b",
       "SELECT (SELECT max(c) FROM u ORDER BY 1) m, t.b FROM t ORDER BY b"},
      {"SELECT a FROM t WHERE a IN (SELECT c FROM u x) ORDER BY b", "b",
       "SELECT a, t.b FROM t WHERE a IN (SELECT c FROM u x) ORDER BY b"},
      {"SELECT a -- FROM x\n FROM t /* FROM y */ ORDER BY b", "b",
       "SELECT a, t.b -- FROM x\n FROM t /* FROM y */ ORDER BY b"},
      {"SELECT a FROM (SELECT a, b FROM t) d ORDER BY b", "b", "SELECT a, d.b FROM (SELECT a, b FROM t) d ORDER BY b"},
      {"SELECT a FROM t \"from\" ORDER BY b", "b", "SELECT a, \"from\".b FROM t \"from\" ORDER BY b"},
      {"SELECT a FROM t x, t y ORDER BY x.b, x.b DESC", "b", "SELECT a, x.b FROM t x, t y ORDER BY x.b, x.b DESC"},
      {"SELECT DISTINCT a FROM t ORDER BY b", "b", nullptr},
      {"select unique a from t order by b", "b", nullptr},
      {"SELECT a FROM t UNION SELECT a FROM u ORDER BY b", "b", nullptr},
      {"SELECT a FROM t WHERE b = 'ORDER BY b'", "b", nullptr},
      {"SELECT a FROM (SELECT a, b FROM t) ORDER BY b", "b", nullptr},
      {"SELECT a FROM t", "b", nullptr},
  };
  for (const Case &c : cases) {
    char *fixed = FixOrderByInSelectList(c.text, c.column);
    if (c.expected == nullptr) {
      EXPECT_EQ(fixed, nullptr) << c.text;
    } else {
      // ASSERT rather than EXPECT, so that a NULL ends the test here with the statement's text.
      ASSERT_NE(fixed, nullptr) << c.text;
      EXPECT_STREQ(fixed, c.expected);
    }
    // The result is heap memory owned by the caller. For the cases without new text this is
    // free(NULL), which does nothing.
    free(fixed);
  }
  // With delimited identifiers on, the added column is quoted while the table name and the
  // caller's own ORDER BY text stay as written.
  _delim_identifier = 1;
  char *fixed = FixOrderByInSelectList("SELECT a FROM t ORDER BY b", "b");
  EXPECT_STREQ(fixed, "SELECT a, t.\"b\" FROM t ORDER BY b");
  free(fixed);
  // The flag is global, so it is set back by hand. Only EXPECTs stand between the two assignments,
  // so a mismatch cannot skip the reset.
  _delim_identifier = 0;
}

TEST_F(Statements, ReadOnlyConnectionRefusesChanges) {
  MakeDatabase("d", 0);
  handle_t rw = 0;
  ASSERT_EQ(Open("d", &rw), 0);
  // The table is made through the read-write connection, because the read-only one opened next
  // would refuse the CREATE.
  ASSERT_EQ(Exec(NewCursor(rw), "CREATE TABLE t (a INTEGER)"), 0);
  handle_t ro = 0;
  ASSERT_EQ(Open("d", &ro, true), 0);
  handle_t cur = NewCursor(ro);
  // The refusal comes from Prepare, before anything could be executed.
  EXPECT_EQ(dbi_.ops->Prepare(cur, "UPDATE t SET a = 1"), 71);
  EXPECT_THAT(Errors(cur), ElementsAre("[Informix Server]Only SELECT statements are allowed during a read-only "
                                       "connection.[SQLSTATE:IM916]"));
  // The refused UPDATE leaves the cursor fit for use, and a SELECT passes on the same connection.
  EXPECT_EQ(Exec(cur, "SELECT a FROM t"), 0);
  // The driver parameter makes a read-write connection read-only too.
  sgn32 on = 1;
  handle_t cur2 = NewCursor(rw);
  // The parameter is set on the connection after cur2 was created, so the check must look at the
  // connection's state when preparing, not at a copy taken when the cursor was made.
  ASSERT_EQ(dbi_.ops->SetDrvParameter(rw, DP_OPT_READ_ONLY, &on), 0);
  EXPECT_EQ(dbi_.ops->Prepare(cur2, "DELETE FROM t"), 71);
}

TEST_F(Statements, DescriptionsByInformixType) {
  OpenDb();
  ASSERT_EQ(Exec(cur_, "CREATE TABLE t (c CHAR(10) NOT NULL, v VARCHAR(40), s SMALLINT, i INTEGER, f FLOAT, "
                       "r SMALLFLOAT, d DECIMAL(16,2), dt DATE, ts DATETIME YEAR TO FRACTION(5), b BYTE, x TEXT, "
                       "m MONEY(8,2), sr SERIAL)"),
            0);
  // The GROUP BY numbers are select-list positions. They cover the thirteen plain columns, which
  // makes COUNT(*) legal beside them; i + 1 is built on a grouped column.
  ASSERT_EQ(dbi_.ops->Prepare(cur_, "SELECT c, v, s, i, f, r, d, dt, ts, b, x, m, sr, COUNT(*), i + 1 FROM t GROUP BY 1,2,3,4,5,6,7,8,9,10,11,12,13"), 0)
      << Join(Errors(cur_));
  uns16 count = 0;
  Coldesc *c = nullptr;
  ASSERT_EQ(dbi_.ops->DescribeColumns(cur_, &count, &c), 0);
  ASSERT_EQ(count, 15);
  // The character types report one more than their length: CHAR(10) gives 11, VARCHAR(40) gives 41
  // and the VARCHAR(255) expression gives 256. For the timestamp, 25 is the width of its text: 19
  // characters to the second, a point and five digits. MONEY is described like DECIMAL and SERIAL
  // like INTEGER. The unnamed expression takes its name from its zero-based position, 14.
  struct Expect {
    const char *name;
    sqltype_t sqltype;
    uns32 precision;
    ctype_t ctype;
  } expected[] = {{"c", 1, 11, 17},  {"v", 12, 41, 17}, {"s", 5, 5, 4},    {"i", 4, 10, 5},  {"f", 8, 15, 10},
                  {"r", 7, 7, 9},    {"d", 3, 16, 17},  {"dt", 9, 10, 11}, {"ts", 11, 25, 13}, {"b", -4, 65533, 16},
                  {"x", -1, 65533, 15}, {"m", 3, 8, 17}, {"sr", 4, 10, 5}, {"(count(*))", 4, 10, 5},
                  {"Expr:14", 12, 256, 17}};
  for (unsigned i = 0; i < count; i++) {
    EXPECT_STREQ(c[i].name, expected[i].name) << i;
    EXPECT_EQ(c[i].sqltype, expected[i].sqltype) << i;
    EXPECT_EQ(c[i].precision, expected[i].precision) << i;
    EXPECT_EQ(c[i].ctype, expected[i].ctype) << i;
    // The answer is 2 for every column, the one declared NOT NULL included, so nullability cannot
    // be read from the description.
    EXPECT_EQ(c[i].nullable, 2) << i;
  }
  // Index 6 is DECIMAL(16,2) and index 8 the FRACTION(5) timestamp, whose scale is its count of
  // fraction digits.
  EXPECT_EQ(c[6].scale, 2);
  EXPECT_EQ(c[8].scale, 5);
  // Released here because the next DescribeColumns overwrites the pointer.
  free(c);
  // The maximum length bounds long data.
  sgn32 length = 1000;
  ASSERT_EQ(dbi_.ops->SetDrvParameter(cur_, DP_STMT_OPTION(3), &length), 0);
  // Prepared anew after the option is set, then described: the BYTE column now reports 1000 in
  // place of the 65533 seen above.
  ASSERT_EQ(dbi_.ops->Prepare(cur_, "SELECT b FROM t"), 0);
  ASSERT_EQ(dbi_.ops->DescribeColumns(cur_, &count, &c), 0);
  EXPECT_EQ(c[0].precision, 1000u);
  free(c);
}

TEST_F(Statements, CountStarIsAnInteger) {
  OpenDb();
  ASSERT_EQ(Exec(cur_, "CREATE TABLE t (a INTEGER)"), 0);
  ASSERT_EQ(Exec(cur_, "INSERT INTO t VALUES (1)"), 0);
  ASSERT_EQ(Exec(cur_, "SELECT COUNT(*) FROM t"), 0);
  // The aggregate keeps the name and integer type it has among other columns, so a caller may bind
  // it as a 4-byte integer.
  EXPECT_THAT(Describe(cur_), ElementsAre("(count(*)):4:5"));
  EXPECT_THAT(Lines(FetchAll(cur_)), ElementsAre("1"));
}

TEST_F(Statements, RowByRowFetchByTheCallLog) {
  OpenDb();
  ASSERT_EQ(Exec(cur_, "CREATE TABLE t (a INTEGER, b VARCHAR(20))"), 0);
  // Fills the table with one recursive INSERT sent past the driver's cursor, which spares a
  // thousand driver calls. Row k holds k and the text "row" followed by k.
  ASSERT_EQ(_execute_immediate("INSERT INTO t WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n "
                               "WHERE k < 1000) SELECT k, 'row' || k FROM n"),
            0);
  ClearCalls();
  ASSERT_EQ(Exec(cur_, "SELECT a, b FROM t"), 0);
  // The caller asks for 100 rows at a time, yet the log shows one FETCH a row: the batch size
  // shapes only what the driver hands back.
  Rows all = FetchAll(cur_, 100);
  ASSERT_EQ(all.size(), 1000u);
  EXPECT_EQ(*all[999][1], "row1000");
  EXPECT_EQ(CountCalls("FETCH"), 1001) << "row by row, one more answering 100";
  // One of each for the whole result: later batches go on with the open cursor instead of
  // preparing or opening it again.
  EXPECT_EQ(CountCalls("PREPARE"), 1);
  EXPECT_EQ(CountCalls("DESCRIBE"), 1);
  EXPECT_EQ(CountCalls("DECLARE"), 1);
  EXPECT_EQ(CountCalls("OPEN"), 1);
}

TEST_F(Statements, ShortResultSetsEndOfData) {
  OpenDb();
  ASSERT_EQ(Exec(cur_, "CREATE TABLE t (a INTEGER)"), 0);
  for (int i = 1; i <= 3; i++) ASSERT_EQ(Exec(cur_, "INSERT INTO t VALUES (" + std::to_string(i) + ")"), 0);
  ASSERT_EQ(Exec(cur_, "SELECT a FROM t"), 0);
  // Starts at -1 so that the 0 below must have been written by Fetch.
  int code = -1;
  // Asking for ten rows where three exist is no error: the three arrive with code 0, and the
  // shorter count is how the caller learns of the end.
  EXPECT_EQ(Fetch(cur_, 10, &code).size(), 3u);
  EXPECT_EQ(code, 0);
  ClearCalls();
  EXPECT_EQ(Fetch(cur_, 10, &code).size(), 0u);
  EXPECT_EQ(code, 0);
  // The driver remembers that the end was reached and answers the second request without going to
  // the server.
  EXPECT_EQ(CountCalls("FETCH"), 0);
  // maxrows of the agent and of the cursor: the smaller counts.
  f_maxrows = 2;
  ASSERT_EQ(Exec(cur_, "SELECT a FROM t"), 0);
  EXPECT_EQ(FetchAll(cur_).size(), 2u);
  sgn32 one = 1;
  // With 2 for the agent and 1 for the cursor, one row comes back.
  EXPECT_EQ(dbi_.ops->SetDrvParameter(cur_, DP_STMT_OPTION(1), &one), 0);
  ASSERT_EQ(Exec(cur_, "SELECT a FROM t"), 0);
  EXPECT_EQ(FetchAll(cur_).size(), 1u);
  sgn32 zero = 0;
  // Zero is refused as a cursor limit, although 0 in the agent's own setting means no limit.
  EXPECT_EQ(dbi_.ops->SetDrvParameter(cur_, DP_STMT_OPTION(1), &zero), 75);
  f_maxrows = 0;
}

TEST_F(Statements, SequenceAndArgumentErrors) {
  OpenDb();
  // Nothing has been prepared on this cursor yet, so Execute and Fetch both answer the sequence
  // error 22.
  EXPECT_EQ(dbi_.ops->Execute(cur_), 22);
  int code = 0;
  Fetch(cur_, 5, &code);
  EXPECT_EQ(code, 22);
  ASSERT_EQ(Exec(cur_, "CREATE TABLE t (a INTEGER, b INTEGER)"), 0);
  ASSERT_EQ(dbi_.ops->Prepare(cur_, "INSERT INTO t VALUES (?, ?)"), 0);
  // The statement has two markers and no Parameters call has supplied values, so Execute stops
  // with 48.
  EXPECT_EQ(dbi_.ops->Execute(cur_), 48);
  uns16 out = 0;
  EXPECT_EQ(dbi_.ops->ExecuteN(cur_, 1, 1, &out), 43);
  EXPECT_EQ(dbi_.ops->MoreResults(cur_), 73);
  // Flipping one bit gives a handle that matches no cursor, and the next line passes a connection
  // where a cursor is due. Both answer 21, so a handle is checked for existence and for kind.
  EXPECT_EQ(dbi_.ops->Prepare(cur_ ^ 0x10000u, "SELECT a FROM t"), 21);
  EXPECT_EQ(dbi_.ops->Prepare(con_, "SELECT a FROM t"), 21);
  // Informix wants a FROM clause in every SELECT, so the server rejects this one.
  EXPECT_EQ(dbi_.ops->Prepare(cur_, "SELECT 1"), 68);
  // A table that does not exist: S0002 with the Informix sentence and its code.
  EXPECT_EQ(dbi_.ops->Prepare(cur_, "SELECT a FROM missing"), 10);
  int32_t native = 0;
  std::vector<std::string> texts = Errors(cur_, nullptr, &native);
  // One error, although the SELECT before it failed on the same cursor: a new call does not pile
  // its errors on older ones.
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(native, -206);
  EXPECT_THAT(texts[0], HasSubstr("missing"));
  EXPECT_THAT(texts[0], HasSubstr(" (-206)[SQLSTATE:S0002]"));
  // rfind with position 0 tests for a prefix: it finds the text only at the very start.
  EXPECT_EQ(texts[0].rfind("[Informix Server]", 0), 0u);
  // Reading the errors empties the list, so a second read finds nothing.
  EXPECT_TRUE(Errors(cur_).empty());
}

TEST_F(Statements, CursorNames) {
  OpenDb();
  char name[64];
  uns16 length = 0;
  // A cursor has a generated name from the start, before any statement is prepared on it.
  ASSERT_EQ(dbi_.ops->GetCursorName(cur_, name, sizeof name, &length), 0);
  EXPECT_EQ(std::string(name).rfind("CN", 0), 0u);
  // The reported length leaves out the terminating zero.
  EXPECT_EQ(length, strlen(name));
  // Three bytes cannot hold the name and its terminator, which answers 19, the truncation code.
  EXPECT_EQ(dbi_.ops->GetCursorName(cur_, name, 3, &length), 19);
  ASSERT_EQ(dbi_.ops->SetCursorName(cur_, "mine"), 0);
  ASSERT_EQ(Exec(cur_, "CREATE TABLE t (a INTEGER)"), 0);
  ClearCalls();
  ASSERT_EQ(Exec(cur_, "SELECT a FROM t"), 0);
  // The name given by the caller is the one used in DECLARE, so positioned statements can refer to
  // it.
  EXPECT_EQ(CountCalls("DECLARE mine"), 1) << Join(Calls());
  ASSERT_EQ(dbi_.ops->GetCursorName(cur_, name, sizeof name, &length), 0);
  EXPECT_STREQ(name, "mine");
}

TEST_F(Statements, RowCountSerialAndRowid) {
  OpenDb(ESQL_LOGGING);
  ASSERT_EQ(Exec(cur_, "CREATE TABLE t (id SERIAL, a INTEGER)"), 0);
  // Three inserts into a new table, so the last serial and the last rowid are both 3.
  for (int i = 0; i < 3; i++) ASSERT_EQ(Exec(cur_, "INSERT INTO t (a) VALUES (5)"), 0);
  sgn32 serial = 0, rowid = 0, count = 0;
  uns16 length = 0;
  ASSERT_EQ(dbi_.ops->GetDrvParameter(cur_, DP_STMT_OPTION(1049), &serial, 4, &length), 0);
  EXPECT_EQ(serial, 3);
  ASSERT_EQ(dbi_.ops->GetDrvParameter(cur_, DP_STMT_OPTION(1048), &rowid, 4, &length), 0);
  EXPECT_EQ(rowid, 3);
  // All three rows hold 5, so the row count is 3. It counts the rows of this UPDATE alone, not the
  // inserts before it.
  ASSERT_EQ(Exec(cur_, "UPDATE t SET a = 6 WHERE a = 5"), 0);
  ASSERT_EQ(dbi_.ops->GetDrvParameter(cur_, DP_ROW_COUNT, &count, 4, &length), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(length, 4);
  // Both output pointers may be NULL; the call then succeeds and writes nothing.
  EXPECT_EQ(dbi_.ops->GetDrvParameter(cur_, DP_ROW_COUNT, nullptr, 4, nullptr), 0);
}

// ---- Parameters by C type ----

TEST_F(Statements, EveryCTypeAsAParameterAndNull) {
  OpenDb();
  ASSERT_EQ(Exec(cur_, "CREATE TABLE p (k INTEGER, v VARCHAR(40))"), 0);
  struct Case {
    ctype_t ctype;
    std::vector<unsigned char> bytes;
    const char *stored;
  };
  // Copies the raw memory of a C value, so cases of different sizes fit in one table.
  auto bytes = [](const void *p, size_t n) {
    const unsigned char *b = static_cast<const unsigned char *>(p);
    return std::vector<unsigned char>(b, b + n);
  };
  // The values sit where a wrong signedness shows: 40000 is above the signed 16-bit maximum of
  // 32767, 3000000000 is above the signed 32-bit one, and the byte 0xFE must read -2 or 254
  // according to its type. A bit of 9 has to be stored as 1.
  sgn16 s16 = -12345;
  uns16 u16 = 40000, u16small = 123;
  sgn32 s32 = -2000000000;
  uns32 u32 = 3000000000u, u32small = 7;
  float f = 1.5f;
  double d = 2.25;
  DateCell leap = {2024, 2, 29};
  TimeCell time = {23, 59, 58};
  TimestampCell stamp = {1996, 1, 15, 10, 20, 30, 5000000};  // 0.005 s
  unsigned char bit = 9, tiny = 0xFE;
  std::vector<Case> cases = {
      {QOR_C_CHAR, bytes("abc  ", 5), "abc  "},  // a VARCHAR keeps the blanks it is given
      {QOR_C_STRING, bytes("hello", 6), "hello"},
      {QOR_C_BIT, bytes(&bit, 1), "1"},
      {QOR_C_STINYINT, bytes(&tiny, 1), "-2"},
      {QOR_C_UTINYINT, bytes(&tiny, 1), "254"},
      {QOR_C_SSHORT, bytes(&s16, 2), "-12345"},
      {QOR_C_USHORT, bytes(&u16, 2), "40000"},
      {QOR_C_USHORT, bytes(&u16small, 2), "123"},
      {QOR_C_SLONG, bytes(&s32, 4), "-2000000000"},
      {QOR_C_ULONG, bytes(&u32, 4), "3000000000"},
      {QOR_C_ULONG, bytes(&u32small, 4), "7"},
      {QOR_C_FLOAT, bytes(&f, 4), "1.5"},
      {QOR_C_DOUBLE, bytes(&d, 8), "2.25"},
      {QOR_C_DATE, bytes(&leap, sizeof leap), "2024-02-29"},
      {QOR_C_TIME, bytes(&time, sizeof time), "23:59:58"},
      {QOR_C_TIMESTAMP, bytes(&stamp, sizeof stamp), "1996-01-15 10:20:30.005"},
  };
  // Prepared once and executed for every case, so the driver must take a new parameter type on
  // each round without a new Prepare.
  ASSERT_EQ(dbi_.ops->Prepare(cur_, "INSERT INTO p VALUES (?, ?)"), 0);
  int k = 0;
  for (const Case &c : cases) {
    // Each value goes in twice, plain and then with the null flag on the same bytes: odd k hold
    // values and even k hold NULLs. The bytes must be ignored when the flag is set.
    for (bool null : {false, true}) {
      k++;
      Dataset *set = NewSet(2);
      AddParam(set, 0, QOR_C_SLONG, &k, 4);
      AddParam(set, 1, c.ctype, c.bytes.data(), static_cast<uns32>(c.bytes.size()), null);
      ASSERT_EQ(dbi_.ops->Parameters(cur_, set), 0) << c.ctype;
      ASSERT_EQ(dbi_.ops->Execute(cur_), 0) << c.ctype << " " << Join(Errors(cur_));
      // Reads the stored row outside the driver, so that a conversion error on the way in cannot
      // be hidden by its opposite on the way out. A NULL prints as \N, which tells it from an
      // empty string.
      std::string stored = Sqlite3("d", "SELECT v FROM p WHERE k = " + std::to_string(k) + ";").at(0);
      if (null) EXPECT_EQ(stored, "\\N") << "ctype " << c.ctype;
      else EXPECT_EQ(stored, c.stored) << "ctype " << c.ctype;
    }
  }
}

TEST_F(Statements, RejectedDatesAnswer22008AndDoNotRun) {
  OpenDb();
  ASSERT_EQ(Exec(cur_, "CREATE TABLE p (v DATE)"), 0);
  ASSERT_EQ(dbi_.ops->Prepare(cur_, "INSERT INTO p VALUES (?)"), 0);
  // 2023 is not a leap year, 25 is no hour, and a fraction of 1000000000 ns is a whole second, one
  // above the highest valid value.
  DateCell bad = {2023, 2, 29};
  TimestampCell late = {2023, 1, 1, 25, 0, 0, 0};
  TimestampCell fraction = {2023, 1, 1, 1, 0, 0, 1000000000u};
  struct Case {
    ctype_t ctype;
    const void *value;
    uns32 size;
  } cases[] = {{QOR_C_DATE, &bad, sizeof bad}, {QOR_C_TIMESTAMP, &late, sizeof late},
               {QOR_C_TIMESTAMP, &fraction, sizeof fraction}};
  for (const Case &c : cases) {
    Dataset *set = NewSet(1);
    AddParam(set, 0, c.ctype, c.value, c.size);
    EXPECT_EQ(dbi_.ops->Parameters(cur_, set), 60) << c.ctype;
    EXPECT_STREQ(rErrMsgs[60].sqlstate, "22008");
    // The rejected set is not kept, so Execute finds no parameters and answers 48. No row is
    // inserted, as the count below confirms.
    EXPECT_EQ(dbi_.ops->Execute(cur_), 48);
  }
  EXPECT_EQ(Sqlite3("d", "SELECT count(*) FROM p;"), std::vector<std::string>{"0"});
}

TEST_F(Statements, DatesAndFractionsFetchedBack) {
  OpenDb();
  ASSERT_EQ(Exec(cur_, "CREATE TABLE p (d DATE, ts DATETIME YEAR TO FRACTION(5))"), 0);
  // The first row uses the ODBC escapes, the second the Informix DATETIME literal; both must end
  // in the same column types.
  ASSERT_EQ(Exec(cur_, "INSERT INTO p VALUES ({d '2000-02-29'}, {ts '1999-12-31 23:59:59.5'})"), 0);
  ASSERT_EQ(Exec(cur_, "INSERT INTO p VALUES (NULL, DATETIME(2001-01-01 00:00:00.00001) YEAR TO FRACTION(5))"), 0);
  ASSERT_EQ(Exec(cur_, "SELECT d, ts FROM p"), 0);
  EXPECT_THAT(Lines(FetchAll(cur_)), ElementsAre("2000-02-29|1999-12-31 23:59:59+500000000ns",
                                                 "\\N|2001-01-01 00:00:00+10000ns"));
  // The digits are read as a decimal fraction and filled up to nine: "50000" gives 500000000 and
  // "005" gives 005000000. Digits after the ninth are cut off, not rounded.
  EXPECT_EQ(FractionToNanoseconds("50000"), 500000000u);
  EXPECT_EQ(FractionToNanoseconds("005"), 5000000u);
  EXPECT_EQ(FractionToNanoseconds("1234567891"), 123456789u);
}

// Every DATETIME qualifier reads back as stored: a time of day as a time, a plain date as a date,
// the others as timestamps extended as the server extends them.
TEST_F(Statements, DatetimeQualifiersReadBackAsStored) {
  OpenDb();
  ASSERT_EQ(Exec(cur_, "CREATE TABLE q (hs DATETIME HOUR TO SECOND, hm DATETIME HOUR TO MINUTE, "
                       "md DATETIME MONTH TO DAY, yd DATETIME YEAR TO DAY, ys DATETIME YEAR TO SECOND)"),
            0);
  ASSERT_EQ(Exec(cur_, "INSERT INTO q VALUES ('23:59:58', '23:59', '12-25', '2000-02-29', '1999-12-31 23:59:59')"), 0);
  ASSERT_EQ(Exec(cur_, "SELECT hs, hm, md, yd, ys FROM q"), 0);
  // HOUR TO SECOND and HOUR TO MINUTE are described as times, YEAR TO DAY as a date, and MONTH TO
  // DAY as a timestamp, since it is neither a full date nor a time.
  EXPECT_THAT(Describe(cur_), ElementsAre("hs:10:12", "hm:10:12", "md:11:13", "yd:9:11", "ys:11:13"));
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // MONTH TO DAY stores no year, and the current one is filled in on reading, so the expected text
  // is built at run time. tm_year counts from 1900.
  std::string year = std::to_string(local.tm_year + 1900);
  EXPECT_THAT(Lines(FetchAll(cur_)),
              ElementsAre("23:59:58|23:59:00|" + year + "-12-25 00:00:00|2000-02-29|1999-12-31 23:59:59"));
  // A time parameter finds the row by its value.
  ASSERT_EQ(dbi_.ops->Prepare(cur_, "SELECT count(*) FROM q WHERE hs = ?"), 0);
  TimeCell time = {23, 59, 58};
  Dataset *set = NewSet(1);
  AddParam(set, 0, QOR_C_TIME, &time, sizeof time);
  ASSERT_EQ(dbi_.ops->Parameters(cur_, set), 0);
  ASSERT_EQ(dbi_.ops->Execute(cur_), 0);
  EXPECT_THAT(Lines(FetchAll(cur_)), ElementsAre("1"));
}

// A C timestamp into YEAR TO SECOND is stored at the column's precision: it equals the same
// instant given as a literal, sorts with it and is found by it.
TEST_F(Statements, TimestampParameterEqualsItsLiteral) {
  OpenDb();
  ASSERT_EQ(Exec(cur_, "CREATE TABLE s (k INTEGER, ys DATETIME YEAR TO SECOND, yf DATETIME YEAR TO FRACTION(5))"), 0);
  // Row 1 is written with literals and gives the reference values that row 2 must match.
  ASSERT_EQ(Exec(cur_, "INSERT INTO s VALUES (1, DATETIME(1996-01-15 10:20:30) YEAR TO SECOND, "
                       "DATETIME(1996-01-15 10:20:30.005) YEAR TO FRACTION(3))"),
            0);
  ASSERT_EQ(dbi_.ops->Prepare(cur_, "INSERT INTO s VALUES (2, ?, ?)"), 0);
  // One value feeds both columns. The column to the second must drop the 0.005, while the
  // FRACTION(5) column keeps it as .00500.
  TimestampCell stamp = {1996, 1, 15, 10, 20, 30, 5000000};  // 0.005 s
  Dataset *set = NewSet(2);
  AddParam(set, 0, QOR_C_TIMESTAMP, &stamp, sizeof stamp);
  AddParam(set, 1, QOR_C_TIMESTAMP, &stamp, sizeof stamp);
  ASSERT_EQ(dbi_.ops->Parameters(cur_, set), 0);
  ASSERT_EQ(dbi_.ops->Execute(cur_), 0) << Join(Errors(cur_));
  // Sorting by ys and then k shows the tie: had row 2 kept its fraction in ys, the printed texts
  // would differ.
  EXPECT_EQ(Sqlite3("d", "SELECT k, ys, yf FROM s ORDER BY ys, k;"),
            (std::vector<std::string>{"1|1996-01-15 10:20:30|1996-01-15 10:20:30.00500",
                                      "2|1996-01-15 10:20:30|1996-01-15 10:20:30.00500"}));
  // The search needs equality in both columns, so a leftover fraction in ys would lose row 2.
  ASSERT_EQ(Exec(cur_, "SELECT k FROM s WHERE ys = DATETIME(1996-01-15 10:20:30) YEAR TO SECOND "
                       "AND yf = DATETIME(1996-01-15 10:20:30.00500) YEAR TO FRACTION(5) ORDER BY k"),
            0);
  EXPECT_THAT(Lines(FetchAll(cur_)), ElementsAre("1", "2"));
}

// The server's default date form, CHAR padding and literals' blanks through the driver.
TEST_F(Statements, DefaultDateFormCharPaddingAndLiteralBlanks) {
  OpenDb();
  ASSERT_EQ(Exec(cur_, "CREATE TABLE w (k INTEGER, d DATE, c CHAR(4))"), 0);
  // Month comes first in this form: 02/29/2000 is 29 February. The next INSERT names 30 February
  // and fails with -1206 instead of rolling over into March.
  ASSERT_EQ(Exec(cur_, "INSERT INTO w VALUES (1, '02/29/2000', 'ab')"), 0);
  EXPECT_EQ(Exec(cur_, "INSERT INTO w VALUES (2, '02/30/2000', 'ab')"), 68);
  EXPECT_THAT(Join(Errors(cur_)), HasSubstr("(-1206)"));
  // The comparison with 'ab' matches although the CHAR(4) value reads back as "ab" and two blanks.
  // The selected literal keeps its outer blanks and its FROM is not taken for the clause.
  ASSERT_EQ(Exec(cur_, "SELECT d, c, ' FROM ' FROM w WHERE c = 'ab' AND d = '2000-02-29'"), 0);
  EXPECT_THAT(Lines(FetchAll(cur_)), ElementsAre("2000-02-29|ab  | FROM "));
  ASSERT_EQ(Exec(cur_, "SELECT UNIQUE c FROM w"), 0);
  EXPECT_THAT(Lines(FetchAll(cur_)), ElementsAre("ab  "));
  // The fix-up leaves a UNION alone, so the server's -309 stands.
  EXPECT_EQ(Exec(cur_, "SELECT k FROM w UNION SELECT k FROM w ORDER BY d"), 68);
  EXPECT_THAT(Join(Errors(cur_)), HasSubstr("(-309)"));
}

// A binary parameter of no bytes is stored as no bytes; one of one zero byte as that byte.
TEST_F(Statements, EmptyBinaryParameterIsStoredEmpty) {
  OpenDb();
  ASSERT_EQ(Exec(cur_, "CREATE TABLE b (k INTEGER, v BYTE)"), 0);
  ASSERT_EQ(dbi_.ops->Prepare(cur_, "INSERT INTO b VALUES (?, ?)"), 0);
  const unsigned char zero = 0;
  // The size also serves as the key k, so row 0 holds the empty value and row 1 the single zero
  // byte.
  for (sgn32 size : {0, 1}) {
    Dataset *set = NewSet(2);
    AddParam(set, 0, QOR_C_SLONG, &size, 4);
    AddParam(set, 1, QOR_C_BINARY, &zero, static_cast<uns32>(size));
    // Checks the test's own input: a length raised from 0 to 1 while building the set would make
    // the empty case meaningless.
    ASSERT_EQ(set->columns[1].element_length, static_cast<uns32>(size));
    ASSERT_EQ(dbi_.ops->Parameters(cur_, set), 0);
    ASSERT_EQ(dbi_.ops->Execute(cur_), 0) << size << " " << Join(Errors(cur_));
  }
  // quote() prints an empty value as X'' and a NULL as NULL, so the two cannot be confused.
  EXPECT_EQ(Sqlite3("d", "SELECT k, quote(v) FROM b ORDER BY k;"), (std::vector<std::string>{"0|X''", "1|X'00'"}));
}

TEST_F(Statements, LocatorsBothWays) {
  OpenDb();
  ASSERT_EQ(Exec(cur_, "CREATE TABLE p (k INTEGER, b BYTE, x TEXT)"), 0);
  ASSERT_EQ(dbi_.ops->Prepare(cur_, "INSERT INTO p VALUES (1, ?, ?)"), 0);
  // The explicit length of 4 keeps the zero byte inside the string; without it the string would
  // end after "a".
  std::string blob("a\0b\xff", 4);
  // 70000 bytes exceed what a 16-bit length can hold, so a length cut to 16 bits shows up as a
  // shorter value.
  std::string text(70000, 'x');
  Dataset &set = *NewSet(2);
  // Long columns are set up by hand: the cell holds a LongValue, a length and a pointer, so the
  // element length is that of the structure and not of the data.
  set.columns[0].ctype = QOR_C_LONGBIN;
  set.columns[0].element_length = sizeof(LongValue);
  ASSERT_EQ(Coldata_Init(&set.columns[0], 1), 0);
  set.columns[1].ctype = QOR_C_LONGCHAR;
  set.columns[1].element_length = sizeof(LongValue);
  ASSERT_EQ(Coldata_Init(&set.columns[1], 1), 0);
  LongValue b = {4, static_cast<unsigned char *>(malloc(4))};
  memcpy(b.data, blob.data(), 4);
  // The extra byte holds the terminating zero; the length field does not count it.
  LongValue t = {static_cast<uns32>(text.size()), static_cast<unsigned char *>(malloc(text.size() + 1))};
  memcpy(t.data, text.c_str(), text.size() + 1);
  // Only the structure is copied into the cell. The cell and the local variable then point to the
  // same buffer, so it must stay allocated while the set is in use.
  memcpy(Dataset_Cell(&set.columns[0], 0), &b, sizeof b);
  memcpy(Dataset_Cell(&set.columns[1], 0), &t, sizeof t);
  set.columns[0].indicators[0] = set.columns[1].indicators[0] = 0;
  ASSERT_EQ(dbi_.ops->Parameters(cur_, &set), 0);
  ASSERT_EQ(dbi_.ops->Execute(cur_), 0) << Join(Errors(cur_));
  EXPECT_THAT(Sqlite3("d", "SELECT hex(b), length(x) FROM p;"), ElementsAre("6100B2FF" == std::string() ? "" : "6100"
                                                                            "62FF|70000"));
  ASSERT_EQ(Exec(cur_, "INSERT INTO p VALUES (2, NULL, NULL)"), 0);
  ASSERT_EQ(Exec(cur_, "SELECT b, x FROM p ORDER BY k"), 0);
  // A batch of one makes the driver reuse its row space: the NULLs of row 2 must not bring back
  // data of row 1.
  Rows rows = FetchAll(cur_, 1);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(*rows[0][0], blob);
  EXPECT_EQ(rows[0][1]->size(), 70000u);
  EXPECT_FALSE(rows[1][0].has_value());
  EXPECT_FALSE(rows[1][1].has_value());
}

TEST_F(Statements, BoundLongDataAndDecimalDoubles) {
  OpenDb();
  ASSERT_EQ(Exec(cur_, "CREATE TABLE p (x TEXT, d DECIMAL(10,3))"), 0);
  ASSERT_EQ(dbi_.ops->Prepare(cur_, "INSERT INTO p VALUES (?, ?)"), 0);
  // The order is Prepare, Bind, Parameters, Execute. Bind names the target type of each marker: an
  // integer for long text and a double for a decimal of scale 3. The integer is thus stored as
  // "42", and 3.14159 is rounded to 3.142.
  Bindesc binds[2] = {{-1, QOR_C_SLONG, 10, 0, 1}, {3, QOR_C_DOUBLE, 10, 3, 1}};
  ASSERT_EQ(dbi_.ops->Bind(cur_, 2, binds), 0);
  sgn32 number = 42;
  double value = 3.14159;
  Dataset *set = NewSet(2);
  AddParam(set, 0, QOR_C_SLONG, &number, 4);
  AddParam(set, 1, QOR_C_DOUBLE, &value, 8);
  ASSERT_EQ(dbi_.ops->Parameters(cur_, set), 0);
  ASSERT_EQ(dbi_.ops->Execute(cur_), 0) << Join(Errors(cur_));
  EXPECT_THAT(Sqlite3("d", "SELECT x, d FROM p;"), ElementsAre("42|3.142"));
}

// Doubles and reals the agent turns into text (for a TEXT column) read back as the same values:
// 15 digits where they do, else the shortest that does; a real needs at most 15 of its own.
TEST_F(Statements, DoublesAndRealsAsTextReadBackAsTheSameValues) {
  OpenDb();
  ASSERT_EQ(Exec(cur_, "CREATE TABLE p (k INTEGER, x TEXT)"), 0);
  ASSERT_EQ(dbi_.ops->Prepare(cur_, "INSERT INTO p VALUES (?, ?)"), 0);
  // Fifteen digits would turn 0.30000000000000004 into 0.3, a different double, so it needs 17,
  // and 9007199254740994 needs 16. The plain 0.1 stays short. As a real, 0.1 shows the digits of
  // the nearest float, 0.100000001490116.
  struct Case {
    double value;
    bool real;
    const char *text;
  } cases[] = {
      {1.7976931348623157e308, false, "1.7976931348623157e+308"},
      {0.30000000000000004, false, "0.30000000000000004"},
      {9007199254740994.0, false, "9007199254740994"},
      {0.1, false, "0.1"},
      {0.1, true, "0.100000001490116"},
      {3.4028234663852886e38, true, "3.40282346638529e+38"},
  };
  int k = 0;
  for (const Case &c : cases) {
    // Bound again on each round, because the second marker alternates between float and double.
    Bindesc binds[2] = {{4, QOR_C_SLONG, 10, 0, 1}, {-1, c.real ? QOR_C_FLOAT : QOR_C_DOUBLE, 0, 0, 1}};
    ASSERT_EQ(dbi_.ops->Bind(cur_, 2, binds), 0);
    Dataset *set = NewSet(2);
    ++k;
    AddParam(set, 0, QOR_C_SLONG, &k, 4);
    float single = static_cast<float>(c.value);
    if (c.real) AddParam(set, 1, QOR_C_FLOAT, &single, 4);
    else AddParam(set, 1, QOR_C_DOUBLE, &c.value, 8);
    ASSERT_EQ(dbi_.ops->Parameters(cur_, set), 0);
    ASSERT_EQ(dbi_.ops->Execute(cur_), 0) << Join(Errors(cur_));
    std::string stored = Sqlite3("d", "SELECT x FROM p WHERE k = " + std::to_string(k) + ";").at(0);
    EXPECT_EQ(stored, c.text);
    // A real is compared through strtof, since its text has to yield the same float and need not
    // be the same double.
    if (c.real) EXPECT_EQ(strtof(stored.c_str(), nullptr), single) << stored;
    else EXPECT_EQ(strtod(stored.c_str(), nullptr), c.value) << stored;
  }
  // Python reads the texts back as the same doubles.
  std::vector<std::string> judged =
      Sqlite3("d", ".mode list\nSELECT x FROM p WHERE k <= 3 ORDER BY k;");
  // Hexadecimal constants state each double exactly, so the check does not depend on another
  // decimal conversion. The script uses single quotes inside, because the shell command wraps it
  // in double quotes.
  std::string script = "import sys\nprint(all(float(t) == float.fromhex(h) for t, h in zip(sys.argv[1:4], "
                       "['0x1.fffffffffffffp+1023', '0x1.3333333333334p-2', '0x1.0000000000001p+53'])))";
  std::string command = "/usr/bin/python3 -c \"" + script + "\"";
  for (const std::string &t : judged) command += " " + t;
  FILE *pipe = popen(command.c_str(), "r");
  // A missing interpreter does not show here, as popen starts a shell; it shows as no output when
  // fgets is tried.
  ASSERT_NE(pipe, nullptr);
  char answer[16] = {0};
  ASSERT_NE(fgets(answer, sizeof answer, pipe), nullptr);
  pclose(pipe);
  EXPECT_STREQ(answer, "True\n");
}

TEST_F(Statements, ProcedureResultsAndChanges) {
  // OpenDb is not used because the procedure is registered between creating the database and
  // opening the connection.
  MakeDatabase("d", ESQL_LOGGING);
  ASSERT_EQ(esql_fixture_register_procedure("d", "twice", 1, "SELECT ? * 2 AS v"), 0);
  ASSERT_EQ(Open("d", &con_), 0);
  cur_ = NewCursor(con_);
  // The ODBC call escape leads to a result set like that of a SELECT: the argument 21 fills the
  // marker in the procedure's body, and the one row holds 42.
  ASSERT_EQ(Exec(cur_, "{call twice(21)}"), 0) << Join(Errors(cur_));
  EXPECT_THAT(Lines(FetchAll(cur_)), ElementsAre("42"));
}

}  // namespace
}  // namespace inftest
