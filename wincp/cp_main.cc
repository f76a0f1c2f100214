// The cp program: the layer's start-up builds the arguments and runs the copy command.
#include "wincp/cp.h"
#include "wincp/startup.h"

int main() { wincp::start_program(wincp::cp_main); }
