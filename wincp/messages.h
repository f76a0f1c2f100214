// Catalogue messages: numbered texts with defaults, the catalogue file search and reader, error texts
// and the two error printers of the copy command.
#pragma once
#include <cstddef>
#include <cstdint>

namespace wincp {

// ---- the platform underneath (native for tests, the layer's own calls on Windows) -------------------

struct CatalogueIo {
  bool (*exists)(const char* path);              // its attributes can be read
  int (*open_read)(const char* path);            // a descriptor at 10 or above, close-on-exec; -1
  long (*read_at)(int descriptor, std::int64_t offset, void* buffer, std::size_t count);  // -1 on failure
  std::int64_t (*size)(int descriptor);          // -1 on failure
  void (*close)(int descriptor);
  // The system's text for a positive error code ("" when it has none), written into out.
  void (*system_error_text)(int code, char* out, std::size_t size);
  // Writes bytes to standard error.
  void (*write_error)(const char* bytes, std::size_t count);
};
extern CatalogueIo catalogue_io;

// ---- look-up ----------------------------------------------------------------------------------------

// For "NNN##text" the catalogue text of NNN in set 1 (default text); any other literal is itself.
const char* catalogue_message(const char* literal);
// The catalogue text of number in set 1, or the default. The error number is left as it was.
const char* msg_lookup(int number, const char* default_text, const char* arguments = nullptr);
// As msg_lookup, for a text used as a format: a catalogue text whose conversions differ from the
// default's (a wrong or hostile file) is refused and the default used instead.
const char* msg_format(int number, const char* default_format);
// True when both formats consume the same kinds of arguments in the same order.
bool same_conversions(const char* a, const char* b);

// Closes an open catalogue, forgets its locale and replaces the catalogue name (none clears it).
void set_catalogue_name(const char* name);

// The path of the catalogue file, or empty (false) when none is found. With use_locale the
// LC_MESSAGES locale is taken, else LANG.
bool catopen_path(const char* name, bool use_locale, char* out, std::size_t size);
// The same search with an explicit locale name.
bool catalogue_path_for(const char* name, const char* locale, char* out, std::size_t size);

struct Catalogue;
Catalogue* catopen(const char* locale, const char* name, int flag);
// The message text (one static buffer, valid until the next look-up) or the default.
const char* catgets(Catalogue* catalogue, int set, int number, const char* default_text);
void catclose(Catalogue* catalogue);
// How many index blocks the reader fetched from files so far (for tests of the block cache).
std::size_t catalogue_block_reads();

// ---- errors -----------------------------------------------------------------------------------------

// The text of an error number (static buffer).
const char* error_text(int number);

// The name written in front of messages; none writes no prefix.
void set_program_name(const char* name);
const char* program_name();

// prefix + formatted catalogue_message(format) + newline on standard error.
void print_error(const char* format, ...);
// prefix + formatted format + ": " + error_text(error number at entry) + newline; ": error %d" when
// that text is empty. The error number is preserved.
void print_error_cause(const char* format, ...);
// Formats and writes to standard error as is.
void print_raw(const char* format, ...);

}  // namespace wincp
