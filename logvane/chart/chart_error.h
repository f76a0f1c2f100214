// The chart generator's error output: its formatter (with %u), the error stream, and the
// fatal exit that writes an HTML error page, or plain text when STAND_ALONE is set. These are
// linked in place of the common layer's ExitWithError and PrintError.
#ifndef LOGVANE_CHART_CHART_ERROR_H_
#define LOGVANE_CHART_CHART_ERROR_H_

#include <stdarg.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CHART_VERSION_MAJOR "3"
#define CHART_VERSION_MINOR "0"

// Copies format to stream; %d prints an int, %u an unsigned int, %f a double ("%f"), %s a
// string; % before any other character prints that character and takes no argument.
// Answers the number of conversions. A null stream or format writes nothing.
int PrintError(FILE* stream, const char* format, va_list args);

// Ends the run: the message as an HTML error page on the error stream (plain text after
// "Logvane Charting Error" when STAND_ALONE is set, whatever its value), then CleanUp(1) and
// exit status -1. The page escapes the message's HTML characters.
__attribute__((noreturn)) void ExitWithError(const char* format, ...);

// Writes the message to the error stream, nothing else.
void Error(const char* format, ...);

// Sets the error stream; null selects standard error and answers 0.
int SetErrStream(FILE* stream);
FILE* GetErrStream(void);
// The error file when a name is set (standard output when it can't be opened), else
// standard output.
FILE* OpenErrStream(void);
void _SetErrStreamName(const char* folder, const char* name);
// Closes the error stream unless it is standard output or standard error.
void CloseErrStream(void);

// The page ExitWithError writes for message, without exiting (for tests and the fuzzer).
void WriteErrorPage(FILE* stream, const char* message, int standAlone);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_CHART_CHART_ERROR_H_
