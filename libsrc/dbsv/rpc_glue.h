// The few runtime services the agent's start-up and loop use: global settings, the address
// layer, and the server runtime.
#ifndef DBSV_RPC_GLUE_H
#define DBSV_RPC_GLUE_H

#include <string.h>
#include <sys/select.h>

#include "qornet/gv.h"
#include "qornet/vsa.h"
#include "rpc/svc.h"

// Record buffer sizes of the agent's TCP transports, from the global settings.
static inline u_int AgentSendSize(void) {
  unsigned int value = 0;
  gv_get_value(GV_SEND_SIZE, &value, GV_RESULT_INTEGER, 4);
  return value;
}
static inline u_int AgentReceiveSize(void) {
  unsigned int value = 0;
  gv_get_value(GV_RECEIVE_SIZE, &value, GV_RESULT_INTEGER, 4);
  return value;
}

#endif
