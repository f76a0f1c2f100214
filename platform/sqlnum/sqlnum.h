// Decimal text for the database stand-ins: exact numbers read from SQLite values, rounded to a
// column's scale and handed back, so a DECIMAL or NUMBER column keeps what the server would keep.
#ifndef PLATFORM_SQLNUM_SQLNUM_H_
#define PLATFORM_SQLNUM_SQLNUM_H_

#include <string>
#include <string_view>

struct sqlite3_context;
struct sqlite3_value;

namespace sqlnum {

// digits × 10^exponent; digits hold no leading or trailing zeros and are empty for zero.
struct Decimal {
  bool negative = false;
  std::string digits;
  long exponent = 0;
};

// Reads [blanks][sign]digits[.digits][e[sign]digits][blanks]; false for anything else, and *out
// is then left as it was.
bool parse_decimal(std::string_view text, Decimal *out);

// The shortest text that reads back as the same double, as a decimal.
Decimal from_double(double value);

// Rounds half away from zero to `scale` digits after the point (a negative scale rounds to tens,
// hundreds, ...).
void round_to_scale(Decimal *d, long scale);

// How many digits stand before the point (0 for zero and for values below one).
long integer_digits(const Decimal &d);

// Reads an integer, real or text value into *out: 0, `not_a_number` for text that is no number,
// `wrong_type` for anything else (bytes, NULL). Each server has its own codes for the two.
int value_as_decimal(sqlite3_value *value, Decimal *out, int not_a_number, int wrong_type);

// Makes `d` the function's result: an integer while it fits in 18 digits, else a double.
void result_decimal(sqlite3_context *context, const Decimal &d);

// Makes `value` rounded to `scale` the function's result when it reads as a number; anything
// else is the result as it is, for the column's own check to judge.
void result_rounded(sqlite3_context *context, sqlite3_value *value, long scale);

// The SQL function (value, scale) that both stand-ins register for their rounding triggers:
// result_rounded with the scale read as an integer.
void round_function(sqlite3_context *context, int count, sqlite3_value **arguments);

// The SQL function (value, n) that both stand-ins register for CHAR(n) columns: a text shorter
// than n bytes blank-padded to n, as the servers keep it; anything else as it is.
void pad_function(sqlite3_context *context, int count, sqlite3_value **arguments);

// An SQL identifier in double quotes and a text literal in single quotes, the quote doubled
// inside: what the stand-ins build their own SQL with from table and column names.
std::string quote_name(const std::string &name);
std::string quote_text(const std::string &text);

}  // namespace sqlnum

#endif  // PLATFORM_SQLNUM_SQLNUM_H_
