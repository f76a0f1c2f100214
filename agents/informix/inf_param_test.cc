// The Informix driver's parameters and information answers, the database switch, the conversion
// table, NativeSQL and the initial SQL file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "agents/informix/inf_test_env.h"
#include "dbsv/agent.h"
#include "platform/esql/esql_fixture.h"
#include "testing/qor_files.h"

namespace inftest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The tests call the driver through its operation table, as an agent would, over small fixture
// databases made for each case. Two helpers read one parameter each and check the answer code, so
// most checks fit on one line. Expected codes appear as plain numbers: 1 for not supported, 21 for
// an invalid handle or argument, 43 for not capable and 75 for an option that was changed. Driver
// state is shared by the whole process, so the order of opening, switching and closing matters
// within a test.
class Parameters : public InfTest {
 protected:
  std::string Text(handle_t handle, unsigned item) {
    char buffer[256] = {0};
    uns16 length = 0;
    EXPECT_EQ(dbi_.ops->GetDrvParameter(handle, DP_INFO_STRING(item), buffer, sizeof buffer, &length), 0) << item;
    EXPECT_EQ(length, strlen(buffer));
    return buffer;
  }
  // The odd starting value shows up in the result if the driver reports success without writing.
  // Passing code hands the check of the answer to the caller, which is how the refusals are
  // tested.
  sgn32 Number(handle_t handle, uns32 id, int *code = nullptr) {
    sgn32 value = -12345;
    uns16 length = 0;
    int answer = dbi_.ops->GetDrvParameter(handle, id, &value, 4, &length);
    if (code != nullptr) *code = answer;
    else EXPECT_EQ(answer, 0) << std::hex << id;
    return value;
  }
};

TEST_F(Parameters, InformationOnSeAndOnLine) {
  // The ANSI case has no logging flag and still expects transactions, with isolation 4; the plain
  // database expects none, with isolation 1.
  struct Case {
    int flags;
    const char *server;
    sgn32 isolation, capable, index_columns, index_size, quoted_case;
    const char *keywords;
  } cases[] = {{0, "Informix 7 SE", 1, 0, 8, 120, 4, ""},
               {ESQL_LOGGING | ESQL_ONLINE, "Informix 7 Online", 2, 1, 16, 255, 4, ""},
               {ESQL_ANSI, "Informix 7 SE", 4, 1, 8, 120, 3, "INT,REAL"}};
  for (const Case &c : cases) {
    // Each round needs a different database while the process holds only one, so the driver is
    // reset and the old server handle forgotten before the next open.
    INF_ResetForTests();
    server_ = 0;
    std::string name = "db" + std::to_string(c.flags);
    MakeDatabase(name, c.flags);
    handle_t con = 0;
    ASSERT_EQ(Open(name, &con), 0);
    EXPECT_EQ(Text(con, 13), c.server);
    EXPECT_EQ(Text(con, 16), name);
    EXPECT_EQ(Text(con, 17), "INFORMIX");
    EXPECT_EQ(Text(con, 89), c.keywords);
    EXPECT_EQ(Number(con, DP_INFO_INTEGER(26)), c.isolation);
    EXPECT_EQ(Number(con, DP_INFO_INTEGER(72)), c.isolation);
    EXPECT_EQ(Number(con, DP_INFO_INTEGER(46)), c.capable);
    EXPECT_EQ(Number(con, DP_INFO_INTEGER(98)), c.index_columns);
    EXPECT_EQ(Number(con, DP_INFO_INTEGER(102)), c.index_size);
    EXPECT_EQ(Number(con, DP_INFO_INTEGER(93)), c.quoted_case);
  }
}

