// List: the counted, null-terminated array of pointers through which tables and linked lists
// are sorted and reported.
#ifndef LOGVANE_COMMON_LIST_H_
#define LOGVANE_COMMON_LIST_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// items holds n pointers and a terminating null: hash-table items in a table's list, nodes
// in a linked list's.
typedef struct List {
  void** items;
  uint32_t n;
} List;

// A list with room for n pointers and the terminating null, all null; null for n = 0. Adds
// its bytes to memUsed; no memory is fatal ("... for a list in NewList" / "... ptrs in NewList").
List* NewList(uint32_t n);

// Frees the array and the list; null is ignored.
void KillList(List* list);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_COMMON_LIST_H_
