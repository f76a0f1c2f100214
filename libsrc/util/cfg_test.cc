// Tests of the INI configuration files: parsing, look-up, edits, the rewrite layout, change
// detection and safe commits.
#include "util/cfg.h"

#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/qor_files.h"

namespace {

// The sample file after a rewrite: comments kept, keys of a section aligned, the line without "="
// and the empty lines gone, and an empty line only before a section that no comment introduces.
const char kSampleRewritten[] =
    "; leading comment\n"
    "global = 1\n"
    "[Communications]\t; transport settings\n"
    "ReceiveTimeout = 120\n"
    "SendSize       = 0x2000\t; hex size\n"
    "Path           = \"C:\\a;b\"\t; quoted semicolon stays\n"
    "Value          = abc;def\n"
    "Empty          = \t;only comment\n"
    "  continuation line\n"
    "\n"
    ";  introduces next section\n"
    ";;also introduces\n"
    "[Protocol TCP]\n"
    "BrokerPort = 60001\n"
    "\n"
    "[Spaced Name]\n"
    "k = v\n";

class Cfg : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qor_cfg_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/test.ini";
  }
  void TearDown() override {
    QOR_Cfg_done(cfg_);
    std::string command = "rm -rf '" + dir_ + "'*";
    ASSERT_EQ(system(command.c_str()), 0);
  }
  void load(const std::string &text) {
    qor_write_file(path_, text);
    QOR_Cfg_done(cfg_);
    cfg_ = nullptr;
    ASSERT_EQ(QOR_Cfg_init(&cfg_, path_.c_str()), 0);
  }
  void load_sample() { load(qor_read_file(UTIL_TESTDATA "/sample.ini")); }

  // Every non-comment entry as "kind|section|key|value".
  std::vector<std::string> walk() {
    std::vector<std::string> out;
    EXPECT_EQ(QOR_Cfg_rewind(cfg_), 0);
    while (QOR_Cfg_nextentry(cfg_) == 0) {
      auto text = [](const char *t) { return std::string(t != nullptr ? t : "-"); };
      out.push_back(std::to_string(QOR_CFG_KIND(cfg_)) + "|" + text(cfg_->cur_section) + "|" + text(cfg_->cur_key) +
                    "|" + text(cfg_->cur_value));
    }
    EXPECT_TRUE(cfg_->state & CFG_AT_END);
    return out;
  }

  std::string dir_, path_;
  cfg_file *cfg_ = nullptr;
};

TEST_F(Cfg, ParsesEntriesCommentsAndContinuations) {
  load_sample();
  EXPECT_EQ(walk(), (std::vector<std::string>{
                        "2|-|global|1",
                        "1|Communications|-|-",
                        "2|Communications|ReceiveTimeout|120",
                        "2|Communications|SendSize|0x2000",
                        "2|Communications|Path|\"C:\\a;b\"",
                        "2|Communications|Value|abc;def",
                        "2|Communications|Empty|",
                        "3|Communications|-|continuation line",
                        "1|Protocol TCP|-|-",
                        "2|Protocol TCP|BrokerPort|60001",
                        "1|Spaced Name|-|-",
                        "2|Spaced Name|k|v",
                    }));
  EXPECT_EQ(cfg_->entry_count, 15);  // with the three comment lines; the line without "=" is gone
  EXPECT_STREQ(cfg_->entries[0].comment, " leading comment");
  EXPECT_STREQ(cfg_->entries[2].comment, " transport settings");
  EXPECT_STREQ(cfg_->entries[7].comment, "only comment");
  EXPECT_STREQ(cfg_->path, path_.c_str());
}

