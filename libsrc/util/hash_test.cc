// Tests of the hash tables.
#include "util/hash.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Checks the hash table through its public functions and by reading its counters, buckets and
// entries directly. Each test builds its own table with htinit and releases it with htfree, so no
// state passes between tests. Table sizes are picked to steer placement: one bucket forces
// collisions, while 1024 keeps short keys in buckets that can be worked out by hand. The data
// pointers refer to local variables, which works because the table never frees data.
TEST(Hash, BucketOfTextAndByteKeys) {
  // Expected buckets worked out independently of this code from h = h*8 + (h>>28, signed) + c.
  struct Case {
    // A std::string carries its own length, so the 16-byte keys may contain zero bytes.
    std::string key;
    int key_length;
    int size;
    int bucket;
  } cases[] = {
      {"a", 0, 1024, 97},
      {"ab", 0, 1024, 874},
      {"\xe9", 0, 1024, 233},  // an unsigned byte: a signed char would give 23
      {"SELECT * FROM table_name", 0, 1024, 620},
      {"SELECT * FROM table_name", 0, 1021, 562},
      {"/work/libsrc/util/log.cc1234", 0, 1024, 380},
      {std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16), 16, 1024, 1009},
      {std::string(15, '\0') + "\x01", 16, 1021, 1},
      {std::string(16, '\xff'), 16, 1021, 29},
  };
  for (const Case &c : cases) {
    htable *table = htinit(c.size, c.key_length);
    // hthash reads just the key, key_length and size, so nothing has to be added first. Fifteen
    // zero bytes leave h at 0, and a final 1 then gives bucket 1.
    EXPECT_EQ(hthash(table, c.key.data()), c.bucket) << c.key;
    htfree(table);
  }
}

TEST(Hash, AddLookupReplaceAndDelete) {
  htable *table = htinit(64, 0);
  int one = 1, two = 2, three = 3;
  char key[] = "alpha";
  hte *entry = htadd(table, key, &one);
  EXPECT_NE(entry->key, static_cast<void *>(key));  // the table keeps its own copy
  key[0] = 'A';                                      // so the caller may change its text
  EXPECT_EQ(htgetdata(table, "alpha"), &one);
  // The changed buffer now reads "Alpha", but the stored copy does not, and text keys are compared
  // case by case.
  EXPECT_EQ(htgetdata(table, "Alpha"), nullptr);

  void *first_copy = entry->key;
  // Adding an equal key answers the same entry with new data, so the entry count stays at 1.
  EXPECT_EQ(htadd(table, "alpha", &two), entry);
  EXPECT_EQ(entry->key, first_copy);
  EXPECT_EQ(htgetdata(table, "alpha"), &two);
  EXPECT_EQ(table->entries, 1);

  htadd(table, "beta", &three);
  EXPECT_EQ(table->entries, 2);
  EXPECT_EQ(htdelete(table, "gamma"), 0);
  EXPECT_EQ(table->entries, 2);
  EXPECT_EQ(htdelete(table, "alpha"), 1);
  EXPECT_EQ(htlookup(table, "alpha"), nullptr);
  EXPECT_EQ(htgetdata(table, "beta"), &three);
  EXPECT_EQ(table->entries, 1);
  htfree(table);
}

TEST(Hash, CollisionsCountAndLaterKeyComesFirst) {
  htable *table = htinit(1, 0);  // every key shares the one bucket
  int a = 1, b = 2, c = 3;
  htadd(table, "first", &a);
  EXPECT_EQ(table->collisions, 0);
  htadd(table, "second", &b);
  EXPECT_EQ(table->collisions, 1);
  // With a single bucket, the head of the chain is the key added last.
  EXPECT_STREQ(static_cast<char *>(table->buckets[0]->key), "second");

  hte *unlinked = htdelete_hte(table, "second");
  ASSERT_NE(unlinked, nullptr);
  EXPECT_EQ(table->collisions, 0);
  EXPECT_EQ(table->entries, 1);
  // htdelete_hte hands over ownership of the entry and its key copy, so both are released here;
  // htfree can no longer reach them.
  free(unlinked->key);
  free(unlinked);

  htadd(table, "third", &c);
  htadd(table, "fourth", &c);
  EXPECT_EQ(table->collisions, 2);
  // "first" is the oldest entry and so sits at the tail, which makes the deletion walk the full
  // chain of three.
  EXPECT_EQ(htdelete(table, "first"), 1);  // the bucket still holds others
  EXPECT_EQ(table->collisions, 1);
  htfree(table);
}

