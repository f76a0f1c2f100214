// What lvreport supplies to the common layer: its memory counter, clean-up and run files.
#include "logvane/common/program.h"
#include "logvane/report/run_files.h"

extern "C" {
unsigned long memUsed = 0;
void CleanUp(int aborted) { LVCleanUp(aborted); }
FILE* CreateTmpFile(const char* extension) { return LVCreateTmpFile(extension); }
}
