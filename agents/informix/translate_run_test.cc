// Translated statements run on the embedded-SQL stand-in and give ODBC's values.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "agents/informix/esql_layer.h"
#include "agents/informix/inf_translate.h"
#include "platform/esql/esql_fixture.h"

namespace {

// Runs ODBC statements end to end: each is translated by INF_Request, prepared and fetched through
// the embedded-SQL layer, and its first column is compared as text. SetUp gives every test its own
// temporary database directory with table t, two rows and the procedure twice; TearDown leaves the
// database and deletes the directory. The helper rows() goes through prepare, cursor, fetch and
// release in that order, using the fixed names ST and CN, so it must free both before the next
// statement.
class TranslateRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/inf_translate_run_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    // The variable must name the directory before the first database call, which creates its files
    // there.
    setenv(ESQL_DIR_VARIABLE, dir_.c_str(), 1);
    ASSERT_EQ(esql_fixture_create_database("db", ESQL_LOGGING), 0);
    ASSERT_EQ(_connect_database("db"), 0);
    ASSERT_EQ(_execute_immediate("CREATE TABLE t (k INTEGER, x FLOAT, s VARCHAR(10), d DATE)"), 0);
    ASSERT_EQ(_execute_immediate("INSERT INTO t VALUES (1, 1.2, 'ab', DATETIME(1996-01-14) YEAR TO DAY)"), 0);
    ASSERT_EQ(_execute_immediate("INSERT INTO t VALUES (2, -1.5, 'c''d', DATETIME(2000-02-29) YEAR TO DAY)"), 0);
    // The filter k = 1 keeps the result to one row, so twice(21) gives the single value 42.
    ASSERT_EQ(esql_fixture_register_procedure("db", "twice", 1, "SELECT 2 * ? AS v FROM t WHERE k = 1"), 0);
  }
  void TearDown() override {
    sqlexit();
    std::string command = "rm -rf " + dir_;
    ASSERT_EQ(system(command.c_str()), 0);
  }
  // The first column of every row, as text, of the client's statement after translation.
  std::vector<std::string> rows(const char *statement) {
    std::vector<std::string> out;
    Request request{};
    EXPECT_EQ(INF_Request(&request, statement), 0) << statement;
    if (request.translated == nullptr) return out;
    EXPECT_EQ(_prepare_statement("ST", request.translated), 0) << request.translated << ": " << sqlca.sqlcode;
    // The translated text belongs to the request, so it is released only after the prepare has
    // read it.
    Request_Done(&request);
    // A failure here gives an empty list, which then differs from the expected rows.
    if (_create_cursor("ST", "CN") != 0 || _open_cursor("CN", nullptr) != 0) return out;
    char value[64];
    short indicator = 0;
    struct sqlda *into = _allocate_sqlda(1);
    into->sqlvar[0].sqllen = sizeof value;
    into->sqlvar[0].sqldata = value;
    into->sqlvar[0].sqlind = &indicator;
    while (_fetch_cursor("CN", into) == 0) out.push_back(indicator == -1 ? "NULL" : value);
    _free_sqlda(into);
    _close_cursor("CN");
    _free_cursor("CN");
    _free_statement("ST");
    return out;
  }
  std::string dir_;
};

// The two values of x, 1.2 and -1.5, tell the roundings apart: ceiling gives 2.0 and -1.0, floor
// 1.0 and -2.0, and conversion to integer cuts toward zero, 1.0 and -1.0.
TEST_F(TranslateRun, FunctionsDatesConversionsAndCalls) {
  struct Case {
    const char *statement;
    std::vector<std::string> expected;
  } cases[] = {
      // 1996-01-14 was a Sunday: ODBC counts it 1.
      {"SELECT {fn dayofweek(d)}, k FROM t ORDER BY k", {"1", "3"}},
      {"SELECT {fn ceiling(x)}, k FROM t ORDER BY k", {"2.0", "-1.0"}},
      {"SELECT {fn floor(x)}, k FROM t ORDER BY k", {"1.0", "-2.0"}},
      {"SELECT {fn concat(s, '|x,y')}, k FROM t ORDER BY k", {"ab|x,y", "c'd|x,y"}},
      {"SELECT {fn CONVERT(x, SQL_INTEGER)}, k FROM t ORDER BY k", {"1.0", "-1.0"}},
      {"SELECT {fn year(d)}, k FROM t WHERE d = {d '2000-02-29'}", {"2000"}},
      {"SELECT k FROM t WHERE d > {ts '1999-12-31 23:59:59.5'}", {"2"}},
      {"SELECT {fn month(d)}, k FROM t ORDER BY k", {"1", "2"}},
      {"SELECT k FROM t WHERE  --(* VENDOR(Microsoft), PRODUCT(ODBC) d '1996-01-14' *)--  = d", {"1"}},
      {"{call twice(21)}", {"42"}},
  };
  for (const Case &c : cases) EXPECT_EQ(rows(c.statement), c.expected) << c.statement;
}

}  // namespace
