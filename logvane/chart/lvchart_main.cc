// lvchart: draws one section of the report data as a GIF chart and hands over to the page
// script.
#include <stdio.h>

#include "logvane/chart/lvchart.h"
#include "logvane/common/program.h"

extern "C" {

unsigned long memUsed = 0;

void CleanUp(int) { ChartCleanUp(); }

// The chart generator keeps no run files.
FILE* CreateTmpFile(const char*) { return nullptr; }

}  // extern "C"

int main(int argc, char** argv) { return LVChartMain(argc, argv); }
