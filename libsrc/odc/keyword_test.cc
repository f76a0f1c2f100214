// Keyword lookup and CONVERT forms over small sorted tables.
#include "odc/keyword.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Tries the two table lookups on one small table, then the CONVERT expansion through a helper that
// gathers the pool's output into a string. The rows must stay in ascending name order because the
// lookup is a binary search. NOW has a null form so that a row without a form can be told from a
// missing row.
const KeywordEntry kFunctions[] = {
    {"ABS", "abs(%)"}, {"CONCAT", "!concat"}, {"CURDATE", "today"}, {"LCASE", "lower(%)"},
    {"NOW", nullptr},  {"UCASE", "upper(%)"},
};
const int kRows = sizeof kFunctions / sizeof kFunctions[0];

TEST(KeywordBinarySearch, FindsEveryRowWithoutRegardToCase) {
  struct Case {
    const char *name;
    const char *form;
  } cases[] = {{"abs", "abs(%)"},     {"Concat", "!concat"}, {"CURDATE", "today"},
               {"lcase", "lower(%)"}, {"ucase", "upper(%)"}, {"ABSX", nullptr},
               {"", nullptr},         {"zzz", nullptr},      {"AAA", nullptr}};
  for (const Case &c : cases) {
    const char *got = KeywordBinarySearch(kFunctions, kRows, c.name);
    if (c.form == nullptr) {
      EXPECT_EQ(got, nullptr) << c.name;
    } else {
      ASSERT_NE(got, nullptr) << c.name;
      EXPECT_STREQ(got, c.form) << c.name;
    }
  }
  // A row with no form is still found as a row.
  ASSERT_NE(KeywordBinarySearchEntry(kFunctions, kRows, "now"), nullptr);
  // A null form looks the same as a missing row here, so only KeywordBinarySearchEntry can tell
  // the two apart.
  EXPECT_EQ(KeywordBinarySearch(kFunctions, kRows, "now"), nullptr);
  // Only rows 0 .. rows-1 are searched.
  EXPECT_EQ(KeywordBinarySearch(kFunctions, 2, "UCASE"), nullptr);
  // ABS is row 0, so a search that looked at even one row would find it.
  EXPECT_EQ(KeywordBinarySearch(kFunctions, 0, "ABS"), nullptr);
}

std::string Convert(const char *value, const char *type) {
  static const KeywordEntry conversions[] = {
      {"SQL_CHAR", "to_char(%)"}, {"SQL_DATE", "to_date(%, %)"}, {"SQL_DOUBLE", nullptr},
      {"SQL_INTEGER", "0"}};
  mpl_pool pool;
  mpl_init(&pool);
  DatabaseConversionOperator(&pool, value, type, conversions, 4);
  // The text needs its zero byte before mpl_finish closes the object, since the std::string below
  // reads up to it.
  mpl_grow1(&pool, '\0');
  std::string out = static_cast<char *>(mpl_finish(&pool));
  mpl_destroy(&pool);
  return out;
}

// Each % in a form takes the value, so to_date(%, %) with d gives to_date(d, d), while a form
// without % drops the value. A null form or an unlisted type leaves the value bare.
TEST(DatabaseConversionOperator, WritesTheTypeFormAroundTheValue) {
  EXPECT_EQ(Convert("a+1", "sql_char"), "to_char(a+1)");
  EXPECT_EQ(Convert("d", "SQL_DATE"), "to_date(d, d)");
  EXPECT_EQ(Convert("x", "SQL_INTEGER"), "0");
  EXPECT_EQ(Convert("x", "SQL_DOUBLE"), "x");
  EXPECT_EQ(Convert("x", "SQL_BIT"), "x");
}

}  // namespace
