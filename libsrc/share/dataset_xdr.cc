// XDR forms of data sets, column and bind descriptions and rowsets, with a fast path for memory
// streams that moves a whole data set through one inline window.
#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "share/errors.h"
#include "share/wire.h"

namespace {

// ---- Byte sinks and sources ----
// The value code is written once against these; memory streams get a plain pointer window,
// other streams go through their operation table unit by unit.

inline void store_be32(unsigned char *p, uint32_t v) {
  // htonl puts the most significant byte first, so 1 is laid down as 00 00 00 01. The memcpy puts
  // no alignment demand on `p`.
  uint32_t unit = htonl(v);
  memcpy(p, &unit, 4);
}

// Built from single bytes, so the result does not depend on the host's byte order or on how `p` is
// aligned.
inline uint32_t load_be32(const unsigned char *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// XDR items fill whole four-byte units: 5 becomes 8, 8 stays 8 and 0 stays 0.
inline size_t padded(size_t n) { return (n + 3) & ~size_t{3}; }

// Writes with no bounds check. The caller must first have sized the data with column_size and
// reserved that many bytes, as encode_dataset does. The methods return true so that the encoding
// templates can treat this writer and StreamWriter alike.
struct WindowWriter {
  unsigned char *p;
  bool put32(uint32_t v) {
    store_be32(p, v);
    p += 4;
    return true;
  }
  // The last word is zeroed first and the value laid over its head: the padding costs one store.
  bool put_bytes(const void *bytes, size_t n) {
    size_t whole = padded(n);
    // For n = 5, `whole` is 8: bytes 4 to 7 are zeroed, then the copy covers bytes 0 to 4 and
    // leaves three zero bytes of padding. In the other order the store would wipe out byte 4.
    if (whole != n) store_be32(p + whole - 4, 0);
    // A zero-length LongValue may carry a null pointer, and memcpy must not be given one even for
    // zero bytes.
    if (n > 0) memcpy(p, bytes, n);
    p += whole;
    return true;
  }
};

// The same two operations through the stream's own routines. Here each unit can fail, for instance
// when room runs out, so callers must pass every result on.
struct StreamWriter {
  XDR *xdrs;
  bool put32(uint32_t v) {
    // Going through int32_t makes a unit with its top bit set a negative long: 0xFFFFFFFF becomes
    // -1, with the low 32 bits unchanged where long is wider.
    long unit = static_cast<int32_t>(v);
    return XDR_PUTLONG(xdrs, &unit);
  }
  bool put_bytes(const void *bytes, size_t n) {
    static const char zeros[4] = {0, 0, 0, 0};
    // The stream operation takes a u_int count, so a larger n would be cut short by the cast
    // below.
    if (n > UINT32_MAX) return false;
    if (n > 0 && !XDR_PUTBYTES(xdrs, static_cast<const char *>(bytes), static_cast<u_int>(n)))
      return false;
    // The padding is 0 to 3 bytes, so the four zeros suffice: n = 5 sends five bytes and then
    // three zeros.
    size_t pad = padded(n) - n;
    return pad == 0 || XDR_PUTBYTES(xdrs, zeros, static_cast<u_int>(pad));
  }
};

// Unlike the writer, this checks every read against `end`, since lengths and counts come from the
// data itself. `p` moves just past what was consumed, and decode_dataset uses it to reposition the
// stream.
struct WindowReader {
  const unsigned char *p;
  const unsigned char *end;
  size_t remaining() const { return static_cast<size_t>(end - p); }
  bool get32(uint32_t *v) {
    if (end - p < 4) return false;
    *v = load_be32(p);
    p += 4;
    return true;
  }
  // Takes no padding, so get_long_bytes can fetch one value in several pieces. Comparing n with
  // the bytes left, instead of forming p + n first, keeps a huge n from producing a pointer
  // outside the window.
  bool get_raw(void *to, size_t n) {
    if (remaining() < n) return false;
    if (n > 0) memcpy(to, p, n);
    p += n;
    return true;
  }
  bool skip(size_t n) {
    if (remaining() < n) return false;
    p += n;
    return true;
  }
  // The padding is stepped over and not stored, so `to` needs room for n bytes, not for padded(n).
  bool get_bytes(void *to, size_t n) { return get_raw(to, n) && skip(padded(n) - n); }
};

// Reads unit by unit from a stream that has no usable window. remaining() may be LASTUNSIGNED,
// which initial_budget treats as an unknown amount.
struct StreamReader {
  XDR *xdrs;
  size_t remaining() const { return QORRPC_xdr_remaining(xdrs); }
  bool get32(uint32_t *v) {
    long unit;
    if (!XDR_GETLONG(xdrs, &unit)) return false;
    *v = static_cast<uint32_t>(unit);
    return true;
  }
  bool get_raw(void *to, size_t n) {
    if (n > UINT32_MAX) return false;
    return n == 0 || XDR_GETBYTES(xdrs, static_cast<char *>(to), static_cast<u_int>(n));
  }
  // Meant for padding, which is at most 3 bytes; a request above the size of `pad` is refused
  // instead of being read in steps.
  bool skip(size_t n) {
    char pad[4];
    return n == 0 || (n <= sizeof pad && XDR_GETBYTES(xdrs, pad, static_cast<u_int>(n)));
  }
  bool get_bytes(void *to, size_t n) { return get_raw(to, n) && skip(padded(n) - n); }
};

// ---- Cell access (cells of received types may be unaligned, so always through memcpy) ----

template <typename T>
T load(const unsigned char *p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
void store(unsigned char *p, T v) {
  memcpy(p, &v, sizeof v);
}

// Sign extension: -1 leaves as 0xFFFFFFFF, and the reader gets -1 back by keeping the low 16 bits.
uint32_t widen16(int16_t v) { return static_cast<uint32_t>(static_cast<int32_t>(v)); }

// Length-prefix width of the variable types 18 to 23; 0 for every other type.
uns32 prefix_width(ctype_t ctype) {
  switch (ctype) {
    case QOR_C_VCHAR8: case QOR_C_VBIN8: return 1;
    case QOR_C_VCHAR16: case QOR_C_VBIN16: return 2;
    case QOR_C_VCHAR32: case QOR_C_VBIN32: return 4;
    default: return 0;
  }
}

// The prefix inside a cell is in host byte order, unlike the length on the wire. The default
// branch would also take width 0, so callers must rule that out first.
uint32_t read_prefix(const unsigned char *cell, uns32 width) {
  switch (width) {
    case 1: return cell[0];
    case 2: return load<uint16_t>(cell);
    default: return load<uint32_t>(cell);
  }
}

void write_prefix(unsigned char *cell, uns32 width, uint32_t length) {
  switch (width) {
    case 1: cell[0] = static_cast<unsigned char>(length); break;
    case 2: store<uint16_t>(cell, static_cast<uint16_t>(length)); break;
    default: store<uint32_t>(cell, length); break;
  }
}

// Strings and prefixed cells have the same wire form as long values: a length unit, the bytes, the
// padding. They are therefore announced as the long type, and a VCHAR16 column is decoded as a
// LONGCHAR column of LongValue cells. The tests are ranges, so they depend on the order of the
// type codes.
ctype_t type_as_sent(ctype_t ctype) {
  if (ctype >= QOR_C_STRING && ctype <= QOR_C_VCHAR32) return QOR_C_LONGCHAR;
  if (ctype >= QOR_C_VBIN8 && ctype <= QOR_C_VBIN32) return QOR_C_LONGBIN;
  return ctype;
}

// The size of a LongValue cell depends on the platform's pointer size, so a constant goes out in
// its place. The receiver takes the cell size of long types from its own type table, whatever is
// sent here.
uns32 length_as_sent(const Coldata &column) {
  return CType_IsLong(column.ctype) ? QOR_LONG_WIRE_LENGTH : column.element_length;
}

// ---- Encoding ----

// Wire bytes of every non-NULL cell of the column when they do not depend on the cell's contents.
bool fixed_value_size(const Coldata &column, size_t *size) {
  // These sizes must agree with what put_value writes, because WindowWriter trusts them: three
  // units for a date or time make 12 bytes, seven for a timestamp make 28. A CHAR cell of length 5
  // takes 8 bytes and sends no length of its own.
  switch (column.ctype) {
    case QOR_C_NONE: *size = 0; return true;
    case QOR_C_CHAR: case QOR_C_BINARY: *size = padded(column.element_length); return true;
    case QOR_C_BIT: case QOR_C_STINYINT: case QOR_C_SSHORT: case QOR_C_SLONG:
    case QOR_C_UTINYINT: case QOR_C_USHORT: case QOR_C_ULONG: case QOR_C_FLOAT:
      *size = 4; return true;
    case QOR_C_DOUBLE: *size = 8; return true;
    case QOR_C_DATE: case QOR_C_TIME: *size = 12; return true;
    case QOR_C_TIMESTAMP: *size = 28; return true;
    // The size depends on the contents, so the caller has to look at each cell.
    default: return false;
  }
}

// Wire bytes of one non-NULL cell's value, or false when the cell cannot be encoded.
bool value_size(const Coldata &column, const unsigned char *cell, size_t *size) {
  if (fixed_value_size(column, size)) return true;
  switch (column.ctype) {
    case QOR_C_LONGCHAR: case QOR_C_LONGBIN: {
      LongValue v = load<LongValue>(cell);
      // A length without bytes cannot be sent; a null pointer with length 0 is an ordinary empty
      // value.
      if (v.length > 0 && v.data == nullptr) return false;
      *size = 4 + padded(v.length);
      return true;
    }
    case QOR_C_STRING: {
      // The search stops at the end of the cell, so a string with no terminator counts as filling
      // the cell instead of being read past it.
      size_t length = strnlen(reinterpret_cast<const char *>(cell), column.element_length);
      if (length > (column.element_length & 0xFFFFu)) return false;
      *size = 4 + padded(length);
      return true;
    }
    default: {
      uns32 width = prefix_width(column.ctype);
      if (width == 0 || column.element_length < width) return false; // above 23 or malformed
      uint32_t length = read_prefix(cell, width);
      // The check on the width above keeps this subtraction from wrapping. A VCHAR16 cell of 10
      // bytes has a 2-byte prefix and so holds at most 8 bytes of value.
      if (length > column.element_length - width) return false;
      *size = 4 + padded(length);
      return true;
    }
  }
}


// Wire bytes of a whole column record, or false when some cell cannot be encoded.
bool column_size(const Coldata &column, unsigned rows, size_t *size) {
  // Sizing doubles as validation: encode_dataset lays out a window only after every column has
  // passed here.
  if (column.ctype < 0 || column.ctype > QOR_C_MAX) return false;
  if (rows > 0 && (column.data == nullptr || column.indicators == nullptr)) return false;
  // Two units for type and length, then one indicator per row. Three SLONG rows, one of them NULL,
  // come to 8 + 12 + 2 * 4 = 28 bytes.
  size_t total = 8 + size_t{rows} * 4;
  size_t each;
  if (fixed_value_size(column, &each)) {
    size_t values = 0;
    // The comparison adds 1 for each row whose indicator is 0. Any other indicator means that no
    // value follows.
    for (unsigned r = 0; r < rows; r++) values += column.indicators[r] == 0;
    total += values * each;
  } else if ((column.ctype == QOR_C_VCHAR32 || column.ctype == QOR_C_VBIN32) &&
             column.element_length >= 4) {
    // The agents' counted cells: a length word, then at most the rest of the cell.
    uns32 room = column.element_length - 4;
    // The cells are walked directly, which spares this common case the type dispatch of value_size
    // for every row.
    const unsigned char *cell = column.data;
    for (unsigned r = 0; r < rows; r++, cell += column.element_length) {
      if (column.indicators[r] != 0) continue;
      uint32_t length = load<uint32_t>(cell);
      if (length > room) return false;
      total += 4 + padded(length);
    }
  } else {
    for (unsigned r = 0; r < rows; r++) {
      if (column.indicators[r] != 0) continue;
      size_t value;
      if (!value_size(column, Dataset_Cell(&column, r), &value)) return false;
      total += value;
    }
  }
  *size = total;
  return true;
}

// Writes one non-NULL cell without its indicator. It repeats the checks of value_size because
// put_column on a plain stream and the cell routines come here without a sizing pass. Both must
// measure a cell alike, or a window would be filled to the wrong length.
template <typename W>
bool put_value(W &w, const Coldata &column, const unsigned char *cell) {
  switch (column.ctype) {
    case QOR_C_NONE: return true;
    case QOR_C_CHAR: case QOR_C_BINARY: return w.put_bytes(cell, column.element_length);
    // The raw byte goes out without sign extension: a signed -1 travels as 255, and get_value
    // restores it by storing the low byte.
    case QOR_C_BIT: case QOR_C_UTINYINT: case QOR_C_STINYINT: return w.put32(cell[0]);
    case QOR_C_SSHORT: return w.put32(widen16(load<int16_t>(cell)));
    case QOR_C_USHORT: return w.put32(load<uint16_t>(cell));
    // A float travels as its bit pattern, with no numeric conversion, so all three types share the
    // 32-bit load.
    case QOR_C_SLONG: case QOR_C_ULONG: case QOR_C_FLOAT: return w.put32(load<uint32_t>(cell));
    case QOR_C_DOUBLE: {
      // The high half goes first, as XDR orders a double: 1.0 is sent as 0x3FF00000 and then 0.
      uint64_t bits = load<uint64_t>(cell);
      return w.put32(static_cast<uint32_t>(bits >> 32)) && w.put32(static_cast<uint32_t>(bits));
    }
    case QOR_C_DATE: {
      DateCell d = load<DateCell>(cell);
      // The year is signed and needs sign extension; month and day are unsigned and widen by
      // themselves.
      return w.put32(widen16(d.year)) && w.put32(d.month) && w.put32(d.day);
    }
    case QOR_C_TIME: {
      TimeCell t = load<TimeCell>(cell);
      return w.put32(t.hour) && w.put32(t.minute) && w.put32(t.second);
    }
    case QOR_C_TIMESTAMP: {
      TimestampCell t = load<TimestampCell>(cell);
      return w.put32(widen16(t.year)) && w.put32(t.month) && w.put32(t.day) &&
             w.put32(t.hour) && w.put32(t.minute) && w.put32(t.second) && w.put32(t.fraction);
    }
    case QOR_C_LONGCHAR: case QOR_C_LONGBIN: {
      LongValue v = load<LongValue>(cell);
      if (v.length > 0 && v.data == nullptr) return false;
      return w.put32(v.length) && w.put_bytes(v.data, v.length);
    }
    case QOR_C_STRING: {
      size_t length = strnlen(reinterpret_cast<const char *>(cell), column.element_length);
      if (length > (column.element_length & 0xFFFFu)) return false;
      return w.put32(static_cast<uint32_t>(length)) && w.put_bytes(cell, length);
    }
    default: {
      uns32 width = prefix_width(column.ctype);
      if (width == 0 || column.element_length < width) return false;
      uint32_t length = read_prefix(cell, width);
      if (length > column.element_length - width) return false;
      return w.put32(length) && w.put_bytes(cell + width, length);
    }
  }
}

// Each row's indicator, then the value of a non-NULL cell as `put` writes it.
template <typename W, typename Put>
bool put_cells(W &w, const Coldata &column, unsigned rows, Put put) {
  // Rows are reached by stepping element_length bytes, the distance between cells. A NULL cell is
  // stepped over as well, though nothing but its indicator is sent.
  const unsigned char *cell = column.data;
  for (unsigned r = 0; r < rows; r++, cell += column.element_length) {
    indicator_t indicator = column.indicators[r];
    if (!w.put32(widen16(indicator))) return false;
    if (indicator == 0 && !put(cell)) return false;
  }
  return true;
}

// The type is looked at once per column: the commonest types get a loop of their own, the
// rest go through put_value.
template <typename W>
bool put_column(W &w, const Coldata &column, unsigned rows) {
  // Refused before anything is written. A cell that fails later leaves the header and the earlier
  // rows already written.
  if (column.ctype < 0 || column.ctype > QOR_C_MAX) return false;
  if (!w.put32(static_cast<uint32_t>(type_as_sent(column.ctype))) ||
      !w.put32(length_as_sent(column)))
    return false;
  switch (column.ctype) {
    case QOR_C_SLONG: case QOR_C_ULONG: case QOR_C_FLOAT:
      return put_cells(w, column, rows,
                       [&w](const unsigned char *cell) { return w.put32(load<uint32_t>(cell)); });
    case QOR_C_SSHORT:
      return put_cells(w, column, rows, [&w](const unsigned char *cell) {
        return w.put32(widen16(load<int16_t>(cell)));
      });
    case QOR_C_DOUBLE:
      return put_cells(w, column, rows, [&w](const unsigned char *cell) {
        uint64_t bits = load<uint64_t>(cell);
        return w.put32(static_cast<uint32_t>(bits >> 32)) && w.put32(static_cast<uint32_t>(bits));
      });
    case QOR_C_VCHAR32: case QOR_C_VBIN32: {
      // A length beyond the cell (or a cell too short for its length word) cannot be encoded.
      uns32 room = column.element_length >= 4 ? column.element_length - 4 : 0;
      // Held as a flag and tested per cell, not per column, so a column too short for its length
      // word can still be sent when all its cells are NULL. column_size gives the same answer for
      // such a column.
      bool fits = column.element_length >= 4;
      return put_cells(w, column, rows, [&w, room, fits](const unsigned char *cell) {
        if (!fits) return false;
        uint32_t length = load<uint32_t>(cell);
        return length <= room && w.put32(length) && w.put_bytes(cell + 4, length);
      });
    }
    default:
      return put_cells(w, column, rows, [&w, &column](const unsigned char *cell) {
        return put_value(w, column, cell);
      });
  }
}

// ---- Decoding ----

// Reads L value bytes into a new buffer of L + extra bytes (extra zeroed). When the stream cannot
// say how many bytes remain, the buffer grows as bytes arrive, so a lying L costs only what came.
template <typename R>
unsigned char *get_long_bytes(R &r, uint32_t length, size_t extra) {
  // An impossible length is refused before any memory is taken for it.
  if (padded(length) > r.remaining()) return nullptr;
  constexpr size_t kStep = 64 * 1024;
  // The first step is at most 64 KiB, and the capacity then doubles up to the length: 200000 bytes
  // are read up to 65536, 131072 and finally 200000.
  size_t capacity = std::min<size_t>(length, kStep);
  // `extra` is added to each allocation, so an empty text still gets one byte for its terminator.
  // The caller owns the buffer and releases it with free.
  auto *buffer = static_cast<unsigned char *>(malloc(capacity + extra));
  if (buffer == nullptr) return nullptr;
  size_t received = 0;
  while (received < length) {
    if (received == capacity) {
      capacity = std::min<size_t>(length, capacity * 2);
      auto *grown = static_cast<unsigned char *>(realloc(buffer, capacity + extra));
      // A failed realloc leaves the old block allocated, so it has to be freed here.
      if (grown == nullptr) {
        free(buffer);
        return nullptr;
      }
      buffer = grown;
    }
    if (!r.get_raw(buffer + received, capacity - received)) {
      free(buffer);
      return nullptr;
    }
    received = capacity;
  }
  if (!r.skip(padded(length) - length)) {
    free(buffer);
    return nullptr;
  }
  // The zeroed tail lies beyond the reported length: it terminates text without being counted.
  if (extra > 0) memset(buffer + length, 0, extra);
  return buffer;
}

template <typename R>
bool get_value(R &r, Coldata &column, unsigned char *cell) {
  uint32_t v, w, x;
  switch (column.ctype) {
    case QOR_C_NONE: return true;
    case QOR_C_CHAR: case QOR_C_BINARY: return r.get_bytes(cell, column.element_length);
    case QOR_C_BIT: case QOR_C_UTINYINT: case QOR_C_STINYINT:
      if (!r.get32(&v)) return false;
      cell[0] = static_cast<unsigned char>(v);
      return true;
    case QOR_C_SSHORT: case QOR_C_USHORT:
      if (!r.get32(&v)) return false;
      // Signed and unsigned share this case because the low 16 bits are the same: 0xFFFFFFFF is
      // stored as 0xFFFF, which reads as -1 in a signed cell.
      store<uint16_t>(cell, static_cast<uint16_t>(v));
      return true;
    case QOR_C_SLONG: case QOR_C_ULONG: case QOR_C_FLOAT:
      if (!r.get32(&v)) return false;
      store<uint32_t>(cell, v);
      return true;
    case QOR_C_DOUBLE:
      if (!r.get32(&v) || !r.get32(&w)) return false;
      // The first unit is the high half, mirroring put_value.
      store<uint64_t>(cell, uint64_t{v} << 32 | w);
      return true;
    case QOR_C_DATE: {
      if (!r.get32(&v) || !r.get32(&w) || !r.get32(&x)) return false;
      DateCell d{static_cast<sgn16>(v), static_cast<uns16>(w), static_cast<uns16>(x)};
      store(cell, d);
      return true;
    }
    case QOR_C_TIME: {
      if (!r.get32(&v) || !r.get32(&w) || !r.get32(&x)) return false;
      TimeCell t{static_cast<uns16>(v), static_cast<uns16>(w), static_cast<uns16>(x)};
      store(cell, t);
      return true;
    }
    case QOR_C_TIMESTAMP: {
      // All seven units are read before the cell is touched, so a short stream leaves the cell as
      // it was.
      uint32_t f[7];
      for (uint32_t &field : f)
        if (!r.get32(&field)) return false;
      TimestampCell t{static_cast<sgn16>(f[0]), static_cast<uns16>(f[1]), static_cast<uns16>(f[2]),
                      static_cast<uns16>(f[3]), static_cast<uns16>(f[4]), static_cast<uns16>(f[5]),
                      f[6]};
      store(cell, t);
      return true;
    }
    case QOR_C_LONGCHAR: case QOR_C_LONGBIN: {
      if (!r.get32(&v)) return false;
      bool is_text = column.ctype == QOR_C_LONGCHAR;
      LongValue value{v, nullptr};
      // Text gets a buffer even at length 0, so its data is a terminated string; an empty binary
      // value keeps a null pointer.
      if (is_text || v > 0) {
        value.data = get_long_bytes(r, v, is_text ? 1 : 0);
        if (value.data == nullptr) return false;
      }
      // Stored after the bytes have arrived. On failure get_long_bytes has already freed its
      // buffer, and the cell does not point at it.
      store(cell, value);
      return true;
    }
    case QOR_C_STRING:
      // The same bound the encoder applies, so what is accepted can be passed on.
      if (!r.get32(&v) || column.element_length == 0 || v > column.element_length - 1 ||
          v > (column.element_length & 0xFFFFu))
        return false;
      if (!r.get_bytes(cell, v)) return false;
      // The bound above leaves room for this byte: a cell of 10 bytes accepts at most 9
      // characters.
      cell[v] = '\0';
      return true;
    default: {
      uns32 width = prefix_width(column.ctype);
      if (width == 0 || column.element_length < width) return false;
      if (!r.get32(&v) || v > column.element_length - width) return false;
      write_prefix(cell, width, v);
      return r.get_bytes(cell + width, v);
    }
  }
}

// Element length a received column gets here: fixed types from the type table whatever was sent,
// fixed-length and prefixed types from the sender (checked to hold at least the prefix).
bool received_element_length(ctype_t ctype, uns32 sent, uns32 *length) {
  // The type code comes from the stream, so both ends of the range are checked before it is used
  // to look up a length.
  if (ctype < 0 || ctype > QOR_C_MAX) return false;
  switch (ctype) {
    case QOR_C_CHAR: case QOR_C_BINARY: *length = sent; return true;
    // A string cell needs at least the byte for its terminator.
    case QOR_C_STRING: if (sent < 1) return false; *length = sent; return true;
    default: break;
  }
  uns32 width = prefix_width(ctype);
  if (width > 0) {
    if (sent < width) return false;
    *length = sent;
    return true;
  }
  *length = CType_ElementLength(ctype, 0);
  return true;
}

template <typename R>
bool get_column(R &r, Coldata &column, unsigned rows, size_t *budget) {
  uint32_t ctype, sent;
  if (!r.get32(&ctype) || !r.get32(&sent)) return false;
  uns32 length;
  if (!received_element_length(static_cast<ctype_t>(ctype), sent, &length)) return false;
  // A column's buffers come from counts, not from received bytes; keep their sum bounded.
  size_t bytes = size_t{rows} * length;
  // Testing before subtracting keeps the unsigned budget from wrapping. The budget is passed by
  // pointer, so in a data set each column draws on what the earlier ones left.
  if (bytes > *budget) return false;
  *budget -= bytes;
  column.ctype = static_cast<ctype_t>(ctype);
  column.element_length = length;
  // Type and element length must be in place by now, since Coldata_Init receives nothing else but
  // the row count. The loop below relies on it for the indicator array and the cells.
  if (Coldata_Init(&column, rows) != QOR_OK) return false;
  for (unsigned row = 0; row < rows; row++) {
    uint32_t indicator;
    if (!r.get32(&indicator)) return false;
    column.indicators[row] = static_cast<indicator_t>(indicator);
    if (column.indicators[row] == 0 && !get_value(r, column, Dataset_Cell(&column, row)))
      return false;
  }
  return true;
}

// A fixed allowance plus the bytes known to remain, so large input earns proportionally more
// memory. LASTUNSIGNED stands for an unknown amount and is not added, which would make the sum
// useless as a bound.
size_t initial_budget(size_t remaining) {
  size_t budget = QOR_DATASET_DECODE_BUDGET;
  if (remaining != LASTUNSIGNED) budget += remaining;
  return budget;
}

template <typename R>
bool get_dataset(R &r, Dataset *set) {
  uint32_t columns, rows;
  if (!r.get32(&columns) || !r.get32(&rows)) return false;
  set->columns_in_use = static_cast<uns16>(columns);
  set->rows_in_use = static_cast<uns16>(rows);
  // Cleared before the first return after the counts, so an empty or refused set does not carry
  // stale pointers. Buffers the set held before are not freed here.
  set->columns = nullptr;
  set->columns_allocated = 0;
  set->rows_allocated = 0;
  unsigned column_count = set->columns_in_use;
  unsigned row_count = set->rows_in_use;
  // With either count at 0 no column records follow, which matches the early return in
  // put_dataset.
  if (column_count == 0 || row_count == 0) return true;
  // Every column carries at least its type, its length and one indicator per row.
  size_t remaining = r.remaining();
  // Two columns of three rows need at least 2 * (8 + 12) = 40 bytes. The arithmetic is in 64 bits
  // because 65535 columns of 65535 rows would overflow 32.
  if (uint64_t{column_count} * (8 + uint64_t{row_count} * 4) > remaining) return false;
  if (Dataset_Init(set, column_count) != QOR_OK) return false;
  // Written again from the local copies, so the counts hold whatever Dataset_Init did to them.
  set->columns_in_use = static_cast<uns16>(column_count);
  set->rows_in_use = static_cast<uns16>(row_count);
  // get_column allocates each column for exactly this many rows. encode_dataset compares
  // rows_in_use with this field, so a decoded set can be sent on.
  set->rows_allocated = static_cast<uns16>(row_count);
  size_t budget = initial_budget(remaining);
  for (unsigned i = 0; i < column_count; i++) {
    // Nothing is released on failure: the set keeps the columns decoded so far, and freeing them
    // is left to Dataset_Done, which the XDR_FREE operation calls.
    if (!get_column(r, set->columns[i], row_count, &budget)) return false;
  }
  return true;
}

template <typename W>
bool put_dataset(W &w, const Dataset *set) {
  if (!w.put32(set->columns_in_use) || !w.put32(set->rows_in_use)) return false;
  // An empty set is just its two counts, the 8 bytes encode_dataset starts its total with.
  if (set->columns_in_use == 0 || set->rows_in_use == 0) return true;
  for (unsigned i = 0; i < set->columns_in_use; i++) {
    if (!put_column(w, set->columns[i], set->rows_in_use)) return false;
  }
  return true;
}

// Streams are told apart by the address of their operation table.
bool is_memory_stream(const XDR *xdrs) { return xdrs->x_ops == &QORRPC_xdrmem_ops; }

// The largest encoded set laid out whole before it enters a stream; the scratch window stays
// allocated at the size of the largest one so far.
constexpr size_t kScratchLimit = 4u << 20;

struct Scratch {
  unsigned char *bytes = nullptr;
  size_t size = 0;
  ~Scratch() { free(bytes); }
  // Old contents are not kept, so this uses malloc and not realloc. The old block is freed once
  // the new one exists, and a failed allocation leaves the scratch usable at its former size. The
  // 64 KiB minimum avoids regrowing for a run of small sets.
  bool reserve(size_t needed) {
    if (needed <= size) return true;
    size_t grown_size = std::max(needed, size_t{64} * 1024);
    auto *grown = static_cast<unsigned char *>(malloc(grown_size));
    if (grown == nullptr) return false;
    free(bytes);
    bytes = grown;
    size = grown_size;
    return true;
  }
};

bool encode_dataset(XDR *xdrs, const Dataset *set) {
  unsigned columns = set->columns_in_use, rows = set->rows_in_use;
  if (columns > 0 && rows > 0) {
    // Counts in use beyond the allocated ones would send the loops past the ends of the arrays.
    if (set->columns == nullptr || columns > set->columns_allocated || rows > set->rows_allocated)
      return false;
  }
  // The column and row counts, one unit each.
  size_t total = 8;
  if (columns > 0 && rows > 0) {
    for (unsigned i = 0; i < columns; i++) {
      size_t size;
      if (!column_size(set->columns[i], rows, &size)) return false;
      total += size;
    }
  }
  // A stream that only sizes needs no bytes: the size check above has found every cell encodable.
  if (xdrs->x_ops == &QORRPC_xdrsizing_ops && total <= UINT32_MAX)
    return XDR_PUTBYTES(xdrs, nullptr, static_cast<u_int>(total));
  if (total <= UINT32_MAX) {
    // Taking the window also moves the stream past it, so put_dataset must fill exactly `total`
    // bytes. That holds as long as column_size and put_column agree.
    auto *window = reinterpret_cast<unsigned char *>(XDR_INLINE(xdrs, static_cast<u_int>(total)));
    if (window != nullptr) {
      WindowWriter w{window};
      return put_dataset(w, set);
    }
  }
  // No window (a record stream's buffer is smaller, or the position is not word-aligned): the
  // set is laid out in a scratch window and handed over in one piece, which the stream splits
  // into its fragments as it would the units one by one. Only a set too large to keep a copy of
  // goes unit by unit; both fail by themselves when room runs out.
  // One per thread: the client library may encode in several threads of an application.
  thread_local Scratch scratch;
  // The size is tested first, so an oversized set does not enlarge the scratch. If the allocation
  // fails, the set still goes out unit by unit.
  if (total <= kScratchLimit && scratch.reserve(total)) {
    WindowWriter w{scratch.bytes};
    // The stream receives nothing until the whole set has been laid out.
    return put_dataset(w, set) &&
           XDR_PUTBYTES(xdrs, reinterpret_cast<char *>(scratch.bytes), static_cast<u_int>(total));
  }
  StreamWriter w{xdrs};
  return put_dataset(w, set);
}

bool decode_dataset(XDR *xdrs, Dataset *set) {
  if (is_memory_stream(xdrs)) {
    u_int start = XDR_GETPOS(xdrs);
    u_int left = xdrs->x_handy;
    // Claims all the bytes left, since the encoded length of the set is not known until it has
    // been read.
    auto *window = reinterpret_cast<const unsigned char *>(XDR_INLINE(xdrs, left));
    if (window != nullptr) {
      WindowReader r{window, window + left};
      bool ok = get_dataset(r, set);
      // Gives back what was not used: with the window starting at position 40 and 120 bytes read,
      // the stream continues at 160. This is done after a failed decode too, so the position shows
      // how far it got.
      XDR_SETPOS(xdrs, start + static_cast<u_int>(r.p - window));
      return ok;
    }
  }
  StreamReader r{xdrs};
  return get_dataset(r, set);
}

}  // namespace

extern "C" {

bool_t QORXDR_Dataset(XDR *xdrs, Dataset *set) {
  if (set == nullptr) return FALSE;
  switch (xdrs->x_op) {
    case XDR_ENCODE: return encode_dataset(xdrs, set);
    case XDR_DECODE: return decode_dataset(xdrs, set);
    case XDR_FREE: Dataset_Done(set); return TRUE;
  }
  return FALSE;
}

// Handles one column record in the form it has inside a data set. The row count is not part of
// that record, so both sides must pass the same `rows`.
bool_t QORXDR_Coldata(XDR *xdrs, Coldata *column, uns16 rows) {
  if (column == nullptr) return FALSE;
  switch (xdrs->x_op) {
    case XDR_ENCODE: {
      // The data set path makes this check in column_size, which is not run here.
      if (rows > 0 && (column->data == nullptr || column->indicators == nullptr)) return FALSE;
      StreamWriter w{xdrs};
      return put_column(w, *column, rows);
    }
    case XDR_DECODE: {
      StreamReader r{xdrs};
      size_t budget = initial_budget(r.remaining());
      // The header and the indicators alone need this much, so a stream too short for them is
      // refused before buffers are allocated.
      if (uint64_t{rows} * 4 + 8 > r.remaining()) return FALSE;
      return get_column(r, *column, rows, &budget);
    }
    case XDR_FREE: Coldata_Done(column, rows); return TRUE;
  }
  return FALSE;
}

// One sequence of calls serves all three operations, since each field routine looks at x_op
// itself. The order of the calls is the wire format, so fields must not be reordered.
bool_t QORXDR_Coldesc(XDR *xdrs, Coldesc *c) {
  if (c == nullptr) return FALSE;
  if (xdrs->x_op != XDR_FREE) {
    // The name lives in the record's own array: at most 43 bytes and a terminator.
    u_int length = 0;
    if (xdrs->x_op == XDR_ENCODE) {
      length = static_cast<u_int>(strnlen(c->name, QOR_COLDESC_NAME_SIZE));
      // A result equal to the array size means that no terminator was found.
      if (length >= QOR_COLDESC_NAME_SIZE) return FALSE;
    }
    // This second test matters when decoding: `length` has just come from the stream and must fit
    // the array, terminator included, before the bytes are copied in.
    if (!QORRPC_xdr_u_int(xdrs, &length) || length >= QOR_COLDESC_NAME_SIZE) return FALSE;
    if (!QORRPC_xdr_opaque(xdrs, c->name, length)) return FALSE;
    // The terminator is not sent, so it is added here.
    if (xdrs->x_op == XDR_DECODE) c->name[length] = '\0';
  }
  // These strings are pointers, so unlike the name they also have to be visited under XDR_FREE.
  for (char *&text : c->aux_text)
    if (!QORXDR_String(xdrs, &text)) return FALSE;
  return QORXDR_dbtype_t(xdrs, &c->dbtype) && QORXDR_sqltype_t(xdrs, &c->sqltype) &&
         QORXDR_nullable_t(xdrs, &c->nullable) && QORXDR_precision_t(xdrs, &c->precision) &&
         QORXDR_scale_t(xdrs, &c->scale) && QORXDR_precision_t(xdrs, &c->display_size) &&
         QORXDR_ctype_t(xdrs, &c->ctype) && QORXDR_precision_t(xdrs, &c->transfer_length);
}

// As in QORXDR_Coldesc, the order of the calls fixes the layout on the wire.
bool_t QORXDR_Bindesc(XDR *xdrs, Bindesc *b) {
  if (b == nullptr) return FALSE;
  return QORXDR_sqltype_t(xdrs, &b->sqltype) && QORXDR_ctype_t(xdrs, &b->ctype) &&
         QORXDR_precision_t(xdrs, &b->precision) && QORXDR_scale_t(xdrs, &b->scale) &&
         QORXDR_sgn16(xdrs, &b->param_type);
}

bool_t QORXDR_RowSet(XDR *xdrs, RowSet *rowset) {
  if (rowset == nullptr) return FALSE;
  switch (xdrs->x_op) {
    case XDR_ENCODE: {
      sgn32 count = rowset->row_count;
      if (!QORXDR_sgn32(xdrs, &count)) return FALSE;
      // An empty rowset is its count alone; the decoder stops at the same point and expects no
      // data set after it.
      if (count == 0) return TRUE;
      if (count < 0 || rowset->data == nullptr || rowset->row_status == nullptr) return FALSE;
      if (!QORXDR_Dataset(xdrs, rowset->data)) return FALSE;
      // One status per row follows the data set, so row_status must hold at least row_count
      // entries.
      for (sgn32 i = 0; i < count; i++)
        if (!QORXDR_uns16(xdrs, &rowset->row_status[i])) return FALSE;
      return TRUE;
    }
    case XDR_DECODE: {
      sgn32 count;
      if (!QORXDR_sgn32(xdrs, &count)) return FALSE;
      if (count == 0) return TRUE;
      // The rows and their statuses follow: two counts, then four bytes per status at least.
      if (count < 0 || count > 65535 ||
          uint64_t{static_cast<uint32_t>(count)} * 4 + 8 > QORRPC_xdr_remaining(xdrs))
        return FALSE;
      // Supplies the data set and the status array that the next steps fill. The limit of 65535
      // above matches the 16-bit row count of a data set.
      if (RS_Alloc(rowset, count) != QOR_OK) return FALSE;
      if (!QORXDR_Dataset(xdrs, rowset->data)) return FALSE;
      for (sgn32 i = 0; i < count; i++)
        if (!QORXDR_uns16(xdrs, &rowset->row_status[i])) return FALSE;
      return TRUE;
    }
    case XDR_FREE: RS_Done(rowset); return TRUE;
  }
  return FALSE;
}

// ---- Cell routines ----

namespace {

// Runs a single cell through the same value code as a column, with no type, length or indicator
// around it. NULL cells are therefore the caller's concern.
bool_t cell_routine(XDR *xdrs, ctype_t ctype, unsigned char *cell, uns32 element_length) {
  if (cell == nullptr) return FALSE;
  // A description without buffers is enough, because put_value and get_value take from it just the
  // type and the element length.
  Coldata column{ctype, element_length, nullptr, nullptr};
  switch (xdrs->x_op) {
    case XDR_ENCODE: {
      StreamWriter w{xdrs};
      return put_value(w, column, cell) ? TRUE : FALSE;
    }
    case XDR_DECODE: {
      StreamReader r{xdrs};
      return get_value(r, column, cell) ? TRUE : FALSE;
    }
    case XDR_FREE:
      // Other cell types keep their value inside the cell and own no separate memory.
      if (CType_IsLong(ctype)) {
        LongValue v = load<LongValue>(cell);
        free(v.data);
        // The cleared pointer is stored back into the cell, so freeing it again does no harm.
        v.data = nullptr;
        store(cell, v);
      }
      return TRUE;
  }
  return FALSE;
}

}  // namespace

bool_t QORXDR_c_date(XDR *xdrs, DateCell *cell) {
  return cell_routine(xdrs, QOR_C_DATE, reinterpret_cast<unsigned char *>(cell), sizeof *cell);
}
bool_t QORXDR_c_time(XDR *xdrs, TimeCell *cell) {
  return cell_routine(xdrs, QOR_C_TIME, reinterpret_cast<unsigned char *>(cell), sizeof *cell);
}
bool_t QORXDR_c_timestamp(XDR *xdrs, TimestampCell *cell) {
  return cell_routine(xdrs, QOR_C_TIMESTAMP, reinterpret_cast<unsigned char *>(cell),
                      sizeof *cell);
}
// Decoding gives the cell a newly allocated, zero-terminated buffer, even for empty text. The cell
// owns it until this routine is called with XDR_FREE.
bool_t QORXDR_c_lchr(XDR *xdrs, LongValue *cell) {
  return cell_routine(xdrs, QOR_C_LONGCHAR, reinterpret_cast<unsigned char *>(cell), sizeof *cell);
}
// As for text, but with no terminator added, and an empty value decodes to a null pointer.
bool_t QORXDR_c_lbin(XDR *xdrs, LongValue *cell) {
  return cell_routine(xdrs, QOR_C_LONGBIN, reinterpret_cast<unsigned char *>(cell), sizeof *cell);
}
// Here and in the routines below, element_length is the size of the whole cell including its
// prefix: 11 bytes leave room for 10 bytes of value behind a one-byte length.
bool_t QORXDR_c_vchr8(XDR *xdrs, unsigned char *cell, uns32 element_length) {
  return cell_routine(xdrs, QOR_C_VCHAR8, cell, element_length);
}
bool_t QORXDR_c_vchr16(XDR *xdrs, unsigned char *cell, uns32 element_length) {
  return cell_routine(xdrs, QOR_C_VCHAR16, cell, element_length);
}
// The four-byte prefix leaves element_length - 4 bytes for the value. On the wire the length takes
// one unit whichever prefix the cell uses.
bool_t QORXDR_c_vchr32(XDR *xdrs, unsigned char *cell, uns32 element_length) {
  return cell_routine(xdrs, QOR_C_VCHAR32, cell, element_length);
}
// The binary variants share cell layout and wire form with the character ones of the same prefix
// width; the bytes pass through unchanged in both.
bool_t QORXDR_c_vbin8(XDR *xdrs, unsigned char *cell, uns32 element_length) {
  return cell_routine(xdrs, QOR_C_VBIN8, cell, element_length);
}
bool_t QORXDR_c_vbin16(XDR *xdrs, unsigned char *cell, uns32 element_length) {
  return cell_routine(xdrs, QOR_C_VBIN16, cell, element_length);
}
bool_t QORXDR_c_vbin32(XDR *xdrs, unsigned char *cell, uns32 element_length) {
  return cell_routine(xdrs, QOR_C_VBIN32, cell, element_length);
}

}  // extern "C"
