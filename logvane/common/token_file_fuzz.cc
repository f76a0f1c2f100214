// Fuzz target for the token-file reader: any bytes read as a catalogue, as loaders do.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "logvane/common/program.h"
#include "logvane/common/token_file.h"

// Writes the fuzzer's bytes to a file named after the process id and reads it back through the
// directive and parameter readers, stopping on a directive that overruns its buffer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/logvane_token_fuzz." + std::to_string(getpid());
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  fwrite(data, 1, size, file);
  fclose(file);

  OpenTokenFile(path.c_str());
  char directive[TOKEN_TEXT_SIZE];
  char name[TOKEN_TEXT_SIZE];
  char value[TOKEN_TEXT_SIZE];
  int calls = 0;
  // Both loops share one count of calls, which bounds the work on a single input.
  while (GetNextDirective(directive) != nullptr && ++calls < 100000) {
    if (strlen(directive) >= TOKEN_TEXT_SIZE) __builtin_trap();
    std::string word(directive, strcspn(directive, ","));
    // Sections of other directives are left unread, so their lines pass through GetNextDirective.
    if (stricmp(word.c_str(), "SEARCHENGINE") != 0 && stricmp(word.c_str(), "SERVER") != 0) continue;
    while (GetNextDirectiveParam(word.c_str(), name, value) != nullptr && ++calls < 100000) {
    }
  }
  CloseTokenFile();
  unlink(path.c_str());
  return 0;
}
