// Tests of procedures kept in a SID's files: stored by another process, seen by a fresh logon and
// by one already open, run in each argument mode, described, listed, replaced and dropped.
#include <sys/wait.h>

#include "platform/oci/oci_test_util.h"

namespace {

// Exercises procedures whose bodies are kept as SQL text in the SID's directory instead of as
// callbacks. Declarations enter through a separate program or through the store calls, and are
// then run by ordinary cursors on logons opened before or after the change. CallP is the common
// route into P. Results are checked in the bound buffers, in the tables through Query or a
// separate Shell reader, and in ALL_OBJECTS. A table that a body writes must exist before the
// call, and its rows need a commit before Shell can see them.
class Stored : public OciFixture {
 protected:
  // Runs ora_makeproc, a process of its own; answers its exit status.
  int MakeProc(const std::string &arguments, const std::string &declaration) {
    // The declaration reaches the program as standard input from a file, so its quotes and line
    // breaks need no shell escaping.
    std::string file = home_ + "/declaration.sql";
    FILE *out = std::fopen(file.c_str(), "w");
    if (out == nullptr) return -1;
    std::fputs(declaration.c_str(), out);
    // Closing flushes the text; it must happen before the command starts, or the program could
    // read an incomplete declaration.
    std::fclose(out);
    std::string command = std::string(QOR_ORA_MAKEPROC) + " " + arguments + " < '" + file + "'";
    int status = std::system(command.c_str());
    // The exit status has meaning just for a normal exit. A program killed by a signal gives -1,
    // which counts as a failure in the tests that expect 0 and in those that expect anything else.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int Store(const std::string &declaration) {
    return MakeProc("'" + home_ + "' ORCL clerk -", declaration);
  }

