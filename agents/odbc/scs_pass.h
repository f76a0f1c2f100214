// The scrollable-cursor engine's face toward a driver, in its pass-through form: the driver's
// table is used as it is (no extended fetch, no set position) until the engine takes over.
#ifndef AGENTS_ODBC_SCS_PASS_H
#define AGENTS_ODBC_SCS_PASS_H

#include "driver.h"
#include "util/pool.h"

#ifdef __cplusplus
extern "C" {
#endif

// Wraps the driver's table: here it leaves it as it is, slots 36 and 37 empty. Answers dbi.
DBI *SCs_InitDRV(DBI *dbi);

// Called by the driver's SetDrvParameter when a cursor's rowset size changed; the engine marks
// its row select for rebuilding. Nothing to do without the engine.
void SCs_RowsetSizeChanged(void *cursor_record);

// The driver's transform of template arguments, applied before every template expansion the
// engine makes (NULL: none).
typedef void (*SCs_ArgumentTransform)(char **args, int count);
extern SCs_ArgumentTransform scs_argument_transform;

// The engine's template expansion: the driver's transform, then BuildSQLDynamic.
int SCs_BuildSQL(mpl_pool *pool, const char *tmpl, char **args, int count);

#ifdef __cplusplus
}
#endif

#endif
