// The printf engine against glibc's snprintf over generated tables, and the engine's own choices.
#include "wincp/printf_engine.h"

#include <climits>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

// Formats the same arguments with the engine and with snprintf and expects equal text and equal
// counts. The agreement tests build their formats from the tables of flags, widths and precisions
// below, while OwnChoices pins the results where the engine goes its own way, and a refusing sink
// covers the error path.
template <typename... Args>
void expect_same_as_glibc(const std::string& format, Args... args) {
  char ours[512], theirs[512];
  int our_count = wincp::sprintf(ours, format.c_str(), args...);
  int their_count = std::snprintf(theirs, sizeof theirs, format.c_str(), args...);
  EXPECT_STREQ(ours, theirs) << "format \"" << format << "\"";
  EXPECT_EQ(our_count, their_count) << "format \"" << format << "\"";
}

const char* const kFlags[] = {"", "-", "+", " ", "#", "0", "-0", "+0", " 0", "#0", "-#", "+ "};
const char* const kWidths[] = {"", "1", "6", "12"};
// "." and ".0" both mean precision 0 and must behave alike, while the empty entry leaves the
// precision out.
const char* const kPrecisions[] = {"", ".", ".0", ".1", ".4", ".9"};

TEST(PrintfEngine, IntegerConversionsAgreeWithGlibc) {
  const int values[] = {0, 1, -1, 7, 8, 42, 255, -255, 4096, INT_MAX, INT_MIN};
  for (const char* conversion : {"d", "i", "u", "o", "x", "X"})
    for (const char* flags : kFlags)
      for (const char* width : kWidths)
        for (const char* precision : kPrecisions)
          for (int value : values) {
            // The brackets make padding at either end visible. The loops give 6 * 12 * 4 * 6 * 11
            // = 19008 cases.
            std::string format = std::string("[%") + flags + width + precision + conversion + "]";
            if (*conversion == 'd' || *conversion == 'i') expect_same_as_glibc(format, value);
            else expect_same_as_glibc(format, static_cast<unsigned>(value));
          }
}

TEST(PrintfEngine, StarWidthAndPrecisionAgreeWithGlibc) {
  // A negative width argument means left-justified in its absolute width, and a negative precision
  // counts as none.
  for (int width : {-8, -1, 0, 3, 10})
    for (int precision : {-3, 0, 2, 6}) {
      expect_same_as_glibc("<%*.*d>", width, precision, -37);
      expect_same_as_glibc("<%*.*x>", width, precision, 0xbeefu);
      expect_same_as_glibc("<%*.*s>", width, precision, "texts");
      // The '-' flag and a negative width together still mean left-justified; the second minus
      // does not undo the first.
      expect_same_as_glibc("<%-*c>", width, 'q');
    }
}

TEST(PrintfEngine, LongConversionsAgreeWithGlibc) {
  for (long long value : {0LL, -1LL, 5000000000LL, LLONG_MIN, LLONG_MAX}) {
    expect_same_as_glibc("%lld|%20lld|%-+21lld", value, value, value);
    expect_same_as_glibc("%llx|%#llo|%llu", static_cast<unsigned long long>(value),
                         static_cast<unsigned long long>(value), static_cast<unsigned long long>(value));
    expect_same_as_glibc("%ld|%lx", static_cast<long>(value), static_cast<unsigned long>(value));
  }
  // The values fit a short, so ignoring 'h' gives the same text as honouring it.
  expect_same_as_glibc("%hd|%hx", 12, 0xabu);
}

TEST(PrintfEngine, TextAndCharacterConversionsAgreeWithGlibc) {
  const char* const texts[] = {"", "a", "abc", "hello, world", "\xe9t\xe9"};
  for (const char* flags : {"", "-"})
    for (const char* width : kWidths)
      for (const char* precision : kPrecisions)
        for (const char* text : texts) {
          expect_same_as_glibc(std::string("|%") + flags + width + precision + "s|", text);
          // A precision never cuts the one character of %c.
          expect_same_as_glibc(std::string("|%") + flags + width + precision + "c|", text[0] ? text[0] : 'z');
        }
  expect_same_as_glibc("100%% sure, %d%%", 99);
  expect_same_as_glibc("%s -> %s\n", "a.txt", "b/a.txt");
}

