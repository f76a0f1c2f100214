// The analyzer run as a whole: start-up, settings, the reading phase and the end of the run.
#ifndef LOGVANE_REPORT_ANALYZER_RUN_H_
#define LOGVANE_REPORT_ANALYZER_RUN_H_

#ifdef __cplusplus
extern "C" {
#endif

// lvreport's main: answers only when the converter cannot be started (or the argument is
// unusable); a fatal error or a termination signal ends the process itself.
int AnalyzerMain(int argc, char** argv);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_REPORT_ANALYZER_RUN_H_
