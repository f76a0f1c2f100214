// The embedded statements on SQLite files: databases and their flags, errors with their messages,
// descriptors both ways, logging modes, the catalogue after DDL, the call log and faults.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "platform/esql/esql.h"
#include "platform/esql/esql_fixture.h"
#include "platform/esql/esql_test_util.h"

namespace {


// Gives each test a directory of its own for the database files, so databases named "db" in
// different tests never meet. The tests act through the esql_ calls and then check the stored
// result with the sqlite3 shell, which does not go through the code under test.
class Esql : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/esql_test_XXXXXX";
    // mkdtemp writes the final name over the XXXXXX, which is why dir is a writable array and not
    // a pointer to a literal.
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    // Must be set before a test creates or opens a database, since this variable tells the run
    // time where the files live.
    setenv(ESQL_DIR_VARIABLE, dir_.c_str(), 1);
    esql_fixture_clear_calls();
  }
  void TearDown() override {
    // The session ends before its files are removed, and the directory variable is cleared last.
    sqlexit();
    run("rm -rf " + dir_);
    unsetenv(ESQL_DIR_VARIABLE);
  }
  // Creates the database with the given logging flags and makes it the current one. A fatal
  // assertion in a helper leaves the helper and not the calling test, so the first failure
  // reported is the one to read.
  void open(const char *name, int flags) {
    ASSERT_EQ(esql_fixture_create_database(name, flags), 0);
    ASSERT_EQ(esql_database(name), 0);
  }
  // For statements that must succeed. On failure it prints the statement and the argument left in
  // sqlca.sqlerrm.
  void exec(const std::string &sql) { ASSERT_EQ(esql_execute_immediate(sql.c_str()), 0) << sql << ": " << sqlca.sqlerrm; }
  std::string sqlite(const std::string &db, const std::string &sql) {
    // The statement stands in double quotes on a shell command line, so SQL passed here uses
    // single quotes and must avoid double quotes, $ and backticks. Columns come back separated by
    // | and each row ends with a newline, which the expected strings include.
    return run("sqlite3 " + dir_ + "/" + db + ".db \"" + sql + "\"");
  }
  std::string dir_;
};

// One descriptor variable of a host type with its own buffer and indicator.
struct Host {
  std::vector<char> data;
  // var.sqlind points at this member, so a Host must stay where it was built for as long as a
  // descriptor refers to it.
  short indicator = 0;
  struct sqlvar_struct var {};
  // The buffer is zero-filled and has 8 bytes beyond the stated length, so a test may raise sqllen
  // a little afterwards, as HostTypesFromEveryColumnType does. A length of 0 or less still gets
  // one byte plus the spare ones.
  Host(short type, int length) : data(static_cast<std::size_t>(length > 0 ? length : 1) + 8, 0) {
    var.sqltype = type;
    var.sqllen = length;
    var.sqldata = data.data();
    var.sqlind = &indicator;
  }
};

// Builds the sqlda passed to execute, open and fetch. Variables are matched to markers or select
// columns by position, so the order of the list matters.
struct Descriptor {
  std::vector<struct sqlvar_struct> vars;
  struct sqlda d {};
  explicit Descriptor(std::vector<Host *> hosts) {
    // Copies the sqlvar but not the data: later changes to a Host's buffer or indicator are seen
    // through the pointers, while a later change to its sqltype or sqllen is not.
    for (Host *h : hosts) vars.push_back(h->var);
    d.sqld = static_cast<short>(vars.size());
    // Points into this object's own vector, so vars must not grow after this and the Descriptor
    // must outlive the call that uses d.
    d.sqlvar = vars.data();
  }
};

// Opening a database reports its kind in sqlwarn1 to sqlwarn3. ESQL_ANSI given alone also sets the
// logging flag, because an ANSI database works in transactions.
TEST_F(Esql, DatabaseFlagsAndRefusals) {
  struct Case {
    const char *name;
    int flags;
    char logging, ansi, online;
  } cases[] = {{"plain", 0, ' ', ' ', ' '},
               {"logged", ESQL_LOGGING, 'W', ' ', ' '},
               {"ansi", ESQL_ANSI, 'W', 'W', ' '},
               {"online", ESQL_LOGGING | ESQL_ONLINE, 'W', ' ', 'W'}};
  for (const Case &c : cases) {
    ASSERT_EQ(esql_fixture_create_database(c.name, c.flags), 0);
    ASSERT_EQ(esql_database(c.name), 0) << c.name;
    EXPECT_EQ(sqlca.sqlwarn.sqlwarn1, c.logging) << c.name;
    EXPECT_EQ(sqlca.sqlwarn.sqlwarn2, c.ansi) << c.name;
    EXPECT_EQ(sqlca.sqlwarn.sqlwarn3, c.online) << c.name;
  }
  // A well-formed name without a database gives -329; a name with characters that are not allowed
  // gives -354. Names become file names in the test directory, so a slash or dots must not lead
  // out of it.
  EXPECT_EQ(esql_database("nosuch"), -329);
  EXPECT_EQ(esql_database("../etc"), -354);
  EXPECT_EQ(esql_database("a b"), -354);
  EXPECT_EQ(esql_fixture_create_database("x/y", 0), -1);
  // The database opened last is still open after the refusals.
  EXPECT_EQ(esql_execute_immediate("CREATE TABLE t (a INTEGER)"), 0);
  EXPECT_EQ(esql_close_database(), 0);
  // With no database open a statement fails with -349.
  EXPECT_EQ(esql_execute_immediate("CREATE TABLE u (a INTEGER)"), -349);
}

// esql_describe returns the statement's type, so its result is compared with the SQ_ constants and
// not with 0. A procedure is described by its body: p_rows holds a SELECT of one column and
// reports 1, p_add holds an INSERT and reports 0.
TEST_F(Esql, StatementTypesFromDescribe) {
  open("db", ESQL_LOGGING);
  exec("CREATE TABLE t (a INTEGER, b CHAR(5))");
  ASSERT_EQ(esql_fixture_register_procedure("db", "p_rows", 1, "SELECT a FROM t WHERE a > ?"), 0);
  ASSERT_EQ(esql_fixture_register_procedure("db", "p_add", 1, "INSERT INTO t (a) VALUES (?)"), 0);
  struct Case {
    const char *text;
    int type;
    int columns;
  } cases[] = {{"SELECT a, b FROM t", SQ_SELECT, 2},       {"INSERT INTO t VALUES (1, 'x')", SQ_INSERT, 0},
               {"UPDATE t SET a = 2", SQ_UPDATE, 0},         {"DELETE FROM t", SQ_DELETE, 0},
               {"BEGIN WORK", SQ_BEGWORK, 0},                {"COMMIT WORK", SQ_COMMIT, 0},
               {"ROLLBACK WORK", SQ_ROLLBACK, 0},            {"EXECUTE PROCEDURE p_rows(1)", SQ_EXECPROC, 1},
               {"EXECUTE PROCEDURE p_add(?)", SQ_EXECPROC, 0}, {"CREATE INDEX i ON t (a)", SQ_DDL, 0}};
  for (const Case &c : cases) {
    // The same statement name is prepared again on each pass without a free in between, so a new
    // PREPARE must replace the old statement.
    ASSERT_EQ(esql_prepare("ST1", c.text), 0) << c.text << ": " << sqlca.sqlcode;
    struct sqlda *d = nullptr;
    EXPECT_EQ(esql_describe("ST1", &d), c.type) << c.text;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->sqld, c.columns) << c.text;
    // esql_describe hands over two allocations. The array has to go first, since the pointer to it
    // is inside the structure freed next.
    std::free(d->sqlvar);
    std::free(d);
  }
  // An unknown procedure is found at PREPARE, before anything runs, and its name is left in
  // sqlerrm.
  EXPECT_EQ(esql_prepare("ST2", "EXECUTE PROCEDURE nosuch(1)"), -674);
  EXPECT_STREQ(sqlca.sqlerrm, "nosuch");
}

// SQLite alone does not keep these types, so the description has to come from the catalogue.
// Lengths may be packed: DECIMAL(8,2) is (8 << 8) | 2 = 2050 and VARCHAR(40,5) is (5 << 8) | 40 =
// 1320, minimum in the high byte and maximum in the low one.
TEST_F(Esql, DescribeTypesColumnsFromTheCatalogue) {
  open("db", ESQL_LOGGING);
  exec("CREATE TABLE t (c CHAR(10) NOT NULL, v VARCHAR(40,5), s SMALLINT, i INTEGER, f FLOAT, r SMALLFLOAT,"
       " d DECIMAL(8,2), m MONEY(10,2), dt DATE, ts DATETIME YEAR TO FRACTION(5), b BYTE, x TEXT, k SERIAL)");
  ASSERT_EQ(esql_prepare("ST1", "SELECT c, v, s, i, f, r, d, m, dt, ts, b, x, k, count(*), a.i + 1, i AS alias "
                                "FROM t a GROUP BY 1,2,3,4,5,6,7,8,9,10,11,12,13"),
            0)
      << sqlca.sqlcode;
  struct sqlda *d = nullptr;
  ASSERT_EQ(esql_describe("ST1", &d), 0);
  // One entry per select column, in select order. A NOT NULL column carries SQLNONULL in its type,
  // count(*) is a DECIMAL of 15 digits with scale 0, and an expression without a catalogue type is
  // described as a VARCHAR of 255. An alias replaces the name but keeps the type of its column.
  struct Expect {
    const char *name;
    int type;
    int length;
  } expect[] = {{"c", SQLCHAR | SQLNONULL, 10},
                {"v", SQLVCHAR, (5 << 8) | 40},
                {"s", SQLSMINT, 2},
                {"i", SQLINT, 4},
                {"f", SQLFLOAT, 8},
                {"r", SQLSMFLOAT, 4},
                {"d", SQLDECIMAL, (8 << 8) | 2},
                {"m", SQLMONEY, (10 << 8) | 2},
                {"dt", SQLDATE, 4},
                {"ts", SQLDTIME, (19 << 8) | TU_DTENCODE(TU_YEAR, TU_FRAC(5))},
                {"b", SQLBYTES, 56},
                {"x", SQLTEXT, 56},
                {"k", SQLSERIAL, 4},
                {"(count(*))", SQLDECIMAL, 15 << 8},
                {"(expression)", SQLVCHAR, 255},
                {"alias", SQLINT, 4}};
  // Fatal, because the loop below indexes 16 entries of the returned array.
  ASSERT_EQ(d->sqld, 16);
  for (int i = 0; i < 16; ++i) {
    EXPECT_STREQ(d->sqlvar[i].sqlname, expect[i].name) << i;
    EXPECT_EQ(d->sqlvar[i].sqltype, expect[i].type) << expect[i].name;
    EXPECT_EQ(d->sqlvar[i].sqllen, expect[i].length) << expect[i].name;
  }
  std::free(d->sqlvar);
  std::free(d);
}

