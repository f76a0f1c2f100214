// Directory listing over the Win32 find calls, with names in '/' form and lower case on volumes that
// do not keep case.
#pragma once
#include "wincp/files.h"

namespace wincp {

struct dirent {
  char d_name[260];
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

}  // namespace wincp
