// TCP server transports: the listening rendezvous and one record-stream transport per connection.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <new>
#include <vector>

#include "rpc/clnt.h"
#include "rpc/svc.h"
#include "rpc/xdr_rec.h"

extern "C" {
int QORRPC__svc_wait_per_try = 35;
u_int QORRPC__svc_max_record = 16u << 20;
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

// Bytes one read takes from a socket into its link's inbox.
constexpr size_t kReadChunk = 64 * 1024;

// What a connection has read but not yet handed to its record stream. Only whole records are
// handed over, so decoding never waits on the network and one half-sent record cannot hold up
// the other links of the server.
struct Inbox {
  std::vector<char> bytes;
  size_t delivered = 0;       // bytes already handed to the record stream
  size_t deliverable = 0;     // end of the last whole record
  size_t scanned = 0;         // start of the next fragment header not yet seen whole
  uint64_t record_bytes = 0;  // fragment bytes of the record being received so far
  int records_ready = 0;      // whole records not yet started by svctcp_recv
  bool peer_closed = false;
  time_t last_progress = 0;   // when the record under way last grew
};

// Every connection transport with its inbox, for the read callback and the stall reaper.
std::map<SVCXPRT *, Inbox *> &links() {
  static std::map<SVCXPRT *, Inbox *> *all = new std::map<SVCXPRT *, Inbox *>;
  return *all;
}

Inbox *inbox_of(SVCXPRT *transport) {
  auto it = links().find(transport);
  return it == links().end() ? nullptr : it->second;
}

void (*close_hook)(SVCXPRT *) = nullptr;

uint32_t load_header(const char *at) {
  uint32_t unit;
  memcpy(&unit, at, 4);
  return ntohl(unit);
}

// Walks the fragment headers that arrived whole and counts the records they complete. False
// when a header is malformed or the record outgrows QORRPC__svc_max_record.
bool scan_inbox(Inbox *in) {
  for (;;) {
    size_t available = in->bytes.size() - in->scanned;
    if (available < 4) return true;
    uint32_t header = load_header(in->bytes.data() + in->scanned);
    bool last = (header & QORRPC_LAST_FRAG) != 0;
    uint32_t length = header & ~QORRPC_LAST_FRAG;
    if (header & QORRPC_SCRAMBLED_FRAG) {
      length = header & 0x3FFFFFFFu;
      // The seed word is counted in the length; a shorter fragment has lost its framing.
      if (length < 4) return false;
    }
    if (in->record_bytes + length > QORRPC__svc_max_record) return false;
    if (available - 4 < length) return true;
    in->scanned += 4 + static_cast<size_t>(length);
    in->record_bytes += length;
    if (last) {
      in->deliverable = in->scanned;
      in->record_bytes = 0;
      ++in->records_ready;
    }
  }
}

bool has_partial_record(const Inbox &in) { return in.bytes.size() > in.deliverable; }

// Takes what the socket holds without waiting; notes a closed peer and a broken framing.
void pull_socket(SVCXPRT *transport, Inbox *in) {
  // Forget what the record stream has taken, so the inbox holds little more than one record.
  if (in->delivered > 0 && (in->delivered == in->bytes.size() || in->delivered >= kReadChunk)) {
    in->bytes.erase(in->bytes.begin(), in->bytes.begin() + static_cast<long>(in->delivered));
    in->deliverable -= in->delivered;
    in->scanned -= in->delivered;
    in->delivered = 0;
  }
  for (int reads = 0; reads < 16 && !in->peer_closed; ++reads) {
    size_t old_size = in->bytes.size();
    in->bytes.resize(old_size + kReadChunk);
    ssize_t got;
    do {
      got = recv(transport->xp_sock, in->bytes.data() + old_size, kReadChunk, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    in->bytes.resize(old_size + (got > 0 ? static_cast<size_t>(got) : 0));
    if (got > 0) {
      in->last_progress = time(nullptr);
      if (static_cast<size_t>(got) < kReadChunk) break;
      continue;
    }
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) in->peer_closed = true;
    break;
  }
  if (!scan_inbox(in)) conn_of(transport)->strm_stat = XPRT_DIED;
}

// The record stream's read callback: bytes of whole records only, never a wait.
int readtcp(void *handle, char *buffer, int length) {
  SVCXPRT *transport = static_cast<SVCXPRT *>(handle);
  Inbox *in = inbox_of(transport);
  if (in == nullptr) return -1;
  size_t available = in->deliverable - in->delivered;
  if (available == 0 || length <= 0) {
    // A decoder asked beyond the whole records: the stream's framing is lost.
    conn_of(transport)->strm_stat = XPRT_DIED;
    return -1;
  }
  size_t step = std::min(available, static_cast<size_t>(length));
  memcpy(buffer, in->bytes.data() + in->delivered, step);
  in->delivered += step;
  return static_cast<int>(step);
}

// Waits at most QORRPC__svc_wait_per_try seconds for room each time the peer's window is full,
// so a client that stops reading replies loses its link instead of holding up the server.
int writetcp(void *handle, char *buffer, int length) {
  SVCXPRT *transport = static_cast<SVCXPRT *>(handle);
  int left = length;
  while (left > 0) {
    ssize_t sent = send(transport->xp_sock, buffer, static_cast<size_t>(left), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        struct pollfd pfd = {transport->xp_sock, POLLOUT, 0};
        int ready;
        do {
          ready = poll(&pfd, 1, QORRPC__svc_wait_per_try * 1000);
        } while (ready < 0 && errno == EINTR);
        if (ready > 0) continue;
      }
      conn_of(transport)->strm_stat = XPRT_DIED;
      return -1;
    }
    buffer += sent;
    left -= static_cast<int>(sent);
  }
  return length;
}

// ---- The stall reaper: a timer among the served descriptors ----
// It ticks once a second while some link holds part of a record, and drops the links whose
// record has not grown for QORRPC__svc_wait_per_try seconds. Being a descriptor of
// QORRPC__svc_fdset, it works under any loop that waits on that set.

SVCXPRT *reaper = nullptr;
bool reaper_armed = false;

void arm_reaper(bool on);

bool_t reaper_recv(SVCXPRT *transport, struct rpc_msg *) {
  uint64_t ticks;
  while (read(transport->xp_sock, &ticks, sizeof ticks) < 0 && errno == EINTR) {
  }
  time_t now = time(nullptr);
  std::vector<SVCXPRT *> stalled;
  bool any_partial = false;
  for (auto &entry : links()) {
    Inbox &in = *entry.second;
    if (!has_partial_record(in)) continue;
    if (now - in.last_progress >= QORRPC__svc_wait_per_try) {
      stalled.push_back(entry.first);
    } else {
      any_partial = true;
    }
  }
  for (SVCXPRT *t : stalled) SVC_DESTROY(t);
  if (!any_partial) arm_reaper(false);
  return FALSE;
}
enum xprt_stat reaper_stat(SVCXPRT *) { return XPRT_IDLE; }
bool_t reaper_getargs(SVCXPRT *, xdrproc_t, void *) { return FALSE; }
bool_t reaper_reply(SVCXPRT *, struct rpc_msg *) { return FALSE; }
bool_t reaper_freeargs(SVCXPRT *, xdrproc_t, void *) { return FALSE; }
void reaper_destroy(SVCXPRT *transport) {
  QORRPC_xprt_unregister(transport);
  close(transport->xp_sock);
  free(transport);
  reaper = nullptr;
  reaper_armed = false;
}
const struct xp_ops reaper_op = {reaper_recv,  reaper_stat,     reaper_getargs,
                                 reaper_reply, reaper_freeargs, reaper_destroy};

void arm_reaper(bool on) {
  if (on == reaper_armed) return;
  if (reaper == nullptr) {
    if (!on) return;
    int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) return;
    reaper = static_cast<SVCXPRT *>(calloc(1, sizeof(SVCXPRT)));
    if (reaper == nullptr) {
      close(fd);
      return;
    }
    reaper->xp_sock = fd;
    reaper->xp_ops = &reaper_op;
    if (!QORRPC_xprt_register(reaper)) {
      close(fd);
      free(reaper);
      reaper = nullptr;
      return;
    }
  }
  struct itimerspec period;
  memset(&period, 0, sizeof period);
  if (on) {
    period.it_value.tv_sec = 1;
    period.it_interval.tv_sec = 1;
  }
  if (timerfd_settime(reaper->xp_sock, 0, &period, nullptr) == 0) reaper_armed = on;
}

