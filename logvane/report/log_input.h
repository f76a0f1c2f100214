// Opening, decompressing and closing log files, and the one stream buffer they share.
#ifndef LOGVANE_REPORT_LOG_INPUT_H_
#define LOGVANE_REPORT_LOG_INPUT_H_

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { LOG_PLAIN = 0, LOG_GZIP = 1, LOG_COMPRESS = 2 };

// The log being read, which an aborted run closes (and whose copy it removes).
typedef struct CurrentLog {
  FILE* stream;
  const char* name;
  int32_t kind;
  int32_t in_progress;  // a decompression is under way
  char copy_name[4096];  // "" when none
} CurrentLog;

extern CurrentLog gCurrentLog;

// Opens name (compressed ones into copy_name when decompress is 1); null when skipped, not
// readable or not decompressed. A compressed name loses its extension in place on success.
FILE* OpenLogFile(char* name, int decompress, int32_t* kind, int32_t* in_progress,
                  const char* copy_name);
int CloseLogFile(FILE* stream, const char* name, int32_t kind, const char* copy_name);
// The next copy name into buffer (size bytes); LOGVANE_OUT unset is fatal.
char* _GetDecompressFileName(char* buffer, size_t size);
// Starts the copy-name counter again (tests).
void ResetDecompressCounter(void);
char* InitFileBuffer(uint32_t size);
int SetFileBuffer(FILE* stream);
void KillFileBuffer(void);
// Closes the current log, removing its copy; for the abort clean-up.
void CloseCurrentLog(void);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_REPORT_LOG_INPUT_H_
