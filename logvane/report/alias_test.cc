// Tests of the aliasing passes and of address resolution through the resolver double.
#include "logvane/report/alias.h"

#include <gtest/gtest.h>

#include <string>

#include "logvane/common/fatal_expect.h"
#include "logvane/common/test_support.h"
#include "logvane/report/analyzer.h"
#include "logvane/report/day_set.h"
#include "logvane/report/item_pool.h"
#include "logvane/report/records.h"
#include "logvane/report/run_files.h"
#include "logvane/report/tables.h"
#include "logvane/report/test_env.h"

namespace {

int32_t Count(HTab* table, const char* name) {
  HItem* item = HLookUp(table, name);
  // Gives -1 for a missing item, so a dropped record cannot be mistaken for one with a count of 0.
  return item != nullptr ? item->count : -1;
}

// Each row runs the whole chain with "index.html" as the suffix, which shows only where the
// cleaned name ends in a slash. The rows with "old,new" cover a replacement, a name that already
// holds the new text, a count of 0, and a line without a comma that still uses up one of the two
// turns.
TEST(AliasRequest, CleansPathsAppliesPrefixAliasesAndSuffix) {
  const struct {
    const char* name;
    const char* aliases;
    int count;
    const char* prefix;
    int no_suffix;
    const char* result;
  } cases[] = {{"/a//b/./c/../d.html", "", 0, "", 0, "/a/b/d.html"},
               {"/a//b/./c/../d.html", "", 0, "/a", 0, "/b/d.html"},
               {"/docs/", "", 0, "", 0, "/docs/index.html"},
               {"/docs/", "", 0, "", 1, "/docs/"},
               {"/../x", "", 0, "", 0, "x"},
               {"http://h.example//a", "", 0, "", 0, "http://h.example/a"},
               {"/old/page.html", "old,new\n", 1, "", 0, "/new/page.html"},
               {"/new/old.html", "old,new\n", 1, "", 0, "/new/old.html"},  // holds new already
               {"/old/page.html", "old,new\n", 0, "", 0, "/old/page.html"},
               {"/old/page.html", "no comma\nold,new\n", 2, "", 0, "/new/page.html"}};
  for (const auto& c : cases) {
    // The result is compared before the next call, which reuses the same buffer.
    EXPECT_STREQ(AliasRequest(c.name, c.aliases, c.count, "index.html", c.prefix, c.no_suffix),
                 c.result)
        << c.name;
  }
  // Replacements that would outgrow the buffer are cut.
  std::string aliases = "x," + std::string(2000, 'y') + "\n";
  // The slash and 2000 letters make 2001 characters, cut to one less than the buffer size to leave
  // room for the terminator.
  EXPECT_EQ(strlen(AliasRequest("/x", aliases.c_str(), 1, "", "", 1)), ALIAS_BUFFER_SIZE - 1u);
}

// Three spellings of one address must meet: without its query, its scheme and the encoded "p"
// (%70) each becomes "a.example/p", and 2 + 3 + 4 gives 9.
TEST(AliasTables, ReferrersFoldByQuerySchemeAndEncoding) {
  HTab* table = NewHTab(13, sizeof(ReferrerRecord));
  HInstall("http://a.example/p?x=1", table)->count = 2;
  HInstall("http://a.example/p", table)->count = 3;
  HInstall("a.example/%70", table)->count = 4;
  HInstall("http://www.site.example/self", table)->count = 5;
  HInstall("No Referrer", table)->count = 6;
  AliasReferrerHTab(table, "www.site.example\n", nullptr, "", 1);
  EXPECT_EQ(Count(table, "a.example/p"), 9);
  EXPECT_EQ(Count(table, "http://www.site.example/self"), -1);  // the site itself, dropped
  EXPECT_EQ(Count(table, "No Referrer"), 6);
  // What remains is the folded address and "No Referrer", which no cleaning step changes.
  EXPECT_EQ(table->count, 2);
  KillHTab(table);
}

TEST(AliasTables, RequestsFoldAndCGICallsKeepTheirNames) {
  HTab* table = NewHTab(13, sizeof(RequestRecord));
  // The pool matters for the last check, which reads a removed item's name.
  table->pool = NewPool(8, sizeof(RequestRecord));
  HInstall("docs//a.html", table)->count = 2;
  HInstall("docs/a.html", table)->count = 1;
  RequestRecord* cgi = reinterpret_cast<RequestRecord*>(HInstall("cgi-bin/", table));
  // This class bit turns the suffix off; without it the name would become "cgi-bin/index.html" and
  // the lookup below would fail.
  cgi->request_class = 2;
  // Taken before the pass, because the table no longer finds this name afterwards.
  HItem* folded = HLookUp(table, "docs//a.html");
  AliasRequestHTab(table, "", 0, "index.html", "");
  EXPECT_EQ(Count(table, "docs/a.html"), 3);
  // No count was set for this item, so the 1 is what HInstall gave it.
  EXPECT_EQ(Count(table, "cgi-bin/"), 1);
  EXPECT_STREQ(folded->name, "docs//a.html");  // still readable by path nodes
  KillHTab(table);
}

class VisitorAliasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The base name must be stored before the log is created, since the log's name, run.log, is
    // built from it.
    StoreTmpBase("run");
    gRunLog = LVCreateTmpFile(".log");
    table_ = NewHTab(13, sizeof(VisitorRecord));
    table_->pool = NewPool(8, sizeof(VisitorRecord));
    table_->free_item = FreeUser;
    gSizes.dates = 7;
  }
  void TearDown() override {
    KillHTab(table_);
    fclose(gRunLog);
    // Cleared so that no later test finds a closed stream here.
    gRunLog = nullptr;
    FreeTmpBase();
    FreeLastTmpName();
  }
  VisitorRecord* Add(const char* name, int32_t count, const char* host, uint32_t day) {
    VisitorRecord* visitor = reinterpret_cast<VisitorRecord*>(HInstall(name, table_));
    visitor->item.count = count;
    // The host is duplicated and passed as not shared, so the record owns it.
    SetVisitorHost(visitor, strdup(host), 0);
    // Fixed at 10 for each visitor, so a total of 20 shows that two records were added together.
    visitor->usage_seconds = 10;
    DaySetAdd(&visitor->days, day);
    return visitor;
  }
  lvtest::AnalyzerEnv env_;
  HTab* table_ = nullptr;
};