TEST_F(Cfg, FindIgnoresCaseAndStaysInsideTheSection) {
  load_sample();
  EXPECT_EQ(QOR_Cfg_find(cfg_, "communications", "sendsize"), 0);
  EXPECT_STREQ(cfg_->cur_value, "0x2000");
  EXPECT_STREQ(cfg_->cur_section, "Communications");
  EXPECT_EQ(QOR_CFG_KIND(cfg_), CFG_KIND_VALUE);
  EXPECT_EQ(QOR_Cfg_find(cfg_, "PROTOCOL TCP", nullptr), 0);
  EXPECT_EQ(QOR_CFG_KIND(cfg_), CFG_KIND_SECTION);
  EXPECT_EQ(QOR_Cfg_find(cfg_, "Protocol TCP", "SendSize"), -1);  // in another section
  EXPECT_EQ(QOR_Cfg_find(cfg_, "Nowhere", nullptr), -1);
  EXPECT_EQ(QOR_Cfg_find(cfg_, "spaced name", "K"), 0);
  EXPECT_STREQ(cfg_->cur_value, "v");
}

TEST_F(Cfg, ValueCommentsAndQuotes) {
  struct Case {
    const char *line;
    const char *value;
    const char *comment;  // none: no comment
  } cases[] = {
      {"k = ;all comment", "", "all comment"},
      {"k = a;b", "a;b", nullptr},
      {"k = a ;b", "a", "b"},
      {"k = a\t;b ; c", "a", "b ; c"},
      {"k = \"x ; y\" ;z", "\"x ; y\"", "z"},
      {"k = 'x \" ; y' ;z", "'x \" ; y'", "z"},
      {"k = \"unclosed ; here", "\"unclosed ; here", nullptr},
      {"k =   spaced value  ", "spaced value", nullptr},
      {"k=", "", nullptr},
      {"k = a = b", "a = b", nullptr},
  };
  for (const Case &c : cases) {
    load(std::string("[s]\n") + c.line + "\n");
    ASSERT_EQ(QOR_Cfg_find(cfg_, "s", "k"), 0) << c.line;
    EXPECT_STREQ(cfg_->cur_value, c.value) << c.line;
    const cfg_entry &e = cfg_->entries[1];
    if (c.comment == nullptr)
      EXPECT_EQ(e.comment, nullptr) << c.line;
    else
      EXPECT_STREQ(e.comment, c.comment) << c.line;
  }
}

TEST_F(Cfg, OddLinesAreIgnored) {
  load("[]\n[   ]\n[unclosed\nplain text\n\x1a[s]\r\nk=v\x1a");
  EXPECT_EQ(walk(), (std::vector<std::string>{"1|s|-|-", "2|s|k|v"}));
  load("");
  EXPECT_EQ(cfg_->entry_count, 0);
  EXPECT_TRUE(cfg_->state & CFG_LOADED);
  EXPECT_EQ(walk(), std::vector<std::string>{});
}

TEST_F(Cfg, RewriteLayoutAndRoundTrip) {
  load_sample();
  ASSERT_EQ(QOR_Cfg_write(cfg_, "Communications", "ReceiveTimeout", "120"), 0);
  EXPECT_EQ(cfg_->modified, 1);
  ASSERT_EQ(QOR_Cfg_commit(cfg_), 0);
  EXPECT_EQ(cfg_->modified, 0);
  EXPECT_EQ(qor_read_file(path_), kSampleRewritten);

  // The rewritten layout is a fixed point.
  load(kSampleRewritten);
  ASSERT_EQ(QOR_Cfg_write(cfg_, "Protocol TCP", "BrokerPort", "60001"), 0);
  ASSERT_EQ(QOR_Cfg_commit(cfg_), 0);
  EXPECT_EQ(qor_read_file(path_), kSampleRewritten);
}

TEST_F(Cfg, CommittedDigestMatchesMd5sum) {
  load_sample();
  ASSERT_EQ(QOR_Cfg_write(cfg_, "Communications", "SendSize", "4096"), 0);
  ASSERT_EQ(QOR_Cfg_commit(cfg_), 0);
  std::string command = "md5sum '" + path_ + "'";
  FILE *pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[128] = {0};
  ASSERT_NE(fgets(line, sizeof line, pipe), nullptr);
  pclose(pipe);
  char hex[33];
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", cfg_->digest[i]);
  EXPECT_EQ(std::string(line, 32), hex);

  // The stored digest recognises the committed text: touched on disk, it is not parsed again.
  cfg_entry *entries = cfg_->entries;
  EXPECT_EQ(QOR_Cfg_refresh(cfg_), 0);
  EXPECT_EQ(cfg_->entries, entries);
}

