// Log entry accounting: what one parsed log line adds to the analyzer's tables.
#ifndef LOGVANE_REPORT_ACCOUNTING_H_
#define LOGVANE_REPORT_ACCOUNTING_H_

#include <stdint.h>

#include "logvane/report/analyzer.h"
#include "logvane/report/log_parser.h"

#ifdef __cplusplus
extern "C" {
#endif

// The positions of the fields the accounting uses, and what follows from them, for one format.
typedef struct FormatFields {
  int32_t line[LOG_FIELD_COUNT];  // position of each field in the line template, or -1
  int32_t dd, mm, mon, yy, yyyy;  // in the date template
  int32_t hh, min, sec;           // in the time template
  int32_t has_date_template, has_time_template;
  int32_t date_unusable, time_unusable, dated;
  int32_t client_headers, remote_headers, full_proxy, cache_word, transfer_bytes;
} FormatFields;

// The running state of one log file.
typedef struct FileState {
  uint32_t previous_day;  // 0 at the start of each file
  HItem* day_transfer;    // the current day's transfer record, or null
  struct DayCountRecord* day_counts;  // the counts of the day of day_counts_stamp, or null
  uint32_t day_counts_stamp;
} FileState;

enum EntryOutcome {
  ENTRY_CORRUPTED = 0,
  ENTRY_EXCLUDED = 1,
  ENTRY_ERROR = 2,
  ENTRY_REDIRECTED = 3,
  ENTRY_HIT = 4
};

// Daily transfer record.
typedef struct DayTransfer {
  HItem item;
  double fetched_bytes;
  double cached_bytes;
} DayTransfer;

void LookUpFormatFields(const ParsedLogEntry* entry, FormatFields* fields);
// Accounts the entry just parsed into the tables and the file's counters.
int AccountEntry(ParsedLogEntry* entry, const FormatFields* fields, LogInfo* file,
                 FileState* state);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_REPORT_ACCOUNTING_H_
