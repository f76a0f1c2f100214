// Entry point of the request broker stand-in.
#include <stdlib.h>

#include "broker.h"
#include "util/program.h"

extern "C" {
// The settings table's loader allocates through the system's foundation library, which ends a
// program out of memory through this.
void terminate(int status) { exit(status); }

program_desc program_info = {"qorrqb", "Corvane request broker stand-in\n", nullptr, 0, nullptr};
}

int main(int argc, char **argv) { return broker::BrokerMain(argc, argv); }
