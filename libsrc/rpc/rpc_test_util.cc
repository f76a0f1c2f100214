// Test support for the RPC runtime: the test program served and called through our runtime.
#include "rpc_test_util.h"

#include <stdlib.h>

#include "tirpc_peer.h"

namespace rpc_test {
namespace {

// Counts runs of the counting procedure in the serving process, so a caller can tell whether a
// repeated request was executed again. A forked server has its own copy.
u_int call_count = 0;

}  // namespace

void test_dispatch(struct svc_req *request, SVCXPRT *transport) {
  switch (request->rq_proc) {
    case 0:
      QORRPC_svc_sendreply(transport, QORRPC_xdr_void, nullptr);
      return;
    case tirpc_peer::kEchoProc: {
      // Starts as null so that decoding allocates the string.
      char *text = nullptr;
      if (!SVC_GETARGS(transport, QORRPC_XDRPROC(QORRPC_xdr_wrapstring), &text)) {
        // Releases whatever the failed decoding had already allocated.
        SVC_FREEARGS(transport, QORRPC_XDRPROC(QORRPC_xdr_wrapstring), &text);
        QORRPC_svcerr_decode(transport);
        return;
      }
      QORRPC_svc_sendreply(transport, QORRPC_XDRPROC(QORRPC_xdr_wrapstring), &text);
      // Only now may the text go, because the reply is encoded from it.
      SVC_FREEARGS(transport, QORRPC_XDRPROC(QORRPC_xdr_wrapstring), &text);
      return;
    }
    case tirpc_peer::kCountProc:
      ++call_count;
      QORRPC_svc_sendreply(transport, QORRPC_xdr_void, nullptr);
      return;
    case tirpc_peer::kGetCountProc:
      QORRPC_svc_sendreply(transport, QORRPC_XDRPROC(QORRPC_xdr_u_int), &call_count);
      return;
    case kSystemErrorProc:
      QORRPC_svcerr_systemerr(transport);
      return;
    case kWeakAuthProc:
      QORRPC_svcerr_weakauth(transport);
      return;
    default:
      QORRPC_svcerr_noproc(transport);
  }
}

// A negative socket leaves that transport out. Each setup failure has its own exit status, and 8
// means the service loop returned. Using _exit keeps a forked child from running the exit handlers
// it inherited.
void serve_with_our_runtime(int tcp_sock, int udp_sock, std::initializer_list<u_long> versions,
                            u_int send_size, u_int receive_size, bool cache) {
  if (tcp_sock >= 0) {
    SVCXPRT *t = QORRPC_svctcp_create(tcp_sock, send_size, receive_size);
    if (t == nullptr) _exit(3);
    for (u_long v : versions) {
      if (!QORRPC_svc_register(t, kTestProgram, v, test_dispatch, 0)) _exit(4);
    }
  }
  if (udp_sock >= 0) {
    SVCXPRT *u = QORRPC_svcudp_create(udp_sock);
    if (u == nullptr) _exit(5);
    if (cache && !QORRPC_svcudp_enablecache(u, 8)) _exit(6);
    for (u_long v : versions) {
      // Protocol 0 keeps the port mapper out of it. When TCP has already registered the same
      // version, this succeeds because the dispatch routine is the same.
      if (!QORRPC_svc_register(u, kTestProgram, v, test_dispatch, 0)) _exit(7);
    }
  }
  QORRPC_svc_run();
  _exit(8);
}

enum clnt_stat our_echo(CLIENT *client, const std::string &text, std::string *answer,
                        int timeout_seconds) {
  // The XDR routine serves both directions and so takes a non-const pointer; encoding only reads
  // the text.
  char *argument = const_cast<char *>(text.c_str());
  char *result = nullptr;
  struct timeval timeout = {timeout_seconds, 0};
  enum clnt_stat status =
      CLNT_CALL(client, tirpc_peer::kEchoProc, QORRPC_XDRPROC(QORRPC_xdr_wrapstring), &argument,
                QORRPC_XDRPROC(QORRPC_xdr_wrapstring), &result, timeout);
  // The text is copied into the caller's string before the decoded memory is freed. On failure the
  // answer keeps its old value.
  if (status == RPC_SUCCESS && result != nullptr) *answer = result;
  QORRPC_xdr_free(QORRPC_XDRPROC(QORRPC_xdr_wrapstring), &result);
  return status;
}

}  // namespace rpc_test
