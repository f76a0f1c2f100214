// Path texts as the copy command builds them.
#include "wincp/paths.h"

#include <cstdlib>
#include <cstring>

#include "wincp/errnum.h"

namespace wincp {

// Builds and splits path texts. path_join measures first and allocates once, so a result that is
// too long fails before any memory is taken. basename allocates nothing: it shortens its argument
// in place and returns a pointer into it, so the argument must be writable and outlive the result.
char* path_join(const char* directory, const char* name) {
  std::size_t dir_length = std::strlen(directory);
  std::size_t name_length = std::strlen(name);
  bool needs_slash = name_length > 0 && dir_length > 0 && !is_separator(directory[dir_length - 1]) &&
                     directory[dir_length - 1] != ':';
  std::size_t total = dir_length + (needs_slash ? 1 : 0) + name_length;
  if (total > static_cast<std::size_t>(kMaxPath)) {
    set_error_number(kErrNameTooLong);
    return nullptr;
  }
  char* result = static_cast<char*>(std::malloc(total + 1));
  if (!result) {
    set_error_number(kErrNoMemory);
    return nullptr;
  }
  std::memcpy(result, directory, dir_length);
  std::size_t at = dir_length;
  if (needs_slash) result[at++] = '/';
  std::memcpy(result + at, name, name_length);
  result[total] = '\0';
  return result;
}

char* basename(char* path) {
  // Shared by all calls and writable only because the return type is char*; callers should not
  // change it.
  static char dot[] = ".";
  if (!path || !*path) return dot;
  char* start = path;
  if (((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')) && path[1] == ':')
    start = path + 2;
  if (!*start) return path;  // a bare drive names its root
  std::size_t length = std::strlen(start);
  while (length > 1 && is_separator(start[length - 1])) start[--length] = '\0';
  // A path of separators only, such as "///", has been cut to one by now.
  if (length == 1 && is_separator(start[0])) return path;  // a root stays whole
  char* last = start;
  // Trailing separators are already gone, so the text after the last remaining one is never empty:
  // a/b// gives b.
  for (char* p = start; *p; ++p)
    if (is_separator(*p)) last = p + 1;
  return last;
}

}  // namespace wincp
