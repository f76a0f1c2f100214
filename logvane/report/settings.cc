// Reading the analyzer's settings form, key by key in the order that decides which missing
// key is reported.
#include "logvane/report/settings.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "logvane/common/error_output.h"
#include "logvane/common/form.h"
#include "logvane/common/os.h"
#include "logvane/common/program.h"
#include "logvane/report/analyzer.h"
#include "logvane/report/records.h"
#include "logvane/report/run_files.h"
#include "logvane/report/status_names.h"
#include "logvane/report/string_util.h"
#include "logvane/report/url_tests.h"

namespace {

// Loads a settings form into a hash table and turns its text values into the numbers, flags and
// strings of gSettings. GetSettings fills the table from a file, and ReadSettings then walks the
// keys through the small helpers here, which share this table pointer. A missing required key ends
// the run at once, so the order of the reads decides the message. String settings can point
// straight into the form's items, so the table has to outlive their use. FreeSettingsPatterns
// releases the wildcard lists built on the way and belongs before the next ReadSettings.
HTab* form = nullptr;
char drill_title[512];

// Looks at the key alone: a key given with an empty value counts as present.
bool Present(const char* key) { return HLookUp(form, key) != nullptr; }

// Null has two meanings here, an absent key or an item without a value. The result is the item's
// own pointer, not a copy.
const char* Value(const char* key) {
  HItem* item = HLookUp(form, key);
  return item != nullptr ? reinterpret_cast<FormItem*>(item)->value : nullptr;
}

// GetFormValue ends the run and names the key when the form lacks it, so callers need no check for
// a missing field.
char* Required(const char* key) { return GetFormValue(form, key); }
int32_t RequiredNumber(const char* key) { return SettingNumber(GetFormValue(form, key)); }
// The fallback stands in for an absent key only. With a fallback of 1, an HTTPErrors given as ""
// or "abc" still reads as 0.
int32_t OptionalNumber(const char* key, int32_t fallback) {
  return Present(key) ? SettingNumber(Value(key)) : fallback;
}

// A pattern list with its Num, Case and Match companions (and the ones named in more).
char* PatternList(const char* key, int32_t* num, int32_t* case_flag, int32_t* made) {
  *made = 0;
  // Leaves num and case_flag unwritten, so an absent list relies on the zeroes ReadSettings put
  // there.
  if (!Present(key)) return nullptr;
  char* list = Value(key) != nullptr ? const_cast<char*>(Value(key)) : Required(key);
  std::string base(key);
  *num = RequiredNumber((base + "Num").c_str());
  *case_flag = RequiredNumber((base + "Case").c_str());
  // With Match 1 each pattern is wrapped in stars: "bot\nspider\n" and a Num of 2 become
  // "*bot*\n*spider*\n". That list is newly allocated, and made records that it must be freed;
  // otherwise the form's own text is returned and must not be.
  if (RequiredNumber((base + "Match").c_str()) == 1) {
    char* wrapped = MakeSubsetMatch(list, *num);
    *made = 1;
    return wrapped;
  }
  return list;
}

void RequirePlain(const char* key, const char* value) {
  if (!IsPlainName(value)) {
    ExitWithError("Form Error\n%s must be a plain file name, not '%s'\n", key, value);
  }
}

}  // namespace

// Reads a leading decimal number and ignores what follows: "12abc" gives 12 and "abc" gives 0.
// Since strtol does the work, leading blanks and a sign are accepted too, so "-1" gives -1.
extern "C" int32_t SettingNumber(const char* value) {
  if (value == nullptr) return 0;
  return static_cast<int32_t>(strtol(value, nullptr, 10));
}

extern "C" int GetSettings(const char* name, HTab* table) {
  if (table == nullptr) ExitWithError(LV_BAD_ARGUMENT "GetSettings");
  const char* out = OSGetEnv("LOGVANE_OUT");
  if (out == nullptr) ExitWithError("Environment Error\nMissing Logvane_OUT\n");
  // No separator is added after the variable, so it has to end in a slash: "/out/" and "s" give
  // "/out/tmp/s", while "/out" would give "/outtmp/s".
  std::string path = std::string(out) + "tmp/" + (name != nullptr ? name : "");
  // A null name skips fopen and so ends in the same error as a file that can't be opened.
  FILE* file = name != nullptr ? fopen(path.c_str(), "r") : nullptr;
  if (file == nullptr) ExitWithError(LV_CANT_READ, path.c_str());
  struct stat info;
  long length = fstat(fileno(file), &info) == 0 ? static_cast<long>(info.st_size) : 0;
  int loaded = ReadFormFormat(table, file, length);
  fclose(file);
  return loaded;
}

