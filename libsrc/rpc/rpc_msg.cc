// XDR of RPC call and reply messages, and the mapping of a reply onto a call status.
#include "rpc/rpc_msg.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "rpc/clnt.h"

namespace {

// Enumerations travel as enum_t; these keep the host enum types out of pointer casts.
template <typename E>
bool xdr_enum_of(XDR *xdrs, E *value) {
  // Decoding casts the word back with no range check, so code that switches on these fields must
  // cope with values outside the enumeration.
  enum_t wire = static_cast<enum_t>(*value);
  if (!QORRPC_xdr_enum(xdrs, &wire)) return false;
  if (xdrs->x_op == XDR_DECODE) *value = static_cast<E>(wire);
  return true;
}

// The cursor is taken by reference and moves one word per call, so the order of the calls is the
// order on the wire.
void put_word(int32_t *&at, uint32_t value) { *at++ = static_cast<int32_t>(htonl(value)); }
uint32_t get_word(int32_t *&at) { return ntohl(static_cast<uint32_t>(*at++)); }

// An authentication body: into the caller's buffer, or a new one when there is none.
bool decode_auth_body(XDR *xdrs, struct opaque_auth *auth) {
  // The length comes from the message, so it is limited before it is used to allocate or copy.
  if (auth->oa_length > MAX_AUTH_BYTES) return false;
  // An empty body leaves oa_base as it was, possibly null.
  if (auth->oa_length == 0) return true;
  if (auth->oa_base == nullptr) {
    // The new buffer belongs to the message and stays attached to it even if reading the body
    // fails; whoever owns the message must release it.
    auth->oa_base = static_cast<char *>(malloc(auth->oa_length));
    if (auth->oa_base == nullptr) return false;
  }
  return QORRPC_xdr_opaque(xdrs, auth->oa_base, auth->oa_length);
}

// Writes the message into one reserved stretch of the stream. It returns false only when the
// stream cannot offer that stretch, before anything is written, so the caller can still encode
// field by field. Both lengths must already be checked against MAX_AUTH_BYTES.
bool encode_callmsg_inline(XDR *xdrs, struct rpc_msg *msg) {
  const struct call_body &call = msg->rm_call;
  u_int cred = call.cb_cred.oa_length;
  u_int verf = call.cb_verf.oa_length;
  // Ten fixed words: six for the head and a flavor and length for each of the two authenticators.
  // A 5-byte credential and an empty verifier need 40 + 8 + 0 = 48 bytes.
  int32_t *at = XDR_INLINE(xdrs, 10 * BYTES_PER_XDR_UNIT + RNDUP(cred) + RNDUP(verf));
  if (at == nullptr) return false;
  put_word(at, static_cast<uint32_t>(msg->rm_xid));
  put_word(at, static_cast<uint32_t>(msg->rm_direction));
  put_word(at, static_cast<uint32_t>(call.cb_rpcvers));
  put_word(at, static_cast<uint32_t>(call.cb_prog));
  put_word(at, static_cast<uint32_t>(call.cb_vers));
  put_word(at, static_cast<uint32_t>(call.cb_proc));
  for (const struct opaque_auth *auth : {&call.cb_cred, &call.cb_verf}) {
    put_word(at, static_cast<uint32_t>(auth->oa_flavor));
    put_word(at, auth->oa_length);
    if (auth->oa_length > 0) {
      char *body = reinterpret_cast<char *>(at);
      memcpy(body, auth->oa_base, auth->oa_length);
      // Clears the padding so that no stale buffer contents go out: a 5-byte body gets three zero
      // bytes and the cursor moves two words.
      memset(body + auth->oa_length, 0, RNDUP(auth->oa_length) - auth->oa_length);
      at += RNDUP(auth->oa_length) / BYTES_PER_XDR_UNIT;
    }
  }
  return true;
}

}  // namespace

