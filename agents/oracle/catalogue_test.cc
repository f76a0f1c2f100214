// The catalogue templates expanded, translated and run on the client stand-in, and the describe
// mapping applied to what the stand-in describes.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agents/oracle/oracle_sql.h"
#include "platform/oci/oci_test_util.h"

namespace {

// Shared set-up for the catalogue tests. Build turns a template and its arguments into the SQL the
// client library sees, and Catalog runs that SQL, so the tests check the templates without a
// driver cursor. No retyping or post-fetch hook is applied, so expected rows are the raw template
// output.
class Catalogue : public OciFixture {
 protected:
  void SetUp() override {
    // The base set-up goes first because Run needs the logon it makes.
    OciFixture::SetUp();
    // The columns cover the cases the columns template must tell apart: a number with and without
    // scale, a FLOAT, a text, a date, and both NOT NULL and nullable columns. Changing them
    // changes the expected rows of several cases below.
    ASSERT_EQ(Run("CREATE TABLE dept (no NUMBER(4) PRIMARY KEY, name VARCHAR2(14) NOT NULL, "
                  "budget NUMBER(10,2), f FLOAT, started DATE)"),
              0);
    // Gives the statistics case a second unique index beside the one behind the primary key, so
    // the row order is checked as well.
    ASSERT_EQ(Run("CREATE UNIQUE INDEX dept_name ON dept (name)"), 0);
    // The quote in the name tests that a doubled quote in an argument reaches the right table.
    ASSERT_EQ(Run("CREATE TABLE \"O'BRIEN\" (x NUMBER)"), 0);
    ASSERT_EQ(Run("CREATE VIEW dept_names AS SELECT name FROM dept"), 0);
  }

  // Expands a template with its arguments and translates it as the driver does.
  std::string Build(const SqlTemplate *tmpl, std::vector<const char *> args) {
    // All copies are made before a pointer into them is taken. Growing the vector may move its
    // strings, and a short string's characters move with it, so pointers taken in the first loop
    // could dangle. A null argument gets an empty copy, which keeps the indexes of both loops
    // equal.
    std::vector<std::string> copies;
    for (const char *a : args) copies.emplace_back(a != nullptr ? a : "");
    std::vector<char *> pointers;
    for (size_t i = 0; i < args.size(); ++i) {
      // A null argument stays null here, so the template sees a missing argument and not an empty
      // one.
      pointers.push_back(args[i] != nullptr ? &copies[i][0] : nullptr);
    }
    mpl_pool pool;
    mpl_init(&pool);
    BuildSQLDynamic(&pool, tmpl, pointers.data(), static_cast<int>(pointers.size()));
    // The expansion lives in the pool, so it is copied out before mpl_destroy.
    std::string expanded = static_cast<char *>(mpl_finish(&pool));
    mpl_destroy(&pool);
    Request request{};
    int code = ORA_Request(&request, expanded.c_str());
    // The translated text is copied before Request_Done ends the request that holds it.
    std::string translated = request.translated != nullptr ? request.translated : "";
    Request_Done(&request);
    // The code is checked after the clean-up, so a failed translation still releases the request.
    // EXPECT is used because ASSERT cannot return from a function with a result.
    EXPECT_EQ(code, 0) << expanded;
    return translated;
  }

