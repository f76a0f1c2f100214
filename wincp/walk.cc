// tree_walk: files of a directory first, its subdirectories afterwards, each with a fresh stat, and
// never into a directory that is already on the way down.
#include "wincp/walk.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "wincp/dirs.h"
#include "wincp/paths.h"

namespace wincp {
namespace {

// A directory on the way down, by its file index: links to "." or ".." and other ways round (which
// the system marks as reparse points) lead to one of these again.
struct Ancestor {
  std::uint64_t index;
  std::size_t path_length;
};

struct WalkState {
  std::string path;
  int depth = 0;
  WalkCallback callback;
  std::vector<Ancestor> ancestors;
};

std::string g_cycle_ancestor;

// The directory's file index; 0 when it has none.
std::uint64_t index_of(const char* path) {
  HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  std::uint64_t index = 0;
  if (!file_index(h, &index)) index = 0;
  CloseHandle(h);
  return index;
}

// An index is unique only within one volume: a match is confirmed by the whole identities.
bool same_directory(const char* a, const char* b) {
  file_identity_record x, y;
  return file_identity_of_name(a, &x) && file_identity_of_name(b, &y) && x.volume == y.volume && x.low == y.low &&
         x.high == y.high;
}

// Plain result of a callback for kinds that cannot leave anything out.
int plain(int answer) { return answer == -1 ? -1 : answer == 1 ? 1 : 0; }

bool append(WalkState& s, const char* name) {
  try {
    if (!s.path.empty()) {
      char last = s.path.back();
      if (last != '/' && last != '\\' && last != ':') s.path.push_back('/');
    }
    s.path.append(name);
  } catch (...) {
    return false;
  }
  return true;
}

int walk_named(WalkState& s);

int walk_directory(WalkState& s, const stat_record& status) {
  // Every name on the path came from a listing (but the root): a folder called NUL or CON is looked
  // at as the folder it is, not as the device.
  std::string literal;
  const std::string own = listed_name(s.path.c_str(), &literal);
  std::uint64_t index = index_of(own.c_str());
  for (const Ancestor& ancestor : s.ancestors) {
    if (index != 0 && ancestor.index == index &&
        same_directory(own.c_str(), s.path.substr(0, ancestor.path_length).c_str())) {
      g_cycle_ancestor.assign(s.path, 0, ancestor.path_length);
      int answer = plain(s.callback(s.path.c_str(), &status, kWalkCycle, s.depth));
      g_cycle_ancestor.clear();
      return answer;
    }
  }
  int answer = s.callback(s.path.c_str(), &status, kWalkDirectoryBefore, s.depth);
  if (answer == -1) return -1;
  if (answer == -2) return 0;
  if (answer == -4) return 1;
  bool failed = answer == 1;

  DIR* directory = opendir(own.c_str());
  if (!directory) {
    answer = s.callback(s.path.c_str(), &status, kWalkUnreadable, s.depth);
    if (answer == -1) return -1;
    return (failed || answer == 1) ? 1 : 0;
  }
  answer = s.callback(s.path.c_str(), &status, kWalkDirectoryOpened, s.depth);
  if (answer == -1 || answer == -2 || answer == -4) {
    closedir(directory);
    return answer == -1 ? -1 : (answer == -4 || failed) ? 1 : 0;
  }
  failed = failed || answer == 1;

  try {
    s.ancestors.push_back(Ancestor{index, s.path.size()});
  } catch (...) {
    closedir(directory);
    return -1;
  }
  ++s.depth;
  std::vector<std::string> postponed;
  std::size_t own_length = s.path.size();
  while (dirent* entry = readdir(directory)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (!append(s, entry->d_name)) {
      closedir(directory);
      return -1;
    }
    stat_record entry_status{};
    int result;
    if (entry_stat(directory, &entry_status) != 0) {
      result = plain(s.callback(s.path.c_str(), &entry_status, kWalkNoStatus, s.depth));
    } else if ((entry_status.mode & kModeTypeMask) == kModeDirectory) {
      result = 0;
      bool kept = true;
      try {
        postponed.emplace_back(entry->d_name);
      } catch (...) {
        kept = false;
      }
      // With no room to remember it, the subdirectory is entered at once.
      if (!kept) result = walk_named(s);
    } else {
      result = plain(s.callback(s.path.c_str(), &entry_status, kWalkFile, s.depth));
    }
    s.path.resize(own_length);
    if (result == -1) {
      closedir(directory);
      return -1;
    }
    if (result == 1) failed = true;
  }
  closedir(directory);

  for (const std::string& name : postponed) {
    if (!append(s, name.c_str())) return -1;
    int result = walk_named(s);
    s.path.resize(own_length);
    if (result == -1) return -1;
    if (result == 1) failed = true;
  }
  --s.depth;
  s.ancestors.pop_back();
  answer = s.callback(s.path.c_str(), &status, kWalkDirectoryAfter, s.depth);
  if (answer == -1) return -1;
  return (failed || answer == 1) ? 1 : 0;
}

int walk_named(WalkState& s) {
  stat_record status{};
  std::string literal;
  if (stat(listed_name(s.path.c_str(), &literal), &status) != 0) return plain(s.callback(s.path.c_str(), &status, kWalkNoStatus, s.depth));
  if ((status.mode & kModeTypeMask) != kModeDirectory)
    return plain(s.callback(s.path.c_str(), &status, kWalkFile, s.depth));
  return walk_directory(s, status);
}

}  // namespace

const char* tree_walk_cycle_ancestor() { return g_cycle_ancestor.c_str(); }

int tree_walk(const char* root, WalkCallback callback) {
  if (!root || !callback) return -1;
  WalkState s;
  s.callback = callback;
  if (!append(s, root)) return -1;
  return walk_named(s);
}

}  // namespace wincp