// Which dial visitor comes first depends on the buckets: that one's data moves to a new "isp
// customer" and the other is merged into it. The sums are the same in either order: 2 + 3 hits and
// 10 + 10 seconds.
TEST_F(VisitorAliasTest, AliasedVisitorsMerge) {
  Add("dial1.isp.example", 2, "10.0.0.1", 1);
  Add("dial2.isp.example", 3, "10.0.0.2", 1);
  Add("other.example", 1, "10.0.0.3", 2);
  AliasUserHTab(table_, "dial*.isp.example,isp customer\nnever,x\n", 2);
  VisitorRecord* merged = reinterpret_cast<VisitorRecord*>(HLookUp(table_, "isp customer"));
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged->item.count, 5);
  EXPECT_EQ(merged->usage_seconds, 20u);
  EXPECT_EQ(DaySetCount(merged->days), 1u);  // both were seen on day 1: one day
  EXPECT_EQ(DaySetHas(merged->days, 1), 1);
  EXPECT_EQ(table_->count, 2);
  // The log is still open, so its buffered text must be flushed before the file is read.
  fflush(gRunLog);
  std::string log = lvtest::ReadFile(env_.tmp() + "run.log");
  EXPECT_NE(log.find("Alias #1:\n\t"), std::string::npos);
  EXPECT_NE(log.find("Alias #2:\n\t"), std::string::npos);
}

TEST_F(VisitorAliasTest, VisitorAliasedToItsOwnNameStays) {
  // Merged into itself it was freed, leaving the table pointing at released records.
  Add("bob", 4, "10.0.0.1", 1);
  AliasUserHTab(table_, "b*,bob\n", 1);
  VisitorRecord* bob = reinterpret_cast<VisitorRecord*>(HLookUp(table_, "bob"));
  ASSERT_NE(bob, nullptr);
  EXPECT_EQ(bob->item.count, 4);
  ASSERT_NE(bob->days, nullptr);
  EXPECT_EQ(DaySetCount(bob->days), 1u);
  // The done mark shows that the pass took the branch for an unchanged name.
  EXPECT_EQ(bob->done, 1u);
}

TEST_F(VisitorAliasTest, IllFormedAliasListIsFatal) {
  Add("bob", 1, "10.0.0.1", 1);
  EXPECT_FATAL(AliasUserHTab(table_, "no comma here\n", 1), "Ill formed list (name without value)");
  // The pattern would match "bob", but the missing newline is noticed before the pattern is tried.
  EXPECT_EQ(AliasUser("bob", "b*,x", 1), nullptr);  // a line without a newline ends the list
}

