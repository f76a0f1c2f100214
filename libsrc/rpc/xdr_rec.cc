// Record marking over a byte pipe, with optional per-fragment scrambling of the payload.
#include "rpc/xdr_rec.h"

#include <arpa/inet.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>

extern "C" {
int QORRPC__xdr_crypt = 0;
// A linear congruential step with a prime modulus; any process that scrambles uses these.
uint32_t QORRPC__xdr_crypt_multiplier = 1103515245u;
uint32_t QORRPC__xdr_crypt_addend = 12345u;
uint32_t QORRPC__xdr_crypt_modulus = 2147483647u;
uint32_t QORRPC__xdr_crypt_mask = 0x5A3C96E1u;
}

namespace {

struct RecordStream {
  void *handle;
  char *allocation;
  u_int send_size;
  u_int receive_size;

  QORRPC_xdrrec_io write_callback;
  char *out_allocation;    // the output buffer; grows while one record's fragments gather
  size_t out_capacity;
  char *out_base;
  char *out_finger;
  char *out_boundary;
  char *frag_header;       // header slot of the fragment being filled
  bool frag_sent;          // the current record spans fragments, some perhaps already written
  bool out_scrambled;      // the fragment being filled carries a seed
  uint32_t out_key;

  QORRPC_xdrrec_io read_callback;
  char *in_base;
  char *in_finger;
  char *in_boundary;
  u_int receive_limit;     // the input buffer may grow to this while a long record is read
  size_t record_read;      // bytes received since the current record began, for that growth
  u_int frag_bytes_left;   // bytes of the current input fragment not yet consumed
  bool last_frag;
  // A record's first header has been read and the record not yet skipped past: the stream is
  // at a record boundary only when this is false and no header byte is held.
  bool in_record;
  // A fragment header (and seed) read in part: a read that fails half-way through a header
  // keeps what it had, so the stream never loses its place.
  char header_part[8];
  u_int header_have;
  bool in_scrambled;
  uint32_t in_key;
  bool input_broken;       // a malformed fragment header was read: nothing more can be trusted
};

RecordStream *state(XDR *xdrs) { return static_cast<RecordStream *>(xdrs->x_private); }

uint32_t next_key(uint32_t key) {
  uint32_t step = key * QORRPC__xdr_crypt_multiplier + QORRPC__xdr_crypt_addend;
  return QORRPC__xdr_crypt_modulus != 0 ? step % QORRPC__xdr_crypt_modulus : step;
}

void apply_key_stream(char *data, size_t length, uint32_t *key) {
  uint32_t k = *key;
  for (size_t i = 0; i < length; ++i) {
    data[i] = static_cast<char>(static_cast<unsigned char>(data[i]) ^ (k & 0xFFu));
    k = next_key(k);
  }
  *key = k;
}

// Output: the key stream over bytes of a fragment being closed, continuing the output key.
void crypt_data(RecordStream *rs, char *data, size_t length) {
  apply_key_stream(data, length, &rs->out_key);
}

// Input: the same key stream continuing the input key; clear fragments pass untouched.
void decrypt_data(RecordStream *rs, char *data, size_t length) {
  if (rs->in_scrambled) apply_key_stream(data, length, &rs->in_key);
}

// The clock alone would give two fragments of the same second the same key stream; a counter
// keeps every fragment's seed fresh. Receivers only read the seed, so its origin is free.
uint32_t make_crypt_code() {
  static uint32_t fragments_started = 0;
  ++fragments_started;
  return (static_cast<uint32_t>(time(nullptr)) ^ QORRPC__xdr_crypt_mask) +
         fragments_started * 0x9E3779B9u;
}

void store_be32(char *where, uint32_t value) {
  uint32_t unit = htonl(value);
  memcpy(where, &unit, 4);
}

uint32_t load_be32(const char *where) {
  uint32_t unit;
  memcpy(&unit, where, 4);
  return ntohl(unit);
}

// Opens a fragment at `at`: header slot, then the seed word when scrambling.
void start_fragment(RecordStream *rs, char *at) {
  rs->frag_header = at;
  rs->out_finger = at + 4;
  rs->out_scrambled = QORRPC__xdr_crypt != 0;
  if (rs->out_scrambled) {
    rs->out_key = make_crypt_code();
    store_be32(rs->out_finger, rs->out_key);
    rs->out_finger += 4;
  }
}

void close_fragment(RecordStream *rs, bool end_of_record) {
  uint32_t length = static_cast<uint32_t>(rs->out_finger - rs->frag_header - 4);
  uint32_t header = length;
  if (end_of_record) header |= QORRPC_LAST_FRAG;
  if (rs->out_scrambled) {
    header |= QORRPC_SCRAMBLED_FRAG;
    char *payload = rs->frag_header + 8;
    crypt_data(rs, payload, static_cast<size_t>(rs->out_finger - payload));
  }
  store_be32(rs->frag_header, header);
}

// Hands everything gathered to the write callback and starts over at the buffer's start.
bool write_gathered(RecordStream *rs) {
  int length = static_cast<int>(rs->out_finger - rs->out_base);
  bool written = rs->write_callback(rs->handle, rs->out_base, length) == length;
  rs->out_boundary = rs->out_base + rs->send_size;
  start_fragment(rs, rs->out_base);
  return written;
}

bool flush_out(RecordStream *rs, bool end_of_record) {
  close_fragment(rs, end_of_record);
  return write_gathered(rs);
}

// Bytes of one record gathered before the writer hands them on: a reply of several fragments
// leaves in one write (and one system call), a huge one in pieces of about this size.
constexpr size_t kGatherLimit = 256 * 1024;

// Room for `needed` bytes in the output buffer, keeping its contents; false when memory is short.
bool reserve_out(RecordStream *rs, size_t needed) {
  if (needed <= rs->out_capacity) return true;
  size_t capacity = std::max(needed, rs->out_capacity * 2);
  char *grown = static_cast<char *>(realloc(rs->out_allocation, capacity));
  if (grown == nullptr) return false;
  rs->out_finger = grown + (rs->out_finger - rs->out_base);
  rs->out_boundary = grown + (rs->out_boundary - rs->out_base);
  rs->frag_header = grown + (rs->frag_header - rs->out_base);
  rs->out_allocation = rs->out_base = grown;
  rs->out_capacity = capacity;
  return true;
}

// The fragment being filled is full and the record goes on: the fragment is closed and the next
// one opens right behind it, so the record's fragments leave together at its end. Fragments
// keep the size the buffer size gives them, wherever they sit in the buffer.
bool next_fragment(RecordStream *rs) {
  rs->frag_sent = true;
  close_fragment(rs, false);
  size_t gathered = static_cast<size_t>(rs->out_finger - rs->out_base);
  size_t needed = gathered + rs->send_size;
  if (needed <= std::max<size_t>(kGatherLimit, rs->send_size) && reserve_out(rs, needed)) {
    char *at = rs->out_finger;
    rs->out_boundary = at + rs->send_size;
    start_fragment(rs, at);
    return true;
  }
  return write_gathered(rs);
}

// The input buffer is empty: a record longer than the buffer lets it grow once to the
// receive limit, so a large reply takes a few large reads instead of many small ones.
void grow_input_buf(RecordStream *rs) {
  if (rs->receive_limit <= rs->receive_size || rs->record_read < rs->receive_size) return;
  char *allocation = static_cast<char *>(malloc(static_cast<size_t>(rs->receive_limit) + 4));
  if (allocation == nullptr) return;
  // Where the stream stood relative to a whole unit stays where it stood.
  size_t offset = reinterpret_cast<uintptr_t>(rs->in_boundary) % BYTES_PER_XDR_UNIT;
  char *aligned = allocation;
  size_t misalignment = reinterpret_cast<uintptr_t>(aligned) % BYTES_PER_XDR_UNIT;
  if (misalignment != 0) aligned += BYTES_PER_XDR_UNIT - misalignment;
  free(rs->allocation);
  rs->allocation = allocation;
  rs->in_base = aligned;
  rs->in_finger = rs->in_boundary = aligned + offset;
  rs->receive_size = rs->receive_limit;
}

bool fill_input_buf(RecordStream *rs) {
  grow_input_buf(rs);
  // Keep the previous boundary's alignment so whole units stay aligned in the buffer.
  size_t offset = reinterpret_cast<uintptr_t>(rs->in_boundary) % BYTES_PER_XDR_UNIT;
  char *where = rs->in_base + offset;
  int length = static_cast<int>(rs->receive_size - offset);
  int got = rs->read_callback(rs->handle, where, length);
  if (got <= 0 || got > length) return false;
  rs->in_finger = where;
  rs->in_boundary = where + got;
  rs->record_read += static_cast<size_t>(got);
  return true;
}

size_t buffered(const RecordStream *rs) {
  return static_cast<size_t>(rs->in_boundary - rs->in_finger);
}

// Completes the first `want` bytes of the fragment header being read.
bool take_header_bytes(RecordStream *rs, u_int want) {
  while (rs->header_have < want) {
    if (buffered(rs) == 0 && !fill_input_buf(rs)) return false;
    size_t step = std::min<size_t>(buffered(rs), want - rs->header_have);
    memcpy(rs->header_part + rs->header_have, rs->in_finger, step);
    rs->in_finger += step;
    rs->header_have += static_cast<u_int>(step);
  }
  return true;
}

bool set_input_fragment(RecordStream *rs) {
  if (rs->input_broken) return false;
  if (!take_header_bytes(rs, 4)) return false;
  uint32_t header = load_be32(rs->header_part);
  u_int length = header & ~QORRPC_LAST_FRAG;
  bool scrambled = (header & QORRPC_SCRAMBLED_FRAG) != 0;
  if (scrambled) {
    length = header & 0x3FFFFFFFu;
    // The seed is counted in the length; a shorter fragment is malformed, and as the record's
    // boundaries are lost with it, the stream reads nothing more.
    if (length < 4) {
      rs->frag_bytes_left = 0;
      rs->header_have = 0;
      rs->input_broken = true;
      return false;
    }
    if (!take_header_bytes(rs, 8)) return false;
    rs->in_key = load_be32(rs->header_part + 4);
    length -= 4;
  }
  rs->header_have = 0;
  rs->in_scrambled = scrambled;
  rs->last_frag = (header & QORRPC_LAST_FRAG) != 0;
  rs->frag_bytes_left = length;
  rs->in_record = true;
  return true;
}

// Every byte taken is counted off the fragment as it is taken, so a read that fails part-way
// leaves the stream knowing exactly what of the record is still to come.
bool_t xdrrec_getbytes(XDR *xdrs, char *address, u_int length) {
  RecordStream *rs = state(xdrs);
  if (rs->input_broken) return FALSE;
  while (length > 0) {
    if (rs->frag_bytes_left == 0) {
      if (rs->in_record && rs->last_frag) return FALSE;
      if (!set_input_fragment(rs)) return FALSE;
      continue;
    }
    if (buffered(rs) == 0 && !fill_input_buf(rs)) return FALSE;
    u_int step = static_cast<u_int>(
        std::min<size_t>(std::min(length, rs->frag_bytes_left), buffered(rs)));
    memcpy(address, rs->in_finger, step);
    decrypt_data(rs, address, step);
    rs->in_finger += step;
    rs->frag_bytes_left -= step;
    address += step;
    length -= step;
  }
  return TRUE;
}

// Reads up to the end of the current record, if the stream is inside one (a header begun counts).
bool finish_record(RecordStream *rs) {
  if (rs->input_broken) return false;
  if (!rs->in_record && rs->header_have == 0) return true;
  for (;;) {
    while (rs->frag_bytes_left > 0) {
      if (buffered(rs) == 0 && !fill_input_buf(rs)) return false;
      size_t step = std::min<size_t>(buffered(rs), rs->frag_bytes_left);
      rs->in_finger += step;
      rs->frag_bytes_left -= static_cast<u_int>(step);
    }
    if (rs->in_record && rs->last_frag && rs->header_have == 0) return true;
    if (!set_input_fragment(rs)) return false;
  }
}

bool_t xdrrec_getlong(XDR *xdrs, long *lp) {
  RecordStream *rs = state(xdrs);
  if (!rs->in_scrambled && rs->frag_bytes_left >= 4 && rs->in_boundary - rs->in_finger >= 4) {
    *lp = static_cast<long>(static_cast<int32_t>(load_be32(rs->in_finger)));
    rs->in_finger += 4;
    rs->frag_bytes_left -= 4;
    return TRUE;
  }
  char word[4];
  if (!xdrrec_getbytes(xdrs, word, 4)) return FALSE;
  *lp = static_cast<long>(static_cast<int32_t>(load_be32(word)));
  return TRUE;
}

bool_t xdrrec_putlong(XDR *xdrs, const long *lp) {
  RecordStream *rs = state(xdrs);
  if (rs->out_boundary - rs->out_finger < 4) {
    if (!next_fragment(rs)) return FALSE;
  }
  store_be32(rs->out_finger, static_cast<uint32_t>(*lp));
  rs->out_finger += 4;
  return TRUE;
}

bool_t xdrrec_putbytes(XDR *xdrs, const char *address, u_int length) {
  RecordStream *rs = state(xdrs);
  while (length > 0) {
    size_t room = static_cast<size_t>(rs->out_boundary - rs->out_finger);
    size_t step = std::min<size_t>(room, length);
    memcpy(rs->out_finger, address, step);
    rs->out_finger += step;
    address += step;
    length -= static_cast<u_int>(step);
    if (rs->out_finger == rs->out_boundary && length > 0) {
      if (!next_fragment(rs)) return FALSE;
    }
  }
  return TRUE;
}

// Socket transports have no file position.
u_int xdrrec_getpos(XDR *) { return static_cast<u_int>(-1); }
bool_t xdrrec_setpos(XDR *, u_int) { return FALSE; }

int32_t *xdrrec_inline(XDR *xdrs, u_int length) {
  RecordStream *rs = state(xdrs);
  char *at = nullptr;
  if (xdrs->x_op == XDR_ENCODE) {
    if (static_cast<size_t>(rs->out_boundary - rs->out_finger) >= length) {
      at = rs->out_finger;
      if (reinterpret_cast<uintptr_t>(at) % 4 != 0) return nullptr;
      rs->out_finger += length;
    }
  } else if (xdrs->x_op == XDR_DECODE) {
    if (!rs->in_scrambled && length <= rs->frag_bytes_left &&
        static_cast<size_t>(rs->in_boundary - rs->in_finger) >= length) {
      at = rs->in_finger;
      if (reinterpret_cast<uintptr_t>(at) % 4 != 0) return nullptr;
      rs->in_finger += length;
      rs->frag_bytes_left -= length;
    }
  }
  return reinterpret_cast<int32_t *>(at);
}

void xdrrec_destroy(XDR *xdrs) {
  RecordStream *rs = state(xdrs);
  if (rs == nullptr) return;
  free(rs->allocation);
  free(rs->out_allocation);
  free(rs);
  xdrs->x_private = nullptr;
}

}  // namespace

