// Pass-through scrollable-cursor engine for the Oracle agent: the driver's own operations serve
// every slot.
#include "agents/oracle/ora_scs_pass.h"

extern "C" {

SCs_ArgumentTransform scs_argument_transform = nullptr;

DBI *SCs_InitDRV(DBI *dbi) { return dbi; }

void SCs_RowsetSizeChanged(void *) {}

}  // extern "C"
