// Test support: a server transport in memory.
#include "dbsv/memory_transport.h"

#include <string.h>

namespace {

// Runs a dispatch routine on one request held in memory. Serve resets the reply fields and calls
// the routine, which reaches MemGetArgs and MemReply through the ops table and leaves its answer
// in the same record. The cast works because xprt is the record's first member.
MemoryTransport *Of(SVCXPRT *xprt) { return reinterpret_cast<MemoryTransport *>(xprt); }

bool_t MemGetArgs(SVCXPRT *xprt, xdrproc_t routine, void *where) {
  MemoryTransport *t = Of(xprt);
  XDR xdrs;
  QORRPC_xdrmem_create(&xdrs, t->arguments.data(), static_cast<u_int>(t->arguments.size()),
                       XDR_DECODE);
  return routine(&xdrs, where);
}

bool_t MemFreeArgs(SVCXPRT *, xdrproc_t routine, void *where) {
  QORRPC_xdr_free(routine, where);
  return TRUE;
}

bool_t MemReply(SVCXPRT *xprt, struct rpc_msg *msg) {
  MemoryTransport *t = Of(xprt);
  ++t->reply_count;
  t->status = msg->acpted_rply.ar_stat;
  t->result.clear();
  // A reply with another status carries no result to encode, so only the count and the status are
  // kept.
  if (t->status != SUCCESS) return TRUE;
  if (t->fail_send) return FALSE;
  std::vector<char> buffer(1 << 21);
  XDR xdrs;
  QORRPC_xdrmem_create(&xdrs, buffer.data(), static_cast<u_int>(buffer.size()), XDR_ENCODE);
  if (!msg->acpted_rply.ar_results.proc(&xdrs, msg->acpted_rply.ar_results.where)) return FALSE;
  // Cuts the 2 MiB buffer down to the bytes the encoder wrote.
  buffer.resize(XDR_GETPOS(&xdrs));
  t->result = buffer;
  return TRUE;
}

const xp_ops kMemOps = {nullptr, nullptr, MemGetArgs, MemReply, MemFreeArgs, nullptr};

}  // namespace

MemoryTransport::MemoryTransport() {
  memset(&xprt, 0, sizeof xprt);
  xprt.xp_ops = &kMemOps;
}

void MemoryTransport::Serve(void (*dispatch)(struct svc_req *, SVCXPRT *), u_long procedure,
                            const std::vector<char> &argument_bytes) {
  arguments = argument_bytes;
  reply_count = 0;
  status = SUCCESS;
  result.clear();
  svc_req request;
  memset(&request, 0, sizeof request);
  request.rq_prog = 300272;
  request.rq_vers = 2;
  request.rq_proc = procedure;
  request.rq_xprt = &xprt;
  dispatch(&request, &xprt);
}
