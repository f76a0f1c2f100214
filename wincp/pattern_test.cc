// Shell pattern matching against glibc's fnmatch over a table, and the matcher's own choices.
#include "wincp/pattern.h"

#include <fnmatch.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "wincp/setlocale.h"

namespace {

// Runs one table of patterns through both wincp::fnmatch and glibc's fnmatch and expects equal
// answers, then checks by hand the cases where the matcher follows its own rules. Case sensitivity
// hangs on the DUALCASE variable, so the fixture points the library's environment lookup at this
// map, and a test switches modes by writing to it. The map is shared by the tests and must be
// emptied between them.
std::map<std::string, std::string> g_env;
// The pointer belongs to the map entry and lasts until that entry is changed or erased. A name
// that is absent gives null, which the matcher reads as "unset"; an empty value gives a non-null
// pointer.
const char* fake_lookup(const char* name) {
  auto it = g_env.find(name);
  return it == g_env.end() ? nullptr : it->second.c_str();
}

// Installs the fake environment with DUALCASE unset and puts the previous lookup back afterwards,
// so tests outside the fixture are not affected.
class Pattern : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = wincp::environment_lookup;
    wincp::environment_lookup = fake_lookup;
    g_env.clear();
  }
  void TearDown() override { wincp::environment_lookup = saved_; }
  wincp::EnvironmentLookup saved_;
};

// Translates bit by bit, since nothing ties the numeric values of the FNM_ constants to those of
// PatternFlag.
int glibc_flags(int ours) {
  int flags = 0;
  if (ours & wincp::kPatternPathname) flags |= FNM_PATHNAME;
  if (ours & wincp::kPatternNoEscape) flags |= FNM_NOESCAPE;
  if (ours & wincp::kPatternPeriod) flags |= FNM_PERIOD;
  return flags;
}

constexpr int P = wincp::kPatternPathname;
constexpr int B = wincp::kPatternNoEscape;
constexpr int D = wincp::kPatternPeriod;

struct Row {
  const char* pattern;
  const char* name;
  int flags;
};

