// Builds the code page 437 character table at compile time.
#include "wincp/chartab.h"

#include <cstring>

namespace wincp {
namespace {

// Computes class bits and a case map for all 256 byte values in a constant expression, so the
// lookups need no setup at run time and do not depend on the C locale. The functions at the end
// only index this table, and fold_lower combines its two halves: the class tells whether a byte is
// upper case, the map gives its partner.
struct Table {
  unsigned short classes[256];
  unsigned char other_case[256];
};

constexpr bool is_cp437_upper(int c) {
  return c == 128 || c == 142 || c == 143 || c == 144 || c == 146 || c == 153 || c == 154 || c == 165;
}

constexpr Table make_table() {
  Table t{};
  for (int c = 0; c < 256; ++c) {
    unsigned short bits = 0;
    if (c < 32 || c == 127) bits |= kClassControl;
    if ((c >= 9 && c <= 13) || c == ' ') bits |= kClassSpace;
    // Space alone gets kClassBlankChar, while kClassBlank also covers the tab. The tab is not
    // printable.
    if (c == ' ') bits |= kClassBlankChar | kClassBlank | kClassPrint;
    if (c == '\t') bits |= kClassBlank;
    if (c >= 'a' && c <= 'z') bits |= kClassLower | kClassAlpha | kClassGraph | kClassPrint;
    if (c >= 'A' && c <= 'Z') bits |= kClassUpper | kClassAlpha | kClassGraph | kClassPrint;
    if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) bits |= kClassHexLetter;
    if (c >= '0' && c <= '9') bits |= kClassDigit | kClassGraph | kClassPrint;
    if ((c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126))
      bits |= kClassPunct | kClassGraph | kClassPrint;
    // Letters are 128 to 154 and 160 to 167; the gap from 155 to 159 holds signs and is classed as
    // punctuation below. From 176 on a byte is only printable.
    if (c >= 128 && c <= 167 && !(c >= 155 && c <= 159)) {
      bits |= kClassAlpha | kClassGraph | kClassPrint;
      bits |= is_cp437_upper(c) ? kClassUpper : kClassLower;
    }
    if ((c >= 155 && c <= 159) || (c >= 168 && c <= 175)) bits |= kClassPunct | kClassGraph | kClassPrint;
    if (c >= 176) bits |= kClassPrint;
    t.classes[c] = bits;
    // Every byte starts as its own partner; the loops below overwrite only the letters that have
    // another case.
    t.other_case[c] = static_cast<unsigned char>(c);
  }
  for (int c = 'a'; c <= 'z'; ++c) {
    t.other_case[c] = static_cast<unsigned char>(c - 32);
    t.other_case[c - 32] = static_cast<unsigned char>(c);
  }
  // Each pair holds exactly one byte that is_cp437_upper accepts, and the two lists must stay in
  // step for fold_lower to work. Letters without a partner here, such as 131, map to themselves.
  const int pairs[][2] = {{128, 135}, {129, 154}, {130, 144}, {132, 142},
                          {134, 143}, {145, 146}, {148, 153}, {164, 165}};
  for (const auto& p : pairs) {
    t.other_case[p[0]] = static_cast<unsigned char>(p[1]);
    t.other_case[p[1]] = static_cast<unsigned char>(p[0]);
  }
  return t;
}

constexpr Table kTable = make_table();

struct ClassName {
  const char* name;
  unsigned bits;
};
// Two names join several bits: alnum is 0x800 | 0x004, and xdigit is 0x004 | 0x008, digits plus
// the letters A to F.
constexpr ClassName kClassNames[] = {
    {"alpha", 0x800}, {"upper", 0x002}, {"lower", 0x001}, {"digit", 0x004},
    {"alnum", 0x804}, {"space", 0x010}, {"print", 0x400}, {"punct", 0x080},
    {"graph", 0x200}, {"cntrl", 0x040}, {"xdigit", 0x00c}, {"blank", 0x100},
};

}  // namespace

unsigned short char_class(unsigned char c) { return kTable.classes[c]; }

unsigned char case_swap(unsigned char c) { return kTable.other_case[c]; }

unsigned char fold_lower(unsigned char c) {
  return (kTable.classes[c] & kClassUpper) ? kTable.other_case[c] : c;
}

unsigned class_bits_by_name(const char* name, std::size_t length) {
  for (const auto& entry : kClassNames) {
    // The lengths are compared first, so memcmp stays within the given length and a prefix such as
    // "alp" finds nothing. Case matters.
    if (std::strlen(entry.name) == length && std::memcmp(entry.name, name, length) == 0) return entry.bits;
  }
  return 0;
}

}  // namespace wincp
