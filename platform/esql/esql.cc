// The embedded statements over SQLite: one database file at a time, prepared statements and
// cursors by name, descriptors in and out, the server's system catalogue kept with the schema,
// transactions by the database's logging mode, a call log and injected faults.
#include "platform/esql/esql.h"

#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/esql/esql_fixture.h"
#include "platform/esql/esql_internal.h"

// The one answer area all statements share. record() clears it at the start of a call and finish()
// sets sqlcode and sqlerrm at the end; in between, a statement may fill sqlerrd: [1] the serial
// value, [2] the row count, [5] the last rowid. Each call overwrites the answer of the one before,
// so a caller must read it first.
struct sqlca_s sqlca;

namespace esql {
namespace {

// Copying this struct copies only the stmt pointer. The copy in State's map is the owner: a new
// PREPARE of the name, FREE and close_current finalize it. stmt stays null for BEGIN, COMMIT and
// ROLLBACK, which are run through their own entry points.
struct Statement {
  std::string text;      // as prepared
  std::string sql;       // as SQLite runs it
  int type = SQ_OTHER;
  sqlite3_stmt *stmt = nullptr;
  std::string insert_table;  // the table of an INSERT, for its serial value
};

// Holds the statement's name, not its pointer, so each cursor call looks the statement up again
// and answers -404 once it has been freed. The position in the rows lives in the SQLite statement,
// not here.
struct Cursor {
  std::string statement;
  bool open = false;
};

// Statements, cursors, owners and checked_schema belong to the open database, and close_current
// clears or invalidates them. The call list, the faults and the log path belong to the process and
// outlive a change of database.
struct State {
  sqlite3 *db = nullptr;
  std::string name;
  int flags = 0;
  std::map<std::string, Statement> statements;
  std::map<std::string, Cursor> cursors;
  std::vector<std::string> calls;
  std::map<std::string, int> faults;
  bool faults_loaded = false;
  std::string call_log_path;  // QOR_ESQL_CALL_LOG, read with the faults
  std::set<std::string> owners;  // the catalogue's owners, upper case, read once per schema
  bool owners_loaded = false;
  std::string checked_schema;  // the schema version the check triggers were made for
};

// 65536 calls. When the list reaches this size, record() drops the oldest 32768 at once, so the
// cost of moving the rest is paid rarely and not on each call.
constexpr std::size_t kCallsKept = 1 << 16;

State &state() {
  static State s;
  return s;
}

// sqlbreak sets this, progress() polls it while SQLite runs, sqlite_error turns it into -213 and
// begin_call clears it. volatile sig_atomic_t is the type a signal handler may write.
volatile sig_atomic_t interrupt_requested = 0;

// The order matters: create_database_file numbers these tables 1 to 8 from it. is_internal uses
// the same list to keep them out of the user objects.
const char *const kSystemTables[] = {"systables",    "syscolumns", "sysindexes",    "sysconstraints",
                                     "sysreferences", "systabauth", "sysprocedures", "sysusers"};

// The server's system catalogue, owned by informix, with the server's column types.
const char kCatalogueSchema[] =
    "CREATE TABLE systables (tabname VARCHAR(128), owner CHAR(32), tabid INTEGER, tabtype CHAR(1),"
    " ncols SMALLINT, nindexes SMALLINT, nrows INTEGER, created DATE, version INTEGER);"
    "CREATE TABLE syscolumns (colname VARCHAR(128), tabid INTEGER, colno SMALLINT, coltype SMALLINT,"
    " collength SMALLINT);"
    "CREATE TABLE sysindexes (idxname VARCHAR(128), owner CHAR(32), tabid INTEGER, idxtype CHAR(1),"
    " clustered CHAR(1), part1 SMALLINT, part2 SMALLINT, part3 SMALLINT, part4 SMALLINT, part5 SMALLINT,"
    " part6 SMALLINT, part7 SMALLINT, part8 SMALLINT, part9 SMALLINT, part10 SMALLINT, part11 SMALLINT,"
    " part12 SMALLINT, part13 SMALLINT, part14 SMALLINT, part15 SMALLINT, part16 SMALLINT);"
    "CREATE TABLE sysconstraints (constrid INTEGER, constrname VARCHAR(128), owner CHAR(32), tabid INTEGER,"
    " constrtype CHAR(1), idxname VARCHAR(128));"
    "CREATE TABLE sysreferences (constrid INTEGER, \"primary\" INTEGER, ptabid INTEGER, updrule CHAR(1),"
    " delrule CHAR(1), matchtype CHAR(1), pendant CHAR(1));"
    "CREATE TABLE systabauth (grantor CHAR(32), grantee CHAR(32), tabid INTEGER, tabauth CHAR(9));"
    "CREATE TABLE sysprocedures (procname VARCHAR(128), owner CHAR(32), procid INTEGER, mode CHAR(1),"
    " retsize INTEGER, symsize INTEGER, datasize INTEGER, codesize INTEGER, numargs INTEGER);"
    "CREATE TABLE sysusers (username CHAR(32), usertype CHAR(1), priority SMALLINT, password CHAR(8));"
    "CREATE TABLE esql_flags (flags INTEGER);"
    "CREATE TABLE esql_objects (name TEXT PRIMARY KEY, owner TEXT, tabid INTEGER);"
    "CREATE TABLE esql_procedures (procname TEXT PRIMARY KEY, numargs INTEGER, body TEXT);";

// ---- Small helpers ----

std::string upper(const std::string &text) {
  std::string out = text;
  for (char &c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string current_user() {
  struct passwd *entry = getpwuid(geteuid());
  return entry != nullptr ? entry->pw_name : "unknown";
}

std::string database_folder() {
  const char *folder = std::getenv(ESQL_DIR_VARIABLE);
  // An unset or empty variable means the current directory.
  return folder != nullptr && *folder != '\0' ? folder : ".";
}

bool valid_name(const char *name) {
  // The name becomes part of a file path, so only letters, digits and underscores pass: no slash
  // or dot can lead out of the database folder. Null, empty and names over 128 characters are
  // refused.
  if (name == nullptr || *name == '\0' || std::strlen(name) > 128) return false;
  for (const char *p = name; *p != '\0'; ++p) {
    if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '_') return false;
  }
  return true;
}

// Returns the code it stores, so callers can write "return finish(...)". It leaves sqlerrd and
// sqlwarn alone, which lets counts set earlier in the call survive the closing finish(0). An
// argument too long for sqlerrm is cut.
int finish(int code, const std::string &argument = std::string()) {
  sqlca.sqlcode = code;
  std::snprintf(sqlca.sqlerrm, sizeof sqlca.sqlerrm, "%s", argument.c_str());
  return code;
}

void begin_call() {
  sqlca.sqlcode = 0;
  sqlca.sqlerrm[0] = '\0';
  std::memset(sqlca.sqlerrd, 0, sizeof sqlca.sqlerrd);
  std::memset(&sqlca.sqlwarn, 0, sizeof sqlca.sqlwarn);
  // A break requested between two calls is dropped here, so it does not end a statement that
  // starts later.
  interrupt_requested = 0;
}

void load_faults() {
  State &s = state();
  if (s.faults_loaded) return;
  // Set before anything is read, so the environment is looked at once per process, even when the
  // variables are absent.
  s.faults_loaded = true;
  if (const char *path = std::getenv("QOR_ESQL_CALL_LOG")) s.call_log_path = path;
  const char *faults_text = std::getenv("QOR_ESQL_FAULTS");
  if (faults_text == nullptr) return;
  std::string all = faults_text;
  std::size_t at = 0;
  // The text is a list of name=code items. "prepare=-201;OPEN=-213" gives PREPARE -201 and OPEN
  // -213. An item without "=" is skipped, and a repeated name keeps its last code.
  while (at < all.size()) {
    std::size_t end = all.find(';', at);
    if (end == std::string::npos) end = all.size();
    std::string item = all.substr(at, end - at);
    std::size_t equals = item.find('=');
    if (equals != std::string::npos) s.faults[upper(item.substr(0, equals))] = std::atoi(item.c_str() + equals + 1);
    at = end + 1;
  }
}

// Logs the call; answers true (with sqlcode set) when a fault was injected for it.
bool record(const char *statement, const std::string &line) {
  State &s = state();
  begin_call();
  load_faults();
  // A long-lived process keeps only the newest calls in memory.
  if (s.calls.size() >= kCallsKept) s.calls.erase(s.calls.begin(), s.calls.begin() + kCallsKept / 2);
  s.calls.push_back(line);
  if (!s.call_log_path.empty()) {
    // Opened and closed for each call, so the line has left the process before the statement runs,
    // even if the process ends in the middle of it.
    if (FILE *f = std::fopen(s.call_log_path.c_str(), "a")) {
      std::fprintf(f, "%s\n", line.c_str());
      std::fclose(f);
    }
  }
  // The key must equal the statement words the entry point passes, such as "CLOSE DATABASE". The
  // call is already logged by now, so a call that gets a fault still shows in the list.
  auto fault = s.faults.find(statement);
  if (fault == s.faults.end()) return false;
  int code = fault->second;
  // Erased before it is answered, so a fault hits one call only. A fault with code 0 still answers
  // true: the entry point returns 0 without doing its work.
  s.faults.erase(fault);
  finish(code);
  return true;
}

// ---- SQLite errors as the server's ----

std::string after_colon(const char *message) {
  // "no such table: main.orders" becomes "orders". A message without a colon comes back whole.
  const char *colon = std::strchr(message, ':');
  std::string rest = colon != nullptr ? colon + 1 : message;
  while (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  if (rest.rfind("main.", 0) == 0) rest.erase(0, 5);
  return rest;
}

// SQLite gives few distinct result codes, so most cases are told apart by the start or a part of
// the message text. The message belongs to the connection and changes with its next call, so this
// must run straight after the failure.
int sqlite_error(sqlite3 *db, int result) {
  const char *message = db != nullptr ? sqlite3_errmsg(db) : "no database";
  // Callers that ran exec() pass plain SQLITE_ERROR, so the flag is tested as well as the result
  // code. This comes first because an interrupted statement must answer -213 whatever its message
  // says.
  if (result == SQLITE_INTERRUPT || interrupt_requested) return finish(-213);
  if (int refused = check_error_code(message)) return finish(refused);
  std::string m = message;
  if (m.rfind("no such table", 0) == 0) return finish(-206, after_colon(message));
  if (m.rfind("no such column", 0) == 0) return finish(-217, after_colon(message));
  if (m.rfind("no such function", 0) == 0) return finish(-674, after_colon(message));
  if (m.find("syntax error") != std::string::npos || m.rfind("incomplete input", 0) == 0 ||
      m.rfind("unrecognized token", 0) == 0) {
    return finish(-201);
  }
  // A compound SELECT's ORDER BY may name only columns of its select list.
  if (m.find("ORDER BY term does not match any column") != std::string::npos) return finish(-309);
  if (m.rfind("UNIQUE constraint failed", 0) == 0) return finish(-268, after_colon(message));
  if (m.rfind("NOT NULL constraint failed", 0) == 0) return finish(-391, after_colon(message));
  if (m.find("already exists") != std::string::npos) {
    // The object is the second word: "table orders already exists" answers -310 with "orders", and
    // "index ix1 already exists" answers -316 with "ix1".
    std::size_t first = m.find(' ');
    std::string object = first != std::string::npos ? m.substr(first + 1) : m;
    object = object.substr(0, object.find(' '));
    return finish(m.rfind("index", 0) == 0 ? -316 : -310, object);
  }
  // A message not recognised above passes through whole, so the caller still sees the engine's own
  // words.
  return finish(-9000, m);
}

// ---- Functions the server's SQL uses ----

void result_text(sqlite3_context *context, const std::string &text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because the string may be a
  // temporary of the caller.
  sqlite3_result_text(context, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// The fields of a stored date or datetime text, whatever its qualifier, extended to YEAR TO
// FRACTION(5) as the server extends it.
bool read_stored(sqlite3_value *value, dtime_t *out) {
  dtime_t fields{};
  if (sqlite3_value_type(value) != SQLITE_TEXT ||
      !datetime_by_shape(reinterpret_cast<const char *>(sqlite3_value_text(value)), &fields)) {
    return false;
  }
  *out = datetime_extend(fields, TU_DTENCODE(TU_YEAR, TU_FRAC(5)));
  return true;
}

void fn_today(sqlite3_context *context, int, sqlite3_value **) {
  int32_t today;
  rtoday(&today);
  int y, m, d;
  civil_from_date(today, &y, &m, &d);
  char text[16];
  // Year first with leading zeros, so comparing two dates as text also orders them by time.
  // bind_variables writes a host date in the same form, which lets the two be compared.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
  result_text(context, text);
}

void fn_current(sqlite3_context *context, int, sqlite3_value **arguments) {
  dtime_t now{};
  now.dt_qual = TU_DTENCODE(sqlite3_value_int(arguments[0]), sqlite3_value_int(arguments[1]));
  dtcurrent(&now);
  result_text(context, datetime_text(now));
}

void fn_user(sqlite3_context *context, int, sqlite3_value **) { result_text(context, current_user()); }

// A value that is not text, or does not read as a date or time, gives NULL and not an error. The
// last two arguments are the first and last unit of the wanted qualifier.
void fn_extend(sqlite3_context *context, int, sqlite3_value **arguments) {
  dtime_t value{};
  if (sqlite3_value_type(arguments[0]) != SQLITE_TEXT ||
      !datetime_by_shape(reinterpret_cast<const char *>(sqlite3_value_text(arguments[0])), &value)) {
    sqlite3_result_null(context);
    return;
  }
  result_text(context, datetime_text(datetime_extend(
                           value, TU_DTENCODE(sqlite3_value_int(arguments[1]), sqlite3_value_int(arguments[2])))));
}

// weekday (0 Sunday), day, month and year of a date.
void fn_date_part(sqlite3_context *context, int, sqlite3_value **arguments) {
  dtime_t value{};
  if (!read_stored(arguments[0], &value) || !valid_civil(value.year, value.month, value.day)) {
    sqlite3_result_null(context);
    return;
  }
  // One function serves four SQL names. register_functions passes the name as user data, and it
  // selects the part here.
  const char *part = static_cast<const char *>(sqlite3_user_data(context));
  int result = 0;
  if (std::strcmp(part, "weekday") == 0) {
    int32_t days = date_from_civil(value.year, value.month, value.day);
    // The second "+ 7" and "% 7" are for days before day 0, where C's remainder is negative: day
    // -1 gives -1, then 6, a Saturday. Day 1 gives 1, a Monday.
    result = static_cast<int>((days % 7 + 7) % 7);  // day 0, 1899-12-31, was a Sunday
  } else if (std::strcmp(part, "day") == 0) {
    result = value.day;
  } else if (std::strcmp(part, "month") == 0) {
    result = value.month;
  } else {
    result = value.year;
  }
  sqlite3_result_int(context, result);
}

void fn_mdy(sqlite3_context *context, int, sqlite3_value **arguments) {
  int m = sqlite3_value_int(arguments[0]), d = sqlite3_value_int(arguments[1]), y = sqlite3_value_int(arguments[2]);
  // Unlike the date parts, which give NULL, an impossible date such as mdy(2, 30, 2001) raises an
  // error that ends the statement.
  if (!valid_civil(y, m, d)) {
    sqlite3_result_error(context, "invalid date", -1);
    return;
  }
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
  result_text(context, text);
}

void fn_logn(sqlite3_context *context, int, sqlite3_value **arguments) {
  double x = sqlite3_value_double(arguments[0]);
  // The logarithm is undefined here, so the answer is NULL. SQLite reads a NULL argument as 0, so
  // NULL also gives NULL.
  if (x <= 0) {
    sqlite3_result_null(context);
    return;
  }
  sqlite3_result_double(context, std::log(x));
}

void fn_trunc2(sqlite3_context *context, int, sqlite3_value **arguments) {
  double x = sqlite3_value_double(arguments[0]);
  // Cuts toward zero: for 12.349 and 2, the scale is 100, 1234.9 becomes 1234 and the result
  // 12.34. A negative count cuts before the point: 1234 and -2 give 1200.
  double scale = std::pow(10.0, sqlite3_value_int(arguments[1]));
  sqlite3_result_double(context, std::trunc(x * scale) / scale);
}

// A nonzero answer makes SQLite stop the running statement with SQLITE_INTERRUPT, which
// sqlite_error then answers as -213.
int progress(void *) { return interrupt_requested ? 1 : 0; }

void register_functions(sqlite3 *db) {
  // SQLite keeps functions per connection, so each connection whose SQL uses them must pass
  // through here first. esql_today, esql_current and esql_user are not marked deterministic,
  // because their answers change with the clock or the user and not with their arguments.
  register_check_functions(db);
  sqlite3_create_function(db, "esql_today", 0, SQLITE_UTF8, nullptr, fn_today, nullptr, nullptr);
  sqlite3_create_function(db, "esql_current", 2, SQLITE_UTF8, nullptr, fn_current, nullptr, nullptr);
  sqlite3_create_function(db, "esql_user", 0, SQLITE_UTF8, nullptr, fn_user, nullptr, nullptr);
  sqlite3_create_function(db, "esql_extend", 3, SQLITE_UTF8, nullptr, fn_extend, nullptr, nullptr);
  // SQLite keeps the user data pointer for as long as the function is registered. It points at
  // these string literals, which live as long as the program.
  static const char *const kParts[] = {"weekday", "day", "month", "year"};
  for (const char *part : kParts) {
    sqlite3_create_function(db, part, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, const_cast<char *>(part), fn_date_part,
                            nullptr, nullptr);
  }
  sqlite3_create_function(db, "mdy", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fn_mdy, nullptr, nullptr);
  sqlite3_create_function(db, "logn", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fn_logn, nullptr, nullptr);
  sqlite3_create_function(db, "trunc", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fn_trunc2, nullptr, nullptr);
  sqlite3_progress_handler(db, 1000, progress, nullptr);
  // When another connection holds the file, SQLite retries for up to two seconds before it reports
  // the file as busy.
  sqlite3_busy_timeout(db, 2000);
}

// ---- The catalogue ----

int exec(sqlite3 *db, const std::string &sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }

std::string sql_text(const std::string &text) {
  std::string out = "'";
  for (char c : text) {
    // A quote inside the text is doubled: O'Brien becomes 'O''Brien'. Names and texts pass through
    // here before they are joined into SQL, or a quote in one would end the literal early.
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// Ignores case, since SQLite does so for table names. Besides the catalogue, it hides the tables
// SQLite keeps (sqlite_) and those kept here (esql_). It is also handed to add_check_triggers as
// its filter.
bool is_internal(const std::string &name) {
  std::string lower = name;
  for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.rfind("sqlite_", 0) == 0 || lower.rfind("esql_", 0) == 0) return true;
  for (const char *table : kSystemTables) {
    if (lower == table) return true;
  }
  return false;
}

// Rows of a query as texts (NULL as empty).
std::vector<std::vector<std::string>> rows_of(sqlite3 *db, const std::string &sql) {
  std::vector<std::vector<std::string>> rows;
  sqlite3_stmt *stmt = nullptr;
  // A query that cannot be prepared gives no rows, the same as an empty result. esql_database
  // relies on this to refuse a file without the esql_flags table. An error while stepping ends the
  // list at the rows read so far.
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const unsigned char *text = sqlite3_column_text(stmt, i);
      row.push_back(text != nullptr ? reinterpret_cast<const char *>(text) : "");
    }
    rows.push_back(row);
  }
  sqlite3_finalize(stmt);
  return rows;
}

std::string part_columns(const std::vector<int> &parts) {
  std::string out;
  // sysindexes has 16 part columns, so 16 numbers are written in each case, with 0 for unused
  // ones: {2, -3} gives ",2,-3" and then fourteen times ",0". Parts beyond the sixteenth are left
  // out.
  for (int i = 0; i < 16; ++i) out += "," + std::to_string(i < static_cast<int>(parts.size()) ? parts[i] : 0);
  return out;
}

// The user objects' rows of the catalogue, made again from the schema after each change of it.
void refresh_catalogue(sqlite3 *db) {
  state().owners_loaded = false;
  std::string owner = current_user();
  // esql_objects is the lasting part of the catalogue: it remembers each object's owner and tabid
  // between rebuilds. Only rows of objects that no longer exist go, so a table keeps its number
  // when others are created or dropped.
  exec(db, "DELETE FROM esql_objects WHERE name NOT IN (SELECT name FROM sqlite_master WHERE type IN ('table','view'))");
  for (const auto &row : rows_of(db, "SELECT name, type FROM sqlite_master WHERE type IN ('table','view') ORDER BY rowid")) {
    if (is_internal(row[0])) continue;
    // OR IGNORE leaves a known object's row as it is. A new object gets the highest tabid plus
    // one: the first gets 100, and after 104 comes 105.
    exec(db, "INSERT OR IGNORE INTO esql_objects VALUES (" + sql_text(row[0]) + "," + sql_text(owner) +
                 ", (SELECT MAX(100, IFNULL(MAX(tabid), 99) + 1) FROM esql_objects))");
  }
  // Ids from 100 up belong to user objects. The system tables (1 to 8) and the version row (99)
  // stay as create_database_file wrote them.
  for (const char *table : {"systables", "syscolumns", "sysindexes", "sysconstraints", "systabauth"}) {
    exec(db, std::string("DELETE FROM ") + table + " WHERE tabid >= 100");
  }
  exec(db, "DELETE FROM sysreferences");  // only user tables have references
  // Constraint ids start again at 100 in each rebuild and are given out in order of tabid, so a
  // constraint's id can change after a schema change, while a table's tabid does not.
  int constraint_id = 100;
  auto objects = rows_of(db,
                         "SELECT o.name, o.owner, o.tabid, m.type FROM esql_objects o JOIN sqlite_master m ON m.name = o.name "
                         "ORDER BY o.tabid");
  std::map<std::string, std::string> tabid_of;
  // Keyed in upper case because a foreign key may spell its parent table in another case than the
  // table's own definition.
  for (const auto &o : objects) tabid_of[upper(o[0])] = o[2];
  std::map<std::string, int> primary_constraint;  // table -> constraint id of its primary key
  for (const auto &o : objects) {
    const std::string &name = o[0];
    const std::string &tabid = o[2];
    bool is_view = o[3] == "view";
    auto columns = rows_of(db, "SELECT cid, name, type, \"notnull\", pk FROM pragma_table_info(" + sql_text(name) + ")");
    auto indexes = rows_of(db, "SELECT name, \"unique\", origin FROM pragma_index_list(" + sql_text(name) + ")");
    exec(db, "INSERT INTO systables VALUES (" + sql_text(name) + "," + sql_text(o[1]) + "," + tabid + "," +
                 (is_view ? "'V'" : "'T'") + "," + std::to_string(columns.size()) + "," +
                 std::to_string(indexes.size()) + ",0,esql_today(),1)");
    std::vector<int> rowid_key;
    for (const auto &c : columns) {
      int type = 0, length = 0;
      type_of_declaration(c[2].c_str(), &type, &length);
      // Primary key columns count as not null as well, even when they were declared without NOT
      // NULL.
      if (c[3] == "1" || c[4] != "0") type |= SQLNONULL;
      // SQLite numbers columns from 0 and the catalogue from 1, hence the + 1; the index parts
      // below use the same numbering.
      exec(db, "INSERT INTO syscolumns VALUES (" + sql_text(c[1]) + "," + tabid + "," +
                   std::to_string(std::atoi(c[0].c_str()) + 1) + "," + std::to_string(type) + "," +
                   std::to_string(length) + ")");
      // Notes the first key column if it is declared INTEGER. It is used below only when SQLite
      // lists no "pk" index for the table; a key over several columns has such an index and is
      // handled in the index loop.
      if (c[4] == "1" && upper(c[2]) == "INTEGER") rowid_key.push_back(std::atoi(c[0].c_str()) + 1);
    }
    if (is_view) {
      // A view gets one grant, select for public, and nothing more: the index and constraint steps
      // below are for tables.
      exec(db, "INSERT INTO systabauth VALUES (" + sql_text(o[1]) + ",'public'," + tabid + ",'s--------')");
      continue;
    }
    exec(db, "INSERT INTO systabauth VALUES (" + sql_text(o[1]) + "," + sql_text(o[1]) + "," + tabid + ",'SUIDXAR--')");
    // An INTEGER PRIMARY KEY is the row identifier and has no index of its own: give it one.
    if (!rowid_key.empty() && indexes.end() == std::find_if(indexes.begin(), indexes.end(),
                                                            [](const std::vector<std::string> &i) { return i[2] == "pk"; })) {
      // For table 100 the made-up index is named " 100_pk" and its constraint "p100". Its id is
      // also noted in primary_constraint, or foreign keys to this table would find no primary key
      // below.
      std::string index = " " + tabid + "_pk";
      exec(db, "INSERT INTO sysindexes VALUES (" + sql_text(index) + "," + sql_text(o[1]) + "," + tabid + ",'U','-'" +
                   part_columns(rowid_key) + ")");
      int id = constraint_id++;
      primary_constraint[upper(name)] = id;
      exec(db, "INSERT INTO sysconstraints VALUES (" + std::to_string(id) + "," + sql_text("p" + tabid) + "," +
                   sql_text(o[1]) + "," + tabid + ",'P'," + sql_text(index) + ")");
    }
    for (const auto &index : indexes) {
      std::vector<int> parts;
      // "key = 1" leaves out the row identifier that SQLite appends to its index entries. A
      // descending column is stored as a negative number: the third column descending gives -3.
      for (const auto &part : rows_of(db, "SELECT cid, \"desc\" FROM pragma_index_xinfo(" + sql_text(index[0]) +
                                              ") WHERE key = 1 ORDER BY seqno")) {
        int column = std::atoi(part[0].c_str()) + 1;
        parts.push_back(part[1] == "1" ? -column : column);
      }
      exec(db, "INSERT INTO sysindexes VALUES (" + sql_text(index[0]) + "," + sql_text(o[1]) + "," + tabid + "," +
                   (index[1] == "1" ? "'U'" : "'D'") + ",'-'" + part_columns(parts) + ")");
      // SQLite marks an index made for a PRIMARY KEY as "pk" and one made for UNIQUE as "u". An
      // index from CREATE INDEX has another mark, so it gets a sysindexes row but no constraint.
      if (index[2] == "pk" || index[2] == "u") {
        int id = constraint_id++;
        if (index[2] == "pk") primary_constraint[upper(name)] = id;
        exec(db, "INSERT INTO sysconstraints VALUES (" + std::to_string(id) + "," +
                     sql_text((index[2] == "pk" ? "p" : "u") + std::to_string(id)) + "," + sql_text(o[1]) + "," + tabid + "," +
                     (index[2] == "pk" ? "'P'" : "'U'") + "," + sql_text(index[0]) + ")");
      }
    }
  }
  // Foreign keys, once every primary key is known.
  for (const auto &o : objects) {
    // SQLite gives one row for each column of a foreign key; DISTINCT over id and table leaves one
    // for each key.
    for (const auto &fk : rows_of(db, "SELECT DISTINCT id, \"table\" FROM pragma_foreign_key_list(" + sql_text(o[0]) + ")")) {
      auto primary = primary_constraint.find(upper(fk[1]));
      auto parent = tabid_of.find(upper(fk[1]));
      // A key whose parent table does not exist or has no primary key gets no rows, since
      // sysreferences must name the parent's constraint.
      if (primary == primary_constraint.end() || parent == tabid_of.end()) continue;
      int id = constraint_id++;
      exec(db, "INSERT INTO sysconstraints VALUES (" + std::to_string(id) + "," + sql_text("r" + std::to_string(id)) + "," +
                   sql_text(o[1]) + "," + o[2] + ",'R',NULL)");
      exec(db, "INSERT INTO sysreferences VALUES (" + std::to_string(id) + "," + std::to_string(primary->second) + "," +
                   parent->second + ",'R','R','N','N')");
    }
  }
}

bool create_database_file(const std::string &path, int flags) {
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a connection even when opening fails, and it must be closed as
    // well.
    sqlite3_close(db);
    return false;
  }
  // Must come before the inserts below, whose SQL calls esql_today().
  register_functions(db);
  bool ok = exec(db, kCatalogueSchema) == SQLITE_OK;
  ok = ok && exec(db, "INSERT INTO esql_flags VALUES (" + std::to_string(flags) + ")") == SQLITE_OK;
  // The catalogue describes itself, owned by informix, and holds the version row catalogue lists skip.
  int tabid = 1;
  // The ids 1 to 8 come from the order of kSystemTables and stay below 100, so refresh_catalogue
  // never deletes these rows.
  for (const char *table : kSystemTables) {
    std::string id = std::to_string(tabid++);
    auto columns = rows_of(db, std::string("SELECT cid, name, type FROM pragma_table_info('") + table + "')");
    exec(db, "INSERT INTO systables VALUES ('" + std::string(table) + "','informix'," + id + ",'T'," +
                 std::to_string(columns.size()) + ",0,0,esql_today(),1)");
    for (const auto &c : columns) {
      int type = 0, length = 0;
      type_of_declaration(c[2].c_str(), &type, &length);
      exec(db, "INSERT INTO syscolumns VALUES (" + sql_text(c[1]) + "," + id + "," +
                   std::to_string(std::atoi(c[0].c_str()) + 1) + "," + std::to_string(type) + "," + std::to_string(length) +
                   ")");
    }
  }
  exec(db, "INSERT INTO systables VALUES (' VERSION','informix',99,'T',0,0,0,esql_today(),1)");
  exec(db, "INSERT INTO sysusers VALUES (" + sql_text(current_user()) + ",'D',9,NULL)");
  sqlite3_close(db);
  return ok;
}

// ---- Statements ----

std::string first_words(const std::string &sql, int count) {
  std::string out;
  std::size_t i = 0;
  // Blanks and "(" are skipped before each word, and a word ends at the first character that is no
  // letter, digit or underscore. "insert into orders(id)" with a count of 3 gives "INSERT INTO
  // ORDERS"; fewer words come back when the text runs out or another character stands in the way.
  for (int w = 0; w < count; ++w) {
    while (i < sql.size() && (std::isspace(static_cast<unsigned char>(sql[i])) || sql[i] == '(')) ++i;
    std::size_t start = i;
    while (i < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[i])) || sql[i] == '_')) ++i;
    if (start == i) break;
    if (!out.empty()) out += ' ';
    out += upper(sql.substr(start, i - start));
  }
  return out;
}

// Decides by the leading words of the text as the caller wrote it, before any translation. The
// type picks the path later: BEGIN, COMMIT and ROLLBACK bypass SQLite's prepare, EXECUTE PROCEDURE
// is expanded first, and SQ_DDL makes the catalogue be rebuilt.
int statement_type(const std::string &text) {
  std::string two = first_words(text, 2);
  std::string one = first_words(text, 1);
  if (one == "SELECT") return SQ_SELECT;
  if (one == "INSERT") return SQ_INSERT;
  if (one == "UPDATE") return SQ_UPDATE;
  if (one == "DELETE") return SQ_DELETE;
  if (one == "BEGIN") return SQ_BEGWORK;
  if (one == "COMMIT") return SQ_COMMIT;
  if (one == "ROLLBACK") return SQ_ROLLBACK;
  if (two == "EXECUTE PROCEDURE") return SQ_EXECPROC;
  if (one == "CREATE" || one == "DROP" || one == "ALTER" || one == "RENAME") return SQ_DDL;
  return SQ_OTHER;
}

bool changes_schema(int type) { return type == SQ_DDL; }

// The table an INSERT writes, for its serial value.
std::string insert_table(const std::string &sql) {
  std::string words = first_words(sql, 3);
  // "INSERT INTO " is 12 characters, so the rest is the table. The name comes back in upper case,
  // which still finds the table because SQLite ignores case in names. If no plain word follows
  // INTO the result is empty, and step_statement then looks for no serial value.
  if (words.rfind("INSERT INTO ", 0) != 0) return std::string();
  return words.substr(12);
}

// EXECUTE PROCEDURE name(arguments): the registered body with the arguments in place of its '?'.
int procedure_sql(sqlite3 *db, const std::string &text, std::string *sql) {
  std::size_t at = upper(text).find("PROCEDURE");
  std::size_t i = at + 9;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  std::size_t start = i;
  while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_')) ++i;
  std::string name = text.substr(start, i - start);
  std::vector<std::string> arguments;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && text[i] == '(') {
    int depth = 0;
    std::string current;
    bool in_literal = false;
    // Splits at commas outside literals and inner parentheses: p(f(1,2), 'a,b') gives "f(1,2)" and
    // " 'a,b'". A doubled quote inside a literal flips in_literal twice, so the literal goes on.
    for (++i; i < text.size(); ++i) {
      char c = text[i];
      if (c == '\'') in_literal = !in_literal;
      if (!in_literal && c == '(') ++depth;
      // The test sees the depth before it is lowered. At depth 0 this is the parenthesis that
      // closes the argument list; deeper, it closes an inner one and is kept as part of the
      // argument.
      if (!in_literal && c == ')' && depth-- == 0) break;
      if (!in_literal && c == ',' && depth == 0) {
        arguments.push_back(current);
        current.clear();
        continue;
      }
      current += c;
    }
    // The last argument has no comma after it. An empty list, "()", gives no arguments, so it fits
    // a procedure registered with a count of 0.
    if (current.find_first_not_of(" \t\r\n") != std::string::npos || !arguments.empty()) arguments.push_back(current);
  }
  auto rows = rows_of(db, "SELECT numargs, body FROM esql_procedures WHERE procname = " + sql_text(name) + " COLLATE NOCASE");
  // An unknown name and a wrong number of arguments get the same answer, -674.
  if (rows.empty() || std::atoi(rows[0][0].c_str()) != static_cast<int>(arguments.size())) return finish(-674, name);
  std::string body = rows[0][1];
  std::string out;
  std::size_t next = 0;
  for (char c : body) {
    if (c == '?' && next < arguments.size()) {
      // The parentheses keep an argument together: "? * 2" with 1+1 becomes "(1+1) * 2", not "1+1
      // * 2". An argument that is itself "?" stays in the text as a marker for bind_variables to
      // fill.
      out += "(" + arguments[next++] + ")";
    } else {
      out += c;
    }
  }
  *sql = out;
  return 0;
}