// The argument in sqlerrm is the bare name without its qualifier: ordering by t.b reports "b". An
// ORDER BY column missing from the select list is -309, though SQLite itself would accept it.
TEST_F(Esql, ErrorsCarryTheirArgumentAndMessage) {
  open("db", 0);
  exec("CREATE TABLE t (a INTEGER, b INTEGER)");
  struct Case {
    const char *text;
    int code;
    const char *argument;
  } cases[] = {{"SELEC a FROM t", -201, ""},
               {"SELECT a FROM nosuch", -206, "nosuch"},
               {"SELECT zz FROM t", -217, "zz"},
               {"SELECT a FROM t ORDER BY b", -309, "b"},
               {"SELECT a FROM t ORDER BY t.b DESC", -309, "b"},
               {"SELECT a FROM t, OUTER t u WHERE t.a = u.a", -201, ""},
               {"SELECT a FROM t; DELETE FROM t", -201, ""}};
  for (const Case &c : cases) {
    EXPECT_EQ(esql_prepare("ST1", c.text), c.code) << c.text;
    // The OUTER case follows two that leave "b" behind and expects an empty argument, so each
    // error must replace the text of the one before.
    EXPECT_STREQ(sqlca.sqlerrm, c.argument) << c.text;
  }
  // Ordered by a selected column, a position or with *: no -309.
  for (const char *ok : {"SELECT a, b FROM t ORDER BY b", "SELECT a FROM t ORDER BY 1", "SELECT * FROM t ORDER BY b",
                         "SELECT a AS b FROM t ORDER BY b"}) {
    EXPECT_EQ(esql_prepare("ST1", ok), 0) << ok;
  }
  char message[300];
  int length = 0;
  ASSERT_EQ(rgetlmsg(-206, message, sizeof message, &length), 0);
  char filled[400];
  // The message text is itself used as the format, with sqlerrm's argument for its single %s. For
  // -206 the result contains "(nosuch)".
  std::snprintf(filled, sizeof filled, message, "nosuch");
  EXPECT_NE(std::strstr(filled, "(nosuch)"), nullptr) << filled;
}

// Sends one value of each host type in through a descriptor, checks the stored text with the
// shell, then fetches the same values back. A fault in one direction therefore cannot be hidden by
// the opposite fault in the other.
TEST_F(Esql, EveryHostTypeBothWays) {
  open("db", 0);
  exec("CREATE TABLE t (id INTEGER, c CHAR(8), v VARCHAR(20), s SMALLINT, i INTEGER, f FLOAT, r SMALLFLOAT,"
       " d DECIMAL(8,2), dt DATE, ts DATETIME YEAR TO FRACTION(5), hs DATETIME HOUR TO SECOND)");
  ASSERT_EQ(esql_prepare("INS", "INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"), 0);
  // The hosts are listed in column order. A CSTRINGTYPE length counts the terminating NUL, so
  // VARCHAR(20) needs 21; a CFIXCHARTYPE has no terminator and takes exactly the 8 bytes of
  // CHAR(8).
  Host id(CLONGTYPE, 4), c(CFIXCHARTYPE, 8), v(CSTRINGTYPE, 21), s(CSHORTTYPE, 2), i(CLONGTYPE, 4), f(CDOUBLETYPE, 8),
      r(CFLOATTYPE, 4), d(CSTRINGTYPE, 12), dt(CDATETYPE, 4), ts(CDTIMETYPE, sizeof(dtime_t)),
      hs(CDTIMETYPE, sizeof(dtime_t));
  *reinterpret_cast<int32_t *>(id.var.sqldata) = 1;
  std::memcpy(c.var.sqldata, "abc     ", 8);
  std::strcpy(v.var.sqldata, "hello");
  *reinterpret_cast<int16_t *>(s.var.sqldata) = -7;
  *reinterpret_cast<int32_t *>(i.var.sqldata) = 2000000000;
  *reinterpret_cast<double *>(f.var.sqldata) = 2.5;
  *reinterpret_cast<float *>(r.var.sqldata) = 0.25f;
  std::strcpy(d.var.sqldata, "123.45");
  ASSERT_EQ(rdefmtdate(reinterpret_cast<int32_t *>(dt.var.sqldata), "yyyy/mm/dd", "2000/02/29"), 0);
  dtime_t *stamp = reinterpret_cast<dtime_t *>(ts.var.sqldata);
  // The qualifier must be set before dtcvasc, which reads the text according to it.
  stamp->dt_qual = TU_DTENCODE(TU_YEAR, TU_FRAC(5));
  ASSERT_EQ(dtcvasc("1999-12-31 23:59:58.12345", stamp), 0);
  dtime_t *clock = reinterpret_cast<dtime_t *>(hs.var.sqldata);
  clock->dt_qual = TU_DTENCODE(TU_HOUR, TU_SECOND);
  ASSERT_EQ(dtcvasc("07:08:09", clock), 0);
  Descriptor row({&id, &c, &v, &s, &i, &f, &r, &d, &dt, &ts, &hs});
  ASSERT_EQ(esql_execute("INS", &row.d), 0) << sqlca.sqlerrm;
  // sqlerrd[2] is the number of rows the statement touched.
  EXPECT_EQ(sqlca.sqlerrd[2], 1);
  // A row of NULLs by indicator.
  *reinterpret_cast<int32_t *>(id.var.sqldata) = 2;
  // The old values stay in the buffers; an indicator of -1 alone makes them NULL. The descriptor
  // points at the indicators, so it can be used again as it is. id is left out to give the second
  // row a key to sort by.
  for (Host *h : {&c, &v, &s, &i, &f, &r, &d, &dt, &ts, &hs}) h->indicator = -1;
  ASSERT_EQ(esql_execute("INS", &row.d), 0);

  // What the rows hold, read by the sqlite3 shell.
  EXPECT_EQ(sqlite("db", "SELECT * FROM t ORDER BY id"),
            "1|abc     |hello|-7|2000000000|2.5|0.25|123.45|2000-02-29|1999-12-31 23:59:58.12345|07:08:09\n"
            "2||||||||||\n");

  // v is selected a second time to test truncation. id is there because ORDER BY needs a selected
  // column, or PREPARE would answer -309; it is the twelfth column and the descriptor has eleven
  // variables, so it is not delivered.
  ASSERT_EQ(esql_prepare("SEL", "SELECT c, v, s, i, f, r, d, dt, ts, hs, v, id FROM t ORDER BY id"), 0);
  ASSERT_EQ(esql_declare("CUR", "SEL"), 0);
  ASSERT_EQ(esql_open("CUR", nullptr), 0);
  Host oc(CFIXCHARTYPE, 8), ov(CSTRINGTYPE, 21), os(CSHORTTYPE, 2), oi(CLONGTYPE, 4), of(CDOUBLETYPE, 8),
      orr(CFLOATTYPE, 4), od(CSTRINGTYPE, 12), odt(CDATETYPE, 4), ots(CDTIMETYPE, sizeof(dtime_t)),
      ohs(CDTIMETYPE, sizeof(dtime_t)), cut(CSTRINGTYPE, 4);
  // For output the qualifier in the variable says which fields the fetch has to deliver, so it is
  // set before the first fetch.
  reinterpret_cast<dtime_t *>(ots.var.sqldata)->dt_qual = TU_DTENCODE(TU_YEAR, TU_FRAC(5));
  reinterpret_cast<dtime_t *>(ohs.var.sqldata)->dt_qual = TU_DTENCODE(TU_HOUR, TU_SECOND);
  Descriptor out({&oc, &ov, &os, &oi, &of, &orr, &od, &odt, &ots, &ohs, &cut});
  ASSERT_EQ(esql_fetch("CUR", &out.d), 0);
  // Compared by length, as a CFIXCHARTYPE buffer is not terminated.
  EXPECT_EQ(std::string(oc.var.sqldata, 8), "abc     ");
  EXPECT_STREQ(ov.var.sqldata, "hello");
  EXPECT_EQ(*reinterpret_cast<int16_t *>(os.var.sqldata), -7);
  EXPECT_EQ(*reinterpret_cast<int32_t *>(oi.var.sqldata), 2000000000);
  EXPECT_EQ(*reinterpret_cast<double *>(of.var.sqldata), 2.5);
  EXPECT_EQ(*reinterpret_cast<float *>(orr.var.sqldata), 0.25f);
  EXPECT_STREQ(od.var.sqldata, "123.45");
  short mdy[3];
  rjulmdy(*reinterpret_cast<int32_t *>(odt.var.sqldata), mdy);
  // Packs month, day and year into one number: 2000 * 10000 + 2 * 100 + 29 = 20000229.
  EXPECT_EQ(mdy[2] * 10000 + mdy[0] * 100 + mdy[1], 20000229);
  char text[64];
  dttoasc(reinterpret_cast<dtime_t *>(ots.var.sqldata), text);
  EXPECT_STREQ(text, "1999-12-31 23:59:58.12345");
  dttoasc(reinterpret_cast<dtime_t *>(ohs.var.sqldata), text);
  EXPECT_STREQ(text, "07:08:09");
  // Truncated: the indicator holds the whole length.
  EXPECT_STREQ(cut.var.sqldata, "hel");
  // "hello" goes into a 4-byte string: three characters and the NUL fit, and the indicator reports
  // 5, the length that would have been needed. A value that fits whole leaves the indicator at 0.
  EXPECT_EQ(cut.indicator, 5);
  EXPECT_EQ(oc.indicator, 0);
  ASSERT_EQ(esql_fetch("CUR", &out.d), 0);
  for (Host *h : {&oc, &ov, &os, &oi, &of, &orr, &od, &odt, &ots, &ohs, &cut}) EXPECT_EQ(h->indicator, -1);
  // The end of the rows is 100, a positive code and not an error. It is the closed cursor below
  // that makes a fetch fail with -400.
  EXPECT_EQ(esql_fetch("CUR", &out.d), 100);
  EXPECT_EQ(esql_close("CUR"), 0);
  EXPECT_EQ(esql_fetch("CUR", &out.d), -400);
}