  // Runs a catalogue statement; answers the first failure and fills the rows.
  int Catalog(const std::string &sql, std::vector<std::string> *rows) {
    OciCursorArea cda = Open();
    // This parse exists to get the error code, for example 942 for a table that does not exist.
    // Query then runs the same text again for the rows. On failure rows is left as the caller
    // passed it.
    int rc = oparse(&cda, sql.c_str(), -1, 1, 1);
    if (rc != 0) {
      oclose(&cda);
      return rc;
    }
    *rows = Query(sql);
    oclose(&cda);
    return 0;
  }
};

// Each case names a template, its arguments in template order, the expected code and the expected
// rows. The "view" cases expect 942 because they read tables that SetUp does not create.
TEST_F(Catalogue, EveryTemplateRunsOnTheFixture) {
  struct Case {
    const char *name;
    const SqlTemplate *tmpl;
    // Arguments are given as the driver would pass them after quoting, hence O''BRIEN with the
    // quote already doubled and 'VIEW' with its quotes in place.
    std::vector<const char *> args;
    int code;
    // One string per row, with the values joined by bars and nulls written as NULL. The order
    // counts. BUDGET, a NUMBER(10,2), gives precision 10, length 22 and scale 2.
    std::vector<std::string> rows;
  } cases[] = {
      {"tables", _sql_SQLTables, {nullptr, "CLERK", "DEPT%", nullptr}, 0,
       {"NULL|CLERK|DEPT|TABLE|NULL", "NULL|CLERK|DEPT_NAMES|VIEW|NULL"}},
      {"tables by type", _sql_SQLTables, {nullptr, "CLERK", "%", "'VIEW'"}, 0,
       {"NULL|CLERK|DEPT_NAMES|VIEW|NULL"}},
      {"tables quoted", _sql_SQLTables, {nullptr, "CLERK", "O''BRIEN", nullptr}, 0,
       {"NULL|CLERK|O'BRIEN|TABLE|NULL"}},
      {"enum qualifier", _sql_SQLTablesEnumQualifier, {}, 0, {}},
      {"enum owner", _sql_SQLTablesEnumOwner, {}, 0,
       {"NULL|CLERK|NULL|NULL|NULL", "NULL|SYS|NULL|NULL|NULL"}},
      {"enum type", _sql_SQLTablesEnumType, {}, 0,
       {"NULL|NULL|NULL|SYSTEM TABLE|NULL", "NULL|NULL|NULL|SYSTEM VIEW|NULL",
        "NULL|NULL|NULL|TABLE|NULL", "NULL|NULL|NULL|VIEW|NULL"}},
      {"columns", _sql_SQLColumns, {nullptr, "CLERK", "DEPT", "%", "1"}, 0,
       {"NULL|CLERK|DEPT|NO|0|NUMBER|4|22|0|10|0|NULL",
        "NULL|CLERK|DEPT|NAME|0|VARCHAR2|0|14|NULL|NULL|0|NULL",
        "NULL|CLERK|DEPT|BUDGET|0|NUMBER|10|22|2|10|1|NULL",
        "NULL|CLERK|DEPT|F|0|FLOAT|126|22|NULL|2|1|NULL",
        "NULL|CLERK|DEPT|STARTED|0|DATE|0|7|NULL|NULL|1|NULL"}},
      {"statistics", _sql_SQLStatistics, {nullptr, "CLERK", "DEPT", "UNIQUE"}, 0,
       {"NULL|CLERK|DEPT|0|CLERK|DEPT_NAME|3|1|NAME|A|NULL|NULL",
        "NULL|CLERK|DEPT|0|CLERK|SYS_C_DEPT|3|1|NO|A|NULL|NULL"}},
      {"primary keys", _sql_SQLPrimaryKeys, {nullptr, "CLERK", "DEPT"}, 0,
       {"NULL|CLERK|DEPT|NO|1"}},
      {"foreign keys", _sql_SQLForeignKeys, {nullptr, "", "", nullptr, "", ""}, 0, {}},
      {"special columns", _sql_SQLSpecialColumns, {nullptr, "CLERK", "DEPT", "ROWID"}, 0,
       {"2|ROWID|1|CHARACTER|NULL|18|0|1|1|1| | | "}},
      {"special columns, no table", _sql_SQLSpecialColumns, {nullptr, "", "NOSUCH", "ROWID"}, 0, {}},
      {"special columns, other kind", _sql_SQLSpecialColumns, {nullptr, "", "DEPT", ""}, 0, {}},
      {"procedures", _sql_SQLProcedures, {nullptr, "", "%"}, 0, {}},
      {"procedure columns", _sql_SQLProcedureColumns, {nullptr, "", "", ""}, 0, {}},
      {"table privileges", _sql_SQLTablePrivileges, {nullptr, "CLERK", "DEPT"}, 0, {}},
      {"column privileges", _sql_SQLColumnPrivileges, {nullptr, "CLERK", "DEPT", "%"}, 0, {}},
      {"view primary keys", _sql_SQLIntPrimaryKeys, {nullptr, "CLERK", "DEPT"}, 942, {}},
      {"view foreign keys", _sql_SQLIntForeignKeys, {nullptr, "", "DEPT", nullptr, "", ""}, 942, {}},
      {"view special columns", _sql_SQLIntSpecialColumns, {nullptr, "", "DEPT", "ROWID"}, 942, {}},
      {"view procedures", _sql_SQLIntProcedures, {nullptr, "", "%"}, 942, {}},
      {"view procedures, no count", _sql_SQLIntProceduresNoCount, {nullptr, "", "%"}, 942, {}},
      {"view procedure columns", _sql_SQLIntProcedureColumns, {nullptr, "", "%", ""}, 942, {}},
  };
  for (const Case &c : cases) {
    // Adds the case name to a failure message, since all cases share the same check lines.
    SCOPED_TRACE(c.name);
    std::string sql = Build(c.tmpl, c.args);
    std::vector<std::string> rows;
    EXPECT_EQ(Catalog(sql, &rows), c.code) << sql;
    // Rows are compared only for statements expected to run; the others have none to compare.
    if (c.code == 0) {
      EXPECT_EQ(rows, c.rows) << sql;
    }
  }
}

// Creates one of the tables the view templates read, so the primary key template that gives 942
// above now runs.
TEST_F(Catalogue, ViewTemplatesReadTheSitesViews) {
  ASSERT_EQ(Run("CREATE TABLE CORVANE$SQL_PRIMARY_KEYS (TABLE_QUALIFIER VARCHAR2(1), "
                "TABLE_OWNER VARCHAR2(30), TABLE_NAME VARCHAR2(30), COLUMN_NAME VARCHAR2(30), "
                "KEY_SEQ NUMBER)"),
            0);
  ASSERT_EQ(Run("INSERT INTO CORVANE$SQL_PRIMARY_KEYS VALUES (NULL, 'CLERK', 'DEPT', 'NO', 1)"), 0);
  ASSERT_EQ(ocom(&lda_), 0);
  std::vector<std::string> rows;
  // The owner CL% finds CLERK, which shows that the owner is matched as a pattern.
  ASSERT_EQ(Catalog(Build(_sql_SQLIntPrimaryKeys, {nullptr, "CL%", "DEPT"}), &rows), 0);
  EXPECT_EQ(rows, std::vector<std::string>{"NULL|CLERK|DEPT|NO|1"});
}

// Every scalar function and conversion the translation writes runs on the stand-in.
TEST_F(Catalogue, EveryTranslatedFunctionRuns) {
  // A case is the text inside an {fn ...} escape and its expected result. Results that depend on
  // the clock have no fixed text, so their length is checked instead: 10 characters for curdate(),
  // 19 for now().
  struct Case {
    const char *call;
    const char *expected;  // nullptr: only the length is checked
    size_t length;
  } cases[] = {
      {"abs(-2)", "2", 0}, {"ascii('A')", "65", 0}, {"ceiling(1.2)", "2", 0}, {"char(65)", "A", 0},
      {"concat('a', 'b')", "ab", 0}, {"cos(0)", "1", 0}, {"cot(1)", ".6420926159343306", 0},
      {"curdate()", nullptr, 10}, {"curtime()", nullptr, 8},
      {"dayname({d '1996-01-31'})", "WEDNESDAY", 0},
      {"dayofmonth({d '1996-01-31'})", "31", 0}, {"dayofweek({d '1996-01-31'})", "4", 0},
      {"dayofyear({d '1996-02-01'})", "32", 0}, {"degrees(0)", "0", 0}, {"exp(0)", "1", 0},
      {"floor(-1.5)", "-2", 0}, {"hour({ts '1996-01-31 08:05:07'})", "8", 0},
      {"ifnull(NULL, 'x')", "x", 0}, {"insert('abcdef', 2, 3, 'X')", "aXef", 0},
      {"lcase('AB')", "ab", 0}, {"left('abc', 2)", "ab", 0}, {"length('abc')", "3", 0},
      {"locate('b', 'abcb')", "2", 0}, {"log(1)", "0", 0}, {"log10(100)", "2", 0},
      {"ltrim('  a')", "a", 0}, {"minute({ts '1996-01-31 08:05:07'})", "5", 0},
      {"mod(7, 3)", "1", 0}, {"month({d '1996-01-31'})", "1", 0},
      {"monthname({d '1996-01-31'})", "JANUARY  ", 0}, {"now()", nullptr, 19},
      {"pi()", "3.14159265358979", 0}, {"power(2, 3)", "8", 0},
      {"quarter({d '1996-05-01'})", "2", 0}, {"radians(0)", "0", 0},
      {"repeat('ab', 2)", "abab", 0}, {"replace('abc', 'b', 'x')", "axc", 0},
      {"right('abc', 2)", "bc", 0}, {"round(2.4)", "2", 0}, {"rtrim('a  ')", "a", 0},
      {"second({ts '1996-01-31 08:05:07'})", "7", 0}, {"sign(-3)", "-1", 0}, {"sin(0)", "0", 0},
      {"soundex('Robert')", "R163", 0}, {"space(3)", "   ", 0}, {"sqrt(16)", "4", 0},
      {"substring('abcdef', 2, 3)", "bcd", 0}, {"tan(0)", "0", 0},
      {"truncate(3.7, 0)", "3", 0}, {"ucase('ab')", "AB", 0}, {"user()", "CLERK", 0},
      {"week({d '1996-01-31'})", "5", 0}, {"year({d '1996-01-31'})", "1996", 0},
      {"convert('12', SQL_INTEGER)", "12", 0}, {"convert('12.5', SQL_DOUBLE)", "12.5", 0},
      {"convert(12, SQL_CHAR)", "12", 0}, {"convert('ab', SQL_BINARY)", "ab", 0},
      {"convert('1996-01-31', SQL_DATE)", "1996-01-31 00:00:00", 0},
      {"convert('1996-01-31 08:05:07', SQL_TIMESTAMP)", "1996-01-31 08:05:07", 0},
      {"convert('08:05:07', SQL_TIME)", nullptr, 19},
  };
  // Collects the tested function names for the completeness check after the loop.
  std::vector<std::string> names;
  for (const Case &c : cases) {
    std::string call = c.call;
    // Keeps the text before the first parenthesis, so "left('abc', 2)" gives "left".
    names.push_back(call.substr(0, call.find('(')));
    Request request{};
    std::string text = "SELECT {fn " + call + "} FROM DUAL";
    ASSERT_EQ(ORA_Request(&request, text.c_str()), 0) << text;
    std::string sql = request.translated;
    Request_Done(&request);
    std::vector<std::string> rows = Query(sql);
    // ASSERT stops here on an empty result, because the checks below read rows[0].
    ASSERT_EQ(rows.size(), 1u) << sql;
    if (c.expected != nullptr) {
      EXPECT_EQ(rows[0], c.expected) << sql;
    } else {
      EXPECT_EQ(rows[0].size(), c.length) << sql;
    }
  }
  // A function in the translation table without a case above fails here, so a new table row needs
  // a new case. Names are compared exactly, including their case.
  for (const KeywordEntry &row : KeywordTranslationTable) {
    EXPECT_NE(std::find(names.begin(), names.end(), row.name), names.end()) << row.name;
  }
}

// Describes one column of each kind and checks the SQL type, C type, precision and transfer length
// the driver derives. The statement is only parsed, as no rows are needed.
TEST_F(Catalogue, DescribedTypesThroughTheDriverMapping) {
  ASSERT_EQ(Run("CREATE TABLE kinds (v VARCHAR2(10), n5 NUMBER(5), n10 NUMBER(10), n NUMBER, "
                "f126 FLOAT(126), f49 FLOAT(49), d DATE, r RAW(8), c CHAR(3), l LONG)"),
            0);
  // Entry i belongs to column i + 1 of the select list, so both must change together. The second
  // entry, NUMBER(5), is type 4 in 4 bytes, while the third, NUMBER(10), is type 3 in 16 bytes.
  // The last two are COUNT(*) and ROWID.
  struct Expect {
    sqltype_t sqltype;
    ctype_t ctype;
    uns32 precision;
    uns32 transfer;
  } expect[] = {
      {12, 19, 10, 16}, {4, 5, 5, 4},   {3, 19, 10, 16}, {3, 19, 0, 40},  {3, 19, 38, 40},
      {8, 10, 15, 8},   {11, 13, 19, 16}, {-3, 22, 16, 8}, {1, 1, 3, 3},  {-1, 15, 2147483646, 0},
      {4, 5, 10, 4},    {1, 1, 18, 18},
  };
  OciCursorArea cda = Open();
  ASSERT_EQ(oparse(&cda, "SELECT v, n5, n10, n, f126, f49, d, r, c, l, COUNT(*), ROWID FROM kinds "
                         "GROUP BY v, n5, n10, n, f126, f49, d, r, c, l, ROWID",
                   -1, 1, 1),
            0);
  for (int i = 0; i < 12; ++i) {
    // name_length goes in as the size of the name buffer and comes back as the length of the name,
    // so it is set to 41 again for each column.
    int32_t size, display, name_length = 41;
    int16_t type, precision, scale, nulls;
    char name[41];
    // odescr counts columns from 1, hence i + 1.
    ASSERT_EQ(odescr(&cda, i + 1, &size, &type, name, &name_length, &display, &precision, &scale,
                     &nulls),
              0);
    OraDescribed d{name, name_length, type, size, display, precision, scale, nulls};
    Coldesc c;
    OraDescribeToColdesc(&d, 0, &c);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.sqltype, expect[i].sqltype);
    EXPECT_EQ(c.ctype, expect[i].ctype);
    EXPECT_EQ(c.precision, expect[i].precision);
    EXPECT_EQ(c.transfer_length, expect[i].transfer);
  }
  oclose(&cda);
}

}  // namespace
