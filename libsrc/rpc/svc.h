// RPC server runtime: transports, the registry of served programs, dispatch and the server loop.
#ifndef QOR_RPC_SVC_H_
#define QOR_RPC_SVC_H_

#include <netinet/in.h>
#include <sys/select.h>

#include "rpc/auth.h"
#include "rpc/rpc_msg.h"
#include "rpc/xdr.h"

#ifdef __cplusplus
extern "C" {
#endif

enum xprt_stat { XPRT_DIED = 0, XPRT_MOREREQS = 1, XPRT_IDLE = 2 };

typedef struct SVCXPRT SVCXPRT;
struct xp_ops {
  bool_t (*xp_recv)(SVCXPRT *, struct rpc_msg *);
  enum xprt_stat (*xp_stat)(SVCXPRT *);
  bool_t (*xp_getargs)(SVCXPRT *, xdrproc_t, void *);
  bool_t (*xp_reply)(SVCXPRT *, struct rpc_msg *);
  bool_t (*xp_freeargs)(SVCXPRT *, xdrproc_t, void *);
  void (*xp_destroy)(SVCXPRT *);
};

// Server transport. xp_port is the listening port of a rendezvous, 0 for a connection.
struct SVCXPRT {
  int xp_sock;
  u_short xp_port;
  const struct xp_ops *xp_ops;
  int xp_addrlen;
  struct sockaddr_in xp_raddr;
  struct opaque_auth xp_verf;
  void *xp_p1;
  void *xp_p2;
};

#define SVC_RECV(xprt, msg) (*(xprt)->xp_ops->xp_recv)((xprt), (msg))
#define SVC_STAT(xprt) (*(xprt)->xp_ops->xp_stat)(xprt)
#define SVC_GETARGS(xprt, xargs, argsp) (*(xprt)->xp_ops->xp_getargs)((xprt), (xargs), (argsp))
#define SVC_REPLY(xprt, msg) (*(xprt)->xp_ops->xp_reply)((xprt), (msg))
#define SVC_FREEARGS(xprt, xargs, argsp) (*(xprt)->xp_ops->xp_freeargs)((xprt), (xargs), (argsp))
#define SVC_DESTROY(xprt) (*(xprt)->xp_ops->xp_destroy)(xprt)

// What a dispatch routine receives about the call it serves.
struct svc_req {
  u_long rq_prog;
  u_long rq_vers;
  u_long rq_proc;
  struct opaque_auth rq_cred;
  void *rq_clntcred;  // decoded credentials (struct authunix_parms for the UNIX flavor)
  SVCXPRT *rq_xprt;
};

typedef void (*QORRPC_dispatch_t)(struct svc_req *request, SVCXPRT *transport);

// Private data of one TCP connection transport (xp_p1): the transaction id of the call being
// served and the connection's record stream, which a reply writer may use directly.
struct tcp_conn {
  enum xprt_stat strm_stat;
  u_long x_id;
  XDR xdrs;
  char verf_body[MAX_AUTH_BYTES];
};

// The connection data of a TCP connection transport, or NULL for any other transport.
struct tcp_conn *QORRPC_svctcp_conn(SVCXPRT *transport);

// The record time-out, in seconds (35): a call record not whole this long after its first byte,
// or a reply the peer has not taken this long after it was queued, drops the connection.
// Connections read and write without blocking, each through buffers of its own; a call is
// dispatched once its record is whole and a reply the socket cannot take at once waits on its
// link, so one slow or stalled peer never holds up the others.
extern int QORRPC__svc_wait_per_try;
// Output a connection may have queued before it is no longer read: over this many bytes the link
// is read again only once its peer has taken enough. One reply is always queued whole. 1 MiB.
extern u_int QORRPC__svc_output_limit;
// Connections with queued output, to be waited on for writing beside QORRPC__svc_fdset.
extern fd_set QORRPC__svc_writeset;
// Largest call record a connection accepts (fragment payloads summed); a longer one drops the
// connection before it is buffered. 16 MiB.
extern u_int QORRPC__svc_max_record;
// Called with a connection transport just before it is destroyed (peer gone, stalled, broken),
// so that a server can release what the link owned. One hook per process; NULL removes it.
void QORRPC_svctcp_set_close_hook(void (*hook)(SVCXPRT *transport));

// ---- Transports ----

// Listening TCP transport. With socket -1 a new socket is bound to a reserved or else any port;
// a given socket is used as it is. Listens with a backlog of 2 and registers. NULL on failure,
// closing only a socket made here.
SVCXPRT *QORRPC_svctcp_create(int socket, u_int send_size, u_int receive_size);
// Connection transport on an already connected socket.
SVCXPRT *QORRPC_svcfd_create(int descriptor, u_int send_size, u_int receive_size);
// UDP transports (svcudp_create: 8800 and 8800).
SVCXPRT *QORRPC_svcudp_bufcreate(int socket, u_int send_size, u_int receive_size);
SVCXPRT *QORRPC_svcudp_create(int socket);
// Adds a reply cache of that many entries; 0 when one exists or memory runs out. A repeated
// call gets the cached reply again and is not dispatched a second time.
int QORRPC_svcudp_enablecache(SVCXPRT *transport, u_long entries);

// ---- Registry ----

// Enters a transport in the descriptor table and set; 1, or 0 for a descriptor beyond the
// table or at or above FD_SETSIZE (the transport is then not served).
int QORRPC_xprt_register(SVCXPRT *transport);
void QORRPC_xprt_unregister(SVCXPRT *transport);
// 1 or 0; protocol 0 means no port-mapper registration.
bool_t QORRPC_svc_register(SVCXPRT *transport, u_long program, u_long version,
                           QORRPC_dispatch_t dispatch, int protocol);
void QORRPC_svc_unregister(u_long program, u_long version);

extern fd_set QORRPC__svc_fdset;
// Counts every registration and unregistration, so that a loop keeping its own readiness set
// can tell when a descriptor number may now stand for another socket.
extern unsigned QORRPC__svc_registrations;
// The highest registered descriptor + 1.
int QORRPC__svc_getmaxfds(void);

// ---- Replies ----

bool_t QORRPC_svc_sendreply(SVCXPRT *transport, xdrproc_t encode_results, void *results);
// An accepted reply with any status word and nothing after it (for protocols that give the
// status their own meaning).
void QORRPC_svc_sendstatus(SVCXPRT *transport, int status);
void QORRPC_svcerr_noproc(SVCXPRT *transport);
void QORRPC_svcerr_decode(SVCXPRT *transport);
void QORRPC_svcerr_systemerr(SVCXPRT *transport);
void QORRPC_svcerr_noprog(SVCXPRT *transport);
void QORRPC_svcerr_progvers(SVCXPRT *transport, u_long low, u_long high);
void QORRPC_svcerr_auth(SVCXPRT *transport, enum auth_stat why);
void QORRPC_svcerr_weakauth(SVCXPRT *transport);

// ---- Serving ----

// Serves every ready descriptor of the set, lowest first.
void QORRPC_svc_getreqset(fd_set *ready);
void QORRPC_svc_getreq(int descriptor);
// Sends queued output on the connections of the set that can take it, drops those that broke,
// and resumes (and serves) those that drained below the output bound. A loop of its own waits
// for writing on QORRPC__svc_writeset and calls this before QORRPC_svc_getreqset.
void QORRPC_svc_sendready(fd_set *writable);
// TCP connection transports open now (the listening ones not counted).
int QORRPC_svctcp_link_count(void);
// The server loop; returns only when select fails for a reason other than an interruption.
void QORRPC_svc_run(void);

// Checks a call's credentials and fills request->rq_cred / rq_clntcred; AUTH_OK or the reason.
enum auth_stat QORRPC__authenticate(struct svc_req *request, struct rpc_msg *msg);
// The flavors: null accepts; UNIX decodes the credentials into request->rq_clntcred (a name of at
// most 255 bytes, at most 16 groups; a body too short for what it declares is a bad credential);
// short is refused as a rejected credential.
enum auth_stat QORRPC__svcauth_null(struct svc_req *request, struct rpc_msg *msg);
enum auth_stat QORRPC__svcauth_unix(struct svc_req *request, struct rpc_msg *msg);
enum auth_stat QORRPC__svcauth_short(struct svc_req *request, struct rpc_msg *msg);

#ifdef __cplusplus
}
#endif

#endif  // QOR_RPC_SVC_H_
