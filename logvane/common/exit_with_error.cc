// The fatal exit of the web-log programs; kept in its own file so that a program with a
// variant of its own (an HTML error page) links that one instead.
#include <stdlib.h>
#include <unistd.h>

#include "logvane/common/error_output.h"
#include "logvane/common/os.h"
#include "logvane/common/program.h"

namespace {
// How far the handling of a fatal error has got. The program's CreateTmpFile may itself fail
// fatally while the message is written: that loses the message but still cleans up. A fatal
// error raised by the clean-up ends the process at once instead of cleaning up without end.
enum class Phase { kRunning, kWritingMessage, kCleaningUp };
Phase phase = Phase::kRunning;
}  // namespace

extern "C" void ExitWithError(const char* format, ...) {
  if (phase == Phase::kRunning) {
    phase = Phase::kWritingMessage;
    if (format != nullptr) {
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
  }
  if (phase != Phase::kCleaningUp) {
    phase = Phase::kCleaningUp;
    CleanUp(1);
  }
  fflush(nullptr);
  exit(LV_FATAL_STATUS);
}
