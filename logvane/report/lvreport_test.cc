// Process tests of lvreport: a whole run ending in the converter, fatal errors and their
// .err file, and termination signals while reading and while decompressing.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "logvane/common/test_support.h"
#include "logvane/report/test_env.h"

namespace {

// Runs the real lvreport program as a child process and judges it by its exit status and the files
// it leaves. SetUp installs the shipped configuration and a shell script in place of the
// converter, which records how it was called. A test writes its log and settings, calls Start, and
// collects the raw status with Wait. The two signal tests first wait for a file that shows how far
// the run has come, and only then send SIGTERM.
class LvreportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.InstallShippedConfig();
    // Children inherit this process's environment, so a value set in the tester's shell would
    // otherwise reach lvreport.
    unsetenv("STAND_ALONE");
    std::string converter = env_.home() + "cgi/convert.cgi";
    // The shell's printf repeats its format for each argument, so the file holds the script's own
    // path and then each argument, each followed by '|'.
    std::string script = "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > '" + env_.root() +
                         "/converter.args'\nexit 0\n";
    lvtest::WriteSettingsForm(env_.root() + "/unused", {});
    FILE* file = fopen(converter.c_str(), "w");
    fputs(script.c_str(), file);
    fclose(file);
    // fopen creates the script without execute permission, and lvreport could not run it.
    chmod(converter.c_str(), 0755);
  }

  pid_t Start(const std::string& argument) {
    pid_t child = fork();
    if (child == 0) {
      execl(LVREPORT_PATH, LVREPORT_PATH, argument.c_str(), static_cast<char*>(nullptr));
      // Reached only when exec fails. _exit skips the exit handlers and stdio buffers copied from
      // the test process, and 127 differs from the 0 and 255 the tests expect.
      _exit(127);
    }
    return child;
  }
  // Polls 600 times at 50 ms, about 30 seconds, then kills and reaps the child. The result is the
  // raw wait status, to be read with WIFEXITED and WEXITSTATUS.
  int Wait(pid_t child) {
    int status = 0;
    // Bounded: a run that hangs fails the test instead of the suite.
    for (int i = 0; i < 600; ++i) {
      if (waitpid(child, &status, WNOHANG) == child) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    ADD_FAILURE() << "lvreport did not end";
    return status;
  }
  bool Exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
  }
  // Gives up after 200 tries at 25 ms, about 5 seconds.
  bool WaitFor(const std::string& path) {
    for (int i = 0; i < 200; ++i) {
      if (Exists(path)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  std::vector<std::string> Lines(int n) {
    lvtest::GeneratorOptions options;
    options.lines = n;
    return lvtest::GenerateLog(options);
  }
  lvtest::AnalyzerEnv env_;
};

TEST_F(LvreportTest, WholeRunEndsInTheConverter) {
  std::string log = env_.WriteLog("access.log", Lines(500));
  lvtest::Settings settings = lvtest::DefaultSettings(log, 1);
  // The layout comes back below as the converter's last argument.
  settings["ReportLayout"] = "brief";
  env_.WriteSettings("job", settings);
  int status = Wait(Start("job 12345"));  // the argument is cut at its last blank
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(lvtest::ReadFile(env_.root() + "/converter.args"),
            env_.home() + "cgi/convert.cgi|job|report|brief|");
  std::string run_log = lvtest::ReadFile(env_.out() + "report.log");
  EXPECT_NE(run_log.find("Parse format for file '" + log + "'"), std::string::npos);
  EXPECT_NE(run_log.find("Total memory allocated: "), std::string::npos);
  EXPECT_TRUE(Exists(env_.tmp() + "job.txt"));
  EXPECT_TRUE(Exists(env_.tmp() + "job.toc"));
  // The pid file has to go once the run is over, while the .txt and .toc stay for the converter.
  EXPECT_FALSE(Exists(env_.tmp() + "job.pid"));
}

TEST_F(LvreportTest, FatalErrorsLandInTheErrFile) {
  lvtest::Settings settings = lvtest::DefaultSettings("x.log", 1);
  // Without this field the settings file is readable but incomplete, so the run fails while
  // reading its settings.
  settings.erase("LogNames");
  env_.WriteSettings("job", settings);
  int status = Wait(Start("job"));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_EQ(lvtest::ReadFile(env_.tmp() + "job.err"),
            "Form Error:\nno field named 'LogNames' was found in GetFormValue\n");
  for (const char* ending : {".pid", ".log", ".txt", ".toc"}) {
    EXPECT_FALSE(Exists(env_.tmp() + "job" + ending)) << ending;
  }
  // A settings name that would leave the tmp folder is refused before anything is made.
  status = Wait(Start("../job"));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_EQ(env_.TmpFiles().size(), 2u);  // the settings and the .err of the first run
}

TEST_F(LvreportTest, NoArgumentPrintsUsageAndTouchesNothing) {
  // Start always passes an argument, so this test forks by itself.
  pid_t child = fork();
  if (child == 0) {
    int null_fd = open("/dev/null", O_WRONLY);
    // Keeps the usage text out of the test's own output.
    dup2(null_fd, STDERR_FILENO);
    execl(LVREPORT_PATH, LVREPORT_PATH, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = Wait(child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_TRUE(env_.TmpFiles().empty());
}

TEST_F(LvreportTest, TerminationWhileReadingRemovesTheRunFiles) {
  std::string fifo = env_.root() + "/live.log";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // Opening a FIFO for reading and writing does not wait for a partner on Linux, and the write end
  // held here keeps lvreport from seeing the end of the log.
  int writer = open(fifo.c_str(), O_RDWR);  // keeps the log open and never ends it
  ASSERT_GE(writer, 0);
  for (const std::string& line : Lines(50)) {
    // Nothing reads the FIFO yet, so the lines have to fit into the pipe's buffer or this write
    // would block.
    ASSERT_EQ(write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  env_.WriteSettings("job", lvtest::DefaultSettings(fifo, 1));
  pid_t child = Start("job");
  // The .toc shows that the run has created its files, so their absence later means they were
  // removed.
  ASSERT_TRUE(WaitFor(env_.tmp() + "job.toc"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // into the blocked read
  kill(child, SIGTERM);
  int status = Wait(child);
  close(writer);
  // A normal exit shows that lvreport handled SIGTERM; the default action would have ended it by
  // the signal.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (const char* ending : {".pid", ".log", ".txt", ".toc"}) {
    EXPECT_FALSE(Exists(env_.tmp() + "job" + ending)) << ending;
  }
}

TEST_F(LvreportTest, TerminationWhileDecompressingStopsTheChild) {
  // A decompressor that never finishes, and tells its process id.
  std::string tools = env_.root() + "/tools/";
  mkdir(tools.c_str(), 0755);
  std::string fake = tools + "gunzip";
  FILE* file = fopen(fake.c_str(), "w");
  // exec keeps the shell's process id, so the number written is also that of the sleep.
  fprintf(file, "#!/bin/sh\necho $$ > '%s/gunzip.pid'\nexec sleep 60\n", env_.root().c_str());
  fclose(file);
  chmod(fake.c_str(), 0755);
  setenv("COMPRESS_HOME", tools.c_str(), 1);
  std::string log = env_.WriteFile("slow.log.gz", "not read");
  env_.WriteSettings("job", lvtest::DefaultSettings(log, 1));
  pid_t child = Start("job");
  // The child took its copy of the environment at the fork, so removing the variable here affects
  // only later tests.
  unsetenv("COMPRESS_HOME");
  ASSERT_TRUE(WaitFor(env_.root() + "/gunzip.pid"));
  // The shell creates gunzip.pid before echo fills it; the pause lets the number arrive before it
  // is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  pid_t decompressor = std::stoi(lvtest::ReadFile(env_.root() + "/gunzip.pid"));
  kill(child, SIGTERM);
  int status = Wait(child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The decompressor was stopped and reaped by lvreport: no such process is left.
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    // Signal 0 only asks whether the process exists. It still succeeds for a child that ended but
    // was not reaped, so ESRCH proves both.
    gone = kill(decompressor, 0) != 0 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Leaves no sleep running for up to a minute when the check fails.
  if (!gone) kill(decompressor, SIGKILL);
  EXPECT_TRUE(gone);
  for (const std::string& name : env_.TmpFiles()) {
    EXPECT_EQ(name.find(".uncompressed."), std::string::npos) << name;
    EXPECT_EQ(name.find(".pid"), std::string::npos) << name;
  }
}

}  // namespace
