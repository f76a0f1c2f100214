// The server's registry of programs and transports, dispatch of calls, error replies and loop.
#include "rpc/svc.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <vector>

#include "rpc/clnt.h"
#include "rpc/pmap.h"

namespace {

struct Callout {
  Callout *next;
  u_long program;
  u_long version;
  QORRPC_dispatch_t dispatch;
};

Callout *svc_head = nullptr;
// Indexed by descriptor; grows with the highest descriptor registered.
std::vector<SVCXPRT *> *xports = nullptr;
int max_registered_plus_one = 0;

// What the runtime's wait watches on each descriptor, and whether the epoll set holds it.
constexpr unsigned char kWantRead = 1;
constexpr unsigned char kWantWrite = 2;
constexpr unsigned char kInEpoll = 4;
std::vector<unsigned char> *interest = nullptr;

// The epoll set behind QORRPC_svc_wait. A child made by fork shares its parent's set, whose
// registrations name the parent's sockets: the set is made again by the process that waits on it.
int epoll_fd = -1;
pid_t epoll_owner = 0;

bool epoll_is_ours() { return epoll_fd >= 0 && epoll_owner == getpid(); }

bool grow_tables(int descriptor) {
  size_t needed = static_cast<size_t>(descriptor) + 1;
  if (xports == nullptr) {
    xports = new (std::nothrow) std::vector<SVCXPRT *>;
    interest = new (std::nothrow) std::vector<unsigned char>;
    if (xports == nullptr || interest == nullptr) return false;
    FD_ZERO(&QORRPC__svc_fdset);
    FD_ZERO(&QORRPC__svc_writeset);
  }
  if (xports->size() < needed) {
    size_t size = std::max(needed, xports->size() * 2);
    try {
      xports->resize(size, nullptr);
      interest->resize(size, 0);
    } catch (const std::bad_alloc &) {
      return false;
    }
  }
  return true;
}

// Tells the epoll set what the interest of one descriptor now is.
void apply_interest(int descriptor) {
  if (interest == nullptr || descriptor < 0 ||
      static_cast<size_t>(descriptor) >= interest->size() || !epoll_is_ours()) {
    return;
  }
  unsigned char &bits = (*interest)[static_cast<size_t>(descriptor)];
  struct epoll_event event;
  memset(&event, 0, sizeof event);
  event.data.fd = descriptor;
  event.events = ((bits & kWantRead) ? static_cast<uint32_t>(EPOLLIN) : 0u) |
                 ((bits & kWantWrite) ? static_cast<uint32_t>(EPOLLOUT) : 0u);
  if (event.events == 0) {
    // Out of the set entirely: a hang-up would otherwise be reported for a descriptor nobody
    // waits on, and wake the loop for ever.
    if (bits & kInEpoll) epoll_ctl(epoll_fd, EPOLL_CTL_DEL, descriptor, nullptr);
    bits = static_cast<unsigned char>(bits & ~kInEpoll);
    return;
  }
  int op = (bits & kInEpoll) ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
  if (epoll_ctl(epoll_fd, op, descriptor, &event) != 0) {
    // The set's view was stale: a closed descriptor left it, or a number now names another
    // socket that the set still holds through a duplicate.
    if (errno == ENOENT) epoll_ctl(epoll_fd, EPOLL_CTL_ADD, descriptor, &event);
    if (errno == EEXIST) epoll_ctl(epoll_fd, EPOLL_CTL_MOD, descriptor, &event);
  }
  bits = static_cast<unsigned char>(bits | kInEpoll);
}

void set_interest(int descriptor, unsigned char which, bool on) {
  if (interest == nullptr || descriptor < 0 ||
      static_cast<size_t>(descriptor) >= interest->size()) {
    return;
  }
  unsigned char &bits = (*interest)[static_cast<size_t>(descriptor)];
  unsigned char before = bits;
  bits = static_cast<unsigned char>(on ? bits | which : bits & ~which);
  if (descriptor < FD_SETSIZE) {
    fd_set *set = which == kWantRead ? &QORRPC__svc_fdset : &QORRPC__svc_writeset;
    if (on) {
      FD_SET(descriptor, set);
    } else {
      FD_CLR(descriptor, set);
    }
  }
  if (before != bits) apply_interest(descriptor);
}

// Makes (or, in a forked child, makes again) the epoll set with every current interest.
bool ensure_epoll() {
  if (epoll_is_ours()) return true;
  if (epoll_fd >= 0) close(epoll_fd);
  epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd < 0) return false;
  epoll_owner = getpid();
  if (interest != nullptr) {
    for (size_t fd = 0; fd < interest->size(); ++fd) {
      (*interest)[fd] = static_cast<unsigned char>((*interest)[fd] & ~kInEpoll);
      if ((*interest)[fd] != 0) apply_interest(static_cast<int>(fd));
    }
  }
  return true;
}

