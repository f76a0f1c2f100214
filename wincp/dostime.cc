// Calendar arithmetic for DOS dates, Gregorian so that the years 2100 to 2107 come out right.
#include "wincp/dostime.h"

namespace wincp {
namespace {

// Converts between seconds since 1970 and packed DOS fields by way of a day count. The two
// calendar helpers are inverses that start the year on 1 March, so the leap day comes last and one
// formula gives the month starts. They work in 400-year eras of 146097 days.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Day 0 shifts to 719468, which is era 4 and day 135080 of it; that gives year 369, day 306 and
// month index 10, hence 1 January 1970.
void civil_from_days(std::int64_t z, int* year, unsigned* month, unsigned* day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (*month <= 2));
}

}  // namespace

std::int64_t dos_to_seconds(DosDateTime dos) {
  unsigned year = 1980u + (dos.date >> 9);
  unsigned month = (dos.date >> 5) & 15;
  unsigned day = dos.date & 31;
  if (month == 0) month = 1;
  if (day == 0) day = 1;
  unsigned hours = dos.time >> 11;
  unsigned minutes = (dos.time >> 5) & 63;
  unsigned halves = dos.time & 31;
  // The day is added to the first of the month, so 30 February runs on into March.
  std::int64_t days = days_from_civil(year, month, 1) + (day - 1);
  return 2 * (std::int64_t{hours} * 1800 + minutes * 30 + halves) + 86400 * days;
}

DosDateTime seconds_to_dos(std::int64_t seconds) {
  // The last even second of 2107; its year offset, 127, is the largest that seven bits hold.
  const std::int64_t last = days_from_civil(2108, 1, 1) * 86400 - 2;
  if (seconds < kDosEpochSeconds) seconds = kDosEpochSeconds;
  if (seconds > last) seconds = last;
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  int year;
  unsigned month, day;
  civil_from_days(days, &year, &month, &day);
  DosDateTime dos;
  dos.date = static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
  dos.time = static_cast<std::uint16_t>(((rest / 3600) << 11) | (((rest / 60) % 60) << 5) | ((rest % 60) / 2));
  return dos;
}

}  // namespace wincp
