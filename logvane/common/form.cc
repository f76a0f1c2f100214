// Parsing of URL-encoded settings forms and CGI POST bodies into a program's hash table.
#include "logvane/common/form.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "logvane/common/error_output.h"
#include "logvane/common/os.h"
#include "logvane/common/program.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Stores a copy of value as the item's value, releasing the value it replaces.
void SetItemValue(HItem* item, const char* value) {
  void** slot = HItemValueSlot(item);
  free(*slot);
  *slot = StrDup(value);
}

}  // namespace

extern "C" int TranslateURL(char* text) {
  if (text == nullptr) return 0;
  int changed = 0;
  char* write = text;
  for (const char* read = text; *read != '\0'; ++read) {
    if (*read == '+') {
      *write++ = ' ';
      changed = 1;
    } else if (*read == '%') {
      changed = 1;
      // read[1] is checked before read[2], so a '%' at the very end reads nothing past the NUL.
      int high = HexValue(read[1]);
      int low = high >= 0 ? HexValue(read[2]) : -1;
      if (low >= 0) {
        *write++ = static_cast<char>(high * 16 + low);
        read += 2;
      } else {
        *write++ = '%';
      }
    } else {
      *write++ = *read;
    }
  }
  *write = '\0';
  return changed;
}

extern "C" int ReadFormFormat(HTab* table, FILE* stream, long length) {
  if (table == nullptr || stream == nullptr || length == 0) return 0;
  if (length < 0) ExitWithError("Form Error: invalid form length %d\n", static_cast<int>(length));
  size_t size = static_cast<size_t>(length);
  // Owned so that the buffer is released even when a fatal error unwinds (as in the fuzzer).
  std::unique_ptr<char, decltype(&free)> owner(static_cast<char*>(malloc(size + 1)), &free);
  char* buffer = owner.get();
  if (buffer != nullptr) memUsed += size + 1;
  if (buffer == nullptr) {
    ExitWithError(LV_OUT_OF_MEMORY "%d bytes for a data buffer in ReadFormFormat\n",
                  static_cast<int>(length));
  }
  size_t got = fread(buffer, 1, size, stream);
  if (got < size) {
    ExitWithError("Form Error: form data ended after %d of %d bytes\n", static_cast<int>(got),
                  static_cast<int>(length));
  }
  buffer[got] = '\0';
  // A NUL inside the data ends the form as the text ends it.
  char* const end = buffer + strlen(buffer);

  char* pair = buffer;
  while (pair < end) {
    char* ampersand = strchr(pair, '&');
    bool last = ampersand == nullptr;
    if (!last) *ampersand = '\0';
    char* equals = strchr(pair, '=');
    if (equals == nullptr) {
      if (last) break;
      ExitWithError("Form Error: name without value '%s'\n", pair);
    }
    if (last) {
      char* newline = strchr(equals + 1, '\n');
      if (newline != nullptr) *newline = '\0';
    }
    *equals = '\0';
    char* value = equals + 1;
    HItem* item = HInstall(pair, table);
    if (*value != '\0') TranslateURL(value);
    SetItemValue(item, value);
    if (last) break;
    pair = ampersand + 1;
  }
  return 1;
}

extern "C" int GetFormInput(HTab* table) {
  if (table == nullptr) return 0;
  const char* method = OSGetEnv("REQUEST_METHOD");
  if (method == nullptr) {
    ExitWithError(
        "Environment Error: REQUEST_METHOD variable is not available.\nIf you are running this "
        "prgram from the command line,\nyou need the name of a valid settings file as "
        "argument.If this message appears on a Web page\nyour server is probably "
        "misconfigured.\nContact your system administrator.");
  }
  if (stricmp(method, "POST") != 0) ExitWithError("Form Error: must use the POST method\n");
  const char* content_length = OSGetEnv("CONTENT_LENGTH");
  if (content_length == nullptr) {
    ExitWithError("Environment Error: CONTENT_LENGTH variable is not available\n");
  }
  // The leading digits, after blanks and a plus sign, give the length; text that does not start
  // with one counts as 0. A minus sign or a length beyond what any settings form needs is
  // refused rather than trusted.
  const char* p = content_length;
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  if (*p == '-') ExitWithError("Form Error: invalid CONTENT_LENGTH '%s'\n", content_length);
  if (*p == '+') ++p;
  long length = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    length = length * 10 + (*p - '0');
    if (length > FORM_MAX_CONTENT_LENGTH) {
      ExitWithError("Form Error: invalid CONTENT_LENGTH '%s'\n", content_length);
    }
  }
  return ReadFormFormat(table, stdin, length);
}

extern "C" char* GetFormValue(HTab* table, const char* name) {
  if (table == nullptr || name == nullptr) ExitWithError(LV_BAD_ARGUMENT "GetFormValue");
  HItem* item = HLookUp(table, name);
  if (item == nullptr) {
    ExitWithError("Form Error:\nno field named '%s' was found in GetFormValue\n", name);
  }
  char* value = static_cast<char*>(*HItemValueSlot(item));
  if (value == nullptr) ExitWithError("Form Error:\n'%s' has a null data value", name);
  return value;
}

extern "C" void FreeFormValue(HItem* item) {
  if (item == nullptr) return;
  void** slot = HItemValueSlot(item);
  free(*slot);
  *slot = nullptr;
}
