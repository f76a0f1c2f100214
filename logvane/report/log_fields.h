// Readers of single log fields: request and method, user agent, proxy cache word.
#ifndef LOGVANE_REPORT_LOG_FIELDS_H_
#define LOGVANE_REPORT_LOG_FIELDS_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Output buffers hold LOG_FIELD_TEXT_SIZE (1024) bytes.
void GetRequestAndMethod(const char* field, char* request, char* method);
int GetRequest(const char* text, char* request);
int GetBrowserPlatform(const char* agent, char* browser, char* platform);
uint32_t GetCacheStatus(const char* word);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_REPORT_LOG_FIELDS_H_
