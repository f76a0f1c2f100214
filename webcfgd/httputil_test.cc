// Tests of the HTTP text helpers; dates and base64 against Python's own libraries.
#include "webcfgd/httputil.h"

#include <gtest/gtest.h>
#include <time.h>

#include <string>

#include "webcfgd/test_util.h"

namespace {

// Checks the text helpers against fixed strings and, for dates and base64, against what a Python
// child process computes from the same input. The fixture gives each test its own pool, made
// before and destroyed after it, so returned strings need no freeing but must not be used past the
// test. Helpers that edit in place are handed a std::string or array whose buffer they may change.
class Util : public ::testing::Test {
 protected:
  void SetUp() override { p_ = make_sub_pool(nullptr); }
  void TearDown() override { destroy_pool(p_); }
  pool *p_;
};

// The code is passed to the shell inside single quotes, so it must not contain one itself; the
// callers use double quotes for Python strings. Trailing newlines from print are removed so
// results compare directly.
std::string Python(const std::string &code) {
  std::string out;
  wcdtest::Run("TZ=UTC /usr/bin/python3 -c '" + code + "'", &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST_F(Util, RfcDatesMatchPythonEmailUtils) {
  EXPECT_STREQ(gm_timestr_822(p_, 0), "Thu, 01 Jan 1970 00:00:00 GMT");
  // Starts with 0 again, so that call is answered from the text kept by the one above. The others
  // include a leap day, 29 Feb 2000, and the last second of 2099.
  for (long t : {0L, 784111777L, 951782400L, 1700000000L, 4102444799L}) {
    std::string want = Python("import email.utils; print(email.utils.formatdate(" +
                              std::to_string(t) + ", usegmt=True))");
    EXPECT_EQ(gm_timestr_822(p_, t), want) << t;
  }
}

// The file time is moved around fixed texts, which must give true when equal, false when the file
// is one second newer and true when it is older.
TEST_F(Util, LaterThanReadsAllThreeFormsAsPythonDoes) {
  // 6 November 1994, 08:49:37 GMT in the three forms, each at, before and after the file time.
  time_t file = 784111777;
  struct tm tms;
  gmtime_r(&file, &tms);
  const char *forms[] = {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                         "Sun Nov  6 08:49:37 1994"};
  for (const char *f : forms) {
    EXPECT_TRUE(later_than(&tms, f)) << f;
    // Python agrees that the text names exactly the file's second
    std::string parsed = Python(
        "import email.utils,datetime; print(int(email.utils.parsedate_to_datetime(\"" +
        std::string(f) + "\").replace(tzinfo=datetime.timezone.utc).timestamp()))");
    EXPECT_EQ(parsed, "784111777") << f;
  }
  time_t later = file + 1;
  gmtime_r(&later, &tms);
  for (const char *f : forms) EXPECT_FALSE(later_than(&tms, f)) << f;
  // Forty days back is 27 September: the day number is higher than 6 but the month is lower, so
  // this fails if days are compared before months.
  time_t earlier = file - 86400 * 40;
  gmtime_r(&earlier, &tms);
  for (const char *f : forms) EXPECT_TRUE(later_than(&tms, f)) << f;
  // With no blank in the text there is no date after the weekday, and the answer is 0.
  EXPECT_FALSE(later_than(&tms, "nodate"));
  // two-digit years below 70 are 20xx
  time_t y2k = 951782400;  // 29 Feb 2000
  gmtime_r(&y2k, &tms);
  // Reading "00" as 1900 would make this date older than the file and turn the result false.
  EXPECT_TRUE(later_than(&tms, "Tuesday, 29-Feb-00 00:00:00 GMT"));
  EXPECT_FALSE(later_than(&tms, "Tuesday, 28-Feb-00 23:59:59 GMT"));
}

// Covers absolute and relative paths, climbs beyond the start, empty segments, and names that only
// look like dots. "/a%2e%2e/x" must come out unchanged because getparents does not decode escapes.
TEST_F(Util, GetparentsNeverRisesAboveTheStart) {
  struct Case {
    const char *in, *out;
  } cases[] = {{"/a/./b/../c", "/a/c"}, {"/../x", "/x"},       {"/a/../../x", "/x"},
               {"./a", "a"},            {".", ""},             {"/a/.", "/a/"},
               {"/a/b/..", "/a/"},      {"..", ""},            {"/..", "/"},
               {"/a/b/../../../../etc/passwd", "/etc/passwd"}, {"//..//x", "//x"},
               {"/a%2e%2e/x", "/a%2e%2e/x"}, {"/.../x", "/.../x"},
               // an empty segment goes with its own '/', never with the leading one
               {"//../plain.txt", "/plain.txt"}, {"//..", "/"}, {"/a//../b", "/a/b"},
               {"/a//..", "/a/"}, {"a/../b", "b"}};
  for (const Case &c : cases) {
    std::string s = c.in;
    getparents(&s[0]);
    // Compares through c_str() because the edit only moves the NUL; the std::string still has its
    // old size.
    EXPECT_STREQ(s.c_str(), c.out) << c.in;
  }
  std::string s = "//a///b";
  no2slash(&s[0]);
  EXPECT_STREQ(s.c_str(), "/a/b");
}

TEST_F(Util, WordsPathsAndEscapes) {
  const char *line = "GET  /uri HTTP/1.0";
  EXPECT_STREQ(getword(p_, &line, ' '), "GET");
  // Checking the pointer as well as the word shows that both blanks were skipped, while
  // getword_nulls below must leave the second comma.
  EXPECT_STREQ(line, "/uri HTTP/1.0");
  const char *nulls = "a,,b";
  EXPECT_STREQ(getword_nulls(p_, &nulls, ','), "a");
  EXPECT_STREQ(nulls, ",b");
  const char *conf = "  \"two words\" next";
  EXPECT_STREQ(getword_conf(p_, &conf), "two words");
  EXPECT_STREQ(conf, "next");
  const char *escaped = "'it\\'s' a\\ b\\x";
  EXPECT_STREQ(getword_conf(p_, &escaped), "it's");
  EXPECT_STREQ(getword_conf(p_, &escaped), "a bx");
  EXPECT_STREQ(escaped, "");
  EXPECT_STREQ(make_full_path(p_, "root", "x"), "root/x");
  EXPECT_STREQ(make_full_path(p_, "root/", "x"), "root/x");
  EXPECT_STREQ(make_full_path(p_, "", "x"), "/x");
  EXPECT_STREQ(make_dirstr(p_, "/a/b/c", 2), "/a/");
  EXPECT_STREQ(make_dirstr(p_, "a", 3), "a/");
  std::string u = "a%2Fb";
  // Even with an error code the buffer is decoded, as the next line checks.
  EXPECT_EQ(unescape_url(&u[0]), 404);
  EXPECT_STREQ(u.c_str(), "a/b");
  std::string hundred = "100%";
  EXPECT_EQ(unescape_url(&hundred[0]), 400);
  EXPECT_STREQ(hundred.c_str(), "100%");
  std::string plain = "x%41y";
  EXPECT_EQ(unescape_url(&plain[0]), 0);
  EXPECT_STREQ(plain.c_str(), "xAy");
  EXPECT_STREQ(escape_uri(p_, "a b:c%d?e+f&g<h>"), "a%20b%3ac%25d%3fe%2bf%26g%3ch%3e");
  EXPECT_STREQ(escape_html(p_, "<a href=\"x\">&</a>"),
               "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;");
  // The array is larger than its text because escape_url grows it in place, here from 5 to 9
  // characters.
  char grow[32] = "a b&c";
  escape_url(grow);
  EXPECT_STREQ(grow, "a%20b%26c");
  EXPECT_EQ(ind("abca", 'a'), 0);
  EXPECT_EQ(rind("abca", 'a'), 3);
  EXPECT_EQ(ind("abc", 'z'), -1);
  EXPECT_EQ(find_month("Dec"), 11);
  EXPECT_EQ(find_month("dec"), -1);
}

// Lengths of 1, 2 and 3 bytes leave two, three and no leftover digits after the full groups of
// four. The bytes travel to Python as hex, so neither the shell nor the source encoding can alter
// them.
TEST_F(Util, UudecodeAgreesWithPythonBase64) {
  const char *texts[] = {"user:pass word", "a", "ab", "abc", "admin:\xe9t\xe9:x", ""};
  for (const char *t : texts) {
    std::string hex;
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(t); *c; ++c) {
      char h[3];
      snprintf(h, sizeof h, "%02x", *c);
      hex += h;
    }
    std::string encoded =
        Python("import base64; print(base64.b64encode(bytes.fromhex(\"" + hex + "\")).decode())");
    EXPECT_STREQ(uudecode(p_, (" \t" + encoded).c_str()), t) << encoded;
  }
  // Junk directly after the digits ends the decoding and does not spoil what came before.
  EXPECT_STREQ(uudecode(p_, "YWJj!!!"), "abc");
}

}  // namespace
