// POSIX file calls over Win32: descriptors, status records, modes as attributes, times, directories.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wincp {

enum OpenFlag : int {
  kOpenRead = 0,
  kOpenWrite = 1,
  kOpenReadWrite = 2,
  kOpenAppend = 0x08,
  kOpenCreate = 0x200,
  kOpenTruncate = 0x400,
  kOpenExclusive = 0x800,
};

enum ModeBit : std::uint32_t {
  kModeDirectory = 0040000,
  kModeRegular = 0100000,
  kModeTypeMask = 0170000,
  kModeHidden = 04000,  // the set-user-id bit carries the hidden attribute
  kModeSystem = 02000,  // set-group-id: system
  kModeArchive = 01000, // sticky: archive
};

// The POSIX status record. Sizes and times are 64-bit: files past 4 GB and the DOS years up to 2107
// must come through whole.
struct stat_record {
  std::uint32_t device;  // 1 for A ... 26 for Z
  std::uint32_t inode;   // 2 for a directory known only by its attributes, else 3
  std::uint32_t mode;
  std::uint16_t link_count;
  std::uint16_t owner;
  std::uint16_t group;
  std::uint32_t special_device;
  std::int64_t size;
  std::int64_t access_time;
  std::int64_t modify_time;
  std::int64_t change_time;
};

struct utime_record {
  std::int64_t access_time;
  std::int64_t modify_time;
};

// Record-lock request of fcntl commands 5 (test), 6 and 7 (lock or unlock).
struct lock_record {
  std::int16_t type;  // 3 unlocks, and is what a test of a free range answers
  std::int16_t whence;
  std::int64_t start;
  std::int64_t length;
};

enum FcntlCommand : int {
  kFcntlDuplicate = 0,
  kFcntlIsOpen = 1,
  kFcntlSetCloseOnExec = 2,
  kFcntlSetFlags = 4,
  kFcntlTestLock = 5,
  kFcntlLock = 6,
  kFcntlLockWait = 7,
};
constexpr std::int16_t kLockUnlock = 3;

int open(const char* name, int flags, std::uint32_t mode = 0666);
int creat(const char* name, std::uint32_t mode);
// Bytes read, 0 at the end (a broken pipe counts as the end), or -1.
long read(int descriptor, void* buffer, std::size_t count);
// Bytes written or -1; a broken or unconnected pipe raises SIGPIPE first.
long write(int descriptor, const void* buffer, std::size_t count);
// The new position or -1; a pipe gives error -3.
std::int64_t lseek(int descriptor, std::int64_t offset, int whence);
int close(int descriptor);
int dup2(int descriptor, int target);
int fcntl(int descriptor, int command, std::intptr_t argument);
int isatty(int descriptor);

int stat(const char* name, stat_record* record);
int chmod(const char* name, std::uint32_t mode);
int mkdir(const char* name, std::uint32_t mode);
int unlink(const char* name);
// None sets both times to now. A directory that cannot be opened fails (-1) with the system's error.
int utime(const char* name, const utime_record* times);
std::int64_t time(std::int64_t* out);
std::uint32_t umask(std::uint32_t mask);
int chdir(const char* path);
// The drive's current directory without its "X:\" prefix into buffer (size bytes); 0 or -1.
int drive_cwd(int drive, char* buffer, std::size_t size);
// The current drive: 0 for A, 1 for B ...; -1 when the current directory has no drive letter.
int current_drive();
// Sets the error number from GetLastError (translated) and answers -1.
int map_error();
// The translation map_error applies to one Win32 code.
int translate_error(unsigned long win32_code);

// Identity of an open file. The index alone (the file system's own number, no request to any other
// process) tells files of one volume apart; the whole identity adds the volume, which under wine
// costs a round trip to the mount manager, so callers confirm an index match with it. False when the
// file system keeps no index.
bool file_index(void* handle, std::uint64_t* index);
struct file_identity_record {
  std::uint64_t volume;
  std::uint64_t low;
  std::uint64_t high;
};
bool file_identity(void* handle, file_identity_record* identity);
// The same for a name (directories too), opened without access for the query.
bool file_identity_of_name(const char* name, file_identity_record* identity);

// Whether the file calls take the name for a device (NUL, CON, AUX, COM1 ..., also with an extension
// or trailing blanks, in any folder) rather than for a file of that name in its folder.
bool names_a_device(const char* name);
// The literal form of a name: "\\?\" and the full path, which the file calls take as the file of
// that name in its folder, whatever it is called. False when it would exceed MAX_PATH.
bool literal_name(const char* name, std::string* out);
// For a name read from a folder's listing, which is that folder's file whatever it is called: the
// name itself, or its literal form (kept in holder) when the file calls would take it for a device.
const char* listed_name(const char* name, std::string* holder);

// Attributes for mode bits: read-only without any write bit, hidden, system, archive.
unsigned long mode_to_attributes(std::uint32_t mode);

// Drive entries ("=C:=C:\dir") kept for start-up's environment; chdir replaces or appends its drive's.
std::size_t drive_entry_count();
const char* drive_entry(std::size_t index);
// Start-up hands over the '=' entries of the environment block.
void set_drive_entries(const std::vector<std::string>& entries);

// Descriptor-table helpers for tests and the stream layer.
std::size_t descriptor_table_size();
// Puts a Win32 handle in the lowest free slot; -1 when no memory.
int adopt_handle(void* handle);
// The handle in a slot, or none for a free or bad slot.
void* descriptor_handle(int descriptor);

}  // namespace wincp
