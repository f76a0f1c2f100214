// Test terminate: counts the call, records the status and throws instead of ending the process.
#include "testing/qor_testing.h"

extern "C" {
int qor_terminate_calls = 0;
int qor_terminate_last_status = -1;

void terminate(int status) {
  ++qor_terminate_calls;
  qor_terminate_last_status = status;
  throw qor_terminated{status};
}
}
