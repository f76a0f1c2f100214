// The analyzer's tables: sizes from MemAlloc.conf, creation and release, and the IP database
// that keeps resolved host names of numerical visitors between runs.
#ifndef LOGVANE_REPORT_TABLES_H_
#define LOGVANE_REPORT_TABLES_H_

#include <stdint.h>

#include "logvane/report/analyzer.h"
#include "logvane/report/htab.h"

#ifdef __cplusplus
extern "C" {
#endif

// An IP database item: the host name found for the address (owned), or null.
typedef struct IPItem {
  HItem item;
  char* host;
} IPItem;

// Sets the default sizes.
void SetDefaultTableSizes(TableSizes* sizes);
// Reads file_name in LOGVANE_HOME's config folder into sizes: 1 when read, 0 when not opened.
int _GetTableSizesFromFile(const char* file_name, TableSizes* sizes);
void InitHashTables(void);
void KillHashTables(void);
void FreeUser(HItem* item);
// Once the settings are read and before any visitor is counted: without path analysis the
// visitors' table takes records without a place in the path tree.
void FitVisitorTable(int path_analysis);
// Where visitor, an item of visitors, keeps its place in the path tree; null when the table's
// records have none.
struct PathNode** VisitorPathNode(HTab* visitors, struct VisitorRecord* visitor);
// Gives the visitor host, freeing the one it owned; shared: host is another's, never freed.
void SetVisitorHost(struct VisitorRecord* visitor, char* host, int shared);
// The visitor's host, or null when it has none.
const char* VisitorHost(const struct VisitorRecord* visitor);
// Whether the visitor's host is another's (its item's name included), never to be freed.
int VisitorHostShared(const struct VisitorRecord* visitor);
// Leaves the visitor without a host and without freeing it: it went to another record.
void ForgetVisitorHost(struct VisitorRecord* visitor);
void FreeData(HItem* item);
int BuildIPHTab(const char* path, HTab** table);
int UpdateIPDB(const char* path, HTab* table);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_REPORT_TABLES_H_