// Expects a table already filled by GetSettings. Moving a read changes which missing key is
// reported, and some later reads depend on earlier values, such as the address options on the
// drill number.
extern "C" void ReadSettings(HTab* table) {
  form = table;
  AnalyzerSettings& s = gSettings;
  // Settings whose keys are skipped below count on this zero. It also wipes the pointers to
  // wildcard lists from an earlier read, which is why those must be freed first.
  memset(&s, 0, sizeof s);
  // Table 1: input, lists and filters.
  s.log_files_num = RequiredNumber("LogFilesNum");
  s.log_files = Required("LogFiles");
  s.cgi_extensions = Required("CGIExtensions");
  s.log_names = Required("LogNames");
  // The key works as a switch by being there, whatever its value. Once it is given both limits
  // become required; without it they stay 0. The next three lists follow the same rule.
  if ((s.top_visitor_list = Present("TopVisitorList"))) {
    s.top_visitors = RequiredNumber("TopVisitors");
    s.top_visitor_hits = RequiredNumber("TopVisitorHits");
  }
  if ((s.top_file_list = Present("TopFileList"))) {
    s.top_files = RequiredNumber("TopFiles");
    s.top_file_hits = RequiredNumber("TopFileHits");
  }
  if ((s.top_remote_file_list = Present("TopRemoteFileList"))) {
    s.top_remote_files = RequiredNumber("TopRemoteFiles");
    s.top_remote_file_hits = RequiredNumber("TopRemoteFileHits");
  }
  if ((s.top_remote_domain_list = Present("TopRemoteDomainList"))) {
    s.top_remote_domains = RequiredNumber("TopRemoteDomains");
    s.top_remote_domain_hits = RequiredNumber("TopRemoteDomainHits");
  }
  s.top_companies = OptionalNumber("TopCompanies", 0);
  s.top_countries = OptionalNumber("TopCountries", 0);
  s.http_errors = OptionalNumber("HTTPErrors", 1);
  s.process_report = OptionalNumber("ProcessReport", 1);
  s.visitor_filter = PatternList("VisitorFilter", &s.visitor_filter_num, &s.visitor_filter_case,
                                 &s.visitor_filter_made);
  if (s.visitor_filter != nullptr) {
    s.visitor_filter_all_but = RequiredNumber("VisitorFilterAllBut");
    // An all-but filter without a top list still gets a limit of 10. When the list was asked for,
    // the number from the form stands, so this has to come after the list's own keys.
    if (s.visitor_filter_all_but != 0 && !s.top_visitor_list) s.top_visitors = 10;
    s.visitor_filter_x_unresolved = RequiredNumber("VisitorFilterXUnresolved");
  }
  s.master_filter = OSGetEnv("LOGVANE_MASTERFILTER");
  s.master_filter_numerical = IsNumerical(s.master_filter);
  s.file_filter = PatternList("FileFilter", &s.file_filter_num, &s.file_filter_case,
                              &s.file_filter_made);
  if (s.file_filter != nullptr) {
    s.file_filter_all_but = RequiredNumber("FileFilterAllBut");
    if (s.file_filter_all_but != 0 && !s.top_file_list) s.top_files = 10;
  }
  s.visitor_report = PatternList("VisitorReport", &s.visitor_report_num, &s.visitor_report_case,
                                 &s.visitor_report_made);
  // Made only when there is none yet, so a second read keeps the existing table.
  if (s.visitor_report != nullptr && gTables.chosen_visitor_requests == nullptr) {
    // Aliased like the request table, so its items have the request layout.
    gTables.chosen_visitor_requests = NewHTab(gSizes.users, sizeof(RequestRecord));
  }
  s.file_report = PatternList("FileReport", &s.file_report_num, &s.file_report_case,
                              &s.file_report_made);
  if (s.file_report != nullptr && gTables.chosen_file_visitors == nullptr) {
    gTables.chosen_file_visitors = NewHTab(gSizes.requests, sizeof(HItem) + 8);
  }
  // Presence is kept apart from the count, since a given "0" and an absent key both leave the
  // count at 0.
  if ((s.top_referrers_present = Present("TopReferrers"))) {
    s.top_referrers = SettingNumber(Value("TopReferrers"));
    s.x_own_referrer = RequiredNumber("XOwnReferrer");
    s.x_referrers = Required("XReferrers");
  }
  s.real_domain_name = const_cast<char*>(Value("NAME_REAL_DOMAIN_NAME"));
  s.browsers = Present("Browsers");
  s.platforms = Present("Platforms");
  // Table 2: periods, totals and behaviour.
  s.start_date = static_cast<uint32_t>(RequiredNumber("StartDate"));
  s.end_date = static_cast<uint32_t>(RequiredNumber("EndDate"));
  s.hourly_avg = RequiredNumber("HourlyAvg");
  s.daily_avg = RequiredNumber("DailyAvg");
  s.daily_totals = RequiredNumber("DailyTotals");
  s.period_totals = RequiredNumber("PeriodTotals");
  s.hourly_transfer = RequiredNumber("HourlyTransfer");
  s.daily_transfer = RequiredNumber("DailyTransfer");
  s.daily_transfer_avg = RequiredNumber("DailyTransferAvg");
  s.visitor_transfer_totals = OptionalNumber("VisitorTransferTotals", 0);
  if (s.visitor_transfer_totals != 0) s.top_visitor_transfers = RequiredNumber("TopVisitorTransfers");
  s.transfer_totals = OptionalNumber("TransferTotals", 0);
  // Derived from the five transfer settings, so it must follow the last of them; one nonzero value
  // is enough to give 1.
  s.transfer_on = s.hourly_transfer != 0 || s.daily_transfer != 0 || s.transfer_totals != 0 ||
                  s.daily_transfer_avg != 0 || s.visitor_transfer_totals != 0;
  s.transfer_times = OptionalNumber("TransferTimes", 0);
  s.proxy_cache = OptionalNumber("ProxyCache", 0);
  s.hit_totals = OptionalNumber("HitTotals", 0);
  s.keep_cgi_args = RequiredNumber("KeepCGIArgs");
  s.request_filter = RequiredNumber("RequestFilter");
  s.x_head_req = OptionalNumber("XHeadReq", 1);
  s.cgi_pages = RequiredNumber("CGIPages");
  s.decompress = RequiredNumber("Decompress");
  s.dir_prefix = Required("DirPrefix");
  s.dir_suffix = Required("DirSuffix");
  // The list is required only for a positive count. An AliasesNum of 0 leaves aliases null, and
  // the two lists after it work alike.
  if (Present("AliasesNum")) {
    s.aliases_num = RequiredNumber("AliasesNum");
    if (s.aliases_num > 0) s.aliases = Required("Aliases");
  }
  if (Present("UserAliasesNum")) {
    s.user_aliases_num = RequiredNumber("UserAliasesNum");
    if (s.user_aliases_num > 0) s.user_aliases = Required("UserAliases");
  }
  if (Present("LocalDomainsNum")) {
    s.local_domains_num = RequiredNumber("LocalDomainsNum");
    if (s.local_domains_num > 0) s.local_domains = Required("LocalDomains");
  }
  s.usage_totals = OptionalNumber("UsageTotals", 0);
  s.usage_avg = OptionalNumber("UsageAvg", 0);
  s.top_pages = OptionalNumber("TopPages", 0);
  s.top_remote_pages = OptionalNumber("TopRemotePages", 0);
  // Table 3: names, converter and drill-down.
  s.site_name = Required("SiteName");
  s.name_base = Required("NameBase");
  if (*s.name_base == '\0') ExitWithError("Form Error\nMissing name base for output files\n");
  // Both environment checks precede the plain-name checks, so with PERL_HOME unset and a bad
  // NameBase the environment error is the one reported.
  if (OSGetEnv("PERL_HOME") == nullptr) ExitWithError("Environment Error\nMissing PERL_HOME\n");
  if (OSGetEnv("LOGVANE_HOME") == nullptr) {
    ExitWithError("Environment Error\nMissing Logvane_HOME\n");
  }
  // The published files and the converter are named by these: they must stay in their folders.
  RequirePlain("NameBase", s.name_base);
  // The key itself must be in the form, but its value may be empty and then gives the default.
  // ReportLayout below may be missing altogether.
  const char* converter = Required("ConverterApp");
  s.converter_app = *converter != '\0' ? converter : "publisher.cgi";
  RequirePlain("ConverterApp", s.converter_app);
  const char* layout = Value("ReportLayout");
  s.report_layout = layout != nullptr && *layout != '\0' ? layout : "comprehensive";
  // Tells no drill-down apart from a category given as 0.
  s.drill_category = -1;
  if ((s.drill_present = Present("Drill"))) {
    s.drill = SettingNumber(Value("Drill"));
    s.drill_category = RequiredNumber("DrillCategory");
    s.drill_subset = Required("DrillSubset");
  }
  s.visit_max_idle = static_cast<uint32_t>(RequiredNumber("VisitMaxIdle"));
  s.page_view_max_idle = static_cast<uint32_t>(RequiredNumber("PageViewMaxIdle"));
  // Table 4: path analysis, search engines and address resolution.
  s.path_analysis = OptionalNumber("PathAnalysis", 0);
  // Here -1 means not asked for, so that an explicit 0 in the form remains distinct.
  s.top_entry_pages = s.top_exit_pages = s.top_single_page_visits = s.top_paths = -1;
  s.top_path_segments = s.top_hubs = -1;
  // Tests the lowest bit only: 1 and 3 read the path keys, 2 does not.
  if (s.path_analysis & 1) {
    s.top_entry_pages = OptionalNumber("TopEntryPages", -1);
    s.top_exit_pages = OptionalNumber("TopExitPages", -1);
    s.top_single_page_visits = OptionalNumber("TopSinglePageVisits", -1);
    s.top_paths = OptionalNumber("TopPaths", -1);
    // Goes by the key, not its value: even a TopPaths of 0 makes TopPathSegments required.
    if (Present("TopPaths")) s.top_path_segments = RequiredNumber("TopPathSegments");
    s.path_stats = Present("PathStats");
    s.top_hubs = OptionalNumber("TopHubs", -1);
  }
  s.search_engine = OptionalNumber("SearchEngine", 0);
  s.top_keywords = s.top_search_engines = -1;
  s.top_se_keywords = 5;
  if (s.search_engine != 0) {
    s.top_keywords = OptionalNumber("TopKeywords", -1);
    s.top_search_engines = OptionalNumber("TopSearchEngines", -1);
    if (Present("TopSearchEngines")) s.top_se_keywords = OptionalNumber("TopSEKeywords", 5);
    s.search_engine_traffic = OptionalNumber("SearchEngineTraffic", 0);
  }
  s.resolve_ip = OptionalNumber("ResolveIP", 0);
  // Uses the drill number rather than the presence flag, so a Drill of "0" still reads these two
  // options.
  if (s.resolve_ip == 1 && s.drill == 0) {
    s.ip_connect = OptionalNumber("IPConnect", 0);
    s.ip_refresh = OptionalNumber("IPRefresh", 0);
  }
  // The drill title and, for a drill-down by status, the status counted.
  std::string title;
  if (!s.drill_present) {
    title = s.site_name;
  } else if (s.drill_category == 3) {
    // Skips two leading characters, so "*.de" is looked up as "de" and titled "Germany". The
    // length test keeps the pointer inside a shorter subset.
    title = AliasNet(strlen(s.drill_subset) >= 2 ? s.drill_subset + 2 : "");
  } else if (s.drill_category == 2) {
    title = *s.drill_subset != '\0' ? s.drill_subset + 1 : "";
  } else if (s.drill_category == 6) {
    title = std::string(s.drill_subset) + " (" + AliasStatus(s.drill_subset) + ")";
    s.drill_status = SettingNumber(s.drill_subset);
  } else {
    title = s.drill_subset;
  }
  // Cuts the title to the buffer: 511 characters and the closing null.
  snprintf(drill_title, sizeof drill_title, "%s", title.c_str());
}

// Frees only the lists marked as made; the others belong to the form. Pointers and marks are
// cleared in both cases, so a second call frees nothing again.
extern "C" void FreeSettingsPatterns(void) {
  AnalyzerSettings& s = gSettings;
  if (s.visitor_filter_made) free(s.visitor_filter);
  if (s.file_filter_made) free(s.file_filter);
  if (s.visitor_report_made) free(s.visitor_report);
  if (s.file_report_made) free(s.file_report);
  s.visitor_filter = s.file_filter = s.visitor_report = s.file_report = nullptr;
  s.visitor_filter_made = s.file_filter_made = s.visitor_report_made = s.file_report_made = 0;
}

// Points to a static buffer that the next ReadSettings overwrites; it is empty before the first.
extern "C" const char* GetDrillTitle(void) { return drill_title; }
