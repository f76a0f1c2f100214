// Tests of the shared SQLSTATE and message table.
#include "share/errors.h"

#include <string.h>

#include <gtest/gtest.h>

namespace {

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
    ASSERT_NE(found, nullptr) << row.code;
    EXPECT_STREQ(found->sqlstate, row.sqlstate) << row.code;
    EXPECT_STREQ(found->text, row.text) << row.code;
  }
}

TEST(ErrorTable, EveryUsedRowHasAFiveCharacterStateAndAText) {
  for (int code = 1; code < QOR_ERRMSG_ROWS; code++) {
    if (code == 76 || code == 78) continue;
    EXPECT_EQ(strlen(rErrMsgs[code].sqlstate), 5u) << code;
    EXPECT_GT(strlen(rErrMsgs[code].text), 0u) << code;
  }
}

TEST(ErrorTable, ClientAndAgentNamesShareOneTable) {
  EXPECT_EQ(errmessages, &rErrMsgs[0]);
  EXPECT_EQ(QOR_ErrorRow(-1), nullptr);
  EXPECT_EQ(QOR_ErrorRow(98), nullptr);
}

}  // namespace
