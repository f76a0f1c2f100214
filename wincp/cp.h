// The copy command: options, operands, single files and trees, its questions and its exit status.
#pragma once
#include <cstdint>

#include "wincp/files.h"

namespace wincp {

enum CpOption : unsigned {
  kCpForce = 0x01,
  kCpInteractive = 0x02,
  kCpCheck = 0x04,
  kCpKeep = 0x08,
  kCpPreserve = 0x10,  // -p sets kCpKeep too
  kCpRecursive = 0x20,
  kCpRecursiveUpper = 0x80,  // -R sets kCpRecursive too
  kCpVerbose = 0x100,
};

extern unsigned cp_options;

// Results of every step: 0 done, 1 this item failed, 2 stop everything.
int cp_main(int argc, char** argv, char** envp);
int cp_source(const char* source, const char* target, const stat_record* target_status);
int cp_file(const char* source, const stat_record* source_status, const char* target,
            const stat_record* target_status);
int cp_copy(const char* source, const stat_record* source_status, const char* target,
            const stat_record* target_status);
// What a recursive copy does with each thing the tree walk reports (kinds of walk.h).
int cp_walk_callback(const char* path, const stat_record* status, int kind, int depth);
// Non-zero when both names denote the same file.
int same_file(const char* source, const stat_record* source_status, const char* target,
              const stat_record* target_status);
// The normalised absolute name (buffer of 260 bytes); 0, or -1 when it does not fit.
int full_path_name(const char* name, char* buffer);
// Copies one file (file_copy.h): 0, or one of the failures of CopyOutcome with the error number set;
// a failure to keep the times or attributes is reported here with message 2983.
int m_cp(const char* source, const char* target, const stat_record* source_status, bool keep);
int make_parent_dirs(const char* path);

struct free_space_record {
  std::uint64_t free_sectors;
  std::uint64_t total_sectors;
  std::uint32_t bytes_per_sector;
  std::uint64_t free_bytes;  // exact, also on volumes whose sector counts the system caps
  char volume_name[21];
};
int drive_free_space(int drive, free_space_record* record);
// Writes the name and the question to standard error and reads one answer: 1 for yes.
int yes_no_prompt(const char* name, const char* question);
int usage();

}  // namespace wincp
