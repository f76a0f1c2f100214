// The linked list of the web-log programs and the open-visits bookkeeping built on it.
#include "logvane/common/llist.h"

#include <stdlib.h>

#include "logvane/common/error_output.h"
#include "logvane/common/program.h"

// Keeps a singly linked list behind a dataless sentinel, so adding or removing the first node
// needs no special case. New nodes go in right after the sentinel, and single removals go through
// RemoveNode, which keeps tail, count and the cached array in step. UpdateLList reads node values
// as expiry times and refreshes and expires in one pass. LListToList stores node addresses in an
// array that the list owns until the next LListToList, removal or KillLList.
extern "C" Node* NewNode(void* data, uint32_t value) {
  Node* node = static_cast<Node*>(calloc(1, sizeof(Node)));
  if (node == nullptr) {
    ExitWithError(LV_OUT_OF_MEMORY "%d bytes for a node in NewNode", static_cast<int>(sizeof(Node)));
  }
  memUsed += sizeof(Node);
  node->data = data;
  node->value = value;
  return node;
}

extern "C" LList* NewLList(void) {
  LList* list = static_cast<LList*>(calloc(1, sizeof(LList)));
  if (list == nullptr) {
    ExitWithError(LV_OUT_OF_MEMORY "%d bytes for a list in NewLList", static_cast<int>(sizeof(LList)));
  }
  memUsed += sizeof(LList);
  list->head = NewNode(nullptr, 0);
  list->tail = list->head;
  return list;
}

extern "C" void KillNode(Node* node, LListFreeFunc callback) {
  if (node == nullptr) return;
  if (callback != nullptr) callback(node->data);
  free(node);
}

extern "C" void KillLList(LList* list) {
  if (list == nullptr) return;
  Node* node = list->head;
  while (node != nullptr) {
    // The link is read first, because KillNode frees the node that holds it.
    Node* next = node->next;
    KillNode(node, list->free_data);
    node = next;
  }
  KillList(list->list);
  free(list);
}

extern "C" Node* AddNode(LList* list, Node* node) {
  if (list == nullptr || node == nullptr) ExitWithError(LV_BAD_ARGUMENT "AddNode");
  node->next = list->head->next;
  list->head->next = node;
  // Only a node added to an empty list becomes the tail; later ones go in ahead of it.
  if (list->tail == list->head) list->tail = node;
  ++list->count;
  return node;
}

extern "C" void RemoveNode(LList* list, Node* previous, Node* node) {
  if (list == nullptr || previous == nullptr || node == nullptr) {
    ExitWithError(LV_BAD_ARGUMENT "RemoveNode");
  }
  // previous must be the true predecessor: nothing checks it, and a wrong one would cut other
  // nodes out of the chain.
  previous->next = node->next;
  if (list->tail == node) list->tail = previous;
  // The cached array may hold this node; it is rebuilt on demand.
  KillList(list->list);
  list->list = nullptr;
  KillNode(node, list->free_data);
  --list->count;
}

extern "C" Node* UpdateLList(LList* list, uint32_t time, uint32_t idle, void* data) {
  if (list == nullptr || data == nullptr) ExitWithError(LV_BAD_ARGUMENT "UpdateLList");
  bool found = false;
  Node* previous = list->head;
  Node* node = previous->next;
  while (node != nullptr) {
    Node* next = node->next;
    if (node->value > time) {
      if (node->data == data) {
        node->value = time + idle;
        found = true;
      }
      // previous moves only past nodes that stay, so it remains the right predecessor through a
      // run of removals.
      previous = node;
    } else {
      RemoveNode(list, previous, node);
    }
    node = next;
  }
  // If the node of data had itself expired, the loop removed it and found stayed false, so a new
  // visit is counted.
  if (found) return nullptr;
  Node* added = AddNode(list, NewNode(data, time + idle));
  LListCountVisit(data);
  return added;
}

extern "C" int RemoveDomainFromLList(LList* list, void* data) {
  if (list == nullptr || data == nullptr) ExitWithError(LV_BAD_ARGUMENT "RemoveDomainFromLList");
  // The loop stands on the predecessor, which RemoveNode needs for unlinking.
  for (Node* previous = list->head; previous->next != nullptr; previous = previous->next) {
    if (previous->next->data == data) {
      RemoveNode(list, previous, previous->next);
      return 1;
    }
  }
  return 0;
}

extern "C" List* LListToList(LList* list) {
  if (list == nullptr) return nullptr;
  // The old array goes before the empty check, so an emptied list keeps none.
  KillList(list->list);
  list->list = nullptr;
  if (list->count <= 0) return nullptr;
  List* array = NewList(static_cast<uint32_t>(list->count));
  uint32_t filled = 0;
  for (Node* node = list->head->next; node != nullptr && filled < array->n; node = node->next) {
    array->items[filled++] = node;
  }
  array->n = filled;
  list->list = array;
  return array;
}
