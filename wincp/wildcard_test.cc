// Wildcard expansion on a real tree under wine: sorted matches, kept patterns, marks and errors.
#include "wincp/wildcard.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wincp/win_test_support.h"

namespace {

// Expands patterns over a small tree and compares the resulting lists. The fixture builds the tree
// below a root named for the running test; at puts that root before a pattern and under before
// each expected name. words copies the texts out from behind the leading slots and needs a list
// that glob has set up. The calls of one test share list_, so it is freed before each glob that
// does not append, and TearDown frees the last one.
std::vector<std::string> words(const wincp::WordList& list) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < list.count; ++i) out.push_back(list.words[list.leading + i]);
  EXPECT_EQ(list.words[list.leading + list.count], nullptr) << "the list ends with a null";
  return out;
}

// Each test builds its own tree: ctest runs them in parallel processes.
class Wildcard : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::string("glob_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    wincp_test::fresh_directory(root_);
    CreateDirectoryA((root_ + "/lib").c_str(), nullptr);
    // wine's file names are case-blind, so the tree holds no two names that differ only in case.
    for (const char* name : {"lib/zeta.c", "lib/b.c", "lib/a.c", "lib/Up.c", "lib/c.h", "lib/.hidden.c", "lib/.c"})
      wincp_test::write_file(root_ + "/" + name, "x");
    // A directory that ends in .c shows that matching goes by name alone and gives
    // kGlobMarkDirectories something to mark.
    CreateDirectoryA((root_ + "/lib/sub.c").c_str(), nullptr);
    CreateDirectoryA((root_ + "/src").c_str(), nullptr);
    wincp_test::write_file(root_ + "/src/main.c", "x");
  }
  void TearDown() override { wincp::word_list_free(&list_); }
  std::string at(const char* rest) const { return root_ + rest; }
  std::vector<std::string> under(std::vector<std::string> rests) const {
    for (auto& rest : rests) rest = root_ + rest;
    return rests;
  }
  std::string root_;
  wincp::WordList list_;
};

TEST_F(Wildcard, SortedMatchesWithTheirDirectory) {
  // Neither .hidden.c nor .c: a leading '.' is matched only by a '.' that begins the component.
  ASSERT_EQ(wincp::glob(at("/lib/*.c").c_str(), 0, nullptr, &list_), 0);
  // In byte order 'U' (0x55) comes before 'a' (0x61), so Up.c is first.
  EXPECT_EQ(words(list_), under({"/lib/Up.c", "/lib/a.c", "/lib/b.c", "/lib/sub.c", "/lib/zeta.c"}));
}

TEST_F(Wildcard, CaseBlindPatternAndHiddenNames) {
  ASSERT_EQ(wincp::glob(at("/LIB/.*.C").c_str(), 0, nullptr, &list_), 0);
  // LIB is a plain component and stays as typed, while the matched part takes its spelling from
  // the listing. The file .c is left out because .*.C needs two dots.
  EXPECT_EQ(words(list_), under({"/LIB/.hidden.c"}));
}

TEST_F(Wildcard, WildcardsInSeveralComponents) {
  ASSERT_EQ(wincp::glob(at("/*/[ms]*.?").c_str(), wincp::kGlobMarkDirectories, nullptr, &list_), 0);
  // The first * takes lib and src; [ms]*.? then takes sub.c in one and main.c in the other. Only
  // the final name is marked, and only if it is a directory.
  EXPECT_EQ(words(list_), under({"/lib/sub.c/", "/src/main.c"}));
}

TEST_F(Wildcard, NoMatchKeepsThePatternOrFails) {
  EXPECT_EQ(wincp::glob(at("/*.zz").c_str(), 0, nullptr, &list_), wincp::kGlobNoMatch);
  // Needed after a failure too: glob allocates the vector before it knows that nothing matches.
  wincp::word_list_free(&list_);
  ASSERT_EQ(wincp::glob(at("/*.zz").c_str(), wincp::kGlobKeepPattern, nullptr, &list_), 0);
  EXPECT_EQ(words(list_), under({"/*.zz"}));
  wincp::word_list_free(&list_);
  ASSERT_EQ(wincp::glob("not/there", wincp::kGlobKeepPattern, nullptr, &list_), 0);
  EXPECT_EQ(words(list_), (std::vector<std::string>{"not/there"})) << "a word without wildcards stays";
  wincp::word_list_free(&list_);
  EXPECT_EQ(wincp::glob("not/there", 0, nullptr, &list_), wincp::kGlobNoMatch);
}

