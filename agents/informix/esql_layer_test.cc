// The embedded-SQL layer over the run time: globals after DATABASE, answers, descriptors, messages.
#include "agents/informix/esql_layer.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/esql/esql_fixture.h"

namespace {

// Runs the layer against databases made in a fresh temporary directory, which the environment
// variable names to the run time. Each test creates its databases through the fixture functions,
// connects, and then checks answers, globals, buffers or sqlca. sqlca and the layer's globals
// belong to the process, so the order of calls inside a test matters: several checks read what an
// earlier failure left behind.
class EsqlLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/esql_layer_XXXXXX";
    // mkdtemp replaces the X's in place, so dir has to be a writable array and is read only
    // afterwards.
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    setenv(ESQL_DIR_VARIABLE, dir_.c_str(), 1);
  }
  void TearDown() override {
    // The run time lets go of its database before the files under it are removed.
    sqlexit();
    std::string command = "rm -rf " + dir_;
    ASSERT_EQ(system(command.c_str()), 0);
  }
  std::string dir_;
};

TEST_F(EsqlLayer, DatabaseFactsAndAFailedOpenKeepsThem) {
  ASSERT_EQ(esql_fixture_create_database("nolog", 0), 0);
  ASSERT_EQ(esql_fixture_create_database("ansi", ESQL_ANSI | ESQL_ONLINE), 0);
  ASSERT_EQ(_connect_database("nolog"), 0);
  EXPECT_STREQ(_current_database, "nolog");
  struct passwd *me = getpwuid(geteuid());
  EXPECT_STREQ(_current_user, me != nullptr ? me->pw_name : "unknown");
  EXPECT_EQ(_transactions_available, 0);
  EXPECT_EQ(_begin_work(), -1);  // no logging: no transactions
  ASSERT_EQ(_connect_database("ansi"), 0);
  EXPECT_STREQ(_current_database, "ansi");
  // Only the ANSI and OnLine flags were given: an ANSI database has transactions without
  // ESQL_LOGGING.
  EXPECT_EQ(_transactions_available, 1);
  EXPECT_EQ(_is_ansi_database, 1);
  EXPECT_EQ(_is_online_database, 1);
  EXPECT_EQ(_connect_database("missing"), -1);
  EXPECT_STREQ(_current_database, "ansi");
  EXPECT_EQ(_transactions_available, 1);
  EXPECT_EQ(_is_ansi_database, 1);
  EXPECT_EQ(_is_online_database, 1);
}

TEST_F(EsqlLayer, StatementsCursorsAndTheEnd) {
  ASSERT_EQ(esql_fixture_create_database("db", ESQL_LOGGING), 0);
  ASSERT_EQ(_connect_database("db"), 0);
  ASSERT_EQ(_execute_immediate("CREATE TABLE t (a INTEGER, b VARCHAR(10))"), 0);
  ASSERT_EQ(_execute_immediate("INSERT INTO t VALUES (1, 'one')"), 0);
  ASSERT_EQ(_prepare_statement("ST1", "SELECT a, b FROM t"), 0);
  struct sqlda *columns = nullptr;
  EXPECT_EQ(_describe_statement("ST1", &columns), 0);
  ASSERT_NE(columns, nullptr);
  EXPECT_EQ(columns->sqld, 2);
  ASSERT_EQ(_create_cursor("ST1", "CN1"), 0);
  // An empty descriptor counts as none.
  struct sqlda *none = _allocate_sqlda(0);
  ASSERT_EQ(_open_cursor("CN1", none), 0);
  struct sqlda *into = _allocate_sqlda(2);
  int32_t a = 0;
  char b[11] = {0};
  short ia = 0, ib = 0;
  // Column a switches from the default string type to a 4-byte integer; column b keeps the default
  // type and only gets its length, 11 for ten characters and the terminator.
  into->sqlvar[0].sqltype = CLONGTYPE;
  into->sqlvar[0].sqllen = 4;
  into->sqlvar[0].sqldata = reinterpret_cast<char *>(&a);
  into->sqlvar[0].sqlind = &ia;
  into->sqlvar[1].sqllen = sizeof b;
  into->sqlvar[1].sqldata = b;
  into->sqlvar[1].sqlind = &ib;
  EXPECT_EQ(into->sqlvar[1].sqltype, CSTRINGTYPE);
  EXPECT_EQ(into->sqlvar[1].sqlitype, CSHORTTYPE);
  EXPECT_EQ(into->sqlvar[1].sqlilen, 2);
  ASSERT_EQ(_fetch_cursor("CN1", into), 0);
  EXPECT_EQ(a, 1);
  EXPECT_STREQ(b, "one");
  // The table holds one row, so the second fetch meets the end.
  EXPECT_EQ(_fetch_cursor("CN1", into), -1);
  EXPECT_EQ(sqlca.sqlcode, 100);
  struct sqlda *copy = _copy_sqlda(into);
  EXPECT_EQ(copy->sqld, 2);
  // Equal pointers show that the copy shares the buffers.
  EXPECT_EQ(copy->sqlvar[1].sqldata, b);
  EXPECT_EQ(_close_cursor("CN1"), 0);
  EXPECT_EQ(_free_cursor("CN1"), 0);
  EXPECT_EQ(_free_statement("ST1"), 0);
  // The first call released the name, so the second finds nothing to free.
  EXPECT_EQ(_free_statement("ST1"), -1);
  _free_sqlda(copy);
  _free_sqlda(into);
  _free_sqlda(none);
  // A descriptor made by the run time's describe is released the same way as one from
  // _allocate_sqlda.
  _free_sqlda(columns);
  // A locator's data goes with its descriptor.
  struct sqlda *with_locator = _allocate_sqlda(1);
  loc_t locator{};
  // _free_sqlda releases this with free, so it must come from malloc; the locator itself stays on
  // the stack.
  locator.loc_buffer = static_cast<char *>(malloc(100));
  with_locator->sqlvar[0].sqltype = CLOCATORTYPE;
  with_locator->sqlvar[0].sqldata = reinterpret_cast<char *>(&locator);
  _free_sqlda(with_locator);
  EXPECT_EQ(locator.loc_buffer, nullptr);
}

TEST_F(EsqlLayer, ErrorTexts) {
  ASSERT_EQ(esql_fixture_create_database("db", 0), 0);
  ASSERT_EQ(_connect_database("db"), 0);
  // This failure leaves "missing_table" in sqlca.sqlerrm, and the later messages in this test
  // still use it, whatever code they pass.
  ASSERT_EQ(_prepare_statement("ST1", "SELECT a FROM missing_table"), -1);
  char buffer[256] = {0};
  // One byte less than the buffer keeps its last zero as the terminator.
  _get_error(sqlca.sqlcode, buffer, sizeof buffer - 1);
  EXPECT_STREQ(buffer, "The specified table (missing_table) is not in the database. (-206)");
  // Without a message file: sqlerrm alone.
  esql_fixture_message_file_missing(1);
  char bare[256] = {0};
  _get_error(-206, bare, sizeof bare - 1);
  EXPECT_STREQ(bare, "missing_table (-206)");
  esql_fixture_message_file_missing(0);
  // A code without a message, and a buffer too short.
  char unknown[256] = {0};
  _get_error(-77777, unknown, sizeof unknown - 1);
  EXPECT_STREQ(unknown, "missing_table (-77777)");
  char small[11] = {0};
  _get_error(-206, small, 10);
  EXPECT_STREQ(small, "The specif");
}

}  // namespace
