// Fuzz target: the escape rewrite of client SQL text and the upper-casing of template arguments.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "agents/odbc/odbc_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  text = text.c_str();  // up to the first zero byte, as the driver receives it
  char *out = RewriteEscapes(text.c_str());
  if (out == nullptr) abort();
  // Only escape marks change: the rewrite never grows the text.
  if (strlen(out) > text.size()) abort();
  free(out);
  char *args[2] = {&text[0], nullptr};
  size_t before = text.size();
  ODBC_UpperCaseArguments(args, 2);
  if (strlen(text.c_str()) != before) abort();
  return 0;
}
