// Column checks: values a column's declared type cannot hold (a date that is no date, text
// longer than VARCHAR(n), a number beyond DECIMAL(p,s) or SMALLINT) are refused with the server's
// error; DECIMAL(p,s) values are rounded to their scale, CHAR values blank-padded and dates and
// datetimes kept in one form of the column's qualifier, by temporary triggers of the connection, so the database file carries none of them.
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/esql/esql_internal.h"
#include "platform/sqlnum/sqlnum.h"

namespace esql {

namespace {

using sqlnum::Decimal;
using sqlnum::integer_digits;
using sqlnum::round_to_scale;

// 0, or -1213 for a value that is no number.
int value_as_decimal(sqlite3_value *value, Decimal *out) {
  return sqlnum::value_as_decimal(value, out, -1213, -1213);
}

// ---- Dates ----

// 0 for a DATE text (YYYY-MM-DD, perhaps with a time of day after it, or month/day/year), else
// the server's error.
int date_error(const char *text) {
  int year, month, day;
  return date_text_fields(text, &year, &month, &day);
}

// 0 for a datetime text of the column's qualifier, or of one that starts with the same unit and
// ends earlier or later (the server extends those); else the error for the column's own.
int datetime_error(const char *text, int qualifier) {
  dtime_t value{};
  int error = datetime_read_as(text, qualifier, &value);
  if (error != 0) return error;
  return TU_START(qualifier) == TU_YEAR && value.year < 1 ? -1263 : 0;
}

// ---- The functions that give a stored value the server's form ----

void result_text(sqlite3_context *context, const std::string &text) {
  sqlite3_result_text(context, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// esql_date(value): a DATE text as YYYY-MM-DD, whatever form it came in; anything else as it is.
void date_function(sqlite3_context *context, int, sqlite3_value **arguments) {
  int year, month, day;
  if (sqlite3_value_type(arguments[0]) == SQLITE_TEXT &&
      date_text_fields(reinterpret_cast<const char *>(sqlite3_value_text(arguments[0])), &year, &month, &day) == 0) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    result_text(context, text);
    return;
  }
  sqlite3_result_value(context, arguments[0]);
}

// esql_datetime(value, qualifier): a datetime text in the column's own qualifier (extended or cut
// to it, a fraction kept to its precision), so one instant has one stored form.
void datetime_function(sqlite3_context *context, int, sqlite3_value **arguments) {
  int qualifier = static_cast<int>(sqlite3_value_int(arguments[1]));
  dtime_t value{};
  if (sqlite3_value_type(arguments[0]) == SQLITE_TEXT &&
      datetime_read_as(reinterpret_cast<const char *>(sqlite3_value_text(arguments[0])), qualifier, &value) == 0) {
    result_text(context, datetime_text(datetime_extend(value, qualifier)));
    return;
  }
  sqlite3_result_value(context, arguments[0]);
}

// esql_compared(marker, column): the marker's date or datetime in the form of the column's value
// when both are dates or datetimes starting with the same field, else the marker as it is.
void compared_function(sqlite3_context *context, int, sqlite3_value **arguments) {
  dtime_t marker{}, column{};
  if (sqlite3_value_type(arguments[0]) == SQLITE_TEXT && sqlite3_value_type(arguments[1]) == SQLITE_TEXT &&
      datetime_by_shape(reinterpret_cast<const char *>(sqlite3_value_text(arguments[1])), &column) &&
      datetime_by_shape(reinterpret_cast<const char *>(sqlite3_value_text(arguments[0])), &marker) &&
      TU_START(marker.dt_qual) == TU_START(column.dt_qual)) {
    dtime_t moved = datetime_extend(marker, column.dt_qual);
    // Only a form is changed, never a value: fields the column lacks must have been empty.
    if (datetime_text(datetime_extend(moved, marker.dt_qual)) == datetime_text(marker)) {
      result_text(context, datetime_text(moved));
      return;
    }
  }
  sqlite3_result_value(context, arguments[0]);
}

// ---- The functions the triggers call ----

void refuse(sqlite3_context *context, int code) {
  // The code travels in the message: the caller reads it back as the statement's error.
  std::string message = "esql:" + std::to_string(code);
  sqlite3_result_error(context, message.c_str(), -1);
}

// esql_check(value, kind, a, b): NULL when the value fits, else the server's error. Kinds: 'S'
// text of at most a bytes, 'C' CHAR text of at most a bytes before its padding, 'N' a DECIMAL of
// precision a and scale b, 'I' an integer of at most a, 'D' a DATE, 'T' a DATETIME of qualifier a.
void check_function(sqlite3_context *context, int, sqlite3_value **arguments) {
  sqlite3_value *value = arguments[0];
  sqlite3_result_null(context);
  int type = sqlite3_value_type(value);
  if (type == SQLITE_NULL) return;
  const unsigned char *kind = sqlite3_value_text(arguments[1]);
  long a = static_cast<long>(sqlite3_value_int64(arguments[2]));
  long b = static_cast<long>(sqlite3_value_int64(arguments[3]));
  switch (kind != nullptr ? kind[0] : 0) {
    case 'S':
    case 'C': {
      if (type == SQLITE_BLOB) return;
      sqlite3_value *copy = sqlite3_value_dup(value);
      if (copy == nullptr) {
        sqlite3_result_error_nomem(context);
        return;
      }
      const char *text = reinterpret_cast<const char *>(sqlite3_value_text(copy));
      long bytes = sqlite3_value_bytes(copy);
      if (kind[0] == 'C') {
        while (bytes > 0 && text[bytes - 1] == ' ') --bytes;
      }
      sqlite3_value_free(copy);
      if (bytes > a) refuse(context, -1279);
      return;
    }
    case 'N':
    case 'I': {
      // A FLOAT holds no infinity: the text beyond the largest double is refused.
      if (type == SQLITE_FLOAT && !std::isfinite(sqlite3_value_double(value))) {
        refuse(context, -1226);
        return;
      }
      Decimal d;
      int rc = value_as_decimal(value, &d);
      if (rc != 0) {
        refuse(context, rc);
        return;
      }
      if (kind[0] == 'I') {
        // SMALLINT and INTEGER hold -limit .. limit: the server keeps the lowest value for NULL.
        round_to_scale(&d, 0);
        std::string limit = std::to_string(a);
        bool over = integer_digits(d) > static_cast<long>(limit.size());
        if (!over && integer_digits(d) == static_cast<long>(limit.size())) {
          std::string digits = d.digits + std::string(static_cast<std::size_t>(d.exponent), '0');
          over = digits > limit;
        }
        if (over) refuse(context, a > 32767 ? -1215 : -1214);
        return;
      }
      if (b >= 0) round_to_scale(&d, b);
      if (b >= 0 && integer_digits(d) > a - b) refuse(context, -1226);
      return;
    }
    case 'D': {
      if (type != SQLITE_TEXT) {
        refuse(context, -1218);
        return;
      }
      int rc = date_error(reinterpret_cast<const char *>(sqlite3_value_text(value)));
      if (rc != 0) refuse(context, rc);
      return;
    }
    case 'T': {
      if (type != SQLITE_TEXT) {
        refuse(context, -1262);
        return;
      }
      int rc = datetime_error(reinterpret_cast<const char *>(sqlite3_value_text(value)), static_cast<int>(a));
      if (rc != 0) refuse(context, rc);
      return;
    }
    default:
      return;
  }
}

using sqlnum::quote_name;
using sqlnum::quote_text;

std::vector<std::vector<std::string>> rows(sqlite3 *db, const std::string &sql, int columns) {
  std::vector<std::vector<std::string>> out;
  sqlite3_stmt *stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < columns; ++i) {
        const unsigned char *text = sqlite3_column_text(stmt, i);
        row.emplace_back(text != nullptr ? reinterpret_cast<const char *>(text) : "");
      }
      out.push_back(row);
    }
  }
  sqlite3_finalize(stmt);
  return out;
}

}  // namespace

