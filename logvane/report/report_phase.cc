// The report phase: preparations and sections in the run's fixed order.
#include "logvane/report/report_phase.h"

#include <string.h>

#include "logvane/common/error_output.h"
#include "logvane/common/llist.h"
#include "logvane/common/os.h"
#include "logvane/report/alias.h"
#include "logvane/report/analyzer.h"
#include "logvane/report/browsers.h"
#include "logvane/report/list_sort.h"
#include "logvane/report/records.h"
#include "logvane/report/report_data.h"
#include "logvane/report/run_files.h"
#include "logvane/report/search_engines.h"
#include "logvane/report/sections.h"
#include "logvane/report/settings.h"
#include "logvane/report/tables.h"

extern "C" {
// Runs the report stage of an analysis: it prepares the global tables step by step and writes each
// requested section to gReportData, with an index line in gReportTOC. Visitors are aliased,
// resolved and closed first; then the daily, period and request totals are made, which later
// sections read. The tables are shared and sorted in place, so the order of a section's rows
// depends on the last sort that ran before it. Every section goes through one helper that records
// its offset, flushes both files and honours a pending signal. A run without examined records or
// hits gets a single error section instead.
RequestTotals gRequestTotals;
PeriodTotals gPeriodTotals;
}

namespace {

// The answer lives in a buffer that the next call reuses, so each report call below takes at most
// one scope string and uses it before another is asked for.
const char* Scope(int number) {
  return GetReportSectionScopeStr(number, GetDrillTitle(), gSettings.drill_category);
}

// Callers pass the report call itself as the offset argument, so the section has been written
// before its index line is. Flushing both streams before the signal check keeps text and index in
// step on disk.
void Put(const char* key, long offset) {
  UpdateTOC(gReportTOC, key, offset);
  fflush(gReportData);
  fflush(gReportTOC);
  CheckTermination();  // a signal between sections ends the run here
}

// The raw text of a settings key (the form's own string), or null.
char* FormText(const char* key) {
  // The result points into the table's own item; it is not a copy and must not be freed by the
  // caller.
  HItem* item = HLookUp(gTables.settings, key);
  return item != nullptr ? reinterpret_cast<FormItem*>(item)->value : nullptr;
}

// The list has to be built before it can be sorted. A null table is passed over here, but the
// callers still hand it to their report function.
void Listed(HTab* table, int mode) {
  if (table == nullptr) return;
  HTabToList(table);
  HShellSort(table, mode);
}

// Clears the bit of value 4 when pages_only is exactly 1: a filter of 7 becomes 3, and a filter of
// 3 stays 3. Other values of pages_only leave the filter as it is.
uint32_t Classes(int32_t filter, int32_t pages_only) {
  uint32_t classes = static_cast<uint32_t>(filter);
  if (pages_only == 1) classes &= ~4u;
  return classes;
}

}  // namespace

