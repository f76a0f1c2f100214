// Tests of the Shell sort of table lists: orders, tie placement and comparison functions.
#include "logvane/report/list_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "logvane/common/fatal_expect.h"
#include "logvane/report/records.h"

namespace {

// A table of one bucket per item, so its list holds the items in the order given.
HTab* TableOf(const std::vector<std::pair<std::string, int>>& items, int32_t item_size = sizeof(HItem)) {
  // Tests that write fields beyond HItem, such as visits or bytes, must pass the size of their
  // record type as item_size.
  HTab* table = NewHTab(1, item_size);
  // Head insertion reverses the chain: install back to front.
  for (auto it = items.rbegin(); it != items.rend(); ++it) HInstall(it->first.c_str(), table)->count = it->second;
  // The sort functions work only on a list that already exists, so it is built before the table is
  // returned.
  HTabToList(table);
  return table;
}

std::string Order(const HTab* table) {
  std::string order;
  // Reads the list's array, because sorting reorders only that.
  for (uint32_t i = 0; i < table->list->n; ++i) {
    if (!order.empty()) order += ',';
    order += static_cast<HItem*>(table->list->items[i])->name;
  }
  return order;
}

TEST(ListShellSort, FixedKeyOrders) {
  struct Case {
    std::vector<std::pair<std::string, int>> items;
    int mode;
    std::string order;
  };
  // In the five-item case the gaps are 2 and 1. Gap 2 finds each pair in order; gap 1 then moves b
  // ahead of a, and d ahead of c and a, which gives b, d, a, c, e. The ascending case with four
  // items swaps b and d at gap 2 and nothing after that.
  const std::vector<Case> cases = {
      {{{"a", 1}, {"b", 3}, {"c", 2}}, SORT_COUNT_DESCENDING, "b,c,a"},
      {{{"a", 1}, {"b", 3}, {"c", 2}}, SORT_COUNT_ASCENDING, "a,c,b"},
      // Equal counts are never swapped with each other directly, but the gap passes move
      // them: c ends up ahead of b although b came first.
      {{{"a", 2}, {"b", 1}, {"c", 1}, {"d", 2}}, SORT_COUNT_DESCENDING, "a,d,c,b"},
      {{{"a", 1}, {"b", 2}, {"c", 1}, {"d", 2}, {"e", 1}}, SORT_COUNT_DESCENDING, "b,d,a,c,e"},
      {{{"a", 1}, {"b", 2}, {"c", 2}, {"d", 1}}, SORT_COUNT_ASCENDING, "a,d,c,b"},
      // Names compare byte by byte: upper case before lower, high bytes last.
      {{{"b", 0}, {"\xe9t\xe9", 0}, {"B", 0}, {"a", 0}, {"ab", 0}}, SORT_NAME_ASCENDING,
       "B,a,ab,b,\xe9t\xe9"},
      {{{"b", 0}, {"\xe9t\xe9", 0}, {"B", 0}, {"a", 0}, {"ab", 0}}, SORT_NAME_DESCENDING,
       "\xe9t\xe9,b,ab,a,B"},
      {{{"only", 4}}, SORT_COUNT_DESCENDING, "only"},
      {{{"a", 1}, {"b", 3}}, 7, "a,b"},  // an unknown mode leaves the list alone
  };
  for (const Case& c : cases) {
    HTab* table = TableOf(c.items);
    HShellSort(table, c.mode);
    EXPECT_EQ(Order(table), c.order) << "mode " << c.mode;
    KillHTab(table);
  }
}

TEST(ListShellSort, LargeListsComeOutOrdered) {
  // The fixed seed gives the same counts in every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<std::pair<std::string, int>> items;
  // Only 40 different counts for 500 items, so at least one count is shared by 13 items or more
  // and ties are plentiful.
  for (int i = 0; i < 500; ++i) items.emplace_back("n" + std::to_string(i), static_cast<int>(random() % 40));
  HTab* table = TableOf(items);
  HShellSort(table, SORT_COUNT_DESCENDING);
  List* list = table->list;
  ASSERT_EQ(list->n, 500u);
  for (uint32_t i = 1; i < list->n; ++i) {
    EXPECT_GE(static_cast<HItem*>(list->items[i - 1])->count, static_cast<HItem*>(list->items[i])->count);
  }
  std::vector<std::string> names;
  for (uint32_t i = 0; i < list->n; ++i) names.push_back(static_cast<HItem*>(list->items[i])->name);
  std::sort(names.begin(), names.end());
  // All 500 names were distinct and the list still holds 500 entries, so finding no repeat shows
  // that the swaps neither lost nor doubled an item.
  EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
  KillHTab(table);
}

TEST(HShellSort, NeedsABuiltList) {
  HTab* table = NewHTab(13, sizeof(HItem));
  HShellSort(table, SORT_COUNT_DESCENDING);  // empty
  HInstall("a", table);
  HInstall("b", table)->count = 5;
  HShellSort(table, SORT_COUNT_DESCENDING);  // no list yet: nothing happens
  EXPECT_EQ(table->list, nullptr);
  HShellSort(nullptr, SORT_COUNT_DESCENDING);
  ListShellSort(nullptr, SORT_COUNT_DESCENDING);
  // The table has items by now, so it is the missing list that makes this call return.
  HShellSortAny(table, SortDomainsByVisits, SORT_GREATER_FIRST);
  EXPECT_EQ(table->list, nullptr);
  KillHTab(table);
}

TEST(LListShellSort, SortsNodesByValueOrByTheirText) {
  char engines[][8] = {"Finder", "Seeker", "Looker", "Asker"};
  LList* list = NewLList();
  const uint32_t referrals[] = {3, 9, 3, 1};
  // Each node goes in at the head, so the array built below starts with the last engine added.
  for (int i = 0; i < 4; ++i) AddNode(list, NewNode(engines[i], referrals[i]));
  LListShellSort(list, SORT_COUNT_DESCENDING);  // no array yet: nothing happens
  // The sorts rearrange this same array in place, so the pointer serves for both checks below.
  List* array = LListToList(list);             // Asker, Looker, Seeker, Finder
  LListShellSort(list, SORT_COUNT_DESCENDING);
  std::string order;
  for (uint32_t i = 0; i < array->n; ++i) order += static_cast<char*>(static_cast<Node*>(array->items[i])->data) + std::string(" ");
  // From values 1, 3, 9, 3, gap 2 swaps Asker with Seeker, and gap 1 then moves Finder ahead of
  // Asker. Finder stops behind Looker, as both have 3.
  EXPECT_EQ(order, "Seeker Looker Finder Asker ");
  LListShellSort(list, SORT_NAME_ASCENDING);
  order.clear();
  for (uint32_t i = 0; i < array->n; ++i) order += static_cast<char*>(static_cast<Node*>(array->items[i])->data) + std::string(" ");
  EXPECT_EQ(order, "Asker Finder Looker Seeker ");
  KillLList(list);
}

TEST(HShellSortAny, VisitorsByVisitsThenHits) {
  HTab* table = TableOf({{"v1", 10}, {"v2", 30}, {"v3", 20}, {"v4", 5}}, sizeof(VisitorRecord));
  const uint32_t visits[] = {2, 1, 2, 3};
  // Must come before any sort: index i matches the installed order only while the list is
  // untouched.
  for (uint32_t i = 0; i < 4; ++i) reinterpret_cast<VisitorRecord*>(table->list->items[i])->total_visits = visits[i];
  HShellSortAny(table, SortUsersByVisits, SORT_GREATER_FIRST);
  // v1 and v3 both have 2 visits, so hits decide and v3 with 20 precedes v1 with 10.
  EXPECT_EQ(Order(table), "v4,v3,v1,v2");
  HShellSortAny(table, SortUsersByVisits, SORT_SMALLER_FIRST);
  // Turning the order round also turns the tie round: v1 now precedes v3.
  EXPECT_EQ(Order(table), "v2,v1,v3,v4");
  KillHTab(table);
}

TEST(HShellSortAny, ComparisonFunctions) {
  HTab* visitors = TableOf({{"a", 1}, {"b", 2}, {"c", 3}}, sizeof(VisitorRecord));
  // 5e9 does not fit in 32 bits, so a key cut to that width would be noticed. The equal values of
  // a and b leave the decision to hits, which puts b first.
  const double bytes[] = {5e9, 5e9, 1.5};
  for (uint32_t i = 0; i < 3; ++i) reinterpret_cast<VisitorRecord*>(visitors->list->items[i])->fetched_bytes = bytes[i];
  HShellSortAny(visitors, SortUsersByBytes, SORT_GREATER_FIRST);
  EXPECT_EQ(Order(visitors), "b,a,c");
  KillHTab(visitors);

  HTab* requests = TableOf({{"/a", 4}, {"/b", 4}, {"/c", 9}}, sizeof(RequestRecord));
  // /a and /b tie at 4 hits, so usage of 60 against 10 puts /b first. /c leads with 9 hits
  // although its usage is 0.
  const uint32_t usage[] = {10, 60, 0};
  for (uint32_t i = 0; i < 3; ++i) reinterpret_cast<RequestRecord*>(requests->list->items[i])->usage_seconds = usage[i];
  HShellSortAny(requests, SortRequestsByHitAndUsage, SORT_GREATER_FIRST);
  EXPECT_EQ(Order(requests), "/c,/b,/a");
  KillHTab(requests);

  HTab* domains = TableOf({{"x.example", 7}, {"y.example", 2}, {"z.example", 1}}, sizeof(RequestDomainRecord));
  // x.example has the most hits but only 1 visit and must come last. The other two tie at 3 visits
  // and are split by hits, 2 against 1.
  const uint32_t domain_visits[] = {1, 3, 3};
  for (uint32_t i = 0; i < 3; ++i) reinterpret_cast<RequestDomainRecord*>(domains->list->items[i])->visits = domain_visits[i];
  HShellSortAny(domains, SortDomainsByVisits, SORT_GREATER_FIRST);
  EXPECT_EQ(Order(domains), "y.example,z.example,x.example");
  KillHTab(domains);

  HTab* nets = TableOf({{"com", 1}, {"net", 2}, {"org", 2}}, sizeof(DomainNetRecord));
  // net and org are equal in both visits and hits, so the comparison returns 0. Three items are
  // sorted with gap 1 alone, which never swaps equal neighbours, so net stays ahead of org while
  // com, with 9 visits, moves to the end.
  const uint32_t net_visits[] = {9, 4, 4};
  for (uint32_t i = 0; i < 3; ++i) reinterpret_cast<DomainNetRecord*>(nets->list->items[i])->visits = net_visits[i];
  HShellSortAny(nets, SortNetsByVisits, SORT_SMALLER_FIRST);
  EXPECT_EQ(Order(nets), "net,org,com");
  KillHTab(nets);
}

TEST(SortDeathTest, ComparisonsOfNullItemsAreFatal) {
  // Only has to be non-null: the comparisons check both pointers before reading a field, so a
  // zeroed HItem that is no full record is enough.
  HItem item{};
  EXPECT_FATAL(SortUsersByVisits(nullptr, &item),
               "\nLogvane Error:\nInvalid argument(s) to function:\nSortUsersByVisits");
  EXPECT_FATAL(SortDomainsByVisits(&item, nullptr),
               "\nLogvane Error:\nInvalid argument(s) to function:\nSortDomainsByVisits");
  EXPECT_FATAL(SortRequestsByHitAndUsage(nullptr, nullptr),
               "\nLogvane Error:\nInvalid argument(s) to function:\nSortRequestsByHitAndUsage");
}

}  // namespace
