// The analyzer's hash table: exact hash, head insertion and bucket-order listing, which
// decide the order of every report list and of ties in later sorts.
#include "logvane/report/htab.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "logvane/common/error_output.h"
#include "logvane/common/program.h"
#include "logvane/report/day_set.h"
#include "logvane/report/item_pool.h"
#include "logvane/report/records.h"
#include "logvane/report/string_util.h"

struct NameArena {
  char* block;          // the newest block; each starts with the address of the one before
  uint32_t left;        // bytes free at its end
  uint32_t block_size;  // bytes of a block after its link
};

namespace {

constexpr uint32_t kArenaBlock = 64 * 1024;

char* ArenaCopy(NameArena* arena, const char* name, uint32_t length) {
  if (length + 1 > arena->left) {
    const uint32_t size = length + 1 > kArenaBlock ? length + 1 : kArenaBlock;
    char* block = static_cast<char*>(malloc(sizeof(char*) + size));
    if (block == nullptr) {
      ExitWithError(LV_OUT_OF_MEMORY "%d bytes for names in HInstall",
                    static_cast<int>(sizeof(char*) + size));
    }
    memUsed += sizeof(char*) + size;
    memcpy(block, &arena->block, sizeof(char*));
    arena->block = block;
    arena->block_size = size;
    arena->left = size;
  }
  char* copy = arena->block + sizeof(char*) + (arena->block_size - arena->left);
  memcpy(copy, name, length);
  copy[length] = '\0';
  arena->left -= length + 1;
  return copy;
}

}  // namespace

extern "C" NameArena* NewNameArena(void) {
  NameArena* arena = static_cast<NameArena*>(calloc(1, sizeof(NameArena)));
  if (arena == nullptr) ExitWithError(LV_OUT_OF_MEMORY "a name arena");
  memUsed += sizeof(NameArena);
  return arena;
}

extern "C" char* NameArenaCopy(NameArena* arena, const char* name, uint32_t length) {
  if (arena == nullptr || name == nullptr) ExitWithError(LV_BAD_ARGUMENT "NameArenaCopy");
  return ArenaCopy(arena, name, length);
}

extern "C" void KillNameArena(NameArena* arena) {
  if (arena == nullptr) return;
  char* block = arena->block;
  while (block != nullptr) {
    char* older;
    memcpy(&older, block, sizeof(char*));
    free(block);
    block = older;
  }
  free(arena);
}

