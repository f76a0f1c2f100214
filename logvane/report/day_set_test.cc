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

// Most visitors are seen on a day or two: such sets take no memory of their own, and go on
// to hold any days added in any order, at either end of the range of stamps.
TEST(DaySet, OneOrTwoDaysTakeNoMemoryAndGrowIntoAnyOrder) {
  const struct {
    std::vector<uint32_t> added;  // in this order
    bool allocates;
  } cases[] = {
      {{20000}, false},
      {{20000, 20031}, false},
      {{20031, 20000}, false},              // the earlier day second
      {{20000, 20000, 20031, 20031}, false},
      {{0x7fffffffu, 0xffffffffu}, false},  // the largest first day that fits, the widest gap
      {{0x80000000u}, true},                // a first day too large to fit
      {{20000, 0x90000000u, 5}, true},      // a third day, earlier than both
      {{20031, 20000, 20015}, true},        // a third day between the two
  };
  for (const auto& c : cases) {
    const unsigned long before = memUsed;
    DaySet* set = nullptr;
    std::set<uint32_t> reference;
    for (uint32_t day : c.added) {
      EXPECT_EQ(DaySetAdd(&set, day), reference.insert(day).second ? 1 : 0) << day;
    }
    EXPECT_EQ(memUsed != before, c.allocates) << c.added.front();
    EXPECT_EQ(Days(set), std::vector<uint32_t>(reference.begin(), reference.end()));
    EXPECT_EQ(DaySetCount(set), reference.size());
    EXPECT_EQ(DaySetLast(set), *reference.rbegin());
    for (uint32_t day : reference) EXPECT_EQ(DaySetHas(set, day), 1) << day;
    EXPECT_EQ(DaySetHas(set, 19999), 0);
    DaySetFree(set);
  }
  EXPECT_EQ(DaySetLast(nullptr), 0u);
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
