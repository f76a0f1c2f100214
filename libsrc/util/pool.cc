// Memory pools (one growing object at a time, released back to a mark) and checked allocation.
#include "util/pool.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "util/log.h"
#include "util/program.h"

static_assert(sizeof(mpl_chunk) <= MPL_HEADER_SIZE, "chunk header must fit its 16 bytes");

namespace {

// No allocator can satisfy more than this; checking first keeps a runaway size from reaching malloc.
constexpr size_t kLargestRequest = PTRDIFF_MAX / 2;

[[noreturn]] void out_of_memory(const char *message, const char *file, int line) {
  logit(LEVEL_ERROR, file, line, "%s", message);
  terminate(1);
  abort();  // terminate must not return; never hand a caller a null block
}

char *data_of(mpl_chunk *chunk) { return reinterpret_cast<char *>(chunk) + MPL_HEADER_SIZE; }

// The end itself counts: one-character appends can fill a chunk to its last byte, and the mark
// taken right after (mpl_finish) is then the chunk's end.
bool in_data_area(mpl_chunk *chunk, const void *address) {
  auto a = reinterpret_cast<uintptr_t>(address);
  return a >= reinterpret_cast<uintptr_t>(data_of(chunk)) && a <= reinterpret_cast<uintptr_t>(chunk->end);
}

size_t round16(size_t n) {
  if (n > kLargestRequest) return n;  // left as is: the room check sends it to out_of_memory
  return (n + 15) & ~static_cast<size_t>(15);
}

// Would next + n reach or pass the limit?
bool needs_room(const mpl_pool *pool, size_t n) {
  return pool->chunk == nullptr || n >= static_cast<size_t>(pool->limit - pool->next);
}

}  // namespace

void *getcore(size_t n) {
  void *block = n > kLargestRequest ? nullptr : calloc(1, n ? n : 1);
  if (block == nullptr) out_of_memory("out of memory", __FILE__, __LINE__);
  return block;
}

void freecore(void *block) { free(block); }

void memcopy(void *to, const void *from, size_t n) {
  if (n) memcpy(to, from, n);
}

void memzero(void *to, size_t n) {
  if (n) memset(to, 0, n);
}

void mpl_init(mpl_pool *pool) {
  auto *chunk = static_cast<mpl_chunk *>(getcore(MPL_HEADER_SIZE + MPL_MIN_CHUNK));
  chunk->prev = nullptr;
  chunk->end = data_of(chunk) + MPL_MIN_CHUNK;
  pool->chunk = chunk;
  pool->start = pool->next = data_of(chunk);
  pool->limit = chunk->end;
}

char *mpl_newchunk(mpl_pool *pool, size_t n) {
  size_t object = static_cast<size_t>(pool->next - pool->start);
  // An eighth of slack plus 100 bytes keeps long texts from being copied more than a few times.
  if (n > kLargestRequest || object > kLargestRequest - n - object / 8 - 100)
    out_of_memory("out of memory", __FILE__, __LINE__);
  size_t size = object + n + object / 8 + 100;
  if (size < MPL_MIN_CHUNK) size = MPL_MIN_CHUNK;

  auto *chunk = static_cast<mpl_chunk *>(getcore(MPL_HEADER_SIZE + size));
  memcopy(data_of(chunk), pool->start, object);
  mpl_chunk *old = pool->chunk;
  if (old != nullptr && pool->start == data_of(old)) {
    // The old chunk held nothing but the object that just moved out of it.
    chunk->prev = old->prev;
    freecore(old);
  } else {
    chunk->prev = old;
  }
  chunk->end = data_of(chunk) + size;
  pool->chunk = chunk;
  pool->start = data_of(chunk);
  pool->next = pool->start + object;
  pool->limit = chunk->end;
  return pool->limit;
}

void mpl_grow(mpl_pool *pool, const void *source, size_t n) {
  if (needs_room(pool, n)) mpl_newchunk(pool, n);
  memcopy(pool->next, source, n);
  pool->next += n;
}

void *mpl_alloc(mpl_pool *pool, size_t n) {
  n = round16(n);
  if (needs_room(pool, n)) mpl_newchunk(pool, n);
  char *block = pool->next;
  pool->next += n;
  return block;
}

void *mpl_getmem(mpl_pool *pool, size_t n) {
  void *block = mpl_alloc(pool, n);
  pool->start = pool->next;
  return block;
}

void *mpl_finish(mpl_pool *pool) {
  char *object = pool->start;
  pool->start = pool->next;
  return object;
}

size_t mpl_object_size(const mpl_pool *pool) { return static_cast<size_t>(pool->next - pool->start); }

void mpl_free(mpl_pool *pool, void *address) {
  if (address == nullptr) {
    pool->next = pool->start;
    return;
  }
  mpl_chunk *chunk = pool->chunk;
  while (chunk != nullptr) {
    if (in_data_area(chunk, address)) {
      pool->chunk = chunk;
      pool->start = pool->next = static_cast<char *>(address);
      pool->limit = chunk->end;
      return;
    }
    mpl_chunk *older = chunk->prev;
    freecore(chunk);
    chunk = older;
  }
  pool->chunk = nullptr;
  fputs("mpl_free: bad address\n", stderr);
  abort();
}

void mpl_destroy(mpl_pool *pool) {
  mpl_chunk *chunk = pool->chunk;
  while (chunk != nullptr) {
    mpl_chunk *older = chunk->prev;
    freecore(chunk);
    chunk = older;
  }
  pool->chunk = nullptr;
  pool->start = pool->next = pool->limit = nullptr;
}

// ---- The process-wide pool ----

mpl_pool memory_obs = {nullptr, nullptr, nullptr, nullptr};

void mem_init(void) { mpl_init(&memory_obs); }

void *mem_mark(void) { return mpl_getmem(&memory_obs, 1); }

void *mem_release(void *mark) {
  mpl_free(&memory_obs, mark);
  return mpl_getmem(&memory_obs, 1);
}

void *mem_get(size_t n) { return mpl_getmem(&memory_obs, n); }

void *mem_cget(size_t n) {
  void *block = mpl_getmem(&memory_obs, n);
  memzero(block, n);
  return block;
}

char *mem_strsave(const char *text) {
  size_t n = strlen(text) + 1;
  auto *copy = static_cast<char *>(mpl_getmem(&memory_obs, n));
  memcopy(copy, text, n);
  return copy;
}

// ---- Checked allocation ----

void *s_alloc(size_t count, size_t size) {
  if (count == 0 || size == 0) count = size = 1;
  void *block = nullptr;
  if (count <= kLargestRequest / size) block = calloc(count, size);
  if (block == nullptr) out_of_memory("s_alloc: out of memory", __FILE__, __LINE__);
  return block;
}

void *s_realloc(void *pointer, size_t size) {
  if (size == 0) size = 1;
  void *block = size > kLargestRequest ? nullptr : realloc(pointer, size);
  if (block == nullptr) out_of_memory("s_realloc: out of memory", __FILE__, __LINE__);
  return block;
}

char *s_strdup(const char *text) {
  if (text == nullptr) return nullptr;
  size_t n = strlen(text) + 1;
  auto *copy = static_cast<char *>(s_alloc(n, 1));
  memcpy(copy, text, n);
  return copy;
}
