// Column checks: what a column's declared type refuses (a date that is no date, text longer than
// VARCHAR2(n), a number beyond NUMBER(p,s)) and NUMBER values rounded to their scale, kept by
// temporary triggers that each logon puts on every table it sees, so no file carries them.
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/oci/oci_internal.h"
#include "platform/sqlnum/sqlnum.h"

namespace oci {

namespace {

using sqlnum::Decimal;

// A NUMBER holds magnitudes below 1e126; below 1e-130 it holds 0.
constexpr long kNumberPowerLimit = 126;
constexpr long kNumberSmallestPower = -130;

// The power of ten of the first digit (0 for zero).
long MostSignificantPower(const Decimal &d) {
  return d.digits.empty() ? 0 : static_cast<long>(d.digits.size()) - 1 + d.exponent;
}

// Reads a number value; 0, kInvalidNumber for text that is no number, kInconsistentTypes for bytes.
int ValueAsDecimal(sqlite3_value *value, Decimal *out) {
  return sqlnum::value_as_decimal(value, out, kInvalidNumber, kInconsistentTypes);
}

// ---- The functions the triggers call ----

void Refuse(sqlite3_context *context, int code) {
  char text[160];
  std::snprintf(text, sizeof text, "ORA-%05d: %s", code, ErrorText(code));
  sqlite3_result_error(context, text, -1);
}

// oci_check(value, kind, a, b): NULL when the value fits, else the Oracle error. Kinds: 'S' text
// of at most a bytes, 'B' bytes of at most a, 'N' a number of precision a (0: any) and scale b,
// 'D' a date.
void CheckFunction(sqlite3_context *context, int, sqlite3_value **arguments) {
  sqlite3_value *value = arguments[0];
  sqlite3_result_null(context);
  int type = sqlite3_value_type(value);
  if (type == SQLITE_NULL) return;
  const unsigned char *kind = sqlite3_value_text(arguments[1]);
  long a = static_cast<long>(sqlite3_value_int64(arguments[2]));
  long b = static_cast<long>(sqlite3_value_int64(arguments[3]));
  switch (kind != nullptr ? kind[0] : 0) {
    case 'S':
    case 'B': {
      if (type == SQLITE_BLOB) {
        if (sqlite3_value_bytes(value) > a) Refuse(context, kValueTooLarge);
        return;
      }
      // A number stored here becomes its text first, as the engine will store it.
      sqlite3_value *copy = sqlite3_value_dup(value);
      if (copy == nullptr) {
        sqlite3_result_error_nomem(context);
        return;
      }
      sqlite3_value_text(copy);
      int bytes = sqlite3_value_bytes(copy);
      sqlite3_value_free(copy);
      if (kind[0] == 'S' && bytes > a) Refuse(context, kValueTooLarge);
      return;
    }
    case 'N': {
      if (type == SQLITE_FLOAT && !std::isfinite(sqlite3_value_double(value))) {
        Refuse(context, kNumericOverflow);
        return;
      }
      Decimal d;
      int rc = ValueAsDecimal(value, &d);
      if (rc != 0) {
        Refuse(context, rc);
        return;
      }
      if (MostSignificantPower(d) >= kNumberPowerLimit) {
        Refuse(context, kNumericOverflow);
        return;
      }
      if (a <= 0) return;
      sqlnum::round_to_scale(&d, b);
      if (sqlnum::integer_digits(d) > a - b) Refuse(context, kPrecisionExceeded);
      return;
    }
    case 'D': {
      if (type != SQLITE_TEXT) {
        Refuse(context, kInconsistentTypes);
        return;
      }
      int rc = DateTextError(reinterpret_cast<const char *>(sqlite3_value_text(value)));
      if (rc != 0) Refuse(context, rc);
      return;
    }
    default:
      return;
  }
}

// ---- The functions that give a stored value the server's form ----

// oci_number(value): 0 for a number too small for a NUMBER, else the value as it is.
void NumberFunction(sqlite3_context *context, int, sqlite3_value **arguments) {
  sqlite3_value *value = arguments[0];
  int type = sqlite3_value_type(value);
  Decimal d;
  if ((type == SQLITE_FLOAT || type == SQLITE_TEXT) && ValueAsDecimal(value, &d) == 0 && !d.digits.empty() &&
      MostSignificantPower(d) < kNumberSmallestPower) {
    sqlite3_result_int(context, 0);
    return;
  }
  sqlite3_result_value(context, value);
}

// oci_date(value): a date text in the one stored form (YYYY-MM-DD HH24:MI:SS), whatever form it
// came in, so comparisons, ordering and keys work on the value; anything else as it is.
void DateFunction(sqlite3_context *context, int, sqlite3_value **arguments) {
  sqlite3_value *value = arguments[0];
  int y, mo, d, h, mi, sec;
  if (sqlite3_value_type(value) == SQLITE_TEXT &&
      ParseDate(reinterpret_cast<const char *>(sqlite3_value_text(value)), &y, &mo, &d, &h, &mi, &sec)) {
    std::string text = FormatDate(y, mo, d, h, mi, sec);
    sqlite3_result_text(context, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return;
  }
  sqlite3_result_value(context, value);
}

// OCI_COMPARED(text, column): a date text in the stored form when the column's value is a date
// of that form (a DATE column), else the text as it is.
void ComparedFunction(sqlite3_context *context, int, sqlite3_value **arguments) {
  int y, mo, d, h, mi, sec;
  if (sqlite3_value_type(arguments[0]) == SQLITE_TEXT && sqlite3_value_type(arguments[1]) == SQLITE_TEXT &&
      sqlite3_value_bytes(arguments[1]) == 19 &&
      ParseDate(reinterpret_cast<const char *>(sqlite3_value_text(arguments[1])), &y, &mo, &d, &h, &mi, &sec) &&
      ParseDate(reinterpret_cast<const char *>(sqlite3_value_text(arguments[0])), &y, &mo, &d, &h, &mi, &sec)) {
    std::string text = FormatDate(y, mo, d, h, mi, sec);
    sqlite3_result_text(context, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return;
  }
  sqlite3_result_value(context, arguments[0]);
}

constexpr auto QuoteName = &sqlnum::quote_name;
constexpr auto QuoteText = &sqlnum::quote_text;

std::vector<std::string> Texts(sqlite3 *db, const std::string &sql, int column = 0) {
  std::vector<std::string> out;
  sqlite3_stmt *stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char *text = sqlite3_column_text(stmt, column);
      out.emplace_back(text != nullptr ? reinterpret_cast<const char *>(text) : "");
    }
  }
  sqlite3_finalize(stmt);
  return out;
}

}  // namespace

int DateTextError(const char *text) {
  if (text == nullptr) return kBadDate;
  int year, month, day, consumed = 0;
  if (std::sscanf(text, "%d-%d-%d%n", &year, &month, &day, &consumed) != 3) return kBadDate;
  const char *rest = text + consumed;
  int hour = 0, minute = 0, second = 0;
  if ((*rest == ' ' || *rest == 'T') && rest[1] != '\0' && rest[1] != ' ') {
    int fields = 0;
    if (!ReadTime(rest + 1, &hour, &minute, &second, &fields, &rest)) return kBadDate;
  }
  while (*rest == ' ') ++rest;
  if (*rest != '\0') return kDateFormatEnds;
  if (year < 1 || year > 9999) return kBadYear;
  if (month < 1 || month > 12) return kBadMonth;
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day < 1 || day > (month == 2 && !leap ? 28 : kDays[month - 1])) return kBadDay;
  if (hour < 0 || hour > 23) return kBadHour;
  if (minute < 0 || minute > 59) return kBadMinute;
  if (second < 0 || second > 59) return kBadSecond;
  return 0;
}

