// Tests of the batch host-name resolver: the program against a private resolver with getent
// as the oracle, its files, exit statuses, signals and descriptor shortage.
#include "logvane/tools/lvip.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "logvane/common/test_support.h"
#include "logvane/tools/tools_test_support.h"

namespace {

using lvtools::ListFolder;
using lvtools::RunInResolverNamespace;
using lvtools::SplitLines;
using lvtools::WriteFile;
using lvtest::ReadFile;

class LvipTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = lvtest::MakeTempFolder(); }
  void TearDown() override { lvtest::RemoveTree(folder_); }

  // Runs lvip in this process on folder_/run.ip with two tasks; its resolver probe is pointed at
  // a listener on loopback for the run.
  int RunInProcess() {
    lvtools::ProbeListener probe;
    setenv(LVIP_PROBE_HOSTS_ENV, "127.0.0.1", 1);
    setenv(LVIP_PROBE_PORT_ENV, std::to_string(probe.port()).c_str(), 1);
    std::string path = folder_ + "/run.ip";
    char* argv[] = {const_cast<char*>("lvip"), &path[0], const_cast<char*>("2"), nullptr};
    int status = LvipMain(3, argv);
    unsetenv(LVIP_PROBE_HOSTS_ENV);
    unsetenv(LVIP_PROBE_PORT_ENV);
    return status;
  }

  std::string folder_;
};

// A hosts file of count addresses 10.1.x.y, every tenth one left out, and the request lines.
struct Fixture {
  std::string hosts = "127.0.0.1 localhost probe.test\n";
  std::vector<std::string> lines;
  std::map<std::string, std::string> names;  // address -> name, when listed
};

Fixture MakeFixture(int count) {
  Fixture fixture;
  for (int i = 1; i <= count; ++i) {
    std::string address = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    if (i % 10 != 3) {
      std::string name = "host-" + std::to_string(i) + ".example.test";
      fixture.hosts += address + " " + name + " alias-" + std::to_string(i) + "\n";
      fixture.names[address] = name;
    }
    fixture.lines.push_back(std::to_string(i) + "\t" + address);
  }
  return fixture;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(LvipNames, BaseNameCutsAtTheLastDotOfThePath) {
  const std::pair<const char*, const char*> cases[] = {
      {"/tmp/run42.ip", "/tmp/run42"},
      {"/data.old/list", "/data"},
      {"list", "list"},
      {"a.b.c", "a.b"},
      {".ip", ""},
  };
  for (const auto& [path, base] : cases) {
    char* got = LvipBaseName(path);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, base) << path;
    free(got);
  }
}

TEST(LvipNames, TaskCountIsReadOnlyWithExactlyTwoArguments) {
  struct Case {
    std::vector<std::string> args;
    int count;
  } cases[] = {
      {{"lvip", "f"}, 8},
      {{"lvip", "f", "1"}, 1},
      {{"lvip", "f", "3"}, 3},
      {{"lvip", "f", "3", "x"}, 8},
      {{"lvip", "f", "0"}, 8},
      {{"lvip", "f", "-4"}, 8},
      {{"lvip", "f", "junk"}, 8},
      {{"lvip", "f", "100000"}, LVIP_MAX_TASKS},
  };
  for (Case& c : cases) {
    std::vector<char*> argv;
    for (std::string& a : c.args) argv.push_back(&a[0]);
    EXPECT_EQ(LvipTaskCount(static_cast<int>(argv.size()), argv.data()), c.count)
        << c.args.size() << " arguments";
  }
}

