// Totals and averages sections, with their drill-down variants.
#include <stdlib.h>

#include <string>

#include "logvane/common/error_output.h"
#include "logvane/report/accounting.h"
#include "logvane/report/date_stamp.h"
#include "logvane/report/report_data.h"
#include "logvane/report/sections.h"

using lvreport::Appendf;
using lvreport::NoStream;
using lvreport::Section;

namespace {

// The text of the day whose key is name.
std::string DayText(const char* key) {
  char text[32];
  // The key is read as a decimal day stamp. A key that doesn't start with a number gives 0 from
  // strtoul and is formatted as stamp 0. Returning std::string means the caller holds nothing that
  // depends on the local buffer.
  return StampToDate(static_cast<uint32_t>(strtoul(key, nullptr, 10)), text);
}

// The table's entry count serves as the number of days. A null or empty table gives 1, so callers
// can divide by the result without a test of their own.
uint32_t Days(HTab* table) {
  uint32_t days = table != nullptr && table->count > 0 ? static_cast<uint32_t>(table->count) : 0;
  return days == 0 ? 1 : days;
}

// (sum + days / 2) / days in unsigned integers: rounded to nearest, halves up.
uint32_t IntegerAverage(uint32_t sum, uint32_t days) { return (sum + days / 2) / days; }

// Rounded per-day figures handed from Averages to DDDailyAvgReport. Visits and hits are at least 1
// and per_visit is at least 1.0; pages may be 0.
struct DailyAverages {
  float per_visit;
  uint32_t visits, pages, hits;
};

// Over 4 days, 10 page views and 7 visits give pages (10 + 2) / 4 = 3, visits (7 + 2) / 4 = 2 and
// per_visit 1.5. The ratio comes from the rounded averages, so it can differ from the ratio of the
// raw totals, here about 1.43.
DailyAverages Averages(const PeriodTotals* totals, HTab* daily_totals) {
  uint32_t days = Days(daily_totals);
  DailyAverages a;
  a.pages = totals->page_views == 0 ? 0 : IntegerAverage(totals->page_views, days);
  // Keeps a small non-zero sum from vanishing: 1 page over 3 days is (1 + 1) / 3 = 0 and is raised
  // to 1. A true zero stays 0, unlike for visits and hits.
  if (totals->page_views != 0 && a.pages == 0) a.pages = 1;
  a.visits = IntegerAverage(totals->visits, days);
  // Raised to 1 even when there were no visits, because visits is the divisor for per_visit below.
  if (a.visits == 0) a.visits = 1;
  a.hits = IntegerAverage(totals->hits, days);
  if (a.hits == 0) a.hits = 1;
  a.per_visit = static_cast<float>(a.pages) / static_cast<float>(a.visits);
  // Holds the ratio at one page per visit or more, also when pages is 0.
  if (a.per_visit < 1.0f) a.per_visit = 1.0f;
  return a;
}

// Shared by DailyTotalReport and DDDailyTotalReport, which must have checked the table and its
// list. Days come out in list order, with no limit or sorting here.
long DailyTotal(HTab* daily_totals, bool by_visitor, const char* scope, FILE* out) {
  Section section(out);
  section.Title("Daily Totals", scope);
  std::string& text = section.text();
  // The by_visitor form leaves out the Visitors column. The same flag picks the row format in the
  // loop, so heads and rows have to be changed together.
  if (by_visitor) {
    Appendf(&text, "\n%s\t%ss\t%s\t%s\n\n", "Date", "Visit", "Pages", "All Hits");
  } else {
    Appendf(&text, "\n%s\t%ss\t%ss\t%s\t%s\n\n", "Date", "Visitor", "Visit", "Pages", "All Hits");
  }
  List* list = daily_totals->list;
  for (uint32_t i = 0; i < list->n; ++i) {
    const DailyTotalRecord* day = static_cast<const DailyTotalRecord*>(list->items[i]);
    if (by_visitor) {
      Appendf(&text, "%s\t%ld\t%ld\t%ld\n", DayText(day->item.name).c_str(),
              static_cast<long>(day->visits), static_cast<long>(day->page_views),
              static_cast<long>(day->hits));
    } else {
      Appendf(&text, "%s\t%ld\t%ld\t%ld\t%ld\n", DayText(day->item.name).c_str(),
              static_cast<long>(day->visitors), static_cast<long>(day->visits),
              static_cast<long>(day->page_views), static_cast<long>(day->hits));
    }
  }
  text += "\n\n";
  return section.Write();
}

}  // namespace

