// Doubly linked lists of data pointers: stacks, sorted insertion, search, filtering and cursors.
#include "util/list.h"

#include <stdint.h>
#include <stdlib.h>

#include "util/pool.h"

namespace {

// Orders by address; answers -1, 0 or 1 so the sign survives on a 64-bit host.
int default_compare(const void *data, const void *key) {
  // Compared as integers, because C++ does not define a built-in < order for pointers to unrelated
  // objects.
  auto a = reinterpret_cast<uintptr_t>(data);
  auto b = reinterpret_cast<uintptr_t>(key);
  return a < b ? -1 : a > b ? 1 : 0;
}

// Compare functions may answer any magnitude, while list_insert tests the result for equality with
// order.
int sign(int value) { return value > 0 ? 1 : value < 0 ? -1 : 0; }

list_node *new_node(void *data) {
  auto *node = static_cast<list_node *>(s_alloc(1, sizeof(list_node)));
  node->data = data;
  return node;
}

// Needs a node already in the list, so last never changes here; an empty list goes through
// list_add_node instead.
void insert_before(list_rec *list, list_node *before, list_node *node) {
  node->next = before;
  node->prev = before->prev;
  if (before->prev != nullptr)
    before->prev->next = node;
  else
    list->first = node;
  // Must follow the steps above, which still read the old before->prev to link the left side.
  before->prev = node;
  list->count++;
}

// Unlinks the node, hands its data to the free function and frees the node.
void remove_node(list_rec *list, list_node *node) {
  list_delete_node(list, node);
  if (list->free != nullptr) list->free(node->data);
  free(node);
}

// Passes the node's data first and the key second. The next pointer is taken before the
// comparison, since remove_node frees the node.
void delete_matching(list_rec *list, const void *key, list_compare_fn compare, bool all) {
  list_node *node = list->first;
  while (node != nullptr) {
    list_node *next = node->next;
    if (compare(node->data, key) == 0) {
      remove_node(list, node);
      if (!all) return;
    }
    node = next;
  }
}

}  // namespace

list_rec *list_make(list_compare_fn compare, list_free_fn free_data) {
  auto *list = static_cast<list_rec *>(s_alloc(1, sizeof(list_rec)));
  list_init(list, compare, free_data);
  // Set after list_init, which clears it; list_free releases the record itself only when this is
  // 1.
  list->is_made = 1;
  return list;
}

// Overwrites the links without releasing nodes, so it suits a new record or an emptied list. A
// null free_data means the list never releases its data.
void list_init(list_rec *list, list_compare_fn compare, list_free_fn free_data) {
  list->count = 0;
  list->compare = compare != nullptr ? compare : default_compare;
  list->free = free_data;
  list->first = list->last = nullptr;
  list->is_made = 0;
}

void list_free(list_rec *list) {
  if (list == nullptr) return;
  while (list->first != nullptr) remove_node(list, list->first);
  // A record set up by list_init alone stays with its caller, empty and ready for use again.
  if (list->is_made) free(list);
}

int list_length(const list_rec *list) { return list->count; }

list_node *list_nth_node(const list_rec *list, int n) {
  // The range check lets the walk below follow n links without testing for null.
  if (n < 0 || n >= list->count) return nullptr;
  list_node *node = list->first;
  while (n-- > 0) node = node->next;
  return node;
}

void *list_nth(const list_rec *list, int n) {
  list_node *node = list_nth_node(list, n);
  return node != nullptr ? node->data : nullptr;
}

list_node *list_first_node(const list_rec *list) { return list->first; }
// Null can mean an empty list or a stored null pointer; list_first_node tells them apart.
void *list_first(const list_rec *list) { return list->first != nullptr ? list->first->data : nullptr; }
list_node *list_last_node(const list_rec *list) { return list->last; }
void *list_last(const list_rec *list) { return list->last != nullptr ? list->last->data : nullptr; }

void list_add_node(list_rec *list, list_node *node) {
  node->next = nullptr;
  node->prev = list->last;
  if (list->last != nullptr)
    list->last->next = node;
  else
    list->first = node;
  list->last = node;
  list->count++;
}

void list_add(list_rec *list, void *data) { list_add_node(list, new_node(data)); }

void list_add_first_node(list_rec *list, list_node *node) {
  if (list->first == nullptr) {
    list_add_node(list, node);
    return;
  }
  insert_before(list, list->first, node);
}

void list_add_first(list_rec *list, void *data) { list_add_first_node(list, new_node(data)); }

