// The webcfgd program: the web configurator's entry point and its program description.
#include <stdio.h>
#include <stdlib.h>

#include "util/program.h"
#include "webcfgd/server.h"

extern "C" {
extern program_desc webcfgd_program;
program_desc program_info = {nullptr, "webcfgd 1.0", nullptr, 0, nullptr};

void usage(void) {
  default_usage();
  fputs("\nThe page engine embeds the Tcl interpreter and [incr Tcl], used under their\n"
        "authors' licence terms. The HTTP core follows the design of the early\n"
        "public-domain web servers.\n", stderr);
  exit(1);
}
}

int main(int argc, char **argv) { return webcfgd_main(argc, argv); }
