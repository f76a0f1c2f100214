// Typed getters read values in place and as numbers.
#include "util/cfg_get.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

// Each test gets its own temporary directory with a small INI file, loaded into cfg_ by SetUp and
// removed again by TearDown. The file's values cover hexadecimal, signed, empty, oversized and
// non-numeric text, which the tests read through the getters with names in differing case.
class CfgGet : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/cfg_get_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    path_ = std::string(dir) + "/t.ini";
    // The temporary stream closes at the end of this statement, so the text is on file before
    // QOR_Cfg_init reads it.
    std::ofstream(path_) << "[Numbers]\nhex= 0x1F\nneg=-12abc\nempty=\nplus=+0X7fffFFFF\n"
                            "big=70000\nword=abc\n[Texts]\nName = some value\n";
    ASSERT_EQ(QOR_Cfg_init(&cfg_, path_.c_str()), 0);
  }
  void TearDown() override {
    QOR_Cfg_done(cfg_);
    unlink(path_.c_str());
    // rmdir only removes an empty directory, so the file has to go first.
    rmdir(path_.substr(0, path_.rfind('/')).c_str());
  }
  std::string path_;
  cfg_file *cfg_ = nullptr;
};

TEST_F(CfgGet, NumbersByTheirLeadingText) {
  struct Case {
    const char *key;
    long expected;
  } cases[] = {{"hex", 31}, {"neg", -12}, {"empty", 0}, {"plus", 0x7fffffff}, {"word", 0}};
  for (const Case &c : cases) {
    // Starting at 99 shows that the zeros expected for "empty" and "word" were really stored.
    long n = 99;
    ASSERT_EQ(QOR_Cfg_getlong(cfg_, "numbers", c.key, &n), 0) << c.key;
    EXPECT_EQ(n, c.expected) << c.key;
  }
  long untouched = 5;
  EXPECT_EQ(QOR_Cfg_getlong(cfg_, "Numbers", "missing", &untouched), -1);
  EXPECT_EQ(untouched, 5);
  short s = 0;
  ASSERT_EQ(QOR_Cfg_getshort(cfg_, "Numbers", "big", &s), 0);
  EXPECT_EQ(s, static_cast<short>(70000 & 0xFFFF));
  // "big" exists only under Numbers, so this fails unless the look-up strays out of Texts.
  EXPECT_EQ(QOR_Cfg_getshort(cfg_, "Texts", "big", &s), -1);
}

TEST_F(CfgGet, StringPointsIntoTheImage) {
  const char *value = nullptr;
  ASSERT_EQ(QOR_Cfg_getstring(cfg_, "TEXTS", "name", &value), 0);
  EXPECT_STREQ(value, "some value");
  EXPECT_GE(value, cfg_->image);
  const char *empty = nullptr;
  ASSERT_EQ(QOR_Cfg_getstring(cfg_, "Numbers", "empty", &empty), 0);
  EXPECT_STREQ(empty, "");
  EXPECT_EQ(QOR_Cfg_getstring(cfg_, "Nowhere", "name", &value), -1);
}

}  // namespace
