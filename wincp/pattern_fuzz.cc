// Fuzzes the shell pattern matcher: first byte flags, then pattern NUL name.
#include <cstdint>
#include <string>

#include "wincp/pattern.h"

// Runs the matcher on arbitrary flags, pattern and name and traps when the answer is outside 0 to
// 2.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 8192) return 0;
  int flags = data[0] & 7;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t split = rest.find('\0');
  std::string pattern = rest.substr(0, split);
  // Input without a NUL is all pattern and is tried on a fixed name.
  std::string name = split == std::string::npos ? std::string("name.txt") : rest.substr(split + 1);
  int result = wincp::fnmatch(pattern.c_str(), name.c_str(), flags);
  if (result < 0 || result > 2) __builtin_trap();
  return 0;
}
