// Tests on URLs, host names and pattern lists used while log entries are accounted.
#ifndef LOGVANE_REPORT_URL_TESTS_H_
#define LOGVANE_REPORT_URL_TESTS_H_

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Size of the static result buffers of GetDomainName and GetFullHostName.
#define HOST_BUFFER_SIZE 1024

const char* DDGetCategoryName(int category);
int StripProtocol(char* url);
int StripQuery(char* url);
char* GetDomainName(const char* url);
char* GetFullHostName(const char* url);
int IsNumerical(const char* text);
int IsHTML(const char* url);
// Appends suffix to an empty url or one ending in '/', as far as the buffer of size bytes
// holds it: 1 when appended (possibly cut), else 0.
int AddSuffix(char* url, size_t size, const char* suffix);
int IsCGI(const char* url, const char* method, const char* extensions, const char** arguments);
int IsRemoteReq(const char* request, const char* local_domains, int n);
int IsOwnReferrer(const char* referrer, const char* patterns, const char* real_domain,
                  const char* prefix, const char** path);
int IsMatch(const char* name, const char* patterns, int flags);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_REPORT_URL_TESTS_H_