// Whether every ORDER BY column of a SELECT is in its select list; else the missing column.
bool order_by_complete(sqlite3_stmt *stmt, const std::string &sql, std::string *missing) {
  // The statement's own ORDER BY and FROM: outside quotes and parentheses.
  std::string u = upper(sql);
  std::size_t order = std::string::npos, from = std::string::npos;
  int level = 0;
  for (std::size_t i = 0; i < u.size(); ++i) {
    char c = u[i];
    // Quoted text is jumped over, so an ORDER BY or a parenthesis inside it does not count. A
    // doubled quote reads as two quoted parts side by side, with the same effect.
    if (c == '\'' || c == '"') {
      std::size_t close = u.find(c, i + 1);
      if (close == std::string::npos) break;
      i = close;
      continue;
    }
    if (c == '(') ++level;
    if (c == ')') --level;
    if (level != 0) continue;
    // The last ORDER BY and the first FROM at the outer level count. Those of a subquery stand
    // inside parentheses and never get here.
    if (u.compare(i, 8, "ORDER BY") == 0) order = i;
    if (from == std::string::npos && u.compare(i, 6, " FROM ") == 0) from = i;
  }
  if (order == std::string::npos) return true;
  // A star before FROM ends the check with a yes, without looking at single columns.
  if (from != std::string::npos && u.substr(0, from).find('*') != std::string::npos) return true;
  // upper() keeps the length, so a position found in u also fits sql. 8 is the length of "ORDER
  // BY".
  std::string items = sql.substr(order + 8);
  std::size_t start = 0;
  int depth = 0;
  for (std::size_t i = 0; i <= items.size(); ++i) {
    // The loop runs one step past the end and makes up a comma there, so the last item is handled
    // like the others.
    char c = i < items.size() ? items[i] : ',';
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c != ',' || depth != 0) continue;
    std::string item = items.substr(start, i - start);
    start = i + 1;
    std::size_t a = item.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) continue;
    std::size_t b = a;
    while (b < item.size() && (std::isalnum(static_cast<unsigned char>(item[b])) || item[b] == '_' || item[b] == '.' ||
                               item[b] == '"')) {
      ++b;
    }
    std::string word = item.substr(a, b - a);
    // An item that gives a column's position, as in ORDER BY 2, or starts with another character,
    // as an expression may, is not checked.
    if (word.empty() || std::isdigit(static_cast<unsigned char>(word[0]))) continue;
    // Only the part after the last dot is compared: "o.name DESC" gives the word "o.name" and the
    // column "name". Quotes around it are then dropped.
    std::string column = word.substr(word.rfind('.') == std::string::npos ? 0 : word.rfind('.') + 1);
    if (!column.empty() && column.front() == '"') column = column.substr(1, column.size() - 2);
    bool found = false;
    for (int k = 0; k < sqlite3_column_count(stmt) && !found; ++k) {
      const char *label = sqlite3_column_name(stmt, k);
      const char *origin = sqlite3_column_origin_name(stmt, k);
      // Either the label, which may be an alias, or the name of the column behind it will do. With
      // "SELECT id AS n", both ORDER BY n and ORDER BY id pass.
      found = (label != nullptr && upper(label) == upper(column)) || (origin != nullptr && upper(origin) == upper(column));
    }
    if (!found) {
      *missing = column;
      return false;
    }
  }
  return true;
}

