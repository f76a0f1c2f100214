// End-of-run aggregation of the accounted tables into the totals the sections print.
#include "logvane/report/aggregation.h"

#include <ctype.h>
#include <string.h>

#include <string>
#include <unordered_map>

#include "logvane/common/error_output.h"
#include "logvane/common/llist.h"
#include "logvane/report/accounting.h"
#include "logvane/report/analyzer.h"
#include "logvane/report/day_set.h"
#include "logvane/report/open_visits.h"
#include "logvane/report/records.h"
#include "logvane/report/tables.h"
#include "logvane/report/url_tests.h"

namespace {

// Sums the tables filled while the logs were read into daily, period, request, company, country
// and byte totals. Tables are walked through a list, which ListOf reuses when the table already
// has one, or bucket by bucket. CloseUsageTimesAndPaths adds the last page view's time, so it must
// run before usage seconds are summed. MakeDailyTotalsHTab must run before MakePeriodTotals, which
// reads its table, and before MakeDomainNetHTab, which sums the visit counts it raises. The
// functions that return a status or a table give 0 or null when there is nothing to list.
List* ListOf(HTab* table) {
  if (table == nullptr || table->count <= 0) return nullptr;
  return table->list != nullptr ? table->list : HTabToList(table);
}

// Needs a table that is not null, which both callers check first. The next pointer is read after f
// returns, so f must not free or unlink the item it is given.
template <typename F>
void ForEachItem(HTab* table, F f) {
  for (uint32_t bucket = 0; bucket < table->size; ++bucket) {
    for (HItem* item = table->slots[bucket]; item != nullptr; item = item->next) f(item);
  }
}

// Whether the key is new has to be looked up before HInstall creates it. A new record takes the
// visitor's count as it is; for a known key the code takes HInstall to have added one already.
// With visitors of 3 and 2 hits under one key, the count goes 3, then 4 by HInstall, then 5.
void AddTo(HTab* table, const std::string& key, const VisitorRecord* visitor) {
  bool fresh = HLookUp(table, key.c_str()) == nullptr;
  DomainNetRecord* record = reinterpret_cast<DomainNetRecord*>(HInstall(key.c_str(), table));
  if (fresh) {
    record->item.count = visitor->item.count;
  } else {
    record->item.count += visitor->item.count - 1;
  }
  record->visits += visitor->total_visits;
  record->usage_seconds += visitor->usage_seconds;
}

std::string Lower(std::string text) {
  // The cast to unsigned char matters: tolower is undefined for negative values, which bytes above
  // 127 have where char is signed.
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  if (text.size() > 511) text.resize(511);
  return text;
}

}  // namespace

extern "C" int CloseUsageTimesAndPaths(HTab* visitors, LMB* tree) {
  List* list = ListOf(visitors);
  if (list == nullptr) return 0;
  for (uint32_t i = 0; i < list->n; ++i) {
    VisitorRecord* visitor = static_cast<VisitorRecord*>(list->items[i]);
    const uint32_t average = visitor->average_page_view_seconds;
    bool credited = false;
    // The last page view has no later request to measure it by, so the visitor's average stands in
    // for its length. These are additions, so a second call would add the average again.
    if (visitor->last_request != nullptr) {
      visitor->last_request->usage_seconds += average;
      visitor->usage_seconds += average;
      credited = true;
    }
    PathNode** path_node = tree != nullptr ? VisitorPathNode(visitors, visitor) : nullptr;
    // Only a visitor whose path has moved off the root gets an ID set on the node where it ended.
    if (path_node != nullptr && *path_node != nullptr && *path_node != &tree->root) {
      SetLMBNodeID(tree, *path_node);
    }
    struct Close {
      uint32_t average;
      VisitorRecord* visitor;
      bool credited;
    } close = {average, visitor, credited};
    // The callback captures nothing and gets its state through the context pointer. The credited
    // flag carries over from above: with an average of 40, a last request and two open domains,
    // each domain gains 40 but the visitor gains 40 in all. Without a last request, the first open
    // domain credits the visitor.
    OpenVisitsForEach(
        visitor,
        [](RequestDomainRecord* domain, void* context) {
          Close* c = static_cast<Close*>(context);
          domain->usage_seconds += c->average;
          // The visitor's last page view is one stretch of time, credited to it once however
          // many domains are still open.
          if (!c->credited) {
            c->visitor->usage_seconds += c->average;
            c->credited = true;
          }
        },
        &close);
  }
  return 1;
}

extern "C" HTab* MakeDailyTotalsHTab(HTab* visitors, HTab* day_counts) {
  List* list = ListOf(visitors);
  if (list == nullptr) return nullptr;
  HTab* totals = NewHTab(gSizes.dates, sizeof(DailyTotalRecord));
  // Hits, page views and visits were counted by day while the logs were read; whatever the
  // aliasing merged, their sums are the same.
  std::unordered_map<uint32_t, DailyTotalRecord*> by_stamp;
  if (day_counts != nullptr) {
    // Each day is installed under the name it has in day_counts and also indexed by stamp, because
    // the visitors' day sets hold stamps and not names.
    ForEachItem(day_counts, [&](HItem* item) {
      const DayCountRecord* day = reinterpret_cast<const DayCountRecord*>(item);
      DailyTotalRecord* total = reinterpret_cast<DailyTotalRecord*>(HInstall(item->name, totals));
      total->visitors = 0;
      total->hits = day->local_hits + day->remote_hits;
      total->page_views = day->page_views;
      total->visits = day->visits;
      by_stamp[day->stamp] = total;
    });
  }
  // The visitors of a day: every visitor, merged ones once, that was seen on it.
  for (uint32_t i = 0; i < list->n; ++i) {
    VisitorRecord* visitor = static_cast<VisitorRecord*>(list->items[i]);
    DaySetForEach(
        visitor->days,
        [](uint32_t day, void* context) {
          auto* days = static_cast<std::unordered_map<uint32_t, DailyTotalRecord*>*>(context);
          // A day in a visitor's set that has no day count is passed over, so no daily record is
          // made from visitors alone.
          auto found = days->find(day);
          if (found != days->end()) ++found->second->visitors;
        },
        &by_stamp);
    // Raised only on the visitor, not in the day's visits, so the visits summed per visitor can
    // exceed those summed per day.
    if (visitor->total_visits == 0) visitor->total_visits = 1;
  }
  return totals;
}

