// Day stamps, day keys and times of day read from the date and time fields of log lines, and
// the texts the reports print for a day stamp.
#ifndef LOGVANE_REPORT_DATE_STAMP_H_
#define LOGVANE_REPORT_DATE_STAMP_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct LogField;

// A day key is the day stamp in decimal, right-aligned with blanks in DAY_KEY_WIDTH places, so
// that any 32-bit stamp fits and keys of the same width sort as text in date order.
#define DAY_KEY_WIDTH 10
#define DAY_KEY_SIZE (DAY_KEY_WIDTH + 1)

// Hour, minute, second and seconds since midnight; -1 when unknown.
typedef struct TimeParts {
  int32_t hour;
  int32_t minute;
  int32_t second;
  int32_t seconds;
} TimeParts;

extern const char* const aMonths[12];
extern const char* const aDays[7];
extern const int aDayMonth[12];

// (year - 1990) * 500 + month * 32 + day, with its key written into key (DAY_KEY_SIZE bytes).
uint32_t MakeDateStamp(int day, int month, int year, char* key);
// Writes the key of stamp into key (DAY_KEY_SIZE bytes) and answers key.
char* MakeDayKey(uint32_t stamp, char* key);
// Day stamp of a common-log date "dd/Mon/yyyy:..." or -1.
int32_t GetSysDateStamp(const char* text, char* key);
// Seconds since midnight of "hh:mm:ss" (after the first ':' when the text holds a '/'), or -1.
int32_t GetLogTime(const char* text, TimeParts* parts);
// Day stamp of "mm/dd/yy", or -1.
int32_t GetDateStamp(const char* text, char* key);
// Day stamp from a date parsed by a date template: the positions of dd, mm, Mon, yy and yyyy
// in it (-1 for absent) and its value slots, or -1.
int32_t GetCustomDateStamp(int dd, int mm, int mon, int yy, int yyyy,
                           const struct LogField* slots, char* key);
// Seconds since midnight from a time parsed by a time template, or -1.
int32_t GetCustomTimeStamp(int hh, int min, int sec, const struct LogField* slots,
                           TimeParts* parts);
// Day stamp of a moment given in seconds since the epoch, in local time, with its time parts.
int32_t GetSysTime(int64_t seconds, TimeParts* parts, char* key);

// The number of real days from 1 January 1990 to the day of stamp (valid stamps only); the
// running time of the accounting counts days with it, so month and year ends are one day.
uint32_t StampToDayNumber(uint32_t stamp);

// "Www Mmm dd yyyy" of stamp into buffer (at least 16 bytes).
char* StampToDate(uint32_t stamp, char* buffer);
// "mm/dd/yy" of stamp into buffer (at least 9 bytes).
char* StampToSmallDate(uint32_t stamp, char* buffer);
// Weekday 0 (Sunday) to 6 of a date.
int DateToDay(int month, int day, int year);
// 1 to 12 for a three-letter month name in any case, else 0 (also for null).
int GetMonthNum(const char* text);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_REPORT_DATE_STAMP_H_
