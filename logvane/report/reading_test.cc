// Tests of the reading phase and the accounting: per-file counts, recognition, visits, page
// views, proxy classes, paths, keywords, and a generated log checked against awk.
#include "logvane/report/reading.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "logvane/common/test_support.h"
#include "logvane/report/accounting.h"
#include "logvane/report/day_set.h"
#include "logvane/report/lmb.h"
#include "logvane/report/log_formats.h"
#include "logvane/report/records.h"
#include "logvane/report/search_engines.h"
#include "logvane/report/test_env.h"

namespace {

std::string Clf(const std::string& client, const std::string& when, const std::string& request,
                int status, const std::string& bytes = "100") {
  return client + " - - [" + when + " +0000] \"" + request + "\" " + std::to_string(status) + " " +
         bytes + "\n";
}

std::string Combined(const std::string& client, const std::string& when,
                     const std::string& request, int status, const std::string& referrer,
                     const std::string& agent = "Lynx/2.8") {
  std::string line = Clf(client, when, request, status);
  line.pop_back();
  return line + " \"" + referrer + "\" \"" + agent + "\"\n";
}

class ReadingTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.InstallShippedConfig(); }
  void TearDown() override { lvtest::EndRun(); }

  // Runs the reading phase over the logs (written under the given names).
  void Run(const std::vector<std::pair<std::string, std::vector<std::string>>>& logs,
           lvtest::Settings extra = {}) {
    std::string names;
    for (const auto& log : logs) names += env_.WriteLog(log.first, log.second) + "\n";
    lvtest::Settings settings = lvtest::DefaultSettings(names, static_cast<int>(logs.size()));
    for (const auto& pair : extra) settings[pair.first] = pair.second;
    lvtest::StartRun(env_, settings);
    RunReadingPhase();
  }
  uint32_t Visits(const std::string& visitor) {
    VisitorRecord* record =
        reinterpret_cast<VisitorRecord*>(HLookUp(gTables.visitors, visitor.c_str()));
    if (record == nullptr) return 0;
    return record->total_visits;
  }
  int32_t Count(HTab* table, const char* name) {
    HItem* item = HLookUp(table, name);
    return item != nullptr ? item->count : 0;
  }
  lvtest::AnalyzerEnv env_;
};

TEST_F(ReadingTest, PerFileCounts) {
  Run({{"one.log",
        {Clf("10.0.0.1", "01/Mar/2026:10:00:00", "GET /a.html HTTP/1.0", 200),
         Clf("10.0.0.1", "01/Mar/2026:10:01:00", "GET /b.gif HTTP/1.0", 404),
         Clf("10.0.0.2", "02/Mar/2026:10:00:00", "GET /old HTTP/1.0", 302),
         Clf("10.0.0.2", "02/Mar/2026:11:00:00", "HEAD /a.html HTTP/1.0", 200),
         Clf("10.0.0.3", "31/Feb/2026:11:00:00", "GET /a.html HTTP/1.0", 200),  // day 31: valid
         Clf("10.0.0.3", "03/Mar/2026:25:00:00", "GET /a.html HTTP/1.0", 200),  // no such hour
         Clf("10.0.0.3", "03/Mar/2026:12:00:00", "GET /a.html HTTP/1.0", 700),  // no such status
         "garbage that is no log line\n",
         Clf("10.0.0.4", "04/Mar/2026:09:00:00", "GET /a.html HTTP/1.0", 200)}}});
  ASSERT_EQ(gLogFilesRead, 1u);
  const LogInfo& info = gLogInfo[0];
  EXPECT_EQ(info.entries, 8u);
  EXPECT_EQ(info.corrupted, 3u);  // the hour, the status, the unrecognised line
  EXPECT_EQ(info.errors, 1u);
  EXPECT_EQ(info.redirected, 1u);
  EXPECT_EQ(info.excluded, 1u);  // HEAD
  EXPECT_EQ(info.hits, 3u);
  EXPECT_EQ(info.first_day, MakeDateStamp(31, 2, 2026, nullptr));
  EXPECT_EQ(info.last_day, MakeDateStamp(4, 3, 2026, nullptr));
  EXPECT_EQ(Count(gTables.statuses, "404"), 1);
  EXPECT_EQ(Count(gTables.requests, "a.html"), 3);
  EXPECT_EQ(Count(gTables.requests, "b.gif"), 0);  // errors count no request
  EXPECT_EQ(gCounters.hits, 3u);
  EXPECT_EQ(gCounters.errors, 1u);
  EXPECT_NE(lvtest::RunLogText(env_).find("Parse format for file '"), std::string::npos);
}