Callout *find_callout(u_long program, u_long version, Callout **previous) {
  Callout *before = nullptr;
  for (Callout *c = svc_head; c != nullptr; before = c, c = c->next) {
    if (c->program == program && c->version == version) {
      if (previous != nullptr) *previous = before;
      return c;
    }
  }
  return nullptr;
}

// An accepted reply with the transport's verifier: the results on SUCCESS, the version range on
// PROG_MISMATCH, nothing more for the other statuses.
bool_t send_accepted(SVCXPRT *transport, enum accept_stat status,
                     xdrproc_t encode_results = NULL_xdrproc_t, void *results = nullptr,
                     u_long low = 0, u_long high = 0) {
  struct rpc_msg reply;
  memset(&reply, 0, sizeof reply);
  reply.rm_direction = REPLY;
  reply.rm_reply.rp_stat = MSG_ACCEPTED;
  reply.acpted_rply.ar_verf = transport->xp_verf;
  reply.acpted_rply.ar_stat = status;
  if (status == SUCCESS) {
    reply.acpted_rply.ar_results.where = static_cast<char *>(results);
    reply.acpted_rply.ar_results.proc = encode_results;
  } else if (status == PROG_MISMATCH) {
    reply.acpted_rply.ar_vers.low = low;
    reply.acpted_rply.ar_vers.high = high;
  }
  return SVC_REPLY(transport, &reply);
}

// Room for the call's credentials, its verifier and the decoded credentials.
constexpr size_t kCredAreaSize = 2 * MAX_AUTH_BYTES + 400;

}  // namespace

extern "C" {

fd_set QORRPC__svc_fdset;

int QORRPC__svc_getmaxfds(void) { return max_registered_plus_one; }

int QORRPC_xprt_register(SVCXPRT *transport) {
  int sock = transport->xp_sock;
  if (sock < 0 || !grow_tables(sock)) return 0;
  (*xports)[static_cast<size_t>(sock)] = transport;
  (*interest)[static_cast<size_t>(sock)] &= kInEpoll;
  set_interest(sock, kWantRead, true);
  if (sock + 1 > max_registered_plus_one) max_registered_plus_one = sock + 1;
  return 1;
}

void QORRPC_xprt_unregister(SVCXPRT *transport) {
  int sock = transport->xp_sock;
  if (xports == nullptr || sock < 0 || sock >= static_cast<int>(xports->size())) return;
  if ((*xports)[static_cast<size_t>(sock)] != transport) return;
  (*xports)[static_cast<size_t>(sock)] = nullptr;
  set_interest(sock, kWantRead, false);
  set_interest(sock, kWantWrite, false);
  if (sock + 1 == max_registered_plus_one) {
    int highest = sock - 1;
    while (highest >= 0 && (*xports)[static_cast<size_t>(highest)] == nullptr) --highest;
    max_registered_plus_one = highest + 1;
  }
}

void QORRPC__svc_want_read(int descriptor, bool_t on) { set_interest(descriptor, kWantRead, on); }
void QORRPC__svc_want_write(int descriptor, bool_t on) { set_interest(descriptor, kWantWrite, on); }

SVCXPRT *QORRPC__svc_xprt(int descriptor) {
  if (xports == nullptr || descriptor < 0 || static_cast<size_t>(descriptor) >= xports->size()) {
    return nullptr;
  }
  return (*xports)[static_cast<size_t>(descriptor)];
}

bool_t QORRPC_svc_register(SVCXPRT *transport, u_long program, u_long version,
                           QORRPC_dispatch_t dispatch, int protocol) {
  Callout *existing = find_callout(program, version, nullptr);
  if (existing != nullptr) {
    if (existing->dispatch != dispatch) return FALSE;
  } else {
    Callout *c = static_cast<Callout *>(malloc(sizeof(Callout)));
    if (c == nullptr) return FALSE;
    c->program = program;
    c->version = version;
    c->dispatch = dispatch;
    c->next = svc_head;
    svc_head = c;
  }
  if (protocol != 0) {
    return QORRPC_pmap_set(program, version, protocol, transport->xp_port);
  }
  return TRUE;
}

void QORRPC_svc_unregister(u_long program, u_long version) {
  Callout *previous = nullptr;
  Callout *c = find_callout(program, version, &previous);
  if (c == nullptr) return;
  if (previous == nullptr) {
    svc_head = c->next;
  } else {
    previous->next = c->next;
  }
  free(c);
  QORRPC_pmap_unset(program, version);
}

bool_t QORRPC_svc_sendreply(SVCXPRT *transport, xdrproc_t encode_results, void *results) {
  return send_accepted(transport, SUCCESS, encode_results, results);
}

void QORRPC_svc_sendstatus(SVCXPRT *transport, int status) {
  send_accepted(transport, static_cast<enum accept_stat>(status));
}

void QORRPC_svcerr_noproc(SVCXPRT *transport) { send_accepted(transport, PROC_UNAVAIL); }
void QORRPC_svcerr_decode(SVCXPRT *transport) { send_accepted(transport, GARBAGE_ARGS); }
void QORRPC_svcerr_systemerr(SVCXPRT *transport) { send_accepted(transport, SYSTEM_ERR); }
void QORRPC_svcerr_noprog(SVCXPRT *transport) { send_accepted(transport, PROG_UNAVAIL); }
void QORRPC_svcerr_progvers(SVCXPRT *transport, u_long low, u_long high) {
  send_accepted(transport, PROG_MISMATCH, NULL_xdrproc_t, nullptr, low, high);
}

void QORRPC_svcerr_auth(SVCXPRT *transport, enum auth_stat why) {
  struct rpc_msg reply;
  memset(&reply, 0, sizeof reply);
  reply.rm_direction = REPLY;
  reply.rm_reply.rp_stat = MSG_DENIED;
  reply.rjcted_rply.rj_stat = AUTH_ERROR;
  reply.rjcted_rply.rj_why = why;
  SVC_REPLY(transport, &reply);
}

void QORRPC_svcerr_weakauth(SVCXPRT *transport) { QORRPC_svcerr_auth(transport, AUTH_TOOWEAK); }

}  // extern "C"

