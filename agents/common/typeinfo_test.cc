// Tests of the type-information result: rows from a driver's chooser, NULL marks, cut texts.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "agents/common/agent_common.h"

namespace {

Coldesc Text(const char *name, uns32 length) {
  Coldesc c{};
  strncpy(c.name, name, sizeof c.name - 1);
  c.sqltype = 12;
  c.ctype = QOR_C_STRING;
  c.transfer_length = length;
  return c;
}
Coldesc Number(const char *name, ctype_t ctype) {
  Coldesc c{};
  strncpy(c.name, name, sizeof c.name - 1);
  c.sqltype = ctype == QOR_C_SLONG ? 4 : 5;
  c.ctype = ctype;
  c.transfer_length = ctype == QOR_C_SLONG ? 4 : 2;
  return c;
}

// The 15 columns, TYPE_NAME deliberately narrow so a long name is cut.
std::vector<Coldesc> Columns() {
  return {Text("TYPE_NAME", 8),          Number("DATA_TYPE", QOR_C_SSHORT),
          Number("PRECISION", QOR_C_SLONG), Text("LITERAL_PREFIX", 4),
          Text("LITERAL_SUFFIX", 4),     Text("CREATE_PARAMS", 32),
          Number("NULLABLE", QOR_C_SSHORT), Number("CASE_SENSITIVE", QOR_C_SSHORT),
          Number("SEARCHABLE", QOR_C_SSHORT), Number("UNSIGNED_ATTRIBUTE", QOR_C_SSHORT),
          Number("MONEY", QOR_C_SSHORT), Number("AUTO_INCREMENT", QOR_C_SSHORT),
          Text("LOCAL_TYPE_NAME", 32),   Number("MINIMUM_SCALE", QOR_C_SSHORT),
          Number("MAXIMUM_SCALE", QOR_C_SSHORT)};
}

#define N TI_NULL_NUMBER
#define T TI_NULL_TEXT
const TypeInfoRow kRows[] = {
    {"CHAR", 1, 32767, "'", "'", "maxlength", 1, 1, 3, N, 0, 0, T, 0, 0},
    {"DATETIME YEAR TO FRACTION(5)", 11, 25, T, T, T, 1, 0, 2, 0, 0, 0, T, 0, 5},
    {"INTEGER", 4, 100000, T, T, T, 1, 0, 2, 0, 0, 1, "int", -3, 0},
};
#undef N
#undef T

// A chooser like the drivers' NextRecord: walks the table, keeping its position in the cursor,
// optionally only rows of one SQL type.
struct Chooser {
  size_t position = 0;
  sgn16 only = 0;
  int asked = 0;
};
const TypeInfoRow *Next(void *cursor) {
  auto *chooser = static_cast<Chooser *>(cursor);
  chooser->asked++;
  while (chooser->position < sizeof kRows / sizeof kRows[0]) {
    const TypeInfoRow *row = &kRows[chooser->position++];
    if (chooser->only == 0 || row->data_type == chooser->only) return row;
  }
  return nullptr;
}

std::string Cell(const Dataset &set, unsigned row, unsigned column) {
  const Coldata &c = set.columns[column];
  if (c.indicators[row] == -1) return "NULL";
  const unsigned char *cell = Dataset_Cell(&c, row);
  if (c.ctype == QOR_C_SSHORT) {
    sgn16 v;
    memcpy(&v, cell, sizeof v);
    return std::to_string(v);
  }
  if (c.ctype == QOR_C_SLONG) {
    sgn32 v;
    memcpy(&v, cell, sizeof v);
    return std::to_string(v);
  }
  return reinterpret_cast<const char *>(cell);
}

std::string Row(const Dataset &set, unsigned row) {
  std::string out;
  for (unsigned c = 0; c < 15; c++) out += (c ? "|" : "") + Cell(set, row, c);
  return out;
}

TEST(TypeInfoFetch, RowsInBlocksWithNullMarksCutTextsAndBothNumberWidths) {
  std::vector<Coldesc> columns = Columns();
  Chooser chooser;
  Dataset set{};
  ASSERT_EQ(TypeInfoFetch(columns.data(), 2, &set, Next, &chooser), QOR_OK);
  ASSERT_EQ(set.rows_in_use, 2);
  ASSERT_EQ(set.columns_in_use, 15);
  EXPECT_EQ(Row(set, 0), "CHAR|1|32767|'|'|maxlength|1|1|3|NULL|0|0|NULL|0|0");
  // The 28-character name cut to the column's 8 characters; -10 texts are NULL.
  EXPECT_EQ(Row(set, 1), "DATETIME|11|25|NULL|NULL|NULL|1|0|2|0|0|0|NULL|0|5");
  Dataset_Done(&set);

  // The next block continues where the chooser stands and stops short at its end.
  ASSERT_EQ(TypeInfoFetch(columns.data(), 5, &set, Next, &chooser), QOR_OK);
  ASSERT_EQ(set.rows_in_use, 1);
  EXPECT_EQ(Row(set, 0), "INTEGER|4|100000|NULL|NULL|NULL|1|0|2|0|0|1|int|-3|0");
  Dataset_Done(&set);

  ASSERT_EQ(TypeInfoFetch(columns.data(), 5, &set, Next, &chooser), QOR_OK);
  EXPECT_EQ(set.rows_in_use, 0);
  Dataset_Done(&set);
}

TEST(TypeInfoFetch, FilterZeroRowsAndBadArguments) {
  std::vector<Coldesc> columns = Columns();
  Chooser chooser;
  chooser.only = 4;
  Dataset set{};
  ASSERT_EQ(TypeInfoFetch(columns.data(), 10, &set, Next, &chooser), QOR_OK);
  ASSERT_EQ(set.rows_in_use, 1);
  EXPECT_EQ(Cell(set, 0, 0), "INTEGER");
  Dataset_Done(&set);

  // Zero rows wanted: an empty set and the chooser is not moved.
  Chooser untouched;
  ASSERT_EQ(TypeInfoFetch(columns.data(), 0, &set, Next, &untouched), QOR_OK);
  EXPECT_EQ(set.rows_in_use, 0);
  EXPECT_EQ(set.columns_in_use, 0);
  EXPECT_EQ(untouched.asked, 0);
  Dataset_Done(&set);

  EXPECT_EQ(TypeInfoFetch(columns.data(), 1, nullptr, Next, &chooser), QOR_ERR_GENERAL);
  EXPECT_EQ(TypeInfoFetch(columns.data(), 1, &set, nullptr, &chooser), QOR_ERR_GENERAL);
}

TEST(Vcol, CellsOutsideTheColumnsInUseOrRowsAreLeftAlone) {
  std::vector<Coldesc> columns = Columns();
  Dataset set{};
  ASSERT_EQ(AllocDataset(columns.data(), 3, 2, &set), QOR_OK);
  // A set whose last column is hidden (in use 2 of 3) and a column past what is allocated.
  set.columns_in_use = 2;
  VcolNum(&set, 0, 2, 77);
  EXPECT_EQ(set.columns[2].indicators[0], -1);  // new cells start NULL and stay so
  // Past the allocated rows or columns: ASan reports any write.
  VcolNum(&set, 2, 1, 5);
  VcolChr(&set, 0, 40, "x");
  VcolChr(nullptr, 0, 0, "x");
  VcolNum(nullptr, 0, 1, 1);

  VcolChr(&set, 1, 0, "ABCDEFGHIJ");
  EXPECT_EQ(Cell(set, 1, 0), "ABCDEFGH");
  VcolChr(&set, 1, 0, nullptr);
  EXPECT_EQ(Cell(set, 1, 0), "NULL");
  VcolNum(&set, 1, 1, -32768);
  EXPECT_EQ(Cell(set, 1, 1), "-32768");
  VcolNum(&set, 1, 1, TI_NULL_NUMBER);
  EXPECT_EQ(Cell(set, 1, 1), "NULL");
  Dataset_Done(&set);
}

}  // namespace
