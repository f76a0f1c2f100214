// Copying one file's contents the way the copy command promises: a new target appears whole or not
// at all (also when the run is killed), an old plain target is replaced only by a whole copy, and a
// target that is a link is written through so the link and the file's other names stay.
#pragma once
#include <cstdint>

namespace wincp {

enum CopyOutcome : int {
  kCopyDone = 0,
  kCopyFailed = -1,           // the error number says why; the target is as it was (but see in place)
  kCopyKeepFailed = -2,       // the times or attributes could not be put on the copy; target untouched
  kCopyAlreadyWritten = -3,   // the target is a file this run wrote already (error 183); untouched
  kCopyTargetRefused = -4,    // the old target takes no writing (read-only, no permission); untouched
  kCopySameFile = -5,         // source and target are one file under two names (links); untouched
  kCopyLinkRefused = -6,      // the target is a symbolic link whose file takes no writing; both untouched
};

struct CopyTimes {
  std::int64_t access_time;
  std::int64_t modify_time;
};

// Copies source onto target. keep_attributes puts the source's attributes on the copy, else none.
// A read-only target fails with error 5 and stays as it is. Where no new file can be made beside
// the target (its folder takes none) and where the target is a symbolic link or has further hard
// links, the target is rewritten in place.
CopyOutcome copy_file(const char* source, const char* target, const CopyTimes& times, bool keep_attributes);

// What -f does with a symbolic link whose file refused the copy: the link itself gives way to a whole
// copy, made beside it and renamed over it. The file the link named is never touched; when the copy
// cannot be made or put in place, the link stays as it was.
CopyOutcome replace_link(const char* source, const char* link, const CopyTimes& times, bool keep_attributes);

// Forgets which files were written: a new run of the command starts here.
void forget_written_files();

}  // namespace wincp
