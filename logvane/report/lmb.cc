// The path tree of visits and its derived tables. Walks are iterative: one visit of a
// crawler can make a path many thousands of pages deep.
#include "logvane/report/lmb.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "logvane/common/error_output.h"
#include "logvane/common/program.h"
#include "logvane/report/item_pool.h"
#include "logvane/report/list_sort.h"
#include "logvane/report/string_util.h"
#include "logvane/report/table_size.h"

namespace {

// Builds a tree of the page sequences of visits and derives tables from it. InstallLMBNode takes
// one step down from the current node, and SetLMBNodeID marks where a visit ends. After the last
// visit, CloseAndSortLMB gives unmarked leaves an identifier and sorts the child lists, which the
// table builders then walk. A node keeps a lone next page in first_child and gets a child table at
// the second different one; first_child stays set, so children has to be tested first.
uint32_t CombinedChildWeight(PathNode* node) {
  if (node == nullptr) ExitWithError(LV_BAD_ARGUMENT "_GetCombinedChildWeight");
  if (node->children != nullptr) return static_cast<uint32_t>(GetItemSum(node->children));
  if (node->first_child != nullptr) return static_cast<uint32_t>(node->first_child->item.count);
  return 0;
}

// The children of node in walking order: the table's cached list (built when missing) or the
// first child.
void Children(PathNode* node, std::vector<PathNode*>* out) {
  out->clear();
  if (node->children != nullptr) {
    List* list = node->children->list != nullptr ? node->children->list
                                                 : HTabToList(node->children);
    if (list == nullptr) return;
    for (uint32_t i = 0; i < list->n; ++i) out->push_back(static_cast<PathNode*>(list->items[i]));
  } else if (node->first_child != nullptr) {
    out->push_back(node->first_child);
  }
}

// kPathEnds has one entry per node where a visit ended, kExits merges those nodes by page name,
// and kHubs merges by name the nodes that have a child table.
enum class Derived { kPathEnds, kExits, kHubs };

// Walks with an explicit stack of frames, each holding a node's children and the index of the next
// one to enter. Path ends and exits are installed when a node is left, hubs when it is entered.
// Nodes without an identifier are skipped as ends, so leaves that no visit closed need
// CloseAndSortLMB first.
HTab* DeriveTable(LMB* tree, Derived kind, const char* function) {
  if (tree == nullptr) ExitWithError(LV_BAD_ARGUMENT "%s", function);
  HTab* table = NewHTab(tree->path_count > 0 ? tree->path_count : 1, sizeof(PathRef));
  // Depth first: a node's children are all walked before the node's own path-end entry.
  struct Frame {
    PathNode* node;
    std::vector<PathNode*> children;
    size_t next;
  };
  std::vector<Frame> stack;
  stack.push_back({&tree->root, {}, 0});
  Children(&tree->root, &stack.back().children);
  while (!stack.empty()) {
    // The push below can move the frames, so this reference must not be used after it.
    Frame& frame = stack.back();
    if (frame.next < frame.children.size()) {
      PathNode* child = frame.children[frame.next++];
      if (kind == Derived::kHubs && child->children != nullptr && child->parent != nullptr) {
        // Looked up before HInstall, which would create the missing item and hide that it was new.
        bool fresh = HLookUp(table, child->item.name) == nullptr;
        PathRef* ref = reinterpret_cast<PathRef*>(HInstall(child->item.name, table));
        if (fresh) {
          ref->node = child;
          ref->item.count = child->item.count;
        } else {
          // HInstall has already added one for a name it found, hence the minus one: nodes of one
          // name with counts 3 and 2 give 3, then 4, then 4 + 1 = 5.
          ref->item.count += child->item.count - 1;
        }
      }
      stack.push_back({child, {}, 0});
      Children(child, &stack.back().children);
      continue;
    }
    PathNode* node = frame.node;
    stack.pop_back();
    // The root has no identifier and stops here too; its count stays 0, so subtracting its
    // children would wrap around.
    if (kind == Derived::kHubs || node->id == 0) continue;
    char key[16];
    const char* name = node->item.name;
    if (kind == Derived::kPathEnds) {
      // The serial is unique within the tree, so nodes for the same page keep separate entries.
      snprintf(key, sizeof key, "%x", node->serial);
      name = key;
    }
    bool fresh = HLookUp(table, name) == nullptr;
    PathRef* ref = reinterpret_cast<PathRef*>(HInstall(name, table));
    uint32_t traversals = GetPathTraversals(node);
    if (fresh) {
      ref->node = node;
      ref->item.count = static_cast<int32_t>(traversals);
    } else {
      ref->item.count += static_cast<int32_t>(traversals) - 1;
    }
  }
  return table;
}

}  // namespace

