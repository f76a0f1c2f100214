// Tests of the end-of-run aggregation: open visits, daily, period and request totals,
// companies and countries, byte totals.
#include "logvane/report/aggregation.h"

#include <gtest/gtest.h>

#include <string>

#include "logvane/common/fatal_expect.h"
#include "logvane/common/llist.h"
#include "logvane/report/accounting.h"
#include "logvane/report/analyzer.h"
#include "logvane/report/day_set.h"
#include "logvane/report/open_visits.h"
#include "logvane/report/records.h"
#include "logvane/report/tables.h"

namespace {

// Tests the aggregation on small hand-built tables. The fixture owns a visitor table and a day
// count table, and Add fills both together so that they agree as they would after a real run. Each
// test then calls the aggregation functions in the order they depend on and compares the results
// with sums that can be worked out by hand. Tables made within a test are freed by that test, the
// fixture's own by TearDown.
class AggregationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before any test runs because the aggregation sizes its new tables from these: dates for
    // the daily totals, domains for the companies and nets for the countries.
    gSizes.dates = 7;
    gSizes.domains = 13;
    gSizes.nets = 11;
    visitors_ = NewHTab(13, sizeof(VisitorRecord));
    visitors_->free_item = FreeUser;
  }
  void TearDown() override {
    KillHTab(visitors_);
    KillHTab(day_counts_);
  }
  // A visitor seen on the days (key "d" and the stamp) with that many visits each; each day
  // also takes its two hits and one page view into the day counts, as the accounting does.
  VisitorRecord* Add(const char* name, const char* host, int32_t hits,
                     std::vector<std::pair<uint32_t, uint32_t>> days) {
    VisitorRecord* v = reinterpret_cast<VisitorRecord*>(HInstall(name, visitors_));
    // The hits argument reaches only the company and country counts. Daily hits come from the day
    // counts, two for each day listed, so the two figures need not match.
    v->item.count = hits;
    SetVisitorHost(v, strdup(host), 0);
    for (const auto& [stamp, visits] : days) {
      // Done even when the visits are 0, so the visitor still counts among that day's visitors.
      DaySetAdd(&v->days, stamp);
      const std::string key = "d" + std::to_string(stamp);
      DayCountRecord* d = reinterpret_cast<DayCountRecord*>(HInstall(key.c_str(), day_counts_));
      d->stamp = stamp;
      d->visits += visits;
      d->local_hits += 2;
      d->page_views += 1;
      v->total_visits += visits;
    }
    return v;
  }
  HTab* visitors_ = nullptr;
  HTab* day_counts_ = NewHTab(7, sizeof(DayCountRecord));
};

TEST_F(AggregationTest, OpenVisitsCreditTheVisitorOnce) {
  VisitorRecord* v = Add("a", "10.0.0.1", 3, {{1, 1}});
  RequestRecord request = {};
  RequestDomainRecord one = {}, two = {};
  // With a last request set, the visitor is credited before the open domains are walked. The null
  // tree passed below skips the path step.
  v->last_request = &request;
  v->average_page_view_seconds = 40;
  OpenVisitsAdd(v, &one, 100);
  OpenVisitsAdd(v, &two, 100);
  EXPECT_EQ(CloseUsageTimesAndPaths(visitors_, nullptr), 1);
  EXPECT_EQ(request.usage_seconds, 40u);
  EXPECT_EQ(one.usage_seconds, 40u);
  EXPECT_EQ(two.usage_seconds, 40u);
  // One last page view, one stretch of time: not 40 more for every domain still open.
  EXPECT_EQ(v->usage_seconds, 40u);
  EXPECT_EQ(CloseUsageTimesAndPaths(nullptr, nullptr), 0);
}

