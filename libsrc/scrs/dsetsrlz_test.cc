// Tests of the keyset cache files: their byte layout, appending, windows read back, refusals.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scrs/scs.h"

namespace {

// A data set of columns (ctype, element length) and rows of optional texts or integers.
Dataset Make(const std::vector<std::pair<int, unsigned>> &columns, unsigned rows) {
  // Every allocated row counts as in use at once, so a cell that a test leaves unfilled takes part
  // as a NULL. PutInt and PutText clear the indicator when they store a value. The caller releases
  // the set with Dataset_Done.
  Dataset set;
  memset(&set, 0, sizeof set);
  EXPECT_EQ(Dataset_Init(&set, static_cast<unsigned>(columns.size())), 0);
  set.columns_in_use = static_cast<uns16>(columns.size());
  for (size_t c = 0; c < columns.size(); ++c) {
    set.columns[c].ctype = columns[c].first;
    set.columns[c].element_length = columns[c].second;
    EXPECT_EQ(Coldata_Init(&set.columns[c], rows), 0);
  }
  set.rows_allocated = static_cast<uns16>(rows);
  set.rows_in_use = static_cast<uns16>(rows);
  return set;
}

void PutInt(Dataset *set, unsigned c, unsigned r, sgn32 v) {
  memcpy(Dataset_Cell(&set->columns[c], r), &v, 4);
  set->columns[c].indicators[r] = 0;
}
void PutText(Dataset *set, unsigned c, unsigned r, const char *text) {
  // The text is cut to element_length - 1 characters so that its terminator stays inside the cell.
  snprintf(reinterpret_cast<char *>(Dataset_Cell(&set->columns[c], r)), set->columns[c].element_length, "%s", text);
  set->columns[c].indicators[r] = 0;
}
sgn32 GetInt(const Dataset &set, unsigned c, unsigned r) {
  sgn32 v;
  // A cell is just a byte address, so the integer is copied out rather than read through a cast
  // pointer that might be misaligned.
  memcpy(&v, Dataset_Cell(&set.columns[c], r), 4);
  return v;
}

// Reads the file from its start as 4-byte words. A tail shorter than a word is dropped: the
// 82-byte data file of the first test gives 20 words. The position is left after the last word
// read, so callers seek again before measuring or reading.
std::vector<sgn32> Words(FILE *f) {
  fflush(f);
  fseek(f, 0, SEEK_END);
  long n = ftell(f);
  std::vector<sgn32> words(static_cast<size_t>(n / 4));
  fseek(f, 0, SEEK_SET);
  EXPECT_EQ(fread(words.data(), 4, words.size(), f), words.size());
  return words;
}

// Pins the byte layout. The data file starts with the column and row counts, then one (ctype,
// length) pair per column: 8 + 2 * 8 = 24 bytes, which is where row 0 begins. A full row takes 4 +
// 4 + 4 + 11 = 23 bytes, so row 1 begins at 47. Its NULL text stores an indicator and no cell, 12
// bytes in all, so row 2 begins at 59.
TEST(CacheFiles, LayoutOfTheExampleRows) {
  Dataset set = Make({{5, 4}, {17, 11}}, 3);
  PutInt(&set, 0, 0, 7);
  PutText(&set, 1, 0, "seven");
  PutInt(&set, 0, 1, 8);  // column 2 stays NULL in row 2
  PutInt(&set, 0, 2, 9);
  PutText(&set, 1, 2, "nine");
  FILE *data = tmpfile();
  FILE *index = tmpfile();
  ASSERT_TRUE(Dataset_SrlzSubset(SRLZ_WRITE, data, index, &set, 0, 0));
  std::vector<sgn32> head = Words(data);
  ASSERT_GE(head.size(), 6u);
  EXPECT_EQ(head[0], 2);
  EXPECT_EQ(head[1], 3);
  EXPECT_EQ(head[2], 5);
  EXPECT_EQ(head[3], 4);
  EXPECT_EQ(head[4], 17);
  EXPECT_EQ(head[5], 11);
  EXPECT_EQ(Words(index), (std::vector<sgn32>{24, 47, 59}));
  fseek(data, 0, SEEK_END);
  EXPECT_EQ(ftell(data), 59 + 4 + 4 + 4 + 11);

  Dataset back;
  memset(&back, 0, sizeof back);
  // A count of 0 means all rows from the first one on, here rows 1 and 2 of three. Row numbers in
  // the result start again at 0.
  ASSERT_TRUE(Dataset_SrlzSubset(SRLZ_READ, data, index, &back, 1, 0));
  ASSERT_EQ(back.rows_in_use, 2);
  EXPECT_EQ(GetInt(back, 0, 0), 8);
  EXPECT_EQ(back.columns[1].indicators[0], -1);
  EXPECT_STREQ(reinterpret_cast<char *>(Dataset_Cell(&back.columns[1], 1)), "nine");
  Dataset_Done(&back);
  // Reading from the row count on fails before anything is read.
  memset(&back, 0, sizeof back);
  EXPECT_FALSE(Dataset_SrlzSubset(SRLZ_READ, data, index, &back, 3, 0));
  Dataset_Done(&back);
  Dataset_Done(&set);
  fclose(data);
  fclose(index);
}

// An append has to raise the row count in the data header (word 1) and add one index entry per
// row. The window asks for 5000 rows from row 5000 and gets the 400 that exist, which all come
// from the appended block.
TEST(CacheFiles, AppendRaisesTheHeaderAndWindowsReadBack) {
  FILE *data = tmpfile();
  FILE *index = tmpfile();
  Dataset block = Make({{5, 4}}, 5200);
  for (unsigned r = 0; r < 5200; ++r) PutInt(&block, 0, r, static_cast<sgn32>(r));
  ASSERT_TRUE(Dataset_SrlzSubset(SRLZ_WRITE, data, index, &block, 0, 0));
  Dataset more = Make({{5, 4}}, 200);
  for (unsigned r = 0; r < 200; ++r) PutInt(&more, 0, r, static_cast<sgn32>(5200 + r));
  ASSERT_TRUE(Dataset_SrlzAppend(data, index, &more));
  EXPECT_EQ(Words(data)[1], 5400);
  EXPECT_EQ(Words(index).size(), 5400u);
  Dataset window;
  memset(&window, 0, sizeof window);
  ASSERT_TRUE(Dataset_SrlzSubset(SRLZ_READ, data, index, &window, 5000, 5000));
  ASSERT_EQ(window.rows_in_use, 400);
  EXPECT_EQ(GetInt(window, 0, 0), 5000);
  EXPECT_EQ(GetInt(window, 0, 399), 5399);
  Dataset_Done(&window);
  Dataset_Done(&block);
  Dataset_Done(&more);
  fclose(data);
  fclose(index);
}

// Every byte of a file, and the same bytes as a stream without a descriptor.
std::string Bytes(FILE *f) {
  // The flush puts buffered writes into the file before its size is taken.
  fflush(f);
  fseek(f, 0, SEEK_END);
  std::string out(static_cast<size_t>(ftell(f)), '\0');
  fseek(f, 0, SEEK_SET);
  EXPECT_EQ(fread(&out[0], 1, out.size(), f), out.size());
  return out;
}

// Windows read from the files in one piece equal those read through plain streams, for runs at
// the start, in the middle, at the end and past it, over cells of several widths and NULLs.
TEST(CacheFiles, WindowsReadInOnePieceEqualStreamReads) {
  // The first 2000 rows are written and the other 1000 appended, so the run {1999, 2} crosses the
  // seam between the two. {2900, 500} asks for more than is left and gets 100, and {2999, 0} reads
  // from the last row to the end.
  FILE *data = tmpfile();
  FILE *index = tmpfile();
  const unsigned rows = 3000;
  Dataset set = Make({{5, 4}, {17, 9}, {19, 12}}, rows);
  for (unsigned r = 0; r < rows; ++r) {
    PutInt(&set, 0, r, static_cast<sgn32>(r * 7));
    if (r % 5 != 0) PutText(&set, 1, r, ("t" + std::to_string(r)).c_str());
    if (r % 3 != 0) {
      unsigned char *cell = Dataset_Cell(&set.columns[2], r);
      // The third column keeps a 2-byte count in front of its bytes. The count is at most 9, so 11
      // of the cell's 12 bytes are used at most. Row 14, for example, holds the count 4 and
      // "oooo".
      uns16 n = static_cast<uns16>(r % 10);
      memcpy(cell, &n, 2);
      memset(cell + 2, 'a' + static_cast<int>(r % 26), n);
      set.columns[2].indicators[r] = 0;
    }
  }
  ASSERT_TRUE(Dataset_SrlzSubset(SRLZ_WRITE, data, index, &set, 0, 2000));
  Dataset rest = Make({{5, 4}, {17, 9}, {19, 12}}, rows - 2000);
  for (unsigned c = 0; c < 3; ++c) {
    // A column's cells lie one after another, element_length bytes apart, so one copy starting at
    // the cell of row 2000 moves the whole tail of the column.
    memcpy(rest.columns[c].data, Dataset_Cell(&set.columns[c], 2000), (rows - 2000) * set.columns[c].element_length);
    memcpy(rest.columns[c].indicators, set.columns[c].indicators + 2000, (rows - 2000) * sizeof(indicator_t));
  }
  ASSERT_TRUE(Dataset_SrlzAppend(data, index, &rest));
  std::string data_bytes = Bytes(data), index_bytes = Bytes(index);
  // A memory stream has no file descriptor behind it, which forces the reader onto its plain
  // stream path. The two strings must outlive the streams, which use their bytes in place.
  FILE *data_stream = fmemopen(&data_bytes[0], data_bytes.size(), "r");
  FILE *index_stream = fmemopen(&index_bytes[0], index_bytes.size(), "r");
  ASSERT_NE(data_stream, nullptr);
  ASSERT_NE(index_stream, nullptr);
  struct Run { unsigned first, count, want; } runs[] = {
      {0, 0, 3000}, {0, 1, 1}, {1999, 2, 2}, {1234, 500, 500}, {2900, 500, 100}, {2999, 0, 1}};
  for (const Run &run : runs) {
    SCOPED_TRACE(std::to_string(run.first) + "+" + std::to_string(run.count));
    Dataset fast, slow;
    memset(&fast, 0, sizeof fast);
    memset(&slow, 0, sizeof slow);
    ASSERT_TRUE(Dataset_SrlzSubset(SRLZ_READ, data, index, &fast, static_cast<uns16>(run.first),
                                   static_cast<uns16>(run.count)));
    ASSERT_TRUE(Dataset_SrlzSubset(SRLZ_READ, data_stream, index_stream, &slow,
                                   static_cast<uns16>(run.first), static_cast<uns16>(run.count)));
    ASSERT_EQ(fast.rows_in_use, run.want);
    ASSERT_EQ(slow.rows_in_use, run.want);
    for (unsigned r = 0; r < run.want; ++r) {
      int same_as_stream = 0, same_as_written = 0;
      // The return value only says whether the comparison could be made; equality comes back
      // through the last argument. Comparing with set as well catches an error that both read
      // paths share.
      ASSERT_EQ(Dataset_CompareRows(&fast, r, &slow, r, &same_as_stream), 0);
      ASSERT_EQ(Dataset_CompareRows(&fast, r, &set, run.first + r, &same_as_written), 0);
      EXPECT_EQ(same_as_stream, 1) << r;
      EXPECT_EQ(same_as_written, 1) << r;
    }
    Dataset_Done(&fast);
    Dataset_Done(&slow);
  }
  Dataset none;
  memset(&none, 0, sizeof none);
  EXPECT_FALSE(Dataset_SrlzSubset(SRLZ_READ, data, index, &none, 3000, 1));
  Dataset_Done(&none);
  // An index entry pointing past the data file is refused, not read.
  uns32 wild = 0x7FFFFFF0u;
  // Index entries are 4 bytes each, so this overwrites the start offset of row 10, the first row
  // that the next read asks for.
  fseek(index, 4 * 10, SEEK_SET);
  fwrite(&wild, 4, 1, index);
  EXPECT_FALSE(Dataset_SrlzSubset(SRLZ_READ, data, index, &none, 10, 5));
  Dataset_Done(&none);
  fclose(data_stream);
  fclose(index_stream);
  Dataset_Done(&set);
  Dataset_Done(&rest);
  fclose(data);
  fclose(index);
}

// An empty long value comes back differently by type: type 15 as an allocated, terminated empty
// string, type 16 as a null pointer. Type 18 keeps a one-byte count in its cell, here 3 followed
// by "abc".
TEST(CacheFiles, LongValuesOfLengthZeroAndCountedValues) {
  Dataset set = Make({{15, sizeof(LongValue)}, {16, sizeof(LongValue)}, {18, 6}}, 1);
  set.columns[0].indicators[0] = 0;
  set.columns[1].indicators[0] = 0;
  unsigned char *counted = Dataset_Cell(&set.columns[2], 0);
  counted[0] = 3;
  memcpy(counted + 1, "abc", 3);
  set.columns[2].indicators[0] = 0;
  FILE *data = tmpfile();
  FILE *index = tmpfile();
  ASSERT_TRUE(Dataset_SrlzSubset(SRLZ_WRITE, data, index, &set, 0, 0));
  Dataset back;
  memset(&back, 0, sizeof back);
  ASSERT_TRUE(Dataset_SrlzSubset(SRLZ_READ, data, index, &back, 0, 0));
  auto *text = reinterpret_cast<LongValue *>(Dataset_Cell(&back.columns[0], 0));
  auto *bin = reinterpret_cast<LongValue *>(Dataset_Cell(&back.columns[1], 0));
  ASSERT_NE(text->data, nullptr);
  EXPECT_EQ(text->length, 0u);
  EXPECT_EQ(text->data[0], 0);
  EXPECT_EQ(bin->data, nullptr);
  EXPECT_EQ(memcmp(Dataset_Cell(&back.columns[2], 0), "\x03" "abc", 4), 0);
  Dataset_Done(&back);
  // A stored count larger than the cell can hold is refused, not copied past the cell.
  fseek(data, 8 + 3 * 8 + 4 + 4 + 4 + 4 + 4, SEEK_SET);
  uns32 big = 200;
  fwrite(&big, 4, 1, data);
  memset(&back, 0, sizeof back);
  EXPECT_FALSE(Dataset_SrlzSubset(SRLZ_READ, data, index, &back, 0, 0));
  Dataset_Done(&back);
  Dataset_Done(&set);
  fclose(data);
  fclose(index);
}

// In this form a column's cells follow its own (ctype, length) pair. Word 4 is therefore the first
// indicator and word 5 the length of "ab"; in the subset form word 5 would be the second column's
// length, 4. The unfilled second string must come back as NULL.
TEST(CacheFiles, WholeSetFormCarriesStringsCounted) {
  Dataset set = Make({{17, 8}, {5, 4}}, 2);
  PutText(&set, 0, 0, "ab");
  PutInt(&set, 1, 0, -5);
  PutInt(&set, 1, 1, 6);
  FILE *f = tmpfile();
  ASSERT_TRUE(Dataset_Srlz(SRLZ_WRITE, f, &set));
  std::vector<sgn32> w = Words(f);
  // header, (17, 8), indicator 0, length 2 + "ab" ...
  EXPECT_EQ(w[0], 2);
  EXPECT_EQ(w[2], 17);
  EXPECT_EQ(w[5], 2);
  Dataset back;
  memset(&back, 0, sizeof back);
  fseek(f, 0, SEEK_SET);
  ASSERT_TRUE(Dataset_Srlz(SRLZ_READ, f, &back));
  EXPECT_STREQ(reinterpret_cast<char *>(Dataset_Cell(&back.columns[0], 0)), "ab");
  EXPECT_EQ(back.columns[0].indicators[1], -1);
  EXPECT_EQ(GetInt(back, 1, 0), -5);
  Dataset_Done(&back);
  Dataset_Done(&set);
  fclose(f);
}

// The two primitives answer a direction they don't know differently: the integer one reports
// failure, the opaque one success. Callers therefore can't rely on srlz_opaque to notice a bad
// handle.
TEST(CacheFiles, AnUnknownDirectionMovesNothing) {
  SrlzHandle h{7, tmpfile()};
  uns32 v = 5;
  EXPECT_FALSE(srlz_uns32(&h, &v));
  char bytes[2] = {1, 2};
  EXPECT_TRUE(srlz_opaque(&h, bytes, 2));
  fclose(h.stream);
}

}  // namespace
