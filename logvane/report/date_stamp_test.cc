// Tests of day stamps, day keys, times of day and the stamp texts, with Python's calendar as
// the reference for every day from 1990 to 2039.
#include "logvane/report/date_stamp.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "logvane/common/fatal_expect.h"
#include "logvane/common/test_support.h"
#include "logvane/report/log_parser.h"

namespace {

// These tests pin the day stamp arithmetic, the fixed-width keys, the parsers that yield stamps or
// seconds, and the texts made from stamps. Fixed cases cover the edges, while two tests run a
// Python script and compare its output row by row. MakeDateStamp serves as the yardstick for the
// parsers once its own values are checked by hand: 10 October 1998 is 8 * 500 + 10 * 32 + 10 =
// 4330. Tests that need only the number pass a null key.
TEST(DayStamp, KnownDaysAndKeys) {
  char key[DAY_KEY_SIZE];
  EXPECT_EQ(MakeDateStamp(10, 10, 1998, key), 4330u);
  EXPECT_STREQ(key, "      4330");
  EXPECT_EQ(MakeDateStamp(31, 12, 1998, key), 4415u);
  EXPECT_EQ(MakeDateStamp(1, 1, 1999, key), 4533u);
  EXPECT_EQ(MakeDateStamp(1, 1, 1990, key), 33u);
  // From 2010 stamps have five digits: the key still holds them and sorts after 2009's.
  char late[DAY_KEY_SIZE];
  // The stamps are 10033 and 9915. Without the leading blanks "9915" would sort after "10033", so
  // this pair shows that the padding carries the order across the change from four to five digits.
  MakeDateStamp(1, 1, 2010, late);
  MakeDateStamp(31, 12, 2009, key);
  EXPECT_STREQ(late, "     10033");
  EXPECT_LT(std::string(key), std::string(late));
  MakeDayKey(4294967295u, key);
  EXPECT_STREQ(key, "4294967295");
}

TEST(DayStamp, EveryDayFrom1990To2039AgreesWithPythonAndSortsAsText) {
  // Python counts weekdays from Monday as 0, so the script shifts them by one modulo 7 to make
  // Sunday 0, as DateToDay does. The ordinal is the distance in real days from 1 January 1990.
  const char* script =
      "import datetime\n"
      "d = datetime.date(1990, 1, 1)\n"
      "while d.year < 2040:\n"
      "    print(d.day, d.month, d.year, (d.year - 1990) * 500 + d.month * 32 + d.day,\n"
      "          (d.weekday() + 1) % 7, d.toordinal() - datetime.date(1990, 1, 1).toordinal(),\n"
      "          d.strftime('%a %b ') + ('%2d' % d.day) + d.strftime(' %Y'))\n"
      "    d += datetime.timedelta(days=1)\n";
  std::vector<std::string> rows;
  ASSERT_TRUE(lvtest::RunPython(script, {}, &rows));
  // Fifty years of 365 days and the 12 leap days from 1992 to 2036 make 18262, so a script that
  // stopped early cannot pass unnoticed.
  ASSERT_EQ(rows.size(), 18262u);
  std::string previous_key;
  uint32_t first_number = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    int day, month, year, weekday, ordinal;
    unsigned stamp;
    char text[64];
    // Only the six leading numbers are scanned; the date text at the end of the row is left for
    // the next step.
    ASSERT_EQ(sscanf(rows[i].c_str(), "%d %d %d %u %d %d", &day, &month, &year, &stamp, &weekday,
                     &ordinal),
              6);
    // The text holds blanks, and two in a row for days below 10, so it is cut by its fixed length
    // of 15 instead of being scanned.
    std::string expected_text = rows[i].substr(rows[i].size() - 15);
    char key[DAY_KEY_SIZE];
    ASSERT_EQ(MakeDateStamp(day, month, year, key), stamp) << rows[i];
    // The empty starting key sorts before any other text, so the first row passes too; after that
    // each key must exceed the one of the day before.
    EXPECT_GT(std::string(key), previous_key) << rows[i];
    previous_key = key;
    EXPECT_EQ(DateToDay(month, day, year), weekday) << rows[i];
    EXPECT_EQ(std::string(StampToDate(stamp, text)), expected_text) << rows[i];
    if (i == 0) first_number = StampToDayNumber(stamp);
    // Only differences from the first day are compared, so the test does not depend on the number
    // StampToDayNumber gives to 1 January 1990. Over a year end the stamp jumps from 4415 to 4533,
    // yet the day number must rise by 1.
    EXPECT_EQ(StampToDayNumber(stamp) - first_number, static_cast<uint32_t>(ordinal)) << rows[i];
  }
}

