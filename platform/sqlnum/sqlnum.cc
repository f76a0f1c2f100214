// Decimal text for the database stand-ins: parsing, shortest round-trip text of a double, rounding
// half away from zero, and the trip in and out of SQLite values.
#include "platform/sqlnum/sqlnum.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace sqlnum {

namespace {

// Gives each value one form: 00120 with exponent -2 becomes 12 with exponent -1. Zero loses its
// sign and exponent too.
void normalize(Decimal *d) {
  std::size_t lead = d->digits.find_first_not_of('0');
  if (lead == std::string::npos) {
    *d = Decimal();
    return;
  }
  d->digits.erase(0, lead);
  // Stops at the latest on the first digit, which is not zero after the erase above.
  while (d->digits.back() == '0') {
    d->digits.pop_back();
    ++d->exponent;
  }
}

}  // namespace

// Gathers the digits on both sides of the point into one string and lowers the exponent for each
// fraction digit. "-12.50e3" collects 1250 with exponent -2, the e3 makes that 1, and normalize
// leaves 125 with exponent 2.
bool parse_decimal(std::string_view text, Decimal *out) {
  Decimal d;
  std::size_t i = 0, n = text.size();
  auto blank = [&](std::size_t k) { return k < n && (text[k] == ' ' || text[k] == '\t'); };
  auto digit = [&](std::size_t k) { return k < n && text[k] >= '0' && text[k] <= '9'; };
  while (blank(i)) ++i;
  if (i < n && (text[i] == '+' || text[i] == '-')) d.negative = text[i++] == '-';
  bool any = false;
  while (digit(i)) d.digits += text[i++], any = true;
  if (i < n && text[i] == '.') {
    ++i;
    while (digit(i)) d.digits += text[i++], --d.exponent, any = true;
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." and "-" do not.
  if (!any) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool minus = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) minus = text[i++] == '-';
    if (!digit(i)) return false;
    long e = 0;
    while (digit(i)) {
      // Stops growing once e reaches 100000, so a long exponent cannot overflow; its remaining
      // digits are still consumed.
      if (e < 100000) e = e * 10 + (text[i] - '0');
      ++i;
    }
    d.exponent += minus ? -e : e;
  }
  while (blank(i)) ++i;
  if (i != n) return false;
  normalize(&d);
  *out = d;
  return true;
}

Decimal from_double(double value) {
  char text[48];
  // 0.1 already reads back from 15 digits, while 0.1 + 0.2 needs 17, which is enough for every
  // finite double. The format prints one digit before the point, hence digits - 1.
  for (int digits = 15; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*e", digits - 1, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  Decimal d;
  parse_decimal(text, &d);
  return d;
}

void round_to_scale(Decimal *d, long scale) {
  long target = -scale;
  if (d->digits.empty() || d->exponent >= target) return;
  std::size_t drop = static_cast<std::size_t>(target - d->exponent);
  // Here the value is below a tenth of the last kept place, as 0.004 is at scale 1, so it can only
  // round to zero.
  if (drop > d->digits.size()) {
    *d = Decimal();
    return;
  }
  // The first dropped digit alone decides, and the sign plays no part, so -12.345 at scale 2 gives
  // -12.35. If all digits are dropped, kept is empty: 0.05 at scale 1 still becomes 0.1 through
  // the inserted 1.
  bool up = d->digits[d->digits.size() - drop] >= '5';
  std::string kept = d->digits.substr(0, d->digits.size() - drop);
  if (up) {
    // Carries through trailing nines: 9.99 at scale 1 keeps 99, which turns to 00 and then 100
    // with exponent -1, that is 10.
    std::size_t k = kept.size();
    while (k > 0 && kept[k - 1] == '9') kept[--k] = '0';
    if (k == 0) kept.insert(kept.begin(), '1');
    else ++kept[k - 1];
  }
  d->digits = kept;
  d->exponent = target;
  normalize(d);
}

long integer_digits(const Decimal &d) {
  return d.digits.empty() ? 0 : static_cast<long>(d.digits.size()) + d.exponent;
}

int value_as_decimal(sqlite3_value *value, Decimal *out, int not_a_number, int wrong_type) {
  switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
      // Goes through text rather than a double, so all 64 bits stay exact.
      parse_decimal(std::to_string(sqlite3_value_int64(value)), out);
      return 0;
    case SQLITE_FLOAT:
      *out = from_double(sqlite3_value_double(value));
      return 0;
    case SQLITE_TEXT: {
      const char *text = reinterpret_cast<const char *>(sqlite3_value_text(value));
      std::size_t size = static_cast<std::size_t>(sqlite3_value_bytes(value));
      return parse_decimal(std::string_view(text != nullptr ? text : "", size), out) ? 0
                                                                                     : not_a_number;
    }
    default:
      return wrong_type;
  }
}

void result_decimal(sqlite3_context *context, const Decimal &d) {
  // Eighteen digits always fit a 64-bit integer with either sign, so neither the loops nor the
  // negation can overflow.
  if (d.exponent >= 0 && integer_digits(d) <= 18) {
    long long v = 0;
    for (char c : d.digits) v = v * 10 + (c - '0');
    for (long e = 0; e < d.exponent; ++e) v *= 10;
    sqlite3_result_int64(context, d.negative ? -v : v);
    return;
  }
  // Builds text such as -125e-1 so that strtod rounds to a double just once.
  std::string text = (d.negative ? "-" : "") + (d.digits.empty() ? "0" : d.digits) + "e" +
                     std::to_string(d.exponent);
  sqlite3_result_double(context, std::strtod(text.c_str(), nullptr));
}

void result_rounded(sqlite3_context *context, sqlite3_value *value, long scale) {
  Decimal d;
  // Both failure codes are 1 because only success or failure matters here.
  if (value_as_decimal(value, &d, 1, 1) != 0) {
    sqlite3_result_value(context, value);
    return;
  }
  round_to_scale(&d, scale);
  result_decimal(context, d);
}

void round_function(sqlite3_context *context, int, sqlite3_value **arguments) {
  result_rounded(context, arguments[0], static_cast<long>(sqlite3_value_int64(arguments[1])));
}

void pad_function(sqlite3_context *context, int, sqlite3_value **arguments) {
  sqlite3_value *value = arguments[0];
  long size = static_cast<long>(sqlite3_value_int64(arguments[1]));
  // Longer text is not cut, and a negative size also ends here, so the resize below can only grow
  // the text.
  if (sqlite3_value_type(value) != SQLITE_TEXT || sqlite3_value_bytes(value) >= size) {
    sqlite3_result_value(context, value);
    return;
  }
  std::string text(reinterpret_cast<const char *>(sqlite3_value_text(value)),
                   static_cast<std::size_t>(sqlite3_value_bytes(value)));
  text.resize(static_cast<std::size_t>(size), ' ');
  // SQLITE_TRANSIENT makes SQLite take its own copy, needed because the local string is gone after
  // the return.
  sqlite3_result_text(context, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

namespace {

// Doubles only the quote in use: it's becomes 'it''s' as a text but "it's" as a name.
std::string quoted(const std::string &text, char quote) {
  std::string out(1, quote);
  for (char c : text) {
    out += c;
    if (c == quote) out += quote;
  }
  return out + quote;
}

}  // namespace

std::string quote_name(const std::string &name) { return quoted(name, '"'); }
std::string quote_text(const std::string &text) { return quoted(text, '\''); }

}  // namespace sqlnum
