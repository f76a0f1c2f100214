// Resource pools, arrays, tables and buffered streams of the web configurator's HTTP core.
#include "webcfgd/alloc.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include "util/log.h"
#include "util/program.h"
#include "util/strutil.h"

// ---- Blocks ----

struct block_hdr {
  // One past the block's last byte, so endp - first_avail is the room still left in it.
  char *endp;
  // Links the blocks of one pool, or the free list after release. A block is on one of the two at
  // a time, so a single link serves both.
  block_hdr *next;
  char *first_avail;
  bool is_free;  // on the free list: lets a double free be caught without walking the list
};

// A cleanup record is itself allocated from the pool it belongs to, so it must be run before that
// pool's blocks are released.
struct cleanup {
  void *data;
  void (*plain_cleanup)(void *);
  void (*child_cleanup)(void *);
  cleanup *next;
};

// The pool structure lives at the start of its own first block. That block therefore stays with
// the pool through clear_pool and is given up only as the last act of destroy_pool.
struct resource_pool {
  block_hdr *first;
  block_hdr *last;
  cleanup *cleanups;
  pool *sub_pools;
  pool *sub_next;
  pool *sub_prev;
  pool *parent;
  // Where first_avail of the first block stood just after the pool structure was carved out;
  // clear_pool rewinds to this point so that the structure itself is not handed out.
  char *free_first_avail;
};

extern "C" {
pool *permanent_pool = nullptr;
}

namespace {

// Released blocks are kept here for any later pool and are not returned to the heap. The list is
// process-wide and is changed without a lock.
block_hdr *block_freelist = nullptr;

constexpr size_t kAlign = 8;
// Works because kAlign is a power of two: for n = 13, 13 + 7 = 20, and clearing the low three bits
// gives 16. A multiple of 8 stays as it is.
size_t RoundUp(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }
// The header size is rounded up as well, so that the data behind it starts on an 8-byte boundary.
constexpr size_t kHeader = (sizeof(block_hdr) + kAlign - 1) & ~(kAlign - 1);

char *BlockData(block_hdr *b) { return reinterpret_cast<char *>(b) + kHeader; }

block_hdr *malloc_block(size_t size) {
  // A request so large that the header would overflow cannot be met either.
  if (size > (size_t)1 << 40) {
    logit(LEVEL_CRIT, LOG_HERE, "out of memory");
    terminate(1);
  }
  block_hdr *b = static_cast<block_hdr *>(malloc(kHeader + size));
  if (b == nullptr) {
    logit(LEVEL_CRIT, LOG_HERE, "out of memory");
    terminate(1);
  }
  b->next = nullptr;
  b->first_avail = BlockData(b);
  b->endp = b->first_avail + size;
  b->is_free = false;
  return b;
}

void chk_on_blk_list(block_hdr *b) {
  if (b->is_free) {
    fputs("Ouch!  Freeing free block\n", stderr);
    exit(1);
  }
}

// Puts a whole chain on the front of the free list. The walk marks and rewinds every block and
// ends at the last one, whose next then takes the old list. An already free block in the chain
// ends the process, since linking it twice would let two pools share its memory.
void free_blocks(block_hdr *chain) {
  if (chain == nullptr) return;
  block_hdr *old_free = block_freelist;
  block_freelist = chain;
  block_hdr *b = chain;
  for (;;) {
    chk_on_blk_list(b);
    b->is_free = true;
    b->first_avail = BlockData(b);
    if (b->next == nullptr) break;
    b = b->next;
  }
  b->next = old_free;
}

// Takes the first free block with enough room, or gets a new one from the heap. The extra
// BLOCK_MINFREE leaves space for later small requests. Blocks are not split, so a large one may
// end up serving a small request.
block_hdr *new_block(size_t min_size) {
  size_t wanted = min_size + BLOCK_MINFREE;
  // Points at whichever pointer leads to the current block, so that unlinking needs no special
  // case for the head of the list.
  block_hdr **link = &block_freelist;
  for (block_hdr *b = block_freelist; b != nullptr; link = &b->next, b = b->next) {
    if (static_cast<size_t>(b->endp - b->first_avail) >= wanted) {
      *link = b->next;
      b->next = nullptr;
      b->is_free = false;
      return b;
    }
  }
  return malloc_block(wanted);
}

// The list is newest first because register_cleanup adds at the head, so resources are released in
// the reverse of the order in which they were registered.
void run_cleanups(cleanup *c) {
  for (; c != nullptr; c = c->next) c->plain_cleanup(c->data);
}

void run_child_cleanups(cleanup *c) {
  for (; c != nullptr; c = c->next) c->child_cleanup(c->data);
}

// Walks this pool and, by recursion, all pools below it, running only the child cleanups. The
// memory stays allocated; dropping the list keeps the plain cleanups from acting later on
// descriptors that are already closed.
void cleanup_pool_for_exec(pool *p) {
  run_child_cleanups(p->cleanups);
  p->cleanups = nullptr;
  for (p = p->sub_pools; p != nullptr; p = p->sub_next) cleanup_pool_for_exec(p);
}

// The descriptor number travels in the pointer value itself, so no storage is needed for it and
// kill_cleanup can find it by plain comparison.
void fd_cleanup(void *data) { close(static_cast<int>(reinterpret_cast<intptr_t>(data))); }
void file_cleanup(void *data) { fclose(static_cast<FILE *>(data)); }
// Closes just the descriptor. An fclose here would also write out buffered data that a forked
// child shares with its parent, and the data could then appear twice.
void file_child_cleanup(void *data) { close(fileno(static_cast<FILE *>(data))); }

}  // namespace