// Passes false, which gives the five-column form with visitors.
extern "C" long DailyTotalReport(HTab* daily_totals, const char* scope, FILE* out) {
  if (NoStream(out, "Can't open ouput file for Daily Total Report")) return -1;
  if (daily_totals == nullptr || daily_totals->list == nullptr) return -1;
  return DailyTotal(daily_totals, false, scope, out);
}

// Category 1 selects the form without the Visitors column; other values give the same section as
// DailyTotalReport.
extern "C" long DDDailyTotalReport(HTab* daily_totals, int category, const char* scope,
                                   FILE* out) {
  if (NoStream(out, "Can't open ouput file for Daily Total Report")) return -1;
  if (daily_totals == nullptr || daily_totals->list == nullptr) return -1;
  return DailyTotal(daily_totals, category == 1, scope, out);
}

// Category -1 leads to the four-column form, and the null and stream checks are left to the
// function it calls.
extern "C" long PeriodTotalReport(const PeriodTotals* totals, const char* scope, FILE* out) {
  return DDPeriodTotalReport(totals, -1, scope, out);
}

// Prints the period's sums as they stand, in one row. The visitor count is the one column that
// depends on category.
extern "C" long DDPeriodTotalReport(const PeriodTotals* totals, int category, const char* scope,
                                    FILE* out) {
  if (totals == nullptr) return -1;
  if (NoStream(out, "Can't open ouput file for Period Total Report\n")) return -1;
  Section section(out);
  section.Title("Period Totals", scope);
  std::string& text = section.text();
  // Category 1 omits "Unique Visitors", in step with the daily sections, where the same value
  // drops the column about visitors.
  if (category == 1) {
    Appendf(&text, "\n%s\t%s\t%s\n\n", "Visits", "Pages", "All Hits");
    Appendf(&text, "%lu\t%lu\t%lu\n", static_cast<unsigned long>(totals->visits),
            static_cast<unsigned long>(totals->page_views),
            static_cast<unsigned long>(totals->hits));
  } else {
    Appendf(&text, "\n%s\t%s\t%s\t%s\n\n", "Unique Visitors", "Visits", "Pages", "All Hits");
    Appendf(&text, "%lu\t%lu\t%lu\t%lu\n", static_cast<unsigned long>(totals->visitors),
            static_cast<unsigned long>(totals->visits),
            static_cast<unsigned long>(totals->page_views),
            static_cast<unsigned long>(totals->hits));
  }
  text += "\n";
  return section.Write();
}

// Category -1 gives the form that includes the Pages/Visitor column.
extern "C" long DailyAvgReport(const PeriodTotals* totals, HTab* daily_totals, const char* scope,
                               FILE* out) {
  return DDDailyAvgReport(totals, daily_totals, -1, scope, out);
}

// The daily table is used just for its number of days. Its list is not read, so a table without
// one is accepted here, while DailyTotalReport refuses it.
extern "C" long DDDailyAvgReport(const PeriodTotals* totals, HTab* daily_totals, int category,
                                 const char* scope, FILE* out) {
  if (NoStream(out, "Can't open ouput file for the Daily Average Report\n")) return -1;
  if (totals == nullptr || daily_totals == nullptr) return -1;
  // Comes after the null test because Averages reads totals directly.
  DailyAverages a = Averages(totals, daily_totals);
  Section section(out);
  section.Title("Daily Averages", scope);
  std::string& text = section.text();
  if (category == 1) {
    Appendf(&text, "\n%s\t%s\t%s\n\n", "Visits", "Pages", "All Hits");
    Appendf(&text, "%lu\t%lu\t%lu\n", static_cast<unsigned long>(a.visits),
            static_cast<unsigned long>(a.pages), static_cast<unsigned long>(a.hits));
  } else {
    Appendf(&text, "\n%s\t%s\t%s\t%s\n\n", "Pages/Visitor", "Visits", "Pages", "All Hits");
    // The ratio is printed without decimals, so an average of 1.4 pages shows as 1.
    Appendf(&text, "%.0f\t%lu\t%lu\t%lu\n", static_cast<double>(a.per_visit),
            static_cast<unsigned long>(a.visits), static_cast<unsigned long>(a.pages),
            static_cast<unsigned long>(a.hits));
  }
  text += "\n";
  return section.Write();
}

