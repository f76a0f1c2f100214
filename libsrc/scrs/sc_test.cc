// Tests of the scroll state rules and of SC_GetInfo over a scripted driver table.
#include "scrs/sc.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// What the scripted driver answers and what it was asked.
struct Script {
  int result = 0;
  sgn32 integer = 0;
  std::string text;
  // An id is noted before the scripted failure is looked at, so failing calls count here too.
  std::vector<DriverParameterId> asked;
};
Script script;

// Stands in the driver table in place of a real driver. A nonzero script.result comes back before
// buffer or length is touched; otherwise the kind bits of the id decide between a four-byte
// integer and text.
errcode_t ScriptedGetDrvParameter(handle_t, DriverParameterId id, void *buffer, uns32 size,
                                  uns16 *length) {
  script.asked.push_back(id);
  if (script.result != 0) return script.result;
  if (DP_KIND(id) == DP_KIND_INTEGER) {
    memcpy(buffer, &script.integer, 4);
    *length = 4;
  } else {
    // The copy is bounded by size while the length below is that of the whole text, so a cut copy
    // still answers 0 here. The 19 that the tests expect for cut text therefore has to come from
    // SC_GetInfo.
    StrCopyOut(script.text.c_str(), static_cast<char *>(buffer), static_cast<uns16>(size), nullptr);
    *length = static_cast<uns16>(script.text.size());
  }
  return 0;
}

class ScTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The script is shared by all tests of the file, so it is emptied here; otherwise ids and
    // results of an earlier test would leak into the next.
    script = Script();
    ops.GetDrvParameter = ScriptedGetDrvParameter;
    dbi.remote = 0;
    dbi.ops = &ops;
  }
  DriverOps ops{};
  DBI dbi{};
};

TEST_F(ScTest, InitGivesTheDefaultsAndTheFourValues) {
  ScrollState state;
  // The filler makes a field that sc_Init leaves alone differ from the expected zeros and ones,
  // where fresh memory might match by chance.
  memset(&state, 0x5A, sizeof state);
  int owner = 0;
  EXPECT_EQ(0, sc_Init(&state, 11, 22, &dbi, &owner));
  EXPECT_EQ(1, state.rowset_size);
  EXPECT_EQ(0, state.keyset_size);
  EXPECT_EQ(-1, state.row_total);
  EXPECT_EQ(0, state.cursor_type);
  EXPECT_EQ(1, state.concurrency);
  EXPECT_EQ(0, state.simulate_cursor);
  EXPECT_EQ(0, state.use_bookmarks);
  EXPECT_EQ(1, state.retrieve_data);
  EXPECT_EQ(11u, state.cursor);
  EXPECT_EQ(22u, state.connection);
  EXPECT_EQ(0, state.position);
  EXPECT_EQ(0, state.rowset_start);
  EXPECT_EQ(&dbi, state.driver);
  EXPECT_EQ(&owner, state.owner);
}

TEST_F(ScTest, RowPositionRules) {
  struct Case {
    sgn32 total, start_before, position;
    int result;
    sgn32 position_after, start_after;
  } cases[] = {
      {-1, 7, 5, 0, 5, 7},    // no total: any positive row is taken
      {4, 7, 5, 39, 3, 7},    // beyond the total: refused, nothing changes
      {4, 7, 4, 0, 4, 7},     // the last row itself
      {4, 7, -1, 0, -1, -1},  // after the end moves the rowset start too
      {4, 7, 0, 0, 0, 0},     // before the start
      {4, 7, -2, 0, -2, 7},   // whole rowset keeps the start
      {4, 7, -3, 39, 3, 7},   // any other negative value
  };
  for (const Case &c : cases) {
    ScrollState state;
    sc_Init(&state, 1, 2, &dbi, nullptr);
    state.row_total = c.total;
    state.rowset_start = c.start_before;
    // Starting from 3, which no case asks for, shows a refused call by its unchanged position.
    state.position = 3;
    EXPECT_EQ(c.result, SC_RowPositionSet(&state, c.position)) << c.position << " of " << c.total;
    EXPECT_EQ(c.position_after, state.position) << c.position;
    EXPECT_EQ(c.start_after, state.rowset_start) << c.position;
  }
}

