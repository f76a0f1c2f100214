// The tree walk's order and answers on real trees under wine.
#include "wincp/walk.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wincp/files.h"
#include "wincp/win_test_support.h"

namespace {

// Runs tree_walk over small trees on disk and checks what its callback was told. record appends
// each report to g_events and takes its answer from g_answer, so a test steers the walk by setting
// g_answer and then compares the recorded sequence. Both are globals because WalkCallback is a
// plain function pointer with no context argument. A test that walks more than once clears
// g_events itself between walks.
struct Event {
  std::string path;
  int kind;
  int depth;
  bool operator==(const Event& other) const {
    return path == other.path && kind == other.kind && depth == other.depth;
  }
};
// gtest finds this by argument-dependent lookup when it prints a failed comparison, so it must
// stay in the namespace of Event. The file a prints as {2 walk_d/a @1}.
std::ostream& operator<<(std::ostream& out, const Event& e) {
  return out << "{" << e.kind << " " << e.path << " @" << e.depth << "}";
}

std::vector<Event> g_events;
int (*g_answer)(const std::string& path, int kind) = nullptr;

int record(const char* path, const wincp::stat_record* status, int kind, int depth) {
  // The path is copied into the event, because the walk reuses one path buffer for all its
  // reports.
  g_events.push_back(Event{path, kind, depth});
  // The mode is checked only for kinds that follow a successful stat. 0170000 masks the type bits;
  // 0100000 is a regular file and 0040000 a directory.
  if (kind == wincp::kWalkFile) {
    EXPECT_EQ(status->mode & 0170000, 0100000u) << path;
  }
  if (kind == wincp::kWalkDirectoryBefore || kind == wincp::kWalkDirectoryAfter) {
    EXPECT_EQ(status->mode & 0170000, 0040000u) << path;
  }
  return g_answer ? g_answer(path, kind) : 0;
}

// A full walk of this tree makes nine reports: kinds 5, 0 and 4 for the root, the same three for
// m, and one for each of the three files.
void make_tree(const std::string& root) {
  wincp_test::fresh_directory(root);
  wincp_test::write_file(root + "/a", "a");
  CreateDirectoryA((root + "/m").c_str(), nullptr);
  wincp_test::write_file(root + "/m/x", "x");
  wincp_test::write_file(root + "/z", "z");
}

class Walk : public ::testing::Test {
 protected:
  void SetUp() override {
    g_events.clear();
    g_answer = nullptr;
  }
};

TEST_F(Walk, FilesBeforeSubdirectories) {
  make_tree("walk_d");
  EXPECT_EQ(wincp::tree_walk("walk_d", record), 0);
  // An assertion that ends the test, since the indexes up to 8 below would run past a shorter
  // vector.
  ASSERT_EQ(g_events.size(), 9u);
  EXPECT_EQ(g_events[0], (Event{"walk_d", 5, 0}));
  EXPECT_EQ(g_events[1], (Event{"walk_d", 0, 0}));
  // The two files in the listing's order, then the subdirectory.
  std::vector<std::string> files{g_events[2].path, g_events[3].path};
  // Sorted first, so the test holds whichever of the two files the listing gives first.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"walk_d/a", "walk_d/z"}));
  EXPECT_EQ(g_events[2].kind, 2);
  EXPECT_EQ(g_events[3].kind, 2);
  // The walk raises the depth only after it has reported the root as opened, so the root's own
  // three reports carry 0 and its entries 1.
  EXPECT_EQ(g_events[2].depth, 1);
  EXPECT_EQ(g_events[4], (Event{"walk_d/m", 5, 1}));
  EXPECT_EQ(g_events[5], (Event{"walk_d/m", 0, 1}));
  EXPECT_EQ(g_events[6], (Event{"walk_d/m/x", 2, 2}));
  EXPECT_EQ(g_events[7], (Event{"walk_d/m", 4, 1}));
  EXPECT_EQ(g_events[8], (Event{"walk_d", 4, 0}));
}

TEST_F(Walk, RootWithTrailingSeparatorAndAFileRoot) {
  make_tree("walk_s");
  EXPECT_EQ(wincp::tree_walk("walk_s/", record), 0);
  ASSERT_GE(g_events.size(), 3u);
  // With position 0 rfind can match only at the start, so this is a prefix test.
  EXPECT_EQ(g_events[2].path.rfind("walk_s/", 0), 0u);
  EXPECT_EQ(g_events[2].path.find("//"), std::string::npos) << "no doubled separator";
  g_events.clear();
  EXPECT_EQ(wincp::tree_walk("walk_s/a", record), 0);
  EXPECT_EQ(g_events, (std::vector<Event>{{"walk_s/a", 2, 0}}));
}

TEST_F(Walk, AnswersLeaveOutAndCountFailures) {
  make_tree("walk_answers");
  // Answered before m is opened: m yields 1 at once, the root counts that as a failure and still
  // makes its closing report.
  g_answer = [](const std::string& path, int kind) { return (kind == 5 && path == "walk_answers/m") ? -4 : 0; };
  EXPECT_EQ(wincp::tree_walk("walk_answers", record), 1) << "-4 counts a failure";
  for (const auto& e : g_events) EXPECT_NE(e.path, "walk_answers/m/x");
  EXPECT_EQ(g_events.back(), (Event{"walk_answers", 4, 0}));

  g_events.clear();
  // The same exclusion one step later, when m is already open: the walk closes it and goes on with
  // the root.
  g_answer = [](const std::string& path, int kind) { return (kind == 0 && path == "walk_answers/m") ? -2 : 0; };
  EXPECT_EQ(wincp::tree_walk("walk_answers", record), 0) << "-2 leaves out without a failure";
  for (const auto& e : g_events) EXPECT_NE(e.path, "walk_answers/m/x");

  g_events.clear();
  g_answer = [](const std::string& path, int kind) { return (kind == 2 && path == "walk_answers/m/x") ? 1 : 0; };
  EXPECT_EQ(wincp::tree_walk("walk_answers", record), 1);
  // The 1 is handed up from m/x through m to the root without dropping a report.
  EXPECT_EQ(g_events.size(), 9u) << "a counted failure goes on";

  g_events.clear();
  g_answer = [](const std::string&, int kind) { return kind == 2 ? -1 : 0; };
  EXPECT_EQ(wincp::tree_walk("walk_answers", record), -1);
  // These are the root's kinds 5 and 0 and one file; after -1 not even the root's closing report
  // is made.
  EXPECT_EQ(g_events.size(), 3u) << "the walk stops at the first file";
}

TEST_F(Walk, PostponedDirectoriesAreExaminedAgain) {
  make_tree("walk_again");
  // While the files are reported, the subdirectory goes away; its later stat must notice.
  g_answer = [](const std::string& path, int kind) {
    // Picks the files directly in the root: a and z have no "/m" in their paths, while m/x would.
    // At the second file m is already gone and remove_tree returns at once.
    if (kind == 2 && path.rfind("walk_again/", 0) == 0 && path.find("/m") == std::string::npos)
      wincp_test::remove_tree("walk_again/m");
    return 0;
  };
  EXPECT_EQ(wincp::tree_walk("walk_again", record), 0);
  // Without this flag the test would also pass if m were never reported at all.
  bool missing_reported = false;
  for (const auto& e : g_events) {
    if (e.path == "walk_again/m") {
      EXPECT_EQ(e.kind, wincp::kWalkNoStatus);
      missing_reported = true;
    }
  }
  EXPECT_TRUE(missing_reported);
}

TEST_F(Walk, MissingRootReportsNoStatus) {
  wincp_test::remove_tree("walk_missing");
  // The result 1 comes from this answer: a name without a status is no failure by itself, only if
  // the callback counts it as one.
  g_answer = [](const std::string&, int) { return 1; };
  EXPECT_EQ(wincp::tree_walk("walk_missing", record), 1);
  EXPECT_EQ(g_events, (std::vector<Event>{{"walk_missing", 3, 0}}));
}

// A folder's listing names its own files and folders, also those called like devices: NUL.d and CON
// are walked as what they are, never as the null device or the console.
TEST_F(Walk, NamesOfDevicesInATreeAreItsFilesAndFolders) {
  char full[MAX_PATH];
  // A name behind the literal prefix is not resolved against the current directory, so it must be
  // absolute already.
  ASSERT_GT(GetFullPathNameA("walk_devices", MAX_PATH, full, nullptr), 0u);
  // Made and removed through literal names, which the file calls take as they stand.
  const std::string literal = std::string("\\\\?\\") + full;
  wincp_test::remove_tree(literal);
  wincp_test::fresh_directory("walk_devices");
  ASSERT_TRUE(CreateDirectoryA((literal + "\\NUL.d").c_str(), nullptr));
  wincp_test::write_file("walk_devices/NUL.d/x", "x");
  wincp_test::write_file(literal + "\\CON", "con");
  EXPECT_EQ(wincp::tree_walk("walk_devices", record), 0);
  // Each directory here holds at most one file and one subdirectory, so the listing's order cannot
  // change this sequence.
  EXPECT_EQ(g_events, (std::vector<Event>{{"walk_devices", 5, 0},
                                          {"walk_devices", 0, 0},
                                          {"walk_devices/CON", 2, 1},
                                          {"walk_devices/NUL.d", 5, 1},
                                          {"walk_devices/NUL.d", 0, 1},
                                          {"walk_devices/NUL.d/x", 2, 2},
                                          {"walk_devices/NUL.d", 4, 1},
                                          {"walk_devices", 4, 0}}));
  wincp_test::remove_tree(literal);
}

}  // namespace