namespace {

uint32_t Chains(const HTab* table) { return table->sparse ? 1u : table->size; }

// The chain in slots that holds (or would hold) the items of hash.
uint32_t ChainOf(const HTab* table, uint32_t hash) {
  return table->sparse ? 0u : hash % table->size;
}

// Destroys one item as the table does: name, callback, then the memory unless pooled.
void DestroyItem(HTab* table, HItem* item) {
  // A shared or arena name is not the item's to free.
  if (table->name_source != nullptr || table->name_arena != nullptr) item->name = nullptr;
  KillHItem(item, table->free_item);
  if (table->pool == nullptr) free(item);
}

// Takes the item's name into the table's keeping: it is freed with the table, and a pooled
// item keeps pointing at it.
void RetireName(HTab* table, HItem* item) {
  if (item->name == nullptr || table->name_source != nullptr || table->name_arena != nullptr) {
    return;
  }
  if (table->retired_count == table->retired_capacity) {
    uint32_t capacity = table->retired_capacity == 0 ? 16 : table->retired_capacity * 2;
    char** grown = static_cast<char**>(realloc(table->retired_names, capacity * sizeof(char*)));
    if (grown == nullptr) {
      ExitWithError(LV_OUT_OF_MEMORY "%d bytes for removed names in HRemoveItem",
                    static_cast<int>(capacity * sizeof(char*)));
    }
    memUsed += (capacity - table->retired_capacity) * sizeof(char*);
    table->retired_names = grown;
    table->retired_capacity = capacity;
  }
  table->retired_names[table->retired_count++] = item->name;
}

HItem* NewHItem(HTab* table) {
  if (table->pool != nullptr) return static_cast<HItem*>(GetFromPool(table->pool));
  HItem* item = static_cast<HItem*>(calloc(1, static_cast<size_t>(table->item_size)));
  if (item == nullptr) {
    ExitWithError(LV_OUT_OF_MEMORY "%d bytes for a hash tab. item in NewHItem", table->item_size);
  }
  memUsed += static_cast<unsigned long>(table->item_size);
  return item;
}

// The hash of the latest HLookUp, which HInstall reuses for the item it adds.
uint32_t last_hash = 0;

// A removed item's place in the side index: probing goes on past it.
HItem removed_mark;

// Tables whose chains average more than this many items get a side index; a sparse table's
// one chain gets it from kSparseIndexSmallest items on.
constexpr int32_t kIndexChainLength = 2;
constexpr int32_t kIndexSmallest = 64;
constexpr int32_t kSparseIndexSmallest = 12;

// The index's first slot for hash: its mixed bits scaled to the capacity, which need not be
// a power of two, so that the index can stay near its fill limit.
uint32_t IndexSlot(const HTab* table, uint32_t hash) {
  const uint32_t mixed = hash * 0x9E3779B1u;
  return static_cast<uint32_t>((static_cast<uint64_t>(mixed) * table->index_capacity) >> 32);
}

uint32_t IndexNext(const HTab* table, uint32_t slot) {
  return slot + 1 == table->index_capacity ? 0 : slot + 1;
}

void IndexPut(HTab* table, HItem* item, uint32_t hash) {
  uint32_t slot = IndexSlot(table, hash);
  while (table->index_items[slot] != nullptr && table->index_items[slot] != &removed_mark) {
    slot = IndexNext(table, slot);
  }
  if (table->index_items[slot] == nullptr) ++table->index_used;
  table->index_items[slot] = item;
  table->index_hashes[slot] = hash;
}

// (Re)builds the index 60% full: it grows again at 80%, so a large table's index costs about
// 17 bytes an item.
void BuildIndex(HTab* table) {
  uint64_t wanted = static_cast<uint64_t>(table->count) * 5 / 3 + 1;
  const uint32_t smallest = table->sparse ? 32 : 128;
  if (wanted < smallest) wanted = smallest;
  if (wanted > UINT32_MAX / 2) ExitWithError(LV_OUT_OF_MEMORY "a lookup index in HInstall");
  const uint32_t capacity = static_cast<uint32_t>(wanted);
  HItem** old_items = table->index_items;
  uint32_t* old_hashes = table->index_hashes;
  const uint32_t old_capacity = table->index_capacity;
  table->index_items = static_cast<HItem**>(calloc(capacity, sizeof(HItem*)));
  table->index_hashes = static_cast<uint32_t*>(calloc(capacity, sizeof(uint32_t)));
  if (table->index_items == nullptr || table->index_hashes == nullptr) {
    ExitWithError(LV_OUT_OF_MEMORY "%d bytes for a lookup index in HInstall",
                  static_cast<int>(capacity * (sizeof(HItem*) + sizeof(uint32_t))));
  }
  memUsed += capacity * (sizeof(HItem*) + sizeof(uint32_t));
  table->index_capacity = capacity;
  table->index_used = 0;
  if (old_items != nullptr) {
    // A growing index moves its entries over with the hashes it already has; only the newest
    // item, linked but not yet in it, is found in its chain.
    for (uint32_t slot = 0; slot < old_capacity; ++slot) {
      if (old_items[slot] != nullptr && old_items[slot] != &removed_mark) {
        IndexPut(table, old_items[slot], old_hashes[slot]);
      }
    }
  } else {
    for (uint32_t bucket = 0; bucket < Chains(table); ++bucket) {
      for (HItem* item = table->slots[bucket]; item != nullptr; item = item->next) {
        IndexPut(table, item, HHash(item->name, static_cast<uint32_t>(item->name_length)));
      }
    }
  }
  free(old_items);
  free(old_hashes);
}

// Keeps the index in step with a newly linked item, making it when the chains grew long.
void IndexAdded(HTab* table, HItem* item, uint32_t hash) {
  if (table->index_items == nullptr) {
    const bool long_chains =
        table->sparse ? table->count >= kSparseIndexSmallest
                      : table->count >= kIndexSmallest &&
                            table->count > static_cast<int32_t>(table->size) * kIndexChainLength;
    if (!table->index_off && long_chains) BuildIndex(table);
    return;
  }
  if ((static_cast<uint64_t>(table->index_used) + 1) * 5 > static_cast<uint64_t>(table->index_capacity) * 4) {
    BuildIndex(table);
  }
  IndexPut(table, item, hash);
}

void IndexRemoved(HTab* table, HItem* item) {
  if (table->index_items == nullptr) return;
  uint32_t slot = IndexSlot(table, HHash(item->name, static_cast<uint32_t>(item->name_length)));
  while (table->index_items[slot] != nullptr) {
    if (table->index_items[slot] == item) {
      table->index_items[slot] = &removed_mark;
      return;
    }
    slot = IndexNext(table, slot);
  }
}

}  // namespace