// calloc leaves the root nameless, at level 0 and with identifier 0, which the other functions
// rely on.
extern "C" LMB* NewLMB(uint32_t size_hint, uint32_t nodes_per_block) {
  LMB* tree = static_cast<LMB*>(calloc(1, sizeof(LMB)));
  if (tree == nullptr) ExitWithError(LV_OUT_OF_MEMORY "a Linear multi-branch structure");
  memUsed += sizeof(LMB);
  tree->size_hint = size_hint;
  tree->pool = NewPool(nodes_per_block < 32 ? 32 : nodes_per_block, sizeof(PathNode));
  tree->names = NewNameArena();
  return tree;
}

// Tables are gathered during the walk and destroyed after it, since the walk follows their slots.
// The pool and the arena go last, as the tables share them.
extern "C" void KillLMB(LMB* tree) {
  if (tree == nullptr) return;
  // The nodes live in the pool and their names in the arena: only the child tables are
  // destroyed one by one.
  std::vector<PathNode*> stack{&tree->root};
  std::vector<HTab*> tables;
  while (!stack.empty()) {
    PathNode* node = stack.back();
    stack.pop_back();
    if (node->children != nullptr) {
      tables.push_back(node->children);
      for (uint32_t b = 0; b < HSlotCount(node->children); ++b) {
        for (HItem* item = node->children->slots[b]; item != nullptr; item = item->next) {
          stack.push_back(reinterpret_cast<PathNode*>(item));
        }
      }
    } else if (node->first_child != nullptr) {
      stack.push_back(node->first_child);
    }
  }
  for (HTab* table : tables) {
    table->free_item = nullptr;
    KillHTab(table);
  }
  KillPool(tree->pool);
  KillNameArena(tree->names);
  free(tree);
}

// Returns the node for id below current and counts the step. For a known child the page argument
// is ignored, so the first record stays.
extern "C" PathNode* InstallLMBNode(LMB* tree, PathNode* current, const char* id,
                                    RequestRecord* page) {
  if (tree == nullptr || current == nullptr || id == nullptr) {
    ExitWithError(LV_BAD_ARGUMENT "InstallLMBNode");
  }
  // A page that repeats the current one is no step: no node is made and no count changes. The root
  // has no name, hence the null test.
  if (current->item.name != nullptr && strcmp(current->item.name, id) == 0) return current;
  PathNode* result = nullptr;
  bool created = false;
  if (current->children == nullptr && current->first_child == nullptr) {
    result = static_cast<PathNode*>(GetFromPool(tree->pool));
    const uint32_t length = static_cast<uint32_t>(strlen(id));
    result->item.name = NameArenaCopy(tree->names, id, length);
    result->item.name_length = static_cast<int32_t>(length);
    result->item.count = 1;
    current->first_child = result;
    created = true;
  } else if (current->children == nullptr && strcmp(current->first_child->item.name, id) == 0) {
    result = current->first_child;
    ++result->item.count;
  } else {
    if (current->children == nullptr) {
      // Deeper nodes get smaller tables: with a hint of 100, a node at level 2 asks GetPrime for
      // 100 / 3 + 3 = 36.
      HTab* table = NewSparseHTab(GetPrime(tree->size_hint / (current->level + 1) + 3),
                                  sizeof(PathNode));
      table->pool = tree->pool;
      table->pool_shared = 1;
      table->name_arena = tree->names;
      table->name_arena_shared = 1;
      HLinkItem(table, &current->first_child->item);
      current->children = table;
      ++tree->branch_count;
    }
    // HInstall serves new and known names alike; a grown item count tells that the node is new and
    // needs its fields set.
    int32_t before = current->children->count;
    result = reinterpret_cast<PathNode*>(HInstall(id, current->children));
    created = current->children->count != before;
  }
  if (created) {
    result->page = page;
    result->parent = current;
    result->level = current->level + 1;
    result->serial = ++tree->node_count;
  }
  if (result->level > tree->max_level) tree->max_level = result->level;
  return result;
}

