// Tests of the status ranges and names and of the network names.
#include "logvane/report/status_names.h"

#include <gtest/gtest.h>

#include "logvane/common/fatal_expect.h"

namespace {

// Checks the status and network lookups against tables of expected answers, then that a null
// status is fatal. Several codes sit at the edges of the ranges: 599 is valid and 600 is not, and
// 10053 counts as an error while 10054 does not.
TEST(StatusNames, RangesAndNames) {
  const struct {
    int32_t code;
    int valid;
    int error;
  } codes[] = {{200, 1, 0},   {304, 1, 0},   {404, 1, 1},   {10054, 1, 0}, {10053, 1, 1},
               {600, 0, 0},   {9999, 0, 0},  {-1, 1, 0},    {-2, 0, 0},    {0, 1, 0},
               {99, 1, 1},    {599, 1, 1},   {100000, 0, 0}};
  for (const auto& c : codes) {
    EXPECT_EQ(IsValidStatus(c.code), c.valid) << c.code;
    EXPECT_EQ(IsErrorStatus(c.code), c.error) << c.code;
  }
  // A valid code need not have a name of its own, and text without a number gets a different
  // fallback.
  EXPECT_STREQ(AliasStatus("200"), "Undefined Code");
  EXPECT_STREQ(AliasStatus("503"), "Gateway Timeout");
  EXPECT_STREQ(AliasStatus("abc"), "Code Not Available");
  EXPECT_STREQ(AliasStatus("11001"), "Host Not Found");
}

TEST(StatusNames, NetworkNames) {
  const struct {
    const char* tld;
    const char* name;
  } nets[] = {{"uk", "United Kingdom"},  {"gb", "Great Britain (UK)"}, {"su", "USSR (former)"},
              {"edu", "US Educational"}, {"eduk", "US Educational"},   {"edx", "Unknown Network"},
              {"orgx", "Unknown Network"}, {"arpas", "Argentina"},     {"UK", "Unknown NetWork"},
              {"org", "Not-for-Profit Organization"}, {"xy", "Unknown NetWork"},
              {"fk", "Falkland Islands "}, {"aero", "United Arab Emirates"},
              {"Unresolved Address", "Unresolved Address"}, {"nato", "Nato field"}};
  // The comparison is exact, so letter case and the space after "Falkland Islands" count; "eduk"
  // shows that text longer than a known domain can still match it.
  for (const auto& n : nets) EXPECT_STREQ(AliasNet(n.tld), n.name) << n.tld;
  EXPECT_EQ(CountryCount(), 243);
}

TEST(StatusNamesDeathTest, NullStatusIsFatal) {
  EXPECT_FATAL(AliasStatus(nullptr),
               "\nLogvane Error:\nInvalid argument(s) to function:\nAliasStatus");
}

}  // namespace
