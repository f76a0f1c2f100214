// The Oracle functions statements use (dates, numbers, DECODE, NVL, the QORORA7 package, ...)
// as functions of the embedded engine.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/oci/oci_internal.h"

namespace oci {

namespace {

// Errors carry the Oracle number in front, so the caller's mapping finds it again.
void Fail(sqlite3_context *ctx, int code) {
  // The code is padded to five digits, so 1722 becomes "ORA-01722: invalid number". MapSqliteError
  // tests the first four characters and runs atoi from the fifth, so nothing may be put in front
  // of the prefix.
  char text[160];
  std::snprintf(text, sizeof text, "ORA-%05d: %s", code, ErrorText(code));
  sqlite3_result_error(ctx, text, -1);
}

// The text pointer is asked for before the byte count, because the count belongs to the converted
// UTF-8 form. Taking the length from the engine keeps zero bytes inside the value; NULL becomes an
// empty string, so callers that care test IsNull first.
std::string Text(sqlite3_value *v) {
  const unsigned char *t = sqlite3_value_text(v);
  return t != nullptr ? std::string(reinterpret_cast<const char *>(t), sqlite3_value_bytes(v))
                      : std::string();
}

bool IsNull(sqlite3_value *v) { return sqlite3_value_type(v) == SQLITE_NULL; }

// SQLITE_TRANSIENT makes the engine copy the bytes at once. The strings passed here are mostly
// locals of the calling function and are gone when it returns.
void ResultText(sqlite3_context *ctx, const std::string &s) {
  sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// A number from a value: false for text that is not a number.
bool Number(sqlite3_value *v, double *out) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      *out = sqlite3_value_double(v);
      return true;
    // Text, binary and NULL come through here. NULL reads as empty text and is therefore no
    // number.
    default: {
      std::string s = Text(v);
      const char *p = s.c_str();
      while (std::isspace(static_cast<unsigned char>(*p))) ++p;
      if (*p == '\0') return false;
      char *end;
      *out = std::strtod(p, &end);
      while (std::isspace(static_cast<unsigned char>(*end))) ++end;
      // The whole text must have been used up: " 12 " gives 12, while "12x" leaves end at the x
      // and is refused.
      return *end == '\0' && end != p;
    }
  }
}

// Whole results go back as integers, so 4.0 is stored and shown as 4. The bound of 9e18 lies under
// the largest 64-bit integer, about 9.22e18, which keeps the cast in range; larger values and
// fractions stay floating.
void ResultNumber(sqlite3_context *ctx, double d) {
  if (d == std::floor(d) && std::fabs(d) < 9e18) {
    sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(d));
  } else {
    sqlite3_result_double(ctx, d);
  }
}

// Days since 1970-01-01 of a civil date, and back.
long DaysFromCivil(long y, unsigned m, unsigned d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day comes last. For 1970-01-01 this makes y 1969.
  y -= m <= 2;
  // Subtracting 399 first makes the division round down for negative years too. 1969 falls in era
  // 4, with year 369 of that era.
  long era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year. January is month 10 here: (153 * 10 + 2) / 5 gives 306 days
  // before it.
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days. For 1970-01-01: 4 * 146097 + 135080 - 719468 = 0, so the epoch is day
  // zero and earlier dates are negative.
  return era * 146097 + static_cast<long>(doe) - 719468;
}

// 2000 is a leap year through the last test, 1900 is not.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// The month indexes the table directly, so m must be 1 to 12. ParseWith checks the month before it
// calls this.
int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Indexed by month minus one. MON takes the first three letters, and Cased changes the capitals to
// suit the format.
const char *const kMonths[] = {"JANUARY", "FEBRUARY", "MARCH",     "APRIL",   "MAY",      "JUNE",
                               "JULY",    "AUGUST",   "SEPTEMBER", "OCTOBER", "NOVEMBER",
                               "DECEMBER"};
// Starts with Sunday to agree with the weekday number in FormatWith, where Sunday is 0 and element
// D prints the index plus one.
const char *const kDays[] = {"SUNDAY",   "MONDAY", "TUESDAY", "WEDNESDAY",
                             "THURSDAY", "FRIDAY", "SATURDAY"};

// A name in the case the format element is written in: MONTH, Month or month.
std::string Cased(std::string name, const char *element) {
  // The first letter follows the element's first letter and the rest follow its second: "Mon"
  // gives "Mar", "MON" gives "MAR", "mon" gives "mar". The element must therefore point into the
  // caller's format, not at the upper-case table entry.
  bool first_upper = std::isupper(static_cast<unsigned char>(element[0]));
  bool second_upper = element[1] != '\0' && std::isupper(static_cast<unsigned char>(element[1]));
  for (size_t i = 0; i < name.size(); ++i) {
    bool up = i == 0 ? first_upper : second_upper;
    name[i] = static_cast<char>(up ? std::toupper(static_cast<unsigned char>(name[i]))
                                   : std::tolower(static_cast<unsigned char>(name[i])));
  }
  return name;
}

