// Splits arbitrary command lines into words and parses arbitrary argument blocks.
#include <cstdint>
#include <string>
#include <vector>

#include "wincp/startup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words;
  wincp::split_command_line(line.c_str(), [](const char* pattern, std::vector<std::string>* out) {
    out->push_back(pattern);
    return true;
  }, &words);
  std::vector<std::string> arguments;
  wincp::parse_argument_block(data, size, 0, &arguments);
  return 0;
}
