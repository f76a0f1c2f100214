// The analyzer's run state: its settings, tables, counters and the records of the log files
// read, shared by the reading phase, the accounting and the report phase.
#ifndef LOGVANE_REPORT_ANALYZER_H_
#define LOGVANE_REPORT_ANALYZER_H_

#include <stdint.h>
#include <stdio.h>

#include "logvane/common/llist.h"
#include "logvane/report/date_stamp.h"
#include "logvane/report/htab.h"

#ifdef __cplusplus
extern "C" {
#endif

struct LMB;

// "present" keys are 1 when in the form; optional numbers hold their default when absent;
// texts are the table's strings (null when absent) or wildcard lists made for the run.
typedef struct AnalyzerSettings {
  int32_t log_files_num;
  char* log_files;
  char* cgi_extensions;
  char* log_names;
  int32_t top_visitor_list, top_visitors, top_visitor_hits;
  int32_t top_file_list, top_files, top_file_hits;
  int32_t top_remote_file_list, top_remote_files, top_remote_file_hits;
  int32_t top_remote_domain_list, top_remote_domains, top_remote_domain_hits;
  int32_t top_companies, top_countries, http_errors, process_report;
  char* visitor_filter;  // made by MakeSubsetMatch when its Match companion is 1, else the value
  int32_t visitor_filter_made, visitor_filter_num, visitor_filter_case;
  int32_t visitor_filter_all_but, visitor_filter_x_unresolved;
  char* master_filter;
  int32_t master_filter_numerical;
  char* file_filter;
  int32_t file_filter_made, file_filter_num, file_filter_case, file_filter_all_but;
  char* visitor_report;
  int32_t visitor_report_made, visitor_report_num, visitor_report_case;
  char* file_report;
  int32_t file_report_made, file_report_num, file_report_case;
  int32_t top_referrers_present, top_referrers, x_own_referrer;
  char* x_referrers;
  char* real_domain_name;
  int32_t browsers, platforms;
  uint32_t start_date, end_date;
  int32_t hourly_avg, daily_avg, daily_totals, period_totals;
  int32_t hourly_transfer, daily_transfer, daily_transfer_avg;
  int32_t visitor_transfer_totals, top_visitor_transfers, transfer_totals, transfer_on;
  int32_t transfer_times, proxy_cache, hit_totals, keep_cgi_args, request_filter;
  int32_t x_head_req, cgi_pages, decompress;
  char* dir_prefix;
  char* dir_suffix;
  int32_t aliases_num;
  char* aliases;
  int32_t user_aliases_num;
  char* user_aliases;
  int32_t local_domains_num;
  char* local_domains;
  int32_t usage_totals, usage_avg, top_pages, top_remote_pages;
  char* site_name;
  char* name_base;
  const char* converter_app;
  const char* report_layout;
  int32_t drill_present, drill, drill_category;
  char* drill_subset;
  int32_t drill_status;
  uint32_t visit_max_idle;      // minutes
  uint32_t page_view_max_idle;  // seconds
  int32_t path_analysis;
  int32_t top_entry_pages, top_exit_pages, top_single_page_visits, top_paths;
  int32_t top_path_segments, path_stats, top_hubs;  // -1 when absent (path_stats: 0/1)
  int32_t search_engine, top_keywords, top_search_engines, top_se_keywords;
  int32_t search_engine_traffic;
  int32_t resolve_ip, ip_connect, ip_refresh;
} AnalyzerSettings;

// One record per log file read.
typedef struct LogInfo {
  const char* name;
  uint32_t entries;
  uint32_t corrupted;
  uint32_t errors;
  uint32_t hits;
  uint32_t excluded;
  uint32_t redirected;
  uint32_t first_day;
  uint32_t last_day;
  // Set when nothing in the file could be read: the report still lists it, as unreadable.
  uint32_t unreadable;
} LogInfo;

// Table sizes (MemAlloc.conf).
typedef struct TableSizes {
  uint32_t requests, users, domains, nets, dates, item_pool, file_buffer;
} TableSizes;

typedef struct AnalyzerTables {
  HTab* settings;
  HTab* visitors;
  HTab* requests;
  HTab* companies;
  HTab* statuses;
  HTab* referrers;
  HTab* user_agents;
  HTab* daily_transfer;
  HTab* request_domains;
  HTab* chosen_visitor_requests;
  HTab* chosen_file_visitors;
  HTab* ip_database;
  struct LMB* path_tree;
  LList* search_engines;
  // Hits, page views and visits of each day (DayCountRecord, keyed by day key).
  HTab* day_counts;
  // Tables of the report phase, freed with the others.
  HTab* daily_totals;
  HTab* browsers;
  HTab* platforms;
  HTab* keywords;
  HTab* nets;
  HTab* path_ends;
  HTab* exit_nodes;
  HTab* hub_nodes;
} AnalyzerTables;

typedef struct AnalyzerCounters {
  uint32_t examined;
  uint32_t errors;
  uint32_t hits;
  uint32_t first_day;  // of counted hits; 268435455 when none
  uint32_t last_day;
  int32_t local_request;
  int32_t remote_request;
  uint32_t hourly_hits[24];
  double hourly_fetched_bytes[24];
  double hourly_cached_bytes[24];
  double error_time, fetched_time, cached_time, not_modified_time, redirected_time;
} AnalyzerCounters;

extern AnalyzerSettings gSettings;
extern AnalyzerTables gTables;
extern AnalyzerCounters gCounters;
extern TableSizes gSizes;
extern FILE* gRunLog;  // the run's .log stream, or null

// Log file records of the run in reading order, readable or not, how many were filled, and how
// many of them are of files that were read.
extern LogInfo* gLogInfo;
extern uint32_t gLogRecords;
extern uint32_t gLogFilesRead;

// Clears the run-wide counters (first day 268435455) and the hourly arrays.
void InitArrays(void);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_REPORT_ANALYZER_H_
