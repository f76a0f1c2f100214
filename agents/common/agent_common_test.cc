// Tests of the shared driver routines: queue order and keep flag, texts for the client, templates.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "agents/common/agent_common.h"

namespace {

// Checks the shared driver routines by calling them directly on local objects, with no driver or
// database behind them. The queue tests fill an ErrorMsgQ and read it back through AC_ErrInfo,
// which empties the queue and hands over allocated texts for ErrInfo_Done to release. Text shows a
// NULL entry as "(none)", so a missing text can be compared like the others. The remaining tests
// check fixed answer codes and who owns the memory that comes back.
std::string Text(const ErrInfo &info, unsigned i) {
  return info.texts[i] != nullptr ? info.texts[i] : "(none)";
}

TEST(ErrorQueue, WithoutKeepFlagEachErrorReplacesTheQueue) {
  ErrorMsgQ queue{};
  SetQORErrorMsg(&queue, 10);
  // keep is zero here, so this call frees the message of code 10 before it queues its own.
  SetQORErrorMsg(&queue, 61);
  ErrInfo info{};
  ASSERT_EQ(AC_ErrInfo(&queue, "[Db]%s[SQLSTATE:%s]", &info), 0);
  ASSERT_EQ(info.count, 1u);
  EXPECT_EQ(Text(info, 0), std::string("[Db]") + rErrMsgs[61].text + "[SQLSTATE:22012]");
  EXPECT_EQ(queue.first, nullptr);
  ErrInfo_Done(&info);
}

TEST(ErrorQueue, KeepFlagStacksInOrderAndFirstNativeErrorWins) {
  ErrorMsgQ queue{};
  queue.keep = 1;
  QErrorMsg(&queue, ErrMsgCreateText("first", 942, "S0002"));
  QErrorMsg(&queue, ErrMsgCreateText("", 7, "S1000"));  // an empty text gives no entry
  SetQORErrorMsg(&queue, 16);
  ErrInfo info{};
  ASSERT_EQ(AC_ErrInfo(&queue, "[Db]%s[SQLSTATE:%s]", &info), 0);
  // The message with the empty text still counts, so the third message stays at index 2.
  ASSERT_EQ(info.count, 3u);
  // The native error is taken from the head of the queue: 942 is reported, the 7 behind it is not.
  EXPECT_EQ(info.native_error, 942);
  EXPECT_EQ(Text(info, 0), "[Db]first[SQLSTATE:S0002]");
  EXPECT_EQ(Text(info, 1), "(none)");
  EXPECT_EQ(Text(info, 2), "[Db]Memory allocation failure[SQLSTATE:S1001]");
  // AC_ErrInfo overwrites the fields without freeing them, so these texts must go before info is
  // used again.
  ErrInfo_Done(&info);
  // The queue is empty now: a second hand-out has nothing.
  ASSERT_EQ(AC_ErrInfo(&queue, "%s%s", &info), 0);
  EXPECT_EQ(info.count, 0u);
  EXPECT_EQ(info.texts, nullptr);
}

TEST(ErrorQueue, LongTextsAreCutAndUnknownCodesAreGeneralErrors) {
  ErrorMsg *m = ErrMsgCreateText(std::string(400, 'x').c_str(), 0, "S1000");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::string(m->text).size(), 255u);
  // This message was never queued, so no flush would free it.
  free(m);
  m = ErrMsgCreate(500);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->sqlstate, "S1000");
  free(m);
  SetQORErrorMsg(nullptr, 15);  // no queue: nothing happens
  QErrorMsg(nullptr, nullptr);
  FlushErrorMsgQ(nullptr);
}

TEST(Templates, ExecuteNMoreResultsAndConversionTable) {
  int record = 0;
  EXPECT_EQ(AC_ExecuteN(&record), 43);
  EXPECT_EQ(AC_ExecuteN(nullptr), 21);
  EXPECT_EQ(AC_MoreResults(&record), 73);
  EXPECT_EQ(AC_MoreResults(nullptr), 21);
  static const ParameterConversion rows[2] = {{1, 100, 0x1}, {5, 0, 0x2}};
  OpTable table{};
  table.kind = 2;
  EXPECT_EQ(AC_GetOpTable(&record, &table, rows, 2), 43);
  table.kind = 1;
  EXPECT_EQ(AC_GetOpTable(nullptr, &table, rows, 2), 21);
  EXPECT_EQ(AC_GetOpTable(&record, nullptr, rows, 2), 21);
  ASSERT_EQ(AC_GetOpTable(&record, &table, rows, 2), 0);
  EXPECT_EQ(table.count, 2u);
  // The same pointer comes back: the table borrows the static rows, and there is nothing to free.
  EXPECT_EQ(table.rows, rows);
}

TEST(Templates, DescriptionCopiesAreDeep) {
  Coldesc source[2] = {};
  strcpy(source[0].name, "ID");
  source[0].sqltype = 4;
  source[1].aux_text[2] = const_cast<char *>("table");
  uns16 count = 0;
  Coldesc *copy = nullptr;
  ASSERT_EQ(AC_CopyDescriptions(source, 2, &count, &copy), 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(count, 2);
  EXPECT_STREQ(copy[0].name, "ID");
  EXPECT_EQ(copy[0].sqltype, 4);
  ASSERT_NE(copy[1].aux_text[2], nullptr);
  // A different pointer with equal text shows that the text was duplicated, not shared with
  // source.
  EXPECT_NE(copy[1].aux_text[2], source[1].aux_text[2]);
  EXPECT_STREQ(copy[1].aux_text[2], "table");
  // Index 2 of the second record is the one text set, so this and the array are all the copy owns.
  free(copy[1].aux_text[2]);
  free(copy);
  // Only the count is asked.
  ASSERT_EQ(AC_CopyDescriptions(source, 2, &count, nullptr), 0);
  EXPECT_EQ(count, 2);
  // No descriptions: an empty (one-record) array, so the caller still gets an array.
  ASSERT_EQ(AC_CopyDescriptions(nullptr, 0, &count, &copy), 0);
  EXPECT_EQ(count, 0);
  free(copy);
}

}  // namespace
