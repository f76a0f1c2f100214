// Tests of the memory pools and the checked allocators.
#include "util/pool.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <functional>
#include <string>

#include "testing/qor_testing.h"
#include "util/log.h"

namespace {

size_t data_size(const mpl_pool &pool) {
  return static_cast<size_t>(pool.chunk->end - (reinterpret_cast<char *>(pool.chunk) + MPL_HEADER_SIZE));
}

char *data_start(const mpl_pool &pool) { return reinterpret_cast<char *>(pool.chunk) + MPL_HEADER_SIZE; }

// Out-of-memory messages go to standard error while no log destination exists.
struct NoLogDestinations {
  list_rec *saved = logs;
  NoLogDestinations() { logs = nullptr; }
  ~NoLogDestinations() { logs = saved; }
};

// A fresh pool per test, destroyed afterwards (the leak check then sees every chunk released).
class Pool : public testing::Test {
 protected:
  void SetUp() override { mpl_init(&pool); }
  void TearDown() override { mpl_destroy(&pool); }
  // A finished object holding text.
  char *finished(const char *text) {
    mpl_grow(&pool, text, strlen(text) + 1);
    return static_cast<char *>(mpl_finish(&pool));
  }
  mpl_pool pool;
};

TEST_F(Pool, FirstChunkHoldsFourKilobytes) {
  EXPECT_EQ(data_size(pool), 4096u);
  EXPECT_EQ(pool.start, data_start(pool));
  EXPECT_EQ(pool.next, pool.start);
  EXPECT_EQ(pool.limit, pool.chunk->end);
  EXPECT_EQ(pool.chunk->prev, nullptr);
}

// New chunk data size = object + n + object/8 + 100, at least 4,096.
TEST(PoolGrowth, ChunkSizes) {
  struct Case {
    size_t first, second;  // grow by first, then by second
    size_t chunk_after;    // data bytes of the chunk holding the object afterwards
  } cases[] = {
      {5000, 0, 5100},              // empty object: 5000 + 0 + 0 + 100
      {4095, 0, 4096},              // fits: next + n stays below the limit
      {4096, 0, 4196},              // reaching the limit already takes a new chunk
      {100, 4000, 100 + 4000 + 12 + 100},
      {3000, 2000, 3000 + 2000 + 375 + 100},
      {10, 4090, 4201},             // 10 + 4090 + 10/8 + 100
  };
  for (const Case &c : cases) {
    mpl_pool pool;
    mpl_init(&pool);
    std::string bytes(c.first + c.second, 'x');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    mpl_grow(&pool, bytes.data(), c.first);
    if (c.second) mpl_grow(&pool, bytes.data() + c.first, c.second);
    EXPECT_EQ(data_size(pool), c.chunk_after) << c.first << "+" << c.second;
    ASSERT_EQ(mpl_object_size(&pool), c.first + c.second);
    EXPECT_EQ(memcmp(pool.start, bytes.data(), bytes.size()), 0);
    // The old chunk held only the moving object, so it was freed rather than kept.
    EXPECT_EQ(pool.chunk->prev, nullptr);
    mpl_destroy(&pool);
  }
}

TEST_F(Pool, ChunkWithFinishedObjectsIsKept) {
  char *kept = finished("keep");
  mpl_chunk *first = pool.chunk;
  std::string big(6000, 'b');
  mpl_grow(&pool, big.data(), big.size());
  EXPECT_EQ(pool.chunk->prev, first);
  EXPECT_STREQ(kept, "keep");
  EXPECT_EQ(data_size(pool), 6100u);
}

TEST_F(Pool, AllocRoundsToSixteenAndFinishDoesNot) {
  char *before = pool.next;
  void *block = mpl_alloc(&pool, 1);
  EXPECT_EQ(block, before);
  EXPECT_EQ(pool.next, before + 16);
  EXPECT_EQ(pool.start, before);  // still part of the growing object
  mpl_finish(&pool);

  mpl_grow(&pool, "abc", 3);
  char *object = static_cast<char *>(mpl_finish(&pool));
  EXPECT_EQ(pool.next, object + 3);
  EXPECT_EQ(pool.start, object + 3);
  mpl_grow1(&pool, 'z');
  EXPECT_EQ(*(object + 3), 'z');

  char *got = static_cast<char *>(mpl_getmem(&pool, 20));
  EXPECT_EQ(pool.start, got + 32);
  EXPECT_EQ(pool.next, pool.start);
}

TEST_F(Pool, OneCharacterAppendCrossesChunks) {
  std::string expected;
  for (int i = 0; i < 10000; ++i) {
    char c = static_cast<char>('A' + i % 23);
    mpl_grow1(&pool, c);
    expected += c;
  }
  ASSERT_EQ(mpl_object_size(&pool), expected.size());
  EXPECT_EQ(std::string(pool.start, mpl_object_size(&pool)), expected);
}

TEST_F(Pool, FreeToOlderChunkReleasesNewerOnes) {
  char *mark = finished("mark");
  mpl_chunk *first = pool.chunk;
  std::string big(5000, 'q');
  for (int i = 0; i < 4; ++i) {
    mpl_grow(&pool, big.data(), big.size());
    mpl_finish(&pool);
  }
  ASSERT_NE(pool.chunk, first);
  mpl_free(&pool, mark);  // the newer chunks are freed (a leak would show under the sanitizer)
  EXPECT_EQ(pool.chunk, first);
  EXPECT_EQ(pool.start, mark);
  EXPECT_EQ(pool.next, mark);
  EXPECT_EQ(pool.limit, first->end);

  mpl_grow(&pool, "xy", 2);
  mpl_free(&pool, nullptr);  // drops only the growing object
  EXPECT_EQ(pool.next, pool.start);
}

// One-character appends can fill a chunk to its last byte; the mark taken right after is the chunk's
// end, and freeing back to it must not count as a foreign address.
TEST_F(Pool, MarkAtTheEndOfAFullChunkCanBeFreedTo) {
  while (pool.next < pool.limit) mpl_grow1(&pool, 'f');
  mpl_finish(&pool);
  char *mark = static_cast<char *>(mpl_finish(&pool));
  mpl_chunk *first = pool.chunk;
  ASSERT_EQ(mark, first->end);

  std::string big(5000, 'q');
  mpl_grow(&pool, big.data(), big.size());
  mpl_finish(&pool);
  ASSERT_NE(pool.chunk, first);
  mpl_free(&pool, mark);
  EXPECT_EQ(pool.chunk, first);
  EXPECT_EQ(pool.start, mark);
  EXPECT_EQ(pool.next, mark);
  EXPECT_EQ(pool.limit, first->end);

  char *text = finished("after");  // no room left there: the object moves to a new chunk
  EXPECT_STREQ(text, "after");
  EXPECT_EQ(pool.chunk->prev, first);
}

using PoolDeathTest = Pool;

TEST_F(PoolDeathTest, FreeOfForeignAddressAborts) {
  char elsewhere[16];
  EXPECT_DEATH(mpl_free(&pool, elsewhere), "mpl_free: bad address");
}

TEST(ProcessPool, MemReleaseGivesBackTheSameMark) {
  mem_init();
  void *mark = mem_mark();
  char *text = mem_strsave("hello");
  EXPECT_STREQ(text, "hello");
  auto *zeroed = static_cast<unsigned char *>(mem_cget(40));
  for (int i = 0; i < 40; ++i) EXPECT_EQ(zeroed[i], 0);
  std::string big(9000, 'm');
  memcpy(mem_get(big.size()), big.data(), big.size());
  EXPECT_EQ(mem_release(mark), mark);
  EXPECT_EQ(mem_release(mark), mark);
  mpl_destroy(&memory_obs);
}

TEST(CheckedAllocation, ZeroSizesGiveOneZeroedByte) {
  auto *block = static_cast<unsigned char *>(s_alloc(0, 0));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[0], 0);
  free(block);
  auto *array = static_cast<int *>(s_alloc(100, sizeof(int)));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(array[i], 0);
  array = static_cast<int *>(s_realloc(array, 1000 * sizeof(int)));
  array[999] = 7;
  free(array);
  char *copy = s_strdup("text");
  EXPECT_STREQ(copy, "text");
  free(copy);
  EXPECT_EQ(s_strdup(nullptr), nullptr);
}

