// The driver's information answers read with the ODBC header's own names and bit masks, so a
// client compiled against sqlext.h reads them as the numbers mean there.
#define ODBCVER 0x0250
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "driver.h"
#include "platform/esql/esql_fixture.h"

// Declared by hand with C linkage. A C symbol carries no parameter types, so the linker won't
// notice if either signature drifts from its definition.
extern "C" void INF_ResetForTests(void);
extern "C" int sqlexit(void);

namespace {

// Open is a helper and not SetUp because the logging flags differ by test. A test calls it before
// Number or Text, which both read through con_.
class OdbcInformation : public ::testing::Test {
 protected:
  void Open(int flags) {
    INF_ResetForTests();
    // A writable array, since mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/qor-infinfo-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The final 1 overwrites the value left by an earlier Open, whose directory TearDown has since
    // removed.
    setenv(ESQL_DIR_VARIABLE, dir_.c_str(), 1);
    ASSERT_EQ(esql_fixture_create_database("d", flags), 0);
    ASSERT_EQ(DRV_Init(&dbi_), 0);
    handle_t server = 0;
    ASSERT_EQ(dbi_.ops->Server(nullptr, &server), 0);
    Connect record{};
    record.database = const_cast<char *>("d");
    ASSERT_EQ(dbi_.ops->Connect(server, &record, &con_), 0);
  }
  // Runs after each test, and once by hand inside IsolationByLoggingMode. It removes only the
  // directory dir_ names at that moment.
  void TearDown() override {
    INF_ResetForTests();
    sqlexit();
    std::string command = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(command.c_str()), 0);
  }
  // Starts from -1 because 0 is a real answer (SQL_TC_NONE): a value the driver left unwritten
  // would otherwise pass for it.
  sgn32 Number(unsigned type) {
    sgn32 value = -1;
    uns16 length = 0;
    EXPECT_EQ(dbi_.ops->GetDrvParameter(con_, DP_INFO_INTEGER(type), &value, 4, &length), 0) << type;
    return value;
  }
  // The buffer starts zeroed, so an answer that writes nothing reads as an empty text. The
  // reported length is not compared.
  std::string Text(unsigned type) {
    char buffer[256] = {0};
    uns16 length = 0;
    EXPECT_EQ(dbi_.ops->GetDrvParameter(con_, DP_INFO_STRING(type), buffer, sizeof buffer, &length), 0) << type;
    return buffer;
  }
  DBI dbi_{};
  handle_t con_ = 0;
  std::string dir_;
};

