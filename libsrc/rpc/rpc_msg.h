// ONC RPC version 2 call and reply messages and their XDR routines.
#ifndef QOR_RPC_RPC_MSG_H_
#define QOR_RPC_RPC_MSG_H_

#include "rpc/auth.h"
#include "rpc/xdr.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RPC_MSG_VERSION ((u_long)2)

QORRPC_WIRE_ENUM(msg_type) { CALL = 0, REPLY = 1 };
QORRPC_WIRE_ENUM(reply_stat) { MSG_ACCEPTED = 0, MSG_DENIED = 1 };
QORRPC_WIRE_ENUM(accept_stat) {
  SUCCESS = 0,
  PROG_UNAVAIL = 1,
  PROG_MISMATCH = 2,
  PROC_UNAVAIL = 3,
  GARBAGE_ARGS = 4,
  SYSTEM_ERR = 5
};
QORRPC_WIRE_ENUM(reject_stat) { RPC_MISMATCH = 0, AUTH_ERROR = 1 };

// Accepted reply: on SUCCESS the results follow, encoded or decoded by ar_results.proc.
struct accepted_reply {
  struct opaque_auth ar_verf;
  enum accept_stat ar_stat;
  union {
    struct {
      u_long low;
      u_long high;
    } AR_versions;
    struct {
      char *where;
      xdrproc_t proc;
    } AR_results;
  } ru;
};
#define ar_results ru.AR_results
#define ar_vers ru.AR_versions

struct rejected_reply {
  enum reject_stat rj_stat;
  union {
    struct {
      u_long low;
      u_long high;
    } RJ_versions;
    enum auth_stat RJ_why;
  } ru;
};
#define rj_vers ru.RJ_versions
#define rj_why ru.RJ_why

struct reply_body {
  enum reply_stat rp_stat;
  union {
    struct accepted_reply RP_ar;
    struct rejected_reply RP_dr;
  } ru;
};
#define rp_acpt ru.RP_ar
#define rp_rjct ru.RP_dr

struct call_body {
  u_long cb_rpcvers;
  u_long cb_prog;
  u_long cb_vers;
  u_long cb_proc;
  struct opaque_auth cb_cred;
  struct opaque_auth cb_verf;
};

struct rpc_msg {
  u_long rm_xid;
  enum msg_type rm_direction;
  union {
    struct call_body RM_cmb;
    struct reply_body RM_rmb;
  } ru;
};
#define rm_call ru.RM_cmb
#define rm_reply ru.RM_rmb
#define acpted_rply ru.RM_rmb.ru.RP_ar
#define rjcted_rply ru.RM_rmb.ru.RP_dr

// A whole call message. Credential and verifier bodies longer than MAX_AUTH_BYTES are refused
// both ways; decoding fills caller-provided bodies (oa_base) or allocates them when NULL.
bool_t QORRPC_xdr_callmsg(XDR *xdrs, struct rpc_msg *msg);
// The five words a client prepares once per handle: xid, CALL, version 2, program, version.
// Encoding only.
bool_t QORRPC_xdr_callhdr(XDR *xdrs, struct rpc_msg *msg);
bool_t QORRPC_xdr_replymsg(XDR *xdrs, struct rpc_msg *msg);
bool_t QORRPC_xdr_accepted_reply(XDR *xdrs, struct accepted_reply *reply);
bool_t QORRPC_xdr_rejected_reply(XDR *xdrs, struct rejected_reply *reply);

struct rpc_err;
// Turns a decoded reply into the call status and its details.
void QORRPC__seterr_reply(struct rpc_msg *msg, struct rpc_err *error);

#ifdef __cplusplus
}
#endif

#endif  // QOR_RPC_RPC_MSG_H_
