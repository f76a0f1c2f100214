// Tests of the PL/SQL blocks of the stand-in: registered procedures and functions in each argument
// mode, binds by name, array execution, and the describe call with its PL/SQL tables.
#include "platform/oci/oci_test_util.h"

namespace {

// P(a IN NUMBER, b OUT VARCHAR2, c IN OUT NUMBER): b = 'got ' || a, c = c * 2.
int InOut(void *, OciValue *args, int count, OciValue *) {
  // A wrong argument count is answered with the PL/SQL error number, which the caller sees as the
  // result of the execute.
  if (count != 3) return 6550;
  std::string text = "got " + std::to_string(args[0].integer);
  oci_value_set_bytes(&args[1], OCI_VALUE_TEXT, text.data(), text.size());
  // An IN OUT argument arrives holding the caller's value and is changed in place, so 7 goes back
  // as 14.
  args[2].integer *= 2;
  return 0;
}

// F(x IN NUMBER) RETURN NUMBER: x + 1; x = 0 raises division by zero.
int PlusOne(void *context, OciValue *args, int, OciValue *result) {
  // The context is the address of the fixture's calls_, handed over at registration.
  ++*static_cast<int *>(context);
  // The kind is checked before the integer is read. The test binds the text "0" and still expects
  // this branch, so the argument has been converted to the declared NUMBER by the time the body
  // runs.
  if (args[0].kind == OCI_VALUE_INTEGER && args[0].integer == 0) return 1476;
  result->kind = OCI_VALUE_INTEGER;
  result->integer = args[0].integer + 1;
  return 0;
}

// D(d OUT DATE): 1996-01-31 08:05:00.
int GiveDate(void *, OciValue *args, int, OciValue *) {
  const char text[] = "1996-01-31 08:05:00";
  // The length leaves out the terminating zero, giving the 19 characters of the stored date form.
  oci_value_set_bytes(&args[0], OCI_VALUE_TEXT, text, sizeof text - 1);
  return 0;
}

// Stores 100 plus the argument count instead of counting calls, so one number shows both that the
// body ran and what it was given: 100 means a call without arguments.
int Nothing(void *context, OciValue *, int count, OciValue *) {
  *static_cast<int *>(context) = 100 + count;
  return 0;
}

// Registers one callback for each shape of argument list the tests need: mixed modes, a function,
// a date, no arguments, overloads and a record. The describe tests read these same rows back, so
// changing a row here changes what they expect.
class Plsql : public OciFixture {
 protected:
  void SetUp() override {
    OciFixture::SetUp();
    // Fields run overload, position, level, name, type, mode, size, precision, scale, radix. Modes
    // are 0 for IN, 1 for OUT and 2 for IN OUT.
    const OciProcArgument p[] = {{0, 1, 0, "A", 2, 0, 22, 10, 0, 10},
                                 {0, 2, 0, "B", 1, 1, 30, 0, 0, 0},
                                 {0, 3, 0, "C", 2, 2, 22, 5, 0, 10}};
    ASSERT_EQ(oci_register_procedure("ORCL", "clerk", "p", p, 3, InOut, nullptr), 0);
    // The nameless row at position 0 with mode OUT is the function's return value, and it makes
    // the dictionary list F as a FUNCTION.
    const OciProcArgument f[] = {{0, 0, 0, nullptr, 2, 1, 22, 0, 0, 10},
                                 {0, 1, 0, "X", 2, 0, 22, 0, 0, 10}};
    ASSERT_EQ(oci_register_procedure("ORCL", "clerk", "f", f, 2, PlusOne, &calls_), 0);
    const OciProcArgument d[] = {{0, 1, 0, "D", 12, 1, 7, 0, 0, 0}};
    ASSERT_EQ(oci_register_procedure("ORCL", "clerk", "d", d, 1, GiveDate, nullptr), 0);
    ASSERT_EQ(oci_register_procedure("ORCL", "clerk", "nothing", nullptr, 0, Nothing, &calls_), 0);
    // Two variants share one name: overload 1 takes a single argument, overload 2 takes two, and
    // positions start again at 1 in the second.
    const OciProcArgument overloaded[] = {{1, 1, 0, "A", 2, 0, 22, 0, 0, 10},
                                          {2, 1, 0, "A", 1, 0, 10, 0, 0, 0},
                                          {2, 2, 0, "B", 1, 0, 10, 0, 0, 0}};
    ASSERT_EQ(oci_register_procedure("ORCL", "clerk", "over", overloaded, 3, Nothing, &calls_), 0);
    // R is a composite at level 0; its fields R1 and R2 follow at level 1 with positions of their
    // own.
    const OciProcArgument composite[] = {{0, 1, 0, "R", 250, 0, 0, 0, 0, 0},
                                         {0, 1, 1, "R1", 2, 0, 22, 0, 0, 10},
                                         {0, 2, 1, "R2", 1, 0, 10, 0, 0, 0}};
    ASSERT_EQ(oci_register_procedure("ORCL", "clerk", "rec", composite, 3, Nothing, &calls_), 0);
  }
  int calls_ = 0;
};

TEST_F(Plsql, InOutAndInOutArguments) {
  OciCursorArea cda = Open();
  ASSERT_EQ(oparse(&cda, "begin\nP(:1, :2, :3);\nend;", -1, 0, 1), 0);
  int32_t a = 41, c = 7;
  char b[31] = "old";
  int16_t ind[3] = {0, 0, 0};
  ASSERT_EQ(obndrn(&cda, 1, &a, 4, 3, 0, &ind[0], nullptr, -1, -1), 0);
  ASSERT_EQ(obndrn(&cda, 2, b, 31, 5, 0, &ind[1], nullptr, -1, -1), 0);
  ASSERT_EQ(obndrn(&cda, 3, &c, 4, 3, 0, &ind[2], nullptr, -1, -1), 0);
  // The block has three placeholders, so a fourth position is refused at the bind. The three
  // earlier binds stay in force for the execute that follows.
  EXPECT_EQ(obndrn(&cda, 4, &c, 4, 3, 0, nullptr, nullptr, -1, -1), 1036);
  ASSERT_EQ(oexec(&cda), 0);
  EXPECT_STREQ(b, "got 41");
  EXPECT_EQ(c, 14);
  EXPECT_EQ(a, 41);
  // Three rows at once.
  int32_t as[3] = {1, 2, 3}, cs[3] = {10, 20, 30};
  // The bound length of 12 is also the distance between rows, so it must match the inner array
  // size.
  char bs[3][12] = {};
  ASSERT_EQ(obndrn(&cda, 1, as, 4, 3, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(obndrn(&cda, 2, bs, 12, 5, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(obndrn(&cda, 3, cs, 4, 3, 0, nullptr, nullptr, -1, -1), 0);
  // The block runs once per row with that row's elements: the third run takes 3 and 30 and leaves
  // "got 3" and 60. The new binds replace the scalar ones without another parse.
  ASSERT_EQ(oexn(&cda, 3, 0), 0);
  EXPECT_EQ(cda.rows, 3u);
  EXPECT_STREQ(bs[2], "got 3");
  EXPECT_EQ(cs[0], 20);
  EXPECT_EQ(cs[2], 60);
  oclose(&cda);
}

TEST_F(Plsql, FunctionValuesAndErrors) {
  OciCursorArea cda = Open();
  ASSERT_EQ(oparse(&cda, "begin\n:1:= f(:2);\nend;", -1, 0, 1), 0);
  double value = 0;
  char x[8] = "41";
  // Starts at a value the call would not leave behind, so the later 0 proves that the indicator
  // was written.
  int16_t ind = 5;
  ASSERT_EQ(obndrn(&cda, 1, &value, 8, 4, 0, &ind, nullptr, -1, -1), 0);
  ASSERT_EQ(obndrn(&cda, 2, x, 8, 5, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(oexec(&cda), 0);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(ind, 0);
  // Changing the buffer is enough, with no new bind: the execute reads the bound memory when it
  // runs.
  std::strcpy(x, "0");
  EXPECT_EQ(oexec(&cda), 1476);
  EXPECT_EQ(cda.rc, 1476);
  // The driver's own block for a function called without a return marker.
  ASSERT_EQ(oparse(&cda, "begin\n:retval := CLERK.F(:1);\nend;", -1, 0, 1), 0);
  char retval[10];
  int16_t retind;
  int32_t arg = 9;
  // One block can mix both styles of bind, by name for :retval and by number for :1.
  ASSERT_EQ(obndrv(&cda, ":retval", -1, retval, 10, 96, 0, &retind, nullptr, -1, -1), 0);
  ASSERT_EQ(obndrn(&cda, 1, &arg, 4, 3, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(oexec(&cda), 0);
  // Type 96 pads with blanks to the bound length and adds no terminator, so the buffer is compared
  // by its full 10 bytes: 9 + 1 gives "10" and eight blanks.
  EXPECT_EQ(std::string(retval, 10), "10        ");
  // A function called as a procedure and a procedure given a return marker are refused.
  EXPECT_EQ(oparse(&cda, "begin\nf(:1);\nend;", -1, 0, 1), 0);
  ASSERT_EQ(obndrn(&cda, 1, &arg, 4, 3, 0, nullptr, nullptr, -1, -1), 0);
  // The parse above accepted the block; that f returns a value nobody receives is found when the
  // call is resolved at execution. The unknown name below behaves the same way.
  EXPECT_EQ(oexec(&cda), 6550);
  // Unknown procedures and malformed blocks.
  ASSERT_EQ(oparse(&cda, "begin\nnosuch;\nend;", -1, 0, 1), 0);
  EXPECT_EQ(oexec(&cda), 6550);
  // These two fail at the parse already, because their shape is wrong: one holds two calls, the
  // other has no closing end.
  EXPECT_EQ(oparse(&cda, "begin\np(:1); q(:2);\nend;", -1, 0, 1), 6550);
  EXPECT_EQ(oparse(&cda, "begin\np(:1)\n", -1, 0, 1), 6550);
  // A literal argument is evaluated.
  ASSERT_EQ(oparse(&cda, "begin\n:1 := f(2 * 3);\nend;", -1, 0, 1), 0);
  // The return marker is the one placeholder in the block; the argument 2 * 3 is worked out to 6,
  // so f answers 7.
  ASSERT_EQ(obndrn(&cda, 1, &value, 8, 4, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(oexec(&cda), 0);
  EXPECT_EQ(value, 7);
  oclose(&cda);
}

TEST_F(Plsql, ProcedureWithoutArgumentsAndDateOut) {
  OciCursorArea cda = Open();
  ASSERT_EQ(oparse(&cda, "begin\nnothing;\nend;", -1, 0, 1), 0);
  ASSERT_EQ(oexec(&cda), 0);
  EXPECT_EQ(calls_, 100);
  ASSERT_EQ(oparse(&cda, "begin\nd(:1);\nend;", -1, 0, 1), 0);
  unsigned char date[7] = {};
  ASSERT_EQ(obndrn(&cda, 1, date, 7, 12, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(oexec(&cda), 0);
  // Oracle's 7-byte date holds century and year plus 100, then month and day as they are, then
  // hour, minute and second plus 1. So 1996 is 119, 196 and 08:05:00 is 9, 6, 1.
  const unsigned char expected[7] = {119, 196, 1, 31, 9, 6, 1};
  EXPECT_EQ(std::memcmp(date, expected, 7), 0);
  oclose(&cda);
  // A procedure is listed once however many argument rows it has, so OVER and REC give one line
  // each.
  EXPECT_EQ(Query("SELECT OBJECT_NAME, OBJECT_TYPE FROM ALL_OBJECTS WHERE OBJECT_TYPE IN "
                  "('PROCEDURE', 'FUNCTION') ORDER BY 1"),
            (std::vector<std::string>{"D|PROCEDURE", "F|FUNCTION", "NOTHING|PROCEDURE",
                                      "OVER|PROCEDURE", "P|PROCEDURE", "REC|PROCEDURE"}));
}

// The describe call as the driver makes it: PL/SQL tables bound by name with a size counter.
struct Described {
  int rc = 0;
  uint32_t rows = 0;
  int16_t overload[320], position[320], level[320], type[320], precision[320], scale[320];
  uint8_t defsup[320], mode[320], radix[320];
  int32_t size[320], spare[320];
  char names[320][31];
  uint16_t name_lengths[320];
};

// Runs the describe block for one name and returns the filled tables. The room is the array size
// told to the call and must not exceed the 320 elements of the arrays.
Described Describe(OciLogonArea *lda, const char *name, uint32_t room) {
  Described d;
  OciCursorArea cda;
  EXPECT_EQ(oopen(&cda, lda, nullptr, -1, 32, nullptr, -1), 0);
  d.rc = oparse(&cda,
                "BEGIN\n SYS.DBMS_DESCRIBE.DESCRIBE_PROCEDURE (\n  :objnam, '', '', :ovrld, :pos, "
                ":level, :argnam, :dtype,\n  :defsup, :mode, :dtsiz, :prec, :scale, :radix, "
                ":spare);\nEND;",
                -1, 0, 1);
  if (d.rc != 0) return d;
  // The indicators and return codes are shared by the tables, so afterwards they belong to no
  // single column; nothing here reads them.
  static int16_t indicators[320];
  static uint16_t codes[320], l2[320], l4[320], l1[320];
  // Lengths go in as the room of an element and come back as the length written, which is how the
  // name check below knows where "B" ends.
  for (int i = 0; i < 320; ++i) {
    l2[i] = 2;
    l4[i] = 4;
    l1[i] = 1;
    d.name_lengths[i] = 31;
  }
  // The tables share this counter; the execute leaves the number of described rows in it.
  uint32_t count = 0;
  int16_t name_ind = 0;
  auto table = [&](const char *placeholder, void *array, int length, uint16_t *lengths) {
    EXPECT_EQ(obndra(&cda, placeholder, -1, array, length, 3, -1, indicators, lengths, codes, room,
                     &count, nullptr, -1, -1),
              0)
        << placeholder;
  };
  // The name is a plain value, not a table, so it passes no array size and no counter. Its exact
  // length is given, without the terminator.
  EXPECT_EQ(obndra(&cda, ":objnam", -1, const_cast<char *>(name), static_cast<int>(std::strlen(name)),
                   96, -1, &name_ind, nullptr, nullptr, 0, nullptr, nullptr, -1, -1),
            0);
  table(":ovrld", d.overload, 2, l2);
  table(":pos", d.position, 2, l2);
  table(":level", d.level, 2, l2);
  EXPECT_EQ(obndra(&cda, ":argnam", -1, d.names, 31, 1, -1, indicators, d.name_lengths, codes, room,
                   &count, nullptr, -1, -1),
            0);
  table(":dtype", d.type, 2, l2);
  table(":defsup", d.defsup, 1, l1);
  table(":mode", d.mode, 1, l1);
  table(":dtsiz", d.size, 4, l4);
  table(":prec", d.precision, 2, l2);
  table(":scale", d.scale, 2, l2);
  table(":radix", d.radix, 1, l1);
  table(":spare", d.spare, 4, l4);
  d.rc = oexec(&cda);
  d.rows = count;
  oclose(&cda);
  return d;
}

TEST_F(Plsql, DescribeProcedureFillsThePlsqlTables) {
  Described d = Describe(&lda_, "P", 320);
  ASSERT_EQ(d.rc, 0);
  ASSERT_EQ(d.rows, 3u);
  EXPECT_EQ(d.position[0], 1);
  EXPECT_EQ(d.position[2], 3);
  EXPECT_EQ(d.type[0], 2);
  EXPECT_EQ(d.type[1], 1);
  EXPECT_EQ(d.mode[0], 0);
  EXPECT_EQ(d.mode[1], 1);
  EXPECT_EQ(d.mode[2], 2);
  EXPECT_EQ(d.size[1], 30);
  EXPECT_EQ(d.precision[0], 10);
  EXPECT_EQ(std::string(d.names[1], d.name_lengths[1]), "B");

  d = Describe(&lda_, "clerk.f", 320);
  ASSERT_EQ(d.rc, 0);
  ASSERT_EQ(d.rows, 2u);
  EXPECT_EQ(d.position[0], 0);
  EXPECT_EQ(d.mode[0], 1);

  d = Describe(&lda_, "NOTHING", 320);
  ASSERT_EQ(d.rc, 0);
  ASSERT_EQ(d.rows, 1u);
  // A procedure without arguments still yields one row, and type 0 marks it as no real argument.
  EXPECT_EQ(d.type[0], 0);

  d = Describe(&lda_, "OVER", 320);
  ASSERT_EQ(d.rows, 3u);
  EXPECT_EQ(d.overload[0], 1);
  EXPECT_EQ(d.overload[2], 2);

  d = Describe(&lda_, "REC", 320);
  ASSERT_EQ(d.rows, 3u);
  EXPECT_EQ(d.level[1], 1);

  // The room given bounds the rows.
  d = Describe(&lda_, "P", 2);
  // P has three arguments; with room for two the count stops at 2 and does not run past the
  // arrays.
  EXPECT_EQ(d.rows, 2u);

  d = Describe(&lda_, "NOSUCH", 320);
  EXPECT_EQ(d.rc, 4043);
}

}  // namespace
