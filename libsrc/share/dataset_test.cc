// Tests of data sets in memory: sizing, copying, moving rows, comparing, growing and rowsets.
#include "share/dataset.h"

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "share/errors.h"

namespace {

// Exercises the data-set functions on small in-memory sets. The tests shape a set from column
// descriptions, fill cells through the put helpers, set the rows in use by hand because those
// helpers do not, call one operation and read the cells back. Cleanup is part of each check: a set
// wrapped in an owner is released at scope end, so a long value left with two owners would be
// freed twice. The recycling tests also share buffers kept between sets, and end by releasing
// them.
Coldesc describe(ctype_t ctype, uns32 transfer_length = 0) {
  Coldesc c{};
  c.ctype = ctype;
  c.transfer_length = transfer_length;
  return c;
}

// A data set released at scope end.
struct OwnedSet {
  Dataset set{};
  ~OwnedSet() { Dataset_Done(&set); }
};

// Replaces whatever the cell held. Freeing first relies on the cell being zeroed or holding a
// malloc buffer, as in a set from AllocDataset. The buffer has one byte more than the length, for
// the terminator, and the length leaves that byte out.
void put_long(Dataset &set, unsigned column, unsigned row, const std::string &value) {
  LongValue *cell = reinterpret_cast<LongValue *>(Dataset_Cell(&set.columns[column], row));
  free(cell->data);
  cell->length = static_cast<uns32>(value.size());
  cell->data = static_cast<unsigned char *>(malloc(value.size() + 1));
  memcpy(cell->data, value.c_str(), value.size() + 1);
  set.columns[column].indicators[row] = 0;
}

// Goes by the buffer pointer, not the indicator, so a cell whose value was moved away reads as
// "<null>" whatever its indicator says.
std::string get_long(const Dataset &set, unsigned column, unsigned row) {
  const LongValue *cell =
      reinterpret_cast<const LongValue *>(Dataset_Cell(&set.columns[column], row));
  return cell->data == nullptr ? std::string("<null>")
                               : std::string(reinterpret_cast<char *>(cell->data), cell->length);
}

// Writes four bytes whatever the column's type, so the column must have cells at least that wide.
// Clearing the indicator is what turns the row from NULL into a value.
void put_int(Dataset &set, unsigned column, unsigned row, int32_t value) {
  memcpy(Dataset_Cell(&set.columns[column], row), &value, 4);
  set.columns[column].indicators[row] = 0;
}

int32_t get_int(const Dataset &set, unsigned column, unsigned row) {
  int32_t value;
  memcpy(&value, Dataset_Cell(&set.columns[column], row), 4);
  return value;
}

// Two columns: a 32-bit integer and a long text.
void make_int_text(OwnedSet &owned, unsigned rows_allocated) {
  // ASSERT_EQ returns from the enclosing function without a value, so this helper has to be void
  // and fill a set the caller passes in.
  Coldesc layout[2] = {describe(QOR_C_SLONG), describe(QOR_C_LONGCHAR)};
  ASSERT_EQ(AllocDataset(layout, 2, rows_allocated, &owned.set), 0);
}

// Expected lengths follow prefix plus transfer length, rounded up to the alignment: VCHAR16 with 7
// gives 2 + 7 = 9, rounded to 10; VCHAR32 with 7 gives 4 + 7 = 11, rounded to 12. STRING with 10
// adds a terminator for 11. TIMESTAMP is six 2-byte fields and a 4-byte fraction, 16. The unknown
// code 99 takes its 12 unchanged.
TEST(CTypeTable, ElementLengths) {
  struct Case {
    ctype_t ctype;
    uns32 transfer_length;
    uns32 expected;
  } cases[] = {
      {QOR_C_VCHAR16, 7, 10}, {QOR_C_VCHAR32, 7, 12}, {QOR_C_TIMESTAMP, 0, 16},
      {QOR_C_DATE, 0, 6},     {QOR_C_DOUBLE, 0, 8},   {QOR_C_CHAR, 98, 98},
      {QOR_C_STRING, 10, 11}, {QOR_C_VBIN8, 5, 6},    {QOR_C_NONE, 0, 1},
      {99, 12, 12},           {QOR_C_LONGCHAR, 0, sizeof(LongValue)},
  };
  for (const Case &c : cases) {
    Coldesc desc = describe(c.ctype, c.transfer_length);
    OwnedSet owned;
    ASSERT_EQ(AllocDataset(&desc, 1, 3, &owned.set), 0);
    EXPECT_EQ(owned.set.columns[0].element_length, c.expected) << c.ctype;
    EXPECT_EQ(owned.set.columns_in_use, 1);
    EXPECT_EQ(owned.set.rows_allocated, 3);
    EXPECT_EQ(owned.set.rows_in_use, 0);
    for (int r = 0; r < 3; r++) EXPECT_EQ(owned.set.columns[0].indicators[r], -1);
  }
}

TEST(CTypeTable, SixtyFourKFit) {
  Coldesc one_long = describe(QOR_C_SLONG);
  // Each row costs the 4-byte value and 2 bytes more, so 65535 / 6 rounds down to 10922. The
  // 98-byte column below costs 100 a row, hence 655.
  EXPECT_EQ(Coldesc_64kFit(&one_long, 1), 10922);
  Coldesc one_char = describe(QOR_C_CHAR, 98);
  EXPECT_EQ(Coldesc_64kFit(&one_char, 1), 655);
  Coldesc mixed[3] = {describe(QOR_C_TIMESTAMP), describe(QOR_C_VCHAR8, 300), describe(30, 5)};
  // The three columns count 16 + 2, 10 and 5 + 2 bytes, 35 in all, so 1872 rows fit. The VCHAR8
  // column counts 10 although its transfer length is 300.
  EXPECT_EQ(Coldesc_64kFit(mixed, 3), 65535 / (18 + 10 + 7));
  EXPECT_EQ(Coldesc_64kFit(mixed, 0), 0);
}

TEST(Dataset, CopyKeepsOnlyRowsInUseAndOwnsItsLongValues) {
  OwnedSet source;
  make_int_text(source, 5);
  put_int(source.set, 0, 0, 7);
  put_long(source.set, 1, 0, "first");
  put_int(source.set, 0, 1, -3); // row 1's text stays NULL
  // Three of the five allocated rows stay unused, and the copy is expected to allocate only the
  // two in use.
  source.set.rows_in_use = 2;
  Dataset *copy = nullptr;
  ASSERT_EQ(Dataset_Copy(&copy, &source.set), 0);
  EXPECT_EQ(copy->rows_allocated, 2);
  EXPECT_EQ(copy->rows_in_use, 2);
  EXPECT_EQ(get_int(*copy, 0, 1), -3);
  EXPECT_EQ(get_long(*copy, 1, 0), "first");
  EXPECT_EQ(copy->columns[1].indicators[1], -1);
  const LongValue *original = reinterpret_cast<LongValue *>(Dataset_Cell(&source.set.columns[1], 0));
  const LongValue *copied = reinterpret_cast<LongValue *>(Dataset_Cell(&copy->columns[1], 0));
  // Separate buffers let both sets be released on their own; a shared one would be freed twice.
  EXPECT_NE(original->data, copied->data);
  // Dataset_Done releases only the contents. The record came from Dataset_Copy as its own
  // allocation and needs the free that follows.
  Dataset_Done(copy);
  free(copy);

  OwnedSet empty;
  make_int_text(empty, 4);
  ASSERT_EQ(Dataset_Copy(&copy, &empty.set), 0);
  // With no row in use the copy carries no columns either, although the source has two.
  EXPECT_EQ(copy->columns_in_use, 0);
  EXPECT_EQ(copy->rows_in_use, 0);
  Dataset_Done(copy);
  free(copy);
}

TEST(Dataset, CopyRowMovesLongValueAndFreesTheOldOne) {
  OwnedSet target, source;
  make_int_text(target, 2);
  make_int_text(source, 2);
  put_long(target.set, 1, 1, "old value whose buffer must not leak");
  put_int(target.set, 0, 1, 1);
  target.set.rows_in_use = 2;
  put_int(source.set, 0, 1, 42);
  put_long(source.set, 1, 1, "new");
  source.set.rows_in_use = 2;
  ASSERT_EQ(Dataset_CopyRow(&target.set, &source.set, 1), 0);
  EXPECT_EQ(get_int(target.set, 0, 1), 42);
  EXPECT_EQ(get_long(target.set, 1, 1), "new");
  // The value was moved, so the source cell must have let go of the buffer that the target now
  // frees.
  EXPECT_EQ(get_long(source.set, 1, 1), "<null>");
  // LeakSanitizer reports the old buffer if CopyRow overwrote it.
  EXPECT_EQ(Dataset_CopyRow(&target.set, &source.set, 2), QOR_ERR_GENERAL);
}

TEST(Dataset, CopyRowAndCompareRefuseDifferentLayouts) {
  OwnedSet a, b;
  make_int_text(a, 1);
  // LONGCHAR and LONGBIN cells are both a LongValue of the same size, so only the type code can
  // tell these layouts apart.
  Coldesc other[2] = {describe(QOR_C_SLONG), describe(QOR_C_LONGBIN)};
  ASSERT_EQ(AllocDataset(other, 2, 1, &b.set), 0);
  a.set.rows_in_use = b.set.rows_in_use = 1;
  int equal = -1;
  EXPECT_EQ(Dataset_CopyRow(&a.set, &b.set, 0), QOR_ERR_GENERAL);
  EXPECT_EQ(Dataset_CompareRows(&a.set, 0, &b.set, 0, &equal), QOR_ERR_GENERAL);
  // Row 1 lies past the single row in use, so the call is refused even though the layouts are
  // identical.
  EXPECT_EQ(Dataset_CompareRows(&a.set, 1, &a.set, 0, &equal), QOR_ERR_GENERAL);
}

TEST(Dataset, CompareRowsSeesNullsAndLongValues) {
  OwnedSet set;
  make_int_text(set, 4);
  set.set.rows_in_use = 4;
  // Row 0: 0 and "a"; row 1: NULL (zero bytes) and "a"; row 2: 0 and "a"; row 3: 0 and "b".
  put_int(set.set, 0, 0, 0);
  put_long(set.set, 1, 0, "a");
  put_long(set.set, 1, 1, "a");
  put_int(set.set, 0, 2, 0);
  put_long(set.set, 1, 2, "a");
  put_int(set.set, 0, 3, 0);
  put_long(set.set, 1, 3, "b");
  // Rows 0 and 1 hold the same integer bytes and the same text, so only the indicator separates
  // them; the pair is tried in both orders. Comparing row 1 with itself shows that two NULLs count
  // as equal.
  struct Case {
    unsigned row1, row2;
    int equal;
  } cases[] = {{0, 2, 1}, {0, 1, 0}, {1, 0, 0}, {0, 3, 0}, {1, 1, 1}};
  for (const Case &c : cases) {
    // Starting from -1, which is neither answer, exposes a call that reports success without
    // setting the result.
    int equal = -1;
    ASSERT_EQ(Dataset_CompareRows(&set.set, c.row1, &set.set, c.row2, &equal), 0);
    EXPECT_EQ(equal, c.equal) << c.row1 << " vs " << c.row2;
  }
}

TEST(Dataset, EmptyRowInsertShiftsRows) {
  OwnedSet set;
  make_int_text(set, 4);
  put_int(set.set, 0, 0, 10);
  put_long(set.set, 1, 0, "ten");
  put_int(set.set, 0, 1, 11);
  put_long(set.set, 1, 1, "eleven");
  set.set.rows_in_use = 2;
  // Inserting at 1 with two rows in use leaves row 0 alone and moves the old row 1 to row 2.
  ASSERT_EQ(Dataset_EmptyRowInsert(&set.set, 1), 0);
  EXPECT_EQ(set.set.rows_in_use, 3);
  EXPECT_EQ(get_int(set.set, 0, 0), 10);
  EXPECT_EQ(set.set.columns[0].indicators[1], -1);
  // The vacated cell must be emptied: if it kept its pointer, rows 1 and 2 would own the same
  // buffer.
  EXPECT_EQ(get_long(set.set, 1, 1), "<null>");
  EXPECT_EQ(get_int(set.set, 0, 2), 11);
  EXPECT_EQ(get_long(set.set, 1, 2), "eleven");
  // At the end: a NULL row is appended; on a full set: refused.
  ASSERT_EQ(Dataset_EmptyRowInsert(&set.set, 3), 0);
  EXPECT_EQ(set.set.columns[0].indicators[3], -1);
  // All four allocated rows are now in use, and the insert does not enlarge the set.
  EXPECT_EQ(Dataset_EmptyRowInsert(&set.set, 0), QOR_ERR_GENERAL);
  EXPECT_EQ(Dataset_EmptyRowInsert(nullptr, 0), QOR_ERR_GENERAL);
}

TEST(Dataset, GrowAppendsAndMovesLongValues) {
  OwnedSet target, source;
  make_int_text(target, 3);
  make_int_text(source, 2);
  put_int(target.set, 0, 0, 1);
  put_long(target.set, 1, 0, "one");
  target.set.rows_in_use = 1;
  put_int(source.set, 0, 0, 2);
  put_long(source.set, 1, 0, "two");
  put_int(source.set, 0, 1, 3);
  source.set.rows_in_use = 2;
  // One row in use plus two from the source exactly fills the three allocated, so the allocation
  // stays at 3. Source row 0 lands in target row 1, and source row 1 in target row 2.
  ASSERT_EQ(Dataset_Grow(&target.set, &source.set), 0);
  EXPECT_EQ(target.set.rows_in_use, 3);
  EXPECT_EQ(target.set.rows_allocated, 3);
  EXPECT_EQ(get_long(target.set, 1, 0), "one");
  EXPECT_EQ(get_int(target.set, 0, 1), 2);
  EXPECT_EQ(get_long(target.set, 1, 1), "two");
  EXPECT_EQ(get_int(target.set, 0, 2), 3);
  // The source's second text was never set, and its NULL has to travel along with the row.
  EXPECT_EQ(target.set.columns[1].indicators[2], -1);
  EXPECT_EQ(get_long(source.set, 1, 0), "<null>");

  OwnedSet empty;
  make_int_text(empty, 1);
  // A source without rows in use is a success that changes nothing, not an error.
  EXPECT_EQ(Dataset_Grow(&target.set, &empty.set), 0);
  EXPECT_EQ(target.set.rows_in_use, 3);
}

TEST(Dataset, GrowRefusesDifferentLayouts) {
  OwnedSet target, source;
  make_int_text(target, 1);
  Coldesc other = describe(QOR_C_DOUBLE);
  ASSERT_EQ(AllocDataset(&other, 1, 1, &source.set), 0);
  source.set.rows_in_use = 1;
  target.set.rows_in_use = 1;
  EXPECT_EQ(Dataset_Grow(&target.set, &source.set), QOR_ERR_GENERAL);
  // A refused call leaves the target's row count as it was.
  EXPECT_EQ(target.set.rows_in_use, 1);
}

TEST(Dataset, GrowRefusesATargetWithoutColumnArray) {
  // What a data set of three columns and no rows decodes to: the count, but no column array.
  Dataset received{};
  // Equal to the source's column count, so the counts alone would let the call through; the
  // missing array has to be noticed separately.
  received.columns_in_use = 2;
  OwnedSet source;
  make_int_text(source, 1);
  put_int(source.set, 0, 0, 5);
  source.set.rows_in_use = 1;
  EXPECT_EQ(Dataset_Grow(&received, &source.set), QOR_ERR_GENERAL);
  EXPECT_EQ(received.rows_in_use, 0);
  // The refusal must come before any cell is moved, so the source still holds its value.
  EXPECT_EQ(get_int(source.set, 0, 0), 5);
}

TEST(Dataset, GrowReleasesColumnsOutsideUse) {
  // The long column is allocated but no longer in use; its buffers hold one row only, so it
  // must not survive into a set that claims three.
  OwnedSet target, source;
  make_int_text(target, 1);
  put_int(target.set, 0, 0, 1);
  put_long(target.set, 1, 0, "left behind");
  target.set.rows_in_use = 1;
  // Lowering the count hides the text column without releasing it: its array entry and buffers are
  // still there.
  target.set.columns_in_use = 1;
  Coldesc one = describe(QOR_C_SLONG);
  ASSERT_EQ(AllocDataset(&one, 1, 2, &source.set), 0);
  put_int(source.set, 0, 0, 2);
  put_int(source.set, 0, 1, 3);
  source.set.rows_in_use = 2;
  // One row plus two needs three, but only one is allocated, so the column in use has to get
  // larger buffers.
  ASSERT_EQ(Dataset_Grow(&target.set, &source.set), 0);
  EXPECT_EQ(target.set.rows_allocated, 3);
  EXPECT_EQ(get_int(target.set, 0, 2), 3);
  // The entry itself remains in the array, but without buffers, so releasing the set with its new
  // row count of 3 has no short buffer to walk.
  EXPECT_EQ(target.set.columns[1].data, nullptr);
  EXPECT_EQ(target.set.columns[1].indicators, nullptr);
}

TEST(Dataset, OneSetAsBothTargetAndSource) {
  OwnedSet set;
  make_int_text(set, 2);
  put_int(set.set, 0, 0, 8);
  put_long(set.set, 1, 0, "kept");
  set.set.rows_in_use = 1;
  // A row copied onto itself keeps its long value (and LeakSanitizer sees nothing lost).
  ASSERT_EQ(Dataset_CopyRow(&set.set, &set.set, 0), 0);
  EXPECT_EQ(get_long(set.set, 1, 0), "kept");
  // Growing or prepending a set with itself would give one buffer two owners.
  EXPECT_EQ(Dataset_Grow(&set.set, &set.set), QOR_ERR_GENERAL);
  EXPECT_EQ(Dataset_Prepend(&set.set, &set.set), QOR_ERR_GENERAL);
  // Both refusals must leave the set whole: same rows, same columns, same long value.
  EXPECT_EQ(set.set.rows_in_use, 1);
  EXPECT_EQ(set.set.columns_in_use, 2);
  EXPECT_EQ(get_long(set.set, 1, 0), "kept");
}

TEST(Dataset, PrependPutsSourceColumnsFirst) {
  OwnedSet target, source;
  make_int_text(target, 2);
  Coldesc key = describe(QOR_C_SSHORT);
  ASSERT_EQ(AllocDataset(&key, 1, 2, &source.set), 0);
  // Prepending needs equal rows in use on both sides; the last check of this test shows the
  // refusal when they differ.
  target.set.rows_in_use = source.set.rows_in_use = 1;
  put_int(target.set, 0, 0, 99);
  int16_t k = 5;
  memcpy(Dataset_Cell(&source.set.columns[0], 0), &k, 2);
  ASSERT_EQ(Dataset_Prepend(&target.set, &source.set), 0);
  EXPECT_EQ(target.set.columns_in_use, 3);
  EXPECT_EQ(target.set.columns_allocated, 3);
  EXPECT_EQ(target.set.columns[0].ctype, QOR_C_SSHORT);
  EXPECT_EQ(target.set.columns[1].ctype, QOR_C_SLONG);
  // The integer was column 0 before; the one prepended column shifts it to 1.
  EXPECT_EQ(get_int(target.set, 1, 0), 99);
  // The buffers now belong to the target, so the source gives up its pointers but keeps its type
  // description.
  EXPECT_EQ(source.set.columns[0].data, nullptr);
  EXPECT_EQ(source.set.columns[0].ctype, QOR_C_SSHORT);

  OwnedSet other;
  ASSERT_EQ(AllocDataset(&key, 1, 2, &other.set), 0);
  // The target has one row in use and this set none.
  EXPECT_EQ(Dataset_Prepend(&target.set, &other.set), QOR_ERR_GENERAL); // rows in use differ
}

// A recycled set's buffers serve the next set of the same shape, as fresh ones would come: zeroed,
// every row NULL. Columns of another type or element length, or too few rows, get new buffers;
// long columns are never kept (their values are released with the set, which ASan checks).
TEST(Dataset, RecycledBuffersServeTheNextSetOfTheSameShape) {
  Coldesc layout[3] = {describe(QOR_C_SLONG), describe(QOR_C_VCHAR32, 16),
                       describe(QOR_C_LONGCHAR)};
  Dataset first{};
  ASSERT_EQ(AllocDataset(layout, 3, 4, &first), 0);
  put_int(first, 0, 3, 77);
  // Dirties each byte of the four cells, so that the later check for zeros proves the buffer was
  // cleared on reuse.
  memset(Dataset_Cell(&first.columns[1], 0), 'x', first.columns[1].element_length * 4);
  first.columns[1].indicators[2] = 0;
  put_long(first, 2, 1, "owned by the cell");
  // Noted before recycling, because the set loses its columns there and reuse can only be
  // recognised by address.
  const unsigned char *int_buffer = first.columns[0].data;
  const unsigned char *text_buffer = first.columns[1].data;
  Dataset_Recycle(&first);
  EXPECT_EQ(first.columns, nullptr);
  EXPECT_EQ(first.rows_allocated, 0);

  // Fewer rows, the first two columns swapped: only the text column's shape matches its place.
  Coldesc other[3] = {describe(QOR_C_VCHAR32, 16), describe(QOR_C_VCHAR32, 16),
                      describe(QOR_C_LONGCHAR)};
  OwnedSet second;
  ASSERT_EQ(AllocDataset(other, 3, 3, &second.set), 0);
  // The buffer kept for this position belonged to an integer column, so it cannot serve a VCHAR32
  // one. Position 1 matches in type and element length, and its four rows cover the three wanted.
  EXPECT_NE(second.set.columns[0].data, int_buffer);
  EXPECT_EQ(second.set.columns[1].data, text_buffer);
  EXPECT_EQ(second.set.rows_allocated, 3);
  EXPECT_EQ(second.set.rows_in_use, 0);
  for (unsigned c = 0; c < 3; c++) {
    const Coldata &column = second.set.columns[c];
    for (unsigned r = 0; r < 3; r++) EXPECT_EQ(column.indicators[r], -1) << c << " " << r;
    for (size_t i = 0; i < size_t{3} * column.element_length; i++)
      ASSERT_EQ(column.data[i], 0) << "column " << c << " byte " << i;
  }
  // The text buffer is handed back for the next allocation. The recycled set is left empty, so its
  // owner's release at scope end finds nothing to free.
  Dataset_Recycle(&second.set);

  // More rows than the kept buffers hold: new ones.
  OwnedSet third;
  ASSERT_EQ(AllocDataset(other, 3, 5, &third.set), 0);
  // The kept text buffer was made for four rows and five are wanted, so it must not be used.
  EXPECT_NE(third.set.columns[1].data, text_buffer);
  put_long(third.set, 2, 4, "still owned");
  EXPECT_EQ(get_long(third.set, 2, 4), "still owned");
  // Releases what this thread still keeps, so no buffer carries over into the next test.
  Dataset_Recycle(nullptr);
}

// A set made to be filled takes recycled buffers as they are, only its indicators reset: a
// driver that writes every cell it reports needs no clearing first.
TEST(Dataset, SetToFillKeepsTheRecycledBytesButNotTheirIndicators) {
  Coldesc layout[1] = {describe(QOR_C_SLONG)};
  Dataset first{};
  ASSERT_EQ(AllocDataset(layout, 1, 3, &first), 0);
  put_int(first, 0, 1, 1234);
  Dataset_Recycle(&first);
  OwnedSet second;
  ASSERT_EQ(AllocDatasetToFill(layout, 1, 3, &second.set), 0);
  // The old 1234 is still in the cell although its indicator says NULL, which is why a filler must
  // write a cell before marking it as a value.
  EXPECT_EQ(get_int(second.set, 0, 1), 1234);
  for (unsigned r = 0; r < 3; r++) EXPECT_EQ(second.set.columns[0].indicators[r], -1);
  Dataset_Recycle(&second.set);
  // AllocDataset clears what it takes.
  OwnedSet third;
  ASSERT_EQ(AllocDataset(layout, 1, 3, &third.set), 0);
  // Same shape and same row count as before, but this allocation must clear the old number.
  EXPECT_EQ(get_int(third.set, 0, 1), 0);
  Dataset_Recycle(nullptr);
}

TEST(RowSet, CreateAllocDestroy) {
  RowSet *rowset = nullptr;
  // Zero rows is refused, and so is a missing place for the result.
  EXPECT_EQ(RS_Create(&rowset, 0), QOR_ERR_GENERAL);
  EXPECT_EQ(RS_Create(nullptr, 3), QOR_ERR_GENERAL);
  ASSERT_EQ(RS_Create(&rowset, 3), 0);
  EXPECT_EQ(rowset->row_count, 3);
  for (int i = 0; i < 3; i++) EXPECT_EQ(rowset->row_status[i], QOR_ROW_STATUS_NOROW);
  EXPECT_EQ(rowset->data->columns_in_use, 0);
  ASSERT_EQ(RS_Alloc(rowset, 5), 0); // releases the first allocation
  EXPECT_EQ(rowset->row_count, 5);
  EXPECT_EQ(RS_Alloc(rowset, -1), QOR_ERR_GENERAL);
  EXPECT_EQ(RS_Destroy(&rowset), 0);
  EXPECT_EQ(rowset, nullptr);
  // The first call cleared the pointer, so destroying again meets NULL and still succeeds.
  EXPECT_EQ(RS_Destroy(&rowset), 0);
}

TEST(StrCopyOut, TruncationRules) {
  char buffer[8];
  sgn16 length = -5;
  // Size 4 holds three characters and the terminator, so the text is cut and the length reports 3.
  EXPECT_EQ(StrCopyOut("abcdef", buffer, 4, &length), -1);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(length, 3);
  // Six characters and the terminator fill size 7 exactly, which still counts as whole.
  EXPECT_EQ(StrCopyOut("abcdef", buffer, 7, &length), 0);
  EXPECT_STREQ(buffer, "abcdef");
  EXPECT_EQ(length, 6);
  memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(StrCopyOut("abcdef", buffer, 0, &length), -1);
  // With size 0 there is no room even for a terminator, so the buffer must stay untouched.
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(StrCopyOut(nullptr, buffer, 8, nullptr), -1);
  EXPECT_EQ(StrCopyOut("abc", nullptr, 8, nullptr), -1);
}

}  // namespace
