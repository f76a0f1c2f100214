// The chart generator's settings reader: CGI POST bodies and settings files into the compact
// table, with "off" for every setting that is missing.
#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "logvane/chart/chart.h"
#include "logvane/chart/chart_error.h"
#include "logvane/common/os.h"
#include "logvane/common/program.h"

namespace {

// Longest form the reader takes, from CONTENT_LENGTH or a settings file.
constexpr long FORM_MAX_CONTENT_LENGTH = 16L * 1024 * 1024;

// Lower-cases the character first, so 'B' and 'b' both give 11. A character that is no hex digit
// isn't refused but gives its distance from '0': 'z' gives 122 - 48 = 74. TranslateURL relies on
// getting some number back for whatever follows a '%'.
int HexValue(char c) {
  c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - '0';
}

// Reads a whole stream of unknown length (standard input), bounded like a POST body.
char* ReadUnbounded(FILE* stream, long* length) {
  // The buffer doubles from 4096 bytes until it holds 16 MiB. One byte is held back from each
  // read, because GetSettings writes the terminator at buffer[length] and would otherwise write
  // past the end.
  size_t capacity = 4096, used = 0;
  char* buffer = static_cast<char*>(malloc(capacity));
  if (buffer == nullptr) return nullptr;
  for (;;) {
    if (used + 1 >= capacity) {
      if (capacity >= static_cast<size_t>(FORM_MAX_CONTENT_LENGTH)) break;
      capacity *= 2;
      char* grown = static_cast<char*>(realloc(buffer, capacity));
      // When growing fails, realloc leaves the old block valid, so what was read so far is still
      // returned. Null comes back only when the first allocation fails.
      if (grown == nullptr) break;
      buffer = grown;
    }
    size_t got = fread(buffer + used, 1, capacity - used - 1, stream);
    if (got == 0) break;
    used += got;
  }
  *length = static_cast<long>(used);
  return buffer;
}

// Works inside the caller's buffer: each '&' and '=' is overwritten with a terminator, so name and
// value become strings of their own without copying. The buffer must be writable and end in a
// terminator.
void ParseForm(HTab* table, char* buffer) {
  char* rest = buffer;
  while (*rest != '\0') {
    char* amp = strchr(rest, '&');
    if (amp != nullptr) *amp = '\0';
    char* equal = strchr(rest, '=');
    if (equal == nullptr) {
      // A last piece without '=' is dropped quietly, which also absorbs the line feed after a
      // closing '&'. The same piece before an '&' is fatal: "a&b=1" stops at 'a', while "a=1&b"
      // just leaves b missing.
      if (amp == nullptr) break;
      ExitWithError("Form Error: name without value '%s'\n", rest);
    }
    char* value = equal + 1;
    if (amp == nullptr) {
      // Only the last value is cut at a line feed, so a settings file may end its line normally:
      // "chartType=pie\n" gives "pie".
      char* line_feed = strchr(value, '\n');
      if (line_feed != nullptr) *line_feed = '\0';
    }
    *equal = '\0';
    HItem* item = HInstall(rest, table);
    // The table needs its own copy, since the buffer is released once parsing ends. Decoding
    // happens after the split, so an encoded '&' or '=' in a value can't break the pair apart.
    char* copy = *value == '\0' ? StrDup("") : StrDup(TranslateURL(value));
    // A repeated name keeps its last value; the earlier copy is released, not leaked.
    free(item->value);
    item->value = copy;
    if (amp == nullptr || amp[1] == '\0') break;
    rest = amp + 1;
  }
}

// Parses and frees the buffer, also when a fatal error leaves through an exception (the
// fuzzing harness's error exit).
void ParseFormOwned(HTab* table, char* buffer) {
  // The owner takes the buffer before parsing starts, so callers must not free it after handing it
  // over.
  std::unique_ptr<char, decltype(&free)> owner(buffer, free);
  ParseForm(table, buffer);
}

}  // namespace

