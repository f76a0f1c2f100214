// The analyzer's item records: the payloads that follow the HItem header in its tables.
// The analyzer's accounting adds to these records; the helpers here (merging, identifiers,
// sorting, open visits, settings) rely only on the fields they name.
#ifndef LOGVANE_REPORT_RECORDS_H_
#define LOGVANE_REPORT_RECORDS_H_

#include <stdint.h>

#include "logvane/report/htab.h"

#ifdef __cplusplus
extern "C" {
#endif

struct DaySet;
struct PathNode;

// Room for a request identifier: up to 8 hexadecimal digits and the terminator.
#define REQ_ID_SIZE 12

// An item of a settings table: its one value, a string owned by the item.
typedef struct FormItem {
  HItem item;
  char* value;
} FormItem;

// The start of every item that carries a request identifier (requests and referrers).
typedef struct IdentifiedItem {
  HItem item;
  char req_id[REQ_ID_SIZE];  // "" until SetReqID gives one
} IdentifiedItem;

// The start of every item whose visits are counted (request domains, companies, countries).
typedef struct VisitedItem {
  HItem item;
  uint32_t visits;
} VisitedItem;

typedef struct RequestRecord {
  HItem item;
  char req_id[REQ_ID_SIZE];
  uint32_t fetched;
  uint32_t cached;
  uint32_t not_modified;
  uint32_t request_class;
  uint32_t last_status;
  uint32_t largest_fetched_bytes;
  uint32_t fetched_bytes;
  uint32_t cached_bytes;
  uint32_t header_bytes_in;
  uint32_t header_bytes_out;
  uint32_t usage_seconds;
  uint32_t done;  // set once the aliasing passes need not look at the item again
} RequestRecord;

typedef struct ReferrerRecord {
  HItem item;
  char req_id[REQ_ID_SIZE];
  int32_t own_site;
  uint32_t done;
} ReferrerRecord;

typedef struct RequestDomainRecord {
  HItem item;
  uint32_t visits;  // raised when a visit to the domain opens
  uint32_t usage_seconds;
  uint32_t last_class;
} RequestDomainRecord;

// Company and country items: the item count holds the hits.
typedef struct DomainNetRecord {
  HItem item;
  uint32_t visits;
  uint32_t usage_seconds;
} DomainNetRecord;

// A visitor's counts of one day; kept for merging day tables (HITEM_VISITOR_DAY).
typedef struct VisitorDayRecord {
  HItem item;
  uint32_t seen;
  uint32_t local_hits;
  uint32_t remote_hits;
  uint32_t page_views;
  uint32_t visits;
} VisitorDayRecord;

// The counts of one day over all its visitors (the day-counts table, keyed by day key): what
// the daily totals need besides the number of visitors, which the visitors' day sets give.
typedef struct DayCountRecord {
  HItem item;
  uint32_t stamp;
  uint32_t local_hits;
  uint32_t remote_hits;
  uint32_t page_views;
  uint32_t visits;
} DayCountRecord;

// Ordered so that no padding is left: a run keeps one for every client.
typedef struct VisitorRecord {
  HItem item;
  // The client's address or host name is not here: mostly it is the item's name
  // (VISITOR_HOST_NAME), and the few others are kept apart (see VisitorHost in tables.h).
  RequestRecord* last_request;
  RequestDomainRecord* last_domain;
  RequestDomainRecord* open_domain;  // the first open visit (see open_visits.h), or null
  struct DaySet* days;   // the days on which the visitor was seen
  double fetched_bytes;
  uint32_t usage_seconds;
  uint32_t average_page_view_seconds;
  uint32_t page_views;
  uint32_t last_time;
  uint32_t last_page_view_time;
  uint32_t total_visits;
  uint32_t open_expiry;  // when the open visit of open_domain runs out
  uint8_t from_search_engine;
  uint8_t resolved;
  uint8_t done;
  uint8_t bits;          // VISITOR_HOST_*, VISITOR_MORE_OPEN
} VisitorRecord;

// With path analysis the visitors' table holds these: the visitor, and where its visit
// stands in the path tree. Without it the table's items end with the VisitorRecord.
typedef struct VisitorPathRecord {
  VisitorRecord visitor;
  struct PathNode* path_node;
} VisitorPathRecord;

// A visitor's bits: its host, kept apart, is not its own to free (another record's or the
// table's name, which live as long as the table); it has more open visits than open_domain's
// (see open_visits.h); its host is its item's name; it has a host kept apart.
enum {
  VISITOR_HOST_SHARED = 1,
  VISITOR_MORE_OPEN = 2,
  VISITOR_HOST_NAME = 4,
  VISITOR_HOST_APART = 8
};

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_REPORT_RECORDS_H_
