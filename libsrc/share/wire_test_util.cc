// Test helpers for the XDR tests: hex conversion and mixed data sets with their wire form.
#include "wire_test_util.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace wire_test {

// Blanks are dropped before the digits are paired, so they may fall anywhere. An odd last digit is
// ignored: "0A 1" gives the single byte 0A. A pair that isn't hexadecimal becomes 0 without an
// error.
Bytes Hex(const std::string &hex) {
  Bytes out;
  std::string digits;
  for (char c : hex)
    if (c != ' ') digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<unsigned char>(strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
  return out;
}

std::string ToHex(const Bytes &bytes) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < bytes.size(); i++) {
    snprintf(two, sizeof two, "%02X", bytes[i]);
    // A blank goes before every fourth byte except the first, matching XDR's four-byte units. Hex
    // skips these blanks, so the output can be fed back to it.
    if (i > 0 && i % 4 == 0) out += ' ';
    out += two;
  }
  return out;
}

namespace {

// Only the character and binary types get a length of their own; the others ask for 0.
uns32 TransferLength(ctype_t ctype) {
  switch (ctype) {
    case QOR_C_CHAR: return 5;
    case QOR_C_BINARY: return 3;
    case QOR_C_STRING: return 10;
    case QOR_C_VCHAR8: case QOR_C_VCHAR16: case QOR_C_VCHAR32: return 7;
    case QOR_C_VBIN8: case QOR_C_VBIN16: case QOR_C_VBIN32: return 5;
    default: return 0;
  }
}

void FillCell(Coldata &column, unsigned row) {
  unsigned char *cell = Dataset_Cell(&column, row);
  // Unsigned arithmetic wraps modulo 2^32. The seed depends only on row and type, so each run
  // builds the same data, and two columns of one type hold equal seeds in the same row.
  uint32_t seed = row * 2654435761u + static_cast<uint32_t>(column.ctype) * 40503u;
  auto put = [&](const void *value, size_t n) { memcpy(cell, value, n); };
  switch (column.ctype) {
    case QOR_C_NONE: break;
    case QOR_C_CHAR: case QOR_C_BINARY:
      // Repeats the seed's four bytes, lowest first, over the whole cell.
      for (uns32 i = 0; i < column.element_length; i++) cell[i] = static_cast<unsigned char>(seed >> (i % 4 * 8));
      break;
    case QOR_C_BIT: case QOR_C_STINYINT: case QOR_C_UTINYINT: cell[0] = static_cast<unsigned char>(seed); break;
    case QOR_C_SSHORT: case QOR_C_USHORT: { uint16_t v = static_cast<uint16_t>(seed); put(&v, 2); break; }
    case QOR_C_SLONG: case QOR_C_ULONG: put(&seed, 4); break;
    case QOR_C_FLOAT: { float f = static_cast<float>(seed) / 7.0f - 1000.0f; put(&f, 4); break; }
    case QOR_C_DOUBLE: { double d = static_cast<double>(seed) / 3.0 - 1e9; put(&d, 8); break; }
    // The year is kept as an offset from 2000, and early rows are negative: row 0 gives 1900 -
    // 2000 = -100, row 150 gives 50.
    case QOR_C_DATE: { DateCell v{static_cast<sgn16>(1900 + row - 2000), 12, 31}; put(&v, sizeof v); break; }
    case QOR_C_TIME: { TimeCell v{23, static_cast<uns16>(row % 60), 59}; put(&v, sizeof v); break; }
    case QOR_C_TIMESTAMP: {
      TimestampCell v{-1, 2, 28, 13, 14, 15, seed};
      put(&v, sizeof v);
      break;
    }
    case QOR_C_LONGCHAR: case QOR_C_LONGBIN: {
      // Lengths cycle from 0 to 6, so rows 0, 7, 14 hold empty values. The extra byte allocated
      // below takes a terminator that the length leaves out. The cell keeps the pointer, so the
      // buffer must outlive this function.
      LongValue v{row % 7, nullptr};
      v.data = static_cast<unsigned char *>(malloc(v.length + 1));
      for (uns32 i = 0; i < v.length; i++) v.data[i] = static_cast<unsigned char>('a' + (seed + i) % 26);
      v.data[v.length] = 0;
      put(&v, sizeof v);
      break;
    }
    case QOR_C_STRING: {
      // The remainder stays below the element length, which leaves room for the terminator. With
      // an element length of 10, row 9 gets nine letters and row 10 an empty string.
      unsigned length = row % (column.element_length);
      for (unsigned i = 0; i < length; i++) cell[i] = static_cast<unsigned char>('A' + (row + i) % 26);
      cell[length] = 0;
      break;
    }
    // The counted types remain: a length prefix of 1, 2 or 4 bytes, then the data.
    default: {
      uns32 width = column.ctype == QOR_C_VCHAR8 || column.ctype == QOR_C_VBIN8 ? 1
                  : column.ctype == QOR_C_VCHAR16 || column.ctype == QOR_C_VBIN16 ? 2 : 4;
      // Prefix and data together must fit the element. With an element length of 9 and a 2-byte
      // prefix, row % 8 gives at most 7, which the next line caps at 5.
      uint32_t length = row % (column.element_length - width + 1);
      if (length > 5) length = 5;
      if (width == 1) cell[0] = static_cast<unsigned char>(length);
      if (width == 2) { uint16_t l = static_cast<uint16_t>(length); memcpy(cell, &l, 2); }
      if (width == 4) memcpy(cell, &length, 4);
      for (uint32_t i = 0; i < length; i++) cell[width + i] = static_cast<unsigned char>(seed + i);
      break;
    }
  }
  column.indicators[row] = 0;
}

}  // namespace

