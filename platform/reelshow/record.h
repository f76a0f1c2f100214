// The stand-in player's record of one start: its arguments, process id and blocked signal mask,
// one line per start in the file named by REELSHOW_RECORD.
#ifndef REELSHOW_RECORD_H_
#define REELSHOW_RECORD_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace reelshow {

// Environment variable naming the file the stand-in appends its record to.
inline constexpr char kRecordVariable[] = "REELSHOW_RECORD";

struct Record {
  pid_t pid = 0;
  uint64_t blocked_mask = 0;  // bit (n - 1) set when signal n was blocked at start
  std::vector<std::string> arguments;  // argument 0 included

  bool IsBlocked(int signal_number) const {
    return signal_number >= 1 && signal_number <= 64 &&
           (blocked_mask >> (signal_number - 1)) & 1u;
  }
};

// One line, ending in a newline: "pid=N<TAB>blocked=HEX<TAB>argc=N" and a tab before each
// argument; backslash, tab and newline inside an argument are written as \\, \t and \n.
std::string FormatRecord(const Record& record);

// Reads every complete line of the file; a missing file gives no records. A line that does not
// parse ends the list (a torn write never passes for a record).
std::vector<Record> ReadRecords(const std::string& path);

}  // namespace reelshow

#endif  // REELSHOW_RECORD_H_
