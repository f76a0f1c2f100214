// Test helpers of the analyzer: folders, settings forms, seeded logs and the resolver double.
#include "logvane/report/test_env.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <string.h>

#include <fstream>
#include <random>

#include "logvane/common/test_support.h"
#include "logvane/report/analyzer.h"
#include "logvane/report/item_id.h"
#include "logvane/report/lmb.h"
#include "logvane/report/log_formats.h"
#include "logvane/report/log_input.h"
#include "logvane/report/run_files.h"
#include "logvane/report/search_engines.h"
#include "logvane/report/settings.h"
#include "logvane/report/table_size.h"
#include "logvane/report/tables.h"

namespace lvtest {

// Sets up everything an analyzer run needs inside a test process and takes it down again.
// AnalyzerEnv makes the folders and points the environment at them; settings maps become form
// files there, and GenerateLog's lines become log files through WriteLog. StartRun then fills the
// run-wide globals from these files, so the env must exist and its config files must be written
// before it is called. EndRun releases and resets those globals, which lets the next test in the
// same process start afresh.
std::string FormEncode(const std::string& value) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    // c is unsigned, as isalnum needs for bytes above 127, and the shift below then stays within 0
    // to 15.
    if (isalnum(c) || c == '.' || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      // A newline, 10, becomes %0A: 10 >> 4 is 0 and 10 & 15 is 10, the digit A. Lists such as
      // LogFiles rely on this.
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// Keys are written as they are, only values are encoded, so a key must not hold '&', '=' or other
// special characters. The map makes the order alphabetical, whatever order the settings were added
// in.
void WriteSettingsForm(const std::string& path, const Settings& settings) {
  std::string text;
  for (const auto& pair : settings) {
    if (!text.empty()) text += '&';
    text += pair.first + "=" + FormEncode(pair.second);
  }
  std::ofstream(path, std::ios::binary) << text;
}

// log_count is not worked out from log_files; the caller keeps the two in step. The dates run from
// 0 to 4000000000, which takes in the generator's default start of 1765929600.
Settings DefaultSettings(const std::string& log_files, int log_count) {
  return Settings{{"LogFilesNum", std::to_string(log_count)},
                  {"LogFiles", log_files},
                  {"CGIExtensions", ".cgi\n.pl\n"},
                  {"LogNames", "test logs"},
                  {"StartDate", "0"},
                  {"EndDate", "4000000000"},
                  {"HourlyAvg", "1"},
                  {"DailyAvg", "1"},
                  {"DailyTotals", "1"},
                  {"PeriodTotals", "1"},
                  {"HourlyTransfer", "1"},
                  {"DailyTransfer", "1"},
                  {"DailyTransferAvg", "1"},
                  {"KeepCGIArgs", "0"},
                  {"RequestFilter", "7"},
                  {"CGIPages", "0"},
                  {"Decompress", "1"},
                  {"DirPrefix", ""},
                  {"DirSuffix", "index.html"},
                  {"SiteName", "www.site.example"},
                  {"NameBase", "report"},
                  {"ConverterApp", "convert.cgi"},
                  {"VisitMaxIdle", "30"},
                  {"PageViewMaxIdle", "300"}};
}

Settings AllSectionsSettings(const std::string& log_files, int log_count) {
  Settings settings = DefaultSettings(log_files, log_count);
  const Settings more = {
      {"TopVisitorList", "1"},  {"TopVisitors", "5"},       {"TopVisitorHits", "1"},
      {"TopFileList", "1"},     {"TopFiles", "10"},         {"TopFileHits", "1"},
      {"TopRemoteFileList", "1"}, {"TopRemoteFiles", "5"},  {"TopRemoteFileHits", "1"},
      {"TopRemoteDomainList", "1"}, {"TopRemoteDomains", "5"}, {"TopRemoteDomainHits", "1"},
      {"TopCompanies", "5"},    {"TopCountries", "5"},      {"VisitorTransferTotals", "1"},
      {"TopVisitorTransfers", "5"}, {"TransferTotals", "1"}, {"TransferTimes", "1"},
      {"ProxyCache", "1"},      {"HitTotals", "1"},         {"UsageTotals", "1"},
      {"UsageAvg", "1"},        {"PathAnalysis", "1"},      {"TopEntryPages", "5"},
      {"TopExitPages", "5"},    {"TopSinglePageVisits", "5"}, {"TopPaths", "5"},
      {"TopPathSegments", "2"}, {"PathStats", "1"},         {"TopHubs", "5"},
      {"SearchEngine", "1"},    {"TopKeywords", "5"},       {"TopSearchEngines", "5"},
      {"TopSEKeywords", "3"},   {"SearchEngineTraffic", "1"}, {"TopReferrers", "10"},
      {"XOwnReferrer", "1"},    {"XReferrers", "www.site.example\n"}, {"Browsers", "1"},
      {"Platforms", "1"},       {"VisitorReport", "10.0.0.1"}, {"VisitorReportNum", "1"},
      {"VisitorReportCase", "0"}, {"VisitorReportMatch", "0"}, {"FileReport", "*.gif"},
      {"FileReportNum", "1"},   {"FileReportCase", "0"},    {"FileReportMatch", "0"}};
  // Assigning through the index replaces a value that DefaultSettings has set, where insert would
  // keep the old one.
  for (const auto& pair : more) settings[pair.first] = pair.second;
  return settings;
}

namespace {

// Indexed by tm_mon, which counts from 0. A fixed table keeps the names English in any locale.
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Each index is equally likely, so an item repeated in the array comes up more often: "-" fills
// four of the six places in kUsers. The array's length is deduced, so lists can grow without a
// count to update, but that changes the logs a seed gives.
template <typename T, size_t N>
const T& Pick(std::mt19937& random, const T (&items)[N]) {
  return items[std::uniform_int_distribution<size_t>(0, N - 1)(random)];
}

}  // namespace

// Walks a clock forward from options.start and writes one request per step in the format of
// options.kind. All randomness comes from one generator seeded by options.seed, so adding,
// removing or moving a draw changes everything after it. A W3C log has four header lines on top of
// options.lines.
std::vector<std::string> GenerateLog(const GeneratorOptions& options) {
  static const char* const kClients[] = {
      "10.0.0.1", "10.0.0.2", "192.168.1.20", "172.16.5.4", "host1.net.example",
      "dial7.isp.example.uk", "proxy.corp.example.de", "10.1.2.3", "crawler.look.example"};
  static const char* const kUsers[] = {"-", "-", "-", "alice", "-", "bob"};
  static const char* const kSimplePaths[] = {"/index.html", "/docs/a.html", "/docs/b.html",
                                             "/img/logo.gif", "/img/bar.gif", "/news.html",
                                             "/about/team.html", "/img/photo%20one.gif"};
  static const char* const kPaths[] = {"/index.html",      "/docs/",          "/docs/a.html",
                                       "/cgi-bin/find.pl?q=x", "/cgi-bin/status", "/img/logo.gif",
                                       "/news.html",       "/style.css",      "/a+b.html"};
  // Repeats act as weights: 200 takes five of the nine places here and four of nine in kStatus.
  static const int kSimpleStatus[] = {200, 200, 200, 200, 304, 404, 302, 200, 500};
  static const int kStatus[] = {200, 200, 200, 304, 404, 302, 200, 301, 403};
  static const char* const kReferrers[] = {
      "-", "-", "http://www.site.example/index.html",
      "http://www.seekwide.example/search?q=cheap+flights&hl=en",
      "http://findall.example/cgi-bin/query?p=the+moon+and+back", "http://blog.example/post?id=3",
      "http://www.site.example/docs/a.html"};
  static const char* const kAgents[] = {
      "Mozilla/4.0 (compatible; MSIE 4.01; Windows 95)", "Mozilla/3.01Gold (X11; I; Linux)",
      "Lynx/2.8.3 libwww-FM/2.14", "Mozilla/5.0 (compatible; LookBot/1.0)", "-"};
  static const char* const kCacheWords[] = {"TCP_HIT", "INET", "CACHE", "REFRESHED", "-"};
  std::mt19937 random(options.seed);
  std::vector<std::string> lines;
  int64_t now = options.start;
  char buffer[4096];
  if (options.kind == LogKind::kW3C) {
    time_t t = static_cast<time_t>(now);
    // UTC keeps the log independent of the machine's time zone and agrees with the +0000 written
    // in the other formats.
    struct tm when;
    gmtime_r(&t, &when);
    lines.push_back("#Software: Test Server 1.0\n");
    lines.push_back("#Version: 1.0\n");
    snprintf(buffer, sizeof buffer, "#Date: %04d-%02d-%02d %02d:%02d:%02d\n", when.tm_year + 1900,
             when.tm_mon + 1, when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
    lines.push_back(buffer);
    // These 13 names must stay in the order of the columns that the kW3C case prints.
    lines.push_back(
        "#Fields: date time c-ip cs-username cs-method cs-uri-stem cs-uri-query sc-status "
        "sc-bytes cs-bytes time-taken cs(User-Agent) cs(Referer)\n");
  }
  for (int i = 0; i < options.lines; ++i) {
    // The step may be 0, so neighbouring lines can share a second, but time never goes back.
    now += std::uniform_int_distribution<int>(0, options.max_step)(random);
    time_t t = static_cast<time_t>(now);
    struct tm when;
    gmtime_r(&t, &when);
    const char* client = Pick(random, kClients);
    const char* user = Pick(random, kUsers);
    const char* path = options.simple ? Pick(random, kSimplePaths) : Pick(random, kPaths);
    char numbered_client[32];
    char numbered_path[64];
    if (options.clients > 0) {
      int n = std::uniform_int_distribution<int>(0, options.clients - 1)(random);
      snprintf(numbered_client, sizeof numbered_client, "10.%d.%d.%d", n >> 16, (n >> 8) & 255,
               n & 255);
      client = numbered_client;
    }
    // The number alone decides the path, so a page keeps its section and type throughout the log:
    // 84 gives /section4/page84.gif, since 84 divides by 3, and 85 gives /section5/page85.html.
    if (options.pages > 0) {
      int n = std::uniform_int_distribution<int>(0, options.pages - 1)(random);
      snprintf(numbered_path, sizeof numbered_path, "/section%d/page%d.%s", n % 40, n,
               n % 3 == 0 ? "gif" : "html");
      path = numbered_path;
    }
    int status = options.simple ? Pick(random, kSimpleStatus) : Pick(random, kStatus);
    const char* method = "GET";
    // One line in twenty is a HEAD and one a POST on average. A simple log skips this draw, so it
    // parts from a full log of the same seed here.
    if (!options.simple) {
      int m = std::uniform_int_distribution<int>(0, 19)(random);
      if (m == 0) method = "HEAD";
      if (m == 1) method = "POST";
    }
    int bytes = std::uniform_int_distribution<int>(100, 50000)(random);
    // A 304 carries no body, so its size is a dash; the W3C case writes 0 instead.
    std::string size = status == 304 ? std::string("-") : std::to_string(bytes);
    char date[64];
    snprintf(date, sizeof date, "%02d/%s/%04d:%02d:%02d:%02d +0000", when.tm_mday,
             kMonths[when.tm_mon], when.tm_year + 1900, when.tm_hour, when.tm_min, when.tm_sec);
    // Every random draw in a fixed order: argument lists are evaluated in an order that
    // differs between compilers, and the same seed must give the same log everywhere.
    const char* referrer = Pick(random, kReferrers);
    // Drawn for every kind, even those that print none of it. Logs of different kinds with the
    // same options therefore hold the same requests at the same times.
    const char* agent_text = Pick(random, kAgents);
    const int cached_draw = std::uniform_int_distribution<int>(0, 1)(random);
    const char* cache_word = Pick(random, kCacheWords);
    const int proxy_time = std::uniform_int_distribution<int>(0, 3000)(random);
    const int w3c_time = std::uniform_int_distribution<int>(0, 2000)(random);
    switch (options.kind) {
      case LogKind::kCommon:
        snprintf(buffer, sizeof buffer, "%s - %s [%s] \"%s %s HTTP/1.0\" %d %s\n", client, user,
                 date, method, path, status, size.c_str());
        break;
      case LogKind::kCombined:
        snprintf(buffer, sizeof buffer, "%s - %s [%s] \"%s %s HTTP/1.0\" %d %s \"%s\" \"%s\"\n",
                 client, user, date, method, path, status, size.c_str(), referrer, agent_text);
        break;
      case LogKind::kProxy: {
        // The remote answer follows the client's for 304 and for errors; anything else, a 302 for
        // example, becomes 200. Only a remote 200 has fetched bytes, while the cached bytes depend
        // on a draw of their own.
        int remote = status == 304 ? 304 : (status >= 400 ? status : 200);
        int fetched = remote == 200 ? bytes : 0;
        int cached = cached_draw ? bytes : 0;
        snprintf(buffer, sizeof buffer,
                 "%s - %s [%s] \"%s http://remote.example%s HTTP/1.0\" %d %s %d %d %d %d %d %d "
                 "%d %s %d\n",
                 client, user, date, method, path, status, size.c_str(), remote, fetched, cached,
                 150, 200, 160, 200, cache_word, proxy_time);
        break;
      }
      case LogKind::kW3C: {
        // Splits at the first question mark: "/cgi-bin/find.pl?q=x" gives the stem
        // "/cgi-bin/find.pl" and the query "q=x". A path without one keeps the dash as its query.
        std::string stem = path;
        std::string query = "-";
        size_t question = stem.find('?');
        if (question != std::string::npos) {
          // The query is copied out before the stem is cut, which would drop it.
          query = stem.substr(question + 1);
          stem.resize(question);
        }
        std::string agent = agent_text;
        // Blanks separate the columns, so one inside the agent would shift the referrer that
        // follows.
        for (char& c : agent) {
          if (c == ' ') c = '+';
        }
        // The string made from bytes lives until the whole call ends, so its c_str() is still
        // valid while snprintf reads it.
        snprintf(buffer, sizeof buffer,
                 "%04d-%02d-%02d %02d:%02d:%02d %s %s %s %s %s %d %s %d %d %s %s\n",
                 when.tm_year + 1900, when.tm_mon + 1, when.tm_mday, when.tm_hour, when.tm_min,
                 when.tm_sec, client, user, method, stem.c_str(), query.c_str(), status,
                 status == 304 ? "0" : std::to_string(bytes).c_str(), 300, w3c_time, agent.c_str(),
                 referrer);
        break;
      }
    }
    lines.push_back(buffer);
  }
  return lines;
}

// Folders are made from the top down, as mkdir creates only the last part of a path. The
// environment belongs to the whole process, so the env made last decides where a run reads and
// writes.
AnalyzerEnv::AnalyzerEnv() : root_(MakeTempFolder()) {
  mkdir((root_ + "/out").c_str(), 0755);
  mkdir((root_ + "/out/tmp").c_str(), 0755);
  mkdir((root_ + "/home").c_str(), 0755);
  mkdir((root_ + "/home/config").c_str(), 0755);
  mkdir((root_ + "/home/cgi").c_str(), 0755);
  setenv("LOGVANE_OUT", out().c_str(), 1);
  setenv("LOGVANE_HOME", home().c_str(), 1);
  setenv("PERL_HOME", "/usr/bin/", 1);
  setenv("STAND_ALONE", "1", 1);
  // Values left over from the shell that started the tests must not reach a run.
  unsetenv("COMPRESS_HOME");
  unsetenv("LOGVANE_MASTERFILTER");
  unsetenv("PLATFORM");
}

// Takes every file written under the root along, so a test has to read its results before the env
// goes.
AnalyzerEnv::~AnalyzerEnv() { RemoveTree(root_); }

// LOGVANE_REPORT_CONFIG is a folder path fixed when the tests are built. A config written earlier
// under one of these three names is replaced, so a test's own version has to be written
// afterwards.
void AnalyzerEnv::InstallShippedConfig() const {
  for (const char* name : {"LogFormats.conf", "SearchEngines.conf", "MemAlloc.conf"}) {
    WriteConfig(name, ReadFile(std::string(LOGVANE_REPORT_CONFIG) + "/" + name));
  }
}

// Replaces the whole file, so a second call with the same name leaves nothing of the first text.
void AnalyzerEnv::WriteConfig(const std::string& name, const std::string& text) const {
  std::ofstream(home() + "config/" + name, std::ios::binary) << text;
}

// The lines are joined as they are; each must bring its own newline, as those of GenerateLog do.
std::string AnalyzerEnv::WriteLog(const std::string& name,
                                  const std::vector<std::string>& lines) const {
  std::string text;
  for (const std::string& line : lines) text += line;
  return WriteFile(name, text);
}

// name may lead into a subfolder only when that exists already, since no folder is made here.
std::string AnalyzerEnv::WriteFile(const std::string& name, const std::string& text) const {
  std::string path = root_ + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

void AnalyzerEnv::WriteSettings(const std::string& name, const Settings& settings) const {
  WriteSettingsForm(tmp() + name, settings);
}

// The double is a shell script with mode, status and the root pasted into its text. Mode and root
// stand between single quotes there, so neither may contain one. A mode the script does not know
// writes no .rip file but still records the arguments and exits with status.
void AnalyzerEnv::InstallResolver(const std::string& mode, int status) const {
  std::string script =
      "#!/bin/sh\n"
      "# Double of the batch resolver: reads the .ip file, answers by mode.\n"
      "printf '%s %s\\n' \"$1\" \"$2\" > '" + root_ + "/lvip.args'\n"
      "ip=\"$1\"\n"
      "rip=\"${ip%.*}.rip\"\n"
      "mode='" + mode + "'\n"
      "case \"$mode\" in\n"
      "  resolve|resolve-rename)\n"
      "    awk -F '\\t' '{ printf \"%s\\t%s\\thost-%s.example\\n\", $1, $2, $2 }' \"$ip\" > \"$rip\" ;;\n"
      "  corrupt)\n"
      "    printf '999\\t10.9.9.9\\tfar.example\\n' > \"$rip\" ;;\n"
      "  empty)\n"
      "    : > \"$rip\" ;;\n"
      "esac\n"
      "[ \"$mode\" = resolve-rename ] && mv \"$rip\" \"$ip\"\n"
      "exit " + std::to_string(status) + "\n";
  std::string path = home() + "cgi/lvip.cgi";
  std::ofstream(path, std::ios::binary) << script;
  // A file made by ofstream is not executable, and the stream has already closed it at the end of
  // the statement above.
  chmod(path.c_str(), 0755);
}

// The names come in the folder's own order, so a caller that compares lists should sort them
// first. A folder that can't be opened gives an empty list.
std::vector<std::string> AnalyzerEnv::TmpFiles() const {
  std::vector<std::string> names;
  if (DIR* dir = opendir(tmp().c_str())) {
    while (struct dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  return names;
}

void StartRun(const AnalyzerEnv& env, const Settings& settings) {
  // The base comes before the run log, whose name is made from it: base "run" with ".log" is the
  // run.log that RunLogText reads.
  StoreTmpBase("run");
  gRunLog = LVCreateTmpFile(".log");
  // Defaults go in first because the file changes only the sizes it names, and a missing file
  // changes none. The buffer, the tables and the path tree below all take their sizes from here.
  SetDefaultTableSizes(&gSizes);
  _GetTableSizesFromFile("MemAlloc.conf", &gSizes);
  InitFileBuffer(gSizes.file_buffer);
  InitHashTables();
  // The tree gets about a quarter of the requests' size: the default 6199 asks GetPrime for 1549.
  gTables.path_tree = NewLMB(GetPrime(gSizes.requests / 4), gSizes.item_pool);
  InitArrays();
  NewLoaderList();
  struct stat info;
  // An env without this file runs without building a search engine list, so tests that don't need
  // one can leave it out.
  if (stat((env.home() + "config/SearchEngines.conf").c_str(), &info) == 0) {
    gTables.search_engines = BuildSearchEnginesLList("SearchEngines.conf");
  }
  // The form has to be on disk before GetSettings loads it by the same name into the settings
  // table, from which ReadSettings then fills gSettings.
  env.WriteSettings("run", settings);
  GetSettings("run", gTables.settings);
  ReadSettings(gTables.settings);
  // Needs path_analysis from the settings just read, and must come before the first visitor is
  // counted.
  FitVisitorTable(gSettings.path_analysis);
  GetLogFormats();
}

// Undoes StartRun and what the phases left in the globals. Files stay where they are until the env
// itself goes.
void EndRun() {
  // A test may have closed the log itself; it must then have set gRunLog to null, or it would be
  // closed twice.
  if (gRunLog != nullptr) fclose(gRunLog);
  gRunLog = nullptr;
  FreeSettingsPatterns();
  KillHashTables();
  KillLoaderList();
  free(gLogInfo);
  // Cleared so that the next run neither reads nor frees the released block again.
  gLogInfo = nullptr;
  gLogFilesRead = 0;
  gLogRecords = 0;
  ResetReqIDs();
  ResetLastHeaderDate();
  ResetDecompressCounter();
  KillFileBuffer();
  FreeTmpBase();
  FreeLastTmpName();
  ResetTermination();
  // Zeroing releases nothing, so it comes last, after the calls that free what the run has
  // allocated.
  memset(&gSettings, 0, sizeof gSettings);
  memset(&gCurrentLog, 0, sizeof gCurrentLog);
}

std::string RunLogText(const AnalyzerEnv& env) {
  // Text still in the stream's buffer would be missing from the file. After EndRun the pointer is
  // null and closing has already written it out.
  if (gRunLog != nullptr) fflush(gRunLog);
  return ReadFile(env.tmp() + "run.log");
}

}  // namespace lvtest