TEST_F(Wildcard, AppendingSortsOnlyTheNewNames) {
  ASSERT_EQ(wincp::glob(at("/src/*").c_str(), 0, nullptr, &list_), 0);
  ASSERT_EQ(wincp::glob(at("/lib/[zUb]*").c_str(), wincp::kGlobAppend, nullptr, &list_), 0);
  ASSERT_EQ(wincp::glob(at("/*.zz").c_str(), wincp::kGlobAppend | wincp::kGlobKeepPattern, nullptr, &list_), 0);
  // Sorting the whole list would move /src/main.c behind the /lib names. The last call keeps its
  // pattern although the list already holds four names, because only new ones count as matches.
  EXPECT_EQ(words(list_), under({"/src/main.c", "/lib/Up.c", "/lib/b.c", "/lib/zeta.c", "/*.zz"}));
}

TEST_F(Wildcard, LeadingSlotsAndNoSort) {
  // Set before the call, because glob reads the number of slots to reserve from the list itself.
  list_.leading = 2;
  ASSERT_EQ(wincp::glob(at("/lib/[abu]*.c").c_str(), wincp::kGlobLeadingSlots | wincp::kGlobNoSort, nullptr, &list_), 0);
  EXPECT_EQ(list_.words[0], nullptr);
  EXPECT_EQ(list_.words[1], nullptr);
  std::vector<std::string> found = words(list_);
  // With kGlobNoSort the names come in the listing's order, so the copy is sorted for the
  // comparison. Up.c is matched by the u in the set, as matching ignores case.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, under({"/lib/Up.c", "/lib/a.c", "/lib/b.c"}));
}

std::vector<std::string> g_unreadable;
int note_unreadable(const char* path, int error) {
  g_unreadable.push_back(std::string(path) + ":" + std::to_string(error));
  // Non-zero ends the expansion, which is why the first glob below returns kGlobAborted without
  // any flag.
  return 1;
}

TEST_F(Wildcard, UnreadableDirectoryAsksTheCallback) {
  g_unreadable.clear();
  EXPECT_EQ(wincp::glob(at("/missing/*.c").c_str(), 0, note_unreadable, &list_), wincp::kGlobAborted);
  // The directory is named as it was given to opendir, without the slash that followed it in the
  // pattern.
  EXPECT_EQ(g_unreadable, under({"/missing:3"}));
  wincp::word_list_free(&list_);
  EXPECT_EQ(wincp::glob(at("/missing/*.c").c_str(), wincp::kGlobStopOnError, nullptr, &list_), wincp::kGlobAborted);
  wincp::word_list_free(&list_);
  // With neither a callback nor the stop flag the missing directory just yields no match, and the
  // pattern is kept.
  EXPECT_EQ(wincp::glob(at("/missing/*.c").c_str(), wincp::kGlobKeepPattern, nullptr, &list_), 0);
  EXPECT_EQ(words(list_), under({"/missing/*.c"}));
}

TEST_F(Wildcard, CurrentDirectoryAndDrivePrefixes) {
  char saved[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, saved);
  ASSERT_TRUE(SetCurrentDirectoryA((root_ + "\\src").c_str()));
  int plain = wincp::glob("*.c", 0, nullptr, &list_);
  std::vector<std::string> here = plain == 0 ? words(list_) : std::vector<std::string>{};
  wincp::word_list_free(&list_);
  // z: without a slash means that drive's current directory, so this works only while the test
  // runs on z:, where wine usually maps the Unix root.
  int drive = wincp::glob("z:m*", 0, nullptr, &list_);
  std::vector<std::string> on_drive = drive == 0 ? words(list_) : std::vector<std::string>{};
  // The current directory belongs to the whole process and root_ is relative to it, so it is put
  // back before any check on the results.
  SetCurrentDirectoryA(saved);
  EXPECT_EQ(plain, 0);
  EXPECT_EQ(here, (std::vector<std::string>{"main.c"}));
  EXPECT_EQ(drive, 0);
  EXPECT_EQ(on_drive, (std::vector<std::string>{"z:main.c"}));
}

}  // namespace
