// Tests of logging: destinations, line styles, escapes, level masks and the throttle.
#include "util/log.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <deque>
#include <regex>
#include <string>
#include <vector>

#include "util/program.h"

namespace {

// A private destination list per test, and a fixed time zone for the time stamps.
class Log : public testing::Test {
 protected:
  // Sets the process-wide destination list aside, so a test's log calls reach just what it opened.
  // EST5 is five hours behind UTC without daylight saving; tzset makes localtime_r see the change.
  void SetUp() override {
    saved_logs_ = logs;
    logs = nullptr;
    const char *tz = getenv("TZ");
    // Copied, because the setenv below may overwrite what getenv points to. had_tz_ keeps an unset
    // TZ apart from an empty one.
    if (tz != nullptr) saved_tz_ = tz;
    had_tz_ = tz != nullptr;
    setenv("TZ", "EST5", 1);
    tzset();
  }
  void TearDown() override {
    // The loop ends because log_close takes the destination off the list. It runs while the
    // streams are still open.
    if (logs != nullptr) {
      while (list_length(logs) > 0) log_close(static_cast<log_dest *>(list_first(logs)));
      list_free(logs);
    }
    logs = saved_logs_;
    if (had_tz_)
      setenv("TZ", saved_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    // fclose writes the last bytes and updates the buffer's address, so the buffers are freed
    // after it. The fixture closes the streams itself, as log_close leaves a stream given to
    // log_open_fp open.
    for (FILE *f : streams_) fclose(f);
    for (char *b : buffers_) free(b);
    log_set_limit(0);
  }

  // A memory stream destination; text() reads what it received.
  log_dest *open_memory(int level, u32 mask, int style) {
    buffers_.push_back(nullptr);
    sizes_.push_back(0);
    FILE *stream = open_memstream(&buffers_.back(), &sizes_.back());
    streams_.push_back(stream);
    return log_open_fp(stream, level, mask, style);
  }
  // open_memstream brings its address and size up to date on fflush or fclose; without the flush
  // this could read an outdated buffer.
  std::string text(size_t which = 0) {
    fflush(streams_[which]);
    return std::string(buffers_[which], sizes_[which]);
  }

  // Deques, so the addresses handed to open_memstream stay put as more are added.
  std::vector<FILE *> streams_;
  std::deque<char *> buffers_;
  std::deque<size_t> sizes_;

 private:
  list_rec *saved_logs_ = nullptr;
  std::string saved_tz_;
  bool had_tz_ = false;
};

struct tm eastern_now() {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  return local;
}

TEST_F(Log, BeforeAnyDestinationLinesGoBareToStandardError) {
  testing::internal::CaptureStderr();
  // %F and %L stand for the file and line passed to logit and use up no argument, so 7 goes to %d.
  logit(LEVEL_DEBUG, "file.cc", 12, "debug %d at %F:%L", 7);
  notice("notice %s", "text");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "debug 7 at file.cc:12\nnotice text\n");
}

TEST_F(Log, LineStyles) {
  struct Case {
    int style;
    const char *pattern;  // the line, after any date header
  } cases[] = {
      {0, "message\n"},
      {LOG_STYLE_TIME, "\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d message\n"},
      {LOG_STYLE_DATE | LOG_STYLE_TIME, "\\d\\d:\\d\\d:\\d\\d message\n"},
      {LOG_STYLE_LEVEL, "WARNING: message\n"},
      {LOG_STYLE_PROGRAM, "styletest: message\n"},
      {LOG_STYLE_POSITION, "\\(src/file\\.cc:42\\): message\n"},
      {LOG_STYLE_LEVEL | LOG_STYLE_PROGRAM | LOG_STYLE_POSITION, "WARNING styletest \\(src/file\\.cc:42\\): message\n"},
      {LOG_STYLE_TIME | LOG_STYLE_LEVEL, "\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d WARNING: message\n"},
  };
  option_desc none[] = {{nullptr, 0, OPT_FLAG, nullptr, nullptr}};
  program_desc program = {"styletest", "v", nullptr, 0, none};
  int argc = 1;
  char name[] = "styletest";
  char *args[] = {name, nullptr};
  char **argv = args;
  initialize_program(&argc, &argv, &program);

  // One destination per case, opened in table order, so text(i) belongs to cases[i] and a single
  // logit call feeds all eight.
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) open_memory(LEVEL_DEBUG, LOG_CLASS_ALL, cases[i].style);
  logit(LEVEL_WARNING, "src/file.cc", 42, "message");
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    std::string got = text(i);
    if (cases[i].style & LOG_STYLE_DATE) {
      ASSERT_EQ(got.substr(0, 3), "\n\t\t");
      // The search starts at 3, past the header's leading newline and two tabs; the newline it
      // finds ends the date.
      got = got.substr(got.find('\n', 3) + 1);
    }
    EXPECT_TRUE(std::regex_match(got, std::regex(cases[i].pattern))) << cases[i].style << ": " << got;
  }
  // Position style without a source position writes no brackets and no colon.
  logmsg(LEVEL_INFO, nullptr, 0, LOG_CLASS_DEFAULT, "no position");
  // Index 5 is the case with position style alone. The newline before the text proves nothing
  // precedes it on its line.
  EXPECT_NE(text(5).find("\nno position\n"), std::string::npos);
}

