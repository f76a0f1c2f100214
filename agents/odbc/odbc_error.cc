// Errors of the ODBC driver: its copy of the error table, the error queue of its records, the
// mapping of ODBC return codes and diagnostics to agent error numbers, the texts handed to the
// client, and the initial SQL file run on every new connection.
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "agents/odbc/odbc_driver.h"
#include "util/log.h"
#include "util/pool.h"
#include "util/strutil.h"

extern "C" {

// Row n holds the SQLSTATE and text of row n of the shared table (rErrMsgs); a test compares the
// two tables so they cannot drift apart.
const ErrorXlat errorxlat[ERRORXLAT_ROWS] = {
    {"IM001", 1, "Driver does not support this function"},
    {"IM002", 2, "Data source not found and no default driver specified"},
    {"IM003", 3, "Driver specified by data source could not be loaded"},
    {"IM004", 4, "Driver's SQLAllocEnv failed"},
    {"IM005", 5, "Driver's SQLAllocConnect failed"},
    {"IM006", 6, "Driver's SQLSetConnectOption failed"},
    {"IM007", 7, "No data source specified"},
    {"IM009", 8, "Unable to load translation DLL"},
    {"S0001", 9, "Base table or view already exists"},
    {"S0002", 10, "Table or view not found"},
    {"S0011", 11, "Index already exists"},
    {"S0012", 12, "Index not found"},
    {"S0021", 13, "Column already exists"},
    {"S0022", 14, "Column not found"},
    {"S1000", 15, "General error"},
    {"S1001", 16, "Memory allocation failure"},
    {"S1002", 17, "Invalid column number"},
    {"S1003", 18, "Program type out of range"},
    {"S1004", 19, "Data was truncated"},
    {"S1008", 20, "Operation cancelled"},
    {"S1009", 21, "Invalid argument value"},
    {"S1010", 22, "Function sequence error"},
    {"S1012", 23, "Invalid transaction operation code"},
    {"S1015", 24, "No cursor name available"},
    {"S1090", 25, "Invalid string or buffer length"},
    {"S1091", 26, "Descriptor type out of range"},
    {"S1092", 27, "Option type out of range"},
    {"S1093", 28, "Invalid parameter number"},
    {"S1094", 29, "Invalid scale value"},
    {"S1095", 30, "Function type out of range"},
    {"S1096", 31, "Information type out of range"},
    {"S1098", 32, "Scope type out of range"},
    {"S1099", 33, "Nullable type out of range"},
    {"S1100", 34, "Uniqueness option type out of range"},
    {"S1101", 35, "Accuracy option type out of range"},
    {"S1102", 36, "Table type out of range"},
    {"S1103", 37, "Direction option out of range"},
    {"S1106", 38, "Fetch type out of range"},
    {"S1107", 39, "Row value out of range"},
    {"S1108", 40, "Concurrency option out of range"},
    {"S1109", 41, "Invalid cursor position"},
    {"S1110", 42, "Invalid driver completion"},
    {"S1C00", 43, "Driver not capable"},
    {"S1DE0", 44, "No data at execution values pending"},
    {"S1T00", 45, "Timeout expired"},
    {"01006", 46, "Privilige not revoked"},
    {"01S00", 47, "Invalid connection string attribute"},
    {"07001", 48, "Wrong number of parameters"},
    {"07006", 49, "Restricted datatype attribute violation"},
    {"08001", 50, "Unable to connect to data source"},
    {"08002", 51, "Connection in use"},
    {"08003", 52, "Connection not open"},
    {"08004", 53, "Connection rejected by data source"},
    {"08S01", 54, "Communication link failure"},
    {"21S01", 55, "Insert value list does not match column list"},
    {"21S02", 56, "Degree of derived table does not match colummn list"},
    {"22001", 57, "String data right truncation"},
    {"22003", 58, "Numeric value out of range"},
    {"22005", 59, "Error in assignment"},
    {"22008", 60, "Date overflow"},
    {"22012", 61, "Division by zero"},
    {"22026", 62, "String length mismatch"},
    {"23000", 63, "Integrity violation"},
    {"24000", 64, "Invalid cursor state"},
    {"25000", 65, "Invalid transaction state"},
    {"28000", 66, "Invalid authorization specification"},
    {"34000", 67, "Invalid cursor name"},
    {"37000", 68, "Syntax error or access"},
    {"3C000", 69, "Duplicate cursor name"},
    {"40001", 70, "Serialization failure"},
    {"42000", 71, "Access violation"},
    {"70100", 72, "Operation aborted"},
    {"IM901", 73, "No more results"},
    {"IM902", 74, "Datasource completed operation with warning"},
    {"01S02", 75, "Option Value Changed"},
    {"", 76, ""},
    {"IM904", 77, "Specified Dynamic Interface Library Unavailable"},
    {"", 78, ""},
    {"01S05", 79, "SQLCancel closed the statement"},
    {"IM906", 80, "Agent has output parameter values"},
    {"01S01", 81, "Error in row"},
    {"IM907", 82, "No data found"},
    {"IM908", 83, "Invalid keyset size"},
    {"IM909", 84, "No key columns found for table referenced by keyset driven cursor."},
    {"IM910", 85, "Attempt to fetch before start of result set."},
    {"IM911", 86, "Attempt to fetch beyond end of result set."},
    {"IM912", 87, "Result set was created by a join condition."},
    {"IM913", 88, "SELECT statement contains a GROUP BY clause."},
    {"IM914", 89, "SELECT statement contains a UNION clause."},
    {"IM915", 90, "Result set was not generated by a SELECT statement."},
    {"01S03", 91, "No rows updated or deleted."},
    {"01S04", 92, "More than one row updated or deleted."},
    {"S1011", 93, "Operation invalid at this time."},
    {"S1111", 94, "Invalid bookmark value."},
    {"IM916", 95, "Only SELECT statements are allowed during a read-only connection."},
    {"IM917", 96, "Parameter arrays are not supported with positioned requests."},
    {"IM918", 97, "Duplicate table name. Require owner qualifier to resolve."},
};

// ---- Messages ----

// A text that had to be cut ends in the mark, within the message's room, so that a reader sees
// the end is missing.
static void MarkCut(std::string *text) {
  const size_t mark = sizeof ODBC_MESSAGE_CUT_MARK - 1;
  if (text->size() > ODBC_MESSAGE_TEXT - 1 - mark) text->resize(ODBC_MESSAGE_TEXT - 1 - mark);
  *text += ODBC_MESSAGE_CUT_MARK;
}

static OdbcErrorMsg *NewMessage(const char *text, sgn32 native_error, const char *sqlstate) {
  auto *message = static_cast<OdbcErrorMsg *>(calloc(1, sizeof(OdbcErrorMsg)));
  if (message == nullptr) return nullptr;
  message->base.native_error = native_error;
  if (text != nullptr) {
    std::string kept = text;
    if (kept.size() > ODBC_MESSAGE_TEXT - 1) MarkCut(&kept);
    memcpy(message->text, kept.c_str(), kept.size() + 1);
    strncpy(message->base.text, text, sizeof message->base.text - 1);
  }
  if (sqlstate != nullptr) strncpy(message->sqlstate, sqlstate, 5);
  message->base.sqlstate = message->sqlstate;
  return message;
}

const char *OdbcMessageText(const ErrorMsg *message) {
  return reinterpret_cast<const OdbcErrorMsg *>(message)->text;
}

void QErrorMsg(ErrorMsgQ *queue, ErrorMsg *message) {
  if (queue == nullptr || message == nullptr) return;
  message->next = nullptr;
  ErrorMsg **tail = &queue->first;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = message;
}

ErrorMsg *ErrMsgCreate(int number) {
  if (number < 1 || number > ERRORXLAT_ROWS) number = QOR_ERR_GENERAL;
  const ErrorXlat &row = errorxlat[number - 1];
  OdbcErrorMsg *message = NewMessage(row.text, 0, row.sqlstate);
  if (message != nullptr) message->is_agents_own = 1;
  return message != nullptr ? &message->base : nullptr;
}

ErrorMsg *DBErrMsgCreate(const char *text, sgn32 native_error, const char *sqlstate) {
  OdbcErrorMsg *message = NewMessage(text, native_error, sqlstate);
  return message != nullptr ? &message->base : nullptr;
}

void FlushErrorMsgQ(ErrorMsgQ *queue) {
  if (queue == nullptr) return;
  ErrorMsg *message = queue->first;
  while (message != nullptr) {
    ErrorMsg *next = message->next;
    free(message);  // the SQLSTATE copy lives inside the message
    message = next;
  }
  queue->first = nullptr;
}

void SetQORErrorMsg(ErrorMsgQ *queue, int number) {
  if (queue == nullptr) return;
  if (!queue->keep) FlushErrorMsgQ(queue);
  QErrorMsg(queue, ErrMsgCreate(number));
}

int SqlstateToNumber(const char *sqlstate) {
  if (sqlstate == nullptr) return 0;
  for (const ErrorXlat &row : errorxlat)
    if (strncmp(row.sqlstate, sqlstate, 5) == 0) return row.number;
  return 0;
}

// ---- Mapping ----

void LogError(const char *text, sgn32 native_error, const char *sqlstate, ErrorMsgQ *queue,
              int *number) {
  std::string cut = text != nullptr ? text : "";
  while (!cut.empty() && isspace(static_cast<unsigned char>(cut.back()))) cut.pop_back();
  if (queue == nullptr) return;
  if (!queue->keep) FlushErrorMsgQ(queue);
  QErrorMsg(queue, DBErrMsgCreate(cut.c_str(), native_error, sqlstate));
  int found = SqlstateToNumber(sqlstate);
  if (found != 0 && number != nullptr && *number == 0) *number = found;
}

// Reads the next diagnostic of that level into text; false when there is none. A text longer
// than the buffer comes with SQL_SUCCESS_WITH_INFO: it is kept, visibly cut, with its SQLSTATE
// and native error, rather than lost and replaced by a general error. The driver manager keeps
// at most SQL_MAX_MESSAGE_LENGTH characters of a driver's text and says nothing when it cuts, so
// a text of that length is taken as cut and marked so too.
static bool ReadDiagnostic(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, SQLCHAR state[6],
                           SQLINTEGER *native, std::string *text) {
  std::vector<SQLCHAR> buffer(ODBC_MESSAGE_TEXT, 0);
  SQLSMALLINT length = 0;
  state[0] = 0;
  *native = 0;
  SQLRETURN rc = SQLError(henv, hdbc, hstmt, state, native, buffer.data(),
                          static_cast<SQLSMALLINT>(buffer.size()), &length);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return false;
  state[5] = 0;
  buffer.back() = 0;
  text->assign(reinterpret_cast<char *>(buffer.data()));
  if (rc == SQL_SUCCESS_WITH_INFO || length >= static_cast<SQLSMALLINT>(buffer.size()) ||
      text->size() == SQL_MAX_MESSAGE_LENGTH)
    MarkCut(text);
  return true;
}

// A driver hands a long message over in pieces of this many bytes, one record each (psqlodbc's
// records hold at most 511): a record of exactly that length followed by one of the same
// SQLSTATE and native error is the same message going on.
constexpr size_t kDriverPiece = 511;

// A message joined from pieces that is longer than the room keeps its beginning and its end
// (where a driver puts the statement's position and its own summary), the cut marked between.
static void KeepBothEnds(std::string *text) {
  const size_t room = ODBC_MESSAGE_TEXT - 1;
  if (text->size() <= room) return;
  const size_t mark = sizeof ODBC_MESSAGE_CUT_MARK - 1;
  const size_t tail = (room - mark) / 2;
  const size_t head = room - mark - tail;
  *text = text->substr(0, head) + ODBC_MESSAGE_CUT_MARK + text->substr(text->size() - tail);
}

// The ODBC 3 reading of a statement's diagnostics, which the driver manager passes on with the
// driver's whole text where SQLError hands out pieces (and loses a byte between two of them).
// The agent speaks ODBC 2, whose headers leave it out.
extern "C" SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT handle_type, SQLHANDLE handle,
                                           SQLSMALLINT record, SQLCHAR *state,
                                           SQLINTEGER *native, SQLCHAR *text,
                                           SQLSMALLINT buffer_length, SQLSMALLINT *text_length);
