// The default usage routine, alone in its file so that a program can link its own in its place.
#include <stdlib.h>

#include "util/program.h"

__attribute__((weak)) void usage(void) {
  default_usage();
  exit(1);
}
