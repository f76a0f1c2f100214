// The RPC driver's DRV_Init, in its own archive member so that a program with its own (the proxy
// agent) takes that one instead.
#include "drv_rpc/drv_rpc.h"

extern "C" int DRV_Init(DBI *dbi) {
  if (dbi == nullptr) return 0;
  dbi->remote = 1;
  dbi->ops = &pro_ops;
  return 0;
}
