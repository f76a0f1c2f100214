// Tests of the cursor option checks against a driver that reports chosen capabilities.
#include "odc/cursoropt.h"

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

namespace {

// What the driver answers for the two information types; -1 means it cannot answer.
int64_t g_concurrency_mask = 0;
int64_t g_scroll_options_mask = 0;
// Every id asked for since SetUp, in order, so a test can prove how often the driver was called.
std::vector<uns32> g_asked;
handle_t g_connection_asked = 0;

// Stands in for the driver's parameter call. An id other than the two known ones leaves the mask
// at -1 and fails with 1, just like a mask a test has set to -1.
errcode_t GetDrvParameter(handle_t handle, uns32 id, void *buffer, uns32, uns16 *length) {
  g_asked.push_back(id);
  g_connection_asked = handle;
  int64_t mask = -1;
  if (id == DP_INFO_INTEGER(INFO_SCROLL_CONCURRENCY)) mask = g_concurrency_mask;
  if (id == DP_INFO_INTEGER(INFO_SCROLL_OPTIONS)) mask = g_scroll_options_mask;
  if (mask < 0) return 1;
  uns32 value = static_cast<uns32>(mask);
  memcpy(buffer, &value, 4);
  if (length != nullptr) *length = 4;
  return 0;
}

// Builds a cursor state with just enough behind it for IsSupported: a driver table whose single
// filled slot is the fake above. SetUp clears the log of ids but not the masks, so a test must set
// the mask it relies on.
class CursorOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(&ops_, 0, sizeof ops_);
    ops_.GetDrvParameter = GetDrvParameter;
    dbi_.remote = 0;
    dbi_.ops = &ops_;
    memset(&state_, 0, sizeof state_);
    state_.driver = &dbi_;
    state_.connection = 0x0DBDBBBB;
    g_asked.clear();
  }
  int Check(int option, int32_t *value) { return IsSupported(&state_, option, value); }

  DriverOps ops_;
  DBI dbi_;
  ScrollState state_;
};

struct Case {
  const char *name;
  int option;
  // Holds the bits the fake driver reports, not option values: concurrency 3 is bit 0x4, cursor
  // type 3 is bit 0x10.
  int64_t mask;  // of the option's information type
  int32_t requested;
  int want_code;
  int32_t want_value;
};

// Walks the precedence list from the requested value until a bit matches. For "lock -> values" the
// mask is 0x9: value 2 needs bit 0x2 and its successor 3 needs 0x4, both absent, then 4 needs 0x8,
// which is present, so the result is 75 with 4 stored. A value that is not in the list, such as
// concurrency 1 or cursor type 0, has no successor and ends in 43 with the value untouched.
TEST_F(CursorOptions, SubstitutesByPrecedence) {
  const Case cases[] = {
      {"lock supported", OPTN_CONCURRENCY, 0x2, 2, 0, 2},
      // A supported value is kept even where a later one in the list is supported too.
      {"row versions kept beside values", OPTN_CONCURRENCY, 0x1 | 0x4 | 0x8, 3, 0, 3},
      {"values kept beside row versions", OPTN_CONCURRENCY, 0x1 | 0x4 | 0x8, 4, 0, 4},
      {"row versions, read-only and values only", OPTN_CONCURRENCY, 0x1 | 0x8, 3, 75, 4},
      {"lock -> values", OPTN_CONCURRENCY, 0x1 | 0x8, 2, 75, 4},
      {"lock -> row versions", OPTN_CONCURRENCY, 0x4, 2, 75, 3},
      {"lock, only read-only", OPTN_CONCURRENCY, 0x1, 2, 43, 2},
      {"row versions -> values", OPTN_CONCURRENCY, 0x8, 3, 75, 4},
      {"row versions, none", OPTN_CONCURRENCY, 0x1 | 0x2, 3, 43, 3},
      {"values -> row versions", OPTN_CONCURRENCY, 0x4, 4, 75, 3},
      {"read-only unsupported is not substituted", OPTN_CONCURRENCY, 0x2 | 0x4 | 0x8, 1, 43, 1},
      {"concurrency outside 1 to 4", OPTN_CONCURRENCY, 0xF, 7, 43, 7},
      {"dynamic supported", OPTN_CURSOR_TYPE, 0x4, 2, 0, 2},
      {"dynamic -> keyset", OPTN_CURSOR_TYPE, 0x2, 2, 75, 1},
      {"dynamic -> static", OPTN_CURSOR_TYPE, 0x10, 2, 75, 3},
      {"keyset -> static", OPTN_CURSOR_TYPE, 0x1 | 0x10, 1, 75, 3},
      {"keyset, only forward-only", OPTN_CURSOR_TYPE, 0x1, 1, 43, 1},
      {"static -> keyset", OPTN_CURSOR_TYPE, 0x2, 3, 75, 1},
      {"forward-only supported", OPTN_CURSOR_TYPE, 0x1, 0, 0, 0},
      {"forward-only unsupported", OPTN_CURSOR_TYPE, 0x2, 0, 43, 0},
  };
  for (const Case &c : cases) {
    // The information type that does not belong to the option gets -1. Asking for the wrong one
    // would then fail and be accepted with 0, which breaks the cases that expect 75 or 43.
    g_concurrency_mask = c.option == OPTN_CONCURRENCY ? c.mask : -1;
    g_scroll_options_mask = c.option == OPTN_CURSOR_TYPE ? c.mask : -1;
    int32_t value = c.requested;
    EXPECT_EQ(c.want_code, Check(c.option, &value)) << c.name;
    EXPECT_EQ(c.want_value, value) << c.name;
  }
}

