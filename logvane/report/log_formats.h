// Log formats: the field table, the template compiler, LogFormats.conf, the W3C header
// translation and the recognition of a log file's format from its lines.
#ifndef LOGVANE_REPORT_LOG_FORMATS_H_
#define LOGVANE_REPORT_LOG_FORMATS_H_

#include <stdint.h>
#include <stdio.h>

#include "logvane/report/log_parser.h"

#ifdef __cplusplus
extern "C" {
#endif

// Field numbers: rows of the field table.
enum LogFieldNumber {
  LF_CLIENT = 0, LF_RFC931, LF_SKIP, LF_SYSDATE, LF_REQUEST, LF_CLF_STATUS,
  LF_CONTENT_LENGTH, LF_AUTH_USER, LF_REFERRER, LF_USER_AGENT, LF_XFER_TIME,
  LF_REMOTE_STATUS, LF_C2P_CL, LF_C2P_HL, LF_P2R_CL, LF_P2R_HL, LF_R2P_CL, LF_R2P_HL,
  LF_P2C_CL, LF_P2C_HL, LF_VIRTUAL_DOMAIN, LF_DATE, LF_TIME, LF_METHOD, LF_URI, LF_QUERY,
  LF_SERVER_NAME, LF_SERVER_ADDRESS, LF_SERVICE, LF_CH_STATUS, LF_AUTH_STATUS,
  LF_SERVER_PORT, LF_MIME, LF_TRANSPORT, LF_PROTOCOL, LF_COOKIE, LF_DD, LF_MM, LF_MON,
  LF_YY, LF_YYYY, LF_HH, LF_MIN, LF_SEC, LF_ZONE, LF_SYS_TIME
};

typedef struct LogFieldTemplate {
  const char* pattern;
  const char* conversion;
  int32_t position;
  int32_t width;
} LogFieldTemplate;

extern LogFieldTemplate _aLogFieldTemplates[LOG_FIELD_COUNT];
extern const char* const _apIIS4Descriptors[20][2];

// Compiles a template line (keyword and text before the first '%' dropped) into a new format.
LoaderFormat* GetLoaderFormat(const char* line);
// Compiles the W3C field list after "#Fields:" into a new format.
LoaderFormat* GetIIS4LoaderFormat(const char* fields);

void NewLoaderList(void);
void KillLoaderList(void);
// Reads the configured formats from stream (then rewound); answers how many there are.
int ReadInLoaders(FILE* stream);
// Reads LogFormats.conf of LOGVANE_HOME's config folder: 1 when it could be opened.
int GetLogFormats(void);
// The number of configured formats and the first of them (the one defined last).
int LoaderCount(void);
Loader* FirstLoader(void);

// A new entry bound to the format of line, or null; *header tells whether it was a header line.
ParsedLogEntry* FindLogFormat(const char* line, int* header);

int GetLogFieldIndex(int field, const ParsedLogEntry* entry);
int GetDateFieldIndex(int field, const ParsedLogEntry* entry);
int GetTimeFieldIndex(int field, const ParsedLogEntry* entry);
// The day stamp of the last understood "#Date:" line with its key, or -1.
int32_t GetLastHeaderDate(char* key);
// Forgets the last header date (a new run in the same process, and tests).
void ResetLastHeaderDate(void);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_REPORT_LOG_FORMATS_H_
