// The recursive directory walk behind the copy command's -r.
#pragma once
#include "wincp/files.h"

namespace wincp {

enum WalkKind : int {
  kWalkDirectoryOpened = 0,  // a directory was opened, before its entries are read
  kWalkUnreadable = 1,       // a directory that cannot be opened
  kWalkFile = 2,             // anything that is not a directory
  kWalkNoStatus = 3,         // a name whose status cannot be read
  kWalkDirectoryAfter = 4,   // a directory, after its contents
  kWalkDirectoryBefore = 5,  // a directory, before its contents
  kWalkCycle = 6,            // a directory that is one of its own ancestors again (through a link); not entered
};

// Callback answers: 0 go on; 1 go on but count a failure; -1 stop the walk; for kinds 5 and 0 also
// -2 leave the directory out and -4 leave it out counting a failure.
using WalkCallback = int (*)(const char* path, const stat_record* status, int kind, int depth);

// Walks the tree at root: within one directory every non-directory is reported before any
// subdirectory is entered, and only one listing is open at a time. A directory that leads back to one
// of its ancestors is reported as a cycle (the callback's answer counts as for kind 2) and not entered. 0 no failure, 1 some callback
// counted one, -1 stopped (or no memory for the path).
int tree_walk(const char* root, WalkCallback callback);

// During a kWalkCycle report: the path of the ancestor that the directory leads back to.
const char* tree_walk_cycle_ancestor();

}  // namespace wincp
