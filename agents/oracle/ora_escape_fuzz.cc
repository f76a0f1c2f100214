// Fuzz target: a client's parameter cell read as a date escape, within its element only.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "agents/oracle/ora_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  // An exact-size copy, so a read past the element is caught.
  char *cell = static_cast<char *>(malloc(size == 0 ? 1 : size));
  if (cell == nullptr) return 0;
  if (size > 0) memcpy(cell, data, size);
  unsigned char date[7];
  if (OraEscapeToDate(cell, static_cast<uns32>(size), date) == 1) {
    // A converted date has a month and a day in range.
    if (date[2] > 12 || date[3] > 31) abort();
  }
  free(cell);
  return 0;
}