extern "C" int MakePeriodTotals(PeriodTotals* totals, HTab* visitors, HTab* daily_totals) {
  if (totals == nullptr) ExitWithError(LV_BAD_ARGUMENT "MakePeriodTotals");
  List* people = ListOf(visitors);
  List* days = ListOf(daily_totals);
  // Returning before the memset leaves the caller's totals untouched when either table is null or
  // empty.
  if (people == nullptr || days == nullptr) return 0;
  memset(totals, 0, sizeof *totals);
  totals->visitors = static_cast<uint32_t>(visitors->count);
  for (uint32_t i = 0; i < people->n; ++i) {
    if (static_cast<VisitorRecord*>(people->items[i])->from_search_engine == 1) {
      ++totals->search_engine_visitors;
    }
  }
  for (uint32_t i = 0; i < days->n; ++i) {
    const DailyTotalRecord* day = static_cast<const DailyTotalRecord*>(days->items[i]);
    totals->visits += day->visits;
    totals->page_views += day->page_views;
    totals->hits += day->hits;
    // Counts a visitor once for each day it was seen: three visitors, one of them seen on two
    // days, give 4 visitor days but 3 visitors.
    totals->visitor_days += day->visitors;
  }
  return 1;
}

extern "C" int MakeRequestTotals(RequestTotals* totals, HTab* requests) {
  if (totals == nullptr) ExitWithError(LV_BAD_ARGUMENT "MakeRequestTotals");
  List* list = ListOf(requests);
  // Saved first because the memset below would wipe them. When there are no requests the function
  // has already returned, and every field keeps its old value.
  if (list == nullptr) return 0;
  // The error and redirect hits were summed file by file while the logs were read: kept.
  const double errors = totals->error_hits, redirects = totals->redirect_hits;
  memset(totals, 0, sizeof *totals);
  totals->error_hits = errors;
  totals->redirect_hits = redirects;
  for (uint32_t i = 0; i < list->n; ++i) {
    const RequestRecord* request = static_cast<const RequestRecord*>(list->items[i]);
    const uint32_t hits = request->fetched + request->cached + request->not_modified;
    totals->fetched_hits += request->fetched;
    totals->cached_hits += request->cached;
    totals->not_modified_hits += request->not_modified;
    // Bit 4 marks a request that is not a page, and bit 32 one counted as local. Class 36
    // therefore adds to the local hits only, while class 2 adds to the remote hits and the remote
    // page figures.
    const bool page = (request->request_class & 4u) == 0;
    if ((request->request_class & 32u) != 0) {
      if (page) {
        totals->local_page_usage += request->usage_seconds;
        totals->local_page_hits += hits;
      }
      totals->local_hits += hits;
    } else {
      if (page) {
        totals->remote_page_usage += request->usage_seconds;
        totals->remote_page_hits += hits;
      }
      totals->remote_hits += hits;
    }
    if (page) totals->cached_page_hits += request->cached;
  }
  return 1;
}

// Both tables are made before the visitors are checked, so the caller gets two tables to own even
// when there are no visitors.
extern "C" void MakeDomainNetHTab(HTab* visitors, HTab** companies, HTab** countries) {
  *companies = NewHTab(gSizes.domains, sizeof(DomainNetRecord));
  *countries = NewHTab(gSizes.nets, sizeof(DomainNetRecord));
  if (visitors == nullptr) return;
  List* list = visitors->list != nullptr ? visitors->list : HTabToList(visitors);
  if (list == nullptr) return;
  for (uint32_t i = 0; i < list->n; ++i) {
    const VisitorRecord* visitor = static_cast<const VisitorRecord*>(list->items[i]);
    const char* host = VisitorHost(visitor);
    const char* name = host != nullptr ? host : "";
    // A host without a dot has no domain to split off. The record's own name is used instead if it
    // is marked resolved and has a dot; otherwise the visitor is left out of both tables.
    if (strchr(name, '.') == nullptr) {
      if (!visitor->resolved || strchr(visitor->item.name, '.') == nullptr) continue;
      name = visitor->item.name;
    }
    if (IsNumerical(name)) {
      AddTo(*companies, "Unresolved Address", visitor);
      AddTo(*countries, "Unresolved Address", visitor);
      continue;
    }
    AddTo(*countries, Lower(strrchr(name, '.') + 1), visitor);
    AddTo(*companies, Lower(strchr(name, '.') + 1), visitor);
  }
  HTabToList(*companies);
  HTabToList(*countries);
}

// Both results are zeroed before the null check, so they are set even when there is no transfer
// table.
extern "C" void GetTransferTotals(HTab* daily_transfer, double* cached, double* fetched) {
  *cached = 0;
  *fetched = 0;
  if (daily_transfer == nullptr) return;
  ForEachItem(daily_transfer, [&](HItem* item) {
    const DayTransfer* day = reinterpret_cast<const DayTransfer*>(item);
    *cached += day->cached_bytes;
    *fetched += day->fetched_bytes;
  });
}
