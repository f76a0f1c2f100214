// Fuzzes the Informix translation: any statement text translates or is refused, within its bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "agents/informix/inf_translate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  Request request{};
  int result = INF_Request(&request, text.c_str());
  if (result != 0 && result != 68) __builtin_trap();
  if (result == 0 && request.translated == nullptr) __builtin_trap();
  Request_Done(&request);
  return 0;
}
