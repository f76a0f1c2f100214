// Entry point of the report publisher, started by the analyzer as cgi/publisher.cgi.
#include "logvane/common/program.h"
#include "logvane/tools/publisher.h"

extern "C" {
unsigned long memUsed = 0;
void CleanUp(int aborted) { PublisherCleanUp(aborted); }
FILE* CreateTmpFile(const char* extension) { return PublisherCreateTmpFile(extension); }
}

int main(int argc, char** argv) { return PublisherMain(argc, argv); }
