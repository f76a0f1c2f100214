// Title, error-only title, detail, status and processed-file sections.
#include <string.h>

#include <string>

#include "logvane/common/error_output.h"
#include "logvane/common/os.h"
#include "logvane/report/alias.h"
#include "logvane/report/date_stamp.h"
#include "logvane/report/report_data.h"
#include "logvane/report/sections.h"
#include "logvane/report/status_names.h"
#include "logvane/report/url_tests.h"

using lvreport::Appendf;
using lvreport::Clean;
using lvreport::NoStream;
using lvreport::Section;

namespace {

// Each report function here turns counts gathered elsewhere into tab-separated text, collected in
// a Section over the caller's stream and sent by its Write, whose result is the answer. A missing
// stream or missing required data gives -1 before a Section is made. Rows follow the order of the
// table's list or the log array, with no sorting here, so that order must be settled before the
// call. The two detail reports share Detail, and it and ProcessReport change texts of the caller
// in place. A first day equal to this constant counts as no day at all, as does a last day of 0.
constexpr uint32_t kNoFirstDay = 268435455u;

// The text is copied out of the local buffer into the returned string, so two calls can stand in
// one Appendf without overwriting each other.
std::string Day(uint32_t stamp) {
  char text[32];
  return StampToDate(stamp, text);
}

// Changes text in place and keeps its length; text must be writable and not null.
void LineFeedsTo(char* text, char to) {
  for (char* p = text; *p != '\0'; ++p) {
    if (*p == '\n') *p = to;
  }
}

struct DetailWords {
  const char* opening;   // "%ss matching the string%s\t" or "Files matching the string%s\t"
  const char* following; // the part after the patterns
  const char* excluded;
  const char* total;
};

// Serves both directions: with files true the patterns name files and the rows are visitors,
// otherwise the patterns name visitors and the rows are files. The patterns must be writable,
// since their line feeds become tabs, and only visitor rows are looked up among the aliases.
long Detail(HTab* table, char* patterns, const char* filter, int32_t all_but, bool files,
            const char* user_aliases, int32_t user_aliases_num, FILE* out) {
  Section section(out);
  std::string& text = section.text();
  // A line feed separates patterns, so one is enough for the plural. This has to be read before
  // LineFeedsTo removes them.
  const char* plural = strchr(patterns, '\n') != nullptr ? "s" : "";
  if (files) {
    Appendf(&text, "Files matching the string%s\t", plural);
  } else {
    Appendf(&text, "%ss matching the string%s\t", "Visitor", plural);
  }
  LineFeedsTo(patterns, '\t');
  Appendf(&text, "%s\t\t", patterns);
  // The heading comes before the rows are walked, so its plural relies on the table's own count.
  const bool several = table->count >= 2;
  if (files) {
    Appendf(&text, "were Requested by the Following %s%s\n\n", "Visitor", several ? "s" : "");
  } else {
    Appendf(&text, "Requested the Following File%s\n\n", several ? "s" : "");
  }
  long total = 0;
  int rows = 0;
  List* list = table->list;
  // A table without a list is no error: it gives no rows and ends in one of the messages for an
  // empty result.
  for (uint32_t i = 0; list != nullptr && i < list->n; ++i) {
    const HItem* item = static_cast<const HItem*>(list->items[i]);
    const char* name = item->name;
    if (files) {
      // A null answer means no alias, and the stored name is printed. Visitors that share an alias
      // still get a row each and count separately in the total.
      const char* alias = AliasUser(name, user_aliases, user_aliases_num);
      if (alias != nullptr) name = alias;
    }
    // Going through uint32_t first makes a count with its top bit set print as 2147483648 or more,
    // not as a negative number.
    Appendf(&text, "%lu\t%s\n", static_cast<unsigned long>(static_cast<uint32_t>(item->count)),
            Clean(name).c_str());
    total += static_cast<uint32_t>(item->count);
    ++rows;
  }
  text += "\n";
  // An empty result has two explanations, and the message tells the reader whether the filter
  // settings or the log is the reason.
  if (rows == 0) {
    bool excluded = false;
    if (filter != nullptr) {
      bool hit = IsMatch(patterns, filter, 0) != 0;
      // With all_but 1 the filter names what is kept, so a miss means excluded; with 0 it names
      // what is dropped, so a hit does. Any other value, or a null filter, leads to "No Match".
      excluded = (all_but == 1 && !hit) || (all_but == 0 && hit);
    }
    if (excluded) {
      if (files) {
        text += "Excluded from report (change the File Filter box)...\n";
      } else {
        Appendf(&text, "Excluded from report (change the %s Filter box)...\n", "Visitor");
      }
    } else {
      text += "No Match...\t\n";
    }
  } else if (files) {
    Appendf(&text, "Totalling\t%ld\tHit%s by\t%d\tUnique %s%s\n", total, total < 2 ? "" : "s",
            rows, "Visitor", rows < 2 ? "" : "s");
  } else {
    Appendf(&text, "Totalling\t%ld\tHit%s on\t%d\tUnique File%s\n", total, total < 2 ? "" : "s",
            rows, rows < 2 ? "" : "s");
  }
  text += "\n";
  return section.Write();
}

}  // namespace

