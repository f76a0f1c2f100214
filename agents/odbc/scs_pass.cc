// Pass-through scrollable-cursor engine: the driver's own operations serve every slot.
#include "agents/odbc/scs_pass.h"

#include "odc/sqltemplate.h"

extern "C" {

SCs_ArgumentTransform scs_argument_transform = nullptr;

DBI *SCs_InitDRV(DBI *dbi) { return dbi; }

void SCs_RowsetSizeChanged(void *) {}

int SCs_BuildSQL(mpl_pool *pool, const char *tmpl, char **args, int count) {
  if (scs_argument_transform != nullptr) scs_argument_transform(args, count);
  return BuildSQLDynamic(pool, tmpl, args, count);
}

}  // extern "C"