TEST_F(AggregationTest, DailyAndPeriodTotals) {
  Add("a", "10.0.0.1", 4, {{1, 1}, {2, 0}});
  Add("b", "10.0.0.2", 2, {{1, 2}});
  VisitorRecord* c = Add("c", "10.0.0.3", 2, {{1, 0}});
  reinterpret_cast<VisitorRecord*>(HLookUp(visitors_, "b"))->from_search_engine = 1;
  HTab* days = MakeDailyTotalsHTab(visitors_, day_counts_);
  ASSERT_NE(days, nullptr);
  DailyTotalRecord* d1 = reinterpret_cast<DailyTotalRecord*>(HLookUp(days, "d1"));
  // Visitors a, b and c were all seen on day 1, with 1 + 2 + 0 visits and two hits each.
  EXPECT_EQ(d1->visitors, 3u);
  EXPECT_EQ(d1->visits, 3u);
  EXPECT_EQ(d1->hits, 6u);
  EXPECT_EQ(c->total_visits, 1u);  // no visits counted: still one
  PeriodTotals totals;
  ASSERT_EQ(MakePeriodTotals(&totals, visitors_, days), 1);
  EXPECT_EQ(totals.visitors, 3u);
  EXPECT_EQ(totals.search_engine_visitors, 1u);
  // Still 3 although c was raised to one visit, because the period sums the day counts and not the
  // visitors.
  EXPECT_EQ(totals.visits, 3u);
  EXPECT_EQ(totals.hits, 8u);
  // Three visitors on day 1 and one on day 2.
  EXPECT_EQ(totals.visitor_days, 4u);
  KillHTab(days);
  // The daily table is null as well, which alone would only return 0, so this also shows that the
  // totals argument is checked first.
  EXPECT_FATAL(MakePeriodTotals(nullptr, visitors_, nullptr),
               "\nLogvane Error:\nInvalid argument(s) to function:\nMakePeriodTotals");
}

// Visitors merged by an alias count once on the days they share, as one visitor would; their
// hits, page views and visits add up.
TEST_F(AggregationTest, MergedVisitorsCountOncePerSharedDay) {
  VisitorRecord* a = Add("a", "10.0.0.1", 4, {{1, 1}, {2, 1}});
  VisitorRecord* b = Add("b", "10.0.0.2", 3, {{2, 2}, {3, 1}});
  Add("c", "10.0.0.3", 1, {{2, 1}});
  // The merge takes over b's days and visits, but b stays in the table until it is removed below.
  // The day counts are not touched by either step.
  ASSERT_EQ(HMergeItems(&a->item, &b->item, HITEM_VISITOR), 1);
  EXPECT_EQ(b->days, nullptr);
  HRemoveItem(visitors_, &b->item);
  HTab* days = MakeDailyTotalsHTab(visitors_, day_counts_);
  ASSERT_NE(days, nullptr);
  struct Want {
    const char* key;
    // Day 2 was seen by a, b and c, but a and b are now one, hence 2 visitors. Its visits stay 1 +
    // 2 + 1 = 4 and its hits 3 times 2 = 6.
    uint32_t visitors, visits, hits;
  } wants[] = {{"d1", 1, 1, 2}, {"d2", 2, 4, 6}, {"d3", 1, 1, 2}};
  for (const Want& w : wants) {
    const auto* d = reinterpret_cast<const DailyTotalRecord*>(HLookUp(days, w.key));
    ASSERT_NE(d, nullptr) << w.key;
    EXPECT_EQ(d->visitors, w.visitors) << w.key;
    EXPECT_EQ(d->visits, w.visits) << w.key;
    EXPECT_EQ(d->hits, w.hits) << w.key;
  }
  // The 2 visits of a plus the 3 of b.
  EXPECT_EQ(a->total_visits, 5u);
  KillHTab(days);
}