TEST_F(LvipTest, ProcessIdFileGetsOurIdAndLosesItAgain) {
  const std::string base = folder_ + "/run";
  const std::string pid = std::to_string(getpid());
  struct Case {
    std::string before, during, after;
  } cases[] = {
      {"4242", "4242\t" + pid, "4242"},
      {"", "\t" + pid, ""},
      {"4242\t77\nsecond\tline\n", "4242\t77\nsecond\tline\n\t" + pid, "4242"},
      {"4242\nno tab here\n", "4242\nno tab here\n\t" + pid, "4242\nno tab here\n\t" + pid},
  };
  for (const Case& c : cases) {
    WriteFile(base + ".pid", c.before);
    LvipAddPIDToFile(base.c_str());
    EXPECT_EQ(ReadFile(base + ".pid"), c.during);
    LvipRemovePIDFromFile(base.c_str());
    EXPECT_EQ(ReadFile(base + ".pid"), c.after);
  }
  // A missing file is created by the start and left alone by a restore without a tab.
  unlink((base + ".pid").c_str());
  LvipRemovePIDFromFile(base.c_str());
  EXPECT_FALSE(lvtools::Exists(base + ".pid"));
  LvipAddPIDToFile(base.c_str());
  EXPECT_EQ(ReadFile(base + ".pid"), "\t" + pid);
}

TEST_F(LvipTest, ExitStatusesOfTheStart) {
  lvtools::ProbeListener probe;
  const std::map<std::string, std::string> network = {
      {LVIP_PROBE_HOSTS_ENV, "127.0.0.1"}, {LVIP_PROBE_PORT_ENV, std::to_string(probe.port())}};
  // A port nobody listens on: bind one, note it, close it.
  lvtools::ProbeListener* gone = new lvtools::ProbeListener;
  const std::string closed_port = std::to_string(gone->port());
  delete gone;
  WriteFile(folder_ + "/req.ip", "");
  mkdir((folder_ + "/dir.rip").c_str(), 0700);
  WriteFile(folder_ + "/dir.ip", "1\t10.0.0.1\n");
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
  } cases[] = {
      {{LVIP_PROGRAM}, network, 255},                                  // -1
      {{LVIP_PROGRAM, folder_ + "/req.ip"},
       {{LVIP_PROBE_HOSTS_ENV, "127.0.0.1"}, {LVIP_PROBE_PORT_ENV, closed_port}},
       252},                                                            // -4
      {{LVIP_PROGRAM, folder_ + "/missing.ip"}, network, 236},          // -20
      {{LVIP_PROGRAM, folder_ + "/dir.ip"}, network, EISDIR},           // errno
  };
  for (const Case& c : cases) {
    lvtools::RunResult result = lvtools::Run(c.args, c.env);
    EXPECT_EQ(result.status, c.status) << c.args.back();
    EXPECT_EQ(result.out, "");
  }
  // The failed start leaves the request alone and makes no result file.
  EXPECT_EQ(ReadFile(folder_ + "/dir.ip"), "1\t10.0.0.1\n");
  EXPECT_FALSE(lvtools::Exists(folder_ + "/missing.rip"));
}

TEST_F(LvipTest, EmptyRequestInAFolderWithADotIsAnsweredBesideTheFolder) {
  lvtools::ProbeListener probe;
  const std::string data_old = folder_ + "/data.old";
  mkdir(data_old.c_str(), 0700);
  WriteFile(data_old + "/list", "");
  WriteFile(folder_ + "/data.pid", "4242");
  lvtools::RunResult result =
      lvtools::Run({LVIP_PROGRAM, data_old + "/list", "2"},
          {{LVIP_PROBE_HOSTS_ENV, "127.0.0.1"}, {LVIP_PROBE_PORT_ENV, std::to_string(probe.port())}});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(ReadFile(data_old + "/list"), "");
  // The result went to /data.rip and was renamed over the request.
  EXPECT_FALSE(lvtools::Exists(folder_ + "/data.rip"));
  EXPECT_EQ(ReadFile(folder_ + "/data.pid"), "4242");
  EXPECT_EQ(ListFolder(folder_), (std::vector<std::string>{"data.old", "data.pid"}));
}

