// End-of-run aggregation: open visits closed, daily and period totals, request totals,
// companies and countries, and the byte totals of the transfer sections.
#ifndef LOGVANE_REPORT_AGGREGATION_H_
#define LOGVANE_REPORT_AGGREGATION_H_

#include <stdint.h>

#include "logvane/report/htab.h"
#include "logvane/report/lmb.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DailyTotalRecord {
  HItem item;
  uint32_t visitors;
  uint32_t visits;
  uint32_t page_views;
  uint32_t hits;
} DailyTotalRecord;

typedef struct PeriodTotals {
  uint32_t visitors;
  uint32_t search_engine_visitors;
  uint32_t visits;
  uint32_t page_views;
  uint32_t hits;
  uint32_t visitor_days;
} PeriodTotals;

typedef struct RequestTotals {
  double fetched_hits;
  double cached_hits;
  double not_modified_hits;
  double local_page_usage;
  double remote_page_usage;
  double local_hits;
  double remote_hits;
  double local_page_hits;
  double remote_page_hits;
  double cached_page_hits;
  double error_hits;
  double redirect_hits;
} RequestTotals;

int CloseUsageTimesAndPaths(HTab* visitors, LMB* tree);
// The daily totals: hits, page views and visits from day_counts (DayCountRecord), the number
// of visitors of each day from the visitors' day sets. Sets every visitor's total visits to at
// least 1. Null without visitors.
HTab* MakeDailyTotalsHTab(HTab* visitors, HTab* day_counts);
int MakePeriodTotals(PeriodTotals* totals, HTab* visitors, HTab* daily_totals);
// Sets every field but the error and redirect hits, which the run adds as each file ends.
int MakeRequestTotals(RequestTotals* totals, HTab* requests);
void MakeDomainNetHTab(HTab* visitors, HTab** companies, HTab** countries);
void GetTransferTotals(HTab* daily_transfer, double* cached, double* fetched);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_REPORT_AGGREGATION_H_