TEST_F(Cfg, RefreshAnswersChangedAndUnchanged) {
  load("[s]\nk = one\n");
  cfg_entry *entries = cfg_->entries;
  EXPECT_EQ(QOR_Cfg_refresh(cfg_), 0);

  // A new modification time with the same bytes: unchanged, entries kept.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
  EXPECT_EQ(QOR_Cfg_refresh(cfg_), 0);
  EXPECT_EQ(cfg_->entries, entries);

  // Same size, new bytes, new time: reloaded.
  qor_write_file(path_, "[s]\nk = two\n");
  times[1] = {1000000100, 0};
  ASSERT_EQ(utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
  EXPECT_EQ(QOR_Cfg_refresh(cfg_), 1);
  ASSERT_EQ(QOR_Cfg_find(cfg_, "s", "k"), 0);
  EXPECT_STREQ(cfg_->cur_value, "two");

  // Unsaved edits are dropped by a refresh, which reloads the file.
  ASSERT_EQ(QOR_Cfg_write(cfg_, "s", "k", "edited"), 0);
  EXPECT_EQ(QOR_Cfg_refresh(cfg_), 1);
  EXPECT_EQ(cfg_->modified, 0);
  ASSERT_EQ(QOR_Cfg_find(cfg_, "s", "k"), 0);
  EXPECT_STREQ(cfg_->cur_value, "two");

  unlink(path_.c_str());
  EXPECT_EQ(QOR_Cfg_refresh(cfg_), -1);
}

TEST_F(Cfg, InitAndCreate) {
  cfg_file *missing = reinterpret_cast<cfg_file *>(1);
  EXPECT_EQ(QOR_Cfg_init(&missing, (dir_ + "/none.ini").c_str()), -1);
  EXPECT_EQ(missing, nullptr);

  std::string created = dir_ + "/created.ini";
  cfg_file *cfg = nullptr;
  ASSERT_EQ(QOR_Cfg_init2(&cfg, created.c_str(), 1), 0);
  EXPECT_EQ(cfg->entry_count, 0);
  EXPECT_EQ(QOR_Cfg_commit(cfg), 0);  // nothing changed: nothing written
  ASSERT_EQ(QOR_Cfg_write(cfg, "Startup", "Port", "8080"), 0);
  ASSERT_EQ(QOR_Cfg_commit(cfg), 0);
  EXPECT_EQ(qor_read_file(created), "[Startup]\nPort = 8080\n");
  QOR_Cfg_done(cfg);
  QOR_Cfg_done(nullptr);

  ASSERT_EQ(QOR_Cfg_init(&cfg, created.c_str()), 0);
  QOR_Cfg_freeimage(cfg);
  EXPECT_STREQ(cfg->path, created.c_str());
  EXPECT_EQ(QOR_Cfg_rewind(cfg), -1);
  EXPECT_EQ(QOR_Cfg_nextentry(cfg), -1);
  EXPECT_EQ(QOR_Cfg_write(cfg, "s", "k", "v"), -1);
  EXPECT_EQ(QOR_Cfg_commit(cfg), -1);
  QOR_Cfg_done(cfg);
}

TEST_F(Cfg, Edits) {
  const char *base =
      "top = 1\n"
      "[a]\n"
      "x = 1\n"
      "long_key = 2\n"
      "  more of long_key\n"
      ";; about y\n"
      "y = 3\n"
      ";plain comment\n"
      "; introduces b\n"
      ";;also b\n"
      "[b]\n"
      "z = 4\n";
  // The rewritten section a, and what follows it, unchanged.
  const std::string a =
      "top = 1\n[a]\nx        = 1\nlong_key = 2\n  more of long_key\n;; about y\ny        = 3\n;plain comment\n";
  const std::string b = "\n; introduces b\n;;also b\n[b]\nz = 4\n";
  struct Case {
    const char *name;
    const char *section, *key, *value;
    std::string expected;
  } cases[] = {
      {"set existing value", "A", "X", "new",
       "top = 1\n[a]\nx        = new\nlong_key = 2\n  more of long_key\n;; about y\ny        = 3\n;plain comment\n" +
           b},
      {"new key goes before the next section header", "a", "w", "5",
       a + "; introduces b\n;;also b\nw        = 5\n\n[b]\nz = 4\n"},
      {"new key in the last section", "b", "w", "5", a + b + "w = 5\n"},
      {"new section at the end", "c", "k", "v", a + b + "\n[c]\nk = v\n"},
      {"delete a key with its continuation", "a", "long_key", nullptr,
       "top = 1\n[a]\nx = 1\n;; about y\ny = 3\n;plain comment\n" + b},
      {"delete a key with the comment that introduces it", "a", "y", nullptr,
       "top = 1\n[a]\nx        = 1\nlong_key = 2\n  more of long_key\n;plain comment\n" + b},
      {"delete a section keeps the comments that introduce the next", "a", nullptr, nullptr,
       "top = 1\n; introduces b\n;;also b\n[b]\nz = 4\n"},
      {"delete the last section with its introducing comments", "b", nullptr, nullptr, a},
  };
  for (const Case &c : cases) {
    load(base);
    ASSERT_EQ(QOR_Cfg_write(cfg_, c.section, c.key, c.value), 0) << c.name;
    EXPECT_EQ(cfg_->modified, 1) << c.name;
    ASSERT_EQ(QOR_Cfg_commit(cfg_), 0) << c.name;
    EXPECT_EQ(qor_read_file(path_), c.expected) << c.name;
  }
}

TEST_F(Cfg, ValueSetTwiceLeavesNoDanglingCurrentValue) {
  load("[s]\nk = 1\n");
  ASSERT_EQ(QOR_Cfg_write(cfg_, "s", "k", "first"), 0);
  ASSERT_EQ(QOR_Cfg_find(cfg_, "s", "k"), 0);
  EXPECT_STREQ(cfg_->cur_value, "first");
  ASSERT_EQ(QOR_Cfg_write(cfg_, "s", "k", "second"), 0);  // frees the owned "first"
  if (cfg_->cur_value != nullptr) {
    EXPECT_STREQ(cfg_->cur_value, "second");
  }
  ASSERT_EQ(QOR_Cfg_find(cfg_, "s", "k"), 0);
  EXPECT_STREQ(cfg_->cur_value, "second");
  ASSERT_EQ(QOR_Cfg_commit(cfg_), 0);
  EXPECT_EQ(qor_read_file(path_), "[s]\nk = second\n");
}

TEST_F(Cfg, EditsThatChangeNothing) {
  load("[a]\nx = 1\n");
  EXPECT_EQ(QOR_Cfg_write(cfg_, "a", "missing", nullptr), 0);
  EXPECT_EQ(QOR_Cfg_write(cfg_, "nosection", "k", nullptr), 0);
  EXPECT_EQ(QOR_Cfg_write(cfg_, "nosection", nullptr, nullptr), 0);
  EXPECT_EQ(cfg_->modified, 0);
  EXPECT_EQ(QOR_Cfg_write(cfg_, nullptr, "k", "v"), -1);
}

TEST_F(Cfg, WritesThatWouldBreakLinesAreRefused) {
  struct Case {
    const char *section, *key, *value;
  } cases[] = {
      {"a", "k", "one\ntwo"},       {"a", "k", "one\rtwo"},   {"a", "k", "one\x1atwo"},
      {"a]b", "k", "v"},            {"a\nb", "k", "v"},       {"a\r", nullptr, nullptr},
      {"a", "k=x", "v"},            {"a", "k\n", "v"},        {"a", "[evil]", "v"},
      {"a", ";hidden", "v"},        {"a", "", "v"},           {"", "k", "v"},
      {"new\n[Injected]", "k", "v"},
      // An indented line reads back as a continuation of the key before it.
      {"a", " k2", "v"},            {"a", "\tk2", "v"},
  };
  for (const Case &c : cases) {
    load("[a]\nk = 1\n");
    EXPECT_EQ(QOR_Cfg_write(cfg_, c.section, c.key, c.value), -1) << c.section << "/" << (c.key ? c.key : "-");
    EXPECT_EQ(cfg_->modified, 0);
  }
}

// A value is taken only when the file gives it back unchanged: what the reader would cut (a
// comment) or trim (blanks at either end) is refused instead of being lost at the next read.
TEST_F(Cfg, ValuesAreTakenOnlyWhenTheyReadBackUnchanged) {
  struct Case {
    const char *value, *problem;
  } cases[] = {
      {"plain", nullptr},
      {"a;b", nullptr},
      {"semi;colons = fine", nullptr},
      {"quoted \" ; \" stays", nullptr},
      {"'single ; quoted'", nullptr},
      {"", nullptr},
      {"inner  blanks\tkept", nullptr},
      {"text ; comment", "a ';' that would start a comment"},
      {"text\t;comment", "a ';' that would start a comment"},
      {";leading", "a ';' that would start a comment"},
      {"quotes \"and\" ; semicolons", "a ';' that would start a comment"},
      {" leading", "a blank at its start or end"},
      {"trailing\t", "a blank at its start or end"},
      {"trailing ", "a blank at its start or end"},
      {"\fform feed", "a blank at its start or end"},
      {"two\nlines", "a line end"},
  };
  for (const Case &c : cases) {
    load("[a]\nk = 1\n");
    const char *problem = QOR_Cfg_value_problem(c.value);
    EXPECT_STREQ(problem, c.problem) << "[" << c.value << "]";
    int rc = QOR_Cfg_write(cfg_, "a", "k", c.value);
    if (c.problem != nullptr) {
      EXPECT_EQ(rc, -1) << "[" << c.value << "]";
      EXPECT_EQ(cfg_->modified, 0);
      continue;
    }
    ASSERT_EQ(rc, 0) << "[" << c.value << "]";
    ASSERT_EQ(QOR_Cfg_commit(cfg_), 0);
    load(qor_read_file(path_));
    ASSERT_EQ(QOR_Cfg_find(cfg_, "a", "k"), 0) << "[" << c.value << "]";
    EXPECT_STREQ(cfg_->cur_value, c.value);
  }
}

std::vector<std::string> leftovers(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(d);
  return names;
}

TEST_F(Cfg, FailedWriteLeavesTheOldFileWhole) {
  load_sample();
  std::string before = qor_read_file(path_);
  ASSERT_EQ(QOR_Cfg_write(cfg_, "Communications", "Big", std::string(4000, 'b').c_str()), 0);

  // A file size limit makes the write fail part-way, as a full disk would.
  struct rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit small = saved;
  small.rlim_cur = 100;
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int result = QOR_Cfg_commit(cfg_);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);

  EXPECT_EQ(result, -1);
  EXPECT_EQ(qor_read_file(path_), before);
  EXPECT_EQ(leftovers(dir_), std::vector<std::string>{"test.ini"});  // no temporary file left behind
  EXPECT_EQ(cfg_->modified, 1);                                        // the edits wait for the next try
  EXPECT_EQ(QOR_Cfg_commit(cfg_), 0);
  EXPECT_NE(qor_read_file(path_).find("Big            = bbbb"), std::string::npos);
}

