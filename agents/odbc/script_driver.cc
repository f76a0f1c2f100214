// Test support: a small ODBC 2 driver, loaded by the real driver manager, that fails the way a
// script (the file named by QOR_ODBC_SCRIPT) tells it and records what it is given (the file
// named by QOR_ODBC_RECORD). It has no SQLExtendedFetch, so callers fetch row by row.
//
// Script lines:
//   getfunctions-fail            SQLGetFunctions of one function answers SQL_ERROR (the
//                                driver manager of this system answers it without the driver)
//   connect-fail STATE|TEXT      SQLConnect answers SQL_ERROR with that diagnostic
//   prepare-fail STATE|TEXT ...  SQLPrepare answers SQL_ERROR with these diagnostics, in order
//   rows N                       every executed statement gives N rows of one INTEGER column
#define ODBCVER 0x0250
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Implements the ODBC 2 entry points over small heap objects whose addresses serve as the handles.
// Connect, prepare, single-function probes and fetch each read the script again, so a test can
// change the behaviour between two calls without reconnecting. A scripted failure copies its
// diagnostics to the connection or statement and answers SQL_ERROR; SQLError then hands them out
// one per call until none is left. Connects, prepares, connection options and transaction ends are
// appended to the record file as they arrive, before any scripted failure is applied.
struct Diagnostic {
  std::string state;
  std::string text;
};

// The defaults describe a driver that fails nowhere and returns no rows. An empty diagnostic list
// means success, so a connect-fail or prepare-fail line without any diagnostic has no effect.
struct Script {
  bool getfunctions_fail = false;
  std::vector<Diagnostic> connect_fail;
  std::vector<Diagnostic> prepare_fail;
  int rows = 0;
};

// One pointer pair is enough for the bindings because every result has a single column. next_row
// counts the rows already delivered since the last execute and is also the value of the latest
// one.
struct Statement {
  std::vector<Diagnostic> diagnostics;
  SQLSMALLINT markers = 0;
  int next_row = 0;
  bool executed = false;
  SQLPOINTER bound = nullptr;
  SQLLEN *bound_length = nullptr;
};

struct Connection {
  std::vector<Diagnostic> diagnostics;
};

// An unset variable or an unreadable file gives the defaults. Unknown verbs are ignored, and when
// a verb is repeated its last line wins.
Script ReadScript() {
  Script script;
  const char *path = getenv("QOR_ODBC_SCRIPT");
  if (path == nullptr) return script;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    std::vector<Diagnostic> diagnostics;
    std::string item;
    // Items are split at blanks, so a text writes its blanks as underscores: "prepare-fail
    // 42000|no_such_table S1000|second" gives 42000 with "no such table", then S1000 with
    // "second". An item without a bar is all state and has an empty text.
    while (words >> item) {
      size_t bar = item.find('|');
      std::string text = bar == std::string::npos ? "" : item.substr(bar + 1);
      for (char &c : text)
        if (c == '_') c = ' ';
      diagnostics.push_back({item.substr(0, bar), text});
    }
    if (verb == "getfunctions-fail") script.getfunctions_fail = true;
    if (verb == "connect-fail") script.connect_fail = diagnostics;
    if (verb == "prepare-fail") script.prepare_fail = diagnostics;
    // The row count went through the same parsing: "rows 3" leaves "3" as the state of the first
    // item. A word that is not a number counts as 0.
    if (verb == "rows") script.rows = diagnostics.empty() ? 0 : atoi(diagnostics[0].state.c_str());
  }
  return script;
}

// The file is opened and closed for each line, so a test can read the record while the driver is
// still loaded. Without the variable nothing is recorded.
void Record(const std::string &line) {
  const char *path = getenv("QOR_ODBC_RECORD");
  if (path == nullptr) return;
  FILE *f = fopen(path, "a");
  if (f == nullptr) return;
  fprintf(f, "%s\n", line.c_str());
  fclose(f);
}

