// RPC client handles made from an address record, with buffer sizes and time-outs from the settings.
#ifndef QOR_QORNET_CLNTVSA_H_
#define QOR_QORNET_CLNTVSA_H_

#include "qornet/vsa.h"
#include "rpc/clnt.h"

#ifdef __cplusplus
extern "C" {
#endif

// The broker's program and version; calls to it use BrokerTimeout, all others ReceiveTimeout.
#define CLNTVSA_BROKER_PROGRAM 300272
#define CLNTVSA_BROKER_VERSION 1

// TCP: buffers SendSize and ReceiveSize. UDP: retransmission every RetryTimeout seconds. Both get
// their total time-out set. Settings are read at each creation. NULL for other address types or
// when creation fails (the reason is in QORRPC__rpc_createerr).
CLIENT *clntvsa_create(vsaddr *address, u_long program, u_long version, int *socket);

#ifdef __cplusplus
}
#endif

#endif  // QOR_QORNET_CLNTVSA_H_
