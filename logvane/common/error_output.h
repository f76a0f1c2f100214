// Message formatting, the fatal exit and the run log shared by the web-log programs.
#ifndef LOGVANE_COMMON_ERROR_OUTPUT_H_
#define LOGVANE_COMMON_ERROR_OUTPUT_H_

#include <stdarg.h>
#include <stdio.h>

// Message heads shared by every web-log program; a message is one of these followed by its
// own text, such as LV_BAD_ARGUMENT "HLookUp".
#define LV_BAD_ARGUMENT "\nLogvane Error:\nInvalid argument(s) to function:\n"
#define LV_OUT_OF_MEMORY "\nLogvane Error:\nOut of memory trying to allocate\n"
#define LV_CANT_READ "\nFile Error:\nCan't open %s for reading"
#define LV_CONFIGURATION "\nLogvane Error:\nConfiguration:\n"

// Exit status of every fatal error: -1 to the system, 255 as the parent sees it.
#define LV_FATAL_STATUS (-1)

#ifdef __cplusplus
extern "C" {
#endif

// Writes format to stream, replacing %d by an int, %f by a double (six decimals) and %s by a
// string taken from args; any other character after % is written as itself and takes no
// argument, and a % that ends the format ends the output. Answers the number of conversions.
// Write errors are ignored; a null stream or format writes nothing and answers 0.
int PrintError(FILE* stream, const char* format, va_list args);

// The formatter behind PrintError, in a file of its own so that a program with its own PrintError
// (the chart generator's also knows %u) can share it: %d, %f, %s, and %u when with_unsigned is set;
// any other character after '%' is written as it is. Answers the number of conversions.
int FormatErrorMessage(FILE* stream, const char* format, va_list args, int with_unsigned);

// Ends the run: writes the formatted message (to standard error after "Logvane halted:\n"
// when STAND_ALONE is set, else into the run's .err file from CreateTmpFile), runs CleanUp(1)
// and exits with status -1. A null format skips the message. A fatal error raised inside
// that clean-up skips the clean-up and exits at once; one raised while the message is written
// (a CreateTmpFile that fails fatally) loses the message but still cleans up.
__attribute__((noreturn, format(printf, 1, 2))) void ExitWithError(const char* format, ...);

// Writes the formatted message to the run log when stream and format are both given.
// Answers 0.
int LVLog(FILE* stream, const char* format, ...);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_COMMON_ERROR_OUTPUT_H_