TEST_F(ReadingTest, NineUnknownLinesThenAFormatButNotTen) {
  std::vector<std::string> nine(9, "unknown\n");
  nine.push_back(Clf("10.0.0.1", "01/Mar/2026:10:00:00", "GET /a.html HTTP/1.0", 200));
  nine.push_back(Clf("10.0.0.1", "01/Mar/2026:10:00:01", "GET /b.html HTTP/1.0", 200));
  std::vector<std::string> ten(10, "unknown\n");
  ten.push_back(Clf("10.0.0.1", "01/Mar/2026:10:00:00", "GET /a.html HTTP/1.0", 200));
  Run({{"nine.log", nine}, {"ten.log", ten}});
  // A file with something read keeps its record, however many lines were corrupted; the one
  // given up is listed as unreadable after it.
  ASSERT_EQ(gLogFilesRead, 1u);
  ASSERT_EQ(gLogRecords, 2u);
  EXPECT_EQ(gLogInfo[0].entries, 2u);
  EXPECT_EQ(gLogInfo[0].corrupted, 9u);
  EXPECT_EQ(gLogInfo[0].unreadable, 0u);
  EXPECT_EQ(gLogInfo[1].entries, 0u);
  EXPECT_EQ(gLogInfo[1].corrupted, 10u);
  EXPECT_EQ(gLogInfo[1].unreadable, 1u);
  std::string log = lvtest::RunLogText(env_);
  EXPECT_EQ(log.find("*** Format Unknown or not a log file, " + env_.root() + "/nine.log"),
            std::string::npos);
  EXPECT_NE(log.find("*** Format Unknown or not a log file, " + env_.root() + "/ten.log skipped\n"),
            std::string::npos);
  EXPECT_EQ(Count(gTables.requests, "b.html"), 1);
  EXPECT_EQ(log.find("***'" + env_.root() + "/nine.log': Logvane can't read this file\n"),
            std::string::npos);
  EXPECT_NE(log.find("***'" + env_.root() + "/ten.log': Logvane can't read this file\n"),
            std::string::npos);
}

// Over-long lines, NUL runs and runs of unknown lines in the middle of a log are skipped and
// counted; the CRLF copy of the same lines reads as the clean log.
TEST_F(ReadingTest, BadLinesAreSkippedAndCountedAndCrlfIsALineEnding) {
  std::vector<std::string> clean;
  for (int i = 0; i < 40; ++i) {
    char when[32];
    snprintf(when, sizeof when, "01/Mar/2026:10:%02d:%02d", i / 60, i % 60);
    clean.push_back(Combined("10.0.0." + std::to_string(i % 7), when,
                             "GET /p" + std::to_string(i % 5) + ".html HTTP/1.0", 200, "-"));
  }
  std::vector<std::string> dirty(clean.begin(), clean.begin() + 10);
  dirty.push_back("x" + std::string(24 * 1024, 'y') + "\n");
  dirty.push_back(std::string(32 * 1024, '\0') + "\n");
  std::string with_nul = Clf("10.0.0.1", "01/Mar/2026:10:00:00", "GET /a.html HTTP/1.0", 200);
  with_nul[with_nul.find(".html")] = '\0';
  dirty.push_back(with_nul);
  for (int i = 0; i < 12; ++i) dirty.push_back("no log line at all\n");
  dirty.push_back(std::string(LOG_LINE_SIZE - 1, 'z'));  // fills the piece exactly...
  dirty.back() += "\n";                                  // ...and its line feed comes after it
  dirty.insert(dirty.end(), clean.begin() + 10, clean.end());
  std::vector<std::string> crlf;
  for (std::string line : clean) crlf.push_back(line.insert(line.size() - 1, "\r"));
  crlf.back().pop_back();  // the last line of a file need not end
  Run({{"clean.log", clean}, {"dirty.log", dirty}, {"crlf.log", crlf}});
  ASSERT_EQ(gLogFilesRead, 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(gLogInfo[i].name);
    EXPECT_EQ(gLogInfo[i].entries, 40u);
    EXPECT_EQ(gLogInfo[i].hits, 40u);
    EXPECT_EQ(gLogInfo[i].first_day, gLogInfo[0].first_day);
  }
  EXPECT_EQ(gLogInfo[0].corrupted, 0u);
  EXPECT_EQ(gLogInfo[1].corrupted, 16u);
  EXPECT_EQ(gLogInfo[2].corrupted, 0u);
  EXPECT_EQ(Count(gTables.requests, "p0.html"), 24);
  EXPECT_EQ(HLookUp(gTables.requests, "p0.html\r"), nullptr);
}