  // Calls P(:1, :2, :3) with a NUMBER, a text OUT and a NUMBER IN OUT; answers the return code.
  int CallP(OciLogonArea *lda, int32_t a, char *b, size_t b_size, int32_t *c, int16_t *b_ind) {
    OciCursorArea cda = Open(lda);
    int rc = oparse(&cda, "begin\nP(:1, :2, :3);\nend;", -1, 0, 1);
    // The first failing step skips the rest and its code is what the caller gets, while the cursor
    // is closed either way. Binding the address of the parameter works because the execute happens
    // before this method returns.
    if (rc == 0) rc = obndrn(&cda, 1, &a, 4, 3, 0, nullptr, nullptr, -1, -1);
    if (rc == 0) {
      rc = obndrn(&cda, 2, b, static_cast<int>(b_size), 5, 0, b_ind, nullptr, -1, -1);
    }
    if (rc == 0) rc = obndrn(&cda, 3, c, 4, 3, 0, nullptr, nullptr, -1, -1);
    if (rc == 0) rc = oexec(&cda);
    oclose(&cda);
    return rc;
  }
};

// The body names its arguments as :a, :b and :c. The INSERT stores c as it came in, and the SELECT
// then sets both outputs: a = 41 and c = 7 store 41|7 and give back "got 41" and 14. Storing this
// needs no calls table, but running it does.
const char kP[] =
    "CREATE OR REPLACE PROCEDURE p(a IN NUMBER, b OUT VARCHAR2(30), c IN OUT NUMBER(10)) AS\n"
    "BEGIN\n"
    "  INSERT INTO calls (a, c) VALUES (:a, :c);\n"
    "  SELECT 'got ' || :a, :c * 2 INTO :b, :c FROM dual;\n"
    "END p;";

TEST_F(Stored, AnotherProcessStoresAndAFreshLogonCallsIt) {
  ASSERT_EQ(Run("CREATE TABLE calls (a NUMBER, c NUMBER)"), 0);
  ASSERT_EQ(Store(kP), 0);
  // Written in lower case, without OR REPLACE and without a mode on x, to show that the shorter
  // forms are accepted and that the mode defaults to IN.
  ASSERT_EQ(Store("create function f(x number) return number is begin return :x + 1; end;"), 0);

  // This logon is made after both declarations were stored, so it has to find them in the SID's
  // files.
  OciLogonArea lda;
  ASSERT_EQ(Logon(&lda, "clerk", "pass-7"), 0);
  char b[31] = "old";
  int32_t c = 7;
  int16_t b_ind = 5;
  ASSERT_EQ(CallP(&lda, 41, b, sizeof b, &c, &b_ind), 0);
  EXPECT_STREQ(b, "got 41");
  EXPECT_EQ(b_ind, 0);
  EXPECT_EQ(c, 14);

  // The function, both with a return marker and as the driver calls one without it.
  OciCursorArea cda = Open(&lda);
  ASSERT_EQ(oparse(&cda, "begin\n:1 := f(:2);\nend;", -1, 0, 1), 0);
  double value = 0;
  // The text is converted to the declared NUMBER with its fraction kept, so the result is 42.5 and
  // not 42.
  char x[8] = "41.5";
  ASSERT_EQ(obndrn(&cda, 1, &value, 8, 4, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(obndrn(&cda, 2, x, 8, 5, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(oexec(&cda), 0);
  EXPECT_EQ(value, 42.5);
  ASSERT_EQ(oparse(&cda, "begin\n:retval := CLERK.F(:1);\nend;", -1, 0, 1), 0);
  char retval[10];
  // The preset 5 is no valid outcome of the call, though the check that follows looks at the
  // padded text alone.
  int16_t retind = 5;
  int32_t arg = 9;
  ASSERT_EQ(obndrv(&cda, ":retval", -1, retval, 10, 96, 0, &retind, nullptr, -1, -1), 0);
  ASSERT_EQ(obndrn(&cda, 1, &arg, 4, 3, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(oexec(&cda), 0);
  EXPECT_EQ(std::string(retval, 10), "10        ");
  oclose(&cda);

  // The INSERT ran in the caller's transaction: unseen by sqlite3 until the commit.
  EXPECT_EQ(Shell(OwnerFile("clerk"), "SELECT count(*) FROM calls"), "0\n");
  ASSERT_EQ(ocom(&lda), 0);
  EXPECT_EQ(Shell(OwnerFile("clerk"), "SELECT a, c FROM calls"), "41|7\n");
  // Another owner's logon finds it too, and the SID's file holds it for any reader.
  OciLogonArea other;
  ASSERT_EQ(Logon(&other, "other", "secret"), 0);
  // A small fresh value keeps this call apart from the first one: 1 doubled is 2, while a leftover
  // 14 would give 28.
  c = 1;
  ASSERT_EQ(CallP(&other, 5, b, sizeof b, &c, &b_ind), 0);
  EXPECT_STREQ(b, "got 5");
  EXPECT_EQ(c, 2);
  ologof(&other);
  ologof(&lda);
  // Owner and name are kept in upper case, although both were given in lower case.
  EXPECT_EQ(Shell(home_ + "/ORCL/procedures.db", "SELECT owner, name FROM procedures ORDER BY 2"),
            "CLERK|F\nCLERK|P\n");
}

TEST_F(Stored, AnOpenLogonSeesReplacementsAndDrops) {
  ASSERT_EQ(Run("CREATE TABLE calls (a NUMBER, c NUMBER)"), 0);
  const OciProcArgument rows[] = {{0, 1, 0, "A", 2, 0, 22, 0, 0, 10},
                                  {0, 2, 0, "B", 1, 1, 0, 0, 0, 0},
                                  {0, 3, 0, "C", 2, 2, 22, 0, 0, 10}};
  // This route passes the argument rows and the bare body separately, with no declaration to
  // parse. Statements are divided by semicolons, and NULL is a statement that does nothing.
  ASSERT_EQ(oci_store_procedure("ORCL", "clerk", "p", rows, 3, "SELECT :a INTO :b; NULL"), 0);
  char b[31] = "";
  int32_t c = 3;
  int16_t b_ind = 0;
  ASSERT_EQ(CallP(&lda_, 8, b, sizeof b, &c, &b_ind), 0);
  EXPECT_STREQ(b, "8");
  // The body does not assign :c, so the IN OUT argument goes back with the value it came in with.
  EXPECT_EQ(c, 3);
  // The replacement comes from another process while this logon stays open.
  ASSERT_EQ(Store(kP), 0);
  // The logon is the same one as before, so the new text is used without logging on again: c goes
  // from 3 to 6, where the first body left it alone.
  ASSERT_EQ(CallP(&lda_, 8, b, sizeof b, &c, &b_ind), 0);
  EXPECT_STREQ(b, "got 8");
  EXPECT_EQ(c, 6);
  // Replacing a procedure must not leave a second entry under the same name.
  EXPECT_EQ(Query("SELECT OBJECT_NAME, OBJECT_TYPE FROM ALL_OBJECTS WHERE OBJECT_TYPE = "
                  "'PROCEDURE'"),
            std::vector<std::string>{"P|PROCEDURE"});
  ASSERT_EQ(MakeProc("-d '" + home_ + "' ORCL clerk p", ""), 0);
  // After the drop the call fails like one to a name that never existed, although this logon ran
  // the procedure a moment ago.
  EXPECT_EQ(CallP(&lda_, 8, b, sizeof b, &c, &b_ind), 6550);
  EXPECT_TRUE(Query("SELECT OBJECT_NAME FROM ALL_OBJECTS WHERE OBJECT_TYPE = 'PROCEDURE'").empty());
  // Dropping again reports 4043, no such object, and the program turns the same failure into a
  // nonzero exit status.
  EXPECT_EQ(oci_drop_procedure("ORCL", "clerk", "p"), 4043);
  EXPECT_NE(MakeProc("-d '" + home_ + "' ORCL clerk p", ""), 0);
}

TEST_F(Stored, DescribeProcedureRowsFromTheDeclaration) {
  ASSERT_EQ(Store(kP), 0);
  ASSERT_EQ(Store("FUNCTION clerk.stamp(d IN DATE, n VARCHAR2) RETURN DATE AS RETURN :d"), 0);
  ASSERT_EQ(Store("PROCEDURE noargs IS NULL"), 0);
  // What the declared types turn into: a bare NUMBER has size 22 and precision 0, NUMBER(10) has
  // precision 10, VARCHAR2(30) has size 30 and a bare VARCHAR2 size 0, and DATE has size 7. A
  // function adds a nameless row at position 0, and a procedure without arguments has one row of
  // zeros.
  struct Expected {
    const char *name;
    std::vector<std::vector<int>> rows;  // position, level, type, mode, size, precision, scale, radix
    std::vector<std::string> names;
  } cases[] = {
      {"P",
       {{1, 0, 2, 0, 22, 0, 0, 10}, {2, 0, 1, 1, 30, 0, 0, 0}, {3, 0, 2, 2, 22, 10, 0, 10}},
       {"A", "B", "C"}},
      {"CLERK.STAMP", {{0, 0, 12, 1, 7, 0, 0, 0}, {1, 0, 12, 0, 7, 0, 0, 0}, {2, 0, 1, 0, 0, 0, 0, 0}},
       {"", "D", "N"}},
      {"noargs", {{0, 0, 0, 0, 0, 0, 0, 0}}, {""}},
  };
  for (const Expected &e : cases) {
    SCOPED_TRACE(e.name);
    OciCursorArea cda;
    ASSERT_EQ(oopen(&cda, &lda_, nullptr, -1, 32, nullptr, -1), 0);
    ASSERT_EQ(oparse(&cda,
                     "BEGIN\n SYS.DBMS_DESCRIBE.DESCRIBE_PROCEDURE (\n  :objnam, '', '', :ovrld, "
                     ":pos, :level, :argnam, :dtype,\n  :defsup, :mode, :dtsiz, :prec, :scale, "
                     ":radix, :spare);\nEND;",
                     -1, 0, 1),
              0);
    // Eight elements are enough, since the longest case has three rows; the same 8 is given as the
    // array size in the binds.
    int16_t overload[8], position[8], level[8], type[8], precision[8], scale[8], ind[8] = {};
    uint8_t defsup[8], mode[8], radix[8];
    int32_t size[8], spare[8];
    char names[8][31];
    uint16_t l1[8], l2[8], l4[8], name_lengths[8], codes[8];
    // Each length array is preset to the width of its elements, because the bind reads it as the
    // room available.
    for (int i = 0; i < 8; ++i) {
      l1[i] = 1, l2[i] = 2, l4[i] = 4, name_lengths[i] = 31;
    }
    uint32_t count = 0;
    int16_t name_ind = 0;
    ASSERT_EQ(obndra(&cda, ":objnam", -1, const_cast<char *>(e.name),
                     static_cast<int>(std::strlen(e.name)), 96, -1, &name_ind, nullptr, nullptr,
                     0, nullptr, nullptr, -1, -1),
              0);
    // One entry for each table placeholder. The names are bound as text of type 1, the others as
    // integers of type 3 whose width is given by the length.
    struct Table {
      const char *placeholder;
      void *array;
      int length;
      uint16_t *lengths;
      int type;
    } tables[] = {{":ovrld", overload, 2, l2, 3},  {":pos", position, 2, l2, 3},
                  {":level", level, 2, l2, 3},     {":argnam", names, 31, name_lengths, 1},
                  {":dtype", type, 2, l2, 3},      {":defsup", defsup, 1, l1, 3},
                  {":mode", mode, 1, l1, 3},       {":dtsiz", size, 4, l4, 3},
                  {":prec", precision, 2, l2, 3},  {":scale", scale, 2, l2, 3},
                  {":radix", radix, 1, l1, 3},     {":spare", spare, 4, l4, 3}};
    for (const Table &t : tables) {
      ASSERT_EQ(obndra(&cda, t.placeholder, -1, t.array, t.length, t.type, -1, ind, t.lengths,
                       codes, 8, &count, nullptr, -1, -1),
                0);
    }
    ASSERT_EQ(oexec(&cda), 0);
    oclose(&cda);
    // Checked before the loop below, which would otherwise compare elements the call did not fill.
    ASSERT_EQ(count, e.rows.size());
    for (size_t i = 0; i < e.rows.size(); ++i) {
      SCOPED_TRACE(i);
      // The columns differ in integer width, so they are widened to int and compared as one row in
      // the order of Expected.
      std::vector<int> got = {position[i], level[i], type[i],      mode[i],
                              size[i],     precision[i], scale[i], radix[i]};
      EXPECT_EQ(got, e.rows[i]);
      EXPECT_EQ(overload[i], 0);
      // Names are cut by their returned length and not at a terminator; the nameless rows must
      // come out as empty text.
      EXPECT_EQ(std::string(names[i], ind[i] == -1 ? 0 : name_lengths[i]), e.names[i]);
    }
  }
  // The DATE function's value goes back as the 7-byte date it came in as.
  OciCursorArea cda = Open();
  // The second argument is a literal, so the block has two placeholders although the function
  // takes two arguments and returns a value.
  ASSERT_EQ(oparse(&cda, "begin\n:1 := stamp(:2, 'unused');\nend;", -1, 0, 1), 0);
  const unsigned char in[7] = {119, 196, 1, 31, 9, 6, 1};  // 1996-01-31 08:05:00
  unsigned char out[7] = {};
  ASSERT_EQ(obndrn(&cda, 1, out, 7, 12, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(obndrn(&cda, 2, const_cast<unsigned char *>(in), 7, 12, 0, nullptr, nullptr, -1, -1),
            0);
  ASSERT_EQ(oexec(&cda), 0);
  EXPECT_EQ(std::memcmp(in, out, 7), 0);
  oclose(&cda);
}

TEST_F(Stored, BodyFailuresAndRefusedDeclarations) {
  // The primary key is what lets the same call succeed once and then fail inside the body's
  // INSERT.
  ASSERT_EQ(Run("CREATE TABLE calls (a NUMBER PRIMARY KEY, c NUMBER)"), 0);
  ASSERT_EQ(Store(kP), 0);
  char b[31] = "";
  int32_t c = 1;
  int16_t b_ind = 0;
  ASSERT_EQ(CallP(&lda_, 1, b, sizeof b, &c, &b_ind), 0);
  // A second call with the same key fails and leaves the caller's earlier row in place.
  EXPECT_EQ(CallP(&lda_, 1, b, sizeof b, &c, &b_ind), 1);
  ASSERT_EQ(ocom(&lda_), 0);
  EXPECT_EQ(Shell(OwnerFile("clerk"), "SELECT a, c FROM calls"), "1|1\n");

  // A SELECT INTO with one row, none, two, too many columns; a missing table.
  ASSERT_EQ(Run("INSERT INTO calls VALUES (2, 2)"), 0);
  const OciProcArgument q[] = {{0, 1, 0, "A", 2, 0, 22, 0, 0, 10},
                               {0, 2, 0, "B", 1, 1, 0, 0, 0, 0},
                               {0, 3, 0, "C", 2, 2, 22, 0, 0, 10}};
  struct Case {
    const char *body;
    int expected;
  } cases[] = {
      {"SELECT 'x' INTO :b FROM calls WHERE a = :a", 0},
      {"SELECT 'x' INTO :b FROM calls WHERE a = :a + 100", 1403},
      {"SELECT 'x' INTO :b FROM calls", 1422},
      {"SELECT 1, 2 INTO :b FROM calls WHERE a = :a", 6550},
      {"UPDATE nosuch SET a = :a", 942},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.body);
    // Each body replaces the one before it and must be accepted here. Even the missing table and
    // the extra column are found when the body runs, not when it is stored.
    ASSERT_EQ(oci_store_procedure("ORCL", "clerk", "p", q, 3, k.body), 0);
    EXPECT_EQ(CallP(&lda_, 1, b, sizeof b, &c, &b_ind), k.expected);
  }
  const OciProcArgument f[] = {{0, 0, 0, nullptr, 2, 1, 22, 0, 0, 10},
                               {0, 1, 0, "X", 2, 0, 22, 0, 0, 10}};
  // The UPDATE touches the whole table before the value is returned, so the last check of this
  // test can tell whether it was undone.
  ASSERT_EQ(oci_store_procedure("ORCL", "clerk", "f", f, 2, "UPDATE calls SET c = :x; RETURN :x"),
            0);

  // What does not compile is refused and nothing is stored.
  const char *const refused[] = {
      "SELECT :a INTO :a",             // IN arguments are read-only
      "SELECT :zz INTO :b",            // no such argument
      "SELECT 1 FROM dual",            // a query needs INTO
      "RETURN 1",                      // only functions return
      "COMMIT",                        // not a body statement
      "SELECT 'unterminated INTO :b",  // quote never closed
      "",                              // nothing to run
  };
  for (const char *body : refused) {
    SCOPED_TRACE(body);
    // The argument rows in q are valid, so the refusal comes from the body alone.
    EXPECT_EQ(oci_store_procedure("ORCL", "clerk", "bad", q, 3, body), 6550);
  }
  EXPECT_EQ(oci_store_procedure("ORCL", "clerk", "bad", f, 2, "NULL"), 6550);  // no RETURN
  // Here the body is fine and the SID is unknown, which gives its own error, 1034, instead of the
  // compile error.
  EXPECT_EQ(oci_store_procedure("NOSID", "clerk", "p", q, 3, "NULL"), 1034);
  EXPECT_EQ(oci_store_procedure("ORCL", "bad name", "p", q, 3, "NULL"), 6550);
  // Three faults in the declaration itself: an unclosed argument list, a function without a return
  // type, and an END that names another procedure.
  EXPECT_EQ(oci_create_procedure("ORCL", "clerk", "PROCEDURE p(a IN NUMBER"), 6550);
  EXPECT_EQ(oci_create_procedure("ORCL", "clerk", "FUNCTION g(a NUMBER) AS RETURN 1"), 6550);
  EXPECT_EQ(oci_create_procedure("ORCL", "clerk", "PROCEDURE g AS BEGIN NULL; END other;"), 6550);
  EXPECT_NE(Store("PROCEDURE g(a IN NUMBER) IS SELECT 1 INTO :a"), 0);
  // Neither bad nor g is listed, so the refused declarations left nothing behind.
  EXPECT_EQ(Query("SELECT OBJECT_NAME FROM ALL_OBJECTS WHERE OBJECT_TYPE IN ('PROCEDURE', "
                  "'FUNCTION') ORDER BY 1"),
            (std::vector<std::string>{"F", "P"}));

  // The function's UPDATE is undone when the value cannot be delivered.
  OciCursorArea cda = Open();
  ASSERT_EQ(oparse(&cda, "begin\n:1 := f(:2);\nend;", -1, 0, 1), 0);
  int32_t x = 70000;
  int16_t small = 0;
  // The result goes into 2 bytes, which hold at most 32767. The body succeeds with 70000 and the
  // failure comes afterwards, when the value is delivered.
  ASSERT_EQ(obndrn(&cda, 1, &small, 2, 3, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(obndrn(&cda, 2, &x, 4, 3, 0, nullptr, nullptr, -1, -1), 0);
  EXPECT_EQ(oexec(&cda), 1455);
  oclose(&cda);
  // Had the UPDATE survived, both rows would hold 70000.
  EXPECT_EQ(Query("SELECT c FROM calls ORDER BY a"), (std::vector<std::string>{"1", "2"}));
}

TEST_F(Stored, ARegisteredCallbackHidesTheStoredBodyInItsProcess) {
  ASSERT_EQ(Store("PROCEDURE p(a IN NUMBER, b OUT VARCHAR2, c IN OUT NUMBER) AS "
                  "SELECT 'stored', :c INTO :b, :c"),
            0);
  const OciProcArgument rows[] = {{0, 1, 0, "A", 2, 0, 22, 0, 0, 10},
                                  {0, 2, 0, "B", 1, 1, 0, 0, 0, 0},
                                  {0, 3, 0, "C", 2, 2, 22, 0, 0, 10}};
  ASSERT_EQ(oci_register_procedure(
                "ORCL", "clerk", "p", rows, 3,
                [](void *, OciValue *args, int, OciValue *) {
                  // The callback sets b and leaves c alone; the 8 is the length of the text
                  // without its terminator.
                  oci_value_set_bytes(&args[1], OCI_VALUE_TEXT, "callback", 8);
                  return 0;
                },
                nullptr),
            0);
  char b[31] = "";
  int32_t c = 4;
  int16_t b_ind = 0;
  ASSERT_EQ(CallP(&lda_, 1, b, sizeof b, &c, &b_ind), 0);
  EXPECT_STREQ(b, "callback");
  // Removes the registered callbacks but not the stored text, so the same open logon falls back to
  // the stored body on its next call.
  oci_clear_procedures();
  ASSERT_EQ(CallP(&lda_, 1, b, sizeof b, &c, &b_ind), 0);
  EXPECT_STREQ(b, "stored");
  // The stored body selects :c into itself, so 4 comes back unchanged.
  EXPECT_EQ(c, 4);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM ALL_OBJECTS WHERE OBJECT_NAME = 'P'"),
            std::vector<std::string>{"1"});
}

}  // namespace
