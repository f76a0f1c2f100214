// Tests of the settings form: its file, the reading order, defaults and form errors.
#include "logvane/report/settings.h"

#include <gtest/gtest.h>

#include <string>

#include "logvane/common/fatal_expect.h"
#include "logvane/report/analyzer.h"
#include "logvane/report/tables.h"
#include "logvane/report/test_env.h"

namespace {

// Checks settings loading end to end: each form is written to a file, loaded into the settings
// table and read into gSettings. The fixture makes the hash tables before a test and afterwards
// frees the pattern lists and the tables, as both are global state that would otherwise reach the
// next test. Tests start from a complete base form and change a few keys, so a failure comes from
// those keys. Cases that end the run call the two loading steps inside EXPECT_FATAL instead of
// going through Read.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { InitHashTables(); }
  void TearDown() override {
    FreeSettingsPatterns();
    KillHashTables();
  }
  void Read(const lvtest::Settings& settings) {
    env_.WriteSettings("s", settings);
    // A failed ASSERT leaves Read only, not the test that called it; the expectations after the
    // call would still run.
    ASSERT_EQ(GetSettings("s", gTables.settings), 1);
    ReadSettings(gTables.settings);
  }
  lvtest::Settings Base() { return lvtest::DefaultSettings("a.log", 1); }
  lvtest::AnalyzerEnv env_;
};

TEST_F(SettingsTest, DefaultsOfOptionalKeys) {
  lvtest::Settings settings = Base();
  settings["ConverterApp"] = "";
  settings["ReportLayout"] = "";
  settings["TopCompanies"] = "abc";
  Read(settings);
  EXPECT_STREQ(gSettings.converter_app, "publisher.cgi");
  EXPECT_STREQ(gSettings.report_layout, "comprehensive");
  EXPECT_EQ(gSettings.x_head_req, 1);
  EXPECT_EQ(gSettings.http_errors, 1);
  EXPECT_EQ(gSettings.process_report, 1);
  EXPECT_EQ(gSettings.top_companies, 0);  // "abc" reads as 0
  EXPECT_EQ(gSettings.drill_category, -1);
  // Holds because the base form turns on at least one of the transfer settings.
  EXPECT_EQ(gSettings.transfer_on, 1);
  // Without a Drill key the title is the site name.
  EXPECT_STREQ(GetDrillTitle(), "www.site.example");
  EXPECT_EQ(gSettings.visitor_filter, nullptr);
}

TEST_F(SettingsTest, PatternListsAndTheirCompanions) {
  lvtest::Settings settings = Base();
  settings["VisitorFilter"] = "bot\nspider\nlast\n";
  settings["VisitorFilterNum"] = "2";
  settings["VisitorFilterCase"] = "0";
  settings["VisitorFilterMatch"] = "1";
  settings["VisitorFilterAllBut"] = "1";
  settings["VisitorFilterXUnresolved"] = "0";
  settings["Drill"] = "1";
  settings["DrillCategory"] = "6";
  settings["DrillSubset"] = "404";
  Read(settings);
  // Num is 2, so the third pattern, "last", is left out of the wrapped list.
  EXPECT_STREQ(gSettings.visitor_filter, "*bot*\n*spider*\n");
  EXPECT_EQ(gSettings.top_visitors, 10);  // AllBut without TopVisitorList
  EXPECT_EQ(gSettings.drill_status, 404);
  EXPECT_STREQ(GetDrillTitle(), "404 (Document Not Found)");
}

TEST_F(SettingsTest, DrillTitleIsCut) {
  lvtest::Settings settings = Base();
  settings["Drill"] = "1";
  settings["DrillCategory"] = "4";
  // Category 4 has no title rule of its own, so the subset is used as it stands and only the
  // buffer limits it.
  settings["DrillSubset"] = std::string(3000, 'f');
  Read(settings);
  EXPECT_EQ(strlen(GetDrillTitle()), 511u);
}

TEST_F(SettingsTest, FirstMissingKeyInReadingOrderIsReported) {
  const struct {
    const char* drop;
    const char* add_key;
    const char* message_key;
  } cases[] = {{"LogNames", nullptr, "LogNames"},
               {"StartDate", nullptr, "StartDate"},
               {"VisitMaxIdle", nullptr, "VisitMaxIdle"},
               {nullptr, "VisitorFilter", "VisitorFilterNum"},
               {nullptr, "TopFileList", "TopFiles"},
               {nullptr, "Drill", "DrillCategory"}};
  for (const auto& c : cases) {
    lvtest::Settings settings = Base();
    if (c.drop != nullptr) settings.erase(c.drop);
    // The value hardly matters: being present is what makes the companion keys required.
    if (c.add_key != nullptr) settings[c.add_key] = "x";
    // Dropping a later key too shows which one is asked for first.
    settings.erase("PageViewMaxIdle");
    // VisitMaxIdle is the closest case, read just before PageViewMaxIdle; swapping those two reads
    // would change its message.
    env_.WriteSettings("s", settings);
    EXPECT_FATAL(
        {
          GetSettings("s", gTables.settings);
          ReadSettings(gTables.settings);
        },
        std::string("Form Error:\nno field named '") + c.message_key +
            "' was found in GetFormValue\n");
  }
}

TEST_F(SettingsTest, FormAndEnvironmentErrors) {
  const struct {
    const char* key;
    const char* value;
    const char* message;
  } cases[] = {
      {"NameBase", "", "Form Error\nMissing name base for output files\n"},
      {"NameBase", "../escape", "Form Error\nNameBase must be a plain file name, not '../escape'\n"},
      {"NameBase", "..", "Form Error\nNameBase must be a plain file name, not '..'\n"},
      {"ConverterApp", "/bin/sh",
       "Form Error\nConverterApp must be a plain file name, not '/bin/sh'\n"},
  };
  for (const auto& c : cases) {
    lvtest::Settings settings = Base();
    settings[c.key] = c.value;
    env_.WriteSettings("s", settings);
    EXPECT_FATAL(
        {
          GetSettings("s", gTables.settings);
          ReadSettings(gTables.settings);
        },
        c.message);
  }
  // Restores a valid form, so that the missing variable is the only error left.
  env_.WriteSettings("s", Base());
  EXPECT_FATAL(
      {
        unsetenv("PERL_HOME");
        GetSettings("s", gTables.settings);
        ReadSettings(gTables.settings);
      },
      "Environment Error\nMissing PERL_HOME\n");
  EXPECT_FATAL(GetSettings("absent", gTables.settings),
               "\nFile Error:\nCan't open " + env_.tmp() + "absent for reading");
  // The null table is caught before the name or the environment is looked at.
  EXPECT_FATAL(GetSettings("s", nullptr),
               "\nLogvane Error:\nInvalid argument(s) to function:\nGetSettings");
}

}  // namespace