extern "C" uint32_t HHash(const char* name, uint32_t length) {
  uint32_t hash = 0;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(name);
  for (uint32_t i = 0; i < length; ++i) hash = hash * 31 + bytes[i];
  return hash;
}

extern "C" HTab* NewHTab(uint32_t size, int32_t item_size) {
  HTab* table = static_cast<HTab*>(calloc(1, sizeof(HTab)));
  if (table == nullptr) {
    ExitWithError(LV_OUT_OF_MEMORY "%d bytes for a hash table ptr in NewHTab",
                  static_cast<int>(sizeof(HTab)));
  }
  memUsed += sizeof(HTab);
  // A table without buckets could hold nothing; one bucket keeps the modulo defined.
  if (size == 0) size = 1;
  size_t bytes = static_cast<size_t>(size) * sizeof(HItem*);
  table->slots = static_cast<HItem**>(calloc(size, sizeof(HItem*)));
  if (table->slots == nullptr) {
    ExitWithError(LV_OUT_OF_MEMORY "%d bytes for %d ptrs in NewHTab", static_cast<int>(bytes),
                  static_cast<int>(size));
  }
  memUsed += bytes;
  table->size = size;
  table->last_index = -1;
  table->item_size = item_size < static_cast<int32_t>(sizeof(HItem))
                         ? static_cast<int32_t>(sizeof(HItem))
                         : item_size;
  return table;
}

extern "C" HTab* NewSparseHTab(uint32_t size, int32_t item_size) {
  HTab* table = NewHTab(1, item_size);
  table->size = size == 0 ? 1 : size;
  table->sparse = 1;
  return table;
}

extern "C" void HDropIndex(HTab* table) {
  if (table == nullptr) return;
  free(table->index_items);
  free(table->index_hashes);
  table->index_items = nullptr;
  table->index_hashes = nullptr;
  table->index_capacity = 0;
  table->index_used = 0;
}

extern "C" uint32_t HSlotCount(const HTab* table) { return table != nullptr ? Chains(table) : 0; }

extern "C" void HUseNameArena(HTab* table) {
  if (table == nullptr || table->name_arena != nullptr) return;
  table->name_arena = NewNameArena();
}

extern "C" void KillHItem(HItem* item, HItemFreeFunc callback) {
  if (item == nullptr) return;
  free(item->name);
  item->name = nullptr;
  if (callback != nullptr) callback(item);
}

extern "C" void KillHTab(HTab* table) {
  if (table == nullptr) return;
  for (uint32_t bucket = 0; bucket < Chains(table); ++bucket) {
    HItem* item = table->slots[bucket];
    while (item != nullptr) {
      HItem* next = item->next;
      DestroyItem(table, item);
      item = next;
    }
  }
  free(table->slots);
  free(table->index_items);
  free(table->index_hashes);
  for (uint32_t i = 0; i < table->retired_count; ++i) free(table->retired_names[i]);
  free(table->retired_names);
  KillList(table->list);
  if (!table->pool_shared) KillPool(table->pool);
  if (!table->name_arena_shared) KillNameArena(table->name_arena);
  free(table);
}

