// Fuzz target of the connection-string parser: any text, with and without a configuration image.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "zapi/zapi_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  ParseOptions(text.c_str(), nullptr);
  for (const char *key : {"DSN", "UID", "PWD", "DATABASE", "HOST", "FBS", "ServerOptions"}) {
    const char *value = ParsedValue(key, nullptr);
    if (value != nullptr) (void)strlen(value);
  }
  ParseOptions(nullptr, nullptr);
  return 0;
}
