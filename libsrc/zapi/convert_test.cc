// The conversion matrix cell by cell (answer, pcbValue, bytes, SQLSTATE, nothing past the buffer),
// its numeric cells against the C library's own formatting and parsing, NULL zeroing, long values
// read in pieces, and numbers in a comma-decimal application locale.
#include <gtest/gtest.h>
#include <locale.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <limits>
#include <string>
#include <vector>

#include "share/errors.h"
#include "zapi/convert.h"
#include "zapi/zapi_int.h"

namespace {

// One cell of a one-row data set.
struct Src {
  ctype_t type;
  std::string bytes; // the cell's element (for 15 and 16: the long value's bytes)
  // For a null cell the OneCell constructor copies no bytes and leaves the indicator as allocation
  // set it; `bytes` then gives nothing but the element length.
  bool null = false;
};

// Copies the object's memory as it lies, in the machine's own byte order, to serve both as a
// source element and as expected output. The template argument fixes the width: B<int16_t>(-2)
// gives 2 bytes, while a plain B(-2) would give the 4 bytes of an int.
template <class T>
std::string B(T value) {
  return std::string(reinterpret_cast<const char *>(&value), sizeof value);
}

Src Chr(const std::string &text) { return {QOR_C_CHAR, text}; }
// The terminator is part of the element, so "hello world" becomes a 12-byte cell, though the
// matrix expects a length of 11 for it.
Src Str(const std::string &text) { return {QOR_C_STRING, text + std::string(1, '\0')}; }
Src LongChr(const std::string &text) { return {QOR_C_LONGCHAR, text}; }
Src Bin(const std::string &bytes) { return {QOR_C_BINARY, bytes}; }
// One count byte precedes the data, so the helper holds for at most 255 bytes: 256 would wrap to a
// count of 0. "\xFF" becomes the element 01 FF.
Src VBin8(const std::string &bytes) {
  return {QOR_C_VBIN8, std::string(1, static_cast<char>(bytes.size())) + bytes};
}
// The count takes two bytes in native order, which limits the text to 65535 bytes. "abc" becomes a
// 5-byte element.
Src VChr16(const std::string &text) {
  return {QOR_C_VCHAR16, B(static_cast<uint16_t>(text.size())) + text};
}
// The parameter types of this and the next helpers decide the element size, because B deduces its
// width from them: U8(200) is one byte, U32(200) is four.
Src U8(uint8_t v) { return {QOR_C_UTINYINT, B(v)}; }
Src Bit(uint8_t v) { return {QOR_C_BIT, B(v)}; }
Src S8(int8_t v) { return {QOR_C_STINYINT, B(v)}; }
Src S16(int16_t v) { return {QOR_C_SSHORT, B(v)}; }
Src U16(uint16_t v) { return {QOR_C_USHORT, B(v)}; }
Src S32(int32_t v) { return {QOR_C_SLONG, B(v)}; }
Src U32(uint32_t v) { return {QOR_C_ULONG, B(v)}; }
Src F(float v) { return {QOR_C_FLOAT, B(v)}; }
Src D(double v) { return {QOR_C_DOUBLE, B(v)}; }
Src Date(int16_t y, uint16_t m, uint16_t d) { return {QOR_C_DATE, B(DateCell{y, m, d})}; }
Src Time(uint16_t h, uint16_t m, uint16_t s) { return {QOR_C_TIME, B(TimeCell{h, m, s})}; }
TimestampCell TsCell(int16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s,
                     uint32_t f) {
  // Starts from zeros and is filled by name, so the bytes B takes from it are all defined and can
  // be compared as a block.
  TimestampCell t{};
  t.year = y;
  t.month = mo;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  t.fraction = f;
  return t;
}
Src Ts(int16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s, uint32_t f) {
  return {QOR_C_TIMESTAMP, B(TsCell(y, mo, d, h, mi, s, f))};
}
// The zero bytes stand for the length alone and never reach the cell, so `length` has to match the
// element size of `type`.
Src Null(ctype_t type, uint32_t length) { return {type, std::string(length, '\0'), true}; }

// A one-row, one-column data set holding the cell.
struct OneCell {
  Dataset set{};
  explicit OneCell(const Src &src) {
    // Fatal gtest assertions cannot be used in a constructor, hence EXPECT here and below.
    EXPECT_EQ(0, Dataset_Init(&set, 1));
    set.columns_in_use = 1;
    Coldata &c = set.columns[0];
    c.ctype = src.type;
    bool is_long = CType_IsLong(src.type);
    // A long cell's element is the LongValue header, its length and pointer, and not the text
    // itself. Type and element length have to be set before Dataset_AllocColumns, since the copies
    // further down rely on storage of that size.
    c.element_length = is_long ? sizeof(LongValue) : static_cast<uns32>(src.bytes.size());
    // An empty source still gets a one-byte element: Chr("") makes a cell of length 1, not of
    // length 0.
    if (c.element_length == 0) c.element_length = 1;
    EXPECT_EQ(0, Dataset_AllocColumns(&set, 1));
    set.rows_allocated = 1;
    set.rows_in_use = 1;
    if (src.null) return;
    if (is_long) {
      LongValue v;
      v.length = static_cast<uns32>(src.bytes.size());
      // The extra byte holds a terminating zero that v.length does not count. Once the header has
      // been copied, the cell holds the pointer to this block and the local v can go.
      v.data = static_cast<unsigned char *>(malloc(src.bytes.size() + 1));
      memcpy(v.data, src.bytes.data(), src.bytes.size());
      v.data[src.bytes.size()] = 0;
      memcpy(c.data, &v, sizeof v);
    } else {
      memcpy(c.data, src.bytes.data(), src.bytes.size());
    }
    // Marks the cell as present. A null source has returned before this point.
    c.indicators[0] = 0;
  }
  ~OneCell() { Dataset_Done(&set); }
};

// What one conversion left behind. The bytes are copied out of the arena, so a Result stays usable
// after Convert has returned.
struct Result {
  int rc;
  std::string state;
  ZAPI_LEN pcb;
  std::string out; // the bytes written (text targets: up to the terminator)
  bool clean_tail; // nothing written at or past buffer_length
};

// Has to be at least as large as the largest buffer length and fixed size a test passes. The part
// beyond the buffer is the guard area: a length of 10 leaves 54 bytes to check, a length of 64
// leaves none.
constexpr size_t kArena = 64;
// Must not be zero. A text target that got no terminator then shows no end within the arena, and
// the zeros written for NULL stand out from untouched bytes.
constexpr unsigned char kFill = 0xEE;

// A fresh conversion unless `resume`: then the statement's GetData record decides, as for
// repeated GetData calls on one cell.
Result Convert(StmtObj *stmt, const Dataset &set, int32_t ctype, ZAPI_LEN cb, sgn16 scale,
               size_t fixed_size, bool resume = false) {
  // Columns are numbered from 1 here, so 0 matches no column and the conversion starts at the
  // first byte, even on a statement that earlier calls have used.
  if (!resume) stmt->getdata_column = 0;
  unsigned char arena[kArena];
  memset(arena, kFill, sizeof arena);
  // A value that differs from SQL_NULL_DATA and from any real length, so a length that was never
  // stored can be recognised.
  ZAPI_LEN pcb = -99;
  ColBinding b;
  memset(&b, 0, sizeof b);
  b.icol = 1;
  b.ctype = static_cast<sgn16>(ctype);
  b.value = arena;
  b.buffer_length = cb;
  b.length = &pcb;
  // The SQLSTATE below is looked up from this field, so it is cleared to keep the error of an
  // earlier call on the same statement out of this result.
  stmt->error = 0;
  int rc = FetchFieldData(stmt, 0, &b, &set, &scale);
  Result r{rc, rErrMsgs[stmt->error].sqlstate, pcb, "", true};
  // A text target is normally read up to its terminator. Passing a fixed size turns that off and
  // takes raw bytes, which is how the NULL test looks at the byte behind the terminator.
  if (ctype == SQL_C_CHAR && fixed_size == 0) {
    size_t n = strnlen(reinterpret_cast<char *>(arena), kArena);
    // Without a terminator strnlen returns kArena and the text counts as empty. This is the normal
    // outcome for a buffer of 0 bytes, where nothing is written.
    r.out.assign(reinterpret_cast<char *>(arena), n < kArena ? n : 0);
  } else {
    r.out.assign(reinterpret_cast<char *>(arena), fixed_size);
  }
  // Fixed-size targets have their own size; the others must stay within cb.
  size_t limit = ParamElementSize(ctype) > 0 ? static_cast<size_t>(ParamElementSize(ctype))
                                             : static_cast<size_t>(cb < 0 ? 0 : cb);
  // For targets with a size of their own the buffer length plays no part: SQL_C_LONG with cb 0 may
  // fill bytes 0 to 3, and bytes 4 to 63 must still hold kFill. For text and binary with cb 6 the
  // check starts at byte 6, and a negative cb counts as 0.
  for (size_t i = limit; i < kArena; ++i)
    if (arena[i] != kFill) r.clean_tail = false;
  return r;
}

// One row of the matrix: a source cell, the target type and buffer length asked for, and the
// answer expected from Convert.
struct Case {
  const char *what;
  Src src;
  int32_t ctype;
  ZAPI_LEN cb;
  int rc;
  const char *state; // "" when the answer sets nothing
  ZAPI_LEN pcb;      // -99: not written
  std::string out;   // text targets: the text; others: the bytes (empty: not compared)
  // Passed on as the column's scale. It sets the number of fraction digits in timestamp text, so
  // 123456789 at scale 3 prints as ".123", and the rows that leave it out get none.
  sgn16 scale = 0;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
// The three return codes the table expects. CUT goes with state S1004 and means that part of the
// value was delivered.
constexpr int E = -1, OK = 0, CUT = 1;

// The table also fixes what the length reports. A cut text gives the full length, as with -12345
// in 4 bytes: "-12" and 6. A failure for want of room gives the length needed, as with a date in
// 10 bytes, where 10 characters and a terminator need 11. The other failures give -1. Text and raw
// bytes may be cut, but date and time text and the bytes of a number are delivered whole or
// refused.
std::vector<Case> Matrix() {
  // Shared by the two rows that expect a timestamp back byte for byte, as a timestamp and as
  // binary.
  TimestampCell ts = TsCell(2024, 1, 2, 3, 4, 5, 123456789);
  // Numbers lose their fraction before the range check: -128.9 fits a tinyint as -128, -0.5 fits
  // an unsigned long as 0, and 2147483647.9 fits a long. A bit target is stricter and refuses 0.5.
  // Text parsing differs by target too: blanks around an integer are accepted, a blank after a
  // decimal number is not. Hex output is cut at whole pairs, so two bytes in a 4-byte buffer give
  // "01" and not "01A".
  return {
      // character source
      {"char to char", Chr("42"), SQL_C_CHAR, 10, OK, "", 2, "42"},
      {"terminated to char, cut", Str("hello world"), SQL_C_CHAR, 6, CUT, "S1004", 11, "hello"},
      {"long text to char", LongChr("long text"), SQL_C_CHAR, 20, OK, "", 9, "long text"},
      {"counted text to char", VChr16("abc"), SQL_C_CHAR, 20, OK, "", 3, "abc"},
      {"char into 0 bytes", Chr("abc"), SQL_C_CHAR, 0, E, "22003", 3, ""},
      {"blanks around 42", Chr(" 42 "), SQL_C_LONG, 0, OK, "", 4, B<int32_t>(42)},
      {"42 and a letter", Chr("42x"), SQL_C_LONG, 0, E, "22005", -1, ""},
      {"eleven digits", Chr("12345678901"), SQL_C_SLONG, 0, E, "22003", -1, ""},
      {"no digits", Chr("  "), SQL_C_LONG, 0, E, "22005", -1, ""},
      {"lowest long", Chr("-2147483648"), SQL_C_LONG, 0, OK, "", 4, B<int32_t>(INT32_MIN)},
      {"2^31 into long", Chr("2147483648"), SQL_C_LONG, 0, E, "22003", -1, ""},
      {"2^32-1 into ulong", Chr("4294967295"), SQL_C_ULONG, 0, OK, "", 4, B<uint32_t>(UINT32_MAX)},
      {"-1 into ulong", Chr("-1"), SQL_C_ULONG, 0, E, "22003", -1, ""},
      {"-32768 into short", Chr("-32768"), SQL_C_SHORT, 0, OK, "", 2, B<int16_t>(-32768)},
      {"32768 into sshort", Chr("32768"), SQL_C_SSHORT, 0, E, "22003", -1, ""},
      {"65535 into ushort", Chr("+65535"), SQL_C_USHORT, 0, OK, "", 2, B<uint16_t>(65535)},
      {"65536 into ushort", Chr("65536"), SQL_C_USHORT, 0, E, "22003", -1, ""},
      {"1 into bit", Chr("1"), SQL_C_BIT, 0, OK, "", 1, B<uint8_t>(1)},
      {"2 into bit", Chr("2"), SQL_C_BIT, 0, E, "22003", -1, ""},
      {"-128 into tinyint", Chr("-128"), SQL_C_TINYINT, 0, OK, "", 1, B<int8_t>(-128)},
      {"300 text into tinyint", Chr("300"), SQL_C_TINYINT, 0, E, "22003", -1, ""},
      {"0.5 into double", Chr("0.5"), SQL_C_DOUBLE, 0, OK, "", 8, B(0.5)},
      {"$1.5 into double", Chr("$1.5"), SQL_C_DOUBLE, 0, OK, "", 8, B(1.5)},
      {"trailing blank into double", Chr("1.5 "), SQL_C_DOUBLE, 0, E, "22005", -1, ""},
      {"1e400 into double", Chr("1e400"), SQL_C_DOUBLE, 0, E, "22003", -1, ""},
      {"1e39 into float", Chr("1e39"), SQL_C_FLOAT, 0, E, "22003", -1, ""},
      {"2.5 into float", Chr("2.5"), SQL_C_FLOAT, 0, OK, "", 4, B(2.5f)},
      {"513 bytes into double", Chr(std::string(513, '1')), SQL_C_DOUBLE, 0, E, "22003", -1, ""},
      {"text into date", Chr("2024-01-01"), SQL_C_DATE, 0, E, "S1C00", -1, ""},
      {"text into time", Chr("10:00:00"), SQL_C_TIME, 0, E, "S1C00", -1, ""},
      {"text into timestamp", Chr("x"), SQL_C_TIMESTAMP, 0, E, "S1C00", -1, ""},
      {"text into binary", Chr("ab"), SQL_C_BINARY, 10, OK, "", 2, "ab"},
      {"text into binary, cut", Chr("ab"), SQL_C_BINARY, 1, CUT, "S1004", 2, "a"},
      {"text into an unknown type", Chr("a"), 3, 10, E, "07006", -1, ""},
      // binary source
      {"binary to hex", Bin("\x01\xAB"), SQL_C_CHAR, 10, OK, "", 4, "01AB"},
      {"binary to hex, cut", Bin("\x01\xAB"), SQL_C_CHAR, 4, CUT, "S1004", 2, "01"},
      {"counted binary to hex", VBin8("\xFF"), SQL_C_CHAR, 10, OK, "", 2, "FF"},
      {"binary to binary", Bin("\x01\xAB"), SQL_C_BINARY, 10, OK, "", 2, "\x01\xAB"},
      {"binary to binary, cut", Bin("\x01\xAB"), SQL_C_BINARY, 1, CUT, "S1004", 2, "\x01"},
      {"binary to long", Bin("\x01"), SQL_C_LONG, 0, E, "07006", -1, ""},
      {"binary to date", Bin("\x01"), SQL_C_DATE, 0, E, "07006", -1, ""},
      // 8-bit
      {"u8 200 to char", U8(200), SQL_C_CHAR, 10, OK, "", 3, "200"},
      {"u8 200 to long", U8(200), SQL_C_LONG, 0, OK, "", 4, B<int32_t>(200)},
      {"u8 200 into tinyint", U8(200), SQL_C_TINYINT, 0, E, "22003", -1, ""},
      {"bit 1 to bit", Bit(1), SQL_C_BIT, 0, OK, "", 1, B<uint8_t>(1)},
      {"s8 -1 to char", S8(-1), SQL_C_CHAR, 10, OK, "", 2, "-1"},
      {"s8 -1 into ulong", S8(-1), SQL_C_ULONG, 0, E, "22003", -1, ""},
      {"s8 -1 into ushort", S8(-1), SQL_C_USHORT, 0, E, "22003", -1, ""},
      {"s8 -1 into bit", S8(-1), SQL_C_BIT, 0, E, "22003", -1, ""},
      {"s8 -1 to float", S8(-1), SQL_C_FLOAT, 0, OK, "", 4, B(-1.0f)},
      {"s8 -1 to binary", S8(-1), SQL_C_BINARY, 1, OK, "", 1, "\xFF"},
      {"s8 into no room", S8(-1), SQL_C_BINARY, 0, E, "22003", 1, ""},
      {"s8 to date", S8(1), SQL_C_DATE, 0, E, "07006", -1, ""},
      // 16-bit
      {"s16 -1 into ulong", S16(-1), SQL_C_ULONG, 0, E, "22003", -1, ""},
      {"s16 300 into tinyint", S16(300), SQL_C_TINYINT, 0, E, "22003", -1, ""},
      {"s16 1 to bit", S16(1), SQL_C_BIT, 0, OK, "", 1, B<uint8_t>(1)},
      {"u16 65535 into short", U16(65535), SQL_C_SHORT, 0, E, "22003", -1, ""},
      {"u16 65535 to ushort", U16(65535), SQL_C_USHORT, 0, OK, "", 2, B<uint16_t>(65535)},
      {"u16 65535 to char", U16(65535), SQL_C_CHAR, 10, OK, "", 5, "65535"},
      {"s16 to binary", S16(-2), SQL_C_BINARY, 8, OK, "", 2, B<int16_t>(-2)},
      {"s16 to time", S16(1), SQL_C_TIME, 0, E, "07006", -1, ""},
      // 32-bit
      {"u32 3e9 into long", U32(3000000000u), SQL_C_LONG, 0, E, "22003", -1, ""},
      {"u32 3e9 to ulong", U32(3000000000u), SQL_C_ULONG, 0, OK, "", 4, B<uint32_t>(3000000000u)},
      {"u32 3e9 to char", U32(3000000000u), SQL_C_CHAR, 20, OK, "", 10, "3000000000"},
      {"u32 3e9 to double", U32(3000000000u), SQL_C_DOUBLE, 0, OK, "", 8, B(3e9)},
      {"s32 -1 into ulong", S32(-1), SQL_C_ULONG, 0, E, "22003", -1, ""},
      {"s32 65536 into ushort", S32(65536), SQL_C_USHORT, 0, E, "22003", -1, ""},
      {"s32 -5 to char cut", S32(-12345), SQL_C_CHAR, 4, CUT, "S1004", 6, "-12"},
      {"s32 to binary", S32(7), SQL_C_BINARY, 4, OK, "", 4, B<int32_t>(7)},
      {"s32 to binary no room", S32(7), SQL_C_BINARY, 3, E, "22003", 4, ""},
      {"s32 to timestamp", S32(7), SQL_C_TIMESTAMP, 0, E, "07006", -1, ""},
      // float
      {"float 2.5 to long", F(2.5f), SQL_C_LONG, 0, OK, "", 4, B<int32_t>(2)},
      {"float 0.1 to char", F(0.1f), SQL_C_CHAR, 30, OK, "", 17, "0.100000001490116"},
      {"float 2^31 into long", F(2147483648.0f), SQL_C_LONG, 0, E, "22003", -1, ""},
      {"float 2^32 into ulong", F(4294967296.0f), SQL_C_ULONG, 0, E, "22003", -1, ""},
      {"float -1.5 into ulong", F(-1.5f), SQL_C_ULONG, 0, E, "22003", -1, ""},
      {"float -0.5 to ulong", F(-0.5f), SQL_C_ULONG, 0, OK, "", 4, B<uint32_t>(0)},
      {"float NaN into long", F(std::numeric_limits<float>::quiet_NaN()), SQL_C_LONG, 0, E,
       "22003", -1, ""},
      {"float 1 to bit", F(1.0f), SQL_C_BIT, 0, OK, "", 1, B<uint8_t>(1)},
      {"float 0.5 into bit", F(0.5f), SQL_C_BIT, 0, E, "22003", -1, ""},
      {"float 300 into tinyint", F(300.0f), SQL_C_TINYINT, 0, E, "22003", -1, ""},
      {"float -128.9 to tinyint", F(-128.9f), SQL_C_TINYINT, 0, OK, "", 1, B<int8_t>(-128)},
      {"float to float", F(1.25f), SQL_C_FLOAT, 0, OK, "", 4, B(1.25f)},
      {"float to binary", F(1.25f), SQL_C_BINARY, 4, OK, "", 4, B(1.25f)},
      {"float to date", F(1.0f), SQL_C_DATE, 0, E, "07006", -1, ""},
      // double
      {"double 3 to char", D(3.0), SQL_C_CHAR, 10, OK, "", 1, "3"},
      {"double 0.5 to char", D(0.5), SQL_C_CHAR, 10, OK, "", 3, "0.5"},
      {"double 1e20 to char", D(1e20), SQL_C_CHAR, 10, OK, "", 5, "1e+20"},
      {"double cut to char", D(123.456), SQL_C_CHAR, 4, CUT, "S1004", 7, "123"},
      // Where 15 digits read back as another double, the fewest that read back as this one.
      {"largest double to char", D(std::numeric_limits<double>::max()), SQL_C_CHAR, 30, OK, "",
       23, "1.7976931348623157e+308"},
      {"0.1 + 0.2 to char", D(0.1 + 0.2), SQL_C_CHAR, 30, OK, "", 19, "0.30000000000000004"},
      {"2^53 + 2 to char", D(9007199254740994.0), SQL_C_CHAR, 30, OK, "", 16, "9007199254740994"},
      {"largest real to char", F(std::numeric_limits<float>::max()), SQL_C_CHAR, 30, OK, "", 20,
       "3.40282346638529e+38"},
      {"double 1e300 into float", D(1e300), SQL_C_FLOAT, 0, E, "22003", -1, ""},
      {"double -2^31 to long", D(-2147483648.0), SQL_C_LONG, 0, OK, "", 4, B<int32_t>(INT32_MIN)},
      {"double 2^31-0.1 to long", D(2147483647.9), SQL_C_LONG, 0, OK, "", 4, B<int32_t>(INT32_MAX)},
      {"double 2^31 into long", D(2147483648.0), SQL_C_LONG, 0, E, "22003", -1, ""},
      {"double 2^32-0.5 to ulong", D(4294967295.5), SQL_C_ULONG, 0, OK, "", 4, B<uint32_t>(UINT32_MAX)},
      {"double 2^32 into ulong", D(4294967296.0), SQL_C_ULONG, 0, E, "22003", -1, ""},
      {"double NaN into short", D(kNaN), SQL_C_SHORT, 0, E, "22003", -1, ""},
      {"double NaN into bit", D(kNaN), SQL_C_BIT, 0, E, "22003", -1, ""},
      {"double 65535.9 to ushort", D(65535.9), SQL_C_USHORT, 0, OK, "", 2, B<uint16_t>(65535)},
      {"double to double", D(-2.75), SQL_C_DOUBLE, 0, OK, "", 8, B(-2.75)},
      {"double to float", D(-2.75), SQL_C_FLOAT, 0, OK, "", 4, B(-2.75f)},
      {"double to binary", D(-2.75), SQL_C_BINARY, 8, OK, "", 8, B(-2.75)},
      {"double to binary no room", D(-2.75), SQL_C_BINARY, 7, E, "22003", 8, ""},
      {"double to time", D(1), SQL_C_TIME, 0, E, "07006", -1, ""},
      // date
      {"date to char", Date(2024, 2, 29), SQL_C_CHAR, 11, OK, "", 10, "2024-02-29"},
      {"date into 10 bytes", Date(2024, 2, 29), SQL_C_CHAR, 10, E, "22003", 10, ""},
      {"date fields clamped", Date(12000, 100, 5), SQL_C_CHAR, 20, OK, "", 10, "9999-99-05"},
      {"date to date", Date(2024, 2, 29), SQL_C_DATE, 0, OK, "", 6, B(DateCell{2024, 2, 29})},
      {"date to timestamp", Date(2024, 2, 29), SQL_C_TIMESTAMP, 0, OK, "", 16,
       B(TsCell(2024, 2, 29, 0, 0, 0, 0))},
      {"date to time", Date(2024, 2, 29), SQL_C_TIME, 0, E, "07006", -1, ""},
      {"date to binary", Date(2024, 2, 29), SQL_C_BINARY, 6, OK, "", 6, B(DateCell{2024, 2, 29})},
      {"date to binary, cut", Date(2024, 2, 29), SQL_C_BINARY, 3, CUT, "S1004", 6,
       B(DateCell{2024, 2, 29}).substr(0, 3)},
      {"date to long", Date(2024, 2, 29), SQL_C_LONG, 0, E, "07006", -1, ""},
      // time
      {"time to char", Time(13, 5, 9), SQL_C_CHAR, 9, OK, "", 8, "13:05:09"},
      {"time into 8 bytes", Time(13, 5, 9), SQL_C_CHAR, 8, E, "22003", 8, ""},
      {"time to time", Time(13, 5, 9), SQL_C_TIME, 0, OK, "", 6, B(TimeCell{13, 5, 9})},
      {"time to timestamp", Time(13, 5, 9), SQL_C_TIMESTAMP, 0, OK, "", 16,
       B(TsCell(0, 0, 0, 13, 5, 9, 0))},
      {"time to date", Time(13, 5, 9), SQL_C_DATE, 0, E, "07006", -1, ""},
      {"time to binary", Time(13, 5, 9), SQL_C_BINARY, 6, OK, "", 6, B(TimeCell{13, 5, 9})},
      // timestamp
      {"timestamp scale 0", Ts(2024, 1, 2, 3, 4, 5, 123456789), SQL_C_CHAR, 30, OK, "", 19,
       "2024-01-02 03:04:05"},
      {"timestamp scale 3", Ts(2024, 1, 2, 3, 4, 5, 123456789), SQL_C_CHAR, 30, OK, "", 23,
       "2024-01-02 03:04:05.123", 3},
      {"timestamp scale 9", Ts(2024, 1, 2, 3, 4, 5, 123456789), SQL_C_CHAR, 30, OK, "", 29,
       "2024-01-02 03:04:05.123456789", 9},
      {"timestamp 5000 ns at scale 6", Ts(2024, 1, 2, 3, 4, 5, 5000), SQL_C_CHAR, 30, OK, "", 26,
       "2024-01-02 03:04:05.000005", 6},
      {"timestamp cut", Ts(2024, 1, 2, 3, 4, 5, 0), SQL_C_CHAR, 12, CUT, "S1004", 19,
       "2024-01-02 "},
      {"timestamp to date", Ts(2024, 1, 2, 3, 4, 5, 9), SQL_C_DATE, 0, OK, "", 6,
       B(DateCell{2024, 1, 2})},
      {"timestamp to time", Ts(2024, 1, 2, 3, 4, 5, 9), SQL_C_TIME, 0, OK, "", 6,
       B(TimeCell{3, 4, 5})},
      {"timestamp to timestamp", Ts(2024, 1, 2, 3, 4, 5, 123456789), SQL_C_TIMESTAMP, 0, OK, "",
       16, B(ts)},
      {"timestamp to binary", Ts(2024, 1, 2, 3, 4, 5, 123456789), SQL_C_BINARY, 16, OK, "", 16,
       B(ts)},
      {"timestamp to long", Ts(2024, 1, 2, 3, 4, 5, 9), SQL_C_LONG, 0, E, "07006", -1, ""},
  };
}

TEST(ConvertMatrix, EverySourceFamilyIntoEveryTarget) {
  for (const Case &c : Matrix()) {
    SCOPED_TRACE(c.what);
    // A new zeroed statement for each row, so that no row can depend on the error or the read
    // position left by the one before.
    StmtObj stmt;
    memset(&stmt, 0, sizeof stmt);
    OneCell cell(c.src);
    // For targets other than text the number of bytes fetched is the size of the expected bytes. A
    // row with none fetches nothing and is judged by code, state, length and tail alone.
    Result r = Convert(&stmt, cell.set, c.ctype, c.cb, c.scale,
                       c.ctype == SQL_C_CHAR ? 0 : c.out.size());
    EXPECT_EQ(c.rc, r.rc);
    EXPECT_EQ(std::string(c.state), r.state);
    EXPECT_EQ(c.pcb, r.pcb);
    // The buffer contents after a failure are left open. The tail check below still applies to
    // failed rows.
    if (c.rc != E && !c.out.empty()) {
      EXPECT_EQ(c.out, r.out);
    }
    EXPECT_TRUE(r.clean_tail) << "written past the buffer";
  }
}

TEST(ConvertMatrix, NullCellsZeroTheirTargetAndReportNullData) {
  struct {
    int32_t ctype;
    // How many bytes the conversion has to clear: the whole value for fixed-size targets, and just
    // the first byte for text and binary, although the buffer has 20.
    size_t zeroed;
  } targets[] = {{SQL_C_LONG, 4}, {SQL_C_SLONG, 4}, {SQL_C_ULONG, 4}, {SQL_C_FLOAT, 4},
                 {SQL_C_SHORT, 2}, {SQL_C_SSHORT, 2}, {SQL_C_USHORT, 2}, {SQL_C_DOUBLE, 8},
                 {SQL_C_DATE, 6}, {SQL_C_TIME, 6}, {SQL_C_TIMESTAMP, 16}, {SQL_C_BIT, 1},
                 {SQL_C_TINYINT, 1}, {SQL_C_CHAR, 1}, {SQL_C_BINARY, 1}};
  OneCell cell(Null(QOR_C_SLONG, 4));
  for (const auto &t : targets) {
    SCOPED_TRACE(_get_type_string(t.ctype));
    StmtObj stmt;
    memset(&stmt, 0, sizeof stmt);
    // Fetches one byte more than should be cleared. For SQL_C_LONG that is 5 bytes, expected as
    // four zeros and then the fill byte, so clearing too much fails as well as clearing too
    // little.
    Result r = Convert(&stmt, cell.set, t.ctype, 20, 0, t.zeroed + 1);
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ(SQL_NULL_DATA, r.pcb);
    EXPECT_EQ(std::string(t.zeroed, '\0') + "\xEE", r.out);
  }
  // A text target of 0 bytes is left as it was.
  StmtObj stmt;
  memset(&stmt, 0, sizeof stmt);
  Result r = Convert(&stmt, cell.set, SQL_C_CHAR, 0, 0, 1);
  EXPECT_EQ(0, r.rc);
  EXPECT_EQ(SQL_NULL_DATA, r.pcb);
  EXPECT_EQ("\xEE", r.out);
}

// Formats a double as the library promises to: "%.15g" without a trailing point.
std::string PeerText(double x) {
  char text[64];
  snprintf(text, sizeof text, "%.15g", x);
  size_t n = strlen(text);
  if (n > 0 && text[n - 1] == '.') text[n - 1] = '\0';
  return text;
}

// The text of a double: "%.15g" where that reads back as x, else the fewest digits that do (at
// most 17), with strtod as the judge.
void ExpectShortestText(double x, const std::string &out) {
  std::string fifteen = PeerText(x);
  // NaN is tested first because it equals nothing, itself included, and would otherwise fall
  // through to the read-back check and fail there.
  if (isnan(x) || strtod(fifteen.c_str(), nullptr) == x) {
    EXPECT_EQ(fifteen, out);
    return;
  }
  EXPECT_EQ(x, strtod(out.c_str(), nullptr)) << out;
  int digits = 0;
  bool significant = false;
  // Counts the digits of the mantissa. Without an exponent find returns npos and substr keeps the
  // whole text. Zeros before the first other digit do not count, so "0.30000000000000004" has 17
  // digits.
  for (char c : out.substr(0, out.find('e'))) {
    if (c < '0' || c > '9') continue;
    significant = significant || c != '0';
    if (significant) ++digits;
  }
  EXPECT_GT(digits, 15) << out;
  EXPECT_LE(digits, 17) << out;
  char fewer[512];
  // Proves that no digit could be saved: the same value with one digit less must read back as
  // another double. For 0.1 + 0.2, 16 digits give "0.3", which is a different double.
  snprintf(fewer, sizeof fewer, "%.*g", digits - 1, x);
  EXPECT_NE(x, strtod(fewer, nullptr)) << out << " could be " << fewer;
}

struct IntTarget {
  int32_t ctype;
  // Wide enough for INT32_MIN and UINT32_MAX alike, so one comparison serves signed and unsigned
  // targets.
  long long min, max;
  size_t size;
};
const IntTarget kIntTargets[] = {
    {SQL_C_LONG, INT32_MIN, INT32_MAX, 4},    {SQL_C_SLONG, INT32_MIN, INT32_MAX, 4},
    {SQL_C_ULONG, 0, UINT32_MAX, 4},          {SQL_C_SHORT, INT16_MIN, INT16_MAX, 2},
    {SQL_C_SSHORT, INT16_MIN, INT16_MAX, 2},  {SQL_C_USHORT, 0, UINT16_MAX, 2},
    {SQL_C_TINYINT, INT8_MIN, INT8_MAX, 1},   {SQL_C_BIT, 0, 1, 1},
};

// Gives the bytes a target of this size must hold. Conversion to an unsigned type keeps the low
// bits, so -1 at size 2 gives FF FF, the same as an int16_t of -1. Callers check the range first,
// since a value too large would lose its upper bits here.
std::string IntBytes(long long v, size_t size) {
  switch (size) {
  case 4: return B(static_cast<uint32_t>(v));
  case 2: return B(static_cast<uint16_t>(v));
  default: return B(static_cast<uint8_t>(v));
  }
}

TEST(ConvertMatrix, NumericCellsAgreeWithTheCLibrary) {
  // The values lie on both sides of the targets' limits, such as 127 and 128, or 65535 and 65536.
  const long long ints[] = {INT32_MIN, -2147483647, -65536, -32769, -32768, -129, -128, -1, 0, 1,
                            2, 127, 128, 255, 256, 32767, 32768, 65535, 65536, INT32_MAX};
  for (long long v : ints) {
    OneCell cell(S32(static_cast<int32_t>(v)));
    char peer[32];
    snprintf(peer, sizeof peer, "%ld", static_cast<long>(v));
    StmtObj stmt;
    memset(&stmt, 0, sizeof stmt);
    EXPECT_EQ(peer, Convert(&stmt, cell.set, SQL_C_CHAR, 32, 0, 0).out);
    // The text the C library wrote, read back through a character cell and through strtol.
    OneCell text(Chr(peer));
    for (const IntTarget &t : kIntTargets) {
      SCOPED_TRACE(std::string(peer) + " into " + _get_type_string(t.ctype));
      // strtoll reports overflow through errno but does not clear it on success, so an old value
      // would make a good number look out of range.
      errno = 0;
      long long parsed = strtoll(peer, nullptr, 10);
      bool fits = errno == 0 && parsed >= t.min && parsed <= t.max;
      // The same number as a binary integer and as text has to give the same answer. 128 into
      // SQL_C_TINYINT fails with 22003 from either cell.
      for (const Dataset *set : {&cell.set, &text.set}) {
        Result r = Convert(&stmt, *set, t.ctype, 0, 0, t.size);
        EXPECT_EQ(fits ? 0 : -1, r.rc);
        if (fits) {
          EXPECT_EQ(IntBytes(parsed, t.size), r.out);
        } else {
          EXPECT_EQ("22003", r.state);
        }
      }
    }
    Result dbl = Convert(&stmt, cell.set, SQL_C_DOUBLE, 0, 0, 8);
    EXPECT_EQ(B(strtod(peer, nullptr)), dbl.out);
  }
  const unsigned long long uints[] = {0, 1, 2147483647ull, 2147483648ull, 4294967295ull};
  for (unsigned long long v : uints) {
    OneCell cell(U32(static_cast<uint32_t>(v)));
    char peer[32];
    snprintf(peer, sizeof peer, "%lu", static_cast<unsigned long>(v));
    StmtObj stmt;
    memset(&stmt, 0, sizeof stmt);
    EXPECT_EQ(peer, Convert(&stmt, cell.set, SQL_C_CHAR, 32, 0, 0).out);
    for (const IntTarget &t : kIntTargets) {
      // The casts matter: compared with an unsigned long long, a negative t.min would turn into a
      // huge unsigned number and nothing would seem to fit. The values stay below 2^32, so the
      // cast loses nothing.
      bool fits = static_cast<long long>(v) >= t.min && static_cast<long long>(v) <= t.max;
      EXPECT_EQ(fits ? 0 : -1, Convert(&stmt, cell.set, t.ctype, 0, 0, t.size).rc) << peer;
    }
  }
  const double doubles[] = {0.5, 3.0, -2.75, 1e-5, 123456.789, 1e15, 1e16, 1.0 / 3, 0.1,
                            1e300, -0.0, 2147483647.5, -2147483648.5, 4294967295.75, 65535.5,
                            -32768.9, 127.99, -128.5, kNaN, 0.1 + 0.2, 9007199254740993.0 + 1,
                            std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::denorm_min(), 2.0 / 3, 1e23, M_PI};
  for (double x : doubles) {
    OneCell cell(D(x));
    StmtObj stmt;
    memset(&stmt, 0, sizeof stmt);
    ExpectShortestText(x, Convert(&stmt, cell.set, SQL_C_CHAR, 64, 0, 0).out);
    for (const IntTarget &t : kIntTargets) {
      // The rule below, cut the fraction and then check the range, does not hold for a bit: 0.5
      // would become 0 and fit, yet the matrix expects it to be refused.
      if (t.ctype == SQL_C_BIT) continue;
      SCOPED_TRACE(PeerText(x) + " into " + _get_type_string(t.ctype));
      // Limits are checked on the whole part, so 2147483647.5 and -2147483648.5 both fit a long.
      // The limits need at most 32 bits and are therefore exact as doubles.
      double whole = trunc(x);
      bool fits = !isnan(x) && whole >= static_cast<double>(t.min) &&
                  whole <= static_cast<double>(t.max);
      Result r = Convert(&stmt, cell.set, t.ctype, 0, 0, t.size);
      EXPECT_EQ(fits ? 0 : -1, r.rc);
      if (fits) {
        // The cast is reached only for values that fit. Converting a double beyond the range of
        // long long is undefined in C++.
        EXPECT_EQ(IntBytes(static_cast<long long>(whole), t.size), r.out);
      }
    }
    if (isnan(x)) continue;
    // The judge of the text: it reads back as the very same double.
    EXPECT_EQ(x, strtod(Convert(&stmt, cell.set, SQL_C_CHAR, 64, 0, 0).out.c_str(), nullptr));
    // The text of "%.17g" parsed by strtod and by the library agree to the last bit.
    char text[64];
    snprintf(text, sizeof text, "%.17g", x);
    OneCell chars(Chr(text));
    // Bytes are compared instead of values, which also tells -0.0 from 0.0.
    EXPECT_EQ(B(strtod(text, nullptr)), Convert(&stmt, chars.set, SQL_C_DOUBLE, 0, 0, 8).out) << text;
  }
}

// A real's text reads back as the same real (15 digits always do; 9 would).
TEST(ConvertMatrix, RealsAsTextReadBackAsTheSameReal) {
  const float reals[] = {0.1f, 1.0f / 3, 16777217.0f, std::numeric_limits<float>::max(),
                         std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min(),
                         -2.5e-7f, 123456.7f};
  for (float x : reals) {
    OneCell cell(F(x));
    StmtObj stmt;
    memset(&stmt, 0, sizeof stmt);
    std::string out = Convert(&stmt, cell.set, SQL_C_CHAR, 64, 0, 0).out;
    EXPECT_EQ(x, strtof(out.c_str(), nullptr)) << out;
    // The expected text is that of the real widened to a double, so 0.1f gives "0.100000001490116"
    // and not "0.1".
    EXPECT_EQ(PeerText(static_cast<double>(x)), out);
  }
}

TEST(ConvertMatrix, LongTextComesInPiecesAndThenNoData) {
  std::string hundred;
  // The letters repeat every 26 bytes, so a piece that starts a few bytes off shows up as wrong
  // text.
  for (int i = 0; i < 100; ++i) hundred += static_cast<char>('a' + i % 26);
  OneCell cell(LongChr(hundred));
  StmtObj stmt;
  // This one statement carries the read position through all the calls. Its zeroed record makes
  // the first call start at the beginning, even though resume is true.
  memset(&stmt, 0, sizeof stmt);
  struct {
    int rc;
    ZAPI_LEN pcb;
    size_t from, count;
  } pieces[] = {{1, 100, 0, 39}, {1, 61, 39, 39}, {0, 22, 78, 22}};
  for (const auto &p : pieces) {
    // A buffer of 40 holds 39 characters and the terminator. The length reports what was left
    // before the call: 100, then 61, then 22, and the last piece fits and returns 0.
    Result r = Convert(&stmt, cell.set, SQL_C_CHAR, 40, 0, 0, true);
    EXPECT_EQ(p.rc, r.rc);
    EXPECT_EQ(p.pcb, r.pcb);
    EXPECT_EQ(hundred.substr(p.from, p.count), r.out);
  }
  EXPECT_EQ(SQL_NO_DATA_FOUND, Convert(&stmt, cell.set, SQL_C_CHAR, 40, 0, 0, true).rc);
}

TEST(ConvertMatrix, HexTextGoesOnOverSeveralCalls) {
  std::string bytes;
  // Begins with a zero byte and includes values above 127, so neither a zero nor a high bit may
  // end or change the output.
  for (int i = 0; i < 30; ++i) bytes += static_cast<char>(i * 9);
  OneCell cell(Bin(bytes));
  StmtObj stmt;
  memset(&stmt, 0, sizeof stmt);
  std::string all;
  int rc = 1, calls = 0;
  // The call limit ends the loop if the conversion keeps answering that more is to come.
  while (rc == 1 && calls < 20) {
    Result r = Convert(&stmt, cell.set, SQL_C_CHAR, 11, 0, 0, true); // 5 bytes a call
    rc = r.rc;
    all += r.out;
    ++calls;
  }
  EXPECT_EQ(0, rc);
  EXPECT_EQ(6, calls);
  std::string expected;
  // Taken as unsigned: a negative char would be widened with its sign and would not print as two
  // hex digits.
  for (unsigned char b : bytes) {
    char hex[3];
    snprintf(hex, sizeof hex, "%02X", b);
    expected += hex;
  }
  EXPECT_EQ(expected, all);
  EXPECT_EQ(SQL_NO_DATA_FOUND, Convert(&stmt, cell.set, SQL_C_CHAR, 11, 0, 0, true).rc);
  // Binary into binary goes on the same way.
  StmtObj again;
  // A second statement, because the first has already read this cell to its end.
  memset(&again, 0, sizeof again);
  std::string raw;
  for (int i = 0; i < 4; ++i) {
    Result r = Convert(&again, cell.set, SQL_C_BINARY, 8, 0, 8, true);
    // The length reports what was left before the call, so four calls over 30 bytes see 30, 22, 14
    // and 6, and the last adds 6 bytes. Without the limit the fill bytes behind them would be
    // added too.
    raw += r.out.substr(0, static_cast<size_t>(std::min<ZAPI_LEN>(8, r.pcb)));
  }
  EXPECT_EQ(bytes, raw);
}

TEST(ConvertParsers, CharToNumberAndCharToDecimal) {
  struct {
    const char *text;
    int rc;
    int32_t code;
    long long value;
  } numbers[] = {{"42", 0, 0, 42},         {" \t-7 ", 0, 0, -7},      {"+0", 0, 0, 0},
                 {"", -1, 59, 0},          {"-", -1, 59, 0},          {"4 2", -1, 59, 0},
                 {"0x10", -1, 59, 0},      {"1.0", -1, 59, 0},        {"99999999999999999999999", -1, 58, 0},
                 {"2147483648", -1, 58, 0}, {"-2147483649", -1, 58, 0}};
  for (const auto &n : numbers) {
    // Starts at a value other than 0, so that "+0" passes only if the parser really stores its
    // result.
    int64_t value = -1;
    int32_t code = 0;
    EXPECT_EQ(n.rc, CharToNumber(n.text, static_cast<uint32_t>(strlen(n.text)), INT32_MIN,
                                 INT32_MAX, &value, &code))
        << n.text;
    // The table expects 59 for text that is not an integer and 58 for an integer outside the given
    // limits, however many digits it has.
    EXPECT_EQ(n.code, code) << n.text;
    if (n.rc == 0) {
      EXPECT_EQ(n.value, value) << n.text;
    }
  }
  // A zero byte inside the counted text is not a blank.
  int64_t value = 0;
  int32_t code = 0;
  // An octal escape takes at most three digits, so this literal is the bytes '4', 0 and '2'. The
  // length is given by hand, as strlen would stop after one.
  EXPECT_EQ(-1, CharToNumber("4\0002", 3, INT32_MIN, INT32_MAX, &value, &code));
  double d = 0;
  EXPECT_EQ(-1, CharToDecimal("1\0002", 3, &d, &code));
  EXPECT_EQ(59, code);
  // The dollar sign comes before the minus sign, and the exponent is applied: -2.5e1 is -25. A
  // dollar sign with no number after it is refused below.
  EXPECT_EQ(0, CharToDecimal("$-2.5e1", 7, &d, &code));
  EXPECT_EQ(-25.0, d);
  EXPECT_EQ(-1, CharToDecimal("$", 1, &d, &code));
  EXPECT_EQ(59, code);
}

// An application that switches to a comma-decimal locale still gets and gives "0.5".
TEST(ConvertLocale, NumbersStayInTheCLocale) {
  // Has to be a writable array, since mkdtemp replaces the six X characters in place.
  char dir[] = "/tmp/zapi_locale.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  std::string command = std::string("localedef -i de_DE -f UTF-8 ") + dir +
                        "/de_DE.UTF-8 >/dev/null 2>&1";
  // The locale is built on the spot, so the test does not depend on the ones installed. Without it
  // the checks below would prove nothing, hence a fatal assertion.
  ASSERT_EQ(0, system(command.c_str())) << "localedef could not build de_DE";
  // Must come before setlocale, which looks in this directory for the locale just built.
  setenv("LOCPATH", dir, 1);
  ASSERT_NE(nullptr, setlocale(LC_ALL, "de_DE.UTF-8"));
  char probe[16];
  snprintf(probe, sizeof probe, "%.1f", 0.5);
  EXPECT_STREQ("0,5", probe); // the application's own formatting did change
  StmtObj stmt;
  memset(&stmt, 0, sizeof stmt);
  OneCell half(D(0.5));
  EXPECT_EQ("0.5", Convert(&stmt, half.set, SQL_C_CHAR, 10, 0, 0).out);
  OneCell text(Chr("0.5"));
  Result r = Convert(&stmt, text.set, SQL_C_DOUBLE, 0, 0, 8);
  EXPECT_EQ(0, r.rc);
  EXPECT_EQ(B(0.5), r.out);
  OneCell comma(Chr("0,5"));
  // Comma text is refused as malformed even while the application's own locale uses the comma.
  EXPECT_EQ("22005", Convert(&stmt, comma.set, SQL_C_DOUBLE, 0, 0, 8).state);
  // Locale and environment belong to the whole process, so both are put back for the tests that
  // follow before the directory is deleted.
  setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
  system((std::string("rm -rf ") + dir).c_str());
}

} // namespace
