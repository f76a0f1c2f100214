// Directory listing over the Win32 find calls, with names in '/' form and lower case on volumes that
// do not keep case.
#pragma once
#include "wincp/files.h"

namespace wincp {

struct dirent {
  char d_name[260];
  // False when the system's name has a character the file calls' code page cannot hold exactly: the
  // name then shows '?' in its place and names no file (entry_stat fails with kErrNoNameMapping).
  bool d_exact = true;
};

struct DIR;

// None with error -2 for a name beyond 256 characters, 3 when it is not a directory, 8 without memory.
DIR* opendir(const char* name);
// The next entry (in the system's listing order, "." and ".." included) or none at the end.
dirent* readdir(DIR* directory);
int closedir(DIR* directory);
// Status of the entry readdir returned last, from the listing itself; error -2 when the directory
// and name together exceed 258 characters.
int entry_stat(DIR* directory, stat_record* record);

// A name in the file calls' code page (OEM after SetFileApisToOEM, else ANSI) as wide text; false
// when it does not fit.
bool to_wide_name(const char* name, wchar_t* out, int capacity);
// A wide name in the file calls' code page, with no best-fit substitutes ('?' where a character has
// no exact counterpart); true only for an exact conversion that fits.
bool from_wide_name(const wchar_t* name, char* out, int capacity);

}  // namespace wincp
