// Doubly linked lists of untyped data pointers with optional compare and free functions.
#ifndef UTIL_LIST_H
#define UTIL_LIST_H

#include "qorport.h"

QOR_BEGIN_DECLS

// compare(data, key): 0 means equal; the sign orders sorted insertion.
typedef int (*list_compare_fn)(const void *data, const void *key);
// Releases one element's data when the element is removed.
typedef void (*list_free_fn)(void *data);

typedef struct list_node {
  struct list_node *next;
  struct list_node *prev;
  void *data;
} list_node;

typedef struct list_rec {
  int count;
  list_compare_fn compare;
  list_free_fn free;
  list_node *first;
  list_node *last;
  int is_made;  // header came from list_make, so list_free releases it too
} list_rec;

typedef int (*list_map_fn)(void *data, void *argument);
typedef int (*list_map_node_fn)(list_node *node, void *argument);

// A new empty list (compare none: the default -1/0/1 comparison of the pointer values).
list_rec *list_make(list_compare_fn compare, list_free_fn free_data);
// Sets up a caller-owned header: empty, the given (or default) compare, the free function.
void list_init(list_rec *list, list_compare_fn compare, list_free_fn free_data);
// Passes every element's data to the free function (when set) and frees every node. A header made
// by list_make is freed as well; a header set up by list_init stays, empty.
void list_free(list_rec *list);
int list_length(const list_rec *list);
// Node or data at 0-based position n; none at or past the end.
list_node *list_nth_node(const list_rec *list, int n);
void *list_nth(const list_rec *list, int n);
list_node *list_first_node(const list_rec *list);
void *list_first(const list_rec *list);
list_node *list_last_node(const list_rec *list);
void *list_last(const list_rec *list);
// Append at the end (a new node for data, or the caller's node).
void list_add(list_rec *list, void *data);
void list_add_node(list_rec *list, list_node *node);
// Insert at the front.
void list_add_first(list_rec *list, void *data);
void list_add_first_node(list_rec *list, list_node *node);
// Appends the data of every element of source, in order; answers destination.
list_rec *list_append(list_rec *destination, const list_rec *source);
// Sorted insertion: order 1 keeps an ascending list, -1 a descending one; new goes before equals.
void list_insert(list_rec *list, void *data, int order);
// First element whose compare(data, key) is 0, or none.
void *list_find(const list_rec *list, const void *key);
// Removes (and frees through the free function) the first element equal to key.
void list_delete(list_rec *list, const void *key);
void list_delete_with_function(list_rec *list, const void *key, list_compare_fn function);
// Removes every element equal to key.
void list_filter(list_rec *list, const void *key);
void list_filter_with_function(list_rec *list, const void *key, list_compare_fn function);
// Unlinks a node; neither the node nor its data is freed.
void list_delete_node(list_rec *list, list_node *node);
// Remove the first or last element (nothing when empty).
void list_delete_first(list_rec *list);
void list_delete_last(list_rec *list);
// Stack forms: list_first, list_delete_first, list_add_first.
void *list_car(const list_rec *list);
void list_cdr(list_rec *list);
void list_push(list_rec *list, void *data);
// list_push unless an element equal to data is already there.
void list_push_new(list_rec *list, void *data);
// Removes the first node and hands its data to the caller (not to the free function); none if empty.
void *list_pop(list_rec *list);
// Moves the cursor (none = before the start) to the next node; answers it or its data, none at end.
list_node *list_next_node(const list_rec *list, list_node **cursor);
void *list_next(const list_rec *list, list_node **cursor);
// With a cursor: removes its element, moves to the following node and answers that node's data.
// Without one: moves the cursor to the first node and answers its data.
void *list_delete_next(list_rec *list, list_node **cursor);
// Calls function for each element from the front; the first nonzero answer stops and is returned.
int list_map(const list_rec *list, list_map_fn function, void *argument);
int list_map_node(const list_rec *list, list_map_node_fn function, void *argument);

QOR_END_DECLS

#endif
