// Fixed-size item pools: the large tables' items come a block at a time and are released
// only all at once.
#ifndef LOGVANE_REPORT_ITEM_POOL_H_
#define LOGVANE_REPORT_ITEM_POOL_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Items are handed out at multiples of this many bytes, so every item is aligned to it: enough
// for the pointers and doubles that records hold, and no more, since a run may keep millions.
#define POOL_ALIGNMENT 8

typedef struct PoolBlock {
  char* memory;             // block_size bytes, zero-filled
  char* next_free;
  uint32_t items_left;
  struct PoolBlock* older;  // the block made before this one
} PoolBlock;

typedef struct Pool {
  PoolBlock* blocks;        // the newest block
  uint32_t items_per_block;
  uint32_t item_size;       // the requested size rounded up to POOL_ALIGNMENT
  uint32_t block_size;      // items_per_block * item_size
} Pool;

// A pool of n (at least 1) items per block of item_size bytes each, its first block made.
// Records and blocks add their bytes to memUsed; no memory is fatal.
struct Pool* NewPool(uint32_t n, uint32_t item_size);
// The next zero-filled item; a new block is made when the newest is full. Items stay valid
// until KillPool. A null pool is fatal.
void* GetFromPool(struct Pool* pool);
// Frees every block and the pool; null is ignored.
void KillPool(struct Pool* pool);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_REPORT_ITEM_POOL_H_
