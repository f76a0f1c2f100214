// Directory listing on a real directory under wine.
#include "wincp/dirs.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wincp/errnum.h"
#include "wincp/win_test_support.h"

namespace {

// Lists real directories made by the test helpers and checks names, status, path spellings and
// error numbers. A listing runs opendir, then readdir until it answers null, then closedir.
// entry_stat describes the entry readdir returned last, so it has to be called inside the loop,
// before the next readdir overwrites that data.
TEST(DirectoryListing, NamesAndEntryStatus) {
  std::string dir = wincp_test::fresh_directory("listing");
  wincp_test::write_file(dir + "/Mixed.TXT", "12345678");
  wincp_test::write_file(dir + "/b", "");
  CreateDirectoryA((dir + "/sub").c_str(), nullptr);
  wincp::DIR* d = wincp::opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  std::vector<std::string> names;
  while (wincp::dirent* e = wincp::readdir(d)) {
    names.push_back(e->d_name);
    wincp::stat_record st;
    ASSERT_EQ(wincp::entry_stat(d, &st), 0) << e->d_name;
    std::string name = e->d_name;
    if (name == "Mixed.TXT") {
      EXPECT_EQ(st.size, 8);
      EXPECT_EQ(st.mode & 0170000, 0100000u);
    } else if (name == "sub" || name == "." || name == "..") {
      EXPECT_EQ(st.mode & 0170000, 0040000u) << name;
    }
    EXPECT_EQ(st.device, 26u);
  }
  // The find handle stays open after the last entry, so this call asks FindNextFileW again and is
  // refused again.
  EXPECT_EQ(wincp::readdir(d), nullptr) << "the end stays the end";
  EXPECT_EQ(wincp::closedir(d), 0);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "Mixed.TXT", "b", "sub"}))
      << "the volume keeps case, so names are not lower-cased";
}

TEST(DirectoryListing, SeparatorForms) {
  std::string dir = wincp_test::fresh_directory("listing_forms");
  wincp_test::write_file(dir + "/only", "");
  for (std::string name : {dir, dir + "/", dir + "\\"}) {
    wincp::DIR* d = wincp::opendir(name.c_str());
    ASSERT_NE(d, nullptr) << name;
    int count = 0;
    while (wincp::readdir(d)) ++count;
    // The three are ".", ".." and "only"; opendir adds a backslash to the first spelling alone,
    // since the others already end in a separator.
    EXPECT_EQ(count, 3) << name;
    wincp::closedir(d);
  }
}

TEST(DirectoryListing, Failures) {
  std::string dir = wincp_test::fresh_directory("listing_fail");
  wincp_test::write_file(dir + "/file", "");
  EXPECT_EQ(wincp::opendir((dir + "/file").c_str()), nullptr);
  EXPECT_EQ(wincp::error_number(), wincp::kErrNotDirectory);
  EXPECT_EQ(wincp::opendir((dir + "/missing").c_str()), nullptr);
  EXPECT_EQ(wincp::error_number(), wincp::kErrNotDirectory);
  // One past the limit of 256; opendir tests the length before it queries attributes, otherwise
  // this name would give kErrNotDirectory.
  std::string long_name(257, 'x');
  EXPECT_EQ(wincp::opendir(long_name.c_str()), nullptr);
  EXPECT_EQ(wincp::error_number(), wincp::kErrNameTooLong);
}

}  // namespace
