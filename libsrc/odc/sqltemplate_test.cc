// Tests of the SQL template builder: inserts, conditionals by level, and the blank/wildcard tests.
#include "odc/sqltemplate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Expands a template with the given arguments (nullptr entries stay NULL) and answers the text.
// The expansion must end with exactly one zero byte, which is checked and stripped.
std::string Expand(const std::string &tmpl, std::vector<const char *> args, int count = -1) {
  std::vector<std::string> storage;
  std::vector<char *> argv;
  // argv keeps pointers into these strings, so the vector must not reallocate while it is filled;
  // moving a short string would change the address of its characters.
  storage.reserve(args.size());
  for (const char *a : args) {
    if (a == nullptr) {
      argv.push_back(nullptr);
    } else {
      storage.emplace_back(a);
      // The template's wildcard tests may rewrite an argument in place, so argv points at writable
      // copies and not at the caller's literals.
      argv.push_back(&storage.back()[0]);
    }
  }
  mpl_pool pool;
  mpl_init(&pool);
  // A negative count means "as many as were given"; an empty list is passed as a null array, which
  // covers the builder's handling of absent arguments.
  EXPECT_EQ(0, BuildSQLDynamic(&pool, tmpl.c_str(), argv.empty() ? nullptr : argv.data(),
                               count < 0 ? static_cast<int>(argv.size()) : count));
  // The size belongs to the growing object, so it is read before mpl_finish ends that object.
  size_t size = mpl_object_size(&pool);
  const char *text = static_cast<const char *>(mpl_finish(&pool));
  EXPECT_GE(size, 1u);
  EXPECT_EQ('\0', text[size - 1]);
  std::string out(text, size - 1);
  // strlen stops at the first zero byte, so equal lengths prove that the only one is the
  // terminator.
  EXPECT_EQ(out.size(), strlen(text)) << "zero byte inside the expansion";
  mpl_destroy(&pool);
  return out;
}

// Mark builders, so the cases read like the templates they stand for.
std::string Ins(int n) { return std::string("\xFF\x01", 2) + char(n); }
// If(1, SQLT_NOTBLANK, 1) yields the bytes FF 02 01 02 01. A zero passed for any operand would end
// the template at that point.
std::string If(int level, int test, int n) {
  return std::string("\xFF\x02", 2) + char(level) + char(test) + char(n);
}
std::string ElseIf(int level, int test, int n) {
  return std::string("\xFF\x03", 2) + char(level) + char(test) + char(n);
}
// Else and end marks carry the level alone; a test or argument byte added here would be copied out
// as plain text.
std::string Else(int level) { return std::string("\xFF\x04", 2) + char(level); }
std::string End(int level) { return std::string("\xFF\x05", 2) + char(level); }

// An args entry of nullptr is a NULL argument, while a list that is too short makes the argument
// missing; the two insert differently but both test as blank.
struct Case {
  const char *name;
  std::string tmpl;
  std::vector<const char *> args;
  std::string want;
};

TEST(BuildSQLDynamic, ExpandsTemplates) {
  const std::string kOwnerTest = "SELECT * FROM t" + If(1, SQLT_NOTBLANK, 1) + " WHERE owner = '" +
                                 Ins(1) + "'" + End(1);
  // The three branches are tried in order: "A%" is wild and takes the first, "ABC" is neither wild
  // nor blank and takes the second, and an empty text fails both tests and reaches the else.
  const std::string kChoice = "x" + If(1, SQLT_WILD, 1) + " LIKE '" + Ins(1) + "'" +
                              ElseIf(1, SQLT_NOTBLANK, 1) + " = '" + Ins(1) + "'" + Else(1) +
                              " IS NULL" + End(1) + ";";
  // With {"", "2"} the outer test fails and the search passes the level 2 marks, stopping at
  // Else(1): A, F, G. With {"1", ""} the inner else gives D, then E is copied, and Else(1) skips
  // to the end of level 1: ABDEG.
  const std::string kNested = "A" + If(1, SQLT_NOTBLANK, 1) + "B" + If(2, SQLT_NOTBLANK, 2) + "C" +
                              Else(2) + "D" + End(2) + "E" + Else(1) + "F" + End(1) + "G";
  const std::vector<Case> cases = {
      {"plain text is copied", "SELECT 1 FROM dual", {}, "SELECT 1 FROM dual"},
      {"empty template", "", {}, ""},
      {"insert arguments", "a=" + Ins(1) + ",b=" + Ins(2), {"x", "y"}, "a=x,b=y"},
      {"missing argument inserts NULL", Ins(3), {"x", "y"}, "NULL"},
      {"a zero operand byte ends the template", "(" + Ins(0) + ")", {"x"}, "("},
      {"NULL argument inserts nothing", "[" + Ins(1) + "]", {nullptr}, "[]"},
      {"no quoting by the builder", "'" + Ins(1) + "'", {"O''Brien"}, "'O''Brien'"},
      {"if taken", kOwnerTest, {"SCOTT"}, "SELECT * FROM t WHERE owner = 'SCOTT'"},
      {"if dropped on blank", kOwnerTest, {"   "}, "SELECT * FROM t"},
      {"if dropped on NULL", kOwnerTest, {nullptr}, "SELECT * FROM t"},
      {"if dropped on missing", kOwnerTest, {}, "SELECT * FROM t"},
      {"first branch, rest skipped", kChoice, {"A%"}, "x LIKE 'A%';"},
      {"else-if branch", kChoice, {"ABC"}, "x = 'ABC';"},
      {"else branch", kChoice, {""}, "x IS NULL;"},
      {"nested all true", kNested, {"1", "2"}, "ABCEG"},
      {"nested inner else", kNested, {"1", ""}, "ABDEG"},
      {"false outer skips inner else and end", kNested, {"", "2"}, "AFG"},
      {"unknown mark code vanishes", std::string("a\xFF\x09") + "b", {}, "ab"},
      {"unknown test never holds", "a" + If(1, 9, 1) + "b" + Else(1) + "c" + End(1), {"x"}, "ac"},
      {"search passes other levels' marks",
       If(1, SQLT_BLANK, 1) + "a" + If(2, SQLT_BLANK, 1) + "b" + Else(2) + "c" + End(2) + Else(1) +
           "d" + End(1),
       {"x"}, "d"},
      {"cut-off mark ends the template", std::string("ab\xFF\x02\x01"), {"x"}, "ab"},
      {"no else and false test", "a" + If(1, SQLT_BLANK, 1) + "b" + End(1) + "c", {"x"}, "ac"},
  };
  for (const Case &c : cases) {
    // Expand copies the arguments, so unescaping in one case cannot alter the table.
    EXPECT_EQ(c.want, Expand(c.tmpl, c.args)) << c.name;
  }
}