TEST_F(ReadingTest, FormatChangesInsideAFile) {
  Run({{"mixed.log",
        {Clf("10.0.0.1", "01/Mar/2026:10:00:00", "GET /a.html HTTP/1.0", 200),
         Combined("10.0.0.1", "01/Mar/2026:10:00:05", "GET /b.html HTTP/1.0", 200, "-"),
         Combined("10.0.0.1", "01/Mar/2026:10:00:09", "GET /c.html HTTP/1.0", 200, "-"),
         "#Fields: date time c-ip cs-method cs-uri-stem sc-status\n",
         "2026-03-01 10:00:10 10.0.0.9 GET /w.html 200\n"}}});
  ASSERT_EQ(gLogFilesRead, 1u);
  EXPECT_EQ(gLogInfo[0].entries, 4u);
  EXPECT_EQ(gLogInfo[0].corrupted, 0u);
  std::string log = lvtest::RunLogText(env_);
  size_t formats = 0;
  for (size_t at = log.find("Parse format for file"); at != std::string::npos;
       at = log.find("Parse format for file", at + 1)) {
    ++formats;
  }
  EXPECT_EQ(formats, 3u);
  EXPECT_EQ(Count(gTables.requests, "w.html"), 1);
  EXPECT_EQ(Count(gTables.requests, "c.html"), 1);
}

TEST_F(ReadingTest, VisitsAtTheIdleBoundaryAndAcrossMonthAndYearEnds) {
  Run({{"visits.log",
        {Clf("10.0.0.1", "01/Mar/2026:10:00:00", "GET /a.html HTTP/1.0", 200),
         Clf("10.0.0.1", "01/Mar/2026:10:29:59", "GET /a.html HTTP/1.0", 200),  // same visit
         Clf("10.0.0.1", "01/Mar/2026:10:59:59", "GET /a.html HTTP/1.0", 200),  // 30 min: new
         Clf("10.0.0.2", "31/Mar/2026:23:59:00", "GET /a.html HTTP/1.0", 200),
         Clf("10.0.0.2", "01/Apr/2026:00:01:00", "GET /a.html HTTP/1.0", 200),  // same visit
         Clf("10.0.0.3", "31/Dec/2026:23:59:00", "GET /a.html HTTP/1.0", 200),
         Clf("10.0.0.3", "01/Jan/2027:00:01:00", "GET /a.html HTTP/1.0", 200),  // same visit
         Clf("10.0.0.4", "10/Mar/2026:23:59:00", "GET /a.html HTTP/1.0", 200),
         Clf("10.0.0.4", "11/Mar/2026:00:01:00", "GET /a.html HTTP/1.0", 200),
         // Stamps times 86400 pass 2^31 from 2040 on: the running time must not overflow.
         Clf("10.0.0.5", "28/Feb/2045:23:50:00", "GET /a.html HTTP/1.0", 200),
         Clf("10.0.0.5", "01/Mar/2045:00:19:59", "GET /a.html HTTP/1.0", 200),
         Clf("10.0.0.5", "01/Mar/2045:00:49:59", "GET /a.html HTTP/1.0", 200)}}});
  EXPECT_EQ(Visits("10.0.0.1"), 2u);
  // The stamps of 31 March and 1 April differ by 2, of 31 December and 1 January by more than
  // 100: counting stamp differences as days made both a new visit.
  EXPECT_EQ(Visits("10.0.0.2"), 1u);
  EXPECT_EQ(Visits("10.0.0.3"), 1u);
  EXPECT_EQ(Visits("10.0.0.4"), 1u);
  EXPECT_EQ(Visits("10.0.0.5"), 2u);
}