void MakeMixedDataset(Dataset *set, unsigned rows, const std::vector<ctype_t> &types) {
  std::vector<ctype_t> chosen = types;
  // An empty list stands for every type from 0 to QOR_C_MAX, in order, so column number and type
  // then agree.
  if (chosen.empty())
    for (ctype_t t = 0; t <= QOR_C_MAX; t++) chosen.push_back(t);
  std::vector<Coldesc> descs(chosen.size());
  for (size_t i = 0; i < chosen.size(); i++) {
    descs[i].ctype = chosen[i];
    descs[i].transfer_length = TransferLength(chosen[i]);
  }
  AllocDataset(descs.data(), static_cast<unsigned>(descs.size()), rows, set);
  for (unsigned c = 0; c < set->columns_in_use; c++) {
    for (unsigned r = 0; r < rows; r++) {
      // The NULLs run diagonally: column 0 has them in rows 2 and 5, column 1 in rows 1 and 4,
      // column 2 in rows 0 and 3. Skipped cells keep the indicator AllocDataset left them.
      if ((r + c) % 3 == 2) continue; // NULL
      FillCell(set->columns[c], r);
    }
  }
  // The count has 16 bits, so rows must not exceed 65535. ToWire walks this count, not the
  // allocated rows.
  set->rows_in_use = static_cast<uns16>(rows);
}

