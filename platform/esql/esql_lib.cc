// The run time's library functions: dates as day numbers, datetimes by qualifier, display widths
// and message templates.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/esql/esql.h"
#include "platform/esql/esql_internal.h"

namespace esql {

namespace {

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before. The leap day
  // then falls at the end of a year and shifts no later month.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are moved down first to get the floor. The
  // year within the era is then 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Months are numbered from March as 0, and (153 * month + 2) / 5 gives the days before each: 0,
  // 31, 61, 92 and so on. December 31 gives 275 + 30 = 305.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 moves the origin from 0000-03-01 to
  // 1970-01-01. For 1899-12-31 the era is 4 and the day in it 109512, so the result is 584388 +
  // 109512 - 719468 = -25568, the negative of kEpochOffset.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Undoes days_from_civil step by step, with the same March-based year and the same constants. A
// change to either function must be matched in the other.
void civil_from_days(int64_t z, int *year, int *month, int *day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days passed so far before dividing by 365. The last divisor keeps the final
  // day of the era in year 399 instead of opening a year 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // Turns the March-based month back: 0 to 9 become March to December, 10 and 11 become January
  // and February. For those two the year is raised by one again below.
  const unsigned m = mp + (mp < 10 ? 3 : -9);
  *year = static_cast<int>(y + (m <= 2));
  *month = static_cast<int>(m);
  *day = static_cast<int>(d);
}

// 1899-12-31 is day 0 of the server's dates.
constexpr int64_t kEpochOffset = 25568;

struct Message {
  int32_t code;
  const char *text;
};

// This stand-in's own wording of the messages its errors carry; "%s" takes sqlerrm.
const Message kMessages[] = {
    {-201, "A syntax error has occurred.\n"},
    {-206, "The specified table (%s) is not in the database.\n"},
    {-213, "Statement interrupted by user.\n"},
    {-217, "Column (%s) not found in any table in the query.\n"},
    {-255, "Not in transaction.\n"},
    {-256, "Transaction not available.\n"},
    {-268, "Unique constraint (%s) violated.\n"},
    {-309, "ORDER BY column (%s) must be in SELECT list.\n"},
    {-310, "Table (%s) already exists in database.\n"},
    {-316, "Index (%s) already exists in database.\n"},
    {-329, "Database not found or no system permission.\n"},
    {-349, "Database not selected yet.\n"},
    {-354, "Incorrect database or cursor name format.\n"},
    {-391, "Cannot insert a null into column (%s).\n"},
    {-400, "Fetch attempted on unopen cursor.\n"},
    {-404, "The cursor or statement is not available.\n"},
    {-410, "Prepare statement failed or was not executed.\n"},
    {-535, "Already in transaction.\n"},
    {-674, "Routine (%s) can not be resolved.\n"},
    {-1204, "Invalid year in date.\n"},
    {-1205, "Invalid month in date.\n"},
    {-1206, "Invalid day in date.\n"},
    {-1210, "Date could not be converted to month/day/year format.\n"},
    {-1213, "A character to numeric conversion process failed.\n"},
    {-1214, "Value too large to fit in a SMALLINT.\n"},
    {-1215, "Value too large to fit in an INTEGER.\n"},
    {-1218, "String to date conversion error.\n"},
    {-1226, "Decimal or money value exceeds maximum precision.\n"},
    {-1262, "Non-numeric character in datetime or interval.\n"},
    {-1263, "A field in a datetime or interval value is out of range.\n"},
    {-1279, "Value exceeds string column length.\n"},
    {-9000, "Database server error: %s.\n"},
};

// State for the whole process: once set, each rgetlmsg call fails until it is cleared again.
bool message_file_missing = false;

// A qualifier's last unit carries the precision as its distance from TU_SECOND; without a fraction
// the answer is 0.
int fraction_digits(int last) { return last > TU_SECOND ? last - TU_SECOND : 0; }

}  // namespace

// Does not check its arguments, so callers validate with valid_civil first. 1900-01-01 gives
// -25567 + 25568 = 1.
int32_t date_from_civil(int year, int month, int day) {
  return static_cast<int32_t>(days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
                              kEpochOffset);
}

void civil_from_date(int32_t date, int *year, int *month, int *day) {
  civil_from_days(static_cast<int64_t>(date) - kEpochOffset, year, month, day);
}

bool valid_civil(int year, int month, int day) {
  // The month has to be checked before it indexes the table of days below.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Century years are leap years only when divisible by 400: 2000-02-29 is valid, 1900-02-29 is
  // not.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int last = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= last;
}

void set_message_file_missing(bool missing) { message_file_missing = missing; }

// Writes only the fields between the qualifier's first and last unit; whatever the others hold is
// ignored. All numbers are zero-padded, so texts of one qualifier sort in time order for
// four-digit years.
std::string datetime_text(const dtime_t &value) {
  int first = TU_START(value.dt_qual);
  int last = TU_END(value.dt_qual);
  std::string out;
  char piece[16];
  auto add = [&](int unit, const char *separator, int number, const char *format) {
    if (unit < first || unit > last) return;
    // The first field written has no separator before it: HOUR TO MINUTE gives 09:05, without the
    // blank that would follow a day.
    if (unit != first) out += separator;
    std::snprintf(piece, sizeof piece, format, number);
    out += piece;
  };
  add(TU_YEAR, "", value.year, "%04d");
  add(TU_MONTH, "-", value.month, "%02d");
  add(TU_DAY, "-", value.day, "%02d");
  add(TU_HOUR, " ", value.hour, "%02d");
  add(TU_MINUTE, ":", value.minute, "%02d");
  add(TU_SECOND, ":", value.second, "%02d");
  int digits = fraction_digits(last);
  if (digits > 0) {
    int32_t fraction = value.fraction;
    // The fraction is held in hundred-thousandths whatever the precision. 12345 shown with three
    // digits is divided twice by ten and prints as 123. The excess is cut, not rounded.
    for (int i = digits; i < 5; ++i) fraction /= 10;
    std::snprintf(piece, sizeof piece, "%0*d", digits, static_cast<int>(fraction));
    if (first <= TU_SECOND) out += '.';
    out += piece;
  }
  return out;
}

// The caller sets value's qualifier beforehand; it decides which fields the text must have. Fields
// outside it become 0, and on an error the value is left unchanged. The text must be fully
// consumed, which datetime_read_as and datetime_by_shape depend on when they try one qualifier
// after another.
int datetime_from_text(const char *text, dtime_t *value) {
  int first = TU_START(value->dt_qual);
  int last = TU_END(value->dt_qual);
  if (first > last || last > TU_FRAC(5)) return -1262;
  const char *p = text;
  while (*p == ' ' || *p == '\'') ++p;
  int16_t fields[6] = {0, 0, 0, 0, 0, 0};
  static const int kUnits[] = {TU_YEAR, TU_MONTH, TU_DAY, TU_HOUR, TU_MINUTE, TU_SECOND};
  bool need_separator = false;
  for (int i = 0; i < 6; ++i) {
    if (kUnits[i] < first || kUnits[i] > last) continue;
    if (need_separator) {
      // A text that ends before the qualifier's last field fails here, so 2024-01 is not accepted
      // as YEAR TO DAY.
      if (*p == '\0' || std::isdigit(static_cast<unsigned char>(*p))) return -1262;
      while (*p == ' ' || *p == '-' || *p == ':' || *p == '/') ++p;
    }
    if (!std::isdigit(static_cast<unsigned char>(*p))) return -1262;
    long number = 0;
    int digits = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
      if (++digits > 5) return -1263;
      number = number * 10 + (*p++ - '0');
    }
    fields[i] = static_cast<int16_t>(number);
    need_separator = true;
  }
  int32_t fraction = 0;
  // The fraction is optional even when the qualifier has one, and is then 0. Without a fraction in
  // the qualifier, a point is left over and the check for the end of the text refuses it.
  if (last > TU_SECOND && *p == '.') {
    ++p;
    int digits = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
      // Digits past the fifth are read but dropped, so that they do not count as trailing text.
      if (digits < 5) {
        fraction = fraction * 10 + (*p - '0');
        ++digits;
      }
      ++p;
    }
    // Fills up to hundred-thousandths: ".5" becomes 50000, ".123" becomes 12300.
    for (; digits < 5; ++digits) fraction *= 10;
  }
  while (*p == ' ' || *p == '\'') ++p;
  if (*p != '\0') return -1262;
  if (first <= TU_MONTH && last >= TU_MONTH && (fields[1] < 1 || fields[1] > 12)) return -1263;
  if (first <= TU_DAY && last >= TU_DAY) {
    // Without a year in the qualifier a leap year stands in, so 02-29 is accepted for MONTH TO
    // DAY. Without a month, January allows days up to 31.
    int year = first == TU_YEAR ? fields[0] : 2000;
    int month = first <= TU_MONTH ? fields[1] : 1;
    if (!valid_civil(year < 1 ? 1 : year, month < 1 ? 1 : month, fields[2])) return -1263;
  }
  // No test of the qualifier is needed here, as fields outside it are still 0.
  if (fields[3] > 23 || fields[4] > 59 || fields[5] > 59) return -1263;
  value->year = fields[0];
  value->month = fields[1];
  value->day = fields[2];
  value->hour = fields[3];
  value->minute = fields[4];
  value->second = fields[5];
  value->fraction = fraction;
  return 0;
}