constexpr SQLSMALLINT kHandleStatement = 3;  // SQL_HANDLE_STMT

// The whole texts of the statement's diagnostic records, read before SQLError takes them.
static std::vector<std::string> WholeStatementTexts(SQLHSTMT hstmt) {
  std::vector<std::string> texts;
  std::vector<SQLCHAR> buffer(2 * ODBC_MESSAGE_TEXT, 0);
  for (SQLSMALLINT record = 1; record <= 50; record++) {
    SQLCHAR state[6] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    buffer[0] = 0;
    SQLRETURN rc = SQLGetDiagRec(kHandleStatement, hstmt, record, state, &native, buffer.data(),
                                 static_cast<SQLSMALLINT>(buffer.size()), &length);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
    buffer.back() = 0;
    texts.emplace_back(reinterpret_cast<char *>(buffer.data()));
  }
  return texts;
}

static void ReadLevel(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, ErrorMsgQ *queue, int *number) {
  std::vector<std::string> whole;
  if (hstmt != SQL_NULL_HSTMT && queue != nullptr) whole = WholeStatementTexts(hstmt);
  std::string message;
  SQLCHAR message_state[6] = {0};
  SQLINTEGER message_native = 0;
  size_t last_piece = 0;
  bool pending = false, joined = false;
  auto flush = [&]() {
    if (!pending) return;
    // A message that came in pieces is taken whole from the ODBC 3 reading when it has it: the
    // text that begins with the first piece and holds at least what the pieces held.
    if (joined) {
      for (const std::string &text : whole) {
        if (text.size() >= message.size() - 1 && text.compare(0, kDriverPiece, message, 0, kDriverPiece) == 0) {
          message = text;
          break;
        }
      }
    }
    KeepBothEnds(&message);
    LogError(message.c_str(), message_native, reinterpret_cast<char *>(message_state), queue,
             number);
    pending = joined = false;
  };
  // A driver manager that keeps answering success would loop forever; no call has that many.
  for (int guard = 0; guard < 1000; guard++) {
    SQLCHAR state[6] = {0};
    SQLINTEGER native = 0;
    std::string text;
    if (!ReadDiagnostic(henv, hdbc, hstmt, state, &native, &text)) break;
    bool goes_on = pending && last_piece == kDriverPiece && native == message_native &&
                   memcmp(state, message_state, 5) == 0;
    last_piece = text.size();
    if (goes_on) {
      // A room's worth of each end is all that can be kept of the longest message.
      message += text;
      if (message.size() > 2 * ODBC_MESSAGE_TEXT)
        message.erase(ODBC_MESSAGE_TEXT, message.size() - 2 * ODBC_MESSAGE_TEXT);
      joined = true;
      continue;
    }
    flush();
    message = text;
    memcpy(message_state, state, sizeof message_state);
    message_native = native;
    pending = true;
  }
  flush();
}

