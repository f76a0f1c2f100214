// The analyzer's tables, their sizes from MemAlloc.conf, and the IP database file.
#include "logvane/report/tables.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>
#include <unordered_map>

#include "logvane/common/error_output.h"
#include "logvane/common/form.h"
#include "logvane/common/llist.h"
#include "logvane/common/os.h"
#include "logvane/common/program.h"
#include "logvane/report/day_set.h"
#include "logvane/report/item_pool.h"
#include "logvane/report/lmb.h"
#include "logvane/report/open_visits.h"
#include "logvane/report/records.h"
#include "logvane/report/run_files.h"
#include "logvane/report/search_engines.h"
#include "logvane/report/table_size.h"

extern "C" {
// Holds the analyzer's global state and creates, fits and frees the hash tables its records live
// in. gSizes must be final before InitHashTables, which takes the bucket counts and pool sizes
// from it, and FitVisitorTable has an effect only while no visitor is installed. A visitor's host
// is kept partly in flag bits and partly in a side map, so the two must change together, through
// the host functions here. BuildIPHTab reads the IP database from a text file into a table, and
// UpdateIPDB writes it back with a first line that sizes the table at the next read.
AnalyzerSettings gSettings;
AnalyzerTables gTables;
AnalyzerCounters gCounters;
// The same values as SetDefaultTableSizes stores, so change both together.
TableSizes gSizes = {6199, 1223, 281, 41, 23, 128, 65536};
FILE* gRunLog = nullptr;
LogInfo* gLogInfo = nullptr;
uint32_t gLogRecords = 0;
uint32_t gLogFilesRead = 0;
}

namespace {

// The run's large tables: items from a pool and names from an arena, both freed at once.
HTab* PooledTable(uint32_t buckets, size_t item_size) {
  HTab* table = NewHTab(buckets, static_cast<int32_t>(item_size));
  table->pool = NewPool(gSizes.item_pool, static_cast<uint32_t>(item_size));
  HUseNameArena(table);
  return table;
}

// The leading-digits rule of the settings, unsigned.
uint32_t LeadingNumber(const char* text) { return static_cast<uint32_t>(strtoul(text, nullptr, 10)); }

}  // namespace

extern "C" void InitArrays(void) {
  memset(&gCounters, 0, sizeof gCounters);
  // Set after the clearing, which would otherwise leave 0 here.
  gCounters.first_day = 268435455u;
}

extern "C" void SetDefaultTableSizes(TableSizes* sizes) {
  *sizes = TableSizes{6199, 1223, 281, 41, 23, 128, 65536};
}

// Overwrites only the sizes for which the file gives a large enough value, so *sizes must hold
// usable values before the call. The answer 1 means that the file was opened, not that a key was
// found.
extern "C" int _GetTableSizesFromFile(const char* file_name, TableSizes* sizes) {
  const char* home = OSGetEnv("LOGVANE_HOME");
  if (file_name == nullptr || sizes == nullptr || home == nullptr) return 0;
  // No slash is added after the home directory, so LOGVANE_HOME has to end in one.
  std::string path = std::string(home) + "config/" + file_name;
  FILE* file = fopen(path.c_str(), "r");
  if (file == nullptr) return 0;
  static const struct {
    const char* key;
    uint32_t TableSizes::*size;
    uint32_t smallest;
  } kKeys[] = {{"requests=", &TableSizes::requests, 264},  {"users=", &TableSizes::users, 264},
               {"domains=", &TableSizes::domains, 264},    {"dates=", &TableSizes::dates, 8},
               {"itemPool=", &TableSizes::item_pool, 33},  {"fileBuffer=", &TableSizes::file_buffer, 257}};
  char line[256];
  while (fgets(line, sizeof line, file) != nullptr) {
    if (line[0] == '#' || line[0] == '\n' || line[0] == '\0') continue;
    for (const auto& key : kKeys) {
      size_t length = strlen(key.key);
      if (strncasecmp(line, key.key, length) != 0) continue;
      uint32_t value = LeadingNumber(line + length);
      // A number that is too small leaves the old size: "requests=100" is ignored, as 100 is below
      // 264. Text without leading digits reads as 0 and is ignored too.
      if (value >= key.smallest) sizes->*key.size = value;
      break;
    }
  }
  fclose(file);
  return 1;
}

namespace {

// The hosts that are not their visitor's item name (a client apart from the visitor's name, a
// resolved name, a host taken over from an aliased record): few, so the records keep no room
// for them. Visitors live in pools and never move, so their addresses are stable keys.
std::unordered_map<const VisitorRecord*, char*>& ApartHosts() {
  static auto* hosts = new std::unordered_map<const VisitorRecord*, char*>();
  return *hosts;
}

// Takes the host kept apart for visitor out of the side table: the host, or null.
char* TakeApartHost(VisitorRecord* visitor) {
  if (!(visitor->bits & VISITOR_HOST_APART)) return nullptr;
  char* host = nullptr;
  auto found = ApartHosts().find(visitor);
  if (found != ApartHosts().end()) {
    host = found->second;
    ApartHosts().erase(found);
  }
  // The visitor's bits still say that a host is kept apart, so the caller has to clear them.
  return host;
}

// With none of these set there is no host. NAME stands for the item's own name, APART for an entry
// in the side table, and SHARED marks that entry as not owned by the visitor.
constexpr uint8_t kHostBits = VISITOR_HOST_SHARED | VISITOR_HOST_NAME | VISITOR_HOST_APART;

}  // namespace

