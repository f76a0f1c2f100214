// Tests of the operating-system layer: pipes, the mailer, files by pattern, modes and exec.
#include "logvane/common/os.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "logvane/common/test_support.h"

namespace {

// Runs the operating-system functions against real processes and real files. Each test works in a
// fresh folder that SetUp makes and TearDown deletes, so short names such as "file" or "args" can
// recur between tests. Small shell scripts written into that folder play the mail program and
// leave what they received in files, which the tests then read back. Glob matching is compared
// with the answer of bash, and a successful exec is watched from outside a child process, because
// it never returns to its caller.
class OsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = lvtest::MakeTempFolder();
    // An empty name means that no folder could be made. The fatal assertion keeps the test body
    // from running, where Path("old") would otherwise become "/old".
    ASSERT_FALSE(folder_.empty());
  }
  void TearDown() override { lvtest::RemoveTree(folder_); }

  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  // The content is the file's own name. The temporary stream closes at the end of the statement,
  // so the file is complete when Touch returns.
  void Touch(const std::string& name) const { std::ofstream(Path(name)) << name; }
  bool Exists(const std::string& name) const { return access(Path(name).c_str(), F_OK) == 0; }

  // A mail program that records its arguments and its input, then exits with status.
  std::string FakeMailer(int status) const {
    // The script prints its arguments one per line, so a lone -t is recorded as "-t\n". Both
    // records are truncated on each run and therefore describe the latest message only.
    std::string path = Path("mailer.sh");
    std::ofstream(path) << "#!/bin/sh\n"
                        << "printf '%s\\n' \"$@\" > '" << Path("mail.args") << "'\n"
                        << "cat > '" << Path("mail.body") << "'\n"
                        << "exit " << status << "\n";
    // A stream creates files without execute permission, so the script could not be started as a
    // command before this.
    chmod(path.c_str(), 0755);
    return path;
  }

  std::string folder_;
};

TEST_F(OsTest, EnvironmentAndProcessId) {
  setenv("LOGVANE_TEST_VARIABLE", "value", 1);
  EXPECT_STREQ(OSGetEnv("LOGVANE_TEST_VARIABLE"), "value");
  unsetenv("LOGVANE_TEST_VARIABLE");
  EXPECT_EQ(OSGetEnv("LOGVANE_TEST_VARIABLE"), nullptr);
  EXPECT_EQ(OSGetEnv(nullptr), nullptr);

  EXPECT_EQ(OSSaveProcessID(nullptr), getpid());
  FILE* file = fopen(Path("pid").c_str(), "w");
  EXPECT_EQ(OSSaveProcessID(file), getpid());
  // Closing flushes the buffered digits; reading the file earlier could find it empty. The
  // comparison also shows that no newline follows the number.
  fclose(file);
  EXPECT_EQ(lvtest::ReadFile(Path("pid")), std::to_string(getpid()));

  char path[] = "/a/b";
  // Both the pointer and the text must come back unchanged for a path that already uses '/'.
  EXPECT_EQ(OSCorrectPath(path), path);
  EXPECT_STREQ(path, "/a/b");
}

TEST_F(OsTest, PipeCloseAnswersTheCommandsRealOutcome) {
  FILE* reader = OSPipeOpen("echo from-child", "r");
  ASSERT_NE(reader, nullptr);
  char line[64] = {};
  ASSERT_NE(fgets(line, sizeof line, reader), nullptr);
  EXPECT_STREQ(line, "from-child\n");
  EXPECT_EQ(OSPipeClose(reader), 1);

  // A close answers 1 for a command that ended with status 0. A command that runs but ends with
  // another status answers 0.
  FILE* failing = OSPipeOpen("exit 3", "r");
  ASSERT_NE(failing, nullptr);
  EXPECT_EQ(OSPipeClose(failing), 0);
  // $$ is the shell's own process id, so the shell dies by a signal and has no exit status at all;
  // that must not pass for success.
  FILE* killed = OSPipeOpen("kill -9 $$", "r");
  ASSERT_NE(killed, nullptr);
  EXPECT_EQ(OSPipeClose(killed), 0);

  EXPECT_EQ(OSPipeOpen("true", "rw"), nullptr);
  EXPECT_EQ(OSPipeOpen(nullptr, "r"), nullptr);
  EXPECT_EQ(OSPipeClose(nullptr), 0);
}

