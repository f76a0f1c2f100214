// Joining a directory and a name, and the last component of a path, with '/', '\\' and drive prefixes.
#pragma once

namespace wincp {

// Longest path the layer builds (characters, without the terminator).
constexpr int kMaxPath = 259;

// A new heap text (free with std::free): the directory, '/', the name; no '/' after a trailing '/',
// '\\' or ':'; the directory alone for an empty name. None with error -2 when the result would be
// longer than kMaxPath, or error 8 without memory.
char* path_join(const char* directory, const char* name);

// The last component: trailing separators are cut off the argument itself, a drive prefix "X:" is
// skipped; a root stays whole; an empty or missing path gives ".".
char* basename(char* path);

inline bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace wincp
