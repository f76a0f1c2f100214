// Regular expressions against glibc's regcomp/regexec over tables, the engine's own choices, and the
// locale's yes/no answers.
#include "wincp/regex_engine.h"

#include <regex.h>

#include <string>

#include <gtest/gtest.h>

namespace {

// Runs the engine and the C library on the same patterns and compares the outcomes, then pins the
// engine's own limits and codes directly. The table tests translate a row's flags here, compile it
// on both sides, compare, and free what compiled. kRegMatchToEnd has no counterpart and is dropped
// by the translation, so it is tested apart from the tables. Both libraries use the names regex_t,
// regcomp and regexec, so the :: and wincp:: prefixes decide which one a line exercises. A regex_t
// is reused between compiles, and a successful compile needs its regfree first.
int glibc_flags(int ours) {
  int flags = 0;
  if (ours & wincp::kRegExtended) flags |= REG_EXTENDED;
  if (ours & wincp::kRegIgnoreCase) flags |= REG_ICASE;
  if (ours & wincp::kRegNewline) flags |= REG_NEWLINE;
  if (ours & wincp::kRegNoSub) flags |= REG_NOSUB;
  return flags;
}

// Short forms for the table rows. They hold the engine's bits, so they must pass through
// glibc_flags before reaching the C library.
constexpr int E = wincp::kRegExtended;
constexpr int I = wincp::kRegIgnoreCase;
constexpr int N = wincp::kRegNewline;

// Carries no expected result: glibc's answer at run time is the expectation. With compare_groups
// false, pair 0, the whole match, is still compared.
struct MatchCase {
  const char* pattern;
  int flags;
  const char* text;
  bool compare_groups = true;  // off where POSIX leaves the sub-match positions to the matcher
};

// A row must compile on both sides, as errors have their own table. Several rows tell
// leftmost-longest from first-alternative matching: "(a|ab)(c|bcd)" on "abcd" can take ab then c
// and end at 3, or a then bcd and end at 4. The longer one wins, so pair 1 is 0 to 1 and pair 2 is
// 1 to 4.
const MatchCase kMatchCases[] = {
    // basic syntax
    {"abc", 0, "xxabcxx"}, {"abc", 0, "abxc"}, {"a*", 0, "baaa"}, {"ba*", 0, "xbaaa"},
    {"a.c", 0, "abc a\nc"}, {"^ab", 0, "abab"}, {"^ab", 0, "xab"}, {"ab$", 0, "abab"},
    {"a^b", 0, "a^b"}, {"a$b", 0, "a$b"}, {"*a", 0, "x*a"}, {"\\(*a\\)", 0, "**a"},
    {"^*a", 0, "*a"}, {"\\(ab\\)*c", 0, "ababc"}, {"\\(a\\)\\(b\\)\\2\\1", 0, "xabba"},
    {"\\(a*\\)b\\1", 0, "aabaa"}, {"\\(a*\\)b\\1", 0, "aaba"}, {"a\\{2\\}", 0, "aaa"},
    {"a\\{2,\\}", 0, "caaaa"}, {"a\\{1,3\\}", 0, "aaaaa"}, {"a\\{0\\}b", 0, "ab"},
    {"x\\+y", 0, "xxxy"}, {"x\\?y", 0, "xxy"}, {"[abc]*d", 0, "abcabd"}, {"[^abc]", 0, "abcd"},
    {"[]a]", 0, "]"}, {"[^]a]", 0, "]ab"}, {"[a-]", 0, "-"}, {"[[:digit:]]\\{3\\}", 0, "ab1234"},
    {"[[:alpha:][:digit:]]*", 0, "a1b2-"}, {"[[:upper:]]", 0, "abC"}, {"[[:space:]]x", 0, "a\tx"},
    {"[[:punct:]]", 0, "ab!"}, {"[[:xdigit:]]*", 0, "fe0g"}, {"[[.a.]-c]", 0, "b"},
    {"[[=e=]]", 0, "xe"}, {"a\\.b", 0, "axb a.b"}, {"\\*", 0, "a*"}, {"\\$", 0, "a$"},
    {"", 0, "abc"}, {"x*", 0, ""}, {"a[.]c", 0, "abc a.c"}, {"\\(\\)", 0, "a"},
    {"\\(^a\\)", 0, "ab"},
    // extended syntax
    {"a|b", E, "cb"}, {"ab|abcd", E, "abcd"}, {"(a|ab)(c|bcd)", E, "abcd"},
    {"(a+)(b+)", E, "xaabbb"}, {"(a*)*", E, "aa"}, {"(a|b)*c", E, "abbac"},
    {"(wee|week)(knights|night)", E, "weeknights"}, {"x(a|b|c)+y", E, "xabcbay"},
    {"(a)|(b)", E, "b"}, {"((a)|b)+", E, "ab"}, {"a{3}", E, "aaaa"}, {"a{2,3}", E, "aaaa"},
    {"a{,2}b", E, "aaab"}, {"(ab){2}", E, "abababx"}, {"a+?", E, "aaa"}, {"a**", E, "aaa"},
    {"^(a|b)$", E, "a"}, {"^(a|b)$", E, "ab"}, {"x(^a)", E, "xa"}, {"a^b", E, "a^b"},
    {"(a|)+", E, "aa"}, {"()", E, "q"}, {"a||b", E, "b"}, {"[a-c]+|z", E, "zabcz"},
    {"\\(", E, "a(b"}, {"a\\|b", E, "a|b"}, {"\\{", E, "{"}, {"(.)\\1", E, "abccd"},
    {"([a-c]*)\\1", E, "abcabc"}, {"a.*b", E, "acbdb"}, {"[^a-z]+", E, "abc123def"},
    {"(a.c|abcd)e", E, "abcde"}, {"(ab|a)(bc|c)", E, "abc"},
    // an empty pass of a repeated group still sets what a back-reference uses
    {"(b|)?\\1", E, "A"}, {"(a*)*\\1", E, ""}, {"(b|)*\\1a?", E, "xxbcB"}, {"x(b|)?\\1$", E, "ax"},
    {"\\(a*\\)*\\1", 0, "c"},
    // a back-reference to an inner group that closed inside a group still open
    {"((a)\\2)", E, "xaa"}, {"(a)((b)\\3)", E, "abb"}, {"\\(\\(a\\)\\2\\)", 0, "aa"},
    {"^(([ab])\\2?)*$", E, "abbaab"},
    // case-blind
    {"abc", I, "xABC"}, {"[a-c]+", I, "xCAB"}, {"[^a]", I, "A"}, {"A\\(b\\)\\1", I, "abB"},
    {"[[:lower:]]+", I, "ABc"}, {"(hello|world)+", E | I, "HELLOworld"},
    // newline-sensitive
    {"^b", N, "a\nb"}, {"a$", N, "a\nb"}, {"a.b", N, "a\nb"}, {"[^x]b", N, "a\nb"},
    {"^b", 0, "a\nb"}, {"a.b", 0, "a\nb"}, {"(^|x)y$", E | N, "q\ny\nz"},
};

TEST(Regex, MatchesAgreeWithGlibc) {
  for (const auto& c : kMatchCases) {
    // Names the row in any failure below, since the assertions themselves show just numbers.
    SCOPED_TRACE(std::string("pattern \"") + c.pattern + "\" text \"" + c.text + "\" flags " + std::to_string(c.flags));
    ::regex_t theirs;
    // An ASSERT leaves the whole test, so a row that does not compile stops the loop before
    // regexec can touch an unusable expression.
    ASSERT_EQ(::regcomp(&theirs, c.pattern, glibc_flags(c.flags)), 0) << "a bad table row";
    wincp::regex_t ours;
    ASSERT_EQ(wincp::regcomp(&ours, c.pattern, c.flags), 0);
    EXPECT_EQ(ours.re_nsub, theirs.re_nsub);
    ::regmatch_t their_pairs[10];
    wincp::regmatch_t our_pairs[10];
    // Asking for ten pairs is fine with fewer groups, because both sides fill unused pairs with
    // -1. "(a)|(b)" on "b" gives 0 to 1 for pairs 0 and 2, and -1 for pair 1 and from pair 3 on.
    int their_result = ::regexec(&theirs, c.text, 10, their_pairs, 0);
    int our_result = wincp::regexec(&ours, c.text, 10, our_pairs, 0);
    // Compares match against no match, not the codes: any nonzero result counts as no match here.
    EXPECT_EQ(our_result == 0, their_result == 0);
    // Neither array is initialised, so the offsets are read only after both sides report a match.
    if (our_result == 0 && their_result == 0) {
      std::size_t compared = c.compare_groups ? 10 : 1;
      for (std::size_t i = 0; i < compared; ++i) {
        EXPECT_EQ(our_pairs[i].rm_so, their_pairs[i].rm_so) << "pair " << i;
        EXPECT_EQ(our_pairs[i].rm_eo, their_pairs[i].rm_eo) << "pair " << i;
      }
    }
    ::regfree(&theirs);
    wincp::regfree(&ours);
  }
}

// The first three rows lose their match to the flag, because the start or end of the text no
// longer counts as a line edge. The last row shows that kRegNotBol leaves $ alone: "b$" still
// matches "ab".
TEST(Regex, ExecFlagsAgreeWithGlibc) {
  struct {
    const char* pattern;
    const char* text;
    int flags;
  } rows[] = {{"^a", "ab", wincp::kRegNotBol}, {"a$", "ba", wincp::kRegNotEol}, {"^$", "", wincp::kRegNotBol},
              {"b$", "ab", wincp::kRegNotBol}};
  for (const auto& row : rows) {
    ::regex_t theirs;
    wincp::regex_t ours;
    ASSERT_EQ(::regcomp(&theirs, row.pattern, REG_EXTENDED), 0);
    ASSERT_EQ(wincp::regcomp(&ours, row.pattern, E), 0);
    // Exec flags have their own translation, as glibc_flags covers compile flags only.
    int glibc_exec = (row.flags & wincp::kRegNotBol ? REG_NOTBOL : 0) | (row.flags & wincp::kRegNotEol ? REG_NOTEOL : 0);
    EXPECT_EQ(wincp::regexec(&ours, row.text, 0, nullptr, row.flags) == 0,
              ::regexec(&theirs, row.text, 0, nullptr, glibc_exec) == 0)
        << row.pattern << " on " << row.text;
    ::regfree(&theirs);
    wincp::regfree(&ours);
  }
}

// Holds both codes because they do not pair one to one: "[z-a]" and "[[.ab.]]" both give
// kRegBadCollate, while glibc tells them apart as REG_ERANGE and REG_ECOLLATE.
struct ErrorCase {
  const char* pattern;
  int flags;
  int ours;
  int glibc;
};

// Close neighbours separate the codes. "a{1" ends inside the braces and gives kRegBrace, while
// "a{x}" is closed but holds no number and gives kRegBadCount. "^*a" is an error in extended
// syntax, yet in basic syntax the star is literal, so that form sits in kMatchCases.
const ErrorCase kErrorCases[] = {
    {"[[.ab.]]", E, wincp::kRegBadCollate, REG_ECOLLATE},   {"[[=ab=]]", E, wincp::kRegBadCollate, REG_ECOLLATE},
    {"[z-a]", E, wincp::kRegBadCollate, REG_ERANGE},        {"ab\\", E, wincp::kRegTrailingBackslash, REG_EESCAPE},
    {"ab\\", 0, wincp::kRegTrailingBackslash, REG_EESCAPE}, {"a\\1", 0, wincp::kRegBadBackref, REG_ESUBREG},
    {"\\(a\\)\\2", 0, wincp::kRegBadBackref, REG_ESUBREG},  {"[a", E, wincp::kRegUnclosedBracket, REG_EBRACK},
    {"[[:alpha:]", 0, wincp::kRegUnclosedBracket, REG_EBRACK}, {"(a", E, wincp::kRegParen, REG_EPAREN},
    {"\\(a", 0, wincp::kRegParen, REG_EPAREN},              {"a\\)", 0, wincp::kRegParen, REG_EPAREN},
    {"((a)", E, wincp::kRegParen, REG_EPAREN},              {"a{", E, wincp::kRegBrace, REG_EBRACE},
    {"a\\{1", 0, wincp::kRegBrace, REG_EBRACE},             {"a{1", E, wincp::kRegBrace, REG_EBRACE},
    {"*a", E, wincp::kRegNothingToRepeat, REG_BADRPT},      {"a|*b", E, wincp::kRegNothingToRepeat, REG_BADRPT},
    {"(*a)", E, wincp::kRegNothingToRepeat, REG_BADRPT},    {"^*a", E, wincp::kRegNothingToRepeat, REG_BADRPT},
    {"+", E, wincp::kRegNothingToRepeat, REG_BADRPT},       {"a$*", E, wincp::kRegNothingToRepeat, REG_BADRPT},
    {"(a|$?)", E, wincp::kRegNothingToRepeat, REG_BADRPT},       {"\\{1\\}a", 0, wincp::kRegNothingToRepeat, REG_BADRPT},
    {"[[:foo:]]", E, wincp::kRegBadClass, REG_ECTYPE},      {"[[:Alpha:]]", 0, wincp::kRegBadClass, REG_ECTYPE},
    {"a{2,1}", E, wincp::kRegBadCount, REG_BADBR},          {"a{x}", E, wincp::kRegBadCount, REG_BADBR},
    {"a\\{2,1\\}", 0, wincp::kRegBadCount, REG_BADBR},
};

TEST(Regex, ErrorClassesAgreeWithGlibc) {
  for (const auto& c : kErrorCases) {
    ::regex_t theirs;
    int their_code = ::regcomp(&theirs, c.pattern, glibc_flags(c.flags));
    if (their_code == 0) ::regfree(&theirs);
    // Checks the table against the installed glibc first, so a change in the library shows up as a
    // stale row and not as an engine failure.
    EXPECT_EQ(their_code, c.glibc) << "table row for " << c.pattern << " no longer describes glibc";
    wincp::regex_t ours;
    // The rows all expect an error code, so there is nothing of ours to free; a row expecting 0
    // would leak.
    EXPECT_EQ(wincp::regcomp(&ours, c.pattern, c.flags), c.ours) << c.pattern;
  }
}

TEST(Regex, OwnChoices) {
  wincp::regex_t re;
  EXPECT_EQ(wincp::regcomp(&re, "a{3,2}", E), wincp::kRegBadCount);
  EXPECT_EQ(wincp::regcomp(&re, "a{256}", E), wincp::kRegBadCount) << "counts stay below 256";
  ASSERT_EQ(wincp::regcomp(&re, "a{255}", E), 0);
  wincp::regfree(&re);
  EXPECT_EQ(wincp::regcomp(&re, "a)", E), wincp::kRegParen) << "an unbalanced ')' is an error";
  EXPECT_EQ(wincp::regcomp(&re, nullptr, E), wincp::kRegNoExpression);

  // Basic syntax, where the braces need backslashes to mean a count. In "xaa" the match starts at
  // 1 and rm_eo is one past its last character, 3, so the difference is the length, 2.
  ASSERT_EQ(wincp::regcomp(&re, "a\\{2\\}", 0), 0);
  wincp::regmatch_t pair[1];
  EXPECT_EQ(wincp::regexec(&re, "xaa", 1, pair, 0), 0);
  EXPECT_EQ(pair[0].rm_so, 1);
  EXPECT_EQ(pair[0].rm_eo, 3);
  EXPECT_NE(wincp::regexec(&re, "xa", 1, pair, 0), 0);
  // With a pair count of 0, the missing text is the one possible cause of the code; the next line
  // isolates the missing pairs in the same way.
  EXPECT_EQ(wincp::regexec(&re, nullptr, 0, nullptr, 0), wincp::kRegNoExpression);
  EXPECT_EQ(wincp::regexec(&re, "aa", 1, nullptr, 0), wincp::kRegNoExpression) << "pairs asked for, none given";
  wincp::regfree(&re);

  ASSERT_EQ(wincp::regcomp(&re, "(a)(b)", E | wincp::kRegNoSub), 0);
  // The same null pairs with a nonzero count that failed above are accepted here, because
  // kRegNoSub makes the count irrelevant.
  EXPECT_EQ(wincp::regexec(&re, "ab", 3, nullptr, 0), 0) << "no pairs are reported without sub-matches";
  wincp::regfree(&re);

  ASSERT_EQ(wincp::regcomp(&re, "b+", E | wincp::kRegMatchToEnd), 0);
  // In "abba" the run of b ends at 3 and the text at 4, so it is refused; in "abb" both end at 3.
  EXPECT_NE(wincp::regexec(&re, "abba", 0, nullptr, 0), 0);
  EXPECT_EQ(wincp::regexec(&re, "abb", 0, nullptr, 0), 0);
  wincp::regfree(&re);

  // Case-blind matching uses the code page's letter pairs too (132 and 142).
  ASSERT_EQ(wincp::regcomp(&re, "x\x84y", I), 0);
  EXPECT_EQ(wincp::regexec(&re, "X\x8eY", 0, nullptr, 0), 0);
  wincp::regfree(&re);

  // A run longer than one literal node still matches as a whole.
  std::string long_run(600, 'q');
  // The $ ties the run to the end of the text, so all 600 characters must be there: the text with
  // a leading x matches from offset 1, and the one with 599 fails.
  ASSERT_EQ(wincp::regcomp(&re, (long_run + "$").c_str(), 0), 0);
  EXPECT_EQ(wincp::regexec(&re, ("x" + long_run).c_str(), 0, nullptr, 0), 0);
  EXPECT_NE(wincp::regexec(&re, long_run.substr(1).c_str(), 0, nullptr, 0), 0);
  wincp::regfree(&re);

  // Fewer pairs than sub-expressions: the rest are simply not reported.
  ASSERT_EQ(wincp::regcomp(&re, "(a)(b)(c)", E), 0);
  // Pair 0 is the whole match, so two pairs reach just the first of the three groups, and regexec
  // must not write past the count it is given.
  wincp::regmatch_t two[2];
  ASSERT_EQ(wincp::regexec(&re, "abc", 2, two, 0), 0);
  EXPECT_EQ(two[1].rm_so, 0);
  EXPECT_EQ(two[1].rm_eo, 1);
  wincp::regfree(&re);
}

TEST(Regex, PathologicalExpressionEndsWithinTheWorkArea) {
  wincp::regex_t re;
  // A run of a's splits into a and aa in fast-growing ways, five for four a's, and three such
  // groups in a row multiply them. Both kRegNoMatch and kRegNoMemory pass.
  ASSERT_EQ(wincp::regcomp(&re, "(a|aa)*(a|aa)*(a|aa)*c", E), 0);
  std::string text(200, 'a');
  int result = wincp::regexec(&re, text.c_str(), 0, nullptr, 0);
  EXPECT_NE(result, 0) << "no c, so never a match; the matcher may give up with its work-area code";
  wincp::regfree(&re);
  // The inner x* can match nothing, so the outer star must not go on repeating empty passes.
  ASSERT_EQ(wincp::regcomp(&re, "(x*)*y", E), 0);
  std::string xs(20000, 'x');
  EXPECT_NE(wincp::regexec(&re, xs.c_str(), 0, nullptr, 0), 0);
  wincp::regfree(&re);
}

TEST(Regex, LongTextsAndDeepNestingStayWithinTheStack) {
  // Every pass of a repeated group costs the backtracking matcher stack: a long enough text must end
  // in the work-area code, never in a stack overflow.
  std::string text;
  // Builds 10000 characters, of which the tests below take the first 100 or all.
  for (int i = 0; i < 5000; ++i) text += "ab";
  wincp::regex_t re;
  for (const char* pattern : {"^(ab|a)*$", "((a*)(b*))*$", "(a(b(a(b)*)*)*)*$", "^(([ab])\\2?)*$"}) {
    ASSERT_EQ(wincp::regcomp(&re, pattern, E), 0) << pattern;
    // One compiled expression serves both lengths, so a run must not leave state behind that
    // spoils the next.
    for (std::size_t length : {100u, 10000u}) {
      int result = wincp::regexec(&re, text.substr(0, length).c_str(), 0, nullptr, 0);
      // Any of the three outcomes will do for these patterns; the point is that the call returns.
      EXPECT_TRUE(result == 0 || result == wincp::kRegNoMatch || result == wincp::kRegNoMemory) << pattern;
    }
    wincp::regfree(&re);
  }
  ASSERT_EQ(wincp::regcomp(&re, "^(ab|a)*$", E), 0);
  EXPECT_EQ(wincp::regexec(&re, text.substr(0, 100).c_str(), 0, nullptr, 0), 0) << "short texts still match";
  // The text does fit the pattern, so this pins the work-area limit itself: a larger area could
  // turn the result into a match and would call for a longer text here.
  EXPECT_EQ(wincp::regexec(&re, text.c_str(), 0, nullptr, 0), wincp::kRegNoMemory);
  wincp::regfree(&re);

  // 100 levels lie under the nesting limit of 500, and each level still counts as a
  // sub-expression; the 100000 levels below go past it.
  std::string nested = std::string(100, '(') + "a" + std::string(100, ')');
  ASSERT_EQ(wincp::regcomp(&re, nested.c_str(), E), 0);
  EXPECT_EQ(wincp::regexec(&re, "xa", 0, nullptr, 0), 0);
  EXPECT_EQ(re.re_nsub, 100u);
  wincp::regfree(&re);
  nested = std::string(100000, '(') + "a" + std::string(100000, ')');
  EXPECT_EQ(wincp::regcomp(&re, nested.c_str(), E), wincp::kRegNoMemory) << "refused, not a stack overflow";
  // These groups are never closed, so the code also shows that the depth limit is hit before the
  // missing \) is noticed, which would give kRegParen.
  std::string basic;
  for (int i = 0; i < 100000; ++i) basic += "\\(";
  EXPECT_EQ(wincp::regcomp(&re, basic.c_str(), 0), wincp::kRegNoMemory);
}

// The first letter decides and the rest of the line is ignored, so "yup" and "nope\n" count as
// answers. Nothing may precede it: " y" and "ay" give -1, as do an empty line and a bare newline.
TEST(YesNo, AnswersOfTheBuiltInLocale) {
  struct {
    const char* line;
    int answer;
  } rows[] = {{"y", 1}, {"Yes", 1}, {"yup", 1}, {"y\n", 1}, {"n", 0}, {"No", 0}, {"nope\n", 0},
              {"", -1}, {"q", -1}, {" y", -1}, {"\n", -1}, {"ay", -1}};
  for (const auto& row : rows) EXPECT_EQ(wincp::yes_no_answer(row.line), row.answer) << '"' << row.line << '"';
  EXPECT_EQ(wincp::yes_no_answer(nullptr), -1);
}

}  // namespace
