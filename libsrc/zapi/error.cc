// Diagnostics: _ZAPI_Error hands out one queued agent text or the object's own error row at a time,
// with the library's prefix and the SQLSTATE cut out of the text's tag.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "share/errors.h"
#include "zapi/zapi_int.h"

namespace {

// Answers a request for diagnostics from one object, chosen as the statement if given, else the
// connection, else the environment. A queued message is taken first; with none queued, the
// object's error number is turned into a row of the error table; with neither, the answer is
// SQL_NO_DATA_FOUND. Reading consumes what it finds, so an application calls repeatedly until no
// data is left. Exceptions stop at the exported function.
const char kPrefix[] = "[Corvane][ODBC]";
const char kTag[] = "[SQLSTATE:";

// The caller's buffer must hold 6 bytes: up to 5 characters of state and the terminator. Shorter
// states are copied at their own length.
void PutSqlState(char *szSqlState, const char *state, size_t length) {
  if (szSqlState == nullptr) return;
  if (length > 5) length = 5;
  memcpy(szSqlState, state, length);
  szSqlState[length] = '\0';
}

// Copies text into the caller's buffer; 1 when it had to be cut.
ZAPI_RETCODE CopyMessage(const std::string &text, char *szErrorMsg, int32_t cbErrorMsgMax) {
  size_t total = text.size();
  // The test counts the terminator: a 20-character text needs 21 bytes. With a size of 10, 9
  // characters and a null are written and the result is SQL_SUCCESS_WITH_INFO.
  if (cbErrorMsgMax < 0 || static_cast<size_t>(cbErrorMsgMax) < total + 1) {
    if (szErrorMsg != nullptr && cbErrorMsgMax > 0) {
      memcpy(szErrorMsg, text.data(), static_cast<size_t>(cbErrorMsgMax) - 1);
      szErrorMsg[cbErrorMsgMax - 1] = '\0';
    }
    Debug("returning SUCCESS_WITH_INFO");
    return SQL_SUCCESS_WITH_INFO;
  }
  if (szErrorMsg != nullptr) memcpy(szErrorMsg, text.c_str(), total + 1);
  return SQL_SUCCESS;
}

// Handles are validated directly here, because EnvrFromHandle would zero the very error number
// that is to be reported.
ZAPI_RETCODE ErrorBody(ZAPI_HENV henv, ZAPI_HDBC hdbc, ZAPI_HSTMT hstmt, char *szSqlState,
                         int32_t *pfNativeError, char *szErrorMsg, int32_t cbErrorMsgMax,
                         ZAPI_SWORD *pcbErrorMsg) {
  // The length is a 16-bit one widened to 32 bits; a larger value means "all that fits in 16".
  if (cbErrorMsgMax > 32767) cbErrorMsgMax = 32767;
  Debug("\nSQLError: szErrorMsg=%lX cbErrorMsgMax=%d, pcbErrorMsg=%lX\nszSqlState=%lX "
        "pfNativeError=%lX",
        static_cast<unsigned long>(reinterpret_cast<uintptr_t>(szErrorMsg)), cbErrorMsgMax,
        static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pcbErrorMsg)),
        static_cast<unsigned long>(reinterpret_cast<uintptr_t>(szSqlState)),
        static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pfNativeError)));
  // Set early so that the returns for a bad handle and for no data both leave a length of 0.
  if (pcbErrorMsg != nullptr) *pcbErrorMsg = 0;

  char *message = nullptr;
  sgn32 native = 0;
  sgn32 number = 0;
  if (hstmt != 0) {
    StmtObj *stmt = static_cast<StmtObj *>(HandleValidate(&stmtHandles, hstmt));
    if (stmt == nullptr || stmt->tag != STMT_TAG) return SQL_ERROR;
    message = StmtGetMessage(stmt, &native);
    number = stmt->error;
    // Zeroing the number after reading it keeps the same error from being reported on the next
    // call.
    stmt->error = 0;
  } else if (hdbc != 0) {
    ConnObj *conn = static_cast<ConnObj *>(HandleValidate(&connHandles, hdbc));
    if (conn == nullptr || conn->tag != CONN_TAG) return SQL_ERROR;
    message = ConnGetMessage(conn, &native);
    number = conn->error;
    conn->error = 0;
  } else if (henv != 0) {
    EnvrObj *env = static_cast<EnvrObj *>(HandleValidate(&envrHandles, henv));
    if (env == nullptr || env->tag != ENVR_TAG) return SQL_ERROR;
    message = EnvrGetMessage(env, &native);
    number = env->error;
    env->error = 0;
  }

  if (message != nullptr) {
    const char *start = message;
    while (*start == ' ') ++start;
    std::string body(start);
    // General state for queued texts that carry no tag of their own.
    const char *state = "S1000";
    size_t state_length = 5;
    size_t tag = body.find(kTag);
    // Declared outside the block because state points into it until PutSqlState has run.
    std::string cut_state;
    if (tag != std::string::npos) {
      // The SQLSTATE runs to "]" or to the end of the text, whichever comes first; never past it.
      size_t from = tag + sizeof kTag - 1;
      size_t to = body.find(']', from);
      cut_state = body.substr(from, to == std::string::npos ? std::string::npos : to - from);
      state = cut_state.c_str();
      state_length = cut_state.size();
      // Drops the tag and everything after it. "No table [SQLSTATE:42S02]" leaves "No table " as
      // the body and 42S02 as the state.
      body.erase(tag);
    }
    std::string text = kPrefix + body;
    ZAPI_RETCODE rc = CopyMessage(text, szErrorMsg, cbErrorMsgMax);
    if (pfNativeError != nullptr) *pfNativeError = native;
    PutSqlState(szSqlState, state, state_length);
    // Reports the full length even when the copy was cut, so the caller can see how much was lost.
    // The message has already left the queue, so a second call will not return it again.
    if (pcbErrorMsg != nullptr) *pcbErrorMsg = static_cast<ZAPI_SWORD>(text.size());
    Debug("Returning %s", text.c_str());
    free(message);
    return rc;
  }

  if (number != 0) {
    const ErrMsgRow *row = QOR_ErrorRow(number);
    // Numbers without a row of their own fall back to the general error's row.
    if (row == nullptr) row = QOR_ErrorRow(QOR_ERR_GENERAL);
    std::string text = std::string(kPrefix) + "[Driver]" + row->text;
    Debug("returning %s", text.c_str());
    if (pfNativeError != nullptr) *pfNativeError = 0;
    PutSqlState(szSqlState, row->sqlstate, strlen(row->sqlstate));
    if (pcbErrorMsg != nullptr) *pcbErrorMsg = static_cast<ZAPI_SWORD>(text.size());
    return CopyMessage(text, szErrorMsg, cbErrorMsgMax);
  }

  // Reached when the object has nothing to report, and also when all three handles are 0.
  if (szErrorMsg != nullptr && cbErrorMsgMax > 0) szErrorMsg[0] = '\0';
  PutSqlState(szSqlState, "00000", 5);
  if (pfNativeError != nullptr) *pfNativeError = 0;
  Debug("returning NO_DATA_FOUND");
  return SQL_NO_DATA_FOUND;
}

} // namespace

extern "C" ZAPI_RETCODE _ZAPI_Error(ZAPI_HENV henv, ZAPI_HDBC hdbc, ZAPI_HSTMT hstmt,
                                    char *szSqlState, int32_t *pfNativeError, char *szErrorMsg,
                                    int32_t cbErrorMsgMax, ZAPI_SWORD *pcbErrorMsg) {
  // Building the std::string texts can throw, and an exception must not cross the C interface into
  // the application.
  try {
    return ErrorBody(henv, hdbc, hstmt, szSqlState, pfNativeError, szErrorMsg, cbErrorMsgMax,
                     pcbErrorMsg);
  } catch (...) {
    // Out of memory while building the text: nothing can be reported, the application goes on.
    return SQL_ERROR;
  }
}