// The first match wins, so a longer element has to stand before any that begins it: YYYY before
// YY, MONTH before MON, HH24 before HH, DDD before DD, and D at the end. A new element must be
// placed by the same rule.
const char *const kElements[] = {"YYYY", "MONTH", "HH24", "HH12", "DDD", "DAY", "MON", "YY",
                                 "MM",   "DD",    "DY",   "HH",   "MI",  "SS",  "WW",  "AM",
                                 "PM",   "Q",     "D"};

// Matches without regard to case at the start of p and answers the table's upper-case spelling,
// whose length tells the caller how far to advance. Null means the character at p is no element.
const char *Element(const char *p) {
  for (const char *e : kElements) {
    if (strncasecmp(p, e, std::strlen(e)) == 0) return e;
  }
  return nullptr;
}

// Walks the format once, replacing elements and copying other characters. The date must already be
// valid, since the month and the weekday index the name tables; ToChar gets its fields from
// ParseDate.
std::string FormatWith(const std::string &format, int y, int mo, int d, int h, int mi, int s) {
  std::string out;
  long days = DaysFromCivil(y, mo, d);
  // days % 7 can be as low as -6 for dates before 1970, and adding 11 (4 + 7) keeps the sum
  // positive. Day 0 gives 11 % 7 = 4, Thursday; day -1 gives 10 % 7 = 3, Wednesday.
  int weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday (4)
  // 1 March 2024 lies 60 days after 1 January, so it is day 61.
  int day_of_year = static_cast<int>(days - DaysFromCivil(y, 1, 1)) + 1;
  char num[16];
  for (const char *p = format.c_str(); *p != '\0';) {
    // Quoted text is copied without its quotes and is not searched for elements. If the closing
    // quote is missing, the rest of the format counts as quoted.
    if (*p == '"') {
      const char *end = std::strchr(p + 1, '"');
      if (end == nullptr) end = p + std::strlen(p);
      out.append(p + 1, end);
      p = *end != '\0' ? end + 1 : end;
      continue;
    }
    const char *e = Element(p);
    if (e == nullptr) {
      out += *p++;
      continue;
    }
    std::string el(e);
    if (el == "YYYY") std::snprintf(num, sizeof num, "%04d", y), out += num;
    else if (el == "YY") std::snprintf(num, sizeof num, "%02d", y % 100), out += num;
    else if (el == "MONTH") {
      std::string name = Cased(kMonths[mo - 1], p);
      // Full names are padded with blanks to nine, the length of SEPTEMBER and WEDNESDAY, so that
      // columns line up. ParseWith skips these blanks again after a month name.
      name.resize(9, ' ');
      out += name;
    } else if (el == "MON") out += Cased(std::string(kMonths[mo - 1], 3), p);
    else if (el == "MM") std::snprintf(num, sizeof num, "%02d", mo), out += num;
    else if (el == "DDD") std::snprintf(num, sizeof num, "%03d", day_of_year), out += num;
    else if (el == "DD") std::snprintf(num, sizeof num, "%02d", d), out += num;
    else if (el == "DAY") {
      std::string name = Cased(kDays[weekday], p);
      name.resize(9, ' ');
      out += name;
    } else if (el == "DY") out += Cased(std::string(kDays[weekday], 3), p);
    else if (el == "D") std::snprintf(num, sizeof num, "%d", weekday + 1), out += num;
    else if (el == "HH24") std::snprintf(num, sizeof num, "%02d", h), out += num;
    else if (el == "HH12" || el == "HH")
      std::snprintf(num, sizeof num, "%02d", h % 12 == 0 ? 12 : h % 12), out += num;
    else if (el == "MI") std::snprintf(num, sizeof num, "%02d", mi), out += num;
    else if (el == "SS") std::snprintf(num, sizeof num, "%02d", s), out += num;
    else if (el == "WW") std::snprintf(num, sizeof num, "%02d", (day_of_year - 1) / 7 + 1), out += num;
    else if (el == "Q") std::snprintf(num, sizeof num, "%d", (mo - 1) / 3 + 1), out += num;
    else if (el == "AM" || el == "PM") out += h < 12 ? "AM" : "PM";
    p += el.size();
  }
  return out;
}

