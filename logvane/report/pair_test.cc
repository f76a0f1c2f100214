// End-to-end tests of lvreport's report-data pair: every section, drill-downs, the error-only
// run, an independent Python reader, the converter's arguments and a golden pair.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "logvane/common/test_support.h"
#include "logvane/report/test_env.h"

namespace {

// Runs lvreport from start to finish on small logs and checks the pair it leaves in the tmp
// folder: the .txt with the report data and the .toc that lists its sections. A test writes a log
// and settings under a run name, starts the program with that name, and then examines the files
// carrying it. Read hands both files to a Python script for a verdict, while Keys takes only the
// section names from the .toc. The converter is replaced by a script that notes its arguments, and
// the tests with special environments or signals fork their own child.
class PairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.InstallShippedConfig();
    // The child inherits this environment, so a value from the tester's shell must not reach it.
    unsetenv("STAND_ALONE");
    // The stub converter: records its arguments and whether the pair is there for it.
    std::string script =
        "#!/bin/sh\n"
        "ok=missing\n"
        "[ -f \"$LOGVANE_OUT/tmp/$1.txt\" ] && [ -f \"$LOGVANE_OUT/tmp/$1.toc\" ] && ok=pair\n"
        "printf '%s|' \"$0\" \"$@\" \"$ok\" > '" + env_.root() + "/converter.args'\n";
    std::string path = env_.home() + "cgi/convert.cgi";
    // The temporary stream closes at the end of the statement, so the script is complete before it
    // is made executable and run.
    std::ofstream(path) << script;
    chmod(path.c_str(), 0755);
  }

  // Waits at most 1200 times 25 ms, about 30 seconds, before killing the child. Callers get the
  // raw wait status and decode it themselves.
  int Run(const std::string& name) {
    pid_t child = fork();
    if (child == 0) {
      execl(LVREPORT_PATH, LVREPORT_PATH, name.c_str(), static_cast<char*>(nullptr));
      // Reached only if exec fails; _exit keeps the copied test process from running its exit
      // handlers a second time.
      _exit(127);
    }
    int status = 0;
    for (int i = 0; i < 1200; ++i) {
      if (waitpid(child, &status, WNOHANG) == child) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    ADD_FAILURE() << "lvreport did not end";
    return status;
  }

  // The Python reader's verdict on the pair of run name.
  std::string Read(const std::string& name) {
    std::vector<std::string> output;
    std::string script = lvtest::ReadFile(LOGVANE_REPORT_TESTDATA "/read_pair.py");
    // A failed script is reported here but does not end the test; without output the verdict is an
    // empty string, which matches none of the expected ones.
    EXPECT_TRUE(lvtest::RunPython(script, {env_.tmp() + name + ".toc", env_.tmp() + name + ".txt"},
                                  &output));
    return output.empty() ? std::string() : output[0];
  }

  std::vector<std::string> Keys(const std::string& name) {
    std::vector<std::string> keys;
    std::string toc = lvtest::ReadFile(env_.tmp() + name + ".toc");
    // Each line has to hold a tab and end with a newline. From "ReportTitle\t0\n" the key is
    // ReportTitle, and the next search starts behind the newline.
    for (size_t at = 0; at < toc.size();) {
      size_t tab = toc.find('\t', at);
      keys.push_back(toc.substr(at, tab - at));
      at = toc.find('\n', at) + 1;
    }
    return keys;
  }

  // The fixed default seed keeps the expected results the same from run to run.
  std::string Log(int lines, uint32_t seed = 5) {
    lvtest::GeneratorOptions options;
    options.lines = lines;
    options.seed = seed;
    options.max_step = 200;
    return env_.WriteLog("access.log", lvtest::GenerateLog(options));
  }

  lvtest::AnalyzerEnv env_;
};

