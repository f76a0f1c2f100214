// TCP server transports: the listening rendezvous and one record-stream transport per connection.
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rpc/clnt.h"
#include "rpc/svc.h"
#include "rpc/xdr_rec.h"

extern "C" {
int QORRPC__svc_wait_per_try = 35;
}

namespace {

struct Rendezvous {
  u_int send_size;
  u_int receive_size;
};

bool_t rendezvous_recv(SVCXPRT *transport, struct rpc_msg *);
enum xprt_stat rendezvous_stat(SVCXPRT *) { return XPRT_IDLE; }
// A listening socket carries no calls: it has no arguments to decode or free and no replies.
bool_t rendezvous_getargs(SVCXPRT *, xdrproc_t, void *) { return FALSE; }
bool_t rendezvous_reply(SVCXPRT *, struct rpc_msg *) { return FALSE; }
bool_t rendezvous_freeargs(SVCXPRT *, xdrproc_t, void *) { return FALSE; }
void svctcp_destroy(SVCXPRT *transport);

const struct xp_ops svctcp_rendezvous_op = {
    rendezvous_recv,  rendezvous_stat,     rendezvous_getargs,
    rendezvous_reply, rendezvous_freeargs, svctcp_destroy,
};

bool_t svctcp_recv(SVCXPRT *transport, struct rpc_msg *msg);
enum xprt_stat svctcp_stat(SVCXPRT *transport);
bool_t svctcp_getargs(SVCXPRT *transport, xdrproc_t proc, void *args);
bool_t svctcp_reply(SVCXPRT *transport, struct rpc_msg *msg);
bool_t svctcp_freeargs(SVCXPRT *transport, xdrproc_t proc, void *args);

const struct xp_ops svctcp_op = {svctcp_recv,  svctcp_stat,     svctcp_getargs,
                                 svctcp_reply, svctcp_freeargs, svctcp_destroy};

tcp_conn *conn_of(SVCXPRT *transport) { return static_cast<tcp_conn *>(transport->xp_p1); }

// Waits for the rest of a request at most QORRPC__svc_wait_per_try seconds per try; a silent
// peer or a closed connection marks the transport died.
int readtcp(void *handle, char *buffer, int length) {
  SVCXPRT *transport = static_cast<SVCXPRT *>(handle);
  // The loop usually calls here right after select saw the socket readable: take what is there
  // before waiting.
  ssize_t ready_now;
  do {
    ready_now = recv(transport->xp_sock, buffer, static_cast<size_t>(length), MSG_DONTWAIT);
  } while (ready_now < 0 && errno == EINTR);
  if (ready_now > 0) return static_cast<int>(ready_now);
  if (ready_now == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
    conn_of(transport)->strm_stat = XPRT_DIED;
    return -1;
  }
  struct pollfd pfd = {transport->xp_sock, POLLIN, 0};
  for (;;) {
    int ready = poll(&pfd, 1, QORRPC__svc_wait_per_try * 1000);
    if (ready > 0) break;
    if (ready < 0 && errno == EINTR) continue;
    conn_of(transport)->strm_stat = XPRT_DIED;
    return -1;
  }
  ssize_t got;
  do {
    got = recv(transport->xp_sock, buffer, static_cast<size_t>(length), 0);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    conn_of(transport)->strm_stat = XPRT_DIED;
    return -1;
  }
  return static_cast<int>(got);
}

int writetcp(void *handle, char *buffer, int length) {
  SVCXPRT *transport = static_cast<SVCXPRT *>(handle);
  int left = length;
  while (left > 0) {
    ssize_t sent = send(transport->xp_sock, buffer, static_cast<size_t>(left), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      conn_of(transport)->strm_stat = XPRT_DIED;
      return -1;
    }
    buffer += sent;
    left -= static_cast<int>(sent);
  }
  return length;
}

SVCXPRT *make_fd_transport(int descriptor, u_int send_size, u_int receive_size) {
  SVCXPRT *transport = static_cast<SVCXPRT *>(calloc(1, sizeof(SVCXPRT)));
  tcp_conn *conn = static_cast<tcp_conn *>(calloc(1, sizeof(tcp_conn)));
  if (transport == nullptr || conn == nullptr) {
    free(transport);
    free(conn);
    return nullptr;
  }
  conn->strm_stat = XPRT_IDLE;
  QORRPC_xdrrec_create(&conn->xdrs, send_size, receive_size, transport, readtcp, writetcp);
  if (conn->xdrs.x_private == nullptr) {
    free(transport);
    free(conn);
    return nullptr;
  }
  transport->xp_sock = descriptor;
  transport->xp_port = 0;
  transport->xp_ops = &svctcp_op;
  transport->xp_p1 = conn;
  transport->xp_verf.oa_base = conn->verf_body;
  transport->xp_addrlen = 0;
  if (!QORRPC_xprt_register(transport)) {
    XDR_DESTROY(&conn->xdrs);
    free(conn);
    free(transport);
    return nullptr;
  }
  // Several fragments of one record must not wait for each other's acknowledgement.
  int on = 1;
  setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return transport;
}

bool_t rendezvous_recv(SVCXPRT *transport, struct rpc_msg *) {
  Rendezvous *r = static_cast<Rendezvous *>(transport->xp_p1);
  struct sockaddr_in peer;
  socklen_t length;
  int sock;
  do {
    length = sizeof peer;
    sock = accept(transport->xp_sock, reinterpret_cast<struct sockaddr *>(&peer), &length);
  } while (sock < 0 && errno == EINTR);
  if (sock < 0) return FALSE;
  SVCXPRT *connection = make_fd_transport(sock, r->send_size, r->receive_size);
  if (connection == nullptr) {
    close(sock);
    return FALSE;
  }
  connection->xp_raddr = peer;
  connection->xp_addrlen = static_cast<int>(length);
  return FALSE;
}

void svctcp_destroy(SVCXPRT *transport) {
  QORRPC_xprt_unregister(transport);
  close(transport->xp_sock);
  if (transport->xp_ops == &svctcp_op) {
    tcp_conn *conn = conn_of(transport);
    XDR_DESTROY(&conn->xdrs);
    free(conn);
  } else {
    free(transport->xp_p1);
  }
  free(transport);
}

bool_t svctcp_recv(SVCXPRT *transport, struct rpc_msg *msg) {
  tcp_conn *conn = conn_of(transport);
  XDR *xdrs = &conn->xdrs;
  xdrs->x_op = XDR_DECODE;
  if (!QORRPC_xdrrec_skiprecord(xdrs)) return FALSE;
  if (QORRPC_xdr_callmsg(xdrs, msg)) {
    conn->x_id = msg->rm_xid;
    return TRUE;
  }
  return FALSE;
}

enum xprt_stat svctcp_stat(SVCXPRT *transport) {
  tcp_conn *conn = conn_of(transport);
  if (conn->strm_stat == XPRT_DIED || QORRPC_xdrrec_input_broken(&conn->xdrs)) return XPRT_DIED;
  if (QORRPC_xdrrec_eof(&conn->xdrs)) {
    return conn->strm_stat == XPRT_DIED || QORRPC_xdrrec_input_broken(&conn->xdrs) ? XPRT_DIED
                                                                                   : XPRT_IDLE;
  }
  return XPRT_MOREREQS;
}

bool_t svctcp_getargs(SVCXPRT *transport, xdrproc_t proc, void *args) {
  XDR *xdrs = &conn_of(transport)->xdrs;
  xdrs->x_op = XDR_DECODE;
  return proc(xdrs, args);
}

bool_t svctcp_freeargs(SVCXPRT *transport, xdrproc_t proc, void *args) {
  XDR *xdrs = &conn_of(transport)->xdrs;
  xdrs->x_op = XDR_FREE;
  return proc(xdrs, args);
}

bool_t svctcp_reply(SVCXPRT *transport, struct rpc_msg *msg) {
  tcp_conn *conn = conn_of(transport);
  XDR *xdrs = &conn->xdrs;
  xdrs->x_op = XDR_ENCODE;
  msg->rm_xid = conn->x_id;
  bool_t encoded = QORRPC_xdr_replymsg(xdrs, msg);
  bool_t sent = QORRPC_xdrrec_endofrecord(xdrs, TRUE);
  return encoded && sent;
}

}  // namespace

