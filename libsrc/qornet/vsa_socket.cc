// Sockets for address records, with listening TCP ports taken from the configured port range.
#include "qornet/vsa_socket.h"

#include <errno.h>
#include <unistd.h>

extern "C" {

namespace {
int port_count = 0;  // 0 until the first bind through the range
int next_port = 0;   // the port last handed out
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
    if (tcp_port_low < 0 || tcp_port_low > 65535 || tcp_port_high < 0 || tcp_port_high > 65535 ||
        tcp_port_high < tcp_port_low) {
      return -1;
    }
    port_count = tcp_port_high - tcp_port_low + 1;
    next_port = tcp_port_high;
  }
  for (int tries = 0; tries < port_count; ++tries) {
    int port = next_port + 1;
    if (port > tcp_port_high || port < tcp_port_low) port = tcp_port_low;
    next_port = port;
    socket_address->sin_port = htons(static_cast<uint16_t>(port));
    if (bind(sock, as_generic, length) == 0) return 0;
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
  if (address->vsa_type == VSA_TCP && socket_address.sin_port == 0) {
    result = tcp_bindregport(*sock, &socket_address, sizeof socket_address);
  } else {
    result = bind(*sock, reinterpret_cast<const sockaddr *>(&socket_address), sizeof socket_address);
  }
  if (result == 0 && backlog != 0) result = listen(*sock, backlog);
  if (result == 0) {
    socklen_t length = sizeof socket_address;
    result = getsockname(*sock, reinterpret_cast<sockaddr *>(&socket_address), &length);
    if (result == 0) result = vsa_netaddr_to_vsaddr(&socket_address, address->vsa_type, address);
  }
  if (result != 0) {
    if (is_opened_here) {
      int saved = errno;
      vsa_close_socket(*sock);
      *sock = -1;
      errno = saved;
    }
    return -1;
  }
  return 0;
}

}  // extern "C"