// Parses text by an Oracle date format. 0, or the Oracle error number.
int ParseWith(const std::string &text, const std::string &format, int *y, int *mo, int *d, int *h,
              int *mi, int *s) {
  // Format and text are walked side by side, p in the format and t in the text. Fields are
  // collected first and checked together at the end, because a day can be judged only once month
  // and year are known.
  std::time_t now = std::time(nullptr);
  std::tm local;
  localtime_r(&now, &local);
  // Fields the format leaves out: the current year and month, the first day, midnight.
  *y = local.tm_year + 1900;
  *mo = local.tm_mon + 1;
  *d = 1;
  *h = *mi = *s = 0;
  bool pm = false, twelve = false, day_of_year = false;
  const char *t = text.c_str();
  // Reads at most width digits after skipping blanks, so "5" satisfies DD. Without a digit it
  // answers false and leaves the output as it was.
  auto digits = [&](int width, int *out) {
    while (*t == ' ') ++t;
    int value = 0, count = 0;
    while (count < width && std::isdigit(static_cast<unsigned char>(*t))) {
      value = value * 10 + (*t++ - '0');
      ++count;
    }
    if (count == 0) return false;
    *out = value;
    return true;
  };
  for (const char *p = format.c_str(); *p != '\0';) {
    const char *e = Element(p);
    if (e == nullptr) {
      if (*p == '"') {
        const char *end = std::strchr(p + 1, '"');
        // A quoted literal skips as many characters of the text as it has itself, without
        // comparing them. The limit keeps t from running past the end of a short text.
        size_t n = end != nullptr ? static_cast<size_t>(end - p - 1) : std::strlen(p + 1);
        t += std::min(n, std::strlen(t));
        p = end != nullptr ? end + 1 : p + std::strlen(p);
        continue;
      }
      // A separator in the format consumes one character of the text only if that is neither a
      // letter nor a digit. So YYYY-MM-DD reads "2024/03/05" and also "20240305", where the dashes
      // consume nothing.
      if (*t != '\0' && !std::isalnum(static_cast<unsigned char>(*t))) ++t;
      ++p;
      continue;
    }
    std::string el(e);
    int value = 0;
    if (el == "YYYY") {
      if (!digits(4, y)) return 1858;
    } else if (el == "YY") {
      // The two digits are put into the century of the year already in y, normally the current
      // one: in 2024, "99" becomes 2099.
      if (!digits(2, &value)) return 1858;
      *y = *y / 100 * 100 + value;
    } else if (el == "MM") {
      if (!digits(2, mo)) return 1858;
    } else if (el == "DD") {
      if (!digits(2, d)) return 1858;
    } else if (el == "DDD") {
      // The day number is parked in d with January as month. It is split into month and day after
      // the loop, since the year may come later in the format.
      if (!digits(3, &value)) return 1858;
      *mo = 1;
      *d = value;
      day_of_year = true;
    } else if (el == "HH24") {
      if (!digits(2, h)) return 1858;
    } else if (el == "HH12" || el == "HH") {
      if (!digits(2, h)) return 1858;
      twelve = true;
    } else if (el == "MI") {
      if (!digits(2, mi)) return 1858;
    } else if (el == "SS") {
      if (!digits(2, s)) return 1858;
    } else if (el == "MON" || el == "MONTH") {
      int found = 0;
      for (int m = 0; m < 12 && found == 0; ++m) {
        // MON compares three letters, MONTH the full name. The text advances by the same count.
        size_t n = el == "MON" ? 3 : std::strlen(kMonths[m]);
        if (strncasecmp(t, kMonths[m], n) == 0) {
          found = m + 1;
          t += n;
        }
      }
      if (found == 0) return 1843;
      *mo = found;
      while (*t == ' ') ++t;
    } else if (el == "AM" || el == "PM") {
      // Two characters are skipped whatever they are; anything other than PM counts as morning.
      pm = strncasecmp(t, "PM", 2) == 0;
      if (*t != '\0') t += std::min<size_t>(2, std::strlen(t));
    } else {
      // DAY, DY, D, WW and Q are known to FormatWith but cannot be read back into a date, so they
      // end here.
      return 1821;
    }
    p += el.size();
  }
  while (*t == ' ') ++t;
  // Text left over after the format is used up is an error; trailing blanks are not.
  if (*t != '\0') return 1830;
  // 12 % 12 is 0, so 12 AM becomes hour 0, 12 PM becomes 12 and 3 PM becomes 15. Without a
  // twelve-hour element the AM or PM mark has no effect.
  if (twelve) *h = (*h % 12) + (pm ? 12 : 0);
  if (*y < 1 || *y > 9999) return 1841;
  // This must come before the day checks, because DaysInMonth uses the month as an index.
  if (*mo < 1 || *mo > 12) return 1843;
  if (day_of_year) {
    // The loop below takes off whole months: day 61 of 2024 loses 31 for January and 29 for
    // February and ends as 1 March.
    if (*d < 1 || *d > (IsLeap(*y) ? 366 : 365)) return 1848;
    // A day of the year.
    int m = 1;
    while (m < 12 && *d > DaysInMonth(*y, m)) *d -= DaysInMonth(*y, m++);
    *mo = m;
  }
  if (*d < 1 || *d > DaysInMonth(*y, *mo)) return 1847;
  if (*h < 0 || *h > 23) return 1850;
  if (*mi < 0 || *mi > 59) return 1851;
  if (*s < 0 || *s > 59) return 1852;
  return 0;
}

