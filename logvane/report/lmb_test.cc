// Tests of the path tree, its closing walk, the derived tables and their order.
#include "logvane/report/lmb.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "logvane/common/fatal_expect.h"
#include "logvane/report/list_sort.h"

namespace {

// Checks the path tree by feeding it short visits and comparing counts, levels, identifiers and
// derived tables. Visit steps down from the root with InstallLMBNode and marks the last node;
// after CloseAndSortLMB a test builds a table, reads it and destroys it itself. The fixture makes
// and frees one tree per test, while the run-to-run test makes two more of its own.
class LMBTest : public ::testing::Test {
 protected:
  void SetUp() override { tree_ = NewLMB(100, 8); }
  void TearDown() override { KillLMB(tree_); }

  // Walks one visit through the pages and closes it where it ends.
  PathNode* Visit(const std::vector<std::string>& pages) {
    PathNode* node = &tree_->root;
    for (const std::string& page : pages) node = InstallLMBNode(tree_, node, page.c_str(), nullptr);
    SetLMBNodeID(tree_, node);
    return node;
  }

  // Path-end tables are keyed by serial, so the page name is read through the node. Adding up
  // merges different nodes of one page.
  static std::map<std::string, int32_t> Counts(HTab* table) {
    std::map<std::string, int32_t> counts;
    for (uint32_t b = 0; b < table->size; ++b) {
      for (HItem* item = table->slots[b]; item != nullptr; item = item->next) {
        PathRef* ref = reinterpret_cast<PathRef*>(item);
        counts[ref->node->item.name] += item->count;
      }
    }
    return counts;
  }