TEST_F(PairTest, EverySectionOnGivesAReadablePairAndTheConverterItsArguments) {
  lvtest::Settings settings = lvtest::AllSectionsSettings(Log(3000), 1);
  // Returns as the layout in the converter's arguments below, where the closing "pair" shows that
  // both files existed when the converter ran.
  settings["ReportLayout"] = "full";
  env_.WriteSettings("all", settings);
  int status = Run("all");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Read("all"), "ok 35");
  std::vector<std::string> keys = Keys("all");
  // The title has to open the section list and Process has to close it.
  EXPECT_EQ(keys.front(), "ReportTitle");
  EXPECT_EQ(keys.back(), "Process");
  EXPECT_EQ(lvtest::ReadFile(env_.root() + "/converter.args"),
            env_.home() + "cgi/convert.cgi|all|report|full|pair|");
  EXPECT_NE(lvtest::ReadFile(env_.out() + "report.log").find("Processor time: "),
            std::string::npos);
}

TEST_F(PairTest, ErrorOnlyRun) {
  lvtest::Settings settings = lvtest::AllSectionsSettings(Log(100), 1);
  settings["StartDate"] = "1";
  settings["EndDate"] = "2";  // every entry falls outside
  env_.WriteSettings("none", settings);
  // A run in which no entry matches still counts as a success, with a pair made of the title
  // section alone.
  ASSERT_EQ(WEXITSTATUS(Run("none")), 0);
  EXPECT_EQ(lvtest::ReadFile(env_.tmp() + "none.toc"), "ReportTitle\t0\n");
  EXPECT_EQ(lvtest::ReadFile(env_.tmp() + "none.txt"),
            "None of the Entries in 'test logs' Matched Your Settings\n\n");
  EXPECT_EQ(Read("none"), "ok 1");
}

TEST_F(PairTest, DrillDownsByDomainVisitorAndStatus) {
  const std::string log = Log(2000);
  // The first three rows drill down by a different category each. The last one switches drilling
  // off but keeps a category and subset, which must then have no effect on the title.
  const struct {
    const char* drill;
    const char* category;
    const char* subset;
    const char* title_start;
  } runs[] = {{"1", "0", "remote.example", "Drill Down Report for Domain \t'remote.example'"},
              {"1", "1", "10.0.0.1", "Drill Down Report for Visitor \t'10.0.0.1'"},
              {"1", "6", "404", "Drill Down Report for Error \t'404 (Document Not Found)'"},
              {"0", "0", "x", "Access Report"}};
  int n = 0;
  for (const auto& run : runs) {
    lvtest::Settings settings = lvtest::AllSectionsSettings(log, 1);
    settings["Drill"] = run.drill;
    settings["DrillCategory"] = run.category;
    settings["DrillSubset"] = run.subset;
    // A name of its own for each run, drill0 to drill3, keeps the files of one from being taken
    // for those of another.
    std::string name = "drill" + std::to_string(n++);
    env_.WriteSettings(name, settings);
    ASSERT_EQ(WEXITSTATUS(Run(name)), 0) << name;
    std::string verdict = Read(name);
    // rfind with position 0 tests only the beginning of the string, so the number after "ok " is
    // left open.
    EXPECT_EQ(verdict.rfind("ok ", 0), 0u) << name << ": " << verdict;
    std::string text = lvtest::ReadFile(env_.tmp() + name + ".txt");
    EXPECT_EQ(text.rfind(run.title_start, 0), 0u) << name << ": " << text.substr(0, 80);
    std::vector<std::string> keys = Keys(name);
    bool has_status = std::find(keys.begin(), keys.end(), "Status") != keys.end();
    // The Status section must be present in the plain report and absent from each of the
    // drill-downs.
    EXPECT_EQ(has_status, std::string(run.drill) == "0") << name;
  }
}

