// Tests of the linked list: newest-first order, removal, open-visit expiry and its array.
#include "logvane/common/llist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logvane/common/fatal_expect.h"
#include "logvane/common/test_table.h"

namespace {

// Exercises the list with addresses of local variables as node data, so only the test that records
// callbacks sets free_data. Data and Opens flatten the chain, front to back, into vectors that can
// be compared in one step. Each test builds its own list and kills it at the end; the vector
// filled by RecordFree is the one piece of state outside the tests, and its user clears it first.
std::vector<void*> Data(const LList* list) {
  std::vector<void*> data;
  for (Node* node = list->head->next; node != nullptr; node = node->next) data.push_back(node->data);
  return data;
}

TEST(LList, NewestNodeComesFirstAndTailStaysOldest) {
  int a = 0, b = 0, c = 0;
  LList* list = NewLList();
  EXPECT_EQ(list->tail, list->head);
  EXPECT_EQ(list->head->data, nullptr);
  AddNode(list, NewNode(&a, 0));
  AddNode(list, NewNode(&b, 0));
  AddNode(list, NewNode(&c, 0));
  EXPECT_EQ(Data(list), (std::vector<void*>{&c, &b, &a}));
  EXPECT_EQ(list->tail->data, &a);
  EXPECT_EQ(list->count, 3);

  // Removing the tail makes its predecessor the tail.
  Node* middle = list->head->next->next;
  // middle is the node of b, the direct predecessor of the tail node of a, as RemoveNode requires.
  RemoveNode(list, middle, list->tail);
  EXPECT_EQ(list->tail, middle);
  EXPECT_EQ(Data(list), (std::vector<void*>{&c, &b}));
  // The node of a is already gone, so the search runs to the end and changes nothing.
  EXPECT_EQ(RemoveDomainFromLList(list, &a), 0);
  EXPECT_EQ(RemoveDomainFromLList(list, &c), 1);
  EXPECT_EQ(Data(list), (std::vector<void*>{&b}));
  EXPECT_EQ(RemoveDomainFromLList(list, &b), 1);
  // With the last node gone the tail is the sentinel again, the state in which AddNode sets a new
  // tail.
  EXPECT_EQ(list->tail, list->head);
  EXPECT_EQ(list->count, 0);
  KillLList(list);
}

// The callback receives nothing but the data pointer, so its record has to live outside the test.
std::vector<void*> freed;
void RecordFree(void* data) { freed.push_back(data); }

TEST(LList, KillCallsTheCallbackForEveryNodeAndTheSentinel) {
  int a = 0, b = 0;
  freed.clear();
  LList* list = NewLList();
  list->free_data = RecordFree;
  AddNode(list, NewNode(&a, 0));
  AddNode(list, NewNode(&b, 0));
  KillLList(list);
  // The sentinel's null comes first, then the nodes from newest to oldest, since KillLList walks
  // from head.
  EXPECT_EQ(freed, (std::vector<void*>{nullptr, &b, &a}));
  KillLList(nullptr);
  KillNode(nullptr, RecordFree);
  // The count is still 3: KillNode returns on a null node before it looks at the callback.
  EXPECT_EQ(freed.size(), 3u);
}

// One visitor's open visits: {data, expiry} front to back.
struct Open {
  TestDomain* domain;
  uint32_t expires;
  // EXPECT_EQ on two vectors of Open compares their elements through this operator.
  bool operator==(const Open& other) const {
    return domain == other.domain && expires == other.expires;
  }
};

std::vector<Open> Opens(const LList* list) {
  std::vector<Open> opens;
  for (Node* node = list->head->next; node != nullptr; node = node->next) {
    opens.push_back({static_cast<TestDomain*>(node->data), node->value});
  }
  return opens;
}

TEST(UpdateLList, RefreshesOpenVisitsAndDropsExpiredOnes) {
  // The numbers are starting visit counts: x stays at 1 because a refresh counts nothing, z goes
  // from 0 to 1 and w from 1 to 2.
  TestDomain x{1}, y{1}, z{0}, w{1};
  LList* list = NewLList();
  // AddNode does not order by value; y goes in first and ends up behind x, so the expired node is
  // also the tail.
  AddNode(list, NewNode(&y, 90));
  AddNode(list, NewNode(&x, 120));
  // At 100 with idle 30: Y (90) has expired, X is still open and now runs to 130.
  EXPECT_EQ(UpdateLList(list, 100, 30, &x), nullptr);
  EXPECT_EQ(Opens(list), (std::vector<Open>{{&x, 130}}));
  EXPECT_EQ(x.visits, 1u);
  // Removing the node of y moved the tail back to its predecessor, the node of x.
  EXPECT_EQ(list->tail->data, &x);

  // A domain without an open visit is added in front and counts a visit.
  Node* added = UpdateLList(list, 100, 30, &z);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->data, &z);
  EXPECT_EQ(Opens(list), (std::vector<Open>{{&z, 130}, {&x, 130}}));
  EXPECT_EQ(z.visits, 1u);