// Uses the process's local time zone. The result is FormatDate text, the same form TO_DATE
// returns, so the two can be compared.
void Sysdate(sqlite3_context *ctx, int, sqlite3_value **) {
  std::time_t now = std::time(nullptr);
  std::tm local;
  localtime_r(&now, &local);
  ResultText(ctx, FormatDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                             local.tm_min, local.tm_sec));
}

// The logon arrives as the user data given at registration, so each connection answers with its
// own user.
void UserFunction(sqlite3_context *ctx, int, sqlite3_value **) {
  auto *logon = static_cast<Logon *>(sqlite3_user_data(ctx));
  ResultText(ctx, logon->user);
}

// The stored type decides first: numbers are written by NumberText and the format is not
// consulted. Text with a format is tried as a date, then as a number, and fails with 1722 if it is
// neither. Text without a format comes back unchanged.
void ToChar(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
  if (IsNull(argv[0])) return sqlite3_result_null(ctx);
  int type = sqlite3_value_type(argv[0]);
  if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
    return ResultText(ctx, NumberText(sqlite3_value_double(argv[0])));
  }
  std::string text = Text(argv[0]);
  int y, mo, d, h, mi, s;
  if (argc > 1 && !IsNull(argv[1]) && ParseDate(text.c_str(), &y, &mo, &d, &h, &mi, &s)) {
    return ResultText(ctx, FormatWith(Text(argv[1]), y, mo, d, h, mi, s));
  }
  double number;
  if (argc > 1 && Number(argv[0], &number)) return ResultText(ctx, NumberText(number));
  if (argc > 1) return Fail(ctx, 1722);
  ResultText(ctx, text);
}

// Dates are text in this engine, so the result is FormatDate's text. Without a format, or with a
// NULL one, ParseDate must accept the text, else 1858; with one, ParseWith supplies the error
// number.
void ToDate(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
  if (IsNull(argv[0])) return sqlite3_result_null(ctx);
  std::string text = Text(argv[0]);
  int y, mo, d, h, mi, s;
  if (argc < 2 || IsNull(argv[1])) {
    if (!ParseDate(text.c_str(), &y, &mo, &d, &h, &mi, &s)) return Fail(ctx, 1858);
  } else {
    int code = ParseWith(text, Text(argv[1]), &y, &mo, &d, &h, &mi, &s);
    if (code != 0) return Fail(ctx, code);
  }
  ResultText(ctx, FormatDate(y, mo, d, h, mi, s));
}

// NULL stays NULL and text that is no number fails with 1722. The second argument, where given, is
// not read.
void ToNumber(sqlite3_context *ctx, int, sqlite3_value **argv) {
  if (IsNull(argv[0])) return sqlite3_result_null(ctx);
  double d;
  if (!Number(argv[0], &d)) return Fail(ctx, 1722);
  ResultNumber(ctx, d);
}

// Hands on the chosen value itself, so its type is kept.
void Nvl(sqlite3_context *ctx, int, sqlite3_value **argv) {
  sqlite3_result_value(ctx, IsNull(argv[0]) ? argv[1] : argv[0]);
}

bool Same(sqlite3_value *a, sqlite3_value *b) {
  // Two NULLs count as equal, unlike in SQL's own comparison; DECODE relies on this to let a NULL
  // search value match.
  if (IsNull(a) || IsNull(b)) return IsNull(a) && IsNull(b);
  double x, y;
  int ta = sqlite3_value_type(a), tb = sqlite3_value_type(b);
  // One stored number is enough for a numeric comparison, so 1 equals '1.0'. Two texts compare by
  // bytes, so '1' and '1.0' differ. If the text does not convert, both sides are compared as text.
  if ((ta == SQLITE_INTEGER || ta == SQLITE_FLOAT || tb == SQLITE_INTEGER || tb == SQLITE_FLOAT) &&
      Number(a, &x) && Number(b, &y)) {
    return x == y;
  }
  return Text(a) == Text(b);
}