TEST_F(Log, TimeStampsFollowTheTimeZone) {
  open_memory(LEVEL_DEBUG, LOG_CLASS_ALL, LOG_STYLE_DATE | LOG_STYLE_TIME);
  open_memory(LEVEL_DEBUG, LOG_CLASS_ALL, LOG_STYLE_TIME);
  struct tm before = eastern_now();
  logit(LEVEL_INFO, LOG_HERE, "first");
  logit(LEVEL_INFO, LOG_HERE, "second");
  struct tm after = eastern_now();
  // The expected stamps are built from before, so they hold only if the minute did not change
  // while logging.
  if (before.tm_min != after.tm_min) GTEST_SKIP() << "the minute turned during the test";

  char header[64], clock[64], stamp[64];
  strftime(header, sizeof header, "\n\t\t%a %b %d %Y\n", &before);
  snprintf(clock, sizeof clock, "%02d:%02d:", before.tm_hour, before.tm_min);
  snprintf(stamp, sizeof stamp, "%02d/%02d/%04d %02d:%02d:", before.tm_mon + 1, before.tm_mday, before.tm_year + 1900,
           before.tm_hour, before.tm_min);
  std::string dated = text(0);
  // One header for the day, then lines that begin with the time.
  ASSERT_EQ(dated.substr(0, strlen(header)), header);
  std::string lines = dated.substr(strlen(header));
  EXPECT_EQ(lines.find(header), std::string::npos);
  EXPECT_EQ(lines.substr(0, strlen(clock)), clock);
  // The time and a space take 9 characters and "first" with its newline 6, so the second line
  // begins at 15.
  EXPECT_EQ(lines.substr(9, 6), "first\n");
  EXPECT_EQ(lines.substr(15, strlen(clock)), clock);
  std::string plain = text(1);
  EXPECT_EQ(plain.substr(0, strlen(stamp)), stamp);
  // Here the date takes 10 characters, the time 8, and a space follows each, which puts the
  // message at 20.
  EXPECT_EQ(plain.substr(20, 6), "first\n");
}

TEST_F(Log, Escapes) {
  open_memory(LEVEL_DEBUG, LOG_CLASS_ALL, 0);
  errno = ENOENT;
  // The %b in the file name comes out unchanged, so inserted text is not read as a format again.
  // %m takes its text from errno and leaves 50 for %d.
  logit(LEVEL_ERROR, "a%b.cc", 9, "at %F line %L: %m (%d%%)", 50);
  EXPECT_EQ(errno, ENOENT);  // logging leaves the caller's error number alone
  // Text after the first newline in the format is dropped, along with its argument.
  logit(LEVEL_ERROR, LOG_HERE, "first line\nsecond line %d", 1);
  logit(LEVEL_ERROR, LOG_HERE, "%s", "argument with %m and %d stays");
  errno = 99999;
  logit(LEVEL_ERROR, LOG_HERE, "unknown: %m");
  EXPECT_EQ(text(), "at a%b.cc line 9: No such file or directory (50%)\n"
                    "first line\n"
                    "argument with %m and %d stays\n"
                    "unknown: error 99999\n");
}

TEST_F(Log, LongMessagesAreCut) {
  open_memory(LEVEL_DEBUG, LOG_CLASS_ALL, LOG_STYLE_LEVEL);
  std::string huge(10000, 'x');
  logit(LEVEL_ERROR, LOG_HERE, "%s", huge.c_str());
  std::string got = text();
  // The limit covers the whole line: 7 bytes of prefix, 4,087 of the 10,000 x's and the newline
  // make 4,095.
  EXPECT_EQ(got.size(), 4095u);
  EXPECT_EQ(got.substr(0, 7), "ERROR: ");
  EXPECT_EQ(got.back(), '\n');
}

