// Tests of the driver interface header: slot order, procedure mapping, parameter numbers and the
// cursor head layout that separately built drivers rely on.
#include "driver.h"

#include <stddef.h>

#include <gtest/gtest.h>

namespace {

// Checks one member's byte offset at compile time and names that member in the error. With 8-byte
// pointers, Prepare in slot 11 must lie at offset 88.
#define SLOT_AT(member, slot) \
  static_assert(offsetof(DriverOps, member) == (slot) * sizeof(void (*)()), #member)
SLOT_AT(GetDrvParameter, 0);
SLOT_AT(SetDrvParameter, 1);
SLOT_AT(ErrInfo, 2);
SLOT_AT(Server, 3);
SLOT_AT(EndServer, 4);
SLOT_AT(Connect, 5);
SLOT_AT(EndConnect, 6);
SLOT_AT(Cursor, 7);
SLOT_AT(EndCursor, 8);
SLOT_AT(GetCursorName, 9);
SLOT_AT(SetCursorName, 10);
SLOT_AT(Prepare, 11);
SLOT_AT(Parameters, 12);
SLOT_AT(Execute, 13);
SLOT_AT(ExecuteN, 14);
SLOT_AT(DescribeColumns, 15);
SLOT_AT(DescribeParams, 16);
SLOT_AT(NativeSQL, 17);
SLOT_AT(Bind, 18);
SLOT_AT(Fetch, 19);
SLOT_AT(Close, 20);
SLOT_AT(Commit, 21);
SLOT_AT(Rollback, 22);
SLOT_AT(GetOpTable, 23);
SLOT_AT(MoreResults, 24);
SLOT_AT(DDColumnPrivileges, 25);
SLOT_AT(DDColumns, 26);
SLOT_AT(DDForeignKeys, 27);
SLOT_AT(DDPrimaryKeys, 28);
SLOT_AT(DDProcedureColumns, 29);
SLOT_AT(DDProcedures, 30);
SLOT_AT(DDSpecialColumns, 31);
SLOT_AT(DDStatistics, 32);
SLOT_AT(DDTablePrivileges, 33);
SLOT_AT(DDTables, 34);
SLOT_AT(DDTypeInfo, 35);
// These two slots come after the DD block although their procedure numbers, 26 and 27, are lower
// than those of the DD calls.
SLOT_AT(ExtendedFetch, 36);
SLOT_AT(SetPos, 37);
// Catches a member appended after SetPos, which the offset checks above would miss.
static_assert(sizeof(DriverOps) == DRV_SLOTS * sizeof(void (*)()), "38 slots, nothing else");
static_assert(sizeof(DriverParameterId) == 4, "parameter numbers are 32-bit words");
static_assert(offsetof(DriverCursorHead, errors) == 0, "the error queue comes first");
// Only the relative order of these members is checked, not their exact offsets.
static_assert(offsetof(DriverCursorHead, driver_word) < offsetof(DriverCursorHead, state), "");
static_assert(offsetof(DriverCursorHead, state) < offsetof(DriverCursorHead, request), "");
static_assert(offsetof(DriverCursorHead, request) < offsetof(DriverCursorHead, engine_area), "");

// The samples sit at the edges of each range: procedures 1 to 25 map to the slot one lower, 26 and
// 27 to slots 36 and 37, and 30 to 40 to the slot five lower. A slot of -1 marks a number without
// a slot.
TEST(DriverInterface, ProceduresMapOntoSlots) {
  struct Case {
    int procedure, slot;
  } cases[] = {{1, 0}, {12, 11}, {25, 24}, {26, 36}, {27, 37}, {30, 25}, {39, 34}, {40, 35},
               {0, -1}, {28, -1}, {29, -1}, {41, -1}};
  for (const Case &c : cases) {
    EXPECT_EQ(DRV_SlotOfProcedure(c.procedure), c.slot) << c.procedure;
    // Numbers without a slot have no reverse mapping to test.
    if (c.slot >= 0) {
      EXPECT_EQ(DRV_ProcedureOfSlot(c.slot), c.procedure) << c.slot;
    }
  }
  // The round trip covers every slot, so two slots sharing a procedure number would fail here even
  // if the samples missed them.
  for (int slot = 0; slot < DRV_SLOTS; slot++)
    EXPECT_EQ(DRV_SlotOfProcedure(DRV_ProcedureOfSlot(slot)), slot) << slot;
}

TEST(DriverInterface, ParameterNumbers) {
  EXPECT_EQ(DP_MAKE(DP_OBJ_CONNECTION, DP_KIND_STRING, DP_GROUP_OPTION, 109), DP_OPT_QUALIFIER);
  EXPECT_EQ(DP_MAKE(DP_OBJ_CURSOR, DP_KIND_INTEGER, DP_GROUP_CAPABILITY, 0), DP_ROW_COUNT);
  EXPECT_EQ(DP_STMT_OPTION(9), 0x32030009u);
  EXPECT_EQ(DP_INFO_STRING(11), 0x2104000Bu);
  // The item number fills the low digits: 93 is 0x5D, just as 11 is 0x0B above.
  EXPECT_EQ(DP_INFO_INTEGER(93), 0x2204005Du);
  EXPECT_EQ(DP_OBJECT(DP_CAP_EXTENDED_FETCH), 2u);
  EXPECT_EQ(DP_KIND(DP_CAP_EXTENDED_FETCH), 2u);
  EXPECT_EQ(DP_GROUP(DP_CAP_EXTENDED_FETCH), 1u);
  EXPECT_EQ(DP_ITEM(DP_CAP_EXTENDED_FETCH), 6u);
  EXPECT_EQ(DP_ValueKind(DP_OPT_QUALIFIER), PARAMVAL_STRING);
  EXPECT_EQ(DP_ValueKind(DP_OPT_AUTOCOMMIT), PARAMVAL_INTEGER);
  // The second hex digit is 3 here, where the string and integer numbers above have 1 and 2, so no
  // value kind applies.
  EXPECT_EQ(DP_ValueKind(0x33030000u), PARAMVAL_NONE);
}

}  // namespace
