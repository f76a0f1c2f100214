// Memory pools that grow one object at a time, and allocators that never hand back a null pointer.
#ifndef UTIL_POOL_H
#define UTIL_POOL_H

#include "qorport.h"

QOR_BEGIN_DECLS

// A chunk is a 16-byte header followed by its data area; chunks link from newest to oldest.
typedef struct mpl_chunk {
  struct mpl_chunk *prev;  // older chunk, none for the first
  char *end;               // one past the last byte of this chunk's data area
} mpl_chunk;

// One growing object at [start, next) inside the current chunk, which ends at limit.
typedef struct mpl_pool {
  mpl_chunk *chunk;
  char *start;
  char *next;
  char *limit;
} mpl_pool;

// Size of the chunk header; the data area starts this many bytes into each block.
#define MPL_HEADER_SIZE 16
// Data bytes of the first chunk, and the least any new chunk gets.
#define MPL_MIN_CHUNK 4096

// Makes the pool usable: one chunk of 4,096 data bytes, empty growing object.
void mpl_init(mpl_pool *pool);
// Appends n bytes from source to the growing object (moving it to a new chunk when it would not fit).
void mpl_grow(mpl_pool *pool, const void *source, size_t n);
// Allocates n bytes rounded up to 16 at the end of the growing object (they stay part of it).
void *mpl_alloc(mpl_pool *pool, size_t n);
// As mpl_alloc, then finishes: the block becomes an object of its own, valid until freed past it.
void *mpl_getmem(mpl_pool *pool, size_t n);
// Finishes the growing object and answers its start; the next object begins right behind it.
void *mpl_finish(mpl_pool *pool);
// Length of the growing object in bytes.
size_t mpl_object_size(const mpl_pool *pool);
// Makes room for the growing object plus n more bytes in a new chunk; answers the new limit.
char *mpl_newchunk(mpl_pool *pool, size_t n);
// Address none: drops the growing object. Otherwise releases everything allocated from address on;
// an address that lies in no chunk of the pool writes "mpl_free: bad address" and aborts.
void mpl_free(mpl_pool *pool, void *address);
// Frees every chunk; the pool needs mpl_init before further use.
void mpl_destroy(mpl_pool *pool);

// Appends one character to the growing object.
static inline void mpl_grow1(mpl_pool *pool, int c) {
  if (pool->next >= pool->limit) mpl_newchunk(pool, 1);
  *pool->next++ = (char)c;
}

// The process-wide pool behind the mem_ functions.
extern mpl_pool memory_obs;

// mpl_init on memory_obs.
void mem_init(void);
// A 16-byte block marking the current position of memory_obs.
void *mem_mark(void);
// Releases everything from mark on and answers the mark again, ready for the next batch.
void *mem_release(void *mark);
// n bytes from memory_obs (finished block).
void *mem_get(size_t n);
// n zeroed bytes from memory_obs.
void *mem_cget(size_t n);
// A copy of text, with its terminator, in memory_obs.
char *mem_strsave(const char *text);

// Zero-filled array of count elements of size bytes (0 counts as 1 byte). Never answers none: when
// memory runs out (or count x size overflows) it logs "s_alloc: out of memory" and calls terminate(1).
void *s_alloc(size_t count, size_t size);
// Resizes a block (size 0 counts as 1); out of memory logs "s_realloc: out of memory", terminate(1).
void *s_realloc(void *pointer, size_t size);
// Copy of text in s_alloc memory; none for a none text. Free with free().
char *s_strdup(const char *text);

// The pools' own zero-filled allocation; out of memory logs "out of memory" and calls terminate(1).
void *getcore(size_t n);
// Releases a getcore block.
void freecore(void *block);
// Plain byte copy (non-overlapping) and zero fill.
void memcopy(void *to, const void *from, size_t n);
void memzero(void *to, size_t n);

QOR_END_DECLS

#endif
