// TCP client handle: calls as records on one connection, replies matched by transaction id.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "rpc/clnt.h"
#include "rpc/clnt_private.h"
#include "rpc/pmap.h"
#include "rpc/rpc_msg.h"
#include "rpc/xdr_rec.h"

const sigset_t *QORRPC__clnt_wait_mask = nullptr;
int (*QORRPC__clnt_wait_ended)(void) = nullptr;

namespace {

constexpr u_int kCallHeaderSize = 24;

// Input of a long reply grows the record stream's buffer to this, so that a large reply comes
// in a few large reads (the peer's writes are of about this size too).
constexpr u_int kLargeReceive = 256 * 1024;

struct TcpClient {
  int sock;
  bool close_on_destroy;
  struct timeval wait;
  bool wait_set;
  // When the reply being read is due at the latest (monotonic clock, milliseconds): every read
  // of one reply, all fragments and any stale records before it, waits only for what is left.
  long long deadline_ms;
  bool batched;         // calls wait in the buffer for the next one sent
  // The link can no longer be trusted (the caller gave it up, or its framing broke): every call
  // fails at once with the error that broke it, and nothing more is sent or read.
  bool broken;
  struct rpc_err broken_error;
  struct sockaddr_in server;
  struct rpc_err error;
  char call_header[kCallHeaderSize];
  u_int call_header_length;
  XDR xdrs;
};

TcpClient *data_of(CLIENT *client) { return static_cast<TcpClient *>(client->cl_private); }

long long monotonic_ms() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The call gives up its wait because the program is ending.
int interrupted(TcpClient *ct) {
  ct->error.re_status = RPC_CANTRECV;
  ct->error.re_errno = EINTR;
  return -1;
}

int timed_out(TcpClient *ct) {
  ct->error.re_status = RPC_TIMEDOUT;
  return -1;
}

// One read of the reply: what the socket holds at once, else a wait for the time the call has
// left. The deadline is asked before every read, even when bytes are there, so a peer that
// never stops sending cannot hold the call beyond it.
int readtcp(void *handle, char *buffer, int length) {
  TcpClient *ct = static_cast<TcpClient *>(handle);
  // A blocking receive cannot open the signal mask, so an interruptible wait is a readiness wait
  // under the program's mask followed by a receive of what is there.
  const sigset_t *open_mask = QORRPC__clnt_wait_ended != nullptr ? QORRPC__clnt_wait_mask : nullptr;
  struct pollfd pfd = {ct->sock, POLLIN, 0};
  for (;;) {
    if (open_mask != nullptr && QORRPC__clnt_wait_ended() != 0) return interrupted(ct);
    long long left = ct->deadline_ms - monotonic_ms();
    if (left <= 0) return timed_out(ct);
    ssize_t got = recv(ct->sock, buffer, static_cast<size_t>(length), MSG_DONTWAIT);
    if (got > 0) return static_cast<int>(got);
    if (got == 0) {
      ct->error.re_status = RPC_CANTRECV;
      ct->error.re_errno = ECONNRESET;
      return -1;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      ct->error.re_status = RPC_CANTRECV;
      ct->error.re_errno = errno;
      return -1;
    }
    int wait_ms = left > INT_MAX ? INT_MAX : static_cast<int>(left);
    int ready;
    if (open_mask != nullptr) {
      struct timespec ts = {wait_ms / 1000, static_cast<long>(wait_ms % 1000) * 1000000};
      ready = ppoll(&pfd, 1, &ts, open_mask);
    } else {
      ready = poll(&pfd, 1, wait_ms);
    }
    if (ready == 0) return timed_out(ct);
    if (ready < 0 && errno != EINTR) {
      ct->error.re_status = RPC_CANTRECV;
      ct->error.re_errno = errno;
      return -1;
    }
  }
}

int writetcp(void *handle, char *buffer, int length) {
  TcpClient *ct = static_cast<TcpClient *>(handle);
  int left = length;
  while (left > 0) {
    ssize_t sent = send(ct->sock, buffer, static_cast<size_t>(left), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      ct->error.re_status = RPC_CANTSEND;
      ct->error.re_errno = errno;
      return -1;
    }
    buffer += sent;
    left -= static_cast<int>(sent);
  }
  return length;
}

// Encodes one call record and ships it (or leaves it in the buffer when ship is false); the
// call's transaction id goes to *xid.
enum clnt_stat send_call(CLIENT *client, u_long procedure, xdrproc_t encode_args, void *args,
                         bool ship, uint32_t *xid) {
  TcpClient *ct = data_of(client);
  XDR *xdrs = &ct->xdrs;
  if (ct->broken) {
    ct->error = ct->broken_error;
    return ct->error.re_status;
  }
  xdrs->x_op = XDR_ENCODE;
  ct->error.re_status = RPC_SUCCESS;
  *xid = qorrpc_internal::load_be32(ct->call_header) - 1;
  qorrpc_internal::store_be32(ct->call_header, *xid);
  u_long proc = procedure;
  if (!XDR_PUTBYTES(xdrs, ct->call_header, ct->call_header_length) ||
      !QORRPC_xdr_u_long(xdrs, &proc) || !AUTH_MARSHALL(client->cl_auth, xdrs) ||
      !encode_args(xdrs, args)) {
    if (ct->error.re_status == RPC_SUCCESS) ct->error.re_status = RPC_CANTENCODEARGS;
    QORRPC_xdrrec_endofrecord(xdrs, TRUE);
    return ct->error.re_status;
  }
  if (!QORRPC_xdrrec_endofrecord(xdrs, ship ? TRUE : FALSE)) {
    return ct->error.re_status = RPC_CANTSEND;
  }
  ct->batched = !ship;
  return RPC_SUCCESS;
}

void break_link(TcpClient *ct, const struct rpc_err &why) {
  if (ct->broken) return;
  ct->broken = true;
  ct->broken_error = why;
  if (ct->broken_error.re_status == RPC_SUCCESS) ct->broken_error.re_status = RPC_CANTRECV;
  // Our own socket is shut at once, so the peer sees the end and a reply it still sends is
  // never read; a socket the caller lent stays the caller's to close.
  if (ct->close_on_destroy) shutdown(ct->sock, SHUT_RDWR);
}

// The read callback sets its own status; a malformed fragment header leaves none, and as the
// record boundaries are lost with it, the link is broken for good.
enum clnt_stat read_failed(TcpClient *ct) {
  if (ct->error.re_status == RPC_SUCCESS) {
    ct->error.re_status = RPC_CANTRECV;
    ct->error.re_errno = EPROTO;
  }
  if (QORRPC_xdrrec_input_broken(&ct->xdrs)) break_link(ct, ct->error);
  return ct->error.re_status;
}

// Reads replies until the one to call xid, skipping replies to calls nobody waits for any more,
// and decodes its results. *refresh tells the caller that the credentials were refused and
// refreshed, so the call may be sent again.
enum clnt_stat receive_reply(CLIENT *client, uint32_t xid, xdrproc_t decode_results,
                             void *results, bool *refresh) {
  TcpClient *ct = data_of(client);
  XDR *xdrs = &ct->xdrs;
  if (refresh != nullptr) *refresh = false;
  if (decode_results == NULL_xdrproc_t) decode_results = QORRPC_xdr_void;
  if (ct->broken) {
    ct->error = ct->broken_error;
    return ct->error.re_status;
  }
  ct->error.re_status = RPC_SUCCESS;
  ct->deadline_ms = monotonic_ms() + qorrpc_internal::timeval_ms(ct->wait);
  // A call still in the buffer could never be answered.
  if (ct->batched) {
    ct->batched = false;
    xdrs->x_op = XDR_ENCODE;
    if (!QORRPC_xdrrec_flush(xdrs)) return ct->error.re_status = RPC_CANTSEND;
  }
  struct rpc_msg reply;
  xdrs->x_op = XDR_DECODE;
  for (;;) {
    memset(&reply, 0, sizeof reply);
    reply.acpted_rply.ar_verf = QORRPC__null_auth;
    reply.acpted_rply.ar_results.where = nullptr;
    reply.acpted_rply.ar_results.proc = QORRPC_xdr_void;
    if (!QORRPC_xdrrec_skiprecord(xdrs)) return read_failed(ct);
    if (!QORRPC_xdr_replymsg(xdrs, &reply)) {
      qorrpc_internal::free_verifier(&reply);
      // A record that is no reply is skipped whole, as one to another call is.
      if (ct->error.re_status == RPC_SUCCESS && !QORRPC_xdrrec_input_broken(xdrs)) continue;
      return read_failed(ct);
    }
    if (static_cast<uint32_t>(reply.rm_xid) == xid) break;
    qorrpc_internal::free_verifier(&reply);
  }
  QORRPC__seterr_reply(&reply, &ct->error);
  if (ct->error.re_status == RPC_SUCCESS) {
    if (!AUTH_VALIDATE(client->cl_auth, &reply.acpted_rply.ar_verf)) {
      ct->error.re_status = RPC_AUTHERROR;
      ct->error.re_why = AUTH_INVALIDRESP;
    } else if (!decode_results(xdrs, results)) {
      if (ct->error.re_status == RPC_SUCCESS) ct->error.re_status = RPC_CANTDECODERES;
    }
    qorrpc_internal::free_verifier(&reply);
    return ct->error.re_status;
  }
  qorrpc_internal::free_verifier(&reply);
  if (refresh != nullptr && AUTH_REFRESH(client->cl_auth)) *refresh = true;
  return ct->error.re_status;
}

enum clnt_stat clnttcp_call(CLIENT *client, u_long procedure, xdrproc_t encode_args, void *args,
                            xdrproc_t decode_results, void *results, struct timeval timeout) {
  TcpClient *ct = data_of(client);
  if (!ct->wait_set) ct->wait = timeout;
  bool ship_now = !(decode_results == NULL_xdrproc_t && timeout.tv_sec == 0 && timeout.tv_usec == 0);
  int refreshes = 2;
  for (;;) {
    uint32_t xid;
    enum clnt_stat status = send_call(client, procedure, encode_args, args, ship_now, &xid);
    if (status != RPC_SUCCESS || !ship_now) return status;
    // The call's own zero time-out means "send, do not wait", whatever total the handle has.
    if (timeout.tv_sec == 0 && timeout.tv_usec == 0) return ct->error.re_status = RPC_TIMEDOUT;
    bool refresh = false;
    status = receive_reply(client, xid, decode_results, results,
                           refreshes-- > 0 ? &refresh : nullptr);
    if (!refresh) return status;
  }
}

void clnttcp_abort(CLIENT *) {}

void clnttcp_geterr(CLIENT *client, struct rpc_err *error) { *error = data_of(client)->error; }

bool_t clnttcp_freeres(CLIENT *client, xdrproc_t proc, void *results) {
  XDR *xdrs = &data_of(client)->xdrs;
  xdrs->x_op = XDR_FREE;
  return proc(xdrs, results);
}

bool_t clnttcp_control(CLIENT *client, u_int request, void *info) {
  TcpClient *ct = data_of(client);
  switch (request) {
    case CLSET_TIMEOUT:
      ct->wait = *static_cast<struct timeval *>(info);
      ct->wait_set = true;
      return TRUE;
    case CLGET_TIMEOUT:
      *static_cast<struct timeval *>(info) = ct->wait;
      return TRUE;
    case CLGET_SERVER_ADDR:
      *static_cast<struct sockaddr_in *>(info) = ct->server;
      return TRUE;
    default:
      return FALSE;
  }
}

void clnttcp_destroy(CLIENT *client) {
  TcpClient *ct = data_of(client);
  if (ct->close_on_destroy) close(ct->sock);
  XDR_DESTROY(&ct->xdrs);
  free(ct);
  free(client);
}

const struct clnt_ops tcp_ops = {clnttcp_call,    clnttcp_abort,   clnttcp_geterr,
                                 clnttcp_freeres, clnttcp_destroy, clnttcp_control};

}  // namespace

