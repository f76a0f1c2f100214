// Test support: map requests to the broker stand-in through libtirpc.
#include "webcfgd/broker_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include "broker_xdr.h"

namespace brokerpeer {

// Opens a broker connection over loopback in two steps: a UDP call asks for the TCP port, then a
// call on that port maps the connection. Map hands the open TCP client to the caller in a Link,
// which Close destroys and frees; a failure on the way destroys the client made so far.
struct Link {
  CLIENT *client;
};

namespace {

// Limits a whole call; the one second given to the UDP client is its wait before a resend.
const timeval kTimeout{10, 0};

bool_t NoData(XDR *, void *) { return TRUE; }

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sin.sin_port = htons(port);
  return sin;
}

}  // namespace

Link *Map(uint16_t udp_port, const std::string &server_type, const std::string &user,
          const std::string &database, int *status, std::string *message) {
  *status = -1;
  sockaddr_in sin = Loopback(udp_port);
  int sock = RPC_ANYSOCK;
  CLIENT *udp = clntudp_create(&sin, BRK_PROGRAM, BRK_MAPSV_VERSION, timeval{1, 0}, &sock);
  if (udp == nullptr) return nullptr;
  u_short tcp_port = 0;
  clnt_stat stat = clnt_call(udp, BRK_MAPSV_GETPORT, reinterpret_cast<xdrproc_t>(NoData), nullptr,
                             reinterpret_cast<xdrproc_t>(brk_xdr_uns16),
                             reinterpret_cast<char *>(&tcp_port), kTimeout);
  clnt_destroy(udp);
  if (stat != RPC_SUCCESS || tcp_port == 0) return nullptr;
  sin = Loopback(tcp_port);
  // Reset because clntudp_create stored the descriptor it opened here.
  sock = RPC_ANYSOCK;
  CLIENT *tcp = clnttcp_create(&sin, BRK_PROGRAM, BRK_MAPSV_VERSION, &sock, 0, 0);
  if (tcp == nullptr) return nullptr;
  char empty[] = "", unix_kind[] = "unix", password[] = "tiger";
  BrkMapCall call{const_cast<char *>(server_type.c_str()), const_cast<char *>(database.c_str()),
                  empty, empty, const_cast<char *>(user.c_str()), password, 0, 0, unix_kind,
                  empty, empty, static_cast<u_int>(getpid())};
  BrkMapReply reply{};
  stat = clnt_call(tcp, BRK_MAPSV_MAP, reinterpret_cast<xdrproc_t>(brk_xdr_MapCall),
                   reinterpret_cast<char *>(&call), reinterpret_cast<xdrproc_t>(brk_xdr_MapReply),
                   reinterpret_cast<char *>(&reply), kTimeout);
  // Failed calls leave *status at -1. A refusal by the broker still yields a Link, so callers
  // check both.
  if (stat != RPC_SUCCESS) {
    clnt_destroy(tcp);
    return nullptr;
  }
  *status = reply.status;
  *message = reply.message != nullptr ? reply.message : "";
  // Frees the strings the decoder allocated, hence after message is copied.
  xdr_free(reinterpret_cast<xdrproc_t>(brk_xdr_MapReply), reinterpret_cast<char *>(&reply));
  return new Link{tcp};
}

void Close(Link *link) {
  if (link == nullptr) return;
  clnt_destroy(link->client);
  delete link;
}

}  // namespace brokerpeer
