// RPC server runtime: transports, the registry of served programs, dispatch and the server loop.
#ifndef QOR_RPC_SVC_H_
#define QOR_RPC_SVC_H_

#include <netinet/in.h>
#include <signal.h>
#include <stdint.h>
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
// Connections with queued output, to be waited on for writing beside QORRPC__svc_fdset (those
// below FD_SETSIZE; QORRPC_svc_wait sees them all).
extern fd_set QORRPC__svc_writeset;
// Largest call record a connection accepts (fragment payloads summed); a longer one drops the
// connection before it is buffered. 16 MiB.
extern u_int QORRPC__svc_max_record;
// Called with a connection transport just before it is destroyed (peer gone, stalled, broken,
// idle, evicted), so that a server can release what the link owned. One hook per process; NULL
// removes it.
void QORRPC_svctcp_set_close_hook(void (*hook)(SVCXPRT *transport));
// A second close hook, kept apart from the one above, for a layer of the server (the agent's
// session table) that is not the program's own; called after it. NULL removes it.
void QORRPC_svctcp_set_layer_close_hook(void (*hook)(SVCXPRT *transport));

// Seconds a connection may stay silent (no byte received, nothing half received, no reply
// waiting to leave) before it is closed, unless the keep hook answers that it holds something
// (a mapping, a database session). 0 (the initial value): silent links are never closed. The
// programs of the system set it from their IdleTimeout setting.
extern int QORRPC__svc_idle_timeout;
// Answers non-zero for a connection that must stay open however long it is silent. One hook per
// process; NULL (the initial value) keeps none.
void QORRPC_svctcp_set_keep_hook(int (*hook)(SVCXPRT *transport));
// Connections that hold something (the keep hook says so) or have a call under way (part of a
// record received, whole calls waiting, replies not yet taken).
int QORRPC_svctcp_busy_link_count(void);
// Calls received on all connections since the process began; a loop can tell from it whether
// any client has called since it last looked.
unsigned long QORRPC_svctcp_calls_received(void);
// A number naming the connection for as long as the process lives (never reused), 0 for any
// other transport; and the number of calls received on it so far.
unsigned long QORRPC_svctcp_link_id(SVCXPRT *transport);
unsigned long QORRPC_svctcp_link_calls(SVCXPRT *transport);
// Calls visit(transport, context) for every open connection, oldest first.
void QORRPC_svctcp_for_each_link(void (*visit)(SVCXPRT *transport, void *context), void *context);

// ---- Transports ----

// Listening TCP transport. With socket -1 a new socket is bound to a reserved or else any port;
// a given socket is used as it is. Listens with a backlog of SOMAXCONN (many clients connecting
// at once must not wait for a SYN retry) and registers. NULL on failure, closing only a socket
// made here. When accept finds the process out of descriptors, the connection silent longest
// (one that holds nothing, if any) is closed to make room for the new one.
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

// Enters a transport in the descriptor table, the runtime's wait and (below FD_SETSIZE) the
// descriptor set; 1, or 0 for a negative descriptor or when memory runs out. The table grows
// with the descriptors, so every descriptor the process may open is served.
int QORRPC_xprt_register(SVCXPRT *transport);
void QORRPC_xprt_unregister(SVCXPRT *transport);
// 1 or 0; protocol 0 means no port-mapper registration.
bool_t QORRPC_svc_register(SVCXPRT *transport, u_long program, u_long version,
                           QORRPC_dispatch_t dispatch, int protocol);
void QORRPC_svc_unregister(u_long program, u_long version);

// Registered descriptors below FD_SETSIZE, for a loop of its own that waits with select;
// QORRPC_svc_wait serves every registered descriptor.
extern fd_set QORRPC__svc_fdset;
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
// Waits up to timeout_ms (-1: no limit) with the signal mask given (NULL: the current one) for
// any registered descriptor, then sends queued replies where sockets take them and serves the
// ready transports. Connections take turns one call at a time: links of short calls first (up to
// half of the server's time), links of long calls in fair shares of it, so links that stream
// large blocks delay an application's small calls by little more than the call in progress;
// calls read but not yet served make the next wait return at once. Answers the number of ready
// descriptors and calls served, 0 after the time-out, -1 with errno set on failure (EINTR when a
// signal came). The wait is an epoll set kept by the runtime, so its cost does not grow with the
// number of idle links.
int QORRPC_svc_wait(int timeout_ms, const sigset_t *mask);
// Raises the soft limit on open descriptors to the hard limit, so a server serves as many links
// as the system lets it; answers the limit now in force.
long QORRPC_svc_raise_descriptor_limit(void);
// The server loop: raises the descriptor limit, then waits and serves; returns only when the
// wait fails for a reason other than an interruption.
void QORRPC_svc_run(void);

// ---- Runtime internals shared by the transports ----

// Whether the runtime's wait watches a registered descriptor for reading / for writing.
void QORRPC__svc_want_read(int descriptor, bool_t on);
void QORRPC__svc_want_write(int descriptor, bool_t on);
// The transport registered on a descriptor, or NULL.
SVCXPRT *QORRPC__svc_xprt(int descriptor);
// Sends a connection's queued output now that its socket takes more (the per-link step of
// QORRPC_svc_sendready).
void QORRPC__svctcp_writable(SVCXPRT *transport);

// Fair turns between connections, for QORRPC_svc_wait (svc_tcp.cc). Once turned on, a connection
// whose whole calls are read waits in a queue instead of being served at once; the loop takes
// the next link with QORRPC__svctcp_next_turn, serves one call and hands the link back with the
// time the call took to QORRPC__svctcp_end_turn, which queues it again, holds it, or drops it.
void QORRPC__svctcp_schedule_turns(void);
// Reads a connection's socket; 1 when the link is queued for its turn (nothing more to do now),
// 0 when it is to be served as usual (not a connection, held, broken or without a whole call).
int QORRPC__svctcp_take_input(SVCXPRT *transport);
// The queued link whose turn it is (taken off the queue), or NULL; whether any link waits.
SVCXPRT *QORRPC__svctcp_next_turn(void);
int QORRPC__svctcp_turn_waiting(void);
void QORRPC__svctcp_end_turn(SVCXPRT *transport, uint64_t cost_ns);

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
