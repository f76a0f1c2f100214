// String helpers shared by the agents, and the private, changeable copy of the environment.
#include "util/strutil.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "util/pool.h"

// Text results come in three kinds: a pointer into the caller's own text, new malloc'd text that
// the caller frees, and the static buffer of setext, which its next call overwrites. strindex and
// strexpect rest on strnicmp for their matching. The last part swaps environ for a private copy:
// make_env has copy_environment build it when needed, then edits entries there and keeps
// own_environment, own_count and environ in step.
extern char **environ;

namespace {

// ctype takes unsigned bytes; a signed char above 127 would be out of its domain.
int upper(char c) { return toupper(static_cast<unsigned char>(c)); }
bool is_space(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

char *copy_bytes(const char *text, size_t n) {
  // The extra byte is for the terminator, so n = 0 still gives an empty string that can be freed.
  auto *copy = static_cast<char *>(malloc(n + 1));
  if (copy == nullptr) return nullptr;
  if (n) memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

}  // namespace

int stricmp(const char *a, const char *b) {
  for (; *a != '\0'; ++a, ++b) {
    int ca = upper(*a), cb = upper(*b);
    // When b is the shorter, its terminator gives cb = 0 and the loop ends here, before b is read
    // past its end: "abc" against "ab" answers 'C' - 0 = 67.
    if (ca != cb) return ca - cb;
  }
  return *b == '\0' ? 0 : -1;
}

int strnicmp(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // Both ending before n is a match: "ab" and "AB" with n = 5 stop at i = 2 and answer 0.
    if (a[i] == '\0') return b[i] == '\0' ? 0 : -1;
    int ca = upper(a[i]), cb = upper(b[i]);
    if (ca != cb) return ca - cb;
  }
  return 0;
}

char *strindex(const char *text, const char *pattern) {
  size_t text_length = strlen(text), pattern_length = strlen(pattern);
  if (pattern_length > text_length) return nullptr;
  // An empty pattern matches at i = 0, because strnicmp over 0 characters answers 0.
  for (size_t i = 0; i + pattern_length <= text_length; ++i)
    if (strnicmp(text + i, pattern, pattern_length) == 0) return const_cast<char *>(text + i);
  return nullptr;
}

char *strupr(char *s) {
  for (char *p = s; *p != '\0'; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  return s;
}

char *strlwr(char *s) {
  for (char *p = s; *p != '\0'; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  return s;
}

char *ltrim(const char *s) {
  while (is_space(*s)) ++s;
  return const_cast<char *>(s);
}

char *rtrim(char *s) {
  if (s == nullptr || *s == '\0') return nullptr;
  size_t n = strlen(s);
  while (n > 0 && is_space(s[n - 1])) s[--n] = '\0';
  // A text of white space alone answers none, yet s has been emptied by then.
  return n > 0 ? s + n - 1 : nullptr;
}

char *strexpect(const char *keyword, const char *text) {
  text = ltrim(text);
  size_t n = strlen(keyword);
  if (strnicmp(text, keyword, n) != 0) return nullptr;
  // A text shorter than the keyword has already failed in strnicmp, so rest is at most the
  // terminator.
  const char *rest = text + n;
  if (*rest != '\0' && !is_space(*rest)) return nullptr;
  return ltrim(rest);
}

char *strquote(const char *text, int length, int quote) {
  if (text == nullptr) text = "";
  // The plain copy ignores length: "name" with length 2 stays "name".
  if (quote == ' ') return copy_bytes(text, strlen(text));
  size_t n = length < 0 ? strlen(text) : strnlen(text, static_cast<size_t>(length));
  // Two quotes and the terminator: 2 bytes of "name" take 5.
  auto *quoted = static_cast<char *>(malloc(n + 3));
  if (quoted == nullptr) return nullptr;
  quoted[0] = static_cast<char>(quote);
  memcpy(quoted + 1, text, n);
  quoted[n + 1] = static_cast<char>(quote);
  quoted[n + 2] = '\0';
  return quoted;
}

char *strunquote(const char *text, int length, int quote) {
  if (text == nullptr) text = "";
  size_t whole = strlen(text);
  // The length only says where to look for the closing quote; never past the text's end.
  size_t n = length < 0 ? whole : strnlen(text, static_cast<size_t>(length));
  // With n below 2 a lone quote would count as both ends and n - 2 would wrap around.
  if (quote != ' ' && n >= 2 && text[0] == quote && text[n - 1] == quote) return copy_bytes(text + 1, n - 2);
  return copy_bytes(text, whole);
}

int StrCopyIn(char **out, const char *text, int length) {
  if (text == nullptr) {
    *out = copy_bytes("", 0);
  } else {
    // A counted string may hold bytes past a zero byte; exactly length of them are copied.
    size_t n = length < 0 ? strlen(text) : static_cast<size_t>(length);
    *out = copy_bytes(text, n);
  }
  // The answer is 0 even when malloc fails; a caller learns of that only from a null *out.
  return 0;
}

int cslnumentries(const char *list) {
  if (list == nullptr || *list == '\0') return 0;
  int count = 1;
  for (const char *p = list; *p != '\0'; ++p)
    if (*p == ',') ++count;
  return count;
}

char *cslentry(const char *list, int n) {
  if (list == nullptr || *list == '\0' || n < 1) return nullptr;
  int count = cslnumentries(list);
  if (n > count) {
    // Past the end of a list that ends with a comma, every entry is the empty last one.
    return list[strlen(list) - 1] == ',' ? copy_bytes("", 0) : nullptr;
  }
  const char *p = list;
  // n is at most count here, so n - 1 commas lie ahead and strchr finds one each time.
  for (int i = 1; i < n; ++i) p = strchr(p, ',') + 1;
  const char *end = strchr(p, ',');
  if (end == nullptr) end = p + strlen(p);
  while (p < end && is_space(*p)) ++p;
  while (end > p && is_space(end[-1])) --end;
  return copy_bytes(p, static_cast<size_t>(end - p));
}

char *setext(const char *path, const char *extension, int mode) {
  // Valid until the next call, as callers expect of a static buffer, but never cut short.
  static std::string result;
  result.assign(path);
  size_t slash = result.rfind('/');
  size_t component = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = result.rfind('.');
  // A dot counts only behind the first character of the last component. In "/home/.profile" dot
  // and component are both 6, so there is no extension; in "/a.dir/file" the dot at 2 lies before
  // component 7.
  bool has_extension = dot != std::string::npos && dot > component;
  switch (mode) {
    case SETEXT_REMOVE:
      if (has_extension) result.erase(dot);
      break;
    case SETEXT_REPLACE:
      if (has_extension) result.erase(dot);
      result.append(".").append(extension);
      break;
    case SETEXT_ADD:
      if (!has_extension) result.append(".").append(extension);
      break;
    default:
      break;
  }
  return &result[0];
}

// ---- Private environment ----

namespace {

char **own_environment = nullptr;  // the copy that environ points at once make_env has run
size_t own_count = 0;

// The globals change only after every string is copied, so a failure leaves environ as it was.
// Each entry gets memory of its own because make_env later frees single entries.
bool copy_environment() {
  size_t n = 0;
  while (environ != nullptr && environ[n] != nullptr) ++n;
  // calloc zeroes the extra slot, which becomes the null that ends the array.
  auto **copy = static_cast<char **>(calloc(n + 1, sizeof(char *)));
  if (copy == nullptr) return false;
  for (size_t i = 0; i < n; ++i) {
    copy[i] = copy_bytes(environ[i], strlen(environ[i]));
    if (copy[i] == nullptr) {
      for (size_t j = 0; j < i; ++j) free(copy[j]);
      free(copy);
      return false;
    }
  }
  own_environment = copy;
  own_count = n;
  environ = copy;
  return true;
}

}  // namespace

int make_env(const char *name, const char *value) {
  // Something else (setenv, clearenv) may have replaced environ since: copy again in that case.
  if (own_environment == nullptr || environ != own_environment) {
    if (!copy_environment()) return -1;
  }
  size_t name_length = strlen(name);
  size_t index = 0;
  for (; index < own_count; ++index)
    if (strncmp(own_environment[index], name, name_length) == 0 && own_environment[index][name_length] == '=')
      break;

  if (value == nullptr || *value == '\0') {
    if (index < own_count) {
      free(own_environment[index]);
      // The count includes the closing null: removing index 1 of 3 entries moves 2 pointers, the
      // last entry and the null.
      memmove(&own_environment[index], &own_environment[index + 1], (own_count - index) * sizeof(char *));
      --own_count;
    }
    return 0;
  }

  size_t value_length = strlen(value);
  // The new entry is complete before the old one is freed, so a failed malloc keeps the old value,
  // and value may point into the entry being replaced.
  auto *entry = static_cast<char *>(malloc(name_length + value_length + 2));
  if (entry == nullptr) return -1;
  memcpy(entry, name, name_length);
  entry[name_length] = '=';
  memcpy(entry + name_length + 1, value, value_length + 1);

  if (index < own_count) {
    free(own_environment[index]);
    own_environment[index] = entry;
    return 0;
  }
  // Two slots beyond own_count hold the new entry and the closing null. If realloc fails, the old
  // array is still valid and environ still points at it.
  auto **grown = static_cast<char **>(realloc(own_environment, (own_count + 2) * sizeof(char *)));
  if (grown == nullptr) {
    free(entry);
    return -1;
  }
  grown[own_count++] = entry;
  grown[own_count] = nullptr;
  own_environment = environ = grown;
  return 0;
}