extern "C" {

// The new pool goes to the head of the parent's list, which is why only the former head needs its
// sub_prev set. With a null parent the pool is a root and belongs to no list.
pool *make_sub_pool(pool *parent) {
  block_hdr *b = new_block(0);
  pool *p = reinterpret_cast<pool *>(b->first_avail);
  // The pool structure is taken from the block by hand, since palloc needs a finished pool to work
  // on.
  b->first_avail += RoundUp(sizeof(pool));
  memset(p, 0, sizeof *p);
  p->free_first_avail = b->first_avail;
  p->first = p->last = b;
  if (parent != nullptr) {
    p->parent = parent;
    p->sub_next = parent->sub_pools;
    if (p->sub_next != nullptr) p->sub_next->sub_prev = p;
    parent->sub_pools = p;
  }
  return p;
}

// Repeated calls return the same root pool; a new one is made only if there is none yet or
// destroy_pool has reset the pointer.
pool *init_alloc(void) {
  if (permanent_pool == nullptr) permanent_pool = make_sub_pool(nullptr);
  return permanent_pool;
}

// Empties the pool but keeps it usable. Each destroy_pool call unlinks the sub-pool from
// sub_pools, which is what makes the loop advance. Sub-pools go first, so their cleanups can still
// use memory of this pool.
void clear_pool(pool *p) {
  while (p->sub_pools != nullptr) destroy_pool(p->sub_pools);
  p->sub_pools = nullptr;
  // Must come before the blocks are freed: the records, and often the data they point to, lie in
  // those blocks.
  run_cleanups(p->cleanups);
  p->cleanups = nullptr;
  free_blocks(p->first->next);
  p->first->next = nullptr;
  p->last = p->first;
  p->first->first_avail = p->free_first_avail;
}

// Clears the pool, takes it out of the parent's list and then frees the first block. The pool
// structure is inside that block, so p must not be used after the call.
void destroy_pool(pool *p) {
  clear_pool(p);
  if (p->parent != nullptr) {
    if (p->parent->sub_pools == p) p->parent->sub_pools = p->sub_next;
    if (p->sub_prev != nullptr) p->sub_prev->sub_next = p->sub_next;
    if (p->sub_next != nullptr) p->sub_next->sub_prev = p->sub_prev;
  }
  if (p == permanent_pool) permanent_pool = nullptr;
  free_blocks(p->first);
}

// Counts the data capacity of the blocks, used or not, without their headers. The result therefore
// shows what the pool holds, not what was asked for.
long bytes_in_pool(pool *p) {
  long total = 0;
  for (block_hdr *b = p->first; b != nullptr; b = b->next) total += b->endp - BlockData(b);
  return total;
}

long bytes_in_free_blocks(void) {
  long total = 0;
  for (block_hdr *b = block_freelist; b != nullptr; b = b->next) total += b->endp - BlockData(b);
  return total;
}

// Memory is carved from the last block only; what is left in earlier blocks stays unused until the
// pool is cleared. A size of 0 counts as 1 and so takes 8 bytes, which gives each call a distinct
// address. There is no single free: memory lives as long as the pool's contents.
void *palloc(pool *p, size_t size) {
  size_t n = RoundUp(size == 0 ? 1 : size);
  block_hdr *blk = p->last;
  if (static_cast<size_t>(blk->endp - blk->first_avail) >= n) {
    char *first = blk->first_avail;
    blk->first_avail += n;
    return first;
  }
  block_hdr *b = new_block(n);
  p->last->next = b;
  p->last = b;
  char *first = b->first_avail;
  b->first_avail += n;
  return first;
}

void *pcalloc(pool *p, size_t size) {
  void *data = palloc(p, size);
  memset(data, 0, size);
  return data;
}

char *pstrdup(pool *p, const char *text) {
  if (text == nullptr) return nullptr;
  size_t n = strlen(text) + 1;
  char *copy = static_cast<char *>(palloc(p, n));
  memcpy(copy, text, n);
  return copy;
}

// Reads at most n bytes, so the text needs no terminator within that length; the copy always gets
// one.
char *pstrndup(pool *p, const char *text, size_t n) {
  if (text == nullptr) return nullptr;
  size_t len = strnlen(text, n);
  char *copy = static_cast<char *>(palloc(p, len + 1));
  memcpy(copy, text, len);
  copy[len] = '\0';
  return copy;
}

// The arguments must end with a null pointer, and a null string earlier in the list ends it there.
// The list is walked twice, first to measure and then to copy, so va_start has to be repeated.
char *pstrcat(pool *p, ...) {
  va_list ap;
  size_t len = 0;
  va_start(ap, p);
  for (const char *s; (s = va_arg(ap, const char *)) != nullptr;) len += strlen(s);
  va_end(ap);
  char *result = static_cast<char *>(palloc(p, len + 1));
  char *cp = result;
  va_start(ap, p);
  for (const char *s; (s = va_arg(ap, const char *)) != nullptr;) {
    size_t n = strlen(s);
    memcpy(cp, s, n);
    cp += n;
  }
  va_end(ap);
  *cp = '\0';
  return result;
}

// The plain callback runs when the pool is cleared or destroyed, the child callback from
// cleanup_for_exec. Both must be callable, as neither is tested for null; null_cleanup stands in
// where nothing is to be done.
void register_cleanup(pool *p, void *data, void (*plain)(void *), void (*child)(void *)) {
  cleanup *c = static_cast<cleanup *>(palloc(p, sizeof(cleanup)));
  c->data = data;
  c->plain_cleanup = plain;
  c->child_cleanup = child;
  c->next = p->cleanups;
  p->cleanups = c;
}

// Removes the newest record that matches both data and plain callback, without running it. The
// record's own memory stays in the pool.
void kill_cleanup(pool *p, void *data, void (*plain)(void *)) {
  for (cleanup **link = &p->cleanups; *link != nullptr; link = &(*link)->next) {
    if ((*link)->data == data && (*link)->plain_cleanup == plain) {
      *link = (*link)->next;
      return;
    }
  }
}

void cleanup_for_exec(void) {
  if (permanent_pool != nullptr) cleanup_pool_for_exec(permanent_pool);
}

void null_cleanup(void *) {}

void note_cleanups_for_fd(pool *p, int fd) {
  void *data = reinterpret_cast<void *>(static_cast<intptr_t>(fd));
  register_cleanup(p, data, fd_cleanup, fd_cleanup);
}

int popenf(pool *p, const char *path, int flags, int mode) {
  int fd = open(path, flags, mode);
  if (fd >= 0) note_cleanups_for_fd(p, fd);
  return fd;
}

int pclosef(pool *p, int fd) {
  int result = close(fd);
  // The record has to go, because the system may give the same number to a new file, which the
  // pool would then close in its stead.
  kill_cleanup(p, reinterpret_cast<void *>(static_cast<intptr_t>(fd)), fd_cleanup);
  return result;
}

void note_cleanups_for_file(pool *p, FILE *stream) {
  register_cleanup(p, stream, file_cleanup, file_child_cleanup);
}

FILE *pfopen(pool *p, const char *path, const char *mode) {
  FILE *f = fopen(path, mode);
  if (f != nullptr) note_cleanups_for_file(p, f);
  return f;
}

// The pool takes over the stream, and with it the descriptor. A descriptor already registered
// through popenf would then be closed by two records.
FILE *pfdopen(pool *p, int fd, const char *mode) {
  FILE *f = fdopen(fd, mode);
  if (f != nullptr) note_cleanups_for_file(p, f);
  return f;
}

int pfclose(pool *p, FILE *stream) {
  // The record is dropped first, while the stream pointer is still valid; left in place, it would
  // close the stream a second time when the pool is cleared.
  kill_cleanup(p, stream, file_cleanup);
  return fclose(stream);
}

// ---- Arrays and tables ----

array_header *make_array(pool *p, int count, int elt_size) {
  // Growth works by doubling, and a capacity of 0 would remain 0, so at least one slot is
  // allocated.
  if (count < 1) count = 1;
  array_header *a = static_cast<array_header *>(palloc(p, sizeof(array_header)));
  a->pool = p;
  a->elt_size = elt_size;
  a->nelts = 0;
  a->nalloc = count;
  a->elts = static_cast<char *>(pcalloc(p, static_cast<size_t>(count) * elt_size));
  return a;
}

// Returns the address of the new slot for the caller to fill. When the array is full, the elements
// move to storage twice as large, so element pointers obtained earlier then refer to the old copy,
// which stays in the pool but is no longer part of the array.
void *push_array(array_header *a) {
  if (a->nelts == a->nalloc) {
    int grown = a->nalloc * 2;
    char *elts = static_cast<char *>(pcalloc(a->pool, static_cast<size_t>(grown) * a->elt_size));
    memcpy(elts, a->elts, static_cast<size_t>(a->nalloc) * a->elt_size);
    a->elts = elts;
    a->nalloc = grown;
  }
  return a->elts + static_cast<size_t>(a->elt_size) * a->nelts++;
}

// Both arrays must have the same elt_size, as only that of dst is used to find the target. For
// example, 3 elements in 4 slots plus 6 more need 9, so the capacity goes from 4 to 8 to 16.
void array_cat(array_header *dst, const array_header *src) {
  int need = dst->nelts + src->nelts;
  if (need > dst->nalloc) {
    int grown = dst->nalloc;
    while (grown < need) grown *= 2;
    char *elts = static_cast<char *>(pcalloc(dst->pool, static_cast<size_t>(grown) * dst->elt_size));
    memcpy(elts, dst->elts, static_cast<size_t>(dst->nelts) * dst->elt_size);
    dst->elts = elts;
    dst->nalloc = grown;
  }
  memcpy(dst->elts + static_cast<size_t>(dst->nelts) * dst->elt_size, src->elts,
         static_cast<size_t>(src->nelts) * src->elt_size);
  dst->nelts = need;
}

// Copies the element bytes and keeps the source's capacity. Pointers inside the elements are
// copied as they are, so the strings of a copied table still belong to the source's pool and must
// outlive the copy.
array_header *copy_array(pool *p, const array_header *src) {
  array_header *a = make_array(p, src->nalloc, src->elt_size);
  memcpy(a->elts, src->elts, static_cast<size_t>(src->nelts) * src->elt_size);
  a->nelts = src->nelts;
  return a;
}

array_header *copy_array_hdr(pool *p, const array_header *src) {
  array_header *a = static_cast<array_header *>(palloc(p, sizeof(array_header)));
  *a = *src;
  a->pool = p;
  // Sharing the elements: the next push must copy rather than write into the other's storage.
  a->nalloc = a->nelts;
  return a;
}

array_header *append_arrays(pool *p, const array_header *first, const array_header *second) {
  array_header *a = copy_array_hdr(p, first);
  array_cat(a, second);
  return a;
}

table *make_table(pool *p, int count) { return make_array(p, count, sizeof(table_entry)); }
table *copy_table(pool *p, const table *t) { return copy_array(p, t); }
array_header *table_elts(table *t) { return t; }

// Scans from the front and returns the first match, so the order of entries matters when a key
// occurs more than once. The result is the stored string, not a copy. Null means a missing key, or
// an entry stored with a null value.
char *table_get(const table *t, const char *key) {
  if (key == nullptr) return nullptr;
  const table_entry *e = reinterpret_cast<const table_entry *>(t->elts);
  for (int i = 0; i < t->nelts; ++i) {
    if (stricmp(e[i].key, key) == 0) return e[i].val;
  }
  return nullptr;
}

// Replaces the value of the first match in place, which keeps the entry's position and the
// spelling of its key. The old value stays in the pool until that is cleared, so pointers to it
// remain readable.
void table_set(table *t, const char *key, const char *value) {
  table_entry *e = reinterpret_cast<table_entry *>(t->elts);
  for (int i = 0; i < t->nelts; ++i) {
    if (stricmp(e[i].key, key) == 0) {
      e[i].val = pstrdup(t->pool, value);
      return;
    }
  }
  table_add(t, key, value);
}

// Joins values under one key: "a" followed by "b" becomes "a, b". The joined string is newly built
// from the table's pool each time.
void table_merge(table *t, const char *key, const char *value) {
  table_entry *e = reinterpret_cast<table_entry *>(t->elts);
  for (int i = 0; i < t->nelts; ++i) {
    if (stricmp(e[i].key, key) == 0) {
      e[i].val = pstrcat(t->pool, e[i].val, ", ", value, nullptr);
      return;
    }
  }
  table_add(t, key, value);
}

// Appends without looking for an existing key, so duplicates are possible. Key and value are
// copied into the table's pool, and the caller may reuse its buffers.
void table_add(table *t, const char *key, const char *value) {
  table_entry *e = static_cast<table_entry *>(push_array(t));
  e->key = pstrdup(t->pool, key);
  e->val = pstrdup(t->pool, value);
}

void table_unset(table *t, const char *key) {
  table_entry *e = reinterpret_cast<table_entry *>(t->elts);
  for (int i = 0; i < t->nelts; ++i) {
    if (stricmp(e[i].key, key) == 0) {
      // Closes the gap and keeps the order: removing index 1 of 4 entries moves 4 - 1 - 1 = 2
      // entries down.
      memmove(&e[i], &e[i + 1], sizeof(table_entry) * (t->nelts - i - 1));
      --t->nelts;
      return;
    }
  }
}

// Entries of overlay come before those of base, and table_get stops at the first match, so overlay
// wins for keys present in both. The strings are shared with the two source tables.
table *overlay_tables(pool *p, const table *overlay, const table *base) {
  return append_arrays(p, overlay, base);
}

// ---- Buffered streams ----

}  // extern "C"