// Removes the front entry even when its text does not fit, so a cut text cannot be asked for again
// with a larger buffer.
SQLRETURN TakeDiagnostic(std::vector<Diagnostic> *queue, SQLCHAR *state, SQLINTEGER *native,
                         SQLCHAR *text, SQLSMALLINT size, SQLSMALLINT *length) {
  if (queue->empty()) return SQL_NO_DATA_FOUND;
  Diagnostic d = queue->front();
  queue->erase(queue->begin());
  // Six bytes hold the five characters of an SQLSTATE and the terminator.
  if (state != nullptr) snprintf(reinterpret_cast<char *>(state), 6, "%s", d.state.c_str());
  if (native != nullptr) *native = 7;
  if (text != nullptr && size > 0) snprintf(reinterpret_cast<char *>(text), size, "%s", d.text.c_str());
  // The length is that of the whole text. "no such table" (13) into a buffer of 10 writes "no such
  // t", reports 13 and answers SQL_SUCCESS_WITH_INFO; a text of exactly 10 is cut too, as the
  // terminator needs a byte.
  if (length != nullptr) *length = static_cast<SQLSMALLINT>(d.text.size());
  return text != nullptr && d.text.size() >= static_cast<size_t>(size) ? SQL_SUCCESS_WITH_INFO
                                                                      : SQL_SUCCESS;
}

}  // namespace