int datetime_read_as(const char *text, int qualifier, dtime_t *value) {
  dtime_t own{};
  own.dt_qual = static_cast<int16_t>(qualifier);
  // The requested qualifier is tried first, so a text that fits it keeps it.
  int error = datetime_from_text(text, &own);
  if (error == 0) {
    *value = own;
    return 0;
  }
  int first = TU_START(qualifier);
  // Tries ever longer ranges from the same first unit, in steps of 2 up to the second and then 1
  // for each fraction digit. For 2024-01-05 asked as YEAR TO SECOND, YEAR and YEAR TO MONTH leave
  // text over and YEAR TO DAY fits.
  for (int last = first; last <= TU_FRAC(5); last += last < TU_SECOND ? 2 : 1) {
    dtime_t other{};
    other.dt_qual = static_cast<int16_t>(TU_DTENCODE(first, last));
    if (datetime_from_text(text, &other) == 0) {
      *value = other;
      return 0;
    }
  }
  // Reports why the requested qualifier failed, not the last one tried.
  return error;
}

dtime_t datetime_extend(const dtime_t &value, int qualifier) {
  int first = TU_START(value.dt_qual), last = TU_END(value.dt_qual);
  dtime_t now{};
  now.dt_qual = TU_DTENCODE(TU_YEAR, TU_FRAC(5));
  // The clock fills only the fields before the value's first one: none for a value from YEAR.
  if (first > TU_YEAR) dtcurrent(&now);
  dtime_t out{};
  out.dt_qual = static_cast<int16_t>(qualifier);
  // Picks one field's source by where the unit lies against the value's own range, not the
  // target's. Extending 10:30 of HOUR TO MINUTE to YEAR TO SECOND takes today's date, keeps 10:30
  // and sets the seconds to 0.
  auto field = [&](int unit, int16_t own, int16_t current, int16_t empty) -> int16_t {
    if (unit < first) return current;
    if (unit > last) return empty;
    return own;
  };
  // All the fields are filled whatever the target qualifier is; that one only decides what
  // datetime_text shows later.
  out.year = field(TU_YEAR, value.year, now.year, 1);
  out.month = field(TU_MONTH, value.month, now.month, 1);
  out.day = field(TU_DAY, value.day, now.day, 1);
  out.hour = field(TU_HOUR, value.hour, now.hour, 0);
  out.minute = field(TU_MINUTE, value.minute, now.minute, 0);
  out.second = field(TU_SECOND, value.second, now.second, 0);
  out.fraction = last > TU_SECOND ? value.fraction : first > TU_SECOND ? now.fraction : 0;
  // Digits beyond the target's own precision are dropped, as the server stores them.
  int digits = fraction_digits(TU_END(qualifier));
  // With three digits the scale is 100, so 12345 becomes 12300. With five it is 1 and nothing is
  // lost.
  int32_t scale = 1;
  for (int i = digits; i < 5; ++i) scale *= 10;
  out.fraction = out.fraction / scale * scale;
  // A day the extended month lacks (02-29 in another year) is the month's last.
  if (!valid_civil(out.year, out.month, out.day)) {
    while (out.day > 28 && !valid_civil(out.year, out.month, out.day)) --out.day;
  }
  return out;
}