// BYTE and TEXT values travel through a loc_t that lies in the host variable's buffer and points
// at the real data. Checked with bytes that include a NUL and with a text of 70000 characters,
// more than a 16-bit length can hold.
TEST_F(Esql, LocatorsBothWays) {
  open("db", 0);
  exec("CREATE TABLE t (id INTEGER, b BYTE, x TEXT)");
  ASSERT_EQ(esql_prepare("INS", "INSERT INTO t VALUES (?, ?, ?)"), 0);
  // The length is given because the first byte is a NUL, at which a plain C string would end:
  // three escaped bytes plus the seven of " binary" make 10.
  std::string bytes("\x00\x01\xff binary", 10);
  std::string words(70000, 'w');
  Host id(CLONGTYPE, 4), b(CLOCATORTYPE, sizeof(loc_t)), x(CLOCATORTYPE, sizeof(loc_t));
  *reinterpret_cast<int32_t *>(id.var.sqldata) = 1;
  loc_t *lb = reinterpret_cast<loc_t *>(b.var.sqldata);
  lb->loc_loctype = LOCMEMORY;
  lb->loc_type = SQLBYTES;
  lb->loc_buffer = &bytes[0];
  lb->loc_size = static_cast<int32_t>(bytes.size());
  loc_t *lx = reinterpret_cast<loc_t *>(x.var.sqldata);
  lx->loc_loctype = LOCMEMORY;
  lx->loc_type = SQLTEXT;
  // A NULL large object is marked in the locator itself; the Host's own indicator stays 0. No
  // buffer or size is needed for it.
  lx->loc_indicator = -1;
  Descriptor row({&id, &b, &x});
  ASSERT_EQ(esql_execute("INS", &row.d), 0);
  // The second row uses the same descriptor. Only the locator's fields change, and bytes and words
  // must live until the execute has read them.
  lx->loc_indicator = 0;
  lx->loc_buffer = &words[0];
  lx->loc_size = static_cast<int32_t>(words.size());
  *reinterpret_cast<int32_t *>(id.var.sqldata) = 2;
  ASSERT_EQ(esql_execute("INS", &row.d), 0);
  EXPECT_EQ(sqlite("db", "SELECT id, hex(b), length(x) FROM t ORDER BY id"),
            "1|0001FF2062696E617279|\n2|0001FF2062696E617279|70000\n");

  ASSERT_EQ(esql_prepare("SEL", "SELECT b, x, id FROM t ORDER BY id"), 0);
  ASSERT_EQ(esql_declare("CUR", "SEL"), 0);
  ASSERT_EQ(esql_open("CUR", nullptr), 0);
  for (int row_number = 1; row_number <= 2; ++row_number) {
    Host ob(CLOCATORTYPE, sizeof(loc_t)), ox(CLOCATORTYPE, sizeof(loc_t));
    loc_t *fb = reinterpret_cast<loc_t *>(ob.var.sqldata);
    loc_t *fx = reinterpret_cast<loc_t *>(ox.var.sqldata);
    fb->loc_loctype = fx->loc_loctype = LOCMEMORY;
    // A size of -1 asks the run time to allocate the buffer itself and leave it in loc_buffer. The
    // test then owns it and frees it at the end of the pass.
    fb->loc_bufsize = fx->loc_bufsize = -1;
    Descriptor out({&ob, &ox});
    ASSERT_EQ(esql_fetch("CUR", &out.d), 0);
    EXPECT_EQ(std::string(fb->loc_buffer, static_cast<std::size_t>(fb->loc_size)), bytes);
    if (row_number == 1) {
      // The first row was stored with a NULL text, so only the locator's indicator is checked and
      // its buffer is not read.
      EXPECT_EQ(fx->loc_indicator, -1);
    } else {
      EXPECT_EQ(std::string(fx->loc_buffer, static_cast<std::size_t>(fx->loc_size)), words);
    }
    std::free(fb->loc_buffer);
    std::free(fx->loc_buffer);
  }
}

// Runs one statement with one string host variable; its sqlcode.
int execute_with_text(const std::string &sql, const std::string &value) {
  // A refusal at PREPARE and one at EXECUTE come back the same way, so a caller sees the code but
  // not the step that gave it.
  if (esql_prepare("ONE", sql.c_str()) != 0) return sqlca.sqlcode;
  // One byte more than the text, for the NUL that is copied along with it.
  Host text(CSTRINGTYPE, static_cast<int>(value.size() + 1));
  std::memcpy(text.var.sqldata, value.c_str(), value.size() + 1);
  Descriptor d({&text});
  return esql_execute("ONE", &d.d);
}

// First stores a row of values at or near the edge of their types, then tries values just beyond
// them. SMALLINT ends at -32767, because -32768 is the server's mark for NULL, and is refused with
// -1214.
TEST_F(Esql, ColumnsRefuseWhatTheServerRefuses) {
  open("db", 0);
  exec("CREATE TABLE v (s VARCHAR(5), c CHAR(3), n SMALLINT, i INTEGER, d DECIMAL(6,2), w DATE, "
       "t DATETIME YEAR TO SECOND, f FLOAT)");
  // The two UPDATE cases below need this row: without one to change they would touch nothing and
  // succeed. n holds the lowest value allowed, so n - 1 is out of range.
  exec("INSERT INTO v VALUES ('ab   ', 'ab ', -32767, 2147483647, 9999.99, '2000-02-29', '2000-02-29 23:59:59', 1.5)");
  // The DECIMAL(6,2) cases show that rounding comes before the range check: 9999.995 rounds to
  // 10000.00, which needs five digits before the point where 6 - 2 = 4 are allowed. Dates name the
  // field at fault in their code, while datetimes use -1263 for a bad field and -1262 for
  // unreadable text.
  struct Case {
    const char *sql;
    int code;
  } cases[] = {
      {"INSERT INTO v (s) VALUES ('abcdef')", -1279},
      {"INSERT INTO v (c) VALUES ('abcd')", -1279},
      {"INSERT INTO v (n) VALUES (32768)", -1214},
      {"INSERT INTO v (n) VALUES (-32768)", -1214},
      {"INSERT INTO v (i) VALUES (2147483648)", -1215},
      {"INSERT INTO v (n) VALUES ('x')", -1213},
      {"INSERT INTO v (d) VALUES (123456789012.5)", -1226},
      {"INSERT INTO v (d) VALUES (9999.995)", -1226},
      {"INSERT INTO v (f) VALUES ('1.5x')", -1213},
      {"INSERT INTO v (w) VALUES ('hello')", -1218},
      {"INSERT INTO v (w) VALUES ('31-DEC-99')", -1218},
      {"INSERT INTO v (w) VALUES ('2000-02-30')", -1206},
      {"INSERT INTO v (w) VALUES ('0000-01-01')", -1204},
      {"INSERT INTO v (w) VALUES ('2000-13-01')", -1205},
      {"INSERT INTO v (t) VALUES ('2000-02-30 10:00:00')", -1263},
      {"INSERT INTO v (t) VALUES ('0000-01-01 10:00:00')", -1263},
      {"INSERT INTO v (t) VALUES ('2000-01-01 24:00:00')", -1263},
      {"INSERT INTO v (t) VALUES ('tomorrow')", -1262},
      {"UPDATE v SET s = 'toolong'", -1279},
      {"UPDATE v SET n = n - 1", -1214},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(esql_execute_immediate(c.sql), c.code) << c.sql;
  }
  // The same limits hold for values that arrive through a marker, which cannot be checked in the
  // statement's text.
  EXPECT_EQ(execute_with_text("INSERT INTO v (s) VALUES (?)", "abcdefgh"), -1279);
  EXPECT_EQ(execute_with_text("INSERT INTO v (w) VALUES (?)", "2001-02-29"), -1206);
  EXPECT_EQ(execute_with_text("INSERT INTO v (d) VALUES (?)", "-10000"), -1226);
  char message[200];
  int length = 0;
  ASSERT_EQ(rgetlmsg(-1279, message, sizeof message, &length), 0);
  EXPECT_STREQ(message, "Value exceeds string column length.\n");
  // Nothing refused was stored; the VARCHAR keeps its blanks, the CHAR is padded; a
  // datetime of fewer fields is taken as the server extends it.
  EXPECT_EQ(sqlite("db", "SELECT quote(s), quote(c), n, i, d, w, t, f FROM v"),
            "'ab   '|'ab '|-32767|2147483647|9999.99|2000-02-29|2000-02-29 23:59:59|1.5\n");
  exec("INSERT INTO v (t) VALUES ('2001-03-04')");
  // The row just added is taken as 2001-03-04 00:00:00 and lies after the limit, so the cursor
  // finds the first row alone and the second fetch gives 100.
  ASSERT_EQ(esql_prepare("SEL", "SELECT s, c, w FROM v WHERE t < '2001-01-01'"), 0);
  ASSERT_EQ(esql_declare("CUR", "SEL"), 0);
  ASSERT_EQ(esql_open("CUR", nullptr), 0);
  // Each string has room for the column and a NUL: 5 + 1 and 3 + 1. The blanks at the end must
  // survive the way out as well.
  Host os(CSTRINGTYPE, 6), oc(CSTRINGTYPE, 4), ow(CDATETYPE, 4);
  Descriptor out({&os, &oc, &ow});
  ASSERT_EQ(esql_fetch("CUR", &out.d), 0);
  EXPECT_STREQ(os.var.sqldata, "ab   ");
  EXPECT_STREQ(oc.var.sqldata, "ab ");
  EXPECT_EQ(esql_fetch("CUR", &out.d), 100);
}

