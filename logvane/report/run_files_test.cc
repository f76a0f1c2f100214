// Tests of the run files: path builders and their size protocol, creation, renaming and the
// clean-up.
#include "logvane/report/run_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "logvane/common/fatal_expect.h"
#include "logvane/common/test_support.h"
#include "logvane/report/test_env.h"

namespace {

// Drives the run-file helpers in the folders that env_ provides: paths are built, files are
// created, renamed and removed, and failures that end a run are matched by their message. The base
// name from StoreTmpBase and the name behind GetLastTmpName outlive a single call, so TearDown
// frees both; otherwise a later test in the same process could start with the names of an earlier
// one.
class RunFilesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    FreeTmpBase();
    FreeLastTmpName();
  }
  lvtest::AnalyzerEnv env_;
};

// A null or too small buffer makes a builder answer null and put the needed size, terminator
// included, in size. The caller then makes room and calls again; a buffer one byte short is still
// refused.
TEST_F(RunFilesTest, SizeProtocol) {
  size_t size = 0;
  EXPECT_EQ(GetTmpPath(nullptr, &size, "b", ".log"), nullptr);
  const std::string expected = env_.tmp() + "b.log";
  EXPECT_EQ(size, expected.size() + 1);
  std::string buffer(size - 1, '\0');
  size_t small = size - 1;
  EXPECT_EQ(GetTmpPath(&buffer[0], &small, "b", ".log"), nullptr);
  EXPECT_EQ(small, size);
  std::string room(size, '\0');
  EXPECT_STREQ(GetTmpPath(&room[0], &size, "b", ".log"), expected.c_str());
  // The size tells a null base from a short buffer: it drops from 99 to 0.
  size = 99;
  EXPECT_EQ(GetTmpPath(nullptr, &size, nullptr, ".log"), nullptr);
  EXPECT_EQ(size, 0u);
  size = 0;
  GetOutPath(nullptr, &size, "report", ".log");
  EXPECT_EQ(size, env_.out().size() + strlen("report.log") + 1);
  // A name of 600 characters cannot fit in 512 bytes, and the size reported back is enough for the
  // second call.
  std::string program(600, 'p');
  char path[512];
  size = sizeof path;
  EXPECT_EQ(GetCommandPath(path, &size, program.c_str()), nullptr);
  EXPECT_EQ(size, env_.home().size() + program.size() + 5);
  std::string bigger(size, '\0');
  EXPECT_NE(GetCommandPath(&bigger[0], &size, program.c_str()), nullptr);
}

TEST_F(RunFilesTest, CreateRenameAndRemove) {
  StoreTmpBase("base");
  FILE* file = LVCreateTmpFile(".log");
  ASSERT_NE(file, nullptr);
  fputs("run log\n", file);
  fclose(file);
  EXPECT_EQ(std::string(GetLastTmpName()), env_.tmp() + "base.log");
  RenameTmpFile(".log", "published");
  EXPECT_EQ(lvtest::ReadFile(env_.out() + "published.log"), "run log\n");
  FILE* pid = LVCreateTmpFile(".pid");
  fclose(pid);
  RemoveTmpFile(".pid");
  struct stat info;
  EXPECT_NE(stat((env_.tmp() + "base.pid").c_str(), &info), 0);
  EXPECT_EQ(IsPlainName("name"), 1);
  EXPECT_EQ(IsPlainName("a/b"), 0);
  EXPECT_EQ(IsPlainName(".."), 0);
  EXPECT_EQ(IsPlainName(""), 0);
}

TEST_F(RunFilesTest, RunFilesAreNeverOpenedThroughASymlink) {
  std::string victim = env_.WriteFile("victim", "keep me\n");
  // The link sits where base.log is to be created, so an open that followed it would write into
  // victim.
  ASSERT_EQ(symlink(victim.c_str(), (env_.tmp() + "base.log").c_str()), 0);
  EXPECT_FATAL(
      {
        StoreTmpBase("base");
        LVCreateTmpFile(".log");
      },
      "\nFile Error:\nCan't create temporary file " + env_.tmp() + "base.log\n");
  EXPECT_EQ(lvtest::ReadFile(victim), "keep me\n");
}

TEST_F(RunFilesTest, FatalErrors) {
  // Runs while no base name is stored; creation needs one before any ending can be added.
  EXPECT_FATAL(LVCreateTmpFile(".log"),
               "\nLogvane Error:\nInvalid argument(s) to function:\nCreateTmpFile");
  EXPECT_FATAL(RenameTmpFile(".log", nullptr),
               "\nLogvane Error:\nInvalid argument(s) to function:\nRenameTmpFile");
  EXPECT_FATAL(
      {
        StoreTmpBase("base");
        RenameTmpFile(".nothing", "x");
      },
      "Can't rename file:\n" + env_.tmp() + "base.nothing\n" + env_.out() + "x.nothing\n");
  EXPECT_FATAL(StoreTmpBase(nullptr),
               "\nLogvane Error:\nInvalid argument(s) to function:\nStoreTmpBase");
}

}  // namespace
