// The Shell sort of table lists. Its gap sequence and stop rule fix where equal keys land,
// and report order depends on that, so it is not replaced by a library sort.
#include "logvane/report/list_sort.h"

#include <string.h>

#include "logvane/common/error_output.h"
#include "logvane/report/records.h"

namespace {

// Shell sort with gaps n/2, n/4, ..., 1; in_order(earlier, later) ends an inner walk.
template <typename InOrder>
void ShellSort(void** items, uint32_t n, InOrder in_order) {
  // A list of 0 or 1 items gives a gap of 0 and is left alone. Counts 2, 1, 1, 2 for a, b, c, d in
  // descending order show how ties move: gap 2 swaps b with d, giving a, d, c, b, and gap 1 then
  // finds nothing to swap, so c stays ahead of b.
  for (uint32_t gap = n / 2; gap > 0; gap /= 2) {
    for (uint32_t i = gap; i < n; ++i) {
      // j is signed and 64 bits wide so that stepping below index 0 ends the loop; an unsigned
      // index would wrap round to a huge one.
      for (int64_t j = static_cast<int64_t>(i) - gap; j >= 0; j -= gap) {
        void*& a = items[j];
        void*& b = items[j + gap];
        // Items further down at this gap are already in order, so the first ordered pair ends the
        // walk. A null slot ends it as well, which keeps null from reaching in_order.
        if (a == nullptr || b == nullptr || in_order(a, b)) break;
        void* swap = a;
        a = b;
        b = swap;
      }
    }
  }
}

// The count and name accessors let table items and linked-list nodes share the same four orders.
template <typename Count, typename Name>
void SortByKey(List* list, int mode, Count count, Name name) {
  if (list == nullptr || list->n == 0 || list->items == nullptr) return;
  switch (mode) {
    case SORT_COUNT_DESCENDING:
      // The comparison must accept equality: a tie then counts as in order and ends the walk,
      // where a strict one would swap equal items and change their final places.
      ShellSort(list->items, list->n, [&](void* a, void* b) { return count(a) >= count(b); });
      break;
    case SORT_NAME_DESCENDING:
      ShellSort(list->items, list->n, [&](void* a, void* b) { return strcmp(name(a), name(b)) >= 0; });
      break;
    case SORT_COUNT_ASCENDING:
      ShellSort(list->items, list->n, [&](void* a, void* b) { return count(a) <= count(b); });
      break;
    case SORT_NAME_ASCENDING:
      ShellSort(list->items, list->n, [&](void* a, void* b) { return strcmp(name(a), name(b)) <= 0; });
      break;
    default:
      break;
  }
}

// Lets strcmp run on an item without a name, which sorts as the empty string.
const char* NameOf(const char* name) { return name != nullptr ? name : ""; }

// Three-way comparison of two keys.
template <typename T>
int Compare(T a, T b) {
  // Compares instead of subtracting, since an unsigned difference can wrap and a fractional one
  // would be cut to 0 as an int.
  return a > b ? 1 : a < b ? -1 : 0;
}

// Counts are ranked as unsigned, as in ListShellSort, so a stored -1 would rank as 4294967295.
int CompareCounts(HItem* a, HItem* b) {
  return Compare(static_cast<uint32_t>(a->count), static_cast<uint32_t>(b->count));
}

// A primary key, with the items' counts (hits) breaking a tie.
template <typename T>
int CompareThenCounts(T a_key, T b_key, HItem* a, HItem* b) {
  int by_key = Compare(a_key, b_key);
  return by_key != 0 ? by_key : CompareCounts(a, b);
}

// Items that count visits (domains, companies, countries): visits, then hits.
int CompareVisitedItems(HItem* a, HItem* b) {
  return CompareThenCounts(reinterpret_cast<VisitedItem*>(a)->visits,
                           reinterpret_cast<VisitedItem*>(b)->visits, a, b);
}

}  // namespace

