// Log entry accounting: corrupted, excluded or counted, and what a counted entry adds.
#include "logvane/report/accounting.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "logvane/common/llist.h"
#include "logvane/report/day_set.h"
#include "logvane/report/item_id.h"
#include "logvane/report/lmb.h"
#include "logvane/report/log_fields.h"
#include "logvane/report/log_formats.h"
#include "logvane/report/open_visits.h"
#include "logvane/report/records.h"
#include "logvane/report/search_engines.h"
#include "logvane/report/status_names.h"
#include "logvane/report/string_util.h"
#include "logvane/report/tables.h"
#include "logvane/report/url_tests.h"

namespace {

// Decides what one parsed log entry is (corrupted, excluded, an error, a redirect or a hit) and
// adds a hit to the run's tables and counters. LookUpFormatFields first works out where a format
// keeps its fields and what they allow; AccountEntry then takes that record with each entry. Its
// steps run in a fixed order: checks and filters return early, and the tables of requests,
// referrers and visitors are filled only once an entry has passed them. FileState carries the
// current day's records from one entry to the next.
enum ProxyClass { kNoClass, kFetched, kCached, kNotModified };

// Separate bits, so that one class can hold both a kind (page, CGI, other) and a place (remote,
// local) and be tested against the request filter with a mask.
constexpr uint32_t kPage = 1, kCGI = 2, kOther = 4, kRemote = 16, kLocal = 32;

// The position must not be negative; Text and Number check that before they call.
const LogField& Field(const LoaderFormat* format, int32_t position) {
  return format->fields[position];
}

// Null means that the format has no such field, which callers must tell apart from a field that is
// present but empty.
const char* Text(const ParsedLogEntry* entry, const FormatFields* f, int field) {
  return f->line[field] >= 0 ? Field(entry->loader->line, f->line[field]).text : nullptr;
}

int32_t Number(const ParsedLogEntry* entry, const FormatFields* f, int field, int32_t absent) {
  return f->line[field] >= 0 ? Field(entry->loader->line, f->line[field]).value : absent;
}

// Works in either direction, so an entry logged slightly out of order does not wrap round to a
// huge unsigned gap: 100 and 160 give 60 whichever comes first.
uint32_t Gap(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

// With cgi_pages set to 1, programs count as page views too, which affects visits' paths, page
// counts and usage times alike.
bool IsPageClass(uint32_t request_class) {
  uint32_t pages = gSettings.cgi_pages == 1 ? (kPage | kCGI) : kPage;
  return (request_class & pages) != 0;
}

// Answers the result code so that a filter can count the entry and leave in one statement.
int Exclude(LogInfo* file) {
  ++file->excluded;
  return ENTRY_EXCLUDED;
}

}  // namespace

extern "C" void LookUpFormatFields(const ParsedLogEntry* entry, FormatFields* f) {
  memset(f, 0, sizeof *f);
  // A negative position marks an absent field; the tests below and those in AccountEntry all rest
  // on that.
  for (int i = 0; i < LOG_FIELD_COUNT; ++i) f->line[i] = GetLogFieldIndex(i, entry);
  f->dd = GetDateFieldIndex(LF_DD, entry);
  f->mm = GetDateFieldIndex(LF_MM, entry);
  f->mon = GetDateFieldIndex(LF_MON, entry);
  f->yy = GetDateFieldIndex(LF_YY, entry);
  f->yyyy = GetDateFieldIndex(LF_YYYY, entry);
  f->hh = GetTimeFieldIndex(LF_HH, entry);
  f->min = GetTimeFieldIndex(LF_MIN, entry);
  f->sec = GetTimeFieldIndex(LF_SEC, entry);
  f->has_date_template = entry->loader != nullptr && entry->loader->date != nullptr;
  f->has_time_template = entry->loader != nullptr && entry->loader->time != nullptr;
  // A template must yield a day, a month in one of its two forms and a year in one of its two
  // forms. Without a template this stays false and the date field is read in its standard form.
  f->date_unusable = f->has_date_template &&
                     (f->dd < 0 || (f->mm < 0 && f->mon < 0) || (f->yy < 0 && f->yyyy < 0));
  f->time_unusable = f->has_time_template && (f->hh < 0 || f->min < 0 || f->sec < 0);
  bool usable_time = f->line[LF_TIME] >= 0 && !f->time_unusable;
  // A date field alone does not make an entry dated; a time is needed. A time without a usable
  // date is enough, because AccountEntry then takes the day from the last header.
  f->dated = f->line[LF_SYSDATE] >= 0 || usable_time || f->line[LF_SYS_TIME] >= 0;
  // Header lengths are used only in pairs, so a format that logs one direction alone contributes
  // none.
  f->client_headers = f->line[LF_C2P_HL] >= 0 && f->line[LF_P2C_HL] >= 0;
  f->remote_headers = f->line[LF_P2R_HL] >= 0 && f->line[LF_R2P_HL] >= 0;
  // Both statuses and both content lengths are needed to tell from the numbers alone whether an
  // answer was fetched or cached; otherwise step 18 falls back on the cache word or the one
  // status.
  f->full_proxy = f->line[LF_REMOTE_STATUS] >= 0 && f->line[LF_CLF_STATUS] >= 0 &&
                  f->line[LF_R2P_CL] >= 0 && f->line[LF_P2C_CL] >= 0;
  f->cache_word = f->line[LF_CH_STATUS] >= 0;
  f->transfer_bytes = gSettings.transfer_on && f->line[LF_CONTENT_LENGTH] >= 0;
}

extern "C" int AccountEntry(ParsedLogEntry* entry, const FormatFields* f, LogInfo* file,
                            FileState* state) {
  const AnalyzerSettings& s = gSettings;
  AnalyzerCounters& run = gCounters;
  Loader* loader = entry->loader;
  // 1. Day and time.
  int32_t day = -1;
  TimeParts parts = {-1, -1, -1, -1};
  int32_t seconds = -1;
  // An undated entry skips this block and keeps day and seconds at -1. It can still be a hit, but
  // the visitor, usage and byte steps are closed to it.
  if (f->dated) {
    // The combined date and time field wins over the system time, which wins over separate date
    // and time fields. Each way must fill entry->day_key as well, since the daily tables are keyed
    // by it.
    if (f->line[LF_SYSDATE] >= 0) {
      const char* text = Text(entry, f, LF_SYSDATE);
      day = GetSysDateStamp(text, entry->day_key);
      seconds = GetLogTime(text, &parts);
    } else if (f->line[LF_SYS_TIME] >= 0) {
      day = GetSysTime(static_cast<uint32_t>(Number(entry, f, LF_SYS_TIME, 0)), &parts,
                       entry->day_key);
      seconds = parts.seconds;
    } else {
      // A missing date field and a template that cannot give a full date are treated alike: the
      // day comes from the last header seen.
      if (f->line[LF_DATE] < 0 || f->date_unusable) {
        day = GetLastHeaderDate(entry->day_key);
      } else if (!f->has_date_template) {
        day = GetDateStamp(Text(entry, f, LF_DATE), entry->day_key);
      } else {
        day = ParseText(Text(entry, f, LF_DATE), loader->date)
                  ? GetCustomDateStamp(f->dd, f->mm, f->mon, f->yy, f->yyyy, loader->date->fields,
                                       entry->day_key)
                  : -1;
      }
      if (!f->has_time_template) {
        seconds = GetLogTime(Text(entry, f, LF_TIME), &parts);
      } else {
        seconds = ParseText(Text(entry, f, LF_TIME), loader->time)
                      ? GetCustomTimeStamp(f->hh, f->min, f->sec, loader->time->fields, &parts)
                      : -1;
      }
    }
    // Any part that could not be read makes the whole entry corrupted, before it is counted as
    // examined.
    if (day == -1 || seconds == -1 || parts.hour == -1) {
      ++file->corrupted;
      return ENTRY_CORRUPTED;
    }
  }
  // 2. Examined; the file's days; the period.
  ++run.examined;
  // For an undated entry this is -1 turned into the largest unsigned value, so every use of stamp
  // must stay behind f->dated.
  const uint32_t stamp = static_cast<uint32_t>(day);
  if (f->dated) {
    // The file's range is widened before the period is tested, so it also covers entries outside
    // the period. The run's range in step 15 covers hits only.
    if (stamp < file->first_day) file->first_day = stamp;
    if (stamp > file->last_day) file->last_day = stamp;
    if (stamp < s.start_date || stamp > s.end_date) return Exclude(file);
  }
  // 3. Status.
  const int32_t clf_status = Number(entry, f, LF_CLF_STATUS, -1);
  const int32_t remote_status = Number(entry, f, LF_REMOTE_STATUS, -1);
  // Only statuses the format really has are checked; an absent one reads as -1 and must not
  // condemn the entry. An entry rejected here has already been counted as examined.
  if ((f->line[LF_CLF_STATUS] >= 0 && !IsValidStatus(clf_status)) ||
      (f->line[LF_REMOTE_STATUS] >= 0 && !IsValidStatus(remote_status))) {
    ++file->corrupted;
    return ENTRY_CORRUPTED;
  }
  // 4. Transfer time.
  // A format without a transfer-time field says nothing of the time: it adds none, rather
  // than the 500 ms that stands for a logged 0.
  double transfer_time = 0;
  if (s.transfer_times && f->line[LF_XFER_TIME] >= 0) {
    int32_t taken = Number(entry, f, LF_XFER_TIME, 0);
    transfer_time = taken == 0 ? 500 : taken;
  }
  // 5. Errors and redirects.
  const bool drill_by_status = s.drill != 0 && s.drill_category == 6;
  bool error = false;
  if (IsErrorStatus(clf_status) || IsErrorStatus(remote_status)) {
    ++run.errors;
    ++file->errors;
    // Without a clf-status field the remote status is the one there is to name.
    const char* status_text = f->line[LF_CLF_STATUS] >= 0 ? Text(entry, f, LF_CLF_STATUS)
                                                           : Text(entry, f, LF_REMOTE_STATUS);
    HInstall(status_text, gTables.statuses);
    run.error_time += transfer_time;
    error = true;
    if (!drill_by_status) return ENTRY_ERROR;
  } else if (clf_status == 301 || clf_status == 302 || remote_status == 301 ||
             remote_status == 302) {
    ++file->redirected;
    run.redirected_time += transfer_time;
    return ENTRY_REDIRECTED;
  }
  // 6. Header and content lengths.
  const uint32_t p2r_hl = f->remote_headers ? static_cast<uint32_t>(Number(entry, f, LF_P2R_HL, 0)) : 0;
  const uint32_t r2p_hl = f->remote_headers ? static_cast<uint32_t>(Number(entry, f, LF_R2P_HL, 0)) : 0;
  const uint32_t c2p_hl = f->client_headers ? static_cast<uint32_t>(Number(entry, f, LF_C2P_HL, 0)) : 0;
  const uint32_t p2c_hl = f->client_headers ? static_cast<uint32_t>(Number(entry, f, LF_P2C_HL, 0)) : 0;
  const uint32_t p2r_cl = static_cast<uint32_t>(Number(entry, f, LF_P2R_CL, 0));
  // 7. Request and method.
  char request_text[2 * LOG_FIELD_TEXT_SIZE] = "";
  char method_text[LOG_FIELD_TEXT_SIZE] = "";
  bool has_request = false;
  const char* method = nullptr;
  // A full request line takes precedence over separate URI and method fields. An empty method
  // becomes null, which the later steps read as unknown.
  if (f->line[LF_REQUEST] >= 0) {
    GetRequestAndMethod(Text(entry, f, LF_REQUEST), request_text, method_text);
    has_request = true;
    if (method_text[0] != '\0') method = method_text;
  } else {
    if (f->line[LF_URI] >= 0) {
      GetRequest(Text(entry, f, LF_URI), request_text);
      has_request = true;
    }
    if (f->line[LF_METHOD] >= 0 && Text(entry, f, LF_METHOD)[0] != '\0') {
      method = Text(entry, f, LF_METHOD);
    }
  }
  // 8. HEAD.
  if (s.x_head_req == 1 && method != nullptr && stricmp(method, "HEAD") == 0) return Exclude(file);
  // 9. Master filter.
  if (s.master_filter != nullptr) {
    // An entry with neither a server address to test nor a request has no subject and passes the
    // master filter.
    const char* subject = nullptr;
    if (s.master_filter_numerical && f->line[LF_SERVER_ADDRESS] >= 0) {
      subject = Text(entry, f, LF_SERVER_ADDRESS);
    } else if (has_request) {
      subject = request_text;
    }
    if (subject != nullptr && !StrMatch(subject, s.master_filter)) return Exclude(file);
  }
  // 10. Visitor name.
  const char* auth_user = nullptr;
  if (f->line[LF_AUTH_USER] >= 0) {
    const char* user = Text(entry, f, LF_AUTH_USER);
    // With an authentication status field, only "Y" makes the user name count. Without one, any
    // name that is not empty and does not start with "-" is accepted.
    if (f->line[LF_AUTH_STATUS] >= 0) {
      const char* auth_status = Text(entry, f, LF_AUTH_STATUS);
      if (strcmp(auth_status, "Y") == 0 && strcmp(user, "-") != 0) auth_user = user;
    } else if (user[0] != '\0' && user[0] != '-') {
      auth_user = user;
    }
  }
  const char* client = Text(entry, f, LF_CLIENT);
  // Stays null when there is neither an accepted user nor a client field; the visitor filters and
  // step 17 are then skipped.
  const char* visitor_name = auth_user != nullptr ? auth_user : client;
  // 11. Filters on the request.
  const bool drill_by_domain = s.drill != 0 && s.drill_category == 0;
  char drill_domain[HOST_BUFFER_SIZE] = "";
  if (has_request) {
    // Only the client-side status is compared, so an entry that was an error through its remote
    // status alone is excluded here unless the two agree with the drill.
    if (drill_by_status && clf_status != s.drill_status) return Exclude(file);
    if (s.file_filter != nullptr) {
      if (!drill_by_domain) {
        int hit = IsMatch(request_text, s.file_filter, s.file_filter_case);
        // The all-but setting turns the filter round: at 1 it keeps only matching requests, at 0
        // it drops them.
        if ((s.file_filter_all_but == 1 && !hit) || (s.file_filter_all_but == 0 && hit)) {
          return Exclude(file);
        }
      } else {
        // In a domain drill the filter's pattern is not matched; its presence only switches the
        // test on, and the request's domain must equal the chosen subset.
        const char* domain = GetDomainName(request_text);
        if (domain == nullptr || stricmp(domain, s.drill_subset) != 0) return Exclude(file);
        // Kept for step 13, which uses this domain instead of deriving one again after the
        // request's name may have changed.
        snprintf(drill_domain, sizeof drill_domain, "%s", domain);
      }
    }
  }
  // 12. Filters on the visitor.
  if (visitor_name != nullptr) {
    // Without an accepted user the visitor's name is the client, so client cannot be null when
    // IsNumerical reads it.
    if (s.visitor_filter_x_unresolved != 0 && auth_user == nullptr && IsNumerical(client)) {
      return Exclude(file);
    }
    if (s.visitor_filter != nullptr) {
      int hit = IsMatch(visitor_name, s.visitor_filter, s.visitor_filter_case);
      if ((s.visitor_filter_all_but == 1 && !hit) || (s.visitor_filter_all_but == 0 && hit)) {
        return Exclude(file);
      }
    }
  }
  // 13. The request and its domain.
  RequestRecord* request = nullptr;
  RequestDomainRecord* request_domain = nullptr;
  uint32_t request_class = 0;
  if (has_request) {
    // The name is looked up as logged, before any suffix or query is added. A known request reuses
    // its stored class, which saves classifying it again.
    request = reinterpret_cast<RequestRecord*>(HLookUp(gTables.requests, request_text));
    if (request != nullptr) {
      ++request->item.count;
      request_class = request->request_class;
      // A 304 says only that the visitor's copy is still good, so it does not replace the status
      // of the last real answer.
      if (clf_status != 304) request->last_status = static_cast<uint32_t>(clf_status);
    } else {
      const char* arguments = nullptr;
      bool cgi;
      size_t path_length = strlen(request_text);
      const char* query = Text(entry, f, LF_QUERY);
      // A real query marks the request as a program whatever its name. With arguments kept,
      // "/find" and "q=a" become "/find?q=a", with arguments at the "?" and path_length still 5.
      if (query != nullptr && query[0] != '\0' && strcmp(query, "-") != 0) {
        cgi = true;
        if (s.keep_cgi_args != 0) {
          snprintf(request_text + path_length, sizeof request_text - path_length, "?%s", query);
          arguments = request_text + path_length;
        }
      } else {
        // A query field of "-" or nothing says only that there were no arguments: whether
        // the request is a program is decided from its name, as for formats without one.
        cgi = IsCGI(request_text, method, s.cgi_extensions, &arguments) != 0;
        // From here path_length covers only the part before the arguments, which the directory
        // test below needs.
        if (arguments != nullptr) path_length = static_cast<size_t>(arguments - request_text);
      }
      // A directory asked with arguments ("/?feed=rss", or a form posted to "/") is that
      // directory: named as it would be without them, so that no item is left with an empty
      // name and the directory's hits are not split. Kept arguments follow the suffix.
      if (cgi && (path_length == 0 || request_text[path_length - 1] == '/')) {
        // With arguments dropped, "/?feed=rss" is cut to "/" and is no longer a program, so
        // AddSuffix names it like any other directory.
        if (s.keep_cgi_args == 0 || arguments == nullptr) {
          request_text[path_length] = '\0';
          cgi = false;
        } else {
          // Built in a separate string because arguments points into request_text, which is
          // overwritten next. With the suffix "index.html", "/?feed=rss" becomes
          // "/index.html?feed=rss".
          std::string named = std::string(request_text, path_length) +
                              (s.dir_suffix != nullptr ? s.dir_suffix : "") + arguments;
          snprintf(request_text, sizeof request_text, "%s", named.c_str());
        }
      }
      if (!cgi) {
        AddSuffix(request_text, sizeof request_text, s.dir_suffix);
        request_class = IsHTML(request_text) ? kPage : kOther;
      } else {
        request_class = kCGI;
        // Cutting the arguments off makes all calls of one program share a single item.
        if (s.keep_cgi_args == 0 && arguments != nullptr) {
          request_text[arguments - request_text] = '\0';
        }
      }
      // The place is worked out only for kinds the request filter selects. Other requests carry
      // neither bit, and step 17 counts them as local because it tests for kRemote alone.
      if ((request_class & static_cast<uint32_t>(s.request_filter)) != 0) {
        request_class |= IsRemoteReq(request_text, s.local_domains, s.local_domains_num) ? kRemote
                                                                                          : kLocal;
      }
      // The final name can already be in the table even though the logged one was not: "/" is
      // stored with its suffix, so each later "/" comes through here again and SetReqID can meet
      // an item it has seen before.
      request = reinterpret_cast<RequestRecord*>(HInstall(request_text, gTables.requests));
      request->request_class = request_class;
      if (clf_status != 304) request->last_status = static_cast<uint32_t>(clf_status);
      SetReqID(&request->item);
    }
    const char* domain = drill_domain[0] != '\0' ? drill_domain : GetDomainName(request_text);
    if (domain == nullptr) {
      // This changes only the local copy of the class; the request's stored class was set above.
      domain = "local host";
      request_class |= kLocal;
    }
    request_domain =
        reinterpret_cast<RequestDomainRecord*>(HInstall(domain, gTables.request_domains));
    request_domain->last_class = request_class;
  }
  // 14. A hit.
  ++run.hits;
  ++file->hits;
  // 15. Days of hits, the running time, the hour.
  uint32_t now = 0;
  int hour = parts.hour;
  if (f->dated) {
    if (stamp < run.first_day) run.first_day = stamp;
    if (stamp > run.last_day) run.last_day = stamp;
    // The day's transfer record is fetched once per change of day and kept in state, so runs of
    // entries from one day need no lookup.
    if (stamp != state->previous_day) {
      state->previous_day = stamp;
      if (f->transfer_bytes) state->day_transfer = HInstall(entry->day_key, gTables.daily_transfer);
    }
    // Real days, so that a month or year end is one day like any other midnight.
    now = StampToDayNumber(stamp) * 86400u + static_cast<uint32_t>(seconds);
    // The hour indexes an array of 24, so a value outside it is left out.
    if (s.hourly_avg && hour >= 0 && hour < 24) ++run.hourly_hits[hour];
  }
  // 16. Referrer and search engine.
  ReferrerRecord* referrer = nullptr;
  SearchEngine* engine = nullptr;
  // Referrers are stored only when a report, the path analysis or the search-engine count needs
  // them.
  if (f->line[LF_REFERRER] >= 0 &&
      (s.top_referrers_present || s.path_analysis != 0 || s.search_engine != 0)) {
    const char* text = Text(entry, f, LF_REFERRER);
    if (text[0] == '\0' || text[0] == '-') {
      // Counted only when the item is already in the table; this step never creates it.
      if (HItem* none = HLookUp(gTables.referrers, "No Referrer")) ++none->count;
    } else {
      const int32_t before = gTables.referrers->count;
      referrer = reinterpret_cast<ReferrerRecord*>(HInstall(text, gTables.referrers));
      // HInstall answers old and new items alike, so growth of the table's count is what shows a
      // new one. The visitor step below uses the same test.
      const bool fresh = gTables.referrers->count != before;
      if (fresh) {
        referrer->own_site =
            IsOwnReferrer(text, s.x_referrers, s.real_domain_name, s.dir_prefix, nullptr);
        SetReqID(&referrer->item);
      }
      if (s.search_engine != 0 && gTables.search_engines != nullptr) {
        const char* host = GetFullHostName(text);
        Node* node = host != nullptr ? GetNamedSearchEngineNode(gTables.search_engines, host)
                                     : nullptr;
        if (node != nullptr) {
          engine = static_cast<SearchEngine*>(node->data);
          ++node->value;
          ++engine->referrals;
          if (error) ++engine->errors;
          const char* arguments = nullptr;
          // Called for the position of the arguments in the referrer's address; there is no method
          // to pass.
          if (IsCGI(text, nullptr, s.cgi_extensions, &arguments) && arguments != nullptr) {
            char words[2048];
            const char* query = *arguments == '?' ? arguments + 1 : arguments;
            if (GetSearchEngineKeywords(words, sizeof words, query, engine) != nullptr) {
              UpdateSearchEngineKeywordsHTab(engine->keywords, ParseSearchEngineKeywords(words));
            }
          }
        }
      }
    }
  }
  // 17. The visitor.
  VisitorRecord* visitor = nullptr;
  if (visitor_name != nullptr && f->dated) {
    int32_t before = gTables.visitors->count;
    visitor = reinterpret_cast<VisitorRecord*>(HInstall(visitor_name, gTables.visitors));
    const bool fresh = gTables.visitors->count != before;
    // Stays null when paths are not analysed, and every path step below tests it.
    PathNode** path_node = s.path_analysis != 0 && gTables.path_tree != nullptr
                               ? VisitorPathNode(gTables.visitors, visitor)
                               : nullptr;
    if (fresh) {
      // Mostly the client is the visitor's name: the host then shares the table's copy.
      if (client != nullptr && client == visitor_name) {
        SetVisitorHost(visitor, visitor->item.name, 1);
      } else {
        SetVisitorHost(visitor, StrDup(client != nullptr ? client : ""), 0);
      }
      if (path_node != nullptr) *path_node = &gTables.path_tree->root;
      // A starting value, used for pages that cannot be timed until the visitor's own page views
      // give an average.
      visitor->average_page_view_seconds = 30;
    }
    if (engine != nullptr) visitor->from_search_engine = 1;
    // The day's counts are kept once for all visitors; each visitor keeps only which days it
    // was seen on, which is what the number of visitors of a day needs.
    if (state->day_counts == nullptr || state->day_counts_stamp != stamp) {
      state->day_counts =
          reinterpret_cast<DayCountRecord*>(HInstall(entry->day_key, gTables.day_counts));
      state->day_counts->stamp = stamp;
      state->day_counts_stamp = stamp;
    }
    DayCountRecord* today = state->day_counts;
    // Most repeat entries fall on the last day already recorded, and this test spares them the
    // search in DaySetAdd.
    if (DaySetLast(visitor->days) != stamp) {
      // Only a new visitor's first day opens a visit here. A known visitor's day is merely
      // recorded, and new_visit decides about the visit, so one that runs past midnight is counted
      // once.
      if (DaySetAdd(&visitor->days, stamp) && fresh) {
        ++today->visits;
        ++visitor->total_visits;
      }
    }
    // A new visit closes the previous visit's path before this entry's page is stepped into
    // it: otherwise the first page of each later visit would end the previous visit's path.
    const bool new_visit = !fresh && Gap(now, visitor->last_time) >= s.visit_max_idle * 60u;
    if (new_visit && visitor->last_request != nullptr && path_node != nullptr &&
        *path_node != nullptr && *path_node != &gTables.path_tree->root) {
      SetLMBNodeID(gTables.path_tree, *path_node);
      *path_node = &gTables.path_tree->root;
    }
    if (request != nullptr) {
      if ((request_class & kRemote) == 0) {
        ++today->local_hits;
        run.local_request = 1;
      } else {
        ++today->remote_hits;
        run.remote_request = 1;
      }
      if (IsPageClass(request_class)) {
        ++today->page_views;
        ++visitor->page_views;
        // An error page joins the path only for a client status from 400 to 499, and only when the
        // lowest bit of path_analysis asks for it.
        bool steps = !error || (clf_status >= 400 && clf_status <= 499 && (s.path_analysis & 1));
        if (path_node != nullptr && steps && *path_node != nullptr) {
          *path_node = InstallLMBNode(gTables.path_tree, *path_node, request->req_id, request);
        }
      }
    }
    if (new_visit) {
      ++today->visits;
      ++visitor->total_visits;
      if (visitor->last_request != nullptr) {
        // The last page of the old visit has no following page to time it, so it is charged the
        // visitor's average. Request, domain and visitor all get the same amount to keep their
        // totals in step.
        const uint32_t average = visitor->average_page_view_seconds;
        visitor->last_request->usage_seconds += average;
        // Clearing this stops step 19 from charging the idle time between the two visits to the
        // old page.
        visitor->last_request = nullptr;
        if (visitor->last_domain != nullptr) {
          visitor->last_domain->usage_seconds += average;
          // Must come before last_domain is cleared, as it names the domain whose open visit ends.
          OpenVisitsRemove(visitor, visitor->last_domain);
          visitor->last_domain = nullptr;
        }
        visitor->usage_seconds += average;
      }
    }
    visitor->last_time = now;
    if (s.visitor_report != nullptr && request != nullptr && gTables.chosen_visitor_requests &&
        IsMatch(visitor_name, s.visitor_report, s.visitor_report_case)) {
      HInstall(request->item.name, gTables.chosen_visitor_requests);
    }
  }
  // 20. User agent: for every counted entry, once its request is accounted.
  auto count_agent = [&]() {
    // Answers ENTRY_HIT, so that each way out below counts the agent exactly once by returning
    // this call.
    if (f->line[LF_USER_AGENT] >= 0 && (s.browsers || s.platforms)) {
      const char* agent = Text(entry, f, LF_USER_AGENT);
      if (agent[0] != '\0' && agent[0] != '-') HInstall(agent, gTables.user_agents);
    }
    return ENTRY_HIT;
  };
  if (request == nullptr) return count_agent();
  // 18. Proxy class.
  ProxyClass proxy = kNoClass;
  // At most one of these is filled for the class chosen; a zero in cached_bytes can still be
  // replaced by an estimate in step 19.
  uint32_t fetched_bytes = 0, cached_bytes = 0;
  const bool has_length = f->line[LF_CONTENT_LENGTH] >= 0;
  const uint32_t content_length = static_cast<uint32_t>(Number(entry, f, LF_CONTENT_LENGTH, 0));
  if (f->full_proxy) {
    fetched_bytes = static_cast<uint32_t>(Number(entry, f, LF_R2P_CL, 0));
    cached_bytes = static_cast<uint32_t>(Number(entry, f, LF_P2C_CL, 0));
    // The remote status decides first: a 2xx there means the content was fetched. A pair of
    // statuses that fits no branch keeps kNoClass and adds no transfer figures.
    if (remote_status >= 200 && remote_status <= 299) {
      proxy = kFetched;
      if (fetched_bytes > request->largest_fetched_bytes) request->largest_fetched_bytes = fetched_bytes;
    } else if (clf_status == 200 && remote_status == 304 && cached_bytes != 0) {
      proxy = kCached;
    } else if (clf_status == 200 && remote_status == 0 && cached_bytes != 0) {
      proxy = kCached;
    } else if (clf_status == 200 && remote_status == 304 && cached_bytes == 0) {
      // With no content length to go by, equal header lengths on both sides are read as a
      // passed-on "not modified", and different ones as an answer from the cache.
      proxy = p2c_hl == r2p_hl ? kNotModified : kCached;
    } else if (remote_status == 0 && (clf_status == 200 || clf_status == 304) && cached_bytes == 0) {
      proxy = kNotModified;
    }
  } else if (f->cache_word) {
    uint32_t word = GetCacheStatus(Text(entry, f, LF_CH_STATUS));
    if (word == 2 || word == 255 || word == 4) {
      proxy = kCached;
      if (has_length) cached_bytes = content_length;
    } else if (word == 65280 || word == 512 || word == 1024 || word == 2048) {
      // The client's 304 overrides a word from the fetched group, since no content was sent on.
      if (clf_status == 304) {
        proxy = kNotModified;
      } else {
        proxy = kFetched;
        if (has_length) fetched_bytes = content_length;
        if (fetched_bytes > request->largest_fetched_bytes) request->largest_fetched_bytes = fetched_bytes;
      }
    }
  } else if (clf_status == 304) {
    proxy = kNotModified;
    if (has_length) cached_bytes = content_length;
  } else {
    // Without any cache information, everything but a 304 counts as fetched.
    proxy = kFetched;
    if (has_length) fetched_bytes = content_length;
    if (fetched_bytes > request->largest_fetched_bytes) request->largest_fetched_bytes = fetched_bytes;
  }
  // The request's largest fetched size is already updated at this point, but an undated entry adds
  // nothing to usage times or byte totals.
  if (!f->dated) return count_agent();
  // 19. Usage and bytes.
  if (IsPageClass(request_class) && visitor != nullptr) {
    if (visitor->last_request != nullptr) {
      // A page's time is known only when the next one is asked for, so the gap goes to the
      // previous page: views at 1000 and 1045 give the first 45 seconds. A gap at or over the
      // limit is replaced by the average.
      uint32_t page_time = Gap(now, visitor->last_page_view_time);
      if (page_time >= s.page_view_max_idle) page_time = visitor->average_page_view_seconds;
      visitor->usage_seconds += page_time;
      visitor->last_request->usage_seconds += page_time;
      if (visitor->last_domain != nullptr) visitor->last_domain->usage_seconds += page_time;
      // Guards the division. Step 17 has already counted the present page, so 90 seconds over 3
      // views give an average of 30.
      if (visitor->page_views != 0) {
        visitor->average_page_view_seconds = visitor->usage_seconds / visitor->page_views;
      }
    }
    visitor->last_request = request;
    visitor->last_page_view_time = now;
    // Moving within one domain leaves its open visit as it is. After a new visit last_domain is
    // null, so the visit's first page is registered even in the same domain.
    if (request_domain != visitor->last_domain) {
      OpenVisitsUpdate(visitor, now, s.visit_max_idle * 60u, request_domain);
      visitor->last_domain = request_domain;
    }
  }
  DayTransfer* day_record = reinterpret_cast<DayTransfer*>(state->day_transfer);
  const bool hourly = s.hourly_transfer != 0 && hour >= 0 && hour < 24;
  switch (proxy) {
    case kFetched:
      ++request->fetched;
      // The request's own bytes are added whatever the transfer setting; visitor, day and hour
      // follow f->transfer_bytes.
      request->fetched_bytes += fetched_bytes;
      run.fetched_time += transfer_time;
      if (f->transfer_bytes) {
        if (visitor != nullptr) visitor->fetched_bytes += fetched_bytes;
        if (day_record != nullptr) day_record->fetched_bytes += fetched_bytes;
        if (hourly) run.hourly_fetched_bytes[hour] += fetched_bytes;
      }
      break;
    case kCached:
      ++request->cached;
      // A cached answer logged without a length is taken to be as large as the largest fetch seen
      // for this request: after a fetch of 5000 bytes it counts as 5000.
      if (cached_bytes == 0) cached_bytes = request->largest_fetched_bytes;
      if (f->full_proxy) request->cached_bytes += cached_bytes;
      run.cached_time += transfer_time;
      if (f->transfer_bytes) {
        if (day_record != nullptr) day_record->cached_bytes += cached_bytes;
        if (hourly) run.hourly_cached_bytes[hour] += cached_bytes;
      }
      break;
    case kNotModified:
      ++request->not_modified;
      run.not_modified_time += transfer_time;
      break;
    case kNoClass:
      break;
  }
  request->header_bytes_in += p2r_hl + r2p_hl + p2r_cl;
  request->header_bytes_out += c2p_hl + p2c_hl + p2r_cl;
  // Matches the stored name, with any suffix or kept arguments, and not the text as logged.
  if (s.file_report != nullptr && visitor != nullptr && gTables.chosen_file_visitors &&
      IsMatch(request->item.name, s.file_report, s.file_report_case)) {
    HInstall(visitor_name, gTables.chosen_file_visitors);
  }
  return count_agent();
}