TEST_F(Parameters, FixedInformationMatchesTheOdbcConstants) {
  MakeDatabase("d", 0);
  handle_t con = 0;
  ASSERT_EQ(Open("d", &con), 0);
  // ODBC 2 information types (sqlext.h numbers) and the driver's answers.
  EXPECT_EQ(Text(con, 10 /*SQL_ODBC_VER*/), "02.50.0000");
  EXPECT_EQ(Text(con, 7 /*SQL_DRIVER_VER*/), "1.00.0000");
  EXPECT_EQ(Text(con, 18 /*SQL_DBMS_VER*/), "07.00.0101");
  EXPECT_EQ(Text(con, 25 /*SQL_DATA_SOURCE_READ_ONLY*/), "N");
  EXPECT_EQ(Text(con, 41 /*SQL_QUALIFIER_NAME_SEPARATOR*/), ".");
  EXPECT_EQ(Text(con, 14 /*SQL_SEARCH_PATTERN_ESCAPE*/), "\\");
  EXPECT_EQ(Text(con, 77 /*SQL_DRIVER_ODBC_VER*/), "02.50");
  EXPECT_EQ(Number(con, DP_INFO_INTEGER(8 /*SQL_FETCH_DIRECTION*/)), 191);
  EXPECT_EQ(Number(con, DP_INFO_INTEGER(49 /*SQL_NUMERIC_FUNCTIONS*/)), 0xd1ef7f);
  EXPECT_EQ(Number(con, DP_INFO_INTEGER(52 /*SQL_TIMEDATE_FUNCTIONS*/)), 0x1f2f);
  EXPECT_EQ(Number(con, DP_INFO_INTEGER(53 /*SQL_CONVERT_BIGINT*/)), 0x63ff);
  EXPECT_EQ(Number(con, DP_INFO_INTEGER(82 /*SQL_BOOKMARK_PERSISTENCE*/)), 74);
  // Type 100 is not listed but lies below 115, so it answers the empty value of whichever kind is
  // asked.
  EXPECT_EQ(Number(con, DP_INFO_INTEGER(100)), 0);
  EXPECT_EQ(Text(con, 100), "");
  int code = 0;
  // 115 is the first type past the limit and is refused instead of answered empty.
  Number(con, DP_INFO_INTEGER(115), &code);
  EXPECT_EQ(code, 1);
  // Capabilities and options.
  EXPECT_EQ(Number(con, DP_CAP_1), 146924);
  EXPECT_EQ(Number(con, DP_CAP_BIND_DESCRIPTIONS), 1);
  EXPECT_EQ(Number(con, DP_CAP_PARAM_ARRAYS), 0);
  Number(con, DP_CAP_OUTPUT_PARAMS, &code);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(Number(con, DP_OPT_AUTOCOMMIT), 1);
  sgn32 off = 0;
  ASSERT_EQ(dbi_.ops->SetDrvParameter(con, DP_OPT_AUTOCOMMIT, &off), 0);
  EXPECT_EQ(Number(con, DP_OPT_AUTOCOMMIT), 0);
  // Servers answer nothing; wrong handles 21.
  Number(server_, DP_MAKE(1, 2, 1, 1), &code);
  EXPECT_EQ(code, 1);
  // Setting on a server answers 43 where reading answers 1; both accept the handle first.
  EXPECT_EQ(dbi_.ops->SetDrvParameter(server_, DP_MAKE(1, 2, 3, 1), &off), 43);
  // Flipping bits turns a valid handle into one that validation must refuse.
  Number(con ^ 0x30000u, DP_OPT_AUTOCOMMIT, &code);
  EXPECT_EQ(code, 21);
  // A null buffer and a null length are both allowed, and the call still succeeds.
  EXPECT_EQ(dbi_.ops->GetDrvParameter(con, DP_INFO_INTEGER(8), nullptr, 0, nullptr), 0);
}

