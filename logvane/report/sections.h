// The section writers of the report-data file: totals and averages, top lists, titles and
// details, drill-down variants, path analysis and search engines. Each answers the section's
// start offset, or -1 when it wrote nothing.
#ifndef LOGVANE_REPORT_SECTIONS_H_
#define LOGVANE_REPORT_SECTIONS_H_

#include <stdint.h>
#include <stdio.h>

#include "logvane/common/llist.h"
#include "logvane/report/aggregation.h"
#include "logvane/report/analyzer.h"
#include "logvane/report/htab.h"
#include "logvane/report/lmb.h"

#ifdef __cplusplus
extern "C" {
#endif

// Declares the writers that turn aggregated totals, tables and trees into text sections on an open
// stream, and the pair of byte counts that HourlyTransferReport takes for each of the 24 hours.
// Aggregation has to be finished before a writer is called. For a top list the table must also
// have been turned into a list and sorted, because the writer takes the rows in list order. The
// scope text ends up in the title and can be null; the DD variants serve the drill-down report.
typedef struct HourBytes {
  double fetched;
  double cached;
} HourBytes;

// Totals and averages.
long DailyTotalReport(HTab* daily_totals, const char* scope, FILE* out);
// Null totals answer -1 before the stream is used.
long PeriodTotalReport(const PeriodTotals* totals, const char* scope, FILE* out);
// Divides by the number of items in daily_totals, one for each day, and rounds: 7 visits over 2
// days give 4.
long DailyAvgReport(const PeriodTotals* totals, HTab* daily_totals, const char* scope, FILE* out);
// Takes 24 hourly counts; an empty daily_totals gives rows of 0.0.
long HourlyAvgReport(HTab* daily_totals, const uint32_t* hourly_hits, const char* scope,
                     FILE* out);
long DailyTransferReport(HTab* daily_transfer, const char* scope, FILE* out);
long PeriodTransferTotalReport(double cached, double fetched, const char* scope, FILE* out);
long DailyTransferAvgReport(double cached, double fetched, int32_t days, const char* scope,
                            FILE* out);
long HourlyTransferReport(HTab* daily_totals, const HourBytes* hourly, const char* scope,
                          FILE* out);
long UsageTimeTotalReport(const RequestTotals* totals, const char* scope, FILE* out);
long UsageTimeAvgReport(const RequestTotals* totals, uint32_t visits, const char* scope,
                        FILE* out);
// Totals without requests give averages of 0.00.
long TransferTimesAvgReport(const RequestTotals* totals, const double* times, const char* scope,
                            FILE* out);
long HitTotalReport(const RequestTotals* totals, const char* scope, FILE* out);
long ProxyCacheReport(const RequestTotals* totals, const char* scope, FILE* out);

// Drill-down variants.
long DDReportTitle(uint32_t first_day, uint32_t last_day, const char* scope, FILE* out);
long DDUserReport(HTab* visitors, const char* scope, FILE* out);
long DDDailyTotalReport(HTab* daily_totals, int category, const char* scope, FILE* out);
long DDPeriodTotalReport(const PeriodTotals* totals, int category, const char* scope, FILE* out);
// Has no Pages/Visitor column, unlike DailyAvgReport.
long DDDailyAvgReport(const PeriodTotals* totals, HTab* daily_totals, int category,
                      const char* scope, FILE* out);
long DDUsageTimeTotalReport(const RequestTotals* totals, int category, const char* scope,
                            FILE* out);
long DDUsageTimeAvgReport(const RequestTotals* totals, int category, uint32_t visits,
                          const char* scope, FILE* out);

// Top lists.
long RequestReport(HTab* requests, int32_t limit, int32_t minimum, uint32_t classes,
                   const char* scope, FILE* out);
long RemoteRequestReport(HTab* requests, int32_t limit, int32_t minimum, uint32_t classes,
                         int category, const char* scope, FILE* out);
// The minimum applies to hits, and the first domain below it ends the list, even when later ones
// have more hits.
long RemoteDomainReport(HTab* domains, int32_t limit, int32_t minimum, const char* scope,
                        FILE* out);
// With a limit of 0 no visitor is listed, and the closing line names the hits of the top one.
long UserReport(HTab* visitors, int32_t limit, int32_t minimum, const char* scope, FILE* out);
// A limit of -1 still lists visitors, and a fetched_total of 0 gives a share of 0.00.
long UserTransferTotalReport(HTab* visitors, int32_t limit, double fetched_total,
                             const char* scope, FILE* out);
long DomainReport(HTab* companies, int32_t limit, const char* scope, FILE* out);
long NetReport(HTab* countries, int32_t limit, const char* scope, FILE* out);
// An empty table that was not turned into a list is accepted and gives a line saying that no
// information was available.
long ReferrerReport(HTab* referrers, int32_t x_own, int32_t limit, const char* scope, FILE* out);
// Browsers under one percent share a single last row: 10 of 2000 hits appear as 0.5, less than 1%
// each.
long BrowserReport(HTab* browsers, FILE* out);
long PlatformReport(HTab* platforms, FILE* out);

// Titles, details, statuses and processed files.
long ReportTitle(uint32_t first_day, uint32_t last_day, FILE* out);
// The message depends on examined: 0 means there were no valid entries, while more than 0 with no
// hits means that none matched the settings.
long ErrorReport(uint32_t examined, uint32_t hits, uint32_t start_date, uint32_t end_date,
                 const char* log_names, FILE* out);
// visitor_report holds patterns separated by newlines and is not const, so pass writable text.
long ParticularVisitorReport(HTab* requests, char* visitor_report, const char* visitor_filter,
                             const char* scope, int32_t all_but, FILE* out);
long ParticularFileReport(HTab* visitors, char* file_report, const char* file_filter,
                          const char* user_aliases, int32_t user_aliases_num, const char* scope,
                          int32_t all_but, FILE* out);
long StatusReport(HTab* statuses, FILE* out);
// count records in reading order; the title counts those that were read, and a file that could
// not be read has a row that says so.
long ProcessReport(const LogInfo* logs, int32_t count, char* log_names, FILE* out);

// Path analysis.
long TopEntryPagesReport(LMB* tree, int32_t limit, const char* scope, FILE* out);
long TopExitPagesReport(HTab* exits, int32_t limit, const char* scope, FILE* out);
// The tree has to be closed and sorted with CloseAndSortLMB first.
long TopSinglePageVisitReport(LMB* tree, int32_t limit, const char* scope, FILE* out);
// The minimum is a number of pages in the path, not of visits.
long TopPathsReport(HTab* path_ends, int32_t limit, int32_t minimum, const char* scope, FILE* out);
long TopHubsReport(HTab* hubs, int32_t limit, const char* scope, FILE* out);
long PathsStatReport(LMB* tree, const char* scope, FILE* out);

// Search engines.
long TopKeywordsReport(HTab* keywords, int32_t limit, const char* scope, FILE* out);
// Ranks by the count in the list nodes, so the referrals have to be there before the list is
// sorted.
long TopSearchEnginesReport(LList* engines, int32_t limit, int32_t keywords, const char* scope,
                            FILE* out);
long SearchEnginesTrafficAvgReport(const PeriodTotals* totals, LList* engines, HTab* statuses,
                                   const char* scope, FILE* out);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_REPORT_SECTIONS_H_
