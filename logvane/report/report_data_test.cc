// Tests of the index lines, scope strings and in-memory sections of the report-data pair.
#include "logvane/report/report_data.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "logvane/common/fatal_expect.h"
#include "logvane/report/analyzer.h"

namespace {

// Checks the exact bytes that the index and section code emits. Most cases hand a lambda to the
// helper below, which runs it on a fresh temporary stream, rewinds, reads everything back and
// returns it for comparison. The stream starts empty, so a section built on it begins at offset 0.
std::string Written(const std::function<void(FILE*)>& write) {
  FILE* stream = tmpfile();
  write(stream);
  std::string text;
  rewind(stream);
  int c;
  while ((c = fgetc(stream)) != EOF) text += static_cast<char>(c);
  fclose(stream);
  return text;
}

// Null and the empty string are different answers here: scope 1 with category 1 gives null, while
// scope 0 with category -1 gives an empty string.
TEST(ScopeStrings, ByNumberAndDrillCategory) {
  const struct {
    int scope;
    int category;
    const char* expected;  // null: no scope string
  } cases[] = {{0, -1, ""},
               {0, 1, "for Visitor \t'site'"},
               {0, 7, "for Unknown Category \t'site'"},
               {1, -1, "for site"},
               {1, 0, "for 'site'"},
               {1, 1, nullptr},
               {2, 6, nullptr},
               {6, -1, "'site'"},
               {9, -1, "Accessing 'site'"},
               {36, -1, ""},
               {36, 0, "Used to Find site"},
               {37, 4, "Referring to site"},
               {38, -1, "Queries"},
               {38, 5, "on site"},
               {7, -1, "on site"},
               {33, 0, "on 'site'"},
               {24, -1, "for site"}};
  for (const auto& c : cases) {
    const char* scope = GetReportSectionScopeStr(c.scope, "site", c.category);
    if (c.expected == nullptr) {
      EXPECT_EQ(scope, nullptr) << c.scope << "/" << c.category;
    } else {
      ASSERT_NE(scope, nullptr) << c.scope << "/" << c.category;
      EXPECT_STREQ(scope, c.expected) << c.scope << "/" << c.category;
    }
  }
  std::string long_title(2000, 't');
  EXPECT_EQ(strlen(GetReportSectionScopeStr(1, long_title.c_str(), -1)), 511u);  // cut
}

TEST(UpdateTOC, LinesAndMissingSections) {
  FILE* log = tmpfile();
  // The run log must be a readable stream here, because the line for offset -1 goes there and not
  // to the index.
  gRunLog = log;
  std::string toc = Written([](FILE* stream) {
    EXPECT_EQ(UpdateTOC(stream, "DailyTotal", 36), 1);
    EXPECT_EQ(UpdateTOC(stream, "TopHub", -1), 0);
  });
  EXPECT_EQ(toc, "DailyTotal\t36\n");
  rewind(log);
  char line[64] = "";
  ASSERT_NE(fgets(line, sizeof line, log), nullptr);
  EXPECT_STREQ(line, "No data for report:TopHub\n");
  gRunLog = nullptr;
  fclose(log);
  EXPECT_FATAL(UpdateTOC(nullptr, "x", 0),
               "\nLogvane Error:\nInvalid argument(s) to function:\nUpdateTOC");
}

TEST(Section, ReservedTitlesAreFilledInPlace) {
  std::string text = Written([](FILE* stream) {
    lvreport::Section section(stream);
    section.ReserveR(20);
    section.text() += "Heads\n\nrow\n\n";
    section.FillReserve("Title", "scope");
    EXPECT_EQ(section.Write(), 0);
  });
  // "Title scope" fills 11 of the 20 reserved blanks, so 9 remain before the line feed.
  EXPECT_EQ(text, "Title scope         \nHeads\n\nrow\n\n");
  // A title longer than its reserve takes more room and leaves the heads whole.
  text = Written([](FILE* stream) {
    lvreport::Section section(stream);
    section.ReserveR(4);
    section.text() += "Heads\n\n";
    section.FillReserve("A long title", nullptr);
    section.Write();
  });
  EXPECT_EQ(text, "A long title\nHeads\n\n");
  text = Written([](FILE* stream) {
    lvreport::Section section(stream);
    section.ReserveRH(10, 5);
    section.text() += "row\n\n";
    section.FillReserve("Top", nullptr);
    section.FillHeads("\nA\tB\tC");
    section.Write();
  });
  // Three letters leave 7 of the 10 blanks. The heads' line feed takes the last of these, so 6
  // stay visible, and the other 5 characters of the heads cover their own reserve exactly.
  EXPECT_EQ(text, "Top      \nA\tB\tC\n\nrow\n\n");
  text = Written([](FILE* stream) {
    lvreport::Section section(stream);
    section.ReserveRH(3, 5);
    section.FillReserve("Longer", nullptr);
    section.FillHeads("\nA\tB\tC");
    section.Write();
  });
  // The title outgrows its reserve of 3, so the line feed has to come after its last letter
  // instead of replacing it.
  EXPECT_EQ(text, "Longer\nA\tB\tC\n\n");
}

TEST(Section, ControlBytesFromLogsBecomeBlanks) {
  // Each control byte yields one blank, and the one at the end is kept, not trimmed.
  EXPECT_EQ(lvreport::Clean("a\tb\nc\rd\x01"), "a b c d ");
  EXPECT_EQ(lvreport::Clean(nullptr), "");
}

}  // namespace
