// The built-in locale's character table (code page 437): class bits, case map and class names.
#pragma once
#include <cstddef>

namespace wincp {

enum CharClass : unsigned short {
  kClassLower = 0x001,
  kClassUpper = 0x002,
  kClassDigit = 0x004,
  kClassHexLetter = 0x008,
  kClassSpace = 0x010,
  kClassBlankChar = 0x020,
  kClassControl = 0x040,
  kClassPunct = 0x080,
  kClassBlank = 0x100,
  kClassGraph = 0x200,
  kClassPrint = 0x400,
  kClassAlpha = 0x800,
};

// Class bits of one byte.
unsigned short char_class(unsigned char c);
// True when the byte has any of the given class bits.
inline bool char_is(unsigned char c, unsigned bits) { return (char_class(c) & bits) != 0; }
// The other case of a letter, or the byte itself when it has none.
unsigned char case_swap(unsigned char c);
// Upper-case letters become their lower-case forms; everything else is returned unchanged.
unsigned char fold_lower(unsigned char c);
// The class bits named by alnum, alpha, blank, cntrl, digit, graph, lower, print, punct, space, upper or
// xdigit (the name need not be NUL-terminated); 0 for any other name.
unsigned class_bits_by_name(const char* name, std::size_t length);

}  // namespace wincp
