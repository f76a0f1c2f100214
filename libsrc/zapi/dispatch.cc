// The dispatcher's handle tables, its trace lines, and the four exports that do their own handle
// work: Cancel, Transact, SetMessageHandler (Error lives with the diagnostics).
#include "zapi/dispatch.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" {

HandleTable envrHandles = HANDLE_TABLE_INIT(QOR_TAG_ENVIRONMENTS);
HandleTable connHandles = HANDLE_TABLE_INIT(QOR_TAG_CLIENT_CONNECTIONS);
HandleTable stmtHandles = HANDLE_TABLE_INIT(QOR_TAG_STATEMENTS);

int CallODBCInit(void) {
  if (HandleInit(&envrHandles, QOR_TAG_ENVIRONMENTS) != 0) return -1;
  if (HandleInit(&connHandles, QOR_TAG_CLIENT_CONNECTIONS) != 0) return -1;
  if (HandleInit(&stmtHandles, QOR_TAG_STATEMENTS) != 0) return -1;
  return 0;
}

int CallODBCDone(void) {
  while (pRoot != nullptr && pRoot->environments != nullptr) {
    EnvrObj *env = pRoot->environments;
    EnvrClose(env);
    // Freeing the last environment would stop the library again from inside its own stop.
    if (env->next == nullptr) {
      env->state = 0;
      pRoot->environments = nullptr;
      HandleUnregister(&envrHandles, env->handle);
      env->tag = DEAD_TAG;
      free(env);
      break;
    }
    EnvrFree(env);
  }
  HandleDone(&stmtHandles);
  HandleDone(&connHandles);
  HandleDone(&envrHandles);
  // HandleDone zeroes the tag too; the tables keep theirs for the next start.
  stmtHandles.tag = QOR_TAG_STATEMENTS;
  connHandles.tag = QOR_TAG_CLIENT_CONNECTIONS;
  envrHandles.tag = QOR_TAG_ENVIRONMENTS;
  return 0;
}

int CallODBCCancel(StmtObj *stmt) {
  stmt->connection->busy = nullptr;
  return 0;
}

const char *ReturnCodeWord(ZAPI_RETCODE code) {
  switch (code) {
  case SQL_SUCCESS: return "SUCCESS";
  case SQL_SUCCESS_WITH_INFO: return "SUCCESS_WITH_INFO";
  case SQL_STILL_EXECUTING: return "STILL_EXECUTING";
  case SQL_NEED_DATA: return "NEED_DATA";
  case SQL_NO_DATA_FOUND: return "NO_DATA_FOUND";
  case SQL_ERROR: return "ERROR";
  case SQL_INVALID_HANDLE: return "INVALID_HANDLE";
  default: return "UNKNOWN_ERROR";
  }
}

// ---- Cancel, Transact, message handler ----

ZAPI_RETCODE _ZAPI_Cancel(ZAPI_HSTMT hstmt) {
  Debug("SQLCancel");
  StmtObj *stmt = StmtFromHandle(hstmt);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  return RunGuarded(&stmt->error, [&] {
    CallODBCCancel(stmt);
    stmt->exp_state = 0;
    stmt->exp_position = 0;
    stmt->exp_current = 0;
    StmtClose(stmt);
    stmt->error = ZERR_CANCELLED;
    return SQL_SUCCESS_WITH_INFO;
  });
}

