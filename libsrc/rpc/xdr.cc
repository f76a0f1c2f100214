// XDR primitive and composite routines: one routine per type, direction taken from the stream.
#include "rpc/xdr.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "rpc/xdr_rec.h"

namespace {

// Fresh buffers grow in steps of this size as data really arrives, so a count sent by a peer
// never decides alone how much is allocated.
constexpr size_t kGrowthStep = 64 * 1024;

// Source of the zero bytes that fill opaque data up to a whole unit; at most 3 are sent at once.
const char kZeroPad[BYTES_PER_XDR_UNIT] = {0, 0, 0, 0};

bool skip_padding(XDR *xdrs, u_int count) {
  // The outer remainder turns a pad of 4 into 0: count 5 gives 4 - 1 = 3, while count 8 gives 4 -
  // 0 = 4 and then 0.
  u_int pad = (BYTES_PER_XDR_UNIT - count % BYTES_PER_XDR_UNIT) % BYTES_PER_XDR_UNIT;
  if (pad == 0) return true;
  // The padding is read and dropped; its content is not checked to be zero.
  char scratch[BYTES_PER_XDR_UNIT];
  return XDR_GETBYTES(xdrs, scratch, pad);
}

// Reads length bytes (and their padding) into a new malloc'd buffer followed by extra zero bytes.
char *decode_fresh(XDR *xdrs, u_int length, size_t extra) {
  // Refuses a length larger than what the stream can still deliver. When the stream cannot tell,
  // the bound is LASTUNSIGNED and this passes, leaving the stepwise growth below as the limit.
  if (length > QORRPC_xdr_remaining(xdrs)) return nullptr;
  size_t capacity = std::min<size_t>(length, kGrowthStep);
  char *buffer = static_cast<char *>(malloc(capacity + extra));
  if (buffer == nullptr) return nullptr;
  size_t received = 0;
  while (received < length) {
    if (received == capacity) {
      // Doubles up to the exact length. For 200000 bytes the capacity goes 65536, 131072, 200000
      // and the reads are 65536, 65536 and 68928 bytes.
      capacity = std::min<size_t>(length, capacity * 2);
      char *grown = static_cast<char *>(realloc(buffer, capacity + extra));
      if (grown == nullptr) {
        free(buffer);
        return nullptr;
      }
      buffer = grown;
    }
    u_int step = static_cast<u_int>(capacity - received);
    if (!XDR_GETBYTES(xdrs, buffer + received, step)) {
      free(buffer);
      return nullptr;
    }
    received += step;
  }
  // capacity equals length by now, so the extra bytes reserved in each allocation begin right
  // here. The string decoder uses one as its terminator.
  memset(buffer + length, 0, extra);
  if (!skip_padding(xdrs, length)) {
    free(buffer);
    return nullptr;
  }
  return buffer;
}

// Takes the value by copy so that callers can pass an expression, while XDR_PUTLONG needs an
// address.
bool put_unit(XDR *xdrs, long value) { return XDR_PUTLONG(xdrs, &value); }

// The routines that move one 32-bit unit differ only in how a value becomes the unit sent and
// how a received unit becomes a value.
template <typename T, typename ToWire, typename FromWire>
bool_t xdr_unit(XDR *xdrs, T *value, ToWire to_wire, FromWire from_wire) {
  long unit;
  switch (xdrs->x_op) {
    case XDR_ENCODE:
      return put_unit(xdrs, to_wire(*value));
    case XDR_DECODE:
      if (!XDR_GETLONG(xdrs, &unit)) return FALSE;
      *value = from_wire(unit);
      return TRUE;
    // A single unit owns no memory, so freeing succeeds without touching the value or the stream.
    case XDR_FREE:
      return TRUE;
  }
  return FALSE;
}

// Answers every request with failure: the free direction never touches the stream.
bool_t fail_getlong(XDR *, long *) { return FALSE; }
bool_t fail_putlong(XDR *, const long *) { return FALSE; }
bool_t fail_getbytes(XDR *, char *, u_int) { return FALSE; }
bool_t fail_putbytes(XDR *, const char *, u_int) { return FALSE; }
u_int fail_getpos(XDR *) { return 0; }
bool_t fail_setpos(XDR *, u_int) { return FALSE; }
int32_t *fail_inline(XDR *, u_int) { return nullptr; }
void fail_destroy(XDR *) {}
// The entries are positional and must follow the member order of struct xdr_ops.
const struct xdr_ops kFreeOps = {fail_getlong, fail_putlong, fail_getbytes, fail_putbytes,
                                 fail_getpos,  fail_setpos,  fail_inline,   fail_destroy};

}  // namespace

