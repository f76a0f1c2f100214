// Tests of the visitors' day sets: the same days as a plain set in any order of adding, merges
// as unions, and a size that grows by about a byte a day.
#include "logvane/report/day_set.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "logvane/common/program.h"

namespace {

std::vector<uint32_t> Days(const DaySet* set) {
  std::vector<uint32_t> days;
  DaySetForEach(
      set, [](uint32_t day, void* context) { static_cast<std::vector<uint32_t>*>(context)->push_back(day); },
      &days);
  return days;
}

TEST(DaySet, AgreesWithASetWhateverTheOrder) {
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    DaySet* set = nullptr;
    std::set<uint32_t> reference;
    // Mostly ascending, as logs are, with files read out of order and far-apart stamps.
    uint32_t day = 9000 + static_cast<uint32_t>(round) * 1000;
    for (int i = 0; i < 300; ++i) {
      const int pick = std::uniform_int_distribution<int>(0, 9)(random);
      uint32_t next = pick < 6 ? day + std::uniform_int_distribution<uint32_t>(0, 3)(random)
                    : pick < 9 ? std::uniform_int_distribution<uint32_t>(33, day + 5)(random)
                               : day + std::uniform_int_distribution<uint32_t>(200, 70000)(random);
      if (pick < 6 || pick == 9) day = next;
      const bool fresh = reference.insert(next).second;
      ASSERT_EQ(DaySetAdd(&set, next), fresh ? 1 : 0) << next;
      ASSERT_EQ(DaySetHas(set, next), 1);
    }
    EXPECT_EQ(Days(set), std::vector<uint32_t>(reference.begin(), reference.end()));
    EXPECT_EQ(DaySetCount(set), reference.size());
    EXPECT_EQ(DaySetHas(set, 1), 0);
    EXPECT_EQ(DaySetHas(set, *reference.rbegin() + 1), 0);
    DaySetFree(set);
  }
}

TEST(DaySet, MergeIsTheUnion) {
  const std::vector<std::vector<uint32_t>> firsts = {{}, {10}, {10, 20, 30}, {5, 4000000000u}};
  const std::vector<std::vector<uint32_t>> seconds = {{}, {10}, {15, 30, 45}, {1, 6}};
  for (const auto& a : firsts) {
    for (const auto& b : seconds) {
      DaySet* into = nullptr;
      DaySet* from = nullptr;
      for (uint32_t d : a) DaySetAdd(&into, d);
      for (uint32_t d : b) DaySetAdd(&from, d);
      std::set<uint32_t> both(a.begin(), a.end());
      both.insert(b.begin(), b.end());
      DaySetMerge(&into, from);  // from is freed (or taken over)
      EXPECT_EQ(Days(into), std::vector<uint32_t>(both.begin(), both.end()));
      // The merged set goes on taking days.
      EXPECT_EQ(DaySetAdd(&into, 4000000001u), 1);
      EXPECT_EQ(DaySetAdd(&into, 4000000001u), 0);
      DaySetFree(into);
    }
  }
  DaySet* none = nullptr;
  DaySetMerge(&none, nullptr);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(DaySetCount(nullptr), 0u);
}

// The point of the form: a visitor seen on a thousand days costs about a thousand bytes, not a
// record a day.
TEST(DaySet, AboutAByteADay) {
  const unsigned long before = memUsed;
  DaySet* set = nullptr;
  uint32_t day = 18000;
  for (int i = 0; i < 1000; ++i) {
    day += 1 + static_cast<uint32_t>(i % 5);  // month ends jump a few stamps
    DaySetAdd(&set, day);
  }
  EXPECT_EQ(DaySetCount(set), 1000u);
  EXPECT_LT(memUsed - before, 2000u);
  DaySetFree(set);
}

}  // namespace