// The bracket expressions here are all valid, so only 0 and 1 are expected. Those two values mean
// match and no match on both sides, which lets the tests compare the raw results.
const Row kRows[] = {
    {"*", "abc", 0}, {"*", "", 0}, {"a*", "abc", 0}, {"*c", "abc", 0}, {"*b*", "abc", 0}, {"*x*", "abc", 0},
    {"a?c", "abc", 0}, {"a?c", "ac", 0}, {"??", "ab", 0}, {"??", "abc", 0}, {"*.c", "main.c", 0},
    {"*.c", "main.cc", 0}, {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", 0},
    {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 0}, {"a*b*c", "axxbyyc", 0}, {"a*b*c", "axxbyy", 0},
    {"[abc]", "b", 0}, {"[abc]", "d", 0}, {"[a-c]x", "bx", 0}, {"[!a]*", "b1", 0}, {"[!a]*", "a1", 0},
    {"[]a]", "]", 0}, {"[!]a]", "]", 0}, {"[a-]", "-", 0}, {"[[:digit:]]x", "7x", 0},
    {"[[:alpha:][:digit:]]*", "x1", 0}, {"[[:space:]]", " ", 0}, {"[[:upper:]]", "Q", 0},
    {"[[:punct:]]", "!", 0}, {"[[.-.]]", "-", 0}, {"\\*", "*", 0}, {"\\*", "a", 0},
    {"\\a", "a", 0}, {"\\*", "\\*", B}, {"a\\", "a\\", B}, {"a\\", "a", 0}, {"[\\]]", "]", 0},
    {"a/b", "a/b", P}, {"a*b", "a/b", P}, {"a*b", "a/b", 0}, {"a?b", "a/b", P}, {"a?b", "a/b", 0},
    {"a[/]b", "a/b", P}, {"*/*", "dir/file", P}, {"*", "dir/file", P}, {"*/b*c", "x/bzc", P},
    {"*/b*c", "x/y/bzc", P}, {".*", ".profile", D}, {"*", ".profile", D}, {"?profile", ".profile", D},
    {"[.]profile", ".profile", D}, {"*", ".profile", 0}, {"*/*", "d/.x", P | D}, {"*/.*", "d/.x", P | D},
    {"*", "d/.x", D}, {"a*", "a.x", D}, {"lib/*.c", "lib/a.c", P}, {"*.c", ".c", D}, {"*.", ".", D},
    {"*/*.c", "d/.c", P | D}, {"*/*.c", "d/.c", D}, {"?*", ".x", D}, {"*.c", ".c", 0},
};

TEST_F(Pattern, AgreesWithGlibcCaseBlind) {
  for (const auto& row : kRows) {
    // FNM_CASEFOLD stands for the matcher's default: with DUALCASE unset it folds case.
    int theirs = ::fnmatch(row.pattern, row.name, glibc_flags(row.flags) | FNM_CASEFOLD);
    EXPECT_EQ(wincp::fnmatch(row.pattern, row.name, row.flags), theirs)
        << row.pattern << " on " << row.name << " flags " << row.flags;
    // The names are tried in upper case too, because most rows are lower case and would not show
    // whether folding happens.
    std::string upper = row.name;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    theirs = ::fnmatch(row.pattern, upper.c_str(), glibc_flags(row.flags) | FNM_CASEFOLD);
    EXPECT_EQ(wincp::fnmatch(row.pattern, upper.c_str(), row.flags), theirs)
        << row.pattern << " on " << upper << " flags " << row.flags;
  }
}

TEST_F(Pattern, AgreesWithGlibcUnderDualCase) {
  g_env["DUALCASE"] = "1";
  for (const auto& row : kRows) {
    std::string upper = row.name;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // Without folding, the upper-case name often turns a match into a mismatch: "a*" takes "abc"
    // but not "ABC".
    for (const std::string& name : {std::string(row.name), upper}) {
      int theirs = ::fnmatch(row.pattern, name.c_str(), glibc_flags(row.flags));
      EXPECT_EQ(wincp::fnmatch(row.pattern, name.c_str(), row.flags), theirs)
          << row.pattern << " on " << name << " flags " << row.flags;
    }
  }
}

TEST_F(Pattern, OwnChoices) {
  EXPECT_EQ(wincp::fnmatch("*.TXT", "a.txt", 0), 0);
  EXPECT_EQ(wincp::fnmatch("[A-C]*", "b.txt", 0), 0);
  EXPECT_EQ(wincp::fnmatch("[[=a=]]b", "AB", 0), 0) << "equivalence classes fold as well";
  EXPECT_EQ(wincp::fnmatch("x[\x8e]", "X\x84", 0), 0) << "code page letters fold too";
  // An empty value still counts as set, because the matcher asks only whether the lookup gave
  // null.
  g_env["DUALCASE"] = "";
  EXPECT_EQ(wincp::fnmatch("*.TXT", "a.txt", 0), 1) << "DUALCASE counts when set, even empty";
  g_env.clear();
  EXPECT_EQ(wincp::fnmatch("[^a]x", "bx", 0), 1) << "'^' does not negate";
  EXPECT_EQ(wincp::fnmatch("[^a]x", "^x", 0), 0);
  EXPECT_EQ(wincp::fnmatch("[a", "[a", 0), 2);
  // The 'x' has to match first, so that the reversed range is reached during matching itself.
  EXPECT_EQ(wincp::fnmatch("x[z-a]", "xb", 0), 2);
  EXPECT_EQ(wincp::fnmatch("[[:foo:]]", "b", 0), 2);
  EXPECT_EQ(wincp::fnmatch("a[[.ab.]]", "aa", 0), 2);
  // Matching stops at 'q' against 'a'; the scan over the whole pattern that follows a mismatch
  // then finds the unclosed bracket.
  EXPECT_EQ(wincp::fnmatch("q*[", "abc", 0), 2) << "a bad pattern is bad whatever the name";
  EXPECT_EQ(wincp::fnmatch("a\\", "a\\", 0), 1) << "a trailing backslash matches nothing";
  EXPECT_EQ(wincp::fnmatch("*.zz", "file.c", 0), 1);
}

// A matcher that retried every '*' would try a huge number of splits here. Keeping only the last
// '*' as a return point bounds the work by roughly pattern length times name length.
TEST_F(Pattern, LongNamesStayFast) {
  std::string name(5000, 'a');
  std::string pattern;
  for (int i = 0; i < 40; ++i) pattern += "*a";
  pattern += "*b";
  EXPECT_EQ(wincp::fnmatch(pattern.c_str(), name.c_str(), 0), 1);
  // With a final 'b' the same pattern matches, so the quick refusal above is not just giving up.
  name += "b";
  EXPECT_EQ(wincp::fnmatch(pattern.c_str(), name.c_str(), 0), 0);
}

// "..." and "..x" are taken while "." and ".." are not, so the exclusion goes by the whole name
// and not by its leading dots.
TEST_F(Pattern, WildcardsNeverTakeTheDirectoryOrItsParent) {
  struct Case {
    const char* component;
    const char* name;
    bool taken;
  } cases[] = {
      {".*", ".", false},     {".*", "..", false},  {".*", ".profile", true}, {".*", "...", true},
      {"*", ".", false},      {"*", "..", false},   {"*", "a", true},         {".?", "..", false},
      {"[.]*", "..", false},  {".[!a]", "..", false}, {"..*", "..", false},   {"..*", "..x", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wincp::wildcard_takes(c.component, c.name, wincp::kPatternPeriod), c.taken)
        << c.component << " against " << c.name;
  }
  // fnmatch itself still matches them: only listings leave them out.
  EXPECT_EQ(wincp::fnmatch(".*", "..", wincp::kPatternPeriod), 0);
}

}  // namespace