extern "C" {

const struct xdr_ops QORRPC_xdrrec_ops = {xdrrec_getlong, xdrrec_putlong, xdrrec_getbytes, xdrrec_putbytes,
                                          xdrrec_getpos,  xdrrec_setpos,  xdrrec_inline,   xdrrec_destroy};

u_int fix_buf_size(u_int size) {
  if (size < 100) return 4000;
  // A size from the settings such as -1 must not round up past 32 bits to 0.
  uint64_t rounded = RNDUP(static_cast<uint64_t>(size));
  return rounded > UINT32_MAX ? static_cast<u_int>(UINT32_MAX & ~3u) : static_cast<u_int>(rounded);
}

void QORRPC_xdrrec_create(XDR *xdrs, u_int send_size, u_int receive_size, void *handle,
                          QORRPC_xdrrec_io read_callback, QORRPC_xdrrec_io write_callback) {
  xdrs->x_ops = &QORRPC_xdrrec_ops;
  xdrs->x_public = nullptr;
  xdrs->x_base = nullptr;
  xdrs->x_handy = 0;
  xdrs->x_private = nullptr;
  // The sizes come from settings; keep them to what an int-sized callback length can carry.
  send_size = std::min<u_int>(fix_buf_size(send_size), 1u << 30);
  receive_size = std::min<u_int>(fix_buf_size(receive_size), 1u << 30);
  RecordStream *rs = static_cast<RecordStream *>(calloc(1, sizeof(RecordStream)));
  if (rs == nullptr) return;
  rs->allocation = static_cast<char *>(malloc(static_cast<size_t>(receive_size) + 4));
  rs->out_allocation = static_cast<char *>(malloc(send_size));
  if (rs->allocation == nullptr || rs->out_allocation == nullptr) {
    free(rs->allocation);
    free(rs->out_allocation);
    free(rs);
    return;
  }
  rs->out_capacity = send_size;
  char *aligned = rs->allocation;
  size_t misalignment = reinterpret_cast<uintptr_t>(aligned) % BYTES_PER_XDR_UNIT;
  if (misalignment != 0) aligned += BYTES_PER_XDR_UNIT - misalignment;
  rs->handle = handle;
  rs->send_size = send_size;
  rs->receive_size = receive_size;
  rs->write_callback = write_callback;
  rs->out_base = rs->out_allocation;
  rs->out_boundary = rs->out_base + send_size;
  start_fragment(rs, rs->out_base);
  rs->read_callback = read_callback;
  rs->in_base = aligned;
  rs->in_finger = rs->in_base;
  rs->in_boundary = rs->in_base;
  rs->receive_limit = receive_size;
  rs->frag_bytes_left = 0;
  rs->last_frag = false;
  rs->in_record = false;
  xdrs->x_private = rs;
}

bool_t QORRPC_xdrrec_endofrecord(XDR *xdrs, bool_t send_now) {
  RecordStream *rs = state(xdrs);
  if (rs == nullptr) return FALSE;
  size_t room = static_cast<size_t>(rs->out_boundary - rs->out_finger);
  size_t needed = QORRPC__xdr_crypt != 0 ? 8 : 4;
  if (!send_now && !rs->frag_sent && room > needed) {
    close_fragment(rs, true);
    start_fragment(rs, rs->out_finger);
    return TRUE;
  }
  rs->frag_sent = false;
  return flush_out(rs, true) ? TRUE : FALSE;
}

bool_t QORRPC_xdrrec_flush(XDR *xdrs) {
  RecordStream *rs = state(xdrs);
  if (rs == nullptr) return FALSE;
  // The fragment being filled holds nothing yet; what lies before it are whole records.
  int length = static_cast<int>(rs->frag_header - rs->out_base);
  if (length == 0) return TRUE;
  bool written = rs->write_callback(rs->handle, rs->out_base, length) == length;
  rs->out_boundary = rs->out_base + rs->send_size;
  start_fragment(rs, rs->out_base);
  return written ? TRUE : FALSE;
}

bool_t QORRPC_xdrrec_skiprecord(XDR *xdrs) {
  RecordStream *rs = state(xdrs);
  if (rs == nullptr || !finish_record(rs)) return FALSE;
  // At a true boundary now: the next read starts a record with its first header, and a second
  // skip before it reads nothing (the record after is never taken for the rest of this one).
  rs->in_record = false;
  rs->last_frag = false;
  rs->frag_bytes_left = 0;
  rs->record_read = buffered(rs);
  return TRUE;
}

bool_t QORRPC_xdrrec_eof(XDR *xdrs) {
  RecordStream *rs = state(xdrs);
  if (rs == nullptr || !finish_record(rs)) return TRUE;
  return buffered(rs) == 0 ? TRUE : FALSE;
}

bool_t QORRPC_xdrrec_input_broken(XDR *xdrs) {
  RecordStream *rs = state(xdrs);
  return rs == nullptr || rs->input_broken ? TRUE : FALSE;
}

u_int QORRPC_xdrrec_remaining(XDR *xdrs) {
  RecordStream *rs = state(xdrs);
  if (rs == nullptr) return 0;
  return rs->in_record && rs->last_frag ? rs->frag_bytes_left : LASTUNSIGNED;
}

void QORRPC_xdrrec_set_receive_limit(XDR *xdrs, u_int limit) {
  RecordStream *rs = state(xdrs);
  if (rs == nullptr) return;
  rs->receive_limit = std::min<u_int>(fix_buf_size(limit), 1u << 30);
}

}  // extern "C"