int check_error_code(const char *message) {
  if (message == nullptr || std::strncmp(message, "esql:", 5) != 0) return 0;
  return std::atoi(message + 5);
}

void register_check_functions(sqlite3 *db) {
  sqlite3_create_function(db, "esql_check", 4, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, check_function,
                          nullptr, nullptr);
  sqlite3_create_function(db, "esql_round", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, sqlnum::round_function,
                          nullptr, nullptr);
  sqlite3_create_function(db, "esql_date", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, date_function, nullptr,
                          nullptr);
  // Not deterministic: a datetime that starts after YEAR is extended from the current time.
  sqlite3_create_function(db, "esql_datetime", 2, SQLITE_UTF8, nullptr, datetime_function, nullptr, nullptr);
  sqlite3_create_function(db, "esql_compared", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, compared_function,
                          nullptr, nullptr);
  sqlite3_create_function(db, "esql_pad", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, sqlnum::pad_function, nullptr,
                          nullptr);
}

void add_check_triggers(sqlite3 *db, bool (*is_internal)(const std::string &)) {
  std::string script;
  for (const auto &row : rows(db, "SELECT name FROM temp.sqlite_master WHERE type = 'trigger' AND "
                                  "name LIKE 'esql\\_check\\_%' ESCAPE '\\'", 1)) {
    script += "DROP TRIGGER IF EXISTS temp." + quote_name(row[0]) + ";";
  }
  sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr);
  for (const auto &table : rows(db, "SELECT name FROM main.sqlite_master WHERE type = 'table' AND "
                                    "name NOT LIKE 'sqlite%'", 1)) {
    if (is_internal(table[0])) continue;
    std::string checks, columns, round_when, round_set;
    for (const auto &c : rows(db, "SELECT name, type FROM pragma_table_info(" + quote_text(table[0]) + ")", 2)) {
      int type = 0, length = 0;
      type_of_declaration(c[1].c_str(), &type, &length);
      std::string column = quote_name(c[0]);
      bool sized = c[1].find('(') != std::string::npos;
      std::string check;
      // The form the server keeps the value in, given by a function of the column's value
      // (compared by bytes: a CHAR column's own comparison ignores trailing blanks).
      std::string fix;
      switch (type & SQLTYPE) {
        case SQLCHAR:
        case SQLNCHAR:
          check = "'C', " + std::to_string(length) + ", 0";
          fix = "esql_pad(%, " + std::to_string(length) + ")";
          break;
        case SQLVCHAR:
        case SQLNVCHAR:
          if (sized) check = "'S', " + std::to_string(length & 0xFF) + ", 0";
          break;
        case SQLSMINT:
          check = "'I', 32767, 0";
          break;
        case SQLINT:
        case SQLSERIAL:
          check = "'I', 2147483647, 0";
          break;
        case SQLDECIMAL:
        case SQLMONEY: {
          int precision = length >> 8, scale = length & 0xFF;
          check = "'N', " + std::to_string(precision) + ", " + std::to_string(scale == 255 ? -1 : scale);
          if (scale != 255) fix = "esql_round(%, " + std::to_string(scale) + ")";
          break;
        }
        case SQLFLOAT:
        case SQLSMFLOAT:
          check = "'N', 0, -1";
          break;
        case SQLDATE:
          check = "'D', 0, 0";
          fix = "esql_date(%)";
          break;
        case SQLDTIME:
          check = "'T', " + std::to_string(length & 0xFF) + ", 0";
          fix = "esql_datetime(%, " + std::to_string(length & 0xFF) + ")";
          break;
        default:
          break;
      }
      if (!fix.empty()) {
        auto with = [&fix](const std::string &argument) {
          std::string out = fix;
          out.replace(out.find('%'), 1, argument);
          return out;
        };
        round_when += std::string(round_when.empty() ? "" : " OR ") + with("NEW." + column) + " IS NOT NEW." +
                      column + " COLLATE BINARY";
        round_set += std::string(round_set.empty() ? "" : ", ") + column + " = " + with(column);
      }
      if (check.empty()) continue;
      checks += std::string(checks.empty() ? "" : ", ") + "esql_check(NEW." + column + ", " + check + ")";
      columns += std::string(columns.empty() ? "" : ", ") + column;
    }
    if (checks.empty()) continue;
    // Named after their table, so a table made while an old trigger could not be dropped still
    // gets its own.
    auto name = [&](const char *kind) { return quote_name(std::string("esql_check_") + kind + "." + table[0]); };
    std::string target = "main." + quote_name(table[0]);
    std::string body = " BEGIN SELECT " + checks + "; END;";
    std::string sql = "CREATE TEMP TRIGGER " + name("i") + " BEFORE INSERT ON " + target + body +
                      "CREATE TEMP TRIGGER " + name("u") + " BEFORE UPDATE OF " + columns + " ON " +
                      target + body;
    if (!round_set.empty()) {
      std::string update = " BEGIN UPDATE " + quote_name(table[0]) + " SET " + round_set +
                           " WHERE rowid = NEW.rowid; END;";
      sql += "CREATE TEMP TRIGGER " + name("r") + " AFTER INSERT ON " + target + " WHEN " + round_when +
             update;
      sql += "CREATE TEMP TRIGGER " + name("s") + " AFTER UPDATE ON " + target + " WHEN " + round_when +
             update;
    }
    // A table the triggers cannot take (one without row numbers) is left unchecked.
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
}

}  // namespace esql
