// Shared pieces of the embedded-SQL stand-in's own files.
#ifndef PLATFORM_ESQL_ESQL_INTERNAL_H
#define PLATFORM_ESQL_ESQL_INTERNAL_H

#include <set>
#include <string>

#include <sqlite3.h>

#include "platform/esql/esql.h"

namespace esql {

// Day numbers of the server's dates (0 = 1899-12-31) and civil dates.
int32_t date_from_civil(int year, int month, int day);
void civil_from_date(int32_t date, int *year, int *month, int *day);
bool valid_civil(int year, int month, int day);

// The text of a datetime as its qualifier covers it, and the reverse (0 or an error code).
std::string datetime_text(const dtime_t &value);
int datetime_from_text(const char *text, dtime_t *value);

// Reads a datetime text of the qualifier, or of one with the same first unit and fewer or more
// fields (the server extends those): 0, with value's qualifier the text's own, or the error.
int datetime_read_as(const char *text, int qualifier, dtime_t *value);
// The value moved into another qualifier, as the server extends and cuts datetimes: fields before
// the value's first come from the current time, fields after its last are the first month or day
// and zero time, digits beyond the qualifier's precision are dropped.
dtime_t datetime_extend(const dtime_t &value, int qualifier);
// The fields of a stored date or datetime text by its shape (a year of four digits first, else a
// time of day, else a month and day), value's qualifier ending with the text's last field; false
// for text that is neither.
bool datetime_by_shape(const char *text, dtime_t *value);
// The fields of a DATE text: YYYY-MM-DD (perhaps with a time of day after it) or the server's
// default form month/day/four-digit year. 0, or the server's error (-1218, -1204, -1205, -1206).
int date_text_fields(const char *text, int *year, int *month, int *day);

void set_message_file_missing(bool missing);

// Qualifier units by name (YEAR ... SECOND, FRACTION); -1 for another word.
int unit_by_name(const std::string &word);

// Informix SQL into SQLite SQL: owner qualifiers dropped (quoted ones, and unquoted ones naming
// one of owners, upper case, before a name), DATETIME literals and types, the server's words and
// functions. On failure answers false with the error code and its argument.
bool to_sqlite(const std::string &text, std::string *out, int *code, std::string *argument,
               const std::set<std::string> &owners = std::set<std::string>());

// The column type and length of a declared SQLite type as this stand-in writes it.
void type_of_declaration(const char *declared, int *type, int *length);

// The column checks' functions (esql_check, esql_round) on a connection.
void register_check_functions(sqlite3 *db);
// Puts the connection's temporary check triggers on every user table: values a column's type
// cannot hold fail the INSERT or UPDATE with the server's error, DECIMAL(p,s) values are rounded
// to their scale, CHAR values lose their padding.
void add_check_triggers(sqlite3 *db, bool (*is_internal)(const std::string &));
// The server's error code a check carried in an engine message, or 0.
int check_error_code(const char *message);

}  // namespace esql

#endif
