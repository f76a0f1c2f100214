// publisher: turns one analyzer run's report data into the published HTML page, the mailed
// or printed text report and the mailed spreadsheet file, then moves the run's files into
// LOGVANE_OUT.
#ifndef LOGVANE_TOOLS_PUBLISHER_H_
#define LOGVANE_TOOLS_PUBLISHER_H_

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PUBLISHER_PRODUCT_NAME "Logvane"
// Exit status when everything was published and moved but a mail could not be sent.
#define PUBLISHER_MAIL_FAILED 1

// The whole program: argv is {program, TempBase, NameBase, layout}. Answers the exit status.
int PublisherMain(int argc, char** argv);

// What the program supplies to the common layer.
void PublisherCleanUp(int aborted);
FILE* PublisherCreateTmpFile(const char* extension);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_TOOLS_PUBLISHER_H_
