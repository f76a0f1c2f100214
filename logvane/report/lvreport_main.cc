// lvreport: the web-log analyzer program.
#include "logvane/report/analyzer_run.h"

int main(int argc, char** argv) { return AnalyzerMain(argc, argv); }
