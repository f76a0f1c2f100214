// setlocale over a controlled environment: names per category, LC_ALL, LANG and the POSIX default.
#include "wincp/setlocale.h"

#include <cstring>
#include <map>
#include <string>

#include <gtest/gtest.h>

namespace {

// Runs setlocale against a map instead of the real environment. The fixture points
// environment_lookup at fake_lookup, so a test fills g_env, calls setlocale with an empty name and
// then reads the categories back with a null name. The name records live as long as the process,
// so SetUp puts them back to "POSIX" before each test.
std::map<std::string, std::string> g_env;

const char* fake_lookup(const char* name) {
  auto it = g_env.find(name);
  // The pointer belongs to the map's string and ends with the next change to g_env; setlocale
  // stores its own copy, so the recorded names outlive it.
  return it == g_env.end() ? nullptr : it->second.c_str();
}

class Locale : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = wincp::environment_lookup;
    wincp::environment_lookup = fake_lookup;
    g_env.clear();
    // An explicit name overwrites all seven records without a look-up, which removes whatever the
    // previous test left.
    wincp::setlocale(wincp::kLcAll, "POSIX");
  }
  void TearDown() override { wincp::environment_lookup = saved_; }
  wincp::EnvironmentLookup saved_;
};

TEST_F(Locale, EmptyEnvironmentGivesPosixEverywhere) {
  // Moves every record away from "POSIX" first, so the checks below can pass only if the
  // empty-name call really rewrote them.
  wincp::setlocale(wincp::kLcAll, "xx");
  EXPECT_STREQ(wincp::setlocale(wincp::kLcAll, ""), "POSIX");
  for (int c = 0; c <= wincp::kLcAll; ++c) {
    EXPECT_STREQ(wincp::setlocale(c, nullptr), "POSIX") << c;
    EXPECT_TRUE(wincp::locale_is_posix(c));
  }
}

TEST_F(Locale, LangAndOneCategoryVariable) {
  g_env = {{"LANG", "de"}, {"LC_MESSAGES", "fr"}};
  EXPECT_STREQ(wincp::setlocale(wincp::kLcAll, ""), "de");
  EXPECT_STREQ(wincp::setlocale(wincp::kLcMessages, nullptr), "fr");
  // Category 6 also reads "de": its name is copied from LC_CTYPE, which had no variable of its own
  // and took LANG.
  for (int c : {0, 1, 2, 3, 4, 6}) EXPECT_STREQ(wincp::setlocale(c, nullptr), "de") << c;
  EXPECT_FALSE(wincp::locale_is_posix(wincp::kLcMessages));
}

TEST_F(Locale, LcAllVariableWinsForEveryCategory) {
  g_env = {{"LANG", "de"}, {"LC_MESSAGES", "fr"}, {"LC_ALL", "C"}};
  EXPECT_STREQ(wincp::setlocale(wincp::kLcAll, ""), "C");
  EXPECT_STREQ(wincp::setlocale(wincp::kLcMessages, nullptr), "C");
  EXPECT_TRUE(wincp::locale_is_posix(wincp::kLcMessages));
  EXPECT_STREQ(wincp::setlocale(wincp::kLcTime, ""), "C") << "one category also looks at LC_ALL first";
}

TEST_F(Locale, LcAllTakesTheCtypeNameWhenBuiltPerCategory) {
  g_env = {{"LC_CTYPE", "ja_JP.SJIS"}, {"LC_TIME", "en_GB"}};
  EXPECT_STREQ(wincp::setlocale(wincp::kLcAll, ""), "ja_JP.SJIS");
  EXPECT_STREQ(wincp::setlocale(wincp::kLcTime, nullptr), "en_GB");
  // With neither LC_COLLATE nor LANG in the map, the last fallback applies.
  EXPECT_STREQ(wincp::setlocale(wincp::kLcCollate, nullptr), "POSIX");
}

TEST_F(Locale, ExplicitNamesAndBadCategories) {
  EXPECT_STREQ(wincp::setlocale(wincp::kLcMessages, "anything@goes"), "anything@goes");
  EXPECT_STREQ(wincp::setlocale(wincp::kLcCtype, nullptr), "POSIX") << "one category only";
  EXPECT_STREQ(wincp::setlocale(wincp::kLcAll, "C"), "C");
  EXPECT_STREQ(wincp::setlocale(wincp::kLcMessages, nullptr), "C");
  // 7 is the first number past kLcAll, so it must be refused before the table is indexed.
  EXPECT_EQ(wincp::setlocale(7, "C"), nullptr);
  EXPECT_EQ(wincp::setlocale(-1, nullptr), nullptr);
}

TEST_F(Locale, EmptyVariablesCountAsUnset) {
  // LC_ALL is present but empty, so the look-up moves on and LANG decides.
  g_env = {{"LC_ALL", ""}, {"LANG", "de"}};
  EXPECT_STREQ(wincp::setlocale(wincp::kLcAll, ""), "de");
}

TEST(LocaleAnswers, BuiltInExpressions) {
  EXPECT_STREQ(wincp::locale_yes_expression(), "^[yY]");
  EXPECT_STREQ(wincp::locale_no_expression(), "^[nN]");
}

}  // namespace