// Search and result pairs start at argument 1. In DECODE(x, 1, 'a', 'b') the loop tests the pair
// at 1 and 2 and stops at i = 3, where no pair is left; the single argument there is the default.
// Without a default the answer is NULL.
void Decode(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
  int i = 1;
  for (; i + 1 < argc; i += 2) {
    if (Same(argv[0], argv[i])) return sqlite3_result_value(ctx, argv[i + 1]);
  }
  if (i < argc) return sqlite3_result_value(ctx, argv[i]);
  sqlite3_result_null(ctx);
}

// Works byte by byte, and the first place of a byte in the from list counts. A byte whose place
// lies beyond the end of the to list is dropped: TRANSLATE('abc', 'ab', 'x') gives "xc".
void Translate(sqlite3_context *ctx, int, sqlite3_value **argv) {
  if (IsNull(argv[0]) || IsNull(argv[1]) || IsNull(argv[2])) return sqlite3_result_null(ctx);
  std::string s = Text(argv[0]), from = Text(argv[1]), to = Text(argv[2]), out;
  for (char c : s) {
    size_t at = from.find(c);
    if (at == std::string::npos) {
      out += c;
    } else if (at < to.size()) {
      out += to[at];
    }
  }
  ResultText(ctx, out);
}

// One body for both directions: user data that is not null means upper case.
void CaseFunction(sqlite3_context *ctx, int, sqlite3_value **argv) {
  if (IsNull(argv[0])) return sqlite3_result_null(ctx);
  bool up = sqlite3_user_data(ctx) != nullptr;
  std::string s = Text(argv[0]);
  for (char &c : s) {
    c = static_cast<char>(up ? std::toupper(static_cast<unsigned char>(c))
                             : std::tolower(static_cast<unsigned char>(c)));
  }
  ResultText(ctx, s);
}

// A case-sensitive LIKE with Oracle's ESCAPE, replacing the engine's case-blind one.
bool LikeMatch(const char *p, const char *pe, const char *s, const char *se, int escape) {
  // pe and se point one past the ends, so zero bytes are ordinary characters. An escape of -1
  // means none is in force.
  while (p < pe) {
    char c = *p;
    // The character after the escape must match literally, even % or _. An escape that is the last
    // character of the pattern stands for itself.
    if (escape >= 0 && c == escape && p + 1 < pe) {
      if (s == se || *s != p[1]) return false;
      p += 2;
      ++s;
      continue;
    }
    if (c == '%') {
      while (p < pe && *p == '%') ++p;
      if (p == pe) return true;
      // Tries the rest of the pattern at each later position of the text, the shortest skip first,
      // by calling itself.
      for (const char *t = s; t <= se; ++t) {
        if (LikeMatch(p, pe, t, se, escape)) return true;
      }
      return false;
    }
    if (s == se) return false;
    if (c != '_' && c != *s) return false;
    ++p;
    ++s;
  }
  // The pattern is used up, so any text left over means no match.
  return s == se;
}

// The engine passes the pattern first and the text second: x LIKE p arrives as (p, x). A NULL in
// any argument gives NULL.
void Like(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
  if (IsNull(argv[0]) || IsNull(argv[1]) || (argc > 2 && IsNull(argv[2]))) {
    return sqlite3_result_null(ctx);
  }
  std::string pattern = Text(argv[0]), s = Text(argv[1]);
  int escape = -1;
  if (argc > 2) {
    std::string e = Text(argv[2]);
    if (e.size() != 1) return Fail(ctx, 1425);
    escape = static_cast<unsigned char>(e[0]);
  }
  sqlite3_result_int(ctx, LikeMatch(pattern.data(), pattern.data() + pattern.size(), s.data(),
                                    s.data() + s.size(), escape));
}

using Unary = double (*)(double);
// Shared by the one-argument functions; the C function to call is the user data. Results that are
// not finite become error 1428, so LN(0) and SQRT(-1) fail instead of storing infinity or NaN.
void Math1(sqlite3_context *ctx, int, sqlite3_value **argv) {
  if (IsNull(argv[0])) return sqlite3_result_null(ctx);
  double x;
  if (!Number(argv[0], &x)) return Fail(ctx, 1722);
  auto f = reinterpret_cast<Unary>(sqlite3_user_data(ctx));
  double r = f(x);
  if (std::isnan(r) || std::isinf(r)) return Fail(ctx, 1428);
  ResultNumber(ctx, r);
}

double Sign(double x) { return x > 0 ? 1 : x < 0 ? -1 : 0; }
// Cot(0) divides by zero and yields infinity, which Math1 turns into 1428.
double Cot(double x) { return 1.0 / std::tan(x); }
double Degrees(double x) { return x * 180.0 / M_PI; }
double Radians(double x) { return x * M_PI / 180.0; }