namespace {

// The error flag is sticky: later reads or writes in that direction fail at once. errno is kept
// across the callback so that the caller still sees the original cause.
void doerror(bstream *fb, int direction) {
  int saved = errno;
  fb->flags |= direction == B_RD ? B_RDERR : B_WRERR;
  if (fb->error != nullptr) fb->error(fb, direction, fb->error_data);
  errno = saved;
}

// Seconds the next wait may take: the time-out, cut to what is left before the deadline.
int WaitSeconds(bstream *fb, bool *expired) {
  *expired = false;
  // A timeout of 0 means no limit, and so does a deadline of 0. With a timeout of 30 and a
  // deadline 12 seconds away the wait is 12; with 40 seconds left it is 30.
  int seconds = fb->timeout;
  if (fb->deadline != 0) {
    time_t left = fb->deadline - time(nullptr);
    if (left <= 0) {
      *expired = true;
      return 0;
    }
    if (seconds == 0 || left < seconds) seconds = static_cast<int>(left);
  }
  return seconds;
}

// Waits until fd is ready for the direction; false when the wait failed or expired.
bool WaitReady(bstream *fb, int fd, bool for_write) {
  bool expired;
  int seconds = WaitSeconds(fb, &expired);
  if (expired) {
    errno = ETIMEDOUT;
    return false;
  }
  if (seconds == 0) return true;
  // An fd_set has no room for a descriptor this large, so the call proceeds without a wait. An
  // expired deadline has already been caught above.
  if (fd >= FD_SETSIZE) return true;
  for (;;) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval tv{seconds, 0};
    int n = select(fd + 1, for_write ? nullptr : &set, for_write ? &set : nullptr, nullptr, &tv);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ETIMEDOUT;
      return false;
    }
    return true;
  }
}

