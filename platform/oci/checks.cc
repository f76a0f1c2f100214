// Column checks: what a column's declared type refuses (a date that is no date, text longer than
// VARCHAR2(n), a number beyond NUMBER(p,s)) and NUMBER values rounded to their scale, kept by
// temporary triggers that each logon puts on every table it sees, so no file carries them.
#include <sqlite3.h>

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
      Decimal d;
      int rc = ValueAsDecimal(value, &d);
      if (rc != 0) {
        Refuse(context, rc);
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
  if (*rest == ' ' || *rest == 'T') {
    if (std::sscanf(rest + 1, "%d:%d:%d", &hour, &minute, &second) < 2) return kBadDate;
  } else if (*rest != '\0') {
    return kDateFormatEnds;
  }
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
        if ((t.internal == 1 || t.internal == 96) && sized) {
          check = "'S', " + std::to_string(t.size) + ", 0";
        } else if (t.internal == 23 && sized) {
          check = "'B', " + std::to_string(t.size) + ", 0";
        } else if (t.internal == 12) {
          check = "'D', 0, 0";
        } else if (t.internal == 2 && t.scale != -127) {
          bool fixed = t.has_precision && t.has_scale;
          check = "'N', " + std::to_string(fixed ? t.precision : 0) + ", " +
                  std::to_string(fixed ? t.scale : 0);
          if (fixed) {
            std::string rounded = "oci_round(NEW." + c + ", " + std::to_string(t.scale) + ")";
            round_when += std::string(round_when.empty() ? "" : " OR ") + rounded + " IS NOT NEW." + c;
            round_set += std::string(round_set.empty() ? "" : ", ") + c + " = oci_round(" + c +
                         ", " + std::to_string(t.scale) + ")";
          }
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