TEST_F(VisitorAliasTest, ResolverDoubleNamesAddresses) {
  for (const char* mode : {"resolve", "resolve-rename"}) {
    // Each round needs fresh visitors, because the round before has already replaced their hosts.
    // The last table is left to TearDown.
    KillHTab(table_);
    table_ = NewHTab(13, sizeof(VisitorRecord));
    table_->free_item = FreeUser;
    Add("10.0.0.1", 1, "10.0.0.1", 1);
    Add("named.example", 1, "named.example", 1);
    Add("10.0.0.2", 1, "10.0.0.2", 1);
    env_.InstallResolver(mode, 0);
    HTab* ip = NewHTab(13, sizeof(IPItem));
    ip->free_item = FreeData;
    reinterpret_cast<IPItem*>(HInstall("10.0.0.2", ip))->host = strdup("known.example");
    // Returns 1 because the database gained an entry for 10.0.0.1.
    EXPECT_EQ(AliasUserIP(table_, ip, 1), 1) << mode;
    VisitorRecord* first = reinterpret_cast<VisitorRecord*>(HLookUp(table_, "10.0.0.1"));
    EXPECT_STREQ(VisitorHost(first), "host-10.0.0.1.example") << mode;
    EXPECT_EQ(first->resolved, 1);
    EXPECT_STREQ(VisitorHost(reinterpret_cast<VisitorRecord*>(HLookUp(table_, "10.0.0.2"))),
                 "known.example");
    EXPECT_STREQ(reinterpret_cast<IPItem*>(HLookUp(ip, "10.0.0.1"))->host,
                 "host-10.0.0.1.example");
    EXPECT_EQ(lvtest::ReadFile(env_.root() + "/lvip.args"), env_.tmp() + "run.ip 8\n");
    // Neither the request nor the result file may remain after a successful run.
    for (const std::string& name : env_.TmpFiles()) {
      EXPECT_TRUE(name.find(".ip") == std::string::npos && name.find(".rip") == std::string::npos)
          << name;
    }
    KillHTab(ip);
  }
}

TEST_F(VisitorAliasTest, EverythingKnownRunsNoResolver) {
  Add("10.0.0.2", 1, "10.0.0.2", 1);
  env_.InstallResolver("resolve", 0);
  HTab* ip = NewHTab(13, sizeof(IPItem));
  ip->free_item = FreeData;
  reinterpret_cast<IPItem*>(HInstall("10.0.0.2", ip))->host = strdup("known.example");
  // The result is 0 although the visitor is named, since the database itself did not change.
  EXPECT_EQ(AliasUserIP(table_, ip, 1), 0);
  EXPECT_EQ(lvtest::ReadFile(env_.root() + "/lvip.args"), "");
  KillHTab(ip);
}

// With no database each numerical host counts as unknown, so mode 1 sends it to the resolver. Exit
// status 252 must appear in the log as -4, which is 252 - 256.
TEST_F(VisitorAliasTest, FailingResolverAndMissingResult) {
  Add("10.0.0.1", 1, "10.0.0.1", 1);
  env_.InstallResolver("resolve", 252);
  EXPECT_EQ(AliasUserIP(table_, nullptr, 1), 0);
  fflush(gRunLog);
  EXPECT_NE(lvtest::ReadFile(env_.tmp() + "run.log")
                .find("*** Error (-4) running IP Resolver module\n*** Make sure you have a "
                      "connection to the net\n*** " +
                      env_.tmp() + "run.ip\n"),
            std::string::npos);
  EXPECT_STREQ(VisitorHost(reinterpret_cast<VisitorRecord*>(HLookUp(table_, "10.0.0.1"))), "10.0.0.1");
  // A resolver that leaves no .rip: the .ip file is read back, nothing is fatal.
  env_.InstallResolver("none", 0);
  // The line read back is the request itself, with a single tab, so it is skipped and the host
  // stays numerical.
  EXPECT_EQ(AliasUserIP(table_, nullptr, 1), 0);
  EXPECT_STREQ(VisitorHost(reinterpret_cast<VisitorRecord*>(HLookUp(table_, "10.0.0.1"))), "10.0.0.1");
}

TEST_F(VisitorAliasTest, OutOfRangeResultIsFatal) {
  Add("10.0.0.1", 1, "10.0.0.1", 1);
  env_.InstallResolver("corrupt", 0);
  EXPECT_FATAL(AliasUserIP(table_, nullptr, 1), "\nFile Error:\nResolved IP list corrupted");
  struct stat info;
  // The file must be gone even though the run ended in a fatal error.
  EXPECT_NE(stat((env_.tmp() + "run.ip").c_str(), &info), 0);
  EXPECT_FATAL(AliasUserIP(nullptr, nullptr, 1),
               "\nLogvane Error:\nInvalid argument(s) to function:\nAliasUserIP");
}

}  // namespace