int FetchAllErrors(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, ErrorMsgQ *queue) {
  int number = 0;
  if (hstmt != SQL_NULL_HSTMT) ReadLevel(henv, hdbc, hstmt, queue, &number);
  if (hdbc != SQL_NULL_HDBC) ReadLevel(henv, hdbc, SQL_NULL_HSTMT, queue, &number);
  if (henv != SQL_NULL_HENV) ReadLevel(henv, SQL_NULL_HDBC, SQL_NULL_HSTMT, queue, &number);
  return number;
}

int CheckError(SQLRETURN rc, SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, ErrorMsgQ *queue) {
  switch (rc) {
    case SQL_SUCCESS:
    case SQL_NO_DATA_FOUND:
      return 0;
    case SQL_SUCCESS_WITH_INFO:
      FetchAllErrors(henv, hdbc, hstmt, nullptr);
      return 0;
    case SQL_ERROR: {
      int number = FetchAllErrors(henv, hdbc, hstmt, queue);
      return number != 0 ? number : QOR_ERR_GENERAL;
    }
    default:
      return QOR_ERR_GENERAL;
  }
}

int CheckConnErrors(OdbcConnection *connection, const char *call, SQLRETURN rc) {
  int number = CheckError(rc, connection->henv, connection->hdbc, SQL_NULL_HSTMT, &connection->errors);
  if (number != 0) logit(LEVEL_DEBUG, LOG_HERE, "%s failed (%d): error %d", call, rc, number);
  return number;
}

