// opendir/readdir/closedir over FindFirstFileA and FindNextFileA.
#include "wincp/dirs.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "wincp/chartab.h"
#include "wincp/errnum.h"
#include "wincp/paths.h"
#include "wincp/status_fill.h"

namespace wincp {

struct DIR {
  char name[262];  // the directory, with a separator added for the listing pattern
  HANDLE find = INVALID_HANDLE_VALUE;
  long entries_read = 0;
  WIN32_FIND_DATAA data;
  bool lower_case = false;
  std::uint32_t device = 0;
  dirent entry;
};

namespace {

// Whether the volume holding the directory keeps the case of names (unknown counts as not).
bool keeps_case(const char* directory) {
  char full[MAX_PATH + 1];
  DWORD n = GetFullPathNameA(directory, sizeof full, full, nullptr);
  if (n == 0 || n >= sizeof full) return false;
  char root[MAX_PATH + 2];
  if (full[1] == ':') {
    root[0] = full[0];
    std::strcpy(root + 1, ":\\");
  } else if (is_separator(full[0]) && is_separator(full[1])) {
    // "\\server\share\"
    const char* p = full + 2;
    int separators = 0;
    std::size_t i = 0;
    root[i++] = '\\';
    root[i++] = '\\';
    for (; *p && separators < 2; ++p) {
      if (is_separator(*p)) ++separators;
      root[i++] = is_separator(*p) ? '\\' : *p;
    }
    if (separators < 2) root[i++] = '\\';
    root[i] = '\0';
  } else {
    return false;
  }
  DWORD flags = 0;
  if (!GetVolumeInformationA(root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) return false;
  return (flags & FILE_CASE_PRESERVED_NAMES) != 0;
}

}  // namespace

DIR* opendir(const char* name) {
  if (!name) {
    set_error_number(kErrBadArgument);
    return nullptr;
  }
  std::size_t length = std::strlen(name);
  if (length > 256) {
    set_error_number(kErrNameTooLong);
    return nullptr;
  }
  DWORD attributes = GetFileAttributesA(length ? name : ".");
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    set_error_number(kErrNotDirectory);
    return nullptr;
  }
  DIR* directory = new (std::nothrow) DIR;
  if (!directory) {
    set_error_number(kErrNoMemory);
    return nullptr;
  }
  std::memcpy(directory->name, name, length + 1);
  bool bare_drive = length == 2 && name[1] == ':';
  if (length > 0 && !is_separator(name[length - 1]) && !bare_drive) {
    directory->name[length] = '\\';
    directory->name[length + 1] = '\0';
  }
  char full[MAX_PATH + 1];
  DWORD n = GetFullPathNameA(length ? name : ".", sizeof full, full, nullptr);
  directory->device = (n > 0 && n < sizeof full) ? device_of(full) : device_of(name);
  return directory;
}

dirent* readdir(DIR* directory) {
  if (!directory) {
    set_error_number(kErrBadArgument);
    return nullptr;
  }
  if (directory->entries_read == 0) {
    char pattern[270];
    std::strcpy(pattern, directory->name);
    std::strcat(pattern, "*.*");
    directory->find = FindFirstFileA(pattern, &directory->data);
    if (directory->find == INVALID_HANDLE_VALUE) return nullptr;
    directory->lower_case = !keeps_case(directory->name[0] ? directory->name : ".");
  } else {
    if (directory->find == INVALID_HANDLE_VALUE) return nullptr;
    if (!FindNextFileA(directory->find, &directory->data)) return nullptr;
  }
  ++directory->entries_read;
  char* out = directory->entry.d_name;
  const char* in = directory->data.cFileName;
  std::size_t i = 0;
  for (; in[i] && i < sizeof directory->entry.d_name - 1; ++i) {
    char c = in[i];
    if (c == '\\') c = '/';
    else if (directory->lower_case) c = static_cast<char>(fold_lower(static_cast<unsigned char>(c)));
    out[i] = c;
  }
  out[i] = '\0';
  return &directory->entry;
}

int closedir(DIR* directory) {
  if (!directory) return fail_with(kErrBadArgument);
  if (directory->find != INVALID_HANDLE_VALUE) FindClose(directory->find);
  delete directory;
  return 0;
}

int entry_stat(DIR* directory, stat_record* record) {
  if (!directory || !record || directory->entries_read == 0) return fail_with(kErrBadArgument);
  if (std::strlen(directory->name) + std::strlen(directory->data.cFileName) > 258) return fail_with(kErrNameTooLong);
  const WIN32_FIND_DATAA& d = directory->data;
  fill_status(record, directory->device, 3, d.dwFileAttributes, d.ftCreationTime, d.ftLastAccessTime, d.ftLastWriteTime,
              (std::uint64_t{d.nFileSizeHigh} << 32) | d.nFileSizeLow);
  return 0;
}

}  // namespace wincp