// One instant in every form the server takes is stored as one text of the column's qualifier,
// so equality, ordering and keys work on the value.
TEST_F(Esql, DatesAndDatetimesAreStoredInTheColumnsOwnForm) {
  open("db", 0);
  exec("CREATE TABLE d (k INTEGER, w DATE, t DATETIME YEAR TO SECOND, f DATETIME YEAR TO FRACTION(3))");
  // The first row is already in the stored form. The next three write the same instant with short
  // fields, with slashes, with DATETIME literals and with fewer or more fields than the column
  // has.
  exec("INSERT INTO d VALUES (1, '2000-01-01', '2000-01-01 00:00:00', '2000-01-01 00:00:00.000')");
  exec("INSERT INTO d VALUES (2, '2000-1-1', DATETIME(2000-01-01) YEAR TO DAY, DATETIME(2000-01-01 00:00) YEAR TO MINUTE)");
  // Five fraction digits go into a column of three, so .00049 becomes .000.
  exec("INSERT INTO d VALUES (3, '01/01/2000', '2000-01-01 00:00', '2000-01-01 00:00:00.00049')");
  exec("INSERT INTO d VALUES (4, '1/1/2000', '2000-1-1 0:0:0', '2000-01-01')");
  ASSERT_EQ(esql_prepare("INS", "INSERT INTO d VALUES (5, ?, ?, ?)"), 0);
  // The fifth row brings the same instant as host variables: a day number for the DATE and two C
  // datetimes.
  Host w(CDATETYPE, 4), t(CDTIMETYPE, sizeof(dtime_t)), f(CDTIMETYPE, sizeof(dtime_t));
  ASSERT_EQ(rdefmtdate(reinterpret_cast<int32_t *>(w.var.sqldata), "yyyy/mm/dd", "2000/01/01"), 0);
  // A C timestamp arrives as YEAR TO FRACTION(3): the column keeps its own precision.
  for (Host *h : {&t, &f}) {
    dtime_t *value = reinterpret_cast<dtime_t *>(h->var.sqldata);
    value->dt_qual = TU_DTENCODE(TU_YEAR, TU_FRAC(3));
    ASSERT_EQ(dtcvasc("2000-01-01 00:00:00.000", value), 0);
  }
  Descriptor row({&w, &t, &f});
  ASSERT_EQ(esql_execute("INS", &row.d), 0) << sqlca.sqlerrm;
  // DISTINCT over the joined columns gives a single line only if the rows hold identical text,
  // character for character. The count after it shows that the five rows are there and match by
  // plain equality.
  EXPECT_EQ(sqlite("db", "SELECT DISTINCT w || '|' || t || '|' || f FROM d"), "2000-01-01|2000-01-01 00:00:00|2000-01-01 00:00:00.000\n");
  EXPECT_EQ(sqlite("db", "SELECT count(*) FROM d WHERE w = '2000-01-01' AND t = '2000-01-01 00:00:00'"), "5\n");
  // Refused with the server's codes, nothing stored.
  struct Case {
    const char *sql;
    int code;
  } cases[] = {
      {"INSERT INTO d (w) VALUES ('02/30/2000')", -1206}, {"INSERT INTO d (w) VALUES ('13/01/2000')", -1205},
      {"INSERT INTO d (w) VALUES ('02/29/00')", -1218},   {"INSERT INTO d (w) VALUES ('2000-01-01x')", -1218},
      {"INSERT INTO d (w) VALUES ('2000-01-32')", -1206}, {"INSERT INTO d (t) VALUES ('2000-01-01 23:59:59x')", -1262},
      {"INSERT INTO d (t) VALUES ('2000-01-32 00:00:00')", -1263},
  };
  for (const Case &c : cases) EXPECT_EQ(esql_execute_immediate(c.sql), c.code) << c.sql;
  EXPECT_EQ(sqlite("db", "SELECT count(*) FROM d"), "5\n");
}

// A datetime of any qualifier reads back as stored into a variable of its own qualifier, and as
// the server extends it into another: fields before its first from the current date.
TEST_F(Esql, DatetimesOfEveryQualifierReadBackAsStored) {
  open("db", 0);
  exec("CREATE TABLE q (hs DATETIME HOUR TO SECOND, hm DATETIME HOUR TO MINUTE, md DATETIME MONTH TO DAY,"
       " ys DATETIME YEAR TO SECOND)");
  // Columns take both plain strings and DATETIME literals with their qualifier. The shell shows
  // that no field outside the column's qualifier is stored.
  exec("INSERT INTO q VALUES ('23:59:58', DATETIME(23:59) HOUR TO MINUTE, '12-25', '1999-12-31 23:59:59')");
  EXPECT_EQ(sqlite("db", "SELECT * FROM q"), "23:59:58|23:59|12-25|1999-12-31 23:59:59\n");
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // md has no year, so reading it as YEAR TO FRACTION(5) takes the current one from the local
  // clock. tm_year counts from 1900.
  std::string year = std::to_string(local.tm_year + 1900);
  // The qualifier is the one of the receiving variable. Fields after the column's last are filled
  // with their lowest value, so 23:59 read to the second is 23:59:00; fields the variable lacks
  // are dropped, so ys read as HOUR TO SECOND leaves 23:59:59.
  struct Case {
    const char *column;
    short qualifier;
    std::string expected;
  } cases[] = {
      {"hs", TU_DTENCODE(TU_HOUR, TU_SECOND), "23:59:58"},
      {"hm", TU_DTENCODE(TU_HOUR, TU_MINUTE), "23:59"},
      {"hm", TU_DTENCODE(TU_HOUR, TU_SECOND), "23:59:00"},
      {"md", TU_DTENCODE(TU_MONTH, TU_DAY), "12-25"},
      {"md", TU_DTENCODE(TU_YEAR, TU_FRAC(5)), year + "-12-25 00:00:00.00000"},
      {"ys", TU_DTENCODE(TU_YEAR, TU_FRAC(5)), "1999-12-31 23:59:59.00000"},
      {"ys", TU_DTENCODE(TU_HOUR, TU_SECOND), "23:59:59"},
  };
  for (const Case &c : cases) {
    std::string sql = std::string("SELECT ") + c.column + " FROM q";
    ASSERT_EQ(esql_prepare("SQ", sql.c_str()), 0);
    ASSERT_EQ(esql_declare("CQ", "SQ"), 0);
    ASSERT_EQ(esql_open("CQ", nullptr), 0);
    Host out(CDTIMETYPE, sizeof(dtime_t));
    // Set before the fetch, which extends the column's value to this qualifier.
    reinterpret_cast<dtime_t *>(out.var.sqldata)->dt_qual = c.qualifier;
    Descriptor d({&out});
    ASSERT_EQ(esql_fetch("CQ", &d.d), 0);
    char text[40];
    dttoasc(reinterpret_cast<dtime_t *>(out.var.sqldata), text);
    EXPECT_EQ(std::string(text), c.expected) << c.column;
    // The next pass prepares and declares under the same names, so the cursor is closed first.
    esql_close("CQ");
  }
}

// CHAR(n) is kept blank-padded and found without its trailing blanks; literals keep theirs.
TEST_F(Esql, CharIsPaddedComparedWithoutTrailingBlanksAndLiteralsKeepBlanks) {
  open("db", 0);
  exec("CREATE TABLE c (k INTEGER, c CHAR(4))");
  exec("INSERT INTO c VALUES (1, 'ab')");
  exec("INSERT INTO c VALUES (2, 'abcd')");
  EXPECT_EQ(sqlite("db", "SELECT k, quote(c) FROM c ORDER BY k"), "1|'ab  '\n2|'abcd'\n");
  // The literal contains a keyword with blanks around it. It must pass through the translation
  // whole and must not be taken for the start of the FROM clause.
  ASSERT_EQ(esql_prepare("SC", "SELECT k, c, ' FROM ' FROM c WHERE c = 'ab'"), 0);
  ASSERT_EQ(esql_declare("CC", "SC"), 0);
  ASSERT_EQ(esql_open("CC", nullptr), 0);
  Host k(CLONGTYPE, 4), value(CSTRINGTYPE, 10), literal(CSTRINGTYPE, 10);
  Descriptor d({&k, &value, &literal});
  ASSERT_EQ(esql_fetch("CC", &d.d), 0);
  EXPECT_EQ(*reinterpret_cast<int32_t *>(k.var.sqldata), 1);
  // The value has the column's width of 4 and is not stretched to the 10 bytes of the host string.
  EXPECT_STREQ(value.var.sqldata, "ab  ");
  EXPECT_STREQ(literal.var.sqldata, " FROM ");
  EXPECT_EQ(esql_fetch("CC", &d.d), 100);
  // A marker holding the padded form finds the same row as the literal 'ab' did; sqlerrd[2]
  // confirms that exactly one row was changed.
  EXPECT_EQ(execute_with_text("UPDATE c SET k = 3 WHERE c = ?", "ab  "), 0);
  EXPECT_EQ(sqlca.sqlerrd[2], 1);
}