TEST_F(OsTest, SendEmailPutsRecipientsOnlyInTheHeader) {
  std::string mailer = FakeMailer(0);
  EXPECT_EQ(OSSendEmail(mailer.c_str(), "to@x.example", nullptr, nullptr, "Report", "Body text"), 1);
  // With -t, sendmail-style programs take the recipients from the header lines of the message, so
  // no address appears among the arguments.
  EXPECT_EQ(lvtest::ReadFile(Path("mail.args")), "-t\n");
  EXPECT_EQ(lvtest::ReadFile(Path("mail.body")), "To: to@x.example\nSubject: Report\n\nBody text\n");

  // The CC and BCC lines appear only when given, but the subject line is written even for null.
  // The three newlines at the end of the expected text are the end of the subject line, the blank
  // separator and the end of an empty body.
  EXPECT_EQ(OSSendEmail(mailer.c_str(), "to@x.example", "cc@x.example", "bcc@x.example", nullptr,
                        nullptr),
            1);
  EXPECT_EQ(lvtest::ReadFile(Path("mail.body")),
            "To: to@x.example\nCC: cc@x.example\nBCC: bcc@x.example\nSubject: \n\n\n");
}

TEST_F(OsTest, SendEmailReportsAFailingMailer) {
  EXPECT_EQ(OSSendEmail(FakeMailer(1).c_str(), "to@x.example", nullptr, nullptr, "s", "b"), 0);
  // A mailer that ends without reading its input must not take the program with it.
  std::string quitter = Path("quitter.sh");
  std::ofstream(quitter) << "#!/bin/sh\nexit 0\n";
  chmod(quitter.c_str(), 0755);
  // One mebibyte is more than a pipe holds by default, so the write cannot finish while nobody
  // reads, and it meets a closed pipe once the script has ended.
  std::string big(1 << 20, 'x');
  // The result is left unchecked on purpose: reaching the next line shows that SIGPIPE did not end
  // the test program.
  OSSendEmail(quitter.c_str(), "to@x.example", nullptr, nullptr, "s", big.c_str());
  EXPECT_EQ(OSSendEmail(Path("missing-mailer").c_str(), "to@x.example", nullptr, nullptr, "s", "b"), 0);
  // This mailer would succeed, so the 0 comes from the null recipient alone.
  EXPECT_EQ(OSSendEmail(FakeMailer(0).c_str(), nullptr, nullptr, nullptr, "s", "b"), 0);
  // A mailer path that does not fit the command line is refused without running anything.
  std::string long_path = "/" + std::string(130, 'm');
  EXPECT_EQ(OSSendEmail(long_path.c_str(), "to@x.example", nullptr, nullptr, "s", "b"), 0);
}

TEST_F(OsTest, SendEmailRefusesLineBreaksInHeaderValues) {
  std::string mailer = FakeMailer(0);
  // Each row spoils one value in turn: recipient, CC, BCC, subject. A lone '\r' and a lone '\n'
  // are refused just like the pair.
  const char* cases[][4] = {
      {"to@x.example\nBcc: evil@x.example", nullptr, nullptr, "s"},
      {"to@x.example", "cc@x.example\r", nullptr, "s"},
      {"to@x.example", nullptr, "b\ncc", "s"},
      {"to@x.example", nullptr, nullptr, "Report\r\nBcc: evil@x.example"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OSSendEmail(mailer.c_str(), c[0], c[1], c[2], c[3], "b"), 0) << c[0];
  }
  // Nothing reached the mailer.
  EXPECT_EQ(lvtest::ReadFile(Path("mail.body")), "");
  // Line breaks in the body are the body's own.
  EXPECT_EQ(OSSendEmail(mailer.c_str(), "to@x.example", nullptr, nullptr, "s", "a\r\nb"), 1);
}

TEST_F(OsTest, RenameAndRemove) {
  Touch("old");
  EXPECT_EQ(OSRenameFile(Path("old").c_str(), Path("new").c_str()), 0);
  EXPECT_FALSE(Exists("old"));
  EXPECT_TRUE(Exists("new"));
  // The source has already been renamed away, so the second attempt fails.
  EXPECT_EQ(OSRenameFile(Path("old").c_str(), Path("other").c_str()), -1);
  EXPECT_EQ(OSRemoveFile(Path("new").c_str()), 0);
  EXPECT_EQ(OSRemoveFile(Path("new").c_str()), -1);
}

