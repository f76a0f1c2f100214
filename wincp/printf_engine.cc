// The printf engine: one pass over the format, each conversion built in a small local buffer.
#include "wincp/printf_engine.h"

#include <cstdint>
#include <cstring>

namespace wincp {
namespace {

// Walks a format string and sends the result to a sink in pieces. format_output parses each
// conversion into a Directive, fetches its argument and passes both to put_text or put_number,
// which add padding and write through a Writer. The Writer keeps the running count and remembers a
// refusal, so the formatting code needs no error checks of its own. vsprintf and sprintf are the
// same path with a sink that copies into memory.
class Writer {
 public:
  Writer(FormatSink sink, void* context) : sink_(sink), context_(context) {}

  void put(const char* bytes, std::size_t count) {
    // After a refusal the sink is not called again; parsing runs on to the end, but nothing more
    // is written.
    if (failed_ || count == 0) return;
    if (sink_(context_, bytes, count) != 0) failed_ = true;
    written_ += static_cast<int>(count);
  }
  // Sends padding in blocks of up to 32, so 70 goes out as 32, 32 and 6. A count of zero or less
  // writes nothing.
  void repeat(char c, int count) {
    char block[32];
    std::memset(block, c, sizeof block);
    while (count > 0) {
      int piece = count < 32 ? count : 32;
      put(block, static_cast<std::size_t>(piece));
      count -= piece;
    }
  }
  int written() const { return written_; }
  bool failed() const { return failed_; }