void Math2(sqlite3_context *ctx, int, sqlite3_value **argv) {
  if (IsNull(argv[0]) || IsNull(argv[1])) return sqlite3_result_null(ctx);
  double a, b;
  if (!Number(argv[0], &a) || !Number(argv[1], &b)) return Fail(ctx, 1722);
  std::string which = static_cast<const char *>(sqlite3_user_data(ctx));
  double r;
  if (which == "MOD") {
    // A zero divisor returns the first argument. fmod keeps the sign of the dividend, so MOD(-7,
    // 3) is -1.
    r = b == 0 ? a : std::fmod(a, b);
  } else if (which == "POWER") {
    r = std::pow(a, b);
  } else {  // LOG(base, x)
    // The base comes first: LOG(10, 100) is 2. Base 1 is refused because its logarithm, the
    // divisor below, is zero.
    if (a <= 0 || a == 1 || b <= 0) return Fail(ctx, 1428);
    r = std::log(b) / std::log(a);
  }
  if (std::isnan(r) || std::isinf(r)) return Fail(ctx, 1428);
  ResultNumber(ctx, r);
}

void Trunc(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
  if (IsNull(argv[0])) return sqlite3_result_null(ctx);
  double x;
  if (Number(argv[0], &x)) {
    double digits = 0;
    if (argc > 1 && !Number(argv[1], &digits)) return Fail(ctx, 1722);
    // TRUNC(15.79, 1) scales by 10, cuts 157.9 to 157 and gives 15.7. Negative digits cut before
    // the point: TRUNC(157, -1) gives 150.
    double scale = std::pow(10.0, std::floor(digits));
    return ResultNumber(ctx, std::trunc(x * scale) / scale);
  }
  // What is no number must be a date. Its time is set to midnight and the second argument is not
  // read.
  int y, mo, d, h, mi, s;
  std::string text = Text(argv[0]);
  if (!ParseDate(text.c_str(), &y, &mo, &d, &h, &mi, &s)) return Fail(ctx, 1722);
  ResultText(ctx, FormatDate(y, mo, d, 0, 0, 0));
}

void Chr(sqlite3_context *ctx, int, sqlite3_value **argv) {
  if (IsNull(argv[0])) return sqlite3_result_null(ctx);
  // Only the low eight bits count, so 321 gives the same character as 65.
  char c = static_cast<char>(sqlite3_value_int(argv[0]) & 0xFF);
  sqlite3_result_text(ctx, &c, 1, SQLITE_TRANSIENT);
}

void Ascii(sqlite3_context *ctx, int, sqlite3_value **argv) {
  std::string s = Text(argv[0]);
  if (IsNull(argv[0]) || s.empty()) return sqlite3_result_null(ctx);
  // Through unsigned char, so bytes above 127 give 128 to 255 and not negative numbers.
  sqlite3_result_int(ctx, static_cast<unsigned char>(s[0]));
}

// A single NULL counts as empty text; only two NULLs give NULL.
void Concat(sqlite3_context *ctx, int, sqlite3_value **argv) {
  if (IsNull(argv[0]) && IsNull(argv[1])) return sqlite3_result_null(ctx);
  ResultText(ctx, Text(argv[0]) + Text(argv[1]));
}

// Characters that are not letters are skipped. The first letter is kept as it is, later ones add
// their code unless it is '0' or repeats the last one. The result is filled with zeros to four
// characters; text without letters gives NULL.
void Soundex(sqlite3_context *ctx, int, sqlite3_value **argv) {
  static const char kCodes[] = "01230120022455012623010202";
  std::string s = Text(argv[0]), out;
  char last = 0;
  for (char raw : s) {
    if (!std::isalpha(static_cast<unsigned char>(raw))) continue;
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(raw)));
    char code = kCodes[c - 'A'];
    if (out.empty()) {
      out += c;
    } else if (code != '0' && code != last) {
      out += code;
    }
    // H and W leave the last code in place, so letters with equal codes on either side of them
    // count once. Other letters replace it, including those coded '0', after which the same code
    // is written again.
    if (c != 'H' && c != 'W') last = code;
    if (out.size() == 4) break;
  }
  if (out.empty()) return sqlite3_result_null(ctx);
  out.resize(4, '0');
  ResultText(ctx, out);
}

void Repeat(sqlite3_context *ctx, int, sqlite3_value **argv) {
  if (IsNull(argv[0]) || IsNull(argv[1])) return sqlite3_result_null(ctx);
  std::string s = Text(argv[0]), out;
  long n = sqlite3_value_int(argv[1]);
  // The total length is checked before anything is built, so a huge count fails with 1428 instead
  // of filling memory. Zero repeats give empty text.
  if (n < 0 || n * static_cast<long>(s.size()) > 32767) return Fail(ctx, 1428);
  for (long i = 0; i < n; ++i) out += s;
  ResultText(ctx, out);
}

