// Ordering of table lists and linked-list arrays for the report sections: one Shell sort whose
// gap passes decide where equal keys end up.
#ifndef LOGVANE_REPORT_LIST_SORT_H_
#define LOGVANE_REPORT_LIST_SORT_H_

#include "logvane/common/list.h"
#include "logvane/common/llist.h"
#include "logvane/report/htab.h"

#ifdef __cplusplus
extern "C" {
#endif

// Fixed-key orders.
enum {
  SORT_COUNT_DESCENDING = 0,
  SORT_NAME_DESCENDING = 1,
  SORT_COUNT_ASCENDING = 2,
  SORT_NAME_ASCENDING = 3
};
// Orders for a comparison function.
enum { SORT_GREATER_FIRST = 4, SORT_SMALLER_FIRST = 5 };

// 1 when a is greater, -1 when smaller, 0 when equal.
typedef int (*HItemCompareFunc)(HItem* a, HItem* b);

// Sorts a list of table items in place by mode; a null or empty list, or another mode, is left.
void ListShellSort(List* list, int mode);
// Sorts the table's cached list; nothing without a table, items or a built list.
void HShellSort(HTab* table, int mode);
// Sorts a linked list's cached node array: the count is the node's value, the name its data.
void LListShellSort(LList* list, int mode);
// Sorts the table's cached list with compare, greater first (order 4) or smaller first (5).
void HShellSortAny(HTab* table, HItemCompareFunc compare, int order);

// Comparisons for HShellSortAny; each ends the run when given a null item.
int SortDomainsByVisits(HItem* a, HItem* b);        // visits, then count (VisitedItem)
int SortNetsByVisits(HItem* a, HItem* b);           // visits, then count (VisitedItem)
int SortUsersByVisits(HItem* a, HItem* b);          // total visits, then count (VisitorRecord)
int SortUsersByBytes(HItem* a, HItem* b);           // fetched bytes, then count (VisitorRecord)
int SortRequestsByHitAndUsage(HItem* a, HItem* b);  // count, then usage (RequestRecord)

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_REPORT_LIST_SORT_H_