TEST(DayStamp, CommonLogDates) {
  char key[DAY_KEY_SIZE];
  EXPECT_EQ(GetSysDateStamp("10/Oct/1998:13:55:36", key), 4330);
  EXPECT_EQ(GetSysDateStamp("  10/oct/1998:00:00:00", key), 4330);
  // A month name of four letters, a year of five digits and a date with no ':' after the year are
  // each refused, not cut to a valid part.
  EXPECT_EQ(GetSysDateStamp("10/Octo/1998:13:55:36", key), -1);
  EXPECT_EQ(GetSysDateStamp("10/Oct/19980:13:55:36", key), -1);
  EXPECT_EQ(GetSysDateStamp("10/Oct/1998", key), -1);
  EXPECT_EQ(GetSysDateStamp("32/Oct/1998:1", key), -1);
  EXPECT_EQ(GetSysDateStamp("10/Oct/1899:1", key), -1);
  // Two-digit years turn at 90: 89 is read as 2089 and 90 as 1990.
  EXPECT_EQ(GetDateStamp("12/31/89", key), static_cast<int32_t>(MakeDateStamp(31, 12, 2089, key)));
  EXPECT_EQ(GetDateStamp("12/31/90", key), static_cast<int32_t>(MakeDateStamp(31, 12, 1990, key)));
  EXPECT_EQ(GetDateStamp("13/01/90", key), -1);
}

TEST(DayStamp, TimesOfDay) {
  TimeParts parts;
  EXPECT_EQ(GetLogTime("23:59:59", &parts), 86399);
  EXPECT_EQ(parts.hour, 23);
  EXPECT_EQ(GetLogTime("24:00:00", &parts), -1);
  // The second ':' is required but the seconds after it may be empty and count as 0: 10 * 3600 + 5
  // * 60 = 36300.
  EXPECT_EQ(GetLogTime("10:05:", &parts), 36300);
  EXPECT_EQ(GetLogTime("10:05", &parts), -1);
  EXPECT_EQ(GetLogTime("10/Oct/1998:13:55:36 +0000", &parts), 13 * 3600 + 55 * 60 + 36);
  EXPECT_EQ(GetLogTime("10/Oct/1998", &parts), -1);
}

TEST(DayStamp, TemplateDatesAndTimes) {
  // Positions count the template's value slots from 0 in the order they stand, and -1 marks a part
  // the template lacks.
  LoaderFormat* date = NewLoaderFormat("%DDDD-%DD-%DD\n", 3, nullptr);
  ASSERT_EQ(ParseText("2026-12-16", date), 1);
  char key[DAY_KEY_SIZE];
  // positions: yyyy 0, mm 1, dd 2
  EXPECT_EQ(GetCustomDateStamp(2, 1, -1, -1, 0, date->fields, key),
            static_cast<int32_t>(MakeDateStamp(16, 12, 2026, nullptr)));
  EXPECT_EQ(GetCustomDateStamp(-1, 1, -1, -1, 0, date->fields, key), -1);  // no dd
  EXPECT_EQ(GetCustomDateStamp(2, 1, -1, -1, -1, date->fields, key), -1);  // no year
  // The slots belong to the format, so it is released only after the last call that reads
  // date->fields.
  KillLoaderFormat(date);
  LoaderFormat* named = NewLoaderFormat("%DD/%SSS/%DD\n", 3, nullptr);
  ASSERT_EQ(ParseText("05/Mar/99", named), 1);
  EXPECT_EQ(GetCustomDateStamp(0, -1, 1, 2, -1, named->fields, key),
            static_cast<int32_t>(MakeDateStamp(5, 3, 1999, nullptr)));
  KillLoaderFormat(named);
  LoaderFormat* time = NewLoaderFormat("%DD:%DD:%DD\n", 3, nullptr);
  ASSERT_EQ(ParseText("07:08:09", time), 1);
  TimeParts parts;
  EXPECT_EQ(GetCustomTimeStamp(0, 1, 2, time->fields, &parts), 7 * 3600 + 8 * 60 + 9);
  EXPECT_EQ(GetCustomTimeStamp(0, 1, -1, time->fields, &parts), -1);
  KillLoaderFormat(time);
}