// Numbers nodes from 1 upwards, once each, however many visits end there; repeated calls leave
// path_count and total_path_level alone. The root gets no number, so an empty visit returns 0.
extern "C" uint32_t SetLMBNodeID(LMB* tree, PathNode* node) {
  if (tree == nullptr || node == nullptr) ExitWithError(LV_BAD_ARGUMENT "SetLMBNodeID");
  if (node == &tree->root || node->parent == nullptr) return 0;
  if (node->id == 0) {
    node->id = ++tree->last_id;
    ++tree->path_count;
    tree->total_path_level += node->level;
  }
  return node->id;
}

// Visits that stepped in, less those that went on to a child, are the visits that ended here:
// count 3 with one child of count 1 leaves 2.
extern "C" uint32_t GetPathTraversals(PathNode* node) {
  if (node == nullptr) ExitWithError(LV_BAD_ARGUMENT "GetPathTraversals");
  return static_cast<uint32_t>(node->item.count) - CombinedChildWeight(node);
}

// Call once, after the last visit, because a further call adds to leaf_count and total_leaf_level
// again. In a tree without visits the root counts as a leaf of level 0.
extern "C" void CloseAndSortLMB(LMB* tree) {
  if (tree == nullptr) ExitWithError(LV_BAD_ARGUMENT "CloseAndSortLMB");
  std::vector<PathNode*> stack{&tree->root};
  std::vector<PathNode*> children;
  // Children are pushed in reverse so that they are walked in their sorted order.
  while (!stack.empty()) {
    PathNode* node = stack.back();
    stack.pop_back();
    if (node->children != nullptr) {
      if (node->children->list == nullptr) {
        HTabToList(node->children);
        HShellSort(node->children, SORT_COUNT_DESCENDING);
      }
      Children(node, &children);
      for (size_t i = children.size(); i-- > 0;) stack.push_back(children[i]);
    } else if (node->first_child != nullptr) {
      stack.push_back(node->first_child);
    } else {
      SetLMBNodeID(tree, node);
      ++tree->leaf_count;
      tree->total_leaf_level += node->level;
    }
  }
}

extern "C" HTab* GetPathEndNodesTable(LMB* tree) {
  return DeriveTable(tree, Derived::kPathEnds, "GetPathEndNodesTable");
}
extern "C" HTab* GetExitNodesTable(LMB* tree) {
  return DeriveTable(tree, Derived::kExits, "GetExitNodesTable");
}
extern "C" HTab* GetHubNodesTable(LMB* tree) {
  return DeriveTable(tree, Derived::kHubs, "GetHubNodesTable");
}

// Compares rather than subtracts, because a difference of unsigned counts would wrap and lose its
// sign.
extern "C" int SortPathByTraversal(HItem* a, HItem* b) {
  if (a == nullptr || b == nullptr) ExitWithError(LV_BAD_ARGUMENT "SortPathByTraversal");
  uint32_t x = GetPathTraversals(reinterpret_cast<PathRef*>(a)->node);
  uint32_t y = GetPathTraversals(reinterpret_cast<PathRef*>(b)->node);
  return x > y ? 1 : (x < y ? -1 : 0);
}

extern "C" int SortNodesByTraversal(HItem* a, HItem* b) {
  if (a == nullptr || b == nullptr) ExitWithError(LV_BAD_ARGUMENT "SortNodesByTraversal");
  uint32_t x = GetPathTraversals(reinterpret_cast<PathNode*>(a));
  uint32_t y = GetPathTraversals(reinterpret_cast<PathNode*>(b));
  return x > y ? 1 : (x < y ? -1 : 0);
}
