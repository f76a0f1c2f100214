// The scrollable-cursor engine's face toward the Informix driver, in its pass-through form: the
// driver's table is used as it is (no extended fetch, no set position) until the engine lands.
#ifndef AGENTS_INFORMIX_SCS_PASS_H
#define AGENTS_INFORMIX_SCS_PASS_H

#include "driver.h"

#ifdef __cplusplus
extern "C" {
#endif

// Wraps the driver's table: here it leaves it as it is, slots 36 and 37 empty. Answers dbi.
DBI *SCs_InitDRV(DBI *dbi);

// Called by SetDrvParameter when a cursor's rowset size changed; the engine marks its row select
// for rebuilding and its rowset key check as unprepared. Nothing to do without the engine.
void SCs_RowsetSizeChanged(void *cursor_record);

#ifdef __cplusplus
}
#endif

#endif
