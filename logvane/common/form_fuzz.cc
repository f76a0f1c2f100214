// Fuzz target for the settings-form parser and the URL decoder.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "logvane/common/form.h"
#include "logvane/common/test_table.h"

namespace {
struct FatalError {};
}  // namespace

// Broken forms are fatal in the programs; here they unwind back to the fuzz loop instead.
extern "C" void ExitWithError(const char*, ...) { throw FatalError(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  TranslateURL(text.data());
  if (strlen(text.data()) > size) __builtin_trap();

  HTab* table = lvtest::NewTestTable(29);
  FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (stream != nullptr) {
    try {
      ReadFormFormat(table, stream, static_cast<long>(size));
    } catch (const FatalError&) {
    }
    fclose(stream);
  }
  lvtest::KillTestTable(table);
  return 0;
}
