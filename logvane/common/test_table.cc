// The tests' stand-in table, string duplicate, comparison and visit counter.
#include "logvane/common/test_table.h"

#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

extern "C" {

// Gives the tests a chained hash table and the string helpers declared in program.h. HLookUp
// hashes the name byte by byte and leaves the bucket it searched in last_bucket, found or not.
// HInstall relies on that to link a new item without hashing again. StrDup adds what it allocates
// to memUsed, while KillTestTable frees without lowering it.
HItem* HLookUp(HTab* table, const char* name) {
  uint32_t hash = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
    hash = hash * 31 + *p;
  }
  // The table needs at least one bucket for this remainder. "ab" hashes to 97 * 31 + 98 = 3105,
  // which lands in bucket 1 of 8.
  table->last_bucket = static_cast<int>(hash % table->buckets.size());
  for (HItem* item = table->buckets[table->last_bucket]; item != nullptr; item = item->next) {
    if (strcmp(item->name, name) == 0) return item;
  }
  return nullptr;
}

HItem* HInstall(const char* name, HTab* table) {
  if (HItem* item = HLookUp(table, name)) {
    ++item->count;
    return item;
  }
  // calloc leaves value null, so KillTestTable can free it even when no test filled the slot.
  HItem* item = static_cast<HItem*>(calloc(1, sizeof(HItem)));
  item->name = StrDup(name);
  item->count = 1;
  item->next = table->buckets[table->last_bucket];
  table->buckets[table->last_bucket] = item;
  ++table->count;
  return item;
}

void** HItemValueSlot(HItem* item) { return &item->value; }

char* StrDup(const char* text) {
  if (text == nullptr) return nullptr;
  size_t size = strlen(text) + 1;
  char* copy = static_cast<char*>(malloc(size));
  memcpy(copy, text, size);
  memUsed += size;
  return copy;
}

int stricmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int x = tolower(static_cast<unsigned char>(*a));
    int y = tolower(static_cast<unsigned char>(*b));
    if (x != y) return x > y ? 1 : -1;
    if (x == 0) return 0;
  }
}

void LListCountVisit(void* data) { ++static_cast<TestDomain*>(data)->visits; }

}  // extern "C"

namespace lvtest {

HTab* NewTestTable(unsigned bucket_count) {
  HTab* table = new HTab;
  table->buckets.assign(bucket_count, nullptr);
  table->count = 0;
  table->last_bucket = -1;
  return table;
}

void KillTestTable(HTab* table) {
  if (table == nullptr) return;
  for (HItem* item : table->buckets) {
    while (item != nullptr) {
      // The link is read before the item that holds it is freed.
      HItem* next = item->next;
      free(item->name);
      free(item->value);
      free(item);
      item = next;
    }
  }
  delete table;
}

}  // namespace lvtest
