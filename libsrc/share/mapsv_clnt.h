// Client stubs of the request broker's procedures.
#ifndef SHARE_MAPSV_CLNT_H
#define SHARE_MAPSV_CLNT_H

#include "rpc/clnt.h"
#include "share/mapsv.h"

#ifdef __cplusplus
extern "C" {
#endif

// Each stub zeroes its static result, calls through client with a time-out of
// MAPSV_CALL_TIMEOUT seconds, and answers the result or NULL when the call failed (the caller
// then asks the handle for the error). Before the next call of the same stub the caller releases
// what the previous result points to with the free direction of its XDR routine.
MapReply *mapsv_map_1(MapCall *call, CLIENT *client);             // TCP
int *mapsv_unmap_1(handle_t *mapping, CLIENT *client);           // TCP
void *mapsv_log_1(MapLog *log, CLIENT *client);                  // UDP; no result data
uns16 *mapsv_getport_1(void *unused, CLIENT *client);            // UDP
mapsv_control_reply *mapsv_control_1(mapsv_control_request *request, CLIENT *client); // UDP

#ifdef __cplusplus
}
#endif

#endif
