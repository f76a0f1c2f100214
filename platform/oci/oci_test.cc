// Tests of the Oracle client stand-in: logons, SQL, describe, binds and defines, fetch, LONG
// pieces, isolation, ROWID, the dictionary, faults, counts and the log; sqlite3 and Python peers.
#include "platform/oci/oci_test_util.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

using Oci = OciFixture;

// An unknown user and a wrong password both answer 1017, so a caller cannot tell the two apart. A
// SID that leads to no database answers 1034, even when the user and password are right.
TEST_F(Oci, LogonWrongPasswordBadSidAndNames) {
  OciLogonArea lda;
  EXPECT_EQ(Logon(&lda, "clerk", "wrong"), 1017);
  EXPECT_EQ(lda.rc, 1017);
  EXPECT_EQ(Logon(&lda, "CLERK", "PASS-7"), 1017);  // passwords keep their case
  EXPECT_EQ(Logon(&lda, "nobody", "pass-7"), 1017);
  // A quote inside the user name has to act as an ordinary character: the name is simply unknown
  // and gives 1017, not some SQL error.
  EXPECT_EQ(Logon(&lda, "sc'ott", "pass-7"), 1017);
  // The user name may carry the password after a slash, in which case the password argument is
  // null.
  EXPECT_EQ(Logon(&lda, "clerk/pass-7", nullptr), 0);
  EXPECT_EQ(ologof(&lda), 0);
  setenv("ORACLE_SID", "NOSUCH", 1);
  EXPECT_EQ(Logon(&lda, "clerk", "pass-7"), 1034);
  // A SID shaped like a path must not reach a database directory by way of its parent; it is
  // answered as an unknown SID, the same as NOSUCH.
  setenv("ORACLE_SID", "../ORCL", 1);
  EXPECT_EQ(Logon(&lda, "clerk", "pass-7"), 1034);
  unsetenv("ORACLE_SID");
  EXPECT_EQ(Logon(&lda, "clerk", "pass-7"), 1034);
  // The environment belongs to the whole process, so the SID is put back before the test ends. A
  // later logon that found it unset would answer 1034, as just shown.
  setenv("ORACLE_SID", "ORCL", 1);
  // A blank cannot be part of a user name. The users file read below has the name followed by a
  // blank, so such a name would blur where the name ends.
  EXPECT_EQ(oci_create_user("ORCL", "a b", "x"), 1017);
  EXPECT_NE(oci_create_database("a/b"), 0);
  // The password is kept only as a salted digest.
  std::ifstream users(home_ + "/ORCL/users");
  std::stringstream text;
  text << users.rdbuf();
  EXPECT_EQ(text.str().find("pass-7"), std::string::npos);
  // This also proves that the file was really read: a stream that failed to open would leave the
  // text empty, and the search for the password above would pass for nothing.
  EXPECT_NE(text.str().find("CLERK "), std::string::npos);
}

// The contents of the logon area identify the logon, not its address, so a copy works as well as
// the original, and ending one ends the other. Calls that only release something answer 0 even
// when there is nothing left to release, while calls that need a live logon or cursor report its
// absence.
TEST_F(Oci, LogonIsKnownByItsBytesAndEndsHarmlessly) {
  OciLogonArea copy = lda_;  // the driver calls through copies
  ASSERT_EQ(Run("CREATE TABLE t (a NUMBER)", &copy), 0);
  OciCursorArea cda = Open(&copy);
  ASSERT_EQ(oparse(&cda, "SELECT a FROM t", -1, 1, 1), 0);
  OciLogonArea forged = lda_;
  // One flipped bit in the serial is enough to make the area unknown. The answer 1012 comes back
  // from oopen and is also left in the area that was passed.
  forged.serial ^= 0x100;
  OciCursorArea other;
  EXPECT_EQ(oopen(&other, &forged, nullptr, -1, 20, nullptr, -1), 1012);
  EXPECT_EQ(forged.rc, 1012);
  // The log-off goes through the copy, and the fixture's own area is then used to show that it
  // died with it.
  EXPECT_EQ(ologof(&copy), 0);
  EXPECT_EQ(ologof(&lda_), 0);  // a second log-off of the same logon
  EXPECT_EQ(oclose(&cda), 0);   // a close after log-off
  // The same dead logon gives two codes: 1001 when reached through a cursor, 1012 when reached
  // through the logon area.
  EXPECT_EQ(oexec(&cda), 1001);
  EXPECT_EQ(ocom(&lda_), 1012);
  // The fixture's area gets a live logon again, so whatever runs after the body finds lda_ usable.
  ASSERT_EQ(Logon(&lda_, "clerk", "pass-7"), 0);
}