TEST_F(ReadingTest, DayKeysAfter2009AreDistinctAndOrdered) {
  Run({{"late.log",
        {Clf("10.0.0.1", "31/Dec/2009:10:00:00", "GET /a.html HTTP/1.0", 200),
         Clf("10.0.0.1", "01/Jan/2010:10:00:00", "GET /a.html HTTP/1.0", 200),
         Clf("10.0.0.1", "17/Dec/2026:10:00:00", "GET /a.html HTTP/1.0", 200)}}});
  VisitorRecord* visitor =
      reinterpret_cast<VisitorRecord*>(HLookUp(gTables.visitors, "10.0.0.1"));
  ASSERT_NE(visitor, nullptr);
  EXPECT_EQ(DaySetCount(visitor->days), 3u);
  EXPECT_EQ(DaySetHas(visitor->days, 9915), 1);
  EXPECT_EQ(DaySetHas(visitor->days, 10033), 1);
  EXPECT_EQ(gTables.day_counts->count, 3);
  EXPECT_NE(HLookUp(gTables.day_counts, "      9915"), nullptr);
  EXPECT_EQ(gTables.daily_transfer->count, 3);
}

TEST_F(ReadingTest, PageViewsUsageAndHeadRequests) {
  Run({{"pages.log",
        {Clf("10.0.0.1", "01/Mar/2026:10:00:00", "GET /a.html HTTP/1.0", 200),
         Clf("10.0.0.1", "01/Mar/2026:10:00:40", "GET /b.gif HTTP/1.0", 200),
         Clf("10.0.0.1", "01/Mar/2026:10:01:00", "GET /b.html HTTP/1.0", 200),
         Clf("10.0.0.1", "01/Mar/2026:10:01:10", "HEAD /c.html HTTP/1.0", 200),
         Clf("10.0.0.1", "01/Mar/2026:10:02:00", "GET /docs/ HTTP/1.0", 200)}}},
      {{"XHeadReq", "0"}});
  VisitorRecord* visitor =
      reinterpret_cast<VisitorRecord*>(HLookUp(gTables.visitors, "10.0.0.1"));
  ASSERT_NE(visitor, nullptr);
  EXPECT_EQ(visitor->page_views, 4u);  // a.html, b.html, c.html (HEAD counted), docs/index.html
  EXPECT_EQ(Count(gTables.requests, "docs/index.html"), 1);
  EXPECT_EQ(Count(gTables.requests, "c.html"), 1);
  RequestRecord* a = reinterpret_cast<RequestRecord*>(HLookUp(gTables.requests, "a.html"));
  EXPECT_EQ(a->usage_seconds, 60u);  // until the next page view
  EXPECT_EQ(visitor->usage_seconds, 60u + 10 + 50);
}

