// Sockets for address records: open, bind (listening TCP ports from the configured range), close,
// broadcast, the addresses of server transports, and SPX addresses from text.
#ifndef QOR_QORNET_VSA_SOCKET_H_
#define QOR_QORNET_VSA_SOCKET_H_

#include <sys/socket.h>

#include "qornet/vsa.h"
#include "rpc/svc.h"

#ifdef __cplusplus
extern "C" {
#endif

// A new IPv4 socket: datagram for VSA_UDP, stream for VSA_TCP. 0 with *sock set, or -1 for any
// other type or a failure.
int vsa_open_socket(int *sock, int type);

// close(2) of the socket; its result.
int vsa_close_socket(int sock);

// Binds the socket to the address (opening one of the address's type when *sock is -1, stored
// back into *sock). A TCP address with port 0 takes the next free port of the configured range
// (tcp_bindregport). Listens when backlog is non-zero and writes the bound address back into
// *address. 0, or -1 with a socket opened here closed again.
int vsa_bind_socket(int *sock, vsaddr *address, int backlog);

// Binds to the next free port of [tcp_port_low, tcp_port_high], going round the range once from
// the port after the one last handed out; a plain bind when tcp_port_low is 0. 0, or -1 when the
// range is invalid, every port is in use, or a bind fails for another reason.
int tcp_bindregport(int sock, struct sockaddr_in *socket_address, socklen_t length);

// Forgets the range walked by tcp_bindregport, so that the next call starts at tcp_port_low and
// reads the range anew (for programs and tests that reload the settings).
void tcp_bindregport_reset(void);

// Sends length bytes of data to the address with sendto. With *sock -1 a socket of the address's
// type is opened with the broadcast option for this one send and closed again. The sendto
// result, or -1 for an address that is not UDP or TCP or a socket that cannot be made.
int vsa_broadcast(const vsaddr *address, int *sock, const void *data, int length);

// The address the socket is bound to: a 16-byte IPv4 socket address becomes a record of type 1,
// any other length clears the record. 0, or -1 when getsockname fails.
int vsa_svc_listenaddr(vsaddr *address, int *sock);

// The caller of an RPC server transport's current request, converted the same way; 0.
int vsa_svc_peeraddr(vsaddr *address, SVCXPRT *transport);

// Reads an SPX address: pairs of hexadecimal digits (either case) as bytes, a ":" after a pair
// skipped, the first "." after a pair ending the network number. The network number takes at
// most 4 bytes and the node at most 6, each right-aligned in its field; the rest of the record is
// zero. Reading stops at the first character that does not begin a pair, or when a field is full
// and no "." follows. Answers the position after the last character read.
const char *spx_ascii_to_vsaddr(const char *text, vsaddr *address);

#ifdef __cplusplus
}
#endif

#endif
