// The compact chained hash table of names to single values (settings, template variables).
#include "logvane/chart/compact_hash.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "logvane/common/error_output.h"
#include "logvane/common/program.h"

extern "C" {

// Maps names to items through an array of chained buckets, and ends the run through ExitWithError
// when memory or arguments fail. HInstall searches with HLookUp first and links a new item into
// the bucket that search left in curHashVal. Whether a table is charged to memUsed is decided when
// NewHTab runs, so HTabSetCountMemory has to be called before it.
unsigned curHashVal = 0;

}  // extern "C"

namespace {

// The chart generator charges its tables to memUsed and words its memory messages without the
// family's "Logvane Error:" head; the whois tool and the publisher do neither.
bool chart_style = false;

const char* MemoryHead() {
  return chart_style ? "\nOut of memory trying to allocate\n" : LV_OUT_OF_MEMORY;
}

}  // namespace

extern "C" {

void HTabSetCountMemory(int count_memory) { chart_style = count_memory != 0; }

HTab* NewHTab(unsigned bucketCount) {
  HTab* table = static_cast<HTab*>(calloc(1, sizeof(HTab)));
  if (table == nullptr) {
    char format[128];
    // The head is chosen at run time, so the format is joined here. The %d passes through snprintf
    // untouched, being part of an argument, and is filled in by ExitWithError.
    snprintf(format, sizeof format, "%s%s", MemoryHead(),
             "%d bytes in for a hash table ptr in NewHTab");
    ExitWithError(format, static_cast<int>(sizeof(HTab)));
  }
  table->buckets = static_cast<HItem**>(calloc(bucketCount, sizeof(HItem*)));
  // calloc may answer null for zero bytes, so null counts as a failure only when buckets were
  // asked for.
  if (table->buckets == nullptr && bucketCount != 0) {
    free(table);
    char format[128];
    snprintf(format, sizeof format, "%s%s", MemoryHead(), "%d bytes in for %d ptrs in NewHTab");
    ExitWithError(format, static_cast<int>(bucketCount * sizeof(HItem*)),
                  static_cast<int>(bucketCount));
  }
  table->bucketCount = bucketCount;
  // With 8-byte pointers, 29 buckets charge 24 + 232 = 256 bytes. KillHTab does not subtract them
  // again.
  if (chart_style) memUsed += sizeof(HTab) + bucketCount * sizeof(HItem*);
  return table;
}

void KillHItem(HItem* item, HItemValueFree freeValue) {
  while (item != nullptr) {
    // The link is saved first because the item is freed before the loop moves on.
    HItem* next = item->next;
    free(item->name);
    if (freeValue != nullptr && item->value != nullptr) freeValue(item->value);
    free(item);
    item = next;
  }
}

void KillHTab(HTab* table) {
  if (table == nullptr) return;
  if (table->buckets != nullptr) {
    for (unsigned i = 0; i < table->bucketCount; ++i) KillHItem(table->buckets[i], table->freeValue);
    free(table->buckets);
  }
  free(table);
}

HItem* NewHItem(void) {
  HItem* item = static_cast<HItem*>(calloc(1, sizeof(HItem)));
  if (item == nullptr) {
    char format[128];
    snprintf(format, sizeof format, "%s%s", MemoryHead(),
             "%d bytes in for a hash tab. item in NewHItem");
    ExitWithError(format, static_cast<int>(sizeof(HItem)));
  }
  return item;
}

unsigned GetHashVal(const char* name) {
  uint32_t h = 0;
  // Bytes are read unsigned, so those above 127 add 128 to 255 instead of a negative number. "ab"
  // gives 97 * 31 + 98 = 3105.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != '\0'; ++p) {
    h = h * 31u + *p;
  }
  return h;
}

HItem* HLookUp(HTab* table, const char* name) {
  if (table == nullptr || name == nullptr || table->bucketCount == 0) {
    ExitWithError(LV_BAD_ARGUMENT "HLookUp");
  }
  // "a" hashes to 97, which is bucket 10 of 29. The check above also keeps this from dividing by
  // zero.
  curHashVal = GetHashVal(name) % table->bucketCount;
  for (HItem* item = table->buckets[curHashVal]; item != nullptr; item = item->next) {
    if (strcmp(item->name, name) == 0) return item;
  }
  return nullptr;
}

HItem* HInstall(const char* name, HTab* table) {
  HItem* item = HLookUp(table, name);
  if (item != nullptr) {
    ++item->count;
    return item;
  }
  // HLookUp has already refused a null name or table. The new item is zeroed, so its value stays
  // null until the caller stores one.
  item = NewHItem();
  item->name = StrDup(name);
  item->count = 1;
  item->next = table->buckets[curHashVal];
  table->buckets[curHashVal] = item;
  ++table->itemCount;
  return item;
}

void** HItemValueSlot(HItem* item) { return &item->value; }

}  // extern "C"
