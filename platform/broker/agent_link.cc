// Call and reply records of the broker's agent links, through the system's record stream so that
// scrambling follows the process setting going out and each fragment's bit coming in.
#include "agent_link.h"

#include <arpa/inet.h>
#include <string.h>

#include <algorithm>

#include "rpc/auth.h"
#include "rpc/rpc_msg.h"
#include "rpc/xdr_rec.h"
#include "share/dbsv.h"

namespace broker {

namespace {

int AppendOutput(void *handle, char *buffer, int length) {
  static_cast<std::string *>(handle)->append(buffer, static_cast<size_t>(length));
  return length;
}

struct Source {
  const char *at;
  size_t left;
};

int ReadSource(void *handle, char *buffer, int length) {
  Source *source = static_cast<Source *>(handle);
  if (source->left == 0 || length <= 0) return -1;
  size_t step = std::min(source->left, static_cast<size_t>(length));
  memcpy(buffer, source->at, step);
  source->at += step;
  source->left -= step;
  return static_cast<int>(step);
}

// A record stream whose state is released whatever path the caller leaves by.
struct Stream {
  XDR xdrs{};
  ~Stream() {
    if (xdrs.x_private != nullptr) XDR_DESTROY(&xdrs);
  }
};

}  // namespace

bool EncodeCall(u_long xid, u_long procedure, xdrproc_t encode_args, void *args,
                std::string *record) {
  Stream out;
  QORRPC_xdrrec_create(&out.xdrs, 0, 0, record, nullptr, AppendOutput);
  if (out.xdrs.x_private == nullptr) return false;
  out.xdrs.x_op = XDR_ENCODE;
  struct rpc_msg call;
  memset(&call, 0, sizeof call);
  call.rm_xid = xid;
  call.rm_direction = CALL;
  call.rm_call.cb_rpcvers = RPC_MSG_VERSION;
  call.rm_call.cb_prog = DBSVPROG;
  call.rm_call.cb_vers = DBSVVERS;
  call.rm_call.cb_proc = procedure;
  call.rm_call.cb_cred = QORRPC__null_auth;
  call.rm_call.cb_verf = QORRPC__null_auth;
  return QORRPC_xdr_callmsg(&out.xdrs, &call) && encode_args(&out.xdrs, args) &&
         QORRPC_xdrrec_endofrecord(&out.xdrs, TRUE);
}

long WholeRecord(const std::string &bytes, size_t limit) {
  size_t at = 0;
  size_t payload = 0;
  for (;;) {
    if (bytes.size() - at < 4) return 0;
    uint32_t header;
    memcpy(&header, bytes.data() + at, 4);
    header = ntohl(header);
    size_t length = header & ~QORRPC_LAST_FRAG;
    if (header & QORRPC_SCRAMBLED_FRAG) {
      length = header & 0x3FFFFFFFu;
      if (length < 4) return -1;  // the seed word is counted in the length
    }
    payload += length;
    if (payload > limit) return -1;
    if (bytes.size() - at - 4 < length) return 0;
    at += 4 + length;
    if (header & QORRPC_LAST_FRAG) return static_cast<long>(at);
  }
}

enum clnt_stat DecodeReply(const std::string &bytes, size_t length, u_long xid,
                           xdrproc_t decode_results, void *results, bool *matched) {
  *matched = false;
  Source source{bytes.data(), std::min(length, bytes.size())};
  Stream in;
  QORRPC_xdrrec_create(&in.xdrs, 0, 0, &source, ReadSource, nullptr);
  if (in.xdrs.x_private == nullptr) return RPC_SYSTEMERROR;
  in.xdrs.x_op = XDR_DECODE;
  // The verifier body lands here rather than in memory the decoder would allocate.
  char verifier[MAX_AUTH_BYTES];
  struct rpc_msg reply;
  memset(&reply, 0, sizeof reply);
  reply.acpted_rply.ar_verf = QORRPC__null_auth;
  reply.acpted_rply.ar_verf.oa_base = verifier;
  reply.acpted_rply.ar_results.where = static_cast<char *>(results);
  reply.acpted_rply.ar_results.proc = decode_results;
  if (!QORRPC_xdrrec_skiprecord(&in.xdrs)) return RPC_CANTRECV;
  bool_t decoded = QORRPC_xdr_replymsg(&in.xdrs, &reply);
  bool accepted = reply.rm_direction == REPLY && reply.rm_reply.rp_stat == MSG_ACCEPTED &&
                  reply.acpted_rply.ar_stat == SUCCESS;
  if (decoded && reply.rm_xid != xid) {
    // Another call's reply: whatever of its results was decoded goes again.
    if (accepted) QORRPC_xdr_free(decode_results, results);
    return RPC_SUCCESS;
  }
  *matched = true;
  // A successful reply whose results do not decode is the results' fault; anything else that
  // does not decode is no reply at all.
  if (!decoded) return accepted && reply.rm_xid == xid ? RPC_CANTDECODERES : RPC_CANTRECV;
  struct rpc_err error;
  memset(&error, 0, sizeof error);
  QORRPC__seterr_reply(&reply, &error);
  return error.re_status;
}

}  // namespace broker
