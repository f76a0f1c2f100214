// The shell pattern matcher: one backtracking point for the last '*', so time stays linear-ish.
#include "wincp/pattern.h"

#include "wincp/chartab.h"
#include "wincp/setlocale.h"

namespace wincp {
namespace {

struct Matching {
  int flags;
  bool fold;
  const char* name_start;

  unsigned char fold_char(unsigned char c) const { return fold ? fold_lower(c) : c; }

  bool leading_period(const char* n) const {
    if (!(flags & kPatternPeriod) || *n != '.') return false;
    return n == name_start || ((flags & kPatternPathname) && n[-1] == '/');
  }
};

// One bracket expression starting after '['. Sets *end past its ']' and *matched; answers false when
// the expression is bad.
bool match_bracket(const Matching& m, const char* p, unsigned char c, const char** end, bool* matched) {
  bool negate = false;
  if (*p == '!') {
    negate = true;
    ++p;
  }
  bool hit = false;
  unsigned char fc = m.fold_char(c);
  bool first = true;
  for (;;) {
    if (!*p) return false;
    if (*p == ']' && !first) {
      ++p;
      break;
    }
    first = false;
    if (p[0] == '[' && p[1] == ':') {
      const char* name = p + 2;
      const char* close = name;
      while (*close && !(close[0] == ':' && close[1] == ']')) ++close;
      if (!*close) return false;
      unsigned bits = class_bits_by_name(name, static_cast<std::size_t>(close - name));
      if (!bits) return false;
      if (char_is(c, bits)) hit = true;
      p = close + 2;
      continue;
    }
    unsigned char low;
    auto read_member = [&](unsigned char* out) -> bool {
      if (p[0] == '[' && (p[1] == '=' || p[1] == '.')) {
        char kind = p[1];
        const char* body = p + 2;
        const char* close = body;
        while (*close && !(close[0] == kind && close[1] == ']')) ++close;
        if (!*close || close - body != 1) return false;
        *out = static_cast<unsigned char>(*body);
        p = close + 2;
        return true;
      }
      if (*p == '\\' && !(m.flags & kPatternNoEscape) && p[1]) ++p;
      *out = static_cast<unsigned char>(*p++);
      return true;
    };
    if (!read_member(&low)) return false;
    if (p[0] == '-' && p[1] && p[1] != ']') {
      ++p;
      unsigned char high;
      if (!read_member(&high)) return false;
      if (low > high) return false;
      if ((c >= low && c <= high) || (fc >= m.fold_char(low) && fc <= m.fold_char(high))) hit = true;
    } else if (m.fold_char(low) == fc) {
      hit = true;
    }
  }
  *end = p;
  *matched = hit != negate;
  return true;
}

}  // namespace

int fnmatch(const char* pattern, const char* name, int flags) {
  const char* dualcase = environment_lookup ? environment_lookup("DUALCASE") : nullptr;
  Matching m{flags, dualcase == nullptr, name};
  const char* p = pattern;
  const char* n = name;
  const char* star_p = nullptr;  // pattern just after the last '*'
  const char* star_n = nullptr;  // where that '*' would take one more character from
  bool bad = false;

  for (;;) {
    bool advanced = false;
    if (*p) {
      char pc = *p;
      if (pc == '*') {
        // A leading '.' is matched only by a '.' standing first in the pattern (or right after a '/'):
        // "*.c" leaves ".c" alone, as the shell does. No earlier '*' could move past this point.
        if (m.leading_period(n)) break;
        while (*p == '*') ++p;
        star_p = p;
        star_n = n;
        continue;
      }
      if (*n) {
        unsigned char c = static_cast<unsigned char>(*n);
        bool slash_blocked = (flags & kPatternPathname) && c == '/';
        if (pc == '?') {
          if (!slash_blocked && !m.leading_period(n)) {
            ++p;
            ++n;
            advanced = true;
          }
        } else if (pc == '[') {
          const char* end;
          bool matched;
          if (!match_bracket(m, p + 1, c, &end, &matched)) {
            bad = true;
            break;
          }
          if (matched && !slash_blocked && !m.leading_period(n)) {
            p = end;
            ++n;
            advanced = true;
          }
        } else {
          unsigned char want = static_cast<unsigned char>(pc);
          const char* next_p = p + 1;
          bool ordinary = true;
          if (pc == '\\' && !(flags & kPatternNoEscape)) {
            if (!p[1]) ordinary = false;  // a backslash at the end matches nothing
            want = static_cast<unsigned char>(p[1]);
            next_p = p + 2;
          }
          if (ordinary && m.fold_char(want) == m.fold_char(c)) {
            p = next_p;
            ++n;
            advanced = true;
          }
        }
      }
    } else if (!*n) {
      return kPatternMatch;
    }
    if (advanced) continue;
    // Mismatch: let the last '*' take one more character, unless that would cross a '/'.
    if (!star_p || !*star_n) break;
    if ((flags & kPatternPathname) && *star_n == '/') break;
    ++star_n;
    p = star_p;
    n = star_n;
  }
  if (bad) return kPatternBad;
  // The rest of the pattern may still be malformed; a bad pattern is reported whatever the name.
  for (const char* q = pattern; *q; ++q) {
    if (*q == '\\' && !(flags & kPatternNoEscape) && q[1]) {
      ++q;
      continue;
    }
    if (*q == '[') {
      const char* end;
      bool matched;
      if (!match_bracket(m, q + 1, 'a', &end, &matched)) return kPatternBad;
      q = end - 1;
    }
  }
  return kPatternNoMatch;
}

bool wildcard_takes(const char* component, const char* name, int flags) {
  if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) return false;
  return fnmatch(component, name, flags) == kPatternMatch;
}

}  // namespace wincp