// SELECT UNIQUE is SELECT DISTINCT; a compound SELECT ordered by a column outside its select list
// answers -309; a FLOAT refuses what lies beyond the largest double; doubles read as text come back
// as the same doubles.
TEST_F(Esql, UniqueCompoundOrderByFloatRangeAndDoublesAsText) {
  open("db", 0);
  exec("CREATE TABLE u (a INTEGER, b INTEGER, f FLOAT, r SMALLFLOAT)");
  // The values sit where doubles and floats are easily damaged: the largest finite double, a sum
  // that needs 17 digits, and integers just beyond what a float can count exactly.
  exec("INSERT INTO u VALUES (1, 1, 1.7976931348623157e308, 0.1)");
  exec("INSERT INTO u VALUES (1, 2, 0.30000000000000004, 16777217)");
  exec("INSERT INTO u VALUES (2, 3, 9007199254740994, -1.5e-45)");
  EXPECT_EQ(esql_prepare("SU", "SELECT UNIQUE a FROM u"), 0);
  EXPECT_EQ(esql_prepare("SV", "SELECT a FROM u UNION SELECT b FROM u ORDER BY f"), -309);
  // 1e309 is too large for a double and would turn into infinity, so it is refused in both signs
  // and also when it comes as text through a marker.
  EXPECT_EQ(esql_execute_immediate("INSERT INTO u (f) VALUES (1e309)"), -1226);
  EXPECT_EQ(esql_execute_immediate("INSERT INTO u (f) VALUES (-1e309)"), -1226);
  EXPECT_EQ(execute_with_text("INSERT INTO u (f) VALUES (?)", "1e309"), -1226);
  EXPECT_EQ(sqlite("db", "SELECT count(*) FROM u"), "3\n");
  ASSERT_EQ(esql_prepare("SF", "SELECT f, r, b FROM u ORDER BY b"), 0);
  ASSERT_EQ(esql_declare("CF", "SF"), 0);
  ASSERT_EQ(esql_open("CF", nullptr), 0);
  // 9007199254740994 is 2^53 + 2 and still exact as a double. 16777217 is 2^24 + 1, which no float
  // can hold, so the SMALLFLOAT column gives back 16777216.
  const double doubles[] = {1.7976931348623157e308, 0.30000000000000004, 9007199254740994.0};
  const float reals[] = {0.1f, 16777216.0f, -1.5e-45f};
  for (int row = 0; row < 3; ++row) {
    Host f(CSTRINGTYPE, 40), r(CSTRINGTYPE, 40), b(CLONGTYPE, 4);
    Descriptor d({&f, &r, &b});
    ASSERT_EQ(esql_fetch("CF", &d.d), 0);
    // The text is parsed again and compared for exact equality, so any digits that give the same
    // double will do.
    EXPECT_EQ(std::strtod(f.var.sqldata, nullptr), doubles[row]) << f.var.sqldata;
    // 24 characters are enough for any double: a sign, 17 digits, the point and an exponent such
    // as e+308.
    EXPECT_LE(std::strlen(f.var.sqldata), 24u) << f.var.sqldata;
    EXPECT_EQ(std::strtof(r.var.sqldata, nullptr), reals[row]) << r.var.sqldata;
  }
}

// Output of Debian's Python running a script.
std::string python(const std::string &dir, const std::string &script) {
  // The script is written into the test's directory, so TearDown removes it with the databases.
  std::string file = dir + "/judge.py";
  FILE *f = std::fopen(file.c_str(), "w");
  // An empty result stands for a script that could not be written. Callers check the size of the
  // output before they loop over it, since an empty listing would otherwise pass without a single
  // comparison.
  if (f == nullptr) return "";
  std::fputs(script.c_str(), f);
  std::fclose(f);
  return run(std::string(QOR_PYTHON3) + " " + file);
}

// Python's decimal says what DECIMAL(12,3) and DECIMAL(5,0) keep: the value rounded half away from
// zero to the scale, or -1226 when too many digits remain before the point.
TEST_F(Esql, DecimalsRoundAsPythonDecimalDoes) {
  // The seed is fixed, so the same numbers come on each run with the same Python. Each line holds
  // a column, the text to insert, and either the rounded value or "refused". The limits are the
  // digits before the point: 12 - 3 = 9 for a and 5 - 0 = 5 for b. 1234567e-1 is 123456.7, which a
  // keeps and b refuses.
  std::string expected = python(dir_,
                                "import random\n"
                                "from decimal import Decimal, ROUND_HALF_UP, getcontext\n"
                                "getcontext().prec = 60\n"
                                "random.seed(9)\n"
                                "for i in range(300):\n"
                                "  text = '%de-%d' % (random.randint(-10**13, 10**13), random.randint(0, 7))\n"
                                "  if i % 5 == 0: text = '%d.%d5' % (random.randint(-99999, 99999), random.randint(0, 99))\n"
                                "  for column, quantum, limit in (('a', '0.001', 10**9), ('b', '1', 10**5)):\n"
                                "    q = Decimal(text).quantize(Decimal(quantum), rounding=ROUND_HALF_UP)\n"
                                "    print(column, text, 'refused' if abs(q) >= limit else repr(float(q)))\n");
  ASSERT_GT(expected.size(), 1000u);
  open("db", 0);
  exec("CREATE TABLE m (a DECIMAL(12,3), b DECIMAL(5,0))");
  std::istringstream lines(expected);
  std::string column, text, judged;
  int refused = 0, rounded = 0;
  while (lines >> column >> text >> judged) {
    SCOPED_TRACE(column + " " + text);
    // Empties the table, so the SELECT below has just the row of this pass to return.
    exec("DELETE FROM m");
    int rc = execute_with_text("INSERT INTO m (" + column + ") VALUES (?)", text);
    if (judged == "refused") {
      EXPECT_EQ(rc, -1226);
      ++refused;
      // Nothing was stored, so there is no value to read back.
      continue;
    }
    ASSERT_EQ(rc, 0);
    // Read through the run time: the shell prints doubles with fewer digits than they hold.
    std::string select = "SELECT " + column + " FROM m";
    ASSERT_EQ(esql_prepare("SEL", select.c_str()), 0);
    ASSERT_EQ(esql_declare("CUR", "SEL"), 0);
    ASSERT_EQ(esql_open("CUR", nullptr), 0);
    Host back(CDOUBLETYPE, 8);
    Descriptor out({&back});
    ASSERT_EQ(esql_fetch("CUR", &out.d), 0);
    // Exact equality is right here: Python's repr gives digits that parse back to the same double,
    // and the column must hold that very double.
    EXPECT_EQ(*reinterpret_cast<double *>(back.var.sqldata), std::strtod(judged.c_str(), nullptr));
    esql_close("CUR");
    // Counts the values that rounding really changed. With the minimum counts below, a listing of
    // easy numbers could not pass as a test of rounding.
    rounded += std::strtod(text.c_str(), nullptr) != std::strtod(judged.c_str(), nullptr);
  }
  EXPECT_GT(refused, 50);
  EXPECT_GT(rounded, 100);
}

// Python's datetime says which dates exist; DATE and DATETIME columns take exactly those.
TEST_F(Esql, DatesAreThoseAPythonDatetimeKnows) {
  // Years 0 and 10000, months 0 and 13 and days 0 and 32 are among the choices, so both sides of
  // each limit can occur. A third of the lines are 28, 29 or 30 February, where the leap year
  // decides.
  std::string expected = python(dir_,
                                "import datetime, random\n"
                                "random.seed(3)\n"
                                "for i in range(500):\n"
                                "  y, m, d = random.choice((random.randint(0, 10000), random.randint(1, 9999), 2000, 1900)), random.randint(0, 13), random.randint(0, 32)\n"
                                "  if i % 3 == 0: m, d = 2, random.choice((28, 29, 30))\n"
                                "  try:\n"
                                "    datetime.date(y, m, d); ok = 'yes'\n"
                                "  except ValueError:\n"
                                "    ok = 'no'\n"
                                "  print('%04d-%02d-%02d' % (y, m, d), ok)\n");
  ASSERT_GT(expected.size(), 1000u);
  open("db", 0);
  exec("CREATE TABLE days (d DATE, t DATETIME YEAR TO SECOND)");
  std::istringstream lines(expected);
  std::string date, ok;
  int stored = 0, refused = 0;
  while (lines >> date >> ok) {
    SCOPED_TRACE(date);
    int rc = execute_with_text("INSERT INTO days (d) VALUES (?)", date);
    // The same date goes into the DATETIME column with a fixed valid time, so a refusal can only
    // be due to the date.
    int rc_time = execute_with_text("INSERT INTO days (t) VALUES (?)", date + " 12:00:00");
    if (ok == "yes") {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(rc_time, 0);
      ++stored;
    } else {
      // Several fields can be wrong at once, so any of the three date codes is accepted. A
      // DATETIME has one code for a field out of range.
      EXPECT_TRUE(rc == -1204 || rc == -1205 || rc == -1206) << rc;
      EXPECT_EQ(rc_time, -1263);
      ++refused;
    }
  }
  EXPECT_GT(stored, 100);
  EXPECT_GT(refused, 100);
  // Each insert fills one column and leaves the other NULL, and count(column) skips NULLs. Both
  // counts must therefore equal the number of dates Python accepted.
  EXPECT_EQ(sqlite("db", "SELECT count(d), count(t) FROM days"),
            std::to_string(stored) + "|" + std::to_string(stored) + "\n");
}

