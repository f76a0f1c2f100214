// LList: the web-log programs' singly linked list with a sentinel head and newest-first order.
#ifndef LOGVANE_COMMON_LLIST_H_
#define LOGVANE_COMMON_LLIST_H_

#include <stdint.h>

#include "logvane/common/list.h"

#ifdef __cplusplus
extern "C" {
#endif

// value is an expiry time in seconds in the open-visits lists, 0 elsewhere.
typedef struct Node {
  struct Node* next;
  void* data;
  uint32_t value;
} Node;

typedef void (*LListFreeFunc)(void* data);

typedef struct LList {
  Node* head;               // the sentinel (null data, value 0); the first node is head->next
  Node* tail;               // the last node; the sentinel while the list is empty
  LListFreeFunc free_data;  // called on each node's data when the node is destroyed, or null
  List* list;               // the array of the latest LListToList, owned by the list, or null
  int32_t count;            // real nodes
} LList;

// A node {next null, data, value}; no memory is fatal.
Node* NewNode(void* data, uint32_t value);
// An empty list with its sentinel; the creator sets free_data when the list owns its data.
LList* NewLList(void);
// Calls callback (when given) on the node's data and frees the node; null is ignored.
void KillNode(Node* node, LListFreeFunc callback);
// Destroys every node from the sentinel on (free_data also sees the sentinel's null data),
// the cached array and the list; null is ignored.
void KillLList(LList* list);
// Links node right after the sentinel; answers node. Null arguments are fatal.
Node* AddNode(LList* list, Node* node);
// Unlinks and destroys node, whose predecessor is previous (the sentinel for the first node),
// and drops the cached array, which may hold it.
// Null arguments are fatal.
void RemoveNode(LList* list, Node* previous, Node* node);
// Open-visit bookkeeping for one visitor at time: expired nodes (value <= time) are removed,
// the node of data gets the expiry time + idle; when data had no open node, one is added in
// front and LListCountVisit(data) counts the visit. Answers the added node or null.
Node* UpdateLList(LList* list, uint32_t time, uint32_t idle, void* data);
// Removes the first node whose data is data: 1 when one was found, else 0.
int RemoveDomainFromLList(LList* list, void* data);
// The nodes (not their data) in list order, cached in the list; null for a null or empty list
// (which then has no cached array).
List* LListToList(LList* list);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_COMMON_LLIST_H_
