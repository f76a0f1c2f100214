// Sockets for address records, with listening TCP ports taken from the configured port range;
// broadcasts, server transport addresses and the SPX address parser.
#include "qornet/vsa_socket.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

extern "C" {

namespace {
// Opens, binds and closes sockets for address records, sends datagrams, reports transport
// addresses and parses SPX text. A bind turns the record into a socket address, opens a socket if
// the caller passed -1, chooses a port, and reads the outcome back into the record. The walk
// through the TCP port range keeps its place in the two counters below, which the whole process
// shares, so each bind continues where the last one stopped. The range is checked and counted
// once; after changing its limits, call tcp_bindregport_reset.
int port_count = 0;  // 0 until the first bind through the range
int next_port = 0;   // the port last handed out

// A socket address does not tell UDP from TCP, so every IPv4 address is labelled VSA_UDP here. Any
// other length gives an all-zero record, whose type 0 matches no protocol.
void from_socket_address(const sockaddr_in *socket_address, socklen_t length, vsaddr *address) {
  if (length == sizeof(sockaddr_in)) {
    vsa_netaddr_to_vsaddr(socket_address, VSA_UDP, address);
  } else {
    memset(address, 0, sizeof *address);
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The second character is read only when the first is a digit, so text that ends after one digit
// is not read past its terminator.
bool begins_pair(const char *p) { return hex_value(p[0]) >= 0 && hex_value(p[1]) >= 0; }

}  // namespace

int vsa_open_socket(int *sock, int type) {
  int kind;
  if (type == VSA_UDP) {
    kind = SOCK_DGRAM;
  } else if (type == VSA_TCP) {
    kind = SOCK_STREAM;
  } else {
    return -1;
  }
  int s = socket(AF_INET, kind, 0);
  // The caller's *sock is written only after success, so a failed open leaves it unchanged.
  if (s < 0) return -1;
  *sock = s;
  return 0;
}

int vsa_close_socket(int sock) { return close(sock); }

void tcp_bindregport_reset(void) {
  port_count = 0;
  next_port = 0;
}

int tcp_bindregport(int sock, struct sockaddr_in *socket_address, socklen_t length) {
  const sockaddr *as_generic = reinterpret_cast<const sockaddr *>(socket_address);
  if (tcp_port_low == 0) return bind(sock, as_generic, length) == 0 ? 0 : -1;
  if (port_count == 0) {
    // The limits are checked before use because each port is later narrowed to 16 bits. A refused
    // range leaves port_count at 0, so the next call checks again.
    if (tcp_port_low < 0 || tcp_port_low > 65535 || tcp_port_high < 0 || tcp_port_high > 65535 ||
        tcp_port_high < tcp_port_low) {
      return -1;
    }
    // Both ends belong to the range: 5000 to 5002 gives 3 ports.
    port_count = tcp_port_high - tcp_port_low + 1;
    // Starting at the top makes the first step wrap to the bottom: with 5000 to 5002, 5002 + 1 is
    // out of range and becomes 5000.
    next_port = tcp_port_high;
  }
  for (int tries = 0; tries < port_count; ++tries) {
    int port = next_port + 1;
    if (port > tcp_port_high || port < tcp_port_low) port = tcp_port_low;
    // The port is recorded before the bind, so one that turns out to be in use is not the first
    // candidate of the next call.
    next_port = port;
    // as_generic points at this same structure, so the bind below sees the new port.
    socket_address->sin_port = htons(static_cast<uint16_t>(port));
    if (bind(sock, as_generic, length) == 0) return 0;
    // Only a port in use is a reason to try the next one; any other error ends the walk at once.
    if (errno != EADDRINUSE) return -1;
  }
  return -1;
}

int vsa_bind_socket(int *sock, vsaddr *address, int backlog) {
  netaddr socket_address;
  if (sock == nullptr || address == nullptr) return -1;
  if (vsa_vsaddr_to_netaddr(address, &socket_address) != 0) return -1;
  bool is_opened_here = false;
  if (*sock == -1) {
    if (vsa_open_socket(sock, address->vsa_type) != 0) return -1;
    is_opened_here = true;
  }
  int result;
  // Only TCP with port 0 walks the range. UDP with port 0 goes to the plain bind, where the system
  // picks the port.
  if (address->vsa_type == VSA_TCP && socket_address.sin_port == 0) {
    result = tcp_bindregport(*sock, &socket_address, sizeof socket_address);
  } else {
    result = bind(*sock, reinterpret_cast<const sockaddr *>(&socket_address), sizeof socket_address);
  }
  if (result == 0 && backlog != 0) result = listen(*sock, backlog);
  if (result == 0) {
    // The port may have been chosen during the bind, so the caller learns it only by reading the
    // socket's name back.
    socklen_t length = sizeof socket_address;
    result = getsockname(*sock, reinterpret_cast<sockaddr *>(&socket_address), &length);
    if (result == 0) result = vsa_netaddr_to_vsaddr(&socket_address, address->vsa_type, address);
  }
  if (result != 0) {
    if (is_opened_here) {
      // close can change errno, so the cause of the failure is saved across it.
      int saved = errno;
      vsa_close_socket(*sock);
      *sock = -1;
      errno = saved;
    }
    return -1;
  }
  return 0;
}

int vsa_broadcast(const vsaddr *address, int *sock, const void *data, int length) {
  netaddr socket_address;
  if (address == nullptr || sock == nullptr || length < 0) return -1;
  if (vsa_vsaddr_to_netaddr(address, &socket_address) != 0) return -1;
  bool is_opened_here = false;
  if (*sock == -1) {
    // A local descriptor keeps *sock at -1 until the broadcast option is set. A socket supplied by
    // the caller skips this block, so its options are the caller's business.
    int s = -1;
    if (vsa_open_socket(&s, address->vsa_type) != 0) return -1;
    int on = 1;
    if (setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
      vsa_close_socket(s);
      return -1;
    }
    *sock = s;
    is_opened_here = true;
  }
  // MSG_NOSIGNAL turns a send on a broken stream connection into an error result instead of a
  // SIGPIPE.
  int sent = static_cast<int>(sendto(*sock, data, static_cast<size_t>(length), MSG_NOSIGNAL,
                                     reinterpret_cast<const sockaddr *>(&socket_address),
                                     sizeof socket_address));
  if (is_opened_here) {
    int saved = errno;
    vsa_close_socket(*sock);
    *sock = -1;
    errno = saved;
  }
  return sent;
}

int vsa_svc_listenaddr(vsaddr *address, int *sock) {
  sockaddr_in socket_address;
  socklen_t length = sizeof socket_address;
  if (address == nullptr || sock == nullptr) return -1;
  if (getsockname(*sock, reinterpret_cast<sockaddr *>(&socket_address), &length) != 0) return -1;
  from_socket_address(&socket_address, length, address);
  return 0;
}

int vsa_svc_peeraddr(vsaddr *address, SVCXPRT *transport) {
  if (address == nullptr) return -1;
  // Without a usable peer address the result is still 0; the caller can tell by the record's type
  // being 0.
  if (transport == nullptr || transport->xp_addrlen < 0) {
    memset(address, 0, sizeof *address);
    return 0;
  }
  from_socket_address(&transport->xp_raddr, static_cast<socklen_t>(transport->xp_addrlen),
                      address);
  return 0;
}

const char *spx_ascii_to_vsaddr(const char *text, vsaddr *address) {
  uint8_t network[4] = {0, 0, 0, 0};
  uint8_t node[6] = {0, 0, 0, 0, 0, 0};
  int network_count = 0;
  int node_count = 0;
  bool in_node = false;
  const char *p = text;
  // Each field takes what fits; a longer run ends the reading instead of spilling into the
  // next field or past the record.
  while (p != nullptr && begins_pair(p)) {
    int limit = in_node ? 6 : 4;
    int &count = in_node ? node_count : network_count;
    // The check comes before the store, so a full field leaves p at the first pair that was not
    // taken.
    if (count == limit) break;
    uint8_t byte = static_cast<uint8_t>(hex_value(p[0]) * 16 + hex_value(p[1]));
    (in_node ? node : network)[count++] = byte;
    p += 2;
    if (*p == ':') {
      ++p;
    } else if (*p == '.' && !in_node) {
      ++p;
      in_node = true;
    }
  }
  if (address != nullptr) {
    vsa_init_address(address, VSA_SPX);
    // The byte count is known only now, hence the local arrays. "ABCD" gives 2 bytes, which go to
    // offset 2, making the network number 00 00 AB CD.
    memcpy(address->vsa_u.spx.network + (4 - network_count), network, network_count);
    memcpy(address->vsa_u.spx.node + (6 - node_count), node, node_count);
  }
  return p;
}

}  // extern "C"
