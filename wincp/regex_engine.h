// POSIX regular expressions (basic and extended) for the layer, and the locale's yes/no answer test.
#pragma once
#include <cstddef>

namespace wincp {

enum RegCompFlag : int {
  kRegExtended = 1,
  kRegNoSub = 2,
  kRegIgnoreCase = 4,
  kRegNewline = 8,
  kRegMatchToEnd = 0x40,  // the match must reach the end of the text
};

enum RegExecFlag : int {
  kRegNotBol = 1,
  kRegNotEol = 2,
};

enum RegError : int {
  kRegNoMatch = 1,
  kRegBadCollate = 2,  // also a range whose bounds are reversed
  kRegTrailingBackslash = 3,
  kRegBadBackref = 6,
  kRegUnclosedBracket = 7,
  kRegParen = 8,
  kRegBrace = 9,
  kRegNoMemory = 11,  // also: the matcher's work area ran out, or groups nest more than 500 deep
  kRegNothingToRepeat = 12,
  kRegBadClass = 13,
  kRegBadSubexpression = 14,
  kRegBadCount = 15,
  kRegNoExpression = 16,
};

struct regmatch_t {
  std::ptrdiff_t rm_so;  // -1 for an unused pair
  std::ptrdiff_t rm_eo;
};

struct regex_t {
  int flags;
  std::size_t re_nsub;
  void* program;       // the expression tree in node blocks
  char* must;          // the longest literal run every match contains, used to reject texts quickly
  std::size_t must_length;
};

// Compiles the expression; 0 or one of RegError. A failed compile leaves nothing to free.
int regcomp(regex_t* compiled, const char* expression, int flags);
// 0 for a match (leftmost, then longest), kRegNoMatch when none; kRegNoExpression for a missing
// text or missing pairs when pairs are asked for. Unused pairs get -1.
int regexec(const regex_t* compiled, const char* text, std::size_t pair_count, regmatch_t* pairs,
            int flags);
void regfree(regex_t* compiled);

// 1 when the line matches the locale's yes expression, else 0 when it matches the no expression,
// else -1. Both expressions are compiled at the first call and kept.
int yes_no_answer(const char* line);

}  // namespace wincp