namespace {

// Serves one call of a transport if a whole one is there.
void serve_one_call(SVCXPRT *transport) {
  alignas(8) char cred_area[kCredAreaSize];
  struct rpc_msg msg;
  memset(&msg, 0, sizeof msg);
  msg.rm_call.cb_cred.oa_base = cred_area;
  msg.rm_call.cb_verf.oa_base = cred_area + MAX_AUTH_BYTES;
  struct svc_req request;
  memset(&request, 0, sizeof request);
  request.rq_clntcred = cred_area + 2 * MAX_AUTH_BYTES;
  if (!SVC_RECV(transport, &msg)) return;
  request.rq_xprt = transport;
  request.rq_prog = msg.rm_call.cb_prog;
  request.rq_vers = msg.rm_call.cb_vers;
  request.rq_proc = msg.rm_call.cb_proc;
  request.rq_cred = msg.rm_call.cb_cred;
  enum auth_stat why = QORRPC__authenticate(&request, &msg);
  if (why != AUTH_OK) {
    QORRPC_svcerr_auth(transport, why);
    return;
  }
  bool program_found = false;
  u_long low = ~0UL;
  u_long high = 0;
  for (Callout *c = svc_head; c != nullptr; c = c->next) {
    if (c->program != request.rq_prog) continue;
    if (c->version == request.rq_vers) {
      c->dispatch(&request, transport);
      return;
    }
    program_found = true;
    if (c->version < low) low = c->version;
    if (c->version > high) high = c->version;
  }
  if (program_found) {
    QORRPC_svcerr_progvers(transport, low, high);
  } else {
    QORRPC_svcerr_noprog(transport);
  }
}

// Serves one registered transport: its calls while it has whole ones, then its status. Under
// fair turns a connection with whole calls is only queued here.
void serve_transport(SVCXPRT *transport) {
  if (QORRPC__svctcp_take_input(transport)) return;
  enum xprt_stat status;
  do {
    serve_one_call(transport);
    status = SVC_STAT(transport);
    if (status == XPRT_DIED) {
      SVC_DESTROY(transport);
      break;
    }
  } while (status == XPRT_MOREREQS);
}

constexpr int kEventsPerWait = 256;
// Work one wait does at most before it returns to the caller's loop.
constexpr int kTurnsPerWait = 64;
constexpr int64_t kWorkPerWaitNs = 20 * 1000 * 1000;

int64_t now_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Replies leave first, so a link that drained below its output bound is read again in the same
// turn; then the ready transports are served (connections: read and queued for their turn).
// Serving one may destroy another or reuse its number; the interest is looked at afresh for
// each, and a spurious turn only finds nothing to read.
void take_events(const struct epoll_event *events, int n) {
  for (int i = 0; i < n; ++i) {
    int fd = events[i].data.fd;
    if (!(events[i].events & (EPOLLOUT | EPOLLHUP | EPOLLERR))) continue;
    if (interest == nullptr || static_cast<size_t>(fd) >= interest->size() ||
        !((*interest)[static_cast<size_t>(fd)] & kWantWrite)) {
      continue;
    }
    SVCXPRT *transport = QORRPC__svc_xprt(fd);
    if (transport != nullptr) QORRPC__svctcp_writable(transport);
  }
  for (int i = 0; i < n; ++i) {
    int fd = events[i].data.fd;
    if (!(events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) continue;
    if (interest == nullptr || static_cast<size_t>(fd) >= interest->size() ||
        !((*interest)[static_cast<size_t>(fd)] & kWantRead)) {
      continue;
    }
    QORRPC_svc_getreq(fd);
  }
}

}  // namespace

extern "C" {

void QORRPC_svc_getreqset(fd_set *ready) {
  if (xports == nullptr) return;
  int limit = std::min(max_registered_plus_one, FD_SETSIZE);
  for (int sock = 0; sock < limit; ++sock) {
    if (!FD_ISSET(sock, ready)) continue;
    SVCXPRT *transport = QORRPC__svc_xprt(sock);
    if (transport != nullptr) serve_transport(transport);
  }
}

void QORRPC_svc_getreq(int descriptor) {
  SVCXPRT *transport = QORRPC__svc_xprt(descriptor);
  if (transport != nullptr) serve_transport(transport);
}

int QORRPC_svc_wait(int timeout_ms, const sigset_t *mask) {
  if (!ensure_epoll()) return -1;
  QORRPC__svctcp_schedule_turns();
  // Calls already read wait for their turn: look for more input, but do not sleep.
  if (QORRPC__svctcp_turn_waiting()) timeout_ms = 0;
  struct epoll_event events[kEventsPerWait];
  int n = epoll_pwait(epoll_fd, events, kEventsPerWait, timeout_ms, mask);
  if (n < 0) return n;
  take_events(events, n);
  // One call per turn, and between turns what came meanwhile joins the queue, so a link that
  // just called competes with the busy ones at once. The caller's loop gets its turn (signals,
  // grace periods) after a bounded share of work.
  int64_t started = now_ns();
  int turns = 0;
  while (turns < kTurnsPerWait && now_ns() - started < kWorkPerWaitNs) {
    SVCXPRT *transport = QORRPC__svctcp_next_turn();
    if (transport == nullptr) break;
    int64_t call_start = now_ns();
    serve_one_call(transport);
    QORRPC__svctcp_end_turn(transport, static_cast<uint64_t>(now_ns() - call_start));
    ++turns;
    int more = epoll_pwait(epoll_fd, events, kEventsPerWait, 0, mask);
    if (more < 0) break;  // a signal for the caller's loop: the queue keeps
    take_events(events, more);
    n += more;
  }
  return n + turns;
}

long QORRPC_svc_raise_descriptor_limit(void) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  // An unlimited hard limit is not a number the kernel takes for the soft one; its own ceiling
  // for open files per process is.
  rlim_t wanted = limit.rlim_max;
  if (wanted == RLIM_INFINITY || wanted > (1u << 20)) wanted = 1u << 20;
  if (limit.rlim_cur < wanted) {
    struct rlimit raised = limit;
    raised.rlim_cur = wanted;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<long>(limit.rlim_cur);
}

void QORRPC_svc_run(void) {
  // A peer that went away must not end the server through SIGPIPE.
  struct sigaction current;
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
    signal(SIGPIPE, SIG_IGN);
  }
  QORRPC_svc_raise_descriptor_limit();
  for (;;) {
    if (QORRPC_svc_wait(-1, nullptr) < 0 && errno != EINTR) return;
  }
}

}  // extern "C"
