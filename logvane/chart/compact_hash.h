// The compact hash table from names to one value each, kept by the chart generator, the whois
// tool and the publisher for their settings and template variables.
//
// It shares its names (HTab, HItem, HInstall, HLookUp) with the analyzer's larger table; the
// two layouts never meet in one program, so a program links exactly one of them.
#ifndef LOGVANE_CHART_COMPACT_HASH_H_
#define LOGVANE_CHART_COMPACT_HASH_H_

#ifdef __cplusplus
extern "C" {
#endif

struct HItem;

// Called with each item's value (never null) when the table is killed, if set.
typedef void (*HItemValueFree)(void* value);

struct HTab {
  struct HItem** buckets;  // bucket heads, all null at creation
  unsigned bucketCount;    // fixed at creation, never 0
  unsigned itemCount;      // distinct names installed
  HItemValueFree freeValue;  // null unless the owner sets it
};

struct HItem {
  struct HItem* next;  // next item of the same bucket
  char* name;          // the table's own copy
  unsigned count;      // 1 when installed, +1 at each further install of the name
  void* value;         // owned by whoever stored it, unless the table's callback frees it
};

// Bucket index of the latest HLookUp; HInstall relies on it, so nothing may hash another
// name between the two.
extern unsigned curHashVal;

// Bytes that compact tables are charged to memUsed when made (record and bucket array);
// the chart generator charges them, the whois tool and the publisher do not.
void HTabSetCountMemory(int count_memory);

// A table of bucketCount (> 0) empty buckets and no free callback. No memory is fatal.
struct HTab* NewHTab(unsigned bucketCount);
// Releases every item (values through the table's callback, if any), the buckets and the
// table. Null is ignored.
void KillHTab(struct HTab* table);
// A zeroed item. No memory is fatal.
struct HItem* NewHItem(void);
// Releases the chain from item on: names, values through freeValue when it is set, items.
void KillHItem(struct HItem* item, HItemValueFree freeValue);
// h = h * 31 + byte over the name, in unsigned 32 bits; "" hashes to 0.
unsigned GetHashVal(const char* name);
// The item named exactly name, or null; sets curHashVal.
struct HItem* HLookUp(struct HTab* table, const char* name);
// The item named name, added at the head of its bucket with count 1 when missing, else with
// its count raised by 1. Note the order: name first.
struct HItem* HInstall(const char* name, struct HTab* table);
// Where an item keeps its value, for the common layer's form reader.
void** HItemValueSlot(struct HItem* item);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_CHART_COMPACT_HASH_H_