void RegisterChecks(sqlite3 *db) {
  sqlite3_create_function(db, "oci_check", 4, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                          CheckFunction, nullptr, nullptr);
  sqlite3_create_function(db, "oci_round", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                          sqlnum::round_function, nullptr, nullptr);
  sqlite3_create_function(db, "oci_number", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, NumberFunction,
                          nullptr, nullptr);
  sqlite3_create_function(db, "oci_date", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, DateFunction,
                          nullptr, nullptr);
  sqlite3_create_function(db, "OCI_COMPARED", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, ComparedFunction,
                          nullptr, nullptr);
  sqlite3_create_function(db, "oci_pad", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, sqlnum::pad_function,
                          nullptr, nullptr);
}

void RefreshChecks(Logon *logon, const std::vector<std::string> &schemas) {
  sqlite3 *db = logon->db;
  std::string script;
  for (const std::string &name :
       Texts(db, "SELECT name FROM temp.sqlite_master WHERE type = 'trigger' AND "
                 "name LIKE 'oci\\_%' ESCAPE '\\'")) {
    script += "DROP TRIGGER IF EXISTS temp." + QuoteName(name) + ";";
  }
  sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr);
  // An UPDATE in a trigger names its table unqualified: rounding is kept only where that name
  // finds this very table (temp first, then main, then the attached files in order).
  std::vector<std::string> seen = Texts(db, "SELECT upper(name) FROM temp.sqlite_master");
  for (const std::string &schema : schemas) {
    std::vector<std::string> tables =
        Texts(db, "SELECT name FROM " + QuoteName(schema) +
                      ".sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%'");
    std::vector<std::string> later_seen;
    for (const std::string &table : tables) {
      std::string target = QuoteName(schema) + "." + QuoteName(table);
      std::string checks, columns, round_when, round_set;
      sqlite3_stmt *info = nullptr;
      std::string pragma = "SELECT name, type FROM pragma_table_info(" + QuoteText(table) + ", " +
                           QuoteText(schema) + ")";
      if (sqlite3_prepare_v2(db, pragma.c_str(), -1, &info, nullptr) != SQLITE_OK) continue;
      while (sqlite3_step(info) == SQLITE_ROW) {
        std::string column = reinterpret_cast<const char *>(sqlite3_column_text(info, 0));
        const unsigned char *declared = sqlite3_column_text(info, 1);
        OracleType t = TypeFromDeclared(reinterpret_cast<const char *>(declared));
        std::string check;
        std::string c = QuoteName(column);
        // Only a declared size limits text: the engine's own TEXT or CLOB columns read as
        // VARCHAR2 but were never given one.
        bool sized = declared != nullptr && std::strchr(reinterpret_cast<const char *>(declared), '(') != nullptr;
        // The form the server keeps the value in, given by a function of the column's value
        // (compared by bytes: a CHAR column's own comparison ignores trailing blanks).
        std::string fix;
        if ((t.internal == 1 || t.internal == 96) && sized) {
          check = "'S', " + std::to_string(t.size) + ", 0";
        } else if (t.internal == 23 && sized) {
          check = "'B', " + std::to_string(t.size) + ", 0";
        } else if (t.internal == 12) {
          check = "'D', 0, 0";
          fix = "oci_date(%)";
        } else if (t.internal == 2) {
          bool fixed = t.scale != -127 && t.has_precision && t.has_scale;
          check = "'N', " + std::to_string(fixed ? t.precision : 0) + ", " +
                  std::to_string(fixed ? t.scale : 0);
          fix = fixed ? "oci_round(%, " + std::to_string(t.scale) + ")" : "oci_number(%)";
        }
        if (t.internal == 96) fix = "oci_pad(%, " + std::to_string(t.size > 0 ? t.size : 1) + ")";
        if (!fix.empty()) {
          auto with = [&fix](const std::string &argument) {
            std::string out = fix;
            out.replace(out.find('%'), 1, argument);
            return out;
          };
          round_when += std::string(round_when.empty() ? "" : " OR ") + with("NEW." + c) + " IS NOT NEW." + c + " COLLATE BINARY";
          round_set += std::string(round_set.empty() ? "" : ", ") + c + " = " + with(c);
        }
        if (check.empty()) continue;
        checks += std::string(checks.empty() ? "" : ", ") + "oci_check(NEW." + c + ", " + check + ")";
        columns += std::string(columns.empty() ? "" : ", ") + c;
      }
      sqlite3_finalize(info);
      std::string upper = Upper(table);
      bool reachable = true;
      for (const std::string &s : seen) reachable = reachable && s != upper;
      later_seen.push_back(upper);
      if (checks.empty()) continue;
      std::string body = " BEGIN SELECT " + checks + "; END;";
      // Named after their table, so a table made while an old trigger could not be dropped still
      // gets its own.
      auto name = [&](const char *kind) { return QuoteName(std::string("oci_") + kind + "." + schema + "." + table); };
      std::string sql = "CREATE TEMP TRIGGER " + name("check_i") + " BEFORE INSERT ON " + target +
                        body + "CREATE TEMP TRIGGER " + name("check_u") + " BEFORE UPDATE OF " +
                        columns + " ON " + target + body;
      if (!round_set.empty() && reachable) {
        std::string update = " BEGIN UPDATE " + QuoteName(table) + " SET " + round_set +
                             " WHERE rowid = NEW.rowid; END;";
        sql += "CREATE TEMP TRIGGER " + name("round_i") + " AFTER INSERT ON " + target +
               " WHEN " + round_when + update;
        sql += "CREATE TEMP TRIGGER " + name("round_u") + " AFTER UPDATE ON " + target +
               " WHEN " + round_when + update;
      }
      // A table the triggers cannot take (one without row numbers) is left unchecked.
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    seen.insert(seen.end(), later_seen.begin(), later_seen.end());
  }
}

}  // namespace oci
