// Aliasing passes over the analyzer's tables before the report: referrers, requested files
// and visitors folded together, and numerical visitors named through the IP database and the
// batch resolver lvip.cgi.
#ifndef LOGVANE_REPORT_ALIAS_H_
#define LOGVANE_REPORT_ALIAS_H_

#include "logvane/report/browsers.h"
#include "logvane/report/htab.h"

#ifdef __cplusplus
extern "C" {
#endif

void AliasReferrerHTab(HTab* table, const char* patterns, const char* real_domain,
                       const char* prefix, int drop_own);
void AliasRequestHTab(HTab* table, const char* aliases, int count, const char* suffix,
                      const char* prefix);
char* AliasRequest(const char* name, const char* aliases, int count, const char* suffix,
                   const char* prefix, int no_suffix);
void AliasUserHTab(HTab* table, const char* aliases, int count);
char* AliasUser(const char* name, const char* aliases, int count);
// mode bit 0: resolve addresses the database lacks; bit 1: also those stored unresolved.
int AliasUserIP(HTab* visitors, HTab* ip_table, int mode);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_REPORT_ALIAS_H_