// Binds the descriptor's variables to the statement's markers, in order.
int bind_variables(sqlite3_stmt *stmt, struct sqlda *vars) {
  // SQLite refuses to bind to a statement that is still in progress, so it is reset first. This
  // also takes an open cursor back to the start of its rows.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  int markers = sqlite3_bind_parameter_count(stmt);
  int given = vars != nullptr ? vars->sqld : 0;
  // Too few variables is an error; more than there are markers is accepted and the rest ignored.
  // No descriptor at all counts as 0 variables, which is fine for a statement without markers.
  if (given < markers) return finish(-254);
  for (int i = 0; i < markers; ++i) {
    struct sqlvar_struct &v = vars->sqlvar[i];
    int index = i + 1;
    if ((v.sqlind != nullptr && *v.sqlind == -1) || v.sqldata == nullptr) {
      sqlite3_bind_null(stmt, index);
      continue;
    }
    switch (v.sqltype & SQLTYPE) {
      // Text goes in with its blanks: a VARCHAR keeps them, and a CHAR column's own trigger drops
      // the padding. A fixed-length value ends at its first zero byte, if any.
      case CCHARTYPE:
      case CSTRINGTYPE:
        // SQLITE_TRANSIENT makes SQLite copy the value. A cursor steps in later calls, when the
        // host program may have changed or released its variable.
        sqlite3_bind_text(stmt, index, v.sqldata, static_cast<int>(std::strlen(v.sqldata)), SQLITE_TRANSIENT);
        break;
      case CFIXCHARTYPE: {
        std::size_t length = strnlen(v.sqldata, static_cast<std::size_t>(v.sqllen > 0 ? v.sqllen : 0));
        sqlite3_bind_text(stmt, index, v.sqldata, static_cast<int>(length), SQLITE_TRANSIENT);
        break;
      }
      case CSHORTTYPE:
        sqlite3_bind_int(stmt, index, *reinterpret_cast<int16_t *>(v.sqldata));
        break;
      case CINTTYPE:
      case CLONGTYPE:
        sqlite3_bind_int(stmt, index, *reinterpret_cast<int32_t *>(v.sqldata));
        break;
      case CFLOATTYPE:
        sqlite3_bind_double(stmt, index, *reinterpret_cast<float *>(v.sqldata));
        break;
      case CDOUBLETYPE:
        sqlite3_bind_double(stmt, index, *reinterpret_cast<double *>(v.sqldata));
        break;
      case CDATETYPE: {
        int y, m, d;
        civil_from_date(*reinterpret_cast<int32_t *>(v.sqldata), &y, &m, &d);
        char text[16];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
        sqlite3_bind_text(stmt, index, text, -1, SQLITE_TRANSIENT);
        break;
      }
      case CDTIMETYPE: {
        std::string text = datetime_text(*reinterpret_cast<dtime_t *>(v.sqldata));
        sqlite3_bind_text(stmt, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        break;
      }
      // A locator has its own null indicator, apart from the variable's; either one makes the
      // value NULL.
      case CLOCATORTYPE: {
        loc_t *locator = reinterpret_cast<loc_t *>(v.sqldata);
        if (locator->loc_indicator == -1 || locator->loc_buffer == nullptr) {
          sqlite3_bind_null(stmt, index);
        } else if (locator->loc_type == SQLTEXT) {
          sqlite3_bind_text(stmt, index, locator->loc_buffer, locator->loc_size, SQLITE_TRANSIENT);
        } else {
          sqlite3_bind_blob(stmt, index, locator->loc_buffer, locator->loc_size, SQLITE_TRANSIENT);
        }
        break;
      }
      default:
        return finish(-9000, "unknown host type " + std::to_string(v.sqltype));
    }
  }
  return 0;
}

// The fields of a stored date or datetime as the column's own qualifier reads them (an
// expression's value by its shape: a year of four digits first, else a time of day, else a month
// and day), with value's qualifier the stored text's own. False for no such text.
bool read_datetime_cell(sqlite3_stmt *stmt, int column, dtime_t *value) {
  const char *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
  if (text == nullptr) return false;
  int type = 0, length = 0;
  type_of_declaration(sqlite3_column_decltype(stmt, column), &type, &length);
  // For a DATETIME column the low byte of the length holds the qualifier, and it tells how to read
  // the fields of the text.
  if ((type & SQLTYPE) == SQLDTIME) return datetime_read_as(text, length & 0xFF, value) == 0;
  // Only text with a date's or a time's separators reads as one; a number never does.
  return sqlite3_column_type(stmt, column) == SQLITE_TEXT && datetime_by_shape(text, value);
}

void set_indicator(struct sqlvar_struct &v, short value) {
  if (v.sqlind != nullptr) *v.sqlind = value;
}

// A stored value read as a number for a numeric host variable: 0, or -1213 for a text that is
// no number.
int numeric_value(sqlite3_stmt *stmt, int column, double *number) {
  if (sqlite3_column_type(stmt, column) != SQLITE_TEXT) {
    *number = sqlite3_column_double(stmt, column);
    return 0;
  }
  const char *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
  char *end = nullptr;
  *number = std::strtod(text, &end);
  while (end != nullptr && *end == ' ') ++end;
  // Trailing blanks are allowed and anything else after the number is not: "12  " reads as 12,
  // while "12a" and an empty text answer -1213.
  return end == text || end == nullptr || *end != '\0' ? -1213 : 0;
}

// One column of the current row into a descriptor variable: 0, or the conversion's error (a text
// that is no number, a value too large for the variable) rather than a wrong value.
int fetch_column(sqlite3_stmt *stmt, int column, struct sqlvar_struct &v) {
  // Read before any value is taken, because sqlite3_column_text and its kin may convert the value,
  // and its type is then no longer defined.
  int kind = sqlite3_column_type(stmt, column);
  bool is_null = kind == SQLITE_NULL;
  set_indicator(v, is_null ? -1 : 0);
  if (v.sqldata == nullptr) return 0;
  int host = v.sqltype & SQLTYPE;
  // Checked before anything is stored, so on an error the host variable keeps its old value.
  if (!is_null && (host == CSHORTTYPE || host == CINTTYPE || host == CLONGTYPE || host == CFLOATTYPE ||
                   host == CDOUBLETYPE)) {
    double number = 0;
    int error = numeric_value(stmt, column, &number);
    if (error != 0) return error;
    // The limits allow for the fraction that is cut when the value is stored: 32767.9 passes and
    // is stored as 32767, while 32768 answers -1214. The same holds for 4-byte integers below,
    // with -1215.
    if (host == CSHORTTYPE && (number >= 32768.0 || number <= -32769.0)) return -1214;
    if ((host == CINTTYPE || host == CLONGTYPE) && (number >= 2147483648.0 || number <= -2147483649.0)) return -1215;
  }
  switch (v.sqltype & SQLTYPE) {
    case CCHARTYPE:
    case CSTRINGTYPE:
    case CFIXCHARTYPE: {
      const char *text = is_null ? "" : reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
      std::size_t length = is_null ? 0 : static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
      // The engine writes a double with 15 digits: the shortest text that reads back as the same
      // double keeps every digit the value has.
      char digits[32];
      if (kind == SQLITE_FLOAT) {
        double value = sqlite3_column_double(stmt, column);
        int type = 0, declared_length = 0;
        type_of_declaration(sqlite3_column_decltype(stmt, column), &type, &declared_length);
        // A SMALLFLOAT holds a float, whose 15 digits always read back as that float (9 suffice);
        // a double needs up to 17.
        if ((type & SQLTYPE) == SQLSMFLOAT) {
          std::snprintf(digits, sizeof digits, "%.15g", static_cast<double>(static_cast<float>(value)));
        } else {
          // Takes the first precision that reads back as the same double: 0.1 needs only 15
          // digits, while the sum of 0.1 and 0.2 needs 17 and comes out as 0.30000000000000004.
          for (int precision = 15; precision <= 17; ++precision) {
            std::snprintf(digits, sizeof digits, "%.*g", precision, value);
            if (std::strtod(digits, nullptr) == value) break;
          }
        }
        // A whole number keeps the engine's ".0", as every REAL read as text has always had.
        if (std::strpbrk(digits, ".eEni") == nullptr) std::strcat(digits, ".0");
        text = digits;
        length = std::strlen(digits);
      }
      bool fixed = (v.sqltype & SQLTYPE) == CFIXCHARTYPE;
      // Other types than the fixed one keep a byte for the terminator: with sqllen 11 there is
      // room for 10 characters, while a fixed variable of 11 takes 11 and is filled up with
      // blanks.
      std::size_t room = v.sqllen > 0 ? static_cast<std::size_t>(v.sqllen) - (fixed ? 0 : 1) : 0;
      // Text comes as stored: a CHAR with its padding, a VARCHAR or a literal with its blanks.
      std::size_t n = length < room ? length : room;
      std::memcpy(v.sqldata, text, n);
      if (fixed) {
        std::memset(v.sqldata + n, ' ', room - n);
      } else if (v.sqllen > 0) {
        v.sqldata[n] = '\0';
      }
      // A cut value is reported through the indicator, which gets the full length: 12 when 12
      // characters went into room for 10. The indicator is a short, so the length is capped at
      // 32767.
      if (!is_null && n < length) set_indicator(v, static_cast<short>(length > 32767 ? 32767 : length));
      break;
    }
    case CSHORTTYPE:
      *reinterpret_cast<int16_t *>(v.sqldata) = static_cast<int16_t>(is_null ? 0 : sqlite3_column_int(stmt, column));
      break;
    case CINTTYPE:
    case CLONGTYPE:
      *reinterpret_cast<int32_t *>(v.sqldata) = is_null ? 0 : static_cast<int32_t>(sqlite3_column_int64(stmt, column));
      break;
    case CFLOATTYPE:
      *reinterpret_cast<float *>(v.sqldata) = is_null ? 0.0f : static_cast<float>(sqlite3_column_double(stmt, column));
      break;
    case CDOUBLETYPE:
      *reinterpret_cast<double *>(v.sqldata) = is_null ? 0.0 : sqlite3_column_double(stmt, column);
      break;
    // The text is first brought to YEAR TO DAY. NULL and a text that is no date both store 0,
    // which is also the valid day 1899-12-31, so only the indicator tells a NULL apart.
    case CDATETYPE: {
      dtime_t value{};
      int32_t days = 0;
      if (!is_null && read_datetime_cell(stmt, column, &value)) {
        value = datetime_extend(value, TU_DTENCODE(TU_YEAR, TU_DAY));
        if (valid_civil(value.year, value.month, value.day)) days = date_from_civil(value.year, value.month, value.day);
      }
      *reinterpret_cast<int32_t *>(v.sqldata) = days;
      break;
    }
    case CDTIMETYPE: {
      // The stored value moved into the variable's qualifier, as the server extends it.
      dtime_t *out = reinterpret_cast<dtime_t *>(v.sqldata);
      // The variable's qualifier is input as well as output: the caller sets the wanted one before
      // the fetch, and 0 stands for YEAR TO FRACTION(5). It is put back after the value is built,
      // also for NULL, so the next row is read the same way.
      short qualifier = out->dt_qual != 0 ? out->dt_qual : TU_DTENCODE(TU_YEAR, TU_FRAC(5));
      dtime_t value{};
      if (!is_null && read_datetime_cell(stmt, column, &value)) {
        value = datetime_extend(value, qualifier);
      } else {
        value = dtime_t{};
      }
      value.dt_qual = qualifier;
      *out = value;
      break;
    }
    case CLOCATORTYPE: {
      loc_t *locator = reinterpret_cast<loc_t *>(v.sqldata);
      locator->loc_indicator = is_null ? -1 : 0;
      if (is_null) {
        locator->loc_size = 0;
        break;
      }
      const void *bytes = kind == SQLITE_BLOB ? sqlite3_column_blob(stmt, column) : sqlite3_column_text(stmt, column);
      // Asked after the value itself, because sqlite3_column_text may convert it, and the size
      // must be that of the converted bytes.
      int size = sqlite3_column_bytes(stmt, column);
      // A negative size asks for a buffer to be allocated. It comes from malloc and belongs to the
      // host program from then on. loc_bufsize then holds its size, so the next fetch uses the
      // same buffer unless the host makes the size negative again. The extra byte makes an empty
      // value get a buffer too.
      if (locator->loc_bufsize < 0) {
        locator->loc_buffer = static_cast<char *>(std::malloc(static_cast<std::size_t>(size) + 1));
        if (locator->loc_buffer != nullptr) std::memcpy(locator->loc_buffer, bytes, static_cast<std::size_t>(size));
        locator->loc_size = locator->loc_buffer != nullptr ? size : 0;
        locator->loc_bufsize = size;
      } else {
        // With a buffer of the host's own, a longer value is cut to it, and loc_size tells how
        // many bytes were copied.
        int n = size < locator->loc_bufsize ? size : locator->loc_bufsize;
        if (locator->loc_buffer != nullptr && n > 0) std::memcpy(locator->loc_buffer, bytes, static_cast<std::size_t>(n));
        locator->loc_size = n;
      }
      break;
    }
    default:
      break;
  }
  return 0;
}

// Whether a transaction is open, read from the engine itself: a failed COMMIT may leave it open
// (another connection holds the file) or may have ended it (the engine rolled back), and the
// answers to BEGIN, COMMIT and ROLLBACK WORK must follow what the file holds.
bool in_transaction() {
  State &s = state();
  // SQLite leaves autocommit mode at BEGIN and returns to it when the transaction ends, so 0 means
  // that one is open.
  return s.db != nullptr && sqlite3_get_autocommit(s.db) == 0;
}

// Under ANSI rules every statement runs inside a transaction that COMMIT or ROLLBACK WORK ends.
void ansi_begin() {
  State &s = state();
  // Called just before a statement runs or a cursor opens. When a transaction is open already,
  // nothing happens, so the following statements join it.
  if ((s.flags & ESQL_ANSI) != 0 && !in_transaction()) exec(s.db, "BEGIN");
}

// Runs a statement to its end and resets it, so it can be executed again. Rows it yields are
// thrown away; to see them, the caller needs a cursor.
int step_statement(Statement &st) {
  State &s = state();
  int result;
  while ((result = sqlite3_step(st.stmt)) == SQLITE_ROW) {
  }
  if (result != SQLITE_DONE) {
    int code = sqlite_error(s.db, result);
    sqlite3_reset(st.stmt);
    return code;
  }
  sqlca.sqlerrd[2] = sqlite3_changes(s.db);
  sqlca.sqlerrd[5] = static_cast<int32_t>(sqlite3_last_insert_rowid(s.db));
  // The AFTER INSERT trigger may have set the number once the row was stored, so it is read back
  // through the rowid and not taken from the input. An insert of 0 into a table whose highest
  // number is 7 puts 8 in sqlerrd[1].
  if (st.type == SQ_INSERT && !st.insert_table.empty()) {
    for (const auto &c : rows_of(s.db, "SELECT name FROM pragma_table_info(" + sql_text(st.insert_table) +
                                           ") WHERE upper(type) = 'SERIAL'")) {
      auto value = rows_of(s.db, "SELECT \"" + c[0] + "\" FROM \"" + st.insert_table + "\" WHERE rowid = " +
                                     std::to_string(sqlite3_last_insert_rowid(s.db)));
      if (!value.empty()) sqlca.sqlerrd[1] = std::atoi(value[0][0].c_str());
    }
  }
  sqlite3_reset(st.stmt);
  return 0;
}

// A SERIAL column takes the next number when it is given 0 or nothing.
void add_serial_triggers(sqlite3 *db) {
  for (const auto &o : rows_of(db, "SELECT name FROM sqlite_master WHERE type = 'table'")) {
    if (is_internal(o[0])) continue;
    for (const auto &c : rows_of(db, "SELECT name FROM pragma_table_info(" + sql_text(o[0]) + ") WHERE upper(type) = 'SERIAL'")) {
      std::string t = "\"" + o[0] + "\"", col = "\"" + c[0] + "\"";
      // IF NOT EXISTS lets this run after each schema change. The row must be stored before it can
      // be updated, hence AFTER INSERT. The new row holds 0 or NULL and so does not raise the
      // maximum: the first row gets 1, and after 7 comes 8.
      exec(db, "CREATE TRIGGER IF NOT EXISTS \"esql_serial_" + o[0] + "_" + c[0] + "\" AFTER INSERT ON " + t +
                   " FOR EACH ROW WHEN NEW." + col + " IS NULL OR NEW." + col + " = 0 BEGIN UPDATE " + t + " SET " + col +
                   " = (SELECT IFNULL(MAX(" + col + "), 0) + 1 FROM " + t + ") WHERE rowid = NEW.rowid; END");
    }
  }
}

// Makes the check triggers again when the schema changed, here or in another process.
void refresh_checks(sqlite3 *db) {
  State &s = state();
  // SQLite raises this number with each schema change, whichever connection makes it, so one read
  // tells whether the triggers are still current. If it cannot be read, they are made again.
  auto version = rows_of(db, "PRAGMA main.schema_version");
  std::string now = version.empty() || version[0].empty() ? std::string() : version[0][0];
  if (!now.empty() && now == s.checked_schema) return;
  add_check_triggers(db, is_internal);
  s.checked_schema = now;
}

// The owners the catalogue knows, upper case: an unquoted "owner." before a name is theirs. Read
// once after each change of the schema, not at every PREPARE.
const std::set<std::string> &known_owners(sqlite3 *db) {
  State &s = state();
  // refresh_catalogue and close_current clear this flag; the next PREPARE or EXECUTE IMMEDIATE
  // then reads the owners again.
  if (!s.owners_loaded) {
    s.owners.clear();
    for (const auto &row : rows_of(db, "SELECT DISTINCT upper(owner) FROM esql_objects")) s.owners.insert(row[0]);
    s.owners_loaded = true;
  }
  return s.owners;
}

int need_database() {
  if (state().db == nullptr) return finish(-349);
  return 0;
}

void close_current() {
  State &s = state();
  // SQLite does not close a connection that still has unfinalized statements, so these go first.
  // Cursors only hold names and need no more than clearing.
  for (auto &entry : s.statements) sqlite3_finalize(entry.second.stmt);
  s.statements.clear();
  s.cursors.clear();
  if (s.db != nullptr) {
    // Work that was not committed is given up when the database closes.
    if (in_transaction()) exec(s.db, "ROLLBACK");
    sqlite3_close(s.db);
  }
  s.db = nullptr;
  s.flags = 0;
  s.owners_loaded = false;
  // Another file may have the same schema version, so the old number must not be compared with it.
  s.checked_schema.clear();
}

}  // namespace
}  // namespace esql