extern "C" {

// Has a fast path for encoding and one for decoding, both using memory reserved in the stream, and
// a field-by-field path for streams that cannot provide it. The paths must agree on the wire
// layout.
bool_t QORRPC_xdr_callmsg(XDR *xdrs, struct rpc_msg *msg) {
  struct call_body &call = msg->rm_call;
  if (xdrs->x_op == XDR_ENCODE) {
    // Checked ahead of the inline encoder, which relies on these limits for its size sum and
    // copies.
    if (call.cb_cred.oa_length > MAX_AUTH_BYTES || call.cb_verf.oa_length > MAX_AUTH_BYTES) {
      return FALSE;
    }
    if (msg->rm_direction != CALL) return FALSE;
    if (encode_callmsg_inline(xdrs, msg)) return TRUE;
  }
  if (xdrs->x_op == XDR_DECODE) {
    // The fixed head, xid up to the credential's length, in one piece when the stream offers it.
    int32_t *at = XDR_INLINE(xdrs, 8 * BYTES_PER_XDR_UNIT);
    // When no such stretch is available nothing has been consumed, and decoding starts over with
    // the general code below.
    if (at != nullptr) {
      msg->rm_xid = get_word(at);
      if (get_word(at) != CALL) return FALSE;
      msg->rm_direction = CALL;
      call.cb_rpcvers = get_word(at);
      if (call.cb_rpcvers != RPC_MSG_VERSION) return FALSE;
      call.cb_prog = get_word(at);
      call.cb_vers = get_word(at);
      call.cb_proc = get_word(at);
      call.cb_cred.oa_flavor = static_cast<enum_t>(get_word(at));
      call.cb_cred.oa_length = get_word(at);
      if (!decode_auth_body(xdrs, &call.cb_cred)) return FALSE;
      // The verifier's head can be reserved only now, because its position depends on the length
      // of the credential body just read. If it cannot be, the two words are read one by one.
      at = XDR_INLINE(xdrs, 2 * BYTES_PER_XDR_UNIT);
      if (at != nullptr) {
        call.cb_verf.oa_flavor = static_cast<enum_t>(get_word(at));
        call.cb_verf.oa_length = get_word(at);
      } else if (!QORRPC_xdr_enum(xdrs, &call.cb_verf.oa_flavor) ||
                 !QORRPC_xdr_u_int(xdrs, &call.cb_verf.oa_length)) {
        return FALSE;
      }
      return decode_auth_body(xdrs, &call.cb_verf) ? TRUE : FALSE;
    }
  }
  // Reached when encoding or decoding without inline memory, and also for XDR_FREE.
  if (!QORRPC_xdr_u_long(xdrs, &msg->rm_xid) || !xdr_enum_of(xdrs, &msg->rm_direction)) return FALSE;
  if (msg->rm_direction != CALL) return FALSE;
  if (!QORRPC_xdr_u_long(xdrs, &call.cb_rpcvers)) return FALSE;
  // Only version 2 messages are understood; anything else is not decoded at all.
  if (xdrs->x_op == XDR_DECODE && call.cb_rpcvers != RPC_MSG_VERSION) return FALSE;
  if (!QORRPC_xdr_u_long(xdrs, &call.cb_prog) || !QORRPC_xdr_u_long(xdrs, &call.cb_vers) ||
      !QORRPC_xdr_u_long(xdrs, &call.cb_proc)) {
    return FALSE;
  }
  for (struct opaque_auth *auth : {&call.cb_cred, &call.cb_verf}) {
    // Decoding goes through decode_auth_body so that the length limit and the use of
    // caller-provided buffers match the fast path.
    if (xdrs->x_op == XDR_DECODE) {
      if (!QORRPC_xdr_enum(xdrs, &auth->oa_flavor) || !QORRPC_xdr_u_int(xdrs, &auth->oa_length) ||
          !decode_auth_body(xdrs, auth)) {
        return FALSE;
      }
    } else if (!QORRPC_xdr_opaque_auth(xdrs, auth)) {
      return FALSE;
    }
  }
  return TRUE;
}

// Fills in the direction and RPC version itself, so the caller supplies only the id, program and
// version. It stops before the procedure number, which clntudp_call appends for each call together
// with the authenticators and arguments.
bool_t QORRPC_xdr_callhdr(XDR *xdrs, struct rpc_msg *msg) {
  if (xdrs->x_op != XDR_ENCODE) return FALSE;
  msg->rm_direction = CALL;
  msg->rm_call.cb_rpcvers = RPC_MSG_VERSION;
  return QORRPC_xdr_u_long(xdrs, &msg->rm_xid) && xdr_enum_of(xdrs, &msg->rm_direction) &&
         QORRPC_xdr_u_long(xdrs, &msg->rm_call.cb_rpcvers) &&
         QORRPC_xdr_u_long(xdrs, &msg->rm_call.cb_prog) &&
         QORRPC_xdr_u_long(xdrs, &msg->rm_call.cb_vers);
}

// The caller sets ar_results before decoding. It shares a union with ar_vers, so a PROG_MISMATCH
// reply overwrites the decoder and target pointers with the version range.
bool_t QORRPC_xdr_accepted_reply(XDR *xdrs, struct accepted_reply *reply) {
  if (!QORRPC_xdr_opaque_auth(xdrs, &reply->ar_verf) || !xdr_enum_of(xdrs, &reply->ar_stat)) {
    return FALSE;
  }
  switch (reply->ar_stat) {
    case SUCCESS:
      // Without a result routine the reply still counts as decoded, and any results stay unread in
      // the stream.
      if (reply->ar_results.proc == NULL_xdrproc_t) return TRUE;
      return reply->ar_results.proc(xdrs, reply->ar_results.where);
    case PROG_MISMATCH:
      return QORRPC_xdr_u_long(xdrs, &reply->ar_vers.low) &&
             QORRPC_xdr_u_long(xdrs, &reply->ar_vers.high);
    default:
      // The remaining statuses carry no body. Unknown values pass here too and are reported by
      // QORRPC__seterr_reply as RPC_FAILED.
      return TRUE;
  }
}

bool_t QORRPC_xdr_rejected_reply(XDR *xdrs, struct rejected_reply *reply) {
  if (!xdr_enum_of(xdrs, &reply->rj_stat)) return FALSE;
  switch (reply->rj_stat) {
    case RPC_MISMATCH:
      return QORRPC_xdr_u_long(xdrs, &reply->rj_vers.low) &&
             QORRPC_xdr_u_long(xdrs, &reply->rj_vers.high);
    case AUTH_ERROR:
      return xdr_enum_of(xdrs, &reply->rj_why);
  }
  // An unknown rejection fails the decoding, because the layout of what follows it is not known.
  return FALSE;
}

// The id is decoded but not compared with anything; matching a reply to its call is up to the
// caller, as clntudp_call does before it gets here.
bool_t QORRPC_xdr_replymsg(XDR *xdrs, struct rpc_msg *msg) {
  if (!QORRPC_xdr_u_long(xdrs, &msg->rm_xid) || !xdr_enum_of(xdrs, &msg->rm_direction)) return FALSE;
  if (msg->rm_direction != REPLY) return FALSE;
  struct reply_body &body = msg->rm_reply;
  if (!xdr_enum_of(xdrs, &body.rp_stat)) return FALSE;
  switch (body.rp_stat) {
    case MSG_ACCEPTED:
      return QORRPC_xdr_accepted_reply(xdrs, &body.rp_acpt);
    case MSG_DENIED:
      return QORRPC_xdr_rejected_reply(xdrs, &body.rp_rjct);
  }
  return FALSE;
}

// Which details are valid depends on re_status: a version range for RPC_PROGVERSMISMATCH, a reason
// for RPC_AUTHERROR and a pair of raw numbers for RPC_FAILED. Other statuses leave the detail
// fields as they were.
void QORRPC__seterr_reply(struct rpc_msg *msg, struct rpc_err *error) {
  const struct reply_body &body = msg->rm_reply;
  if (body.rp_stat == MSG_ACCEPTED) {
    const struct accepted_reply &accepted = body.rp_acpt;
    switch (accepted.ar_stat) {
      case SUCCESS: error->re_status = RPC_SUCCESS; return;
      case PROG_UNAVAIL: error->re_status = RPC_PROGUNAVAIL; return;
      case PROG_MISMATCH:
        error->re_status = RPC_PROGVERSMISMATCH;
        error->re_vers.low = accepted.ar_vers.low;
        error->re_vers.high = accepted.ar_vers.high;
        return;
      case PROC_UNAVAIL: error->re_status = RPC_PROCUNAVAIL; return;
      case GARBAGE_ARGS: error->re_status = RPC_CANTDECODEARGS; return;
      case SYSTEM_ERR: error->re_status = RPC_SYSTEMERROR; return;
    }
    // Reached for a status outside the enumeration. An ar_stat of 9 gives RPC_FAILED with s1 = 0
    // for MSG_ACCEPTED and s2 = 9.
    error->re_status = RPC_FAILED;
    error->re_lb.s1 = static_cast<long>(MSG_ACCEPTED);
    error->re_lb.s2 = static_cast<long>(accepted.ar_stat);
    return;
  }
  if (body.rp_stat == MSG_DENIED) {
    const struct rejected_reply &rejected = body.rp_rjct;
    if (rejected.rj_stat == AUTH_ERROR) {
      error->re_status = RPC_AUTHERROR;
      error->re_why = rejected.rj_why;
      return;
    }
    error->re_status = RPC_FAILED;
    error->re_lb.s1 = static_cast<long>(MSG_DENIED);
    error->re_lb.s2 = static_cast<long>(rejected.rj_stat);
    return;
  }
  // Neither accepted nor denied: the raw rp_stat is kept in s1, and s2 is zero as there is no
  // inner status to report.
  error->re_status = RPC_FAILED;
  error->re_lb.s1 = static_cast<long>(body.rp_stat);
  error->re_lb.s2 = 0;
}

}  // extern "C"