ZAPI_RETCODE _ZAPI_Transact(ZAPI_HENV henv, ZAPI_HDBC hdbc, uint32_t fType) {
  uns32 type = fType & 0xFFFFu;
  Debug("\nSQLTransact: fType=%u", type);
  // A valid connection handle names the one connection to commit, as in ODBC 2.x; the environment
  // form is for when no connection is named.
  ConnObj *conn = hdbc != 0 ? ConnFromHandle(hdbc) : nullptr;
  EnvrObj *env = conn == nullptr && henv != 0 ? EnvrFromHandle(henv) : nullptr;
  if (conn == nullptr && env == nullptr) return SQL_INVALID_HANDLE;
  ZAPI_RETCODE rc = SQL_SUCCESS;
  if (type != 0 && type != 1) {
    // Reported where the application will look: on the connection it named, else the environment.
    if (conn != nullptr) conn->error = ZERR_TRANSACT_TYPE;
    else env->error = ZERR_TRANSACT_TYPE;
    rc = SQL_ERROR;
  } else if (conn != nullptr) {
    rc = RunGuarded(&conn->error, [&] { return ConnCommit(conn, type) == 0 ? 0 : -1; });
  } else {
    rc = RunGuarded(&env->error, [&] {
      for (ConnObj *each = env->connections; each != nullptr; each = each->next) {
        // Connections that were never opened have nothing to commit.
        if (each->state != 2) continue;
        if (ConnCommit(each, type) != 0) return -1;
      }
      return 0;
    });
  }
  Debug(rc == SQL_SUCCESS ? "returning SQL_SUCCESS" : "returning SQL_ERROR");
  return rc;
}

ZAPI_RETCODE _ZAPI_SetMessageHandler(ZAPI_MessageHandler handler) {
  RPCmesgHandler = handler;
  return 0;
}

} // extern "C"

// ---- Trace formatting ----

std::string FormatTraceArgs(const char *format, const TraceArg *args, size_t count) {
  std::string out;
  size_t next = 0;
  for (const char *p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    if (p[1] == '%') {
      out += '%';
      ++p;
      continue;
    }
    const char *start = p++;
    while (*p != '\0' && strchr("-+ #0", *p) != nullptr) ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    bool is_long = false;
    while (*p == 'l' || *p == 'h') {
      if (*p == 'l') is_long = true;
      ++p;
    }
    char conversion = *p;
    if (conversion == '\0') break;
    std::string flags(start, static_cast<size_t>(p - start));
    // Drop the length modifiers; the cast below decides the width.
    std::string directive;
    for (char c : flags) {
      if (c != 'l' && c != 'h') directive += c;
    }
    TraceArg arg = next < count ? args[next] : TraceArg{0, false, 4};
    ++next;
    bool whole = is_long || arg.is_pointer;
    char piece[64];
    switch (conversion) {
    case 'd':
    case 'i':
      if (whole) {
        directive += "l";
        directive += conversion;
        snprintf(piece, sizeof piece, directive.c_str(), static_cast<long>(arg.bits));
      } else {
        directive += conversion;
        snprintf(piece, sizeof piece, directive.c_str(), static_cast<int>(arg.bits));
      }
      break;
    case 'u':
    case 'x':
    case 'X':
    case 'o':
      // A negative 32-bit length shown unsigned reads as the 32-bit pattern, not a 64-bit one.
      if (!arg.is_pointer && arg.width < 8) arg.bits &= (uint64_t{1} << (8 * arg.width)) - 1;
      if (whole) {
        directive += "l";
        directive += conversion;
        snprintf(piece, sizeof piece, directive.c_str(), static_cast<unsigned long>(arg.bits));
      } else {
        directive += conversion;
        snprintf(piece, sizeof piece, directive.c_str(), static_cast<unsigned>(arg.bits));
      }
      break;
    case 'c':
      directive += 'c';
      snprintf(piece, sizeof piece, directive.c_str(), static_cast<int>(arg.bits));
      break;
    default:
      // Not a conversion the descriptor table uses: show it as written.
      snprintf(piece, sizeof piece, "%s%c", flags.c_str(), conversion);
      break;
    }
    out += piece;
  }
  return out;
}

void TraceCallEntry(const CallDesc &desc, const char *handle_word, uint32_t handle,
                    const TraceArg *args, size_t count) {
  if (!fDebug) return;
  if (handle_word != nullptr) {
    Debug("\nSQL%s %s=%lX", desc.name, handle_word, static_cast<unsigned long>(handle));
  } else {
    Debug("\nSQL%s", desc.name);
  }
  if (desc.format[0] != '\0') Debug("%s", FormatTraceArgs(desc.format, args, count).c_str());
}

void TraceCallReturn(const CallDesc &desc, ZAPI_RETCODE code) {
  if (!fDebug) return;
  Debug("SQL%s: returning SQL_%s", desc.name, ReturnCodeWord(code));
}