using esql::finish;
using esql::record;
using esql::state;

// The cursor of that name and its statement's SQLite statement, or an error answered (-404).
esql::Cursor *find_cursor(const std::string &name, sqlite3_stmt **stmt) {
  esql::State &s = state();
  auto found = s.cursors.find(name);
  // Two lookups, cursor and then statement, either of which can fail with -404. The pointer
  // returned leads into State's map, so it holds only until the cursor is freed or the database
  // closed.
  if (found == s.cursors.end()) {
    finish(-404, name);
    return nullptr;
  }
  auto st = s.statements.find(found->second.statement);
  if (st == s.statements.end() || st->second.stmt == nullptr) {
    finish(-404, name);
    return nullptr;
  }
  *stmt = st->second.stmt;
  return &found->second;
}

extern "C" {

int esql_database(const char *name) {
  // The pattern of the entry points: record() clears sqlca, logs the call and may answer an
  // injected fault; then come the checks, then the work, and finish() sets the answer.
  if (record("DATABASE", std::string("DATABASE ") + (name != nullptr ? name : ""))) return sqlca.sqlcode;
  if (!esql::valid_name(name)) return finish(-354, name != nullptr ? name : "");
  std::string path = esql::database_folder() + "/" + name + ".db";
  sqlite3 *db = nullptr;
  // One thread uses the connection, so SQLite's own locking around each call is left out.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return finish(-329, name);
  }
  // Opening alone does not show whether the file is one of these databases; reading its flags
  // does. The current database is closed only after this, so a failed DATABASE leaves it open with
  // its statements and cursors.
  auto flags = esql::rows_of(db, "SELECT flags FROM esql_flags");
  if (flags.empty()) {
    sqlite3_close(db);
    return finish(-329, name);
  }
  esql::close_current();
  esql::State &s = state();
  s.db = db;
  s.name = name;
  s.flags = std::atoi(flags[0][0].c_str());
  // ANSI mode implies logging, so BEGIN, COMMIT and ROLLBACK WORK are allowed there as well.
  if (s.flags & ESQL_ANSI) s.flags |= ESQL_LOGGING;
  esql::register_functions(db);
  sqlca.sqlwarn.sqlwarn1 = (s.flags & ESQL_LOGGING) ? 'W' : ' ';
  sqlca.sqlwarn.sqlwarn2 = (s.flags & ESQL_ANSI) ? 'W' : ' ';
  sqlca.sqlwarn.sqlwarn3 = (s.flags & ESQL_ONLINE) ? 'W' : ' ';
  // sqlwarn0 sums up the others: it is 'W' as soon as one of the three modes is on.
  sqlca.sqlwarn.sqlwarn0 = (s.flags & (ESQL_LOGGING | ESQL_ANSI | ESQL_ONLINE)) ? 'W' : ' ';
  return finish(0);
}