TEST_F(Parameters, CursorOptions) {
  MakeDatabase("d", 0);
  handle_t con = 0;
  ASSERT_EQ(Open("d", &con), 0);
  handle_t cur = NewCursor(con);
  sgn32 value = 500;
  // 500 is cut to the cap of 100, and 75 tells the client that its value was changed.
  EXPECT_EQ(dbi_.ops->SetDrvParameter(cur, DP_STMT_OPTION(9), &value), 75);
  EXPECT_EQ(Number(cur, DP_STMT_OPTION(9)), 100);
  value = 10;
  EXPECT_EQ(dbi_.ops->SetDrvParameter(cur, DP_STMT_OPTION(8), &value), 75);
  EXPECT_EQ(Number(cur, DP_STMT_OPTION(8)), 0);
  EXPECT_EQ(dbi_.ops->SetDrvParameter(cur, DP_STMT_OPTION(4), &value), 43);
  // Option 13 cannot be set, yet reading it further down gives 0; option 4 can be neither set nor
  // read.
  EXPECT_EQ(dbi_.ops->SetDrvParameter(cur, DP_STMT_OPTION(13), &value), 43);
  value = 2;  // dynamic: scroll options 3 offer forward-only and keyset-driven
  int answer = dbi_.ops->SetDrvParameter(cur, DP_STMT_OPTION(6), &value);
  EXPECT_EQ(answer, 75);
  // The replacement chosen by the driver, 1, is what was stored, not the 2 that was asked for.
  EXPECT_EQ(Number(cur, DP_STMT_OPTION(6)), 1);
  value = 1;
  EXPECT_EQ(dbi_.ops->SetDrvParameter(cur, DP_STMT_OPTION(2), &value), 0);
  EXPECT_EQ(Number(cur, DP_STMT_OPTION(2)), 1);
  EXPECT_EQ(Number(cur, DP_STMT_OPTION(13)), 0);
  int code = 0;
  Number(cur, DP_STMT_OPTION(4), &code);
  EXPECT_EQ(code, 1);
}

TEST_F(Parameters, QualifierSwitch) {
  MakeDatabase("one", 0);
  MakeDatabase("two", ESQL_ONLINE);
  handle_t con = 0;
  ASSERT_EQ(Open("one", &con), 0);
  // The text itself arrives as the value.
  EXPECT_EQ(dbi_.ops->SetDrvParameter(con, DP_OPT_QUALIFIER, const_cast<char *>("missing")), 6);
  // The failed switch disconnected first, so this proves that the driver went back to the previous
  // database.
  EXPECT_STREQ(_current_database, "one");
  EXPECT_EQ(Text(con, 16), "one");
  // The queued message is the one of the failed switch; the successful reconnect after it did not
  // replace it.
  EXPECT_THAT(Errors(con).at(0), HasSubstr("(-329)"));
  EXPECT_EQ(dbi_.ops->SetDrvParameter(con, DP_OPT_QUALIFIER, nullptr), 21);
  // With another connection sharing the database nothing changes.
  handle_t other = 0;
  ASSERT_EQ(Open("one", &other), 0);
  // Two open connections share the database now, so the switch is refused before anything is
  // disconnected.
  EXPECT_EQ(dbi_.ops->SetDrvParameter(con, DP_OPT_QUALIFIER, const_cast<char *>("two")), 43);
  EXPECT_STREQ(_current_database, "one");
  ASSERT_EQ(dbi_.ops->EndConnect(other), 0);
  // After the other connection ended the count is back to one, and the same switch goes through.
  EXPECT_EQ(dbi_.ops->SetDrvParameter(con, DP_OPT_QUALIFIER, const_cast<char *>("two")), 0);
  EXPECT_EQ(Text(con, 16), "two");
  // The product name follows the flags of the new database, which shows that answers are not kept
  // from the first open.
  EXPECT_EQ(Text(con, 13), "Informix 7 Online");
}

