// Catalogue look-up with its process-wide state, the NLSPATH search, the file reader and the printers.
#include "wincp/messages.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "wincp/errnum.h"
#include "wincp/printf_engine.h"
#include "wincp/setlocale.h"
#include "wincp/startup.h"

namespace wincp {

namespace {

// Finds message texts in a binary catalogue file and prints them, falling back to the caller's
// default text when a lookup fails. msg_lookup keeps one catalogue open for the current locale;
// catopen finds and checks the file, and catgets does two binary searches, first for the set, then
// for the message. Found texts land in one shared buffer, so a result must be used before the next
// lookup. The printers put a whole message together before writing it, and restore the error
// number afterwards.
constexpr std::size_t kPathBuffer = 260;
constexpr std::size_t kBlockEntries = 1024;
constexpr std::size_t kTextBuffer = 2049;
const char kMagic[9] = {'<', 'g', 'e', 'n', 'c', 'a', 't', '>', '\0'};

std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

// The copy comes from std::malloc and must go back through std::free, not the layer's own free.
// Null means no memory.
char* copy_text(const char* text) {
  std::size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

// Declare it before other calls in a function: it takes the error number when constructed and puts
// it back on every return path.
struct ErrorNumberKeeper {
  int saved = error_number();
  ~ErrorNumberKeeper() { set_error_number(saved); }
};

}  // namespace

// An open catalogue with its set table in memory. Message indexes stay on disk and are read a
// block at a time, with only the last block kept, so lookups change the object even when they find
// nothing.
struct Catalogue {
  int descriptor;
  std::int64_t file_size;
  // File offset where the set table starts; it is also the end of the last set's index.
  std::uint32_t set_table;  // T
  std::vector<std::uint32_t> sets;  // pairs: set number, index offset
  // cache of the last set and one block of its index
  int cached_set = -1;
  std::uint32_t index_offset = 0;
  std::uint32_t message_count = 0;
  std::vector<std::uint32_t> block;  // pairs: number, text offset
  // Index of the first entry held in block, a multiple of kBlockEntries, or -1 when no block is
  // loaded.
  std::int64_t block_first = -1;
};

namespace {

std::size_t g_block_reads = 0;
// One byte longer than the largest read, which leaves room for the closing NUL.
char g_text[kTextBuffer + 1];

// ---- catalogue state ----
char* g_name = nullptr;
Catalogue* g_open = nullptr;
char* g_locale = nullptr;
bool g_exit_registered = false;

void close_open_catalogue() {
  if (g_open) catclose(g_open);
  g_open = nullptr;
}

// Refuses a range that leaves the file, and treats a short read as failure, so callers never
// decode a partly filled buffer.
bool read_exact(Catalogue* c, std::int64_t offset, void* buffer, std::size_t count) {
  if (offset < 0 || offset + static_cast<std::int64_t>(count) > c->file_size) return false;
  return catalogue_io.read_at(c->descriptor, offset, buffer, count) == static_cast<long>(count);
}

// The index entry i of the cached set, read through the block cache.
bool index_entry(Catalogue* c, std::uint32_t i, std::uint32_t* number, std::uint32_t* offset) {
  // Rounds down to the start of a block: entry 1500 gives 1024, and the entry is then pair 476 of
  // that block.
  std::int64_t first = static_cast<std::int64_t>(i / kBlockEntries * kBlockEntries);
  if (first != c->block_first) {
    std::size_t count = c->message_count - static_cast<std::uint32_t>(first);
    // The last block may be short: with 1500 messages the one starting at 1024 holds 476.
    if (count > kBlockEntries) count = kBlockEntries;
    std::vector<unsigned char> raw(count * 8);
    if (!read_exact(c, std::int64_t{c->index_offset} + first * 8, raw.data(), raw.size())) return false;
    ++g_block_reads;
    c->block.resize(count * 2);
    for (std::size_t k = 0; k < count * 2; ++k) c->block[k] = le32(&raw[k * 4]);
    // Set only after a successful read, so a failed one leaves the old block and its position
    // matching.
    c->block_first = first;
  }
  std::size_t k = (i - static_cast<std::uint32_t>(first)) * 2;
  *number = c->block[k];
  *offset = c->block[k + 1];
  return true;
}

// Appends one expanded alternative; false when it does not fit.
bool expand(const char* begin, const char* end, const char* name, const char* locale, char* out, std::size_t size) {
  std::string result;
  // An empty alternative, such as the one before a leading ';', stands for the bare name.
  if (begin == end) {
    result = name;
  } else {
    std::string loc = locale ? locale : "";
    // Cuts one piece out of the locale. For "de_DE.UTF-8@euro", l gives "de", t gives "DE", c
    // gives "UTF-8" and m gives "euro"; a missing piece gives an empty string.
    auto part = [&](char which) -> std::string {
      std::size_t at = 0, stop;
      switch (which) {
        case 'l':
          stop = loc.find_first_of("_.@");
          return loc.substr(0, stop);
        case 't':
          at = loc.find('_');
          if (at == std::string::npos) return "";
          stop = loc.find_first_of(".@", at + 1);
          return loc.substr(at + 1, stop == std::string::npos ? std::string::npos : stop - at - 1);
        case 'c':
          at = loc.find('.');
          if (at == std::string::npos) return "";
          stop = loc.find('@', at + 1);
          return loc.substr(at + 1, stop == std::string::npos ? std::string::npos : stop - at - 1);
        case 'm':
          at = loc.find('@');
          return at == std::string::npos ? "" : loc.substr(at + 1);
      }
      return "";
    };
    for (const char* p = begin; p < end; ++p) {
      // A '%' that ends the alternative has no letter after it and is copied as it stands.
      if (*p != '%' || p + 1 >= end) {
        result.push_back(*p);
        continue;
      }
      char k = p[1];
      ++p;
      switch (k) {
        case 'N': result += name; break;
        case 'L': result += loc; break;
        case 'l': case 't': case 'c': case 'm': result += part(k); break;
        case '%': result.push_back('%'); break;
        default: result.push_back('%'); result.push_back(k); break;
      }
    }
  }
  // The extra byte is for the NUL.
  if (result.size() + 1 > size) return false;
  std::memcpy(out, result.c_str(), result.size() + 1);
  return true;
}

}  // namespace

// Writes the path of the first existing candidate to out. Once the arguments pass the first check,
// a failure leaves out as an empty string or untouched beyond that.
bool catalogue_path_for(const char* name, const char* locale, char* out, std::size_t size) {
  if (!name || !out || size == 0) return false;
  out[0] = '\0';
  // A name with a separator or a drive colon is already a path: it is taken without looking at the
  // locale or checking that the file exists.
  if (std::strpbrk(name, "/:\\")) {
    if (std::strlen(name) + 1 > size) return false;
    std::strcpy(out, name);
    return true;
  }
  std::string nls_template;
  const char* nlspath = environment_lookup ? environment_lookup("NLSPATH") : nullptr;
  if (nlspath) {
    nls_template = nlspath;
  } else {
    const char* root = environment_lookup ? environment_lookup("ROOTDIR") : nullptr;
    if (root) {
      std::string r = root;
      // Drops one trailing separator, because the default pattern begins with one: "C:/tools/"
      // gives "C:/tools/etc/nls/locale/%L/%N.cat".
      if (r.size() > 1 && (r.back() == '/' || r.back() == '\\')) r.pop_back();
      nls_template = r;
    }
    nls_template += "/etc/nls/locale/%L/%N.cat";
  }
  if (!locale || !*locale) return false;
  const char* p = nls_template.c_str();
  const char* end = p + nls_template.size();
  char buffer[kPathBuffer];
  while (true) {
    const char* stop = static_cast<const char*>(std::memchr(p, ';', static_cast<std::size_t>(end - p)));
    if (!stop) stop = end;
    // An alternative too long for the buffer ends the whole search; later ones are not tried.
    if (!expand(p, stop, name, locale, buffer, sizeof buffer)) return false;
    if (catalogue_io.exists(buffer)) {
      if (std::strlen(buffer) + 1 > size) return false;
      std::strcpy(out, buffer);
      return true;
    }
    if (stop == end) return false;
    p = stop + 1;
  }
}

bool catopen_path(const char* name, bool use_locale, char* out, std::size_t size) {
  const char* locale = use_locale ? setlocale(kLcMessages, nullptr)
                                  : (environment_lookup ? environment_lookup("LANG") : nullptr);
  return catalogue_path_for(name, locale, out, size);
}

// Returns a catalogue the caller must pass to catclose, or null. The file starts with the 9-byte
// magic and ends with an 8-byte trailer, whose last four bytes give the offset of the set table;
// the table fills the space from there to the trailer.
Catalogue* catopen(const char* locale, const char* name, int /*flag*/) {
  char path[kPathBuffer];
  if (!catalogue_path_for(name, locale, path, sizeof path)) return nullptr;
  int fd = catalogue_io.open_read(path);
  if (fd < 0) return nullptr;
  Catalogue* c = new (std::nothrow) Catalogue{};
  if (!c) {
    catalogue_io.close(fd);
    return nullptr;
  }
  c->descriptor = fd;
  c->file_size = catalogue_io.size(fd);
  unsigned char head[9], trailer[8];
  // 17 bytes is the magic plus the trailer, the least a file can hold. The size test comes first,
  // so the trailer's offset cannot be negative.
  bool ok = c->file_size >= 17 && read_exact(c, 0, head, 9) && std::memcmp(head, kMagic, 9) == 0 &&
            read_exact(c, c->file_size - 8, trailer, 8);
  if (ok) {
    c->set_table = le32(trailer + 4);
    std::int64_t table_end = c->file_size - 8;
    // A table outside the file, or a ragged one, is a broken catalogue: nothing in it is trusted.
    ok = c->set_table >= 9 && c->set_table <= table_end && (table_end - c->set_table) % 8 == 0;
    if (ok) {
      std::size_t bytes = static_cast<std::size_t>(table_end - c->set_table);
      std::vector<unsigned char> raw(bytes);
      ok = bytes == 0 || read_exact(c, c->set_table, raw.data(), bytes);
      if (ok) {
        c->sets.resize(bytes / 4);
        for (std::size_t k = 0; k < c->sets.size(); ++k) c->sets[k] = le32(&raw[k * 4]);
      }
    }
  }
  if (!ok) {
    // Closes the descriptor as well as freeing the object.
    catclose(c);
    return nullptr;
  }
  return c;
}

// Returns default_text itself, the same pointer, when nothing is found; msg_format relies on that.
// Otherwise the result is the shared buffer, which the next found text overwrites. Both searches
// need numbers in ascending order, compared as signed values.
const char* catgets(Catalogue* c, int set, int number, const char* default_text) {
  if (!c) return default_text;
  if (set != c->cached_set) {
    std::size_t count = c->sets.size() / 2, low = 0, high = count;
    std::size_t found = count;
    while (low < high) {
      std::size_t mid = (low + high) / 2;
      std::int64_t s = static_cast<std::int32_t>(c->sets[mid * 2]);
      if (s == set) { found = mid; break; }
      if (s < set) low = mid + 1; else high = mid;
    }
    // Cleared before the result is checked, so an early return cannot leave the old set's index
    // block in use for another set.
    c->cached_set = -1;
    c->block_first = -1;
    if (found == count) return default_text;
    std::uint32_t own = c->sets[found * 2 + 1];
    // A set's index runs up to the start of the next set's, or to the set table for the last one.
    // Offsets 100 and 124 mean 24 bytes, so 3 messages.
    std::uint32_t next = found + 1 < count ? c->sets[(found + 1) * 2 + 1] : c->set_table;
    if (next < own || (next - own) % 8 != 0 || next > c->set_table) return default_text;
    c->index_offset = own;
    c->message_count = (next - own) / 8;
    c->cached_set = set;
  }
  std::uint32_t low = 0, high = c->message_count;
  while (low < high) {
    std::uint32_t mid = low + (high - low) / 2, n, offset;
    if (!index_entry(c, mid, &n, &offset)) return default_text;
    std::int64_t value = static_cast<std::int32_t>(n);
    if (value == number) {
      std::int64_t room = c->file_size - offset;
      if (room <= 0) return default_text;
      // The text's length is not stored, so the read takes up to 2049 bytes or the rest of the
      // file, and the text ends at its first NUL. A short read is accepted here.
      std::size_t want = room < static_cast<std::int64_t>(kTextBuffer) ? static_cast<std::size_t>(room) : kTextBuffer;
      long got = catalogue_io.read_at(c->descriptor, offset, g_text, want);
      if (got <= 0) return default_text;
      g_text[got] = '\0';  // a text without its NUL ends at the buffer, never past it
      return g_text;
    }
    if (value < number) low = mid + 1; else high = mid;
  }
  return default_text;
}

// Does not clear g_open; close_open_catalogue does that for the shared catalogue.
void catclose(Catalogue* c) {
  if (!c) return;
  if (c->descriptor >= 0) catalogue_io.close(c->descriptor);
  delete c;
}

std::size_t catalogue_block_reads() { return g_block_reads; }

// Forgetting the locale makes the next msg_lookup search again, even if the previous name had no
// catalogue. A null name brings back the built-in default.
void set_catalogue_name(const char* name) {
  close_open_catalogue();
  std::free(g_locale);
  g_locale = nullptr;
  std::free(g_name);
  g_name = name ? copy_text(name) : nullptr;
}

// Looks in set 1 of the shared catalogue, opening it on first use and again whenever the message
// locale has changed. The last parameter is ignored.
const char* msg_lookup(int number, const char* default_text, const char*) {
  ErrorNumberKeeper keep;
  const char* locale = setlocale(kLcMessages, nullptr);
  if (!locale) locale = "";
  bool same_locale = g_locale && std::strcmp(g_locale, locale) == 0;
  if (g_open && same_locale) return catgets(g_open, 1, number, default_text);
  // The search for this locale has already failed, so it is not repeated for each message.
  if (!g_open && g_name && same_locale) return default_text;
  close_open_catalogue();
  if (!g_name) g_name = copy_text("tarn");
  std::free(g_locale);
  g_locale = copy_text(locale);
  // If a copy failed for lack of memory, the next call tries again.
  if (!g_name || !g_locale) return default_text;
  g_open = catopen(g_locale, g_name, 1);
  if (!g_open) return default_text;
  if (!g_exit_registered) {
    g_exit_registered = true;
    // Registered once, after the first successful open; it closes whichever catalogue is open at
    // exit.
    wincp::atexit([] { close_open_catalogue(); });
  }
  return catgets(g_open, 1, number, default_text);
}

namespace {
// The argument kinds a format consumes: one letter per conversion ('*' for a width or precision).
std::string conversions(const char* format) {
  std::string kinds;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    while (*p && std::strchr(" #+-0123456789.*lLh", *p)) {
      if (*p == '*') kinds.push_back('*');
      // A length letter is recorded because it changes the argument's size: "%d" gives "i" and
      // "%ld" gives "li". An 'h' is skipped, since a short is passed as an int anyway.
      if (*p == 'l' || *p == 'L') kinds.push_back('l');
      ++p;
    }
    if (!*p) break;
    char c = *p;
    switch (c) {
      case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': case 'c': case 'C': kinds.push_back('i'); break;
      case 's': case 'S': kinds.push_back('s'); break;
      case 'p': kinds.push_back('p'); break;
      case 'n': kinds.push_back('n'); break;
      default: break;  // '%%', floats and unknown letters take no argument
    }
  }
  return kinds;
}
}  // namespace

bool same_conversions(const char* a, const char* b) { return conversions(a) == conversions(b); }

// Catalogue text is accepted only if it takes the same kinds of argument in the same order as the
// default. "%s: %d" gives "si" and "%d: %s" gives "is", so that translation is dropped and the
// default used.
const char* msg_format(int number, const char* default_format) {
  const char* text = msg_lookup(number, default_format);
  if (text != default_format && !same_conversions(text, default_format)) return default_format;
  return text;
}

// Splits a literal such as "641##unknown error" into a message number and its default text. Text
// without that prefix, such as "12 files", comes back unchanged.
const char* catalogue_message(const char* literal) {
  if (!literal) return literal;
  char* end = nullptr;
  const char* p = literal;
  // strtol would also accept leading blanks and a sign, so a digit is required first.
  if (!(*p >= '0' && *p <= '9')) return literal;
  // Base 0 reads a leading 0 as octal and 0x as hexadecimal: "010##" means message 8.
  long number = std::strtol(p, &end, 0);
  if (!end || end[0] != '#' || end[1] != '#') return literal;
  ErrorNumberKeeper keep;
  return msg_format(static_cast<int>(number), end + 2);
}

namespace {
struct BoundedText {
  char* out;
  std::size_t room;  // bytes left before the NUL's place
};

// Bytes beyond the room are dropped and 0 is still returned, so cutting is not reported as an
// error.
int bounded_sink(void* context, const char* bytes, std::size_t count) {
  auto* text = static_cast<BoundedText*>(context);
  std::size_t n = count < text->room ? count : text->room;
  std::memcpy(text->out, bytes, n);
  text->out += n;
  text->room -= n;
  return 0;
}

// Formats into a buffer of `size` bytes, cutting what does not fit: the format may come from a file.
void format_bounded(char* buffer, std::size_t size, const char* format, ...) {
  // One byte is held back for the NUL, so size must be at least 1.
  BoundedText text{buffer, size - 1};
  va_list arguments;
  va_start(arguments, format);
  format_output(bounded_sink, &text, format, arguments);
  va_end(arguments);
  *text.out = '\0';
}
}  // namespace

// The result may be the static buffer, the shared catalogue buffer or a literal, so it must not be
// freed and may change with the next call.
const char* error_text(int number) {
  static char buffer[300];
  static const char* const kNegative[] = {
      "641##unknown error",   "4029##name too long",         "0##illegal seek",
      "695##argument too large", "696##result too large",    "697##no such process",
      "698##no space left on device", "699##directory not empty", "4837##interrupt",
  };
  if (number < 0) {
    // Numbers -1 to -9 map to entries 0 to 8, so the table's order is part of the error numbering.
    if (number >= -9) return catalogue_message(kNegative[-number - 1]);
    // No catalogue number of its own: the text is always the default.
    if (number == kErrDanglingLink) return catalogue_message("0##link to a file that does not exist");
    format_bounded(buffer, sizeof buffer, msg_format(0, "Unknown error #%x"), static_cast<unsigned>(number));
    return buffer;
  }
  if (number == 1106) return "Unsupported block size on write, or incorrect block size on read";
  // Emptied first, so that if no text is written the result is an empty string, which
  // print_error_cause replaces with the number.
  buffer[0] = '\0';
  catalogue_io.system_error_text(number, buffer, 256);
  buffer[255] = '\0';
  return buffer;
}

namespace {
char* g_program = nullptr;

int append_sink(void* context, const char* bytes, std::size_t count) {
  static_cast<std::string*>(context)->append(bytes, count);
  return 0;
}

void vappend(std::string& out, const char* format, va_list arguments) {
  format_output(append_sink, &out, format, arguments);
}

// One call carries the whole message, rather than a call for each piece.
void emit(const std::string& text) { catalogue_io.write_error(text.data(), text.size()); }
}  // namespace

void set_program_name(const char* name) {
  std::free(g_program);
  g_program = name ? copy_text(name) : nullptr;
}
const char* program_name() { return g_program; }

void print_error(const char* format, ...) {
  ErrorNumberKeeper keep;
  std::string out;
  if (g_program) out = std::string(g_program) + ": ";
  const char* text = catalogue_message(format);
  va_list arguments;
  // va_start must name the last declared parameter, format, although the text to be formatted is
  // the looked-up one.
  va_start(arguments, format);
  vappend(out, text, arguments);
  va_end(arguments);
  out.push_back('\n');
  emit(out);
}

// Prints "program: message: cause" and a newline. Unlike print_error, it uses the format as given,
// without a catalogue lookup.
void print_error_cause(const char* format, ...) {
  ErrorNumberKeeper keep;
  // Taken from the keeper, since formatting the message could change the current error number
  // before the cause is looked up.
  int number = keep.saved;
  std::string out;
  if (g_program) out = std::string(g_program) + ": ";
  va_list arguments;
  va_start(arguments, format);
  vappend(out, format, arguments);
  va_end(arguments);
  const char* cause = error_text(number);
  if (cause && *cause) {
    out += ": ";
    out += cause;
    out.push_back('\n');
  } else {
    char tail[40];
    wincp::sprintf(tail, ": error %d\n", number);
    out += tail;
  }
  emit(out);
}

// Adds no program name and no newline, and does not consult the catalogue.
void print_raw(const char* format, ...) {
  ErrorNumberKeeper keep;
  std::string out;
  va_list arguments;
  va_start(arguments, format);
  vappend(out, format, arguments);
  va_end(arguments);
  emit(out);
}

}  // namespace wincp