// The qualifier a stored date or datetime text has by its shape (a year of four digits first,
// else a time of day, else a month and day), and its fields; false for text that is neither.
bool datetime_by_shape(const char *text, dtime_t *value) {
  // A plain number or word has neither character and is turned away before any parsing.
  if (text == nullptr || std::strpbrk(text, "-:") == nullptr) return false;
  const char *p = text;
  while (*p == ' ') ++p;
  std::size_t digits = std::strspn(p, "0123456789");
  if (digits == 0) return false;
  // Three or more leading digits mean a year. With fewer, a colon right after them means an hour,
  // as in 10:30, and anything else a month, as in 02-29.
  int first = digits >= 3 ? TU_YEAR : p[digits] == ':' ? TU_HOUR : TU_MONTH;
  // The last field is the one the text ends with: a fraction's digits give its precision.
  const char *point = std::strchr(p, '.');
  int last = TU_SECOND;
  if (point != nullptr) {
    std::size_t places = std::strspn(point + 1, "0123456789");
    // Keeps the precision within 1 to 5: 10:30:15.25 is read as HOUR TO FRACTION(2).
    last = TU_FRAC(places < 1 ? 1 : places > 5 ? 5 : static_cast<int>(places));
  } else {
    // Without a point, the shortest range that takes the whole text wins. If none does, the loop
    // ends at SECOND and the final parse fails.
    for (last = first; last < TU_SECOND; last += 2) {
      dtime_t probe{};
      probe.dt_qual = static_cast<int16_t>(TU_DTENCODE(first, last));
      if (datetime_from_text(text, &probe) == 0) break;
    }
  }
  value->dt_qual = static_cast<int16_t>(TU_DTENCODE(first, last));
  // The qualifier has been overwritten by now even when the answer is false, so the value is only
  // meaningful after true.
  return datetime_from_text(text, value) == 0;
}

