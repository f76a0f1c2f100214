// The conversion matrix from data-set cells to application C types, with its range, truncation and
// number-parsing rules; numbers are read and written in the C locale whatever the application set.
#include "zapi/convert.h"

#include <errno.h>
#include <locale.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <limits>

#include "zapi/zapi_int.h"

namespace {

// The application may have switched the process to a locale whose decimal point is a comma; the
// library's texts and parsing stay in the C locale for the duration of one conversion.
class CLocale {
public:
  // The C locale object is created once and reused for later conversions. uselocale switches the
  // calling thread alone, so other threads keep their locale. If newlocale fails, previous_ stays
  // 0 and the conversion runs in the current locale.
  CLocale() {
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (c_locale != static_cast<locale_t>(0)) previous_ = uselocale(c_locale);
  }
  // Restores the thread's locale when the scope ends, early returns included; 0 means the
  // constructor switched nothing.
  ~CLocale() {
    if (previous_ != static_cast<locale_t>(0)) uselocale(previous_);
  }
  // A copy would restore the locale a second time, at a moment of its own.
  CLocale(const CLocale &) = delete;
  CLocale &operator=(const CLocale &) = delete;

private:
  locale_t previous_ = static_cast<locale_t>(0);
};

// Sets the error row and yields -1, so a caller can refuse in one statement: return Fail(code,
// ...).
int Fail(int32_t *code, int32_t value) {
  *code = value;
  return -1;
}

// The application may pass no length pointer, so writes to it go through this check.
void SetLength(ZAPI_LEN *pcbValue, ZAPI_LEN value) {
  if (pcbValue != nullptr) *pcbValue = value;
}

// Copies by memcpy because the application's buffer need not be aligned for T. No buffer length is
// checked: the caller must provide at least sizeof(T) bytes, and that size is what the length
// reports.
template <class T>
int StoreFixed(T value, void *buffer, ZAPI_LEN *pcbValue) {
  memcpy(buffer, &value, sizeof value);
  SetLength(pcbValue, static_cast<ZAPI_LEN>(sizeof value));
  return 0;
}

// Both bounds are inclusive. 64 bits hold UINT32_MAX as well as the negative minima.
struct IntRange {
  int64_t min, max;
};

// Range of an integer target; false for a type that is not one.
bool IntegerTarget(int32_t ctype, IntRange *range) {
  // The plain LONG, SHORT and TINYINT types are treated as signed. When the answer is false,
  // *range is left unset.
  switch (ctype) {
  case SQL_C_LONG:
  case SQL_C_SLONG: *range = {INT32_MIN, INT32_MAX}; return true;
  case SQL_C_ULONG: *range = {0, UINT32_MAX}; return true;
  case SQL_C_SHORT:
  case SQL_C_SSHORT: *range = {INT16_MIN, INT16_MAX}; return true;
  case SQL_C_USHORT: *range = {0, UINT16_MAX}; return true;
  case SQL_C_TINYINT: *range = {INT8_MIN, INT8_MAX}; return true;
  case SQL_C_BIT: *range = {0, 1}; return true;
  default: return false;
  }
}

// Stores a value already known to lie in the target's range.
int StoreInteger(int64_t value, int32_t ctype, void *buffer, ZAPI_LEN *pcbValue) {
  // Must accept the same types as IntegerTarget. The narrowing casts do not check anything;
  // callers compare with the range first. The default branch serves SQL_C_BIT, which is stored as
  // one byte.
  switch (ctype) {
  case SQL_C_LONG:
  case SQL_C_SLONG: return StoreFixed(static_cast<int32_t>(value), buffer, pcbValue);
  case SQL_C_ULONG: return StoreFixed(static_cast<uint32_t>(value), buffer, pcbValue);
  case SQL_C_SHORT:
  case SQL_C_SSHORT: return StoreFixed(static_cast<int16_t>(value), buffer, pcbValue);
  case SQL_C_USHORT: return StoreFixed(static_cast<uint16_t>(value), buffer, pcbValue);
  case SQL_C_TINYINT: return StoreFixed(static_cast<int8_t>(value), buffer, pcbValue);
  default: return StoreFixed(static_cast<uint8_t>(value), buffer, pcbValue);
  }
}

// A floating value into float: finite values beyond its range overflow.
int StoreFloat(double value, void *buffer, ZAPI_LEN *pcbValue, int32_t *code) {
  // 1e39 is refused, since the largest float is about 3.4e38 and the cast would be undefined
  // beyond it. Infinities and NaN have float counterparts and pass through.
  if (isfinite(value) && fabs(value) > static_cast<double>(std::numeric_limits<float>::max()))
    return Fail(code, ZERR_OUT_OF_RANGE);
  return StoreFixed(static_cast<float>(value), buffer, pcbValue);
}

// With may_truncate 0 a text that does not fit fails with ZERR_OUT_OF_RANGE instead of being cut;
// dates and times use that, numbers and timestamps allow the cut.
int CopyText(const char *text, int may_truncate, void *buffer, ZAPI_LEN buffer_length,
             ZAPI_LEN *pcbValue, int32_t *code) {
  return CopyDataOut(text, static_cast<uint32_t>(strlen(text)), 1, may_truncate, buffer,
                     buffer_length, pcbValue, code);
}

// One numeric cell: an integer (with the bytes it had) or a float or double.
struct Number {
  // Selects which of the next two fields is meaningful.
  bool is_floating;
  int64_t integer;
  double floating;
  // The cell's bytes as they were before widening, for SQL_C_BINARY targets.
  unsigned char raw[8];
  // Between 1 and 8. For a floating cell, 4 also marks a real as opposed to a double.
  uint32_t raw_length;
};

// Fifteen significant digits, unless they read back as another value: then the fewest digits that
// read back as this one (a double needs at most 17, a real at most 9). The largest double in 15
// digits reads back as infinity, and 0.30000000000000004 as 0.3.
void FloatingText(double value, bool is_real, char *text, size_t size) {
  // Printing and reading back both follow the thread's locale, so the caller must hold a CLocale
  // around this call.
  snprintf(text, size, "%.15g", value);
  // NaN never equals itself, so the comparison below could not succeed for it; infinities need no
  // more digits either.
  if (!isfinite(value)) return;
  int most = is_real ? 9 : 17;
  // For 0.1 + 0.2, 15 and 16 digits both give "0.3", which reads back as another value, and 17
  // give "0.30000000000000004". A real leaves on the first pass because 15 is already past 9, so
  // 0.1f becomes "0.100000001490116".
  for (int digits = 15;; ++digits) {
    bool same = is_real ? strtof(text, nullptr) == static_cast<float>(value)
                        : strtod(text, nullptr) == value;
    if (same || digits >= most) return;
    snprintf(text, size, "%.*g", digits + 1, value);
  }
}

// Shared end of the byte, short, long, float and double converters. Integer targets are
// range-checked first and go through StoreInteger; the remaining targets are handled by the
// switch.
int ConvertNumber(const Number &n, int32_t ctype, void *buffer, ZAPI_LEN buffer_length,
                  ZAPI_LEN *pcbValue, int32_t *code) {
  IntRange range;
  if (IntegerTarget(ctype, &range)) {
    int64_t value = 0;
    if (n.is_floating) {
      double x = n.floating;
      if (isnan(x)) return Fail(code, ZERR_OUT_OF_RANGE);
      if (ctype == SQL_C_BIT) {
        // A bit takes exactly 0 or 1: 0.5 is refused, not truncated to 0.
        if (x != 0.0 && x != 1.0) return Fail(code, ZERR_OUT_OF_RANGE);
        value = x == 1.0 ? 1 : 0;
      } else {
        // The fraction is dropped before the range check and without a warning: 2147483647.9 fits
        // SQL_C_LONG as 2147483647, and -0.5 fits an unsigned target as 0.
        double t = trunc(x);
        // Every bound is exact in a double, so the comparison is the exact range.
        if (!(t >= static_cast<double>(range.min) && t <= static_cast<double>(range.max)))
          return Fail(code, ZERR_OUT_OF_RANGE);
        // The cast has to follow the check, because converting a double outside the int64_t range
        // is undefined.
        value = static_cast<int64_t>(t);
      }
    } else {
      value = n.integer;
      if (value < range.min || value > range.max) return Fail(code, ZERR_OUT_OF_RANGE);
    }
    return StoreInteger(value, ctype, buffer, pcbValue);
  }
  switch (ctype) {
  case SQL_C_CHAR: {
    // Enough for both forms: a double with 17 digits, sign and exponent takes 24 characters, a
    // 64-bit integer 20.
    char text[64];
    CLocale c_locale;
    if (n.is_floating) {
      FloatingText(n.floating, n.raw_length == 4, text, sizeof text);
      LoseTrailingDP(text);
    } else {
      snprintf(text, sizeof text, "%lld", static_cast<long long>(n.integer));
    }
    return CopyText(text, 1, buffer, buffer_length, pcbValue, code);
  }
  case SQL_C_FLOAT:
    if (n.is_floating) return StoreFloat(n.floating, buffer, pcbValue, code);
    // Cannot overflow, but large values round: 16777217 becomes 16777216.
    return StoreFixed(static_cast<float>(n.integer), buffer, pcbValue);
  case SQL_C_DOUBLE:
    return StoreFixed(n.is_floating ? n.floating : static_cast<double>(n.integer), buffer,
                      pcbValue);
  case SQL_C_BINARY:
    // The bytes are copied whole or not at all; a 4-byte cell with a 3-byte buffer fails with
    // ZERR_OUT_OF_RANGE.
    return CopyDataOut(n.raw, n.raw_length, 0, 0, buffer, buffer_length, pcbValue, code);
  default: return Fail(code, ZERR_RESTRICTED_TYPE);
  }
}

// raw_length must not exceed the 8 bytes of Number::raw. The empty initializer leaves is_floating
// false, which ConvertNumber relies on.
Number IntegerNumber(int64_t value, const void *raw, uint32_t raw_length) {
  Number n{};
  n.integer = value;
  memcpy(n.raw, raw, raw_length);
  n.raw_length = raw_length;
  return n;
}

void TraceTarget(const char *converter, ZAPI_LEN buffer_length, int32_t ctype) {
  if (fDebug)
    Debug("%s: retBufferLength(%ld) to %s", converter, static_cast<long>(buffer_length),
          _get_type_string(ctype));
}

// Keeps a damaged date or time field at its fixed width: a month of 200 prints as 99, so the text
// keeps its length.
unsigned Clamp(unsigned value, unsigned max) { return value > max ? max : value; }

} // namespace

