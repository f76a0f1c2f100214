// Status code ranges and names, and network names by top-level domain.
#ifndef LOGVANE_REPORT_STATUS_NAMES_H_
#define LOGVANE_REPORT_STATUS_NAMES_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StatusRange {
  int32_t low;
  int32_t high;
} StatusRange;

extern const StatusRange aStatusValid[4];
extern const StatusRange aStatusError[4];

int IsValidStatus(int32_t code);
int IsErrorStatus(int32_t code);
const char* AliasStatus(const char* code);
const char* AliasNet(const char* tld);
// Number of entries of the country table (243).
int CountryCount(void);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_REPORT_STATUS_NAMES_H_