tirpc_ref::WireDataset ToWire(const Dataset &set) {
  tirpc_ref::WireDataset wire;
  wire.columns = set.columns_in_use;
  wire.rows = set.rows_in_use;
  // Without columns or rows only the counts are filled in; cols stays empty even when there are
  // columns.
  if (wire.columns == 0 || wire.rows == 0) return wire;
  for (unsigned c = 0; c < set.columns_in_use; c++) {
    const Coldata &column = set.columns[c];
    tirpc_ref::WireColumn out;
    ctype_t t = column.ctype;
    // Several types share one wire type: 17 to 20 go out as 15, and 21 to 23 as 16. The switch
    // below still uses t, because the cell layout follows the original type.
    out.ctype = (t >= 17 && t <= 20) ? 15 : (t >= 21 && t <= 23) ? 16 : t;
    out.element_length = CType_IsLong(t) ? 8 : column.element_length;
    for (unsigned r = 0; r < set.rows_in_use; r++) {
      tirpc_ref::WireValue v;
      const unsigned char *cell = Dataset_Cell(&column, r);
      indicator_t indicator = column.indicators[r];
      out.indicators.push_back(indicator);
      if (indicator == 0) {
        switch (t) {
          case 0: break;
          case 1: case 14: v.bytes.assign(cell, cell + column.element_length); break;
          // Reading through unsigned types zero-extends: a stored byte of -1 becomes 255, and a
          // stored short of -1 becomes 65535.
          case 2: case 3: case 6: v.bits = cell[0]; break;
          case 4: case 7: { uint16_t x; memcpy(&x, cell, 2); v.bits = x; break; }
          case 5: case 8: case 9: { uint32_t x; memcpy(&x, cell, 4); v.bits = x; break; }
          case 10: memcpy(&v.bits, cell, 8); break;
          case 11: { DateCell d; memcpy(&d, cell, sizeof d); v.parts = {d.year, d.month, d.day}; break; }
          case 12: { TimeCell d; memcpy(&d, cell, sizeof d); v.parts = {d.hour, d.minute, d.second}; break; }
          case 13: {
            TimestampCell d;
            memcpy(&d, cell, sizeof d);
            v.parts = {d.year, d.month, d.day, d.hour, d.minute, d.second, d.fraction};
            break;
          }
          case 15: case 16: {
            LongValue l;
            memcpy(&l, cell, sizeof l);
            // An empty long value leaves bytes empty without touching its data pointer.
            if (l.length > 0) v.bytes.assign(l.data, l.data + l.length);
            break;
          }
          // Stops at the terminator, or at the element length if there is none; the terminator is
          // not part of the expected bytes.
          case 17: v.bytes.assign(cell, cell + strnlen(reinterpret_cast<const char *>(cell), column.element_length)); break;
          default: {
            uint32_t width = (t == 18 || t == 21) ? 1 : (t == 19 || t == 22) ? 2 : 4;
            uint32_t length = 0;
            if (width == 1) length = cell[0];
            if (width == 2) { uint16_t l; memcpy(&l, cell, 2); length = l; }
            if (width == 4) memcpy(&length, cell, 4);
            v.bytes.assign(cell + width, cell + width + length);
          }
        }
      }
      // A NULL cell adds a default value too, so values and indicators keep the same index, which
      // SameWire relies on.
      out.values.push_back(v);
    }
    wire.cols.push_back(out);
  }
  return wire;
}

// Stops at the first difference and describes it in why, which is left untouched when the sets
// match.
bool SameWire(const tirpc_ref::WireDataset &a, const tirpc_ref::WireDataset &b, std::string *why) {
  if (a.columns != b.columns || a.rows != b.rows || a.cols.size() != b.cols.size()) {
    *why = "counts differ";
    return false;
  }
  for (size_t c = 0; c < a.cols.size(); c++) {
    const auto &x = a.cols[c];
    const auto &y = b.cols[c];
    bool is_long = x.ctype == 15 || x.ctype == 16;
    if (x.ctype != y.ctype || (!is_long && x.element_length != y.element_length)) {
      *why = "column " + std::to_string(c) + " type or length differs";
      return false;
    }
    for (size_t r = 0; r < x.indicators.size(); r++) {
      // Any nonzero indicator counts as NULL, so two different nonzero indicators still match.
      bool x_null = x.indicators[r] != 0, y_null = y.indicators[r] != 0;
      if (x_null != y_null) {
        *why = "column " + std::to_string(c) + " row " + std::to_string(r) + " NULL differs";
        return false;
      }
      if (x_null) continue;
      const auto &u = x.values[r];
      const auto &v = y.values[r];
      if (u.bits != v.bits || u.parts != v.parts || u.bytes != v.bytes) {
        *why = "column " + std::to_string(c) + " row " + std::to_string(r) + " value differs";
        return false;
      }
    }
  }
  return true;
}

}  // namespace wire_test
