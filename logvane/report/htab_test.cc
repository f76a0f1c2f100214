// Tests of the analyzer's hash table: hash and bucket order, counts, removal, lists, merging.
#include "logvane/report/htab.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "logvane/common/fatal_expect.h"
#include "logvane/common/form.h"
#include "logvane/common/llist.h"
#include "logvane/common/program.h"
#include "logvane/report/day_set.h"
#include "logvane/report/item_pool.h"
#include "logvane/report/records.h"

namespace {

// Copies the names out as strings, so the result can still be compared after the table has freed
// or replaced the list. A null list, which HTabToList gives for an empty table, becomes an empty
// vector. The items must still be alive, with their names set.
std::vector<std::string> Names(const List* list) {
  std::vector<std::string> names;
  if (list == nullptr) return names;
  for (uint32_t i = 0; i < list->n; ++i) names.push_back(static_cast<HItem*>(list->items[i])->name);
  // HTabToList stores a null pointer just past the last item, so a list with n of 3 must have null
  // in items[3].
  EXPECT_EQ(list->items[list->n], nullptr);
  return names;
}

// The hash decides the bucket and so the order of report lists, which is why exact values are
// pinned. "ab" gives 97 * 31 + 98 = 3105, while "ba" gives 98 * 31 + 97 = 3135. "\xff\xfe" gives
// 255 * 31 + 254 = 8159 only when bytes are read as unsigned; signed bytes would make it wrap to a
// huge number.
TEST(HTab, HashIsTimes31PlusUnsignedByte) {
  const struct {
    const char* name;
    uint32_t hash;
  } cases[] = {{"", 0},   {"a", 97},   {"ab", 3105},          {"ba", 3135},
               {"\xff\xfe", 8159}, {"/index.html", 2144181430u}, {"www.example.com", 2416677158u}};
  for (const auto& c : cases) {
    EXPECT_EQ(HHash(c.name, static_cast<uint32_t>(strlen(c.name))), c.hash) << c.name;
  }
}

// The install order matters here: "a" hashes to 97 and "n" to 110, and both leave 6 modulo 13.
// Each new item goes to the head of its chain, so the later "n" is listed before "a".
TEST(HTab, ListsItemsBucketByBucketNewestFirstInEachChain) {
  HTab* table = NewHTab(13, sizeof(HItem));
  for (const char* name : {"a", "b", "", "ab", "ba", "n", "/index.html", "www.example.com", "\xff\xfe"}) {
    HInstall(name, table);
  }
  EXPECT_EQ(table->count, 9);
  // Buckets: "" 0, /index.html 1, ba 2, a and n 6 (n installed later, so first), b 7,
  // \xff\xfe 8, ab 11, www.example.com 12.
  EXPECT_EQ(Names(HTabToList(table)),
            (std::vector<std::string>{"", "/index.html", "ba", "n", "a", "b", "\xff\xfe", "ab",
                                      "www.example.com"}));
  // Called for its side effect: a lookup stores the name's bucket in last_index, whether or not
  // the name is found.
  HLookUp(table, "www.example.com");
  EXPECT_EQ(table->last_index, 12);
  KillHTab(table);
}

TEST(HTab, InstallCountsRepeatsAndKeepsCaseDistinct) {
  HTab* table = NewHTab(13, sizeof(HItem));
  HItem* first = HInstall("Page", table);
  EXPECT_EQ(HInstall("Page", table), first);
  EXPECT_EQ(HInstall("Page", table), first);
  EXPECT_EQ(first->count, 3);
  EXPECT_EQ(first->name_length, 4);
  EXPECT_EQ(table->count, 1);
  HItem* lower = HInstall("page", table);
  EXPECT_NE(lower, first);
  EXPECT_EQ(table->count, 2);
  EXPECT_EQ(HLookUp(table, "PAGE"), nullptr);
  HItem* empty = HInstall("", table);
  // The empty string is a valid key. Its hash is 0, so it lands in bucket 0, which differs from
  // the -1 that last_index holds in a new table.
  EXPECT_EQ(table->last_index, 0);
  EXPECT_EQ(HLookUp(table, ""), empty);
  // The sum is over item counts, not items: 3 for "Page", 1 for "page" and 1 for the empty name.
  EXPECT_EQ(GetItemSum(table), 5u);
  EXPECT_EQ(GetItemSum(nullptr), 0u);
  KillHTab(table);
}

// Measures growth of memUsed around each call, since the counter is global and other tests raise
// it too. The table has no pool or arena, so one install costs exactly one item plus its own copy
// of the name.
TEST(HTab, NewItemsAreZeroFilledToTheItemSizeAndCounted) {
  unsigned long before = memUsed;
  HTab* table = NewHTab(7, sizeof(VisitorDayRecord));
  EXPECT_EQ(memUsed - before, sizeof(HTab) + 7 * sizeof(HItem*));
  before = memUsed;
  VisitorDayRecord* day = reinterpret_cast<VisitorDayRecord*>(HInstall("1234", table));
  // The 5 is the four characters of "1234" and the terminating zero.
  EXPECT_EQ(memUsed - before, sizeof(VisitorDayRecord) + 5);
  EXPECT_EQ(day->seen + day->local_hits + day->remote_hits + day->page_views + day->visits, 0u);
  KillHTab(table);
}

TEST(HTab, ListIsCachedReplacedAndNullWhenEmpty) {
  HTab* table = NewHTab(13, sizeof(HItem));
  EXPECT_EQ(HTabToList(table), nullptr);
  EXPECT_EQ(table->list, nullptr);
  HInstall("x", table);
  HInstall("y", table);
  List* first = HTabToList(table);
  // The names must be copied before the next HTabToList call, because that call frees the list
  // first points to; first must not be read after it.
  std::vector<std::string> first_names = Names(first);
  List* second = HTabToList(table);  // the first list is freed here
  EXPECT_EQ(table->list, second);
  EXPECT_EQ(Names(second), first_names);
  EXPECT_EQ(HTabToList(nullptr), nullptr);
  KillHTab(table);
}

TEST(HTab, RemovedNameLivesUntilTheTableIsDestroyed) {
  // Path nodes print the names of requests that the aliasing folded away; the name must still
  // be readable then (ASan reports a use after free otherwise).
  HTab* table = NewHTab(7, sizeof(RequestRecord));
  // The pool is what allows folded to be read after its removal. HRemoveItem frees an item's
  // memory at once when the table has no pool, and then only the name, kept in retired_names,
  // would remain.
  table->pool = NewPool(8, sizeof(RequestRecord));
  HItem* folded = HInstall("docs//a.html", table);
  const char* name = folded->name;
  ASSERT_EQ(HRemoveItem(table, folded), 1);
  EXPECT_STREQ(name, "docs//a.html");
  EXPECT_STREQ(folded->name, "docs//a.html");  // the pooled item still points at it
  EXPECT_EQ(HLookUp(table, "docs//a.html"), nullptr);
  KillHTab(table);
}

// With 13 buckets the index appears at the 64th item, the first count that is both at least 64 and
// above 13 * 2. From there on the test drives growth, removal and reinstalling through the index,
// then compares the list with a plain walk of the chains.
TEST(HTab, LongChainsGetASideIndexWithoutChangingTheList) {
  // The side index answers lookups; the chains, and with them the list order, stay as they are.
  HTab* indexed = NewHTab(13, sizeof(HItem));
  std::vector<std::string> names;
  // 3001 is prime and does not divide 7919, so the 3000 names are distinct but come in scattered
  // order. A repeated name would only raise a count and upset the totals below.
  for (int i = 0; i < 3000; ++i) names.push_back("name" + std::to_string(i * 7919 % 3001));
  for (const std::string& name : names) HInstall(name.c_str(), indexed);
  ASSERT_NE(indexed->index_items, nullptr);
  // Each removal leaves a mark in the index instead of an empty slot. Lookups stop at an empty
  // slot, so without the marks the names that were placed further along the same probe run would
  // seem to be missing.
  for (size_t i = 0; i < names.size(); i += 3) {
    ASSERT_EQ(HRemoveItem(indexed, HLookUp(indexed, names[i].c_str())), 1);
  }
  for (size_t i = 0; i < names.size(); ++i) {
    HItem* item = HLookUp(indexed, names[i].c_str());
    if (i % 3 == 0) {
      EXPECT_EQ(item, nullptr) << names[i];
    } else {
      ASSERT_NE(item, nullptr) << names[i];
      EXPECT_EQ(std::string(item->name), names[i]);
    }
  }
  EXPECT_EQ(HInstall(names[0].c_str(), indexed)->count, 1);  // back after its removal
  // The same names walked through the chains alone, in the same order.
  std::vector<std::string> order;
  for (uint32_t b = 0; b < indexed->size; ++b) {
    for (HItem* item = indexed->slots[b]; item != nullptr; item = item->next) {
      order.push_back(item->name);
    }
  }
  EXPECT_EQ(Names(HTabToList(indexed)), order);
  // 3000 installed, 1000 removed (every third, from 0 to 2997), and one put back.
  EXPECT_EQ(indexed->count, 2001);
  KillHTab(indexed);
}

// A sparse table keeps no buckets but must list, look up and remove exactly as a table of
// that many buckets does: the path tree's report order rests on it.
TEST(HTab, SparseTableListsInTheOrderOfItsBuckets) {
  // The sizes surround the point where a sparse table gets its index: 11 items stay below it, 12
  // build it, and 13 add one more to it. At 40 the sparse index, which starts with 32 slots, has
  // to grow. Only 700 also gives the plain table an index, since that needs more than 53 * 2
  // items.
  for (int n : {1, 5, 11, 12, 13, 40, 700}) {
    HTab* plain = NewHTab(53, sizeof(HItem));
    HTab* sparse = NewSparseHTab(53, sizeof(HItem));
    EXPECT_EQ(HSlotCount(sparse), 1u);
    EXPECT_EQ(sparse->size, 53u);
    std::vector<std::string> names;
    // 1009 is prime, so the names are distinct for up to 1009 items; the multiplier spreads them
    // over the buckets.
    for (int i = 0; i < n; ++i) names.push_back("p" + std::to_string(i * 37 % 1009));
    for (const std::string& name : names) {
      HInstall(name.c_str(), plain);
      HInstall(name.c_str(), sparse);
    }
    HInstall(names[0].c_str(), sparse);  // a second install only counts
    // Starts at 1 so that names[0], whose count is checked below, stays. The step of 4 is what the
    // i % 4 == 1 test relies on later.
    for (size_t i = 1; i < names.size(); i += 4) {
      ASSERT_EQ(HRemoveItem(plain, HLookUp(plain, names[i].c_str())), 1);
      ASSERT_EQ(HRemoveItem(sparse, HLookUp(sparse, names[i].c_str())), 1);
    }
    // Installed after the removals, so it checks head insertion into chains that have already lost
    // items. In the sparse table the stable sort must keep this newest item first within its
    // bucket.
    HInstall("late", plain);
    HInstall("late", sparse);
    EXPECT_EQ(Names(HTabToList(sparse)), Names(HTabToList(plain))) << n;
    EXPECT_EQ(HLookUp(sparse, names[0].c_str())->count, 2) << n;
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(HLookUp(sparse, names[i].c_str()) == nullptr, i % 4 == 1) << names[i];
    }
    KillHTab(plain);
    KillHTab(sparse);
  }
}