extern "C" {

// Identifies the stream kind by its operations table. LASTUNSIGNED stands for an unknown amount,
// not a real bound, and xdr_array tests for it explicitly.
u_int QORRPC_xdr_remaining(XDR *xdrs) {
  if (xdrs->x_ops == &QORRPC_xdrmem_ops) return xdrs->x_handy;
  if (xdrs->x_ops == &QORRPC_xdrrec_ops) return QORRPC_xdrrec_remaining(xdrs);
  return LASTUNSIGNED;
}

bool_t QORRPC_xdr_void(XDR *, void *) { return TRUE; }

bool_t QORRPC_xdr_int(XDR *xdrs, int *ip) {
  return xdr_unit(xdrs, ip, [](int v) { return static_cast<long>(v); },
                  [](long unit) { return static_cast<int>(unit); });
}

bool_t QORRPC_xdr_u_int(XDR *xdrs, u_int *up) {
  // Goes through int32_t so the long holds the sign-extended form: 4294967295 is passed on as -1.
  // Decoding masks back through uint32_t and gives 4294967295 again.
  return xdr_unit(xdrs, up, [](u_int v) { return static_cast<long>(static_cast<int32_t>(v)); },
                  [](long unit) { return static_cast<u_int>(static_cast<uint32_t>(unit)); });
}

bool_t QORRPC_xdr_long(XDR *xdrs, long *lp) {
  long unit;
  switch (xdrs->x_op) {
    case XDR_ENCODE:
      // Accept what fits in 32 bits read either way (a 32-bit unsigned value held in a long
      // crosses unchanged); refuse the rest instead of cutting it.
      if (*lp < INT32_MIN || *lp > static_cast<long>(UINT32_MAX)) return FALSE;
      return put_unit(xdrs, *lp);
    case XDR_DECODE:
      if (!XDR_GETLONG(xdrs, &unit)) return FALSE;
      *lp = unit;
      return TRUE;
    case XDR_FREE:
      return TRUE;
  }
  return FALSE;
}

bool_t QORRPC_xdr_u_long(XDR *xdrs, u_long *ulp) {
  long unit;
  switch (xdrs->x_op) {
    case XDR_ENCODE: {
      u_long value = *ulp;
      // A negative 32-bit value stored sign-extended in an unsigned long is still 32 bits.
      bool fits = value <= UINT32_MAX || value >= static_cast<u_long>(static_cast<long>(INT32_MIN));
      // With a 64-bit long, 0x100000000 is refused, while 0xFFFFFFFFFFFFFFFF passes and goes out
      // as 0xFFFFFFFF. The latter decodes as 4294967295, because decoding never sign-extends.
      if (!fits) return FALSE;
      return put_unit(xdrs, static_cast<long>(static_cast<int32_t>(static_cast<uint32_t>(value))));
    }
    case XDR_DECODE:
      if (!XDR_GETLONG(xdrs, &unit)) return FALSE;
      *ulp = static_cast<u_long>(static_cast<uint32_t>(unit));
      return TRUE;
    case XDR_FREE:
      return TRUE;
  }
  return FALSE;
}

bool_t QORRPC_xdr_short(XDR *xdrs, short *sp) {
  return xdr_unit(xdrs, sp, [](short v) { return static_cast<long>(v); },
                  [](long unit) { return static_cast<short>(unit); });
}

bool_t QORRPC_xdr_u_short(XDR *xdrs, u_short *usp) {
  // A received unit keeps only its low 16 bits, with no range check: 65537 decodes as 1.
  return xdr_unit(xdrs, usp, [](u_short v) { return static_cast<long>(v); },
                  [](long unit) { return static_cast<u_short>(unit); });
}

// Both char kinds widen without sign, as on the platform where the protocol was born.
bool_t QORRPC_xdr_char(XDR *xdrs, char *cp) {
  // The step through unsigned char makes a char holding the byte 0xFF travel as 255 even where
  // char is signed.
  return xdr_unit(xdrs, cp, [](char v) { return static_cast<long>(static_cast<unsigned char>(v)); },
                  [](long unit) { return static_cast<char>(unit); });
}

bool_t QORRPC_xdr_u_char(XDR *xdrs, u_char *ucp) {
  return xdr_unit(xdrs, ucp, [](u_char v) { return static_cast<long>(v); },
                  [](long unit) { return static_cast<u_char>(unit); });
}

bool_t QORRPC_xdr_bool(XDR *xdrs, bool_t *bp) {
  // Any nonzero value counts as true on both sides, but 1 is what gets sent.
  return xdr_unit(xdrs, bp, [](bool_t v) { return v ? 1L : 0L; },
                  [](long unit) { return unit != 0 ? TRUE : FALSE; });
}

bool_t QORRPC_xdr_enum(XDR *xdrs, enum_t *ep) {
  return xdr_unit(xdrs, ep, [](enum_t v) { return static_cast<long>(v); },
                  [](long unit) { return static_cast<enum_t>(unit); });
}

bool_t QORRPC_xdr_float(XDR *xdrs, float *fp) {
  static_assert(sizeof(float) == 4, "IEEE single precision expected");
  return xdr_unit(
      xdrs, fp,
      [](float v) {
        uint32_t bits;
        // memcpy moves the bit pattern without a numeric conversion: 1.0f travels as 0x3F800000. A
        // plain cast would send the integer 1.
        memcpy(&bits, &v, 4);
        return static_cast<long>(static_cast<int32_t>(bits));
      },
      [](long unit) {
        uint32_t bits = static_cast<uint32_t>(unit);
        float v;
        memcpy(&v, &bits, 4);
        return v;
      });
}

bool_t QORRPC_xdr_double(XDR *xdrs, double *dp) {
  static_assert(sizeof(double) == 8, "IEEE double precision expected");
  uint64_t bits;
  long high, low;
  switch (xdrs->x_op) {
    case XDR_ENCODE:
      memcpy(&bits, dp, 8);
      // The high half goes first whatever the host byte order: 1.0 is sent as 0x3FF00000 followed
      // by 0.
      return put_unit(xdrs, static_cast<int32_t>(static_cast<uint32_t>(bits >> 32))) &&
             put_unit(xdrs, static_cast<int32_t>(static_cast<uint32_t>(bits)));
    case XDR_DECODE:
      if (!XDR_GETLONG(xdrs, &high) || !XDR_GETLONG(xdrs, &low)) return FALSE;
      // Each half passes through uint32_t; otherwise a low half with its top bit set would
      // sign-extend and overwrite the high half.
      bits = (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) |
             static_cast<uint32_t>(low);
      memcpy(dp, &bits, 8);
      return TRUE;
    case XDR_FREE:
      return TRUE;
  }
  return FALSE;
}

bool_t QORRPC_xdr_opaque(XDR *xdrs, char *buffer, u_int count) {
  // Returns before the buffer is looked at, so a null buffer is fine for zero bytes.
  if (count == 0) return TRUE;
  u_int pad = (BYTES_PER_XDR_UNIT - count % BYTES_PER_XDR_UNIT) % BYTES_PER_XDR_UNIT;
  switch (xdrs->x_op) {
    case XDR_ENCODE:
      if (!XDR_PUTBYTES(xdrs, buffer, count)) return FALSE;
      return pad == 0 || XDR_PUTBYTES(xdrs, kZeroPad, pad);
    case XDR_DECODE:
      if (!XDR_GETBYTES(xdrs, buffer, count)) return FALSE;
      return skip_padding(xdrs, count);
    case XDR_FREE:
      return TRUE;
  }
  return FALSE;
}

// Carries a length and then the data. A null *pp when decoding asks for a malloc'd buffer that the
// caller later frees; a non-null one is filled in place and must have room for maximum bytes.
bool_t QORRPC_xdr_bytes(XDR *xdrs, char **pp, u_int *sizep, u_int maximum) {
  if (xdrs->x_op == XDR_FREE) {
    free(*pp);
    *pp = nullptr;
    return TRUE;
  }
  u_int size = *sizep;
  if (!QORRPC_xdr_u_int(xdrs, &size)) return FALSE;
  // One test serves both directions: the caller's own size when encoding, the received one when
  // decoding.
  if (size > maximum) return FALSE;
  if (xdrs->x_op == XDR_ENCODE) {
    if (size > 0 && *pp == nullptr) return FALSE;
    return QORRPC_xdr_opaque(xdrs, *pp, size);
  }
  *sizep = size;
  // Leaves *pp as it was, so zero-length data may decode to a null pointer. Going on to allocate 0
  // bytes could yield null and look like a failure.
  if (size == 0) return TRUE;
  if (*pp != nullptr) return QORRPC_xdr_opaque(xdrs, *pp, size);
  *pp = decode_fresh(xdrs, size, 0);
  return *pp != nullptr;
}

// A caller's own buffer must have room for maximum + 1 bytes when decoding, because a terminator
// is written after the text.
bool_t QORRPC_xdr_string(XDR *xdrs, char **pp, u_int maximum) {
  if (xdrs->x_op == XDR_FREE) {
    free(*pp);
    *pp = nullptr;
    return TRUE;
  }
  if (xdrs->x_op == XDR_ENCODE) {
    if (*pp == nullptr) return FALSE;
    size_t length = strlen(*pp);
    // Compared as size_t, before the narrowing to u_int could shorten an oversized length.
    if (length > maximum) return FALSE;
    u_int size = static_cast<u_int>(length);
    return QORRPC_xdr_u_int(xdrs, &size) && QORRPC_xdr_opaque(xdrs, *pp, size);
  }
  u_int size;
  if (!QORRPC_xdr_u_int(xdrs, &size)) return FALSE;
  if (size > maximum) return FALSE;
  if (*pp != nullptr) {
    if (!QORRPC_xdr_opaque(xdrs, *pp, size)) return FALSE;
    (*pp)[size] = '\0';
    return TRUE;
  }
  *pp = decode_fresh(xdrs, size, 1);
  // An empty string still gets a one-byte buffer holding the terminator, so a successful decode
  // never leaves *pp null.
  return *pp != nullptr;
}

// Has the two-argument shape of an xdrproc_t, so strings can be passed where a routine is
// expected. No limit of its own applies beyond the range of the length.
bool_t QORRPC_xdr_wrapstring(XDR *xdrs, char **pp) { return QORRPC_xdr_string(xdrs, pp, LASTUNSIGNED); }

bool_t QORRPC_xdr_array(XDR *xdrs, char **pp, u_int *sizep, u_int maximum, u_int element_size,
                        xdrproc_t element_proc) {
  u_int count = *sizep;
  if (xdrs->x_op == XDR_FREE) {
    if (*pp == nullptr) return TRUE;
    bool_t ok = TRUE;
    for (u_int i = 0; i < count; ++i) {
      // Carries on after a failure so that the remaining elements are still released, and reports
      // it at the end.
      if (!element_proc(xdrs, *pp + static_cast<size_t>(i) * element_size)) ok = FALSE;
    }
    free(*pp);
    *pp = nullptr;
    return ok;
  }
  if (!QORRPC_xdr_u_int(xdrs, &count)) return FALSE;
  if (count > maximum) return FALSE;
  if (xdrs->x_op == XDR_ENCODE) {
    if (count > 0 && *pp == nullptr) return FALSE;
    for (u_int i = 0; i < count; ++i) {
      if (!element_proc(xdrs, *pp + static_cast<size_t>(i) * element_size)) return FALSE;
    }
    return TRUE;
  }
  *sizep = count;
  if (count == 0) return TRUE;
  if (*pp != nullptr) {
    // Decodes into the caller's array, which must have room for maximum elements. Pointers nested
    // in them must be null or valid, since the element routines may fill what they point to.
    for (u_int i = 0; i < count; ++i) {
      if (!element_proc(xdrs, *pp + static_cast<size_t>(i) * element_size)) return FALSE;
    }
    return TRUE;
  }
  // Every element takes at least one unit on the wire in any real protocol; with a known bound
  // a count beyond it is refused before allocating.
  if (element_size > 0 && count > QORRPC_xdr_remaining(xdrs) / BYTES_PER_XDR_UNIT &&
      QORRPC_xdr_remaining(xdrs) != LASTUNSIGNED) {
    // With 400 bytes left, for example, at most 100 elements are accepted.
    return FALSE;
  }
  size_t unit = element_size > 0 ? element_size : 1;
  // Starts with about 64 KiB of elements but at least one, however large. For 40000 elements of 4
  // bytes the capacity goes 16384, 32768, 40000.
  size_t capacity = std::min<size_t>(count, std::max<size_t>(1, kGrowthStep / unit));
  // Zeroed memory matters: element routines allocate for pointers they find null, and the cleanup
  // below must not free garbage.
  char *array = static_cast<char *>(calloc(capacity, unit));
  if (array == nullptr) return FALSE;
  u_int decoded = 0;
  bool_t ok = TRUE;
  while (decoded < count) {
    if (decoded == capacity) {
      size_t grown_capacity = std::min<size_t>(count, capacity * 2);
      char *grown = static_cast<char *>(realloc(array, grown_capacity * unit));
      if (grown == nullptr) {
        // A failed realloc leaves the old block valid, so the cleanup can still release the
        // elements decoded so far.
        ok = FALSE;
        break;
      }
      memset(grown + capacity * unit, 0, (grown_capacity - capacity) * unit);
      array = grown;
      capacity = grown_capacity;
    }
    if (!element_proc(xdrs, array + static_cast<size_t>(decoded) * element_size)) {
      ++decoded;  // the failed element may hold partial allocations
      ok = FALSE;
      break;
    }
    ++decoded;
  }
  if (!ok) {
    // A copy of the stream, so that switching to free mode does not change the direction the
    // caller's stream reports.
    XDR release = *xdrs;
    release.x_op = XDR_FREE;
    for (u_int i = 0; i < decoded && i < capacity; ++i) {
      element_proc(&release, array + static_cast<size_t>(i) * element_size);
    }
    free(array);
    *pp = nullptr;
    *sizep = 0;
    return FALSE;
  }
  *pp = array;
  return TRUE;
}

// The count is not sent, so both sides must agree on it. The storage belongs to the caller:
// freeing releases what the elements own, not base itself.
bool_t QORRPC_xdr_vector(XDR *xdrs, char *base, u_int count, u_int element_size,
                         xdrproc_t element_proc) {
  for (u_int i = 0; i < count; ++i) {
    if (!element_proc(xdrs, base + static_cast<size_t>(i) * element_size)) return FALSE;
  }
  return TRUE;
}

bool_t QORRPC_xdr_reference(XDR *xdrs, char **pp, u_int size, xdrproc_t proc) {
  char *object = *pp;
  if (object == nullptr) {
    switch (xdrs->x_op) {
      case XDR_FREE:
        return TRUE;
      case XDR_ENCODE:
        return FALSE;
      case XDR_DECODE:
        // Zeroed for the same reason as array elements; a size of 0 is raised to 1 so that null
        // can only mean out of memory.
        object = static_cast<char *>(calloc(1, size > 0 ? size : 1));
        if (object == nullptr) return FALSE;
        *pp = object;
        break;
    }
  }
  // *pp already points to a new object here, so if decoding fails midway the caller can release
  // the partial object with a free pass.
  bool_t ok = proc(xdrs, object);
  if (xdrs->x_op == XDR_FREE) {
    free(object);
    *pp = nullptr;
  }
  return ok;
}

// Sends a presence mark ahead of the object, which lets null cross the wire; xdr_reference alone
// refuses to encode null.
bool_t QORRPC_xdr_pointer(XDR *xdrs, char **pp, u_int size, xdrproc_t proc) {
  bool_t present = *pp != nullptr ? TRUE : FALSE;
  if (xdrs->x_op == XDR_FREE) {
    return present ? QORRPC_xdr_reference(xdrs, pp, size, proc) : TRUE;
  }
  // Encoding sends the mark computed from *pp; decoding replaces it with the peer's, which then
  // decides whether an object follows.
  if (!QORRPC_xdr_bool(xdrs, &present)) return FALSE;
  if (!present) {
    *pp = nullptr;
    return TRUE;
  }
  return QORRPC_xdr_reference(xdrs, pp, size, proc);
}

bool_t QORRPC_xdr_union(XDR *xdrs, enum_t *discriminant, char *union_body,
                        const struct xdr_discrim *choices, xdrproc_t default_proc) {
  // In the free direction this leaves the discriminant as stored, so the loop picks the arm that
  // was decoded and releases that one.
  if (!QORRPC_xdr_enum(xdrs, discriminant)) return FALSE;
  // The table ends at the first null routine, whatever its value, so 0 can still be an ordinary
  // discriminant.
  for (; choices != nullptr && choices->proc != NULL_xdrproc_t; ++choices) {
    if (choices->value == *discriminant) return choices->proc(xdrs, union_body);
  }
  return default_proc != NULL_xdrproc_t ? default_proc(xdrs, union_body) : FALSE;
}

// Releases what the object owns, not the object itself: for a string, pass the address of the char
// pointer, which is null afterwards.
void QORRPC_xdr_free(xdrproc_t proc, void *object) {
  XDR release;
  release.x_op = XDR_FREE;
  // A routine that tries to read or write during a free gets a failure instead of a call through
  // an unset table.
  release.x_ops = &kFreeOps;
  release.x_public = nullptr;
  release.x_private = nullptr;
  release.x_base = nullptr;
  release.x_handy = 0;
  proc(&release, object);
}

}  // extern "C"
