// Fuzzes the regular-expression compiler and matcher: first byte flags, then pattern NUL text.
#include <cstdint>
#include <cstring>
#include <string>

#include "wincp/regex_engine.h"

// Compiles the pattern, matches the text against it, and traps when a reported pair is reversed or
// runs past the text. An input without a NUL runs against "abcabc".
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 4096) return 0;
  int flags = data[0] & 0x4f;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t split = rest.find('\0');
  std::string pattern = rest.substr(0, split);
  std::string text = split == std::string::npos ? std::string("abcabc") : rest.substr(split + 1);
  // Cuts the text at its next NUL, so text.size() is the length regexec sees and the bound below
  // is exact.
  text = text.c_str();
  wincp::regex_t re;
  if (wincp::regcomp(&re, pattern.c_str(), flags) != 0) return 0;
  wincp::regmatch_t pairs[10];
  for (auto& pair : pairs) pair = wincp::regmatch_t{-1, -1};
  bool reported = !(flags & wincp::kRegNoSub);
  // Bit 6 serves twice: 0x41 compiles with kRegMatchToEnd and also runs with kRegNotBol.
  if (wincp::regexec(&re, text.c_str(), 10, pairs, data[0] >> 6 & 3) == 0 && reported) {
    for (const auto& pair : pairs) {
      if (pair.rm_so == -1) continue;
      if (pair.rm_so < 0 || pair.rm_eo < pair.rm_so || static_cast<std::size_t>(pair.rm_eo) > text.size()) __builtin_trap();
    }
  }
  wincp::regfree(&re);
  return 0;
}