// Lines as the analyzer writes them, and the odd ones the resolver must still handle.
TEST_F(LvipTest, HostsEqualGetentsForTaskCountsOneAndEight) {
  Fixture fixture = MakeFixture(200);
  std::vector<std::string> lines = fixture.lines;
  lines.push_back("7\t10.1.2.3");               // no name for it
  lines.push_back("no tab at all");             // no answer
  lines.push_back("9\t10.1.0.2\tthird field");  // resolved on its second field
  const std::string request = Join(lines);
  std::string addresses;
  for (const std::string& line : fixture.lines) addresses += line.substr(line.find('\t') + 1) + " ";
  addresses += "10.1.2.3";

  for (const char* count : {"1", "8"}) {
    SCOPED_TRACE(count);
    WriteFile(folder_ + "/run.ip", request);
    WriteFile(folder_ + "/run.pid", "4242");
    std::string command = "cd " + folder_ + " && " + LVIP_PROBE_HOSTS_ENV + "=probe.test " +
                          LVIP_PROGRAM + " " + folder_ + "/run.ip " + count +
                          "; echo $? > status; for a in " + addresses +
                          "; do getent hosts $a | awk '{print $1 \"=\" $2}'; done > oracle";
    lvtools::RunResult result = RunInResolverNamespace(fixture.hosts, command);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ReadFile(folder_ + "/status"), "0\n");

    std::map<std::string, std::string> oracle;
    for (const std::string& line : SplitLines(ReadFile(folder_ + "/oracle"))) {
      size_t eq = line.find('=');
      oracle[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // The oracle sees the fixture: a name exactly for the listed addresses.
    EXPECT_EQ(oracle.size(), fixture.names.size());

    std::vector<std::string> got = SplitLines(ReadFile(folder_ + "/run.ip"));
    ASSERT_EQ(got.size(), lines.size() - 1);
    std::vector<std::string> expected;
    for (const std::string& line : lines) {
      if (line.find('\t') == std::string::npos) continue;
      size_t tab = line.find('\t');
      size_t end = line.find('\t', tab + 1);
      std::string address = line.substr(tab + 1, end == std::string::npos ? end : end - tab - 1);
      auto named = oracle.find(address);
      expected.push_back(line + "\t" + (named != oracle.end() ? named->second : address));
    }
    if (std::string(count) == "1") {
      EXPECT_EQ(got, expected);  // one task: input order
    } else {
      std::vector<std::string> sorted_got = got, sorted_expected = expected;
      std::sort(sorted_got.begin(), sorted_got.end());
      std::sort(sorted_expected.begin(), sorted_expected.end());
      EXPECT_EQ(sorted_got, sorted_expected);  // each line once, in completion order
    }
    EXPECT_NE(std::find(got.begin(), got.end(), "7\t10.1.2.3\t10.1.2.3"), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), "9\t10.1.0.2\tthird field\thost-1.example.test"),
              got.end());
    EXPECT_EQ(ReadFile(folder_ + "/run.pid"), "4242");
    EXPECT_EQ(ListFolder(folder_),
              (std::vector<std::string>{"oracle", "run.ip", "run.pid", "status"}));
  }
}

TEST_F(LvipTest, ThreeArgumentsStillResolveEveryLine) {
  Fixture fixture = MakeFixture(30);
  WriteFile(folder_ + "/run.ip", Join(fixture.lines));
  std::string command = std::string(LVIP_PROBE_HOSTS_ENV) + "=probe.test " + LVIP_PROGRAM + " " +
                        folder_ + "/run.ip 1 extra; echo $? > " + folder_ + "/status";
  ASSERT_EQ(RunInResolverNamespace(fixture.hosts, command).status, 0);
  EXPECT_EQ(ReadFile(folder_ + "/status"), "0\n");
  EXPECT_EQ(SplitLines(ReadFile(folder_ + "/run.ip")).size(), fixture.lines.size());
}