TEST_F(PairTest, ControlBytesInLoggedURLsLeaveEverySectionWhole) {
  std::vector<std::string> lines;
  for (int i = 0; i < 20; ++i) {
    lines.push_back("10.0.0." + std::to_string(i % 4) +
                    " - - [01/Mar/2026:10:0" + std::to_string(i % 10) +
                    ":00 +0000] \"GET /a%0A%0Ab%09c.html HTTP/1.0\" 200 10 "
                    "\"http://r.example/%0A%0A\" \"Agent%0A/1\"\n");
  }
  std::string log = env_.WriteLog("evil.log", lines);
  env_.WriteSettings("evil", lvtest::AllSectionsSettings(log, 1));
  ASSERT_EQ(WEXITSTATUS(Run("evil")), 0);
  EXPECT_EQ(Read("evil").rfind("ok ", 0), 0u);
  // Tabs and newlines separate the pair's own columns and lines, so decoded ones must not get in.
  // Each becomes a blank: %0A%0A gives two between a and b, and %09 gives one between b and c.
  EXPECT_NE(lvtest::ReadFile(env_.tmp() + "evil.txt").find("\ta  b c.html\n"), std::string::npos);
}

TEST_F(PairTest, ConverterThatCannotRunKeepsThePair) {
  lvtest::Settings settings = lvtest::DefaultSettings(Log(50), 1);
  // Names a converter that SetUp did not create, so the failure comes only after the report data
  // is written.
  settings["ConverterApp"] = "absent.cgi";
  env_.WriteSettings("job", settings);
  int status = Run("job");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  // Compares just the beginning of the message, up to the path that could not be run.
  EXPECT_EQ(lvtest::ReadFile(env_.tmp() + "job.err").rfind("Can't run the converter:\n" +
                                                               env_.home() + "cgi/absent.cgi\n",
                                                           0),
            0u);
  struct stat info;
  // The finished pair and the run log must outlive the failure, unlike after a termination signal,
  // which removes the run's files.
  EXPECT_EQ(stat((env_.tmp() + "job.txt").c_str(), &info), 0);
  EXPECT_EQ(stat((env_.tmp() + "job.toc").c_str(), &info), 0);
  EXPECT_EQ(stat((env_.out() + "report.log").c_str(), &info), 0);
}

