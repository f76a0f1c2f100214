// Tests of the string helpers, the wildcard match against Python's fnmatchcase.
#include "logvane/report/string_util.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <random>
#include <string>
#include <vector>

#include "logvane/common/fatal_expect.h"
#include "logvane/common/program.h"
#include "logvane/common/test_support.h"

namespace {

// Runs the string helpers on small fixed tables of cases and, for the case-insensitive helpers and
// the wildcards, also on random input judged by a reference: the C library for the former, Python
// for the latter. The random generators have fixed seeds, so a failing case comes back on the next
// run. memUsed is a running total, so the tests compare it before and after a call. Copies
// returned by the helpers belong to the test, which frees them.
TEST(StrDup, CopiesAndCountsTheBytes) {
  unsigned long before = memUsed;
  char* copy = StrDup("settings");
  EXPECT_STREQ(copy, "settings");
  // Eight characters and the terminating zero make 9.
  EXPECT_EQ(memUsed - before, 9u);
  free(copy);
  EXPECT_EQ(StrDup(nullptr), nullptr);

  char* dup = nullptr;
  EXPECT_EQ(GetStrDupLen("abc", &dup), 3);
  EXPECT_STREQ(dup, "abc");
  free(dup);
  // dup still holds the freed address here, so the null checked next can only come from this call.
  EXPECT_EQ(GetStrDupLen(nullptr, &dup), 0);
  EXPECT_EQ(dup, nullptr);
}

TEST(StrToLower, LowersInPlace) {
  char text[] = "MiXeD-Case 42";
  EXPECT_EQ(StrToLower(text), text);
  EXPECT_STREQ(text, "mixed-case 42");
  EXPECT_EQ(StrToLower(nullptr), nullptr);
}

// The bytes between 'Z' and 'a' show which way case is folded: '_' (95) is below 'a' (97) but
// above 'A' (65), so upper-casing would turn the -1 into 1. The byte 0xe9 must count as 233, not
// as a negative char, to come after 'z'.
TEST(Stricmp, ComparesLowerCasedBytes) {
  const struct {
    const char* a;
    const char* b;
    int result;
  } cases[] = {{"Abc", "aBC", 0}, {"abd", "ABC", 1}, {"ab", "abc", -1}, {"", "", 0},
               {"b", "", 1},      {"[", "a", -1},  {"_", "A", -1},     {"\xe9", "z", 1}};
  for (const auto& c : cases) EXPECT_EQ(stricmp(c.a, c.b), c.result) << c.a << " " << c.b;
}

// A failed attempt goes on from the next byte: in "aaab" the word "AAB" matches two bytes at
// offset 0, fails on the third and is found at 1.
TEST(Stristr, FindsTheFirstOccurrenceIgnoringCase) {
  const char* text = "GET /Index.HTML HTTP/1.0";
  EXPECT_EQ(stristr(text, "index.html"), text + 5);
  EXPECT_EQ(stristr(text, "http"), text + 16);
  EXPECT_EQ(stristr(text, ""), text);
  EXPECT_EQ(stristr(text, "missing"), nullptr);
  EXPECT_EQ(stristr("ab", "abc"), nullptr);
  EXPECT_EQ(stristr("aaab", "AAB"), static_cast<const char*>("aaab") + 1);
}

TEST(Strnstr, OccurrenceMustLieWithinTheFirstNCharacters) {
  const std::string settings = "Requests=500";
  EXPECT_EQ(strnstr(settings.c_str(), "requests=", 9), settings.c_str());
  const std::string shifted = "xRequests=500";
  // The text holds the word, but it ends at 1 + 9 = 10, past the limit of 9.
  EXPECT_EQ(strnstr(shifted.c_str(), "requests=", 9), nullptr);
  EXPECT_EQ(strnstr("entries", "ENTRIES", 7), static_cast<const char*>("entries"));
  // "://" within the first 10 characters: schemes of up to seven letters.
  const std::string seven = "gophers://host/";
  EXPECT_EQ(strnstr(seven.c_str(), "://", 10), seven.c_str() + 7);
  const std::string eight = "abcdefgh://host/";
  EXPECT_EQ(strnstr(eight.c_str(), "://", 10), nullptr);
  const std::string four = "http://host/";
  EXPECT_EQ(strnstr(four.c_str(), "://", 10), four.c_str() + 4);
  EXPECT_EQ(strnstr("abc", "", 0), static_cast<const char*>("abc"));
  EXPECT_EQ(strnstr("ab", "b", 100), static_cast<const char*>("ab") + 1);
}

// glibc's strcasecmp and strcasestr are the reference for the case-insensitive helpers; strnstr
// is strcasestr over the first n characters.
TEST(CaseInsensitiveHelpers, AgreeWithTheCLibrary) {
  // Few letters, in both cases, make matches frequent; '[' and '_' lie between the upper-case and
  // lower-case letters in ASCII, where folding the wrong way would change the order.
  const std::string alphabet = "aAbB[_z";
  std::mt19937 random(42);
  auto word = [&](int longest) {
    std::string text;
    for (int n = static_cast<int>(random() % (longest + 1)); n > 0; --n) text += alphabet[random() % alphabet.size()];
    return text;
  };
  for (int i = 0; i < 5000; ++i) {
    const std::string a = word(6);
    const std::string b = word(3);
    const int sign = strcasecmp(a.c_str(), b.c_str());
    // Only the sign of strcasecmp's result has a meaning, so it is reduced to 1, 0 or -1 before
    // comparing.
    ASSERT_EQ(stricmp(a.c_str(), b.c_str()), (sign > 0) - (sign < 0)) << a << " / " << b;
    ASSERT_EQ(stristr(a.c_str(), b.c_str()), strcasestr(a.c_str(), b.c_str())) << a << " / " << b;
    // n runs from 0 to 7 while a has at most 6 characters, so zero limits and limits past the end
    // both occur.
    const size_t n = random() % 8;
    const std::string prefix = a.substr(0, n);
    const char* found = strcasestr(prefix.c_str(), b.c_str());
    // The hit lies in the prefix copy, so its offset is carried over to a, where strnstr searched.
    const char* expected = found != nullptr ? a.c_str() + (found - prefix.c_str()) : nullptr;
    ASSERT_EQ(strnstr(a.c_str(), b.c_str(), n), expected) << a << " / " << b << " / " << n;
    std::string lowered = a;
    StrToLower(&lowered[0]);
    for (size_t k = 0; k < a.size(); ++k) ASSERT_EQ(lowered[k], tolower(a[k]));
  }
}

// '?', brackets and backslash stand for themselves. "abab" with "*ab" needs a second try: the
// first "ab" uses up the pattern but leaves text over, so the search moves on to the last one.
TEST(StrMatch, StarIsTheOnlyWildcard) {
  const struct {
    const char* text;
    const char* pattern;
    int match;
    int imatch;
  } cases[] = {
      {"abc", "a*c", 1, 1},       {"abc", "a*b", 0, 0},     {"abcbc", "*bc", 1, 1},
      {"", "*", 1, 1},            {"anything", "*", 1, 1},  {"ABC", "abc", 0, 1},
      {"a?c", "a?c", 1, 1},       {"abc", "a?c", 0, 0},     {"[a]", "[a]", 1, 1},
      {"a", "[a]", 0, 0},         {"a\\b", "a\\b", 1, 1},   {"", "", 1, 1},
      {"a", "", 0, 0},            {"", "a", 0, 0},          {"/x/y.HTML", "*.html", 0, 1},
      {"abab", "*ab", 1, 1},      {"aXbYc", "a*b*c", 1, 1}, {"ac", "a**c", 1, 1},
      {"abcabd", "*ab*d", 1, 1},  {"abcabe", "*ab*d", 0, 0}, {"mississippi", "*iss*pi", 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StrMatch(c.text, c.pattern), c.match) << c.text << " ~ " << c.pattern;
    EXPECT_EQ(StriMatch(c.text, c.pattern), c.imatch) << c.text << " ~i " << c.pattern;
  }
  // Null matches nothing, not even "*", and unlike in the searches it is not fatal.
  EXPECT_EQ(StrMatch(nullptr, "*"), 0);
  EXPECT_EQ(StriMatch("a", nullptr), 0);
}

TEST(StrMatch, AgreesWithPythonFnmatchcase) {
  const std::string text_alphabet = "abAB.\\/";
  const std::string pattern_alphabet = "abAB.\\/***";
  std::mt19937 random(1217);
  std::vector<std::pair<std::string, std::string>> cases;
  for (int i = 0; i < 3000; ++i) {
    std::string text, pattern;
    for (int n = static_cast<int>(random() % 9); n > 0; --n) text += text_alphabet[random() % text_alphabet.size()];
    for (int n = static_cast<int>(random() % 6); n > 0; --n) {
      pattern += pattern_alphabet[random() % pattern_alphabet.size()];
    }
    cases.emplace_back(text, pattern);
  }
  // Each field carries a '-' at its end so that an empty text or pattern keeps its place.
  std::vector<std::string> reference_input;
  for (const auto& [text, pattern] : cases) {
    // Hex keeps each field free of blanks, at which the script splits the line.
    reference_input.push_back(lvtest::ToHex(text) + "- " + lvtest::ToHex(pattern) + "-");
  }
  // Python's fnmatchcase agrees with StrMatch wherever the pattern holds no '?' or '['.
  const std::string script = R"(
import sys, fnmatch
for line in open(sys.argv[1]):
    text, pattern = (bytes.fromhex(part[:-1]).decode('latin-1') for part in line.split())
    print(int(fnmatch.fnmatchcase(text, pattern)),
          int(fnmatch.fnmatchcase(text.lower(), pattern.lower())))
)";
  std::vector<std::string> expected;
  ASSERT_TRUE(lvtest::RunPython(script, reference_input, &expected));
  // The loop below indexes expected by case number, so a short answer must stop the test here.
  ASSERT_EQ(expected.size(), cases.size());
  int mismatches = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& [text, pattern] = cases[i];
    std::string got = std::to_string(StrMatch(text.c_str(), pattern.c_str())) + " " +
                      std::to_string(StriMatch(text.c_str(), pattern.c_str()));
    // Each difference is counted, but only the first nine are printed.
    if (got != expected[i] && ++mismatches < 10) {
      ADD_FAILURE() << "'" << text << "' ~ '" << pattern << "': " << got << " vs " << expected[i];
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Copying upwards byte by byte would turn the first result into "abababah", since bytes 2 to 4 are
// overwritten before they are read; the second case would be spoiled by copying downwards instead.
TEST(MemMove, CopiesOverlappingAreasBothWays) {
  char forward[] = "abcdefgh";
  EXPECT_EQ(MemMove(forward + 2, forward, 5), forward + 2);
  EXPECT_STREQ(forward, "ababcdeh");
  char backward[] = "abcdefgh";
  MemMove(backward, backward + 3, 5);
  EXPECT_STREQ(backward, "defghfgh");
}

// An empty line is a line of length 0 and differs from a missing one: index 1 of "a\n\nc" gives
// "", while index 2 of "a\nb\n" gives null.
TEST(GetMatchStr, CopiesOneLineOfTheList) {
  char line[64];
  const struct {
    const char* list;
    int index;
    const char* line;
  } cases[] = {{"only", 0, "only"},        {"a\nbb\nccc", 1, "bb"}, {"a\nbb\nccc", 2, "ccc"},
               {"a\nbb\nccc", 3, nullptr}, {"a\nb\n", 1, "b"},      {"a\nb\n", 2, nullptr},
               {"a\n\nc", 1, ""},          {"", 0, nullptr},        {"a", -1, nullptr}};
  for (const auto& c : cases) {
    char* result = GetMatchStr(line, sizeof line, c.list, c.index);
    if (c.line == nullptr) {
      EXPECT_EQ(result, nullptr) << c.index;
    } else {
      ASSERT_EQ(result, line);
      EXPECT_STREQ(line, c.line);
    }
  }
  char small[3];
  EXPECT_STREQ(GetMatchStrN(small, sizeof small, "abcdef\nx", 0), "ab");
  // A line longer than the caller's buffer is cut to it: the only form there is takes the size.
  std::string list = std::string(600, 'w') + "\nshort";
  char bounded[256];
  ASSERT_EQ(GetMatchStr(bounded, sizeof bounded, list.c_str(), 0), bounded);
  EXPECT_EQ(std::string(bounded), std::string(255, 'w'));
}

TEST(MakeSubsetMatch, WrapsLinesAsMatchAnywherePatterns) {
  unsigned long before = memUsed;
  char* two = MakeSubsetMatch("www.a.example\nb.example", 2);
  EXPECT_STREQ(two, "*www.a.example*\n*b.example*\n");
  // 23 bytes of list, 3 for the stars and newline of each of two lines and 1 for the terminating
  // zero make 30. The text built needs 29, as the list's own newline is counted twice.
  EXPECT_EQ(memUsed - before, strlen("www.a.example\nb.example") + 3 * 2 + 1);
  free(two);
  char* first = MakeSubsetMatch("one\ntwo\n", 1);
  EXPECT_STREQ(first, "*one*\n");
  free(first);
  char* more = MakeSubsetMatch("one\ntwo\n", 5);  // stops at the list's end
  EXPECT_STREQ(more, "*one*\n*two*\n");
  free(more);
  EXPECT_EQ(MakeSubsetMatch(nullptr, 2), nullptr);
  EXPECT_EQ(MakeSubsetMatch("a", 0), nullptr);
}

// Each call has just one bad argument, so the fatal error can be put down to it, and the message
// names the function.
TEST(StringUtilDeathTest, NullArgumentsAreFatal) {
  char buffer[8];
  EXPECT_FATAL(stricmp(nullptr, "a"), "\nLogvane Error:\nInvalid argument(s) to function:\nstricmp");
  EXPECT_FATAL(stristr("a", nullptr), "\nLogvane Error:\nInvalid argument(s) to function:\nstristr");
  EXPECT_FATAL(strnstr(nullptr, "a", 1), "\nLogvane Error:\nInvalid argument(s) to function:\nstrnstr");
  EXPECT_FATAL(GetMatchStr(buffer, sizeof buffer, nullptr, 0),
               "\nLogvane Error:\nInvalid argument(s) to function:\nGetMatchStr");
  EXPECT_FATAL(GetMatchStr(nullptr, 4, "a", 0),
               "\nLogvane Error:\nInvalid argument(s) to function:\nGetMatchStr");
}

}  // namespace
