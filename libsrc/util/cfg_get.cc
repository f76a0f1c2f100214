// Typed getters over a loaded INI image.
#include "util/cfg_get.h"

#include <cctype>

// The getters build on each other: short narrows long, long parses the text from getstring, and
// getstring looks the key up with QOR_Cfg_find. A look-up therefore moves the handle's current
// entry. Results are stored only on success, and a null result pointer just tests that the key
// exists.
QOR_BEGIN_DECLS

int QOR_Cfg_getstring(cfg_file *handle, const char *section, const char *key, const char **value) {
  // A null key is refused here because QOR_Cfg_find would take it as a request for the section
  // itself.
  if (handle == nullptr || key == nullptr || QOR_Cfg_find(handle, section, key) != 0) return -1;
  const char *text = handle->cur_value;
  if (value != nullptr) *value = text != nullptr ? text : "";
  return 0;
}

int QOR_Cfg_getlong(cfg_file *handle, const char *section, const char *key, long *number) {
  const char *text = nullptr;
  if (QOR_Cfg_getstring(handle, section, key, &text) != 0) return -1;
  // The ctype functions need unsigned char values; a plain char above 0x7F could be negative.
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  while (*p != '\0' && std::isspace(*p)) ++p;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  // Unsigned arithmetic: an absurdly long digit run wraps instead of overflowing.
  unsigned long value = 0;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    for (p += 2; std::isxdigit(*p); ++p) {
      // For "0x1F" the digits give 1, then 'f' - 'a' + 10 = 15, so value becomes 1 * 16 + 15 = 31.
      int digit = std::isdigit(*p) ? *p - '0' : std::tolower(*p) - 'a' + 10;
      value = value * 16 + static_cast<unsigned long>(digit);
    }
  } else {
    for (; std::isdigit(*p); ++p) value = value * 10 + static_cast<unsigned long>(*p - '0');
  }
  if (negative) value = 0 - value;
  if (number != nullptr) *number = static_cast<long>(value);
  return 0;
}

int QOR_Cfg_getshort(cfg_file *handle, const char *section, const char *key, short *number) {
  long value = 0;
  if (QOR_Cfg_getlong(handle, section, key, &value) != 0) return -1;
  // Keeps the low 16 bits without a range check: 70000 becomes 4464.
  if (number != nullptr) *number = static_cast<short>(static_cast<unsigned short>(value & 0xFFFF));
  return 0;
}

QOR_END_DECLS
