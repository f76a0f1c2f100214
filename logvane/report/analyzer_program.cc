// What lvreport supplies to the common layer: its memory counter, clean-up and run files.
#include <string.h>
#include <unistd.h>

#include "logvane/common/program.h"
#include "logvane/report/run_files.h"

extern "C" {
unsigned long memUsed = 0;
void CleanUp(int aborted) { LVCleanUp(aborted); }
FILE* CreateTmpFile(const char* extension) {
  // A fatal message that cannot go to its run file (no LOGVANE_OUT, a tmp folder that cannot
  // be written) goes to standard error rather than being lost.
  if (extension != nullptr && strcmp(extension, ".err") == 0) {
    FILE* err = LVOpenTmpFile(extension);
    if (err != nullptr) return err;
    int copy = dup(STDERR_FILENO);
    return copy >= 0 ? fdopen(copy, "w") : nullptr;
  }
  return LVCreateTmpFile(extension);
}
}