// Names from an arena live as long as the table, removed items' too, and a shared arena
// outlives the tables that use it.
TEST(HTab, ArenaNamesLiveAsLongAsTheirOwner) {
  HTab* table = NewHTab(7, sizeof(RequestRecord));
  table->pool = NewPool(8, sizeof(RequestRecord));
  HUseNameArena(table);
  std::vector<const char*> kept;
  // A name here takes 12 to 16 bytes with its terminator, about 309,000 bytes in all, so the arena
  // goes through five blocks of 64 KB.
  for (int i = 0; i < 20000; ++i) {  // past one arena block
    const std::string name = "/page" + std::to_string(i) + ".html";
    HItem* item = HInstall(name.c_str(), table);
    ASSERT_STREQ(item->name, name.c_str());
    EXPECT_EQ(item->name_length, static_cast<int32_t>(name.size()));
    kept.push_back(item->name);
  }
  HItem* folded = HLookUp(table, "/page7.html");
  ASSERT_EQ(HRemoveItem(table, folded), 1);
  EXPECT_STREQ(kept[7], "/page7.html");
  EXPECT_STREQ(kept[19999], "/page19999.html");
  EXPECT_EQ(HLookUp(table, "/page7.html"), nullptr);
  KillHTab(table);

  NameArena* shared = NewNameArena();
  HTab* first = NewSparseHTab(13, sizeof(HItem));
  first->name_arena = shared;
  // Must be set before KillHTab, which otherwise destroys the arena along with the table and
  // leaves name dangling.
  first->name_arena_shared = 1;
  const char* name = HInstall("a", first)->name;
  KillHTab(first);
  EXPECT_STREQ(name, "a");
  // The length argument decides how much is copied: two bytes of "bcd", then a terminator that the
  // arena adds itself.
  EXPECT_STREQ(NameArenaCopy(shared, "bcd", 2), "bc");
  KillNameArena(shared);
}