extern "C" {

struct tcp_conn *QORRPC_svctcp_conn(SVCXPRT *transport) {
  if (transport == nullptr || transport->xp_ops != &svctcp_op) return nullptr;
  return conn_of(transport);
}

SVCXPRT *QORRPC_svctcp_create(int sock, u_int send_size, u_int receive_size) {
  bool made_socket = false;
  if (sock == -1) {
    sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (sock < 0) return nullptr;
    made_socket = true;
    struct sockaddr_in any;
    memset(&any, 0, sizeof any);
    any.sin_family = AF_INET;
    if (QORRPC_bindresvport(sock, nullptr) != 0) {
      bind(sock, reinterpret_cast<struct sockaddr *>(&any), sizeof any);
    }
  }
  struct sockaddr_in self;
  socklen_t length = sizeof self;
  if (getsockname(sock, reinterpret_cast<struct sockaddr *>(&self), &length) != 0 ||
      listen(sock, 2) != 0) {
    if (made_socket) close(sock);
    return nullptr;
  }
  SVCXPRT *transport = static_cast<SVCXPRT *>(calloc(1, sizeof(SVCXPRT)));
  Rendezvous *r = static_cast<Rendezvous *>(calloc(1, sizeof(Rendezvous)));
  if (transport == nullptr || r == nullptr) {
    free(transport);
    free(r);
    if (made_socket) close(sock);
    return nullptr;
  }
  r->send_size = send_size;
  r->receive_size = receive_size;
  transport->xp_sock = sock;
  transport->xp_port = ntohs(self.sin_port);
  transport->xp_ops = &svctcp_rendezvous_op;
  transport->xp_p1 = r;
  if (!QORRPC_xprt_register(transport)) {
    free(r);
    free(transport);
    if (made_socket) close(sock);
    return nullptr;
  }
  return transport;
}

SVCXPRT *QORRPC_svcfd_create(int descriptor, u_int send_size, u_int receive_size) {
  return make_fd_transport(descriptor, send_size, receive_size);
}

}  // extern "C"