int date_text_fields(const char *text, int *year, int *month, int *day) {
  int consumed = 0;
  const char *rest = nullptr;
  // sscanf does not count %n in its result, so 3 means all three numbers were read. The outputs
  // may already be written when an error is returned.
  if (std::sscanf(text, "%d-%d-%d%n", year, month, day, &consumed) == 3 && *year >= 0) {
    rest = text + consumed;
    // A time of day may follow (a datetime given to a DATE column): the server keeps the date.
    if (*rest != '\0' && *rest != ' ') return -1218;
  } else if (std::sscanf(text, "%d/%d/%d%n", month, day, year, &consumed) == 3) {
    // The server's default form: month/day/four-digit year.
    rest = text + consumed;
    // Measures the year as written, from the last slash to where the scan stopped: 1/5/2024 passes
    // with 4, 1/5/24 fails with 2.
    const char *year_digits = std::strrchr(text, '/') + 1;
    while (*rest == ' ') ++rest;
    if (*rest != '\0' || text + consumed - year_digits != 4) return -1218;
  } else {
    return -1218;
  }
  // Year, month and day are checked in this order, so a text with several bad fields reports the
  // first of them.
  if (*year < 1 || *year > 9999) return -1204;
  if (*month < 1 || *month > 12) return -1205;
  if (!valid_civil(*year, *month, *day)) return -1206;
  return 0;
}

}  // namespace esql

