// Tests of the template compiler, LogFormats.conf, W3C headers and format recognition.
#include "logvane/report/log_formats.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "logvane/common/fatal_expect.h"
#include "logvane/report/test_env.h"

namespace {

// Loads text as LogFormats.conf through a real stream.
int Load(const std::string& text) {
  FILE* stream = tmpfile();
  fputs(text.c_str(), stream);
  // Flushes the written text and goes back to its start; without this ReadInLoaders would begin
  // reading at the end.
  rewind(stream);
  int count = ReadInLoaders(stream);
  EXPECT_EQ(ftell(stream), 0);  // rewound
  fclose(stream);
  return count;
}

// The configured formats and the last header date outlive a test, so every test clears both here.
// Otherwise a format loaded by one test could win the recognition in the next.
class LogFormatsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    KillLoaderList();
    ResetLastHeaderDate();
  }
};

// A position is the field's place in the line, counted from 0: client 0, rfc931 1, auth-user 2,
// date 3, time 4, zone 5, request 6, status 7, length 8. The word "format" and the space after it
// do not reach the compiled text, while brackets, quotes and colons between fields are kept as
// literals.
TEST_F(LogFormatsTest, CommonLayoutCompilesToNineFields) {
  LoaderFormat* format = GetLoaderFormat(
      "format %client% %rfc931% %auth-user% [%date%:%time% %zone%] \"%request%\" %clf-status% "
      "%content-length%\n");
  EXPECT_EQ(format->field_count, 9);
  EXPECT_STREQ(format->text, "%s %s %s [%s:%s %s] \"%s\" %d %d\n");
  EXPECT_EQ(format->positions[LF_CLIENT], 0);
  EXPECT_EQ(format->positions[LF_DATE], 3);
  EXPECT_EQ(format->positions[LF_CONTENT_LENGTH], 8);
  // A field that the template does not name has position -1, which is how callers tell absent from
  // first.
  EXPECT_EQ(format->positions[LF_REFERRER], -1);
  KillLoaderFormat(format);
}

// Each case gives a template, its compiled text and its field count. Date parts compile to fixed
// widths, one letter for each character: %dd% gives two digits, %yyyy% four, and %Mon% three
// letters. A skipped field "%-" still counts, so "%bytes% %client%" has two fields. A line without
// '%' gives an empty text and no fields, but still a format that must be freed.
TEST_F(LogFormatsTest, CompilerRules) {
  const struct {
    const char* line;
    const char* text;
    int fields;
  } cases[] = {
      {"date %dd%/%mm%/%yyyy%\n", "%DD/%DD/%DDDD\n", 3},
      {"date %dd% %Mon% %yy%", "%DD %SSS %DD", 3},
      {"format %bytes% %client%\n", "%- %s\n", 2},  // no row: a skipped field
      // The second client matches no further row.
      {"format %client% %client%\n", "%s %-\n", 2},
      // The second occurrence takes the next row whose pattern fits (request, then uri).
      {"format %request-uri% %request-uri%\n", "%s %s\n", 2},
      {"no fields at all\n", "", 0},
  };
  for (const auto& c : cases) {
    LoaderFormat* format = GetLoaderFormat(c.line);
    EXPECT_STREQ(format->text, c.text) << c.line;
    EXPECT_EQ(format->field_count, c.fields) << c.line;
    KillLoaderFormat(format);
  }
}

// W3C names become the same conversions as template fields: names give %s and sc-status gives %d.
// An unknown name turns into "%-" but keeps its place, so in the second list the user agent is at
// position 2 and not 1. The upper-case CS-URI-QUERY shows that letter case does not matter.
TEST_F(LogFormatsTest, W3CFieldsTranslate) {
  LoaderFormat* format = GetIIS4LoaderFormat(" date time c-ip cs-method cs-uri-stem sc-status\n");
  EXPECT_EQ(format->field_count, 6);
  EXPECT_STREQ(format->text, "%s %s %s %s %s %d\n");
  EXPECT_EQ(format->positions[LF_URI], 4);
  EXPECT_EQ(format->positions[LF_CLF_STATUS], 5);
  KillLoaderFormat(format);
  format = GetIIS4LoaderFormat(" date x-unknown cs(User-Agent) CS-URI-QUERY\n");
  EXPECT_STREQ(format->text, "%s %- %s %s\n");
  EXPECT_EQ(format->positions[LF_USER_AGENT], 2);
  EXPECT_EQ(format->positions[LF_QUERY], 3);
  KillLoaderFormat(format);
}