// Bad SQL has to come back as the server's own error numbers. Run parses and executes a query
// without fetching from it, which is why errors that arise from a row's data are tested separately
// with a cursor.
TEST_F(Oci, MappedErrorsFromRealSql) {
  ASSERT_EQ(Run("CREATE TABLE t (a NUMBER, b VARCHAR2(5))"), 0);
  // The cases lean on the table t (a, b) made above: 955 needs the name to be taken, 1430 needs
  // column b to exist. None of them changes t, so their order does not matter.
  struct Case {
    const char *sql;
    int code;
  } cases[] = {
      {"SELECT a FROM nosuch", 942},
      {"SELECT nocolumn FROM t", 904},
      {"CREATE TABLE t (x NUMBER)", 955},
      {"ALTER TABLE t ADD (b NUMBER)", 1430},
      {"CREATE TABLE 123 (x NUMBER)", 903},
      {"SELECT a FROM t; DELETE FROM t", 911},
      {"SELECT a FROM t WHERE a = b (+)", 3001},
      {"SELEKT a FROM t", 900},
      {"SELECT a FROM t WHERE", 900},
      {"SELECT TO_NUMBER('x') FROM t", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(Run(c.sql), c.code) << c.sql;
  // The conversion needs a row to fail on. While t was empty the same kind of query in the table
  // above had nothing to convert.
  ASSERT_EQ(Run("INSERT INTO t VALUES (1, 'x')"), 0);
  EXPECT_EQ(Run("SELECT TO_NUMBER(b) FROM t"), 0);  // fails at fetch, not at execution
  OciCursorArea cda = Open();
  ASSERT_EQ(oparse(&cda, "SELECT TO_NUMBER(b) FROM t", -1, 1, 1), 0);
  char buffer[32];
  ASSERT_EQ(odefin(&cda, 1, buffer, sizeof buffer, 5, 0, nullptr, nullptr, -1, -1, nullptr, nullptr), 0);
  ASSERT_EQ(oexec(&cda), 0);
  EXPECT_EQ(ofen(&cda, 1), 1722);
  // Parse errors point into the text.
  EXPECT_EQ(oparse(&cda, "SELECT a FROM t WHERE a = b (+)", -1, 1, 1), 3001);
  // Offsets count from zero. In this text the "(" of "(+)" is at 28; in the next one "nocolumn"
  // starts at 10, after "SELECT a, ".
  EXPECT_EQ(cda.parse_offset, 28);
  EXPECT_EQ(oparse(&cda, "SELECT a, nocolumn FROM t", -1, 1, 1), 904);
  EXPECT_EQ(cda.parse_offset, 10);
  oclose(&cda);
  // 1476 comes only from the fault hook: the engine divides by zero into NULL.
  oci_inject_fault("oexec", OCI_FAULT_CODE, 1476);
  EXPECT_EQ(Run("SELECT a / 0 FROM t"), 1476);
}

// The query is parsed but never executed: odescr works from the parse alone. Its text is in lower
// case while the expected names are in upper case, expressions included, so upper(v) is described
// as UPPER(V).
TEST_F(Oci, DescribesDeclaredTypesAndExpressions) {
  ASSERT_EQ(Run("CREATE TABLE types (v VARCHAR2(10) NOT NULL, n5 NUMBER(5), n72 NUMBER(7,2), "
                "n NUMBER, f FLOAT(49), fd FLOAT, l LONG, d DATE, r RAW(8), c CHAR(4))"),
            0);
  ASSERT_EQ(Run("CREATE TABLE lr (x LONG RAW)"), 0);
  // The display width follows from the type. NUMBER(5) needs 6, five digits and a sign;
  // NUMBER(7,2) needs 9, with a point as well; a NUMBER without precision or a FLOAT takes 40;
  // RAW(8) takes 16, two hex digits a byte. A scale of -127 marks a FLOAT, and a FLOAT declared
  // without precision has 126. A LONG reports 0 for both size and display. Only V, declared NOT
  // NULL, has nulls at 0.
  struct Expect {
    const char *name;
    int16_t type;
    int32_t size;
    int16_t precision, scale;
    int32_t display;
    int16_t nulls;
  } expect[] = {
      {"V", 1, 10, 0, 0, 10, 0},    {"N5", 2, 22, 5, 0, 6, 1},      {"N72", 2, 22, 7, 2, 9, 1},
      {"N", 2, 22, 0, 0, 40, 1},    {"F", 2, 22, 49, -127, 40, 1},  {"FD", 2, 22, 126, -127, 40, 1},
      {"L", 8, 0, 0, 0, 0, 1},      {"D", 12, 7, 0, 0, 19, 1},      {"R", 23, 8, 0, 0, 16, 1},
      {"C", 96, 4, 0, 0, 4, 1},     {"ROWID", 11, 6, 0, 0, 18, 1},  {"COUNT(*)", 2, 22, 0, 0, 40, 1},
      {"UPPER(V)", 1, 2000, 0, 0, 2000, 1},
  };
  ASSERT_EQ(Run("INSERT INTO types (v) VALUES ('x')"), 0);
  OciCursorArea cda = Open();
  ASSERT_EQ(oparse(&cda, "select v, n5, n72, n, f, fd, l, d, r, c, rowid, count(*), upper(v) "
                         "from types group by v",
                   -1, 1, 1),
            0);
  for (size_t i = 0; i < sizeof expect / sizeof expect[0]; ++i) {
    // The name length goes in as the room in the buffer and comes out as the length of the name.
    // It is declared inside the loop so that each call starts again from 41; otherwise a short
    // name would shrink the room offered to the next.
    int32_t size, display, name_length = 41;
    int16_t type, precision, scale, nulls;
    char name[41];
    ASSERT_EQ(odescr(&cda, static_cast<int>(i) + 1, &size, &type, name, &name_length, &display,
                     &precision, &scale, &nulls),
              0);
    SCOPED_TRACE(expect[i].name);
    EXPECT_EQ(std::string(name, static_cast<size_t>(name_length)), expect[i].name);
    EXPECT_EQ(type, expect[i].type);
    EXPECT_EQ(size, expect[i].size);
    EXPECT_EQ(precision, expect[i].precision);
    EXPECT_EQ(scale, expect[i].scale);
    EXPECT_EQ(display, expect[i].display);
    EXPECT_EQ(nulls, expect[i].nulls);
  }
  int32_t size, display, name_length = 41;
  int16_t type, precision, scale, nulls;
  char name[41];
  // The select list has 13 columns, so position 14 is the first one past the end.
  EXPECT_EQ(odescr(&cda, 14, &size, &type, name, &name_length, &display, &precision, &scale, &nulls),
            -303);
  EXPECT_EQ(cda.rc, -303);
  // Parsing again on the same cursor replaces the old statement, and describe then speaks of the
  // new one. LONG RAW has its own type 24, apart from 8 for LONG.
  ASSERT_EQ(oparse(&cda, "SELECT x FROM lr", -1, 1, 1), 0);
  EXPECT_EQ(odescr(&cda, 1, &size, &type, name, &name_length, &display, &precision, &scale, &nulls), 0);
  EXPECT_EQ(type, 24);
  oclose(&cda);
}

// A caller learns the number of columns by describing positions upward until -303 arrives, so that
// code must come exactly one past the last column and no earlier.
TEST_F(Oci, TwentyColumnsEndWithMinus303) {
  std::string create = "CREATE TABLE wide (";
  for (int i = 1; i <= 20; ++i) create += (i > 1 ? ", c" : "c") + std::to_string(i) + " NUMBER";
  ASSERT_EQ(Run(create + ")"), 0);
  OciCursorArea cda = Open();
  ASSERT_EQ(oparse(&cda, "SELECT * FROM wide", -1, 1, 1), 0);
  int position = 1;
  // The loop has no bound of its own and relies on odescr to end it. Any nonzero code stops it,
  // and the check inside tells the expected end from another error.
  for (;; ++position) {
    int32_t size, display, name_length = 41;
    int16_t type, precision, scale, nulls;
    char name[41];
    int rc = odescr(&cda, position, &size, &type, name, &name_length, &display, &precision,
                    &scale, &nulls);
    if (rc != 0) {
      EXPECT_EQ(rc, -303);
      break;
    }
    EXPECT_EQ(std::string(name, static_cast<size_t>(name_length)), "C" + std::to_string(position));
  }
  // The position is left at the one that failed: 20 columns described, then 21 refused.
  EXPECT_EQ(position, 21);
  oclose(&cda);
}

// A batch of 100 that is filled completely answers 0, and the end of the data is reported by code
// 4. Since 1000 divides evenly by 100, the end shows up only in an extra call that delivers no
// rows.
TEST_F(Oci, ArrayFetchOfAThousandRowsByHundreds) {
  ASSERT_EQ(Run("CREATE TABLE big (id NUMBER(9), name VARCHAR2(20))"), 0);
  // Rows go in by one array execution.
  OciCursorArea ins = Open();
  ASSERT_EQ(oparse(&ins, "INSERT INTO big VALUES (:1, :2)", -1, 1, 1), 0);
  std::vector<int32_t> ids(1000);
  // One flat block holds all names, 20 bytes to a row. The bind below gives 20 as its length, and
  // the array execution steps by that length, so row i is read from byte i * 20. The longest text,
  // "name 1000", takes 10 bytes with its terminator.
  std::vector<char> names(1000 * 20);
  for (int i = 0; i < 1000; ++i) {
    ids[i] = i + 1;
    std::snprintf(&names[i * 20], 20, "name %d", i + 1);
  }
  ASSERT_EQ(obndrn(&ins, 1, ids.data(), 4, 3, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(obndrn(&ins, 2, names.data(), 20, 5, 0, nullptr, nullptr, -1, -1), 0);
  // A single call executes the insert for 1000 rows, and the cursor's row count covers them all.
  ASSERT_EQ(oexn(&ins, 1000, 0), 0);
  EXPECT_EQ(ins.rows, 1000u);
  oclose(&ins);
  ASSERT_EQ(ocom(&lda_), 0);

  OciCursorArea cda = Open();
  ASSERT_EQ(oparse(&cda, "SELECT id, name FROM big ORDER BY id", -1, 1, 1), 0);
  int32_t id[100];
  // VARCHAR2(20) plus one byte, because type 5 ends each text with a zero byte.
  char name[100][21];
  // Indicators, lengths and codes are parallel arrays with one entry for each row of the batch, so
  // each needs as many entries as the largest fetch asks for.
  int16_t ind[2][100];
  uint16_t len[2][100], code[2][100];
  ASSERT_EQ(odefin(&cda, 1, id, 4, 3, 0, ind[0], nullptr, -1, -1, len[0], code[0]), 0);
  ASSERT_EQ(odefin(&cda, 2, name, 21, 5, 0, ind[1], nullptr, -1, -1, len[1], code[1]), 0);
  ASSERT_EQ(oexec(&cda), 0);
  // The counters are cleared here so that the ofen count at the end covers this loop alone.
  oci_reset_counts();
  int fetches = 0;
  int rc;
  uint32_t last_rows = 0;
  while ((rc = ofen(&cda, 100)) == 0) {
    ++fetches;
    // The row count is a running total since the execution, not the size of the batch. In the
    // second batch last_rows is 100, so the count must read 200, the first id 101 and the last
    // name "name 200".
    EXPECT_EQ(cda.rows, last_rows + 100);
    EXPECT_EQ(id[0], static_cast<int32_t>(last_rows + 1));
    EXPECT_EQ(std::string(name[99]), "name " + std::to_string(last_rows + 100));
    EXPECT_EQ(len[1][99], std::string(name[99]).size());
    last_rows = cda.rows;
  }
  EXPECT_EQ(rc, 4);
  EXPECT_EQ(cda.rc, 4);
  EXPECT_EQ(fetches, 10);
  EXPECT_EQ(cda.rows, 1000u);
  // Ten full batches and the one call that found the end.
  EXPECT_EQ(oci_call_count("ofen"), 11u);
  // Asking again after the end repeats the answer 4 and does not start the result over.
  EXPECT_EQ(ofen(&cda, 100), 4);
  oclose(&cda);
}

// One array execution writes three rows from binds of different types, and the sqlite3 shell then
// reads the owner's file. The stored form is thus judged by a second program, not by the code that
// wrote it.
TEST_F(Oci, ThreeRowArrayInsertAndTheEngineSeesIt) {
  ASSERT_EQ(Run("CREATE TABLE t (n NUMBER(10,2), d DATE, r RAW(4), l LONG, s VARCHAR2(8))"), 0);
  OciCursorArea cda = Open();
  ASSERT_EQ(oparse(&cda, "INSERT INTO t VALUES (:1, :2, :3, :4, :5)", -1, 1, 1), 0);
  double n[3] = {1.5, -2.25, 1e6};
  // The 7 bytes are century + 100, year + 100, month, day, hour + 1, minute + 1 and second + 1. So
  // 119, 196, 1, 31, 9, 6, 1 is 1996-01-31 08:05:00, and 100, 101, 1, 1, 24, 60, 60 is the last
  // second of the first day of year 1.
  unsigned char d[3][7] = {{119, 196, 1, 31, 9, 6, 1}, {120, 100, 2, 29, 1, 1, 1}, {100, 101, 1, 1, 24, 60, 60}};
  unsigned char r[3][4] = {{0xDE, 0xAD, 0xBE, 0xEF}, {0, 1, 2, 3}, {0xFF, 0, 0xFF, 0}};
  char l[3][10] = {"long one", "long two", ""};
  char s[3][8] = {"abc", "", "xyz"};
  // The -1 makes the second row's s NULL whatever its buffer holds, which quote(s) below shows as
  // NULL and not as ''.
  int16_t sind[3] = {0, -1, 0};
  ASSERT_EQ(obndrn(&cda, 1, n, 8, 4, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(obndrn(&cda, 2, d, 7, 12, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(obndrn(&cda, 3, r, 4, 23, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(obndrn(&cda, 4, l, 10, 5, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(obndrn(&cda, 5, s, 8, 5, 0, sind, nullptr, -1, -1), 0);
  // Each bind advances by its own length from row to row: 8, 7, 4, 10 and 8 bytes. The lengths
  // given to obndrn must therefore equal the element sizes of the arrays.
  ASSERT_EQ(oexn(&cda, 3, 0), 0);
  EXPECT_EQ(cda.rows, 3u);
  oclose(&cda);
  // The shell opens the file through a connection of its own and sees committed rows only.
  ASSERT_EQ(ocom(&lda_), 0);
  // The double 1e6 is kept as an integer while 1.5 and -2.25 stay real, so whole numbers read back
  // without a decimal point.
  EXPECT_EQ(Shell(OwnerFile("clerk"),
                  "SELECT n, d, hex(r), l, quote(s), typeof(n), typeof(r) FROM t ORDER BY rowid"),
            "1.5|1996-01-31 08:05:00|DEADBEEF|long one|'abc'|real|blob\n"
            "-2.25|2000-02-29 00:00:00|00010203|long two|NULL|real|blob\n"
            "1000000|0001-01-01 23:59:59|FF00FF00||'xyz'|integer|blob\n");
}

// One row is fetched again and again, each time into another external type or buffer size. The
// checks cover the bytes delivered and the three side channels: indicator, returned length and
// column code.
TEST_F(Oci, DefinesEachExternalTypeWithLengthsAndCodes) {
  ASSERT_EQ(Run("CREATE TABLE t (s VARCHAR2(20), n NUMBER, d DATE, r RAW(4))"), 0);
  ASSERT_EQ(Run("INSERT INTO t VALUES ('hello world', 300, '1996-01-31 08:05:00', X'0A0B')"), 0);
  // With an indicator, a text that is too long is cut and the fetch still answers 0; the cut shows
  // in the indicator and in column code 1406. Without one, the fetch itself answers 1406. A number
  // that does not fit is never cut: 300 is 2C 01 in two bytes, and asking for it in one byte gives
  // 1455.
  struct Case {
    int column;
    int type;
    int length;
    // The start of the buffer as it must look, including length prefixes, terminators and blank
    // padding. Bytes after these are not compared.
    std::vector<unsigned char> bytes;
    // This is 0 when the whole value arrived and the full length before the cut when it did not,
    // 11 for "hello world".
    int16_t indicator;
    // Counts the data without prefix or terminator. A 9-byte type 94 buffer gives 4 bytes to its
    // prefix, so 5 come back; type 96 counts its blanks, so 14 come back.
    uint16_t returned;
    uint16_t code;
    int rc;
  } cases[] = {
      {1, 1, 20, {'h', 'e', 'l', 'l', 'o'}, 0, 11, 0, 0},
      {1, 5, 6, {'h', 'e', 'l', 'l', 'o', 0}, 11, 5, 1406, 0},
      {1, 96, 14, {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', ' ', ' ', ' '}, 0, 14, 0, 0},
      {1, 9, 7, {5, 0, 'h', 'e', 'l', 'l', 'o'}, 11, 5, 1406, 0},
      {1, 94, 9, {5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'}, 11, 5, 1406, 0},
      {2, 3, 2, {0x2C, 0x01}, 0, 2, 0, 0},
      {2, 3, 1, {}, 0, 0, 0, 1455},
      {2, 68, 4, {0x2C, 0x01, 0, 0}, 0, 4, 0, 0},
      {2, 4, 8, {0, 0, 0, 0, 0, 0xC0, 0x72, 0x40}, 0, 8, 0, 0},
      {2, 5, 10, {'3', '0', '0', 0}, 0, 3, 0, 0},
      {3, 12, 7, {119, 196, 1, 31, 9, 6, 1}, 0, 7, 0, 0},
      {4, 23, 4, {0x0A, 0x0B}, 0, 2, 0, 0},
      {4, 24, 4, {0x0A, 0x0B}, 0, 2, 0, 0},
      {4, 15, 6, {2, 0, 0x0A, 0x0B}, 0, 2, 0, 0},
      {4, 95, 8, {2, 0, 0, 0, 0x0A, 0x0B}, 0, 2, 0, 0},
      {4, 5, 8, {'0', 'A', '0', 'B', 0}, 0, 4, 0, 0},
      {1, 5, 6, {}, 0, 0, 0, 1406},  // no indicator: the cut is an error
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("column " + std::to_string(c.column) + " type " + std::to_string(c.type));
    OciCursorArea cda = Open();
    ASSERT_EQ(oparse(&cda, "SELECT s, n, d, r FROM t", -1, 1, 1), 0);
    // The fill of 0xEE keeps a terminator or a padding byte that was never written from looking
    // like a written zero or blank.
    std::vector<unsigned char> buffer(static_cast<size_t>(c.length) + 8, 0xEE);
    // Starting at 99 shows that the call really wrote the zeros expected in most cases.
    int16_t ind = 99;
    uint16_t returned = 99, code = 99;
    // The last case is recognised by its address, which works because c is a reference into the
    // array. It is the one defined without an indicator, so new cases must go in before it.
    bool last = &c == &cases[sizeof cases / sizeof cases[0] - 1];
    ASSERT_EQ(odefin(&cda, c.column, buffer.data(), c.length, c.type, 0, last ? nullptr : &ind,
                     nullptr, -1, -1, &returned, &code),
              0);
    ASSERT_EQ(oexec(&cda), 0);
    EXPECT_EQ(ofen(&cda, 1), c.rc);
    // After a failed fetch nothing is promised about the buffer or the side channels, so they are
    // checked on success only.
    if (c.rc == 0) {
      EXPECT_EQ(std::vector<unsigned char>(buffer.begin(), buffer.begin() + static_cast<long>(c.bytes.size())),
                c.bytes);
      EXPECT_EQ(ind, c.indicator);
      EXPECT_EQ(returned, c.returned);
      EXPECT_EQ(code, c.code);
    }
    oclose(&cda);
  }
}

// One value at a time is bound in each external type and then read back with the sqlite3 shell.
// quote() shows the storage class as well as the value, so a number stored as text would appear in
// quotes and fail.
TEST_F(Oci, BindsEachExternalTypeAsTheEngineSeesIt) {
  ASSERT_EQ(Run("CREATE TABLE b (s VARCHAR2(20), n NUMBER, r RAW(10))"), 0);
  auto bytes = [](std::initializer_list<int> list) {
    std::vector<unsigned char> out;
    for (int b : list) out.push_back(static_cast<unsigned char>(b));
    return out;
  };
  struct Case {
    const char *column;
    int type;
    // The number of bytes here is also the bind length, and it selects the width for types 3, 4
    // and 68. The single byte FB is -5 as signed type 3 but 251 as unsigned type 68, and four
    // bytes of type 4 are read as a float. For types 9, 94, 15 and 95 the leading count decides,
    // so the extra last byte must not be stored.
    std::vector<unsigned char> value;
    int16_t indicator;
    const char *stored;  // quote() of the column as the sqlite3 shell shows it
  } cases[] = {
      {"s", 1, bytes({'a', 'b', 'c'}), 0, "'abc'"},
      {"s", 5, bytes({'a', 'b', 0, 'z'}), 0, "'ab'"},
      {"s", 96, bytes({'a', 'b', ' ', ' '}), 0, "'ab  '"},
      {"s", 9, bytes({3, 0, 'x', 'y', 'z', '-'}), 0, "'xyz'"},
      {"s", 94, bytes({2, 0, 0, 0, 'h', 'i', '-'}), 0, "'hi'"},
      {"s", 5, bytes({'a', 0}), -1, "NULL"},
      {"n", 3, bytes({0xFB, 0xFF}), 0, "-5"},
      {"n", 3, bytes({0xFB}), 0, "-5"},
      {"n", 3, bytes({0xFB, 0xFF, 0xFF, 0xFF}), 0, "-5"},
      {"n", 3, bytes({0, 0, 0, 0x80}), 0, "-2147483648"},
      {"n", 3, bytes({0xFF, 0xFF, 0xFF, 0x7F}), 0, "2147483647"},
      {"n", 68, bytes({0xFF, 0xFF, 0xFF, 0xFF}), 0, "4294967295"},
      {"n", 68, bytes({0x40, 0x9C}), 0, "40000"},
      {"n", 68, bytes({0xFB}), 0, "251"},
      {"n", 3, bytes({1, 0, 0, 0, 0, 0, 0, 0x80}), 0, "-9223372036854775807"},
      {"n", 68, bytes({0, 0x28, 0x6B, 0xEE}), 0, "4000000000"},
      {"n", 4, bytes({0, 0, 0xC0, 0x3F}), 0, "1.5"},
      {"n", 5, bytes({'4', '2', 0}), 0, "42"},
      {"s", 12, bytes({119, 196, 1, 31, 9, 6, 1}), 0, "'1996-01-31 08:05:00'"},
      {"r", 15, bytes({2, 0, 1, 2, 9}), 0, "X'0102'"},
      {"r", 95, bytes({3, 0, 0, 0, 1, 2, 3, 9}), 0, "X'010203'"},
      {"r", 23, bytes({0xCA, 0xFE}), 0, "X'CAFE'"},
      {"r", 24, bytes({0, 0xFF}), 0, "X'00FF'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.column) + " type " + std::to_string(c.type));
    // The table is emptied so that the shell's answer is the one row of this case.
    ASSERT_EQ(Run("DELETE FROM b"), 0);
    OciCursorArea cda = Open();
    std::string sql = std::string("INSERT INTO b (") + c.column + ") VALUES (:1)";
    ASSERT_EQ(oparse(&cda, sql.c_str(), -1, 1, 1), 0);
    // The case is const, while the bind is given a writable address. The copy must also outlive
    // oexec, which reads the value through that address.
    std::vector<unsigned char> value = c.value;
    int16_t indicator = c.indicator;
    ASSERT_EQ(obndrn(&cda, 1, value.data(), static_cast<int>(value.size()), c.type, 0, &indicator,
                     nullptr, -1, -1),
              0);
    ASSERT_EQ(oexec(&cda), 0);
    oclose(&cda);
    ASSERT_EQ(ocom(&lda_), 0);
    EXPECT_EQ(Shell(OwnerFile("clerk"), std::string("SELECT quote(") + c.column + ") FROM b"),
              std::string(c.stored) + "\n");
  }
  OciCursorArea cda = Open();
  ASSERT_EQ(oparse(&cda, "INSERT INTO b (s) VALUES (:1)", -1, 1, 1), 0);
  char value[4] = "x";
  // The refused binds use an unknown type, a position the statement does not have and a name it
  // does not have.
  EXPECT_EQ(obndrn(&cda, 1, value, 4, 77, 0, nullptr, nullptr, -1, -1), 932);
  EXPECT_EQ(obndrn(&cda, 2, value, 4, 5, 0, nullptr, nullptr, -1, -1), 1036);
  EXPECT_EQ(obndrv(&cda, ":nosuch", -1, value, 4, 5, 0, nullptr, nullptr, -1, -1), 1036);
  // None of the binds above took hold, so :1 still has no value and the execution answers 1008.
  EXPECT_EQ(oexec(&cda), 1008);
  oclose(&cda);
}

// A NULL can be reported only through an indicator. Given one, the fetch succeeds and sets it to
// -1; without one, the fetch fails with 1405, so the caller cannot mistake the old buffer contents
// for data.
TEST_F(Oci, NullWithoutIndicatorFailsAndWithIndicatorIsMinusOne) {
  ASSERT_EQ(Run("CREATE TABLE t (s VARCHAR2(20))"), 0);
  ASSERT_EQ(Run("INSERT INTO t VALUES (NULL)"), 0);
  OciCursorArea cda = Open();
  ASSERT_EQ(oparse(&cda, "SELECT s FROM t", -1, 1, 1), 0);
  char buffer[21];
  int16_t ind = 0;
  ASSERT_EQ(odefin(&cda, 1, buffer, 21, 5, 0, &ind, nullptr, -1, -1, nullptr, nullptr), 0);
  ASSERT_EQ(oexec(&cda), 0);
  EXPECT_EQ(ofen(&cda, 1), 0);
  EXPECT_EQ(ind, -1);
  // Defining the same column again replaces the earlier define, and the indicator goes with it.
  // The statement is executed again because its single row has already been fetched.
  ASSERT_EQ(odefin(&cda, 1, buffer, 21, 5, 0, nullptr, nullptr, -1, -1, nullptr, nullptr), 0);
  ASSERT_EQ(oexec(&cda), 0);
  EXPECT_EQ(ofen(&cda, 1), 1405);
  // The statement has one column, so defining column 2 gives 1007. An unknown type on a column
  // that exists gives 932.
  EXPECT_EQ(odefin(&cda, 2, buffer, 21, 5, 0, nullptr, nullptr, -1, -1, nullptr, nullptr), 1007);
  EXPECT_EQ(odefin(&cda, 1, buffer, 21, 77, 0, nullptr, nullptr, -1, -1, nullptr, nullptr), 932);
  oclose(&cda);
}

// A value longer than the receiving buffer is read by repeated calls at growing offsets until a
// short piece arrives. Both LONG and LONG RAW are read this way, and so is a NULL.
TEST_F(Oci, LongValuesComeInPiecesOf16384) {
  ASSERT_EQ(Run("CREATE TABLE docs (id NUMBER, body LONG, bin LONG RAW)"), 0);
  OciCursorArea ins = Open();
  ASSERT_EQ(oparse(&ins, "INSERT INTO docs VALUES (:1, :2, :3)", -1, 1, 1), 0);
  std::string body(40000, 'x');
  // The alphabet repeats every 26 bytes, and 16384 is not a multiple of 26. Neighbouring pieces
  // therefore start at different letters, and a piece read from the wrong offset breaks the
  // comparison.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  int32_t id = 1;
  int16_t null_ind = -1;
  ASSERT_EQ(obndrn(&ins, 1, &id, 4, 3, 0, nullptr, nullptr, -1, -1), 0);
  // Type 96 takes its length from the bind, so the 40000 characters need no terminator.
  ASSERT_EQ(obndrn(&ins, 2, &body[0], static_cast<int>(body.size()), 96, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(obndrn(&ins, 3, &body[0], static_cast<int>(body.size()), 24, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(oexec(&ins), 0);
  // The id is bound by address, so changing the variable is enough for the second row. The other
  // two columns are bound again because they now need an indicator, which makes them NULL.
  id = 2;
  ASSERT_EQ(obndrn(&ins, 2, &body[0], 1, 96, 0, &null_ind, nullptr, -1, -1), 0);
  ASSERT_EQ(obndrn(&ins, 3, &body[0], 1, 24, 0, &null_ind, nullptr, -1, -1), 0);
  ASSERT_EQ(oexec(&ins), 0);
  oclose(&ins);
  ASSERT_EQ(ocom(&lda_), 0);
  EXPECT_EQ(Shell(OwnerFile("clerk"), "SELECT length(body), typeof(bin), length(bin) FROM docs WHERE id = 1"),
            "40000|blob|40000\n");

  OciCursorArea cda = Open();
  ASSERT_EQ(oparse(&cda, "SELECT body, bin FROM docs ORDER BY id", -1, 1, 1), 0);
  // Types 94 and 95 start with a 4-byte length, so 16388 bytes leave room for 16384 bytes of data.
  std::vector<char> receive(16388), receive_raw(16388);
  int16_t ind[2];
  ASSERT_EQ(odefin(&cda, 1, receive.data(), 16388, 94, 0, &ind[0], nullptr, -1, -1, nullptr, nullptr), 0);
  ASSERT_EQ(odefin(&cda, 2, receive_raw.data(), 16388, 95, 0, &ind[1], nullptr, -1, -1, nullptr, nullptr), 0);
  ASSERT_EQ(oexec(&cda), 0);
  ASSERT_EQ(ofen(&cda, 1), 0);
  EXPECT_EQ(ind[0], -2);  // longer than an indicator holds
  for (int column = 1; column <= 2; ++column) {
    std::string whole;
    std::vector<uint32_t> pieces;
    // Declared outside the loop body because the condition at its end reads it.
    uint32_t returned;
    int32_t offset = 0;
    do {
      std::vector<char> &buffer = column == 1 ? receive : receive_raw;
      // oflng reads from the row that ofen last made current. The offset is counted in bytes of
      // the value, without the prefix.
      ASSERT_EQ(oflng(&cda, column, buffer.data(), 16388, column == 1 ? 94 : 95, &returned, offset), 0);
      uint32_t prefix;
      // Copied out byte by byte because a char buffer need not be aligned for a 32-bit read.
      std::memcpy(&prefix, buffer.data(), 4);
      EXPECT_EQ(prefix, returned);
      whole.append(buffer.data() + 4, returned);
      pieces.push_back(returned);
      offset += static_cast<int32_t>(returned);
    } while (returned == 16384);
    // 40000 is 16384 + 16384 + 7232; the short third piece ends the loop.
    EXPECT_EQ(pieces, (std::vector<uint32_t>{16384, 16384, 7232}));
    EXPECT_EQ(whole, body);
  }
  ASSERT_EQ(ofen(&cda, 1), 0);
  EXPECT_EQ(ind[0], -1);
  EXPECT_EQ(ind[1], -1);
  uint32_t returned = 99;
  // For a NULL the piece call succeeds with length 0. The 99 put in beforehand proves that the
  // length was written.
  EXPECT_EQ(oflng(&cda, 1, receive.data(), 16388, 94, &returned, 0), 0);
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(ofen(&cda, 1), 4);
  oclose(&cda);
}

// Two logons of the same user stand for two sessions: each sees its own uncommitted rows and the
// other's only after a commit. The steps build on one another, since the rows left by one are
// counted by the next.
TEST_F(Oci, TwoLogonsStayApartUntilCommit) {
  // The primary key is there for the last insert, where a duplicate has to answer 1.
  ASSERT_EQ(Run("CREATE TABLE t (a NUMBER PRIMARY KEY)"), 0);
  OciLogonArea second;
  ASSERT_EQ(Logon(&second, "clerk", "pass-7"), 0);
  ASSERT_EQ(Run("INSERT INTO t VALUES (1)"), 0);
  EXPECT_EQ(Query("SELECT a FROM t"), std::vector<std::string>{"1"});
  EXPECT_TRUE(Query("SELECT a FROM t", &second).empty());
  // A write blocked by the other transaction fails at once.
  EXPECT_EQ(Run("INSERT INTO t VALUES (2)", &second), 54);
  ASSERT_EQ(ocom(&lda_), 0);
  EXPECT_EQ(Query("SELECT a FROM t", &second), std::vector<std::string>{"1"});
  // Rolled back work is gone; committed work stays.
  ASSERT_EQ(Run("INSERT INTO t VALUES (3)", &second), 0);
  ASSERT_EQ(orol(&second), 0);
  EXPECT_EQ(Query("SELECT a FROM t"), std::vector<std::string>{"1"});
  // DDL commits what went before it.
  ASSERT_EQ(Run("INSERT INTO t VALUES (4)"), 0);
  ASSERT_EQ(Run("CREATE TABLE u (b NUMBER)"), 0);
  // The rollback has nothing left to undo: CREATE TABLE already committed row 4, which is why the
  // other logon sees 1 and 4.
  ASSERT_EQ(orol(&lda_), 0);
  EXPECT_EQ(Query("SELECT a FROM t ORDER BY a", &second), (std::vector<std::string>{"1", "4"}));
  // With autocommit every statement commits.
  ASSERT_EQ(ocon(&second), 0);
  ASSERT_EQ(Run("INSERT INTO t VALUES (5)", &second), 0);
  // No ocom was called on the second logon, yet its row 5 is visible here beside 1 and 4.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM t"), std::vector<std::string>{"3"});
  EXPECT_EQ(Run("INSERT INTO t VALUES (5)", &second), 1);
  ologof(&second);
}

// A transaction may end while a result is being read. The cursor is executed once, and each later
// fetch must go on with the next row, after a commit and after a rollback alike.
TEST_F(Oci, OpenResultsSurviveCommitAndRollback) {
  ASSERT_EQ(Run("CREATE TABLE t (a NUMBER)"), 0);
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(Run("INSERT INTO t VALUES (" + std::to_string(i) + ")"), 0);
  ASSERT_EQ(ocom(&lda_), 0);
  OciCursorArea cda = Open();
  ASSERT_EQ(oparse(&cda, "SELECT a FROM t ORDER BY a", -1, 1, 1), 0);
  int32_t a = 0;
  ASSERT_EQ(odefin(&cda, 1, &a, 4, 3, 0, nullptr, nullptr, -1, -1, nullptr, nullptr), 0);
  ASSERT_EQ(oexec(&cda), 0);
  ASSERT_EQ(ofen(&cda, 1), 0);
  EXPECT_EQ(a, 1);
  ASSERT_EQ(Run("INSERT INTO t VALUES (6)"), 0);
  EXPECT_EQ(ocom(&lda_), 0);
  ASSERT_EQ(ofen(&cda, 1), 0);
  EXPECT_EQ(a, 2);
  // This delete is undone by the rollback that follows, so the final count is 6: the five original
  // rows and the committed sixth.
  ASSERT_EQ(Run("DELETE FROM t WHERE a = 6"), 0);
  EXPECT_EQ(orol(&lda_), 0);
  ASSERT_EQ(ofen(&cda, 1), 0);
  EXPECT_EQ(a, 3);
  oclose(&cda);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM t"), std::vector<std::string>{"6"});
}

// A ROWID read by one query must work as a key in later statements, whether written as a literal,
// bound as text, quoted, or qualified by a table or an alias.
TEST_F(Oci, RowidFindsItsRowAgain) {
  ASSERT_EQ(Run("CREATE TABLE t (a NUMBER, b VARCHAR2(5))"), 0);
  ASSERT_EQ(Run("INSERT INTO t VALUES (1, 'one')"), 0);
  ASSERT_EQ(Run("INSERT INTO t VALUES (2, 'two')"), 0);
  std::vector<std::string> rows = Query("SELECT ROWID, a FROM t ORDER BY a");
  ASSERT_EQ(rows.size(), 2u);
  // Query joins the columns of a row with "|", so the ROWID is the text before the first one.
  std::string rowid = rows[1].substr(0, rows[1].find('|'));
  EXPECT_EQ(rowid.size(), 18u);
  EXPECT_EQ(Query("SELECT t.\"ROWID\", b FROM t WHERE a = 2"), std::vector<std::string>{rows[1].substr(0, 18) + "|two"});
  OciCursorArea cda = Open();
  ASSERT_EQ(oparse(&cda, "UPDATE t SET b = 'TWO' WHERE ROWID = :1", -1, 1, 1), 0);
  char key[19];
  // The 19 bytes are the 18 characters and their terminator.
  std::memcpy(key, rowid.c_str(), 19);
  ASSERT_EQ(obndrn(&cda, 1, key, 19, 5, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(oexec(&cda), 0);
  EXPECT_EQ(cda.rows, 1u);
  // This text also has 18 characters, so it fills the bound buffer exactly. No new bind is needed,
  // because the execution reads the buffer again. A text that is no ROWID matches nothing and is
  // not an error.
  std::memcpy(key, "not a rowid at all", 19);
  ASSERT_EQ(oexec(&cda), 0);
  EXPECT_EQ(cda.rows, 0u);
  oclose(&cda);
  EXPECT_EQ(Query("SELECT b FROM t WHERE ROWID = '" + rowid + "'"), std::vector<std::string>{"TWO"});
  // Beside a "*" the pseudo column keeps its name and type.
  cda = Open();
  ASSERT_EQ(oparse(&cda, "SELECT t.*, ROWID FROM t WHERE a = 2", -1, 1, 1), 0);
  int32_t size, display, name_length = 41;
  int16_t type, precision, scale, nulls;
  char name[41];
  // The "*" expands to a and b, so ROWID is the third column.
  ASSERT_EQ(odescr(&cda, 3, &size, &type, name, &name_length, &display, &precision, &scale, &nulls), 0);
  EXPECT_EQ(std::string(name, static_cast<size_t>(name_length)), "ROWID");
  EXPECT_EQ(type, 11);
  EXPECT_EQ(display, 18);
  oclose(&cda);
  EXPECT_EQ(Query("SELECT b FROM clerk.t x WHERE x.ROWID = '" + rowid + "'"),
            std::vector<std::string>{"TWO"});
}

// Each query here is answered in full and compared row by row, so both the syntax and the value of
// every function are checked.
TEST_F(Oci, TheDialectTheDriverAndEngineSend) {
  ASSERT_EQ(Run("CREATE TABLE emp (id NUMBER, name VARCHAR2(20), hired DATE)"), 0);
  // The two names differ in case and in the underscore, so the LIKE cases below can tell a
  // case-sensitive match and an escaped "_" from looser ones.
  ASSERT_EQ(Run("INSERT INTO emp VALUES (1, 'Smith_1', TO_DATE('01311996','MMDDYYYY'))"), 0);
  ASSERT_EQ(Run("INSERT INTO emp VALUES (2, 'smith', TO_DATE('01311996080507','MMDDYYYYHH24MISS'))"), 0);
  struct Case {
    const char *sql;
    // One text for each row with its columns joined by "|"; an empty list means no rows. DECODE
    // treats two NULLs as equal, so decode(NULL, NULL, 'n') is n. INSERT_STRING('abcdef', 2, 3,
    // 'X') replaces three characters from the second on, giving aXef. LOCATE starts at the third
    // character and still counts from the first, giving 4.
    std::vector<std::string> rows;
  } cases[] = {
      {"SELECT DUMMY FROM DUAL", {"X"}},
      {"SELECT 1 FROM DUAL HAVING 0=1", {}},
      {"SELECT MIN('ROWID') FROM DUAL HAVING 1 = ANY (SELECT 1 FROM emp WHERE id = 2)", {"ROWID"}},
      {"SELECT name FROM emp WHERE id = ANY (SELECT 2 FROM DUAL)", {"smith"}},
      {"SELECT name FROM emp WHERE id = 1 FOR UPDATE OF name NOWAIT", {"Smith_1"}},
      {"SELECT name FROM emp WHERE name LIKE 'S%'", {"Smith_1"}},
      {"SELECT name FROM emp WHERE name LIKE '%\\_1' ESCAPE '\\'", {"Smith_1"}},
      {"SELECT name FROM emp WHERE name LIKE 'smith%' ORDER BY 1", {"smith"}},
      {"SELECT USER FROM DUAL", {"CLERK"}},
      {"SELECT COUNT(*) FROM DUAL WHERE SYSDATE > TO_DATE('2000-01-01','YYYY-MM-DD')", {"1"}},
      {"SELECT hired FROM \"CLERK\".\"EMP\" WHERE id = 2", {"1996-01-31 08:05:07"}},
      {"SELECT to_char(hired,'YYYY-MM-DD HH24:MI:SS') FROM emp WHERE id = 1", {"1996-01-31 00:00:00"}},
      {"SELECT to_char(TO_DATE('080500','HH24MISS'),'HH24:MI:SS') FROM DUAL", {"08:05:00"}},
      {"SELECT nvl(NULL, 'x'), decode(2, 1, 'one', 2, 'two', 'many'), decode(NULL, NULL, 'n') FROM DUAL", {"x|two|n"}},
      {"SELECT TO_NUMBER(TRANSLATE('Y', 'NY', '01')), nls_upper('ab'), nls_lower('AB') FROM DUAL", {"1|AB|ab"}},
      {"SELECT QORORA7.REPEAT(' ',(3)) || '|', QORORA7.LEFT('abc', 2), QORORA7.RIGHT('abc', 2) FROM DUAL", {"   ||ab|bc"}},
      {"SELECT QORORA7.LOCATE('b', 'abcb', 3), QORORA7.INSERT_STRING('abcdef', 2, 3, 'X') FROM DUAL", {"4|aXef"}},
      {"SELECT trunc(to_number('3.7')), mod(7, 3), power(2, 10), ceil(1.2), floor(-1.2) FROM DUAL", {"3|1|1024|2|-2"}},
      {"SELECT ln(1), log(10, 100), sign(-4), abs(-2), round(2.5), chr(65), ascii('A') FROM DUAL", {"0|2|-1|2|3|A|65"}},
      {"SELECT soundex('Robert'), concat('a', 'b'), substr('abcdef', 2, 3), length('abc') FROM DUAL", {"R163|ab|bcd|3"}},
      {"SELECT 3.14159265358979 FROM DUAL", {"3.14159265358979"}},
      {"SELECT id FROM emp MINUS SELECT 1 FROM DUAL", {"2"}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Query(c.sql), c.rows) << c.sql;
  }
  // There is no 30 February, but Run does not fetch, so parsing and executing the query succeed.
  EXPECT_EQ(Run("SELECT to_date('02301996','MMDDYYYY') FROM DUAL"), 0);
  std::vector<std::string> none = Query("SELECT name FROM emp WHERE name LIKE 's%' AND id = 3");
  EXPECT_TRUE(none.empty());
}

// Tables live in a file of the user who created them, here checked by reading that file directly.
// Another user reaches them by owner name, quoted in capitals or unquoted in any case.
TEST_F(Oci, OwnersHaveTheirOwnFiles) {
  OciLogonArea other;
  ASSERT_EQ(Logon(&other, "other", "secret"), 0);
  ASSERT_EQ(Run("CREATE TABLE mine (a NUMBER)", &other), 0);
  ASSERT_EQ(Run("INSERT INTO mine VALUES (7)", &other), 0);
  // Without the commit the first logon and the shell would not yet see the table's row.
  ASSERT_EQ(ocom(&other), 0);
  EXPECT_EQ(Shell(OwnerFile("other"), "SELECT a FROM mine"), "7\n");
  EXPECT_EQ(Query("SELECT a FROM \"OTHER\".\"MINE\""), std::vector<std::string>{"7"});
  EXPECT_EQ(Query("SELECT a FROM other.mine"), std::vector<std::string>{"7"});
  // Unqualified names not found in the user's own file are looked up in the other owners' files,
  // as public synonyms would find them.
  EXPECT_EQ(Query("SELECT a FROM mine"), std::vector<std::string>{"7"});
  ologof(&other);
}

// The ALL_ views are compared with what sqlite3 itself reports about the same tables. They are
// built from the schema and kept, and a counter of builds shows when that work is repeated.
TEST_F(Oci, DictionaryAgreesWithTheEngineAndIsRebuiltOnlyOnChange) {
  ASSERT_EQ(Run("CREATE TABLE dept (no NUMBER(4) PRIMARY KEY, name VARCHAR2(14) NOT NULL, loc CHAR(3))"), 0);
  ASSERT_EQ(Run("CREATE UNIQUE INDEX dept_name ON dept (name)"), 0);
  ASSERT_EQ(Run("CREATE INDEX dept_loc ON dept (loc, name)"), 0);
  EXPECT_EQ(Query("SELECT COLUMN_NAME, DATA_TYPE, DATA_LENGTH, DATA_PRECISION, DATA_SCALE, NULLABLE "
                  "FROM ALL_TAB_COLUMNS WHERE OWNER = 'CLERK' AND TABLE_NAME = 'DEPT' ORDER BY COLUMN_ID"),
            (std::vector<std::string>{"NO|NUMBER|22|4|0|N", "NAME|VARCHAR2|14|NULL|NULL|N",
                                      "LOC|CHAR|3|NULL|NULL|Y"}));
  // A primary key column counts as not null, so the flag is combined with pk to match the NULLABLE
  // value N that the dictionary gives for NO.
  std::string columns = Shell(OwnerFile("clerk"),
                              "SELECT upper(name), \\\"notnull\\\" OR pk FROM pragma_table_info('DEPT')");
  EXPECT_EQ(columns, "NO|1\nNAME|1\nLOC|0\n");
  std::vector<std::string> indexes = Query(
      "SELECT INDEX_NAME, UNIQUENESS FROM ALL_INDEXES WHERE TABLE_NAME = 'DEPT' ORDER BY 1");
  // The primary key appears as an index of its own, SYS_C_DEPT. The sqlite3 query after this asks
  // only for origin 'c', indexes made by CREATE INDEX, and so lists two.
  EXPECT_EQ(indexes, (std::vector<std::string>{"DEPT_LOC|NONUNIQUE", "DEPT_NAME|UNIQUE", "SYS_C_DEPT|UNIQUE"}));
  EXPECT_EQ(Shell(OwnerFile("clerk"), "SELECT upper(name), \\\"unique\\\" FROM pragma_index_list('DEPT') WHERE origin = 'c' ORDER BY 1"),
            "DEPT_LOC|0\nDEPT_NAME|1\n");
  EXPECT_EQ(Query("SELECT COLUMN_NAME, COLUMN_POSITION FROM ALL_IND_COLUMNS WHERE INDEX_NAME = 'DEPT_LOC' ORDER BY 2"),
            (std::vector<std::string>{"LOC|1", "NAME|2"}));
  EXPECT_EQ(Query("SELECT T2.COLUMN_NAME, T2.POSITION FROM ALL_CONSTRAINTS T1, ALL_CONS_COLUMNS T2 "
                  "WHERE T1.CONSTRAINT_TYPE = 'P' AND T1.CONSTRAINT_NAME = T2.CONSTRAINT_NAME AND T1.TABLE_NAME = 'DEPT'"),
            std::vector<std::string>{"NO|1"});
  EXPECT_EQ(Query("SELECT OBJECT_TYPE FROM ALL_OBJECTS WHERE OWNER = 'SYS' AND OBJECT_NAME IN ('DUAL', 'ALL_OBJECTS') ORDER BY 1"),
            (std::vector<std::string>{"TABLE", "VIEW"}));
  EXPECT_EQ(Query("SELECT DATA_TYPE FROM ALL_TAB_COLUMNS WHERE OWNER = 'SYS' AND TABLE_NAME = 'ALL_TAB_COLUMNS' AND COLUMN_NAME = 'DATA_LENGTH'"),
            std::vector<std::string>{"NUMBER"});
  // The earlier queries have already brought the dictionary up to date, so two more without a
  // schema change must leave the counter alone.
  unsigned long builds = oci_dictionary_builds();
  Query("SELECT OWNER FROM ALL_OBJECTS");
  Query("SELECT TABLE_NAME FROM ALL_TABLES");
  EXPECT_EQ(oci_dictionary_builds(), builds);
  ASSERT_EQ(Run("DROP INDEX dept_loc"), 0);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM ALL_INDEXES WHERE TABLE_NAME = 'DEPT'"), std::vector<std::string>{"2"});
  // Dropping one index costs exactly one rebuild by the time of the next dictionary query, which
  // then finds DEPT_NAME and SYS_C_DEPT.
  EXPECT_EQ(oci_dictionary_builds(), builds + 1);
}

TEST_F(Oci, DatesAgreeWithPythonDatetime) {
  // Python lists dates over the whole range with the fields of each format element.
  const char *script =
      "import datetime\n"
      "for y in list(range(1, 10000, 97)) + [1600, 1900, 2000, 2004, 9999]:\n"
      "  for m, d in ((1, 1), (2, 28), (3, 1), (12, 31)) + (((2, 29),) if y % 4 == 0 and (y % 100 or y % 400 == 0) else ()):\n"
      "    t = datetime.datetime(y, m, d, 13, 4, 5)\n"
      "    print('%04d-%02d-%02d 13:04:05 %d %03d %02d %d %-9s %-9s' % (y, m, d, t.isoweekday() % 7 + 1,\n"
      "          t.timetuple().tm_yday, (t.timetuple().tm_yday - 1) // 7 + 1, (m - 1) // 3 + 1,\n"
      "          t.strftime('%A').upper(), t.strftime('%B').upper()))\n";
  std::string file = home_ + "/dates.py";
  // The temporary stream is closed at the end of the statement, so the script is complete on disk
  // before Python opens it.
  std::ofstream(file) << script;
  FILE *pipe = popen((std::string(QOR_PYTHON3) + " " + file).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string expected;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) expected.append(buffer, n);
  ASSERT_EQ(pclose(pipe), 0);
  ASSERT_GT(expected.size(), 1000u);
  {
    // The script prints its extra years last and 29 February after 31 December. The lines begin
    // with a zero-padded date, so sorting them as text puts them in date order, as ORDER BY d will
    // return them.
    std::istringstream unsorted(expected);
    std::vector<std::string> sorted;
    for (std::string line; std::getline(unsorted, line);) sorted.push_back(line);
    std::sort(sorted.begin(), sorted.end());
    expected.clear();
    for (const std::string &line : sorted) expected += line + "\n";
  }

  ASSERT_EQ(Run("CREATE TABLE days (d DATE)"), 0);
  std::istringstream lines(expected);
  std::string line;
  std::vector<std::array<unsigned char, 7>> dates;
  while (std::getline(lines, line)) {
    int y, m, d;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d-%d-%d", &y, &m, &d), 3);
    // The 7-byte form of the same moment, in sorted order. 1996 becomes 119, 196, and the time
    // 13:04:05 becomes 14, 5, 6.
    dates.push_back({static_cast<unsigned char>(y / 100 + 100), static_cast<unsigned char>(y % 100 + 100),
                     static_cast<unsigned char>(m), static_cast<unsigned char>(d), 14, 5, 6});
  }
  OciCursorArea cda = Open();
  ASSERT_EQ(oparse(&cda, "INSERT INTO days VALUES (:1)", -1, 1, 1), 0);
  ASSERT_EQ(obndrn(&cda, 1, dates.data(), 7, 12, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(oexn(&cda, static_cast<int>(dates.size()), 0), 0);
  oclose(&cda);
  std::string got;
  for (const std::string &row :
       Query("SELECT to_char(d, 'YYYY-MM-DD HH24:MI:SS D DDD WW Q DAY MONTH') FROM days ORDER BY d")) {
    got += row + "\n";
  }
  EXPECT_EQ(got, expected);
  // The 7-byte form comes back as it went in.
  cda = Open();
  ASSERT_EQ(oparse(&cda, "SELECT d FROM days ORDER BY d", -1, 1, 1), 0);
  std::vector<std::array<unsigned char, 7>> back(dates.size());
  ASSERT_EQ(odefin(&cda, 1, back.data(), 7, 12, 0, nullptr, nullptr, -1, -1, nullptr, nullptr), 0);
  ASSERT_EQ(oexec(&cda), 0);
  // One row more than exists is asked for, so a single call delivers everything and reports the
  // end with 4. The buffer has room for exactly the rows there are.
  EXPECT_EQ(ofen(&cda, static_cast<int>(dates.size()) + 1), 4);
  EXPECT_EQ(back, dates);
  oclose(&cda);
  // to_date reads what to_char writes, by day of the year and by month name.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM days WHERE "
                  "to_date(to_char(d, 'YYYY DDD HH24:MI:SS'), 'YYYY DDD HH24:MI:SS') = d AND "
                  "to_date(to_char(d, 'DD MONTH YYYY HH24MISS'), 'DD MONTH YYYY HH24MISS') = d AND "
                  "to_date(to_char(d, 'Mon DD YYYY HH:MI:SS AM'), 'MON DD YYYY HH:MI:SS AM') = d"),
            std::vector<std::string>{std::to_string(dates.size())});
  // Dates that do not exist are refused.
  unsigned char bad[7] = {119, 195, 2, 29, 1, 1, 1};  // 1995-02-29
  cda = Open();
  ASSERT_EQ(oparse(&cda, "INSERT INTO days VALUES (:1)", -1, 1, 1), 0);
  ASSERT_EQ(obndrn(&cda, 1, bad, 7, 12, 0, nullptr, nullptr, -1, -1), 0);
  // 1995 is no leap year. The 7-byte form is checked on the way in, just as a text is.
  EXPECT_NE(oexec(&cda), 0);
  oclose(&cda);
  EXPECT_EQ(Run("SELECT to_date('02291995','MMDDYYYY') FROM DUAL"), 0);
  EXPECT_TRUE(Query("SELECT to_date('12311999','MMDDYYYY') FROM DUAL WHERE 1 = 0").empty());
}

// Output of Debian's Python running a script.
std::string Python(const std::string &home, const std::string &script) {
  // Each call overwrites the same file, so a script's output must be taken before the next script
  // runs, as it is here.
  std::string file = home + "/judge.py";
  std::ofstream(file) << script;
  FILE *pipe = popen((std::string(QOR_PYTHON3) + " " + file).c_str(), "r");
  std::string out;
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // Output of a script that failed is thrown away, so callers recognise trouble by the size of the
  // text and do not judge against half a list.
  if (pclose(pipe) != 0) out.clear();
  return out;
}

// Runs an INSERT or UPDATE with one bound text (type 5); the statement's answer.
int RunWithText(OciFixture *f, OciCursorArea cda, const std::string &sql, const std::string &value) {
  // The first nonzero code is the answer and the later steps are skipped. The cursor is closed in
  // either case, and the result of closing is not reported.
  int rc = oparse(&cda, sql.c_str(), -1, 1, 1);
  std::string copy = value;
  // The length includes the terminating zero byte that type 5 looks for; a std::string keeps one
  // just after its last character.
  if (rc == 0) rc = obndrn(&cda, 1, &copy[0], static_cast<int>(copy.size() + 1), 5, 0, nullptr, nullptr, -1, -1);
  if (rc == 0) rc = oexec(&cda);
  oclose(&cda);
  (void)f;
  return rc;
}

// Each column has its own limit and each refusal its own code. One good row, at the limits of its
// types, stays in the table throughout and serves the UPDATE cases.
TEST_F(Oci, ColumnsRefuseWhatTheirDeclaredTypesCannotHold) {
  ASSERT_EQ(Run("CREATE TABLE v (s VARCHAR2(5), c CHAR(2), n NUMBER(3), d NUMBER(6,2), w DATE, "
                "f NUMBER, r RAW(2), t VARCHAR2(4000))"),
            0);
  ASSERT_EQ(Run("INSERT INTO v VALUES ('abcde', 'ab', -999, 9999.99, "
                "'2000-02-29 23:59:59', 1, NULL, 'x')"),
            0);
  // Limits apply after conversion and rounding. The number 123456 is six characters in
  // VARCHAR2(5); 999.5 rounds to 1000 in NUMBER(3); 9999.995 rounds to 10000.00 in NUMBER(6,2).
  // The update n - 1 fails because the stored row holds -999.
  struct Case {
    const char *sql;
    int code;
  } cases[] = {
      {"INSERT INTO v (s) VALUES ('abcdef')", 12899},
      {"INSERT INTO v (s) VALUES (123456)", 12899},
      {"INSERT INTO v (c) VALUES ('abc')", 12899},
      {"INSERT INTO v (n) VALUES (1000)", 1438},
      {"INSERT INTO v (n) VALUES (-1000)", 1438},
      {"INSERT INTO v (n) VALUES (999.5)", 1438},
      {"INSERT INTO v (d) VALUES (123456789012.5)", 1438},
      {"INSERT INTO v (d) VALUES (9999.995)", 1438},
      {"INSERT INTO v (d) VALUES ('10000')", 1438},
      {"INSERT INTO v (w) VALUES ('hello')", 1858},
      {"INSERT INTO v (w) VALUES ('31-DEC-99')", 1858},
      {"INSERT INTO v (w) VALUES ('2000-02-30')", 1847},
      {"INSERT INTO v (w) VALUES ('1900-02-29 00:00:00')", 1847},
      {"INSERT INTO v (w) VALUES ('0000-01-01')", 1841},
      {"INSERT INTO v (w) VALUES ('2000-13-01')", 1843},
      {"INSERT INTO v (w) VALUES ('2000-01-01 24:00:00')", 1850},
      {"INSERT INTO v (w) VALUES ('2000-01-01 10:60:00')", 1851},
      {"INSERT INTO v (w) VALUES ('2000-01-01 10:00:61')", 1852},
      {"INSERT INTO v (w) VALUES ('2000-01-01x')", 1830},
      {"INSERT INTO v (w) VALUES (5)", 932},
      {"INSERT INTO v (f) VALUES ('abc')", 1722},
      {"UPDATE v SET s = 'toolong'", 12899},
      {"UPDATE v SET n = n - 1", 1438},
      {"UPDATE v SET w = '1999-02-29'", 1847},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Run(c.sql), c.code);
    std::vector<std::string> message(1, std::string(128, '\0'));
    oerhms(&lda_, c.code, &message[0][0], 128);
    char prefix[16];
    // The code is padded to five digits, so 932 gives "ORA-00932:". The prefix is then ten
    // characters long for all codes in the table.
    std::snprintf(prefix, sizeof prefix, "ORA-%05d:", c.code);
    EXPECT_EQ(message[0].substr(0, 10), prefix);
  }
  // The same through bound values, and a three-row array that stops at its bad row.
  EXPECT_EQ(RunWithText(this, Open(), "INSERT INTO v (s) VALUES (:1)", "abcdefgh"), 12899);
  EXPECT_EQ(RunWithText(this, Open(), "INSERT INTO v (w) VALUES (:1)", "2001-02-29"), 1847);
  EXPECT_EQ(RunWithText(this, Open(), "INSERT INTO v (d) VALUES (:1)", "-10000"), 1438);
  OciCursorArea cda = Open();
  unsigned char raw[3] = {1, 2, 3};
  ASSERT_EQ(oparse(&cda, "UPDATE v SET r = :1", -1, 1, 1), 0);
  // Three bytes do not fit RAW(2). The bind itself succeeds and the refusal comes at execution;
  // binding two bytes to the same parsed statement then works.
  ASSERT_EQ(obndrn(&cda, 1, raw, 3, 23, 0, nullptr, nullptr, -1, -1), 0);
  EXPECT_EQ(oexec(&cda), 12899);
  ASSERT_EQ(obndrn(&cda, 1, raw, 2, 23, 0, nullptr, nullptr, -1, -1), 0);
  EXPECT_EQ(oexec(&cda), 0);
  oclose(&cda);
  cda = Open();
  ASSERT_EQ(oparse(&cda, "INSERT INTO v (s) VALUES (:1)", -1, 1, 1), 0);
  char rows[3][10] = {"ok", "too long", "ok2"};
  ASSERT_EQ(obndrn(&cda, 1, rows, 10, 5, 0, nullptr, nullptr, -1, -1), 0);
  EXPECT_EQ(oexn(&cda, 3, 0), 12899);
  // The first row stays inserted, the second is refused and the third is not tried.
  EXPECT_EQ(cda.rows, 1u);
  oclose(&cda);
  // This removes the "ok" row of the array. A row wrongly stored by the n, d, w or f cases would
  // have a NULL s, which "<>" does not match, so it would survive and show up below.
  ASSERT_EQ(Run("DELETE FROM v WHERE s <> 'abcde'"), 0);
  ASSERT_EQ(ocom(&lda_), 0);
  // Nothing refused was stored, and every column still reads.
  EXPECT_EQ(Shell(OwnerFile("clerk"), "SELECT s, c, n, d, w, f, hex(r), t FROM v"),
            "abcde|ab|-999|9999.99|2000-02-29 23:59:59|1|0102|x\n");
  EXPECT_EQ(Query("SELECT s, n, d, to_char(w, 'YYYY-MM-DD') FROM v"),
            std::vector<std::string>{"abcde|-999|9999.99|2000-02-29"});
}

// Python's decimal says what NUMBER(12,3) and NUMBER(4,-2) keep: the value rounded half away
// from zero to the scale, or ORA-01438 when it has too many digits before the point.
TEST_F(Oci, NumbersRoundToTheirScaleAsPythonDecimalDoes) {
  // NUMBER(12,3) leaves nine digits before the point, so its limit is 10**9. NUMBER(4,-2) keeps
  // four digits above the tens, so its limit is 10**6 and its step is 100. The limit is tested
  // after rounding. The fixed seed makes each run judge the same numbers.
  const char *script =
      "import random\n"
      "from decimal import Decimal, ROUND_HALF_UP, getcontext\n"
      "getcontext().prec = 60\n"
      "random.seed(34)\n"
      "for i in range(400):\n"
      "  text = '%de-%d' % (random.randint(-10**13, 10**13), random.randint(0, 7))\n"
      "  if i % 7 == 0: text = '%d.%d5' % (random.randint(-999, 999), random.randint(0, 99))\n"
      "  if i % 11 == 0: text = repr(random.uniform(-1e9, 1e9))\n"
      "  for column, quantum, limit in (('a', '0.001', 10**9), ('b', '1E+2', 10**6)):\n"
      "    q = Decimal(text).quantize(Decimal(quantum), rounding=ROUND_HALF_UP)\n"
      "    print(column, text, 'refused' if abs(q) >= limit else repr(float(q)))\n";
  std::string expected = Python(home_, script);
  ASSERT_GT(expected.size(), 1000u);
  ASSERT_EQ(Run("CREATE TABLE m (a NUMBER(12,3), b NUMBER(4,-2))"), 0);
  std::istringstream lines(expected);
  std::string column, text, judged;
  int refused = 0, rounded = 0;
  while (lines >> column >> text >> judged) {
    SCOPED_TRACE(column + " " + text);
    ASSERT_EQ(Run("DELETE FROM m"), 0);
    int rc = RunWithText(this, Open(), "INSERT INTO m (" + column + ") VALUES (:1)", text);
    if (judged == "refused") {
      EXPECT_EQ(rc, 1438);
      ++refused;
      continue;
    }
    ASSERT_EQ(rc, 0);
    std::vector<std::string> back = Query("SELECT " + column + " FROM m");
    ASSERT_EQ(back.size(), 1u);
    // Both sides are compared as doubles, so a different spelling of the same number passes.
    EXPECT_EQ(std::strtod(back[0].c_str(), nullptr), std::strtod(judged.c_str(), nullptr)) << back[0];
    rounded += std::strtod(text.c_str(), nullptr) != std::strtod(judged.c_str(), nullptr);
  }
  // These two counts guard the test itself: a script whose numbers all fitted unchanged would
  // prove nothing.
  EXPECT_GT(refused, 50);
  EXPECT_GT(rounded, 100);
  // An UPDATE rounds as well.
  ASSERT_EQ(Run("DELETE FROM m"), 0);
  ASSERT_EQ(Run("INSERT INTO m VALUES (1, 1049)"), 0);
  EXPECT_EQ(Query("SELECT a, b FROM m"), std::vector<std::string>{"1|1000"});
  // 1.12345 keeps three decimals and becomes 1.123; 1000 + 149.5 is 1149.5 and goes to the nearest
  // hundred, 1100.
  ASSERT_EQ(Run("UPDATE m SET a = a + 0.12345, b = b + 149.5"), 0);
  EXPECT_EQ(Query("SELECT a, b FROM m"), std::vector<std::string>{"1.123|1100"});
}

// Python's datetime says which dates exist; the stand-in stores exactly those.
TEST_F(Oci, DateColumnsTakeExactlyTheDatesPythonKnows) {
  // The ranges reach one step past what is valid, with year 0 and 10000, month 0 and 13, day 0 and
  // 32. Every third date falls on 28, 29 or 30 February, where leap years decide.
  const char *script =
      "import datetime, random\n"
      "random.seed(7)\n"
      "for i in range(600):\n"
      "  y, m, d = random.choice((random.randint(0, 10000), random.randint(1, 9999), 2000, 1900)), random.randint(0, 13), random.randint(0, 32)\n"
      "  if i % 3 == 0: m, d = 2, random.choice((28, 29, 30))\n"
      "  try:\n"
      "    datetime.date(y, m, d); ok = 'yes'\n"
      "  except ValueError:\n"
      "    ok = 'no'\n"
      "  print('%04d-%02d-%02d' % (y, m, d), ok)\n";
  std::string expected = Python(home_, script);
  ASSERT_GT(expected.size(), 1000u);
  ASSERT_EQ(Run("CREATE TABLE days (d DATE)"), 0);
  std::istringstream lines(expected);
  std::string date, ok;
  int stored = 0, refused = 0;
  while (lines >> date >> ok) {
    SCOPED_TRACE(date);
    int rc = RunWithText(this, Open(), "INSERT INTO days VALUES (:1)", date);
    if (ok == "yes") {
      EXPECT_EQ(rc, 0);
      ++stored;
    } else {
      // A date may be wrong in several fields at once, so any of the year, month, day or format
      // codes is accepted.
      EXPECT_TRUE(rc == 1841 || rc == 1843 || rc == 1847 || rc == 1858) << rc;
      ++refused;
    }
  }
  EXPECT_GT(stored, 100);
  EXPECT_GT(refused, 100);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM days"), std::vector<std::string>{std::to_string(stored)});
  // COUNT skips NULLs, so this also shows that to_char can format every stored date.
  EXPECT_EQ(Query("SELECT COUNT(to_char(d, 'YYYY-MM-DD')) FROM days"),
            std::vector<std::string>{std::to_string(stored)});
}

// Doubles travel as the shortest text that reads back as the same double (within the range a
// NUMBER holds: below 1e126, from 1e-130).
TEST_F(Oci, NumbersReadBackAsTheSameDoubles) {
  ASSERT_EQ(Run("CREATE TABLE r (x NUMBER)"), 0);
  std::vector<double> values = {0.1, 1.0 / 3, -2.0 / 3, 1e-7, 123456789.123456789, 1.0000000000000001e-130,
                                9.99999999999999e125, 0.30000000000000004, -1e22, 9007199254740993.0};
  uint64_t seed = 34;
  for (int i = 0; i < 300; ++i) {
    // A fixed seed with unsigned arithmetic, which wraps by definition, gives the same numbers on
    // each run.
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // The shift clears the sign bit, so the random values are positive; negative ones come from
    // the list above.
    uint64_t bits = seed >> 1;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d) && std::fabs(d) < 1e126 && std::fabs(d) >= 1e-130) {
      // Odd turns use the raw bits, which spread over the exponents. Even turns use an integer
      // below 1000000007 divided by 2^20, thus ordinary values below 954.
      values.push_back(i % 2 ? d : std::ldexp(static_cast<double>(seed % 1000000007u), -20));
    }
  }
  OciCursorArea cda = Open();
  ASSERT_EQ(oparse(&cda, "INSERT INTO r VALUES (:1)", -1, 1, 1), 0);
  // The vector's memory is bound, so nothing may be added to it between this call and the
  // execution.
  ASSERT_EQ(obndrn(&cda, 1, values.data(), 8, 4, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(oexn(&cda, static_cast<int>(values.size()), 0), 0);
  oclose(&cda);
  std::vector<std::string> back = Query("SELECT x FROM r");
  ASSERT_EQ(back.size(), values.size());
  std::vector<double> read;
  for (const std::string &text : back) {
    read.push_back(std::strtod(text.c_str(), nullptr));
    // The longest shortest form has a sign, 17 digits, a point and a four- or five-character
    // exponent, 24 characters at most.
    EXPECT_LE(text.size(), 24u) << text;
  }
  // The query sets no order, so both lists are sorted, as numbers and not as texts, before they
  // are compared pairwise.
  std::sort(read.begin(), read.end());
  std::sort(values.begin(), values.end());
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(read[i], values[i]) << i;
}

// One instant given in every form the server takes is stored as one value: found by the date,
// ordered with other dates and kept in the one stored form.
TEST_F(Oci, DatesOfOneInstantInEveryFormAreOneValue) {
  ASSERT_EQ(Run("CREATE TABLE d (k NUMBER, w DATE)"), 0);
  ASSERT_EQ(Run("INSERT INTO d VALUES (1, '2000-01-01')"), 0);
  ASSERT_EQ(Run("INSERT INTO d VALUES (2, '2000-01-01 00:00')"), 0);
  ASSERT_EQ(Run("INSERT INTO d VALUES (3, '2000-1-1 0:0:0')"), 0);
  ASSERT_EQ(Run("INSERT INTO d VALUES (4, TO_DATE('01-JAN-2000', 'DD-MON-YYYY'))"), 0);
  unsigned char seven[7] = {120, 100, 1, 1, 1, 1, 1};
  OciCursorArea cda = Open();
  ASSERT_EQ(oparse(&cda, "INSERT INTO d VALUES (5, :1)", -1, 1, 1), 0);
  ASSERT_EQ(obndrn(&cda, 1, seven, 7, 12, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(oexec(&cda), 0);
  oclose(&cda);
  // A trailing blank after a complete date is accepted.
  ASSERT_EQ(RunWithText(this, Open(), "INSERT INTO d VALUES (6, :1)", "2000-01-01 00:00:00 "), 0);
  ASSERT_EQ(Run("INSERT INTO d VALUES (7, '1999-12-31 23:59:59')"), 0);
  ASSERT_EQ(Run("INSERT INTO d VALUES (8, '2000-1-1 1:2:3')"), 0);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM d WHERE w = TO_DATE('01012000','MMDDYYYY')"), std::vector<std::string>{"6"});
  // A text in another accepted form compares as the date it names.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM d WHERE w = '2000-01-01'"), std::vector<std::string>{"6"});
  EXPECT_EQ(Query("SELECT k FROM d WHERE w = '2000-1-1 1:2:3'"), std::vector<std::string>{"8"});
  EXPECT_EQ(Query("SELECT COUNT(*) FROM d WHERE w = '2000-01-01 00:00:00'"), std::vector<std::string>{"6"});
  // A text column keeps comparing texts.
  ASSERT_EQ(Run("CREATE TABLE v (t VARCHAR2(20))"), 0);
  ASSERT_EQ(Run("INSERT INTO v VALUES ('2000-01-01')"), 0);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM v WHERE t = '2000-01-01'"), std::vector<std::string>{"1"});
  // The same two spellings that are equal as dates differ here, because the declared type of the
  // column decides how texts are compared.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM v WHERE t = '2000-1-1'"), std::vector<std::string>{"0"});
  EXPECT_EQ(Query("SELECT k FROM d ORDER BY w, k"),
            (std::vector<std::string>{"7", "1", "2", "3", "4", "5", "6", "8"}));
  ASSERT_EQ(ocom(&lda_), 0);
  // Eight rows reduce to three distinct texts, which shows that the file holds one spelling for
  // each instant.
  EXPECT_EQ(Shell(OwnerFile("clerk"), "SELECT DISTINCT w FROM d ORDER BY w"),
            "1999-12-31 23:59:59\n2000-01-01 00:00:00\n2000-01-01 01:02:03\n");
  // An UPDATE keeps the form too, and a key of the value finds the row.
  ASSERT_EQ(Run("UPDATE d SET w = '2000-01-01 1:2' WHERE k = 8"), 0);
  EXPECT_EQ(Query("SELECT k FROM d WHERE w = TO_DATE('2000-01-01 01:02:00', 'YYYY-MM-DD HH24:MI:SS')"),
            std::vector<std::string>{"8"});
}

// What is no date, or a day the month lacks, is refused also through TO_DATE (the form the
// date escapes take); nothing refused is stored.
TEST_F(Oci, JunkAfterADateAndDaysBeyondTheMonthAreRefused) {
  ASSERT_EQ(Run("CREATE TABLE d (w DATE)"), 0);
  // The code tells where reading stopped. Anything extra after a complete time gives 1830, while
  // an hour without minutes is an incomplete form and gives 1858. Day 366 of 2001 gives 1848.
  struct Case {
    const char *sql;
    int code;
  } cases[] = {
      {"INSERT INTO d VALUES ('2000-01-01 23:59:59x')", 1830},
      {"INSERT INTO d VALUES ('2000-01-01 23:59:59 x')", 1830},
      {"INSERT INTO d VALUES ('2000-01-01 23:59:59.5')", 1830},
      {"INSERT INTO d VALUES ('2000-01-01 23')", 1858},
      {"INSERT INTO d VALUES (TO_DATE('01322000','MMDDYYYY'))", 1847},
      {"INSERT INTO d VALUES (TO_DATE('01992000','MMDDYYYY'))", 1847},
      {"INSERT INTO d VALUES (TO_DATE('01322000235959','MMDDYYYYHH24MISS'))", 1847},
      {"INSERT INTO d VALUES (TO_DATE('02302000','MMDDYYYY'))", 1847},
      {"INSERT INTO d VALUES (TO_DATE('2001 366','YYYY DDD'))", 1848},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Run(c.sql), c.code);
  }
  EXPECT_EQ(RunWithText(this, Open(), "INSERT INTO d VALUES (:1)", "2000-01-01 23:59:59x"), 1830);
  // 2000 is a leap year, so its day 366 exists and is 31 December. This is the one row the table
  // holds at the end.
  ASSERT_EQ(Run("INSERT INTO d VALUES (TO_DATE('2000 366','YYYY DDD'))"), 0);
  ASSERT_EQ(ocom(&lda_), 0);
  EXPECT_EQ(Shell(OwnerFile("clerk"), "SELECT w FROM d"), "2000-12-31 00:00:00\n");
}

// Python's decimal judges the range of a NUMBER: magnitudes from 1e126 are refused (ORA-01426),
// those below 1e-130 are kept as 0, everything between as given.
TEST_F(Oci, NumbersBeyondTheRangeAreRefusedAndUnderflowIsZero) {
  const char *script =
      "from decimal import Decimal\n"
      "for text in ('1e126', '-1e126', '9.99999999999999e125', '1e308', '1e309', '-1e309',\n"
      "             '1e-130', '1e-131', '-1e-131', '123.5', '0'):\n"
      "  d = abs(Decimal(text))\n"
      "  print(text, 'refused' if d >= Decimal('1e126') else '0' if d < Decimal('1e-130') else text)\n";
  std::string expected = Python(home_, script);
  ASSERT_GT(expected.size(), 50u);
  ASSERT_EQ(Run("CREATE TABLE m (n NUMBER, f FLOAT)"), 0);
  std::istringstream lines(expected);
  std::string text, judged;
  int cases = 0;
  while (lines >> text >> judged) {
    for (const char *column : {"n", "f"}) {
      SCOPED_TRACE(text + " " + column);
      ++cases;
      ASSERT_EQ(Run("DELETE FROM m"), 0);
      // Each number goes in twice, as a literal in the statement and as bound text, because the
      // two enter the engine by different ways and must be judged alike.
      int literal = Run("INSERT INTO m (" + std::string(column) + ") VALUES (" + text + ")");
      int bound = RunWithText(this, Open(), "INSERT INTO m (" + std::string(column) + ") VALUES (:1)", text);
      if (judged == "refused") {
        EXPECT_EQ(literal, 1426);
        EXPECT_EQ(bound, 1426);
        EXPECT_EQ(Query("SELECT COUNT(*) FROM m"), std::vector<std::string>{"0"});
        continue;
      }
      ASSERT_EQ(literal, 0);
      ASSERT_EQ(bound, 0);
      // Both rows are read back. For 1e-131 the judge says 0, so each of them must be 0 and not a
      // tiny remainder.
      for (const std::string &back : Query(std::string("SELECT ") + column + " FROM m")) {
        EXPECT_EQ(std::strtod(back.c_str(), nullptr), std::strtod(judged.c_str(), nullptr)) << back;
      }
    }
  }
  // Eleven texts for two columns. A script that printed fewer lines would otherwise pass
  // unnoticed.
  EXPECT_EQ(cases, 22);
  // The largest finite double, bound in binary, so the range check is shown to apply to numbers
  // that never were text.
  double huge = 1.7976931348623157e308;
  OciCursorArea cda = Open();
  ASSERT_EQ(oparse(&cda, "INSERT INTO m (n) VALUES (:1)", -1, 1, 1), 0);
  ASSERT_EQ(obndrn(&cda, 1, &huge, 8, 4, 0, nullptr, nullptr, -1, -1), 0);
  EXPECT_EQ(oexec(&cda), 1426);
  oclose(&cda);
}

// CHAR(n) is kept blank-padded and compares without its trailing blanks, as the server does.
TEST_F(Oci, CharValuesAreStoredPaddedAndCompareWithoutTrailingBlanks) {
  ASSERT_EQ(Run("CREATE TABLE c (k NUMBER, c CHAR(4), v VARCHAR2(4))"), 0);
  ASSERT_EQ(Run("INSERT INTO c VALUES (1, 'ab', 'ab')"), 0);
  ASSERT_EQ(RunWithText(this, Open(), "INSERT INTO c (k, c) VALUES (2, :1)", "x"), 0);
  // The update has to pad as well: "abc" is stored with one blank.
  ASSERT_EQ(Run("UPDATE c SET c = 'abc' WHERE k = 2"), 0);
  ASSERT_EQ(ocom(&lda_), 0);
  EXPECT_EQ(Shell(OwnerFile("clerk"), "SELECT k, quote(c), quote(v) FROM c ORDER BY k"),
            "1|'ab  '|'ab'\n2|'abc '|NULL\n");
  EXPECT_EQ(Query("SELECT k FROM c WHERE c = 'ab'"), std::vector<std::string>{"1"});
  EXPECT_EQ(Query("SELECT k FROM c WHERE c = 'ab  '"), std::vector<std::string>{"1"});
  EXPECT_EQ(Query("SELECT k FROM c WHERE c = 'abc'"), std::vector<std::string>{"2"});
  // The padding is part of the value once it is concatenated. The literal ' FROM ' checks that a
  // keyword inside quotes does not end the select list.
  EXPECT_EQ(Query("SELECT '[' || c || ']', ' FROM ' FROM c WHERE k = 1"), std::vector<std::string>{"[ab  ]| FROM "});
  EXPECT_EQ(Run("INSERT INTO c (c) VALUES ('abcde')"), 12899);
}

// A fault is set for one function by name and is used up by its next call, so the call after it
// behaves normally again. Faulted calls still count.
TEST_F(Oci, FaultsCountsAndTheCallLog) {
  std::string log = home_ + "/calls.log";
  ASSERT_EQ(oci_set_call_log(log.c_str()), 0);
  ASSERT_EQ(Run("CREATE TABLE t (a NUMBER)"), 0);
  // The next call of a name answers the code given, without doing anything.
  oci_inject_fault("oexec", OCI_FAULT_CODE, 942);
  EXPECT_EQ(Run("INSERT INTO t VALUES (1)"), 942);
  EXPECT_EQ(Run("INSERT INTO t VALUES (2)"), 0);
  // A code above 32767 comes back whole, the area's 16 bits keep what fits.
  OciCursorArea cda = Open();
  ASSERT_EQ(oparse(&cda, "INSERT INTO t VALUES (3)", -1, 1, 1), 0);
  oci_inject_fault("oexec", OCI_FAULT_CODE, 40000);
  EXPECT_EQ(oexec(&cda), 40000);
  // 40000 does not fit in 16 signed bits and reads as -25536 there, so callers that need the full
  // code take the return value or the error field.
  EXPECT_EQ(cda.rc, static_cast<int16_t>(40000));
  EXPECT_EQ(cda.error, 40000u);
  // The warning bit.
  oci_inject_fault("oexec", OCI_FAULT_WARNING, 0);
  EXPECT_EQ(oexec(&cda), 0);
  // The bit 0x20 is set by the faulted call although it answers 0, and the next execution clears
  // it.
  EXPECT_EQ(cda.warning & 0x20, 0x20);
  EXPECT_EQ(oexec(&cda), 0);
  EXPECT_EQ(cda.warning & 0x20, 0);
  // Internal type 106.
  ASSERT_EQ(oparse(&cda, "SELECT a FROM t", -1, 1, 1), 0);
  oci_inject_fault("odescr", OCI_FAULT_TYPE_106, 0);
  int32_t size, display, name_length = 41;
  int16_t type, precision, scale, nulls;
  char name[41];
  ASSERT_EQ(odescr(&cda, 1, &size, &type, name, &name_length, &display, &precision, &scale, &nulls), 0);
  EXPECT_EQ(type, 106);
  ASSERT_EQ(odescr(&cda, 1, &size, &type, name, &name_length, &display, &precision, &scale, &nulls), 0);
  EXPECT_EQ(type, 2);
  oclose(&cda);
  // Messages end in a line end, also when cut; the empty-text fault.
  char text[256];
  ASSERT_EQ(oerhms(&lda_, 942, text, sizeof text), 0);
  EXPECT_STREQ(text, "ORA-00942: table or view does not exist\n");
  ASSERT_EQ(oerhms(&lda_, 942, text, 12), 0);
  // Twelve bytes hold the ten characters of "ORA-00942:", the line end and the terminator.
  EXPECT_STREQ(text, "ORA-00942:\n");
  oci_inject_fault("oerhms", OCI_FAULT_EMPTY_TEXT, 0);
  ASSERT_EQ(oerhms(&lda_, 942, text, sizeof text), 0);
  EXPECT_STREQ(text, "");
  // Counts.
  EXPECT_EQ(oci_call_count("oexec"), 6u);
  EXPECT_EQ(oci_call_count("orlon"), 1u);  // the fixture's own
  OciLogonArea second;
  ASSERT_EQ(Logon(&second, "clerk", "pass-7"), 0);
  OciLogonArea refused;
  EXPECT_EQ(Logon(&refused, "clerk", "Wrong-Secret-9"), 1017);
  // The refused logon is counted too: the fixture's, the second and the refused one.
  EXPECT_EQ(oci_call_count("orlon"), 3u);
  ologof(&second);
  // The log is switched off before the file is read back.
  ASSERT_EQ(oci_set_call_log(nullptr), 0);
  std::ifstream in(log);
  std::stringstream content;
  content << in.rdbuf();
  std::string text_log = content.str();
  EXPECT_NE(text_log.find("oexec"), std::string::npos);
  // A refused logon is logged with its user, SID and code, and with area 0. The checks after it
  // show that neither the password accepted nor the one refused appears, and no text of the
  // statements either.
  EXPECT_NE(text_log.find("orlon area=0 user=CLERK sid=ORCL rc=1017"), std::string::npos);
  EXPECT_EQ(text_log.find("pass-7"), std::string::npos);
  EXPECT_EQ(text_log.find("Wrong-Secret-9"), std::string::npos);
  EXPECT_EQ(text_log.find("VALUES"), std::string::npos);
}

}  // namespace
