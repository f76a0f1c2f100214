// Tests of item pools, the prime table's bucket counts and request identifiers.
#include "logvane/report/item_pool.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "logvane/common/fatal_expect.h"
#include "logvane/report/htab.h"
#include "logvane/report/item_id.h"
#include "logvane/report/records.h"
#include "logvane/report/table_size.h"

namespace {

// Takes each helper across the points where its result changes: a pool of two is asked for a third
// item, GetPrime is called on both sides of several jumps, and numbers are printed with leading
// and inner zeros. The identifier test fills two tables but draws on one counter shared by the
// whole process, so it resets that counter before expecting exact values. Null arguments that end
// the run have death tests of their own.
TEST(Pool, HandsOutAlignedZeroedItemsAndAddsBlocksWhenFull) {
  Pool* pool = NewPool(2, 20);
  EXPECT_EQ(pool->item_size, 24u);  // rounded up to the alignment of 8
  EXPECT_EQ(pool->block_size, 48u);
  PoolBlock* first_block = pool->blocks;
  char* a = static_cast<char*>(GetFromPool(pool));
  char* b = static_cast<char*>(GetFromPool(pool));
  EXPECT_EQ(pool->blocks, first_block);
  EXPECT_EQ(b - a, 24);
  memset(a, 'a', 20);
  memset(b, 'b', 20);
  // Two items fill the first block, so this third request must add a block and link it to the
  // first through older.
  char* c = static_cast<char*>(GetFromPool(pool));
  EXPECT_NE(pool->blocks, first_block);
  EXPECT_EQ(pool->blocks->older, first_block);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(c[i], 0);
    EXPECT_EQ(a[i], 'a');  // the first block's items stay valid
    EXPECT_EQ(b[i], 'b');
  }
  for (char* item : {a, b, c}) EXPECT_EQ(reinterpret_cast<uintptr_t>(item) % POOL_ALIGNMENT, 0u);
  KillPool(pool);
  KillPool(nullptr);
}

TEST(PoolDeathTest, NullPoolIsFatal) {
  EXPECT_FATAL(GetFromPool(nullptr), "\nLogvane Error:\nInvalid argument(s) to function:\nGetFromPool");
}

TEST(GetPrime, PicksTheTablePrimeTheHalvingSearchLandsOn) {
  // The search's steps add up to 119, so from 9941 up to 10068 it stops at 9781.
  const struct {
    uint32_t n;
    uint32_t prime;
  } cases[] = {{0, 13},      {13, 13},     {14, 53},     {52, 53},      {53, 101},  {100, 101},
               {101, 101},   {150, 101},   {151, 199},   {281, 263},    {1223, 1277}, {6199, 6271},
               {9941, 9781}, {10068, 9781}, {10069, 10069}, {20000, 10069}};
  for (const auto& c : cases) EXPECT_EQ(GetPrime(c.n), c.prime) << c.n;
}

TEST(GetPrime, AnswersAlwaysComeFromTheTable) {
  std::set<uint32_t> primes(kTablePrimes, kTablePrimes + PRIME_TABLE_SIZE);
  ASSERT_EQ(primes.size(), 124u);
  EXPECT_EQ(*primes.begin(), 13u);
  EXPECT_EQ(*primes.rbegin(), 10069u);
  uint32_t previous = 0;
  // Runs past 10069, the largest prime in the table, so sizes beyond the table's end are covered
  // too.
  for (uint32_t n = 0; n <= 10100; ++n) {
    uint32_t prime = GetPrime(n);
    ASSERT_EQ(primes.count(prime), 1u) << n;
    ASSERT_GE(prime, previous) << n;  // larger tables never get fewer buckets
    previous = prime;
  }
}

TEST(ItemId, HexTextWithoutLeadingZeros) {
  char buffer[9];
  EXPECT_STREQ(ULongToHexStr(0, buffer), "");
  EXPECT_STREQ(ULongToHexStr(255, buffer), "ff");
  // 268435456 is 2 to the power 28, so the very first digit is 1 and the seven zeros after it must
  // be kept.
  EXPECT_STREQ(ULongToHexStr(268435456, buffer), "10000000");
  EXPECT_STREQ(ULongToHexStr(0xdeadbeef, buffer), "deadbeef");
  // The zero before a is dropped, the one between a and b stays.
  EXPECT_STREQ(ULongToHexStr(0x0a0b, buffer), "a0b");
}

TEST(ItemId, IdentifiersAreUniqueRepeatableAndKept) {
  HTab* requests = NewHTab(13, sizeof(RequestRecord));
  HTab* referrers = NewHTab(13, sizeof(ReferrerRecord));
  // Without this, identifiers given earlier in the process would shift the "1" and "20" expected
  // below.
  ResetReqIDs();
  std::set<std::string> ids;
  for (int i = 0; i < 40; ++i) {
    // Odd pages go to requests and even ones to referrers, so the 40 distinct identifiers show
    // that both tables share one counter.
    HItem* item = HInstall(("/page" + std::to_string(i)).c_str(), i % 2 ? requests : referrers);
    SetReqID(item);
    ids.insert(reinterpret_cast<IdentifiedItem*>(item)->req_id);
  }
  EXPECT_EQ(ids.size(), 40u);
  auto* first = reinterpret_cast<ReferrerRecord*>(HLookUp(referrers, "/page0"));
  EXPECT_STREQ(first->req_id, "1");
  SetReqID(&first->item);  // already has one: unchanged
  EXPECT_STREQ(first->req_id, "1");
  // /page31 is the 32nd item to get an identifier, and 32 is 20 in hexadecimal.
  EXPECT_STREQ(reinterpret_cast<RequestRecord*>(HLookUp(requests, "/page31"))->req_id, "20");
  KillHTab(requests);
  KillHTab(referrers);
}

TEST(ItemIdDeathTest, NullItemIsFatal) {
  EXPECT_FATAL(SetReqID(nullptr), "\nLogvane Error:\nInvalid argument(s) to function:\nSetReqID");
}

}  // namespace