extern "C" long ReportTitle(uint32_t first_day, uint32_t last_day, FILE* out) {
  if (NoStream(out, "Can't open ouput file for the ReportTitle")) return -1;
  // This is a distance between stamps, not a count of real days: 31 October to 1 November 1998 is
  // 4353 - 4351 + 1 = 3. That does no harm, as only 0 (no dates) and 1 (a single day) are told
  // apart from the rest.
  uint32_t days = last_day != 0 && first_day != kNoFirstDay ? last_day - first_day + 1 : 0;
  Section section(out);
  std::string& text = section.text();
  if (days == 0) {
    Appendf(&text, "%s\n\n", "Access Report");
  } else if (days == 1) {
    Appendf(&text, "%s for\t%s\n\n", "Access Report", Day(first_day).c_str());
  } else {
    Appendf(&text, "%s from\t%s\tto\t%s\n\n", "Access Report", Day(first_day).c_str(),
            Day(last_day).c_str());
  }
  text += "\n";
  return section.Write();
}

// Works like ReportTitle with the scope added after the title; a null scope is printed as empty
// text. The missing dates are tested first, so the subtraction sees only real stamps.
extern "C" long DDReportTitle(uint32_t first_day, uint32_t last_day, const char* scope,
                              FILE* out) {
  if (NoStream(out, "Can't open ouput file for the ReportTitle")) return -1;
  Section section(out);
  std::string& text = section.text();
  const char* scope_text = scope != nullptr ? scope : "";
  if (last_day == 0 || first_day == kNoFirstDay) {
    // No dated hit: the title without a day part.
    Appendf(&text, "%s %s\n\n", "Drill Down Report", scope_text);
  } else if (last_day - first_day + 1 < 2) {
    Appendf(&text, "%s %s\ton\t%s\n\n", "Drill Down Report", scope_text, Day(first_day).c_str());
  } else {
    Appendf(&text, "%s %s\tfrom\t%s\tto\t%s\n\n", "Drill Down Report", scope_text,
            Day(first_day).c_str(), Day(last_day).c_str());
  }
  text += "\n";
  return section.Write();
}

extern "C" long ErrorReport(uint32_t examined, uint32_t hits, uint32_t start_date,
                            uint32_t end_date, const char* log_names, FILE* out) {
  (void)start_date;
  (void)end_date;
  if (NoStream(out, "Can't open ouput file for the Error Report")) return -1;
  Section section(out);
  std::string& text = section.text();
  const char* names = log_names != nullptr ? log_names : "";
  // With nothing examined there can be no hits either, so this case comes first; otherwise the
  // settings would be blamed for a log without valid entries. When both numbers are above 0 only a
  // blank line is written.
  if (examined == 0) {
    Appendf(&text, "No Valid Log Entries in the File(s) Matching '%s'\n", names);
  } else if (hits == 0) {
    Appendf(&text, "None of the Entries in '%s' Matched Your Settings\n", names);
  }
  text += "\n";
  return section.Write();
}

// The rows are files here, so no aliases are passed on. visitor_report is changed by Detail and
// cannot be a string constant.
extern "C" long ParticularVisitorReport(HTab* requests, char* visitor_report,
                                        const char* visitor_filter, const char* scope,
                                        int32_t all_but, FILE* out) {
  (void)scope;
  if (requests == nullptr || visitor_report == nullptr) return -1;
  if (NoStream(out, "Can't open ouput file for the Particular Visitor Report")) return -1;
  return Detail(requests, visitor_report, visitor_filter, all_but, false, nullptr, 0, out);
}