// A table whose index was given back answers lookups from its chains, and makes the index
// again once installs make the chains long.
TEST(HTab, DroppedIndexLeavesLookupsAndOrder) {
  HTab* table = NewHTab(13, sizeof(HItem));
  for (int i = 0; i < 500; ++i) HInstall(("v" + std::to_string(i)).c_str(), table);
  ASSERT_NE(table->index_items, nullptr);
  const std::vector<std::string> before = Names(HTabToList(table));
  HDropIndex(table);
  EXPECT_EQ(table->index_items, nullptr);
  EXPECT_EQ(Names(HTabToList(table)), before);
  for (int i = 0; i < 500; ++i) {
    ASSERT_NE(HLookUp(table, ("v" + std::to_string(i)).c_str()), nullptr) << i;
  }
  EXPECT_EQ(HLookUp(table, "v500"), nullptr);
  // The chains are still long (501 items in 13 buckets), so this one install rebuilds the index
  // from them, with the new item included.
  HInstall("v500", table);
  EXPECT_NE(table->index_items, nullptr);
  EXPECT_NE(HLookUp(table, "v499"), nullptr);
  HDropIndex(table);
  HDropIndex(nullptr);
  KillHTab(table);
}

// Takes items from the middle, the head and the end of one chain in turn. The item pointers stop
// being valid once removed, since this table has no pool, so later checks use only those still
// linked.
TEST(HTab, RemoveKeepsTheRestOfTheChain) {
  HTab* table = NewHTab(1, sizeof(HItem));  // one bucket: a single chain c, b, a
  HItem* a = HInstall("a", table);
  HItem* b = HInstall("b", table);
  HItem* c = HInstall("c", table);
  HTabToList(table);
  EXPECT_EQ(HRemoveItem(table, b), 1);
  EXPECT_EQ(table->list, nullptr);  // the cached list pointed at b
  EXPECT_EQ(table->count, 2);
  EXPECT_EQ(Names(HTabToList(table)), (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(HRemoveItem(table, c), 1);
  EXPECT_EQ(table->slots[0], a);
  EXPECT_EQ(HRemoveItem(table, a), 1);
  EXPECT_EQ(table->slots[0], nullptr);
  EXPECT_EQ(table->count, 0);

  HTab* other = NewHTab(13, sizeof(HItem));
  HItem* foreign = HInstall("a", other);
  // Removal goes by the item's address, not its name. An item of another table is not found and is
  // left untouched, so other still owns it.
  EXPECT_EQ(HRemoveItem(table, foreign), 0);
  EXPECT_EQ(HRemoveItem(nullptr, foreign), 0);
  EXPECT_EQ(HRemoveItem(other, nullptr), 0);
  EXPECT_EQ(other->count, 1);
  KillHTab(other);
  KillHTab(table);
}

// Global because an HItemFreeFunc receives only the item and has no place for context. A test that
// uses it must clear it first.
std::vector<std::string> destroyed;
// Fits KillHTab only, which frees the name and sets it to null before the callback. HRemoveItem
// calls free_item with the name still set, so the check here would fail there.
void RecordDestroyed(HItem* item) {
  EXPECT_EQ(item->name, nullptr);  // the name goes first
  destroyed.push_back("item");
}

// The order of destruction matters: the borrower goes first and leaves the pool alone, though its
// callback still runs for all six items. The owner then frees the pool; the other way round, the
// borrower would walk items whose memory was gone.
TEST(HTab, PooledItemsAndASharedPoolOutliveTheTable) {
  Pool* pool = NewPool(4, sizeof(RequestRecord));
  HTab* owner = NewHTab(13, sizeof(RequestRecord));
  owner->pool = pool;
  HTab* borrower = NewHTab(13, sizeof(RequestRecord));
  borrower->pool = pool;
  borrower->pool_shared = 1;
  borrower->free_item = RecordDestroyed;
  destroyed.clear();
  for (int i = 0; i < 6; ++i) HInstall(("b" + std::to_string(i)).c_str(), borrower);
  KillHTab(borrower);
  EXPECT_EQ(destroyed.size(), 6u);
  RequestRecord* request = reinterpret_cast<RequestRecord*>(HInstall("/index.html", owner));
  EXPECT_EQ(request->fetched, 0u);
  request->usage_seconds = 5;
  EXPECT_EQ(reinterpret_cast<RequestRecord*>(HLookUp(owner, "/index.html"))->usage_seconds, 5u);
  KillHTab(owner);  // frees the pool with it
}

// Installs a day and overwrites its figures. The cast works because the item header is the
// record's first member. Using a key again returns the same record with its count raised.
VisitorDayRecord* Day(HTab* table, const char* key, uint32_t local, uint32_t remote,
                      uint32_t pages, uint32_t visits) {
  VisitorDayRecord* day = reinterpret_cast<VisitorDayRecord*>(HInstall(key, table));
  day->local_hits = local;
  day->remote_hits = remote;
  day->page_views = pages;
  day->visits = visits;
  return day;
}

// Covers the three cases of a merge: "0101" is in both tables and is added up, "0102" is only in
// first and stays, and "0103" is only in second and is copied. Counts follow the same path: 1 + 5
// = 6 for the shared day, and the copy takes over 3 instead of the 1 a new install gives.
TEST(MergeHTab, DayTablesAddSharedDaysAndCopyTheOthers) {
  HTab* first = NewHTab(13, sizeof(VisitorDayRecord));
  HTab* second = NewHTab(13, sizeof(VisitorDayRecord));
  Day(first, "0101", 1, 2, 3, 4);
  Day(first, "0102", 1, 1, 1, 1);
  Day(second, "0101", 10, 20, 30, 40)->item.count = 5;
  Day(second, "0103", 7, 8, 9, 1)->item.count = 3;
  HTab* merged = MergeHTab(first, second, HITEM_VISITOR_DAY);
  ASSERT_EQ(merged, first);
  EXPECT_EQ(merged->count, 3);
  auto* shared = reinterpret_cast<VisitorDayRecord*>(HLookUp(merged, "0101"));
  EXPECT_EQ(shared->item.count, 6);
  EXPECT_EQ(shared->local_hits, 11u);
  EXPECT_EQ(shared->remote_hits, 22u);
  EXPECT_EQ(shared->page_views, 33u);
  EXPECT_EQ(shared->visits, 44u);
  auto* copied = reinterpret_cast<VisitorDayRecord*>(HLookUp(merged, "0103"));
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->item.count, 3);
  EXPECT_EQ(copied->local_hits, 7u);
  EXPECT_EQ(copied->remote_hits, 8u);
  EXPECT_EQ(copied->page_views, 9u);
  EXPECT_EQ(copied->visits, 1u);
  KillHTab(merged);  // second is gone already; ASan reports a double free or a leak
}

TEST(MergeHTab, EmptyOrMissingTables) {
  HTab* first = NewHTab(13, sizeof(VisitorDayRecord));
  HTab* second = NewHTab(13, sizeof(VisitorDayRecord));
  Day(second, "0201", 1, 0, 0, 1);
  Day(second, "0202", 0, 1, 0, 1);
  // With first empty there is nothing to match, so both days go through the copying path.
  HTab* merged = MergeHTab(first, second, HITEM_VISITOR_DAY);
  EXPECT_EQ(merged->count, 2);
  EXPECT_EQ(MergeHTab(nullptr, merged, 3), merged);
  EXPECT_EQ(MergeHTab(merged, nullptr, 3), merged);
  // Merging a table with itself must return early; going on would remove its own items and then
  // destroy the table being returned.
  EXPECT_EQ(MergeHTab(merged, merged, 3), merged);
  EXPECT_EQ(merged->count, 2);
  KillHTab(merged);
}

// HMergeItems sets the source's days to null, so when the source item is destroyed this callback
// does not get a set that was already handed to the target.
void FreeVisitor(HItem* item) { DaySetFree(reinterpret_cast<VisitorRecord*>(item)->days); }

// HMergeItems works on the two records alone, so their names may differ and neither table changes.
// The source stays linked in its table until it is removed explicitly.
TEST(MergeHTab, VisitorsAddCountsUsageVisitsAndTheirDays) {
  HTab* target_table = NewHTab(13, sizeof(VisitorRecord));
  target_table->free_item = FreeVisitor;
  HTab* source_table = NewHTab(13, sizeof(VisitorRecord));
  source_table->free_item = FreeVisitor;
  auto* target = reinterpret_cast<VisitorRecord*>(HInstall("host.example", target_table));
  target->usage_seconds = 100;
  target->total_visits = 2;
  DaySetAdd(&target->days, 101);
  auto* source = reinterpret_cast<VisitorRecord*>(HInstall("10.0.0.1", source_table));
  source->item.count = 4;
  source->usage_seconds = 50;
  source->total_visits = 3;
  DaySetAdd(&source->days, 101);
  DaySetAdd(&source->days, 102);

  EXPECT_EQ(HMergeItems(&target->item, &source->item, HITEM_VISITOR), 1);
  EXPECT_EQ(target->item.count, 5);
  EXPECT_EQ(target->usage_seconds, 150u);
  EXPECT_EQ(target->total_visits, 5u);
  EXPECT_EQ(source->days, nullptr);
  EXPECT_EQ(DaySetCount(target->days), 2u);  // day 101 once
  // Runs FreeVisitor on the merged source while the target's days are still in use.
  EXPECT_EQ(HRemoveItem(source_table, &source->item), 1);

  HItem other{};
  other.count = 2;
  HItem into{};
  into.count = 1;
  // For a kind other than the two named ones only the counts are added (1 + 2 = 3), so bare
  // headers are enough. Passing HITEM_VISITOR here would read record fields beyond them.
  EXPECT_EQ(HMergeItems(&into, &other, 0), 0);
  EXPECT_EQ(into.count, 3);
  KillHTab(source_table);
  KillHTab(target_table);
}

TEST(HTab, SettingsTableKeepsFormValuesInThePayload) {
  HTab* settings = NewHTab(29, sizeof(FormItem));
  settings->free_item = FreeFormValue;
  std::string form = "TopReferrers=10&Title=Site+report%21\n";
  // The stream reads straight from the string's buffer, so form must not change or go away before
  // fclose.
  FILE* stream = fmemopen(&form[0], form.size(), "r");
  EXPECT_EQ(ReadFormFormat(settings, stream, static_cast<long>(form.size())), 1);
  fclose(stream);
  // The stored value is the decoded one: "+" has become a space and "%21" an exclamation mark.
  EXPECT_STREQ(GetFormValue(settings, "Title"), "Site report!");
  EXPECT_STREQ(reinterpret_cast<FormItem*>(HLookUp(settings, "TopReferrers"))->value, "10");
  KillHTab(settings);
}

TEST(HTab, OpenVisitsCountVisitsOfRequestDomains) {
  HTab* domains = NewHTab(13, sizeof(RequestDomainRecord));
  auto* domain = reinterpret_cast<RequestDomainRecord*>(HInstall("www.example.com", domains));
  LList* open = NewLList();
  UpdateLList(open, 100, 30, domain);
  // 110 is 10 after the previous time, within the limit of 30. The next call at 200 comes 90
  // later, so it opens the second visit that the check expects.
  UpdateLList(open, 110, 30, domain);  // still open: no new visit
  UpdateLList(open, 200, 30, domain);  // expired: a new visit
  EXPECT_EQ(domain->visits, 2u);
  KillLList(open);
  KillHTab(domains);
}

TEST(HTabDeathTest, NullArgumentsAreFatal) {
  HTab* table = NewHTab(13, sizeof(HItem));
  EXPECT_FATAL(HLookUp(nullptr, "x"), "\nLogvane Error:\nInvalid argument(s) to function:\nHLookUp");
  EXPECT_FATAL(HLookUp(table, nullptr), "\nLogvane Error:\nInvalid argument(s) to function:\nHLookUp");
  // HInstall checks its arguments before it calls HLookUp, so the message must name HInstall.
  EXPECT_FATAL(HInstall(nullptr, table), "\nLogvane Error:\nInvalid argument(s) to function:\nHInstall");
  EXPECT_FATAL(HInstall("x", nullptr), "\nLogvane Error:\nInvalid argument(s) to function:\nHInstall");
  KillHTab(table);
}

}  // namespace