extern "C" {

// The int is never read; it only gives the environment a distinct non-null handle, and SQLFreeEnv
// must delete it as the same type.
SQLRETURN SQL_API SQLAllocEnv(SQLHENV *env) {
  *env = reinterpret_cast<SQLHENV>(new int(1));
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLFreeEnv(SQLHENV env) {
  delete reinterpret_cast<int *>(env);
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLAllocConnect(SQLHENV, SQLHDBC *dbc) {
  *dbc = reinterpret_cast<SQLHDBC>(new Connection);
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLFreeConnect(SQLHDBC dbc) {
  // Diagnostics nobody fetched go with the connection.
  delete reinterpret_cast<Connection *>(dbc);
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLConnect(SQLHDBC dbc, SQLCHAR *dsn, SQLSMALLINT, SQLCHAR *user, SQLSMALLINT,
                             SQLCHAR *, SQLSMALLINT) {
  // Recorded before the script is consulted, so refused attempts show up too. The password is left
  // out of the line.
  Record(std::string("connect ") + (dsn ? reinterpret_cast<char *>(dsn) : "") + " " +
         (user ? reinterpret_cast<char *>(user) : ""));
  Script script = ReadScript();
  if (script.connect_fail.empty()) return SQL_SUCCESS;
  reinterpret_cast<Connection *>(dbc)->diagnostics = script.connect_fail;
  return SQL_ERROR;
}

SQLRETURN SQL_API SQLDisconnect(SQLHDBC) { return SQL_SUCCESS; }

// Declared ahead because SQLGetFunctions calls it before its definition.
SQLUSMALLINT Has(SQLUSMALLINT function);

SQLRETURN SQL_API SQLGetFunctions(SQLHDBC dbc, SQLUSMALLINT function, SQLUSMALLINT *supported) {
  // The driver manager asks for all of them at once (function 0, an array of 100) when it
  // connects, and answers its callers from that.
  if (function == SQL_API_ALL_FUNCTIONS) {
    for (SQLUSMALLINT f = 0; f < 100; f++) supported[f] = Has(f);
    return SQL_SUCCESS;
  }
  // Only a probe for a single function can be made to fail; the request for all functions has
  // already been answered above.
  if (ReadScript().getfunctions_fail) {
    reinterpret_cast<Connection *>(dbc)->diagnostics = {{"S1000", "probe refused"}};
    return SQL_ERROR;
  }
  *supported = Has(function);
  return SQL_SUCCESS;
}

// Only what this driver has: no extended fetch, no parameter description, no catalogue.
SQLUSMALLINT Has(SQLUSMALLINT function) {
  // The cases match the entry points defined in this block one for one. A function added or
  // removed here needs the same change in this list, or the driver manager is told the wrong
  // thing.
  switch (function) {
    case SQL_API_SQLALLOCENV: case SQL_API_SQLALLOCCONNECT: case SQL_API_SQLCONNECT:
    case SQL_API_SQLDISCONNECT: case SQL_API_SQLALLOCSTMT: case SQL_API_SQLFREESTMT:
    case SQL_API_SQLPREPARE: case SQL_API_SQLEXECUTE: case SQL_API_SQLFETCH:
    case SQL_API_SQLBINDCOL: case SQL_API_SQLERROR: case SQL_API_SQLGETFUNCTIONS:
    case SQL_API_SQLFREECONNECT: case SQL_API_SQLFREEENV: case SQL_API_SQLGETINFO:
    case SQL_API_SQLSETCONNECTOPTION: case SQL_API_SQLGETCONNECTOPTION: case SQL_API_SQLTRANSACT:
    case SQL_API_SQLGETSTMTOPTION: case SQL_API_SQLSETSTMTOPTION: case SQL_API_SQLNUMRESULTCOLS:
    case SQL_API_SQLDESCRIBECOL: case SQL_API_SQLROWCOUNT: case SQL_API_SQLNUMPARAMS:
      return 1;
    default:
      return 0;
  }
}

SQLRETURN SQL_API SQLGetInfo(SQLHDBC, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT size,
                             SQLSMALLINT *length) {
  const char *text = type == SQL_DRIVER_ODBC_VER ? "02.50" : type == SQL_DBMS_NAME ? "Script" : "";
  if (type == SQL_DRIVER_ODBC_VER || type == SQL_DBMS_NAME || type == SQL_DRIVER_NAME) {
    if (value != nullptr && size > 0) snprintf(static_cast<char *>(value), size, "%s", text);
    if (length != nullptr) *length = static_cast<SQLSMALLINT>(strlen(text));
    return SQL_SUCCESS;
  }
  // Other types are answered as a zero number of at most 4 bytes. A size of 0 or less still clears
  // 4, since callers may leave the size out for numeric information.
  if (value != nullptr) memset(value, 0, size > 4 ? 4 : (size > 0 ? size : 4));
  if (length != nullptr) *length = 4;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLSetConnectOption(SQLHDBC, SQLUSMALLINT option, SQLULEN value) {
  // For the qualifier the value is really a pointer to a string; for the other options it is
  // recorded as a number.
  if (option == SQL_CURRENT_QUALIFIER)
    Record("qualifier " + std::string(reinterpret_cast<const char *>(value)));
  else
    Record("connectoption " + std::to_string(option) + " " + std::to_string(value));
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetConnectOption(SQLHDBC, SQLUSMALLINT, SQLPOINTER value) {
  // Clears a whole SQLULEN whatever the option, so the caller's buffer must be at least that
  // large.
  if (value != nullptr) memset(value, 0, sizeof(SQLULEN));
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLTransact(SQLHENV, SQLHDBC, SQLUSMALLINT type) {
  // The type is recorded as its number: 0 for SQL_COMMIT, 1 for SQL_ROLLBACK.
  Record("transact " + std::to_string(type));
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLAllocStmt(SQLHDBC, SQLHSTMT *stmt) {
  *stmt = reinterpret_cast<SQLHSTMT>(new Statement);
  return SQL_SUCCESS;
}

// SQL_CLOSE ends the result but keeps the binding, so the statement can be executed again and
// fetched into the same buffer. SQL_DROP frees the object, after which the handle must not be
// used.
SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT stmt, SQLUSMALLINT option) {
  auto *s = reinterpret_cast<Statement *>(stmt);
  if (option == SQL_DROP) delete s;
  if (option == SQL_CLOSE) s->executed = false;
  if (option == SQL_UNBIND) s->bound = nullptr, s->bound_length = nullptr;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetStmtOption(SQLHSTMT, SQLUSMALLINT, SQLPOINTER value) {
  if (value != nullptr) memset(value, 0, sizeof(SQLULEN));
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLSetStmtOption(SQLHSTMT, SQLUSMALLINT, SQLULEN) { return SQL_SUCCESS; }

SQLRETURN SQL_API SQLPrepare(SQLHSTMT stmt, SQLCHAR *text, SQLINTEGER) {
  auto *s = reinterpret_cast<Statement *>(stmt);
  Record(std::string("prepare ") + reinterpret_cast<char *>(text));
  // Every question mark counts, even one inside a quoted literal: "SELECT '?', ?" gives 2. The
  // count starts over with each prepare and is set even when the script then makes the prepare
  // fail.
  s->markers = 0;
  for (const char *p = reinterpret_cast<char *>(text); *p != 0; p++)
    if (*p == '?') s->markers++;
  Script script = ReadScript();
  if (script.prepare_fail.empty()) return SQL_SUCCESS;
  s->diagnostics = script.prepare_fail;
  return SQL_ERROR;
}

// One column for any statement, so even an INSERT looks like a query to the caller.
SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT, SQLSMALLINT *count) {
  *count = 1;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLNumParams(SQLHSTMT stmt, SQLSMALLINT *count) {
  *count = reinterpret_cast<Statement *>(stmt)->markers;
  return SQL_SUCCESS;
}

// Name and length may be null; the type, precision, scale and nullable pointers are written
// unchecked and must be valid.
SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT, SQLUSMALLINT, SQLCHAR *name, SQLSMALLINT size,
                                 SQLSMALLINT *length, SQLSMALLINT *type, SQLULEN *precision,
                                 SQLSMALLINT *scale, SQLSMALLINT *nullable) {
  if (name != nullptr && size > 0) snprintf(reinterpret_cast<char *>(name), size, "n");
  if (length != nullptr) *length = 1;
  *type = SQL_INTEGER;
  *precision = 10;
  *scale = 0;
  *nullable = SQL_NULLABLE;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLExecute(SQLHSTMT stmt) {
  auto *s = reinterpret_cast<Statement *>(stmt);
  s->executed = true;
  // Executing again starts over at the first row.
  s->next_row = 0;
  return SQL_SUCCESS;
}

// Column number, C type and buffer size are ignored. SQLFetch writes 4 bytes through the pointer,
// so callers must bind a 32-bit integer.
SQLRETURN SQL_API SQLBindCol(SQLHSTMT stmt, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER value, SQLLEN,
                             SQLLEN *length) {
  auto *s = reinterpret_cast<Statement *>(stmt);
  s->bound = value;
  s->bound_length = length;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLFetch(SQLHSTMT stmt) {
  auto *s = reinterpret_cast<Statement *>(stmt);
  // With "rows 3" the fetches deliver 1, 2 and 3, then SQL_NO_DATA_FOUND. The limit is read on
  // each call, so a changed script takes effect in the middle of a result.
  if (!s->executed || s->next_row >= ReadScript().rows) return SQL_NO_DATA_FOUND;
  int32_t value = ++s->next_row;
  if (s->bound != nullptr) memcpy(s->bound, &value, 4);
  if (s->bound_length != nullptr) *s->bound_length = 4;
  return SQL_SUCCESS;
}

// -1 is ODBC's answer for a row count that is not known.
SQLRETURN SQL_API SQLRowCount(SQLHSTMT, SQLLEN *count) {
  *count = -1;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLError(SQLHENV, SQLHDBC dbc, SQLHSTMT stmt, SQLCHAR *state, SQLINTEGER *native,
                           SQLCHAR *text, SQLSMALLINT size, SQLSMALLINT *length) {
  // The most specific handle wins: a statement's queue is used even when a connection is passed
  // along with it. An environment alone has no diagnostics.
  if (stmt != SQL_NULL_HSTMT)
    return TakeDiagnostic(&reinterpret_cast<Statement *>(stmt)->diagnostics, state, native, text,
                          size, length);
  if (dbc != SQL_NULL_HDBC)
    return TakeDiagnostic(&reinterpret_cast<Connection *>(dbc)->diagnostics, state, native, text,
                          size, length);
  return SQL_NO_DATA_FOUND;
}

}  // extern "C"
