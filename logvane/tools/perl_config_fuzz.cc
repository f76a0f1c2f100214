// Fuzz target for the PerlConfig reader.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "logvane/chart/compact_hash.h"
#include "logvane/tools/perl_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> line(data, data + size);
  line.push_back('\0');
  char name[64], value[64];
  if (ParsePerlConfigLine(line.data(), name, value, sizeof name)) {
    if (strlen(name) >= sizeof name || strlen(value) >= sizeof value || name[0] == '\0') {
      __builtin_trap();
    }
  }
  HTab* table = NewHTab(19);
  table->freeValue = FreeVariableValue;
  FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (stream != nullptr) {
    // A short line limit makes long lines come in pieces, as long configuration lines do.
    ReadPerlConfigStream(stream, table, size % 2 ? 2046 : 7);
    fclose(stream);
  }
  KillHTab(table);
  return 0;
}
