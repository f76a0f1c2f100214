// The copy command over the run-time layer: every item ends in 0 (done), 1 (failed, go on) or 2 (stop).
#include "wincp/cp.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wincp/chartab.h"
#include "wincp/console_interrupt.h"
#include "wincp/errnum.h"
#include "wincp/file_copy.h"
#include "wincp/messages.h"
#include "wincp/options.h"
#include "wincp/paths.h"
#include "wincp/regex_engine.h"
#include "wincp/setlocale.h"
#include "wincp/streams.h"
#include "wincp/walk.h"

namespace wincp {

unsigned cp_options = 0;

namespace {

const char kLetters[] = "cfimprRv";
constexpr std::size_t kNameBuffer = 260;

struct TargetRoot {
  char* name = nullptr;
  stat_record status{};
  bool exists = false;
  std::size_t source_length = 0;
  // By walk depth: whether this run made that target directory. Such a directory started empty, so
  // a name in it needs no look-up first: only a file of this run can be there, and the copy finds
  // that out itself. A look-up of a missing name costs a scan of the whole directory under wine.
  std::vector<bool> made_here;
  bool made_root = false;
} g_root;

// Set while a walk copies a file whose listed name the file calls would take for a device (NUL,
// nul, NUL.txt, CON ...): such a name came from a folder's listing, so it is that folder's file, and
// the calls get its literal form. Names typed as operands keep their usual meaning.
bool g_listed_device = false;

// The name to hand the file calls: the literal form while g_listed_device is set.
const char* call_name(const char* name, std::string* holder) {
  if (g_listed_device && literal_name(name, holder)) return holder->c_str();
  return name;
}

bool is_directory(const stat_record& s) { return (s.mode & kModeTypeMask) == kModeDirectory; }
bool is_regular(const stat_record& s) { return (s.mode & kModeTypeMask) == kModeRegular; }
bool is_drive_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::uint32_t current_mask() {
  std::uint32_t mask = umask(0);
  umask(mask);
  return mask;
}

// mkdir with the source's mode: the mask is left out under -p, and the owner may always enter and
// write, so the copy of the contents can go on. The mask is 0 during the call itself.
int make_directory(const char* path, std::uint32_t source_mode) {
  std::uint32_t old = umask(0);
  std::uint32_t mode = (cp_options & kCpPreserve) ? source_mode : (source_mode & ~old);
  mode |= 0700;
  int result = wincp::mkdir(path, mode);
  int saved = error_number();
  umask(old);
  set_error_number(saved);
  return result;
}

// Files of one volume with one index are one file, whatever names lead to them.
// Compared by file index first (no request to another process); only equal indexes are confirmed
// by the whole identity with its volume.
bool same_identity(const char* a, const char* b) {
  auto index_of = [](const char* name, std::uint64_t* index) {
    HANDLE h = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = file_index(h, index);
    CloseHandle(h);
    return ok;
  };
  std::uint64_t x, y;
  if (!index_of(a, &x) || !index_of(b, &y) || x != y) return false;
  file_identity_record p, q;
  return file_identity_of_name(a, &p) && file_identity_of_name(b, &q) && p.volume == q.volume && p.low == q.low &&
         p.high == q.high;
}

// The file-system flags of the volume holding an existing path, asked through a handle of the path:
// a query by root name answers the same but makes wine warn on standard error for every drive it
// maps to a Unix folder. Kept per root for the run: the query is a round trip to the mount manager.
bool volume_flags(const char* path, DWORD* flags) {
  static std::vector<std::pair<std::string, DWORD>> known;
  for (const auto& entry : known) {
    if (entry.first == path) {
      *flags = entry.second;
      return true;
    }
  }
  HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BOOL ok = GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, flags, nullptr, 0);
  CloseHandle(h);
  if (!ok) return false;
  try {
    known.emplace_back(path, *flags);
  } catch (...) {
    // asked again next time
  }
  return true;
}

}  // namespace

int usage() {
  print_raw(msg_format(262, "Usage: %s [-%s] file1 [file2 ...] target\n"), "cp", kLetters);
  return 2;
}

int yes_no_prompt(const char* name, const char* question) {
  Stream* err = standard_error();
  fputs(name, err);
  fputs(question, err);
  char line[255];
  if (!fgets(line, sizeof line, standard_input())) return 0;
  // The rest of a long line belongs to this answer, not to the next question.
  if (!std::strchr(line, '\n')) {
    int c;
    while ((c = getc(standard_input())) != -1 && c != '\n') {
    }
  }
  return yes_no_answer(line) == 1 ? 1 : 0;
}