TEST(Hash, FixedLengthKeysCountEveryByte) {
  htable *table = htinit(1024, 16);
  unsigned char k1[16] = {0}, k2[16] = {0};
  k2[15] = 1;  // differs only after a run of zero bytes
  int x = 1, y = 2;
  htadd(table, k1, &x);
  htadd(table, k2, &y);
  // A text comparison would stop at the first zero byte, take both keys as equal and leave one
  // entry.
  EXPECT_EQ(table->entries, 2);
  EXPECT_EQ(htgetdata(table, k1), &x);
  EXPECT_EQ(htgetdata(table, k2), &y);
  EXPECT_NE(hthash(table, k1), hthash(table, k2));
  htfree(table);
}

TEST(Hash, CallersOwnEntry) {
  htable *table = htinit(8, 0);
  // The entry and key come from calloc and strdup because htfree passes both to free(); a local
  // variable or a literal would not do.
  auto *entry = static_cast<hte *>(calloc(1, sizeof(hte)));
  char *key = strdup("own");
  int data = 5;
  EXPECT_EQ(htadd_hte(table, entry, key, &data), entry);
  EXPECT_EQ(htlookup(table, "own"), entry);
  EXPECT_EQ(entry->key, key);
  htfree(table);  // frees the entry and its key as its own
}

TEST(Hash, MapVisitsBucketsInOrder) {
  htable *table = htinit(1024, 0);
  int data[3] = {0, 1, 2};
  // Added from the highest bucket down, so the expected order cannot come from the order of
  // insertion.
  htadd(table, "ab", &data[2]);  // bucket 874
  htadd(table, "a", &data[1]);   // bucket 97
  htadd(table, "\x05", &data[0]);  // bucket 5
  std::vector<std::string> keys;
  // A lambda without captures converts to the plain function pointer htmap takes, so the vector
  // has to travel through argument.
  auto collect = [](void *, const void *key, void *argument) -> int {
    static_cast<std::vector<std::string> *>(argument)->push_back(static_cast<const char *>(key));
    return 0;
  };
  EXPECT_EQ(htmap(table, collect, &keys), 0);
  EXPECT_EQ(keys, (std::vector<std::string>{"\x05", "a", "ab"}));
  htfree(table);
}

std::string stat_text(const htable *table) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&buffer, &size);
  htstat(table, stream);
  // Closing flushes the stream and settles buffer and size, so both are read only afterwards; the
  // buffer then has to be freed by the caller.
  fclose(stream);
  std::string text(buffer, size);
  free(buffer);
  return text;
}

TEST(Hash, Statistics) {
  htable *table = htinit(10, 0);
  // With no entries both percentages are set to 0 without dividing.
  EXPECT_EQ(stat_text(table), "size=10, entries=0, colls=0, %full=0.000000, %coll=0.000000\n");
  int d = 0;
  // "a" (97) and "k" (107) share bucket 7; "b" lands in 8.
  htadd(table, "a", &d);
  htadd(table, "k", &d);
  htadd(table, "b", &d);
  EXPECT_EQ(table->collisions, 1);
  // 100 x 3 / 10 = 30 and 100 x 1 / 3 = 33, both in integers.
  EXPECT_EQ(stat_text(table), "size=10, entries=3, colls=1, %full=30.000000, %coll=33.000000\n");
  htfree(table);
}

}  // namespace