TEST_F(LvipTest, TerminationMidRunKeepsEveryLineAndRestoresTheProcessIdFile) {
  Fixture fixture = MakeFixture(6000);
  WriteFile(folder_ + "/run.ip", Join(fixture.lines));
  WriteFile(folder_ + "/run.pid", "4242");
  // One task makes the run long enough to be stopped half-way.
  std::string command = "cd " + folder_ + "; " + LVIP_PROBE_HOSTS_ENV + "=probe.test " +
                        LVIP_PROGRAM + " " + folder_ + "/run.ip 1 & pid=$!; " +
                        // Stopped once it has started and answered a few lines.
                        "i=0; until grep -q \"$(printf '\\t')\" run.pid || [ $i -gt 400 ]; do " +
                        "sleep 0.05; i=$((i+1)); done; sleep 0.3; " +
                        "cat " + folder_ + "/run.pid > during; echo \" $pid\" >> during; " +
                        "kill -TERM $pid; wait $pid; echo $? > status";
  lvtools::RunResult result = RunInResolverNamespace(fixture.hosts, command);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadFile(folder_ + "/status"), "0\n");
  std::string during = ReadFile(folder_ + "/during");
  ASSERT_NE(during.find(' '), std::string::npos);
  std::string pid = during.substr(during.find(' ') + 1);
  pid.pop_back();
  EXPECT_EQ(during, "4242\t" + pid + " " + pid + "\n");
  EXPECT_EQ(ReadFile(folder_ + "/run.pid"), "4242");

  std::vector<std::string> got = SplitLines(ReadFile(folder_ + "/run.ip"));
  ASSERT_EQ(got.size(), fixture.lines.size());
  int by_name = 0, by_address = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    // One task answers in input order, so every line is there once, in its place.
    ASSERT_EQ(got[i].rfind(fixture.lines[i] + "\t", 0), 0u) << got[i];
    std::string address = fixture.lines[i].substr(fixture.lines[i].find('\t') + 1);
    std::string host = got[i].substr(fixture.lines[i].size() + 1);
    if (fixture.names.count(address) == 0) continue;
    if (host == fixture.names[address]) {
      ++by_name;
    } else {
      EXPECT_EQ(host, address);
      ++by_address;
    }
  }
  // Stopped half-way: some lines were looked up, the rest answered with their address.
  EXPECT_GT(by_name, 0);
  EXPECT_GT(by_address, 0);
  EXPECT_EQ(ListFolder(folder_),
            (std::vector<std::string>{"during", "run.ip", "run.pid", "status"}));
}

TEST_F(LvipTest, ChildrenReportThroughPrivateFilesWhenPipesFail) {
  Fixture fixture = MakeFixture(40);
  WriteFile(folder_ + "/run.ip", Join(fixture.lines));
  // With so few descriptors no pipe can be made beside the two run files.
  std::string command = "cd " + folder_ + " && " + LVIP_PROBE_HOSTS_ENV +
                        "=probe.test prlimit --nofile=6:6 " + LVIP_PROGRAM + " " +
                        folder_ + "/run.ip 4; echo $? > status";
  lvtools::RunResult result = RunInResolverNamespace(fixture.hosts, command);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadFile(folder_ + "/status"), "0\n");
  std::vector<std::string> got = SplitLines(ReadFile(folder_ + "/run.ip"));
  std::sort(got.begin(), got.end());
  std::vector<std::string> expected;
  for (const std::string& line : fixture.lines) {
    std::string address = line.substr(line.find('\t') + 1);
    auto named = fixture.names.find(address);
    expected.push_back(line + "\t" + (named != fixture.names.end() ? named->second : address));
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
  // The private folder of the child files is gone; the process-id file the run made is empty.
  EXPECT_EQ(ListFolder(folder_), (std::vector<std::string>{"run.ip", "run.pid", "status"}));
  EXPECT_EQ(ReadFile(folder_ + "/run.pid"), "");
}

