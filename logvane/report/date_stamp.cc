// Day stamps, day keys, times of day and the report texts of a day stamp.
#include "logvane/report/date_stamp.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "logvane/common/error_output.h"
#include "logvane/report/log_parser.h"
#include "logvane/report/string_util.h"

extern "C" {
const char* const aMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const aDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Weekday offsets for DateToDay, for a year taken to begin in March; January and February belong
// to the year before.
const int aDayMonth[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
}

namespace {

// Reads up to max characters as digits up to separator; -1 when longer or when the
// separator does not follow. Digits are taken as character minus '0', as the log writers do.
int ReadPart(const char** text, int max, char separator) {
  const char* p = *text;
  int value = 0;
  int n = 0;
  while (*p != separator) {
    if (*p == '\0' || n == max) return -1;
    value = value * 10 + (*p - '0');
    ++p;
    ++n;
  }
  *text = p + 1;
  return value;
}

// 90 to 99 become 1990 to 1999 and 0 to 89 become 2000 to 2089, so a two-digit year never falls
// before 1990, where stamps begin.
int FourDigitYear(int yy) { return yy < 90 ? 2000 + yy : 1900 + yy; }

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

// Blanks pad the number on the left, so keys compared as text sort in day order as long as the
// number fits the width.
extern "C" char* MakeDayKey(uint32_t stamp, char* key) {
  snprintf(key, DAY_KEY_SIZE, "%*u", DAY_KEY_WIDTH, stamp);
  return key;
}

// A year takes 500 numbers and a month 32, which leaves room for 12 * 32 + 31 = 415; 995000 is
// 1990 * 500. So 17 December 2025 is 35 * 500 + 384 + 17 = 17901. Stamps rise with the date but
// have gaps, so their difference is not a number of days; StampToDayNumber gives that.
extern "C" uint32_t MakeDateStamp(int day, int month, int year, char* key) {
  uint32_t stamp = static_cast<uint32_t>(year) * 500u + static_cast<uint32_t>(month) * 32u +
                   static_cast<uint32_t>(day) - 995000u;
  if (key != nullptr) MakeDayKey(stamp, key);
  return stamp;
}

// Reads a date such as "17/Dec/2025:", with the colon required after the year. Returns -1 for text
// it cannot use, and writes the key only on success.
extern "C" int32_t GetSysDateStamp(const char* text, char* key) {
  if (text == nullptr || key == nullptr) ExitWithError(LV_BAD_ARGUMENT "GetSysDateStamp");
  while (*text == ' ') ++text;
  int day = ReadPart(&text, 2, '/');
  if (day < 0 || day > 31) return -1;
  const char* slash = strchr(text, '/');
  // At most three letters may precede the slash, which is what month_name can hold with its
  // terminator.
  if (slash == nullptr || slash - text > 3) return -1;
  char month_name[4];
  memcpy(month_name, text, static_cast<size_t>(slash - text));
  month_name[slash - text] = '\0';
  int month = GetMonthNum(month_name);
  if (month == 0) return -1;
  text = slash + 1;
  int year = ReadPart(&text, 4, ':');
  // The lower bound also catches the -1 of a failed ReadPart.
  if (year < 1900 || year > 3000) return -1;
  return static_cast<int32_t>(MakeDateStamp(day, month, year, key));
}

extern "C" int32_t GetLogTime(const char* text, TimeParts* parts) {
  if (text == nullptr || parts == nullptr) ExitWithError(LV_BAD_ARGUMENT "GetLogTime");
  // A slash means that a date comes first, and its first colon ends it: "17/Dec/2025:10:05:07" is
  // read from "10:05:07" and gives 36000 + 300 + 7 = 36307.
  if (strchr(text, '/') != nullptr) {
    const char* colon = strchr(text, ':');
    if (colon == nullptr) return -1;
    text = colon + 1;
  }
  int hour = ReadPart(&text, 2, ':');
  if (hour < 0 || hour >= 24) return -1;
  int minute = ReadPart(&text, 2, ':');
  if (minute < 0 || minute >= 60) return -1;
  int second = 0;
  // Seconds need no separator after them, so a time zone or the end of the text may follow.
  for (int n = 0; n < 2 && isdigit(static_cast<unsigned char>(*text)); ++n, ++text) {
    second = second * 10 + (*text - '0');
  }
  if (second >= 60) return -1;
  parts->hour = hour;
  parts->minute = minute;
  parts->second = second;
  parts->seconds = hour * 3600 + minute * 60 + second;
  return parts->seconds;
}

// Takes month, day and a two-digit year, in that order: "12/17/25" gives 17901. A four-digit year
// is refused because the year must end the text after two characters.
extern "C" int32_t GetDateStamp(const char* text, char* key) {
  if (text == nullptr || key == nullptr) ExitWithError(LV_BAD_ARGUMENT "GetDateStamp");
  while (*text == ' ') ++text;
  int month = ReadPart(&text, 2, '/');
  if (month < 1 || month > 12) return -1;
  int day = ReadPart(&text, 2, '/');
  if (day < 1 || day > 31) return -1;
  int year = ReadPart(&text, 2, '\0');
  if (year < 0) return -1;
  return static_cast<int32_t>(MakeDateStamp(day, month, FourDigitYear(year), key));
}

// The five numbers are positions in slots, negative for a field the format lacks. A numeric month
// is preferred to a month name and a two-digit year to a four-digit one; without a day, a month or
// a year the result is -1.
extern "C" int32_t GetCustomDateStamp(int dd, int mm, int mon, int yy, int yyyy,
                                      const LogField* slots, char* key) {
  if (slots == nullptr || key == nullptr) ExitWithError(LV_BAD_ARGUMENT "GetCustomDateStamp");
  int month = -1;
  if (mm >= 0) {
    month = slots[mm].value;
  } else if (mon >= 0) {
    month = GetMonthNum(slots[mon].text);
    if (month == 0) return -1;
  }
  if (month < 1 || month > 12) return -1;
  if (dd < 0) return -1;
  int day = slots[dd].value;
  if (day < 1 || day > 31) return -1;
  int year;
  if (yy >= 0) {
    year = FourDigitYear(slots[yy].value);
  } else if (yyyy >= 0) {
    year = slots[yyyy].value;
  } else {
    return -1;
  }
  return static_cast<int32_t>(MakeDateStamp(day, month, year, key));
}

extern "C" int32_t GetCustomTimeStamp(int hh, int min, int sec, const LogField* slots,
                                      TimeParts* parts) {
  if (slots == nullptr || parts == nullptr) ExitWithError(LV_BAD_ARGUMENT "GetCustomTimeStamp");
  // All three fields must be present; a missing seconds field is not taken as 0.
  if (hh < 0 || min < 0 || sec < 0) return -1;
  int hour = slots[hh].value, minute = slots[min].value, second = slots[sec].value;
  if (hour < 0 || hour >= 24 || minute < 0 || minute >= 60 || second < 0 || second >= 60) {
    return -1;
  }
  parts->hour = hour;
  parts->minute = minute;
  parts->second = second;
  parts->seconds = hour * 3600 + minute * 60 + second;
  return parts->seconds;
}

// Breaks the moment down in the process's local time zone. The return value is the day stamp,
// while the time of day goes to parts.
extern "C" int32_t GetSysTime(int64_t seconds, TimeParts* parts, char* key) {
  if (parts == nullptr || key == nullptr) ExitWithError(LV_BAD_ARGUMENT "GetSysTime");
  time_t moment = static_cast<time_t>(seconds);
  struct tm local;
  if (localtime_r(&moment, &local) == nullptr) return -1;
  parts->hour = local.tm_hour;
  parts->minute = local.tm_min;
  parts->second = local.tm_sec;
  parts->seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  return static_cast<int32_t>(
      MakeDateStamp(local.tm_mday, local.tm_mon + 1, local.tm_year + 1900, key));
}

// Undoes the packing of MakeDateStamp and counts days without gaps, with 1 January 1990 as day 1.
// The stamps of 31 January and 1 February 1990 are 63 and 65, their day numbers 31 and 32.
extern "C" uint32_t StampToDayNumber(uint32_t stamp) {
  static const int kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  uint32_t year = stamp / 500 + 1990;
  uint32_t month = (stamp % 500) / 32;
  uint32_t day = (stamp % 500) % 32;
  // A stamp can hold a month of 0 or of 13 to 15; the limits keep the index into kBefore within
  // its table.
  if (month < 1) month = 1;
  if (month > 12) month = 12;
  // Days of the whole years since 1990, then of the months before, then the day itself.
  uint32_t y = year - 1;
  uint32_t days = (y * 365 + y / 4 - y / 100 + y / 400) - (1989u * 365 + 1989 / 4 - 1989 / 100 + 1989 / 400);
  days += static_cast<uint32_t>(kBefore[month - 1]);
  if (month > 2 && IsLeap(static_cast<int>(year))) ++days;
  return days + day;
}

// Sunday is 0, as in aDays. January and February count with the year before, so that a leap day
// falls at that year's end. For 17 December 2025 the sum is 4 + 2025 + 506 - 20 + 5 + 17 = 2537,
// and 2537 % 7 = 3, a Wednesday. A bad month gives 0, which is still a valid index.
extern "C" int DateToDay(int month, int day, int year) {
  if (month < 1 || month > 12) return 0;
  if (month < 3) --year;
  int weekday = (aDayMonth[month - 1] + year + year / 4 - year / 100 + year / 400 + day) % 7;
  return weekday < 0 ? weekday + 7 : weekday;
}

extern "C" char* StampToDate(uint32_t stamp, char* buffer) {
  if (buffer == nullptr) ExitWithError(LV_BAD_ARGUMENT "StampToDate");
  int year = static_cast<int>(stamp / 500 + 1990);
  int month = static_cast<int>((stamp % 500) / 32);
  int day = static_cast<int>((stamp % 500) % 32);
  const char* month_name = month >= 1 && month <= 12 ? aMonths[month - 1] : "???";
  // The fields and blanks take 15 characters, so the buffer needs 16 bytes; the remainders keep
  // numbers within their widths. Stamp 17901 gives "Wed Dec 17 2025".
  snprintf(buffer, 16, "%3s %3s %2d %4d", aDays[DateToDay(month, day, year)], month_name,
           day % 100, year % 10000);
  return buffer;
}

extern "C" char* StampToSmallDate(uint32_t stamp, char* buffer) {
  if (buffer == nullptr) ExitWithError(LV_BAD_ARGUMENT "StampToSmallDate");
  int year = static_cast<int>(stamp / 500 + 1990);
  int month = static_cast<int>((stamp % 500) / 32);
  int day = static_cast<int>((stamp % 500) % 32);
  int short_year = year < 2000 ? year - 1900 : year - 2000;
  // Eight characters and the terminator fill the 9 bytes the caller must supply. Stamp 17901 gives
  // "12/17/25", which GetDateStamp reads back to the same stamp.
  snprintf(buffer, 9, "%02d/%02d/%02d", month, day, short_year % 100);
  return buffer;
}

// Accepts just the three-letter English names, in upper or lower case; 0 means no month, so
// "December" gives 0. The first letter picks the group, leaving at most three names to compare.
extern "C" int GetMonthNum(const char* text) {
  if (text == nullptr || text[0] == '\0') return 0;
  static const struct {
    char letter;
    const char* names[3];
    int numbers[3];
  } kByLetter[] = {{'a', {"aug", "apr", nullptr}, {8, 4, 0}},
                   {'d', {"dec", nullptr, nullptr}, {12, 0, 0}},
                   {'f', {"feb", nullptr, nullptr}, {2, 0, 0}},
                   {'j', {"jan", "jun", "jul"}, {1, 6, 7}},
                   {'m', {"mar", "may", nullptr}, {3, 5, 0}},
                   {'n', {"nov", nullptr, nullptr}, {11, 0, 0}},
                   {'o', {"oct", nullptr, nullptr}, {10, 0, 0}},
                   {'s', {"sep", nullptr, nullptr}, {9, 0, 0}}};
  char first = static_cast<char>(tolower(static_cast<unsigned char>(text[0])));
  for (const auto& group : kByLetter) {
    if (group.letter != first) continue;
    for (int i = 0; i < 3 && group.names[i] != nullptr; ++i) {
      if (stricmp(text, group.names[i]) == 0) return group.numbers[i];
    }
    return 0;
  }
  return 0;
}