SVCXPRT *make_fd_transport(int descriptor, u_int send_size, u_int receive_size) {
  SVCXPRT *transport = static_cast<SVCXPRT *>(calloc(1, sizeof(SVCXPRT)));
  tcp_conn *conn = static_cast<tcp_conn *>(calloc(1, sizeof(tcp_conn)));
  Inbox *in = new (std::nothrow) Inbox;
  if (transport == nullptr || conn == nullptr || in == nullptr) {
    free(transport);
    free(conn);
    delete in;
    return nullptr;
  }
  conn->strm_stat = XPRT_IDLE;
  QORRPC_xdrrec_create(&conn->xdrs, send_size, receive_size, transport, readtcp, writetcp);
  if (conn->xdrs.x_private == nullptr) {
    free(transport);
    free(conn);
    delete in;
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
    delete in;
    return nullptr;
  }
  links()[transport] = in;
  // Reads take what is there; writes wait bounded.
  int flags = fcntl(descriptor, F_GETFL, 0);
  if (flags >= 0) fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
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
  if (transport->xp_ops == &svctcp_op && close_hook != nullptr) close_hook(transport);
  QORRPC_xprt_unregister(transport);
  close(transport->xp_sock);
  if (transport->xp_ops == &svctcp_op) {
    auto it = links().find(transport);
    if (it != links().end()) {
      delete it->second;
      links().erase(it);
    }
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
  Inbox *in = inbox_of(transport);
  if (in == nullptr) return FALSE;
  if (in->records_ready == 0) pull_socket(transport, in);
  if (has_partial_record(*in)) arm_reaper(true);
  if (conn->strm_stat == XPRT_DIED || in->records_ready == 0) return FALSE;
  --in->records_ready;
  XDR *xdrs = &conn->xdrs;
  xdrs->x_op = XDR_DECODE;
  if (!QORRPC_xdrrec_skiprecord(xdrs)) return FALSE;
  if (QORRPC_xdr_callmsg(xdrs, msg)) {
    conn->x_id = msg->rm_xid;
    return TRUE;
  }
  return FALSE;
}

// Died once the framing broke, or the peer is gone with no whole record left; more requests
// while whole records wait; else idle until the socket brings more.
enum xprt_stat svctcp_stat(SVCXPRT *transport) {
  tcp_conn *conn = conn_of(transport);
  Inbox *in = inbox_of(transport);
  if (in == nullptr || conn->strm_stat == XPRT_DIED ||
      QORRPC_xdrrec_input_broken(&conn->xdrs)) {
    return XPRT_DIED;
  }
  if (in->records_ready > 0) return XPRT_MOREREQS;
  if (in->peer_closed) return XPRT_DIED;
  return XPRT_IDLE;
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

void QORRPC_svctcp_set_close_hook(void (*hook)(SVCXPRT *transport)) { close_hook = hook; }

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