// The names in folder that bash's globbing gives for pattern, folders excluded. The pattern
// stands in the script's text, as a user would type it.
std::set<std::string> BashGlob(const std::string& folder, const std::string& pattern) {
  // The script lies one level above the folder under test, where the pattern cannot match it.
  std::string script = folder + "/../glob.sh";
  // With nullglob a pattern without matches expands to nothing instead of to itself. The closing
  // "exit 0" is needed because the loop's status is that of its last test, which fails when the
  // last match is a folder.
  std::ofstream(script) << "cd '" << folder << "' || exit 1\nshopt -s nullglob\nfor f in " << pattern
                        << "; do\n  [ -e \"$f\" ] && [ ! -d \"$f\" ] && printf '%s\\n' \"$f\"\ndone\n"
                        << "exit 0\n";
  std::string command = "/usr/bin/bash '" + script + "'";
  std::set<std::string> names;
  FILE* pipe = popen(command.c_str(), "r");
  char line[512];
  while (pipe != nullptr && fgets(line, sizeof line, pipe) != nullptr) {
    std::string name(line);
    // fgets keeps the newline that printf added, and the names to compare have none.
    name.pop_back();
    names.insert(name);
  }
  EXPECT_TRUE(pipe != nullptr && pclose(pipe) == 0);
  unlink(script.c_str());
  return names;
}

TEST_F(OsTest, RemoveMatchRemovesWhatBashGlobbingMatches) {
  // The names include a hidden file, a space, an upper-case extension, literal brackets and a
  // folder that ends in ".gif".
  const std::vector<std::string> names = {"a.gif",    "b.GIF",   "u1_1.gif", "u1_22.gif",
                                          "u2_1.gif", ".hidden.gif", "x.gif.bak", "[x].gif",
                                          "q.txt",    "ab",      "a b.gif",  "dir.gif"};
  // The escaped brackets match the file "[x].gif" itself, while the unescaped form is a character
  // class that would match only "x.gif", which is not in the list, so nothing goes.
  const std::vector<std::string> patterns = {"*.gif",  "u1_*.gif", "?.gif",   "[ab].*",
                                             "[!a]*",   ".*",       "*",       "a*b*",
                                             "\\[x\\].gif", "[x].gif", "nothing*", "*.[gG][iI][fF]"};
  for (const std::string& pattern : patterns) {
    SCOPED_TRACE(pattern);
    std::string folder = Path("files");
    // Every pattern starts from the full set again, since the previous round deleted files.
    lvtest::RemoveTree(folder);
    mkdir(folder.c_str(), 0755);
    for (const std::string& name : names) {
      if (name == "dir.gif") {
        mkdir((folder + "/" + name).c_str(), 0755);
      } else {
        std::ofstream(folder + "/" + name) << name;
      }
    }
    // Bash has to look first, because the call below deletes the files it would list.
    std::set<std::string> expected = BashGlob(folder, pattern);
    // The trailing '/' of the folder makes no difference.
    EXPECT_EQ(OSRemoveMatch((folder + "/").c_str(), pattern.c_str()), 0);
    std::set<std::string> removed;
    for (const std::string& name : names) {
      if (access((folder + "/" + name).c_str(), F_OK) != 0) removed.insert(name);
    }
    EXPECT_EQ(removed, expected);
    // The folder matches patterns such as "*.gif" and "*" but has to survive them.
    EXPECT_EQ(access((folder + "/dir.gif").c_str(), F_OK), 0);
  }
}

TEST_F(OsTest, RemoveMatchRefusesWhatItCannotHandle) {
  EXPECT_EQ(OSRemoveMatch(nullptr, "*"), -1);
  EXPECT_EQ(OSRemoveMatch(folder_.c_str(), nullptr), -1);
  EXPECT_EQ(OSRemoveMatch(Path("missing").c_str(), "*"), -1);
  EXPECT_EQ(OSRemoveMatch(("/" + std::string(300, 'd')).c_str(), "*"), -1);
  EXPECT_EQ(OSRemoveMatch(folder_.c_str(), std::string(300, '*').c_str()), -1);
  // Finding no match counts as success, unlike the missing folder and the over-long arguments
  // above.
  EXPECT_EQ(OSRemoveMatch(folder_.c_str(), "nothing-matches-*"), 0);
}