// A double read as text keeps every digit it has.
TEST_F(Esql, DoublesReadAsTextReadBackAsTheSameDouble) {
  // 0.1 + 0.2 needs 17 digits to be told from 0.3, and a third needs 16. DECIMAL(20) is declared
  // without a scale, so the third is not rounded to a fixed number of places.
  open("db", 0);
  exec("CREATE TABLE r (f FLOAT, d DECIMAL(20))");
  ASSERT_EQ(esql_prepare("INS", "INSERT INTO r VALUES (?, ?)"), 0);
  Host f(CDOUBLETYPE, 8), d(CDOUBLETYPE, 8);
  *reinterpret_cast<double *>(f.var.sqldata) = 0.1 + 0.2;
  *reinterpret_cast<double *>(d.var.sqldata) = 1.0 / 3;
  Descriptor row({&f, &d});
  ASSERT_EQ(esql_execute("INS", &row.d), 0);
  ASSERT_EQ(esql_prepare("SEL", "SELECT f, d FROM r"), 0);
  ASSERT_EQ(esql_declare("CUR", "SEL"), 0);
  ASSERT_EQ(esql_open("CUR", nullptr), 0);
  Host of(CSTRINGTYPE, 32), od(CSTRINGTYPE, 32);
  Descriptor out({&of, &od});
  ASSERT_EQ(esql_fetch("CUR", &out.d), 0);
  EXPECT_STREQ(of.var.sqldata, "0.30000000000000004");
  EXPECT_STREQ(od.var.sqldata, "0.3333333333333333");
}

// Tells an empty TEXT from NULL: the locator has a buffer, size 0 and an indicator of 0. The
// shell's quote() shows '' for the empty text, where a NULL would show as NULL.
TEST_F(Esql, AnEmptyTextIsEmpty) {
  open("db", 0);
  exec("CREATE TABLE t (x TEXT)");
  ASSERT_EQ(esql_prepare("INS", "INSERT INTO t VALUES (?)"), 0);
  Host x(CLOCATORTYPE, sizeof(loc_t));
  loc_t *lx = reinterpret_cast<loc_t *>(x.var.sqldata);
  lx->loc_loctype = LOCMEMORY;
  lx->loc_type = SQLTEXT;
  static char empty[] = "";
  lx->loc_buffer = empty;
  lx->loc_size = 0;
  Descriptor row({&x});
  ASSERT_EQ(esql_execute("INS", &row.d), 0);
  EXPECT_EQ(sqlite("db", "SELECT quote(x), length(x) FROM t"), "''|0\n");
}

// Opens three databases one after the other, one for each mode. The shell is a separate connection
// and sees committed rows only, so its counts show when a statement became final.
TEST_F(Esql, LoggingModes) {
  // Without logging: no transactions, every statement final.
  open("nolog", 0);
  exec("CREATE TABLE t (a INTEGER)");
  // A database without logging knows no transactions, so BEGIN and COMMIT both answer -256.
  EXPECT_EQ(esql_begin_work(), -256);
  EXPECT_EQ(esql_commit_work(), -256);
  exec("INSERT INTO t VALUES (1)");
  EXPECT_EQ(sqlite("nolog", "SELECT count(*) FROM t"), "1\n");

  // With logging: outside BEGIN WORK a statement commits at once; inside, ROLLBACK undoes it.
  open("logged", ESQL_LOGGING);
  exec("CREATE TABLE t (a INTEGER)");
  // Logging is on but no BEGIN WORK came before, which is -255. The two codes tell a missing
  // transaction from a database that cannot have one.
  EXPECT_EQ(esql_commit_work(), -255);
  exec("INSERT INTO t VALUES (1)");
  EXPECT_EQ(sqlite("logged", "SELECT count(*) FROM t"), "1\n");
  EXPECT_EQ(esql_begin_work(), 0);
  // A second BEGIN WORK is refused with -535 and leaves the first transaction open, so the
  // rollback below still has something to undo.
  EXPECT_EQ(esql_begin_work(), -535);
  exec("INSERT INTO t VALUES (2)");
  EXPECT_EQ(esql_rollback_work(), 0);
  EXPECT_EQ(sqlite("logged", "SELECT count(*) FROM t"), "1\n");
  EXPECT_EQ(esql_begin_work(), 0);
  exec("INSERT INTO t VALUES (3)");
  EXPECT_EQ(esql_commit_work(), 0);
  EXPECT_EQ(sqlite("logged", "SELECT group_concat(a) FROM t"), "1,3\n");

  // ANSI: always inside a transaction that COMMIT or ROLLBACK WORK ends.
  open("ansi", ESQL_ANSI);
  exec("CREATE TABLE t (a INTEGER)");
  // The CREATE TABLE opened a transaction of its own accord. It is committed here so that the
  // rollback of row 1 does not take the table with it.
  EXPECT_EQ(esql_commit_work(), 0);
  exec("INSERT INTO t VALUES (1)");
  EXPECT_EQ(esql_rollback_work(), 0);
  exec("INSERT INTO t VALUES (2)");
  EXPECT_EQ(esql_commit_work(), 0);
  EXPECT_EQ(sqlite("ansi", "SELECT group_concat(a) FROM t"), "2\n");
}

// sqlerrd[1] holds the serial value just given, sqlerrd[2] the number of rows touched and
// sqlerrd[5] the row id of the last row.
TEST_F(Esql, CountsSerialsAndRowIds) {
  open("db", ESQL_LOGGING);
  exec("CREATE TABLE t (k SERIAL, a INTEGER)");
  exec("INSERT INTO t (a) VALUES (10)");
  EXPECT_EQ(sqlca.sqlerrd[1], 1);
  // A 0 in a SERIAL column asks for the next number, here 2. Any other value is stored as given,
  // as 40 is below.
  exec("INSERT INTO t VALUES (0, 20)");
  EXPECT_EQ(sqlca.sqlerrd[1], 2);
  EXPECT_EQ(sqlca.sqlerrd[5], 2);
  exec("INSERT INTO t VALUES (40, 30)");
  EXPECT_EQ(sqlca.sqlerrd[1], 40);
  exec("UPDATE t SET a = a + 1 WHERE a > 10");
  // The rows hold 10, 20 and 30, and two of them are above 10.
  EXPECT_EQ(sqlca.sqlerrd[2], 2);
  exec("DELETE FROM t");
  EXPECT_EQ(sqlca.sqlerrd[2], 3);
}

// The run time keeps catalogue tables in step with the DDL. Tables and views made by the user have
// tabid 100 and up, numbered in order of creation, which is how the queries leave out the system
// tables.
TEST_F(Esql, CatalogueFollowsTheSchema) {
  open("db", ESQL_LOGGING | ESQL_ONLINE);
  exec("CREATE TABLE parent (id INTEGER PRIMARY KEY, name CHAR(10) NOT NULL, code VARCHAR(20))");
  exec("CREATE UNIQUE INDEX parent_code ON parent (code, name)");
  exec("CREATE TABLE child (cid INTEGER, pid INTEGER REFERENCES parent(id), PRIMARY KEY (cid, pid))");
  exec("CREATE VIEW names AS SELECT name FROM parent");
  // Queried as the driver writes them, owner-qualified.
  ASSERT_EQ(esql_prepare("ST", "SELECT tabname, tabtype, tabid FROM \"informix\".systables WHERE tabid >= 100 ORDER BY tabid"), 0)
      << sqlca.sqlcode;
  EXPECT_EQ(sqlite("db", "SELECT tabname, tabtype, ncols FROM systables WHERE tabid >= 100 ORDER BY tabid"),
            "parent|T|3\nchild|T|2\nnames|V|1\n");
  // A NOT NULL column has 256 added to its type: id is 2 + 256 = 258, NOT NULL through its primary
  // key, and name is 0 + 256. code is a plain VARCHAR, type 13.
  EXPECT_EQ(sqlite("db",
                   "SELECT c.colname, c.coltype, c.collength FROM syscolumns c JOIN systables t ON t.tabid = c.tabid "
                   "WHERE t.tabname = 'parent' ORDER BY colno"),
            "id|258|4\nname|256|10\ncode|13|20\n");
  // part1 and part2 are column numbers in index order, with 0 for an unused part. The primary key
  // appears as a unique index on column 1, and parent_code as 3, 2, since it was declared on code
  // and then name.
  EXPECT_EQ(sqlite("db",
                   "SELECT i.idxtype, i.part1, i.part2 FROM sysindexes i JOIN systables t ON t.tabid = i.tabid "
                   "WHERE t.tabname = 'parent' ORDER BY i.idxtype, i.part1"),
            "U|1|0\nU|3|2\n");
  EXPECT_EQ(sqlite("db",
                   "SELECT c.constrtype FROM sysconstraints c JOIN systables t ON t.tabid = c.tabid "
                   "WHERE t.tabname = 'child' ORDER BY 1"),
            "P\nR\n");
  EXPECT_EQ(sqlite("db", "SELECT count(*) FROM sysreferences"), "1\n");
  // System tables describe themselves; the version row is there for lists to skip.
  EXPECT_EQ(sqlite("db", "SELECT owner, tabtype FROM systables WHERE tabname = 'syscolumns'"), "informix|T\n");
  EXPECT_EQ(sqlite("db", "SELECT count(*) FROM systables WHERE tabname = ' VERSION'"), "1\n");
  // Dropping a table takes its rows along.
  exec("DROP VIEW names");
  // child refers to parent and goes first. Its foreign key must vanish from sysconstraints along
  // with its row in systables.
  exec("DROP TABLE child");
  EXPECT_EQ(sqlite("db", "SELECT tabname FROM systables WHERE tabid >= 100"), "parent\n");
  EXPECT_EQ(sqlite("db", "SELECT count(*) FROM sysconstraints WHERE constrtype = 'R'"), "0\n");
}

