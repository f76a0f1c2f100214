// Port-mapper client calls and the XDR routines of the port-mapper protocol.
#include "rpc/pmap.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// Talks to a host's port-mapper by building a short-lived client handle, making one call and
// destroying the handle again. Registering, unregistering, port lookup and indirect calls go over
// UDP, while the full listing goes over TCP. The XDR routines here are handed to those calls as
// encoders and decoders. Callers' addresses are copied before the port-mapper's port is put in, so
// they are never changed.
const struct timeval kRetry = {5, 0};
const struct timeval kTotal = {60, 0};

// Shared by set and unset, whose results are both a single boolean. A missing local address, a
// failed handle or a failed call all come back as FALSE, just like a refusal by the port-mapper.
bool_t local_pmap_call(u_long procedure, struct pmap *parms) {
  struct sockaddr_in myself;
  memset(&myself, 0, sizeof myself);
  if (QORRPC_get_myaddress(&myself) != 0) return FALSE;
  myself.sin_port = htons(PMAPPORT);
  // A negative descriptor makes the create function open its own socket, which CLNT_DESTROY then
  // closes.
  int sock = -1;
  CLIENT *client = QORRPC_clntudp_bufcreate(&myself, PMAPPROG, PMAPVERS, kRetry, &sock, 400, 400);
  if (client == nullptr) return FALSE;
  bool_t answer = FALSE;
  enum clnt_stat status =
      CLNT_CALL(client, procedure, QORRPC_XDRPROC(QORRPC_xdr_pmap), parms,
                QORRPC_XDRPROC(QORRPC_xdr_bool), &answer, kTotal);
  CLNT_DESTROY(client);
  return status == RPC_SUCCESS ? answer : FALSE;
}

}  // namespace

