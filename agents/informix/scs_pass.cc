// Pass-through scrollable-cursor engine: the driver's own operations serve every slot.
#include "agents/informix/scs_pass.h"

extern "C" {

DBI *SCs_InitDRV(DBI *dbi) { return dbi; }

void SCs_RowsetSizeChanged(void *) {}

}  // extern "C"