// Spreads the hits of 24 hours over the days of the period. hourly_hits must point to at least 24
// values, one per hour, in the order of aHourTexts.
extern "C" long HourlyAvgReport(HTab* daily_totals, const uint32_t* hourly_hits,
                                const char* scope, FILE* out) {
  if (NoStream(out, "Can't open ouput file for the Hourly Hit Average Report\n")) return -1;
  if (daily_totals == nullptr || hourly_hits == nullptr) return -1;
  const uint32_t days = Days(daily_totals);
  uint32_t total = 0;
  for (int hour = 0; hour < 24; ++hour) total += hourly_hits[hour];
  // Prevents a division by zero in the share. With no hits the table still has its 24 rows, filled
  // with 0.0.
  if (total == 0) total = 1;
  Section section(out);
  section.Title("Hourly Hit Averages", scope);
  std::string& text = section.text();
  Appendf(&text, "\n%s\t%s\t%s\n\n", "Time", "Hits", "Percentage");
  for (int hour = 0; hour < 24; ++hour) {
    float per_day = static_cast<float>(hourly_hits[hour]) / static_cast<float>(days);
    // The share is relative to the whole period's hits, while per_day is divided by the days. With
    // 30 hits in this hour, 120 in total and 4 days, the row shows 7.5 and 25.0.
    float share = static_cast<float>(hourly_hits[hour]) * (100.0f / static_cast<float>(total));
    Appendf(&text, "%s\t%.1f\t%.1f\n", aHourTexts[hour], static_cast<double>(per_day),
            static_cast<double>(share));
  }
  text += "\n\n";
  return section.Write();
}

// Writes one row per day, with fetched and cached bytes added together, in the order of the list.
extern "C" long DailyTransferReport(HTab* daily_transfer, const char* scope, FILE* out) {
  if (NoStream(out, "Can't open ouput file for Daily Data Transfer Total Report")) return -1;
  if (daily_transfer == nullptr || daily_transfer->list == nullptr) return -1;
  Section section(out);
  section.Title("Daily Data Transfer Totals", scope);
  std::string& text = section.text();
  Appendf(&text, "\n%s\t%s\n\n", "Date", "Total (KB)");
  List* list = daily_transfer->list;
  for (uint32_t i = 0; i < list->n; ++i) {
    const DayTransfer* day = static_cast<const DayTransfer*>(list->items[i]);
    // Bytes to KB: 3072 fetched and 1024 cached print as 4.00.
    Appendf(&text, "%s\t%.2f\n", DayText(day->item.name).c_str(),
            (day->fetched_bytes + day->cached_bytes) / 1024);
  }
  text += "\n\n";
  return section.Write();
}

// Takes plain sums and no table, so the stream is all there is to check. 1572864 cached and 524288
// fetched bytes make 2097152, printed as 2.00 MB.
extern "C" long PeriodTransferTotalReport(double cached, double fetched, const char* scope,
                                          FILE* out) {
  if (NoStream(out, "Can't open ouput file for Period Data Transfer Totals Report\n")) return -1;
  Section section(out);
  section.Title("Period Data Transfer Totals", scope);
  std::string& text = section.text();
  Appendf(&text, "\n%s\n\n", "Total (MB)");
  double total = cached + fetched;
  Appendf(&text, "%.2f\n\n", total != 0 ? total / 1048576 : 0.0);
  return section.Write();
}

// The caller supplies the number of days directly here, whereas the hourly sections derive it from
// the daily table.
extern "C" long DailyTransferAvgReport(double cached, double fetched, int32_t days,
                                       const char* scope, FILE* out) {
  if (NoStream(out, "Can't open ouput file for the Daily Data Transfer Averages Report\n")) {
    return -1;
  }
  // Zero or negative days count as one, so the figure becomes the plain total and no division by
  // zero can occur.
  if (days <= 0) days = 1;
  Section section(out);
  section.Title("Daily Data Transfer Averages", scope);
  std::string& text = section.text();
  Appendf(&text, "\n%s\n\n", "Total (MB)");
  double total = cached + fetched;
  Appendf(&text, "%.2f\n\n", total != 0 ? total / days / 1048576 : 0.0);
  return section.Write();
}