extern "C" HItem* HLookUp(HTab* table, const char* name) {
  if (table == nullptr || name == nullptr) ExitWithError(LV_BAD_ARGUMENT "HLookUp");
  uint32_t length = static_cast<uint32_t>(strlen(name));
  uint32_t hash = HHash(name, length);
  last_hash = hash;
  table->last_index = static_cast<int32_t>(hash % table->size);
  if (table->index_items != nullptr) {
    for (uint32_t slot = IndexSlot(table, hash); table->index_items[slot] != nullptr;
         slot = IndexNext(table, slot)) {
      HItem* item = table->index_items[slot];
      if (item != &removed_mark && table->index_hashes[slot] == hash &&
          static_cast<uint32_t>(item->name_length) == length &&
          memcmp(item->name, name, length) == 0) {
        return item;
      }
    }
    return nullptr;
  }
  for (HItem* item = table->slots[ChainOf(table, hash)]; item != nullptr; item = item->next) {
    if (static_cast<uint32_t>(item->name_length) == length && memcmp(item->name, name, length) == 0) {
      return item;
    }
  }
  return nullptr;
}

extern "C" HItem* HInstall(const char* name, HTab* table) {
  if (name == nullptr || table == nullptr) ExitWithError(LV_BAD_ARGUMENT "HInstall");
  if (HItem* item = HLookUp(table, name)) {
    ++item->count;
    return item;
  }
  HItem* item = NewHItem(table);
  if (table->name_source != nullptr) {
    const uint32_t hash = last_hash;
    const int32_t bucket = table->last_index;
    HItem* shared = HLookUp(table->name_source, name);
    if (shared == nullptr) {
      shared = HInstall(name, table->name_source);
      shared->count = 0;
    }
    item->name = shared->name;
    item->name_length = shared->name_length;
    last_hash = hash;
    table->last_index = bucket;
  } else if (table->name_arena != nullptr) {
    const uint32_t length = static_cast<uint32_t>(strlen(name));
    item->name = ArenaCopy(table->name_arena, name, length);
    item->name_length = static_cast<int32_t>(length);
  } else {
    item->name_length = GetStrDupLen(name, &item->name);
  }
  item->count = 1;
  const uint32_t chain = ChainOf(table, last_hash);
  item->next = table->slots[chain];
  table->slots[chain] = item;
  ++table->count;
  IndexAdded(table, item, last_hash);
  return item;
}

extern "C" void HLinkItem(HTab* table, HItem* item) {
  if (table == nullptr || item == nullptr || item->name == nullptr) {
    ExitWithError(LV_BAD_ARGUMENT "HLinkItem");
  }
  uint32_t hash = HHash(item->name, static_cast<uint32_t>(item->name_length));
  table->last_index = static_cast<int32_t>(hash % table->size);
  item->next = table->slots[ChainOf(table, hash)];
  table->slots[ChainOf(table, hash)] = item;
  ++table->count;
  IndexAdded(table, item, hash);
}

extern "C" int HRemoveItem(HTab* table, HItem* item) {
  if (table == nullptr || item == nullptr) return 0;
  // Only the bucket of the item's name can hold it; an item with a name that is not its own
  // key is looked for in every bucket.
  uint32_t first = 0, last = Chains(table);
  if (item->name != nullptr) {
    first = ChainOf(table, HHash(item->name, static_cast<uint32_t>(strlen(item->name))));
    last = first + 1;
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t bucket = first; bucket < last; ++bucket) {
      for (HItem** link = &table->slots[bucket]; *link != nullptr; link = &(*link)->next) {
        if (*link != item) continue;
        *link = item->next;
        IndexRemoved(table, item);
        RetireName(table, item);
        if (table->free_item != nullptr) table->free_item(item);
        if (table->pool == nullptr) free(item);
        --table->count;
        // The cached list would point at the destroyed item; callers build a new one.
        KillList(table->list);
        table->list = nullptr;
        return 1;
      }
    }
    if (first == 0 && last == Chains(table)) break;
    first = 0;
    last = Chains(table);
  }
  return 0;
}