// Does one successful read at most and returns 0 at the end of input. A wait that expires gives -1
// with ETIMEDOUT, which callers treat as a real error, unlike EAGAIN.
int raw_read(bstream *fb, void *buf, int n) {
  if (!WaitReady(fb, fb->fd_in, false)) return -1;
  int rv;
  do {
    rv = static_cast<int>(recv(fb->fd_in, buf, n, 0));
    // recv refuses descriptors that are not sockets, so pipes and files go through read instead.
    if (rv < 0 && errno == ENOTSOCK) rv = static_cast<int>(read(fb->fd_in, buf, n));
  } while (rv < 0 && errno == EINTR);
  return rv;
}

int raw_write(bstream *fb, const void *buf, int n) {
  if (!WaitReady(fb, fb->fd, true)) return -1;
  int rv;
  do {
    // MSG_NOSIGNAL turns a peer that has gone away into an EPIPE error; otherwise SIGPIPE would by
    // default end the process.
    rv = static_cast<int>(send(fb->fd, buf, n, MSG_NOSIGNAL));
    if (rv < 0 && errno == ENOTSOCK) rv = static_cast<int>(write(fb->fd, buf, n));
  } while (rv < 0 && errno == EINTR);
  return rv;
}

}  // namespace

// One stretch of queued output, either copied bytes or a range of an open file. The unsent part
// runs from offset to end, and bdrain moves offset forward as bytes leave.
struct bpiece {
  bpiece *next;
  const char *data;  // none for a piece of a file
  int file;          // the file's descriptor, else -1
  off_t offset;      // next byte: of data, or of the file
  off_t end;
};

