// Tests of the shared SQLSTATE and message table.
#include "share/errors.h"

#include <string.h>

#include <string>

#include <gtest/gtest.h>

namespace {

// Checks the error table both by lookup through QOR_ErrorRow and by direct indexing of rErrMsgs.
// Selected codes are pinned with state and text, while the sequence of states is pinned for the
// whole table, so a shifted row is caught even where its text is not listed. Texts are compared
// byte for byte, which means that a changed spelling in the table fails here. The tests only read
// the table and can run in any order.
TEST(ErrorTable, RowsApplicationsDependOn) {
  struct Row {
    int code;
    const char *sqlstate;
    const char *text;
  };
  const Row rows[] = {
      {0, "", ""},
      {1, "IM001", "Driver does not support this function"},
      {8, "IM009", "Unable to load translation DLL"},
      {15, "S1000", "General error"},
      {16, "S1001", "Memory allocation failure"},
      {21, "S1009", "Invalid argument value"},
      {43, "S1C00", "Driver not capable"},
      {46, "01006", "Privilige not revoked"},
      {54, "08S01", "Communication link failure"},
      {56, "21S02", "Degree of derived table does not match colummn list"},
      {75, "01S02", "Option Value Changed"},
      {77, "IM904", "Specified Dynamic Interface Library Unavailable"},
      {84, "IM909", "No key columns found for table referenced by keyset driven cursor."},
      {95, "IM916", "Only SELECT statements are allowed during a read-only connection."},
      {97, "IM918", "Duplicate table name. Require owner qualifier to resolve."},
  };
  for (const Row &row : rows) {
    const ErrMsgRow *found = QOR_ErrorRow(row.code);
    // Must stop the test here, since the next two checks dereference the row.
    ASSERT_NE(found, nullptr) << row.code;
    EXPECT_STREQ(found->sqlstate, row.sqlstate) << row.code;
    EXPECT_STREQ(found->text, row.text) << row.code;
  }
}

TEST(ErrorTable, EveryRowHoldsItsState) {
  // Row by row, so that two neighbouring rows exchanged or one row dropped shows at once; the two
  // rows no part of the system reports are empty.
  const char *const states =
      " IM001 IM002 IM003 IM004 IM005 IM006 IM007 IM009 S0001 S0002 S0011 S0012 S0021 S0022"
      " S1000 S1001 S1002 S1003 S1004 S1008 S1009 S1010 S1012 S1015 S1090 S1091 S1092 S1093"
      " S1094 S1095 S1096 S1098 S1099 S1100 S1101 S1102 S1103 S1106 S1107 S1108 S1109 S1110"
      " S1C00 S1DE0 S1T00 01006 01S00 07001 07006 08001 08002 08003 08004 08S01 21S01 21S02"
      " 22001 22003 22005 22008 22012 22026 23000 24000 25000 28000 34000 37000 3C000 40001"
      " 42000 70100 IM901 IM902 01S02  IM904  01S05 IM906 01S01 IM907 IM908 IM909 IM910 IM911"
      " IM912 IM913 IM914 IM915 01S03 01S04 S1011 S1111 IM916 IM917 IM918";
  std::string joined;
  for (int code = 0; code < QOR_ERRMSG_ROWS; code++) {
    // A separator precedes each row after row 0, even an empty one. A row without a state
    // therefore shows as two blanks, as between 01S02 (75) and IM904 (77).
    if (code > 0) joined += ' ';
    joined += rErrMsgs[code].sqlstate;
  }
  EXPECT_EQ(joined, states);
}

TEST(ErrorTable, EveryUsedRowHasAFiveCharacterStateAndAText) {
  for (int code = 1; code < QOR_ERRMSG_ROWS; code++) {
    // These are the two empty rows; neither length check could hold for them.
    if (code == 76 || code == 78) continue;
    EXPECT_EQ(strlen(rErrMsgs[code].sqlstate), 5u) << code;
    EXPECT_GT(strlen(rErrMsgs[code].text), 0u) << code;
  }
}

TEST(ErrorTable, ClientAndAgentNamesShareOneTable) {
  // Compares addresses, not contents, so a second table with equal rows would fail.
  EXPECT_EQ(errmessages, &rErrMsgs[0]);
  EXPECT_EQ(QOR_ErrorRow(-1), nullptr);
  // 98 is the first code past the end, and -1 the last before the start.
  EXPECT_EQ(QOR_ErrorRow(98), nullptr);
}

}  // namespace