TEST(DayStamp, SystemTimeInLocalTimeAgreesWithPython) {
  const char* old_tz = getenv("TZ");
  // The value is copied because setenv may invalidate the text getenv returned; old_tz serves
  // afterwards only to tell whether TZ was set.
  std::string saved = old_tz != nullptr ? old_tz : "";
  setenv("TZ", "America/New_York", 1);
  tzset();
  // Moment 0 is still 31 December 1969 in New York, so its stamp is negative: -21 * 500 + 12 * 32
  // + 31 = -10085. 1300000000 falls less than seven minutes after the clocks went forward on 13
  // March 2011.
  const std::vector<std::string> moments = {"0", "946684799", "1711846800", "1765929600",
                                            "2147483647", "1300000000"};
  std::vector<std::string> rows;
  ASSERT_TRUE(lvtest::RunPython(
      "import os, sys, time\n"
      "os.environ['TZ'] = 'America/New_York'\n"
      "time.tzset()\n"
      "for line in open(sys.argv[1]):\n"
      "    t = time.localtime(int(line))\n"
      "    print(t.tm_mday, t.tm_mon, t.tm_year, t.tm_hour, t.tm_min, t.tm_sec)\n",
      moments, &rows));
  ASSERT_EQ(rows.size(), moments.size());
  for (size_t i = 0; i < moments.size(); ++i) {
    int day, month, year, hour, minute, second;
    ASSERT_EQ(sscanf(rows[i].c_str(), "%d %d %d %d %d %d", &day, &month, &year, &hour, &minute,
                     &second),
              6);
    TimeParts parts;
    char key[DAY_KEY_SIZE];
    EXPECT_EQ(GetSysTime(std::stoll(moments[i]), &parts, key),
              static_cast<int32_t>(MakeDateStamp(day, month, year, nullptr)))
        << moments[i];
    EXPECT_EQ(parts.seconds, hour * 3600 + minute * 60 + second) << moments[i];
  }
  // An unset TZ means the system's own zone and an empty one does not, so the two cases are
  // restored differently.
  if (old_tz != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(StampTexts, SmallDatesWeekdaysAndMonthNames) {
  char text[16];
  EXPECT_STREQ(StampToSmallDate(MakeDateStamp(5, 3, 1999, nullptr), text), "03/05/99");
  EXPECT_STREQ(StampToSmallDate(MakeDateStamp(5, 3, 2001, nullptr), text), "03/05/01");
  EXPECT_STREQ(StampToDate(MakeDateStamp(1, 1, 2000, nullptr), text), "Sat Jan  1 2000");
  EXPECT_STREQ(StampToDate(MakeDateStamp(16, 12, 2026, nullptr), text), "Wed Dec 16 2026");
  EXPECT_EQ(DateToDay(2, 29, 2000), 2);
  // Names match in any case but must be exactly three letters long, so "Sept" and "December" give
  // 0 just as unknown names do.
  const struct {
    const char* text;
    int month;
  } months[] = {{"DEC", 12}, {"jan", 1}, {"Jun", 6}, {"jul", 7}, {"Aug", 8}, {"apr", 4},
                {"MAY", 5},  {"mar", 3}, {"Sept", 0}, {"December", 0}, {"", 0}, {"xyz", 0}};
  for (const auto& m : months) EXPECT_EQ(GetMonthNum(m.text), m.month) << m.text;
  EXPECT_EQ(GetMonthNum(nullptr), 0);
}

// A null buffer or date text ends the program with the function's name in the message, unlike
// GetMonthNum, which answers 0 for null.
TEST(StampTextsDeathTest, NullBuffersAreFatal) {
  EXPECT_FATAL(StampToDate(33, nullptr),
               "\nLogvane Error:\nInvalid argument(s) to function:\nStampToDate");
  EXPECT_FATAL(StampToSmallDate(33, nullptr),
               "\nLogvane Error:\nInvalid argument(s) to function:\nStampToSmallDate");
  EXPECT_FATAL(GetSysDateStamp(nullptr, nullptr),
               "\nLogvane Error:\nInvalid argument(s) to function:\nGetSysDateStamp");
}

}  // namespace
