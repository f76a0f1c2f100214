// Client stubs of the request broker's procedures: one call each through a client handle.
#include "share/mapsv_clnt.h"

#include <string.h>

namespace {

// Sends one broker request per stub through the caller's client handle, pairing the procedure
// number with the XDR routines for its argument and result. A null answer means that the call
// itself failed; a refusal by the broker arrives as a status inside a non-null result. Results
// live in static storage, so the next call of the same stub overwrites them, and threads must not
// share a stub without a lock.
timeval call_timeout() { return timeval{MAPSV_CALL_TIMEOUT, 0}; }

}  // namespace

extern "C" {

MapReply *mapsv_map_1(MapCall *call, CLIENT *client) {
  static MapReply result;
  // Pointers from the previous reply, released by the caller, must not be left in the record when
  // decoding starts.
  memset(&result, 0, sizeof result);
  if (CLNT_CALL(client, MAPSV_MAP, QORRPC_XDRPROC(QORXDR_MapCall), call,
                QORRPC_XDRPROC(QORXDR_MapReply), &result, call_timeout()) != RPC_SUCCESS)
    return nullptr;
  return &result;
}

int *mapsv_unmap_1(handle_t *mapping, CLIENT *client) {
  static int result;
  result = 0;
  if (CLNT_CALL(client, MAPSV_UNMAP, QORRPC_XDRPROC(QORXDR_handle_t), mapping,
                QORRPC_XDRPROC(QORRPC_xdr_int), &result, call_timeout()) != RPC_SUCCESS)
    return nullptr;
  return &result;
}

void *mapsv_log_1(MapLog *log, CLIENT *client) {
  // Never written; its address only serves as a non-null sign of success.
  static char result;
  if (CLNT_CALL(client, MAPSV_LOG, QORRPC_XDRPROC(QORXDR_MapLog), log,
                QORRPC_xdr_void, nullptr, call_timeout()) != RPC_SUCCESS)
    return nullptr;
  return &result;
}

uns16 *mapsv_getport_1(void *, CLIENT *client) {
  static uns16 result;
  result = 0;
  if (CLNT_CALL(client, MAPSV_GETPORT, QORRPC_xdr_void, nullptr,
                QORRPC_XDRPROC(QORXDR_uns16), &result, call_timeout()) != RPC_SUCCESS)
    return nullptr;
  return &result;
}

mapsv_control_reply *mapsv_control_1(mapsv_control_request *request, CLIENT *client) {
  static mapsv_control_reply result;
  memset(&result, 0, sizeof result);
  if (CLNT_CALL(client, MAPSV_CONTROL, QORRPC_XDRPROC(QORXDR_mapsv_control_request), request,
                QORRPC_XDRPROC(QORXDR_mapsv_control_reply), &result, call_timeout()) != RPC_SUCCESS)
    return nullptr;
  return &result;
}

}  // extern "C"
