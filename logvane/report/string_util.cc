// String helpers of the web-log programs; the analyzer's copies are the reference.
#include "logvane/report/string_util.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "logvane/common/error_output.h"
#include "logvane/common/program.h"

namespace {

int Lower(unsigned char c) { return tolower(c); }

// The wildcard match with the byte comparison given: equal(a, b) for two text bytes.
template <typename Equal>
int Match(const unsigned char* text, const unsigned char* pattern, Equal equal) {
  // Up to the first star, text and pattern go together.
  while (*pattern != '*') {
    if (*pattern == '\0') return *text == '\0' ? 1 : 0;
    if (*text == '\0' || !equal(*text, *pattern)) return 0;
    ++text;
    ++pattern;
  }
  for (;;) {
    // At a star: skip the run; a star that ends the pattern matches the rest.
    while (*pattern == '*') ++pattern;
    if (*pattern == '\0') return 1;
    const unsigned char first = *pattern;
    // Try every place where the byte after the star occurs; on reaching the next star, that
    // star takes over, since anything the earlier one could match it can match as well.
    for (;;) {
      while (*text != '\0' && !equal(*text, first)) ++text;
      if (*text == '\0') return 0;
      const unsigned char* t = text + 1;
      const unsigned char* p = pattern + 1;
      while (*p != '*' && *p != '\0' && *t != '\0' && equal(*t, *p)) {
        ++t;
        ++p;
      }
      if (*p == '*') {
        text = t;
        pattern = p;
        break;
      }
      if (*p == '\0' && *t == '\0') return 1;
      if (*t == '\0') return 0;
      ++text;
    }
  }
}

}  // namespace

extern "C" char* StrDup(const char* text) {
  if (text == nullptr) return nullptr;
  size_t size = strlen(text) + 1;
  char* copy = static_cast<char*>(malloc(size));
  if (copy == nullptr) {
    ExitWithError(LV_OUT_OF_MEMORY "%d bytes in StrDup for the name %s", static_cast<int>(size), text);
  }
  memUsed += size;
  memcpy(copy, text, size);
  return copy;
}

extern "C" int32_t GetStrDupLen(const char* text, char** copy) {
  if (text == nullptr) {
    if (copy != nullptr) *copy = nullptr;
    return 0;
  }
  size_t length = strlen(text);
  char* duplicate = static_cast<char*>(malloc(length + 1));
  if (duplicate == nullptr) {
    ExitWithError(LV_OUT_OF_MEMORY "%d bytes in GetStrDupLen for the name %s",
                  static_cast<int>(length + 1), text);
  }
  memUsed += length + 1;
  memcpy(duplicate, text, length + 1);
  if (copy != nullptr) {
    *copy = duplicate;
  } else {
    free(duplicate);
  }
  return static_cast<int32_t>(length);
}

extern "C" char* StrToLower(char* text) {
  if (text == nullptr) return nullptr;
  for (char* p = text; *p != '\0'; ++p) *p = static_cast<char>(Lower(static_cast<unsigned char>(*p)));
  return text;
}

extern "C" int stricmp(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) ExitWithError(LV_BAD_ARGUMENT "stricmp");
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  for (;; ++x, ++y) {
    int cx = Lower(*x);
    int cy = Lower(*y);
    if (cx != cy) return cx > cy ? 1 : -1;
    if (cx == 0) return 0;
  }
}

namespace {

// The first occurrence of word in text ignoring case that ends within limit characters.
char* FindIgnoringCase(const char* text, const char* word, size_t limit) {
  size_t word_length = strlen(word);
  if (word_length == 0) return const_cast<char*>(text);
  for (size_t start = 0; text[start] != '\0' && start + word_length <= limit; ++start) {
    size_t i = 0;
    while (i < word_length && text[start + i] != '\0' &&
           Lower(static_cast<unsigned char>(text[start + i])) ==
               Lower(static_cast<unsigned char>(word[i]))) {
      ++i;
    }
    if (i == word_length) return const_cast<char*>(text + start);
    if (text[start + i] == '\0') return nullptr;  // the rest of text is shorter than word
  }
  return nullptr;
}

}  // namespace

extern "C" char* stristr(const char* text, const char* word) {
  if (text == nullptr || word == nullptr) ExitWithError(LV_BAD_ARGUMENT "stristr");
  return FindIgnoringCase(text, word, static_cast<size_t>(-1));
}

extern "C" char* strnstr(const char* text, const char* word, size_t n) {
  if (text == nullptr || word == nullptr) ExitWithError(LV_BAD_ARGUMENT "strnstr");
  return FindIgnoringCase(text, word, n);
}

extern "C" int StrMatch(const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr) return 0;
  return Match(reinterpret_cast<const unsigned char*>(text),
               reinterpret_cast<const unsigned char*>(pattern),
               [](unsigned char a, unsigned char b) { return a == b; });
}

extern "C" int StriMatch(const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr) return 0;
  return Match(reinterpret_cast<const unsigned char*>(text),
               reinterpret_cast<const unsigned char*>(pattern),
               [](unsigned char a, unsigned char b) { return Lower(a) == Lower(b); });
}

extern "C" void* MemMove(void* destination, const void* source, size_t n) {
  return memmove(destination, source, n);
}

extern "C" char* GetMatchStrN(char* destination, size_t size, const char* list, int index) {
  if (destination == nullptr || list == nullptr || size == 0) {
    ExitWithError(LV_BAD_ARGUMENT "GetMatchStr");
  }
  if (index < 0) return nullptr;
  const char* line = list;
  for (int skipped = 0; skipped < index; ++skipped) {
    line = strchr(line, '\n');
    if (line == nullptr) return nullptr;
    ++line;
  }
  // A newline ends its line; nothing after the last one is a further line.
  if (*line == '\0') return nullptr;
  size_t length = strcspn(line, "\n");
  if (length > size - 1) length = size - 1;
  memcpy(destination, line, length);
  destination[length] = '\0';
  return destination;
}

extern "C" char* GetMatchStr(char* destination, size_t size, const char* list, int index) {
  return GetMatchStrN(destination, size, list, index);
}

extern "C" char* MakeSubsetMatch(const char* list, int n) {
  if (list == nullptr || n <= 0) return nullptr;
  size_t size = strlen(list) + 3 * static_cast<size_t>(n) + 1;
  char* result = static_cast<char*>(malloc(size));
  if (result == nullptr) {
    ExitWithError(LV_OUT_OF_MEMORY "%d bytes to duplicate a match name array\n",
                  static_cast<int>(size));
  }
  memUsed += size;
  char* out = result;
  const char* line = list;
  for (int i = 0; i < n && *line != '\0'; ++i) {
    size_t length = strcspn(line, "\n");
    *out++ = '*';
    memcpy(out, line, length);
    out += length;
    *out++ = '*';
    *out++ = '\n';
    line += length;
    if (*line == '\n') ++line;
  }
  *out = '\0';
  return result;
}
