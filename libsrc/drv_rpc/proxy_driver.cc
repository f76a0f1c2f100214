// The proxy agent's driver: the RPC driver's table, except that the data sets and column arrays
// the agent core hands over with Parameters and SetPos are freed once they have been forwarded.
#include <stdlib.h>

#include "dbsv/agent.h"
#include "drv_rpc/drv_rpc.h"

namespace {

// The agent core gives these two slots their records to keep; the RPC driver only sends them on,
// so they end here.
errcode_t ProxyParameters(handle_t cursor, Dataset *values) {
  errcode_t code = RPC_Parameters(cursor, values);
  if (values != nullptr) {
    Dataset_Done(values);
    free(values);
  }
  return code;
}

errcode_t ProxySetPos(handle_t cursor, sgn32 row, uns16 operation, uns16 lock, uns16 **statuses,
                      uns32 *status_count, Dataset *values, uns16 *columns, uns32 column_count) {
  errcode_t code = RPC_SetPos(cursor, row, operation, lock, statuses, status_count, values,
                              columns, column_count);
  if (values != nullptr) {
    Dataset_Done(values);
    free(values);
  }
  free(columns);
  return code;
}

// On SIGTERM, SIGINT or SIGQUIT: the far broker learns at once that the sessions opened through it
// are over, instead of keeping their agents until it ends itself.
int EndSessions(int) {
  RPC_EndAll();
  return 0;
}

DriverOps proxy_ops;

}  // namespace

extern "C" {

const char *const agent_banner = "Proxy Agent\nVersion 1.0 (build 1)\nLinux x86_64";

int DRV_Init(DBI *dbi) {
  proxy_ops = pro_ops;
  proxy_ops.Parameters = ProxyParameters;
  proxy_ops.SetPos = ProxySetPos;
  dbi->remote = 1;
  dbi->ops = &proxy_ops;
  sigterm_hook = EndSessions;
  return 0;
}

}  // extern "C"
