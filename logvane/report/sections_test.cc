// Table-driven tests of the section writers: the edge cases of their numbers, titles, limits
// and closing lines.
#include "logvane/report/sections.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "logvane/report/date_stamp.h"
#include "logvane/report/item_pool.h"
#include "logvane/report/list_sort.h"
#include "logvane/report/records.h"
#include "logvane/report/search_engines.h"
#include "logvane/report/tables.h"

namespace {

// What a writer wrote, and the offset it answered, after some bytes already in the file.
struct Output {
  std::string text;
  long offset;
};

// Runs a writer on a temporary file that already holds 17 bytes, so a correct start offset is 17
// and an answer of 0 would stand out. The text handed back has those 17 bytes removed.
Output Write(const std::function<long(FILE*)>& writer) {
  FILE* stream = tmpfile();
  fputs("previous section\n", stream);
  Output out;
  out.offset = writer(stream);
  // A stream that was written has to be repositioned before it can be read.
  rewind(stream);
  // An int, so that EOF stays distinct from every byte value.
  int c;
  std::string all;
  while ((c = fgetc(stream)) != EOF) all += static_cast<char>(c);
  fclose(stream);
  out.text = all.substr(strlen("previous section\n"));
  return out;
}

// Builds a sorted request table from names, each paired with its hits and class bits; the usage is
// 10 seconds throughout.
HTab* Requests(const std::vector<std::pair<std::string, std::pair<int, uint32_t>>>& items) {
  HTab* table = NewHTab(13, sizeof(RequestRecord));
  for (const auto& item : items) {
    // The cast holds because the table was made with the size of RequestRecord, whose HItem part
    // the install answers.
    RequestRecord* request = reinterpret_cast<RequestRecord*>(HInstall(item.first.c_str(), table));
    request->item.count = item.second.first;
    request->request_class = item.second.second;
    request->usage_seconds = 10;
  }
  // The sort works on the list, so the list has to be made first.
  HTabToList(table);
  HShellSortAny(table, SortRequestsByHitAndUsage, SORT_GREATER_FIRST);
  return table;
}

TEST(TotalsSections, DailyAverages) {
  HTab* days = NewHTab(7, sizeof(DailyTotalRecord));
  HInstall("      9000", days);
  // 3 visits, 7 pages and 20 hits on a single day come out unchanged, and 7 pages over 3 visits,
  // 2.33, are shown as 2.
  PeriodTotals totals = {1, 0, 3, 7, 20, 1};
  Output out = Write([&](FILE* f) { return DailyAvgReport(&totals, days, "for site", f); });
  EXPECT_EQ(out.offset, 17);
  EXPECT_EQ(out.text, "Daily Averages for site\nPages/Visitor\tVisits\tPages\tAll Hits\n\n2\t3\t7\t20\n\n");
  HInstall("      9001", days);
  // Over two days 7 visits make 3.5 and 9 hits 4.5, which round up to 4 and 5. No pages at all
  // still show 1 page per visitor.
  totals = {1, 0, 7, 0, 9, 2};
  out = Write([&](FILE* f) { return DailyAvgReport(&totals, days, nullptr, f); });
  EXPECT_NE(out.text.find("\n1\t4\t0\t5\n"), std::string::npos) << out.text;
  // The drill-down row has the same averages without the leading pages per visitor.
  out = Write([&](FILE* f) { return DDDailyAvgReport(&totals, days, 1, nullptr, f); });
  EXPECT_EQ(out.text, "Daily Averages\nVisits\tPages\tAll Hits\n\n4\t0\t5\n\n");
  KillHTab(days);
}

TEST(TotalsSections, EmptyHoursAndNoTraffic) {
  // A table without days makes the number of days zero; the rows must show zeros and not the
  // result of a division by it.
  HTab* days = NewHTab(7, sizeof(DailyTotalRecord));
  uint32_t hits[24] = {};
  Output out = Write([&](FILE* f) { return HourlyAvgReport(days, hits, nullptr, f); });
  EXPECT_NE(out.text.find("Midnight to  1 am   \t0.0\t0.0\n"), std::string::npos);
  HourBytes bytes[24] = {};
  out = Write([&](FILE* f) { return HourlyTransferReport(days, bytes, nullptr, f); });
  EXPECT_NE(out.text.find("  11 pm  to Midnight\t0.00\t0.00\n"), std::string::npos);
  RequestTotals none = {};
  out = Write([&](FILE* f) { return ProxyCacheReport(&none, nullptr, f); });
  EXPECT_NE(out.text.find("\n0.00\t0.00\t0.00\n"), std::string::npos);
  double times[5] = {};
  out = Write([&](FILE* f) { return TransferTimesAvgReport(&none, times, nullptr, f); });
  EXPECT_NE(out.text.find("\n0.00\t0.00\t0.00\t0.00\n"), std::string::npos);
  // The stream is null as well, so the writer has to return before using it.
  EXPECT_EQ(PeriodTotalReport(nullptr, nullptr, nullptr), -1);
  KillHTab(days);
}

TEST(TopLists, TopFileLimitsAndMinimums) {
  HTab* requests = Requests({{"a.html", {5, 1 | 32}},
                             {"b.html", {4, 1 | 32}},
                             {"c.gif", {4, 4 | 32}},
                             {"d.html", {3, 1 | 32}},
                             {"e.html", {1, 1 | 32}}});
  // Without the class 4 the other file is skipped and does not stop the walk.
  Output out = Write([&](FILE* f) { return RequestReport(requests, 10, 2, 3, "on site", f); });
  // The title counts the three rows listed, not the limit of 10: e.html has 1 hit, below the
  // minimum of 2. The line is padded to 64 characters plus the length of the scope, here 56 + 15 =
  // 71.
  EXPECT_EQ(out.text.substr(0, out.text.find('\n')),
            "Top 3 Pages That Were Requested at Least 2 Times on site" + std::string(15, ' '));
  EXPECT_NE(out.text.find("5\t10\ta.html\n4\t10\tb.html\n3\t10\td.html\n\n\n"), std::string::npos)
      << out.text;
  EXPECT_EQ(out.text.find("No Match"), std::string::npos);
  // Class bits 7 include 4, which 3 does not, so c.gif now joins the list.
  out = Write([&](FILE* f) { return RequestReport(requests, 10, 2, 7, nullptr, f); });
  // Its usage prints as 0 although the record holds 10 seconds; the pages above show their 10.
  EXPECT_NE(out.text.find("4\t0\tc.gif\n"), std::string::npos);
  KillHTab(requests);
  requests = Requests({{"only.html", {1, 1 | 32}}});
  // One hit is below the minimum of 5, so no row remains. The title turns to the singular without
  // a number, is padded from 44 to 64 characters, and the closing line names the top page's hits.
  out = Write([&](FILE* f) { return RequestReport(requests, 10, 5, 3, nullptr, f); });
  EXPECT_EQ(out.text, "Top Page That Was Requested at Least 5 Times" + std::string(20, ' ') +
                          "\nHits\tUsage Time\tRequest\n\n\nNo Match.(Top Page Got 1 Hit)\t\n\n");
  KillHTab(requests);
}

// Sorted by visits, the order is a, b, c. The minimum of 2 looks at hits, so b with 1 hit ends the
// walk and c is left out despite its 50 hits.
TEST(TopLists, RemoteDomainsStopAtTheFirstBelowTheMinimum) {
  HTab* domains = NewHTab(13, sizeof(RequestDomainRecord));
  const struct {
    const char* name;
    int hits;
    uint32_t visits;
  } items[] = {{"a.example", 9, 5}, {"b.example", 1, 4}, {"c.example", 50, 3}};
  for (const auto& item : items) {
    RequestDomainRecord* d = reinterpret_cast<RequestDomainRecord*>(HInstall(item.name, domains));
    d->item.count = item.hits;
    d->visits = item.visits;
    d->last_class = 16 | 1;
  }
  HTabToList(domains);
  HShellSortAny(domains, SortDomainsByVisits, SORT_GREATER_FIRST);
  Output out = Write([&](FILE* f) { return RemoteDomainReport(domains, 10, 2, nullptr, f); });
  EXPECT_NE(out.text.find("5\t9\t0\ta.example\n\n"), std::string::npos) << out.text;
  EXPECT_EQ(out.text.find("c.example"), std::string::npos);
  KillHTab(domains);
}

TEST(TopLists, VisitorsTransfersAndNoMatch) {
  HTab* visitors = NewHTab(13, sizeof(VisitorRecord));
  VisitorRecord* v = reinterpret_cast<VisitorRecord*>(HInstall("10.0.0.1", visitors));
  v->item.count = 7;
  v->total_visits = 2;
  SetVisitorHost(v, const_cast<char*>("named.example"), 1);
  v->resolved = 1;
  HTabToList(visitors);
  Output out = Write([&](FILE* f) { return UserReport(visitors, 0, 1, nullptr, f); });
  // Without rows, the title line is filled up with spaces to 69 characters plus the length of the
  // column header, 69 + 34 = 103, and the header itself is not written.
  const size_t reserve = 69 + strlen("Visitor\tVisits\tAll Hits\tUsage Time");
  std::string title = "Top Visitor With at Least One Hit\t";
  EXPECT_EQ(out.text, title + std::string(reserve - title.size(), ' ') +
                          "\n\n\nNo Match.(Top Visitor Had 7 Hits)\t\n\n");
  out = Write([&](FILE* f) { return UserReport(visitors, 5, 1, "'site'", f); });
  EXPECT_NE(out.text.find("Top Visitor Who Has Accessed 'site' With at Least One Hit\t"),
            std::string::npos);
  EXPECT_NE(out.text.find("\nVisitor\tVisits\tAll Hits\tUsage Time\n\nnamed.example\t2\t7\t0\n"),
            std::string::npos)
      << out.text;
  // A limit of -1 lists the visitor under a title without a number, and a fetched total of zero
  // must not break the share.
  out = Write([&](FILE* f) { return UserTransferTotalReport(visitors, -1, 0, nullptr, f); });
  EXPECT_NE(out.text.find("named.example\t0.00\t0.00\n"), std::string::npos);
  EXPECT_EQ(out.text.rfind("Data Transfered by the Top Visitor", 0), 0u);
  // v points into the table, so its host has to be let go while the table still exists.
  ForgetVisitorHost(v);
  KillHTab(visitors);
}

TEST(TopLists, ReferrersBrowsersAndCompanies) {
  HTab* empty = NewHTab(13, sizeof(ReferrerRecord));
  // N = 1 and no list: the Sorry line, and nothing read from a list that is not there.
  Output out = Write([&](FILE* f) { return ReferrerReport(empty, 0, 1, "for site", f); });
  EXPECT_EQ(out.text,
            "Top Referrer Page for site\nReferrals\tOrigin\n\n\nSorry, no information on "
            "Referrer Pages was available\t\n\n");
  HInstall("http://x.example/", empty)->count = 3;
  HTabToList(empty);
  // A limit of 0 keeps the plural and shows the 0, while a limit of 1 above gave the singular
  // without a number.
  out = Write([&](FILE* f) { return ReferrerReport(empty, 0, 0, nullptr, f); });
  EXPECT_EQ(out.text.rfind("Top 0 Referrer Pages\n", 0), 0u);
  KillHTab(empty);
  HTab* browsers = NewHTab(23, sizeof(HItem));
  HInstall("A", browsers)->count = 1200;
  HInstall("B", browsers)->count = 790;
  HInstall("C", browsers)->count = 10;
  HTabToList(browsers);
  HShellSort(browsers, SORT_COUNT_DESCENDING);
  // The shares are taken from 2000 hits: 1200 make 60.0 and 790 make 39.5. The 10 hits of C make
  // 0.5, so its name gives way to the collective row.
  out = Write([&](FILE* f) { return BrowserReport(browsers, f); });
  EXPECT_EQ(out.text,
            "Browsers and Web Agents\n\n60.0\tA\n39.5\tB\n0.5\tless than 1% each\n\n\n");
  KillHTab(browsers);
  HTab* companies = NewHTab(13, sizeof(DomainNetRecord));
  HInstall("a.example", companies);
  HInstall("b.example", companies);
  HTabToList(companies);
  // The limit of 1 decides the singular title, although the table holds two companies.
  out = Write([&](FILE* f) { return DomainReport(companies, 1, "Accessing 'x'", f); });
  EXPECT_EQ(out.text.rfind("Top Company Accessing 'x'\n", 0), 0u);
  KillHTab(companies);
}

TEST(DetailSections, TitlesErrorsAndProcessedFiles) {
  // This first day together with a last day of 0 gives a title without any date; ProcessReport
  // below shows such days as a dash.
  Output out = Write([&](FILE* f) { return ReportTitle(268435455u, 0, f); });
  EXPECT_EQ(out.text, "Access Report\n\n\n");
  // The day comes before the month: 5, 1, 1998 is the fifth of January. First and last day are
  // equal, so the titles show one date instead of a range.
  const uint32_t day = MakeDateStamp(5, 1, 1998, nullptr);
  out = Write([&](FILE* f) { return ReportTitle(day, day, f); });
  EXPECT_EQ(out.text, "Access Report for\tMon Jan  5 1998\n\n\n");
  out = Write([&](FILE* f) { return DDReportTitle(day, day, "for Visitor \t'bob'", f); });
  EXPECT_EQ(out.text, "Drill Down Report for Visitor \t'bob'\ton\tMon Jan  5 1998\n\n\n");
  // Nothing examined and nothing matched are different messages; five examined entries without a
  // hit lead to the second one.
  out = Write([&](FILE* f) { return ErrorReport(0, 0, 0, 0, "logs", f); });
  EXPECT_EQ(out.text, "No Valid Log Entries in the File(s) Matching 'logs'\n\n");
  out = Write([&](FILE* f) { return ErrorReport(5, 0, 0, 0, "logs", f); });
  EXPECT_EQ(out.text, "None of the Entries in 'logs' Matched Your Settings\n\n");
  LogInfo logs[2] = {};
  // The row drops the folder and cuts the name to 17 characters plus three dots, 20 in all.
  logs[0].name = "/var/log/a-very-long-access-log-name.log";
  logs[0].entries = 3;
  logs[0].first_day = 268435455u;
  logs[1].name = "short.log";
  logs[1].first_day = day;
  logs[1].last_day = day;
  // The newline between the names becomes a comma in the title. It is an array and not a literal,
  // because the parameter is not const.
  char names[] = "first\nsecond";
  out = Write([&](FILE* f) { return ProcessReport(logs, 2, names, f); });
  EXPECT_EQ(out.text,
            "2\tLogs Matching 'first,second' Were Found\n"
            "Name\tFrom\tTo\tEntries\tExcluded\tCorrupted\tRedirected\tErrors\n\n"
            "a-very-long-acces...\t-\t-\t3\t0\t0\t0\t0\n"
            "short.log\t01/05/98\t01/05/98\t0\t0\t0\t0\t0\n\n\n");
  // No logs means no section, and the null stream shows that nothing is written on the way.
  EXPECT_EQ(ProcessReport(logs, 0, names, nullptr), -1);
  // A file that could not be read is listed, but not counted among the logs found.
  logs[0].unreadable = 1;
  logs[0].entries = 0;
  logs[0].corrupted = 10;
  char again[] = "first\nsecond";
  // Only short.log counts now, which turns the title to Log and Was. The unreadable file keeps its
  // row, with Unreadable in place of the first date and its 10 corrupted lines.
  out = Write([&](FILE* f) { return ProcessReport(logs, 2, again, f); });
  EXPECT_EQ(out.text,
            "1\tLog Matching 'first,second' Was Found\n"
            "Name\tFrom\tTo\tEntries\tExcluded\tCorrupted\tRedirected\tErrors\n\n"
            "a-very-long-acces...\tUnreadable\t-\t0\t0\t10\t0\t0\n"
            "short.log\t01/05/98\t01/05/98\t0\t0\t0\t0\t0\n\n\n");
}

TEST(DetailSections, ParticularVisitorsExcludedOrUnmatched) {
  HTab* requests = NewHTab(13, sizeof(HItem));
  char patterns[] = "bob\nalice";
  // With an empty table, a filter that is given leads to the excluded message; the next call has
  // none and gets No Match. Patterns parted by newlines appear parted by tabs.
  Output out = Write(
      [&](FILE* f) { return ParticularVisitorReport(requests, patterns, "bob*", nullptr, 0, f); });
  EXPECT_EQ(out.text,
            "Visitors matching the strings\tbob\talice\t\tRequested the Following File\n\n\n"
            "Excluded from report (change the Visitor Filter box)...\n\n");
  char other[] = "carol";
  out = Write([&](FILE* f) { return ParticularVisitorReport(requests, other, nullptr, nullptr, 0, f); });
  EXPECT_NE(out.text.find("\n\nNo Match...\t\n\n"), std::string::npos);
  HInstall("a.html", requests)->count = 2;
  HTabToList(requests);
  // The closing line adds up the 2 hits and counts the single item as one unique file.
  out = Write([&](FILE* f) { return ParticularVisitorReport(requests, other, nullptr, nullptr, 0, f); });
  EXPECT_NE(out.text.find("2\ta.html\n\nTotalling\t2\tHits on\t1\tUnique File\n\n"),
            std::string::npos)
      << out.text;
  KillHTab(requests);
}

TEST(PathSections, SinglePageVisitsAndPaths) {
  LMB* tree = NewLMB(100, 8);
  RequestRecord page = {};
  char name[] = "a.html";
  page.item.name = name;
  page.last_status = 200;
  RequestRecord next = {};
  char next_name[] = "b.html";
  next.item.name = next_name;
  // All 200 visits enter at a.html. The first 150 go on to b.html, which leaves 50 that saw a
  // single page.
  for (int i = 0; i < 200; ++i) {
    PathNode* node = InstallLMBNode(tree, &tree->root, "1", &page);
    if (i < 150) node = InstallLMBNode(tree, node, "2", &next);
    // node is the last page of this visit, so the visit ends at a different node once i reaches
    // 150.
    SetLMBNodeID(tree, node);
  }
  // Installing is finished here; both the reports and the table of path ends are taken from the
  // closed tree.
  CloseAndSortLMB(tree);
  Output out = Write([&](FILE* f) { return TopSinglePageVisitReport(tree, 5, nullptr, f); });
  // 50 of 200 visits are 25.00 percent.
  EXPECT_NE(out.text.find("\n50\t25.00\t200\ta.html\n"), std::string::npos) << out.text;
  EXPECT_EQ(out.text.rfind("Top Single Page Visit ", 0), 0u);
  HTab* ends = GetPathEndNodesTable(tree);
  HTabToList(ends);
  HShellSort(ends, SORT_COUNT_DESCENDING);
  // The longest path has two pages, so a minimum of 3 finds nothing, although 150 visits took that
  // path.
  out = Write([&](FILE* f) { return TopPathsReport(ends, 5, 3, nullptr, f); });
  EXPECT_NE(out.text.find("\nNo Match...\t"), std::string::npos) << out.text;
  out = Write([&](FILE* f) { return TopPathsReport(ends, 5, 2, nullptr, f); });
  EXPECT_NE(out.text.find("150\ta.html\tb.html\t\n"), std::string::npos) << out.text;
  // The table of ends was derived from the tree, so it goes first.
  KillHTab(ends);
  KillLMB(tree);
}

TEST(SearchSections, EnginesAndTraffic) {
  LList* engines = NewLList();
  engines->free_data = KillSearchEngineItem;
  const struct {
    const char* name;
    uint32_t referrals;
    const char* display;
  } list[] = {{"c", 0, "C"}, {"b", 3, "B"}, {"a", 6, "A"}};
  // The list runs from the fewest referrals to the most, so nodes added at the front already stand
  // in falling order.
  for (const auto& e : list) {
    SearchEngine* engine = NewSearchEngineItem(e.name);
    // KillSearchEngineItem releases the display name with free, hence the copy.
    engine->display_name = strdup(e.display);
    // The referrals go into the node's count, which the sort and the report use; the engine's own
    // referrals field stays 0.
    AddNode(engines, NewNode(engine, e.referrals));
  }
  LListToList(engines);
  LListShellSort(engines, SORT_COUNT_DESCENDING);
  // Engine c has no referrals and is left out, so the title says 2 despite the limit of 5. The
  // shares are 6 of 9 and 3 of 9; a missing URL leaves its column empty, and an engine without
  // words shows N/A.
  Output out = Write([&](FILE* f) { return TopSearchEnginesReport(engines, 5, 0, nullptr, f); });
  EXPECT_EQ(out.text,
            "Top 2 Search Engines\nReferrals\tURL\tSearch Engine\tPercentage\tTop Keyword\n\n"
            "6\t\tA\t66.67\tN/A\t\n3\t\tB\t33.33\tN/A\t\n\n\n");
  PeriodTotals totals = {4, 4, 2, 0, 10, 4};
  // A null statuses table is accepted. 9 referrals against 2 visits give 450.00, so the figure is
  // not capped at 100.
  out = Write([&](FILE* f) { return SearchEnginesTrafficAvgReport(&totals, engines, nullptr, "Queries", f); });
  EXPECT_NE(out.text.find("\n100.00\t450.00\n"), std::string::npos) << out.text;
  KillLList(engines);
}

}  // namespace
