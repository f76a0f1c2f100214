// Tests of SearchEngines.conf, engine lookup and the cleaning and counting of search words.
#include "logvane/report/search_engines.h"

#include <gtest/gtest.h>

#include <string>

#include "logvane/common/fatal_expect.h"
#include "logvane/common/test_support.h"
#include "logvane/report/test_env.h"

namespace {

// Writes small configuration files through env_, loads them and follows search words from a query
// to the counted totals. The cases fix three points that callers depend on: the order of the
// engines and of their query keys, the exact text left after decoding, and the messages of fatal
// configuration errors. Lists and tables built in a test are killed at its end, since the fixture
// holds only the environment.
class SearchEnginesTest : public ::testing::Test {
 protected:
  std::string Engines(const std::string& text) { return env_.WriteFile("engines.conf", text); }
  lvtest::AnalyzerEnv env_;
};

TEST_F(SearchEnginesTest, LoadsSectionsInReverseOrder) {
  LList* engines = BuildSearchEnginesLListFromPath(
      Engines("<SEARCHENGINE alphabeta>\nquery s\n</SEARCHENGINE>\n"
              "<SEARCHENGINE alpha>\nURL http://a.example\nquery q,p\ndisplayName Alpha\n"
              "parsing x\nrobot\n</SEARCHENGINE>\n<OTHER x>\nquery z\n</OTHER>\n")
          .c_str());
  // The OTHER section adds no engine, and its query line does not end up with alpha.
  ASSERT_EQ(engines->count, 2);
  SearchEngine* alpha = static_cast<SearchEngine*>(engines->head->next->data);
  EXPECT_STREQ(alpha->name, "alpha");  // later sections come first
  // The list is searched in its order: the later, shorter name is found in the longer host.
  Node* found = GetNamedSearchEngineNode(engines, "www.alphabeta.example");
  EXPECT_STREQ(static_cast<SearchEngine*>(found->data)->name, "alpha");
  found = GetNamedSearchEngineNode(engines, "www.ALPHA.example");
  EXPECT_STREQ(static_cast<SearchEngine*>(found->data)->name, "alpha");
  EXPECT_STREQ(alpha->display_name, "Alpha");
  EXPECT_STREQ(alpha->url, "http://a.example");
  EXPECT_EQ(alpha->robot, nullptr);
  // Query keys q then p: p is tried first.
  EXPECT_STREQ(static_cast<char*>(alpha->query_keys->head->next->data), "p");
  char buffer[64];
  // The query's fields are taken in their order; each is tried against every key.
  EXPECT_STREQ(GetSearchEngineKeywords(buffer, sizeof buffer, "q=one&p=two", alpha), "one");
  EXPECT_STREQ(GetSearchEngineKeywords(buffer, sizeof buffer, "x=0&p=two&q=one", alpha), "two");
  EXPECT_EQ(GetNamedSearchEngineNode(engines, "elsewhere.example"), nullptr);
  KillLList(engines);
}

TEST_F(SearchEnginesTest, KeywordsFromQueries) {
  SearchEngine* engine = NewSearchEngineItem("finder");
  // The key has to come from strdup, because the list releases its strings with free.
  AddNode(engine->query_keys, NewNode(strdup("q"), 0));
  char buffer[64];
  EXPECT_STREQ(GetSearchEngineKeywords(buffer, sizeof buffer, "hl=en&q=cheap+flights", engine),
               "cheap+flights");
  // The leading ?/ is skipped before the first field name, and the value ends at the &.
  EXPECT_STREQ(GetSearchEngineKeywords(buffer, sizeof buffer, "?/q=x&y", engine), "x");
  // Neither field counts: Q differs from q in case, and qq is longer than the key.
  EXPECT_EQ(GetSearchEngineKeywords(buffer, sizeof buffer, "Q=x&qq=y", engine), nullptr);
  char small[4];
  // Four bytes hold three characters and the terminator, so the value is cut and not refused.
  EXPECT_STREQ(GetSearchEngineKeywords(small, sizeof small, "q=abcdef", engine), "abc");
  // Stop words go unless they stand last, as in rock and; runs of blanks shrink to one space.
  const struct {
    const char* raw;
    const char* cleaned;
  } words[] = {{"to+the+moon+and+back", "to moon back"},
               {"rock+and", "rock and"},
               {"%22exact%22+NEAR+a+in+OR+x", "exact x"},
               {"  lots   of|blanks~here", "lots of blanks here"},
               {"c%2B%2B+r%26d", "c r d"}};
  for (const auto& w : words) {
    // Parsing works in place, so each literal is copied first; the result fits because it does not
    // outgrow the input.
    std::string text = w.raw;
    EXPECT_STREQ(ParseSearchEngineKeywords(&text[0]), w.cleaned) << w.raw;
  }
  char upper[] = "Cheap FLIGHTS cheap";
  UpdateSearchEngineKeywordsHTab(engine->keywords, upper);
  // Words are counted without regard to case: Cheap and cheap share one item.
  EXPECT_EQ(HLookUp(engine->keywords, "cheap")->count, 2);
  EXPECT_EQ(HLookUp(engine->keywords, "flights")->count, 1);
  LList* list = NewLList();
  list->free_data = KillSearchEngineItem;
  // From here the list owns the engine, so KillLList below releases it, while the separate total
  // table needs its own KillHTab.
  AddNode(list, NewNode(engine, 0));
  HTab* total = MakeSearchEngineKeywordsHTab(list);
  EXPECT_EQ(HLookUp(total, "cheap")->count, 2);
  KillHTab(total);
  KillLList(list);
}

TEST_F(SearchEnginesTest, ConfigurationErrorsAreFatal) {
  // The same two names load in the other order. Here alpha comes first and is found inside
  // alphabeta, which therefore counts as defined twice.
  std::string twice = Engines("<SEARCHENGINE alpha>\n</SEARCHENGINE>\n<SEARCHENGINE alphabeta>\n"
                              "</SEARCHENGINE>\n");
  EXPECT_FATAL(BuildSearchEnginesLListFromPath(twice.c_str()),
               "\nLogvane Error:\nConfiguration:\nSearch Engine alphabeta is defined twice\n");
  std::string unnamed = Engines("<SEARCHENGINE>\nquery q\n</SEARCHENGINE>\n");
  EXPECT_FATAL(BuildSearchEnginesLListFromPath(unnamed.c_str()),
               "\nLogvane Error:\nConfiguration:\nSearch Engine directive without a name");
}

}  // namespace