TEST_F(Cfg, CommitIntoAVanishedDirectoryFails) {
  load("[a]\nk = 1\n");
  ASSERT_EQ(QOR_Cfg_write(cfg_, "a", "k", "2"), 0);
  // The directory is replaced by a regular file, so nothing can be created beside the target.
  std::string moved = dir_ + ".moved";
  ASSERT_EQ(rename(dir_.c_str(), moved.c_str()), 0);
  qor_write_file(dir_, "not a directory");
  EXPECT_EQ(QOR_Cfg_commit(cfg_), -1);
  EXPECT_EQ(cfg_->modified, 1);
  EXPECT_EQ(qor_read_file(moved + "/test.ini"), "[a]\nk = 1\n");
  unlink(dir_.c_str());
  ASSERT_EQ(rename(moved.c_str(), dir_.c_str()), 0);
  EXPECT_EQ(QOR_Cfg_commit(cfg_), 0);
  EXPECT_EQ(qor_read_file(path_), "[a]\nk = 2\n");
}

TEST_F(Cfg, CommitKeepsModeAndWritesThroughLinks) {
  load("[a]\nk = 1\n");
  ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
  std::string link = dir_ + "/link.ini";
  ASSERT_EQ(symlink(path_.c_str(), link.c_str()), 0);
  cfg_file *through_link = nullptr;
  ASSERT_EQ(QOR_Cfg_init(&through_link, link.c_str()), 0);
  ASSERT_EQ(QOR_Cfg_write(through_link, "a", "k", "3"), 0);
  ASSERT_EQ(QOR_Cfg_commit(through_link), 0);
  QOR_Cfg_done(through_link);
  struct stat status;
  ASSERT_EQ(lstat(link.c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  ASSERT_EQ(stat(path_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
  EXPECT_EQ(qor_read_file(path_), "[a]\nk = 3\n");
}

TEST_F(Cfg, StoreEntryCopiesWhenAsked) {
  load("");
  char section[] = "sec";
  cfg_entry *e = QOR_Cfg_storeentry(cfg_, section, nullptr, nullptr, "note", 1);
  ASSERT_NE(e, nullptr);
  section[0] = 'X';
  EXPECT_STREQ(e->section, "sec");
  EXPECT_EQ(e->owned, CFG_OWN_SECTION | CFG_OWN_COMMENT);
  // Growing past the first 205 entries keeps every entry.
  for (int i = 0; i < 500; ++i) {
    std::string key = "k" + std::to_string(i);
    ASSERT_NE(QOR_Cfg_storeentry(cfg_, nullptr, key.c_str(), "v", nullptr, 1), nullptr);
  }
  EXPECT_EQ(cfg_->entry_count, 501);
  EXPECT_GE(cfg_->entry_capacity, 501);
  EXPECT_STREQ(cfg_->entries[500].key, "k499");
}


// A reader written apart from cfg.cc, from the file rules alone: lines end at CR, LF or ^Z;
// white space is blank, tab, form feed; '[' opens a section; ';' at a line's start is a comment;
// an indented line continues a value; otherwise key = value, where outside quotes a ';' at the
// value's start or after white space begins the comment and the value is trimmed.
// The value of key in section, or "<missing>".
std::string SecondReader(const std::string &text, const std::string &section, const std::string &key) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\f'; };
  auto lower = [](std::string s) {
    for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
  };
  std::string current;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("\r\n\x1a", at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    size_t first = 0;
    while (first < line.size() && blank(line[first])) ++first;
    if (first == line.size()) continue;
    bool indented = first > 0;
    line = line.substr(first);
    if (line[0] == '[') {
      size_t close = line.find(']');
      if (close == std::string::npos) continue;
      std::string name = line.substr(1, close - 1);
      while (!name.empty() && blank(name.front())) name.erase(0, 1);
      while (!name.empty() && blank(name.back())) name.pop_back();
      if (!name.empty()) current = name;
      continue;
    }
    if (line[0] == ';' || indented) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(0, eq);
    while (!k.empty() && blank(k.back())) k.pop_back();
    std::string v = line.substr(eq + 1);
    while (!v.empty() && blank(v.front())) v.erase(0, 1);
    char quote = 0;
    for (size_t i = 0; i < v.size(); ++i) {
      if (quote != 0) {
        if (v[i] == quote) quote = 0;
      } else if (v[i] == '"' || v[i] == '\'') {
        quote = v[i];
      } else if (v[i] == ';' && (i == 0 || blank(v[i - 1]))) {
        v.resize(i);
        break;
      }
    }
    while (!v.empty() && blank(v.back())) v.pop_back();
    if (lower(current) == lower(section) && lower(k) == lower(key)) return v;
  }
  return "<missing>";
}

// Every value that the writer takes reads back exactly, through this reader and through the
// second one, whether its line had a comment or not; the comment is kept either on the line or,
// when the value leaves a quote open, on a line of its own above it.
TEST_F(Cfg, EveryTakenValueReadsBackExactlyOverLinesWithAndWithoutComments) {
  struct Line {
    const char *text, *comment;
  } lines[] = {
      {"Colour = red\t; the colour\n", " the colour"},
      {"Colour = red\n", nullptr},
      {"Colour = \"quoted ; red\" ;c\n", "c"},
      {"Colour = red ;;double\n", ";double"},
      {"Colour = ;only a comment\n", "only a comment"},
  };
  const char *values[] = {
      "O'Brien", "say \"hi", "plain", "", "'both'", "a;b", "x \"y ; z\" w", "it's \"odd",
      "semi; colon", "trailing ;", "tab\tinside", "\"", "'", "caf\xe9",
  };
  for (const Line &line : lines) {
    for (const char *value : values) {
      std::string original = std::string("[Look]\n") + line.text + "Other = 1\n";
      load(original);
      SCOPED_TRACE(std::string("line [") + line.text + "] value [" + value + "]");
      int rc = QOR_Cfg_write(cfg_, "Look", "Colour", value);
      if (rc != 0) {
        // A refusal names a reason and leaves everything as it was.
        EXPECT_NE(QOR_Cfg_value_problem(value), nullptr);
        EXPECT_EQ(cfg_->modified, 0);
        EXPECT_EQ(qor_read_file(path_), original);
        continue;
      }
      ASSERT_EQ(QOR_Cfg_commit(cfg_), 0);
      std::string written = qor_read_file(path_);
      EXPECT_EQ(SecondReader(written, "Look", "Colour"), value) << written;
      EXPECT_EQ(SecondReader(written, "Look", "Other"), "1");
      load(written);
      ASSERT_EQ(QOR_Cfg_find(cfg_, "Look", "Colour"), 0);
      EXPECT_STREQ(cfg_->cur_value, value) << written;
      // The line's comment text is still in the file.
      if (line.comment != nullptr) {
        EXPECT_NE(written.find(std::string(";") + line.comment + "\n"), std::string::npos) << written;
      }
      // A second save of the same value changes nothing that reads.
      ASSERT_EQ(QOR_Cfg_write(cfg_, "Look", "Colour", value), 0);
      ASSERT_EQ(QOR_Cfg_commit(cfg_), 0);
      EXPECT_EQ(SecondReader(qor_read_file(path_), "Look", "Colour"), value);
    }
  }
}

TEST_F(Cfg, OpenQuoteOverACommentMovesTheCommentAbove) {
  load("[Look]\nColour = red\t; the colour\n");
  ASSERT_EQ(QOR_Cfg_write(cfg_, "Look", "Colour", "O'Brien"), 0);
  ASSERT_EQ(QOR_Cfg_commit(cfg_), 0);
  EXPECT_EQ(qor_read_file(path_), "[Look]\n; the colour\nColour = O'Brien\n");
  // Deleting the key takes its comment along, as for any comment that introduces a key.
  load(qor_read_file(path_));
  ASSERT_EQ(QOR_Cfg_write(cfg_, "Look", "Colour", nullptr), 0);
  ASSERT_EQ(QOR_Cfg_commit(cfg_), 0);
  EXPECT_EQ(qor_read_file(path_), "[Look]\n");
}

}  // namespace