TEST_F(CursorOptions, AsksTheCursorsConnectionForTheOptionsInformationType) {
  g_concurrency_mask = 0x8;
  int32_t value = 2;
  EXPECT_EQ(75, Check(OPTN_CONCURRENCY, &value));
  // One question is enough although the search tries 2, 3 and 4, because the mask is fetched once
  // before the loop.
  ASSERT_EQ(1u, g_asked.size());
  EXPECT_EQ(0x2204002Bu, g_asked[0]);  // connection, integer, information type 43
  EXPECT_EQ(state_.connection, g_connection_asked);
}

TEST_F(CursorOptions, OtherOptionsAndSilentDriversAreAccepted) {
  int32_t value = 2;
  EXPECT_EQ(0, Check(10, &value));  // simulate cursor
  EXPECT_EQ(2, value);
  // Option 0 matches the table's closing row, whose information type is 0, so it counts as
  // unchecked.
  EXPECT_EQ(0, Check(0, &value));
  EXPECT_TRUE(g_asked.empty()) << "options without an information type ask nothing";

  g_scroll_options_mask = -1;  // the driver cannot answer type 44
  for (int32_t type : {0, 1, 2, 3}) {
    value = type;
    EXPECT_EQ(0, Check(OPTN_CURSOR_TYPE, &value));
    EXPECT_EQ(type, value);
  }
  // With an empty slot the check gives up before calling anything and accepts the value, as it
  // does when the driver answers with an error.
  ops_.GetDrvParameter = nullptr;
  value = 2;
  EXPECT_EQ(0, Check(OPTN_CONCURRENCY, &value));
}

// Exercises the lookup functions directly, without a driver. Unlisted option 9 falls through to
// the closing row, which still hands out a precedence list but no bit map.
TEST(CursorOptionHelpers, TablesAndSearch) {
  const int32_t *precedence = nullptr;
  const OptnBit *bitmap = nullptr;
  EXPECT_EQ(43, Option2InfoType(7, &precedence, &bitmap));
  EXPECT_EQ(rConcurPrecedence, precedence);
  EXPECT_EQ(rConcurBM_OV, bitmap);
  EXPECT_EQ(44, Option2InfoType(6, &precedence, &bitmap));
  EXPECT_EQ(rCursTypPrecedence, precedence);
  EXPECT_EQ(0, Option2InfoType(9, &precedence, &bitmap));
  EXPECT_EQ(rSimCursPrecedence, precedence);
  EXPECT_EQ(nullptr, bitmap);

  EXPECT_EQ(0x10, MapBitMskOptnVal(3, rCursTypeBM_OV, 1));
  EXPECT_EQ(3, MapBitMskOptnVal(0x10, rCursTypeBM_OV, 0));
  EXPECT_EQ(0, MapBitMskOptnVal(9, rCursTypeBM_OV, 1));
  EXPECT_EQ(OPTN_END, MapBitMskOptnVal(OPTN_END, rConcurBM_OV, 1));

  // The search position moves past each hit, so a repeated value finds its later occurrence.
  int32_t scratch = 0;
  ScrollState none;
  memset(&none, 0, sizeof none);
  // Option 10 returns before the state is read, so the null driver does no harm, but the reset has
  // already happened by then.
  IsSupported(&none, 10, &scratch);  // resets the position
  // The list is 2, 3, 4, 3. These calls match at indexes 0, 1, 2 and 3 in turn, and the last hit
  // is followed by the end mark. The position is then past every element, so even 2 is no longer
  // found.
  EXPECT_EQ(3, GetSurrogateOptn(2, rConcurPrecedence));
  EXPECT_EQ(4, GetSurrogateOptn(3, rConcurPrecedence));
  EXPECT_EQ(3, GetSurrogateOptn(4, rConcurPrecedence));
  EXPECT_EQ(OPTN_END, GetSurrogateOptn(3, rConcurPrecedence));
  EXPECT_EQ(OPTN_END, GetSurrogateOptn(2, rConcurPrecedence));
}

}  // namespace
