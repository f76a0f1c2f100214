// Resource pools with sub-pools and cleanups, arrays and string tables, and buffered streams whose
// every read and write waits at most the stream's time-out.
#ifndef WEBCFGD_ALLOC_H
#define WEBCFGD_ALLOC_H

#include <stddef.h>
#include <stdio.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Pools ----

// Data bytes added to every new block beyond the request that made it.
#define BLOCK_MINFREE 8192

typedef struct block_hdr block_hdr;
typedef struct cleanup cleanup;
typedef struct resource_pool resource_pool;
typedef resource_pool pool;

// The process-wide root pool; none until init_alloc.
extern pool *permanent_pool;

// Makes the permanent pool (once) and answers it.
pool *init_alloc(void);
// A new empty pool, first among the parent's sub-pools (none: a root of its own).
pool *make_sub_pool(pool *parent);
// Destroys every sub-pool, runs the plain cleanups (newest first) and returns every block but the
// first to the free list.
void clear_pool(pool *p);
// clear_pool, unlink from the parent and return the first block too.
void destroy_pool(pool *p);
// size bytes rounded up to 8 (never none: a block that cannot be had ends the program).
void *palloc(pool *p, size_t size);
void *pcalloc(pool *p, size_t size);
char *pstrdup(pool *p, const char *text);
char *pstrndup(pool *p, const char *text, size_t n);
// Concatenates the texts up to a none argument.
char *pstrcat(pool *p, ...);
long bytes_in_pool(pool *p);
long bytes_in_free_blocks(void);

void register_cleanup(pool *p, void *data, void (*plain)(void *), void (*child)(void *));
void kill_cleanup(pool *p, void *data, void (*plain)(void *));
// Runs the child cleanups of every pool, depth first, and drops them (before an exec).
void cleanup_for_exec(void);
void null_cleanup(void *data);

void note_cleanups_for_fd(pool *p, int fd);
int popenf(pool *p, const char *path, int flags, int mode);
int pclosef(pool *p, int fd);
void note_cleanups_for_file(pool *p, FILE *stream);
FILE *pfopen(pool *p, const char *path, const char *mode);
FILE *pfdopen(pool *p, int fd, const char *mode);
int pfclose(pool *p, FILE *stream);

// ---- Arrays and tables ----

typedef struct array_header {
  pool *pool;
  int elt_size;
  int nelts;
  int nalloc;
  char *elts;
} array_header;

typedef struct table_entry {
  char *key;
  char *val;
} table_entry;

typedef array_header table;

array_header *make_array(pool *p, int count, int elt_size);
void *push_array(array_header *array);
void array_cat(array_header *dst, const array_header *src);
array_header *copy_array(pool *p, const array_header *src);
array_header *copy_array_hdr(pool *p, const array_header *src);
array_header *append_arrays(pool *p, const array_header *first, const array_header *second);

table *make_table(pool *p, int count);
table *copy_table(pool *p, const table *t);
array_header *table_elts(table *t);
// Keys compare ignoring case; insertion order is kept.
char *table_get(const table *t, const char *key);
void table_set(table *t, const char *key, const char *value);
void table_merge(table *t, const char *key, const char *value);
void table_add(table *t, const char *key, const char *value);
void table_unset(table *t, const char *key);
table *overlay_tables(pool *p, const table *overlay, const table *base);

// ---- Buffered streams ----

#define B_RD 1
#define B_WR 2
#define B_EOF 4
#define B_EOUT 8
#define B_RDERR 16
#define B_WRERR 32
// Output is queued for the owner's readiness loop, which sends it with bdrain; writes never wait.
#define B_QUEUED 64

#define IOBUFSIZE 4096

#define BO_BYTECT 1
#define BO_TIMEOUT 2
// An absolute deadline (time_t seconds, 0 none) that every wait is cut to as well.
#define BO_DEADLINE 3

typedef struct bstream bstream;
typedef bstream BUFF;
typedef struct bpiece bpiece;

struct bstream {
  int flags;
  unsigned char *inptr;
  int incnt;
  int outcnt;
  unsigned char *inbase;
  unsigned char *outbase;
  int bufsiz;
  long bytes_sent;
  int timeout;
  time_t deadline;
  void (*error)(bstream *stream, int direction, void *data);
  void *error_data;
  pool *pool;
  int fd;
  int fd_in;
  // B_QUEUED: what is still to go out, oldest first, and the byte counts of the whole answer.
  bpiece *queue_head;
  bpiece *queue_tail;
  long queued_bytes;
  long drained_bytes;
};

bstream *bcreate(pool *p, int flags);
void bpushfd(bstream *stream, int fd_in, int fd_out);
int bsetopt(bstream *stream, int option, const void *value);
int bgetopt(bstream *stream, int option, void *value);
int bread(bstream *stream, void *buffer, int n);
int bgets(char *buffer, int n, bstream *stream);
int bskiplf(bstream *stream);
int bfilbuf(bstream *stream);
int bwrite(bstream *stream, const void *data, int n);
int bflsbuf(int c, bstream *stream);
int bputs(const char *text, bstream *stream);
int bvputs(bstream *stream, ...);
int bflush(bstream *stream);
int bclose(bstream *stream);
void bonerror(bstream *stream, void (*callback)(bstream *, int, void *), void *data);
// Sends count bytes of the open descriptor from its current offset straight to the stream's
// socket after flushing the buffer (sendfile where it works); the bytes sent, or -1. With
// B_QUEUED the bytes are queued instead (the descriptor must stay open until they are drained) and
// the answer is count.
long bsendfd(bstream *stream, int fd, long count);
// The stream's input becomes exactly these n bytes, then the end of input; the caller keeps them.
void bsetinput(bstream *stream, const void *data, int n);
// B_QUEUED: sends what the socket takes now without waiting. 1 when all is out, 0 when the rest
// must wait until the descriptor is writable, -1 on a failure (the write error is marked).
int bdrain(bstream *stream);

#ifdef __cplusplus
}
#endif

#endif