TEST_F(OdbcInformation, AnswersInTheHeadersTerms) {
  Open(ESQL_LOGGING);
  EXPECT_EQ(Number(SQL_ODBC_API_CONFORMANCE), SQL_OAC_LEVEL1);
  EXPECT_EQ(Number(SQL_ODBC_SQL_CONFORMANCE), SQL_OSC_EXTENDED);
  EXPECT_EQ(Number(SQL_ODBC_SAG_CLI_CONFORMANCE), SQL_OSCC_COMPLIANT);
  EXPECT_EQ(Number(SQL_CURSOR_COMMIT_BEHAVIOR), SQL_CB_PRESERVE);
  EXPECT_EQ(Number(SQL_CURSOR_ROLLBACK_BEHAVIOR), SQL_CB_PRESERVE);
  EXPECT_EQ(Number(SQL_IDENTIFIER_CASE), SQL_IC_LOWER);
  EXPECT_EQ(Number(SQL_QUOTED_IDENTIFIER_CASE), SQL_IC_MIXED);
  // Masks are compared whole, so an extra bit fails as surely as a missing one: 1 | 2 expects 3,
  // and adding SQL_SO_STATIC (16) would give 19.
  EXPECT_EQ(Number(SQL_SCROLL_OPTIONS), SQL_SO_FORWARD_ONLY | SQL_SO_KEYSET_DRIVEN);
  EXPECT_EQ(Number(SQL_SCROLL_CONCURRENCY), SQL_SCCO_READ_ONLY | SQL_SCCO_OPT_VALUES);
  EXPECT_EQ(Number(SQL_TXN_CAPABLE), SQL_TC_DML);
  EXPECT_EQ(Number(SQL_DEFAULT_TXN_ISOLATION), SQL_TXN_READ_COMMITTED);
  EXPECT_EQ(Number(SQL_POS_OPERATIONS), SQL_POS_POSITION | SQL_POS_REFRESH | SQL_POS_UPDATE | SQL_POS_DELETE |
                                             SQL_POS_ADD);
  // The bits add up to 0xBF: all of the low eight except 0x40, SQL_FD_FETCH_RESUME.
  EXPECT_EQ(Number(SQL_FETCH_DIRECTION), SQL_FD_FETCH_NEXT | SQL_FD_FETCH_FIRST | SQL_FD_FETCH_LAST |
                                              SQL_FD_FETCH_PRIOR | SQL_FD_FETCH_ABSOLUTE | SQL_FD_FETCH_RELATIVE |
                                              SQL_FD_FETCH_BOOKMARK);
  EXPECT_EQ(Number(SQL_CORRELATION_NAME), SQL_CN_ANY);
  EXPECT_EQ(Number(SQL_NON_NULLABLE_COLUMNS), SQL_NNC_NON_NULL);
  EXPECT_EQ(Number(SQL_GROUP_BY), SQL_GB_GROUP_BY_CONTAINS_SELECT);
  EXPECT_EQ(Number(SQL_UNION), SQL_U_UNION | SQL_U_UNION_ALL);
  EXPECT_EQ(Number(SQL_SUBQUERIES), SQL_SQ_COMPARISON | SQL_SQ_EXISTS | SQL_SQ_IN | SQL_SQ_QUANTIFIED |
                                         SQL_SQ_CORRELATED_SUBQUERIES);
  EXPECT_EQ(Number(SQL_ALTER_TABLE), SQL_AT_ADD_COLUMN | SQL_AT_DROP_COLUMN);
  EXPECT_EQ(Number(SQL_GETDATA_EXTENSIONS), SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BLOCK | SQL_GD_BOUND);
  EXPECT_EQ(Number(SQL_OWNER_USAGE), SQL_OU_DML_STATEMENTS | SQL_OU_PROCEDURE_INVOCATION | SQL_OU_TABLE_DEFINITION |
                                         SQL_OU_INDEX_DEFINITION | SQL_OU_PRIVILEGE_DEFINITION);
  EXPECT_EQ(Number(SQL_STRING_FUNCTIONS), SQL_FN_STR_LENGTH);
  EXPECT_EQ(Number(SQL_SYSTEM_FUNCTIONS), SQL_FN_SYS_USERNAME);
  EXPECT_EQ(Number(SQL_CONVERT_FUNCTIONS), SQL_FN_CVT_CONVERT);
  EXPECT_EQ(Number(SQL_MAX_COLUMN_NAME_LEN), 18);
  EXPECT_EQ(Text(SQL_DBMS_NAME), "INFORMIX");
  EXPECT_EQ(Text(SQL_SERVER_NAME), "Informix 7 SE");
  // The text form of the 0x0250 defined as ODBCVER above: major 02, minor 50.
  EXPECT_EQ(Text(SQL_ODBC_VER), "02.50.0000");
  EXPECT_EQ(Text(SQL_OUTER_JOINS), "Y");
  EXPECT_EQ(Text(SQL_MULT_RESULT_SETS), "Y");
  EXPECT_EQ(Text(SQL_OWNER_TERM), "Owner");
  EXPECT_EQ(Text(SQL_PROCEDURE_TERM), "Stored Procedure");
  EXPECT_EQ(Text(SQL_LIKE_ESCAPE_CLAUSE), "Y");
}

// With the test above this covers three modes: no logging gives read uncommitted and no
// transactions, logging gives read committed, ANSI gives repeatable read.
TEST_F(OdbcInformation, IsolationByLoggingMode) {
  Open(0);
  EXPECT_EQ(Number(SQL_DEFAULT_TXN_ISOLATION), SQL_TXN_READ_UNCOMMITTED);
  EXPECT_EQ(Number(SQL_TXN_CAPABLE), SQL_TC_NONE);
  // Must come before the second Open, which overwrites dir_; the first directory would otherwise
  // stay behind in /tmp.
  TearDown();
  // Both flags change at once, so a failure below does not by itself tell which of them the answer
  // depends on.
  Open(ESQL_ANSI | ESQL_ONLINE);
  EXPECT_EQ(Number(SQL_DEFAULT_TXN_ISOLATION), SQL_TXN_REPEATABLE_READ);
  // The option mask holds the default level alone, so a client is offered no other level here.
  EXPECT_EQ(Number(SQL_TXN_ISOLATION_OPTION), SQL_TXN_REPEATABLE_READ);
  EXPECT_EQ(Number(SQL_QUOTED_IDENTIFIER_CASE), SQL_IC_SENSITIVE);
  EXPECT_EQ(Text(SQL_SERVER_NAME), "Informix 7 Online");
  EXPECT_EQ(Text(SQL_KEYWORDS), "INT,REAL");
}

}  // namespace