// User data that is not null means the left end. The count is limited to the text's length: the
// right 3 of "abcd" start at 4 - 3 = 1 and give "bcd".
void LeftRight(sqlite3_context *ctx, int, sqlite3_value **argv) {
  if (IsNull(argv[0]) || IsNull(argv[1])) return sqlite3_result_null(ctx);
  std::string s = Text(argv[0]);
  long n = sqlite3_value_int(argv[1]);
  if (n < 0) n = 0;
  size_t count = std::min(s.size(), static_cast<size_t>(n));
  bool left = sqlite3_user_data(ctx) != nullptr;
  ResultText(ctx, left ? s.substr(0, count) : s.substr(s.size() - count));
}

// Positions count from 1 and 0 means not found. Looking for 'b' in 'abcb' from position 3 searches
// from index 2, finds index 3 and answers 4.
void Locate(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
  if (IsNull(argv[0]) || IsNull(argv[1])) return sqlite3_result_null(ctx);
  std::string needle = Text(argv[0]), hay = Text(argv[1]);
  long start = argc > 2 ? sqlite3_value_int(argv[2]) : 1;
  if (start < 1) start = 1;
  size_t at = hay.find(needle, static_cast<size_t>(start - 1));
  sqlite3_result_int64(ctx, at == std::string::npos ? 0 : static_cast<long>(at) + 1);
}

// Replaces length bytes from the 1-based start: ('abcdef', 2, 3, 'X') gives "aXef". A start past
// the end appends, and a negative length removes nothing.
void InsertString(sqlite3_context *ctx, int, sqlite3_value **argv) {
  for (int i = 0; i < 4; ++i) {
    if (IsNull(argv[i])) return sqlite3_result_null(ctx);
  }
  std::string s = Text(argv[0]);
  long start = sqlite3_value_int(argv[1]), length = sqlite3_value_int(argv[2]);
  if (start < 1) start = 1;
  size_t from = std::min(s.size(), static_cast<size_t>(start - 1));
  size_t count = std::min(s.size() - from, static_cast<size_t>(length < 0 ? 0 : length));
  ResultText(ctx, s.substr(0, from) + Text(argv[3]) + s.substr(from + count));
}

void RowidFunction(sqlite3_context *ctx, int, sqlite3_value **argv) {
  if (IsNull(argv[0])) return sqlite3_result_null(ctx);
  ResultText(ctx, RowidText(sqlite3_value_int64(argv[0])));
}

// The reverse of OCI_ROWID. A negative answer from RowidNumber becomes NULL and not an error.
void RowidKey(sqlite3_context *ctx, int, sqlite3_value **argv) {
  std::string s = Text(argv[0]);
  int64_t n = RowidNumber(s.data(), s.size());
  if (IsNull(argv[0]) || n < 0) return sqlite3_result_null(ctx);
  sqlite3_result_int64(ctx, n);
}

// Any NULL makes the result NULL. Each argument is compared with the best so far, as numbers if
// both read as numbers and by bytes if not; on a tie the earlier one stays. The original value is
// returned, so '10' remains text.
void GreatestLeast(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
  bool greatest = sqlite3_user_data(ctx) != nullptr;
  int best = 0;
  for (int i = 0; i < argc; ++i) {
    if (IsNull(argv[i])) return sqlite3_result_null(ctx);
    double a, b;
    bool numeric = Number(argv[i], &a) && Number(argv[best], &b);
    int order = numeric ? (a < b ? -1 : a > b) : Text(argv[i]).compare(Text(argv[best]));
    if (greatest ? order > 0 : order < 0) best = i;
  }
  sqlite3_result_value(ctx, argv[best]);
}

}  // namespace

