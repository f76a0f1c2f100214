// Port-mapper client: register, unregister and look up programs at a host's port-mapper.
#ifndef QOR_RPC_PMAP_H_
#define QOR_RPC_PMAP_H_

#include <netinet/in.h>
#include <sys/time.h>

#include "rpc/clnt.h"
#include "rpc/xdr.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PMAPPORT ((u_short)111)
#define PMAPPROG ((u_long)100000)
#define PMAPVERS ((u_long)2)
#define PMAPPROC_NULL ((u_long)0)
#define PMAPPROC_SET ((u_long)1)
#define PMAPPROC_UNSET ((u_long)2)
#define PMAPPROC_GETPORT ((u_long)3)
#define PMAPPROC_DUMP ((u_long)4)
#define PMAPPROC_CALLIT ((u_long)5)

struct pmap {
  u_long pm_prog;
  u_long pm_vers;
  u_long pm_prot;
  u_long pm_port;
};

struct pmaplist {
  struct pmap pml_map;
  struct pmaplist *pml_next;
};

struct rmtcallargs {
  u_long prog;
  u_long vers;
  u_long proc;
  u_long arglen;
  char *args_ptr;
  xdrproc_t xdr_args;
};

struct rmtcallres {
  u_long *port_ptr;
  u_long resultslen;
  char *results_ptr;
  xdrproc_t xdr_results;
};

// At the local port-mapper (QORRPC_get_myaddress); 1 or 0.
bool_t QORRPC_pmap_set(u_long program, u_long version, int protocol, u_short port);
bool_t QORRPC_pmap_unset(u_long program, u_long version);
// The port, or 0 with QORRPC__rpc_createerr set (14 with the call's error, 15 when unregistered).
u_short QORRPC_pmap_getport(struct sockaddr_in *address, u_long program, u_long version,
                            u_int protocol);
// The registered list (free it with QORRPC_xdr_free(QORRPC_XDRPROC(QORRPC_xdr_pmaplist), &list)).
struct pmaplist *QORRPC_pmap_getmaps(struct sockaddr_in *address);
// Calls a procedure through the port-mapper's indirect call; *port receives the server's port.
enum clnt_stat QORRPC_pmap_rmtcall(struct sockaddr_in *address, u_long program, u_long version,
                                   u_long procedure, xdrproc_t encode_args, void *args,
                                   xdrproc_t decode_results, void *results, struct timeval timeout,
                                   u_long *port);

bool_t QORRPC_xdr_pmap(XDR *xdrs, struct pmap *map);
bool_t QORRPC_xdr_pmaplist(XDR *xdrs, struct pmaplist **list);
bool_t QORRPC_xdr_rmtcall_args(XDR *xdrs, struct rmtcallargs *args);
bool_t QORRPC_xdr_rmtcallres(XDR *xdrs, struct rmtcallres *results);

#ifdef __cplusplus
}
#endif

#endif  // QOR_RPC_PMAP_H_
