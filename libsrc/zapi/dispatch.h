// The call dispatcher: one descriptor per exported call, the handle checks, the busy rule and the
// trace lines every call writes.
#ifndef ZAPI_DISPATCH_H
#define ZAPI_DISPATCH_H

#include <stdint.h>

#include <string>
#include <type_traits>

#include "zapi/zapi_int.h"

// Which handle the first argument of a call is.
enum CallHandleKind : int32_t {
  CALL_NO_HANDLE = 1,
  CALL_ENVIRONMENT = 2,
  CALL_CONNECTION = 3,
  CALL_STATEMENT = 4,
};

// The fixed part of a descriptor, shared by every call shape.
struct CallDesc {
  const char *name;   // without the "SQL" prefix
  const char *format; // printf format of the arguments after the handle; "" none
  int32_t async_mark; // kept for the record; the dispatcher does not consult it
  int32_t kind;       // CallHandleKind
};

// A descriptor with its implementation, typed so that each argument reaches the implementation at
// its own width: nothing passes through C varargs, so 64-bit pointers and 32-bit words mix safely.
template <class F>
struct CallDescOf {
  CallDesc desc;
  F implementation;
};

// One argument as the trace sees it: pointers keep their full width whatever the format says.
struct TraceArg {
  uint64_t bits;   // signed values sign-extended
  bool is_pointer;
  uint8_t width;   // bytes the argument had; an unsigned conversion shows it at that width
};
template <class T>
TraceArg ToTraceArg(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return TraceArg{static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value)), true,
                    sizeof(uintptr_t)};
  } else if constexpr (std::is_signed_v<T>) {
    return TraceArg{static_cast<uint64_t>(static_cast<int64_t>(value)), false, sizeof(T)};
  } else {
    return TraceArg{static_cast<uint64_t>(value), false, sizeof(T)};
  }
}

// Formats arguments by a trace format of the descriptor table (d, i, u, x, X, o, c conversions with
// flags, width and an optional l); a pointer argument is always printed whole.
std::string FormatTraceArgs(const char *format, const TraceArg *args, size_t count);

// Trace helpers of the dispatcher.
void TraceCallEntry(const CallDesc &desc, const char *handle_word, uint32_t handle,
                    const TraceArg *args, size_t count);
void TraceCallReturn(const CallDesc &desc, ZAPI_RETCODE code);

// Runs an implementation and turns an out-of-memory ending of the foundation library (which leaves
// through an exception inside the library) into error 16 on the object: the application goes on.
template <class Body>
ZAPI_RETCODE RunGuarded(sgn32 *error_number, Body &&body) {
  try {
    return body();
  } catch (...) {
    if (error_number != nullptr) *error_number = ZERR_NO_MEMORY;
    return SQL_ERROR;
  }
}

template <class F, class First, class... Rest>
ZAPI_RETCODE CallODBC(const CallDescOf<F> &call, First first, Rest... rest) {
  const CallDesc &desc = call.desc;
  const TraceArg trace_args[] = {ToTraceArg(first), ToTraceArg(rest)..., TraceArg{0, false, 4}};
  ZAPI_RETCODE rc = SQL_ERROR;
  switch (desc.kind) {
  case CALL_STATEMENT:
    if constexpr (std::is_invocable_r_v<ZAPI_RETCODE, F, StmtObj *, Rest...>) {
      uint32_t handle = static_cast<uint32_t>(first);
      TraceCallEntry(desc, "hStmt", handle, trace_args + 1, sizeof...(Rest));
      StmtObj *stmt = static_cast<StmtObj *>(HandleValidate(&stmtHandles, handle));
      if (stmt == nullptr || stmt->tag != STMT_TAG) {
        rc = SQL_INVALID_HANDLE;
        break;
      }
      ConnObj *conn = stmt->connection;
      if (conn->busy == nullptr) {
        conn->busy = stmt;
        stmt->error = 0;
        rc = RunGuarded(&stmt->error, [&] { return call.implementation(stmt, rest...); });
        conn->busy = nullptr;
      } else if (conn->busy == stmt) {
        rc = SQL_STILL_EXECUTING;
      } else {
        stmt->error = ZERR_SEQUENCE;
        rc = SQL_ERROR;
      }
      break;
    }
    goto internal_error;
  case CALL_CONNECTION:
    if constexpr (std::is_invocable_r_v<ZAPI_RETCODE, F, ConnObj *, Rest...>) {
      uint32_t handle = static_cast<uint32_t>(first);
      TraceCallEntry(desc, "hDbc", handle, trace_args + 1, sizeof...(Rest));
      ConnObj *conn = static_cast<ConnObj *>(HandleValidate(&connHandles, handle));
      if (conn == nullptr || conn->tag != CONN_TAG) {
        rc = SQL_INVALID_HANDLE;
        break;
      }
      if (conn->busy == nullptr) {
        conn->busy = conn;
        conn->error = 0;
        rc = RunGuarded(&conn->error, [&] { return call.implementation(conn, rest...); });
        // FreeConnect leaves nothing to clear: look the handle up again rather than touch it.
        if (HandleValidate(&connHandles, handle) == conn) conn->busy = nullptr;
      } else {
        conn->error = ZERR_SEQUENCE;
        rc = SQL_ERROR;
      }
      break;
    }
    goto internal_error;
  case CALL_ENVIRONMENT:
    if constexpr (std::is_invocable_r_v<ZAPI_RETCODE, F, EnvrObj *, Rest...>) {
      uint32_t handle = static_cast<uint32_t>(first);
      TraceCallEntry(desc, "hEnv", handle, trace_args + 1, sizeof...(Rest));
      EnvrObj *env = static_cast<EnvrObj *>(HandleValidate(&envrHandles, handle));
      if (env == nullptr || env->tag != ENVR_TAG) {
        rc = SQL_INVALID_HANDLE;
        break;
      }
      // FreeEnv may stop the library: the object is not touched after the call.
      rc = RunGuarded(nullptr, [&] { return call.implementation(env, rest...); });
      break;
    }
    goto internal_error;
  case CALL_NO_HANDLE:
    if constexpr (std::is_invocable_r_v<ZAPI_RETCODE, F, First, Rest...>) {
      TraceCallEntry(desc, nullptr, 0, trace_args, 1 + sizeof...(Rest));
      rc = RunGuarded(nullptr, [&] { return call.implementation(first, rest...); });
      break;
    }
    goto internal_error;
  default:
  internal_error:
    Debug("CallODBC: internal error (fclass)");
    rc = SQL_ERROR;
    break;
  }
  TraceCallReturn(desc, rc);
  return rc;
}

#endif