// Reads 24 entries from hourly. The whole day's average has to be summed first, because the
// percentages in the second loop are scaled against it.
extern "C" long HourlyTransferReport(HTab* daily_totals, const HourBytes* hourly,
                                     const char* scope, FILE* out) {
  if (NoStream(out, "Can't open ouput file for the Hourly Data Transfer Report\n")) return -1;
  if (daily_totals == nullptr || hourly == nullptr) return -1;
  const double days = Days(daily_totals);
  // days is a double so that later divisions keep their fraction; casting it back makes this an
  // integer halving, so 5 days give 2 and 1 day gives 0.
  const double half = static_cast<double>(static_cast<uint32_t>(days) / 2);
  double total = 0;
  for (int hour = 0; hour < 24; ++hour) total += hourly[hour].fetched + hourly[hour].cached;
  double average = (half + total) / days;
  // Reached when there are no bytes and the period is one day. Without it the factor below would
  // divide by zero.
  if (average == 0) average = 1;
  // Converts an hour's KB into a percentage of the average day. For one day with 4096 bytes the
  // average is 4 KB and the factor 25, so an hour of 1024 bytes shows 1.00 and 25.00.
  const double factor = 100 / (average / 1024);
  Section section(out);
  section.Title("Hourly Data Transfer Averages", scope);
  std::string& text = section.text();
  Appendf(&text, "\n%s\t%s\t%s\n\n", "Time", "Total (KB)", "Percentage");
  for (int hour = 0; hour < 24; ++hour) {
    double bytes = hourly[hour].cached + hourly[hour].fetched;
    double kilobytes = 0, share = 0;
    // Idle hours keep 0 in both columns. Without this test half would still be added, and over 4
    // days an empty hour would show 2 / 4 = 0.50 KB.
    if (bytes > 0) {
      kilobytes = (bytes / 1024 + half) / days;
      share = kilobytes * factor;
    }
    Appendf(&text, "%s\t%.2f\t%.2f\n", aHourTexts[hour], kilobytes, share);
  }
  text += "\n\n";
  return section.Write();
}

// Adds the usage time of local and remote pages into one figure; DDUsageTimeTotalReport ends up
// here too.
extern "C" long UsageTimeTotalReport(const RequestTotals* totals, const char* scope, FILE* out) {
  if (totals == nullptr) return -1;
  if (NoStream(out, "Can't open ouput file for Usage Time Totals Report\n")) return -1;
  Section section(out);
  section.Title("Usage Time Totals", scope);
  std::string& text = section.text();
  Appendf(&text, "\n%s\n\n", "For All Pages");
  Appendf(&text, "%.0f\n\n", totals->local_page_usage + totals->remote_page_usage);
  return section.Write();
}

// The category makes no difference to this section, so the call is passed on with its checks and
// output unchanged.
extern "C" long DDUsageTimeTotalReport(const RequestTotals* totals, int category,
                                       const char* scope, FILE* out) {
  (void)category;
  return UsageTimeTotalReport(totals, scope, out);
}

// Divides the same usage sum by visits and by page hits. The visit count comes from the caller,
// since it is not taken from the request totals.
extern "C" long UsageTimeAvgReport(const RequestTotals* totals, uint32_t visits,
                                   const char* scope, FILE* out) {
  if (totals == nullptr) return -1;
  if (NoStream(out, "Can't open ouput file for Usage Time Averages Report\n")) return -1;
  const double usage = totals->local_page_usage + totals->remote_page_usage;
  const double pages = totals->local_page_hits + totals->remote_page_hits;
  Section section(out);
  section.Title("Usage Time Averages", scope);
  std::string& text = section.text();
  Appendf(&text, "\n%s\t%s\n\n", "Per Visit", "Per Page");
  // The two divisors are tested separately, so a period with visits but no page hits still gets
  // its first average and a 0 for the second.
  Appendf(&text, "%.0f\t%.0f\n\n", visits != 0 ? usage / visits : 0.0,
          pages != 0 ? usage / pages : 0.0);
  return section.Write();
}

// Category 0 gives the total with two averages; other values replace the total with separate
// remote and local averages. The title differs as well, so it is set inside the branches.
extern "C" long DDUsageTimeAvgReport(const RequestTotals* totals, int category, uint32_t visits,
                                     const char* scope, FILE* out) {
  if (totals == nullptr) return -1;
  if (NoStream(out, "Can't open ouput file for Usage Time Averages Report\n")) return -1;
  const double usage = totals->local_page_usage + totals->remote_page_usage;
  const double pages = totals->local_page_hits + totals->remote_page_hits;
  Section section(out);
  std::string& text = section.text();
  if (category == 0) {
    section.Title("Usage Times", scope);
    text += "\nTotal\tAvg Per Visit\tAvg Per Page\n\n";
    Appendf(&text, "%.0f\t%.0f\t%.0f\n", usage, visits != 0 ? usage / visits : 0.0,
            pages > 0 ? usage / pages : 0.0);
  } else {
    section.Title("Usage Time Averages", scope);
    text += "\nPer Visit\tPer Page\tPer Remote Page\tPer Local Page\n\n";
    // The per-page figure is weighted by hits and is not the mean of the last two columns. Usage
    // 100 over 10 remote hits and 60 over 30 local hits give 10 and 2, but 160 / 40 = 4 per page.
    // A zero count gives 0 in its own column only.
    Appendf(&text, "%.0f\t%.0f\t%.0f\t%.0f\n", visits != 0 ? usage / visits : 0.0,
            pages > 0 ? usage / pages : 0.0,
            totals->remote_page_hits > 0 ? totals->remote_page_usage / totals->remote_page_hits
                                         : 0.0,
            totals->local_page_hits > 0 ? totals->local_page_usage / totals->local_page_hits
                                        : 0.0);
  }
  text += "\n";
  return section.Write();
}

