// Storage of the layer's process-wide error number.
#include "wincp/errnum.h"

namespace wincp {
namespace {
int g_error_number = 0;
}

int error_number() { return g_error_number; }
void set_error_number(int number) { g_error_number = number; }
int fail_with(int number) {
  g_error_number = number;
  return -1;
}

}  // namespace wincp
