// Tests of the string and environment helpers.
#include "util/strutil.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

// Most tests run a table of cases through one helper and name the failing input in the message;
// the others check pointers into the text, since several helpers answer a place in it and not a
// copy. Texts that a helper allocates are freed by the test. The environment test is one sequence
// in which each step builds on the variables set before it, and it reads the outcome through
// getenv and environ.
extern char **environ;

namespace {

// stricmp answers a byte difference at a mismatch, so the table compares signs and not exact
// values.
int sign(int v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

TEST(Strutil, CaseBlindCompare) {
  struct Case {
    const char *a, *b;
    int expected_sign;
  } cases[] = {
      {"abc", "ABC", 0}, {"ab", "abc", -1}, {"abc", "ab", 1}, {"", "", 0},
      {"abd", "ABC", 1}, {"Abc", "abd", -1},
      {"\xe9t\xe9", "\xe9T\xe9", 0},  // bytes above 127 compare as themselves
      {"\xe9", "a", 1},               // and above every ASCII letter, not below
  };
  // "abc" against "ab" gives 67, which sign turns into the expected 1.
  for (const Case &c : cases) EXPECT_EQ(sign(stricmp(c.a, c.b)), c.expected_sign) << c.a << " " << c.b;
  // When the first text ends early the answer is exactly -1, not a difference of bytes.
  EXPECT_EQ(stricmp("ab", "abc"), -1);

  // Only the first 6 characters count, so the "ED" at the end is not looked at.
  EXPECT_EQ(strnicmp("SELECTED", "select", 6), 0);
  // The limit of 5 lies past both terminators; the comparison must stop at index 2.
  EXPECT_EQ(strnicmp("ab", "AB", 5), 0);
  EXPECT_EQ(strnicmp("ab", "abc", 5), -1);
  EXPECT_GT(strnicmp("abd", "abc", 3), 0);
  // With n = 0 the loop body does not run, so even different letters are equal.
  EXPECT_EQ(strnicmp("x", "y", 0), 0);
}

TEST(Strutil, SearchAndCase) {
  const char *text = "select * From Table";
  // "select * " is 9 characters long, which puts "From" at 9 and "Table" at 14.
  EXPECT_EQ(strindex(text, "FROM"), text + 9);
  EXPECT_EQ(strindex(text, "table"), text + 14);
  EXPECT_EQ(strindex(text, "where"), nullptr);
  // A pattern longer than the text is turned away by the length test before the search.
  EXPECT_EQ(strindex("ab", "abc"), nullptr);
  EXPECT_EQ(strindex(text, ""), text);

  // An array and not a literal pointer, since strupr and strlwr write into it.
  char upper[] = "MiXed 1\xe9";
  EXPECT_STREQ(strupr(upper), "MIXED 1\xe9");
  EXPECT_STREQ(strlwr(upper), "mixed 1\xe9");
  char buffer[16];
  char *end = stpcpy(buffer, "abc");
  EXPECT_EQ(end, buffer + 3);
  EXPECT_EQ(*end, '\0');
}

TEST(Strutil, Trimming) {
  const char *padded = " \t\n\v\f\rtext";
  EXPECT_STREQ(ltrim(padded), "text");
  char s1[] = "value \t\r\n";
  // Five characters are kept, so the last one is at index 4.
  EXPECT_EQ(rtrim(s1), s1 + 4);
  EXPECT_STREQ(s1, "value");
  char s2[] = " \t ";
  EXPECT_EQ(rtrim(s2), nullptr);
  // No character is left to point at, but the white space must be cut all the same.
  EXPECT_STREQ(s2, "");
  char s3[] = "";
  EXPECT_EQ(rtrim(s3), nullptr);
  EXPECT_EQ(rtrim(nullptr), nullptr);
}

TEST(Strutil, Keyword) {
  const char *text = "  select a from t";
  EXPECT_STREQ(strexpect("SELECT", text), "a from t");
  // The first six letters match, but the 'i' behind them means the keyword is not a whole word.
  EXPECT_EQ(strexpect("SELECT", "selection"), nullptr);
  // A keyword at the end of the text answers the empty rest, which differs from none for no match.
  EXPECT_STREQ(strexpect("select", "SELECT"), "");
  EXPECT_STREQ(strexpect("select", "select \t "), "");
  EXPECT_EQ(strexpect("select", "sel"), nullptr);
}

TEST(Strutil, QuoteAndUnquote) {
  // Both tables use this type: the quoting cases here and the unquoting cases further down.
  struct Case {
    const char *text;
    int length;
    int quote;
    const char *expected;
  } quote_cases[] = {
      {"name", QOR_NTS, '"', "\"name\""},
      {"name", 2, '"', "\"na\""},
      {nullptr, QOR_NTS, '"', "\"\""},
      {"name", 2, ' ', "name"},
      {nullptr, QOR_NTS, ' ', ""},
  };
  for (const Case &c : quote_cases) {
    char *out = strquote(c.text, c.length, c.quote);
    EXPECT_STREQ(out, c.expected);
    free(out);
  }
  Case unquote_cases[] = {
      {"\"name\"", QOR_NTS, '"', "name"},
      {"\"\"", QOR_NTS, '"', ""},
      {"\"", QOR_NTS, '"', "\""},        // one quote character alone stays as it is
      {"\"ab\"cd", 4, '"', "ab"},        // the length says where the closing quote is
      {"'name'", QOR_NTS, '"', "'name'"},
      {"\"name\"", QOR_NTS, ' ', "\"name\""},
      {nullptr, QOR_NTS, '"', ""},
      {"\"x\"", 40, '"', "x"},           // a length past the text looks no further than its end
  };
  for (const Case &c : unquote_cases) {
    char *out = strunquote(c.text, c.length, c.quote);
    EXPECT_STREQ(out, c.expected) << (c.text ? c.text : "(none)");
    free(out);
  }
}

TEST(Strutil, CountedCopyIn) {
  char *out = nullptr;
  EXPECT_EQ(StrCopyIn(&out, "abcdef", 3), 0);
  EXPECT_STREQ(out, "abc");
  // StrCopyIn overwrites the pointer without freeing what it held, so each copy is freed before
  // the next call.
  free(out);
  EXPECT_EQ(StrCopyIn(&out, "abcdef", QOR_NTS), 0);
  EXPECT_STREQ(out, "abcdef");
  free(out);
  // The length of 5 is not used for a none text; the result is an empty string and not a null
  // pointer.
  EXPECT_EQ(StrCopyIn(&out, nullptr, 5), 0);
  EXPECT_STREQ(out, "");
  free(out);
}

TEST(Strutil, CommaLists) {
  EXPECT_EQ(cslnumentries(nullptr), 0);
  EXPECT_EQ(cslnumentries(""), 0);
  EXPECT_EQ(cslnumentries("tcp=3"), 1);
  EXPECT_EQ(cslnumentries("tcp=3,udp=4"), 2);
  // Two commas make three entries, the last one empty.
  EXPECT_EQ(cslnumentries("a,b,"), 3);

  struct Case {
    const char *list;
    int n;
    const char *expected;  // none: no entry
  } cases[] = {
      {" tcp=3 , udp=4 ", 1, "tcp=3"}, {" tcp=3 , udp=4 ", 2, "udp=4"}, {" tcp=3 , udp=4 ", 3, nullptr},
      {"a,b,", 3, ""},                 {"a,b,", 7, ""},                 {"a,,c", 2, ""},
      {"", 1, nullptr},                {nullptr, 1, nullptr},           {"a", 0, nullptr},
  };
  for (const Case &c : cases) {
    char *entry = cslentry(c.list, c.n);
    if (c.expected == nullptr) {
      EXPECT_EQ(entry, nullptr) << (c.list ? c.list : "(none)") << " " << c.n;
    } else {
      EXPECT_STREQ(entry, c.expected) << c.list << " " << c.n;
    }
    // Some cases expect a null entry, which free accepts.
    free(entry);
  }
}

TEST(Strutil, Extensions) {
  struct Case {
    const char *path;
    const char *extension;
    int mode;
    const char *expected;
  } cases[] = {
      {"webcfgd", "ini", SETEXT_REPLACE, "webcfgd.ini"},
      {"/usr/bin/webcfgd.exe", "ini", SETEXT_REPLACE, "/usr/bin/webcfgd.ini"},
      {"file.txt", "ini", SETEXT_ADD, "file.txt"},
      {"/a.dir/file", "ini", SETEXT_ADD, "/a.dir/file.ini"},
      {"/a.dir/file", "", SETEXT_REMOVE, "/a.dir/file"},
      {"/home/.profile", "", SETEXT_REMOVE, "/home/.profile"},
      {"/home/.profile", "bak", SETEXT_ADD, "/home/.profile.bak"},
      {"archive.tar.gz", "", SETEXT_REMOVE, "archive.tar"},
  };
  for (const Case &c : cases) EXPECT_STREQ(setext(c.path, c.extension, c.mode), c.expected) << c.path;

  // The path is 1 + 3000 + 9 = 3010 characters long, to show that no fixed buffer size cuts it.
  // Dropping the last 3 characters of the input leaves the dot in place for "new".
  std::string long_path = "/" + std::string(3000, 'd') + "/name.old";
  EXPECT_EQ(std::string(setext(long_path.c_str(), "new", SETEXT_REPLACE)),
            long_path.substr(0, long_path.size() - 3) + "new");
}

TEST(Strutil, PrivateEnvironment) {
  // getenv finds the variable only if environ points at the array that make_env has changed.
  EXPECT_EQ(make_env("QOR_TEST_VARIABLE", "first"), 0);
  EXPECT_STREQ(getenv("QOR_TEST_VARIABLE"), "first");
  EXPECT_EQ(make_env("QOR_TEST_VARIABLE", "second"), 0);
  EXPECT_STREQ(getenv("QOR_TEST_VARIABLE"), "second");
  // This entry lands behind QOR_TEST_VARIABLE, so the removal below has to move it down one place.
  EXPECT_EQ(make_env("QOR_TEST_OTHER", "x"), 0);

  EXPECT_EQ(make_env("QOR_TEST_VARIABLE", ""), 0);
  EXPECT_EQ(getenv("QOR_TEST_VARIABLE"), nullptr);
  EXPECT_EQ(make_env("QOR_TEST_VARIABLE", "again"), 0);
  // Set again after removal, it comes last.
  size_t n = 0;
  while (environ[n] != nullptr) ++n;
  EXPECT_STREQ(environ[n - 1], "QOR_TEST_VARIABLE=again");

  std::string long_value(5000, 'v');
  EXPECT_EQ(make_env("QOR_TEST_LONG", long_value.c_str()), 0);
  EXPECT_EQ(std::string(getenv("QOR_TEST_LONG")), long_value);
  // A name that is only a prefix of another variable finds nothing.
  EXPECT_EQ(make_env("QOR_TEST", nullptr), 0);
  // "QOR_TEST" matches the first 8 characters of this entry, but the next one is '_' and not '=',
  // so it must survive the removal.
  EXPECT_STREQ(getenv("QOR_TEST_OTHER"), "x");
  // The environment belongs to the whole process, so the variables are taken out again for
  // whatever runs later.
  make_env("QOR_TEST_VARIABLE", nullptr);
  make_env("QOR_TEST_OTHER", nullptr);
  make_env("QOR_TEST_LONG", nullptr);
}

}  // namespace