extern "C" CLIENT *QORRPC_clnttcp_create(struct sockaddr_in *address, u_long program,
                                         u_long version, int *sockp, u_int send_size,
                                         u_int receive_size) {
  if (address->sin_port == 0) {
    u_short port = QORRPC_pmap_getport(address, program, version, IPPROTO_TCP);
    if (port == 0) return nullptr;
    address->sin_port = htons(port);
  }
  CLIENT *client = static_cast<CLIENT *>(calloc(1, sizeof(CLIENT)));
  TcpClient *ct = static_cast<TcpClient *>(calloc(1, sizeof(TcpClient)));
  if (client == nullptr || ct == nullptr) {
    qorrpc_internal::set_system_error(ENOMEM);
    free(client);
    free(ct);
    return nullptr;
  }
  if (*sockp < 0) {
    int sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (sock < 0) {
      qorrpc_internal::set_system_error(errno);
      free(client);
      free(ct);
      return nullptr;
    }
    int rc;
    do {
      rc = connect(sock, reinterpret_cast<struct sockaddr *>(address), sizeof *address);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
      qorrpc_internal::set_system_error(errno);
      close(sock);
      free(client);
      free(ct);
      return nullptr;
    }
    *sockp = sock;
    ct->close_on_destroy = true;
  }
  ct->sock = *sockp;
  // The bytes on the wire stay the same; only the wait for acknowledgements between the
  // fragments of one record goes.
  int on = 1;
  setsockopt(ct->sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ct->wait.tv_usec = 0;
  ct->wait_set = false;
  ct->server = *address;

  struct rpc_msg call;
  memset(&call, 0, sizeof call);
  call.rm_xid = qorrpc_internal::initial_xid();
  call.rm_call.cb_prog = program;
  call.rm_call.cb_vers = version;
  XDR header;
  QORRPC_xdrmem_create(&header, ct->call_header, kCallHeaderSize, XDR_ENCODE);
  if (!QORRPC_xdr_callhdr(&header, &call)) {
    qorrpc_internal::set_system_error(EINVAL);
    if (ct->close_on_destroy) close(ct->sock);
    free(client);
    free(ct);
    return nullptr;
  }
  ct->call_header_length = XDR_GETPOS(&header);
  QORRPC_xdrrec_create(&ct->xdrs, send_size, receive_size, ct, readtcp, writetcp);
  if (ct->xdrs.x_private == nullptr) {
    qorrpc_internal::set_system_error(ENOMEM);
    if (ct->close_on_destroy) close(ct->sock);
    free(client);
    free(ct);
    return nullptr;
  }
  QORRPC_xdrrec_set_receive_limit(&ct->xdrs, std::max(kLargeReceive, receive_size));
  client->cl_ops = &tcp_ops;
  client->cl_private = ct;
  client->cl_auth = QORRPC_authnone_create();
  return client;
}

extern "C" enum clnt_stat QORRPC_clnt_send(CLIENT *client, u_long procedure, xdrproc_t encode,
                                           void *args, uint32_t *xid, bool_t more) {
  if (client == nullptr || client->cl_ops != &tcp_ops || xid == nullptr) return RPC_FAILED;
  return send_call(client, procedure, encode, args, more == FALSE, xid);
}

extern "C" enum clnt_stat QORRPC_clnt_receive(CLIENT *client, uint32_t xid, xdrproc_t decode,
                                              void *results, struct timeval timeout) {
  if (client == nullptr || client->cl_ops != &tcp_ops) return RPC_FAILED;
  TcpClient *ct = data_of(client);
  if (!ct->wait_set) ct->wait = timeout;
  return receive_reply(client, xid, decode, results, nullptr);
}

extern "C" void QORRPC_clnt_break(CLIENT *client) {
  if (client == nullptr || client->cl_ops != &tcp_ops) return;
  TcpClient *ct = data_of(client);
  break_link(ct, ct->error);
}

extern "C" bool_t QORRPC_clnt_broken(CLIENT *client) {
  if (client == nullptr || client->cl_ops != &tcp_ops) return FALSE;
  return data_of(client)->broken ? TRUE : FALSE;
}
