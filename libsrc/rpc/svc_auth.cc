// Server-side checking of call credentials: null and UNIX flavors accepted, others refused.
#include <string.h>

#include "rpc/svc.h"

namespace {

// What the UNIX flavor decodes into, inside the request's credential area.
struct UnixCredArea {
  struct authunix_parms parms;
  char machine_name[MAXNETNAMELEN + 1];
  int gids[NGRPS];
};
static_assert(sizeof(UnixCredArea) <= 400, "credential area too small");

}  // namespace

extern "C" {

enum auth_stat QORRPC__svcauth_null(struct svc_req *, struct rpc_msg *) { return AUTH_OK; }

enum auth_stat QORRPC__svcauth_unix(struct svc_req *request, struct rpc_msg *msg) {
  UnixCredArea *area = static_cast<UnixCredArea *>(request->rq_clntcred);
  memset(area, 0, sizeof *area);
  area->parms.aup_machname = area->machine_name;
  area->parms.aup_gids = area->gids;
  const struct opaque_auth &cred = msg->rm_call.cb_cred;
  XDR xdrs;
  QORRPC_xdrmem_create(&xdrs, cred.oa_base, cred.oa_length, XDR_DECODE);
  // Decoding into the area's own buffers bounds the name and the group count; a body too short
  // for what it declares fails the memory stream.
  if (!QORRPC_xdr_authunix_parms(&xdrs, &area->parms)) return AUTH_BADCRED;
  request->rq_clntcred = &area->parms;
  return AUTH_OK;
}

// The short flavor's cache of credentials is not kept, so its calls are always refused.
enum auth_stat QORRPC__svcauth_short(struct svc_req *, struct rpc_msg *) { return AUTH_REJECTEDCRED; }

enum auth_stat QORRPC__authenticate(struct svc_req *request, struct rpc_msg *msg) {
  request->rq_cred = msg->rm_call.cb_cred;
  SVCXPRT *transport = request->rq_xprt;
  transport->xp_verf.oa_flavor = QORRPC__null_auth.oa_flavor;
  transport->xp_verf.oa_base = nullptr;
  transport->xp_verf.oa_length = 0;
  switch (request->rq_cred.oa_flavor) {
    case AUTH_NONE:
      return QORRPC__svcauth_null(request, msg);
    case AUTH_UNIX:
      return QORRPC__svcauth_unix(request, msg);
    case AUTH_SHORT:
      return QORRPC__svcauth_short(request, msg);
    default:
      return AUTH_REJECTEDCRED;
  }
}

}  // extern "C"
