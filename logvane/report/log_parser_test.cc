// Tests of the log line matcher: fields, quotes, widths and the 1024-byte slot limit.
#include "logvane/report/log_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logvane/common/fatal_expect.h"

namespace {

// Checks the template matcher through a table of templates, texts and expected slots, then the
// length limit, the reset of an entry and the fatal argument checks. Each table row gets a fresh
// format, so no slot value carries over from one row to the next. In the reset test the templates
// belong to the test and are freed after the entry that refers to them.
struct Case {
  const char* tpl;
  std::string text;
  int matches;
  std::vector<std::string> texts;  // slot texts when it matches
  std::vector<int32_t> values;
};

TEST(ParseText, TableOfTemplatesAndTexts) {
  const std::vector<Case> cases = {
      {"%s %d\n", "abc 12\n", 1, {"abc", "12"}, {0, 12}},
      {"%s %d\n", "abc -\n", 1, {"abc", "-"}, {0, 0}},
      {"%s %d\n", "abc 1x\n", 0, {}, {}},
      {"%s %d\n", "abc 12", 0, {}, {}},  // the last line without its newline
      {"%DD/%DD/%DDDD\n", "07/04/1998", 1, {"07", "04", "1998"}, {7, 4, 1998}},
      {"%SSS %d\n", "Oct 5\n", 1, {"Oct", "5"}, {0, 5}},
      {"\"%s\" %d\n", "\"say \"hi\" now\" 7\n", 1, {"say \"hi\" now", "7"}, {0, 7}},
      // A lone inner quote takes the closing one as its partner: the field runs on.
      {"\"%s\" %d\n", "\"say \"hi now\" 7\n", 0, {}, {}},
      {"%- %s\n", "skipped kept\n", 1, {"", "kept"}, {0, 0}},
      {"literal", "anything", 1, {}, {}},  // no fields: every text matches
      {"%s|%s\n", "a|b|c\n", 1, {"a", "b|c"}, {0, 0}},
      {"x%s\n", "y1\n", 0, {}, {}},
      {"%q\n", "a\n", 0, {}, {}},  // an unknown conversion
  };
  for (const Case& c : cases) {
    int count = 0;
    // Each '%' in the table's templates starts one field, so counting them gives the field count
    // that ParseText has to reach.
    for (const char* p = c.tpl; *p != '\0'; ++p) count += *p == '%';
    LoaderFormat* format = NewLoaderFormat(c.tpl, count, nullptr);
    EXPECT_EQ(ParseText(c.text.c_str(), format), c.matches) << c.tpl << " / " << c.text;
    // Slots are compared only after a match, since a failed parse may have filled some of them.
    if (c.matches) {
      for (size_t i = 0; i < c.texts.size(); ++i) {
        EXPECT_EQ(format->fields[i].text, c.texts[i]) << c.tpl << " slot " << i;
        EXPECT_EQ(format->fields[i].value, c.values[i]) << c.tpl << " slot " << i;
      }
    }
    KillLoaderFormat(format);
  }
}

TEST(ParseText, FreeWidthFieldHoldsAtMost1023Characters) {
  LoaderFormat* format = NewLoaderFormat("%s %d\n", 2, nullptr);
  // 1023 characters and the closing '\0' fill the 1024-byte slot exactly.
  std::string fits(1023, 'a');
  EXPECT_EQ(ParseText((fits + " 1\n").c_str(), format), 1);
  EXPECT_EQ(std::string(format->fields[0].text), fits);
  // One character more reaches the limit before the blank that would end the field is looked at,
  // so the text does not match.
  std::string too_long(1024, 'a');
  EXPECT_EQ(ParseText((too_long + " 1\n").c_str(), format), 0);
  KillLoaderFormat(format);
}

TEST(ParsedLogEntry, ResetClearsEverySlotOfTheLoader) {
  // The time template stays null, which the reset has to skip.
  Loader loader = {};
  loader.line = NewLoaderFormat("%s %d\n", 2, nullptr);
  loader.date = NewLoaderFormat("%DD\n", 1, nullptr);
  ParsedLogEntry* entry = NewParsedLogEntry(&loader);
  ASSERT_EQ(ParseText("a 5\n", loader.line), 1);
  // The template's newline is missing from the text, yet the parse succeeds because its only field
  // is already filled. Both parses put values in place for the reset to clear.
  ASSERT_EQ(ParseText("09", loader.date), 1);
  ResetParsedLogEntry(entry);
  EXPECT_STREQ(loader.line->fields[0].text, "");
  EXPECT_EQ(loader.line->fields[1].value, 0);
  EXPECT_EQ(loader.date->fields[0].value, 0);
  KillParsedLogEntry(entry);
  KillLoaderFormat(loader.line);
  KillLoaderFormat(loader.date);
}

// The function's name ends each message because it is a string literal joined to LV_BAD_ARGUMENT
// at compile time.
TEST(ParseTextDeathTest, NullArgumentsAreFatal) {
  EXPECT_FATAL(ParseText(nullptr, nullptr),
               "\nLogvane Error:\nInvalid argument(s) to function:\nParseText");
  EXPECT_FATAL(ResetParsedLogEntry(nullptr),
               "\nLogvane Error:\nInvalid argument(s) to function:\nResetParsedLogEntry");
  EXPECT_FATAL(NewLoaderFormat(nullptr, 0, nullptr),
               "\nLogvane Error:\nInvalid argument(s) to function:\nNewLoaderFormat");
}

}  // namespace