int full_path_name(const char* name, char* buffer) {
  DWORD n = GetFullPathNameA(name, kNameBuffer, buffer, nullptr);
  if (n > 0 && n < kNameBuffer) {
    const char* colon = std::strchr(buffer, ':');
    if (colon) {
      std::string root(buffer, static_cast<std::size_t>(colon - buffer));
      root += ":/";
      DWORD flags = 0;
      if (volume_flags(root.c_str(), &flags)) {
        for (char* p = buffer; *p; ++p) {
          if (*p == '\\') *p = '/';
          else if (!(flags & FILE_CASE_SENSITIVE_SEARCH)) *p = static_cast<char>(fold_lower(static_cast<unsigned char>(*p)));
        }
        return 0;
      }
    }
  }
  // By hand: drive, current directory for a relative name, then the components with "." and runs of
  // dots resolved.
  std::string result;
  const char* rest = name;
  int drive;
  if (is_drive_letter(name[0]) && name[1] == ':') {
    drive = fold_lower(static_cast<unsigned char>(name[0])) - 'a';
    rest = name + 2;
  } else {
    drive = current_drive();
    if (drive < 0) drive = 2;
  }
  std::vector<std::string> parts;
  auto add_components = [&](const char* text) {
    const char* p = text;
    while (*p) {
      while (is_separator(*p)) ++p;
      const char* start = p;
      while (*p && !is_separator(*p)) ++p;
      std::string part(start, static_cast<std::size_t>(p - start));
      if (part.empty() || part == ".") continue;
      if (part.find_first_not_of('.') == std::string::npos) {
        for (std::size_t k = 1; k < part.size() && !parts.empty(); ++k) parts.pop_back();
        continue;
      }
      for (auto& c : part) c = static_cast<char>(fold_lower(static_cast<unsigned char>(c)));
      parts.push_back(part);
    }
  };
  if (!is_separator(rest[0])) {
    char cwd[kNameBuffer];
    if (drive_cwd(drive + 1, cwd, sizeof cwd) == 0) add_components(cwd);
  }
  add_components(rest);
  result.push_back(static_cast<char>('a' + drive));
  result.push_back(':');
  for (auto& part : parts) result += "/" + part;
  if (parts.empty()) result.push_back('/');
  if (result.size() + 1 > kNameBuffer) return -1;
  std::memcpy(buffer, result.c_str(), result.size() + 1);
  return 0;
}

namespace {
bool same_full_name(const char* source, const char* target) {
  char a[kNameBuffer], b[kNameBuffer];
  return full_path_name(source, a) == 0 && full_path_name(target, b) == 0 && std::strcmp(a, b) == 0;
}
}  // namespace

int same_file(const char* source, const stat_record*, const char* target, const stat_record*) {
  if (same_full_name(source, target)) return 1;
  // Names that differ may still lead to one file (another case on a volume that finds names without
  // case, another link): copying it onto itself would empty it.
  return same_identity(source, target) ? 1 : 0;
}

namespace {
CopyTimes copy_times(const stat_record* source_status, bool keep) {
  if (keep) return CopyTimes{source_status->access_time, source_status->modify_time};
  std::int64_t now = wincp::time(nullptr);
  return CopyTimes{now, now};
}
}  // namespace

int m_cp(const char* source, const char* target, const stat_record* source_status, bool keep) {
  std::string source_holder, target_holder;
  CopyOutcome outcome = copy_file(call_name(source, &source_holder), call_name(target, &target_holder),
                                  copy_times(source_status, keep), keep);
  if (outcome == kCopyKeepFailed) print_error_cause(msg_format(2983, "Cannot reset times on file \"%s\""), target);
  return outcome;
}

int make_parent_dirs(const char* path) {
  std::string p = path;
  std::size_t at = p.find_last_of("/\\");
  if (at == std::string::npos || at == 0) return 0;
  std::size_t end = at;
  while (end > 0 && is_separator(p[end - 1])) --end;
  if (end == 0) return 0;
  std::string parent = p.substr(0, end);
  if (parent.size() == 2 && parent[1] == ':') parent = p.substr(0, end + 1);
  stat_record status;
  if (wincp::stat(parent.c_str(), &status) == 0) {
    if (is_directory(status)) return 0;
    return fail_with(kErrNotDirectory);
  }
  int error = error_number();
  if (error != kErrNoSuchFile && error != kErrNotDirectory) return -1;
  if (make_parent_dirs(parent.c_str()) != 0) return -1;
  std::size_t last = parent.find_last_of("/\\:");
  std::string component = last == std::string::npos ? parent : parent.substr(last + 1);
  if (component == ".") return 0;
  std::uint32_t old = umask(0);
  umask(old & ~0300u);
  int result = wincp::mkdir(parent.c_str(), 0777);
  int saved = error_number();
  umask(old);
  if (result != 0 && saved != kErrExists) return fail_with(saved);
  return 0;
}