TEST(PrintfEngine, OwnChoices) {
  char buffer[128];
  int n;

  n = wincp::sprintf(buffer, "%5.2s|", "abc");
  EXPECT_STREQ(buffer, "   ab|");
  EXPECT_EQ(n, 6);
  wincp::sprintf(buffer, "%#x %#o %#X", 255u, 8u, 255u);
  EXPECT_STREQ(buffer, "0xff 010 0XFF");
  n = wincp::sprintf(buffer, "[%f|%e|%5g|%E|%G]", 1.5);
  EXPECT_STREQ(buffer, "[NO FLOATS|NO FLOATS|NO FLOATS|NO FLOATS|NO FLOATS]");
  // Five texts of 9 characters, four bars and two brackets: 45 + 4 + 2 = 51.
  EXPECT_EQ(n, 51);
  // The 7 is left for %d because %f fetches nothing; fetching a double would take the wrong
  // argument.
  wincp::sprintf(buffer, "%f %d", 7);
  EXPECT_STREQ(buffer, "NO FLOATS 7") << "a float conversion takes no argument";
  wincp::sprintf(buffer, "%05s|%03c|%-05s|", "ab", 'x', "ab");
  EXPECT_STREQ(buffer, "000ab|00x|ab   |") << "'0' pads texts with zeros";
  // Unknown characters print as themselves, and the width in "%5%" is read but not applied.
  wincp::sprintf(buffer, "%q%y%5%");
  EXPECT_STREQ(buffer, "qy%");
  // The text that stands for null obeys the precision like any other, so ".2" leaves "(n".
  wincp::sprintf(buffer, "%s|%.2s", static_cast<const char*>(nullptr), static_cast<const char*>(nullptr));
  EXPECT_STREQ(buffer, "(null)|(n");
  int seen = -1;
  // %n stores the count so far, 3, and adds nothing to the output.
  wincp::sprintf(buffer, "abc%n%d", &seen, 5);
  EXPECT_EQ(seen, 3);
  EXPECT_STREQ(buffer, "abc5");
  wincp::sprintf(buffer, "%C%S", 'z', "tail");
  EXPECT_STREQ(buffer, "ztail");
  wincp::sprintf(buffer, "%p", reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x1234abcd)));
  EXPECT_STREQ(buffer, "1234abcd");
  // The value is three times 2 to the power 32, so its low 32 bits are zero and a narrowed
  // argument would print 0.
  wincp::sprintf(buffer, "%lld", 4294967296LL * 3);
  EXPECT_STREQ(buffer, "12884901888") << "64-bit sizes print whole";
  // A lone '%' at the end is dropped.
  wincp::sprintf(buffer, "trailing %");
  EXPECT_STREQ(buffer, "trailing ");
}

// Takes a piece whole or not at all: one that would pass five bytes in total is refused and not
// counted.
int refuse_after_five(void* context, const char*, std::size_t count) {
  auto* taken = static_cast<std::size_t*>(context);
  if (*taken + count > 5) return -1;
  *taken += count;
  return 0;
}

TEST(PrintfEngine, RefusingSinkGivesMinusOne) {
  // Shared by both calls: the first uses up 3 of the 5 bytes, so the 6 bytes of the second are
  // refused.
  std::size_t taken = 0;
  // format_output wants a va_list, and a C-style variadic lambda is a short way to make one.
  auto call = [&](const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int n = wincp::format_output(refuse_after_five, &taken, format, arguments);
    va_end(arguments);
    return n;
  };
  EXPECT_EQ(call("%s", "abc"), 3);
  EXPECT_EQ(call("%s", "abcdef"), -1);
}

}  // namespace
