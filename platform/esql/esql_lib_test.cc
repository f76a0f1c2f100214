// Dates, datetimes, widths and messages of the run time, dates checked against Python's datetime.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "platform/esql/esql.h"
#include "platform/esql/esql_fixture.h"
#include "platform/esql/esql_test_util.h"

namespace {


// Checks both directions of the date conversion: rjulmdy turns a day number into its fields and
// rdefmtdate must turn those fields back into the same number. Day 0 is 1899-12-31, so day 1 is
// 1900-01-01 and earlier dates are negative.
TEST(EsqlDates, DayNumbersAgreeWithPython) {
  // Python lists (day number, y, m, d, weekday) for days around the epoch, leap days and far years.
  std::string listing = run(
      "/usr/bin/python3 -c '\n"
      "import datetime\n"
      "base = datetime.date(1899, 12, 31)\n"
      "days = list(range(-800, 800)) + [d for d in range(0, 3000000, 997)]\n"
      "days += [(datetime.date(y, 2, 29) - base).days for y in (1900 + 4 * k for k in range(1, 30)) if y % 100]\n"
      "days += [(datetime.date(2000, 2, 29) - base).days, (datetime.date(9999, 12, 31) - base).days,\n"
      "         (datetime.date(1, 1, 1) - base).days]\n"
      "for d in days:\n"
      "  x = base + datetime.timedelta(days=d)\n"
      "  print(d, x.year, x.month, x.day)\n"
      "'");
  std::istringstream in(listing);
  long day;
  int year, month, date;
  int checked = 0;
  // If Python fails to start, the listing has nothing to parse and the loop body never runs; the
  // count after the loop turns that into a failure.
  while (in >> day >> year >> month >> date) {
    short mdy[3];
    // Fatal on error, because the fields read below would be uninitialised.
    ASSERT_EQ(rjulmdy(static_cast<int32_t>(day), mdy), 0) << day;
    EXPECT_EQ(mdy[0], month) << day;
    EXPECT_EQ(mdy[1], date) << day;
    EXPECT_EQ(mdy[2], year) << day;
    char text[32];
    std::snprintf(text, sizeof text, "%d/%02d/%02d", year, month, date);
    int32_t back = -1;
    ASSERT_EQ(rdefmtdate(&back, "yyyy/mm/dd", text), 0) << text;
    EXPECT_EQ(back, day) << text;
    ++checked;
  }
  EXPECT_GT(checked, 4000);
}

// The pattern decides the order of the fields. The codes tell what was wrong: -1204 the year,
// -1205 the month, -1206 the day, -1210 a text with fewer fields than the pattern.
TEST(EsqlDates, FormatsAndBadDates) {
  int32_t d = 0;
  EXPECT_EQ(rdefmtdate(&d, "mm/dd/yyyy", "02/29/2000"), 0);
  short mdy[3];
  rjulmdy(d, mdy);
  EXPECT_EQ(mdy[0], 2);
  EXPECT_EQ(mdy[1], 29);
  EXPECT_EQ(mdy[2], 2000);
  EXPECT_EQ(rdefmtdate(&d, "yyyy/mm/dd", "1899/12/31"), 0);
  EXPECT_EQ(d, 0);
  EXPECT_EQ(rdefmtdate(&d, "yyyy/mm/dd", "1900/02/29"), -1206);
  EXPECT_EQ(rdefmtdate(&d, "yyyy/mm/dd", "2001/13/01"), -1205);
  EXPECT_EQ(rdefmtdate(&d, "yyyy/mm/dd", "0/01/01"), -1204);
  EXPECT_EQ(rdefmtdate(&d, "yyyy/mm/dd", "2001/01"), -1210);
  int32_t today = 0;
  rtoday(&today);
  // Day 45000 falls in March 2023, so this check depends on the clock of the machine.
  EXPECT_GT(today, 45000);  // after 2023
}

TEST(EsqlDatetimes, TextByQualifier) {
  dtime_t v{};
  v.dt_qual = TU_DTENCODE(TU_YEAR, TU_FRAC(5));
  ASSERT_EQ(dtcvasc("2000-01-02 12:00:00.5", &v), 0);
  // The fraction counts units of 1/100000 second, so .5 is 50000.
  EXPECT_EQ(v.fraction, 50000);
  char text[64];
  dttoasc(&v, text);
  EXPECT_STREQ(text, "2000-01-02 12:00:00.50000");

  dtime_t f3{};
  f3.dt_qual = TU_DTENCODE(TU_YEAR, TU_FRAC(3));
  ASSERT_EQ(dtcvasc("1996-02-29 23:59:58.123", &f3), 0);
  dttoasc(&f3, text);
  EXPECT_STREQ(text, "1996-02-29 23:59:58.123");

  dtime_t hms{};
  hms.dt_qual = TU_DTENCODE(TU_HOUR, TU_SECOND);
  ASSERT_EQ(dtcvasc("7:05:09", &hms), 0);
  dttoasc(&hms, text);
  EXPECT_STREQ(text, "07:05:09");

  // Text of the wrong shape (letters, a missing field, something left over) gives -1262; a
  // well-formed field out of range, such as minute 60, gives -1263.
  struct Bad {
    const char *text;
    int code;
  } bad[] = {{"12:60:00", -1263}, {"25:00:00", -1263}, {"ab:00:00", -1262}, {"12:00", -1262}, {"12:00:00 x", -1262}};
  for (const Bad &b : bad) {
    dtime_t t{};
    t.dt_qual = TU_DTENCODE(TU_HOUR, TU_SECOND);
    EXPECT_EQ(dtcvasc(b.text, &t), b.code) << b.text;
  }
  dtime_t leap{};
  leap.dt_qual = TU_DTENCODE(TU_YEAR, TU_DAY);
  EXPECT_EQ(dtcvasc("1900-02-29", &leap), -1263);
  EXPECT_EQ(dtcvasc("2000-02-29", &leap), 0);

  dtime_t now{};
  dtcurrent(&now);
  EXPECT_EQ(now.dt_qual, TU_DTENCODE(TU_YEAR, TU_FRAC(5)));
  EXPECT_GE(now.year, 2024);
}

// Widths are printed characters: an INTEGER needs 11 for -2147483648, a DECIMAL(8,2) needs 8
// digits plus sign and point, YEAR TO FRACTION(5) needs 19 + 1 + 5 = 25.
TEST(EsqlLibrary, WidthsAndMessages) {
  EXPECT_EQ(rtypwidth(SQLCHAR, 10), 10);
  EXPECT_EQ(rtypwidth(SQLCHAR | SQLNONULL, 10), 10);
  EXPECT_EQ(rtypwidth(SQLINT, 4), 11);
  EXPECT_EQ(rtypwidth(SQLDECIMAL, (8 << 8) | 2), 10);
  EXPECT_EQ(rtypwidth(SQLVCHAR, (5 << 8) | 40), 40);
  EXPECT_EQ(rtypwidth(SQLDTIME, (19 << 8) | TU_DTENCODE(TU_YEAR, TU_FRAC(5))), 25);
  EXPECT_EQ(rtypwidth(SQLDTIME, TU_DTENCODE(TU_HOUR, TU_SECOND)), 8);

  char buffer[300];
  int length = 0;
  ASSERT_EQ(rgetlmsg(-206, buffer, sizeof buffer, &length), 0);
  EXPECT_NE(std::strstr(buffer, "%s"), nullptr);
  EXPECT_EQ(length, static_cast<int>(std::strlen(buffer)));
  EXPECT_EQ(rgetlmsg(-123456, buffer, sizeof buffer, &length), -1228);
  esql_fixture_message_file_missing(1);
  EXPECT_EQ(rgetlmsg(-206, buffer, sizeof buffer, &length), -1227);
  // The switch must be put back, or the lookup of -201 below would also answer -1227.
  esql_fixture_message_file_missing(0);
  // A short buffer is cut and terminated.
  char small[8];
  ASSERT_EQ(rgetlmsg(-201, small, sizeof small, &length), 0);
  // Eight bytes hold seven characters and the terminating NUL.
  EXPECT_EQ(std::strlen(small), 7u);
}

}  // namespace