TEST_F(ScTest, ResetForgetsTheTotalAndTheRow) {
  ScrollState state;
  sc_Init(&state, 1, 2, &dbi, nullptr);
  // All three values differ from what SC_Reset must leave, so a field it skipped would show.
  state.row_total = 40;
  state.position = 3;
  state.rowset_start = 11;
  EXPECT_EQ(0, SC_Reset(&state));
  EXPECT_EQ(-1, state.row_total);
  EXPECT_EQ(0, state.position);
  EXPECT_EQ(0, state.rowset_start);
}

TEST_F(ScTest, QuoteCharacterIntoATwoByteBuffer) {
  char buffer[2] = {'x', 'x'};
  uns16 length = 99;
  script.text = "\"";
  EXPECT_EQ(0, SC_GetInfo(&dbi, 5, 29, buffer, 2, &length));
  EXPECT_EQ(std::string("\""), std::string(buffer));
  EXPECT_EQ(1, length);
  ASSERT_EQ(1u, script.asked.size());
  // The info type is in the low bits of the id: 29 is 0x1D.
  EXPECT_EQ(0x2104001Du, script.asked[0]);

  script.text = "[]";
  // Two characters and the terminator need three bytes, so the text is cut to one character, yet
  // length reports the full 2.
  EXPECT_EQ(19, SC_GetInfo(&dbi, 5, 29, buffer, 2, &length));
  EXPECT_EQ('[', buffer[0]);
  EXPECT_EQ('\0', buffer[1]);
  EXPECT_EQ(2, length);
}

TEST_F(ScTest, TextIntoAnEmptyBufferWritesNothing) {
  char buffer[1] = {'x'};
  uns16 length = 0;
  script.text = "Y";
  // With size 0 there is no room even for a terminator, so the byte must stay as it was while
  // length still tells the 1 character available.
  EXPECT_EQ(19, SC_GetInfo(&dbi, 5, 11, buffer, 0, &length));
  EXPECT_EQ('x', buffer[0]);
  EXPECT_EQ(1, length);
}

TEST_F(ScTest, IntegerAnswers) {
  sgn32 value = 0;
  uns16 length = 0;
  script.integer = 0x1F;
  EXPECT_EQ(0, SC_GetInfo(&dbi, 5, 8, &value, 4, &length));
  EXPECT_EQ(0x1F, value);
  EXPECT_EQ(4, length);
  // Type 8 shows in the low bits again, but the upper part differs from the text id 0x2104001D
  // because an integer is asked for.
  EXPECT_EQ(0x22040008u, script.asked.back());
  // Without a length pointer the value still arrives.
  value = 0;
  EXPECT_EQ(0, SC_GetInfo(&dbi, 5, 93, &value, 4, nullptr));
  EXPECT_EQ(0x1F, value);
}

TEST_F(ScTest, IntegerIntoTwoBytesFailsAfterTheDriverAnswered) {
  char buffer[2] = {'x', 'x'};
  uns16 length = 7;
  // The driver is asked once before the size is found too small, and neither buffer nor length may
  // change.
  EXPECT_EQ(21, SC_GetInfo(&dbi, 5, 44, buffer, 2, &length));
  EXPECT_EQ(1u, script.asked.size());
  EXPECT_EQ('x', buffer[0]);
  EXPECT_EQ(7, length);
}

TEST_F(ScTest, UnknownTypeDoesNotCallTheDriver) {
  sgn32 value = 0;
  EXPECT_EQ(27, SC_GetInfo(&dbi, 5, 12, &value, 4, nullptr));
  EXPECT_TRUE(script.asked.empty());
}

TEST_F(ScTest, NegativeBufferSizeIsRefused) {
  char buffer[4] = {};
  // Unlike the two-byte integer case, this 21 comes before any driver call.
  EXPECT_EQ(21, SC_GetInfo(&dbi, 5, 29, buffer, -1, nullptr));
  EXPECT_TRUE(script.asked.empty());
}

TEST_F(ScTest, DriverFailureIsPassedOnAndNothingWritten) {
  sgn32 value = 77;
  uns16 length = 3;
  // The driver's own code must come back unchanged, with the preset 77 and 3 proving that nothing
  // was stored.
  script.result = 54;
  EXPECT_EQ(54, SC_GetInfo(&dbi, 5, 82, &value, 4, &length));
  EXPECT_EQ(77, value);
  EXPECT_EQ(3, length);
}

} // namespace
