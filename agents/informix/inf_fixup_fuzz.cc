// Fuzz target: the ORDER BY fix-up over client statement text and a server-given column name
// (input: the column, a line feed, the statement).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "agents/informix/inf_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string input(reinterpret_cast<const char *>(data), size);
  size_t cut = input.find('\n');
  std::string column = cut == std::string::npos ? std::string("b") : input.substr(0, cut);
  std::string text = cut == std::string::npos ? input : input.substr(cut + 1);
  column = column.c_str();  // the texts end at their first zero byte, as C texts do
  text = text.c_str();
  for (int delimited = 0; delimited < 2; delimited++) {
    _delim_identifier = delimited;
    char *fixed = FixOrderByInSelectList(text.c_str(), column.c_str());
    if (fixed != nullptr) {
      // The new text keeps the whole statement and adds the column before its FROM.
      if (strlen(fixed) <= text.size() + column.size()) abort();
      free(fixed);
    }
  }
  _delim_identifier = 0;
  return 0;
}
