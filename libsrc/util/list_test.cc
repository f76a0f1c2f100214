// Tests of the linked lists.
#include "util/list.h"

#include <gtest/gtest.h>
#include <stdint.h>

#include <vector>

namespace {

// Subtraction gives both answers the list needs: 0 marks a match, and the sign orders sorted
// insertion. The test values are small, so the difference cannot overflow an int.
int compare_ints(const void *data, const void *key) {
  return *static_cast<const int *>(data) - *static_cast<const int *>(key);
}

// Walks the next links alone, so a wrong prev link, tail or count does not show here;
// expect_consistent covers those.
std::vector<int> values(const list_rec *list) {
  std::vector<int> out;
  for (list_node *node = list->first; node != nullptr; node = node->next) out.push_back(*static_cast<int *>(node->data));
  return out;
}

// Checks the links both ways and the count.
void expect_consistent(const list_rec *list) {
  int n = 0;
  list_node *previous = nullptr;
  for (list_node *node = list->first; node != nullptr; node = node->next, ++n) {
    EXPECT_EQ(node->prev, previous);
    previous = node;
  }
  // On an empty list the loop leaves previous null and n 0, so this also demands that last is null
  // and the count is 0.
  EXPECT_EQ(list->last, previous);
  EXPECT_EQ(list->count, n);
}

TEST(List, AddAtBothEndsAndIndex) {
  int v[] = {1, 2, 3, 4};
  list_rec *list = list_make(compare_ints, nullptr);
  list_add(list, &v[1]);
  list_add(list, &v[2]);
  list_add_first(list, &v[0]);
  // A push goes to the front like list_add_first: 2, 3 becomes 1, 2, 3 and then 4, 1, 2, 3.
  list_push(list, &v[3]);
  EXPECT_EQ(values(list), (std::vector<int>{4, 1, 2, 3}));
  expect_consistent(list);
  EXPECT_EQ(list_length(list), 4);
  EXPECT_EQ(list_nth(list, 0), &v[3]);
  EXPECT_EQ(list_nth(list, 3), &v[2]);
  EXPECT_EQ(list_nth(list, 4), nullptr);
  EXPECT_EQ(list_nth(list, -1), nullptr);
  EXPECT_EQ(list_first(list), &v[3]);
  EXPECT_EQ(list_car(list), &v[3]);
  EXPECT_EQ(list_last(list), &v[2]);
  // Dropping the front removes 4 and dropping the back removes 3, which leaves 1, 2.
  list_cdr(list);
  list_delete_last(list);
  EXPECT_EQ(values(list), (std::vector<int>{1, 2}));
  expect_consistent(list);
  list_free(list);
}

TEST(List, SortedInsertPutsNewBeforeEquals) {
  int v[] = {1, 3, 5};
  int three = 3, zero = 0, nine = 9;
  list_rec *list = list_make(compare_ints, nullptr);
  for (int &x : v) list_insert(list, &x, 1);
  list_insert(list, &three, 1);
  list_insert(list, &zero, 1);
  list_insert(list, &nine, 1);
  EXPECT_EQ(values(list), (std::vector<int>{0, 1, 3, 3, 5, 9}));
  EXPECT_EQ(list_nth(list, 2), &three);  // the new 3 sits before the old one
  EXPECT_EQ(list_nth(list, 3), &v[1]);
  expect_consistent(list);
  list_free(list);

  list_rec *descending = list_make(compare_ints, nullptr);
  int d[] = {2, 7, 4, 7, 1};
  // The second 7 (d[3]) arrives when the list is 7, 4, 2 and must go in front of the equal 7 from
  // d[1]. The values look the same, so the address check on position 0 tells the two apart.
  for (int &x : d) list_insert(descending, &x, -1);
  EXPECT_EQ(values(descending), (std::vector<int>{7, 7, 4, 2, 1}));
  EXPECT_EQ(list_nth(descending, 0), &d[3]);
  list_free(descending);
}

TEST(List, DefaultCompareKeepsTheSignOfFarApartPointers) {
  // 0x100000001 - 0x2 cut to an int is -1, which would sort the higher address first.
  void *low = reinterpret_cast<void *>(uintptr_t{0x2});
  // These addresses are made up and must not be dereferenced. The list has no free function and
  // its default compare looks at the pointer values, so neither touches the data.
  void *high = reinterpret_cast<void *>(uintptr_t{0x100000001});
  list_rec *list = list_make(nullptr, nullptr);
  list_insert(list, low, 1);
  list_insert(list, high, 1);
  EXPECT_EQ(list_nth(list, 0), low);
  EXPECT_EQ(list_nth(list, 1), high);
  EXPECT_EQ(list_find(list, high), high);
  list_free(list);
}

// A running sum of the freed values shows which elements reached the free function. It is a global
// because list_free_fn receives the data and no further argument.
int freed_sum = 0;
void count_free(void *data) { freed_sum += *static_cast<int *>(data); }

TEST(List, DeleteFilterAndFreeFunction) {
  int v[] = {1, 2, 1, 3, 1};
  int missing = 42, one = 1, two = 2;
  list_rec *list = list_make(compare_ints, count_free);
  for (int &x : v) list_add(list, &x);
  freed_sum = 0;
  list_delete(list, &missing);
  EXPECT_EQ(values(list), (std::vector<int>{1, 2, 1, 3, 1}));
  EXPECT_EQ(freed_sum, 0);
  // Removes just the first of the three 1s, bringing freed_sum to 1; the filter below removes the
  // other two and brings it to 3.
  list_delete(list, &one);
  EXPECT_EQ(values(list), (std::vector<int>{2, 1, 3, 1}));
  list_filter(list, &one);
  EXPECT_EQ(values(list), (std::vector<int>{2, 3}));
  EXPECT_EQ(freed_sum, 3);
  EXPECT_EQ(list_find(list, &two), &v[1]);
  EXPECT_EQ(list_find(list, &one), nullptr);
  // The data of a popped element goes to the caller, not to the free function.
  EXPECT_EQ(list_pop(list), &v[1]);
  EXPECT_EQ(freed_sum, 3);
  expect_consistent(list);
  list_free(list);
  // The three 1s gave 3 and list_free adds the remaining 3. The popped 2 is absent from the sum.
  EXPECT_EQ(freed_sum, 6);
}

// Answers 0, which means a match, when data is greater than key. It selects elements but gives no
// ordering, so it does not suit list_insert.
int greater_than(const void *data, const void *key) {
  return *static_cast<const int *>(data) > *static_cast<const int *>(key) ? 0 : 1;
}

TEST(List, DeleteAndFilterWithOwnFunction) {
  int v[] = {5, 1, 7, 2, 9};
  int four = 4;
  list_rec *list = list_make(compare_ints, nullptr);
  for (int &x : v) list_add(list, &x);
  // With key 4 the first match is 5, so that one element goes; the filter below then takes both 7
  // and 9.
  list_delete_with_function(list, &four, greater_than);
  EXPECT_EQ(values(list), (std::vector<int>{1, 7, 2, 9}));
  list_filter_with_function(list, &four, greater_than);
  EXPECT_EQ(values(list), (std::vector<int>{1, 2}));
  list_free(list);
}

TEST(List, CursorWalkAndDeleteNext) {
  int v[] = {10, 20, 30};
  list_rec *list = list_make(compare_ints, nullptr);
  list_node *cursor = nullptr;
  EXPECT_EQ(list_delete_next(list, &cursor), nullptr);  // empty list
  for (int &x : v) list_add(list, &x);

  std::vector<int> seen;
  // A null answer ends the loop, which works because no element here holds a null data pointer.
  cursor = nullptr;
  while (void *data = list_next(list, &cursor)) seen.push_back(*static_cast<int *>(data));
  EXPECT_EQ(seen, (std::vector<int>{10, 20, 30}));

  cursor = nullptr;
  EXPECT_EQ(list_delete_next(list, &cursor), &v[0]);  // first call only positions
  EXPECT_EQ(list_length(list), 3);
  // The cursor stands on 10, so this call removes 10, moves to 20 and answers its data. The next
  // two calls remove 20 and 30, and the last answers null because nothing follows.
  EXPECT_EQ(list_delete_next(list, &cursor), &v[1]);
  EXPECT_EQ(values(list), (std::vector<int>{20, 30}));
  EXPECT_EQ(list_delete_next(list, &cursor), &v[2]);
  EXPECT_EQ(list_delete_next(list, &cursor), nullptr);
  EXPECT_EQ(list_length(list), 0);
  expect_consistent(list);
  list_free(list);
}

TEST(List, PushNewAppendAndMap) {
  int v[] = {1, 2, 3};
  int another_two = 2;
  list_rec *list = list_make(compare_ints, nullptr);
  list_push_new(list, &v[0]);
  list_push_new(list, &v[1]);
  // Has a different address from v[1] but an equal value, so the push is refused only if the
  // list's own compare function is used.
  list_push_new(list, &another_two);
  EXPECT_EQ(values(list), (std::vector<int>{2, 1}));

  list_rec other;
  list_init(&other, compare_ints, nullptr);
  list_add(&other, &v[2]);
  EXPECT_EQ(list_append(list, &other), list);
  // Here the source grows while it is read, so the copy has to stop at the element that was last
  // at the start; chasing next to the end would not finish.
  list_append(list, list);  // appending a list to itself doubles it once
  EXPECT_EQ(values(list), (std::vector<int>{2, 1, 3, 2, 1, 3}));

  int visits = 0;
  auto stop_at_three = [](void *data, void *argument) -> int {
    ++*static_cast<int *>(argument);
    return *static_cast<int *>(data) == 3 ? 99 : 0;
  };
  // The list starts 2, 1, 3, so the third call answers 99 and ends the walk with three visits out
  // of six elements.
  EXPECT_EQ(list_map(list, stop_at_three, &visits), 99);
  EXPECT_EQ(visits, 3);
  auto count_nodes = [](list_node *, void *argument) -> int {
    ++*static_cast<int *>(argument);
    return 0;
  };
  int nodes = 0;
  EXPECT_EQ(list_map_node(list, count_nodes, &nodes), 0);
  EXPECT_EQ(nodes, 6);

  // A caller's header stays usable after list_free; a made one is released (the leak check sees it).
  list_free(&other);
  EXPECT_EQ(list_length(&other), 0);
  EXPECT_EQ(other.first, nullptr);
  list_add(&other, &v[0]);
  list_free(&other);
  list_free(list);
}

// The nodes are local variables, so the test empties the list with list_delete_node. list_free
// would try to free nodes that did not come from the heap.
TEST(List, NodesOwnedByTheCaller) {
  list_node a{}, b{}, c{};
  int x = 1, y = 2, z = 3;
  a.data = &x;
  b.data = &y;
  c.data = &z;
  list_rec list;
  list_init(&list, compare_ints, nullptr);
  list_add_node(&list, &b);
  list_add_first_node(&list, &a);
  list_add_node(&list, &c);
  EXPECT_EQ(values(&list), (std::vector<int>{1, 2, 3}));
  // Takes out the middle node, so a and c must now point at each other in both directions.
  list_delete_node(&list, &b);
  EXPECT_EQ(values(&list), (std::vector<int>{1, 3}));
  expect_consistent(&list);
  EXPECT_EQ(list_nth_node(&list, 1), &c);
  list_node *cursor = nullptr;
  EXPECT_EQ(list_next_node(&list, &cursor), &a);
  list_delete_node(&list, &a);
  list_delete_node(&list, &c);
  EXPECT_EQ(list_length(&list), 0);
  EXPECT_EQ(list_first_node(&list), nullptr);
  EXPECT_EQ(list_last_node(&list), nullptr);
}

}  // namespace
