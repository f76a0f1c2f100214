// One file's copy: a new target is made under its own name, an old plain target is replaced by a
// whole copy written beside it, and links or targets whose folder takes no new file are rewritten in
// place. A new target and a temporary copy carry the delete disposition until they are whole, so a
// failed, interrupted or killed run leaves neither behind: under wine SIGTERM and SIGHUP end the
// process without any Win32 code seeing them, and the server then removes what was still marked.
#include "wincp/file_copy.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "wincp/console_interrupt.h"
#include "wincp/dirs.h"
#include "wincp/errnum.h"
#include "wincp/files.h"
#include "wincp/status_fill.h"
#include "wincp/win32_calls.h"

namespace wincp {

namespace {

// Large enough that a big file costs few calls per byte; small files read it once.
constexpr DWORD kBufferSize = 1u << 20;

constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Files this run wrote, by file index, with the name each was written under: names that the file
// system folds together (case, trailing dots and blanks) or two sources with one base name lead to
// one of these again.
std::multimap<std::uint64_t, std::string> g_written;

class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  void reset(HANDLE h) {
    close();
    h_ = h;
  }
  void close() {
    if (h_ != INVALID_HANDLE_VALUE) {
      DWORD code = GetLastError();
      CloseHandle(h_);
      SetLastError(code);
    }
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

void remember_written(HANDLE handle, const char* name) {
  std::uint64_t index;
  if (!file_index(handle, &index)) return;
  try {
    g_written.emplace(index, name);
  } catch (...) {
    // Without room to remember it the file is only unprotected against a later fold of its name.
  }
}

// Whether the open file is one this run wrote: its index among the written ones, confirmed by the
// whole identity (an index is unique only within one volume).
bool written_by_this_run(HANDLE handle) {
  std::uint64_t index;
  if (!file_index(handle, &index)) return false;
  auto range = g_written.equal_range(index);
  if (range.first == range.second) return false;
  file_identity_record identity;
  if (!file_identity(handle, &identity)) return false;
  for (auto it = range.first; it != range.second; ++it) {
    file_identity_record written;
    if (file_identity_of_name(it->second.c_str(), &written) && written.volume == identity.volume &&
        written.low == identity.low && written.high == identity.high)
      return true;
  }
  return false;
}

// Marks an open file to go when its last handle closes: also when the process is ended by a
// console interrupt or killed outright.
bool set_delete_on_close(HANDLE handle, bool on) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = on ? TRUE : FALSE;
  return win32.set_file_information_by_handle(handle, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

char* copy_buffer() {
  static char* buffer = static_cast<char*>(VirtualAlloc(nullptr, kBufferSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  return buffer;
}

// The source's bytes from its start onto the handle's current position; false with the system's
// error, or with ERROR_OPERATION_ABORTED when a console interrupt came between two blocks.
bool copy_contents(HANDLE from, HANDLE to) {
  char* buffer = copy_buffer();
  if (!buffer) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  for (;;) {
    if (console_interrupt_pending()) {
      SetLastError(ERROR_OPERATION_ABORTED);
      return false;
    }
    DWORD got = 0;
    if (!ReadFile(from, buffer, kBufferSize, &got, nullptr)) return false;
    if (got == 0) return true;
    for (DWORD done = 0; done < got;) {
      DWORD put = 0;
      if (!win32.write_file(to, buffer + done, got - done, &put, nullptr)) return false;
      if (put == 0) {
        SetLastError(ERROR_DISK_FULL);
        return false;
      }
      done += put;
    }
  }
}

// Both times (through their DOS form, as every time of the layer) and the attributes, on the handle
// that wrote the copy: no second open, and a read-only copy is still finished.
bool finish(HANDLE handle, const CopyTimes& times, DWORD attributes) {
  FILE_BASIC_INFO basic{};
  FILETIME access = seconds_to_file_time(times.access_time);
  FILETIME modify = seconds_to_file_time(times.modify_time);
  basic.LastAccessTime.LowPart = access.dwLowDateTime;
  basic.LastAccessTime.HighPart = static_cast<LONG>(access.dwHighDateTime);
  basic.LastWriteTime.LowPart = modify.dwLowDateTime;
  basic.LastWriteTime.HighPart = static_cast<LONG>(modify.dwHighDateTime);
  attributes &= kSettableAttributes;
  basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
  return win32.set_file_information_by_handle(handle, FileBasicInfo, &basic, sizeof basic) != FALSE;
}

// The NT form of a name (\??\ and its full path), as a rename through a handle takes it.
bool nt_full_name(const char* name, std::wstring* out) {
  wchar_t wide[MAX_PATH + 1];
  if (!to_wide_name(name, wide, MAX_PATH + 1)) return false;
  // A name in the literal form (\\?\X:\...) is full already and only changes its prefix; the full-path
  // call would take trailing blanks and dots off its last component.
  wchar_t full[MAX_PATH + 1];
  const wchar_t* rest = full;
  if (wide[0] == L'\\' && wide[1] == L'\\' && wide[2] == L'?' && wide[3] == L'\\') {
    rest = wide + 4;
  } else {
    DWORD n = GetFullPathNameW(wide, MAX_PATH + 1, full, nullptr);
    if (n == 0 || n > MAX_PATH) return false;
  }
  try {
    *out = L"\\??\\";
    out->append(rest);
  } catch (...) {
    return false;
  }
  return true;
}

bool rename_onto(HANDLE handle, const char* target) {
  std::wstring name;
  if (!nt_full_name(target, &name)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  std::size_t bytes = name.size() * sizeof(wchar_t);
  std::string block(sizeof(FILE_RENAME_INFO) + bytes, '\0');
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(&block[0]);
  rename->ReplaceIfExists = TRUE;
  rename->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(rename->FileName, name.data(), bytes);
  return win32.set_file_information_by_handle(handle, FileRenameInfo, rename, static_cast<DWORD>(block.size())) !=
         FALSE;
}

// Which of the caller's failures the in-place fallback answers: the folder takes no new file.
bool folder_refuses_new_file(DWORD code) {
  return code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT || code == ERROR_FILENAME_EXCED_RANGE;
}

// A new file beside the target, named cpXXXX.tmp, open for writing and marked to go on close.
HANDLE create_temporary_beside(const char* target) {
  std::string directory = target;
  std::size_t at = directory.find_last_of("/\\:");
  directory.resize(at == std::string::npos ? 0 : at + 1);
  static unsigned counter = GetCurrentProcessId() * 2654435761u;
  for (int attempt = 0; attempt < 0x10000; ++attempt) {
    char name[16];
    std::snprintf(name, sizeof name, "cp%04X.tmp", ++counter & 0xffffu);
    std::string path = directory + name;
    if (path.size() > MAX_PATH - 1) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return INVALID_HANDLE_VALUE;
    }
    HANDLE h = win32.create_file(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      if (set_delete_on_close(h, true)) return h;
      DWORD code = GetLastError();
      CloseHandle(h);
      DeleteFileA(path.c_str());
      SetLastError(code);
      return INVALID_HANDLE_VALUE;
    }
    DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return INVALID_HANDLE_VALUE;
}

// Whether a name is itself a symbolic link: the file it opens is not the entry of that name in its
// folder. Symbolic links to files show no reparse attribute here, so the final names are compared.
bool is_symbolic_link(const char* name, HANDLE opened) {
  wchar_t final_name[MAX_PATH * 2];
  DWORD n = GetFinalPathNameByHandleW(opened, final_name, MAX_PATH * 2, FILE_NAME_NORMALIZED);
  if (n == 0 || n >= MAX_PATH * 2) return false;
  std::wstring full;
  if (!nt_full_name(name, &full)) return false;
  // \\?\X:\... against \??\X:\...: only the prefixes differ when nothing on the way is a link.
  if (n >= 4 && full.size() >= 4 && CompareStringOrdinal(final_name + 4, -1, full.c_str() + 4, -1, TRUE) == CSTR_EQUAL)
    return false;
  // A linked folder on the way changes the final name too: the entry itself is a link only when it
  // does not sit, under its own last name, in the final form of its folder.
  std::size_t cut = full.find_last_of(L'\\');
  if (cut == std::wstring::npos || cut < 4) return true;
  std::wstring folder = full.substr(4, cut - 4 + 1);
  std::wstring last = full.substr(cut + 1);
  HANDLE h = CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return true;
  wchar_t folder_final[MAX_PATH * 2];
  DWORD m = GetFinalPathNameByHandleW(h, folder_final, MAX_PATH * 2, FILE_NAME_NORMALIZED);
  CloseHandle(h);
  if (m == 0 || m >= MAX_PATH * 2) return true;
  std::wstring expected = folder_final;
  if (expected.empty() || expected.back() != L'\\') expected.push_back(L'\\');
  expected += last;
  return CompareStringOrdinal(final_name, -1, expected.c_str(), -1, TRUE) != CSTR_EQUAL;
}

// Rewrites an existing target through its own name: a symbolic link keeps naming its file, a hard
// link keeps its sharing, and a folder that takes no new file is no obstacle.
CopyOutcome copy_in_place(HANDLE source, const char* target, const CopyTimes& times, DWORD attributes) {
  Handle out(win32.create_file(target, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!out.valid()) {
    map_error();
    return kCopyTargetRefused;
  }
  if (!copy_contents(source, out.get()) || !SetEndOfFile(out.get())) {
    out.close();
    check_console_interrupt();
    return static_cast<CopyOutcome>(map_error());
  }
  if (!finish(out.get(), times, attributes)) {
    map_error();
    return kCopyKeepFailed;
  }
  remember_written(out.get(), target);
  return kCopyDone;
}

// What an existing target is. The facts come from the handle's own information (no volume query,
// which costs a round trip to another process under wine).
struct TargetFacts {
  bool opened = false;
  bool writable = false;  // it opened for writing
  bool directory = false;
  DWORD attributes = 0;
  DWORD link_count = 1;
  bool written_by_this_run = false;
  bool symbolic_link = false;
  bool same_as_source = false;
};

// Whether two open handles are one file: by index, an equal one confirmed with the volume.
bool same_open_file(HANDLE a, HANDLE b) {
  std::uint64_t x, y;
  if (!file_index(a, &x) || !file_index(b, &y) || x != y) return false;
  file_identity_record p, q;
  return file_identity(a, &p) && file_identity(b, &q) && p.volume == q.volume && p.low == q.low && p.high == q.high;
}

TargetFacts inspect_target(const char* target, HANDLE source) {
  TargetFacts facts;
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // Opening for writing is the test the old target must pass; one that refuses is still looked at.
  Handle h(win32.create_file(target, GENERIC_WRITE | FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING, 0, nullptr));
  facts.writable = h.valid();
  DWORD refusal = GetLastError();
  if (!h.valid()) h.reset(win32.create_file(target, 0, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return facts;
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  if (!GetFileInformationByHandleEx(h.get(), FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(h.get(), FileStandardInfo, &standard, sizeof standard))
    return facts;
  facts.opened = true;
  facts.attributes = basic.FileAttributes;
  facts.directory = standard.Directory != FALSE;
  facts.link_count = standard.NumberOfLinks;
  facts.same_as_source = same_open_file(source, h.get());
  facts.written_by_this_run = written_by_this_run(h.get());
  if (!facts.directory) facts.symbolic_link = is_symbolic_link(target, h.get());
  if (!facts.writable) SetLastError(refusal);
  return facts;
}

}  // namespace

void forget_written_files() { g_written.clear(); }

namespace {

// Opens the source for reading and, with keep_attributes, reads the attributes the copy is to carry.
CopyOutcome open_source(const char* source, bool keep_attributes, Handle* in, DWORD* attributes) {
  in->reset(win32.create_file(source, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in->valid()) {
    // A name whose link leads nowhere says so, instead of "not found".
    DWORD code = GetLastError();
    stat_record status;
    if (code == ERROR_FILE_NOT_FOUND && stat(source, &status) != 0) return kCopyFailed;
    SetLastError(code);
    return static_cast<CopyOutcome>(map_error());
  }
  *attributes = FILE_ATTRIBUTE_NORMAL;
  if (keep_attributes) {
    // The basic information, not the older call, which also asks for the volume's serial number.
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(in->get(), FileBasicInfo, &basic, sizeof basic)) {
      map_error();
      return kCopyKeepFailed;
    }
    *attributes = basic.FileAttributes;
  }
  return kCopyDone;
}

// Fills a temporary copy (marked to go on close), finishes it and renames it over the target, which
// is never touched before the copy is whole. On any failure the temporary copy goes with its handle.
CopyOutcome fill_and_rename(HANDLE in, Handle& out, const char* target, const CopyTimes& times, DWORD attributes) {
  if (!copy_contents(in, out.get())) {
    int saved = map_error();
    out.close();
    check_console_interrupt();
    return static_cast<CopyOutcome>(saved);
  }
  if (!finish(out.get(), times, attributes)) {
    map_error();
    return kCopyKeepFailed;
  }
  if (!set_delete_on_close(out.get(), false)) return static_cast<CopyOutcome>(map_error());
  if (!rename_onto(out.get(), target)) {
    DWORD code = GetLastError();
    // A read-only copy cannot be marked for deletion until it is writable again.
    finish(out.get(), times, FILE_ATTRIBUTE_NORMAL);
    set_delete_on_close(out.get(), true);
    SetLastError(code);
    return static_cast<CopyOutcome>(map_error());
  }
  remember_written(out.get(), target);
  return kCopyDone;
}

}  // namespace

CopyOutcome copy_file(const char* source, const char* target, const CopyTimes& times, bool keep_attributes) {
  check_console_interrupt();
  Handle in;
  DWORD attributes;
  CopyOutcome opened = open_source(source, keep_attributes, &in, &attributes);
  if (opened != kCopyDone) return opened;

  // A new target: made under its own name and marked to go until it is whole, so neither a failure
  // nor an interrupt nor a killed process leaves part of a copy under the name.
  Handle out(win32.create_file(target, GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (out.valid()) {
    CopyOutcome outcome = kCopyDone;
    if (!set_delete_on_close(out.get(), true) || !copy_contents(in.get(), out.get())) {
      outcome = static_cast<CopyOutcome>(map_error());
    } else if (!finish(out.get(), times, attributes)) {
      map_error();
      outcome = kCopyKeepFailed;
    } else if (!set_delete_on_close(out.get(), false)) {
      outcome = static_cast<CopyOutcome>(map_error());
    }
    if (outcome != kCopyDone) {
      int saved = error_number();
      // Marked, it goes with the handle; unmarked (the mark itself was refused), it is removed here.
      bool marked = set_delete_on_close(out.get(), true);
      out.close();
      if (!marked) unlink(target);
      set_error_number(saved);
      check_console_interrupt();
      return outcome;
    }
    remember_written(out.get(), target);
    return kCopyDone;
  }
  DWORD create_error = GetLastError();
  if (create_error != ERROR_FILE_EXISTS && create_error != ERROR_ALREADY_EXISTS &&
      (create_error != ERROR_ACCESS_DENIED || GetFileAttributesA(target) == INVALID_FILE_ATTRIBUTES)) {
    SetLastError(create_error);
    return static_cast<CopyOutcome>(map_error());
  }

  // An old target.
  TargetFacts facts = inspect_target(target, in.get());
  if (!facts.opened) {
    DWORD code = GetLastError();
    stat_record status;
    if (code == ERROR_FILE_NOT_FOUND && stat(target, &status) != 0) return kCopyFailed;
    SetLastError(code);
    return static_cast<CopyOutcome>(map_error());
  }
  if (facts.same_as_source) return kCopySameFile;
  if (facts.written_by_this_run) {
    set_error_number(kErrExists);
    return kCopyAlreadyWritten;
  }
  // A link whose file refuses says so: deleting "the target" would delete the file it names.
  CopyOutcome refused = facts.symbolic_link ? kCopyLinkRefused : kCopyTargetRefused;
  if (facts.directory || (facts.attributes & FILE_ATTRIBUTE_READONLY)) {
    set_error_number(ERROR_ACCESS_DENIED);
    return refused;
  }
  // The new name and the rename must not go where opening the target for writing would not.
  if (!facts.writable) {
    map_error();
    return refused;
  }
  if (facts.symbolic_link || facts.link_count > 1) return copy_in_place(in.get(), target, times, attributes);

  // A plain old target is replaced only by a whole copy.
  out.reset(create_temporary_beside(target));
  if (!out.valid()) {
    if (folder_refuses_new_file(GetLastError())) return copy_in_place(in.get(), target, times, attributes);
    return static_cast<CopyOutcome>(map_error());
  }
  return fill_and_rename(in.get(), out, target, times, attributes);
}

CopyOutcome replace_link(const char* source, const char* link, const CopyTimes& times, bool keep_attributes) {
  check_console_interrupt();
  Handle in;
  DWORD attributes;
  CopyOutcome opened = open_source(source, keep_attributes, &in, &attributes);
  if (opened != kCopyDone) return opened;
  // A rename replaces the folder's entry, which is the link itself; the file it named stays.
  Handle out(create_temporary_beside(link));
  if (!out.valid()) return static_cast<CopyOutcome>(map_error());
  return fill_and_rename(in.get(), out, link, times, attributes);
}

}  // namespace wincp