int CheckStmtErrors(OdbcCursor *cursor, const char *call, SQLRETURN rc) {
  int number = CheckError(rc, cursor->henv, cursor->hdbc, cursor->hstmt, &cursor->head.errors);
  if (number != 0) logit(LEVEL_DEBUG, LOG_HERE, "%s failed (%d): error %d", call, rc, number);
  return number;
}

// ---- Texts for the client ----

errcode_t ODBC_ErrInfo(handle_t handle, ErrInfo *out) {
  ErrorMsgQ *queue = nullptr;
  if (auto *cursor = static_cast<OdbcCursor *>(HandleValidate(&crsHandles, handle)))
    queue = &cursor->head.errors;
  else if (auto *connection = static_cast<OdbcConnection *>(HandleValidate(&conHandles, handle)))
    queue = &connection->errors;
  else if (auto *server = static_cast<OdbcServer *>(HandleValidate(&srvHandles, handle)))
    queue = &server->errors;
  else
    return QOR_ERR_INVALID_ARGUMENT;
  out->native_error = 0;
  out->count = 0;
  out->texts = nullptr;
  if (queue->first == nullptr) return QOR_OK;
  uns32 count = 0;
  for (ErrorMsg *m = queue->first; m != nullptr; m = m->next) count++;
  auto **texts = static_cast<char **>(calloc(count, sizeof(char *)));
  if (texts == nullptr) return QOR_ERR_NO_MEMORY;
  uns32 i = 0;
  for (ErrorMsg *m = queue->first; m != nullptr; m = m->next, i++) {
    const char *text = OdbcMessageText(m);
    if (text[0] == 0) continue;
    // The agent's own messages say which SQLSTATE they are, as the other agents' texts do (a
    // row conflict is 01S01, not the client's default S1000); the driver manager's texts go on
    // as they came.
    std::string own;
    if (reinterpret_cast<const OdbcErrorMsg *>(m)->is_agents_own && m->sqlstate != nullptr) {
      own = std::string(text) + "[SQLSTATE:" + m->sqlstate + "]";
      text = own.c_str();
    }
    texts[i] = strdup(text);
    if (texts[i] == nullptr) {
      for (uns32 k = 0; k < i; k++) free(texts[k]);
      free(texts);
      return QOR_ERR_NO_MEMORY;
    }
  }
  out->native_error = queue->first->native_error;
  out->count = count;
  out->texts = texts;
  FlushErrorMsgQ(queue);
  return QOR_OK;
}