namespace {

// Pieces above this size are taken from the heap and freed with the pool, so that one big answer
// does not leave its blocks on the pools' free list for good.
constexpr long kHeapPiece = 65536;

// Appends a piece to the tail, which keeps the output in order. Memory is copied, so the caller's
// buffer is free again on return. For a file only the descriptor is noted, so it must stay open
// until bdrain has sent the piece.
void queue_piece(bstream *fb, const char *data, int file, off_t offset, long length) {
  bpiece *piece = static_cast<bpiece *>(pcalloc(fb->pool, sizeof(bpiece)));
  piece->file = file;
  if (file < 0) {
    char *copy;
    if (length > kHeapPiece) {
      copy = static_cast<char *>(malloc(static_cast<size_t>(length)));
      if (copy == nullptr) {
        logit(LEVEL_ERROR, LOG_HERE, "out of memory");
        terminate(1);
      }
      // The child callback does nothing, since an exec discards the heap anyway.
      register_cleanup(fb->pool, copy, free, null_cleanup);
    } else {
      copy = static_cast<char *>(palloc(fb->pool, static_cast<size_t>(length)));
    }
    memcpy(copy, data, static_cast<size_t>(length));
    piece->data = copy;
  }
  piece->offset = offset;
  piece->end = offset + length;
  if (fb->queue_tail != nullptr) {
    fb->queue_tail->next = piece;
  } else {
    fb->queue_head = piece;
  }
  fb->queue_tail = piece;
  fb->queued_bytes += length;
}

// Writes the whole output buffer (or queues it); 0, or -1 with the error marked.
int flush_out(bstream *fb) {
  if (fb->flags & B_QUEUED) {
    if (fb->outcnt > 0) {
      queue_piece(fb, reinterpret_cast<const char *>(fb->outbase), -1, 0, fb->outcnt);
      // On a queued stream bytes_sent grows when data is queued; drained_bytes tells what has
      // actually gone out.
      fb->bytes_sent += fb->outcnt;
      fb->outcnt = 0;
    }
    return 0;
  }
  while (fb->outcnt > 0) {
    int w = raw_write(fb, fb->outbase, fb->outcnt);
    if (w <= 0) {
      if (w == 0) errno = EAGAIN;
      if (errno != EAGAIN) doerror(fb, B_WR);
      return -1;
    }
    fb->bytes_sent += w;
    // The unsent rest moves to the front, so pending output always starts at outbase. If 60 of 100
    // bytes go out, 40 move down; should the next write meet EAGAIN, they stay there for a later
    // flush.
    if (w < fb->outcnt) memmove(fb->outbase, fb->outbase + w, fb->outcnt - w);
    fb->outcnt -= w;
  }
  return 0;
}

}  // namespace