// Tables are named with their owner, quoted or not, as the server's catalogue lists them.
TEST_F(Esql, OwnerQualifiedNames) {
  open("db", 0);
  exec("CREATE TABLE t (a INTEGER)");
  exec("INSERT INTO t VALUES (1)");
  // The owner is not fixed in the test, so it is read from the run time's own table of objects.
  std::string owner = sqlite("db", "SELECT owner FROM esql_objects WHERE name = 't'");
  // Cuts the newline the shell prints. If the output is empty, find_last_not_of gives npos, npos +
  // 1 is 0 and the string stays empty, which the next line reports.
  owner.erase(owner.find_last_not_of('\n') + 1);
  ASSERT_FALSE(owner.empty());
  for (const std::string &name : {owner + ".t", "\"" + owner + "\".t", std::string("informix.systables")}) {
    std::string sql = "SELECT count(*) FROM " + name;
    EXPECT_EQ(esql_prepare("ST", sql.c_str()), 0) << sql << ": " << sqlca.sqlerrm;
  }
  exec("UPDATE " + owner + ".t SET a = 2 WHERE a = 1");
  EXPECT_EQ(sqlite("db", "SELECT a FROM t"), "2\n");
  // An owner the catalogue does not know names no table.
  EXPECT_EQ(esql_prepare("ST", "SELECT count(*) FROM nosuchowner.t"), -206);
}

// Covers syntax and functions SQLite does not have in this form. The values are fetched as
// strings, so the text form of each result is checked too.
TEST_F(Esql, DialectLiteralsAndFunctions) {
  open("db", 0);
  exec("CREATE TABLE t (d DATE, ts DATETIME YEAR TO SECOND, x FLOAT)");
  exec("INSERT INTO t VALUES (DATETIME(1996-01-15) YEAR TO DAY, DATETIME(2000-02-29 10:11:12) YEAR TO SECOND, -1.5)");
  ASSERT_EQ(esql_prepare("ST", "SELECT weekday(d), day(d), month(d), year(d), extend(ts, hour to hour), trunc(x),"
                               " mdy(2, 29, 2004), today, current, user FROM t WHERE d = DATETIME(1996-01-15) YEAR TO DAY"),
            0)
      << sqlca.sqlcode;
  ASSERT_EQ(esql_declare("CUR", "ST"), 0);
  ASSERT_EQ(esql_open("CUR", nullptr), 0);
  std::vector<Host> hosts;
  // Without the reserve a growing vector would move the Hosts, and both the collected pointers and
  // each sqlind would point at freed memory.
  hosts.reserve(10);
  std::vector<Host *> pointers;
  for (int i = 0; i < 10; ++i) {
    hosts.emplace_back(CSTRINGTYPE, 40);
    pointers.push_back(&hosts.back());
  }
  Descriptor out(pointers);
  ASSERT_EQ(esql_fetch("CUR", &out.d), 0);
  // 1996-01-15 was a Monday: weekday 1 (Sunday 0).
  EXPECT_STREQ(hosts[0].var.sqldata, "1");
  EXPECT_STREQ(hosts[1].var.sqldata, "15");
  EXPECT_STREQ(hosts[2].var.sqldata, "1");
  EXPECT_STREQ(hosts[3].var.sqldata, "1996");
  EXPECT_STREQ(hosts[4].var.sqldata, "10");
  // trunc cuts toward zero, so -1.5 gives -1.0; rounding down would give -2.
  EXPECT_STREQ(hosts[5].var.sqldata, "-1.0");
  EXPECT_STREQ(hosts[6].var.sqldata, "2004-02-29");
  // today and current change from run to run, so only their width is checked: 10 for a date, and
  // 23 for a datetime with three fraction digits, 19 + 1 + 3.
  EXPECT_EQ(std::strlen(hosts[7].var.sqldata), 10u);
  EXPECT_EQ(std::strlen(hosts[8].var.sqldata), 23u);
  EXPECT_GT(std::strlen(hosts[9].var.sqldata), 0u);
  // Month 13 in a DATETIME literal is found at PREPARE, before a row is read.
  EXPECT_EQ(esql_prepare("ST2", "SELECT d FROM t WHERE d = DATETIME(1996-13-15) YEAR TO DAY"), -1263);
}

// EXTEND and the date functions read a stored value by its own fields, whatever its qualifier.
TEST_F(Esql, ExtendAndDateFunctionsReadEveryQualifier) {
  open("db", 0);
  exec("CREATE TABLE t (hs DATETIME HOUR TO SECOND, md DATETIME MONTH TO DAY, d DATE)");
  exec("INSERT INTO t VALUES ('23:59:58', '12-25', '02/29/2000')");
  ASSERT_EQ(esql_prepare("ST", "SELECT extend(hs, hour to minute), extend(hs, minute to second), extend(md, month to hour),"
                               " day(md), month(md), weekday(d) FROM t"),
            0);
  ASSERT_EQ(esql_declare("CUR", "ST"), 0);
  ASSERT_EQ(esql_open("CUR", nullptr), 0);
  std::vector<Host> hosts;
  // The capacity must cover the six Hosts, for the same reason as in the test above: they must not
  // move once their addresses are taken.
  hosts.reserve(6);
  std::vector<Host *> pointers;
  for (int i = 0; i < 6; ++i) {
    hosts.emplace_back(CSTRINGTYPE, 40);
    pointers.push_back(&hosts.back());
  }
  Descriptor out(pointers);
  ASSERT_EQ(esql_fetch("CUR", &out.d), 0);
  EXPECT_STREQ(hosts[0].var.sqldata, "23:59");
  // MINUTE TO SECOND takes the last two fields of 23:59:58 by their meaning, not by a fixed
  // position in the text.
  EXPECT_STREQ(hosts[1].var.sqldata, "59:58");
  // The column ends at the day, so the hour asked for is added as 00.
  EXPECT_STREQ(hosts[2].var.sqldata, "12-25 00");
  EXPECT_STREQ(hosts[3].var.sqldata, "25");
  EXPECT_STREQ(hosts[4].var.sqldata, "12");
  EXPECT_STREQ(hosts[5].var.sqldata, "2");  // 2000-02-29 was a Tuesday
}

TEST_F(Esql, CallLogAndFaults) {
  open("db", ESQL_LOGGING);
  // Cleared again, so that the log starts after the calls made by open().
  esql_fixture_clear_calls();
  exec("CREATE TABLE t (a INTEGER)");
  ASSERT_EQ(esql_prepare("ST1", "SELECT a FROM t WHERE a = ?"), 0);
  ASSERT_EQ(esql_declare("CN1", "ST1"), 0);
  Host value(CLONGTYPE, 4);
  *reinterpret_cast<int32_t *>(value.var.sqldata) = 424242;
  Descriptor in({&value});
  ASSERT_EQ(esql_open("CN1", &in.d), 0);
  // A fetch without a descriptor is allowed; the table is empty, so it gives 100.
  EXPECT_EQ(esql_fetch("CN1", nullptr), 100);
  ASSERT_EQ(esql_close("CN1"), 0);
  ASSERT_EQ(esql_free("CN1"), 0);
  ASSERT_EQ(esql_free("ST1"), 0);
  std::vector<std::string> calls;
  for (int i = 0; i < esql_fixture_call_count(); ++i) calls.push_back(esql_fixture_call(i));
  std::vector<std::string> expected = {"EXECUTE IMMEDIATE CREATE TABLE t (a INTEGER)",
                                       "PREPARE ST1 FROM SELECT a FROM t WHERE a = ?",
                                       "DECLARE CN1 CURSOR FOR ST1",
                                       "OPEN CN1",
                                       "FETCH CN1",
                                       "CLOSE CN1",
                                       "FREE CN1",
                                       "FREE ST1"};
  EXPECT_EQ(calls, expected);
  // The log keeps statements with their markers as written, so values from host variables must not
  // show up in it.
  for (const std::string &c : calls) EXPECT_EQ(c.find("424242"), std::string::npos);

  // An injected fault answers the next matching call in place of the real one. The transaction
  // therefore stays open, and the second COMMIT WORK ends it with 0.
  esql_fixture_fault("COMMIT WORK", -255);
  ASSERT_EQ(esql_begin_work(), 0);
  EXPECT_EQ(esql_commit_work(), -255);  // injected once
  EXPECT_EQ(esql_commit_work(), 0);     // then the real one
  // The fault's name is given in lower case here and must match all the same.
  esql_fixture_fault("database", -329);
  EXPECT_EQ(esql_database("db"), -329);
  EXPECT_EQ(esql_database("db"), 0);
}

// Runs as a signal handler while the statement is still executing, so it does nothing but ask for
// the stop.
void break_on_alarm(int) { sqlbreak(); }

