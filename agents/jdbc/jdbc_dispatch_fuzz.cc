// Fuzz target: the JDBC dispatcher's argument decoding and the procedures it feeds, from bytes.
#include <stddef.h>
#include <stdint.h>

#include "agents/jdbc/jdbc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  // The first byte chooses the procedure (2 to 50); the rest are its argument bytes.
  u_long procedure = 2 + data[0] % (JDBC_PROC_COUNT - 1);
  jdbc_decode_call(procedure, reinterpret_cast<const char *>(data + 1), size - 1);
  return 0;
}
