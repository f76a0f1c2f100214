// RPC client runtime: client handles over TCP and UDP, call statuses and their texts.
#ifndef QOR_RPC_CLNT_H_
#define QOR_RPC_CLNT_H_

#include <netinet/in.h>
#include <signal.h>
#include <sys/time.h>

#include "rpc/auth.h"
#include "rpc/xdr.h"

#ifdef __cplusplus
extern "C" {
#endif

QORRPC_WIRE_ENUM(clnt_stat) {
  RPC_SUCCESS = 0,
  RPC_CANTENCODEARGS = 1,
  RPC_CANTDECODERES = 2,
  RPC_CANTSEND = 3,
  RPC_CANTRECV = 4,
  RPC_TIMEDOUT = 5,
  RPC_VERSMISMATCH = 6,
  RPC_AUTHERROR = 7,
  RPC_PROGUNAVAIL = 8,
  RPC_PROGVERSMISMATCH = 9,
  RPC_PROCUNAVAIL = 10,
  RPC_CANTDECODEARGS = 11,
  RPC_SYSTEMERROR = 12,
  RPC_UNKNOWNHOST = 13,
  RPC_PMAPFAILURE = 14,
  RPC_PROGNOTREGISTERED = 15,
  RPC_FAILED = 16,
  RPC_UNKNOWNPROTO = 17
};

// Status of a call and, by status, an errno, a version range, a reason or two numbers.
struct rpc_err {
  enum clnt_stat re_status;
  union {
    int RE_errno;
    enum auth_stat RE_why;
    struct {
      u_long low;
      u_long high;
    } RE_vers;
    struct {
      long s1;
      long s2;
    } RE_lb;
  } ru;
};
#define re_errno ru.RE_errno
#define re_why ru.RE_why
#define re_vers ru.RE_vers
#define re_lb ru.RE_lb

typedef struct CLIENT CLIENT;
struct clnt_ops {
  enum clnt_stat (*cl_call)(CLIENT *, u_long procedure, xdrproc_t encode_args, void *args,
                            xdrproc_t decode_results, void *results, struct timeval timeout);
  void (*cl_abort)(CLIENT *);
  void (*cl_geterr)(CLIENT *, struct rpc_err *);
  bool_t (*cl_freeres)(CLIENT *, xdrproc_t, void *);
  void (*cl_destroy)(CLIENT *);
  bool_t (*cl_control)(CLIENT *, u_int request, void *info);
};
struct CLIENT {
  AUTH *cl_auth;
  const struct clnt_ops *cl_ops;
  void *cl_private;
};

#define CLNT_CALL(rh, proc, xargs, argsp, xres, resp, secs) \
  ((*(rh)->cl_ops->cl_call)(rh, proc, xargs, (void *)(argsp), xres, (void *)(resp), secs))
#define CLNT_ABORT(rh) ((*(rh)->cl_ops->cl_abort)(rh))
#define CLNT_GETERR(rh, errp) ((*(rh)->cl_ops->cl_geterr)(rh, errp))
#define CLNT_FREERES(rh, xres, resp) ((*(rh)->cl_ops->cl_freeres)(rh, xres, (void *)(resp)))
#define CLNT_CONTROL(rh, rq, in) ((*(rh)->cl_ops->cl_control)(rh, rq, (void *)(in)))
#define CLNT_DESTROY(rh) ((*(rh)->cl_ops->cl_destroy)(rh))

// Control requests.
#define CLSET_TIMEOUT 1        // struct timeval: total time-out of every call
#define CLGET_TIMEOUT 2        // struct timeval
#define CLGET_SERVER_ADDR 3    // struct sockaddr_in
#define CLSET_RETRY_TIMEOUT 4  // struct timeval, UDP only
#define CLGET_RETRY_TIMEOUT 5  // struct timeval, UDP only

// Why the last client creation failed (12 system error with errno, 14 port-mapper failure,
// 15 program not registered).
struct rpc_createerr {
  enum clnt_stat cf_stat;
  struct rpc_err cf_error;
};
extern struct rpc_createerr QORRPC__rpc_createerr;

// For a program that holds its signals back while it serves: a TCP call's reply wait runs under
// QORRPC__clnt_wait_mask, so those signals reach their handlers there, and ends the call with
// status 4 and EINTR when QORRPC__clnt_wait_ended answers nonzero (asked before the wait too, so
// a signal noted earlier is not slept through). Both null, as at start: waits are not cut short.
extern const sigset_t *QORRPC__clnt_wait_mask;
extern int (*QORRPC__clnt_wait_ended)(void);

// TCP client. A port of 0 is first asked of the port-mapper at the address. With *socket -1 a
// connected socket is made and closed on destroy; a given socket stays the caller's.
CLIENT *QORRPC_clnttcp_create(struct sockaddr_in *address, u_long program, u_long version,
                              int *socket, u_int send_size, u_int receive_size);
// UDP clients; retry is the retransmission interval. With *socket -1 a non-blocking unbound
// socket is made and closed on destroy.
CLIENT *QORRPC_clntudp_bufcreate(struct sockaddr_in *address, u_long program, u_long version,
                                 struct timeval retry, int *socket, u_int send_size,
                                 u_int receive_size);
CLIENT *QORRPC_clntudp_create(struct sockaddr_in *address, u_long program, u_long version,
                              struct timeval retry, int *socket);

// Calls in flight on a TCP handle: send puts a call on the wire and gives its transaction id;
// receive reads the reply to it later. With more nonzero the call waits in the handle's buffer
// and leaves with the next call sent (or before the next reply awaited), so calls sent together
// go in one write. Replies come in the order the calls went out, so the replies to earlier calls
// must have been received first (a reply to a call nobody waits for is skipped). Other handle
// kinds answer RPC_FAILED and send nothing.
enum clnt_stat QORRPC_clnt_send(CLIENT *client, u_long procedure, xdrproc_t encode, void *args,
                                uint32_t *xid, bool_t more);
enum clnt_stat QORRPC_clnt_receive(CLIENT *client, uint32_t xid, xdrproc_t decode, void *results,
                                   struct timeval timeout);

// A TCP call's wait for its reply is one deadline: the total time-out from the moment the reply
// is awaited (at once after sending for a call, from the receive for calls in flight), whatever
// number of fragments, stale replies or reads it takes. After a time-out the link keeps its
// place: the late reply is skipped whole by the next receive, as any reply to another call is.

// Gives a TCP handle up (e.g. after a time-out its caller will not wait out again): its own
// socket is shut down and every later call, send and receive fails at once with the error the
// handle last recorded, sending and reading nothing. A malformed reply header does the same by
// itself. Other handle kinds are left alone.
void QORRPC_clnt_break(CLIENT *client);
// Nonzero once a TCP handle was given up.
bool_t QORRPC_clnt_broken(CLIENT *client);

// The status text (static).
char *QORRPC_clnt_sperrno(enum clnt_stat status);
// "<prefix>: <status text>[; details]\n" for the handle's last call, in a buffer reused by
// every call.
char *QORRPC_clnt_sperror(CLIENT *client, const char *prefix);
// The same for the last failed creation.
char *QORRPC_clnt_spcreateerror(const char *prefix);
// Those texts on standard error.
void QORRPC_clnt_perror(CLIENT *client, const char *prefix);
void QORRPC_clnt_perrno(enum clnt_stat status);
void QORRPC_clnt_pcreateerror(const char *prefix);
// The system's text for an errno, or "Error %u" for numbers beyond its list.
char *QORRPC_translateerrmsg(int error_number);

// The descriptor-table size, asked of the system once.
int QORRPC__rpc_dtablesize(void);
// Binds to a reserved port from 600 to 1023; the result of the last bind (-1 for non-IPv4).
int QORRPC_bindresvport(int socket, struct sockaddr_in *address);
// The IPv4 address of the first interface that is up, with port 111; 0, or -1 when the interface
// queries fail.
int QORRPC_get_myaddress(struct sockaddr_in *address);

#ifdef __cplusplus
}
#endif

#endif  // QOR_RPC_CLNT_H_
