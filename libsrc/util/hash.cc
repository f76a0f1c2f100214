// Chained hash tables with a fixed number of buckets, keyed by texts or fixed-length byte strings.
#include "util/hash.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "util/pool.h"

namespace {

// Hashes a key to a bucket number, then lookup, insertion and deletion walk or edit the singly
// linked chain found there. The table's key_length selects text or fixed-length handling in
// hashing, comparing and copying alike, so equal keys reach the same bucket. New entries go to the
// head of their chain, and the bucket count stays as htinit set it, so chains grow with the load.
// The collisions counter equals entries minus non-empty buckets.
bool keys_equal(const htable *table, const void *a, const void *b) {
  if (table->key_length > 0) return memcmp(a, b, static_cast<size_t>(table->key_length)) == 0;
  return strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
}

void *copy_key(const htable *table, const void *key) {
  if (table->key_length == 0) return s_strdup(static_cast<const char *>(key));
  void *copy = s_alloc(1, static_cast<size_t>(table->key_length));
  memcpy(copy, key, static_cast<size_t>(table->key_length));
  return copy;
}

}  // namespace

int hthash(const htable *table, const void *key) {
  const auto *bytes = static_cast<const unsigned char *>(key);
  // h = h*8 + (h >> 28, sign copied) + c in 32 bits; bytes are unsigned so that text keys with
  // high-bit characters hash the same on every host.
  uint32_t h = 0;
  auto step = [&h](unsigned char c) {
    uint32_t high = h >> 28;
    // Spreads the sign bit over the upper 28 bits, which the unsigned shift left zero: h =
    // 0xF0000000 gives high = 0xF, then 0xFFFFFFFF, so -1 is added.
    if (h & 0x80000000u) high |= 0xfffffff0u;
    h = h * 8u + high + c;
  };
  if (table->key_length > 0) {
    for (int i = 0; i < table->key_length; ++i) step(bytes[i]);
  } else {
    for (; *bytes != 0; ++bytes) step(*bytes);
  }
  if (h & 0x80000000u) h = 0u - h;  // negate; the most negative value stays as it is
  return static_cast<int>(h % static_cast<uint32_t>(table->size));
}

htable *htinit(int size, int key_length) {
  if (size < 1) size = 1;
  // The counters and bucket heads are not set here; they rely on s_alloc returning zeroed memory.
  auto *table = static_cast<htable *>(s_alloc(1, sizeof(htable)));
  table->buckets = static_cast<hte **>(s_alloc(static_cast<size_t>(size), sizeof(hte *)));
  table->size = size;
  table->key_length = key_length > 0 ? key_length : 0;
  return table;
}

void htfree(htable *table) {
  if (table == nullptr) return;
  for (int i = 0; i < table->size; ++i) {
    hte *entry = table->buckets[i];
    while (entry != nullptr) {
      hte *next = entry->next;
      free(entry->key);
      free(entry);
      entry = next;
    }
  }
  free(table->buckets);
  free(table);
}

hte *htlookup(const htable *table, const void *key) {
  for (hte *entry = table->buckets[hthash(table, key)]; entry != nullptr; entry = entry->next)
    if (keys_equal(table, entry->key, key)) return entry;
  return nullptr;
}

void *htgetdata(const htable *table, const void *key) {
  hte *entry = htlookup(table, key);
  return entry != nullptr ? entry->data : nullptr;
}

hte *htadd_hte(htable *table, hte *entry, void *key, void *data) {
  // No search for an equal key is made, so a duplicate hides the older entry until it is itself
  // deleted.
  hte **bucket = &table->buckets[hthash(table, key)];
  entry->key = key;
  entry->data = data;
  if (*bucket != nullptr) table->collisions++;
  entry->next = *bucket;
  *bucket = entry;
  table->entries++;
  return entry;
}

hte *htadd(htable *table, const void *key, void *data) {
  if (hte *entry = htlookup(table, key)) {
    entry->data = data;
    return entry;
  }
  auto *entry = static_cast<hte *>(s_alloc(1, sizeof(hte)));
  return htadd_hte(table, entry, copy_key(table, key), data);
}

hte *htdelete_hte(htable *table, const void *key) {
  // link addresses the pointer that leads to the current entry, so one assignment unlinks a head
  // or a later entry alike.
  hte **link = &table->buckets[hthash(table, key)];
  hte **bucket = link;
  for (; *link != nullptr; link = &(*link)->next) {
    hte *entry = *link;
    if (!keys_equal(table, entry->key, key)) continue;
    *link = entry->next;
    entry->next = nullptr;
    table->entries--;
    // Tested after unlinking: a chain of three has two collisions and drops to one, while removing
    // a sole entry changes nothing.
    if (*bucket != nullptr) table->collisions--;
    return entry;
  }
  return nullptr;
}

int htdelete(htable *table, const void *key) {
  hte *entry = htdelete_hte(table, key);
  if (entry == nullptr) return 0;
  free(entry->key);
  free(entry);
  return 1;
}

int htmap(const htable *table, htmap_fn function, void *argument) {
  for (int i = 0; i < table->size; ++i)
    for (hte *entry = table->buckets[i]; entry != nullptr;) {
      // Saved first, so the function may delete the entry it is given.
      hte *next = entry->next;
      function(entry->data, entry->key, argument);
      entry = next;
    }
  return 0;
}

void htstat(const htable *table, FILE *stream) {
  // Entries per bucket rather than buckets in use, so it can pass 100: three entries in one bucket
  // give 300.
  int full = table->entries ? 100 * table->entries / table->size : 0;
  int coll = table->entries ? 100 * table->collisions / table->entries : 0;
  fprintf(stream, "size=%d, entries=%d, colls=%d, %%full=%f, %%coll=%f\n", table->size, table->entries,
          table->collisions, static_cast<double>(full), static_cast<double>(coll));
}
