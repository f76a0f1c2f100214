// Tests of the compact hash table: install counts, buckets, lookups and release of values.
#include "logvane/chart/compact_hash.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "logvane/common/fatal_expect.h"
#include "logvane/common/program.h"

namespace {

// Checks the hash table through its public functions and by looking straight into its buckets,
// chains and counts. TableOwner kills its table at the end of the scope, which the ownership test
// uses to look at the values afterwards. Tests of the free callback and of memory charging handle
// the table themselves, and share state that outlives a test: the released list and the charging
// flag, which each of them sets before relying on it.
struct TableOwner {
  explicit TableOwner(unsigned buckets) : table(NewHTab(buckets)) {}
  ~TableOwner() { KillHTab(table); }
  HTab* table;
};

TEST(CompactHashTest, InstallingTwiceCountsTheOneItem) {
  TableOwner owner(29);
  HItem* first = HInstall("a", owner.table);
  HItem* second = HInstall("a", owner.table);
  EXPECT_EQ(first, second);
  EXPECT_EQ(second->count, 2u);
  EXPECT_EQ(owner.table->itemCount, 1u);
  EXPECT_STREQ(first->name, "a");
}

TEST(CompactHashTest, HashValuesAndBuckets) {
  struct Case {
    const char* name;
    unsigned hash;
  } cases[] = {{"", 0}, {"a", 97}, {"ab", 3105}, {"\xff", 255}};
  for (const Case& c : cases) {
    EXPECT_EQ(GetHashVal(c.name), c.hash) << c.name;
    // A fresh table per case keeps the chains empty, so the new item must be its bucket's head.
    // "ab" lands in 3105 % 29 = 2 and "\xff" in 255 % 29 = 23.
    TableOwner owner(29);
    HItem* item = HInstall(c.name, owner.table);
    EXPECT_EQ(curHashVal, c.hash % 29) << c.name;
    EXPECT_EQ(owner.table->buckets[c.hash % 29], item) << c.name;
  }
  // Long names wrap in 32 bits: the same arithmetic done in 64 bits and cut.
  const char* long_name = "chartSeries12colorSeries12";
  uint64_t wide = 0;
  // Masking after each step gives the same result as 32-bit wrapping, because the low 32 bits of a
  // product and sum depend only on the low 32 bits going in. The masked value times 31 fits easily
  // in 64 bits.
  for (const char* p = long_name; *p != '\0'; ++p) wide = (wide * 31 + static_cast<unsigned char>(*p)) & 0xffffffffu;
  EXPECT_EQ(GetHashVal(long_name), static_cast<unsigned>(wide));
}

TEST(CompactHashTest, NamesDifferingInCaseAreDifferentItems) {
  TableOwner owner(29);
  HItem* lower = HInstall("name", owner.table);
  HItem* upper = HInstall("NAME", owner.table);
  EXPECT_NE(lower, upper);
  EXPECT_EQ(owner.table->itemCount, 2u);
  EXPECT_EQ(HLookUp(owner.table, "name"), lower);
  EXPECT_EQ(HLookUp(owner.table, "NAME"), upper);
  EXPECT_EQ(HLookUp(owner.table, "Name"), nullptr);
}

TEST(CompactHashTest, LatestInstalledLeadsItsBucket) {
  // One bucket: every name shares the chain.
  TableOwner owner(1);
  std::vector<HItem*> items;
  for (const char* name : {"x", "y", "z"}) items.push_back(HInstall(name, owner.table));
  // Each install goes in at the head, so x, y, z are chained as z, y, x.
  EXPECT_EQ(owner.table->buckets[0], items[2]);
  EXPECT_EQ(items[2]->next, items[1]);
  EXPECT_EQ(items[1]->next, items[0]);
  EXPECT_EQ(HLookUp(owner.table, "x"), items[0]);
  EXPECT_EQ(HLookUp(owner.table, "w"), nullptr);
  EXPECT_EQ(owner.table->itemCount, 3u);
}

TEST(CompactHashTest, KillWithoutCallbackLeavesValuesToTheirOwner) {
  std::vector<char*> values;
  {
    // The inner block makes the table die before the values are read and freed below.
    TableOwner owner(29);
    for (const char* name : {"a", "b", "c"}) {
      char* value = strdup(name);
      values.push_back(value);
      HInstall(name, owner.table)->value = value;
    }
  }
  // Had the table freed them, these frees would be double frees under the sanitizer.
  for (char* value : values) {
    EXPECT_EQ(strlen(value), 1u);
    free(value);
  }
}

// Kept outside the tests because the callback receives only the value and has no other way to
// report.
std::vector<std::string> released;
void RecordAndFree(void* value) {
  // The text is copied into the list before its memory is released.
  released.push_back(static_cast<char*>(value));
  free(value);
}

TEST(CompactHashTest, KillWithCallbackReleasesEveryValueOnce) {
  released.clear();
  HTab* table = NewHTab(3);
  table->freeValue = RecordAndFree;
  for (const char* name : {"a", "b", "c", "d", "e"}) HInstall(name, table)->value = strdup(name);
  // This item's value stays null, so the callback must be skipped for it; building a string from
  // null would be invalid.
  HInstall("novalue", table);
  KillHTab(table);
  // Release follows buckets and chains, not the order of installs: with 3 buckets the values come
  // out as c, d, a, e, b.
  std::sort(released.begin(), released.end());
  EXPECT_EQ(released, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  KillHTab(nullptr);
}

TEST(CompactHashTest, KillWithoutBucketArrayFreesTheRecord) {
  HTab* table = NewHTab(4);
  free(table->buckets);
  // bucketCount is still 4, so KillHTab has to test the array pointer before walking it.
  table->buckets = nullptr;
  KillHTab(table);  // the sanitizer reports a leak or a bad free otherwise
}

TEST(CompactHashTest, ChartStyleChargesMemUsed) {
  HTabSetCountMemory(0);
  unsigned long before = memUsed;
  KillHTab(NewHTab(29));
  EXPECT_EQ(memUsed, before);
  HTabSetCountMemory(1);
  KillHTab(NewHTab(29));
  // The difference can be taken after the kill because killing a table leaves memUsed alone.
  EXPECT_EQ(memUsed - before, sizeof(HTab) + 29 * sizeof(HItem*));
  // The flag lasts for the whole process, so it is switched off again for tables made later.
  HTabSetCountMemory(0);
}

TEST(CompactHashTest, NullArgumentsAreFatal) {
  EXPECT_FATAL(HLookUp(nullptr, "a"), "\nLogvane Error:\nInvalid argument(s) to function:\nHLookUp");
  // The message names HLookUp because HInstall leaves the argument check to it.
  EXPECT_FATAL(HInstall(nullptr, NewHTab(2)),
               "\nLogvane Error:\nInvalid argument(s) to function:\nHLookUp");
}

}  // namespace
