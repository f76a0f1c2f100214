// The fatal exit of the web-log programs; kept in its own file so that a program with a
// variant of its own (an HTML error page) links that one instead.
#include <stdlib.h>
#include <unistd.h>

#include "logvane/common/error_output.h"
#include "logvane/common/os.h"
#include "logvane/common/program.h"

namespace {
// Set while a fatal error is being handled, so a fatal error raised by the clean-up ends the
// process instead of running the clean-up again without end.
bool exiting = false;
}  // namespace

extern "C" void ExitWithError(const char* format, ...) {
  const bool nested = exiting;
  exiting = true;
  if (format != nullptr && !nested) {
    va_list args;
    va_start(args, format);
    if (OSGetEnv("STAND_ALONE") != nullptr) {
      fputs("Logvane halted:\n", stderr);
      PrintError(stderr, format, args);
      fflush(stderr);
    } else {
      FILE* err = CreateTmpFile(".err");
      if (err != nullptr) {
        PrintError(err, format, args);
        fclose(err);
      }
    }
    va_end(args);
  }
  if (!nested) CleanUp(1);
  fflush(nullptr);
  exit(LV_FATAL_STATUS);
}
