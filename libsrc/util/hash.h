// Chained hash tables with a fixed bucket count, keyed by texts or by fixed-length byte strings.
#ifndef UTIL_HASH_H
#define UTIL_HASH_H

#include <stdio.h>

#include "qorport.h"

QOR_BEGIN_DECLS

typedef struct hte {
  void *key;         // the table's own copy
  void *data;        // the caller's pointer, never freed by the table
  struct hte *next;  // next entry in the bucket
} hte;

typedef struct htable {
  hte **buckets;
  int size;        // bucket count, at least 1
  int key_length;  // 0: keys are texts; n > 0: keys are n-byte strings
  int entries;
  int collisions;  // entries that share their bucket with an entry added before them
} htable;

// Called for every entry by htmap.
typedef int (*htmap_fn)(void *data, const void *key, void *argument);

// A zeroed table of size buckets (size below 1 counts as 1).
htable *htinit(int size, int key_length);
// Frees every entry with its key, the buckets and the table; data is untouched.
void htfree(htable *table);
// The entry with an equal key, or none.
hte *htlookup(const htable *table, const void *key);
// The data of htlookup, or none.
void *htgetdata(const htable *table, const void *key);
// Replaces the data of an existing key (keeping the first key copy), else inserts a copy of the key.
hte *htadd(htable *table, const void *key, void *data);
// Fills the caller's entry and puts it at the head of the key's bucket; the key is used as given.
// Entry and key then belong to the table: htdelete and htfree release both with free().
hte *htadd_hte(htable *table, hte *entry, void *key, void *data);
// Unlinks and answers the entry with that key (not freed), or none.
hte *htdelete_hte(htable *table, const void *key);
// Unlinks and frees the entry and its key: 1, or 0 when the key was not there.
int htdelete(htable *table, const void *key);
// Calls function(data, key, argument) bucket by bucket from bucket 0, each from its head; answers 0.
int htmap(const htable *table, htmap_fn function, void *argument);
// Prints "size=.., entries=.., colls=.., %full=.., %coll=.." to stream.
void htstat(const htable *table, FILE *stream);
// Bucket index of a key.
int hthash(const htable *table, const void *key);

QOR_END_DECLS

#endif