int drive_free_space(int drive, free_space_record* record) {
  char root[4] = {0, ':', '/', '\0'};
  const char* root_name = nullptr;
  if (drive > 0) {
    root[0] = static_cast<char>('A' + drive - 1);
    root_name = root;
  }
  DWORD sectors_per_cluster, bytes_per_sector, free_clusters, total_clusters;
  if (!GetDiskFreeSpaceA(root_name, &sectors_per_cluster, &bytes_per_sector, &free_clusters, &total_clusters))
    return map_error();
  record->free_sectors = std::uint64_t{free_clusters} * sectors_per_cluster;
  record->total_sectors = std::uint64_t{total_clusters} * sectors_per_cluster;
  record->bytes_per_sector = bytes_per_sector;
  record->free_bytes = record->free_sectors * bytes_per_sector;
  // The cluster counts of the older call stop near 2 GB; the byte count of the newer one does not.
  ULARGE_INTEGER available, total, total_free;
  if (GetDiskFreeSpaceExA(root_name, &available, &total, &total_free)) record->free_bytes = available.QuadPart;
  // The label through a handle of the root, not by the root's name: see volume_flags.
  HANDLE h = CreateFileA(root_name ? root_name : "\\", 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return map_error();
  wchar_t label[MAX_PATH + 1];
  BOOL ok = GetVolumeInformationByHandleW(h, label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0);
  if (!ok) {
    map_error();
    CloseHandle(h);
    return -1;
  }
  CloseHandle(h);
  UINT code_page = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  int n = WideCharToMultiByte(code_page, 0, label, -1, record->volume_name, sizeof record->volume_name, "?", nullptr);
  if (n <= 0) record->volume_name[sizeof record->volume_name - 1] = '\0';
  return 0;
}

int cp_copy(const char* source, const stat_record* source_status, const char* target,
            const stat_record* target_status) {
  if (is_directory(*source_status)) {
    print_error("254##\"%s\" is a directory (not copied)", source);
    return 1;
  }
  if ((cp_options & kCpCheck) && is_regular(*source_status)) {
    // The old target stays until the copy goes ahead; the space it will free counts already.
    std::uint64_t freed = (target_status && is_regular(*target_status)) ? static_cast<std::uint64_t>(target_status->size) : 0;
    int drive = 0;
    if (is_drive_letter(target[0]) && target[1] == ':')
      drive = fold_lower(static_cast<unsigned char>(target[0])) - 'a' + 1;
    free_space_record space;
    while (drive_free_space(drive, &space) == 0 &&
           space.free_bytes + freed < static_cast<std::uint64_t>(source_status->size)) {
      if (!yes_no_prompt(source, msg_lookup(252, " too big for device, type \"y\" when disk changed\nanything else to quit:")))
        return 2;
    }
    if (make_parent_dirs(target) != 0) {
      print_error_cause(msg_format(2980, "cannot create parent directory for target \"%s\""), target);
      return 2;
    }
  }
  bool keep = (cp_options & (kCpKeep | kCpPreserve)) != 0;
  int result = m_cp(source, target, source_status, keep);
  // -f deletes an old target that refused the copy; never one whose copy failed for another reason
  // (an unreadable source, a full disk), and never a file this run wrote itself. A link is never
  // deleted through: that would delete the file it names. The link itself gives way to a whole copy,
  // as it would to a user who may not write the file.
  if (result == kCopyLinkRefused && (cp_options & kCpForce) && target_status) {
    std::string source_holder, target_holder;
    result = replace_link(call_name(source, &source_holder), call_name(target, &target_holder),
                          copy_times(source_status, keep), keep);
    if (result == kCopyKeepFailed) print_error_cause(msg_format(2983, "Cannot reset times on file \"%s\""), target);
  } else if (result == kCopyTargetRefused && (cp_options & kCpForce) && target_status) {
    int saved = error_number();
    std::string target_holder;
    if (wincp::unlink(call_name(target, &target_holder)) == 0) {
      result = m_cp(source, target, source_status, keep);
    } else {
      set_error_number(saved);
    }
  }
  if (result == kCopyDone) return 0;
  if (result == kCopyKeepFailed) return 1;  // reported already
  if (result == kCopySameFile) {
    print_raw(msg_format(2977, "%s: source \"%s\" and target \"%s\" are identical\n"), "cp", source, target);
    return 1;
  }
  print_error_cause(msg_format(2981, "Error copying file %s to %s"), source, target);
  return 1;
}

int cp_file(const char* source, const stat_record* source_status, const char* target,
            const stat_record* target_status) {
  check_console_interrupt();
  if (cp_options & kCpVerbose) wincp::printf("%s -> %s\n", source, target);
  // Names that differ but lead to one file (another link) are found by the copy itself, on the
  // handles it opens anyway.
  if (target_status && is_regular(*source_status) && !g_listed_device && same_full_name(source, target)) {
    print_raw(msg_format(2977, "%s: source \"%s\" and target \"%s\" are identical\n"), "cp", source, target);
    return 1;
  }
  if ((cp_options & kCpInteractive) && target_status && !yes_no_prompt(target, "? ")) return 0;
  return cp_copy(source, source_status, target, target_status);
}

int cp_walk_callback(const char* path, const stat_record* status, int kind, int depth) {
  // Kinds 1 and 3 report the walk's own error; reading the target's status below must not replace it.
  int walk_error = error_number();
  std::size_t length = std::strlen(path);
  const char* rest = path + (g_root.source_length < length ? g_root.source_length : length);
  if (is_separator(*rest)) ++rest;
  char* target = path_join(g_root.name, rest);
  if (!target) {
    print_error_cause(msg_format(829, "building pathname \"%s/%s\""), g_root.name, rest);
    return 1;
  }
  bool parent_made_here = depth > 0 && static_cast<std::size_t>(depth - 1) < g_root.made_here.size() &&
                          g_root.made_here[static_cast<std::size_t>(depth - 1)];
  // Below the root every name came from a listing: one called NUL or CON is a file or folder of its
  // folder, and the calls on the target get its literal form. (Source and target share the name.)
  std::string target_literal;
  const char* target_call = depth > 0 ? listed_name(target, &target_literal) : target;
  bool listed_device = target_call != target;
  stat_record target_status{};
  bool exists = false;
  if ((kind == kWalkDirectoryBefore || kind == kWalkFile) && !parent_made_here)
    exists = wincp::stat(target_call, &target_status) == 0;
  if (kind == kWalkDirectoryBefore) {
    try {
      if (g_root.made_here.size() <= static_cast<std::size_t>(depth)) g_root.made_here.resize(depth + 1);
      g_root.made_here[static_cast<std::size_t>(depth)] = depth == 0 && g_root.made_root;
    } catch (...) {
      g_root.made_here.clear();  // look every name up, as without the record
    }
  }
  int result = 0;
  switch (kind) {
    case 5:
      if (same_file(path, status, g_root.name, g_root.exists ? &g_root.status : nullptr)) {
        print_error("249##recursive copy to directory \"%s\"", g_root.name);
        result = -4;
      } else if (exists && is_directory(target_status)) {
        result = 0;
      } else if (exists) {
        print_error("250##target \"%s\" is not a directory", target);
        result = -4;
      } else if (make_directory(target_call, status->mode) != 0) {
        print_error_cause(msg_format(251, "cannot mkdir \"%s\""), target);
        result = -4;
      } else if (static_cast<std::size_t>(depth) < g_root.made_here.size()) {
        g_root.made_here[static_cast<std::size_t>(depth)] = true;
      }
      break;
    case 0:
      break;
    case 2: {
      g_listed_device = listed_device;
      int r = cp_file(path, status, target, exists ? &target_status : nullptr);
      g_listed_device = false;
      result = r == 0 ? 0 : r == 1 ? 1 : -1;
      break;
    }
    case 1:
      set_error_number(walk_error);
      print_error_cause(msg_format(248, "unreadable directory \"%s\""), path);
      result = 1;
      break;
    case 3:
      set_error_number(walk_error);
      print_error_cause(msg_format(247, "stat error for \"%s\""), path);
      result = 1;
      break;
    case kWalkCycle:
      // No catalogue number of its own: always the default text.
      print_error("0##directory \"%s\" leads back to \"%s\" (a cycle, not copied again)", path,
                  tree_walk_cycle_ancestor());
      result = 1;
      break;
    case 4: {
      std::uint32_t mode = (cp_options & kCpPreserve) ? status->mode : (status->mode & ~current_mask());
      wincp::chmod(target_call, mode);
      if (cp_options & (kCpKeep | kCpPreserve)) {
        utime_record times{(cp_options & kCpPreserve) ? status->access_time : wincp::time(nullptr),
                           status->modify_time};
        if (utime(target_call, &times) != 0) {
          print_error_cause(msg_format(2983, "Cannot reset times on file \"%s\""), target);
          result = 1;
        }
      }
      break;
    }
    default:
      break;
  }
  std::free(target);
  return result;
}

int cp_source(const char* source, const char* target, const stat_record* target_status) {
  stat_record source_status;
  if (wincp::stat(source, &source_status) != 0) {
    // The name is data, never a format.
    print_error_cause("%s", source);
    return 1;
  }
  if (!is_directory(source_status) || !(cp_options & kCpRecursive))
    return cp_file(source, &source_status, target, target_status);
  std::size_t n = std::strlen(target) + 1;
  g_root.name = static_cast<char*>(std::malloc(n));
  if (!g_root.name) {
    set_error_number(kErrNoMemory);
    print_error_cause(msg_format(243, "cannot allocate target string"));
    return 2;
  }
  std::memcpy(g_root.name, target, n);
  // A failure shows when the walk reaches the root.
  g_root.made_root = make_directory(target, source_status.mode) == 0;
  g_root.made_here.clear();
  g_root.exists = wincp::stat(g_root.name, &g_root.status) == 0;
  g_root.source_length = std::strlen(source);
  int walked = tree_walk(source, cp_walk_callback);
  std::free(g_root.name);
  g_root.name = nullptr;
  return walked == 0 ? 0 : walked == 1 ? 1 : 2;
}

int cp_main(int argc, char** argv, char**) {
  set_program_name("cp");
  install_console_interrupt();
  forget_written_files();  // a run protects only what it wrote itself
  setlocale(kLcAll, "");
  cp_options = 0;
  opterr = 0;
  optind = 0;
  int letter;
  while ((letter = getopt(argc, argv, kLetters)) != -1) {
    switch (letter) {
      case 'c': cp_options |= kCpCheck; break;
      case 'f': cp_options |= kCpForce; break;
      case 'i': cp_options |= kCpInteractive; break;
      case 'm': cp_options |= kCpKeep; break;
      case 'p': cp_options |= kCpPreserve | kCpKeep; break;
      case 'r': cp_options |= kCpRecursive; break;
      case 'R': cp_options |= kCpRecursiveUpper | kCpRecursive; break;
      case 'v': cp_options |= kCpVerbose; break;
      default:
        print_error("241##Unknown option \"-%c\"", optopt);
        return usage();
    }
  }
  int operands = argc - optind;
  if (operands < 2) return usage();
  char** sources = argv + optind;
  int source_count = operands - 1;
  std::string target = argv[argc - 1];
  stat_record target_status{};
  bool exists = wincp::stat(target.c_str(), &target_status) == 0;

  bool drive_root = target.size() == 3 && is_drive_letter(target[0]) && target[1] == ':' && target[2] == '/';
  if (target != "/" && !drive_root && !target.empty() && target.back() == '/') {
    target.pop_back();
    exists = wincp::stat(target.c_str(), &target_status) == 0;
    if (!exists || !is_directory(target_status)) {
      print_error("242##target \"%s\" must be a directory", target.c_str());
      return 1;
    }
  }
  if (!exists && source_count > 1) {
    print_error("2979##target \"%s\" must exist", target.c_str());
    return usage();
  }
  if (exists && is_directory(target_status)) {
    int total = 0;
    for (int i = 0; i < source_count; ++i) {
      std::string operand = sources[i];
      char* name = path_join(target.c_str(), basename(&operand[0]));
      if (!name) {
        print_error_cause(msg_format(4858, "could not create target filename"));
        return 1;
      }
      stat_record joined_status{};
      bool joined_exists = wincp::stat(name, &joined_status) == 0;
      int result = cp_source(sources[i], name, joined_exists ? &joined_status : nullptr);
      std::free(name);
      if (result >= 2) return result;
      if (result == 1) total = 1;
    }
    return total;
  }
  if (exists) {
    if (source_count > 1) {
      print_error("242##target \"%s\" must be a directory", target.c_str());
      return usage();
    }
    return cp_source(sources[0], target.c_str(), &target_status);
  }
  return cp_source(sources[0], target.c_str(), nullptr);
}

}  // namespace wincp
