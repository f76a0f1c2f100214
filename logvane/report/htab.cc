// The analyzer's hash table: exact hash, head insertion and bucket-order listing, which
// decide the order of every report list and of ties in later sorts.
#include "logvane/report/htab.h"

#include <stdlib.h>
#include <string.h>

#include "logvane/common/error_output.h"
#include "logvane/common/program.h"
#include "logvane/report/item_pool.h"
#include "logvane/report/records.h"
#include "logvane/report/string_util.h"

namespace {

// Destroys one item as the table does: name, callback, then the memory unless pooled.
void DestroyItem(HTab* table, HItem* item) {
  KillHItem(item, table->free_item);
  if (table->pool == nullptr) free(item);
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

extern "C" void KillHItem(HItem* item, HItemFreeFunc callback) {
  if (item == nullptr) return;
  free(item->name);
  item->name = nullptr;
  if (callback != nullptr) callback(item);
}

extern "C" void KillHTab(HTab* table) {
  if (table == nullptr) return;
  for (uint32_t bucket = 0; bucket < table->size; ++bucket) {
    HItem* item = table->slots[bucket];
    while (item != nullptr) {
      HItem* next = item->next;
      DestroyItem(table, item);
      item = next;
    }
  }
  free(table->slots);
  KillList(table->list);
  if (!table->pool_shared) KillPool(table->pool);
  free(table);
}

extern "C" HItem* HLookUp(HTab* table, const char* name) {
  if (table == nullptr || name == nullptr) ExitWithError(LV_BAD_ARGUMENT "HLookUp");
  uint32_t length = static_cast<uint32_t>(strlen(name));
  table->last_index = static_cast<int32_t>(HHash(name, length) % table->size);
  for (HItem* item = table->slots[table->last_index]; item != nullptr; item = item->next) {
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
  item->name_length = GetStrDupLen(name, &item->name);
  item->count = 1;
  item->next = table->slots[table->last_index];
  table->slots[table->last_index] = item;
  ++table->count;
  return item;
}

extern "C" int HRemoveItem(HTab* table, HItem* item) {
  if (table == nullptr || item == nullptr) return 0;
  for (uint32_t bucket = 0; bucket < table->size; ++bucket) {
    for (HItem** link = &table->slots[bucket]; *link != nullptr; link = &(*link)->next) {
      if (*link != item) continue;
      *link = item->next;
      DestroyItem(table, item);
      --table->count;
      // The cached list would point at the destroyed item; callers build a new one.
      KillList(table->list);
      table->list = nullptr;
      return 1;
    }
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
  for (uint32_t bucket = 0; bucket < table->size && filled < list->n; ++bucket) {
    for (HItem* item = table->slots[bucket]; item != nullptr && filled < list->n; item = item->next) {
      list->items[filled++] = item;
    }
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
    to->day_table = MergeHTab(to->day_table, from->day_table, HITEM_VISITOR_DAY);
    from->day_table = nullptr;  // merged into the target, or destroyed by the merge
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
