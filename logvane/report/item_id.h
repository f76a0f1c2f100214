// Request identifiers: the short hexadecimal names by which report data refers to requests.
#ifndef LOGVANE_REPORT_ITEM_ID_H_
#define LOGVANE_REPORT_ITEM_ID_H_

#include <stdint.h>

#include "logvane/report/htab.h"

#ifdef __cplusplus
extern "C" {
#endif

// Gives an item that starts as an IdentifiedItem (requests, referrers) its identifier when it
// has none: the hexadecimal text of the next number of a run-wide counter, starting at 1, so
// identifiers are unique within the run and the same from run to run. A null item is fatal.
void SetReqID(HItem* item);
// value in lower-case hexadecimal without leading zeros (0 gives ""); buffer holds 9 bytes.
char* ULongToHexStr(uint32_t value, char* buffer);
// Starts the identifier counter again (a new run in the same process, and tests).
void ResetReqIDs(void);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_REPORT_ITEM_ID_H_
