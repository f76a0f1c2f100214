// HTab: the analyzer's chained hash table of named items, with the item header that every
// table's records start with, and the merge of two tables.
#ifndef LOGVANE_REPORT_HTAB_H_
#define LOGVANE_REPORT_HTAB_H_

#include <stdint.h>

#include "logvane/common/list.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Pool;

// The header at the start of every item; the table user's payload follows it and is
// zero-filled when the item is made.
typedef struct HItem {
  struct HItem* next;   // next item of the same bucket
  char* name;           // the key, owned by the item
  int32_t count;        // 1 at creation, +1 for each further HInstall of the name
  int32_t name_length;  // compared before the text in lookups
} HItem;

typedef void (*HItemFreeFunc)(HItem* item);

typedef struct HTab {
  HItem** slots;             // bucket heads
  uint32_t size;             // number of buckets
  int32_t last_index;        // bucket of the latest HLookUp (-1 at creation); HInstall uses it
  int32_t count;             // items in the table
  List* list;                // the list of the latest HTabToList, owned by the table, or null
  HItemFreeFunc free_item;   // called on every item the table destroys, after its name is freed
  int32_t item_size;         // header and payload
  struct Pool* pool;         // when set, new items come from this pool and are freed with it
  int32_t pool_shared;       // when set, KillHTab leaves the pool to its owner
  char** retired_names;      // names of removed items, freed with the table
  uint32_t retired_count;
  uint32_t retired_capacity;
  // A side index for lookups once the chains grow long (the buckets never grow: their number
  // fixes the order of the table's list). Open addressing on the full hash; null until needed.
  HItem** index_items;
  uint32_t* index_hashes;
  uint32_t index_capacity;
  uint32_t index_used;  // items and removed marks
  int32_t index_off;    // set by the creator for tables that must stay small
  // When set, items take their names from this table (installing them there) instead of
  // owning copies: many small tables with the same few keys (the visitors' day tables) then
  // keep each key once. The source must outlive the table.
  struct HTab* name_source;
  // When set, names are copied into this arena, back to back, and freed all at once with the
  // table: a table of many short names (the visitors) then spends no allocation on each.
  struct NameArena* name_arena;
  int32_t name_arena_shared;  // when set, KillHTab leaves the arena to its owner
  // When set, slots has one chain holding every item, newest first, while size stays the
  // number of buckets that decides the table's order: HTabToList puts the items in the order
  // those buckets would give. For the many tables that hold a few items (the path tree's
  // children) and would otherwise keep hundreds of empty buckets each.
  int32_t sparse;
} HTab;

// Kinds of item for merging and copying.
enum { HITEM_VISITOR = 2, HITEM_VISITOR_DAY = 3 };

// A table of size buckets (at least 1) for items of item_size bytes (at least the header).
// The creator sets free_item, pool and pool_shared afterwards when it needs them.
HTab* NewHTab(uint32_t size, int32_t item_size);
// A table as NewHTab makes it, but sparse (see HTab).
HTab* NewSparseHTab(uint32_t size, int32_t item_size);
// The number of chains in slots: size, or 1 for a sparse table.
uint32_t HSlotCount(const HTab* table);
// Gives back the table's side index: for a table that is done being filled and is looked up
// little or not at all any more. A later HInstall makes it again when the chains are long.
void HDropIndex(HTab* table);
// Makes the (still empty) table keep its names in an arena of its own.
void HUseNameArena(HTab* table);
// An arena that several tables (or other owners of names) share; names copied into it live
// until it is destroyed.
struct NameArena* NewNameArena(void);
char* NameArenaCopy(struct NameArena* arena, const char* name, uint32_t length);
void KillNameArena(struct NameArena* arena);
// Destroys every item (name freed, free_item called, memory freed unless pooled), the buckets,
// the cached list and, unless shared, the pool. Null is ignored.
void KillHTab(HTab* table);
// The item named name, or null; records the name's bucket as the table's last index.
// Null arguments are fatal.
HItem* HLookUp(HTab* table, const char* name);
// The item named name, added at the head of its bucket when missing (count 1), else with its
// count raised. Null arguments are fatal.
HItem* HInstall(const char* name, HTab* table);
// Links an item made elsewhere (zero-filled, its name and length set) at the head of its
// name's bucket, as HInstall links a new one; the table destroys it from then on.
void HLinkItem(HTab* table, HItem* item);
// Destroys item when it is in the table (looked for in its name's bucket): 1, else 0. The
// item's name stays valid until the table is destroyed, since other records (path nodes,
// report lines) may still print it. Drops the table's cached list, whose pointer is no longer
// valid afterwards.
int HRemoveItem(HTab* table, HItem* item);
// Every item, bucket by bucket and each chain from its head, cached in the table (the previous
// list is freed); null for a null or empty table.
List* HTabToList(HTab* table);
// The sum of the counts of all items; builds the list when there is none.
unsigned long GetItemSum(HTab* table);
// Adds every item of second into first (merged by kind where both have the name, copied
// otherwise) and destroys second. Answers the merged table.
HTab* MergeHTab(HTab* first, HTab* second, int kind);
// Adds source into target by kind: 1 for visitor and visitor-day items, else 0 (counts only).
int HMergeItems(HItem* target, HItem* source, int kind);
// Installs a copy of item in table by kind: 1 for visitor-day items, else 0 (count only).
int HCopyItem(HTab* table, HItem* item, int kind);
// Frees the item's name and calls callback on it when one is given; the memory is the caller's.
void KillHItem(HItem* item, HItemFreeFunc callback);

// The bucket-independent hash of name: h = h * 31 + byte over its bytes, unsigned 32-bit.
uint32_t HHash(const char* name, uint32_t length);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_REPORT_HTAB_H_
