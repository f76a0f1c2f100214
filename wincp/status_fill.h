// Building a POSIX status record from Win32 file information; shared by stat and directory listings.
#pragma once
#include <windows.h>

#include <cstdint>

#include "wincp/files.h"

namespace wincp {

// Seconds for a file time, through its DOS date and time (1980-01-01 when it cannot convert).
std::int64_t file_time_to_seconds(const FILETIME& time);
// The file time of seconds, through DOS date and time.
FILETIME seconds_to_file_time(std::int64_t seconds);
// Device number of a full path: its drive letter, or the current drive's when it has none.
std::uint32_t device_of(const char* full_path);
void fill_status(stat_record* record, std::uint32_t device, std::uint32_t inode, DWORD attributes,
                 const FILETIME& creation, const FILETIME& access, const FILETIME& write, std::uint64_t size);

}  // namespace wincp