  // An expiry equal to the time has expired; two expired nodes in a row both go.
  added = UpdateLList(list, 130, 30, &w);
  // Both nodes hold 130, which is not greater than the time 130, so both go; w then gets 130 + 30
  // = 160.
  EXPECT_EQ(Opens(list), (std::vector<Open>{{&w, 160}}));
  EXPECT_EQ(list->count, 1);
  // The removals brought the tail back to the sentinel, so the added node is first and last at
  // once.
  EXPECT_EQ(list->tail, added);
  EXPECT_EQ(w.visits, 2u);
  KillLList(list);
}

TEST(LListToList, ListsNodesInOrderAndCachesTheArray) {
  int a = 0, b = 0;
  LList* list = NewLList();
  EXPECT_EQ(LListToList(list), nullptr);
  EXPECT_EQ(list->list, nullptr);
  AddNode(list, NewNode(&a, 5));
  AddNode(list, NewNode(&b, 7));
  List* array = LListToList(list);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(list->list, array);
  ASSERT_EQ(array->n, 2u);
  EXPECT_EQ(static_cast<Node*>(array->items[0])->data, &b);
  EXPECT_EQ(static_cast<Node*>(array->items[1])->data, &a);
  // Index 2 equals n and holds the terminating null.
  EXPECT_EQ(array->items[2], nullptr);
  EXPECT_EQ(LListToList(nullptr), nullptr);
  // This frees the array too, so the test must not call KillList on it.
  KillLList(list);
}

TEST(LListToList, RemovingANodeDropsTheCachedArray) {
  // The cached array would otherwise keep the freed node for a later sort or report to read.
  int a = 0, b = 0;
  LList* list = NewLList();
  AddNode(list, NewNode(&a, 5));
  AddNode(list, NewNode(&b, 7));
  ASSERT_NE(LListToList(list), nullptr);
  EXPECT_EQ(RemoveDomainFromLList(list, &a), 1);
  EXPECT_EQ(list->list, nullptr);
  List* array = LListToList(list);
  ASSERT_NE(array, nullptr);
  ASSERT_EQ(array->n, 1u);
  EXPECT_EQ(static_cast<Node*>(array->items[0])->data, &b);
  KillLList(list);
}

// Each call passes exactly one null, so the message shows that this argument alone is enough to
// stop the function by name.
TEST(LListDeathTest, NullArgumentsAreFatal) {
  int a = 0;
  LList* list = NewLList();
  EXPECT_FATAL(AddNode(nullptr, NewNode(&a, 0)),
               "\nLogvane Error:\nInvalid argument(s) to function:\nAddNode");
  EXPECT_FATAL(AddNode(list, nullptr), "\nLogvane Error:\nInvalid argument(s) to function:\nAddNode");
  EXPECT_FATAL(RemoveNode(list, nullptr, list->head),
               "\nLogvane Error:\nInvalid argument(s) to function:\nRemoveNode");
  EXPECT_FATAL(UpdateLList(list, 1, 1, nullptr),
               "\nLogvane Error:\nInvalid argument(s) to function:\nUpdateLList");
  EXPECT_FATAL(RemoveDomainFromLList(nullptr, &a),
               "\nLogvane Error:\nInvalid argument(s) to function:\nRemoveDomainFromLList");
  KillLList(list);
}

}  // namespace