// With shared 0 the visitor takes over host, which must come from malloc and must not be the one
// it already owns, as that is freed first. A shared host is not freed here.
extern "C" void SetVisitorHost(VisitorRecord* visitor, char* host, int shared) {
  char* old = TakeApartHost(visitor);
  // SHARED still describes the old host at this point, so the bits may be cleared only afterwards.
  if (!(visitor->bits & VISITOR_HOST_SHARED)) free(old);
  visitor->bits &= static_cast<uint8_t>(~kHostBits);
  if (host == nullptr) return;
  if (shared != 0 && host == visitor->item.name) {
    visitor->bits |= VISITOR_HOST_NAME;
    return;
  }
  ApartHosts()[visitor] = host;
  visitor->bits |= static_cast<uint8_t>(VISITOR_HOST_APART | (shared != 0 ? VISITOR_HOST_SHARED : 0));
}

extern "C" const char* VisitorHost(const VisitorRecord* visitor) {
  if (visitor->bits & VISITOR_HOST_NAME) return visitor->item.name;
  if (!(visitor->bits & VISITOR_HOST_APART)) return nullptr;
  auto found = ApartHosts().find(visitor);
  return found != ApartHosts().end() ? found->second : nullptr;
}

extern "C" int VisitorHostShared(const VisitorRecord* visitor) {
  return (visitor->bits & (VISITOR_HOST_NAME | VISITOR_HOST_SHARED)) != 0 ? 1 : 0;
}

// Drops the host without freeing it, unlike SetVisitorHost with null, so an owned host needs
// another owner before the call.
extern "C" void ForgetVisitorHost(VisitorRecord* visitor) {
  TakeApartHost(visitor);
  visitor->bits &= static_cast<uint8_t>(~kHostBits);
}

extern "C" void FreeUser(HItem* item) {
  VisitorRecord* visitor = reinterpret_cast<VisitorRecord*>(item);
  SetVisitorHost(visitor, nullptr, 0);
  DaySetFree(visitor->days);
  visitor->days = nullptr;
  OpenVisitsFree(visitor);
}

extern "C" void FitVisitorTable(int path_analysis) {
  HTab* table = gTables.visitors;
  // Items already installed live in the pool that is killed below, so a table in use keeps its
  // record size.
  if (path_analysis != 0 || table == nullptr || table->count != 0 ||
      table->item_size == static_cast<int32_t>(sizeof(VisitorRecord))) {
    return;
  }
  KillPool(table->pool);
  table->pool = NewPool(gSizes.item_pool, sizeof(VisitorRecord));
  table->item_size = sizeof(VisitorRecord);
}

extern "C" PathNode** VisitorPathNode(HTab* visitors, VisitorRecord* visitor) {
  // The item size tells whether the records have the path field; once FitVisitorTable has shrunk
  // them, the cast would reach past the record.
  if (visitors == nullptr || visitor == nullptr ||
      visitors->item_size < static_cast<int32_t>(sizeof(VisitorPathRecord))) {
    return nullptr;
  }
  return &reinterpret_cast<VisitorPathRecord*>(visitor)->path_node;
}

extern "C" void FreeData(HItem* item) {
  IPItem* ip = reinterpret_cast<IPItem*>(item);
  free(ip->host);
  ip->host = nullptr;
}

extern "C" void InitHashTables(void) {
  gTables.settings = NewHTab(29, sizeof(FormItem));
  gTables.settings->free_item = FreeFormValue;
  gTables.visitors = PooledTable(gSizes.users, sizeof(VisitorPathRecord));
  gTables.visitors->free_item = FreeUser;
  gTables.requests = PooledTable(gSizes.requests, sizeof(RequestRecord));
  gTables.companies = PooledTable(gSizes.domains, sizeof(DomainNetRecord));
  gTables.statuses = NewHTab(5, sizeof(HItem) + 8);
  gTables.referrers = PooledTable(gSizes.requests, sizeof(ReferrerRecord));
  gTables.user_agents = PooledTable(gSizes.dates, sizeof(HItem) + 8);
  gTables.daily_transfer = PooledTable(gSizes.dates, sizeof(HItem) + 2 * sizeof(double));
  gTables.request_domains = PooledTable(gSizes.domains, sizeof(RequestDomainRecord));
  gTables.day_counts = PooledTable(gSizes.dates, sizeof(DayCountRecord));
}