TEST_F(OsTest, ChangeModGivesWriteToTheOwnerOnly) {
  // The expected modes depend on the umask, so it is fixed here and the caller's value is put back
  // at the end.
  mode_t saved = umask(022);
  Touch("file");
  struct Case {
    const char* letters;
    mode_t mode;
  };
  // The umask 022 takes write from group and others: "rw" asks for 0666 and leaves 0644, "rwx"
  // asks for 0777 and leaves 0755. The order of letters does not matter, and an unknown letter
  // adds no bits.
  const Case cases[] = {{"rw", 0644}, {"r", 0444}, {"x", 0111}, {"", 0}, {"rwx", 0755},
                        {"wr", 0644}, {"q", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letters);
    // Changing a mode needs ownership, not write permission, so the mode 0 left by one case does
    // not hinder the next.
    ASSERT_EQ(OSChangeMod(Path("file").c_str(), c.letters), 0);
    struct stat info;
    ASSERT_EQ(stat(Path("file").c_str(), &info), 0);
    // The mask drops the file-type bits that stat stores in the same field.
    EXPECT_EQ(info.st_mode & 07777, c.mode);
  }
  // A stricter umask still applies.
  umask(077);
  ASSERT_EQ(OSChangeMod(Path("file").c_str(), "rw"), 0);
  struct stat info;
  ASSERT_EQ(stat(Path("file").c_str(), &info), 0);
  // 0666 without the bits of 077 is 0600.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // Null letters change nothing.
  EXPECT_EQ(OSChangeMod(Path("file").c_str(), nullptr), -1);
  ASSERT_EQ(stat(Path("file").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(OSChangeMod(Path("missing").c_str(), "r"), -1);
  EXPECT_EQ(OSChangeMod(("/" + std::string(300, 'p')).c_str(), "r"), -1);
  umask(saved);
}

TEST_F(OsTest, ExecuteReturnsOnlyWhenTheProgramCannotStart) {
  EXPECT_EQ(OSExecute(Path("no-such-program").c_str(), "a", nullptr), -1);
  EXPECT_EQ(errno, ENOENT);
  // No search of PATH: a bare name is not found.
  EXPECT_EQ(OSExecute("sh", "-c", "exit 0", nullptr), -1);
  const char* a = "x";
  // This exceeds the limit of eighteen arguments that the next test shows to be accepted. The call
  // returns with E2BIG and no program has started.
  EXPECT_EQ(OSExecute("/bin/sh", a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, nullptr),
            -1);
  EXPECT_EQ(errno, E2BIG);
}

TEST_F(OsTest, ExecuteReplacesTheProcessWithItsArguments) {
  std::string out = Path("args");
  // After sh -c and the script, the next argument becomes $0 and the rest become "$@"; that is why
  // "zero" is printed separately. Status 7 proves that the script ran to its end.
  std::string script = "printf '%s|' \"$0\" \"$@\" > '" + out + "'; exit 7";
  // EXPECT_EXIT runs the call in a child process, so the child is replaced and the test program
  // lives on.
  EXPECT_EXIT(OSExecute("/bin/sh", "-c", script.c_str(), "zero", "one", "two", nullptr),
              ::testing::ExitedWithCode(7), "");
  EXPECT_EQ(lvtest::ReadFile(out), "zero|one|two|");
  const char* a = "x";
  std::string count = "echo $# > '" + out + "'";
  // Eighteen arguments after the program are accepted.
  EXPECT_EXIT(OSExecute("/bin/sh", "-c", count.c_str(), a, a, a, a, a, a, a, a, a, a, a, a, a, a,
                        a, a, nullptr),
              ::testing::ExitedWithCode(0), "");
  // Eighteen arguments are -c, the script and sixteen times "x". The first "x" becomes $0, so $#
  // counts 15.
  EXPECT_EQ(lvtest::ReadFile(out), "15\n");
}

}  // namespace