extern "C" {

int CopyDataOut(const void *source, uint32_t length, int terminate, int may_truncate,
                void *buffer, ZAPI_LEN buffer_length, ZAPI_LEN *out_length, int32_t *code) {
  // The full length is reported before any check, so the caller learns it even when the copy is
  // cut or refused.
  SetLength(out_length, static_cast<ZAPI_LEN>(length));
  if (buffer_length < 0) return Fail(code, ZERR_INVALID_ARGUMENT);
  uint64_t room = static_cast<uint64_t>(buffer_length);
  // Computed in 64 bits because a length of UINT32_MAX plus the terminator would wrap to 0.
  uint64_t needed = uint64_t{length} + (terminate ? 1 : 0);
  if (room < needed) {
    // With no room there is no place even for a terminator, so this is an error although cutting
    // is allowed. Zero bytes without a terminator need no room and do not get here.
    if (!may_truncate || room == 0) return Fail(code, ZERR_OUT_OF_RANGE);
    // "hello" with room for 4 copies three characters and stores "hel", while the reported length
    // stays 5.
    size_t copied = static_cast<size_t>(room) - (terminate ? 1 : 0);
    if (copied > 0) memcpy(buffer, source, copied);
    if (terminate) static_cast<char *>(buffer)[copied] = '\0';
    *code = ZERR_TRUNCATED;
    return 1;
  }
  // Skipping the call for length 0 means memcpy is not handed a source or buffer that may be null.
  if (length > 0) memcpy(buffer, source, length);
  if (terminate) static_cast<char *>(buffer)[length] = '\0';
  return 0;
}

int CharToNumber(const char *text, uint32_t length, int64_t min, int64_t max, int64_t *value,
                 int32_t *code) {
  // The text is not terminated, so the precision limits what is read; longer texts are traced up
  // to 512 bytes.
  if (fDebug) Debug("CharToNumber: %.*s", static_cast<int>(length > 512 ? 512 : length), text);
  uint32_t i = 0;
  // Space and the range from tab to carriage return, compared directly so that the result does not
  // depend on the locale as isspace does.
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (i < length && blank(text[i])) ++i;
  bool negative = false;
  // One sign at most: in "+-5" the second sign stops the digit loop, and the text is refused as
  // not a number.
  if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Magnitudes are gathered up to far past the widest range; beyond it only the digits count.
  constexpr uint64_t kBeyondEveryRange = 100000000000000000ull;
  uint64_t magnitude = 0;
  bool beyond = false;
  uint32_t digits = 0;
  // Digits are still consumed once the value is beyond every range, so that thirty digits are
  // reported as out of range but thirty digits followed by "x" as a bad number.
  for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    // Multiplying only while below 10^17 keeps the result below 10^18, which fits the 64-bit type.
    if (magnitude >= kBeyondEveryRange) beyond = true;
    else magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  while (i < length && blank(text[i])) ++i;
  // Catches empty and blank texts, which have no digits, and leftovers such as the ".5" of "12.5".
  // It comes before the range checks so that the form of the text decides first.
  if (digits == 0 || i != length) return Fail(code, ZERR_BAD_NUMBER);
  if (beyond || magnitude >= kBeyondEveryRange) return Fail(code, ZERR_OUT_OF_RANGE);
  // The magnitude is below 10^17 here, so neither the cast nor the negation can overflow.
  int64_t result = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  if (result < min || result > max) return Fail(code, ZERR_OUT_OF_RANGE);
  *value = result;
  return 0;
}

int CharToDecimal(const char *text, uint32_t length, double *value, int32_t *code) {
  // Leaves at most 512 bytes and the terminator for the copy, which strtod needs because the
  // source has no terminator.
  if (length >= 513) return Fail(code, ZERR_OUT_OF_RANGE);
  char copy[513];
  if (length > 0) memcpy(copy, text, length);
  copy[length] = '\0';
  if (fDebug) Debug("CharToDecimal: %s", copy);
  const char *start = copy;
  // Just a "$" in the first byte is skipped: "$12.50" gives 12.5, while "-$5" and " $5" are
  // refused.
  if (length > 0 && copy[0] == '$') ++start;
  // The copy is terminated at length: a NUL inside the source is left over like any other byte.
  const char *end_of_text = copy + length;
  CLocale c_locale;
  char *end = nullptr;
  // strtod sets errno on a range error but does not clear it, so an old ERANGE could otherwise be
  // taken for its own.
  errno = 0;
  double result = strtod(start, &end);
  // The first test is needed for an empty text or a lone "$", where strtod reads nothing and end
  // already equals end_of_text. The second refuses leftovers, including trailing blanks, which
  // CharToNumber accepts.
  if (end == start || end != end_of_text) return Fail(code, ZERR_BAD_NUMBER);
  // ERANGE can also mean a value too small for a double; that is accepted as the tiny value or
  // zero strtod returned. A literal "inf" sets no ERANGE and is stored as infinity.
  if (errno == ERANGE && isinf(result)) return Fail(code, ZERR_OUT_OF_RANGE);
  *value = result;
  return 0;
}

// "12." becomes "12". The length test keeps an empty text from being indexed at -1.
void LoseTrailingDP(char *text) {
  size_t n = strlen(text);
  if (n > 0 && text[n - 1] == '.') text[n - 1] = '\0';
}

// NUMERIC, DECIMAL and BIGINT map to text, which can carry digits that a double or a 32-bit
// integer would lose. A type not listed is returned unchanged.
int32_t SQLtypeToCtype(int32_t sqltype) {
  switch (sqltype) {
  case SQL_CHAR:
  case SQL_NUMERIC:
  case SQL_DECIMAL:
  case SQL_VARCHAR:
  case SQL_BIGINT:
  case SQL_LONGVARCHAR: return SQL_C_CHAR;
  case SQL_INTEGER: return SQL_C_LONG;
  case SQL_SMALLINT: return SQL_C_SHORT;
  case SQL_FLOAT:
  case SQL_DOUBLE: return SQL_C_DOUBLE;
  case SQL_REAL: return SQL_C_FLOAT;
  case SQL_DATE: return SQL_C_DATE;
  case SQL_TIME: return SQL_C_TIME;
  case SQL_TIMESTAMP: return SQL_C_TIMESTAMP;
  case SQL_BIT: return SQL_C_BIT;
  case SQL_TINYINT: return SQL_C_TINYINT;
  case SQL_BINARY:
  case SQL_VARBINARY:
  case SQL_LONGVARBINARY: return SQL_C_BINARY;
  default: return sqltype;
  }
}

const char *_get_type_string(int32_t ctype) {
  switch (ctype) {
  case SQL_C_CHAR: return "SQL_C_CHAR";
  case SQL_C_LONG: return "SQL_C_LONG";
  case SQL_C_SHORT: return "SQL_C_SHORT";
  case SQL_C_FLOAT: return "SQL_C_FLOAT";
  case SQL_C_DOUBLE: return "SQL_C_DOUBLE";
  case SQL_C_DATE: return "SQL_C_DATE";
  case SQL_C_TIME: return "SQL_C_TIME";
  case SQL_C_TIMESTAMP: return "SQL_C_TIMESTAMP";
  case SQL_C_ULONG: return "SQL_C_ULONG";
  case SQL_C_USHORT: return "SQL_C_USHORT";
  case SQL_C_SLONG: return "SQL_C_SLONG";
  case SQL_C_SSHORT: return "SQL_C_SSHORT";
  case SQL_C_BIT: return "SQL_C_BIT";
  case SQL_C_TINYINT: return "SQL_C_TINYINT";
  case SQL_C_BINARY: return "SQL_C_BINARY";
  default: return "{unknown type}";
  }
}

int ConvertCHARACTER(const unsigned char *bytes, uint32_t length, int32_t ctype, void *buffer,
                     ZAPI_LEN buffer_length, ZAPI_LEN *pcbValue, int32_t *code) {
  TraceTarget("ConvertCHAR", buffer_length, ctype);
  const char *text = reinterpret_cast<const char *>(bytes);
  IntRange range;
  if (IntegerTarget(ctype, &range)) {
    int64_t value = 0;
    // The target's own range goes to the parser: "300" for SQL_C_TINYINT is out of range. Text is
    // stricter than a floating cell: "12.7" is a bad number for an integer target, while a double
    // cell of 12.7 is stored as 12.
    if (CharToNumber(text, length, range.min, range.max, &value, code) != 0) return -1;
    return StoreInteger(value, ctype, buffer, pcbValue);
  }
  switch (ctype) {
  case SQL_C_CHAR:
    return CopyDataOut(bytes, length, 1, 1, buffer, buffer_length, pcbValue, code);
  case SQL_C_BINARY:
    return CopyDataOut(bytes, length, 0, 1, buffer, buffer_length, pcbValue, code);
  case SQL_C_FLOAT:
  case SQL_C_DOUBLE: {
    double value = 0;
    if (CharToDecimal(text, length, &value, code) != 0) return -1;
    if (ctype == SQL_C_DOUBLE) return StoreFixed(value, buffer, pcbValue);
    return StoreFloat(value, buffer, pcbValue, code);
  }
  // Texts are not parsed as dates or times, and this has its own error row, distinct from that of
  // an unsupported target.
  case SQL_C_DATE:
  case SQL_C_TIME:
  case SQL_C_TIMESTAMP: return Fail(code, ZERR_NOT_CAPABLE_C00);
  default: return Fail(code, ZERR_RESTRICTED_TYPE);
  }
}

int ConvertBinaryToHex(const unsigned char *bytes, uint32_t length, void *buffer,
                       ZAPI_LEN buffer_length, ZAPI_LEN *pcbValue, uint32_t *written,
                       int32_t *code) {
  static const char kDigits[] = "0123456789ABCDEF";
  *written = 0;
  if (buffer_length < 0) return Fail(code, ZERR_INVALID_ARGUMENT);
  uint64_t room = static_cast<uint64_t>(buffer_length);
  // Each byte takes two digits, and one more place goes to the terminator.
  bool whole = room >= uint64_t{length} * 2 + 1;
  // Three bytes need 7 places; with 6 the result is (6 - 1) / 2 = 2 bytes, four digits and a
  // terminator, and one place stays unused, so a byte is not split. The test for 0 keeps room - 1
  // from wrapping.
  uint32_t n = whole ? length : (room == 0 ? 0 : static_cast<uint32_t>((room - 1) / 2));
  char *out = static_cast<char *>(buffer);
  for (uint32_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  if (room > 0) out[2 * size_t{n}] = '\0';
  *written = n;
  // This is the number of digits stored, not the full length that CopyDataOut reports. With
  // *written a caller can tell where the next piece starts.
  SetLength(pcbValue, static_cast<ZAPI_LEN>(2 * n));
  if (whole) return 0;
  *code = ZERR_TRUNCATED;
  return 1;
}

int ConvertBINARY(const unsigned char *bytes, uint32_t length, int32_t ctype, void *buffer,
                  ZAPI_LEN buffer_length, ZAPI_LEN *pcbValue, int32_t *code) {
  TraceTarget("ConvertBINARY", buffer_length, ctype);
  switch (ctype) {
  case SQL_C_CHAR: {
    // Needed by the call but not passed on: this converter's caller sees the digit count in
    // pcbValue.
    uint32_t written = 0;
    return ConvertBinaryToHex(bytes, length, buffer, buffer_length, pcbValue, &written, code);
  }
  case SQL_C_BINARY:
    return CopyDataOut(bytes, length, 0, 1, buffer, buffer_length, pcbValue, code);
  default: return Fail(code, ZERR_RESTRICTED_TYPE);
  }
}

int ConvertBYTE(uint8_t value, int is_signed, int32_t ctype, void *buffer, ZAPI_LEN buffer_length,
                ZAPI_LEN *pcbValue, int32_t *code) {
  // The cast restores the sign before widening: 0xFF is -1 when signed and 255 otherwise.
  int64_t widened = is_signed ? static_cast<int8_t>(value) : value;
  return ConvertNumber(IntegerNumber(widened, &value, 1), ctype, buffer, buffer_length, pcbValue,
                       code);
}

int ConvertSHORT(uint16_t value, int is_signed, int32_t ctype, void *buffer,
                 ZAPI_LEN buffer_length, ZAPI_LEN *pcbValue, int32_t *code) {
  // As in ConvertBYTE, 0xFFFF is -1 or 65535.
  int64_t widened = is_signed ? static_cast<int16_t>(value) : value;
  return ConvertNumber(IntegerNumber(widened, &value, 2), ctype, buffer, buffer_length, pcbValue,
                       code);
}

int ConvertLONG(uint32_t value, int is_signed, int32_t ctype, void *buffer, ZAPI_LEN buffer_length,
                ZAPI_LEN *pcbValue, int32_t *code) {
  // Both arms are widened first. Mixing int32_t and uint32_t in one conditional would give
  // uint32_t and turn -1 into 4294967295.
  int64_t widened = is_signed ? int64_t{static_cast<int32_t>(value)} : int64_t{value};
  return ConvertNumber(IntegerNumber(widened, &value, 4), ctype, buffer, buffer_length, pcbValue,
                       code);
}

int ConvertFLOAT(float value, int32_t ctype, void *buffer, ZAPI_LEN buffer_length,
                 ZAPI_LEN *pcbValue, int32_t *code) {
  Number n{};
  n.is_floating = true;
  n.floating = value;
  memcpy(n.raw, &value, 4);
  // Besides sizing the SQL_C_BINARY copy, 4 makes ConvertNumber format the value as a real.
  n.raw_length = 4;
  // The same type needs no range check or trip through double.
  if (ctype == SQL_C_FLOAT) return StoreFixed(value, buffer, pcbValue);
  return ConvertNumber(n, ctype, buffer, buffer_length, pcbValue, code);
}

int ConvertDOUBLE(double value, int32_t ctype, void *buffer, ZAPI_LEN buffer_length,
                  ZAPI_LEN *pcbValue, int32_t *code) {
  Number n{};
  n.is_floating = true;
  n.floating = value;
  memcpy(n.raw, &value, 8);
  n.raw_length = 8;
  return ConvertNumber(n, ctype, buffer, buffer_length, pcbValue, code);
}

int ConvertDATE(const DateCell *value, int32_t ctype, void *buffer, ZAPI_LEN buffer_length,
                ZAPI_LEN *pcbValue, int32_t *code) {
  TraceTarget("ConvertDATE", buffer_length, ctype);
  switch (ctype) {
  case SQL_C_CHAR: {
    char text[32];
    // A year above 9999 would take a fifth digit and break the fixed width.
    int year = value->year > 9999 ? 9999 : value->year;
    snprintf(text, sizeof text, "%04d-%02u-%02u", year, Clamp(value->month, 99),
             Clamp(value->day, 99));
    // Not cut when short: "2024-01-31" needs 11 bytes with its terminator, and a smaller buffer is
    // an error.
    return CopyText(text, 0, buffer, buffer_length, pcbValue, code);
  }
  case SQL_C_DATE: return StoreFixed(*value, buffer, pcbValue);
  case SQL_C_TIMESTAMP: {
    // The fields not set below stay zero, so the timestamp is midnight of that date.
    TimestampCell t{};
    t.year = value->year;
    t.month = value->month;
    t.day = value->day;
    return StoreFixed(t, buffer, pcbValue);
  }
  case SQL_C_BINARY:
    return CopyDataOut(value, sizeof *value, 0, 1, buffer, buffer_length, pcbValue, code);
  default: return Fail(code, ZERR_RESTRICTED_TYPE);
  }
}

int ConvertTIME(const TimeCell *value, int32_t ctype, void *buffer, ZAPI_LEN buffer_length,
                ZAPI_LEN *pcbValue, int32_t *code) {
  TraceTarget("ConvertTIME", buffer_length, ctype);
  switch (ctype) {
  case SQL_C_CHAR: {
    char text[32];
    snprintf(text, sizeof text, "%02u:%02u:%02u", Clamp(value->hour, 99),
             Clamp(value->minute, 99), Clamp(value->second, 99));
    // "23:59:59" needs 9 bytes, and a smaller buffer is an error.
    return CopyText(text, 0, buffer, buffer_length, pcbValue, code);
  }
  case SQL_C_TIME: return StoreFixed(*value, buffer, pcbValue);
  case SQL_C_TIMESTAMP: {
    // The date fields stay zero; the current date is not filled in.
    TimestampCell t{};
    t.hour = value->hour;
    t.minute = value->minute;
    t.second = value->second;
    return StoreFixed(t, buffer, pcbValue);
  }
  case SQL_C_BINARY:
    return CopyDataOut(value, sizeof *value, 0, 1, buffer, buffer_length, pcbValue, code);
  default: return Fail(code, ZERR_RESTRICTED_TYPE);
  }
}

int ConvertTIMESTAMP(const TimestampCell *value, int32_t scale, int32_t ctype, void *buffer,
                     ZAPI_LEN buffer_length, ZAPI_LEN *pcbValue, int32_t *code) {
  if (fDebug)
    Debug("ConvertTIMESTAMP: precision,scale (%ld,%ld) to %s", static_cast<long>(buffer_length),
          static_cast<long>(scale), _get_type_string(ctype));
  switch (ctype) {
  case SQL_C_CHAR: {
    char text[64];
    // The return value is the length so far, where the fraction is appended. The year is made
    // unsigned for the format, so a negative one such as -1 becomes 65535 and then 9999.
    int n = snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u",
                     Clamp(static_cast<uint16_t>(value->year), 9999), Clamp(value->month, 99),
                     Clamp(value->day, 99), Clamp(value->hour, 99), Clamp(value->minute, 99),
                     Clamp(value->second, 99));
    if (scale > 0) {
      // The fraction counts nanoseconds: its first scale digits are the value at that scale.
      char digits[16];
      // The leading zeros carry the place value: 5000000 is written "005000000", and at scale 3
      // shows as ".005". Without the padding it would read ".500".
      snprintf(digits, sizeof digits, "%09u", Clamp(value->fraction, 999999999u));
      // Nine digits are available, so a larger scale shows nine. Digits past the scale are
      // dropped, not rounded.
      int shown = scale > 9 ? 9 : scale;
      snprintf(text + n, sizeof text - static_cast<size_t>(n), ".%.*s", shown, digits);
    }
    // Cutting is allowed here, unlike for dates and times: a 20-byte buffer receives the text up
    // to the seconds, with ZERR_TRUNCATED and a return of 1.
    return CopyText(text, 1, buffer, buffer_length, pcbValue, code);
  }
  case SQL_C_DATE: {
    // The time of day is dropped without a warning; the result is still 0.
    DateCell d{value->year, value->month, value->day};
    return StoreFixed(d, buffer, pcbValue);
  }
  case SQL_C_TIME: {
    // The date and the fraction are dropped in the same way.
    TimeCell t{value->hour, value->minute, value->second};
    return StoreFixed(t, buffer, pcbValue);
  }
  case SQL_C_TIMESTAMP: return StoreFixed(*value, buffer, pcbValue);
  case SQL_C_BINARY:
    return CopyDataOut(value, sizeof *value, 0, 1, buffer, buffer_length, pcbValue, code);
  default: return Fail(code, ZERR_RESTRICTED_TYPE);
  }
}

} // extern "C"
