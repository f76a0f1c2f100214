// Search engines from SearchEngines.conf, recognised in referrers, and the search words
// taken from their query strings.
#ifndef LOGVANE_REPORT_SEARCH_ENGINES_H_
#define LOGVANE_REPORT_SEARCH_ENGINES_H_

#include <stddef.h>
#include <stdint.h>

#include "logvane/common/llist.h"
#include "logvane/report/htab.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SearchEngine {
  char* name;
  HTab* keywords;  // 23 buckets, one item per lower-case word
  char* display_name;
  char* url;
  char* robot;
  LList* query_keys;  // strings owned by the list
  uint32_t referrals;
  uint32_t errors;
} SearchEngine;

// Reads LOGVANE_HOME config/<file_name>; fatal when it cannot be read or names an engine
// twice or none.
LList* BuildSearchEnginesLList(const char* file_name);
// The same from a path (tests, and a file outside the config folder).
LList* BuildSearchEnginesLListFromPath(const char* path);
SearchEngine* NewSearchEngineItem(const char* name);
void KillSearchEngineItem(void* engine);
Node* GetNamedSearchEngineNode(LList* engines, const char* text);
char* GetSearchEngineKeywords(char* buffer, size_t size, const char* query,
                              const SearchEngine* engine);
char* ParseSearchEngineKeywords(char* text);
int UpdateSearchEngineKeywordsHTab(HTab* table, char* words);
HTab* MakeSearchEngineKeywordsHTab(LList* engines);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_REPORT_SEARCH_ENGINES_H_
