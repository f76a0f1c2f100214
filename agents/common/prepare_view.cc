// Runs a catalogue template on a driver cursor through the driver's own Prepare and Execute.
#include "agents/common/agent_common.h"

#include "util/pool.h"

extern "C" {

errcode_t PrepareView(handle_t cursor, const SqlTemplate *tmpl, char **args, int count,
                      PrepareFunction prepare, ExecuteFunction execute) {
  if (tmpl == nullptr || prepare == nullptr || execute == nullptr) return QOR_ERR_GENERAL;
  mpl_pool pool;
  mpl_init(&pool);
  BuildSQLDynamic(&pool, tmpl, args, count);
  const char *text = static_cast<const char *>(mpl_finish(&pool));
  errcode_t code = text == nullptr ? QOR_ERR_NO_MEMORY : prepare(cursor, text);
  // A driver may still point at the text while it executes; the pool goes only after that.
  if (code == QOR_OK) code = execute(cursor);
  mpl_destroy(&pool);
  return code;
}

}  // extern "C"
