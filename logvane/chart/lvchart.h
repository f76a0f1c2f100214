// The chart generator's run: environment, invocation forms, the section, the chart, the GIF
// and reference files, clean-up and the hand-over to the page script.
#ifndef LOGVANE_CHART_LVCHART_H_
#define LOGVANE_CHART_LVCHART_H_

#include "logvane/chart/chart.h"

#ifdef __cplusplus
extern "C" {
#endif

// The whole run; answers only when the page script could not be started (after the error
// page). argc is 1 (CGI) or 3 (name base, settings file).
int LVChartMain(int argc, char** argv);

// Frees the run's records and table and closes the error stream; a second call does nothing.
void ChartCleanUp(void);

// The next number of the image counter in folder (a 4-byte big-endian file "serial.num"):
// 0 when the file is new, else the stored number plus one, written back. 0 when the file can
// be neither opened nor created.
unsigned GetNextSerialNum(const char* folder, const char* name);

// 1 when a name from outside may be joined under the output folder: not empty, not absolute,
// no ".." component.
int IsSafeRelativePath(const char* path);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_CHART_LVCHART_H_
