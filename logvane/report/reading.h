// The analyzer's reading phase: every log file of the settings, line by line, recognised,
// parsed and accounted, with one record per file read.
#ifndef LOGVANE_REPORT_READING_H_
#define LOGVANE_REPORT_READING_H_

#include <stdint.h>
#include <stdio.h>

#include "logvane/report/analyzer.h"

#ifdef __cplusplus
extern "C" {
#endif

// Lines are read in pieces of at most this many bytes, terminator included.
#define LOG_LINE_SIZE 2048

// Installs "No Referrer" with an identifier and every count at zero.
void PrepareReferrerTable(void);
// Reads the lines of one open log into info (counters zeroed by the caller).
void ReadLogLines(FILE* stream, const char* name, LogInfo* info);
// The reading phase: "No Referrer", then every log file of gSettings; fills gLogInfo (made
// here when missing) and answers the number of files read.
uint32_t RunReadingPhase(void);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_REPORT_READING_H_