extern "C" List* HTabToList(HTab* table) {
  if (table == nullptr) return nullptr;
  KillList(table->list);
  table->list = nullptr;
  if (table->count <= 0) return nullptr;
  List* list = NewList(static_cast<uint32_t>(table->count));
  uint32_t filled = 0;
  for (uint32_t bucket = 0; bucket < Chains(table) && filled < list->n; ++bucket) {
    for (HItem* item = table->slots[bucket]; item != nullptr && filled < list->n; item = item->next) {
      list->items[filled++] = item;
    }
  }
  if (table->sparse && filled > 1) {
    // The one chain is newest first, as each bucket's is: a stable sort by bucket gives the
    // order the buckets would.
    std::vector<std::pair<uint32_t, HItem*>> keyed;
    keyed.reserve(filled);
    for (uint32_t i = 0; i < filled; ++i) {
      HItem* item = static_cast<HItem*>(list->items[i]);
      keyed.emplace_back(HHash(item->name, static_cast<uint32_t>(item->name_length)) % table->size,
                         item);
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const std::pair<uint32_t, HItem*>& a, const std::pair<uint32_t, HItem*>& b) {
                       return a.first < b.first;
                     });
    for (uint32_t i = 0; i < filled; ++i) list->items[i] = keyed[i].second;
  }
  if (filled == 0) {
    KillList(list);
    return nullptr;
  }
  list->items[filled] = nullptr;
  list->n = filled;
  table->list = list;
  return list;
}

extern "C" unsigned long GetItemSum(HTab* table) {
  if (table == nullptr || table->count <= 0) return 0;
  List* list = table->list != nullptr ? table->list : HTabToList(table);
  if (list == nullptr) return 0;
  unsigned long sum = 0;
  for (uint32_t i = 0; i < list->n; ++i) sum += static_cast<HItem*>(list->items[i])->count;
  return sum;
}

extern "C" int HMergeItems(HItem* target, HItem* source, int kind) {
  if (target == nullptr || source == nullptr) return 0;
  target->count += source->count;
  if (kind == HITEM_VISITOR) {
    VisitorRecord* to = reinterpret_cast<VisitorRecord*>(target);
    VisitorRecord* from = reinterpret_cast<VisitorRecord*>(source);
    to->usage_seconds += from->usage_seconds;
    to->total_visits += from->total_visits;
    DaySetMerge(&to->days, from->days);
    from->days = nullptr;  // merged into the target
    return 1;
  }
  if (kind == HITEM_VISITOR_DAY) {
    VisitorDayRecord* to = reinterpret_cast<VisitorDayRecord*>(target);
    VisitorDayRecord* from = reinterpret_cast<VisitorDayRecord*>(source);
    to->local_hits += from->local_hits;
    to->remote_hits += from->remote_hits;
    to->page_views += from->page_views;
    to->visits += from->visits;
    return 1;
  }
  return 0;
}

extern "C" int HCopyItem(HTab* table, HItem* item, int kind) {
  if (table == nullptr || item == nullptr) return 0;
  HItem* copy = HInstall(item->name, table);
  copy->count = item->count;
  if (kind != HITEM_VISITOR_DAY) return 0;
  VisitorDayRecord* to = reinterpret_cast<VisitorDayRecord*>(copy);
  const VisitorDayRecord* from = reinterpret_cast<const VisitorDayRecord*>(item);
  to->local_hits = from->local_hits;
  to->remote_hits = from->remote_hits;
  to->page_views = from->page_views;
  to->visits = from->visits;
  return 1;
}

extern "C" HTab* MergeHTab(HTab* first, HTab* second, int kind) {
  if (first == nullptr) return second;
  if (second == nullptr || second == first) return first;
  int32_t remaining = second->count;
  if (List* list = HTabToList(first)) {
    for (uint32_t i = 0; i < list->n; ++i) {
      HItem* item = static_cast<HItem*>(list->items[i]);
      HItem* other = HLookUp(second, item->name);
      if (other == nullptr) continue;
      HMergeItems(item, other, kind);
      HRemoveItem(second, other);
      --remaining;
    }
  }
  if (remaining != 0) {
    if (List* list = HTabToList(second)) {
      for (uint32_t i = 0; i < list->n; ++i) {
        HCopyItem(first, static_cast<HItem*>(list->items[i]), kind);
      }
    }
  }
  KillHTab(second);
  return first;
}

// Where a settings item keeps its value: the first word of its payload.
extern "C" void** HItemValueSlot(HItem* item) {
  return reinterpret_cast<void**>(&reinterpret_cast<FormItem*>(item)->value);
}

// A new visit to a request domain (or any visit-counted item) opened in a visitor's list.
extern "C" void LListCountVisit(void* data) {
  if (data != nullptr) ++static_cast<VisitedItem*>(data)->visits;
}