extern "C" long ParticularFileReport(HTab* visitors, char* file_report, const char* file_filter,
                                     const char* user_aliases, int32_t user_aliases_num,
                                     const char* scope, int32_t all_but, FILE* out) {
  (void)scope;
  // The data is checked before the stream, so a report that was not asked for returns -1 without
  // the stream being looked at.
  if (visitors == nullptr || file_report == nullptr) return -1;
  if (NoStream(out, "Can't open ouput file for the Particular File Report")) return -1;
  return Detail(visitors, file_report, file_filter, all_but, true, user_aliases, user_aliases_num,
                out);
}

// A table without a list is refused with -1, whereas an empty list still gives the heading with no
// rows below it.
extern "C" long StatusReport(HTab* statuses, FILE* out) {
  if (NoStream(out, "Can't open ouput file for the Status codes Report")) return -1;
  if (statuses == nullptr || statuses->list == nullptr) return -1;
  Section section(out);
  std::string& text = section.text();
  text += "Summary of HTTP Errors\n\n";
  List* list = statuses->list;
  for (uint32_t i = 0; i < list->n; ++i) {
    const HItem* item = static_cast<const HItem*>(list->items[i]);
    Appendf(&text, "%lu\t%s\t%s\n", static_cast<unsigned long>(static_cast<uint32_t>(item->count)),
            Clean(item->name).c_str(), AliasStatus(item->name));
  }
  text += "\n\n";
  return section.Write();
}

extern "C" long ProcessReport(const LogInfo* logs, int32_t count, char* log_names, FILE* out) {
  if (logs == nullptr || count < 1) return -1;
  if (NoStream(out, "Can't open ouput file for the Process Report")) return -1;
  Section section(out);
  std::string& text = section.text();
  std::string names = log_names != nullptr ? log_names : "";
  // The caller's text gets the commas too, not just the copy printed below.
  if (log_names != nullptr) LineFeedsTo(log_names, ',');
  for (char& c : names) {
    if (c == '\n') c = ',';
  }
  int32_t read = 0;
  // Unreadable logs are left out of this number but still get a row in the table: three logs with
  // one unreadable print as 2 found above three rows.
  for (int32_t i = 0; i < count; ++i) read += logs[i].unreadable ? 0 : 1;
  Appendf(&text, "%d\tLog%s Matching '%s' %s Found\n", read, read >= 2 ? "s" : "",
          names.c_str(), read >= 2 ? "Were" : "Was");
  Appendf(&text, "%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n\n", "Name", "From", "To", "Entries",
          "Excluded", "Corrupted", "Redirected", "Errors");
  for (int32_t i = 0; i < count; ++i) {
    const LogInfo& log = logs[i];
    // The dashes stay wherever no date is known. An unreadable log replaces only the first one,
    // and its 10 letters fit the 16 bytes.
    char from[16] = "-", to[16] = "-";
    if (log.unreadable) {
      snprintf(from, sizeof from, "%s", "Unreadable");
    } else if (log.first_day != 0 && log.last_day != 0 && log.first_day != kNoFirstDay) {
      StampToSmallDate(log.first_day, from);
      StampToSmallDate(log.last_day, to);
    }
    // The path in a buffer of its own, cut rather than overflowing it.
    char path[1024];
    snprintf(path, sizeof path, "%s", log.name != nullptr ? log.name : "");
    OSCorrectPath(path);
    // The '/' is looked for after OSCorrectPath, since that call may change the path; a path
    // without one is used whole.
    const char* slash = strrchr(path, '/');
    std::string name = slash != nullptr ? slash + 1 : path;
    // 17 characters and three dots make 20 again, so a name of exactly 20 stays whole and one of
    // 21 loses its last four.
    if (name.size() > 20) name = name.substr(0, 17) + "...";
    Appendf(&text, "%s\t%s\t%s\t%lu\t%lu\t%lu\t%lu\t%lu\n", Clean(name.c_str()).c_str(), from, to,
            static_cast<unsigned long>(log.entries), static_cast<unsigned long>(log.excluded),
            static_cast<unsigned long>(log.corrupted), static_cast<unsigned long>(log.redirected),
            static_cast<unsigned long>(log.errors));
  }
  text += "\n\n";
  return section.Write();
}