// A directory asked with a query string, or posted to, is named and counted as the directory;
// no request is left with an empty name.
TEST_F(ReadingTest, DirectoryWithArgumentsIsTheDirectory) {
  const std::vector<std::string> lines = {
      Clf("10.0.0.1", "01/Mar/2026:10:00:00", "GET /?flav=rss20 HTTP/1.0", 200),
      Clf("10.0.0.1", "01/Mar/2026:10:00:10", "GET / HTTP/1.0", 200),
      Clf("10.0.0.2", "01/Mar/2026:10:00:20", "POST / HTTP/1.0", 200),
      Clf("10.0.0.2", "01/Mar/2026:10:00:30", "GET /docs/?page=2 HTTP/1.0", 200),
      Clf("10.0.0.2", "01/Mar/2026:10:00:40", "GET /cgi-bin/q.cgi?x=1 HTTP/1.0", 200)};
  struct Case {
    const char* keep;
    std::map<std::string, int> counts;
  } cases[] = {
      {"0", {{"index.html", 3}, {"docs/index.html", 1}, {"cgi-bin/q.cgi", 1}}},
      {"1",
       {{"index.html?flav=rss20", 1}, {"index.html", 2}, {"docs/index.html?page=2", 1},
        {"cgi-bin/q.cgi?x=1", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep);
    Run({{"dirs.log", lines}}, {{"KeepCGIArgs", c.keep}});
    EXPECT_EQ(HLookUp(gTables.requests, ""), nullptr);
    EXPECT_EQ(gTables.requests->count, static_cast<int32_t>(c.counts.size()));
    for (const auto& [name, count] : c.counts) EXPECT_EQ(Count(gTables.requests, name.c_str()), count) << name;
    auto* index = reinterpret_cast<RequestRecord*>(HLookUp(gTables.requests, "index.html"));
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->request_class & 3u, 1u);  // a page, as "/" alone is
    lvtest::EndRun();
  }
}

TEST_F(ReadingTest, ProxyClassesOfTheFullProxyFormat) {
  auto proxy = [](const std::string& request, int status, int remote, int fetched, int cached,
                  int r2p_hl, int p2c_hl) {
    return "10.0.0.1 - - [01/Mar/2026:10:00:00 +0000] \"GET " + request + " HTTP/1.0\" " +
           std::to_string(status) + " 100 " + std::to_string(remote) + " " +
           std::to_string(fetched) + " " + std::to_string(cached) + " 10 " +
           std::to_string(p2c_hl) + " 10 " + std::to_string(r2p_hl) + " TCP 10\n";
  };
  Run({{"proxy.log",
        {proxy("http://r.example/f", 200, 200, 500, 0, 1, 1),       // fetched
         proxy("http://r.example/f", 200, 304, 0, 300, 1, 1),       // cached
         proxy("http://r.example/f", 200, 0, 0, 700, 1, 1),         // cached
         proxy("http://r.example/f", 200, 304, 0, 0, 5, 5),         // not modified
         proxy("http://r.example/f", 200, 304, 0, 0, 5, 6),         // cached (headers differ)
         proxy("http://r.example/f", 304, 0, 0, 0, 1, 1),           // not modified
         proxy("http://r.example/f", 200, 100, 0, 0, 1, 1)}}});     // no class
  RequestRecord* request =
      reinterpret_cast<RequestRecord*>(HLookUp(gTables.requests, "http://r.example/f"));
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->fetched, 1u);
  EXPECT_EQ(request->cached, 3u);
  EXPECT_EQ(request->not_modified, 2u);
  EXPECT_EQ(request->largest_fetched_bytes, 500u);
  EXPECT_EQ(request->cached_bytes, 300u + 700u + 500u);  // a cached 0 takes the largest fetched
  EXPECT_NE(request->request_class & 16u, 0u);          // remote
}

