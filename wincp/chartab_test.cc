// Checks the character table against glibc's "C" locale for ASCII and against code page 437 above it.
#include "wincp/chartab.h"

#include <cctype>
#include <clocale>
#include <algorithm>
#include <cstring>
#include <iterator>

#include <gtest/gtest.h>

namespace {

using wincp::char_class;

// Compares the table with sources independent of it: the C library for bytes below 128, and ranges
// written out again here for the rest. The loops visit every byte value, so a wrong bit is
// reported with the byte it belongs to. A change to the ranges or the upper-case list in the table
// has to be repeated here.
TEST(CharTable, AsciiHalfAgreesWithGlibcPosixLocale) {
  // The ctype functions follow the process locale, so it is fixed before they are used.
  std::setlocale(LC_ALL, "C");
  struct {
    unsigned bits;
    int (*glibc)(int);
    const char* name;
  } classes[] = {
      {wincp::kClassLower, islower, "lower"}, {wincp::kClassUpper, isupper, "upper"},
      {wincp::kClassDigit, isdigit, "digit"}, {wincp::kClassSpace, isspace, "space"},
      {wincp::kClassControl, iscntrl, "cntrl"}, {wincp::kClassPunct, ispunct, "punct"},
      {wincp::kClassBlank, isblank, "blank"}, {wincp::kClassGraph, isgraph, "graph"},
      {wincp::kClassPrint, isprint, "print"}, {wincp::kClassAlpha, isalpha, "alpha"},
  };
  for (int c = 0; c < 128; ++c) {
    for (const auto& k : classes) {
      // The ctype functions may return any nonzero value for true, so both sides are reduced to a
      // bool first.
      EXPECT_EQ((char_class(static_cast<unsigned char>(c)) & k.bits) != 0, k.glibc(c) != 0)
          << "byte " << c << " class " << k.name;
    }
    bool hex_letter = (char_class(static_cast<unsigned char>(c)) & wincp::kClassHexLetter) != 0;
    // The hex bit marks only the letters A to F in both cases; isxdigit also accepts digits, which
    // are taken out here.
    EXPECT_EQ(hex_letter, isxdigit(c) && !isdigit(c)) << c;
    EXPECT_EQ(wincp::fold_lower(static_cast<unsigned char>(c)), tolower(c)) << c;
  }
  EXPECT_EQ(char_class(' ') & wincp::kClassBlankChar, wincp::kClassBlankChar);
  // Unlike kClassBlank, this bit must not be set for the tab.
  EXPECT_EQ(char_class('\t') & wincp::kClassBlankChar, 0);
}

TEST(CharTable, UpperHalfIsCodePage437) {
  const int upper[] = {128, 142, 143, 144, 146, 153, 154, 165};
  for (int c = 128; c < 256; ++c) {
    unsigned short bits = char_class(static_cast<unsigned char>(c));
    bool letter = c <= 167 && !(c >= 155 && c <= 159);
    bool is_upper = std::find(std::begin(upper), std::end(upper), c) != std::end(upper);
    // Each letter must be either upper or lower case, even one such as 131 that has no partner in
    // the case map.
    EXPECT_EQ((bits & wincp::kClassAlpha) != 0, letter) << c;
    EXPECT_EQ((bits & wincp::kClassUpper) != 0, letter && is_upper) << c;
    EXPECT_EQ((bits & wincp::kClassLower) != 0, letter && !is_upper) << c;
    EXPECT_EQ((bits & wincp::kClassPunct) != 0, (c >= 155 && c <= 159) || (c >= 168 && c <= 175)) << c;
    if (c >= 176) {
      // Compares the whole value, not one bit, so any further class set from 176 on fails.
      EXPECT_EQ(bits, wincp::kClassPrint) << c;
    }
  }
}

// Checks single pairs by number, then the whole map.
TEST(CharTable, CaseMapSwapsThePairsOnly) {
  EXPECT_EQ(wincp::case_swap(142), 132);
  EXPECT_EQ(wincp::case_swap(132), 142);
  // A lower-case letter without an upper-case form stays as it is.
  EXPECT_EQ(wincp::case_swap(131), 131);
  EXPECT_EQ(wincp::case_swap('Q'), 'q');
  EXPECT_EQ(wincp::fold_lower(165), 164);
  EXPECT_EQ(wincp::fold_lower(164), 164);
  EXPECT_EQ(wincp::fold_lower(154), 129);
  for (int c = 0; c < 256; ++c) {
    unsigned char other = wincp::case_swap(static_cast<unsigned char>(c));
    // Swapping twice must lead back to the start; a pair entered in one direction only, or a byte
    // used in two pairs, breaks this.
    EXPECT_EQ(wincp::case_swap(other), c) << "the map is its own inverse at " << c;
  }
}

TEST(CharTable, ClassNames) {
  struct {
    const char* name;
    unsigned bits;
  } cases[] = {{"alpha", 0x800}, {"upper", 0x002}, {"lower", 0x001}, {"digit", 0x004}, {"alnum", 0x804},
               {"space", 0x010}, {"print", 0x400}, {"punct", 0x080}, {"graph", 0x200}, {"cntrl", 0x040},
               {"xdigit", 0x00c}, {"blank", 0x100}, {"alphax", 0}, {"alp", 0}, {"", 0}, {"ALPHA", 0}};
  // The cases include names that are too long, cut short, empty or in capitals; each must give 0.
  for (const auto& c : cases) EXPECT_EQ(wincp::class_bits_by_name(c.name, std::strlen(c.name)), c.bits) << c.name;
  // Only the first five characters count, so "digits" is found as "digit".
  EXPECT_EQ(wincp::class_bits_by_name("digits", 5), 0x004u) << "the length bounds the name";
}

}  // namespace