// ---- Initial SQL ----

static void ReportInitialSqlErrors(OdbcConnection *connection, SQLHSTMT hstmt) {
  for (int level = 0; level < 3; level++) {
    for (int guard = 0; guard < 1000; guard++) {
      SQLCHAR state[6] = {0};
      SQLINTEGER native = 0;
      std::string message;
      if (!ReadDiagnostic(connection->henv, level < 2 ? connection->hdbc : SQL_NULL_HDBC,
                          level < 1 ? hstmt : SQL_NULL_HSTMT, state, &native, &message))
        break;
      logit(LEVEL_ERROR, LOG_HERE, "Error while processing initial SQL statement:");
      fprintf(stderr, "%s\n", message.c_str());
    }
  }
}

int ExecuteSQLstatementsFromFile(OdbcConnection *connection, const char *file_name) {
  if (connection == nullptr || file_name == nullptr) return -1;
  std::string path = setext(file_name, "sql", SETEXT_ADD);
  FILE *file = fopen(path.c_str(), "r");
  if (file == nullptr) {
    logit(LEVEL_ERROR, LOG_HERE, "unable to read from initial SQL file %s (%m)", path.c_str());
    return -1;
  }
  SQLHSTMT hstmt = SQL_NULL_HSTMT;
  if (CheckConnErrors(connection, "SQLAllocStmt", SQLAllocStmt(connection->hdbc, &hstmt)) != 0) {
    logit(LEVEL_ERROR, LOG_HERE, "cannot allocate hStmt for initial SQL request");
    fclose(file);
    return -1;
  }
  mpl_pool pool;
  mpl_init(&pool);
  bool open_statement = false;
  unsigned lines = 0;
  char *line = nullptr;
  size_t capacity = 0;
  ssize_t got;
  // Whole lines, however long: a statement on one long line must reach the database as written.
  while ((got = getline(&line, &capacity, file)) >= 0) {
    lines++;
    std::string text(line, static_cast<size_t>(got));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    size_t start = 0;
    while (start < text.size() && isspace(static_cast<unsigned char>(text[start]))) start++;
    text.erase(0, start);
    if (!text.empty() && text[0] == '#') continue;
    while (!text.empty() && isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    if (text.empty()) continue;
    open_statement = true;
    if (text.back() != ';') {
      mpl_grow(&pool, text.data(), text.size());
      mpl_grow1(&pool, ' ');
      continue;
    }
    text.pop_back();
    mpl_grow(&pool, text.data(), text.size());
    mpl_grow1(&pool, 0);
    auto *statement = static_cast<char *>(mpl_finish(&pool));
    open_statement = false;
    logit(LEVEL_DEBUG, LOG_HERE, "execute '%s'", statement);
    DriverTexts copies;
    SQLRETURN rc = SQLExecDirect(hstmt, copies(statement), SQL_NTS);
    if (rc != SQL_SUCCESS) ReportInitialSqlErrors(connection, hstmt);
    SQLFreeStmt(hstmt, SQL_CLOSE);
    mpl_free(&pool, statement);
  }
  free(line);
  fclose(file);
  SQLFreeStmt(hstmt, SQL_DROP);
  int answer = 0;
  if (open_statement) {
    logit(LEVEL_ERROR, LOG_HERE, "Unterminated SQL request (line %u)", lines);
    answer = -1;
  }
  mpl_destroy(&pool);
  return answer;
}

}  // extern "C"