TEST_F(Log, LevelMasksPerDestination) {
  log_dest *errors = open_memory(LEVEL_ERROR, LOG_CLASS_ALL, LOG_STYLE_LEVEL);
  open_memory(LEVEL_DEBUG, 0x2, 0);  // takes class 0x2 only: logit's class 0x1 never reaches it
  // The range runs past both ends of the levels. Those below 0 are written as EMERG, and the first
  // destination refuses those above 3.
  for (int level = -3; level <= 10; ++level) logit(level, LOG_HERE, "logit %d", level);
  // Reaches both destinations, though the first stops at ERROR and the second refuses logit's
  // class; its label is INFO.
  notice("notice");
  EXPECT_EQ(text(0),
            "EMERG: logit -3\nEMERG: logit -2\nEMERG: logit -1\nEMERG: logit 0\nALERT: logit 1\nCRIT: logit 2\n"
            "ERROR: logit 3\nINFO: notice\n");
  EXPECT_EQ(text(1), "notice\n");

  logmsg(LEVEL_DEBUG, nullptr, 0, 0x2, "class two");
  EXPECT_EQ(text(1), "notice\nclass two\n");

  log_set_level(errors, LEVEL_DEBUG);
  logit(LEVEL_DEBUG, LOG_HERE, "now debug");
  EXPECT_NE(text(0).find("DEBUG: now debug\n"), std::string::npos);

  u32 masks[8] = {0};
  // The array has one entry per level. A call sets the given bits in entries up to its level and
  // clears them above: the second call leaves 0x6 at ALERT, but at CRIT 0x6 loses 0x2 and becomes
  // 0x4.
  log_set_mask(masks, LEVEL_WARNING, 0x6);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(masks[i], i <= LEVEL_WARNING ? 0x6u : 0u) << i;
  log_set_mask(masks, LEVEL_ALERT, 0x2);
  EXPECT_EQ(masks[LEVEL_ALERT], 0x6u);
  EXPECT_EQ(masks[LEVEL_CRIT], 0x4u);
}

TEST_F(Log, ParseMask) {
  const log_mask_name table[] = {{"rpc", 0x1}, {"sql", 0x2}, {"net", 0x4}};
  u32 mask = 0;
  EXPECT_EQ(log_parse_mask("rpc,net", table, 3, &mask), 0);
  EXPECT_EQ(mask, 0x5u);
  // The result replaces the old mask instead of adding to it: 0x5 becomes 0x2, not 0x7.
  EXPECT_EQ(log_parse_mask("sql", table, 3, &mask), 0);
  EXPECT_EQ(mask, 0x2u);
  // Names match by case, and a comma must be followed by a name; one bad part fails the list.
  EXPECT_EQ(log_parse_mask("rpc,SQL", table, 3, &mask), -1);
  EXPECT_EQ(log_parse_mask("rpc,", table, 3, &mask), -1);
}

TEST_F(Log, CloseRemovesTheDestination) {
  log_dest *first = open_memory(LEVEL_DEBUG, LOG_CLASS_ALL, 0);
  open_memory(LEVEL_DEBUG, LOG_CLASS_ALL, 0);
  logit(LEVEL_INFO, LOG_HERE, "both");
  log_close(first);
  EXPECT_EQ(list_length(logs), 1);
  logit(LEVEL_INFO, LOG_HERE, "second only");
  EXPECT_EQ(text(0), "both\n");
  EXPECT_EQ(text(1), "both\nsecond only\n");

  char path[] = "/tmp/qor_logfile_XXXXXX";
  close(mkstemp(path));
  log_dest *file = log_open_file(path, LEVEL_INFO, LOG_CLASS_ALL, LOG_STYLE_LEVEL);
  ASSERT_NE(file, nullptr);
  logit(LEVEL_NOTICE, LOG_HERE, "to the file");
  log_flush_all();
  log_close(file);
  FILE *in = fopen(path, "r");
  char line[64] = {0};
  ASSERT_NE(fgets(line, sizeof line, in), nullptr);
  fclose(in);
  EXPECT_STREQ(line, "NOTICE: to the file\n");
  unlink(path);
  EXPECT_EQ(log_open_file("/nonexistent/dir/file.log", LEVEL_INFO, LOG_CLASS_ALL, 0), nullptr);
}

// Fixes the program's name, so that the path log_open_program_file chooses when given none,
// /tmp/qor_logtest.PID.log, is known beforehand and a test can put something in its way.
class ProgramLogFile : public Log {
 protected:
  void SetUp() override {
    Log::SetUp();
    int argc = 1;
    char name[] = "qor_logtest";
    char *args[] = {name, nullptr};
    char **argv = args;
    initialize_program(&argc, &argv, &program_);
    path_ = "/tmp/qor_logtest." + std::to_string(getpid()) + ".log";
    unlink(path_.c_str());
  }
  void TearDown() override {
    unlink(path_.c_str());
    Log::TearDown();
  }
  option_desc none_[1] = {{nullptr, 0, OPT_FLAG, nullptr, nullptr}};
  program_desc program_ = {"qor_logtest", "v", nullptr, 0, none_};
  std::string path_;
};

