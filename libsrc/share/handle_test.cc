// Tests of handle tables: handle layout, growth, reuse, stale handles and the size limit.
#include "share/handle.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "share/errors.h"

namespace {

// Drives handle tables through their public calls and also reads the record's fields, so the
// handle layout and the bookkeeping are both pinned. The cases follow a handle's life: first
// registration, growth, release and reuse of a slot, then the limits of serial and capacity.
// Tables are local to each test and end with HandleDone, which frees their slots. The objects are
// plain locals, because only their addresses matter.
TEST(HandleTable, FirstHandleOfFreshTable) {
  HandleTable table{};
  ASSERT_EQ(HandleInit(&table, QOR_TAG_ENVIRONMENTS), 0);
  int object;
  handle_t handle = 0;
  ASSERT_EQ(HandleRegister(&table, &handle, &object), 0);
  // Serial 1 in slot 0 gives 0x00010000, and XOR with the tag 0x0DBC0001 gives 0x0DBD0001.
  EXPECT_EQ(handle, 0x0DBD0001u);
  EXPECT_EQ(HandleValidate(&table, handle), &object);
  HandleDone(&table);
  EXPECT_EQ(table.tag, 0u);
  EXPECT_EQ(table.slots, nullptr);
}

TEST(HandleTable, StaticTableGrowsByFive) {
  HandleTable table = HANDLE_TABLE_INIT(QOR_TAG_CURSORS);
  int objects[6];
  handle_t handles[6];
  for (int i = 0; i < 6; i++) {
    ASSERT_EQ(HandleRegister(&table, &handles[i], &objects[i]), 0);
    // The static table starts with no slots, so the first registration grows it to 5 and the sixth
    // to 10.
    EXPECT_EQ(table.capacity, i < 5 ? 5 : 10);
  }
  EXPECT_EQ((handles[5] ^ QOR_TAG_CURSORS) & 0xFFFF, 5u);
  for (int i = 0; i < 6; i++) EXPECT_EQ(HandleValidate(&table, handles[i]), &objects[i]);
  // The second growth added five free slots and the sixth object took one.
  EXPECT_EQ(table.free_count, 4);
  HandleDone(&table);
}

TEST(HandleTable, ReusedSlotRejectsStaleHandle) {
  HandleTable table = HANDLE_TABLE_INIT(QOR_TAG_SERVERS);
  int first, second;
  handle_t old_handle, new_handle;
  ASSERT_EQ(HandleRegister(&table, &old_handle, &first), 0);
  HandleUnregister(&table, old_handle);
  EXPECT_EQ(HandleValidate(&table, old_handle), nullptr);
  ASSERT_EQ(HandleRegister(&table, &new_handle, &second), 0);
  EXPECT_EQ(new_handle & 0xFFFF, old_handle & 0xFFFF); // same slot
  // The slot is the same but the serial went from 1 to 2, so the upper halves differ.
  EXPECT_NE(new_handle, old_handle);
  EXPECT_EQ(HandleValidate(&table, old_handle), nullptr);
  EXPECT_EQ(HandleValidate(&table, new_handle), &second);
  // Unregistering a stale handle leaves the live one alone.
  HandleUnregister(&table, old_handle);
  EXPECT_EQ(HandleValidate(&table, new_handle), &second);
  HandleDone(&table);
}

TEST(HandleTable, ForeignAndOutOfRangeHandlesFindNothing) {
  HandleTable connections = HANDLE_TABLE_INIT(QOR_TAG_CONNECTIONS);
  HandleTable cursors = HANDLE_TABLE_INIT(QOR_TAG_CURSORS);
  int connection, cursor;
  handle_t connection_handle, cursor_handle;
  ASSERT_EQ(HandleRegister(&connections, &connection_handle, &connection), 0);
  ASSERT_EQ(HandleRegister(&cursors, &cursor_handle, &cursor), 0);
  // The two tags differ by 0x7777 in the low half, so the foreign handle decodes to slot 30583,
  // far beyond the 5 slots. Its serial 1 would have matched.
  EXPECT_EQ(HandleValidate(&cursors, connection_handle), nullptr);
  EXPECT_EQ(HandleValidate(&connections, cursor_handle), nullptr);
  EXPECT_EQ(HandleValidate(&cursors, QOR_TAG_CURSORS ^ ((1u << 16) | 4999u)), nullptr);
  EXPECT_EQ(HandleValidate(&cursors, 0), nullptr);
  EXPECT_EQ(HandleValidate(nullptr, cursor_handle), nullptr);
  HandleDone(&connections);
  HandleDone(&cursors);
}

TEST(HandleTable, SerialWrapsPastZero) {
  HandleTable table{};
  ASSERT_EQ(HandleInit(&table, QOR_TAG_STATEMENTS), 0);
  int object;
  handle_t handle;
  // Each round reuses slot 0, so the serial runs up to 65535 while the table stays at 5 slots.
  for (int i = 0; i < 65535; i++) {
    ASSERT_EQ(HandleRegister(&table, &handle, &object), 0);
    HandleUnregister(&table, handle);
  }
  EXPECT_EQ(table.serial, 65535);
  ASSERT_EQ(HandleRegister(&table, &handle, &object), 0);
  EXPECT_EQ(table.serial, 1);
  EXPECT_EQ(HandleValidate(&table, handle), &object);
  HandleDone(&table);
}

// A full table of `slots` occupied slots, built directly so the test need not register 65535
// objects through growth steps of 5.
HandleTable full_table(unsigned slots, void *object) {
  HandleTable table = HANDLE_TABLE_INIT(QOR_TAG_REMOTE_OBJECTS);
  table.slots = static_cast<HandleSlot *>(calloc(slots, sizeof(HandleSlot)));
  // Serial 1 everywhere makes the handle of slot i equal to tag ^ (1 << 16 | i), which the test
  // below uses to name slot 300.
  for (unsigned i = 0; i < slots; i++) table.slots[i] = HandleSlot{1, object};
  table.capacity = static_cast<uns16>(slots);
  table.serial = 1;
  // Together with the free count of 0 from the initializer, this marks the table as full. The
  // slots come from calloc because growth and HandleDone pass them to free.
  table.scan_from = slots;
  return table;
}

TEST(HandleTable, RefusesToGrowPast65535Slots) {
  int object;
  handle_t handle = 0;
  HandleTable table = full_table(65530, &object);
  ASSERT_EQ(HandleRegister(&table, &handle, &object), 0);
  EXPECT_EQ(table.capacity, 65535);
  EXPECT_EQ(table.free_count, 4);
  for (int i = 0; i < 4; i++) ASSERT_EQ(HandleRegister(&table, &handle, &object), 0);
  EXPECT_EQ((handle ^ QOR_TAG_REMOTE_OBJECTS) & 0xFFFF, 65534u);
  // The refused call leaves the handle variable untouched, so it still names slot 65534 when
  // validated below.
  EXPECT_EQ(HandleRegister(&table, &handle, &object), QOR_ERR_NO_MEMORY);
  EXPECT_EQ(table.capacity, 65535);
  EXPECT_EQ(HandleValidate(&table, handle), &object);
  // A freed slot makes room again.
  handle_t middle = QOR_TAG_REMOTE_OBJECTS ^ ((1u << 16) | 300u);
  HandleUnregister(&table, middle);
  EXPECT_EQ(HandleValidate(&table, middle), nullptr);
  // The release set scan_from back to 300 and free_count to 1, so this registration needs no
  // growth.
  ASSERT_EQ(HandleRegister(&table, &handle, &object), 0);
  EXPECT_EQ((handle ^ QOR_TAG_REMOTE_OBJECTS) & 0xFFFF, 300u);
  HandleDone(&table);
}

}  // namespace
