// Inside the Oracle client stand-in: logons, cursors, the SQL rewriting and the dictionary.
#ifndef PLATFORM_OCI_OCI_INTERNAL_H
#define PLATFORM_OCI_OCI_INTERNAL_H

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/oci/oci.h"

namespace oci {

// Oracle error numbers the stand-in answers.
enum Error : int {
  kUniqueViolated = 1,
  kResourceBusy = 54,
  kInvalidSql = 900,
  kInvalidTableName = 903,
  kInvalidIdentifier = 904,
  kInvalidCharacter = 911,
  kNotProperlyEnded = 933,
  kInconsistentTypes = 932,
  kNoSuchTable = 942,
  kNameUsed = 955,
  kInvalidCursor = 1001,
  kFetchOutOfSequence = 1002,
  kNoStatement = 1003,
  kVariableNotInList = 1007,
  kNotAllBound = 1008,
  kNotLoggedOn = 1012,
  kLogonDenied = 1017,
  kNotAvailable = 1034,
  kBadVariable = 1036,
  kCannotInsertNull = 1400,
  kNullFetched = 1405,
  kTruncated = 1406,
  kColumnExists = 1430,
  kIntegerOverflow = 1455,
  kNumericOverflow = 1426,
  kInvalidNumber = 1722,
  kBadDate = 1858,
  kDateFormatEnds = 1830,
  kBadYear = 1841,
  kBadMonth = 1843,
  kBadDay = 1847,
  kBadHour = 1850,
  kBadMinute = 1851,
  kBadSecond = 1852,
  kPrecisionExceeded = 1438,
  kValueTooLarge = 12899,
  kUnsupported = 3001,
  kNoDataFound = 1403,
  kTooManyRows = 1422,
  kNoSuchObject = 4043,
  kNoReturnValue = 6503,
  kPlsqlError = 6550,
  kSqliteBase = 20000,  // 20000 + the embedded engine's code for everything else
};

// The text of an Oracle error number (without "ORA-nnnnn: ").
const char *ErrorText(int code);

// A statement after rewriting, with what describe needs of its select list.
struct SelectItem {
  std::string name;   // Oracle's name of the column
  bool quoted_alias = false;
  bool is_rowid = false;
  bool is_star = false;
  int literal = 0;    // 1 number literal, 2 text literal (length below), 3 NULL
  int literal_length = 0;
};

enum class Kind { kQuery, kDml, kDdl, kPlsql, kCommit, kRollback, kNone };

struct Rewritten {
  int error = 0;            // an Oracle error refusing the text
  size_t error_offset = 0;  // offset in the original text
  Kind kind = Kind::kNone;
  std::string sql;
  std::vector<std::pair<size_t, size_t>> offsets;  // (offset in sql, offset in original)
  std::vector<SelectItem> items;  // empty when the select list holds "*"
  bool has_star = false;
  std::vector<std::string> owners;  // qualifiers that named other owners
  size_t having_at = std::string::npos;  // offset in sql of a top-level HAVING without GROUP BY
};

struct Logon;

// Rewrites Oracle SQL for the embedded engine. user is the logon's owner name.
Rewritten Rewrite(const std::string &text, const std::string &user);
// Maps an offset in rewritten text back to the original text.
size_t OriginalOffset(const Rewritten &r, size_t sql_offset);

// An Oracle column type read from a declared type.
struct OracleType {
  int16_t internal = 1;
  int32_t size = 0;
  int32_t display = 0;
  int16_t precision = 0;
  int16_t scale = 0;
  std::string name;  // VARCHAR2, NUMBER, ...
  bool has_precision = false;
  bool has_scale = false;
};
OracleType TypeFromDeclared(const char *declared);

// Functions the SQL of the driver and the engine uses (to_char, decode, nvl, ...).
void RegisterFunctions(sqlite3 *db, Logon *logon);

// Date text "YYYY-MM-DD HH:MM:SS" from parts, and back. Parsing accepts a date alone.
std::string FormatDate(int year, int month, int day, int hour, int minute, int second);
bool ParseDate(const char *text, int *year, int *month, int *day, int *hour, int *minute,
               int *second);

// Reads "HH:MI[:SS]" (hours and minutes of one or two digits): the fields read and where the
// text goes on; false when it is no time.
bool ReadTime(const char *text, int *hour, int *minute, int *second, int *fields, const char **end);

// 0 when the text is a date of the stored form (YYYY-MM-DD[ HH:MI[:SS]]), else the Oracle
// error for what is wrong with it (1858, 1830, 1841, 1843, 1847, 1850, 1851, 1852).
int DateTextError(const char *text);
// The functions the column checks call (oci_check, oci_round).
void RegisterChecks(sqlite3 *db);
struct Logon;
// Puts the logon's temporary check triggers on every table of the schemas (main and attached
// names): values a column's declared type refuses fail the INSERT or UPDATE with the Oracle
// error, and NUMBER(p,s) values are rounded to their scale.
void RefreshChecks(Logon *logon, const std::vector<std::string> &schemas);

// Text of a number as Oracle writes it (no exponent for ordinary sizes, no trailing zeros).
std::string NumberText(double value);

// The 18-character ROWID of a row number, and back (-1 for a text that is no ROWID).
std::string RowidText(int64_t rowid);
int64_t RowidNumber(const char *text, size_t length);

// A procedure: registered in this process (body set), or kept in the SID's files (sql_body).
struct Procedure {
  std::string sid, owner, name;
  std::vector<OciProcArgument> rows;
  std::vector<std::string> arg_names;
  OciProcedureBody body = nullptr;
  void *context = nullptr;
  std::string sql_body;
  bool is_function() const;
};
// The procedures registered in this process.
const std::vector<Procedure> &Procedures();
unsigned long ProceduresVersion();

struct Logon;
// Rereads the SID's stored procedures when their file changed; answers a number that moves with
// every reread.
unsigned long RefreshStoredProcedures(const std::string &sid, const std::string &directory);
// Every procedure a logon on the SID can call: the registered ones first, then the stored ones
// that no registered one of the same owner and name hides. Valid until the next refresh.
std::vector<const Procedure *> ProceduresOf(const std::string &sid, const std::string &directory);
// Reads a procedure declaration into p and checks its body: 0 or kPlsqlError.
int CompileDeclaration(const std::string &text, Procedure *p);
// Runs a stored body with args[k] named names[k]; like a registered body, OUT arguments come in
// NULL. 0 or an Oracle error number; the caller undoes the changes of a failed call.
int RunStoredBody(Logon *l, const Procedure &p, const std::vector<std::string> &names,
                  OciValue *args, int count, OciValue *result);

struct Logon {
  uint32_t number = 0;
  uint32_t serial = 0;
  std::string sid;
  std::string user;
  std::string directory;
  sqlite3 *db = nullptr;
  bool autocommit = false;
  bool ended = false;
  std::string dictionary_signature;
  std::vector<std::string> attached;
};

unsigned long DictionaryBuilds();
// Makes sure the dictionary tables of the logon are current.
int RefreshDictionary(Logon *logon);
// Attaches the owner's file when it exists and is not attached yet. 0 or an error number.
int AttachOwner(Logon *logon, const std::string &owner);
// Oracle number of the engine's last failure on db.
int MapSqliteError(sqlite3 *db, int code);

bool ValidName(const std::string &name);
std::string Upper(std::string s);
std::string HomeDirectory();

}  // namespace oci

#endif
