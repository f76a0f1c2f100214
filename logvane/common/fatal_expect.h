// EXPECT_FATAL: a death test for the web-log programs' fatal exit, checking the exit status,
// that the clean-up ran, and the message left in the run's .err file.
#ifndef LOGVANE_COMMON_FATAL_EXPECT_H_
#define LOGVANE_COMMON_FATAL_EXPECT_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "logvane/common/test_support.h"

// Runs statement in a child process with STAND_ALONE unset and the run's temporary files in a
// fresh folder; the child must exit with status 255 after CleanUp(1), leaving exactly message
// in its .err file.
#define EXPECT_FATAL(statement, message)                                              \
  do {                                                                                \
    const std::string fatal_folder_ = lvtest::MakeTempFolder();                       \
    lvtest::SetTmpFolder(fatal_folder_);                                              \
    EXPECT_EXIT(                                                                      \
        {                                                                             \
          unsetenv("STAND_ALONE");                                                    \
          statement;                                                                  \
        },                                                                            \
        ::testing::ExitedWithCode(255), "\\[clean-up 1\\]");                          \
    EXPECT_EQ(lvtest::ReadFile(lvtest::TmpFilePath(".err")), std::string(message));   \
    lvtest::SetTmpFolder("");                                                         \
    lvtest::RemoveTree(fatal_folder_);                                                \
  } while (0)

#endif  // LOGVANE_COMMON_FATAL_EXPECT_H_
