// Texts of call statuses and authentication reasons, and their printing routines.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rpc/clnt.h"

namespace {

// Builds the readable texts for RPC failures. A status indexes this table, so its entries must
// stay in clnt_stat order, 0 to 17. The longer forms, for a handle's last call and for the last
// failed creation, add prefix and details piece by piece with append; the printing routines send
// the results to stderr. Each longer form has one buffer of its own and no lock, so its next call
// overwrites the text returned before.
const char *const rpc_errlist[] = {
    "RPC: Success",
    "RPC: Can't encode arguments",
    "RPC: Can't decode result",
    "RPC: Unable to send",
    "RPC: Unable to receive",
    "RPC: Timed out",
    "RPC: Incompatible versions of RPC",
    "RPC: Authentication error",
    "RPC: Program unavailable",
    "RPC: Program/version mismatch",
    "RPC: Procedure unavailable",
    "RPC: Server can't decode arguments",
    "RPC: Remote system error",
    "RPC: Unknown host",
    "RPC: Port mapper failure",
    "RPC: Program not registered",
    "RPC: Failed (unspecified error)",
    "RPC: Unknown protocol",
};

// Indexed by auth_stat, 0 to 7, so the order must match that enum.
const char *const auth_errlist[] = {
    "Authentication OK",
    "Invalid client credential",
    "Server rejected credential",
    "Invalid client verifier",
    "Server rejected verifier",
    "Client credential too weak",
    "Invalid server verifier",
    "Failed (unspecified error)",
};

// append assumes this size for whatever buffer it is given; translate_buffer is smaller and must
// not be passed to it.
constexpr size_t kTextSize = 256;
char *sperror_buffer = nullptr;
char spcreateerror_buffer[kTextSize];
char translate_buffer[32];

// Appends to a fixed buffer, cutting what does not fit.
void append(char *buffer, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The write position is found with strlen, so the buffer must already hold a terminated string.
// With 250 characters used, 6 bytes remain: 5 more characters and the terminator.
void append(char *buffer, const char *format, ...) {
  size_t used = strlen(buffer);
  if (used + 1 >= kTextSize) return;
  va_list args;
  va_start(args, format);
  vsnprintf(buffer + used, kTextSize - used, format, args);
  va_end(args);
}

}  // namespace

extern "C" {

char *QORRPC_clnt_sperrno(enum clnt_stat status) {
  // As unsigned, a negative status becomes a huge index and fails the one bound check.
  unsigned index = static_cast<unsigned>(status);
  if (index < sizeof rpc_errlist / sizeof rpc_errlist[0]) {
    return const_cast<char *>(rpc_errlist[index]);
  }
  return const_cast<char *>("RPC: (unknown error code)");
}

char *QORRPC_translateerrmsg(int error_number) {
  const char *text = error_number >= 0 ? strerrordesc_np(error_number) : nullptr;
  if (text != nullptr) return const_cast<char *>(text);
  // Reached for negative numbers too: -1 gives "Error 4294967295", which fits in the 32 bytes.
  snprintf(translate_buffer, sizeof translate_buffer, "Error %u", static_cast<unsigned>(error_number));
  return translate_buffer;
}

char *QORRPC_clnt_sperror(CLIENT *client, const char *prefix) {
  if (sperror_buffer == nullptr) {
    sperror_buffer = static_cast<char *>(malloc(kTextSize));
    if (sperror_buffer == nullptr) return const_cast<char *>("");
  }
  struct rpc_err error;
  CLNT_GETERR(client, &error);
  // Fresh from malloc or holding the previous text, the buffer must be emptied before append looks
  // for its end.
  sperror_buffer[0] = '\0';
  append(sperror_buffer, "%s: ", prefix);
  append(sperror_buffer, "%s", QORRPC_clnt_sperrno(error.re_status));
  switch (error.re_status) {
    case RPC_CANTSEND:
    case RPC_CANTRECV:
      append(sperror_buffer, "; errno = %s", QORRPC_translateerrmsg(error.re_errno));
      break;
    case RPC_VERSMISMATCH:
    case RPC_PROGVERSMISMATCH:
      append(sperror_buffer, "; low version = %lu, high version = %lu", error.re_vers.low,
             error.re_vers.high);
      break;
    case RPC_AUTHERROR: {
      unsigned why = static_cast<unsigned>(error.re_why);
      append(sperror_buffer, "; why = ");
      if (why < sizeof auth_errlist / sizeof auth_errlist[0]) {
        append(sperror_buffer, "%s", auth_errlist[why]);
      } else {
        append(sperror_buffer, "(unknown authentication error - %d)", static_cast<int>(error.re_why));
      }
      break;
    }
    default:
      // Known statuses without a case above get no details; only numbers outside 0 to 17 print the
      // two values.
      if (static_cast<unsigned>(error.re_status) > RPC_UNKNOWNPROTO) {
        append(sperror_buffer, "; s1 = %lu, s2 = %lu", static_cast<u_long>(error.re_lb.s1),
               static_cast<u_long>(error.re_lb.s2));
      }
      break;
  }
  append(sperror_buffer, "\n");
  return sperror_buffer;
}

char *QORRPC_clnt_spcreateerror(const char *prefix) {
  spcreateerror_buffer[0] = '\0';
  append(spcreateerror_buffer, "%s: ", prefix);
  append(spcreateerror_buffer, "%s", QORRPC_clnt_sperrno(QORRPC__rpc_createerr.cf_stat));
  switch (QORRPC__rpc_createerr.cf_stat) {
    case RPC_SYSTEMERROR:
      append(spcreateerror_buffer, " - %s\n",
             QORRPC_translateerrmsg(QORRPC__rpc_createerr.cf_error.re_errno));
      break;
    // The nested status is added as text: with 5 there, " - RPC: Timed out" follows.
    case RPC_PMAPFAILURE:
      append(spcreateerror_buffer, " - %s",
             QORRPC_clnt_sperrno(QORRPC__rpc_createerr.cf_error.re_status));
      break;
    default:
      break;
  }
  return spcreateerror_buffer;
}

void QORRPC_clnt_perror(CLIENT *client, const char *prefix) {
  // Printed through %s, so a percent sign in the prefix comes out as it is.
  fprintf(stderr, "%s", QORRPC_clnt_sperror(client, prefix));
}

void QORRPC_clnt_perrno(enum clnt_stat status) { fprintf(stderr, "%s", QORRPC_clnt_sperrno(status)); }

void QORRPC_clnt_pcreateerror(const char *prefix) {
  fprintf(stderr, "%s", QORRPC_clnt_spcreateerror(prefix));
}

}  // extern "C"