TEST_F(Parameters, OpTableAndNativeSql) {
  MakeDatabase("d", 0);
  handle_t con = 0;
  ASSERT_EQ(Open("d", &con), 0);
  OpTable table{};
  table.kind = 1;
  ASSERT_EQ(dbi_.ops->GetOpTable(con, &table), 0);
  // The count is checked before the rows are indexed; the first and last rows then show that the
  // whole table arrived.
  ASSERT_EQ(table.count, 8u);
  EXPECT_EQ(table.rows[0].max_length, 32767u);
  EXPECT_EQ(table.rows[7].ctype, -2);
  EXPECT_EQ(table.rows[7].conversion_mask, 0x2a3000u);
  table.kind = 2;
  EXPECT_EQ(dbi_.ops->GetOpTable(con, &table), 43);
  EXPECT_EQ(dbi_.ops->GetOpTable(con ^ 0x10000u, &table), 21);
  // The cases cover a date literal, a function, a procedure call without parentheses and a
  // conversion. The two blanks before today are part of the expected text.
  struct Case {
    const char *in;
    const char *out;
  } cases[] = {
      {"SELECT * FROM t WHERE d = {d '1996-01-15'}", "SELECT * FROM t WHERE d = DATETIME(1996-01-15) YEAR TO DAY"},
      {"SELECT {fn curdate()} FROM t", "SELECT  today FROM t"},
      {"{call proc}", "execute procedure proc()"},
      {"SELECT {fn CONVERT(c, SQL_INTEGER)} FROM t", "SELECT trunc(c) FROM t"},
  };
  for (const Case &c : cases) {
    char buffer[256];
    uns16 length = 0;
    ASSERT_EQ(dbi_.ops->NativeSQL(con, c.in, buffer, sizeof buffer, &length), 0) << c.in;
    EXPECT_STREQ(buffer, c.out);
    EXPECT_EQ(length, strlen(c.out));
  }
  char small[8];
  uns16 length = 0;
  // Eight bytes hold seven characters and the terminator, so the text ends after "SELECT " and the
  // answer is the truncation code 19.
  EXPECT_EQ(dbi_.ops->NativeSQL(con, "SELECT a FROM t", small, sizeof small, &length), 19);
  EXPECT_STREQ(small, "SELECT ");
  EXPECT_EQ(dbi_.ops->NativeSQL(con ^ 0x10000u, "SELECT a FROM t", small, sizeof small, &length), 21);
  // A statement that the translation refuses returns the translation's own code, here 68.
  EXPECT_EQ(dbi_.ops->NativeSQL(con, "SELECT 1", small, sizeof small, &length), 68);
}

TEST_F(Parameters, InitialSqlFile) {
  MakeDatabase("d", 0);
  std::string path = dir_ + "/init";
  std::string long_value(600, 'v');
  // The file mixes a comment, a blank line, a statement over three lines, a line of more than 600
  // characters and an insert into a missing table, followed by one more valid insert.
  qor_write_file(path + ".sql",
                 "# set up\n\n  CREATE TABLE t (a INTEGER,\n  b VARCHAR(255),\n c TEXT) ;\n"
                 "INSERT INTO t VALUES (1, 'x', '" + long_value + "');\n"
                 "INSERT INTO nosuch VALUES (1);\n"
                 "INSERT INTO t VALUES (2, 'y', 'z');\n");
  EXPECT_EQ(ExecuteSQLstatementsFromFile("missing/file"), -1);
  std::string name = path;
  // The global points into name, so the string has to stay alive until Open has run the file.
  f_initSQL = &name[0];  // "sql" is added to a name without extension
  handle_t con = 0;
  ASSERT_EQ(Open("d", &con), 0);
  // Row 2 comes after the failing insert, so its presence proves that execution went on; the
  // length 600 proves that the long line was not cut.
  EXPECT_THAT(Sqlite3("d", "SELECT a, b, length(c) FROM t ORDER BY a;"), ElementsAre("1|x|600", "2|y|1"));
  // Cleared so that later opens in this process do not run the file again.
  f_initSQL = nullptr;
  qor_write_file(path + ".sql", "INSERT INTO t VALUES (3, 'w', 'w');\nINSERT INTO t\n");
  EXPECT_EQ(ExecuteSQLstatementsFromFile(path.c_str()), -1);
  // The unterminated insert made the call answer -1, but the complete statement before it was
  // stored: two rows plus one makes three.
  EXPECT_THAT(Sqlite3("d", "SELECT count(*) FROM t;"), ElementsAre("3"));
}

}  // namespace
}  // namespace inftest
