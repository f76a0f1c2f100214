// The library's own terminate: an out-of-memory ending inside the library becomes an exception that
// the exported call catches and reports as S1001, so the application is never ended by the library.
#include "util/program.h"

namespace {
struct zapi_terminated {
  int status;
};
} // namespace

extern "C" void terminate(int status) { throw zapi_terminated{status}; }