TEST(BuildSQLDynamic, EscapedNameIsUnescapedByTheTestBeforeItsInsert) {
  // The catalogue pattern: a pattern comparison for real wildcards, equality for plain names.
  const std::string tmpl = "name" + If(1, SQLT_WILD, 1) + " LIKE '" + Ins(1) + "' ESCAPE '\\'" +
                           Else(1) + " = '" + Ins(1) + "'" + End(1);
  // The wildcard test answers no and strips the backslash from the argument itself, so the insert
  // in the else branch already sees the plain name. Without the test ahead of it the insert would
  // still carry the backslash.
  EXPECT_EQ("name = 'MY_TABLE'", Expand(tmpl, {"MY\\_TABLE"}));
  EXPECT_EQ("name LIKE 'MY_TAB%' ESCAPE '\\'", Expand(tmpl, {"MY_TAB%"}));
  // The escaped underscore is passed over, but the final % is a real wildcard, so FWild returns
  // before it strips anything and the ESCAPE clause still has its backslash to act on.
  EXPECT_EQ("name LIKE 'A\\_B%' ESCAPE '\\'", Expand(tmpl, {"A\\_B%"}));
}

TEST(BuildSQLDynamic, NullTemplateGivesEmptyText) {
  mpl_pool pool;
  mpl_init(&pool);
  EXPECT_EQ(0, BuildSQLDynamic(&pool, nullptr, nullptr, 0));
  // The single byte is the terminator, which is appended even when there is nothing to expand.
  EXPECT_EQ(1u, mpl_object_size(&pool));
  mpl_destroy(&pool);
}

TEST(BuildSQLDynamic, LongExpansionSpansChunks) {
  // Two copies and the bar make 20001 characters, so bytes already written must survive if the
  // growing object has to move to a larger space.
  std::string big(10000, 'x');
  std::string tmpl = Ins(1) + "|" + Ins(1);
  EXPECT_EQ(big + "|" + big, Expand(tmpl, {big.c_str()}));
}

TEST(FBlank, Cases) {
  EXPECT_EQ(1, FBlank(nullptr));
  EXPECT_EQ(1, FBlank(""));
  EXPECT_EQ(1, FBlank("    "));
  EXPECT_EQ(0, FBlank(" a "));
  EXPECT_EQ(0, FBlank("\t"));  // only character 32 counts as blank
}

// Each row gives the answer and the text left behind, because a 0 answer may also change the
// argument.
TEST(FWild, Cases) {
  struct {
    const char *in;
    int want;
    const char *after;
  } cases[] = {
      {"", 0, ""},
      {"EMP", 0, "EMP"},
      {"EMP%", 1, "EMP%"},
      {"_X", 1, "_X"},
      {"%", 1, "%"},
      {"A\\_B", 0, "A_B"},
      {"A\\%B\\_", 0, "A%B_"},
      {"A\\_B%", 1, "A\\_B%"},   // a real wildcard: the text stays as it is
      {"A\\B", 0, "A\\B"},       // a backslash before another character stays
      {"A\\_\\B", 0, "A_\\B"},
  };
  for (auto &c : cases) {
    std::string text = c.in;
    EXPECT_EQ(c.want, FWild(&text[0])) << c.in;
    // Unescaping writes an earlier zero byte but leaves the std::string's size alone, so the texts
    // are compared as C strings. "A\_B" becomes "A_B" with one stale byte after its terminator.
    EXPECT_STREQ(c.after, text.c_str()) << c.in;
  }
  EXPECT_EQ(0, FWild(nullptr));
}

}  // namespace
