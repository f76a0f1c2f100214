// Shell pattern matching of names, as wildcard expansion uses it.
#pragma once

namespace wincp {

enum PatternFlag : int {
  kPatternPathname = 1,  // a '/' in the name is matched only by a '/' in the pattern
  kPatternNoEscape = 2,  // a backslash is an ordinary character
  kPatternPeriod = 4,    // a leading '.' is matched only by a '.' in the pattern
};

enum PatternResult : int { kPatternMatch = 0, kPatternNoMatch = 1, kPatternBad = 2 };

// Letters compare without regard to case unless the environment variable DUALCASE is set. In a
// bracket expression '!' negates ('^' is an ordinary member); an unclosed bracket expression, a
// reversed range or an unknown class name makes the pattern bad.
int fnmatch(const char* pattern, const char* name, int flags);

// Whether a listing entry is taken by a wildcard component: as fnmatch, except that "." and ".."
// are never taken, so ".*" cannot climb out of the directory it lists (a ".." typed as it is
// is no wildcard and never comes here).
bool wildcard_takes(const char* component, const char* name, int flags);

}  // namespace wincp
