// The server's registry of programs and transports, dispatch of calls, error replies and loop.
#include "rpc/svc.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>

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
std::vector<SVCXPRT *> *xports = nullptr;
int max_registered_plus_one = 0;

// Descriptors the table and the select set can both hold.
int table_size() {
  int limit = QORRPC__rpc_dtablesize();
  return limit < FD_SETSIZE ? limit : FD_SETSIZE;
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
unsigned QORRPC__svc_registrations = 0;

int QORRPC__svc_getmaxfds(void) { return max_registered_plus_one; }

int QORRPC_xprt_register(SVCXPRT *transport) {
  int sock = transport->xp_sock;
  if (sock < 0 || sock >= table_size()) return 0;
  if (xports == nullptr) {
    xports = new std::vector<SVCXPRT *>(static_cast<size_t>(table_size()), nullptr);
    FD_ZERO(&QORRPC__svc_fdset);
  }
  (*xports)[static_cast<size_t>(sock)] = transport;
  FD_SET(sock, &QORRPC__svc_fdset);
  ++QORRPC__svc_registrations;
  if (sock + 1 > max_registered_plus_one) max_registered_plus_one = sock + 1;
  return 1;
}

void QORRPC_xprt_unregister(SVCXPRT *transport) {
  int sock = transport->xp_sock;
  if (xports == nullptr || sock < 0 || sock >= static_cast<int>(xports->size())) return;
  if ((*xports)[static_cast<size_t>(sock)] != transport) return;
  (*xports)[static_cast<size_t>(sock)] = nullptr;
  FD_CLR(sock, &QORRPC__svc_fdset);
  ++QORRPC__svc_registrations;
  if (sock + 1 == max_registered_plus_one) {
    int highest = sock - 1;
    while (highest >= 0 && (*xports)[static_cast<size_t>(highest)] == nullptr) --highest;
    max_registered_plus_one = highest + 1;
  }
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

void QORRPC_svc_getreqset(fd_set *ready) {
  if (xports == nullptr) return;
  alignas(8) char cred_area[kCredAreaSize];
  int limit = max_registered_plus_one;
  for (int sock = 0; sock < limit; ++sock) {
    if (!FD_ISSET(sock, ready)) continue;
    SVCXPRT *transport = (*xports)[static_cast<size_t>(sock)];
    if (transport == nullptr) continue;
    enum xprt_stat status;
    do {
      struct rpc_msg msg;
      memset(&msg, 0, sizeof msg);
      msg.rm_call.cb_cred.oa_base = cred_area;
      msg.rm_call.cb_verf.oa_base = cred_area + MAX_AUTH_BYTES;
      struct svc_req request;
      memset(&request, 0, sizeof request);
      request.rq_clntcred = cred_area + 2 * MAX_AUTH_BYTES;
      if (SVC_RECV(transport, &msg)) {
        request.rq_xprt = transport;
        request.rq_prog = msg.rm_call.cb_prog;
        request.rq_vers = msg.rm_call.cb_vers;
        request.rq_proc = msg.rm_call.cb_proc;
        request.rq_cred = msg.rm_call.cb_cred;
        enum auth_stat why = QORRPC__authenticate(&request, &msg);
        if (why != AUTH_OK) {
          QORRPC_svcerr_auth(transport, why);
        } else {
          bool program_found = false;
          u_long low = ~0UL;
          u_long high = 0;
          bool served = false;
          for (Callout *c = svc_head; c != nullptr; c = c->next) {
            if (c->program != request.rq_prog) continue;
            if (c->version == request.rq_vers) {
              c->dispatch(&request, transport);
              served = true;
              break;
            }
            program_found = true;
            if (c->version < low) low = c->version;
            if (c->version > high) high = c->version;
          }
          if (!served) {
            if (program_found) {
              QORRPC_svcerr_progvers(transport, low, high);
            } else {
              QORRPC_svcerr_noprog(transport);
            }
          }
        }
      }
      status = SVC_STAT(transport);
      if (status == XPRT_DIED) {
        SVC_DESTROY(transport);
        break;
      }
    } while (status == XPRT_MOREREQS);
  }
}

void QORRPC_svc_getreq(int descriptor) {
  if (descriptor < 0 || descriptor >= FD_SETSIZE) return;
  fd_set one;
  FD_ZERO(&one);
  FD_SET(descriptor, &one);
  QORRPC_svc_getreqset(&one);
}

void QORRPC_svc_run(void) {
  // A peer that went away must not end the server through SIGPIPE.
  struct sigaction current;
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
    signal(SIGPIPE, SIG_IGN);
  }
  for (;;) {
    fd_set ready = QORRPC__svc_fdset;
    fd_set writable = QORRPC__svc_writeset;
    int count = select(max_registered_plus_one, &ready, &writable, nullptr, nullptr);
    if (count < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (count > 0) {
      QORRPC_svc_sendready(&writable);
      QORRPC_svc_getreqset(&ready);
    }
  }
}

}  // extern "C"