extern "C" {

bstream *bcreate(pool *p, int flags) {
  bstream *fb = static_cast<bstream *>(pcalloc(p, sizeof(bstream)));
  fb->pool = p;
  fb->bufsiz = IOBUFSIZE;
  // The state flags such as B_EOF and the error bits cannot be set by the caller; they start out
  // clear.
  fb->flags = flags & (B_RD | B_WR | B_QUEUED);
  if (flags & B_RD) fb->inbase = static_cast<unsigned char *>(palloc(p, fb->bufsiz));
  if (flags & B_WR) fb->outbase = static_cast<unsigned char *>(palloc(p, fb->bufsiz));
  fb->inptr = fb->inbase;
  fb->fd = -1;
  fb->fd_in = -1;
  return fb;
}

// The stream's pool now owns the descriptors. When both are the same number it is registered once,
// so that it is not closed twice.
void bpushfd(bstream *fb, int fd_in, int fd_out) {
  fb->fd = fd_out;
  fb->fd_in = fd_in;
  if (fd_out >= 0) note_cleanups_for_fd(fb->pool, fd_out);
  if (fd_in >= 0 && fd_in != fd_out) note_cleanups_for_fd(fb->pool, fd_in);
}

int bsetopt(bstream *fb, int option, const void *value) {
  switch (option) {
    case BO_BYTECT:
      // The buffered bytes are subtracted because bgetopt adds them back. Setting 0 with 40 bytes
      // buffered stores -40; a query then gives 0, and it still gives 0 once those 40 have been
      // flushed.
      fb->bytes_sent = *static_cast<const long *>(value) - fb->outcnt;
      return 0;
    case BO_TIMEOUT:
      fb->timeout = *static_cast<const int *>(value);
      return 0;
    case BO_DEADLINE:
      fb->deadline = *static_cast<const time_t *>(value);
      return 0;
    default:
      errno = EINVAL;
      return -1;
  }
}

int bgetopt(bstream *fb, int option, void *value) {
  if (option == BO_BYTECT) {
    long sent = fb->bytes_sent + fb->outcnt;
    *static_cast<long *>(value) = sent < 0 ? 0 : sent;
    return 0;
  }
  if (option == BO_TIMEOUT) {
    *static_cast<int *>(value) = fb->timeout;
    return 0;
  }
  errno = EINVAL;
  return -1;
}

// Serves buffered bytes first and then does at most one read, so a short count is normal and does
// not mean the end of input. A stream without B_RD has no buffer and reads straight from the
// descriptor.
int bread(bstream *fb, void *buf, int nbyte) {
  if (fb->flags & B_RDERR) return -1;
  if (nbyte <= 0) return 0;
  if (!(fb->flags & B_RD)) {
    int rv;
    do rv = static_cast<int>(read(fb->fd_in, buf, nbyte));
    while (rv < 0 && errno == EINTR);
    return rv;
  }
  char *out = static_cast<char *>(buf);
  int nrd = 0;
  if (fb->incnt > 0) {
    int take = fb->incnt < nbyte ? fb->incnt : nbyte;
    memcpy(out, fb->inptr, take);
    fb->inptr += take;
    fb->incnt -= take;
    nrd = take;
    if (nrd == nbyte) return nrd;
  }
  if (fb->flags & B_EOF) return nrd;
  int rest = nbyte - nrd;
  int got;
  // A small remainder is read through the buffer, and the surplus is kept for the next call. A
  // remainder of at least a whole buffer goes directly into the caller's memory, which saves a
  // copy.
  if (rest < fb->bufsiz) {
    got = raw_read(fb, fb->inbase, fb->bufsiz);
    if (got > 0) {
      int take = got < rest ? got : rest;
      memcpy(out + nrd, fb->inbase, take);
      fb->inptr = fb->inbase + take;
      fb->incnt = got - take;
      nrd += take;
    }
  } else {
    got = raw_read(fb, out + nrd, rest);
    if (got > 0) nrd += got;
  }
  if (got == 0) fb->flags |= B_EOF;
  // If some bytes were already delivered, the failure is not reported here; the next call tries
  // the read again and meets it then.
  if (got < 0 && nrd == 0) {
    if (errno != EAGAIN) doerror(fb, B_RD);
    return -1;
  }
  return nrd;
}

int bfilbuf(bstream *fb) {
  unsigned char c;
  int n = bread(fb, &c, 1);
  // The byte is returned as 0 to 255, so a 0xff in the data differs from -1, which stands for end,
  // error or no data yet.
  return n == 1 ? c : -1;
}

// Reads up to and including a newline, at most n - 1 characters, and always terminates the text
// unless it returns -1. A return of 0 means the end of input when n is above 1. A longer line is
// returned in parts, with no newline at the end of the earlier ones.
int bgets(char *buff, int n, bstream *fb) {
  if (fb->flags & B_RDERR) return -1;
  int i = 0;
  while (i < n - 1) {
    if (fb->incnt == 0) {
      if (fb->flags & B_EOF) break;
      int got = raw_read(fb, fb->inbase, fb->bufsiz);
      if (got == 0) {
        fb->flags |= B_EOF;
        break;
      }
      if (got < 0) {
        if (errno != EAGAIN) doerror(fb, B_RD);
        if (i == 0) return -1;
        break;
      }
      fb->inptr = fb->inbase;
      fb->incnt = got;
    }
    char ch = static_cast<char>(*fb->inptr++);
    --fb->incnt;
    buff[i++] = ch;
    if (ch == '\n') {
      // Turns CR LF into a single newline: "ab\r\n" has i = 4, the CR at index 2 becomes the
      // newline, and the length drops to 3.
      if (i >= 2 && buff[i - 2] == '\r') {
        buff[i - 2] = '\n';
        --i;
      }
      break;
    }
  }
  buff[i] = '\0';
  return i;
}

int bskiplf(bstream *fb) {
  for (;;) {
    int c = bfilbuf(fb);
    if (c < 0) return -1;
    if (c == '\n') return 1;
  }
}

// Tops up a partly filled buffer first, then sends large remainders directly and buffers what is
// left. With bufsiz 4096, 100 bytes buffered and 5000 given, 3996 fill the buffer, which is
// flushed, and the other 1004 are buffered. The count returned may be short; those bytes were
// accepted and must not be given again.
int bwrite(bstream *fb, const void *data, int nbyte) {
  if (fb->flags & (B_WRERR | B_EOUT)) return -1;
  if (nbyte <= 0) return 0;
  const char *buf = static_cast<const char *>(data);
  if (!(fb->flags & B_WR)) {
    int rv;
    do rv = static_cast<int>(write(fb->fd, buf, nbyte));
    while (rv < 0 && errno == EINTR);
    return rv;
  }
  int written = 0;
  if (fb->outcnt > 0) {
    int room = fb->bufsiz - fb->outcnt;
    int take = room < nbyte ? room : nbyte;
    memcpy(fb->outbase + fb->outcnt, buf, take);
    fb->outcnt += take;
    written = take;
    if (written == nbyte && fb->outcnt < fb->bufsiz) return written;
    if (flush_out(fb) < 0) return written > 0 ? written : -1;
  }
  if ((fb->flags & B_QUEUED) && nbyte - written >= fb->bufsiz) {
    queue_piece(fb, buf + written, -1, 0, nbyte - written);
    fb->bytes_sent += nbyte - written;
    return nbyte;
  }
  // The buffer is empty by now, either from the start or through the flush above, so writing past
  // it cannot put bytes out of order.
  while (nbyte - written >= fb->bufsiz) {
    int w = raw_write(fb, buf + written, nbyte - written);
    if (w <= 0) {
      if (w == 0) errno = EAGAIN;
      if (errno != EAGAIN) doerror(fb, B_WR);
      return written > 0 ? written : -1;
    }
    fb->bytes_sent += w;
    written += w;
  }
  int rest = nbyte - written;
  if (rest > 0) {
    memcpy(fb->outbase + fb->outcnt, buf + written, rest);
    fb->outcnt += rest;
    written += rest;
  }
  return written;
}

int bflsbuf(int c, bstream *fb) {
  char ch = static_cast<char>(c);
  return bwrite(fb, &ch, 1) == 1 ? (c & 0xff) : -1;
}

// A partial write also counts as failure here, although part of the text may already have been
// accepted.
int bputs(const char *text, bstream *fb) {
  int n = static_cast<int>(strlen(text));
  return bwrite(fb, text, n) == n ? n : -1;
}

int bvputs(bstream *fb, ...) {
  va_list ap;
  va_start(ap, fb);
  int total = 0;
  for (const char *s; (s = va_arg(ap, const char *)) != nullptr;) {
    int n = static_cast<int>(strlen(s));
    if (bwrite(fb, s, n) != n) {
      va_end(ap);
      return -1;
    }
    total += n;
  }
  va_end(ap);
  return total;
}

int bflush(bstream *fb) {
  if (!(fb->flags & B_WR) || (fb->flags & B_EOUT)) return 0;
  if (fb->flags & B_WRERR) return -1;
  return flush_out(fb);
}

// Flushes, closes and forgets the descriptors. The first failure decides the result, but closing
// goes on regardless. On a queued stream the flush only adds to the queue, so bdrain must have
// returned 1 before this call if everything is to go out.
int bclose(bstream *fb) {
  int rc = 0;
  if (fb->flags & B_WR) rc = bflush(fb);
  if (fb->fd >= 0) {
    if (close(fb->fd) < 0 && rc == 0) rc = -1;
    kill_cleanup(fb->pool, reinterpret_cast<void *>(static_cast<intptr_t>(fb->fd)), fd_cleanup);
  }
  if (fb->fd_in >= 0 && fb->fd_in != fb->fd) {
    if (close(fb->fd_in) < 0 && rc == 0) rc = -1;
    kill_cleanup(fb->pool, reinterpret_cast<void *>(static_cast<intptr_t>(fb->fd_in)), fd_cleanup);
  }
  fb->inptr = fb->inbase;
  fb->incnt = 0;
  fb->outcnt = 0;
  // With these flags later reads report the end of input and later writes fail, and neither
  // reaches the closed descriptors.
  fb->flags |= B_EOF | B_EOUT;
  fb->fd = -1;
  fb->fd_in = -1;
  return rc;
}

void bonerror(bstream *fb, void (*callback)(bstream *, int, void *), void *data) {
  fb->error = callback;
  fb->error_data = data;
}

long bsendfd(bstream *fb, int fd, long count) {
  if (fb->flags & (B_WRERR | B_EOUT)) return -1;
  // Buffered bytes, such as a header, must leave or be queued before the file's content.
  if (bflush(fb) < 0) return -1;
  if (fb->flags & B_QUEUED) {
    if (count <= 0) return 0;
    // The file's current position is recorded now as the start of the piece; bdrain later sends
    // from that offset and does not depend on the position.
    off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0) return -1;
    queue_piece(fb, nullptr, fd, at, count);
    fb->bytes_sent += count;
    return count;
  }
  long sent = 0;
  while (sent < count) {
    if (!WaitReady(fb, fb->fd, true)) {
      doerror(fb, B_WR);
      return -1;
    }
    ssize_t w = sendfile(fb->fd, fd, nullptr, static_cast<size_t>(count - sent));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) continue;
    if (w <= 0) {
      // A file that shrank gives 0 here; the peer then sees a short body, as with read().
      if (w < 0) doerror(fb, B_WR);
      return w < 0 ? -1 : sent;
    }
    sent += w;
    fb->bytes_sent += w;
  }
  return sent;
}

