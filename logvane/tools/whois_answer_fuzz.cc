// Fuzz target for the whois answer check and the query rules.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "logvane/tools/whois.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  CheckWhoisResponse(text.data());
  IsNumerical(text.data());
  // The retry ladder must always end, and only ever shorten or star the query.
  std::vector<char> query(text.begin(), text.end());
  for (int step = 0; ShortenWhoisQuery(query.data()); ++step) {
    if (step > 2 * static_cast<int>(size) + 4) __builtin_trap();
    if (strlen(query.data()) > size) __builtin_trap();
  }
  return 0;
}