TEST_F(Esql, SqlbreakStopsALongStatement) {
  open("db", 0);
  struct sigaction action {};
  action.sa_handler = break_on_alarm;
  // The handler is installed before the timer starts, because the default action of SIGALRM ends
  // the process.
  sigaction(SIGALRM, &action, nullptr);
  struct itimerval timer {};
  // 200000 microseconds are 0.2 seconds. The interval stays zero, so the alarm comes once.
  timer.it_value.tv_usec = 200000;
  setitimer(ITIMER_REAL, &timer, nullptr);
  // Counting to 500 million takes far longer than the alarm does, so the statement is still at
  // work when it comes.
  int code = esql_execute_immediate(
      "CREATE TABLE big AS WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 500000000) "
      "SELECT sum(x) AS s FROM n");
  signal(SIGALRM, SIG_DFL);
  // -213 is the code of an interrupted statement. The request must be used up by it, or the CREATE
  // TABLE after it would be stopped too.
  EXPECT_EQ(code, -213);
  // The next statement runs normally.
  EXPECT_EQ(esql_execute_immediate("CREATE TABLE small (a INTEGER)"), 0);
}

}  // namespace

namespace {

// A fetched host value as text, so one table can hold every pair.
std::string render(const struct sqlvar_struct &v, short indicator) {
  // Tested first, as the buffer has no meaning for a NULL.
  if (indicator == -1) return "NULL";
  char out[80];
  switch (v.sqltype) {
    case CFIXCHARTYPE:
      // The brackets make the blanks at the end visible. The length comes from sqllen, since the
      // buffer has no terminator.
      return "[" + std::string(v.sqldata, static_cast<std::size_t>(v.sqllen)) + "]";
    case CSTRINGTYPE:
      return v.sqldata;
    case CSHORTTYPE:
      std::snprintf(out, sizeof out, "%d", *reinterpret_cast<int16_t *>(v.sqldata));
      return out;
    case CLONGTYPE:
      std::snprintf(out, sizeof out, "%d", *reinterpret_cast<int32_t *>(v.sqldata));
      return out;
    case CFLOATTYPE:
      // %g prints six significant digits, enough for the values in the table: 123456 still appears
      // in full.
      std::snprintf(out, sizeof out, "%g", static_cast<double>(*reinterpret_cast<float *>(v.sqldata)));
      return out;
    case CDOUBLETYPE:
      std::snprintf(out, sizeof out, "%g", *reinterpret_cast<double *>(v.sqldata));
      return out;
    case CDATETYPE:
      // The prefix tells a day number from an ordinary integer in the table of expected texts.
      std::snprintf(out, sizeof out, "day %d", *reinterpret_cast<int32_t *>(v.sqldata));
      return out;
    case CDTIMETYPE:
      dttoasc(reinterpret_cast<dtime_t *>(v.sqldata), out);
      return out;
    default:
      return "?";
  }
}

// Fetches one row column by column into eight host types and compares the result with a table.
// Where a fetch fails, its code is the expected text: -1213 for text that is no number, -1214 for
// 123456 into a short. Fractions are cut when read into integers, so 12.75 gives 12.
TEST_F(Esql, HostTypesFromEveryColumnType) {
  open("db", 0);
  exec("CREATE TABLE t (c CHAR(6), v VARCHAR(10), s SMALLINT, i INTEGER, f FLOAT, d DECIMAL(6,2), dt DATE,"
       " ts DATETIME YEAR TO SECOND, n INTEGER)");
  exec("INSERT INTO t VALUES ('42', 'ab', 7, 123456, 2.5, 12.75, DATETIME(2000-02-29) YEAR TO DAY,"
       " DATETIME(2001-02-03 04:05:06) YEAR TO SECOND, NULL)");
  // The order of columns and hosts is the order of the rows and entries in the table of expected
  // values, so all three have to change together.
  const char *columns[] = {"c", "v", "s", "i", "f", "d", "dt", "ts", "n"};
  const short hosts[] = {CFIXCHARTYPE, CSTRINGTYPE, CSHORTTYPE, CLONGTYPE, CFLOATTYPE, CDOUBLETYPE, CDATETYPE, CDTIMETYPE};
  // expected[column][host]
  const char *expected[9][8] = {
      {"[42    ]", "42    ", "42", "42", "42", "42", "day 0", "0000-00-00 00:00:00.00000"},
      {"[ab    ]", "ab", "-1213", "-1213", "-1213", "-1213", "day 0", "0000-00-00 00:00:00.00000"},
      {"[7     ]", "7", "7", "7", "7", "7", "day 0", "0000-00-00 00:00:00.00000"},
      {"[123456]", "123456", "-1214", "123456", "123456", "123456", "day 0", "0000-00-00 00:00:00.00000"},
      {"[2.5   ]", "2.5", "2", "2", "2.5", "2.5", "day 0", "0000-00-00 00:00:00.00000"},
      {"[12.75 ]", "12.75", "12", "12", "12.75", "12.75", "day 0", "0000-00-00 00:00:00.00000"},
      {"[2000-0]", "2000-02-29", "-1213", "-1213", "-1213", "-1213", "day 36584", "2000-02-29 00:00:00.00000"},
      {"[2001-0]", "2001-02-03 04:05:06", "-1213", "-1213", "-1213", "-1213", "day 36924", "2001-02-03 04:05:06.00000"},
      {"NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL"},
  };
  for (int c = 0; c < 9; ++c) {
    std::string sql = std::string("SELECT ") + columns[c] + " FROM t";
    ASSERT_EQ(esql_prepare("ST", sql.c_str()), 0) << sql;
    // One prepared statement and cursor serve the eight host types of a column; the cursor is
    // opened and closed for each, which returns it to the single row.
    ASSERT_EQ(esql_declare("CN", "ST"), 0);
    for (int h = 0; h < 8; ++h) {
      // A fixed string of 6 shows both padding, "[42    ]", and cutting, "[2000-0]" from
      // 2000-02-29.
      Host host(hosts[h], hosts[h] == CDTIMETYPE ? static_cast<int>(sizeof(dtime_t)) : hosts[h] == CSTRINGTYPE ? 21 : 6);
      if (hosts[h] == CDTIMETYPE) reinterpret_cast<dtime_t *>(host.var.sqldata)->dt_qual = TU_DTENCODE(TU_YEAR, TU_FRAC(5));
      if (hosts[h] == CSHORTTYPE || hosts[h] == CLONGTYPE || hosts[h] == CFLOATTYPE || hosts[h] == CDOUBLETYPE ||
          hosts[h] == CDATETYPE) {
        // Raised to 8 after the Host was built: its buffer has 6 + 8 = 14 bytes, so this fits. It
        // must be done before the Descriptor below, which copies the sqlvar.
        host.var.sqllen = 8;
      }
      Descriptor out({&host});
      ASSERT_EQ(esql_open("CN", nullptr), 0);
      int code = esql_fetch("CN", &out.d);
      // The code and the value share one string, so a refusal and a result are compared in the
      // same way.
      std::string got = code == 0 ? render(out.vars[0], host.indicator) : std::to_string(code);
      EXPECT_EQ(got, expected[c][h]) << columns[c] << " into " << hosts[h];
      esql_close("CN");
    }
  }
}

}  // namespace
namespace {

// A marker compared with a column finds the row when it holds the same date or instant in another
// form (a C timestamp's YEAR TO FRACTION(3) against YEAR TO SECOND), never when a field differs.
TEST_F(Esql, MarkersCompareDatesAndDatetimesByValue) {
  open("db", 0);
  exec("CREATE TABLE tags (id INTEGER NOT NULL, code CHAR(4), since DATE, at DATETIME YEAR TO SECOND,"
       " hm DATETIME HOUR TO MINUTE)");
  // Written with short fields but stored in the column's form, 2000-01-01 01:02:03, which the
  // markers below are compared with.
  exec("INSERT INTO tags VALUES (1, 'ab', '02/29/2000', '2000-1-1 1:2:3', '23:59')");
  // Extra fields are harmless when they are zero: 01:02:03.000 equals the stored second.
  // 01:02:03.005 is another instant and finds nothing, so the marker must not simply be cut to the
  // column's precision before comparing.
  struct Case {
    const char *where;
    const char *value;
    int rows;
  } cases[] = {
      {"code = ?", "ab  ", 1},
      {"code = ?", "ab", 1},
      {"since = ?", "2000-02-29", 1},
      {"since = ?", "2000-02-29 00:00:00", 1},
      {"at = ?", "2000-01-01 01:02:03.000", 1},
      {"at = ?", "2000-01-01 01:02:03.005", 0},
      {"at = ?", "2000-01-01 01:02:04", 0},
      {"hm = ?", "23:59:00", 1},
      {"hm = ?", "23:59:01", 0},
      {"tags.at = ?", "2000-01-01 01:02:03.00000", 1},
  };
  for (const Case &c : cases) {
    std::string sql = std::string("SELECT count(*) FROM tags WHERE ") + c.where;
    ASSERT_EQ(esql_prepare("S", sql.c_str()), 0) << sqlca.sqlerrm;
    ASSERT_EQ(esql_declare("C", "S"), 0);
    // The buffer is longer than any of the values; the string ends at its NUL and not at sqllen.
    Host text(CSTRINGTYPE, 40);
    std::strcpy(text.var.sqldata, c.value);
    Descriptor d({&text});
    ASSERT_EQ(esql_open("C", &d.d), 0);
    Host out(CLONGTYPE, 4);
    Descriptor o({&out});
    // count(*) returns a row even when nothing matches, so the fetch succeeds in both cases and
    // the number tells them apart.
    ASSERT_EQ(esql_fetch("C", &o.d), 0);
    EXPECT_EQ(*reinterpret_cast<int32_t *>(out.var.sqldata), c.rows) << c.where << " " << c.value;
    esql_close("C");
  }
  // A marker in a SET list is a new value, kept as given (the column's own form comes after).
  EXPECT_EQ(execute_with_text("UPDATE tags SET at = ? WHERE id = 1", "2000-01-01 01:02:03.900"), 0);
  // The fraction is cut and not rounded: .900 leaves second 03 and does not carry over to 04.
  EXPECT_EQ(sqlite("db", "SELECT at FROM tags"), "2000-01-01 01:02:03\n");
}

}  // namespace