TEST_F(LvipTest, NoMemoryForALineLeavesTheRequestWhole) {
  // Lines without a tab need no lookup, so this runs without the private resolver.
  const std::string request = "a\nb\nc\nd\ne\n";
  WriteFile(folder_ + "/run.ip", request);
  WriteFile(folder_ + "/run.pid", "4242");
  LvipFailLineAllocation(3);
  int status = RunInProcess();
  LvipFailLineAllocation(0);
  EXPECT_EQ(status, LVIP_NO_MEMORY_LINE);
  EXPECT_EQ(ReadFile(folder_ + "/run.ip"), request);
  EXPECT_EQ(ReadFile(folder_ + "/run.pid"), "4242");
  EXPECT_EQ(ListFolder(folder_), (std::vector<std::string>{"run.ip", "run.pid"}));
}

TEST_F(LvipTest, AFailedForkAnswersTheLineWithItsAddress) {
  // No child ever starts, so no lookup reaches any resolver.
  WriteFile(folder_ + "/run.ip", "1\t10.9.0.1\n2\t10.9.0.2\textra\nno tab\n");
  LvipFailFork(1);
  int status = RunInProcess();
  LvipFailFork(0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(folder_ + "/run.ip"), "1\t10.9.0.1\t10.9.0.1\n2\t10.9.0.2\textra\t10.9.0.2\n");
}

TEST_F(LvipTest, AResultFileThatCannotBeWrittenLeavesTheRequestWhole) {
  // Without children every line is answered by the parent, so no lookup leaves the process;
  // the result file is a full device, as on a full disk.
  const std::string request = "1\t10.9.0.1\n2\t10.9.0.2\n";
  WriteFile(folder_ + "/run.ip", request);
  WriteFile(folder_ + "/run.pid", "4242");
  ASSERT_EQ(symlink("/dev/full", (folder_ + "/run.rip").c_str()), 0);
  LvipFailFork(1);
  int status = RunInProcess();
  LvipFailFork(0);
  EXPECT_EQ(status, ENOSPC);
  EXPECT_EQ(ReadFile(folder_ + "/run.ip"), request);
  EXPECT_EQ(ReadFile(folder_ + "/run.pid"), "4242");
  EXPECT_EQ(ListFolder(folder_), (std::vector<std::string>{"run.ip", "run.pid"}));
}

TEST_F(LvipTest, ARequestFileThatFailsToReadIsNotTakenForAnEmptyOne) {
  // A folder opens for reading but fails at the first read.
  ASSERT_EQ(mkdir((folder_ + "/run.ip").c_str(), 0755), 0);
  WriteFile(folder_ + "/run.pid", "4242");
  int status = RunInProcess();
  EXPECT_EQ(status, LVIP_CANT_READ_REQUEST);
  struct stat info;
  ASSERT_EQ(stat((folder_ + "/run.ip").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(ReadFile(folder_ + "/run.pid"), "4242");
  EXPECT_EQ(ListFolder(folder_), (std::vector<std::string>{"run.ip", "run.pid"}));
}

TEST_F(LvipTest, AResultThatCannotReplaceTheRequestIsNotReportedAsDone) {
  // The request is a mount point in a private mount namespace, which no rename may replace.
  // Lines without a tab need no lookup.
  WriteFile(folder_ + "/run.ip", "a\nb\n");
  WriteFile(folder_ + "/other", "c\n");
  WriteFile(folder_ + "/run.pid", "4242");
  std::string command = "cd " + folder_ + " && mount --bind other run.ip && " +
                        LVIP_PROBE_HOSTS_ENV + "=probe.test " + LVIP_PROGRAM + " " + folder_ +
                        "/run.ip 2; echo $? > status";
  lvtools::RunResult result = RunInResolverNamespace("127.0.0.1 localhost probe.test\n", command);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadFile(folder_ + "/status"), std::to_string(EBUSY) + "\n");
  EXPECT_EQ(ReadFile(folder_ + "/run.ip"), "a\nb\n");
  EXPECT_EQ(ReadFile(folder_ + "/other"), "c\n");
  EXPECT_EQ(ReadFile(folder_ + "/run.pid"), "4242");
  EXPECT_EQ(ListFolder(folder_), (std::vector<std::string>{"other", "run.ip", "run.pid", "status"}));
}

}  // namespace