int esql_close_database(void) {
  if (record("CLOSE DATABASE", "CLOSE DATABASE")) return sqlca.sqlcode;
  if (esql::need_database() != 0) return sqlca.sqlcode;
  esql::close_current();
  return finish(0);
}

int esql_begin_work(void) {
  if (record("BEGIN WORK", "BEGIN WORK")) return sqlca.sqlcode;
  if (esql::need_database() != 0) return sqlca.sqlcode;
  esql::State &s = state();
  if (!(s.flags & ESQL_LOGGING)) return finish(-256);
  // In an ANSI database the first statement has already opened a transaction, so a BEGIN WORK
  // after it gets this answer too.
  if (esql::in_transaction()) return finish(-535);
  if (esql::exec(s.db, "BEGIN") != SQLITE_OK) return esql::sqlite_error(s.db, SQLITE_ERROR);
  return finish(0);
}

static int end_work(const char *statement, const char *sql) {
  if (record(statement, statement)) return sqlca.sqlcode;
  if (esql::need_database() != 0) return sqlca.sqlcode;
  esql::State &s = state();
  if (!(s.flags & ESQL_LOGGING)) return finish(-256);
  // With no transaction open, ANSI mode answers 0, since its transactions begin on their own with
  // the next statement. Elsewhere it is an error, -255.
  if (!esql::in_transaction()) return (s.flags & ESQL_ANSI) ? finish(0) : finish(-255);
  // A COMMIT the engine cannot finish (another connection holds the file) leaves the work
  // pending, so a later COMMIT WORK may still store it; BEGIN WORK answers -535 meanwhile.
  if (esql::exec(s.db, sql) != SQLITE_OK) return esql::sqlite_error(s.db, SQLITE_ERROR);
  return finish(0);
}