extern "C" void KillHashTables(void) {
  HTab** tables[] = {&gTables.settings,        &gTables.visitors,    &gTables.requests,
                     &gTables.companies,       &gTables.statuses,    &gTables.referrers,
                     &gTables.user_agents,     &gTables.daily_transfer,
                     &gTables.request_domains, &gTables.chosen_visitor_requests,
                     &gTables.chosen_file_visitors, &gTables.ip_database,
                     &gTables.daily_totals,    &gTables.browsers,    &gTables.platforms,
                     &gTables.keywords,        &gTables.nets,        &gTables.path_ends,
                     &gTables.exit_nodes,      &gTables.hub_nodes,   &gTables.day_counts};
  // The path tables and the search words point into the tree and the engine list: first.
  for (size_t i = sizeof tables / sizeof tables[0]; i-- > 0;) {
    // i runs from 20 down to 0, so a table that points into another belongs after it in the list.
    KillHTab(*tables[i]);
    *tables[i] = nullptr;
  }
  KillLMB(gTables.path_tree);
  gTables.path_tree = nullptr;
  KillLList(gTables.search_engines);
  gTables.search_engines = nullptr;
}

// Each return gives 1, so a failure shows only in *table, which stays null when the file can be
// neither opened nor created. A missing file is created empty and gives an empty table.
extern "C" int BuildIPHTab(const char* path, HTab** table) {
  if (path == nullptr || table == nullptr) ExitWithError(LV_BAD_ARGUMENT "BuildIPHTab");
  *table = nullptr;
  FILE* file = fopen(path, "r");
  uint32_t buckets;
  bool created = false;
  if (file == nullptr) {
    LVLog(gRunLog, "*** IP database file '%s' not found\n", path);
    file = fopen(path, "w");
    if (file == nullptr) {
      LVLog(gRunLog,
            "*** IP database file '%s' could not be created\n"
            "*** Resolved addresses cannot be stored for future reference\n",
            path);
      return 1;
    }
    fclose(file);
    file = nullptr;
    created = true;
    buckets = GetPrime(512);
  } else {
    char line[2048];
    uint32_t entries;
    if (fgets(line, sizeof line, file) != nullptr && strncasecmp(line, "entries", 7) == 0 &&
        (strchr(line, ' ') != nullptr || strchr(line, '\t') != nullptr)) {
      // UpdateIPDB writes "entries", a tab and the count, so "entries\t57" has no space and the
      // number is read after the tab.
      const char* gap = strchr(line, ' ');
      if (gap == nullptr) gap = strchr(line, '\t');
      entries = LeadingNumber(gap + 1);
    } else {
      struct stat info;
      // Without a header the count is estimated at 32 bytes a line, so 64000 bytes give 2000. The
      // line already read may be an entry, hence the rewind.
      entries = fstat(fileno(file), &info) == 0 ? static_cast<uint32_t>(info.st_size / 32) : 0;
      rewind(file);
    }
    buckets = GetPrime(entries);
  }
  HTab* ip = NewHTab(buckets, sizeof(IPItem));
  ip->pool = NewPool(32, sizeof(IPItem));
  ip->free_item = FreeData;
  if (!created) {
    char line[2048];
    while (fgets(line, sizeof line, file) != nullptr) {
      char* gap = strchr(line, ' ');
      if (gap == nullptr) gap = strchr(line, '\t');
      if (gap == nullptr) continue;
      *gap = '\0';
      char* host = gap + 1;
      if (char* newline = strrchr(host, '\n')) *newline = '\0';
      IPItem* item = reinterpret_cast<IPItem*>(HInstall(line, ip));
      // A name that occurs twice keeps its last host. Fresh items must come with a null host for
      // this free to work.
      free(item->host);
      item->host = StrDup(host);
    }
    fclose(file);
  }
  *table = ip;
  return 1;
}

// Writes a temporary file and renames it over path, so the old database stays in place while the
// new one is being written.
extern "C" int UpdateIPDB(const char* path, HTab* table) {
  if (path == nullptr) ExitWithError(LV_BAD_ARGUMENT "UpdateIPDB");
  if (table == nullptr) return 0;
  FILE* db = LVCreateTmpFile(".db");
  // The count includes items without a host, which are left out below; BuildIPHTab uses it only to
  // choose the number of buckets.
  fprintf(db, "entries\t%d\n", table->count);
  for (uint32_t bucket = 0; bucket < table->size; ++bucket) {
    for (HItem* item = table->slots[bucket]; item != nullptr; item = item->next) {
      const IPItem* ip = reinterpret_cast<const IPItem*>(item);
      if (ip->host != nullptr) fprintf(db, "%s\t%s\n", item->name, ip->host);
    }
  }
  // Closing writes out what is still buffered, so it has to come before the rename.
  fclose(db);
  const char* written = GetLastTmpName();
  if (written == nullptr || OSRenameFile(written, path) != 0) {
    // The old database stays; the new names are found again by the next run.
    LVLog(gRunLog, "*** Can't rename the IP database:\n%s\n%s\n", written != nullptr ? written : "",
          path);
  }
  return 1;
}
