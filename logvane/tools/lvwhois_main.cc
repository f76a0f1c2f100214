// Entry point of the whois tool, started by the report dispatcher as a CGI program.
#include "logvane/common/program.h"
#include "logvane/tools/whois.h"
#include "logvane/tools/whois_error.h"

extern "C" {
unsigned long memUsed = 0;
void CleanUp(int aborted) { WhoisCleanUp(aborted); }
FILE* CreateTmpFile(const char* extension) { return WhoisCreateTmpFile(extension); }
}

int main(int argc, char** argv) {
  SetErrorHTML();
  return WhoisMain(argc, argv);
}
