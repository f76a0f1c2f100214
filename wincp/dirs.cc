// opendir/readdir/closedir over the wide find calls, names converted exactly to the file calls' code page.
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
  WIN32_FIND_DATAW data;
  bool lower_case = false;
  bool exact_name = true;  // whether the last entry's name converted without substitution
  std::uint32_t device = 0;
  dirent entry;
};

namespace {

// Whether the volume holding the directory keeps the case of names (unknown counts as not). The
// directory's own handle is asked rather than its drive root: the answer is the same, and a root
// query makes wine print a warning on standard error for every drive mapped to a Unix folder.
bool keeps_case(const char* directory) {
  HANDLE handle = CreateFileA(directory, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD flags = 0;
  BOOL ok = GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0);
  CloseHandle(handle);
  return ok && (flags & FILE_CASE_PRESERVED_NAMES) != 0;
}

}  // namespace

bool to_wide_name(const char* name, wchar_t* out, int capacity) {
  UINT code_page = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  return MultiByteToWideChar(code_page, 0, name, -1, out, capacity) > 0;
}

bool from_wide_name(const wchar_t* name, char* out, int capacity) {
  UINT code_page = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  BOOL substituted = FALSE;
  int n = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, name, -1, out, capacity, "?", &substituted);
  if (n <= 0) {
    // Longer than any name the layer passes on: shown as a mark, never taken for an exact name.
    std::strcpy(out, "?");
    return false;
  }
  return !substituted;
}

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
  // The listing starts here, so a directory that cannot be listed fails to open instead of reading
  // as empty. Only "no entries at all" (a drive root may have neither "." nor "..") is an empty
  // listing.
  char pattern[270];
  std::strcpy(pattern, directory->name);
  std::strcat(pattern, "*.*");
  wchar_t wide_pattern[270];
  if (!to_wide_name(pattern, wide_pattern, 270)) {
    delete directory;
    set_error_number(kErrNameTooLong);
    return nullptr;
  }
  directory->find = FindFirstFileW(wide_pattern, &directory->data);
  if (directory->find == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES) {
      delete directory;
      set_error_number(static_cast<int>(error));
      return nullptr;
    }
  }
  directory->lower_case = !keeps_case(length ? name : ".");
  return directory;
}

dirent* readdir(DIR* directory) {
  if (!directory) {
    set_error_number(kErrBadArgument);
    return nullptr;
  }
  if (directory->find == INVALID_HANDLE_VALUE) return nullptr;
  if (directory->entries_read > 0 && !FindNextFileW(directory->find, &directory->data)) return nullptr;
  ++directory->entries_read;
  char* out = directory->entry.d_name;
  directory->exact_name = from_wide_name(directory->data.cFileName, out, sizeof directory->entry.d_name);
  directory->entry.d_exact = directory->exact_name;
  for (char* p = out; *p; ++p) {
    if (*p == '\\') *p = '/';
    else if (directory->lower_case) *p = static_cast<char>(fold_lower(static_cast<unsigned char>(*p)));
  }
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
  // A name the file calls cannot spell names no file through them: its status stays unread rather
  // than being taken for another file's.
  if (!directory->exact_name) return fail_with(kErrNoNameMapping);
  if (std::strlen(directory->name) + std::strlen(directory->entry.d_name) > 258) return fail_with(kErrNameTooLong);
  const WIN32_FIND_DATAW& d = directory->data;
  fill_status(record, directory->device, 3, d.dwFileAttributes, d.ftCreationTime, d.ftLastAccessTime, d.ftLastWriteTime,
              (std::uint64_t{d.nFileSizeHigh} << 32) | d.nFileSizeLow);
  return 0;
}

}  // namespace wincp
