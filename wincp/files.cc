// The descriptor table and the POSIX file calls over Win32 handles.
#include "wincp/files.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wincp/chartab.h"
#include "wincp/dostime.h"
#include "wincp/errnum.h"
#include "wincp/paths.h"
#include "wincp/signals.h"
#include "wincp/status_fill.h"
#include "wincp/win32_calls.h"

namespace wincp {

// ---- descriptor table ------------------------------------------------------------------------------

namespace {

// A descriptor is an index into a vector of these. A slot can be in use and still hold
// INVALID_HANDLE_VALUE, so used, not the handle, says whether the number is taken.
struct Slot {
  bool used = false;
  HANDLE handle = INVALID_HANDLE_VALUE;  // INVALID_HANDLE_VALUE in a used slot is a placeholder
};

// The table is built on first use with ten slots, of which 0, 1 and 2 take the standard handles.
// GetStdHandle gives null when the process has no such handle; the slot then becomes a used
// placeholder, so a later open cannot land on 0, 1 or 2 by accident.
std::vector<Slot>& table() {
  static std::vector<Slot> slots = [] {
    std::vector<Slot> initial(10);
    const DWORD standard[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
      HANDLE h = GetStdHandle(standard[i]);
      initial[static_cast<std::size_t>(i)].used = true;
      initial[static_cast<std::size_t>(i)].handle = (h == nullptr) ? INVALID_HANDLE_VALUE : h;
    }
    return initial;
  }();
  return slots;
}

// Gives null for a number out of range or a free slot. The pointer leads into the vector, so it
// must be fetched again after anything that can grow the table.
Slot* slot_of(int descriptor) {
  auto& slots = table();
  if (descriptor < 0 || static_cast<std::size_t>(descriptor) >= slots.size()) return nullptr;
  Slot* slot = &slots[static_cast<std::size_t>(descriptor)];
  return slot->used ? slot : nullptr;
}

// Finds a free slot at first or above and grows the table when there is none. With ten slots and
// first 15 the loop does not run, the table is resized to 15, one more is added, and 15 comes
// back. The slot is not marked used; that is the caller's part. Running out of memory gives -1
// with no error number set, so callers set one.
int lowest_free_from(int first) {
  auto& slots = table();
  for (std::size_t i = static_cast<std::size_t>(first); i < slots.size(); ++i)
    if (!slots[i].used) return static_cast<int>(i);
  try {
    if (slots.size() < static_cast<std::size_t>(first)) slots.resize(static_cast<std::size_t>(first));
    slots.emplace_back();
  } catch (...) {
    return -1;
  }
  return static_cast<int>(slots.size()) - 1;
}

// Permission bits that open and mkdir take off the mode they are given; umask keeps it within
// 0777.
std::uint32_t g_mask = 0;
// One entry for each drive chdir has visited, in the form "=C:=C:\work", next to those handed in
// through set_drive_entries.
std::vector<std::string> g_drive_entries;

// The codes for a pipe whose other end is gone; write turns them into a signal.
bool is_pipe_error(DWORD code) {
  return code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED;
}

}  // namespace

// Counts free slots too, so this is the upper bound for walking over descriptors, not the number
// of open ones.
std::size_t descriptor_table_size() { return table().size(); }

// On success the table owns the handle and close will close it. On failure the handle still
// belongs to the caller, which is why open closes it itself.
int adopt_handle(void* handle) {
  int descriptor = lowest_free_from(0);
  if (descriptor < 0) return fail_with(kErrNoMemory);
  // The slot is looked up only after lowest_free_from, which may have moved the vector.
  Slot& slot = table()[static_cast<std::size_t>(descriptor)];
  slot.used = true;
  slot.handle = static_cast<HANDLE>(handle);
  return descriptor;
}

// Null means there is no such descriptor, while INVALID_HANDLE_VALUE means a placeholder; callers
// have to tell the two apart.
void* descriptor_handle(int descriptor) {
  Slot* slot = slot_of(descriptor);
  return slot ? slot->handle : nullptr;
}

// ---- errors ----------------------------------------------------------------------------------------

int translate_error(unsigned long code) {
  // Error numbers here are mostly the Windows codes themselves: access denied stays 5. Only codes
  // that mean the same to a caller as another one are folded together.
  switch (code) {
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return kErrNoSuchFile;
    case ERROR_FILENAME_EXCED_RANGE:
      return kErrNameTooLong;
    case ERROR_DIRECTORY:
      return kErrNotDirectory;
    case ERROR_FILE_EXISTS:
      return kErrExists;
    default:
      return static_cast<int>(code);
  }
}

// Reads the thread's last error, so it must run before any other system call can replace it. Code
// that has to clean up first saves the number and puts it back with SetLastError.
int map_error() { return fail_with(translate_error(GetLastError())); }

// ---- times and status records ----------------------------------------------------------------------

std::int64_t file_time_to_seconds(const FILETIME& time) {
  // Goes through the DOS date format, which counts in steps of two seconds and starts in 1980. A
  // time it cannot hold, such as a zero FILETIME (the year 1601), comes back as kDosEpochSeconds.
  WORD date = 0, clock = 0;
  if (!FileTimeToDosDateTime(&time, &date, &clock)) return kDosEpochSeconds;
  return dos_to_seconds(DosDateTime{date, clock});
}

// The way back takes the same DOS form, so times written and times read share one two-second grid.
// A date the conversion refuses is replaced by the DOS epoch, so the caller gets a usable time in
// either case.
FILETIME seconds_to_file_time(std::int64_t seconds) {
  DosDateTime dos = seconds_to_dos(seconds);
  FILETIME time{};
  if (!DosDateTimeToFileTime(dos.date, dos.time, &time)) {
    DosDateTime epoch = seconds_to_dos(kDosEpochSeconds);
    DosDateTimeToFileTime(epoch.date, epoch.time, &time);
  }
  return time;
}

// Numbers drives from 1: "C:\x" gives 'c' - 'a' + 1 = 3. A path without a drive letter, such as a
// share, counts as being on the current drive, and 0 is left for when there is no current drive
// letter either.
std::uint32_t device_of(const char* full_path) {
  if (is_separator(full_path[0]) && is_separator(full_path[1]) && full_path[2] == '?' && is_separator(full_path[3]))
    full_path += 4;  // the literal form's drive follows its prefix
  unsigned char c = static_cast<unsigned char>(full_path[0]);
  if (full_path[1] == ':' && char_is(c, kClassAlpha) && c < 128) return static_cast<std::uint32_t>(fold_lower(c) - 'a' + 1);
  int drive = current_drive();
  return drive < 0 ? 0 : static_cast<std::uint32_t>(drive + 1);
}

// Shared by all the ways stat gets its data, so they agree on modes and on missing times. The link
// count is a constant 1 and says nothing about hard links.
void fill_status(stat_record* record, std::uint32_t device, std::uint32_t inode, DWORD attributes,
                 const FILETIME& creation, const FILETIME& access, const FILETIME& write, std::uint64_t size) {
  std::memset(record, 0, sizeof *record);
  record->device = device;
  record->inode = inode;
  std::uint32_t mode = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? kModeDirectory : kModeRegular;
  // Only the read-only attribute affects the permission bits: a read-only file shows 0555, any
  // other 0777, the same for owner, group and others.
  mode |= (attributes & FILE_ATTRIBUTE_READONLY) ? 0555 : 0777;
  if (attributes & FILE_ATTRIBUTE_HIDDEN) mode |= kModeHidden;
  if (attributes & FILE_ATTRIBUTE_SYSTEM) mode |= kModeSystem;
  if (attributes & FILE_ATTRIBUTE_ARCHIVE) mode |= kModeArchive;
  record->mode = mode;
  record->link_count = 1;
  record->size = static_cast<std::int64_t>(size);
  record->modify_time = file_time_to_seconds(write);
  // A FILETIME of zero means the time was not supplied; the modify time then stands in for it. If
  // that is zero as well, all three end up at the DOS epoch.
  bool no_access = access.dwLowDateTime == 0 && access.dwHighDateTime == 0;
  bool no_creation = creation.dwLowDateTime == 0 && creation.dwHighDateTime == 0;
  record->access_time = no_access ? record->modify_time : file_time_to_seconds(access);
  // The change time carries the file's creation time.
  record->change_time = no_creation ? record->modify_time : file_time_to_seconds(creation);
}

unsigned long mode_to_attributes(std::uint32_t mode) {
  unsigned long attributes = 0;
  // Read-only needs all three write bits to be off. 0644 & 0222 leaves 0200, so the file stays
  // writable; 0444 & 0222 is 0, so it becomes read-only.
  if (!(mode & 0222)) attributes |= FILE_ATTRIBUTE_READONLY;
  if (mode & kModeHidden) attributes |= FILE_ATTRIBUTE_HIDDEN;
  if (mode & kModeSystem) attributes |= FILE_ATTRIBUTE_SYSTEM;
  if (mode & kModeArchive) attributes |= FILE_ATTRIBUTE_ARCHIVE;
  return attributes;
}

namespace {
// Windows writes "no attributes" as FILE_ATTRIBUTE_NORMAL, which is valid only by itself, so it is
// used just for the empty set.
DWORD settable(unsigned long attributes) { return attributes ? attributes : FILE_ATTRIBUTE_NORMAL; }

bool same_text_ignoring_case(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (fold_lower(static_cast<unsigned char>(*a)) != fold_lower(static_cast<unsigned char>(*b))) return false;
  // The loop stops when either text ends; the two are equal only if both ended together, so "con"
  // does not match "conin$".
  return *a == *b;
}

// True for "c:" or "con:" and for names under "\\.\". Such things exist already and cannot be
// created, so open uses it to override the disposition.
bool names_drive_or_device(const char* name) {
  std::size_t length = std::strlen(name);
  if (length > 0 && name[length - 1] == ':') return true;
  return is_separator(name[0]) && is_separator(name[1]) && name[2] == '.' && is_separator(name[3]);
}
}  // namespace

// ---- open, read, write, seek, close ----------------------------------------------------------------

int open(const char* name, int flags, std::uint32_t mode) {
  if (!name) return fail_with(kErrBadArgument);
  DWORD access;
  // The low two bits choose the access; whatever is neither read nor write alone is opened for
  // both.
  switch (flags & 3) {
    case kOpenRead: access = GENERIC_READ; break;
    case kOpenWrite: access = GENERIC_WRITE; break;
    default: access = GENERIC_READ | GENERIC_WRITE; break;
  }
  bool create = flags & kOpenCreate;
  bool truncate = flags & kOpenTruncate;
  DWORD disposition;
  // The order matters: exclusive wins over truncate, since a file that must be new has nothing to
  // cut. Without kOpenCreate the exclusive flag has no effect.
  if (create && (flags & kOpenExclusive)) disposition = CREATE_NEW;
  else if (create && truncate) disposition = CREATE_ALWAYS;
  else if (create) disposition = OPEN_ALWAYS;
  else if (truncate) disposition = TRUNCATE_EXISTING;
  else disposition = OPEN_EXISTING;
  if (names_drive_or_device(name)) disposition = OPEN_EXISTING;

  bool nt = is_nt_family();
  // The names that mean the console depend on the system family: CONIN$ and CONOUT$ are recognised
  // here only on NT.
  bool console = nt ? (same_text_ignoring_case(name, "CONIN$") || same_text_ignoring_case(name, "CONOUT$") ||
                       same_text_ignoring_case(name, "/dev/con") || same_text_ignoring_case(name, "con"))
                    : (same_text_ignoring_case(name, "con") || same_text_ignoring_case(name, "/dev/con"));
  if (console) {
    disposition = OPEN_EXISTING;
    // On NT the console is opened for both directions whatever was asked, because reading the
    // console mode needs read access even on an output handle. On the older family a request for
    // both is cut down to reading.
    if (nt) access = GENERIC_READ | GENERIC_WRITE;
    else if (access == (GENERIC_READ | GENERIC_WRITE)) access = GENERIC_READ;
  }
  // These attributes matter only when a new file is made. Mode 0666 under mask 022 becomes 0644,
  // which still has a write bit, so the file is not read-only.
  DWORD attributes = create ? settable(mode_to_attributes(mode & ~g_mask & 07777)) : FILE_ATTRIBUTE_NORMAL;
  // Sharing delete lets others rename or remove the file while it is open here. The older family
  // does not know the flag and would refuse the open, so it is added on NT only.
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (nt ? FILE_SHARE_DELETE : 0);

  char full[MAX_PATH + 1];
  const char* path = name;
  // A bare name goes to the system as it is. If the full form does not fit the buffer, the name as
  // given is tried instead and the open call decides.
  if (std::strchr(name, '/') || std::strchr(name, '\\')) {
    DWORD n = win32.get_full_path_name(name, sizeof full, full, nullptr);
    if (n > 0 && n < sizeof full) path = full;
  }
  HANDLE handle = win32.create_file(path, access, share, nullptr, disposition, attributes, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return map_error();
  int descriptor = adopt_handle(handle);
  if (descriptor < 0) {
    // No slot took the handle, so it would stay open until the process ends.
    CloseHandle(handle);
    return -1;
  }
  if (flags & kOpenAppend) {
    LARGE_INTEGER zero{};
    SetFilePointerEx(handle, zero, nullptr, FILE_END);
  }
  return descriptor;
}

int creat(const char* name, std::uint32_t mode) {
  return open(name, kOpenWrite | kOpenCreate | kOpenTruncate, mode);
}

long read(int descriptor, void* buffer, std::size_t count) {
  Slot* slot = slot_of(descriptor);
  if (!slot) return fail_with(kErrBadDescriptor);
  if (slot->handle == INVALID_HANDLE_VALUE) return fail_with(kErrBadDescriptor);
  // Cuts very large requests down so that the count fits a 32-bit long and cannot come back
  // negative. Callers must expect fewer bytes than they asked for.
  DWORD want = count > 0x7fffffffu ? 0x7fffffffu : static_cast<DWORD>(count);
  DWORD got = 0;
  if (ReadFile(slot->handle, buffer, want, &got, nullptr)) return static_cast<long>(got);
  // Bytes that arrived before the failure are handed over as a short read, so they are not lost.
  if (got > 0) return static_cast<long>(got);
  // The writing end of the pipe was closed: that is the end of the data, not an error.
  if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
  return map_error();
}

long write(int descriptor, const void* buffer, std::size_t count) {
  Slot* slot = slot_of(descriptor);
  if (!slot) return fail_with(kErrBadDescriptor);
  if (slot->handle == INVALID_HANDLE_VALUE) return fail_with(kErrBadDescriptor);
  DWORD want = count > 0x7fffffffu ? 0x7fffffffu : static_cast<DWORD>(count);
  DWORD put = 0;
  if (WriteFile(slot->handle, buffer, want, &put, nullptr)) return static_cast<long>(put);
  DWORD code = GetLastError();
  if (is_pipe_error(code)) {
    // As in POSIX, writing to a pipe nobody reads raises the signal first; the code below runs
    // only if the process survives it.
    raise(kSigPipe);
    SetLastError(code);  // the signal was ignored or handled: report the write's own failure
  }
  return map_error();
}

std::int64_t lseek(int descriptor, std::int64_t offset, int whence) {
  Slot* slot = slot_of(descriptor);
  if (!slot || slot->handle == INVALID_HANDLE_VALUE) return fail_with(kErrBadDescriptor);
  // A pipe has no position, and the system call cannot be relied on to say so, hence the check
  // beforehand.
  if (GetFileType(slot->handle) == FILE_TYPE_PIPE) return fail_with(kErrIllegalSeek);
  DWORD method;
  switch (whence) {
    case 0: method = FILE_BEGIN; break;
    case 1: method = FILE_CURRENT; break;
    case 2: method = FILE_END; break;
    default: return fail_with(kErrBadArgument);
  }
  LARGE_INTEGER distance, position;
  distance.QuadPart = offset;
  if (!SetFilePointerEx(slot->handle, distance, &position, method)) return map_error();
  return position.QuadPart;
}

int close(int descriptor) {
  Slot* slot = slot_of(descriptor);
  if (!slot) return fail_with(kErrBadDescriptor);
  HANDLE handle = slot->handle;
  // The slot is freed before CloseHandle, so the number is available again even when closing
  // reports an error.
  slot->used = false;
  slot->handle = INVALID_HANDLE_VALUE;
  // A placeholder has nothing to close and counts as a success.
  if (handle == INVALID_HANDLE_VALUE) return 0;
  if (!CloseHandle(handle)) return map_error();
  return 0;
}

namespace {
// The order keeps target intact on failure: first the copy is made, then the table grown, and only
// then the old handle closed. The from pointer may dangle once the table has grown, so it is not
// used after the resize.
int duplicate_into(Slot* from, int target, bool inheritable) {
  auto& slots = table();
  HANDLE copy = INVALID_HANDLE_VALUE;
  // A placeholder is copied as a placeholder, without a system call.
  if (from->handle != INVALID_HANDLE_VALUE &&
      !DuplicateHandle(GetCurrentProcess(), from->handle, GetCurrentProcess(), &copy, 0, inheritable,
                       DUPLICATE_SAME_ACCESS))
    return map_error();
  try {
    if (static_cast<std::size_t>(target) >= slots.size()) slots.resize(static_cast<std::size_t>(target) + 1);
  } catch (...) {
    // No slot owns the copy yet, so it has to be closed here.
    if (copy != INVALID_HANDLE_VALUE) CloseHandle(copy);
    return fail_with(kErrNoMemory);
  }
  Slot& to = slots[static_cast<std::size_t>(target)];
  if (to.used && to.handle != INVALID_HANDLE_VALUE) CloseHandle(to.handle);
  to.used = true;
  to.handle = copy;
  return target;
}
}  // namespace

int dup2(int descriptor, int target) {
  Slot* slot = slot_of(descriptor);
  if (!slot || target < 0) return fail_with(kErrBadDescriptor);
  // Copying a descriptor onto itself must do nothing; going on would swap its handle for a new,
  // inheritable one.
  if (descriptor == target) return target;
  // The copy is inheritable, so child processes can receive it, even if the source had been set to
  // close on exec.
  return duplicate_into(slot, target, true);
}

namespace {
// Turns the record's start into an absolute offset, then tests, sets or releases the range.
int lock_call(Slot* slot, int descriptor, int command, lock_record* lock) {
  if (!lock) return fail_with(kErrBadArgument);
  std::int64_t start = lock->start;
  if (lock->whence == 1 || lock->whence == 2) {
    std::int64_t here = lseek(descriptor, 0, 1);
    if (here < 0) return -1;
    // The end is found by seeking there, so the position has to be put back, also when the seek
    // failed. In a file of 100 bytes, start -10 with whence 2 becomes 90.
    if (lock->whence == 2) {
      std::int64_t end = lseek(descriptor, 0, 2);
      lseek(descriptor, here, 0);
      if (end < 0) return -1;
      here = end;
    }
    start += here;
  } else if (lock->whence != 0) {
    return fail_with(kErrBadArgument);
  }
  if (start < 0 || lock->length < 0) return fail_with(kErrBadArgument);
  // The system takes offsets as two 32-bit halves: 0x100000005 is passed as low 5 and high 1.
  DWORD low = static_cast<DWORD>(static_cast<std::uint64_t>(start));
  DWORD high = static_cast<DWORD>(static_cast<std::uint64_t>(start) >> 32);
  DWORD length_low = static_cast<DWORD>(static_cast<std::uint64_t>(lock->length));
  DWORD length_high = static_cast<DWORD>(static_cast<std::uint64_t>(lock->length) >> 32);
  if (command == kFcntlTestLock) {
    // There is no call that only asks, so the range is locked and released at once. Success means
    // nobody holds it, and the record says so with kLockUnlock. On a conflict the record is left
    // as the caller filled it.
    if (LockFile(slot->handle, low, high, length_low, length_high)) {
      UnlockFile(slot->handle, low, high, length_low, length_high);
      lock->type = kLockUnlock;
      return 0;
    }
    DWORD code = GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_LOCK_FAILED) return 0;
    return map_error();
  }
  BOOL ok = lock->type == kLockUnlock ? UnlockFile(slot->handle, low, high, length_low, length_high)
                                      : LockFile(slot->handle, low, high, length_low, length_high);
  if (!ok) return fail_with(kErrBadArgument);
  return 0;
}
}  // namespace

int fcntl(int descriptor, int command, std::intptr_t argument) {
  Slot* slot = slot_of(descriptor);
  if (!slot) return fail_with(kErrBadDescriptor);
  switch (command) {
    case kFcntlDuplicate: {
      if (argument < 0) return fail_with(kErrBadArgument);
      // This can grow the table, so the slot pointer fetched at the top is no longer good
      // afterwards.
      int target = lowest_free_from(static_cast<int>(argument));
      if (target < 0) return fail_with(kErrNoMemory);
      slot = slot_of(descriptor);  // the table may have moved
      return duplicate_into(slot, target, true);
    }
    case kFcntlIsOpen:
      // The lookup above has already answered the question.
      return 0;
    case kFcntlSetCloseOnExec: {
      if (slot->handle == INVALID_HANDLE_VALUE) return 0;
      HANDLE copy;
      // Inheritance is changed by swapping the handle for a copy: an argument with bit 0 set gives
      // one that child processes do not get. The source is closed in the same call, so a value
      // taken earlier from descriptor_handle is stale after this.
      if (!DuplicateHandle(GetCurrentProcess(), slot->handle, GetCurrentProcess(), &copy, 0, !(argument & 1),
                           DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE))
        return map_error();
      slot->handle = copy;
      return 0;
    }
    case kFcntlSetFlags:
      return 0;
    case kFcntlTestLock:
    case kFcntlLock:
    case kFcntlLockWait:
      // For the lock commands the argument carries a pointer to the record, which is why it has
      // pointer width.
      return lock_call(slot, descriptor, command, reinterpret_cast<lock_record*>(argument));
    default:
      return fail_with(kErrBadArgument);
  }
}

int isatty(int descriptor) {
  Slot* slot = slot_of(descriptor);
  if (!slot) return fail_with(kErrBadDescriptor);
  DWORD console_mode;
  // GetConsoleMode succeeds only on console handles, so files, pipes, the null device and
  // placeholders all give 0.
  return GetConsoleMode(slot->handle, &console_mode) ? 1 : 0;
}

// ---- stat ------------------------------------------------------------------------------------------

namespace {

bool has_drive(const char* name) {
  unsigned char c = static_cast<unsigned char>(name[0]);
  return c < 128 && char_is(c, kClassAlpha) && name[1] == ':';
}

// A path made only of separators and one name: the shapes of share and drive roots that the older
// family's find call reports wrongly.
bool older_family_root_shape(const char* path) {
  std::size_t n = std::strlen(path);
  // False past the end of the text, so the shape tests below need no length checks of their own.
  auto sep = [&](std::size_t i) { return i < n && is_separator(path[i]); };
  // Gives the index just after the name that starts at i, or i itself when there is no name there.
  auto name_run = [&](std::size_t i) {
    std::size_t j = i;
    while (j < n && !is_separator(path[j])) ++j;
    return j;
  };
  if (n == 1 && sep(0)) return true;                                   // "\"
  if (sep(0) && sep(1)) {                                              // "\\server\share" and "\\server\share\"
    // For "\\srv\pub\" (10 characters) a is 5 and b is 9, and the separator at 9 is the last
    // character: a root. "\\srv\pub\x" has 11, so b + 1 falls short of the end and it is no root.
    std::size_t a = name_run(2);
    if (a == 2 || !sep(a)) return false;
    std::size_t b = name_run(a + 1);
    if (b == a + 1) return false;
    return b == n || (b + 1 == n && sep(b));
  }
  if (has_drive(path)) {
    if (sep(2) && n == 3) return true;                                 // "X:\"
    if (sep(2)) {                                                      // "X:\name\"
      // "C:\tmp\" has 7 characters and a is 6, so it matches; "C:\tmp" has no closing separator
      // and does not.
      std::size_t a = name_run(3);
      return a > 3 && a + 1 == n && sep(a);
    }
    return false;
  }
  if (sep(0)) {                                                        // "\name\"
    std::size_t a = name_run(1);
    return a > 1 && a + 1 == n && sep(a);
  }
  return false;
}

}  // namespace

int stat(const char* name, stat_record* record) {
  bool nt = is_nt_family();
  if (!name || !record) return fail_with(kErrBadArgument);
  if (!*name) return fail_with(kErrNoSuchFile);
  // The '?' of the literal prefix is no wildcard.
  bool literal = is_separator(name[0]) && is_separator(name[1]) && name[2] == '?' && is_separator(name[3]);
  if (std::strpbrk(literal ? name + 4 : name, "*?")) return fail_with(kErrNoSuchFile);
  char full[MAX_PATH + 1];
  DWORD n;
  if (literal) {
    // Full already; the full-path call would take trailing blanks and dots off the last name.
    n = static_cast<DWORD>(std::strlen(name));
    // A name too long for the buffer is not copied; the length check below turns it away before
    // full is read.
    if (n < MAX_PATH) std::memcpy(full, name, n + 1);
  } else {
    // When the buffer is too small the call returns the size it needs, which the same length check
    // catches.
    n = win32.get_full_path_name(name, MAX_PATH, full, nullptr);
  }
  if (n == 0) return map_error();
  if (n >= MAX_PATH) return fail_with(kErrNameTooLong);
  if (!nt) {
    // The older family can put the current drive before a share name. "C:\\srv\pub" loses its
    // first two characters and is "\\srv\pub" again.
    if (!has_drive(name) && has_drive(full) && is_separator(full[2]) && is_separator(full[3]))
      std::memmove(full, full + 2, std::strlen(full + 2) + 1);
    std::size_t length = std::strlen(full);
    while (length > 3 && is_separator(full[length - 1])) full[--length] = '\0';
  }
  std::uint32_t device = device_of(full);
  // On the NT family an ordinary name's attributes, times and size come from one query that opens
  // nothing (the find call below costs three requests to the server under wine). Names ending in a
  // separator, roots among them, keep the find call, whose failure for them is what marks them.
  std::size_t full_length = std::strlen(full);
  if (nt && full_length > 0 && !is_separator(full[full_length - 1])) {
    WIN32_FILE_ATTRIBUTE_DATA attribute_data;
    if (GetFileAttributesExA(full, GetFileExInfoStandard, &attribute_data)) {
      // The inode is a fixed number, here and in the other cases below, so it cannot tell two
      // files apart; file_identity and file_index serve for that.
      fill_status(record, device, 3, attribute_data.dwFileAttributes, attribute_data.ftCreationTime,
                  attribute_data.ftLastAccessTime, attribute_data.ftLastWriteTime,
                  (std::uint64_t{attribute_data.nFileSizeHigh} << 32) | attribute_data.nFileSizeLow);
      return 0;
    }
  }
  WIN32_FIND_DATAA data;
  HANDLE find = win32.find_first_file(full, &data);
  if (find == INVALID_HANDLE_VALUE) {
    // Saved now, because the attribute query below can replace the last error.
    DWORD find_error = GetLastError();
    DWORD attributes = win32.get_file_attributes(full);
    // The find call cannot report a root directory, so a failure is final only if the attributes
    // do not show a directory either.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      // A name without wildcards that the folder holds but that leads nowhere: a dangling link.
      if (find_error == ERROR_NO_MORE_FILES) return fail_with(kErrDanglingLink);
      return fail_with(translate_error(find_error));
    }
    FILETIME none{};
    FILETIME creation = none, access = none, write = none;
    std::uint64_t size = 0;
    if (nt) {
      // A directory can only be opened with FILE_FLAG_BACKUP_SEMANTICS. If it cannot be opened,
      // stat still succeeds, with size 0 and times at the DOS epoch.
      HANDLE dir = win32.create_file(full, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      if (dir != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info;
        if (win32.get_file_information_by_handle(dir, &info)) {
          creation = info.ftCreationTime;
          access = info.ftLastAccessTime;
          write = info.ftLastWriteTime;
          size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
        }
        CloseHandle(dir);
      }
    }
    fill_status(record, device, 2, attributes, creation, access, write, size);
    return 0;
  }
  // Without wildcards there is one match at most, so the search is closed after the first.
  win32.find_close(find);
  if (!nt && older_family_root_shape(full)) {
    DWORD attributes = win32.get_file_attributes(full);
    if (attributes == INVALID_FILE_ATTRIBUTES) return map_error();
    FILETIME none{};
    // For these roots only the attributes are taken; the zero times turn into the DOS epoch in
    // fill_status.
    fill_status(record, device, 3, attributes, none, none, none, 0);
    return 0;
  }
  fill_status(record, device, 3, data.dwFileAttributes, data.ftCreationTime, data.ftLastAccessTime,
              data.ftLastWriteTime, (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
  return 0;
}

// ---- file identity ---------------------------------------------------------------------------------

namespace {
// Must match the layout the native call writes its result into.
struct IoStatusBlock {
  union {
    LONG status;
    void* pointer;
  };
  ULONG_PTR information;
};
using QueryInformationFile = LONG(WINAPI*)(HANDLE, IoStatusBlock*, void*, ULONG, int);
constexpr int kFileInternalInformation = 6;
}  // namespace

bool file_index(void* handle, std::uint64_t* index) {
  // Looked up once and kept, as the function is reached by name and not linked; if it is missing,
  // each call returns false.
  static auto query = reinterpret_cast<QueryInformationFile>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationFile")));
  if (!query) return false;
  IoStatusBlock io{};
  LARGE_INTEGER number{};
  if (query(static_cast<HANDLE>(handle), &io, &number, sizeof number, kFileInternalInformation) != 0) return false;
  *index = static_cast<std::uint64_t>(number.QuadPart);
  // An index of 0 counts as having none. Callers must go by the result, as *index has been written
  // even then.
  return *index != 0;
}

// Fills in the volume and a 128-bit file number in two halves. File numbers are unique only within
// a volume, so all three fields have to match for two names to be one file. An all-zero number
// counts as no identity.
bool file_identity(void* handle, file_identity_record* identity) {
  FILE_ID_INFO id;
  if (!GetFileInformationByHandleEx(static_cast<HANDLE>(handle), FileIdInfo, &id, sizeof id)) return false;
  identity->volume = id.VolumeSerialNumber;
  std::memcpy(&identity->low, id.FileId.Identifier, 8);
  std::memcpy(&identity->high, id.FileId.Identifier + 8, 8);
  return identity->low != 0 || identity->high != 0;
}

bool file_identity_of_name(const char* name, file_identity_record* identity) {
  // Asking for no access lets the open succeed where reading is not allowed. A symbolic link is
  // followed, so the identity is that of the file it leads to, and the backup flag lets
  // directories through.
  HANDLE h = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = file_identity(h, identity);
  CloseHandle(h);
  return ok;
}

// ---- names the file calls take for devices --------------------------------------------------------

bool names_a_device(const char* name) {
  if (!name) return false;
  const char* last = name;
  // Only the part after the last separator or colon can be a reserved name.
  for (const char* p = name; *p; ++p)
    if (is_separator(*p) || *p == ':') last = p + 1;
  // Every reserved name starts with one of these; the system's own rule decides the rest.
  static const char* const kStems[] = {"con", "prn", "aux", "nul", "com", "lpt"};
  bool stem = false;
  for (const char* candidate : kStems) {
    if (std::strlen(last) >= 3 && fold_lower(static_cast<unsigned char>(last[0])) == candidate[0] &&
        fold_lower(static_cast<unsigned char>(last[1])) == candidate[1] &&
        fold_lower(static_cast<unsigned char>(last[2])) == candidate[2])
      stem = true;
  }
  // The stem test is a cheap filter that spares ordinary names the system call. Names already
  // written as a device, like "con:", are left alone.
  if (!stem || names_drive_or_device(name)) return false;
  char full[MAX_PATH + 1];
  DWORD n = GetFullPathNameA(name, sizeof full, full, nullptr);
  // The system rewrites a reserved name to the "\\.\" form. "nul" becomes "\\.\nul" and counts;
  // "console" passes the stem test but gets an ordinary full path and does not.
  return n >= 4 && n <= MAX_PATH && full[0] == '\\' && full[1] == '\\' && full[2] == '.' && full[3] == '\\';
}

// Builds a "\\?\" name, which the system takes as it stands. In C:\work, "out\aux" becomes
// "\\?\C:\work\out\aux", a plain file. *out is changed only on success.
bool literal_name(const char* name, std::string* out) {
  if (!name || !*name) return false;
  const char* last = name;
  for (const char* p = name; *p; ++p)
    if (is_separator(*p) || *p == ':') last = p + 1;
  // Only the folder goes through the full-path call; the last name would be turned into a device
  // there or lose its trailing dots.
  std::string folder(name, static_cast<std::size_t>(last - name));
  if (folder.empty()) folder = ".";
  char full[MAX_PATH + 1];
  DWORD n = GetFullPathNameA(folder.c_str(), sizeof full, full, nullptr);
  if (n == 0 || n > MAX_PATH) return false;
  try {
    std::string result;
    if (full[0] == '\\' && full[1] == '\\' && (full[2] == '?' || full[2] == '.') && full[3] == '\\') {
      result = full;
    } else if (full[0] == '\\' && full[1] == '\\') {
      // A share needs the UNC form, with its own two backslashes dropped: "\\srv\pub\" becomes
      // "\\?\UNC\srv\pub\".
      result = std::string("\\\\?\\UNC\\") + (full + 2);
    } else {
      result = std::string("\\\\?\\") + full;
    }
    // The folder "out\" keeps its separator, but "." comes back as "C:\work" without one.
    if (result.back() != '\\') result.push_back('\\');
    result += last;
    if (result.size() > MAX_PATH) return false;
    *out = std::move(result);
  } catch (...) {
    return false;
  }
  return true;
}

const char* listed_name(const char* name, std::string* holder) {
  // The result points into holder or is name itself, so both must outlive its use. If no literal
  // form can be built, the name is used unchanged.
  if (names_a_device(name) && literal_name(name, holder)) return holder->c_str();
  return name;
}

// ---- attributes, directories, removal, times -------------------------------------------------------

int chmod(const char* name, std::uint32_t mode) {
  if (!name) return fail_with(kErrBadArgument);
  // This sets the whole group of attributes, so hidden, system or archive are cleared unless the
  // mode carries them.
  if (!SetFileAttributesA(name, settable(mode_to_attributes(mode)))) return map_error();
  return 0;
}

int mkdir(const char* name, std::uint32_t mode) {
  if (!name) return fail_with(kErrBadArgument);
  if (!CreateDirectoryA(name, nullptr)) return map_error();
  // The attributes go on after the directory is made, so a failure here is reported although the
  // directory exists.
  return chmod(name, ((mode & 07777) | kModeDirectory) & ~g_mask);
}

int unlink(const char* name) {
  if (!name) return fail_with(kErrBadArgument);
  // DeleteFile refuses read-only files, so the attribute is cleared first. The result is not
  // checked, since the delete reports a missing or locked file itself.
  SetFileAttributesA(name, FILE_ATTRIBUTE_NORMAL);
  if (!DeleteFileA(name)) return map_error();
  return 0;
}

int utime(const char* name, const utime_record* times) {
  if (!name) return fail_with(kErrBadArgument);
  std::int64_t access_seconds, modify_seconds;
  if (times) {
    access_seconds = times->access_time;
    modify_seconds = times->modify_time;
  } else {
    access_seconds = modify_seconds = time(nullptr);
  }
  FILETIME access = seconds_to_file_time(access_seconds);
  FILETIME modify = seconds_to_file_time(modify_seconds);
  DWORD attributes = GetFileAttributesA(name);
  if (attributes == INVALID_FILE_ATTRIBUTES) return map_error();
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    HANDLE dir = win32.create_file(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // A directory we cannot open keeps its times: that is a failure, not a success.
    if (dir == INVALID_HANDLE_VALUE) return map_error();
    // The null pointer leaves the creation time as it was.
    BOOL ok = SetFileTime(dir, nullptr, &access, &modify);
    // Saved before CloseHandle can replace it.
    DWORD code = GetLastError();
    CloseHandle(dir);
    if (!ok) {
      SetLastError(code);
      return map_error();
    }
    return 0;
  }
  bool read_only = attributes & FILE_ATTRIBUTE_READONLY;
  // A read-only file cannot be opened for writing, so the attribute comes off for the moment.
  if (read_only && !SetFileAttributesA(name, attributes & ~FILE_ATTRIBUTE_READONLY)) return map_error();
  HANDLE file = win32.create_file(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD code = 0;
  BOOL ok = FALSE;
  if (file != INVALID_HANDLE_VALUE) {
    ok = SetFileTime(file, nullptr, &access, &modify);
    if (!ok) code = GetLastError();
    CloseHandle(file);
  } else {
    code = GetLastError();
  }
  // Put back whether or not the time was set, and before the error is reported, so a failure does
  // not leave the file writable.
  if (read_only) SetFileAttributesA(name, attributes);
  if (!ok) {
    SetLastError(code);
    return map_error();
  }
  return 0;
}

std::int64_t time(std::int64_t* out) {
  SYSTEMTIME now;
  GetSystemTime(&now);
  FILETIME file_time;
  SystemTimeToFileTime(&now, &file_time);
  std::uint64_t ticks = (std::uint64_t{file_time.dwHighDateTime} << 32) | file_time.dwLowDateTime;
  // FILETIME counts units of 100 nanoseconds from 1601, ten million to the second, and 11644473600
  // seconds lie between 1601 and 1970. 116444736000000000 units thus come out as 0.
  std::int64_t seconds = static_cast<std::int64_t>(ticks / 10000000u) - 11644473600LL;
  if (out) *out = seconds;
  return seconds;
}

std::uint32_t umask(std::uint32_t mask) {
  std::uint32_t old = g_mask;
  g_mask = mask & 0777;
  return old;
}

// ---- current directories ---------------------------------------------------------------------------

int chdir(const char* path) {
  if (!path) return fail_with(kErrBadArgument);
  char copy[MAX_PATH + 1];
  std::strncpy(copy, path, MAX_PATH);
  // strncpy writes no terminator when the path fills the buffer.
  copy[MAX_PATH] = '\0';
  if (copy[0] >= 'a' && copy[0] <= 'z' && copy[1] == ':') copy[0] = static_cast<char>(copy[0] - 32);
  if (!SetCurrentDirectoryA(copy)) return map_error();
  char now[MAX_PATH + 1];
  // The directory is read back so that the full path is recorded, not the possibly relative one
  // that was given.
  DWORD n = GetCurrentDirectoryA(sizeof now, now);
  if (n == 0 || n >= sizeof now) return map_error();
  if (now[1] == ':') {
    // Windows keeps each drive's own directory in a variable named like "=C:" and uses it for
    // names such as "C:x". On a share there is no drive letter and nothing is recorded.
    char variable[4] = {'=', now[0], ':', '\0'};
    SetEnvironmentVariableA(variable, now);
    std::string entry = std::string(variable) + "=" + now;
    try {
      bool replaced = false;
      for (auto& existing : g_drive_entries) {
        // The first three characters, "=C:", identify the drive, so a second visit replaces its
        // entry and does not add another.
        if (existing.compare(0, 3, variable) == 0) {
          existing = entry;
          replaced = true;
          break;
        }
      }
      if (!replaced) g_drive_entries.push_back(entry);
    } catch (...) {
      return fail_with(kErrNoMemory);
    }
  }
  return 0;
}

void set_drive_entries(const std::vector<std::string>& entries) { g_drive_entries = entries; }

std::size_t drive_entry_count() { return g_drive_entries.size(); }
const char* drive_entry(std::size_t index) {
  // Null past the end lets a caller loop until it appears. The pointer holds only until the list
  // changes.
  return index < g_drive_entries.size() ? g_drive_entries[index].c_str() : nullptr;
}

// Drive 0 is the current one, 1 is A, 3 is C.
int drive_cwd(int drive, char* buffer, std::size_t size) {
  if (!buffer || size == 0 || drive < 0 || drive > 26) return fail_with(kErrBadArgument);
  char saved[MAX_PATH + 1];
  DWORD n = GetCurrentDirectoryA(sizeof saved, saved);
  if (n == 0 || n >= sizeof saved) return map_error();
  char here[MAX_PATH + 1];
  if (drive != 0) {
    char root[3] = {static_cast<char>('A' + drive - 1), ':', '\0'};
    // Changing to "C:" without a path goes to that drive's remembered directory, which can then be
    // read. The current directory belongs to the whole process, so other threads must not depend
    // on it meanwhile.
    if (!SetCurrentDirectoryA(root)) return map_error();
    n = GetCurrentDirectoryA(sizeof here, here);
    SetCurrentDirectoryA(saved);
    if (n == 0 || n >= sizeof here) return map_error();
  } else {
    std::strcpy(here, saved);
  }
  // Drops the "C:\" part: "C:\work\src" gives "work\src", and a drive's root gives an empty text.
  const char* rest = std::strlen(here) >= 3 ? here + 3 : "";
  if (std::strlen(rest) + 1 > size) return fail_with(kErrNameTooLong);
  std::strcpy(buffer, rest);
  return 0;
}

int current_drive() {
  char here[MAX_PATH + 1];
  DWORD n = GetCurrentDirectoryA(sizeof here, here);
  // On a share there is no drive letter, and -1 says so. Drives count from 0 here, C being 2,
  // while device_of and drive_cwd count from 1.
  if (n == 0 || n >= sizeof here || here[1] != ':') return -1;
  return fold_lower(static_cast<unsigned char>(here[0])) - 'a';
}

}  // namespace wincp