extern "C" void RunReportPhase(void) {
  const AnalyzerSettings& s = gSettings;
  FILE* out = gReportData;
  const bool drill = s.drill != 0;
  // Either counter at zero is enough to end the phase here, so the preparations below can count on
  // at least one examined record and one hit. The error section uses the same index key as the
  // normal title.
  if (gCounters.examined == 0 || gCounters.hits == 0) {
    Put("ReportTitle", ErrorReport(gCounters.examined, gCounters.hits, s.start_date, s.end_date,
                                   s.log_names, out));
    return;
  }
  // 1. Title.
  Put("ReportTitle", drill ? DDReportTitle(gCounters.first_day, gCounters.last_day, Scope(0), out)
                           : ReportTitle(gCounters.first_day, gCounters.last_day, out));
  // Visitors: aliases, resolution, open visits; then the totals.
  if (s.user_aliases != nullptr) AliasUserHTab(gTables.visitors, s.user_aliases, s.user_aliases_num);
  // The report walks the visitors', requests' and referrers' lists and looks up few by name:
  // their indexes go back before the lists and totals take their room.
  HDropIndex(gTables.visitors);
  HDropIndex(gTables.requests);
  HDropIndex(gTables.referrers);
  HTabToList(gTables.visitors);
  if (s.resolve_ip == 1) {
    // Refresh wins over connect: with both set the mode is 3, with connect alone 1, with neither
    // 0.
    int mode = s.ip_refresh != 0 ? 3 : (s.ip_connect != 0 ? 1 : 0);
    // The database file is updated only when the aliasing answers nonzero and the environment
    // names a file; otherwise the results serve this run alone.
    if (AliasUserIP(gTables.visitors, gTables.ip_database, mode)) {
      const char* database = OSGetEnv("LOGVANE_RIPDB");
      if (database != nullptr) UpdateIPDB(database, gTables.ip_database);
    }
  }
  // Open visits are closed before the totals below are made from the same visitors table. The path
  // tree is passed only when path analysis is on.
  CloseUsageTimesAndPaths(gTables.visitors, s.path_analysis != 0 ? gTables.path_tree : nullptr);
  // The old table is released before its pointer is overwritten. The new one may be null, hence
  // the checks that follow.
  KillHTab(gTables.daily_totals);
  gTables.daily_totals = MakeDailyTotalsHTab(gTables.visitors, gTables.day_counts);
  if (gTables.daily_totals != nullptr) HTabToList(gTables.daily_totals);
  // The period totals take the daily totals as input, so they come second. The request totals are
  // taken here, before the aliasing for the file lists changes the requests table.
  MakePeriodTotals(&gPeriodTotals, gTables.visitors, gTables.daily_totals);
  MakeRequestTotals(&gRequestTotals, gTables.requests);
  // 2 to 5.
  if (s.daily_totals) {
    // This sort happens only when the section is asked for; the average sections further down get
    // the same table either way.
    if (gTables.daily_totals != nullptr) HShellSort(gTables.daily_totals, SORT_NAME_ASCENDING);
    Put("DailyTotal", drill ? DDDailyTotalReport(gTables.daily_totals, s.drill_category, Scope(1), out)
                            : DailyTotalReport(gTables.daily_totals, Scope(1), out));
  }
  if (s.period_totals) {
    Put("PeriodTotal", drill ? DDPeriodTotalReport(&gPeriodTotals, s.drill_category, Scope(2), out)
                             : PeriodTotalReport(&gPeriodTotals, Scope(2), out));
  }
  if (s.daily_avg) {
    Put("DailyAvg", drill ? DDDailyAvgReport(&gPeriodTotals, gTables.daily_totals,
                                             s.drill_category, Scope(3), out)
                          : DailyAvgReport(&gPeriodTotals, gTables.daily_totals, Scope(3), out));
  }
  if (s.hourly_avg) {
    Put("HourlyAvg", HourlyAvgReport(gTables.daily_totals, gCounters.hourly_hits, Scope(4), out));
  }
  // One preparation serves both file lists, so it runs when either is wanted. The list is built
  // again after the aliasing, and both sections then share the order by hits and usage.
  if (s.top_file_list || s.top_remote_file_list) {
    LVLog(gRunLog, "Aliasing Request names for TopFile report\n");
    // The alias text goes through "%s" so that a percent sign in it is not taken as a format.
    LVLog(gRunLog, "%s\n", s.aliases != nullptr ? s.aliases : "No Aliases Defined");
    AliasRequestHTab(gTables.requests, s.aliases, s.aliases_num, s.dir_suffix, s.dir_prefix);
    HTabToList(gTables.requests);
    HShellSortAny(gTables.requests, SortRequestsByHitAndUsage, SORT_GREATER_FIRST);
  }
  // 6 to 11.
  if (s.usage_totals) {
    Put("UsageTimeTotal",
        drill ? DDUsageTimeTotalReport(&gRequestTotals, s.drill_category, Scope(25), out)
              : UsageTimeTotalReport(&gRequestTotals, Scope(25), out));
  }
  if (s.usage_avg) {
    Put("UsageTimeAvg", drill ? DDUsageTimeAvgReport(&gRequestTotals, s.drill_category,
                                                     gPeriodTotals.visits, Scope(26), out)
                              : UsageTimeAvgReport(&gRequestTotals, gPeriodTotals.visits,
                                                   Scope(26), out));
  }
  if (gCounters.local_request && s.top_file_list) {
    // Both file lists share request_filter, but each has its own pages-only switch and its own
    // limits.
    Put("TopFile", RequestReport(gTables.requests, s.top_files, s.top_file_hits,
                                 Classes(s.request_filter, s.top_pages), Scope(7), out));
  }
  if (gCounters.remote_request && s.top_remote_file_list) {
    Put("TopRemoteFile",
        RemoteRequestReport(gTables.requests, s.top_remote_files, s.top_remote_file_hits,
                            Classes(s.request_filter, s.top_remote_pages), s.drill_category,
                            Scope(8), out));
  }
  if (gCounters.remote_request && s.top_remote_domain_list) {
    HTabToList(gTables.request_domains);
    // HShellSortAny takes a comparison function, which Listed has no way to pass on, so the list
    // and sort steps are written out.
    HShellSortAny(gTables.request_domains, SortDomainsByVisits, SORT_GREATER_FIRST);
    Put("TopRemoteDomain", RemoteDomainReport(gTables.request_domains, s.top_remote_domains,
                                              s.top_remote_domain_hits, Scope(11), out));
  }
  if (s.top_visitor_list) {
    HTabToList(gTables.visitors);
    HShellSortAny(gTables.visitors, SortUsersByVisits, SORT_GREATER_FIRST);
    // The choice here hangs on the category and not on the drill flag: a drill-down with category
    // 4 still gets the ordinary visitor list. The drill-down variant receives no row or hit
    // limits.
    Put("TopClient", s.drill_category == 0
                         ? DDUserReport(gTables.visitors, Scope(6), out)
                         : UserReport(gTables.visitors, s.top_visitors, s.top_visitor_hits,
                                      Scope(6), out));
  }
  // 12 to 16.
  if (s.top_referrers_present) {
    // Aliasing comes before the sort so that the rows are ordered by the counts that hold after
    // it.
    AliasReferrerHTab(gTables.referrers, s.x_referrers, s.real_domain_name, s.dir_prefix,
                      s.x_own_referrer);
    Listed(gTables.referrers, SORT_COUNT_DESCENDING);
    Put("TopReferrer",
        ReferrerReport(gTables.referrers, s.x_own_referrer, s.top_referrers, Scope(12), out));
  }
  if (s.browsers || s.platforms) {
    KillHTab(gTables.browsers);
    KillHTab(gTables.platforms);
    // Both pointers are cleared because only the requested tables are made again. With browsers on
    // and platforms off, platforms stays null instead of pointing at the table just released.
    gTables.browsers = gTables.platforms = nullptr;
    MakeBrowserPlatformHTab(gTables.user_agents, s.browsers ? &gTables.browsers : nullptr,
                            s.platforms ? &gTables.platforms : nullptr);
  }
  if (s.browsers) {
    Listed(gTables.browsers, SORT_COUNT_DESCENDING);
    Put("Browsers", BrowserReport(gTables.browsers, out));
  }
  if (s.platforms) {
    Listed(gTables.platforms, SORT_COUNT_DESCENDING);
    Put("Platforms", PlatformReport(gTables.platforms, out));
  }
  // Zero turns these two lists off, whereas the path and keyword lists further down are still
  // written at zero and are turned off by a negative limit. Both tables are built even if only one
  // section is wanted.
  if (s.top_companies != 0 || s.top_countries != 0) {
    KillHTab(gTables.companies);
    KillHTab(gTables.nets);
    MakeDomainNetHTab(gTables.visitors, &gTables.companies, &gTables.nets);
  }
  if (s.top_companies != 0) {
    HShellSortAny(gTables.companies, SortDomainsByVisits, SORT_GREATER_FIRST);
    Put("TopDomain", DomainReport(gTables.companies, s.top_companies, Scope(9), out));
  }
  if (s.top_countries != 0) {
    HShellSortAny(gTables.nets, SortNetsByVisits, SORT_GREATER_FIRST);
    Put("TopNet", NetReport(gTables.nets, s.top_countries, Scope(10), out));
  }
  // 17 to 21.
  double cached_bytes = 0, fetched_bytes = 0;
  if (s.transfer_on) {
    if (s.daily_transfer) {
      Listed(gTables.daily_transfer, SORT_NAME_ASCENDING);
      Put("TransferDaily", DailyTransferReport(gTables.daily_transfer, Scope(20), out));
    }
    // Computed whether or not the daily section is written, because the totals, the daily average
    // and the visitor transfers below all use these sums.
    GetTransferTotals(gTables.daily_transfer, &cached_bytes, &fetched_bytes);
    if (s.transfer_totals) {
      Put("TransferTotal", PeriodTransferTotalReport(cached_bytes, fetched_bytes, Scope(22), out));
    }
    if (s.daily_transfer_avg) {
      Put("TransferDailyAvg", DailyTransferAvgReport(cached_bytes, fetched_bytes,
                                                     gTables.daily_transfer->count, Scope(23),
                                                     out));
    }
    if (s.hourly_transfer) {
      HourBytes hours[24];
      for (int hour = 0; hour < 24; ++hour) {
        hours[hour].fetched = gCounters.hourly_fetched_bytes[hour];
        hours[hour].cached = gCounters.hourly_cached_bytes[hour];
      }
      Put("TransferHourly", HourlyTransferReport(gTables.daily_totals, hours, Scope(21), out));
    }
    if (s.visitor_transfer_totals) {
      HTabToList(gTables.visitors);
      // This replaces the order by visits that the visitor list used; that section has already
      // been written.
      HShellSortAny(gTables.visitors, SortUsersByBytes, SORT_GREATER_FIRST);
      Put("UserTransferTotal", UserTransferTotalReport(gTables.visitors, s.top_visitor_transfers,
                                                       fetched_bytes, Scope(24), out));
    }
  }
  // 22 to 24.
  const double times[5] = {gCounters.error_time / 1000.0, gCounters.fetched_time / 1000.0,
                           gCounters.cached_time / 1000.0, gCounters.not_modified_time / 1000.0,
                           gCounters.redirected_time / 1000.0};
  // The five times go by position, error first and redirected last, each divided by 1000, so a
  // counter of 2500 arrives as 2.5.
  if (s.transfer_times) {
    Put("TransferTime", TransferTimesAvgReport(&gRequestTotals, times, Scope(27), out));
  }
  if (s.hit_totals) Put("HitTotal", HitTotalReport(&gRequestTotals, Scope(28), out));
  if (s.proxy_cache) Put("ProxyCache", ProxyCacheReport(&gRequestTotals, Scope(5), out));
  // 25, 26.
  if (s.visitor_report != nullptr) {
    LVLog(gRunLog, "Aliasing Request names for Particular Visitor report\n");
    // This table is separate from gTables.requests, so the aliasing done for the file lists has
    // not touched it.
    AliasRequestHTab(gTables.chosen_visitor_requests, s.aliases, s.aliases_num, s.dir_suffix,
                     s.dir_prefix);
    Listed(gTables.chosen_visitor_requests, SORT_COUNT_DESCENDING);
    Put("ParticularClient",
        ParticularVisitorReport(gTables.chosen_visitor_requests, FormText("VisitorReport"),
                                s.visitor_filter, Scope(13), s.visitor_filter_all_but, out));
  }
  if (s.file_report != nullptr) {
    // The visitors are not aliased beforehand here; the aliases go to the report function instead.
    Listed(gTables.chosen_file_visitors, SORT_COUNT_DESCENDING);
    Put("ParticularFile",
        ParticularFileReport(gTables.chosen_file_visitors, FormText("FileReport"), s.file_filter,
                             s.user_aliases, s.user_aliases_num, Scope(14),
                             s.file_filter_all_but, out));
  }
  // 27 to 32.
  if (s.path_analysis != 0 && gTables.path_tree != nullptr) {
    // The tree must be closed and sorted before the three tables below are derived from it. The
    // entry page, single page and statistics sections read the tree itself.
    CloseAndSortLMB(gTables.path_tree);
    KillHTab(gTables.path_ends);
    KillHTab(gTables.exit_nodes);
    KillHTab(gTables.hub_nodes);
    gTables.path_ends = GetPathEndNodesTable(gTables.path_tree);
    gTables.exit_nodes = GetExitNodesTable(gTables.path_tree);
    gTables.hub_nodes = GetHubNodesTable(gTables.path_tree);
    Listed(gTables.path_ends, SORT_COUNT_DESCENDING);
    Listed(gTables.exit_nodes, SORT_COUNT_DESCENDING);
    Listed(gTables.hub_nodes, SORT_COUNT_DESCENDING);
    // Only the lowest bit lets the six sections through. With a value of 2, the tree is still
    // closed and the tables are still built, but nothing is written.
    if (s.path_analysis & 1) {
      if (s.top_entry_pages >= 0) {
        Put("TopEntryPage", TopEntryPagesReport(gTables.path_tree, s.top_entry_pages, Scope(30), out));
      }
      if (s.top_exit_pages >= 0) {
        Put("TopExitPage", TopExitPagesReport(gTables.exit_nodes, s.top_exit_pages, Scope(31), out));
      }
      if (s.top_single_page_visits >= 0) {
        Put("TopSinglePageVisit", TopSinglePageVisitReport(gTables.path_tree,
                                                           s.top_single_page_visits, Scope(32),
                                                           out));
      }
      if (s.top_paths >= 0) {
        Put("TopPath", TopPathsReport(gTables.path_ends, s.top_paths, s.top_path_segments,
                                      Scope(33), out));
      }
      if (s.top_hubs >= 0) {
        Put("TopHub", TopHubsReport(gTables.hub_nodes, s.top_hubs, Scope(35), out));
      }
      if (s.path_stats) Put("PathStat", PathsStatReport(gTables.path_tree, Scope(34), out));
    }
  }
  // 33 to 35.
  if (s.search_engine != 0 && gTables.search_engines != nullptr) {
    if (s.top_keywords >= 0) {
      KillHTab(gTables.keywords);
      gTables.keywords = MakeSearchEngineKeywordsHTab(gTables.search_engines);
      Listed(gTables.keywords, SORT_COUNT_DESCENDING);
      Put("TopKeyword", TopKeywordsReport(gTables.keywords, s.top_keywords, Scope(36), out));
    }
    if (s.top_search_engines >= 0) {
      // The search engines are kept in an LList and not in a hash table, so Listed does not fit
      // and the LList pair of calls is used.
      LListToList(gTables.search_engines);
      LListShellSort(gTables.search_engines, SORT_COUNT_DESCENDING);
      Put("TopSearchEngine", TopSearchEnginesReport(gTables.search_engines, s.top_search_engines,
                                                    s.top_se_keywords, Scope(37), out));
    }
    if (s.search_engine_traffic) {
      Put("SearchEngineTraffic", SearchEnginesTrafficAvgReport(&gPeriodTotals,
                                                               gTables.search_engines,
                                                               gTables.statuses, Scope(38), out));
    }
  }
  // 36, 37.
  if (!drill && s.http_errors != 0) {
    // Drill-down reports leave out both this section and the process section, whatever the
    // settings say.
    Listed(gTables.statuses, SORT_COUNT_DESCENDING);
    Put("Status", StatusReport(gTables.statuses, out));
  }
  if (!drill && s.process_report != 0) {
    Put("Process", ProcessReport(gLogInfo, static_cast<int32_t>(gLogRecords), s.log_names, out));
  }
}
