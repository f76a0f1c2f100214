// A visitor's open visits: the request domains it is visiting, each with the time its visit
// runs out. Almost every visitor has one open at a time, so the first lives in the visitor's
// record and only further ones take memory of their own.
#ifndef LOGVANE_REPORT_OPEN_VISITS_H_
#define LOGVANE_REPORT_OPEN_VISITS_H_

#include <stdint.h>

#include "logvane/report/records.h"

#ifdef __cplusplus
extern "C" {
#endif

// At time: visits that ran out (expiry <= time) close, domain's open visit runs on to
// time + idle; when domain had none open, one opens and the domain counts a visit.
void OpenVisitsUpdate(VisitorRecord* visitor, uint32_t time, uint32_t idle,
                      RequestDomainRecord* domain);
// Opens a visit to domain running out at expiry, without counting it.
void OpenVisitsAdd(VisitorRecord* visitor, RequestDomainRecord* domain, uint32_t expiry);
// Closes the open visit to domain: 1 when there was one, else 0.
int OpenVisitsRemove(VisitorRecord* visitor, RequestDomainRecord* domain);
// Calls visit with the domain of every open visit.
void OpenVisitsForEach(const VisitorRecord* visitor,
                       void (*visit)(RequestDomainRecord* domain, void* context), void* context);
// Closes every open visit without counting anything.
void OpenVisitsFree(VisitorRecord* visitor);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_REPORT_OPEN_VISITS_H_