// Needs five entries in times, in the order of the note below. The hit counts are paired with them
// by position, so a change of order has to be made in the sums here too.
extern "C" long TransferTimesAvgReport(const RequestTotals* totals, const double* times,
                                       const char* scope, FILE* out) {
  if (totals == nullptr || times == nullptr) return -1;
  if (NoStream(out, "Can't open ouput file for Transfer Time Averages Report\n")) return -1;
  // times: errors, fetched, cached, not modified, redirected (seconds).
  const double f = totals->fetched_hits, c = totals->cached_hits, n = totals->not_modified_hits;
  const double e = totals->error_hits, r = totals->redirect_hits;
  const double remote = f != 0 ? times[1] / f : 0;
  // Stays 0 when nothing came from the cache, which also turns off the gain calculation further
  // down.
  const double proxy = c != 0 ? times[2] / c : 0;
  // Error, redirect and not-modified hits count towards the overall average, although they have no
  // column of their own.
  const double all_hits = f + c + n + e + r;
  const double overall =
      all_hits != 0 ? (times[1] + times[2] + times[3] + times[0] + times[4]) / all_hits : 0;
  // Says how much faster the cache is, in percent: 3.0 seconds remote against 1.5 from the proxy
  // gives 100. The value is negative when the proxy is slower, for example -50 for 1.0 against
  // 2.0.
  const double gain = proxy != 0 ? (remote / proxy) * 100 - 100 : 0;
  Section section(out);
  section.Title("Transfer Time Averages", scope);
  std::string& text = section.text();
  Appendf(&text, "\n%s\t%s\t%s\t%s\n\n", "Overall", "From Proxy", "From Remote",
          "Proxy Speed Gain");
  Appendf(&text, "%.2f\t%.2f\t%.2f\t%.2f\n\n", overall, proxy, remote, gain);
  return section.Write();
}

// The first column is computed from the other two, so the three figures agree before rounding.
extern "C" long HitTotalReport(const RequestTotals* totals, const char* scope, FILE* out) {
  if (totals == nullptr) return -1;
  if (NoStream(out, "Can't open ouput file for Hit Totals Report\n")) return -1;
  Section section(out);
  section.Title("Hit Totals", scope);
  std::string& text = section.text();
  Appendf(&text, "\n%s\t%s\t%s\n\n", "All Hits", "Remote Hits", "Local Hits");
  Appendf(&text, "%.0f\t%.0f\t%.0f\n\n", totals->local_hits + totals->remote_hits,
          totals->remote_hits, totals->local_hits);
  return section.Write();
}

// Cached hits are measured against fetched, cached and not-modified hits. Error and redirect hits
// are left out of this base, unlike in TransferTimesAvgReport.
extern "C" long ProxyCacheReport(const RequestTotals* totals, const char* scope, FILE* out) {
  if (totals == nullptr) return -1;
  if (NoStream(out, "Can't open ouput file for Proxy Cache Report\n")) return -1;
  const double c = totals->cached_hits;
  const double all = totals->fetched_hits + c + totals->not_modified_hits;
  const double share = all != 0 ? c / (all / 100) : 0;
  // Splits the cached hits themselves, not the whole traffic. With 50 cached hits out of 200, 40
  // of them on pages, the row shows 25.00, 80.00 and 20.00.
  const double pages = c != 0 ? totals->cached_page_hits / (c / 100) : 0;
  // Tests the cached hits again, because 100 - pages would otherwise claim 100% for other files
  // when nothing was cached.
  const double others = c != 0 ? 100 - pages : 0;
  Section section(out);
  section.Title("Proxy Cache Report", scope);
  std::string& text = section.text();
  Appendf(&text, "\n%s\t%s\t%s\n\n", "Cached Hits", "On Pages", "On Other Files");
  Appendf(&text, "%.2f\t%.2f\t%.2f\n\n", share, pages, others);
  return section.Write();
}
