// Tests of MemAlloc.conf, the tables' life and the IP database file.
#include "logvane/report/tables.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "logvane/common/fatal_expect.h"
#include "logvane/common/test_support.h"
#include "logvane/report/records.h"
#include "logvane/report/run_files.h"
#include "logvane/report/table_size.h"
#include "logvane/report/test_env.h"

namespace {

// Checks three things: how table sizes are read over their defaults, how the IP database goes from
// file to hash table and back, and who owns a visitor's host. The fixture's env_ makes a fresh
// folder and sets the environment before SetUp stores the temp base, and it outlives TearDown.
// Tests build tables directly, so each must pair its table with KillHTab, which also releases the
// items' hosts through free_item.
class TablesTest : public ::testing::Test {
 protected:
  void SetUp() override { StoreTmpBase("run"); }
  void TearDown() override {
    FreeTmpBase();
    FreeLastTmpName();
  }
  lvtest::AnalyzerEnv env_;
};

// One sizes structure goes through all three reads, so a refused value shows up as the value left
// by the step before.
TEST_F(TablesTest, MemAllocLimitsAndDefaults) {
  TableSizes sizes;
  SetDefaultTableSizes(&sizes);
  EXPECT_EQ(_GetTableSizesFromFile("MemAlloc.conf", &sizes), 0);  // no file: defaults stay
  EXPECT_EQ(sizes.requests, 6199u);
  EXPECT_EQ(sizes.file_buffer, 65536u);
  // Keys match in either case, and the later USERS line decides over users=200. Comments, empty
  // lines and the unknown key bogus do not stop the reading.
  env_.WriteConfig("MemAlloc.conf",
                   "# comment\n\nusers=200\nUSERS=5000\ndates=8\nrequests=263\n"
                   "Domains=264\nitempool=33\nfileBuffer=256\nbogus=1\n");
  EXPECT_EQ(_GetTableSizesFromFile("MemAlloc.conf", &sizes), 1);
  EXPECT_EQ(sizes.users, 5000u);
  EXPECT_EQ(sizes.dates, 8u);
  EXPECT_EQ(sizes.requests, 6199u);  // 263 is below 264
  EXPECT_EQ(sizes.domains, 264u);
  EXPECT_EQ(sizes.item_pool, 33u);
  EXPECT_EQ(sizes.file_buffer, 65536u);  // 256 is below 257
  // A second read starts from what sizes holds, not from the defaults: 7 is refused and dates
  // keeps its 8.
  env_.WriteConfig("MemAlloc.conf", "dates=7\n");
  _GetTableSizesFromFile("MemAlloc.conf", &sizes);
  EXPECT_EQ(sizes.dates, 8u);
}

TEST_F(TablesTest, IPDatabaseReadAndRewritten) {
  std::string path = env_.WriteFile("ip.db",
                                    "entries\t1000\n10.0.0.1\thost-a.example\n"
                                    "10.0.0.2 host b.example\n10.0.0.3\t10.0.0.3\nnoseparator\n"
                                    "10.0.0.1\thost-c.example\n");
  HTab* table = nullptr;
  EXPECT_EQ(BuildIPHTab(path.c_str(), &table), 1);
  ASSERT_NE(table, nullptr);
  // The size follows the header's 1000, not the few lines that are there.
  EXPECT_EQ(table->size, GetPrime(1000));
  EXPECT_EQ(table->count, 3);
  EXPECT_STREQ(reinterpret_cast<IPItem*>(HLookUp(table, "10.0.0.1"))->host, "host-c.example");
  EXPECT_STREQ(reinterpret_cast<IPItem*>(HLookUp(table, "10.0.0.2"))->host, "host b.example");
  HInstall("10.0.0.9", table);  // an address without a host name
  EXPECT_EQ(UpdateIPDB(path.c_str(), table), 1);
  std::string text = lvtest::ReadFile(path);
  EXPECT_EQ(text.rfind("entries\t4\n", 0), 0u) << text;
  EXPECT_NE(text.find("10.0.0.2\thost b.example\n"), std::string::npos);
  EXPECT_EQ(text.find("10.0.0.9"), std::string::npos);
  KillHTab(table);
  EXPECT_EQ(UpdateIPDB(path.c_str(), nullptr), 0);
}

TEST_F(TablesTest, IPDatabaseSizesWithoutHeaderAndNewFiles) {
  // Without a header the size comes from the file's length: 64000 bytes give 2000, one entry for
  // 32 bytes.
  std::string path = env_.WriteFile("big.db", std::string(64000, 'x'));
  HTab* table = nullptr;
  BuildIPHTab(path.c_str(), &table);
  EXPECT_EQ(table->size, GetPrime(2000));
  KillHTab(table);
  path = env_.WriteFile("empty.db", "");
  BuildIPHTab(path.c_str(), &table);
  EXPECT_EQ(table->size, GetPrime(0));
  KillHTab(table);
  std::string missing = env_.root() + "/missing.db";
  BuildIPHTab(missing.c_str(), &table);
  EXPECT_EQ(table->size, GetPrime(512));
  struct stat info;
  EXPECT_EQ(stat(missing.c_str(), &info), 0);  // created empty
  KillHTab(table);
  std::string impossible = env_.root() + "/no/such/folder.db";
  // table still holds the pointer of the table just killed, so the null checked below must have
  // been stored by this call.
  BuildIPHTab(impossible.c_str(), &table);
  EXPECT_EQ(table, nullptr);
}

TEST_F(TablesTest, FailedDatabaseRenameGoesToTheRunLog) {
  gRunLog = LVCreateTmpFile(".log");
  HTab* table = NewHTab(13, sizeof(IPItem));
  // A table made by hand has no release function yet; without this the strdup'ed host would leak
  // in KillHTab.
  table->free_item = FreeData;
  reinterpret_cast<IPItem*>(HInstall("10.0.0.1", table))->host = strdup("a.example");
  std::string folder = env_.root() + "/a-folder";
  mkdir(folder.c_str(), 0755);
  mkdir((folder + "/occupied").c_str(), 0755);  // a rename over a non-empty folder fails
  // The answer is 1 even though the rename fails; the failure is told only in the run log.
  EXPECT_EQ(UpdateIPDB((folder).c_str(), table), 1);
  // Closing writes out the buffered text, which has to be in the file before it is read back.
  fclose(gRunLog);
  gRunLog = nullptr;
  EXPECT_NE(lvtest::ReadFile(env_.tmp() + "run.log").find("*** Can't rename the IP database"),
            std::string::npos);
  KillHTab(table);
}

// A visitor's host: its own name takes no room, others are kept apart; what the visitor owns is
// freed when replaced or when the table goes (the sanitized build finds a leak or double free).
TEST(VisitorHosts, NameApartSharedForgotten) {
  HTab* visitors = NewHTab(13, sizeof(VisitorRecord));
  visitors->free_item = FreeUser;
  auto* a = reinterpret_cast<VisitorRecord*>(HInstall("10.0.0.1", visitors));
  auto* b = reinterpret_cast<VisitorRecord*>(HInstall("10.0.0.2", visitors));
  EXPECT_EQ(VisitorHost(a), nullptr);
  SetVisitorHost(a, a->item.name, 1);
  EXPECT_EQ(VisitorHost(a), a->item.name);
  EXPECT_EQ(VisitorHostShared(a), 1);
  SetVisitorHost(b, strdup("b.example"), 0);
  EXPECT_STREQ(VisitorHost(b), "b.example");
  EXPECT_EQ(VisitorHostShared(b), 0);
  EXPECT_EQ(VisitorHost(a), a->item.name);  // one visitor's host is not another's
  // Another record's name is shared but kept apart; replacing an owned host frees it.
  SetVisitorHost(b, a->item.name, 1);
  EXPECT_EQ(VisitorHost(b), a->item.name);
  EXPECT_EQ(VisitorHostShared(b), 1);
  SetVisitorHost(a, strdup("a.example"), 0);
  EXPECT_STREQ(VisitorHost(a), "a.example");
  EXPECT_EQ(VisitorHost(b), a->item.name);
  // A host handed to another record is forgotten, not freed.
  char* moved = const_cast<char*>(VisitorHost(a));
  // Forgetting comes before b takes the host, so that two records never own the same string and
  // free it twice.
  ForgetVisitorHost(a);
  EXPECT_EQ(VisitorHost(a), nullptr);
  SetVisitorHost(b, moved, 0);
  EXPECT_STREQ(VisitorHost(b), "a.example");
  SetVisitorHost(a, strdup("again.example"), 0);
  // Frees "a.example" through b and "again.example" through a.
  KillHTab(visitors);
}

TEST_F(TablesTest, InitAndKillAreSafeOnHalfBuiltState) {
  InitHashTables();
  EXPECT_NE(gTables.visitors, nullptr);
  EXPECT_EQ(gTables.settings->size, 29u);
  KillHashTables();
  EXPECT_EQ(gTables.visitors, nullptr);
  KillHashTables();  // nothing left: nothing happens
}

TEST_F(TablesTest, NullPathsAreFatal) {
  HTab* table = nullptr;
  EXPECT_FATAL(BuildIPHTab(nullptr, &table),
               "\nLogvane Error:\nInvalid argument(s) to function:\nBuildIPHTab");
  // The path is checked before the table: a null table alone only answers 0.
  EXPECT_FATAL(UpdateIPDB(nullptr, nullptr),
               "\nLogvane Error:\nInvalid argument(s) to function:\nUpdateIPDB");
}

}  // namespace
