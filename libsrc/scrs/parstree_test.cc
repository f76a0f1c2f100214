// Tests of the parse tree: construction, walks and searches, expansion, and the growable array.
#include "scrs/parstree.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

namespace {

const std::string kMarker("\x01\x01\x01");

std::string Arg(int n) { return std::string("\xFF\x01", 2) + static_cast<char>(n); }

void *Kind(int kind) { return reinterpret_cast<void *>(static_cast<intptr_t>(kind)); }

// Tree owned by a test, released at the end whatever happens.
struct Tree {
  ParseNode *root = nullptr;
  ~Tree() { tr_close(&root, pt_nodeDestroy); }
};

TEST(ParseTreeTest, SingleLeafExpandsToItsText) {
  Tree t;
  t.root = pt_leaf(0, "");
  ASSERT_NE(nullptr, t.root);
  EXPECT_EQ(1, pt_Expand(t.root));
  EXPECT_STREQ("", t.root->text);
  EXPECT_EQ(0, pt_Expand(nullptr));
}

// (1 + x) AND y, built as the grammar would build it: kind 5 inner, 6 for 1 and x, 7 for y.
ParseNode *Sample() {
  ParseNode *sum = pt_node(5, ("( " + Arg(1) + " + " + Arg(2) + " )").c_str(), 2, pt_leaf(6, "1"), pt_leaf(6, "x"));
  return pt_node(5, (Arg(1) + " AND " + Arg(2)).c_str(), 2, sum, pt_leaf(7, "y"));
}

TEST(ParseTreeTest, ExpansionAndMarkerEdit) {
  Tree t;
  t.root = Sample();
  ASSERT_EQ(1, pt_Expand(t.root));
  EXPECT_STREQ("( 1 + x ) AND y", t.root->text);
  // Turn the sum into a leaf holding the marker; the next expansion carries it upwards.
  ParseNode *sum = t.root->first_child;
  free(sum->text);
  sum->text = strdup(kMarker.c_str());
  free(sum->tmpl);
  sum->tmpl = nullptr;
  sum->child_count = 0;
  tr_close(&sum->first_child, pt_nodeDestroy);
  ASSERT_EQ(1, pt_Expand(t.root));
  EXPECT_EQ(kMarker + " AND y", t.root->text);
  EXPECT_EQ(nullptr, sum->first_child);
}

TEST(ParseTreeTest, FindFirstAndFindAllFollowPreorderAndSiblings) {
  Tree t;
  t.root = Sample();
  ParseNode *found = nullptr;
  tr_preorder(t.root, ptn_FindFirst, Kind(5), &found);
  EXPECT_EQ(t.root, found);  // the start node itself, not a descendant
  EXPECT_EQ(t.root->first_child->first_child, pt_find_first(t.root, 6));
  // Started on the sum, which holds no kind 6 after its leaves, the walk goes on into its sibling.
  ParseNode *sum = t.root->first_child;
  EXPECT_EQ(sum->next_sibling, pt_find_first(sum, 7));
  EXPECT_EQ(nullptr, pt_find_first(t.root, 99));

  alist *list = alist_Alloc(sizeof(ParseNode *));
  ASSERT_NE(nullptr, list);
  tr_preorder(t.root, ptn_FindAll, Kind(6), list);
  tr_preorder(sum, ptn_FindAll, Kind(7), list);
  ASSERT_EQ(3u, list->count);
  std::string texts;
  for (u32 i = 0; i < list->count; ++i) texts += (*static_cast<ParseNode **>(alist_At(list, i)))->text;
  EXPECT_EQ("1xy", texts);
  alist_Dealloc(&list, nullptr);
  EXPECT_EQ(nullptr, list);
}

int StopAtKind5(ParseNode *node, void *seen, void *) {
  static_cast<std::string *>(seen)->append(node->kind == 5 ? "N" : node->text);
  return node->kind == 5 && node->text[0] == '\0' && node->child_count == 2 &&
                 node->first_child->text[0] == '1'
             ? 0
             : 1;
}

TEST(ParseTreeTest, VisitAnsweringZeroSkipsChildrenAndLaterSiblings) {
  Tree t;
  t.root = Sample();
  std::string seen;
  tr_preorder(t.root, StopAtKind5, &seen, nullptr);
  // The sum answers 0: its leaves and its sibling y are skipped.
  EXPECT_EQ("NN", seen);
}

TEST(ParseTreeTest, StacksBoundTheirCapacity) {
  pt_stack *s = stack_alloc(2);
  ASSERT_NE(nullptr, s);
  ParseNode a{}, b{}, c{};
  EXPECT_TRUE(stack_is_empty(s));
  EXPECT_EQ(nullptr, top(s));
  EXPECT_EQ(0, stack_push(&a, s));
  EXPECT_EQ(0, stack_push(&b, s));
  EXPECT_TRUE(stack_is_full(s));
  EXPECT_NE(0, stack_push(&c, s));
  EXPECT_EQ(&b, stack_pop(s));
  EXPECT_EQ(&a, top(s));
  EXPECT_EQ(&a, stack_pop(s));
  EXPECT_EQ(nullptr, stack_pop(s));
  stack_dispose(s);
  EXPECT_EQ(nullptr, stack_alloc(0));
}

TEST(ParseTreeTest, ExpansionBeyondTheStackFails) {
  // A chain deeper than a stack holds is reported, not written past the stack.
  Tree t;
  t.root = pt_leaf(6, "z");
  for (int i = 0; i < PT_STACK_SIZE + 5; ++i) t.root = pt_node(5, Arg(1).c_str(), 1, t.root);
  EXPECT_EQ(0, pt_Expand(t.root));
}

int released_sum = 0;
void ReleaseInt(void *element) { released_sum += *static_cast<int *>(element); }

TEST(AlistTest, GrowsByTenAndKeepsOrder) {
  EXPECT_EQ(nullptr, alist_Alloc(0));
  alist *list = alist_Alloc(sizeof(int));
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(10u, list->capacity);
  for (int i = 1; i <= 11; ++i) ASSERT_EQ(1, alist_Add(list, &i));
  EXPECT_EQ(20u, list->capacity);
  EXPECT_EQ(11u, list->count);
  for (u32 i = 0; i < 11; ++i) EXPECT_EQ(static_cast<int>(i + 1), *static_cast<int *>(alist_At(list, i)));
  // Storage beyond the count is zero-filled.
  EXPECT_EQ(0, *static_cast<int *>(alist_At(list, 11)));
  EXPECT_EQ(0, alist_Add(list, nullptr));
  EXPECT_EQ(0, alist_Add(nullptr, &list));
  EXPECT_EQ(0, alist_Grow(nullptr));
  released_sum = 0;
  alist_Dealloc(&list, ReleaseInt);
  EXPECT_EQ(66, released_sum);
  EXPECT_EQ(nullptr, list);
  alist_Dealloc(&list, ReleaseInt);  // a null list is left alone
}

}  // namespace
