// Browser and platform names from user-agent strings, and the two tables built from them.
#ifndef LOGVANE_REPORT_BROWSERS_H_
#define LOGVANE_REPORT_BROWSERS_H_

#include "logvane/report/htab.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ALIAS_BUFFER_SIZE 1024

// The shared result buffers: browser (and alias) names, and platform names.
extern char aAlias[ALIAS_BUFFER_SIZE];
extern char aOS[ALIAS_BUFFER_SIZE];

int AliasBrowser(const char* agent);
int AliasPlatform(const char* text);
void MakeBrowserPlatformHTab(HTab* agents, HTab** browsers, HTab** platforms);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_REPORT_BROWSERS_H_
