// The path tree of visits (linear multi-branch structure) and the tables derived from it.
#ifndef LOGVANE_REPORT_LMB_H_
#define LOGVANE_REPORT_LMB_H_

#include <stdint.h>

#include "logvane/report/htab.h"
#include "logvane/report/records.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Pool;

typedef struct PathNode {
  HItem item;  // name: the page's request identifier; count: visits stepping in from the parent
  RequestRecord* page;
  uint32_t id;     // path identifier, 0 until a path ends here
  uint32_t level;  // 1 for the first page of a visit
  HTab* children;  // once the node has two different next pages
  struct PathNode* parent;
  struct PathNode* first_child;
  uint32_t serial;  // creation number: a key for the node that is the same from run to run
} PathNode;

// An item of the derived tables: a node in its payload's first word.
typedef struct PathRef {
  HItem item;
  PathNode* node;
} PathRef;

typedef struct LMB {
  uint32_t last_id;
  uint32_t node_count;
  uint32_t path_count;
  uint32_t leaf_count;
  uint32_t branch_count;
  uint32_t max_level;
  uint32_t size_hint;
  double total_leaf_level;
  double total_path_level;
  PathNode root;
  struct Pool* pool;
  struct NameArena* names;  // every node's name, freed with the tree
} LMB;

LMB* NewLMB(uint32_t size_hint, uint32_t nodes_per_block);
void KillLMB(LMB* tree);
PathNode* InstallLMBNode(LMB* tree, PathNode* current, const char* id, RequestRecord* page);
uint32_t SetLMBNodeID(LMB* tree, PathNode* node);
uint32_t GetPathTraversals(PathNode* node);
void CloseAndSortLMB(LMB* tree);
HTab* GetPathEndNodesTable(LMB* tree);
HTab* GetExitNodesTable(LMB* tree);
HTab* GetHubNodesTable(LMB* tree);
// Path-table order: the traversals of the items' nodes; 1, -1 or 0.
int SortPathByTraversal(HItem* a, HItem* b);
// The same order for a child table, whose items are the nodes themselves.
int SortNodesByTraversal(HItem* a, HItem* b);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_REPORT_LMB_H_