extern "C" {

// Decodes in place and returns the same pointer. Each step writes one byte for one or three read,
// so the output never overtakes the input.
char* TranslateURL(char* text) {
  if (text == nullptr) return nullptr;
  char* out = text;
  for (const char* in = text; *in != '\0'; ++in) {
    if (*in == '+') {
      *out++ = ' ';
    } else if (*in == '%' && in[1] != '\0' && in[2] != '\0') {
      // Two characters after '%' are always taken as the byte's digits.
      *out++ = static_cast<char>(HexValue(in[1]) * 16 + HexValue(in[2]));
      in += 2;
    } else {
      // A '%' too near the end stays as it is: nothing past the text is read.
      *out++ = *in;
    }
  }
  *out = '\0';
  return text;
}

// Reads exactly length bytes and parses them. Returns 0 only for a null table or stream; other
// failures go through ExitWithError.
int FormToHTab(HTab* table, FILE* stream, long length) {
  if (table == nullptr || stream == nullptr) return 0;
  if (length < 0 || length > FORM_MAX_CONTENT_LENGTH) {
    ExitWithError("Form Error: the form is too long (%d bytes)\n", static_cast<int>(length < 0 ? -1 : length));
  }
  char* buffer = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
  if (buffer == nullptr) {
    ExitWithError("\nOut of memory trying to allocate\n%d bytes for a data buffer in FormToHTash\n",
                  static_cast<int>(length));
  }
  size_t got = length > 0 ? fread(buffer, 1, static_cast<size_t>(length), stream) : 0;
  // A short read is fatal here because the length was promised by the caller. The buffer has no
  // owner yet, so it is freed by hand before the error exit.
  if (got != static_cast<size_t>(length)) {
    free(buffer);
    ExitWithError("Form Error: the form ended after %d of its %d bytes\n", static_cast<int>(got),
                  static_cast<int>(length));
  }
  buffer[length] = '\0';
  ParseFormOwned(table, buffer);
  return 1;
}

int GetFormInput(HTab* table) {
  if (table == nullptr) return 0;
  const char* method = OSGetEnv("REQUEST_METHOD");
  if (method == nullptr) {
    ExitWithError(
        "Environment error: REQUEST_METHOD not found in the running environment.\n"
        "If you are running from the command line,\nyou must include a settings file argument.\n"
        "If you are running in a cgi environment,\nthis is a Web Server error.\n"
        "Contact your system administrator.\n");
  }
  if (strcasecmp(method, "POST") != 0) ExitWithError("Form Error: must use the POST method\n");
  const char* length_text = OSGetEnv("CONTENT_LENGTH");
  if (length_text == nullptr) {
    ExitWithError(
        "Environment error: CONTENT_LENGTH not found in the running environment.\n"
        "This is a Web Server error.\nContact your system administrator.\n");
  }
  char* end = nullptr;
  // strtol sets errno on overflow but doesn't clear it on success, so an older error would
  // otherwise reject a good length.
  errno = 0;
  long length = strtol(length_text, &end, 10);
  // The whole text must be a number within the limit: "12x" stops at 'x', and an empty text leaves
  // end at its start.
  if (errno != 0 || end == length_text || *end != '\0' || length < 0 ||
      length > FORM_MAX_CONTENT_LENGTH) {
    ExitWithError("Form Error: bad CONTENT_LENGTH '%s'\n", length_text);
  }
  return FormToHTab(table, stdin, length);
}

// A null path means standard input, whose size can't be asked for, so it is read until it ends. A
// named file is measured first by seeking to its end.
int GetSettings(const char* path, HTab* table) {
  if (table == nullptr) return 0;
  if (path == nullptr) {
    long length = 0;
    char* buffer = ReadUnbounded(stdin, &length);
    if (buffer == nullptr) {
      ExitWithError("\nOut of memory trying to allocate\n%d bytes for a data buffer in FormToHTash\n", 4096);
    }
    buffer[length] = '\0';
    ParseFormOwned(table, buffer);
    return 1;
  }
  FILE* file = fopen(path, "rb");
  if (file == nullptr) ExitWithError("\nCan't open the file '%s'\n", path);
  long length = -1;
  if (fseek(file, 0, SEEK_END) == 0) length = ftell(file);
  rewind(file);
  if (length < 0) {
    fclose(file);
    ExitWithError("\nCan't open the file '%s'\n", path);
  }
  if (length > FORM_MAX_CONTENT_LENGTH) {
    fclose(file);
    ExitWithError("Form Error: the settings file '%s' is too long\n", path);
  }
  char* buffer = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
  if (buffer == nullptr) {
    fclose(file);
    ExitWithError("\nOut of memory trying to allocate\n%d bytes for a data buffer in FormToHTash\n",
                  static_cast<int>(length));
  }
  size_t got = fread(buffer, 1, static_cast<size_t>(length), file);
  fclose(file);
  // The terminator goes after the bytes really read, so a file that turns out shorter than
  // measured is parsed as far as it goes.
  buffer[got] = '\0';
  ParseFormOwned(table, buffer);
  return 1;
}

// The text belongs to the table: don't free it, and don't keep it after the table is destroyed or
// the same name is parsed again. A setting present but empty gives "", not "off".
const char* GetFormValue(HTab* table, const char* name) {
  if (table == nullptr || name == nullptr) return "off";
  HItem* item = HLookUp(table, name);
  if (item == nullptr || item->value == nullptr) return "off";
  return static_cast<const char*>(item->value);
}

}  // extern "C"
