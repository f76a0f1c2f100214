// Wildcard expansion of command-line words into sorted lists of existing names.
#pragma once
#include <cstddef>

namespace wincp {

// A growing vector of heap texts: `leading` empty slots, `count` texts, then a null.
struct WordList {
  char** words = nullptr;
  std::size_t count = 0;
  std::size_t capacity = 0;  // slots for texts, not counting the leading ones and the null
  std::size_t leading = 0;
};

enum GlobFlag : int {
  kGlobStopOnError = 0x01,  // an unreadable directory ends the expansion
  kGlobMarkDirectories = 0x02,
  kGlobNoSort = 0x04,
  kGlobKeepPattern = 0x08,  // when nothing matches, the pattern itself is the result
  kGlobLeadingSlots = 0x10,
  kGlobAppend = 0x20,
  kGlobNoEscape = 0x40,
};

enum GlobResult : int { kGlobAborted = -1, kGlobNoMemory = -2, kGlobNoMatch = -3 };

// Asked about a directory that cannot be opened; non-zero ends the expansion.
using GlobErrorCallback = int (*)(const char* path, int error);

// Expands the pattern (components split at '/' and '\\', a leading "X:" is a drive) and adds the names
// of existing files, sorted by byte value among themselves. 0 or a GlobResult.
int glob(const char* pattern, int flags, GlobErrorCallback on_error, WordList* list);
// Frees the texts and the vector.
void word_list_free(WordList* list);

}  // namespace wincp
