// Tests of the message formatter, the run-log writer and the fatal exit.
#include "logvane/common/error_output.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "logvane/common/fatal_expect.h"
#include "logvane/common/test_support.h"

namespace {

// Formats through PrintError into a string; answers the conversion count.
int Format(std::string* out, const char* format, ...) {
  char* data = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&data, &size);
  va_list args;
  va_start(args, format);
  int conversions = PrintError(stream, format, args);
  va_end(args);
  // open_memstream sets data and size only on a flush or close, so the stream is closed before
  // they are read; the buffer then belongs to this function, which frees it.
  fclose(stream);
  out->assign(data, size);
  free(data);
  return conversions;
}

TEST(PrintError, RecognisesOnlyDecimalFloatAndString) {
  std::string out;
  EXPECT_EQ(Format(&out, "%d items in %s", 3, "table"), 2);
  EXPECT_EQ(out, "3 items in table");
  EXPECT_EQ(Format(&out, "%d|%d", -1, 2147483647), 2);
  EXPECT_EQ(out, "-1|2147483647");
  EXPECT_EQ(Format(&out, "%f sec", 1.5), 1);
  EXPECT_EQ(out, "1.500000 sec");
  // Any other letter is written as itself and takes no argument, so %lu becomes "lu".
  EXPECT_EQ(Format(&out, "%lu kb %s", "x"), 1);
  EXPECT_EQ(out, "lu kb x");
  // The character after % is a blank here, so the blank is written as itself and only the %
  // disappears.
  EXPECT_EQ(Format(&out, "100% sure"), 0);
  EXPECT_EQ(out, "100 sure");
  // The second % is the unknown conversion and is written; the d after it is then ordinary text,
  // so no argument is read although none was passed.
  EXPECT_EQ(Format(&out, "%%d"), 0);
  EXPECT_EQ(out, "%d");
  // A % followed by the terminating NUL returns at once, and the text already written stays.
  EXPECT_EQ(Format(&out, "cut %"), 0);
  EXPECT_EQ(out, "cut ");
  // A null string still uses up its argument and counts as a conversion, hence 1.
  EXPECT_EQ(Format(&out, "%s", static_cast<const char*>(nullptr)), 1);
  EXPECT_EQ(out, "(null)");
}

TEST(LVLog, WritesOnlyWithStreamAndFormat) {
  EXPECT_EQ(LVLog(nullptr, "Alias #%d:\n", 1), 0);
  char* data = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&data, &size);
  // This call must leave the stream untouched: the comparison at the end expects the text of the
  // third call alone.
  EXPECT_EQ(LVLog(stream, nullptr), 0);
  EXPECT_EQ(LVLog(stream, "Alias #%d:\n\t%s\n", 7, "host"), 0);
  fclose(stream);
  EXPECT_EQ(std::string(data, size), "Alias #7:\n\thost\n");
  free(data);
}

// The .err file is compared as a whole, so a "Logvane halted:" heading in it would fail these
// cases.
TEST(ExitWithErrorDeathTest, WritesErrFileWithoutHeadingAndExits255) {
  EXPECT_FATAL(ExitWithError(LV_BAD_ARGUMENT "%s", "HLookUp"),
               "\nLogvane Error:\nInvalid argument(s) to function:\nHLookUp");
  EXPECT_FATAL(ExitWithError(LV_OUT_OF_MEMORY "%d bytes for a list in NewList", 16),
               "\nLogvane Error:\nOut of memory trying to allocate\n16 bytes for a list in NewList");
}

// STAND_ALONE is set inside the death-test statement, so it changes the child's environment and
// not that of later tests. The pattern wants the clean-up mark straight after the message, which
// fixes the order: message first, then CleanUp(1).
TEST(ExitWithErrorDeathTest, StandAloneWritesHeadingAndMessageToStandardError) {
  const std::string folder = lvtest::MakeTempFolder();
  lvtest::SetTmpFolder(folder);
  EXPECT_EXIT(
      {
        setenv("STAND_ALONE", "1", 1);
        ExitWithError("\nFile Error:\nCan't open %s for reading", "/x/y");
      },
      ::testing::ExitedWithCode(255),
      "^Logvane halted:\n\nFile Error:\nCan't open /x/y for reading\\[clean-up 1\\]");
  // Nothing goes to the .err file when the message went to standard error.
  EXPECT_EQ(lvtest::ReadFile(lvtest::TmpFilePath(".err")), "");
  // The folder setting outlives the test, so it is reset before the folder it names is removed.
  lvtest::SetTmpFolder("");
  lvtest::RemoveTree(folder);
}

// The pattern is anchored at both ends: standard error may hold the clean-up mark and nothing
// else, so a lost message is not sent there instead.
TEST(ExitWithErrorDeathTest, LostErrFileStillCleansUpAndExits) {
  lvtest::SetTmpFolder("");
  EXPECT_EXIT(
      {
        unsetenv("STAND_ALONE");
        ExitWithError("Form Error: must use the POST method\n");
      },
      ::testing::ExitedWithCode(255), "^\\[clean-up 1\\]\n$");
  // A null format skips the choice of output altogether and goes straight to the clean-up.
  EXPECT_EXIT(ExitWithError(nullptr), ::testing::ExitedWithCode(255), "^\\[clean-up 1\\]\n$");
}

// Runs as the clean-up hook, when the phase is already kCleaningUp; the nested call therefore
// skips both the message and CleanUp and goes directly to exit.
void FailInsideCleanUp() { ExitWithError("second failure"); }

TEST(ExitWithErrorDeathTest, FatalErrorInsideTheCleanUpEndsAtOnce) {
  lvtest::SetCleanUpHook(FailInsideCleanUp);
  const std::string folder = lvtest::MakeTempFolder();
  lvtest::SetTmpFolder(folder);
  // The clean-up runs once; the second failure neither loops nor replaces the first message.
  EXPECT_EXIT(
      {
        unsetenv("STAND_ALONE");
        ExitWithError("first failure");
      },
      ::testing::ExitedWithCode(255), "^\\[clean-up 1\\]\n$");
  // The first message was written and its file closed before the clean-up began, so the nested
  // failure cannot touch it.
  EXPECT_EQ(lvtest::ReadFile(lvtest::TmpFilePath(".err")), "first failure");
  lvtest::SetCleanUpHook(nullptr);
  lvtest::SetTmpFolder("");
  lvtest::RemoveTree(folder);
}

// Runs while the phase is kWritingMessage: the nested call skips its own message, does the
// clean-up and exits, so the outer call never resumes.
void FailToCreateTmpFile() { ExitWithError("\nFile Error:\nCan't create temporary file %s\n", "x"); }

TEST(ExitWithErrorDeathTest, FatalErrorWhileWritingTheMessageStillCleansUp) {
  lvtest::SetCreateTmpFileHook(FailToCreateTmpFile);
  // The .err file cannot be made: the message is lost, but the clean-up runs once.
  EXPECT_EXIT(
      {
        unsetenv("STAND_ALONE");
        ExitWithError("first failure");
      },
      ::testing::ExitedWithCode(255), "^\\[clean-up 1\\]\n$");
  lvtest::SetCreateTmpFileHook(nullptr);
}

}  // namespace