// Called by orlon for each new connection. The engine keeps the logon pointer as user data for
// USER, so the logon has to live as long as statements can run on the connection.
void RegisterFunctions(sqlite3 *db, Logon *logon) {
  const int flags = SQLITE_UTF8;
  // Marks functions whose result depends on their arguments alone, which lets the engine evaluate
  // them once for constant arguments. SYSDATE must not carry it, nor TO_DATE, since ParseWith
  // fills missing fields from today's date.
  const int pure = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  sqlite3_create_function(db, "SYSDATE", 0, flags, nullptr, Sysdate, nullptr, nullptr);
  RegisterChecks(db);
  sqlite3_create_function(db, "USER", 0, flags, logon, UserFunction, nullptr, nullptr);
  for (int n = 1; n <= 3; ++n) {
    sqlite3_create_function(db, "TO_CHAR", n, pure, nullptr, ToChar, nullptr, nullptr);
    sqlite3_create_function(db, "TO_DATE", n, flags, nullptr, ToDate, nullptr, nullptr);
  }
  sqlite3_create_function(db, "TO_NUMBER", 1, pure, nullptr, ToNumber, nullptr, nullptr);
  sqlite3_create_function(db, "TO_NUMBER", 2, pure, nullptr, ToNumber, nullptr, nullptr);
  sqlite3_create_function(db, "NVL", 2, pure, nullptr, Nvl, nullptr, nullptr);
  sqlite3_create_function(db, "DECODE", -1, pure, nullptr, Decode, nullptr, nullptr);
  sqlite3_create_function(db, "TRANSLATE", 3, pure, nullptr, Translate, nullptr, nullptr);
  // Static because the engine keeps the address beyond this call. CaseFunction tests only whether
  // it is null; the number does not matter. The flags left and greatest below work the same way.
  static int up = 1;
  sqlite3_create_function(db, "NLS_UPPER", 1, pure, &up, CaseFunction, nullptr, nullptr);
  sqlite3_create_function(db, "NLS_LOWER", 1, pure, nullptr, CaseFunction, nullptr, nullptr);
  // Defining LIKE with two and with three arguments replaces the operator itself, without and with
  // ESCAPE.
  sqlite3_create_function(db, "LIKE", 2, pure, nullptr, Like, nullptr, nullptr);
  sqlite3_create_function(db, "LIKE", 3, pure, nullptr, Like, nullptr, nullptr);
  struct {
    const char *name;
    Unary f;
  } unary[] = {{"CEIL", std::ceil},   {"FLOOR", std::floor}, {"LN", std::log},
               {"EXP", std::exp},     {"SQRT", std::sqrt},   {"SIN", std::sin},
               {"COS", std::cos},     {"TAN", std::tan},     {"SIGN", Sign},
               {"QORORA7_COT", Cot},  {"QORORA7_DEGREES", Degrees},
               {"QORORA7_RADIANS", Radians}};
  for (auto &u : unary) {
    // The function pointer travels as user data and Math1 casts it back, so the entries must have
    // exactly the Unary signature.
    sqlite3_create_function(db, u.name, 1, pure, reinterpret_cast<void *>(u.f), Math1, nullptr,
                            nullptr);
  }
  // Math2 compares these names by content to choose its operation. They are static because the
  // engine keeps their addresses.
  static const char kMod[] = "MOD", kPower[] = "POWER", kLog[] = "LOG";
  sqlite3_create_function(db, "MOD", 2, pure, const_cast<char *>(kMod), Math2, nullptr, nullptr);
  sqlite3_create_function(db, "POWER", 2, pure, const_cast<char *>(kPower), Math2, nullptr,
                          nullptr);
  sqlite3_create_function(db, "LOG", 2, pure, const_cast<char *>(kLog), Math2, nullptr, nullptr);
  sqlite3_create_function(db, "TRUNC", 1, pure, nullptr, Trunc, nullptr, nullptr);
  sqlite3_create_function(db, "TRUNC", 2, pure, nullptr, Trunc, nullptr, nullptr);
  sqlite3_create_function(db, "CHR", 1, pure, nullptr, Chr, nullptr, nullptr);
  sqlite3_create_function(db, "ASCII", 1, pure, nullptr, Ascii, nullptr, nullptr);
  sqlite3_create_function(db, "CONCAT", 2, pure, nullptr, Concat, nullptr, nullptr);
  sqlite3_create_function(db, "SOUNDEX", 1, pure, nullptr, Soundex, nullptr, nullptr);
  sqlite3_create_function(db, "QORORA7_REPEAT", 2, pure, nullptr, Repeat, nullptr, nullptr);
  static int left = 1;
  sqlite3_create_function(db, "QORORA7_LEFT", 2, pure, &left, LeftRight, nullptr, nullptr);
  sqlite3_create_function(db, "QORORA7_RIGHT", 2, pure, nullptr, LeftRight, nullptr, nullptr);
  sqlite3_create_function(db, "QORORA7_LOCATE", 2, pure, nullptr, Locate, nullptr, nullptr);
  sqlite3_create_function(db, "QORORA7_LOCATE", 3, pure, nullptr, Locate, nullptr, nullptr);
  sqlite3_create_function(db, "QORORA7_INSERT_STRING", 4, pure, nullptr, InsertString, nullptr,
                          nullptr);
  sqlite3_create_function(db, "OCI_ROWID", 1, pure, nullptr, RowidFunction, nullptr, nullptr);
  sqlite3_create_function(db, "OCI_ROWID_KEY", 1, pure, nullptr, RowidKey, nullptr, nullptr);
  static int greatest = 1;
  sqlite3_create_function(db, "GREATEST", -1, pure, &greatest, GreatestLeast, nullptr, nullptr);
  sqlite3_create_function(db, "LEAST", -1, pure, nullptr, GreatestLeast, nullptr, nullptr);
}

}  // namespace oci