TEST_F(ReadingTest, PathTreeAndSearchKeywords) {
  Run({{"paths.log",
        {Combined("10.0.0.1", "01/Mar/2026:10:00:00", "GET /a.html HTTP/1.0", 200,
                  "http://www.seekwide.example/search?q=cheap+flights&hl=en"),
         Combined("10.0.0.1", "01/Mar/2026:10:01:00", "GET /b.html HTTP/1.0", 200,
                  "http://www.site.example/a.html"),
         Combined("10.0.0.2", "01/Mar/2026:10:00:00", "GET /a.html HTTP/1.0", 200,
                  "http://findall.example/cgi-bin/query?p=The+Flights+and+more"),
         Combined("10.0.0.2", "01/Mar/2026:10:01:00", "GET /c.html HTTP/1.0", 200, "-"),
         Combined("10.0.0.2", "01/Mar/2026:11:01:00", "GET /a.html HTTP/1.0", 200, "-")}}},
      {{"PathAnalysis", "1"}, {"SearchEngine", "1"}, {"TopReferrers", "10"},
       {"XOwnReferrer", "1"}, {"XReferrers", "www.site.example\n"}});
  PathNode* a = gTables.path_tree->root.first_child;
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->item.count, 3);  // two visits of 10.0.0.2 and one of 10.0.0.1
  ASSERT_NE(a->children, nullptr);
  EXPECT_EQ(a->children->count, 2);  // b and c after a
  EXPECT_EQ(Count(gTables.referrers, "No Referrer"), 2);
  ReferrerRecord* own = reinterpret_cast<ReferrerRecord*>(
      HLookUp(gTables.referrers, "http://www.site.example/a.html"));
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->own_site, 1);
  HTab* words = MakeSearchEngineKeywordsHTab(gTables.search_engines);
  EXPECT_EQ(Count(words, "flights"), 2);
  EXPECT_EQ(Count(words, "cheap"), 1);
  EXPECT_EQ(Count(words, "the"), 0);
  KillHTab(words);
  VisitorRecord* visitor =
      reinterpret_cast<VisitorRecord*>(HLookUp(gTables.visitors, "10.0.0.1"));
  EXPECT_EQ(visitor->from_search_engine, 1);
}

TEST_F(ReadingTest, TransferTimesOnlyFromFormatsThatLogThem) {
  Run({{"plain.log", {Clf("10.0.0.1", "01/Mar/2026:10:00:00", "GET /a.html HTTP/1.0", 200)}},
       {"proxy.log",
        {"10.0.0.1 - - [01/Mar/2026:10:00:00 +0000] \"GET http://r.example/f HTTP/1.0\" 200 100 "
         "200 500 0 10 1 10 1 TCP 0\n",
         "10.0.0.1 - - [01/Mar/2026:10:00:01 +0000] \"GET http://r.example/f HTTP/1.0\" 200 100 "
         "200 500 0 10 1 10 1 TCP 1200\n"}}},
      {{"TransferTimes", "1"}});
  EXPECT_EQ(gCounters.fetched_time, 500.0 + 1200.0);  // the common log adds nothing
}

TEST_F(ReadingTest, FileListLimitsAndEmptyNames) {
  std::string a = env_.WriteLog("a.log", {Clf("10.0.0.1", "01/Mar/2026:10:00:00",
                                              "GET /a.html HTTP/1.0", 200)});
  std::string b = env_.WriteLog("b.log", {Clf("10.0.0.1", "01/Mar/2026:10:00:00",
                                              "GET /b.html HTTP/1.0", 200)});
  lvtest::Settings settings = lvtest::DefaultSettings(a + "\n" + b + "\n", 3);
  lvtest::StartRun(env_, settings);
  RunReadingPhase();
  EXPECT_EQ(gLogFilesRead, 2u);
  EXPECT_NE(lvtest::RunLogText(env_).find("***Unable to open file '', skipped\n"),
            std::string::npos);
  lvtest::EndRun();
  settings = lvtest::DefaultSettings(a + "\n" + b + "\n", 1);
  lvtest::StartRun(env_, settings);
  RunReadingPhase();
  EXPECT_EQ(gLogFilesRead, 1u);
  EXPECT_EQ(Count(gTables.requests, "b.html"), 0);
}

TEST_F(ReadingTest, CompressedLogsAreReadAndLeaveNoCopy) {
  std::vector<std::string> lines = {
      Clf("10.0.0.1", "01/Mar/2026:10:00:00", "GET /z.html HTTP/1.0", 200)};
  std::string plain = env_.WriteLog("c.log", lines);
  ASSERT_EQ(system(("gzip -f '" + plain + "'").c_str()), 0);
  std::string other = env_.WriteLog("d.log", lines);
  ASSERT_EQ(system(("compress -f '" + other + "'").c_str()), 0);
  lvtest::StartRun(env_, lvtest::DefaultSettings(plain + ".gz\n" + other + ".Z", 2));
  RunReadingPhase();
  ASSERT_EQ(gLogFilesRead, 2u);
  EXPECT_STREQ(gLogInfo[0].name, plain.c_str());  // known by its name without ".gz"
  EXPECT_EQ(Count(gTables.requests, "z.html"), 2);
  for (const std::string& name : env_.TmpFiles()) {
    EXPECT_EQ(name.find(".uncompressed."), std::string::npos) << name;
  }
}

