// The analyzer's run files in the tmp folder of LOGVANE_OUT, the path builders, the clean-up
// every end of a run goes through, and the termination signals.
#ifndef LOGVANE_REPORT_RUN_FILES_H_
#define LOGVANE_REPORT_RUN_FILES_H_

#include <stddef.h>
#include <stdio.h>

#include "logvane/common/os.h"  // IsPlainName

#ifdef __cplusplus
extern "C" {
#endif

char* StoreTmpBase(const char* name);
const char* GetTmpBase(void);
void FreeTmpBase(void);
char* GetTmpPath(char* buffer, size_t* size, const char* base, const char* ending);
char* GetOutPath(char* buffer, size_t* size, const char* name, const char* ending);
char* GetCommandPath(char* buffer, size_t* size, const char* program);

// The analyzer's CreateTmpFile and CleanUp; the program hands the common layer these.
FILE* LVCreateTmpFile(const char* ending);
// The same without the fatal end: null when the file cannot be made.
FILE* LVOpenTmpFile(const char* ending);
void LVCleanUp(int aborted);

const char* GetLastTmpName(void);
void FreeLastTmpName(void);
void RenameTmpFile(const char* ending, const char* name);
void RemoveTmpFile(const char* ending);

// Run streams that the clean-up closes (and on abort removes).
extern FILE* gReportData;  // .txt
extern FILE* gReportTOC;   // .toc
// Set once the .pid file exists.
extern int gPidFileMade;

// Installs the SIGTERM/SIGABRT handler, which only records the signal.
void InstallTerminationHandler(void);
// The signal recorded, or 0.
int TerminationRequested(void);
// When a signal was recorded: CleanUp(1) and exit with status 0. Called where the run can stop.
void CheckTermination(void);
// Forgets a recorded signal (tests).
void ResetTermination(void);

// Runs program with argv (null-terminated; no shell; the search path only when search_path is
// set), its standard output on out_fd (-1 leaves it), and waits for it. A termination signal
// meanwhile stops and reaps the child and ends the run. Answers the exit status (0 to 255),
// 128 + the signal for a killed child, or -1 when it could not be started.
int RunAndWait(const char* program, char* const argv[], int out_fd, int search_path);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_REPORT_RUN_FILES_H_