extern "C" {

// Answers -1227 while the message file is said to be missing and -1228 for a code not in the
// table.
int rgetlmsg(int32_t code, char *buffer, int length, int *message_length) {
  if (esql::message_file_missing) return -1227;
  for (const esql::Message &m : esql::kMessages) {
    if (m.code != code) continue;
    if (buffer != nullptr && length > 0) {
      // The text is copied as data, so a %s inside it reaches the caller unfilled. A short buffer
      // gets a cut but terminated text.
      std::snprintf(buffer, static_cast<size_t>(length), "%s", m.text);
    }
    // Gives the full length of the message, which exceeds what was copied when the buffer was too
    // small.
    if (message_length != nullptr) *message_length = static_cast<int>(std::strlen(m.text));
    return 0;
  }
  return -1228;
}

int rtypwidth(int type, int length) {
  // Masks off other bits the type may carry before comparing. The length is the packed form that
  // type_of_declaration writes.
  switch (type & SQLTYPE) {
    case SQLCHAR:
    case SQLNCHAR:
      return length;
    case SQLSMINT:
      // Room for -32768; the 11 below is likewise the width of -2147483648.
      return 6;
    case SQLINT:
    case SQLSERIAL:
      return 11;
    case SQLFLOAT:
      return 17;
    case SQLSMFLOAT:
      return 14;
    case SQLDECIMAL:
    case SQLMONEY: {
      int precision = (length >> 8) & 0xFF;
      int scale = length & 0xFF;
      // One place for the sign and one for the point: DECIMAL(8,2) needs 10, and MONEY(8,2) one
      // more.
      int width = precision + 2;
      if (scale == 255) width = precision + 7;  // floating decimal: room for an exponent
      if ((type & SQLTYPE) == SQLMONEY) ++width;
      return width;
    }
    case SQLDATE:
      return 10;
    case SQLDTIME:
    case SQLINTERVAL: {
      dtime_t sample{};
      // Formats a sample and measures it, so the width follows datetime_text by itself. YEAR TO
      // MINUTE gives 16.
      sample.dt_qual = static_cast<short>(length & 0xFF);
      sample.year = 2000;
      sample.month = sample.day = 1;
      return static_cast<int>(esql::datetime_text(sample).size());
    }
    case SQLVCHAR:
    case SQLNVCHAR:
      // Only the low byte is the maximum; the next one holds the reserve.
      return length & 0xFF;
    default:
      return 0;
  }
}

// Fills month, day, year in that order: day 0 gives 12, 31, 1899. The array is untouched when the
// year falls outside 1 to 9999.
int rjulmdy(int32_t date, short mdy[3]) {
  int year, month, day;
  esql::civil_from_date(date, &year, &month, &day);
  if (year < 1 || year > 9999) return -1210;
  mdy[0] = static_cast<short>(month);
  mdy[1] = static_cast<short>(day);
  mdy[2] = static_cast<short>(year);
  return 0;
}

// The format supplies only the order of the fields. With "mm/dd/yyyy", the text 12/31/1899 stores
// 0. The date is written only on success.
int rdefmtdate(int32_t *date, const char *format, const char *text) {
  if (date == nullptr || format == nullptr || text == nullptr) return -1210;
  // The order of the fields in the format, then the numbers of the text in that order.
  std::string order;
  std::string lower = format;
  for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::size_t i = 0; i < lower.size();) {
    char c = lower[i];
    // A run of one letter is one field, so "yyyy-mm-dd" gives "ymd". Other characters in the
    // format are ignored, and the text's separators need not match them.
    if (c == 'y' || c == 'm' || c == 'd') {
      order += c;
      while (i < lower.size() && lower[i] == c) ++i;
    } else {
      ++i;
    }
  }
  if (order.size() != 3) return -1210;
  int values[3] = {0, 0, 0};
  const char *p = text;
  for (int i = 0; i < 3; ++i) {
    while (*p != '\0' && !std::isdigit(static_cast<unsigned char>(*p))) ++p;
    if (*p == '\0') return -1210;
    long number = 0;
    int digits = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
      // No number may be longer than four digits, so a date written without separators, such as
      // 20240105, is refused.
      if (++digits > 4) return -1210;
      number = number * 10 + (*p++ - '0');
    }
    values[i] = static_cast<int>(number);
  }
  int year = 0, month = 0, day = 0;
  for (int i = 0; i < 3; ++i) {
    // A letter missing from the format, as in "mdm", leaves its field at 0, and the range checks
    // below then refuse it.
    if (order[i] == 'y') year = values[i];
    if (order[i] == 'm') month = values[i];
    if (order[i] == 'd') day = values[i];
  }
  if (year < 1 || year > 9999) return -1204;
  if (month < 1 || month > 12) return -1205;
  if (!esql::valid_civil(year, month, day)) return -1206;
  *date = esql::date_from_civil(year, month, day);
  return 0;
}

// Takes the day in the process's local time zone, not UTC.
void rtoday(int32_t *date) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  *date = esql::date_from_civil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// The caller's buffer must hold the text and its terminator, as no size is passed. The longest
// range, YEAR TO FRACTION(5), needs 26 bytes for a four-digit year.
int dttoasc(const dtime_t *value, char *text) {
  std::string out = esql::datetime_text(*value);
  std::memcpy(text, out.c_str(), out.size() + 1);
  return 0;
}

// The value's qualifier is an input here: it must be set before the call.
int dtcvasc(const char *text, dtime_t *value) {
  if (text == nullptr || value == nullptr) return -1262;
  return esql::datetime_from_text(text, value);
}

void dtcurrent(dtime_t *value) {
  // A qualifier of 0 counts as not set and gets the full range; any other is kept. All fields are
  // filled in either case.
  if (value->dt_qual == 0) value->dt_qual = TU_DTENCODE(TU_YEAR, TU_FRAC(5));
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  value->year = static_cast<int16_t>(local.tm_year + 1900);
  value->month = static_cast<int16_t>(local.tm_mon + 1);
  value->day = static_cast<int16_t>(local.tm_mday);
  value->hour = static_cast<int16_t>(local.tm_hour);
  value->minute = static_cast<int16_t>(local.tm_min);
  value->second = static_cast<int16_t>(local.tm_sec);
  // Nanoseconds to hundred-thousandths of a second: 123456789 becomes 12345. It comes from the
  // same clock reading as the seconds, so the two belong together.
  value->fraction = static_cast<int32_t>(now.tv_nsec / 10000);
}

}  // extern "C"