TEST_F(AggregationTest, RequestTotalsKeepTheFilesErrorsAndRedirects) {
  HTab* requests = NewHTab(13, sizeof(RequestRecord));
  RequestRecord* cgi = reinterpret_cast<RequestRecord*>(HInstall("run", requests));
  cgi->request_class = 2;
  cgi->fetched = 3;
  cgi->cached = 1;
  cgi->usage_seconds = 50;
  RequestRecord* local = reinterpret_cast<RequestRecord*>(HInstall("a.gif", requests));
  // Local and not a page, so its 2 hits must show in the local hits and the fetched hits but in no
  // page figure.
  local->request_class = 4 | 32;
  local->fetched = 2;
  RequestTotals totals = {};
  totals.error_hits = 7;
  totals.redirect_hits = 2;
  totals.fetched_hits = 99;  // anything else is made anew
  ASSERT_EQ(MakeRequestTotals(&totals, requests), 1);
  EXPECT_EQ(totals.error_hits, 7);
  EXPECT_EQ(totals.redirect_hits, 2);
  EXPECT_EQ(totals.fetched_hits, 5);
  EXPECT_EQ(totals.remote_page_usage, 50);  // CGI without the local bit: remote page
  // The 3 fetched and 1 cached hits of "run"; the cached one is also the single cached page hit
  // checked below.
  EXPECT_EQ(totals.remote_page_hits, 4);
  EXPECT_EQ(totals.local_hits, 2);
  EXPECT_EQ(totals.local_page_hits, 0);
  EXPECT_EQ(totals.cached_page_hits, 1);
  KillHTab(requests);
}

TEST_F(AggregationTest, CompaniesAndCountries) {
  Add("x", "www.Shop.Example.UK", 3, {{1, 1}});
  Add("y", "a.b.c.d.example", 2, {{1, 1}});
  Add("z", "10.1.2.3", 4, {{1, 2}});
  // Neither the host nor the record name has a dot, so this visitor must appear in neither table,
  // whatever its hits.
  Add("nodot", "localhost", 9, {{1, 1}});
  // The host has no dot, but once the record is marked resolved its own name is split instead,
  // giving company example.org and country org.
  VisitorRecord* resolved = Add("named.example.org", "gateway", 1, {{1, 1}});
  resolved->resolved = 1;
  HTab* days = MakeDailyTotalsHTab(visitors_, day_counts_);
  HTab* companies = nullptr;
  HTab* countries = nullptr;
  MakeDomainNetHTab(visitors_, &companies, &countries);
  EXPECT_EQ(HLookUp(companies, "shop.example.uk")->count, 3);
  EXPECT_EQ(HLookUp(companies, "b.c.d.example")->count, 2);
  EXPECT_EQ(HLookUp(companies, "Unresolved Address")->count, 4);
  EXPECT_EQ(HLookUp(countries, "uk")->count, 3);
  EXPECT_EQ(HLookUp(countries, "org")->count, 1);
  // Visits come from the visitor's total visits, 2 here, and not from its 4 hits.
  EXPECT_EQ(reinterpret_cast<DomainNetRecord*>(HLookUp(countries, "Unresolved Address"))->visits, 2u);
  EXPECT_EQ(HLookUp(companies, "localhost"), nullptr);
  // The companies are shop.example.uk, b.c.d.example, example.org and the unresolved entry.
  EXPECT_EQ(companies->count, 4);
  KillHTab(companies);
  KillHTab(countries);
  KillHTab(days);
  double cached, fetched;
  HTab* transfer = NewHTab(7, sizeof(DayTransfer));
  // Each record sets just one of its two byte fields, so the sums also rely on HInstall handing
  // out zeroed records.
  reinterpret_cast<DayTransfer*>(HInstall("d1", transfer))->fetched_bytes = 10;
  reinterpret_cast<DayTransfer*>(HInstall("d2", transfer))->cached_bytes = 5;
  GetTransferTotals(transfer, &cached, &fetched);
  EXPECT_EQ(cached, 5);
  EXPECT_EQ(fetched, 10);
  KillHTab(transfer);
}

}  // namespace
