// The chart generator's fatal exit; in its own file so that a harness (the fuzzer) can link
// one of its own that returns to it instead of ending the process.
#include <stdlib.h>

#include <string>

#include "logvane/chart/chart_error.h"
#include "logvane/common/os.h"
#include "logvane/common/program.h"

namespace {
// A fatal error raised by the clean-up ends the process at once.
bool exiting = false;

std::string Format(const char* format, va_list args) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* memory = open_memstream(&buffer, &size);
  if (memory == nullptr) return std::string();
  PrintError(memory, format, args);
  fclose(memory);
  std::string text(buffer != nullptr ? buffer : "", size);
  free(buffer);
  return text;
}
}  // namespace

extern "C" void ExitWithError(const char* format, ...) {
  if (!exiting) {
    exiting = true;
    std::string message;
    if (format != nullptr) {
      va_list args;
      va_start(args, format);
      message = Format(format, args);
      va_end(args);
    }
    FILE* stream = OpenErrStream();
    SetErrStream(stream);
    WriteErrorPage(stream, message.c_str(), OSGetEnv("STAND_ALONE") != nullptr);
    CleanUp(1);
  }
  fflush(nullptr);
  exit(-1);
}
