// The memory stream: XDR over a caller's buffer of fixed size; and the sizing stream, which
// writes nothing and only counts.
#include <arpa/inet.h>
#include <stdint.h>
#include <string.h>

#include "rpc/xdr.h"

namespace {

// A failed move leaves nothing to read or write, so a later smaller request fails as well.
bool take(XDR *xdrs, u_int length) {
  // Comparing before subtracting keeps the unsigned count from wrapping: 3 bytes left less 4 would
  // become 4294967295.
  if (xdrs->x_handy < length) {
    xdrs->x_handy = 0;
    return false;
  }
  xdrs->x_handy -= length;
  return true;
}

bool_t mem_getlong(XDR *xdrs, long *lp) {
  if (!take(xdrs, 4)) return FALSE;
  uint32_t unit;
  // The position may be unaligned, so the unit is copied out. Going through int32_t extends the
  // sign: FF FF FF FE gives -2 even where long has 64 bits.
  memcpy(&unit, xdrs->x_private, 4);
  *lp = static_cast<long>(static_cast<int32_t>(ntohl(unit)));
  xdrs->x_private = static_cast<char *>(xdrs->x_private) + 4;
  return TRUE;
}

bool_t mem_putlong(XDR *xdrs, const long *lp) {
  if (!take(xdrs, 4)) return FALSE;
  uint32_t unit = htonl(static_cast<uint32_t>(*lp));
  memcpy(xdrs->x_private, &unit, 4);
  xdrs->x_private = static_cast<char *>(xdrs->x_private) + 4;
  return TRUE;
}

bool_t mem_getbytes(XDR *xdrs, char *address, u_int length) {
  if (!take(xdrs, length)) return FALSE;
  // A zero length may come with a NULL address, which memcpy does not allow even for no bytes.
  if (length > 0) memcpy(address, xdrs->x_private, length);
  xdrs->x_private = static_cast<char *>(xdrs->x_private) + length;
  return TRUE;
}

bool_t mem_putbytes(XDR *xdrs, const char *address, u_int length) {
  if (!take(xdrs, length)) return FALSE;
  if (length > 0) memcpy(xdrs->x_private, address, length);
  xdrs->x_private = static_cast<char *>(xdrs->x_private) + length;
  return TRUE;
}

u_int mem_getpos(XDR *xdrs) {
  return static_cast<u_int>(static_cast<char *>(xdrs->x_private) - xdrs->x_base);
}

bool_t mem_setpos(XDR *xdrs, u_int position) {
  char *current = static_cast<char *>(xdrs->x_private);
  // The end is not stored but worked out from the position and the bytes left, so every move must
  // change both. At offset 4 with 12 left the end is 16: position 10 leaves 6, position 16 is
  // accepted and leaves 0, and 17 is refused.
  char *end = current + xdrs->x_handy;
  if (position > static_cast<u_int>(end - xdrs->x_base)) return FALSE;
  char *target = xdrs->x_base + position;
  xdrs->x_private = target;
  xdrs->x_handy = static_cast<u_int>(end - target);
  return TRUE;
}

// Only aligned positions are handed out: callers read the words through int32_t pointers.
int32_t *mem_inline(XDR *xdrs, u_int length) {
  char *current = static_cast<char *>(xdrs->x_private);
  // Unlike take, a refusal here keeps x_handy, so the caller can still move the same data unit by
  // unit.
  if (xdrs->x_handy < length || reinterpret_cast<uintptr_t>(current) % 4 != 0) return nullptr;
  xdrs->x_handy -= length;
  xdrs->x_private = current + length;
  return reinterpret_cast<int32_t *>(current);
}

// The buffer belongs to the caller, so there is nothing to release; the sizing stream shares this
// routine.
void mem_destroy(XDR *) {}

bool_t size_getlong(XDR *, long *) { return FALSE; }
// Here x_handy counts up from zero, where the memory stream counts it down.
bool_t size_putlong(XDR *xdrs, const long *) {
  xdrs->x_handy += BYTES_PER_XDR_UNIT;
  return TRUE;
}
bool_t size_getbytes(XDR *, char *, u_int) { return FALSE; }
bool_t size_putbytes(XDR *xdrs, const char *, u_int length) {
  xdrs->x_handy += length;
  return TRUE;
}
u_int size_getpos(XDR *xdrs) { return xdrs->x_handy; }
bool_t size_setpos(XDR *, u_int) { return FALSE; }
// With no window to write into, encoders must go through the put routines, where their bytes are
// counted.
int32_t *size_inline(XDR *, u_int) { return nullptr; }

}  // namespace

// The entries are matched by position, so they must follow the member order of xdr_ops.
extern "C" const struct xdr_ops QORRPC_xdrmem_ops = {
    mem_getlong, mem_putlong, mem_getbytes, mem_putbytes,
    mem_getpos,  mem_setpos,  mem_inline,   mem_destroy,
};

extern "C" void QORRPC_xdrmem_create(XDR *xdrs, char *buffer, u_int size, enum xdr_op op) {
  xdrs->x_op = op;
  xdrs->x_ops = &QORRPC_xdrmem_ops;
  xdrs->x_public = nullptr;
  xdrs->x_private = buffer;
  xdrs->x_base = buffer;
  xdrs->x_handy = size;
}

extern "C" const struct xdr_ops QORRPC_xdrsizing_ops = {
    size_getlong, size_putlong, size_getbytes, size_putbytes,
    size_getpos,  size_setpos,  size_inline,   mem_destroy,
};

extern "C" void QORRPC_xdrsizing_create(XDR *xdrs) {
  // Clearing comes first because it also wipes x_ops; it starts the byte count at zero.
  memset(xdrs, 0, sizeof *xdrs);
  xdrs->x_op = XDR_ENCODE;
  xdrs->x_ops = &QORRPC_xdrsizing_ops;
}
