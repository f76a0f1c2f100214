// The analyzer's report phase: the sections of the run in their order, each after its
// preparation, with their index lines.
#ifndef LOGVANE_REPORT_REPORT_PHASE_H_
#define LOGVANE_REPORT_REPORT_PHASE_H_

#include "logvane/report/aggregation.h"

#ifdef __cplusplus
extern "C" {
#endif

// Error and redirect hits of the files read (added as each file ends) and the totals the
// report phase makes.
extern RequestTotals gRequestTotals;
extern PeriodTotals gPeriodTotals;

// Writes every section the settings ask for to gReportData, each with its line in gReportTOC.
void RunReportPhase(void);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_REPORT_REPORT_PHASE_H_