// Out of memory logs one line and ends the program through terminate(1).
TEST(CheckedAllocation, OutOfMemoryTerminatesWithStatusOne) {
  NoLogDestinations quiet;
  void *block = nullptr;
  struct Case {
    const char *name;
    std::function<void()> run;
    const char *message;
  } cases[] = {
      {"s_alloc overflow", [] { s_alloc(SIZE_MAX / 2, 3); }, "s_alloc: out of memory\n"},
      {"s_alloc huge", [] { s_alloc(1, SIZE_MAX); }, "s_alloc: out of memory\n"},
      {"s_realloc", [&block] { block = s_realloc(nullptr, SIZE_MAX - 8); }, "s_realloc: out of memory\n"},
      {"getcore", [] { getcore(SIZE_MAX); }, "out of memory\n"},
      {"pool growth",
       [] {
         mpl_pool pool;
         mpl_init(&pool);
         struct Owner {
           mpl_pool *p;
           ~Owner() { mpl_destroy(p); }
         } owner{&pool};
         mpl_grow(&pool, "", SIZE_MAX - 50);
       },
       "out of memory\n"},
  };
  for (const Case &c : cases) {
    int calls = qor_terminate_calls;
    testing::internal::CaptureStderr();
    int status = qor_terminate_status_of(c.run);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1) << c.name;
    EXPECT_EQ(qor_terminate_calls, calls + 1) << c.name;
    EXPECT_EQ(err, c.message) << c.name;
  }
  EXPECT_EQ(block, nullptr);
}

}  // namespace
