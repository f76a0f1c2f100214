// The wildcard shell sort against std::sort with strcmp, over random names with high bytes.
#include "wincp/name_sort.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Checks sort_names against std::sort on random names, then on a small fixed set where case and
// high bytes decide the order. The fixed seed repeats the same names on each run, and the counts
// include 0 and 1, where nothing moves.
TEST(NameSort, AgreesWithStrcmpOrder) {
  std::mt19937 random(7);
  for (std::size_t count : {0u, 1u, 2u, 3u, 8u, 17u, 100u, 513u}) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
      std::string name;
      std::size_t length = random() % 6;
      for (std::size_t j = 0; j < length; ++j) name.push_back(static_cast<char>("aAbZ.-_\x84\xe9z"[random() % 11]));
      names.push_back(name);
    }
    std::vector<char*> pointers;
    // The pointers lead into the strings of names, so that vector must not change until the
    // comparison is done.
    for (auto& name : names) pointers.push_back(&name[0]);
    std::vector<std::string> expected = names;
    std::sort(expected.begin(), expected.end(),
              [](const std::string& a, const std::string& b) { return std::strcmp(a.c_str(), b.c_str()) < 0; });
    wincp::sort_names(pointers.data(), pointers.size());
    for (std::size_t i = 0; i < count; ++i) EXPECT_STREQ(pointers[i], expected[i].c_str()) << count << " at " << i;
  }
}

TEST(NameSort, ByteValueNotCase) {
  // The bytes are 0x62, 0x42, 0x61 and 0x84; compared as signed characters, 0x84 would be negative
  // and come first.
  char a[] = "b", b[] = "B", c[] = "a", d[] = "\x84";
  char* names[] = {a, b, c, d};
  wincp::sort_names(names, 4);
  EXPECT_STREQ(names[0], "B");
  EXPECT_STREQ(names[1], "a");
  EXPECT_STREQ(names[2], "b");
  EXPECT_STREQ(names[3], "\x84") << "bytes compare unsigned";
}

}  // namespace