list_rec *list_append(list_rec *destination, const list_rec *source) {
  // Counted, so that appending a list to itself stops at its original end.
  list_node *node = source->first;
  // Copies pointers, not the data, so both lists then refer to the same objects and only one of
  // them may release these.
  for (int n = source->count; n > 0 && node != nullptr; --n, node = node->next) list_add(destination, node->data);
  return destination;
}

// Walks on while the sign of compare(data, node data) equals order. With order 1 and an ascending
// compare, 2 going into 1, 3 passes 1 (sign 1) and stops before 3 (sign -1). An equal element
// gives 0, so the new one lands before it; order -1 keeps a descending list. The list must already
// be sorted that way.
void list_insert(list_rec *list, void *data, int order) {
  for (list_node *node = list->first; node != nullptr; node = node->next) {
    if (sign(list->compare(data, node->data)) != order) {
      insert_before(list, node, new_node(data));
      return;
    }
  }
  list_add(list, data);
}

void *list_find(const list_rec *list, const void *key) {
  for (list_node *node = list->first; node != nullptr; node = node->next)
    if (list->compare(node->data, key) == 0) return node->data;
  return nullptr;
}

void list_delete(list_rec *list, const void *key) { delete_matching(list, key, list->compare, false); }

void list_delete_with_function(list_rec *list, const void *key, list_compare_fn function) {
  delete_matching(list, key, function, false);
}

void list_filter(list_rec *list, const void *key) { delete_matching(list, key, list->compare, true); }

void list_filter_with_function(list_rec *list, const void *key, list_compare_fn function) {
  delete_matching(list, key, function, true);
}

// Only unlinks: node and data stay with the caller. The node must belong to this list, since
// first, last and count are adjusted without a check.
void list_delete_node(list_rec *list, list_node *node) {
  if (node->prev != nullptr)
    node->prev->next = node->next;
  else
    list->first = node->next;
  if (node->next != nullptr)
    node->next->prev = node->prev;
  else
    list->last = node->prev;
  node->next = node->prev = nullptr;
  list->count--;
}

void list_delete_first(list_rec *list) {
  if (list->first != nullptr) remove_node(list, list->first);
}

void list_delete_last(list_rec *list) {
  if (list->last != nullptr) remove_node(list, list->last);
}

void *list_car(const list_rec *list) { return list_first(list); }
void list_cdr(list_rec *list) { list_delete_first(list); }
void list_push(list_rec *list, void *data) { list_add_first(list, data); }

// When an equal element exists, data is neither stored nor freed, and the caller gets no sign of
// it.
void list_push_new(list_rec *list, void *data) {
  for (list_node *node = list->first; node != nullptr; node = node->next)
    if (list->compare(node->data, data) == 0) return;
  list_push(list, data);
}

// Hands the data to the caller without calling the list's free function, unlike list_cdr, which
// releases it.
void *list_pop(list_rec *list) {
  list_node *node = list->first;
  if (node == nullptr) return nullptr;
  void *data = node->data;
  list_delete_node(list, node);
  free(node);
  return data;
}

// A null cursor starts at the first node. Running off the end leaves it null again, so a further
// call starts over.
list_node *list_next_node(const list_rec *list, list_node **cursor) {
  *cursor = *cursor != nullptr ? (*cursor)->next : list->first;
  return *cursor;
}

void *list_next(const list_rec *list, list_node **cursor) {
  list_node *node = list_next_node(list, cursor);
  return node != nullptr ? node->data : nullptr;
}

// Removes the node the cursor stands on, then moves to its successor. For A, B the first call
// answers A and removes nothing, the second removes A and answers B, the third removes B and
// answers null. Skipping an element instead takes list_next on the same cursor.
void *list_delete_next(list_rec *list, list_node **cursor) {
  if (*cursor == nullptr) {
    *cursor = list->first;
  } else {
    list_node *following = (*cursor)->next;
    remove_node(list, *cursor);
    *cursor = following;
  }
  return *cursor != nullptr ? (*cursor)->data : nullptr;
}

int list_map(const list_rec *list, list_map_fn function, void *argument) {
  for (list_node *node = list->first; node != nullptr;) {
    list_node *next = node->next;  // the function may unlink its own node
    // A nonzero result ends the walk at once and becomes the answer, so 0 means every node was
    // visited.
    if (int result = function(node->data, argument)) return result;
    node = next;
  }
  return 0;
}

int list_map_node(const list_rec *list, list_map_node_fn function, void *argument) {
  for (list_node *node = list->first; node != nullptr;) {
    // Read before the call, so the function may unlink and free its own node, but must not free
    // the following one.
    list_node *next = node->next;
    if (int result = function(node, argument)) return result;
    node = next;
  }
  return 0;
}
