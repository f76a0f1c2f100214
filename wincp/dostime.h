// Seconds since 1970 (UTC) to and from the DOS date and time that every stored file time passes through.
#pragma once
#include <cstdint>

namespace wincp {

struct DosDateTime {
  std::uint16_t date;  // (year - 1980) << 9 | month << 5 | day
  std::uint16_t time;  // hours << 11 | minutes << 5 | seconds / 2
};

// 1980-01-01 00:00:00, what an unconvertible or earlier time becomes.
constexpr std::int64_t kDosEpochSeconds = 315532800;

// Seconds for DOS fields; fields out of range are taken as they come (month 0 counts as January).
std::int64_t dos_to_seconds(DosDateTime dos);
// DOS fields for seconds, rounded down to 2 seconds; before 1980 gives 1980-01-01 00:00:00 and after
// the end of 2107 the last DOS second.
DosDateTime seconds_to_dos(std::int64_t seconds);

}  // namespace wincp
