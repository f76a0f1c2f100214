// UDP server transport: one datagram per call and reply, with an optional reply cache.
#include <errno.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <new>
#include <vector>

#include "rpc/clnt.h"
#include "rpc/svc.h"

namespace {

// Serves RPC calls over one UDP socket, holding the state of a single call per transport.
// Receiving fills the shared buffer, decodes the call header and records its transaction id,
// program, version and procedure. The arguments are then decoded from the same stream, and the
// reply is encoded over the same buffer and sent to the address the call came from. So arguments
// must be decoded before replying, and the reply sent before the next receive. With a cache
// enabled, a sent reply is stored under the recorded values plus the caller's address, and a
// matching later call is answered from it.
struct CacheEntry {
  bool used;
  u_long xid;
  u_long program;
  u_long version;
  u_long procedure;
  struct sockaddr_in caller;
  std::vector<char> reply;
};

// A ring of fixed size: next_victim is the slot the next reply overwrites, so the oldest stored
// reply goes first, however recently it was matched.
struct ReplyCache {
  std::vector<CacheEntry> entries;
  size_t next_victim;
};

// Allocated with calloc and released with free, so its members must need no constructor; a null
// cache means that caching is off.
struct UdpData {
  u_int io_size;
  u_long xid;
  XDR xdrs;
  char verf_body[MAX_AUTH_BYTES];
  ReplyCache *cache;
  // The call being served, for the cache key.
  u_long program;
  u_long version;
  u_long procedure;
};

UdpData *data_of(SVCXPRT *transport) { return static_cast<UdpData *>(transport->xp_p2); }
char *buffer_of(SVCXPRT *transport) { return static_cast<char *>(transport->xp_p1); }

bool same_caller(const struct sockaddr_in &a, const struct sockaddr_in &b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Scans every slot for a full match. The address and port are part of the key because two clients
// may pick the same transaction id.
CacheEntry *cache_find(ReplyCache *cache, UdpData *su, const struct sockaddr_in &caller) {
  for (CacheEntry &e : cache->entries) {
    if (e.used && e.xid == su->xid && e.program == su->program && e.version == su->version &&
        e.procedure == su->procedure && same_caller(e.caller, caller)) {
      return &e;
    }
  }
  return nullptr;
}

bool_t svcudp_recv(SVCXPRT *transport, struct rpc_msg *msg) {
  UdpData *su = data_of(transport);
  ssize_t got;
  socklen_t length;
  do {
    // recvfrom overwrites length with the actual address size, so it is set again before each
    // retry.
    length = sizeof transport->xp_raddr;
    got = recvfrom(transport->xp_sock, buffer_of(transport), su->io_size, 0,
                   reinterpret_cast<struct sockaddr *>(&transport->xp_raddr), &length);
  } while (got < 0 && errno == EINTR);
  // Covers both a failed receive (-1) and a datagram too short to be decoded; neither gets an
  // answer.
  if (got < 16) return FALSE;
  transport->xp_addrlen = static_cast<int>(length);
  XDR *xdrs = &su->xdrs;
  QORRPC_xdrmem_create(xdrs, buffer_of(transport), static_cast<u_int>(got), XDR_DECODE);
  if (!QORRPC_xdr_callmsg(xdrs, msg)) return FALSE;
  // Kept for the reply, which must carry the same transaction id, and for the cache key.
  su->xid = msg->rm_xid;
  su->program = msg->rm_call.cb_prog;
  su->version = msg->rm_call.cb_vers;
  su->procedure = msg->rm_call.cb_proc;
  if (su->cache != nullptr) {
    CacheEntry *hit = cache_find(su->cache, su, transport->xp_raddr);
    if (hit != nullptr) {
      // A retransmission: the caller missed the reply, so it gets the same one again and the
      // procedure, which may not be idempotent, does not run twice.
      sendto(transport->xp_sock, hit->reply.data(), hit->reply.size(), MSG_NOSIGNAL,
             reinterpret_cast<struct sockaddr *>(&transport->xp_raddr),
             static_cast<socklen_t>(transport->xp_addrlen));
      // FALSE here means there is nothing to dispatch, although the datagram was a valid call.
      return FALSE;
    }
  }
  return TRUE;
}

// A datagram carries one whole call, so there is never a further request buffered behind it.
enum xprt_stat svcudp_stat(SVCXPRT *) { return XPRT_IDLE; }

bool_t svcudp_getargs(SVCXPRT *transport, xdrproc_t proc, void *args) {
  return proc(&data_of(transport)->xdrs, args);
}

bool_t svcudp_freeargs(SVCXPRT *transport, xdrproc_t proc, void *args) {
  XDR *xdrs = &data_of(transport)->xdrs;
  // The stream stays in free mode afterwards; the next receive or reply sets it up anew.
  xdrs->x_op = XDR_FREE;
  return proc(xdrs, args);
}

bool_t svcudp_reply(SVCXPRT *transport, struct rpc_msg *msg) {
  UdpData *su = data_of(transport);
  XDR *xdrs = &su->xdrs;
  // Overwrites the request bytes. The full io_size is available here, not just the length of the
  // request received.
  QORRPC_xdrmem_create(xdrs, buffer_of(transport), su->io_size, XDR_ENCODE);
  msg->rm_xid = su->xid;
  if (!QORRPC_xdr_replymsg(xdrs, msg)) return FALSE;
  u_int length = XDR_GETPOS(xdrs);
  ssize_t sent = sendto(transport->xp_sock, buffer_of(transport), length, MSG_NOSIGNAL,
                        reinterpret_cast<struct sockaddr *>(&transport->xp_raddr),
                        static_cast<socklen_t>(transport->xp_addrlen));
  if (sent != static_cast<ssize_t>(length)) return FALSE;
  // Reached only after the whole reply went out, so a failed send leaves the cache unchanged.
  if (su->cache != nullptr && !su->cache->entries.empty()) {
    ReplyCache *cache = su->cache;
    CacheEntry &e = cache->entries[cache->next_victim];
    // With 3 slots the victims run 0, 1, 2, 0.
    cache->next_victim = (cache->next_victim + 1) % cache->entries.size();
    e.used = true;
    e.xid = su->xid;
    e.program = su->program;
    e.version = su->version;
    e.procedure = su->procedure;
    e.caller = transport->xp_raddr;
    e.reply.assign(buffer_of(transport), buffer_of(transport) + length);
  }
  return TRUE;
}

// Unregisters before closing, so the descriptor is not still registered once its number can be
// reused. The socket is closed even if the caller supplied it: a successful create hands over its
// ownership.
void svcudp_destroy(SVCXPRT *transport) {
  QORRPC_xprt_unregister(transport);
  close(transport->xp_sock);
  UdpData *su = data_of(transport);
  delete su->cache;
  free(su);
  free(transport->xp_p1);
  free(transport);
}

const struct xp_ops svcudp_op = {svcudp_recv,  svcudp_stat,     svcudp_getargs,
                                 svcudp_reply, svcudp_freeargs, svcudp_destroy};

}  // namespace

extern "C" {

// Passing -1 makes a new socket. On failure only a socket made here is closed; a supplied one
// stays open and remains the caller's.
SVCXPRT *QORRPC_svcudp_bufcreate(int sock, u_int send_size, u_int receive_size) {
  bool made_socket = false;
  if (sock == -1) {
    sock = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (sock < 0) return nullptr;
    made_socket = true;
  }
  struct sockaddr_in self;
  memset(&self, 0, sizeof self);
  self.sin_family = AF_INET;
  // Both binds fail harmlessly on a socket that is already bound (an inherited one).
  if (QORRPC_bindresvport(sock, nullptr) != 0) {
    bind(sock, reinterpret_cast<struct sockaddr *>(&self), sizeof self);
  }
  socklen_t length = sizeof self;
  // Reads back the address really bound, since the port may have been chosen by the system or by
  // an earlier bind.
  if (getsockname(sock, reinterpret_cast<struct sockaddr *>(&self), &length) != 0) {
    if (made_socket) close(sock);
    return nullptr;
  }
  // One buffer serves both directions, so it takes the larger size, rounded up to a multiple of 4
  // and kept within 16 to 65536: 8801 gives 8804, and 10 gives 12 and then 16.
  u_int io_size = send_size > receive_size ? send_size : receive_size;
  io_size = static_cast<u_int>(RNDUP(static_cast<uint64_t>(io_size)));
  if (io_size < 16 || io_size > 65536) io_size = io_size < 16 ? 16 : 65536;
  SVCXPRT *transport = static_cast<SVCXPRT *>(calloc(1, sizeof(SVCXPRT)));
  UdpData *su = static_cast<UdpData *>(calloc(1, sizeof(UdpData)));
  char *buffer = static_cast<char *>(malloc(io_size));
  if (transport == nullptr || su == nullptr || buffer == nullptr) {
    free(transport);
    free(su);
    free(buffer);
    if (made_socket) close(sock);
    return nullptr;
  }
  su->io_size = io_size;
  transport->xp_sock = sock;
  transport->xp_port = ntohs(self.sin_port);
  transport->xp_ops = &svcudp_op;
  transport->xp_p1 = buffer;
  transport->xp_p2 = su;
  // Points into su, so the verifier storage lives exactly as long as the transport.
  transport->xp_verf.oa_base = su->verf_body;
  if (!QORRPC_xprt_register(transport)) {
    free(buffer);
    free(su);
    free(transport);
    if (made_socket) close(sock);
    return nullptr;
  }
  return transport;
}

SVCXPRT *QORRPC_svcudp_create(int sock) { return QORRPC_svcudp_bufcreate(sock, 8800, 8800); }

// Returns 1 when the cache is installed and 0 when refused: one already exists, or the count is 0
// or above 65536.
int QORRPC_svcudp_enablecache(SVCXPRT *transport, u_long entries) {
  UdpData *su = data_of(transport);
  if (su->cache != nullptr || entries == 0 || entries > (1u << 16)) return 0;
  ReplyCache *cache = new (std::nothrow) ReplyCache;
  if (cache == nullptr) return 0;
  // New slots are value-initialised, so used starts false and an unfilled slot cannot match.
  cache->entries.resize(entries);
  cache->next_victim = 0;
  su->cache = cache;
  return 1;
}

}  // extern "C"