TEST_F(LogFormatsTest, MostFieldsWinsAndTiesGoToTheFormatDefinedLast) {
  ASSERT_EQ(Load("format %client% %request%\n"
                 "format %client% %request% %clf-status%\n"
                 "format %client% %auth-user% %content-length%\n"),
            3);
  // Starts at a value that is neither 0 nor 1, so the check below proves that FindLogFormat sets
  // it for an ordinary line too.
  int header = -1;
  ParsedLogEntry* entry = FindLogFormat("a b 200\n", &header);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(header, 0);
  // Both three-field formats match; the one written later wins.
  EXPECT_GE(entry->loader->line->positions[LF_AUTH_USER], 0);
  KillParsedLogEntry(entry);
  // Two words cannot fill three fields, so only the first format is left; the single word further
  // down fits none of them.
  entry = FindLogFormat("a b\n", &header);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->loader->line->field_count, 2);
  KillParsedLogEntry(entry);
  EXPECT_EQ(FindLogFormat("one\n", &header), nullptr);
}

TEST_F(LogFormatsTest, DateAndTimeLinesBelongToTheFormatBeingCollected) {
  ASSERT_EQ(Load("date %dd%\n"  // before any format: ignored
                 "format %date% %time%\n"
                 "date %dd%/%mm%\n"
                 "date %dd%-%mm%-%yyyy%\n"  // replaces the first
                 "time %hh%:%min%:%sec%\n"
                 "something else\n"),
            1);
  // The count of 1 shows that date and time lines make no formats of their own, so the first
  // loader is the only one and carries both templates.
  Loader* loader = FirstLoader();
  ASSERT_NE(loader->date, nullptr);
  // The text comes from the line with dashes; the earlier one with a slash would have given
  // "%DD/%DD\n".
  EXPECT_STREQ(loader->date->text, "%DD-%DD-%DDDD\n");
  ASSERT_NE(loader->time, nullptr);
}

// Follows a log that describes itself. A "#Date:" line only records the day, while a "#Fields:"
// line or a "format" line in the log yields an entry with a format compiled from that very line.
TEST_F(LogFormatsTest, HeaderLinesOfTheLogItself) {
  Load("headerDateFormat %-% %date% %time%\nlocalDate %yyyy%-%mm%-%dd%\n"
       "localTime %hh%:%min%:%sec%\n");
  int header = 0;
  // A null entry alone does not mean an unknown format: header is 1 here, which tells the caller
  // that the line was a header and holds no record.
  EXPECT_EQ(FindLogFormat("#Software: x\n", &header), nullptr);
  EXPECT_EQ(header, 1);
  char key[DAY_KEY_SIZE];
  EXPECT_EQ(GetLastHeaderDate(key), -1);
  EXPECT_EQ(FindLogFormat("#Date: 2026-12-16 10:00:00\n", &header), nullptr);
  // The localDate template reads 2026-12-16 as year, month, day, so the stamp must equal the one
  // made from day 16, month 12, year 2026.
  EXPECT_EQ(GetLastHeaderDate(key), static_cast<int32_t>(MakeDateStamp(16, 12, 2026, nullptr)));
  ParsedLogEntry* entry = FindLogFormat("#Fields: date time c-ip sc-status\n", &header);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(header, 1);
  EXPECT_NE(entry->loader->date, nullptr);  // the W3C templates are lent
  KillParsedLogEntry(entry);
  entry = FindLogFormat("format %client% %clf-status%\n", &header);
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->loader->line->text, "%s %d\n");
  KillParsedLogEntry(entry);
}

// Generated lines of each kind must be recognised by the configuration file in the config folder.
// The exact field count, 9, 11 or 18, shows which format won, so a combined line taken for the
// shorter common layout would fail here.
TEST_F(LogFormatsTest, ShippedConfigurationRecognisesItsFormats) {
  FILE* stream = fopen(LOGVANE_REPORT_CONFIG "/LogFormats.conf", "r");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(ReadInLoaders(stream), 3);
  fclose(stream);
  for (lvtest::LogKind kind :
       {lvtest::LogKind::kCommon, lvtest::LogKind::kCombined, lvtest::LogKind::kProxy}) {
    lvtest::GeneratorOptions options;
    options.kind = kind;
    options.lines = 40;
    int fields = kind == lvtest::LogKind::kCommon ? 9 : kind == lvtest::LogKind::kCombined ? 11 : 18;
    for (const std::string& line : lvtest::GenerateLog(options)) {
      int header = 0;
      ParsedLogEntry* entry = FindLogFormat(line.c_str(), &header);
      ASSERT_NE(entry, nullptr) << line;
      EXPECT_EQ(entry->loader->line->field_count, fields) << line;
      KillParsedLogEntry(entry);
    }
  }
}

// Null arguments end in a fatal error whose message names the function called, so the exact text
// is checked for both entry points.
TEST_F(LogFormatsTest, NullArgumentsAreFatal) {
  int header;
  EXPECT_FATAL(FindLogFormat(nullptr, &header),
               "\nLogvane Error:\nInvalid argument(s) to function:\nFindLogFormat");
  EXPECT_FATAL(ReadInLoaders(nullptr),
               "\nLogvane Error:\nInvalid argument(s) to function:\nReadInLoaders");
}

}  // namespace