TEST_F(PairTest, MissingOutFolderShowsTheFatalTextOnStandardError) {
  env_.WriteSettings("job", lvtest::DefaultSettings(Log(10), 1));
  std::string out_file = env_.root() + "/stderr.txt";
  pid_t child = fork();
  if (child == 0) {
    // Set in the child only, so the test's own paths still point to the real folder. With no
    // folder to write to, the message has to appear on standard error.
    setenv("LOGVANE_OUT", (env_.root() + "/no-such-folder/").c_str(), 1);
    int fd = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The redirected descriptor survives exec, so whatever lvreport prints as an error lands in
    // stderr.txt.
    dup2(fd, STDERR_FILENO);
    execl(LVREPORT_PATH, LVREPORT_PATH, "job", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_NE(lvtest::ReadFile(out_file).find("Can't create temporary file"), std::string::npos);
}

TEST_F(PairTest, TerminationWhileTheResolverRunsRemovesTheRunFiles) {
  // A resolver that never answers: the signal comes between the title and the next section.
  std::string script = "#!/bin/sh\necho $$ > '" + env_.root() + "/lvip.pid'\nexec sleep 60\n";
  std::string path = env_.home() + "cgi/lvip.cgi";
  // The script's exec keeps its process id, so lvip.pid names the process that goes on sleeping.
  std::ofstream(path) << script;
  chmod(path.c_str(), 0755);
  lvtest::Settings settings = lvtest::DefaultSettings(Log(200), 1);
  settings["ResolveIP"] = "1";
  settings["IPConnect"] = "1";
  // Keeps the address database inside the test's own folder.
  setenv("LOGVANE_RIPDB", (env_.root() + "/ip.db").c_str(), 1);
  env_.WriteSettings("job", settings);
  // Run would wait for the end of the program, but here a signal has to be sent while it is
  // working.
  pid_t child = fork();
  if (child == 0) {
    execl(LVREPORT_PATH, LVREPORT_PATH, "job", static_cast<char*>(nullptr));
    _exit(127);
  }
  struct stat info;
  // Up to 400 tries at 25 ms, about 10 seconds, for the resolver to show that it has started.
  for (int i = 0; i < 400 && stat((env_.root() + "/lvip.pid").c_str(), &info) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // The shell creates lvip.pid before the number is in it, and std::stoi throws on an empty text.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  pid_t resolver = std::stoi(lvtest::ReadFile(env_.root() + "/lvip.pid"));
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  unsetenv("LOGVANE_RIPDB");
  // A normal exit with status 0 shows that SIGTERM was handled instead of ending the process
  // outright.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (const char* ending : {".pid", ".log", ".txt", ".toc", ".ip"}) {
    EXPECT_NE(stat((env_.tmp() + "job" + ending).c_str(), &info), 0) << ending;
  }
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    // Signal 0 delivers nothing and fails once the process no longer exists. The loop allows 100
    // tries at 20 ms, about 2 seconds.
    gone = kill(resolver, 0) != 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A resolver that is still there would otherwise sleep on after the test.
  if (!gone) kill(resolver, SIGKILL);
  EXPECT_TRUE(gone);
}

TEST_F(PairTest, GoldenPairs) {
  // A fixed log and settings give the same pair byte for byte; the chart and publisher tests
  // read these files. LOGVANE_UPDATE_GOLDEN=1 writes them anew.
  lvtest::GeneratorOptions options;
  options.lines = 1500;
  options.seed = 11;
  options.max_step = 300;
  std::string log = env_.WriteLog("golden.log", lvtest::GenerateLog(options));
  lvtest::Settings all = lvtest::AllSectionsSettings(log, 1);
  all["SiteName"] = "www.site.example";
  // Copied after SiteName is set, so the drill-down differs from the full report only in its three
  // Drill settings.
  lvtest::Settings drill = all;
  drill["Drill"] = "1";
  drill["DrillCategory"] = "1";
  drill["DrillSubset"] = "10.0.0.1";
  // Visitors merged by aliases and a second log older than the first, read after it: how
  // many visitors each day had must come out as if every visitor kept its own days.
  options.seed = 12;
  // Moves the start back by four days, 345600 seconds, so the second log begins before the first.
  options.start -= 4 * 86400;
  options.lines = 900;
  std::string older = env_.WriteLog("older.log", lvtest::GenerateLog(options));
  // The names go into one value separated by a newline, and the 2 has to agree with their number.
  lvtest::Settings aliased = lvtest::AllSectionsSettings(log + "\n" + older, 2);
  aliased["SiteName"] = "www.site.example";
  aliased["UserAliasesNum"] = "2";
  aliased["UserAliases"] = "10.0.0.*,office\n*.example*,outside\n";
  const char* update_flag = getenv("LOGVANE_UPDATE_GOLDEN");
  // Only the exact value "1" turns updating on; an unset or different value compares as usual.
  const bool update = update_flag != nullptr && std::string(update_flag) == "1";
  for (const auto& run : {std::make_pair(std::string("all"), all),
                          std::make_pair(std::string("drill"), drill),
                          std::make_pair(std::string("aliased"), aliased)}) {
    env_.WriteSettings(run.first, run.second);
    // A failed run ends the test here, before update mode could store its output as the new
    // reference.
    ASSERT_EQ(WEXITSTATUS(Run(run.first)), 0);
    for (const char* ending : {".txt", ".toc"}) {
      std::string made = lvtest::ReadFile(env_.tmp() + run.first + ending);
      std::string golden_path = std::string(LOGVANE_REPORT_TESTDATA) + "/golden/" + run.first + ending;
      // The stream closes with this statement, so the comparison below reads back the complete new
      // file. Binary mode keeps the bytes as they were made.
      if (update) std::ofstream(golden_path, std::ios::binary) << made;
      EXPECT_EQ(made, lvtest::ReadFile(golden_path)) << golden_path;
    }
  }
}

}  // namespace
