// Tests of a visitor's open visits: the visits a domain counts, expiry, closing, and the
// visits past the first that live outside the record.
#include "logvane/report/open_visits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "logvane/common/fatal_expect.h"

namespace {

std::vector<RequestDomainRecord*> Open(const VisitorRecord* visitor) {
  std::vector<RequestDomainRecord*> domains;
  OpenVisitsForEach(
      visitor,
      [](RequestDomainRecord* domain, void* context) {
        static_cast<std::vector<RequestDomainRecord*>*>(context)->push_back(domain);
      },
      &domains);
  std::sort(domains.begin(), domains.end());
  return domains;
}

std::vector<RequestDomainRecord*> Sorted(std::vector<RequestDomainRecord*> domains) {
  std::sort(domains.begin(), domains.end());
  return domains;
}

TEST(OpenVisits, CountsAVisitWhenADomainOpensAndAgainOnceItRanOut) {
  VisitorRecord visitor = {};
  RequestDomainRecord a = {}, b = {}, c = {};
  OpenVisitsUpdate(&visitor, 100, 1800, &a);  // opens a until 1900
  OpenVisitsUpdate(&visitor, 200, 1800, &a);  // runs on to 2000: no new visit
  EXPECT_EQ(a.visits, 1u);
  OpenVisitsUpdate(&visitor, 300, 1800, &b);
  OpenVisitsUpdate(&visitor, 400, 1800, &c);
  EXPECT_EQ(Open(&visitor), Sorted({&a, &b, &c}));
  OpenVisitsUpdate(&visitor, 2050, 1800, &c);  // a ran out at 2000; b runs until 2100
  EXPECT_EQ(Open(&visitor), Sorted({&b, &c}));
  EXPECT_EQ(c.visits, 1u);
  OpenVisitsUpdate(&visitor, 2100, 1800, &b);  // b ran out at 2100 exactly: a new visit
  EXPECT_EQ(b.visits, 2u);
  OpenVisitsUpdate(&visitor, 10000, 1800, &a);  // everything else ran out
  EXPECT_EQ(Open(&visitor), Sorted({&a}));
  EXPECT_EQ(a.visits, 2u);
  EXPECT_EQ(visitor.bits & VISITOR_MORE_OPEN, 0);
}

TEST(OpenVisits, RemoveClosesOneVisitWhereverItIsKept) {
  VisitorRecord visitor = {};
  RequestDomainRecord a = {}, b = {}, c = {}, d = {};
  for (RequestDomainRecord* domain : {&a, &b, &c}) OpenVisitsAdd(&visitor, domain, 500);
  EXPECT_NE(visitor.bits & VISITOR_MORE_OPEN, 0);
  EXPECT_EQ(OpenVisitsRemove(&visitor, &a), 1);  // the one in the record
  EXPECT_EQ(Open(&visitor), Sorted({&b, &c}));
  EXPECT_EQ(OpenVisitsRemove(&visitor, &c), 1);
  EXPECT_EQ(OpenVisitsRemove(&visitor, &d), 0);
  EXPECT_EQ(Open(&visitor), Sorted({&b}));
  EXPECT_EQ(OpenVisitsRemove(&visitor, &b), 1);
  EXPECT_TRUE(Open(&visitor).empty());
  EXPECT_EQ(OpenVisitsRemove(&visitor, &b), 0);
  // Nothing was counted by adding or removing.
  EXPECT_EQ(a.visits + b.visits + c.visits, 0u);
  OpenVisitsAdd(&visitor, &a, 1);
  OpenVisitsAdd(&visitor, &b, 1);
  OpenVisitsFree(&visitor);
  EXPECT_TRUE(Open(&visitor).empty());
  EXPECT_EQ(visitor.bits & VISITOR_MORE_OPEN, 0);
}

TEST(OpenVisitsDeathTest, NullArgumentsAreFatal) {
  VisitorRecord visitor = {};
  EXPECT_FATAL(OpenVisitsUpdate(&visitor, 1, 1, nullptr),
               "\nLogvane Error:\nInvalid argument(s) to function:\nOpenVisitsUpdate");
}

}  // namespace
