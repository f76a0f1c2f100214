// Block allocation of the analyzer's table items.
#include "logvane/report/item_pool.h"

#include <stdlib.h>
#include <string.h>

#include "logvane/common/error_output.h"
#include "logvane/common/program.h"

namespace {

// Hands out equal-sized records by stepping a pointer through large zeroed blocks, so a record
// costs no allocation of its own. NewPool fixes the item and block sizes and makes the first
// block. GetFromPool takes from the newest block and calls NewPoolBlock once that one is full.
// Blocks form a chain through older, which KillPool follows to free them.
PoolBlock* NewPoolBlock(Pool* pool) {
  PoolBlock* block = static_cast<PoolBlock*>(calloc(1, sizeof(PoolBlock)));
  if (block == nullptr) ExitWithError(LV_OUT_OF_MEMORY "a new pool block.\n");
  memUsed += sizeof(PoolBlock);
  block->memory = static_cast<char*>(aligned_alloc(POOL_ALIGNMENT, pool->block_size));
  if (block->memory == nullptr) {
    ExitWithError(LV_OUT_OF_MEMORY "%d bytes for a new memory block.\n",
                  static_cast<int>(pool->block_size));
  }
  // aligned_alloc leaves the bytes undefined, and GetFromPool returns items without clearing them.
  memset(block->memory, 0, pool->block_size);
  memUsed += pool->block_size;
  block->next_free = block->memory;
  block->items_left = pool->items_per_block;
  block->older = pool->blocks;
  pool->blocks = block;
  return block;
}

}  // namespace

extern "C" Pool* NewPool(uint32_t n, uint32_t item_size) {
  Pool* pool = static_cast<Pool*>(calloc(1, sizeof(Pool)));
  if (pool == nullptr) {
    ExitWithError(LV_OUT_OF_MEMORY "%d bytes for a new PoolPtr in NewPool.\n",
                  static_cast<int>(sizeof(Pool)));
  }
  memUsed += sizeof(Pool);
  if (n == 0) n = 1;
  if (item_size == 0) item_size = 1;
  pool->items_per_block = n;
  // Rounds up by integer division: 20 becomes 27 / 8 = 3, times 8 = 24. This also makes block_size
  // a multiple of the alignment, as aligned_alloc expects.
  pool->item_size = (item_size + POOL_ALIGNMENT - 1) / POOL_ALIGNMENT * POOL_ALIGNMENT;
  // Multiplied in 64 bits so that a product too large for block_size is caught below instead of
  // wrapping to a small block.
  uint64_t block_size = static_cast<uint64_t>(n) * pool->item_size;
  if (block_size > UINT32_MAX) {
    ExitWithError(LV_OUT_OF_MEMORY "%d bytes for a new memory block.\n", -1);
  }
  pool->block_size = static_cast<uint32_t>(block_size);
  NewPoolBlock(pool);
  return pool;
}

extern "C" void* GetFromPool(Pool* pool) {
  if (pool == nullptr) ExitWithError(LV_BAD_ARGUMENT "GetFromPool");
  PoolBlock* block = pool->blocks;
  // Looking at the newest block is enough: another is made only when it is full, so the older ones
  // have nothing left.
  if (block == nullptr || block->items_left == 0) block = NewPoolBlock(pool);
  void* item = block->next_free;
  block->next_free += pool->item_size;
  --block->items_left;
  return item;
}

extern "C" void KillPool(Pool* pool) {
  if (pool == nullptr) return;
  PoolBlock* block = pool->blocks;
  while (block != nullptr) {
    // The link is read first because it lives in the block about to be freed.
    PoolBlock* older = block->older;
    free(block->memory);
    free(block);
    block = older;
  }
  free(pool);
}
