// Entry point of the batch host-name resolver, run by the analyzer as cgi/lvip.cgi.
#include "logvane/tools/lvip.h"

int main(int argc, char** argv) { return LvipMain(argc, argv); }