int esql_commit_work(void) { return end_work("COMMIT WORK", "COMMIT"); }
int esql_rollback_work(void) { return end_work("ROLLBACK WORK", "ROLLBACK"); }

int esql_prepare(const char *statement, const char *text) {
  std::string name = statement != nullptr ? statement : "";
  std::string body = text != nullptr ? text : "";
  if (record("PREPARE", "PREPARE " + name + " FROM " + body)) return sqlca.sqlcode;
  if (esql::need_database() != 0) return sqlca.sqlcode;
  esql::State &s = state();
  auto old = s.statements.find(name);
  // The old statement goes before the new text is checked, so after a failed PREPARE the name is
  // unknown and does not still run the old text.
  if (old != s.statements.end()) {
    sqlite3_finalize(old->second.stmt);
    s.statements.erase(old);
  }
  esql::Statement st;
  st.text = body;
  st.type = esql::statement_type(body);
  std::string informix_sql = body;
  if (st.type == SQ_EXECPROC) {
    // The procedure's body replaces the call before the translation, so both the body and the
    // arguments may use the server's SQL.
    if (esql::procedure_sql(s.db, body, &informix_sql) != 0) return sqlca.sqlcode;
  }
  // Kept without a SQLite statement: esql_execute sees the type and calls the matching entry
  // point, so the logging mode and open transactions are checked when it runs.
  if (st.type == SQ_BEGWORK || st.type == SQ_COMMIT || st.type == SQ_ROLLBACK) {
    s.statements[name] = st;
    return finish(0);
  }
  esql::refresh_checks(s.db);
  int code = 0;
  std::string argument;
  if (!esql::to_sqlite(informix_sql, &st.sql, &code, &argument, esql::known_owners(s.db))) return finish(code, argument);
  const char *tail = nullptr;
  int result = sqlite3_prepare_v2(s.db, st.sql.c_str(), -1, &st.stmt, &tail);
  if (result != SQLITE_OK) return esql::sqlite_error(s.db, result);
  // A second statement in the text would be ignored, not run: refuse it.
  if (tail != nullptr && std::string(tail).find_first_not_of(" \t\r\n;") != std::string::npos) {
    sqlite3_finalize(st.stmt);
    return finish(-201);
  }
  // Text that is empty or holds nothing but comments compiles without an error to no statement at
  // all.
  if (st.stmt == nullptr) return finish(-201);
  std::string missing;
  if (st.type == SQ_SELECT && !esql::order_by_complete(st.stmt, st.sql, &missing)) {
    sqlite3_finalize(st.stmt);
    return finish(-309, missing);
  }
  st.insert_table = esql::insert_table(st.sql);
  // From here the map owns the SQLite statement; on each error path above it is finalized or was
  // never made.
  s.statements[name] = st;
  return finish(0);
}

