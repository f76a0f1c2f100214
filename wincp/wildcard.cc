// glob: lists each directory a wildcard component needs and matches its names with fnmatch.
#include "wincp/wildcard.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "wincp/dirs.h"
#include "wincp/errnum.h"
#include "wincp/name_sort.h"
#include "wincp/paths.h"
#include "wincp/pattern.h"

namespace wincp {
namespace {

// Turns a pattern into names one component at a time. expand copies plain components onto a
// prefix; at a wildcard it lists the directory the prefix names and calls itself for each match
// with the rest of the pattern. When the pattern is used up, add_if_exists keeps the name only if
// the system knows it, and add_word appends a heap copy to the caller's list. glob prepares that
// list, sorts the new part and picks the result. Running out of memory travels up as an exception
// and becomes kGlobNoMemory there.
struct Expansion {
  int flags;
  GlobErrorCallback on_error;
  WordList* list;
};

// Lets a null from malloc or realloc unwind the recursion the same way as std::bad_alloc.
struct OutOfMemory {};

// Capacity goes 8, 16, 32 and so on. With 2 leading slots and 8 texts, the ninth text asks for 2 +
// 16 + 1 = 19 pointers.
void add_word(WordList* list, const std::string& text) {
  if (list->count == list->capacity) {
    std::size_t capacity = list->capacity ? list->capacity * 2 : 8;
    // The old block stays in the list until realloc has succeeded, so after a failure the list can
    // still be freed.
    void* grown = std::realloc(list->words, (list->leading + capacity + 1) * sizeof(char*));
    if (!grown) throw OutOfMemory{};
    list->words = static_cast<char**>(grown);
    list->capacity = capacity;
  }
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (!copy) throw OutOfMemory{};
  std::memcpy(copy, text.c_str(), text.size() + 1);
  list->words[list->leading + list->count++] = copy;
  list->words[list->leading + list->count] = nullptr;
}

bool has_wildcard(const char* begin, const char* end) {
  for (const char* p = begin; p < end; ++p)
    if (*p == '*' || *p == '?' || *p == '[') return true;
  return false;
}

void add_if_exists(Expansion& g, const std::string& text) {
  DWORD attributes = GetFileAttributesA(text.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if ((g.flags & kGlobMarkDirectories) && (attributes & FILE_ATTRIBUTE_DIRECTORY) && !text.empty() &&
      !is_separator(text.back()))
    add_word(g.list, text + "/");
  else
    add_word(g.list, text);
}

// The directory to list for a prefix: the current one when empty; a trailing separator comes off
// unless it follows a drive or is the root itself.
std::string listing_directory(const std::string& prefix) {
  if (prefix.empty()) return ".";
  std::string dir = prefix;
  // lib/ becomes lib, but z:/ keeps its slash, because z: alone means the current directory of
  // that drive. A lone / has size 1 and stays.
  if (dir.size() > 1 && is_separator(dir.back()) && !(dir.size() == 3 && dir[1] == ':')) dir.pop_back();
  return dir;
}

int expand(Expansion& g, std::string prefix, const char* rest) {
  for (;;) {
    if (!*rest) {
      add_if_exists(g, prefix);
      return 0;
    }
    const char* end = rest;
    while (*end && !is_separator(*end)) ++end;
    if (!has_wildcard(rest, end)) {
      prefix.append(rest, end);
      if (*end) {
        prefix.push_back(*end);
        ++end;
      }
      rest = end;
      continue;
    }
    std::string component(rest, end);
    const char* after = *end ? end + 1 : end;
    std::string directory_name = listing_directory(prefix);
    DIR* directory = opendir(directory_name.c_str());
    if (!directory) {
      // The callback is asked first, even with kGlobStopOnError set. If neither stops, the
      // directory counts as one without matches.
      bool stop = (g.on_error && g.on_error(directory_name.c_str(), error_number()) != 0) ||
                  (g.flags & kGlobStopOnError);
      return stop ? kGlobAborted : 0;
    }
    int match_flags = kPatternPeriod | ((g.flags & kGlobNoEscape) ? kPatternNoEscape : 0);
    int result = 0;
    try {
      while (dirent* entry = readdir(directory)) {
        if (!wildcard_takes(component.c_str(), entry->d_name, match_flags)) continue;
        std::string next = prefix + entry->d_name;
        if (*end) next.push_back(*end);
        if (!entry->d_exact) {
          // No file call can reach this entry under the name shown, so it cannot be checked or
          // expanded further; it is handed on as it stands, and whoever uses the word reports it.
          next += after;
          add_word(g.list, next);
          continue;
        }
        result = expand(g, next, after);
        if (result < 0) break;
      }
    } catch (...) {
      // The listing stays open during the recursion, so it must be closed here before the
      // exception goes on.
      closedir(directory);
      throw;
    }
    closedir(directory);
    return result;
  }
}

}  // namespace

int glob(const char* pattern, int flags, GlobErrorCallback on_error, WordList* list) {
  if (!pattern || !list) return fail_with(kErrBadArgument);
  // Without kGlobAppend the old words pointer is overwritten, not freed: a list used before has to
  // go through word_list_free first.
  if (!(flags & kGlobAppend)) {
    std::size_t leading = (flags & kGlobLeadingSlots) ? list->leading : 0;
    list->words = static_cast<char**>(std::calloc(leading + 8 + 1, sizeof(char*)));
    if (!list->words) return kGlobNoMemory;
    list->count = 0;
    list->capacity = 8;
    list->leading = leading;
  }
  std::size_t first_new = list->count;
  Expansion g{flags, on_error, list};
  int result = 0;
  try {
    const char* rest = pattern;
    std::string prefix;
    // The drive enters the prefix without a separator, so z:m* gives z:main.c and not z:/main.c.
    if (pattern[0] && pattern[1] == ':') {
      prefix.assign(pattern, 2);
      rest = pattern + 2;
    }
    if (!has_wildcard(pattern, pattern + std::strlen(pattern)) && (flags & kGlobKeepPattern))
      add_word(list, pattern);
    else
      result = expand(g, prefix, rest);
    if (result == 0 && !(flags & kGlobNoSort))
      sort_names(list->words + list->leading + first_new, list->count - first_new);
    if (result == 0 && list->count == first_new) {
      if (flags & kGlobKeepPattern) add_word(list, pattern);
      else result = kGlobNoMatch;
    }
  } catch (...) {
    // Texts added before the failure stay in the list and still need word_list_free.
    return kGlobNoMemory;
  }
  if (list->words) list->words[list->leading + list->count] = nullptr;
  return result;
}

// Whatever stands in the leading slots is left to the caller. A second call does nothing, since
// words is null by then.
void word_list_free(WordList* list) {
  if (!list || !list->words) return;
  for (std::size_t i = 0; i < list->count; ++i) std::free(list->words[list->leading + i]);
  std::free(list->words);
  list->words = nullptr;
  list->count = list->capacity = 0;
}

}  // namespace wincp
