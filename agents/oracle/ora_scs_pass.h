// The scrollable-cursor engine's face toward the Oracle driver, in its pass-through form: the
// driver's table is used as it is (no extended fetch, no set position) until the engine lands.
#ifndef AGENTS_ORACLE_ORA_SCS_PASS_H
#define AGENTS_ORACLE_ORA_SCS_PASS_H

#include "driver.h"

#ifdef __cplusplus
extern "C" {
#endif

// Wraps the driver's table: here it leaves it as it is, slots 36 and 37 empty. Answers dbi.
DBI *SCs_InitDRV(DBI *dbi);

// Called by SetDrvParameter when a cursor's rowset size changed (after the driver has set the
// engine's rebuild flag itself). Nothing more to do without the engine.
void SCs_RowsetSizeChanged(void *cursor_record);

// The driver's transform of template arguments, applied before every template expansion the
// engine makes (NULL: none). The Oracle driver doubles single quotes.
typedef void (*SCs_ArgumentTransform)(char **args, int count);
extern SCs_ArgumentTransform scs_argument_transform;

#ifdef __cplusplus
}
#endif

#endif