  LMB* tree_ = nullptr;
};

// The second visit gives b a second next page, so b alone gets a table. Both visits went on from
// b: 2 - (1 + 1) = 0 ended there. The third visit raises c to 2 and b to 3, the counts that the
// two tables then show.
TEST_F(LMBTest, SharedPrefixesBranchIntoATable) {
  PathNode* c = Visit({"a", "b", "c"});
  PathNode* d = Visit({"a", "b", "d"});
  PathNode* a = tree_->root.first_child;
  ASSERT_NE(a, nullptr);
  PathNode* b = a->first_child;
  EXPECT_EQ(a->item.count, 2);
  EXPECT_EQ(b->item.count, 2);
  ASSERT_NE(b->children, nullptr);
  EXPECT_EQ(b->children->count, 2);
  EXPECT_EQ(GetPathTraversals(b), 0u);
  EXPECT_EQ(c->level, 3u);
  EXPECT_EQ(d->parent, b);
  EXPECT_EQ(tree_->branch_count, 1u);
  EXPECT_EQ(tree_->max_level, 3u);
  Visit({"a", "b", "c"});
  EXPECT_EQ(c->item.count, 2);
  CloseAndSortLMB(tree_);
  HTab* ends = GetPathEndNodesTable(tree_);
  EXPECT_EQ(Counts(ends), (std::map<std::string, int32_t>{{"c", 2}, {"d", 1}}));
  KillHTab(ends);
  HTab* hubs = GetHubNodesTable(tree_);
  EXPECT_EQ(Counts(hubs), (std::map<std::string, int32_t>{{"b", 3}}));
  KillHTab(hubs);
}

// The doubled a folds into one node, so b sits at level 2. Two more visits then end at a: its
// count is 3, of which 1 went on to b, leaving 2.
TEST_F(LMBTest, RepeatedPagesAndVisitsEndingEarly) {
  Visit({"a", "a", "b"});
  EXPECT_EQ(tree_->root.first_child->item.count, 1);
  EXPECT_EQ(tree_->root.first_child->first_child->level, 2u);
  PathNode* a = Visit({"a"});
  Visit({"a"});
  EXPECT_EQ(GetPathTraversals(a), 2u);
  EXPECT_NE(a->id, 0u);
  CloseAndSortLMB(tree_);
  HTab* exits = GetExitNodesTable(tree_);
  EXPECT_EQ(Counts(exits), (std::map<std::string, int32_t>{{"a", 2}, {"b", 1}}));
  KillHTab(exits);
}

// The leaf y is at level 2, so it alone makes the level sum 2.0.
TEST_F(LMBTest, ClosingGivesEveryLeafAnIdentifier) {
  PathNode* node = &tree_->root;
  node = InstallLMBNode(tree_, node, "x", nullptr);
  node = InstallLMBNode(tree_, node, "y", nullptr);  // never closed by a visit end
  CloseAndSortLMB(tree_);
  EXPECT_NE(node->id, 0u);
  EXPECT_EQ(tree_->leaf_count, 1u);
  EXPECT_EQ(tree_->total_leaf_level, 2.0);
}

// The root counts as a leaf but gets no identifier, and the table leaves out nodes without one.
TEST_F(LMBTest, RootOnlyTreeHasEmptyTables) {
  CloseAndSortLMB(tree_);
  EXPECT_EQ(tree_->leaf_count, 1u);
  EXPECT_EQ(tree_->root.id, 0u);
  HTab* ends = GetPathEndNodesTable(tree_);
  EXPECT_EQ(ends->count, 0);
  KillHTab(ends);
}

// Serials follow the order of installation: start is 1, and p, q and r are 2, 3 and 4, whatever
// addresses the nodes get.
TEST_F(LMBTest, PathEndKeysAreTheSameFromRunToRun) {
  // Keys made from node addresses differed between runs and collided when cut to 32 bits.
  auto keys = [](LMB* tree) {
    HTab* ends = GetPathEndNodesTable(tree);
    std::vector<std::string> names;
    List* list = HTabToList(ends);
    for (uint32_t i = 0; list != nullptr && i < list->n; ++i) {
      // Copied into a string, because the table is destroyed before the names are returned.
      names.push_back(static_cast<HItem*>(list->items[i])->name);
    }
    KillHTab(ends);
    return names;
  };
  std::vector<std::string> first, second;
  for (std::vector<std::string>* out : {&first, &second}) {
    std::vector<char> spacer(out == &first ? 1 : 4096);  // a different heap layout
    LMB* tree = NewLMB(100, 8);
    for (const char* end : {"p", "q", "r"}) {
      PathNode* node = InstallLMBNode(tree, &tree->root, "start", nullptr);
      node = InstallLMBNode(tree, node, end, nullptr);
      SetLMBNodeID(tree, node);
    }
    CloseAndSortLMB(tree);
    *out = keys(tree);
    KillLMB(tree);
  }
  EXPECT_EQ(first, second);
  EXPECT_EQ(first.size(), 3u);
}

// The names alternate because a page equal to the current one would make no node. TearDown then
// walks the same depth once more.
TEST_F(LMBTest, DeepPathsDoNotExhaustTheStack) {
  PathNode* node = &tree_->root;
  for (int i = 0; i < 200000; ++i) {
    node = InstallLMBNode(tree_, node, i % 2 ? "odd" : "even", nullptr);
  }
  CloseAndSortLMB(tree_);
  EXPECT_EQ(tree_->max_level, 200000u);
  HTab* ends = GetPathEndNodesTable(tree_);
  EXPECT_EQ(ends->count, 1);
  KillHTab(ends);
}

// The ends x, y and z have 1, 2 and 3 traversals, so the greatest first means z, y, x.
TEST_F(LMBTest, SortPathByTraversalOrdersPathTables) {
  Visit({"a", "x"});
  Visit({"a", "y"});
  Visit({"a", "y"});
  Visit({"a", "z"});
  Visit({"a", "z"});
  Visit({"a", "z"});
  CloseAndSortLMB(tree_);
  HTab* ends = GetPathEndNodesTable(tree_);
  // The list has to exist before it is sorted; the order is read from it afterwards.
  HTabToList(ends);
  HShellSortAny(ends, SortPathByTraversal, SORT_GREATER_FIRST);
  std::vector<std::string> order;
  for (uint32_t i = 0; i < ends->list->n; ++i) {
    order.push_back(reinterpret_cast<PathRef*>(ends->list->items[i])->node->item.name);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"z", "y", "x"}));
  KillHTab(ends);
}

// No fixture is needed, as each call stops at its argument check before it touches a tree.
TEST(LMBDeathTest, NullArgumentsAreFatal) {
  EXPECT_FATAL(SortPathByTraversal(nullptr, nullptr),
               "\nLogvane Error:\nInvalid argument(s) to function:\nSortPathByTraversal");
  EXPECT_FATAL(InstallLMBNode(nullptr, nullptr, "a", nullptr),
               "\nLogvane Error:\nInvalid argument(s) to function:\nInstallLMBNode");
  EXPECT_FATAL(GetPathTraversals(nullptr),
               "\nLogvane Error:\nInvalid argument(s) to function:\nGetPathTraversals");
}

}  // namespace