extern "C" {

bool_t QORRPC_xdr_pmap(XDR *xdrs, struct pmap *map) {
  return QORRPC_xdr_u_long(xdrs, &map->pm_prog) && QORRPC_xdr_u_long(xdrs, &map->pm_vers) &&
         QORRPC_xdr_u_long(xdrs, &map->pm_prot) && QORRPC_xdr_u_long(xdrs, &map->pm_port);
}

// A list of entries, each preceded by a "more" boolean; decoding allocates the nodes.
bool_t QORRPC_xdr_pmaplist(XDR *xdrs, struct pmaplist **list) {
  if (xdrs->x_op == XDR_FREE) {
    struct pmaplist *node = *list;
    while (node != nullptr) {
      // The successor is read before the node is freed, as the node must not be touched
      // afterwards.
      struct pmaplist *next = node->pml_next;
      free(node);
      node = next;
    }
    *list = nullptr;
    return TRUE;
  }
  // Points at the pointer to fill or follow next, so the head and the later nodes need no separate
  // handling. Two entries encode as TRUE, four words, TRUE, four words, FALSE: 11 words or 44
  // bytes.
  struct pmaplist **link = list;
  for (;;) {
    // Derived from the list when encoding; when decoding, the value from the stream replaces it.
    bool_t more = *link != nullptr ? TRUE : FALSE;
    if (!QORRPC_xdr_bool(xdrs, &more)) return FALSE;
    if (!more) {
      if (xdrs->x_op == XDR_DECODE) *link = nullptr;
      return TRUE;
    }
    // Zeroed nodes have a null pml_next, so a list cut short by a decoding failure is still
    // properly ended and can be freed from its head.
    if (xdrs->x_op == XDR_DECODE) {
      *link = static_cast<struct pmaplist *>(calloc(1, sizeof(struct pmaplist)));
      if (*link == nullptr) return FALSE;
    }
    if (!QORRPC_xdr_pmap(xdrs, &(*link)->pml_map)) return FALSE;
    link = &(*link)->pml_next;
  }
}

// The argument length is patched in after the arguments are encoded, so the stream must be
// able to go back (a memory stream).
bool_t QORRPC_xdr_rmtcall_args(XDR *xdrs, struct rmtcallargs *args) {
  if (!QORRPC_xdr_u_long(xdrs, &args->prog) || !QORRPC_xdr_u_long(xdrs, &args->vers) ||
      !QORRPC_xdr_u_long(xdrs, &args->proc)) {
    return FALSE;
  }
  // The length word is encoded twice: now to reserve its place, and again once the size of the
  // arguments is known.
  u_int length_position = XDR_GETPOS(xdrs);
  if (!QORRPC_xdr_u_long(xdrs, &args->arglen)) return FALSE;
  u_int args_position = XDR_GETPOS(xdrs);
  if (!args->xdr_args(xdrs, args->args_ptr)) return FALSE;
  u_int end_position = XDR_GETPOS(xdrs);
  // If the length word sits at offset 12, the arguments start at 16; an end at 24 gives a length
  // of 8.
  args->arglen = end_position - args_position;
  if (!XDR_SETPOS(xdrs, length_position) || !QORRPC_xdr_u_long(xdrs, &args->arglen)) return FALSE;
  // Going back to the end matters because the client takes the stream position as the size of the
  // datagram.
  return XDR_SETPOS(xdrs, end_position);
}

bool_t QORRPC_xdr_rmtcallres(XDR *xdrs, struct rmtcallres *results) {
  // The reference routine works on a char pointer and may replace it, so a local copy is passed
  // and stored back afterwards.
  char *port = reinterpret_cast<char *>(results->port_ptr);
  if (!QORRPC_xdr_reference(xdrs, &port, sizeof(u_long), QORRPC_XDRPROC(QORRPC_xdr_u_long)) ||
      !QORRPC_xdr_u_long(xdrs, &results->resultslen)) {
    return FALSE;
  }
  results->port_ptr = reinterpret_cast<u_long *>(port);
  return results->xdr_results(xdrs, results->results_ptr);
}

// The port is given in host byte order and travels as an ordinary number.
bool_t QORRPC_pmap_set(u_long program, u_long version, int protocol, u_short port) {
  struct pmap parms = {program, version, static_cast<u_long>(protocol), port};
  return local_pmap_call(PMAPPROC_SET, &parms);
}

// The port-mapper removes by program and version and ignores the protocol and port fields, hence
// the zeros.
bool_t QORRPC_pmap_unset(u_long program, u_long version) {
  struct pmap parms = {program, version, 0, 0};
  return local_pmap_call(PMAPPROC_UNSET, &parms);
}

// The port comes back in host byte order, and callers apply htons before storing it in an address.
u_short QORRPC_pmap_getport(struct sockaddr_in *address, u_long program, u_long version,
                            u_int protocol) {
  struct sockaddr_in mapper = *address;
  // The port must be set before the handle is created: with a zero port, the UDP create function
  // would call back into this lookup.
  mapper.sin_port = htons(PMAPPORT);
  int sock = -1;
  u_short port = 0;
  CLIENT *client = QORRPC_clntudp_bufcreate(&mapper, PMAPPROG, PMAPVERS, kRetry, &sock, 400, 400);
  if (client == nullptr) return 0;
  struct pmap parms = {program, version, protocol, 0};
  if (CLNT_CALL(client, PMAPPROC_GETPORT, QORRPC_XDRPROC(QORRPC_xdr_pmap), &parms,
                QORRPC_XDRPROC(QORRPC_xdr_u_short), &port, kTotal) != RPC_SUCCESS) {
    QORRPC__rpc_createerr.cf_stat = RPC_PMAPFAILURE;
    // The error details live in the handle, so they are copied out before it is destroyed.
    CLNT_GETERR(client, &QORRPC__rpc_createerr.cf_error);
    port = 0;
  } else if (port == 0) {
    QORRPC__rpc_createerr.cf_stat = RPC_PROGNOTREGISTERED;
  }
  CLNT_DESTROY(client);
  return port;
}

// Uses TCP because the listing may outgrow a datagram. A null result can mean either a failure or
// an empty list.
struct pmaplist *QORRPC_pmap_getmaps(struct sockaddr_in *address) {
  struct sockaddr_in mapper = *address;
  mapper.sin_port = htons(PMAPPORT);
  int sock = -1;
  struct pmaplist *list = nullptr;
  CLIENT *client = QORRPC_clnttcp_create(&mapper, PMAPPROG, PMAPVERS, &sock, 50, 500);
  if (client == nullptr) return nullptr;
  if (CLNT_CALL(client, PMAPPROC_DUMP, QORRPC_xdr_void, nullptr,
                QORRPC_XDRPROC(QORRPC_xdr_pmaplist), &list, kTotal) != RPC_SUCCESS) {
    // Frees the nodes decoded before the failure and resets list to null, which is then what gets
    // returned.
    QORRPC_xdr_free(QORRPC_XDRPROC(QORRPC_xdr_pmaplist), &list);
  }
  CLNT_DESTROY(client);
  return list;
}

// The status covers the whole indirect call, and RPC_FAILED also stands for a handle that could
// not be created. The time-out is the caller's, with a resend every kRetry within it.
enum clnt_stat QORRPC_pmap_rmtcall(struct sockaddr_in *address, u_long program, u_long version,
                                   u_long procedure, xdrproc_t encode_args, void *args,
                                   xdrproc_t decode_results, void *results, struct timeval timeout,
                                   u_long *port) {
  struct sockaddr_in mapper = *address;
  mapper.sin_port = htons(PMAPPORT);
  int sock = -1;
  CLIENT *client = QORRPC_clntudp_create(&mapper, PMAPPROG, PMAPVERS, kRetry, &sock);
  if (client == nullptr) return RPC_FAILED;
  struct rmtcallargs call_args = {program, version, procedure, 0, static_cast<char *>(args), encode_args};
  // The decoder writes the server's port straight through the caller's pointer, and the results
  // into the caller's memory.
  struct rmtcallres call_results = {port, 0, static_cast<char *>(results), decode_results};
  enum clnt_stat status =
      CLNT_CALL(client, PMAPPROC_CALLIT, QORRPC_XDRPROC(QORRPC_xdr_rmtcall_args), &call_args,
                QORRPC_XDRPROC(QORRPC_xdr_rmtcallres), &call_results, timeout);
  CLNT_DESTROY(client);
  return status;
}

}  // extern "C"