TEST_F(ProgramLogFile, DefaultFileIsPrivateAndUnbuffered) {
  log_dest *file = log_open_program_file(nullptr, LEVEL_INFO);
  ASSERT_NE(file, nullptr);
  logit(LEVEL_INFO, LOG_HERE, "hello");
  logit(LEVEL_DEBUG, LOG_HERE, "too detailed");
  struct stat status;
  ASSERT_EQ(stat(path_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // Read while the destination is still open and unflushed, so the line is there only if logit
  // wrote it through.
  FILE *in = fopen(path_.c_str(), "r");
  std::string content;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, in) != nullptr) content += buffer;
  fclose(in);
  EXPECT_TRUE(std::regex_match(content, std::regex("\n\t\t.+\n\\d\\d:\\d\\d:\\d\\d hello\n"))) << content;
}

TEST_F(ProgramLogFile, PlantedLinkIsNotFollowed) {
  char target[] = "/tmp/qor_victim_XXXXXX";
  close(mkstemp(target));
  // The target is an existing, writable file, so an open that followed the link would succeed; a
  // null result shows the link was refused.
  ASSERT_EQ(symlink(target, path_.c_str()), 0);
  EXPECT_EQ(log_open_program_file(nullptr, LEVEL_DEBUG), nullptr);
  struct stat status;
  ASSERT_EQ(stat(target, &status), 0);
  EXPECT_EQ(status.st_size, 0);
  unlink(target);
}

// A pipe planted at the default path would hold the program's start-up until someone read it.
TEST_F(ProgramLogFile, PlantedPipeIsRefusedWithoutWaiting) {
  // The fifo's name needs the child's process id, known only after fork, so the child waits on
  // this pipe until the parent has tried to create the fifo.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char byte;
    close(go[1]);
    if (read(go[0], &byte, 1) != 1) _exit(3);
    // Opening a fifo for writing can block until a reader appears. SIGALRM then kills the child,
    // which makes WIFEXITED false below.
    alarm(5);
    _exit(log_open_program_file(nullptr, LEVEL_DEBUG) == nullptr ? 0 : 1);
  }
  close(go[0]);
  // The child names its file after its own process id.
  std::string planted = "/tmp/qor_logtest." + std::to_string(child) + ".log";
  unlink(planted.c_str());
  int made = mkfifo(planted.c_str(), 0666);
  // Sent even when mkfifo failed, so that the child ends and can be reaped; made is checked after
  // the clean-up.
  EXPECT_EQ(write(go[1], "x", 1), 1);
  close(go[1]);
  int status = 0;
  waitpid(child, &status, 0);
  unlink(planted.c_str());
  ASSERT_EQ(made, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "still waiting on the pipe when the alarm went off";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ProgramLogFile, NamedFileIsUsedAsGiven) {
  std::string named = path_ + ".named";
  log_dest *file = log_open_program_file(named.c_str(), LEVEL_DEBUG);
  ASSERT_NE(file, nullptr);
  logit(LEVEL_DEBUG, LOG_HERE, "named");
  struct stat status;
  EXPECT_EQ(stat(named.c_str(), &status), 0);
  EXPECT_GT(status.st_size, 0);
  EXPECT_NE(stat(path_.c_str(), &status), 0);
  unlink(named.c_str());
}

TEST_F(Log, ThrottleSilencesAFlood) {
  open_memory(LEVEL_DEBUG, LOG_CLASS_ALL, 0);
  log_set_limit(2);
  // Five lines from one position within one second: two written, the third flagged, the rest dropped.
  for (int attempt = 0; attempt < 3; ++attempt) {
    log_reset_limits();
    size_t before = text().size();
    time_t start = time(nullptr);
    // Each attempt logs from a line number of its own, 100, 101 or 102, and compares only the text
    // added since before.
    for (int i = 0; i < 5; ++i) logit(LEVEL_INFO, "flood.cc", 100 + attempt, "flood %d", i);
    // If the second turned, the five lines may have been counted in two periods, so the outcome
    // proves nothing.
    if (time(nullptr) != start) continue;
    EXPECT_EQ(text().substr(before), "flood 0\nflood 1\nEXCESSIVE MESSAGES flood 2\n");
    // Another position is not affected.
    logit(LEVEL_INFO, "other.cc", 1, "other");
    EXPECT_NE(text().find("other\n"), std::string::npos);
    return;
  }
  GTEST_SKIP() << "the clock kept turning over the second";
}

}  // namespace