int esql_describe(const char *statement, struct sqlda **result) {
  std::string name = statement != nullptr ? statement : "";
  if (result != nullptr) *result = nullptr;
  if (record("DESCRIBE", "DESCRIBE " + name)) return sqlca.sqlcode;
  esql::State &s = state();
  auto found = s.statements.find(name);
  if (found == s.statements.end()) return finish(-404, name);
  esql::Statement &st = found->second;
  int columns = st.stmt != nullptr ? sqlite3_column_count(st.stmt) : 0;
  // Other kinds of statement get a descriptor with sqld 0, not a null one.
  if (st.type != SQ_SELECT && st.type != SQ_EXECPROC) columns = 0;
  std::vector<std::string> names;
  std::vector<int> types, lengths;
  for (int i = 0; i < columns; ++i) {
    // The origin is the table column behind a result column, and is null for an expression. A real
    // column takes its type and its not-null mark from the table; an expression starts as a
    // VARCHAR of 255.
    const char *origin = sqlite3_column_origin_name(st.stmt, i);
    const char *label = sqlite3_column_name(st.stmt, i);
    std::string column_name = label != nullptr ? label : "";
    int type = SQLVCHAR, length = 255;
    if (origin != nullptr) {
      esql::type_of_declaration(sqlite3_column_decltype(st.stmt, i), &type, &length);
      const char *declared = nullptr, *collation = nullptr;
      int not_null = 0, primary = 0, autoincrement = 0;
      if (sqlite3_table_column_metadata(s.db, sqlite3_column_database_name(st.stmt, i), sqlite3_column_table_name(st.stmt, i),
                                        origin, &declared, &collation, &not_null, &primary, &autoincrement) == SQLITE_OK &&
          (not_null || primary)) {
        type |= SQLNONULL;
      }
    } else {
      // Without an alias, SQLite labels an expression with its own text. A label made only of
      // letters, digits and underscores is taken as a name and kept; others become "(expression)",
      // or "(count(*))" for a count.
      bool is_alias = !column_name.empty() &&
                      column_name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") ==
                          std::string::npos;
      std::string compact;
      for (char c : column_name) {
        if (!std::isspace(static_cast<unsigned char>(c))) compact += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      if (compact.rfind("count(", 0) == 0) {
        type = SQLDECIMAL;
        // A DECIMAL's length holds the precision in the high byte and the scale in the low one: 15
        // digits with none after the point give 3840.
        length = (15 << 8) | 0;
        if (!is_alias) column_name = "(count(*))";
      } else if (!is_alias) {
        column_name = "(expression)";
      }
    }
    names.push_back(column_name);
    types.push_back(type);
    lengths.push_back(length);
  }
  // The descriptor and its variables (names after them) in two blocks, as the driver frees them.
  struct sqlda *d = static_cast<struct sqlda *>(std::calloc(1, sizeof(struct sqlda)));
  std::size_t names_size = 0;
  for (const std::string &n : names) names_size += n.size() + 1;
  // Holds the variables first and then the names: for "id" and "name", two structures and 8 bytes
  // of text. The extra byte avoids asking for 0 bytes when there are no columns. calloc leaves
  // each sqldata and sqlind null until the caller sets them.
  char *block = static_cast<char *>(std::calloc(1, sizeof(struct sqlvar_struct) * static_cast<std::size_t>(columns) + names_size + 1));
  if (d == nullptr || block == nullptr) {
    std::free(d);
    std::free(block);
    return finish(-208);
  }
  d->sqld = static_cast<short>(columns);
  d->sqlvar = reinterpret_cast<struct sqlvar_struct *>(block);
  char *name_area = block + sizeof(struct sqlvar_struct) * static_cast<std::size_t>(columns);
  for (int i = 0; i < columns; ++i) {
    struct sqlvar_struct &v = d->sqlvar[i];
    v.sqltype = static_cast<short>(types[static_cast<std::size_t>(i)]);
    v.sqllen = lengths[static_cast<std::size_t>(i)];
    std::memcpy(name_area, names[static_cast<std::size_t>(i)].c_str(), names[static_cast<std::size_t>(i)].size() + 1);
    v.sqlname = name_area;
    name_area += names[static_cast<std::size_t>(i)].size() + 1;
  }
  if (result != nullptr) {
    *result = d;
  } else {
    std::free(block);
    std::free(d);
  }
  // The statement's type goes into sqlcode, so after DESCRIBE the code tells what kind of
  // statement it is; errors such as -404 arrive in the same field.
  return finish(st.type);
}

int esql_execute(const char *statement, struct sqlda *using_vars) {
  std::string name = statement != nullptr ? statement : "";
  if (record("EXECUTE", "EXECUTE " + name)) return sqlca.sqlcode;
  esql::State &s = state();
  auto found = s.statements.find(name);
  if (found == s.statements.end()) return finish(-404, name);
  esql::Statement &st = found->second;
  // These entry points call record() themselves, so the log gets two lines, "EXECUTE name" and
  // "BEGIN WORK", and a fault set for BEGIN WORK applies here as well.
  if (st.type == SQ_BEGWORK) return esql_begin_work();
  if (st.type == SQ_COMMIT) return esql_commit_work();
  if (st.type == SQ_ROLLBACK) return esql_rollback_work();
  if (st.stmt == nullptr) return finish(-410, name);
  if (esql::bind_variables(st.stmt, using_vars) != 0) return sqlca.sqlcode;
  esql::ansi_begin();
  int code = esql::step_statement(st);
  if (code != 0) return code;
  // The order counts: the serial triggers change the schema version, so refresh_checks comes last
  // and notes the final one. Were it first, the next PREPARE would find another version and make
  // the check triggers again.
  if (esql::changes_schema(st.type)) {
    esql::add_serial_triggers(s.db);
    esql::refresh_catalogue(s.db);
    esql::refresh_checks(s.db);
  }
  return finish(0);
}

int esql_declare(const char *cursor, const char *statement) {
  std::string cursor_name = cursor != nullptr ? cursor : "";
  std::string name = statement != nullptr ? statement : "";
  if (record("DECLARE", "DECLARE " + cursor_name + " CURSOR FOR " + name)) return sqlca.sqlcode;
  esql::State &s = state();
  auto found = s.statements.find(name);
  // A prepared BEGIN, COMMIT or ROLLBACK has no SQLite statement, so no cursor can be declared for
  // it.
  if (found == s.statements.end() || found->second.stmt == nullptr) return finish(-404, name);
  esql::Cursor c;
  c.statement = name;
  // Declaring a name again replaces the old cursor, and the new one starts out closed.
  s.cursors[cursor_name] = c;
  return finish(0);
}

int esql_open(const char *cursor, struct sqlda *using_vars) {
  std::string name = cursor != nullptr ? cursor : "";
  if (record("OPEN", "OPEN " + name)) return sqlca.sqlcode;
  sqlite3_stmt *stmt = nullptr;
  esql::Cursor *c = find_cursor(name, &stmt);
  if (c == nullptr) return sqlca.sqlcode;
  // Binding also resets the statement, so opening a cursor that is already open starts again at
  // the first row. No row is computed yet: errors in running the query show at the first FETCH.
  if (esql::bind_variables(stmt, using_vars) != 0) return sqlca.sqlcode;
  esql::ansi_begin();
  c->open = true;
  return finish(0);
}

int esql_fetch(const char *cursor, struct sqlda *into) {
  std::string name = cursor != nullptr ? cursor : "";
  if (record("FETCH", "FETCH " + name)) return sqlca.sqlcode;
  sqlite3_stmt *stmt = nullptr;
  esql::Cursor *c = find_cursor(name, &stmt);
  if (c == nullptr) return sqlca.sqlcode;
  if (!c->open) return finish(-400, name);
  int result = sqlite3_step(stmt);
  if (result == SQLITE_DONE) return finish(100);
  if (result != SQLITE_ROW) return esql::sqlite_error(state().db, result);
  int columns = sqlite3_column_count(stmt);
  // Stops at the shorter of the descriptor and the row, so surplus variables keep their values and
  // surplus columns are ignored. A null descriptor just moves on by one row.
  for (int i = 0; into != nullptr && i < into->sqld && i < columns; ++i) {
    int error = esql::fetch_column(stmt, i, into->sqlvar[i]);
    // The row counts as read, and variables before this column are already filled. The column's
    // name goes into sqlerrm.
    if (error != 0) return finish(error, sqlite3_column_name(stmt, i));
  }
  sqlca.sqlerrd[2] = 1;
  return finish(0);
}

int esql_close(const char *cursor) {
  std::string name = cursor != nullptr ? cursor : "";
  if (record("CLOSE", "CLOSE " + name)) return sqlca.sqlcode;
  sqlite3_stmt *stmt = nullptr;
  esql::Cursor *c = find_cursor(name, &stmt);
  if (c == nullptr) return sqlca.sqlcode;
  // The reset ends the query, so its hold on the file can be released. The declaration stays, and
  // the cursor can be opened again without another DECLARE.
  sqlite3_reset(stmt);
  c->open = false;
  return finish(0);
}

int esql_free(const char *name_text) {
  std::string name = name_text != nullptr ? name_text : "";
  if (record("FREE", "FREE " + name)) return sqlca.sqlcode;
  esql::State &s = state();
  // Cursors and statements are separate maps, and cursors are looked up first: when both have the
  // name, one FREE removes the cursor and a second the statement. Cursors of a freed statement
  // stay, but answer -404.
  auto cursor = s.cursors.find(name);
  if (cursor != s.cursors.end()) {
    s.cursors.erase(cursor);
    return finish(0);
  }
  auto found = s.statements.find(name);
  if (found == s.statements.end()) return finish(-404, name);
  sqlite3_finalize(found->second.stmt);
  s.statements.erase(found);
  return finish(0);
}

int esql_execute_immediate(const char *text) {
  std::string body = text != nullptr ? text : "";
  if (record("EXECUTE IMMEDIATE", "EXECUTE IMMEDIATE " + body)) return sqlca.sqlcode;
  if (esql::need_database() != 0) return sqlca.sqlcode;
  int type = esql::statement_type(body);
  if (type == SQ_BEGWORK) return esql_begin_work();
  if (type == SQ_COMMIT) return esql_commit_work();
  if (type == SQ_ROLLBACK) return esql_rollback_work();
  esql::State &s = state();
  // Follows the same steps as PREPARE and EXECUTE, but the statement lives only in this call and
  // must be finalized on each way out.
  esql::Statement st;
  st.type = type;
  std::string informix_sql = body;
  if (type == SQ_EXECPROC && esql::procedure_sql(s.db, body, &informix_sql) != 0) return sqlca.sqlcode;
  int code = 0;
  std::string argument;
  esql::refresh_checks(s.db);
  if (!esql::to_sqlite(informix_sql, &st.sql, &code, &argument, esql::known_owners(s.db))) return finish(code, argument);
  const char *tail = nullptr;
  int result = sqlite3_prepare_v2(s.db, st.sql.c_str(), -1, &st.stmt, &tail);
  if (result != SQLITE_OK) return esql::sqlite_error(s.db, result);
  if (st.stmt == nullptr ||
      (tail != nullptr && std::string(tail).find_first_not_of(" \t\r\n;") != std::string::npos)) {
    sqlite3_finalize(st.stmt);
    return finish(-201);
  }
  // There is no descriptor to take values from, so a text with "?" markers is refused instead of
  // running with NULLs.
  if (sqlite3_bind_parameter_count(st.stmt) > 0) {
    sqlite3_finalize(st.stmt);
    return finish(-254);
  }
  st.insert_table = esql::insert_table(st.sql);
  esql::ansi_begin();
  code = esql::step_statement(st);
  // The answer is already in sqlca, so the statement can go before its code is checked, which
  // covers success and failure alike.
  sqlite3_finalize(st.stmt);
  if (code != 0) return code;
  if (esql::changes_schema(type)) {
    esql::add_serial_triggers(s.db);
    esql::refresh_catalogue(s.db);
    esql::refresh_checks(s.db);
  }
  return finish(0);
}

int sqlbreak(void) {
  // Only a flag, so a signal handler may call it; the running statement sees it within a thousand
  // steps of SQLite's machine and ends with -213.
  esql::interrupt_requested = 1;
  return 0;
}

int sqlexit(void) {
  // Uncommitted work is rolled back. The call does not go through record(), so it is not logged
  // and cannot be given a fault.
  esql::close_current();
  return 0;
}

// ---- Fixture ----

int esql_fixture_create_database(const char *name, int flags) {
  if (!esql::valid_name(name)) {
    std::fprintf(stderr, "esql: refused database name\n");
    return -1;
  }
  std::string path = esql::database_folder() + "/" + name + ".db";
  // create_database_file would open a file that is already there and run its schema in it, so the
  // test comes first. The fixture functions report through their result and stderr and leave sqlca
  // alone.
  if (access(path.c_str(), F_OK) == 0) {
    std::fprintf(stderr, "esql: %s exists already\n", path.c_str());
    return -1;
  }
  if (!esql::create_database_file(path, flags)) {
    std::fprintf(stderr, "esql: cannot create %s\n", path.c_str());
    return -1;
  }
  return 0;
}

int esql_fixture_register_procedure(const char *database, const char *name, int argument_count, const char *body) {
  if (!esql::valid_name(database) || !esql::valid_name(name) || body == nullptr) return -1;
  std::string path = esql::database_folder() + "/" + database + ".db";
  sqlite3 *db = nullptr;
  // Uses a connection of its own, so the database need not be open, and may be. procedure_sql
  // reads the table at each PREPARE, so a new body is found without reopening.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return -1;
  }
  std::string n = esql::sql_text(name);
  // Replaces a procedure of the same name. The body is stored as given and not compiled, so a
  // mistake in it shows only when it is prepared.
  bool ok = esql::exec(db, "INSERT OR REPLACE INTO esql_procedures VALUES (" + n + "," + std::to_string(argument_count) + "," +
                               esql::sql_text(body) + ")") == SQLITE_OK;
  ok = ok && esql::exec(db, "DELETE FROM sysprocedures WHERE procname = " + n) == SQLITE_OK;
  ok = ok && esql::exec(db, "INSERT INTO sysprocedures VALUES (" + n + "," + esql::sql_text(esql::current_user()) +
                                ", (SELECT IFNULL(MAX(procid), 0) + 1 FROM sysprocedures), 'O', 0, 0, 0, 0, " +
                                std::to_string(argument_count) + ")") == SQLITE_OK;
  sqlite3_close(db);
  return ok ? 0 : -1;
}

int esql_fixture_call_count(void) { return static_cast<int>(state().calls.size()); }

const char *esql_fixture_call(int index) {
  const auto &calls = state().calls;
  if (index < 0 || index >= static_cast<int>(calls.size())) return nullptr;
  // The pointer leads into the list and holds only until the next logged call or a clear. Index 0
  // is the oldest call still kept, so numbers shift when record() drops old ones.
  return calls[static_cast<std::size_t>(index)].c_str();
}

void esql_fixture_clear_calls(void) { state().calls.clear(); }

void esql_fixture_fault(const char *statement, int code) {
  // The environment is read first; otherwise the first statement would read it later and could
  // overwrite the fault set here.
  esql::load_faults();
  if (statement != nullptr) state().faults[esql::upper(statement)] = code;
}

void esql_fixture_message_file_missing(int missing) { esql::set_message_file_missing(missing != 0); }

}  // extern "C"
