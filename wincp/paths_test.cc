// Joining and base names of paths with both separators and drive prefixes.
#include "wincp/paths.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "wincp/errnum.h"

namespace {

// Checks how path_join and basename treat '/', '\' and drive prefixes, and what they do at the
// length limit and with null. Each joined text is released with free by the test that asked for
// it, and basename is judged by the buffer it leaves behind as well as by its result.
TEST(PathJoin, Separators) {
  struct {
    const char* directory;
    const char* name;
    const char* joined;
  } rows[] = {{"a", "b", "a/b"}, {"a/", "b", "a/b"}, {"a\\", "b", "a\\b"}, {"c:", "b", "c:b"},
              {"dir", "", "dir"}, {"", "b", "b"}, {"c:/", "x", "c:/x"}};
  for (const auto& row : rows) {
    char* joined = wincp::path_join(row.directory, row.name);
    ASSERT_NE(joined, nullptr);
    EXPECT_STREQ(joined, row.joined);
    std::free(joined);
  }
}

TEST(PathJoin, LengthLimit) {
  std::string directory(257, 'd');
  char* joined = wincp::path_join(directory.c_str(), "x");  // 259 characters
  ASSERT_NE(joined, nullptr);
  EXPECT_EQ(std::string(joined).size(), 259u);
  std::free(joined);
  // Cleared first, so an error left from earlier cannot satisfy the check below; that join would
  // need 257 + 1 + 2 = 260 characters.
  wincp::set_error_number(0);
  EXPECT_EQ(wincp::path_join(directory.c_str(), "xy"), nullptr);
  EXPECT_EQ(wincp::error_number(), wincp::kErrNameTooLong);
}

TEST(BaseName, Components) {
  struct {
    const char* path;
    const char* base;
    const char* left;  // what remains of the argument
  } rows[] = {{"dir/sub//", "sub", "dir/sub"}, {"c:x", "x", "c:x"}, {"", ".", ""},
              {"a\\b", "b", "a\\b"},           {"/", "/", "/"},     {"c:/", "c:/", "c:/"},
              {"c:", "c:", "c:"},              {"//", "/", "/"},    {"name", "name", "name"},
              {"c:\\dir\\f.txt", "f.txt", "c:\\dir\\f.txt"}};
  for (const auto& row : rows) {
    // basename may cut its argument in place ("dir/sub//" becomes "dir/sub"), so it gets a
    // writable copy, not the literal.
    std::string copy = row.path;
    char* buffer = &copy[0];
    EXPECT_STREQ(wincp::basename(buffer), row.base) << row.path;
    EXPECT_STREQ(buffer, row.left) << row.path;
  }
  EXPECT_STREQ(wincp::basename(nullptr), ".");
}

}  // namespace