 private:
  FormatSink sink_;
  void* context_;
  int written_ = 0;
  bool failed_ = false;
};

struct Directive {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  bool zero = false;
  int width = 0;
  // -1 means no precision was given, which differs from 0: zero prints as "0" without a precision
  // and as nothing with precision 0.
  int precision = -1;
  int longs = 0;  // count of 'l' / 'L'
};

// A text or character under width and precision; '0' pads these with zeros as well.
void put_text(Writer& out, const Directive& directive, const char* text, std::size_t length) {
  if (directive.precision >= 0 && length > static_cast<std::size_t>(directive.precision))
    length = static_cast<std::size_t>(directive.precision);
  // Padding is worked out after the cut, so "%5.2s" with "abc" gives three spaces and "ab".
  int pad = directive.width > static_cast<int>(length) ? directive.width - static_cast<int>(length) : 0;
  if (!directive.left) out.repeat(directive.zero ? '0' : ' ', pad);
  out.put(text, length);
  if (directive.left) out.repeat(' ', pad);
}

// Takes sign and magnitude apart, so one digit loop over an unsigned value serves all bases and
// the most negative number too.
void put_number(Writer& out, const Directive& directive, std::uint64_t magnitude, bool negative, bool is_signed,
                unsigned base, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Filled from the end backwards, because digits come out lowest first. 64 digits and one octal
  // zero are the most that can be stored.
  char buffer[72];
  int length = 0;
  std::uint64_t value = magnitude;
  while (value != 0) {
    buffer[sizeof buffer - 1 - length++] = digits[value % base];
    value /= base;
  }
  // A precision gives the least number of digits; 0 with precision 0 prints no digit at all.
  int min_digits = directive.precision >= 0 ? directive.precision : 1;
  // Keeps the zero filling inside the buffer however large the precision is.
  if (min_digits > 64) min_digits = 64;
  while (length < min_digits) buffer[sizeof buffer - 1 - length++] = '0';
  // '#' with octal asks for a leading zero, not for a prefix: 8 becomes "010", and a number that
  // already starts with '0' gets no second one.
  if (directive.alternate && base == 8 && (length == 0 || buffer[sizeof buffer - length] != '0'))
    buffer[sizeof buffer - 1 - length++] = '0';
  const char* body = buffer + sizeof buffer - length;

  char prefix[2];
  int prefix_length = 0;
  if (is_signed) {
    if (negative) prefix[prefix_length++] = '-';
    else if (directive.plus) prefix[prefix_length++] = '+';
    else if (directive.space) prefix[prefix_length++] = ' ';
  } else if (directive.alternate && base == 16 && magnitude != 0) {
    // Zero gets no "0x", as in C.
    prefix[prefix_length++] = '0';
    prefix[prefix_length++] = upper ? 'X' : 'x';
  }
  int pad = directive.width - prefix_length - length;
  if (pad < 0) pad = 0;
  // A precision or '-' switches zero padding off for numbers.
  bool zero_pad = directive.zero && !directive.left && directive.precision < 0;
  if (!directive.left && !zero_pad) out.repeat(' ', pad);
  // The sign or "0x" goes after blanks but before zeros: "%6d" of -42 gives "   -42" and "%06d"
  // gives "-00042".
  out.put(prefix, static_cast<std::size_t>(prefix_length));
  if (zero_pad) out.repeat('0', pad);
  out.put(body, static_cast<std::size_t>(length));
  if (directive.left) out.repeat(' ', pad);
}

// Reads a width or precision and moves p past it. Without digits the answer is 0, so "%.d" means
// precision 0.
int read_count(const char*& p, va_list& arguments, bool* from_argument) {
  if (*p == '*') {
    ++p;
    *from_argument = true;
    return va_arg(arguments, int);
  }
  *from_argument = false;
  int value = 0;
  while (*p >= '0' && *p <= '9') {
    // Digits beyond this bound are skipped but not added; the value stays below 1000000 and cannot
    // overflow.
    if (value < 100000) value = value * 10 + (*p - '0');
    ++p;
  }
  return value;
}

}  // namespace

int format_output(FormatSink sink, void* context, const char* format, va_list arguments_in) {
  va_list arguments;
  // The copy leaves the caller's list where it was. It is also a true va_list object that
  // read_count can take by reference; where va_list is an array type, the parameter itself is only
  // a pointer.
  va_copy(arguments, arguments_in);
  Writer out(sink, context);
  const char* p = format;
  while (*p) {
    if (*p != '%') {
      const char* run = p;
      while (*p && *p != '%') ++p;
      out.put(run, static_cast<std::size_t>(p - run));
      continue;
    }
    ++p;
    Directive directive;
    // Flags come in any order and may repeat. They must be read before the width, or the '0' in
    // "%05d" would be taken as a digit of it.
    for (;; ++p) {
      if (*p == '-') directive.left = true;
      else if (*p == '+') directive.plus = true;
      else if (*p == ' ') directive.space = true;
      else if (*p == '#') directive.alternate = true;
      else if (*p == '0') directive.zero = true;
      else break;
    }
    bool from_argument;
    directive.width = read_count(p, arguments, &from_argument);
    if (from_argument && directive.width < 0) {
      directive.left = true;
      // The smallest int has no positive counterpart, so it becomes the largest int instead of
      // being negated.
      directive.width = directive.width == -2147483647 - 1 ? 2147483647 : -directive.width;
    }
    if (*p == '.') {
      ++p;
      directive.precision = read_count(p, arguments, &from_argument);
      if (directive.precision < 0) directive.precision = -1;
    }
    for (;; ++p) {
      if (*p == 'l' || *p == 'L') ++directive.longs;
      else if (*p == 'h') continue;
      else break;
    }
    char conversion = *p;
    // A format that ends inside a conversion prints nothing for it.
    if (!conversion) break;
    ++p;
    switch (conversion) {
      case 'c':
      case 'C': {
        char c = static_cast<char>(va_arg(arguments, int));
        Directive whole = directive;
        whole.precision = -1;  // a precision cuts texts, never the one character
        put_text(out, whole, &c, 1);
        break;
      }
      case 's':
      case 'S': {
        const char* text = va_arg(arguments, const char*);
        if (!text) text = "(null)";
        std::size_t length = 0;
        // Never read past the precision: the text need not be terminated within it.
        if (directive.precision >= 0) {
          while (length < static_cast<std::size_t>(directive.precision) && text[length]) ++length;
        } else {
          length = std::strlen(text);
        }
        put_text(out, directive, text, length);
        break;
      }
      case 'd':
      case 'i': {
        std::int64_t value;
        if (directive.longs >= 2) value = va_arg(arguments, long long);
        else if (directive.longs == 1) value = va_arg(arguments, long);
        else value = va_arg(arguments, int);
        // Negated as unsigned, since negating the smallest 64-bit value as signed would overflow;
        // here it gives 2 to the power 63.
        std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
        put_number(out, directive, magnitude, value < 0, true, 10, false);
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        std::uint64_t value;
        if (directive.longs >= 2) value = va_arg(arguments, unsigned long long);
        else if (directive.longs == 1) value = va_arg(arguments, unsigned long);
        else value = va_arg(arguments, unsigned int);
        unsigned base = conversion == 'u' ? 10 : conversion == 'o' ? 8 : 16;
        put_number(out, directive, value, false, false, base, conversion == 'X');
        break;
      }
      case 'p': {
        std::uintptr_t value = reinterpret_cast<std::uintptr_t>(va_arg(arguments, void*));
        put_number(out, directive, value, false, false, 16, false);
        break;
      }
      case 'n': {
        int* count = va_arg(arguments, int*);
        if (count) *count = out.written();
        break;
      }
      case 'e':
      case 'f':
      case 'g':
      case 'E':
      case 'G':
        out.put("NO FLOATS", 9);
        break;
      default:
        // "%%" comes through here as well and prints one '%'.
        out.put(&conversion, 1);
        break;
    }
  }
  va_end(arguments);
  return out.failed() ? -1 : out.written();
}

namespace {
struct BufferCursor {
  char* at;
};
// Never refuses, so vsprintf cannot answer -1. It does not know the buffer's size either; room is
// the caller's duty.
int buffer_sink(void* context, const char* bytes, std::size_t count) {
  auto* cursor = static_cast<BufferCursor*>(context);
  std::memcpy(cursor->at, bytes, count);
  cursor->at += count;
  return 0;
}
}  // namespace

int vsprintf(char* buffer, const char* format, va_list arguments) {
  BufferCursor cursor{buffer};
  int count = format_output(buffer_sink, &cursor, format, arguments);
  *cursor.at = '\0';
  return count;
}

int sprintf(char* buffer, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int count = vsprintf(buffer, format, arguments);
  va_end(arguments);
  return count;
}

}  // namespace wincp