extern "C" void ListShellSort(List* list, int mode) {
  SortByKey(
      list, mode, [](void* item) { return static_cast<uint32_t>(static_cast<HItem*>(item)->count); },
      [](void* item) { return NameOf(static_cast<HItem*>(item)->name); });
}

// Does not build the list: HTabToList has to run first, or the call returns with nothing sorted.
extern "C" void HShellSort(HTab* table, int mode) {
  if (table == nullptr || table->count <= 0 || table->list == nullptr) return;
  ListShellSort(table->list, mode);
}

// The array holds Node pointers, not items. The name orders read each node's data as a C string,
// so they suit only lists whose data is text.
extern "C" void LListShellSort(LList* list, int mode) {
  if (list == nullptr || list->count <= 0 || list->list == nullptr) return;
  SortByKey(
      list->list, mode, [](void* node) { return static_cast<Node*>(node)->value; },
      [](void* node) { return NameOf(static_cast<const char*>(static_cast<Node*>(node)->data)); });
}

// The order turns the whole comparison round, tie-breaks included: with smaller first, visitors
// with equal visits come out fewest hits first. Any order other than the two leaves the list as it
// is.
extern "C" void HShellSortAny(HTab* table, HItemCompareFunc compare, int order) {
  if (table == nullptr || table->count <= 0 || compare == nullptr || table->list == nullptr) return;
  List* list = table->list;
  if (order == SORT_GREATER_FIRST) {
    ShellSort(list->items, list->n, [&](void* a, void* b) {
      return compare(static_cast<HItem*>(a), static_cast<HItem*>(b)) >= 0;
    });
  } else if (order == SORT_SMALLER_FIRST) {
    ShellSort(list->items, list->n, [&](void* a, void* b) {
      return compare(static_cast<HItem*>(a), static_cast<HItem*>(b)) <= 0;
    });
  }
}

// The cast relies on the table's records starting with the VisitedItem layout; nothing here can
// check that. ShellSort stops at null slots before comparing, so the null check matters only to
// direct callers.
extern "C" int SortDomainsByVisits(HItem* a, HItem* b) {
  if (a == nullptr || b == nullptr) ExitWithError(LV_BAD_ARGUMENT "SortDomainsByVisits");
  return CompareVisitedItems(a, b);
}

extern "C" int SortNetsByVisits(HItem* a, HItem* b) {
  if (a == nullptr || b == nullptr) ExitWithError(LV_BAD_ARGUMENT "SortNetsByVisits");
  return CompareVisitedItems(a, b);
}

// Meant for tables of VisitorRecord only, since total_visits is read through a cast.
extern "C" int SortUsersByVisits(HItem* a, HItem* b) {
  if (a == nullptr || b == nullptr) ExitWithError(LV_BAD_ARGUMENT "SortUsersByVisits");
  return CompareThenCounts(reinterpret_cast<VisitorRecord*>(a)->total_visits,
                           reinterpret_cast<VisitorRecord*>(b)->total_visits, a, b);
}

extern "C" int SortUsersByBytes(HItem* a, HItem* b) {
  if (a == nullptr || b == nullptr) ExitWithError(LV_BAD_ARGUMENT "SortUsersByBytes");
  return CompareThenCounts(reinterpret_cast<VisitorRecord*>(a)->fetched_bytes,
                           reinterpret_cast<VisitorRecord*>(b)->fetched_bytes, a, b);
}

// Hits are the main key here and usage breaks the tie, the reverse of the other comparisons, so
// CompareThenCounts does not fit.
extern "C" int SortRequestsByHitAndUsage(HItem* a, HItem* b) {
  if (a == nullptr || b == nullptr) ExitWithError(LV_BAD_ARGUMENT "SortRequestsByHitAndUsage");
  int by_hits = CompareCounts(a, b);
  if (by_hits != 0) return by_hits;
  return Compare(reinterpret_cast<RequestRecord*>(a)->usage_seconds,
                 reinterpret_cast<RequestRecord*>(b)->usage_seconds);
}