// Makes the stream read from the given memory, which is not copied and must last as long as the
// reading does. B_EOF stops bread and bgets from refilling, so they neither read the descriptor
// nor write into that memory.
void bsetinput(bstream *fb, const void *data, int n) {
  fb->inbase = static_cast<unsigned char *>(const_cast<void *>(data));
  fb->inptr = fb->inbase;
  fb->incnt = n;
  fb->flags |= B_EOF;
}

// Sends queued pieces until the queue is empty (1), the peer takes no more for now (0), or an
// error occurs (-1). After 0, call it again once the descriptor is writable; progress is kept in
// the pieces.
int bdrain(bstream *fb) {
  if (fb->flags & B_WRERR) return -1;
  // On a queued stream this moves the last buffered bytes to the end of the queue, behind
  // everything written earlier.
  flush_out(fb);
  while (bpiece *piece = fb->queue_head) {
    ssize_t w;
    size_t left = static_cast<size_t>(piece->end - piece->offset);
    if (piece->file < 0) {
      // More to come: let the kernel put the header and the file's first bytes in one segment.
      int more = piece->next != nullptr ? MSG_MORE : 0;
      w = send(fb->fd, piece->data + piece->offset, left, MSG_NOSIGNAL | MSG_DONTWAIT | more);
      if (w < 0 && errno == ENOTSOCK) w = write(fb->fd, piece->data + piece->offset, left);
    } else {
      // With an explicit offset sendfile leaves the file's own position alone. Progress is taken
      // from w below, so the updated copy is not needed.
      off_t at = piece->offset;
      w = sendfile(fb->fd, piece->file, &at, left);
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    if (w <= 0) {
      // A file that shrank since its length was sent gives 0: the answer cannot be completed.
      if (w == 0) errno = EIO;
      doerror(fb, B_WR);
      return -1;
    }
    piece->offset += w;
    fb->drained_bytes += w;
    if (piece->offset == piece->end) {
      // The piece is only unlinked; its memory is released with the pool. The tail has to be reset
      // with the last piece, or queue_piece would append to one that is no longer on the queue.
      fb->queue_head = piece->next;
      if (fb->queue_head == nullptr) fb->queue_tail = nullptr;
    }
  }
  return 1;
}

}  // extern "C"
