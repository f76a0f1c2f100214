// Test versions of what every program supplies to the foundation library: terminate, program_info
// and an option table. Here terminate records the status and throws, so a test sees it without dying.
#ifndef TESTING_QOR_TESTING_H
#define TESTING_QOR_TESTING_H

#include "util/program.h"

// What the test terminate throws; status is the argument it was called with. The throw unwinds
// through the library's C++ frames; code compiled as C without unwind tables cannot be crossed.
struct qor_terminated {
  int status;
};

extern "C" {
// How often terminate was called, and its last status (-1 before the first call).
extern int qor_terminate_calls;
extern int qor_terminate_last_status;

// Option variables of the test table (the agents' logging options and the hidden transport list).
extern int qor_test_loglevel;
extern char *qor_test_logfile;
extern int qor_test_debug;
extern char *qor_test_internal;
// loglevel (l, int), logfile (L, string), debug (d, flag), internal (hidden string).
extern option_desc qor_test_options[];
}

// Runs f; answers the status terminate was called with while it ran, or -1 when it was not called.
template <class F>
int qor_terminate_status_of(F &&f) {
  try {
    f();
  } catch (const qor_terminated &t) {
    return t.status;
  }
  return -1;
}

#endif
