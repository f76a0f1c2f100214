// Fuzz target: call and reply message decoders, UNIX credentials and the server's credential check.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "rpc/clnt.h"
#include "rpc/pmap.h"
#include "rpc/svc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<char> input(data, data + size);
  XDR xdrs;

  // As a server reads a call, with its fixed credential areas.
  alignas(8) char area[2 * MAX_AUTH_BYTES + 400];
  struct rpc_msg call;
  memset(&call, 0, sizeof call);
  call.rm_call.cb_cred.oa_base = area;
  call.rm_call.cb_verf.oa_base = area + MAX_AUTH_BYTES;
  QORRPC_xdrmem_create(&xdrs, input.data(), static_cast<u_int>(input.size()), XDR_DECODE);
  if (QORRPC_xdr_callmsg(&xdrs, &call)) {
    SVCXPRT transport;
    memset(&transport, 0, sizeof transport);
    struct svc_req request;
    memset(&request, 0, sizeof request);
    request.rq_xprt = &transport;
    request.rq_clntcred = area + 2 * MAX_AUTH_BYTES;
    QORRPC__authenticate(&request, &call);
  }

  // As a client reads a reply whose result is a string.
  struct rpc_msg reply;
  memset(&reply, 0, sizeof reply);
  char *text = nullptr;
  reply.acpted_rply.ar_results.where = reinterpret_cast<char *>(&text);
  reply.acpted_rply.ar_results.proc = QORRPC_XDRPROC(QORRPC_xdr_wrapstring);
  QORRPC_xdrmem_create(&xdrs, input.data(), static_cast<u_int>(input.size()), XDR_DECODE);
  if (QORRPC_xdr_replymsg(&xdrs, &reply)) {
    struct rpc_err error;
    QORRPC__seterr_reply(&reply, &error);
  }
  QORRPC_xdr_free(QORRPC_XDRPROC(QORRPC_xdr_wrapstring), &text);
  if (reply.rm_reply.rp_stat == MSG_ACCEPTED) {
    QORRPC_xdr_free(QORRPC_XDRPROC(QORRPC_xdr_opaque_auth), &reply.acpted_rply.ar_verf);
  }

  // Port-mapper answers and UNIX credentials decoded into fresh memory.
  struct pmaplist *maps = nullptr;
  QORRPC_xdrmem_create(&xdrs, input.data(), static_cast<u_int>(input.size()), XDR_DECODE);
  QORRPC_xdr_pmaplist(&xdrs, &maps);
  QORRPC_xdr_free(QORRPC_XDRPROC(QORRPC_xdr_pmaplist), &maps);
  struct authunix_parms parms;
  memset(&parms, 0, sizeof parms);
  QORRPC_xdrmem_create(&xdrs, input.data(), static_cast<u_int>(input.size()), XDR_DECODE);
  QORRPC_xdr_authunix_parms(&xdrs, &parms);
  QORRPC_xdr_free(QORRPC_XDRPROC(QORRPC_xdr_authunix_parms), &parms);
  return 0;
}