TEST_F(ReadingTest, GeneratedLogAgreesWithAwk) {
  lvtest::GeneratorOptions options;
  options.kind = lvtest::LogKind::kCombined;
  options.lines = 3000;
  options.seed = 7;
  options.simple = true;
  options.max_step = 200;
  std::vector<std::string> lines = lvtest::GenerateLog(options);
  std::string path = env_.WriteLog("gen.log", lines);
  lvtest::StartRun(env_, lvtest::DefaultSettings(path, 1));
  RunReadingPhase();
  // awk: counted hits per request (no errors or redirects), errors per status, hits per hour,
  // fetched bytes per day (status 200).
  std::string awk =
      "awk '{ split($4, t, \":\"); day = substr(t[1], 2); hour = t[2] + 0; url = $7;"
      " sub(/^\\/+/, \"\", url); gsub(/%20/, \" \", url); s = $9 + 0;"
      " if (s >= 400) { err[s]++; next } if (s == 301 || s == 302) next;"
      " hits[url]++; hh[hour]++; if (s == 200) bytes[day] += $10 }"
      " END { for (u in hits) print \"R\", hits[u], u; for (e in err) print \"S\", err[e], e;"
      " for (h in hh) print \"H\", hh[h], h; for (d in bytes) print \"B\", bytes[d], d }' '" +
      path + "' | sort";
  FILE* pipe = popen(awk.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[1024];
  int checked = 0;
  while (fgets(line, sizeof line, pipe) != nullptr) {
    char kind;
    double value;
    char name[512];
    ASSERT_EQ(sscanf(line, "%c %lf %511[^\n]", &kind, &value, name), 3) << line;
    if (kind == 'R') {
      EXPECT_EQ(Count(gTables.requests, name), static_cast<int32_t>(value)) << name;
    } else if (kind == 'S') {
      EXPECT_EQ(Count(gTables.statuses, name), static_cast<int32_t>(value)) << name;
    } else if (kind == 'H') {
      EXPECT_EQ(gCounters.hourly_hits[atoi(name)], static_cast<uint32_t>(value)) << name;
    } else if (kind == 'B') {
      int day, year;
      char month[4];
      ASSERT_EQ(sscanf(name, "%d/%3s/%d", &day, month, &year), 3);
      char key[DAY_KEY_SIZE];
      MakeDateStamp(day, GetMonthNum(month), year, key);
      DayTransfer* record =
          reinterpret_cast<DayTransfer*>(HLookUp(gTables.daily_transfer, key));
      ASSERT_NE(record, nullptr) << name;
      EXPECT_EQ(record->fetched_bytes, value) << name;
    }
    ++checked;
  }
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_GT(checked, 20);
}

TEST_F(ReadingTest, W3CLogWithHeaderDateAndQueries) {
  lvtest::GeneratorOptions options;
  options.kind = lvtest::LogKind::kW3C;
  options.lines = 200;
  std::string path = env_.WriteLog("w3c.log", lvtest::GenerateLog(options));
  lvtest::StartRun(env_, lvtest::DefaultSettings(path, 1));
  RunReadingPhase();
  ASSERT_EQ(gLogFilesRead, 1u);
  EXPECT_EQ(gLogInfo[0].entries, 200u);
  EXPECT_EQ(gLogInfo[0].corrupted, 0u);
  char key[DAY_KEY_SIZE];
  EXPECT_EQ(GetLastHeaderDate(key), static_cast<int32_t>(MakeDateStamp(17, 12, 2025, nullptr)));
  // A query field of "-" leaves the decision to the request's name.
  RequestRecord* status =
      reinterpret_cast<RequestRecord*>(HLookUp(gTables.requests, "cgi-bin/status"));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->request_class & 2u, 2u);
  EXPECT_NE(HLookUp(gTables.requests, "cgi-bin/find.pl"), nullptr);  // arguments cut
}

}  // namespace
