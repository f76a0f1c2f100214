// Protocol-independent address records, their conversions and printable form, and protocol names.
#ifndef QOR_QORNET_VSA_H_
#define QOR_QORNET_VSA_H_

#include <netinet/in.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// vsa_type
#define VSA_UDP 1
#define VSA_TCP 2
#define VSA_SPX 3

// An endpoint of any transport: seven 32-bit words, zeroed by vsa_init_address.
typedef struct vsaddr {
  int32_t vsa_type;
  union {
    struct {
      struct in_addr address;  // network order
      uint16_t port;           // network order, 0 = not set
    } ip;
    struct {
      uint8_t network[4];
      uint8_t node[6];
    } spx;
    uint32_t words[6];
  } vsa_u;
} vsaddr;
#define vsa_ipaddr vsa_u.ip.address
#define vsa_port vsa_u.ip.port

// The system's IPv4 socket address.
typedef struct sockaddr_in netaddr;

// One row of the protocol names; the table ends with an all-empty row.
typedef struct vsa_proto {
  const char *long_name;
  const char *short_name;
  int vsa_type;
} vsa_proto;
extern const vsa_proto vsa_proto_table[];

// Process-wide settings loaded by vsa_init: the port range of listening TCP sockets (0 = any).
extern int tcp_port_low;
extern int tcp_port_high;

void vsa_init_address(vsaddr *address, int type);
// 1 when both are UDP or both TCP with equal address and port; else 0.
int vsa_same_address(const vsaddr *a, const vsaddr *b);
// 1 when both are UDP or both TCP with the same IPv4 address; else 0.
int vsa_same_machine(const vsaddr *a, const vsaddr *b);
// 0, or -1 for other types (nothing written).
int vsa_vsaddr_to_netaddr(const vsaddr *address, netaddr *socket_address);
// 0, or -1 for types other than 1 and 2 (the record is then zeroed with that type).
int vsa_netaddr_to_vsaddr(const netaddr *socket_address, int type, vsaddr *address);
// The reverse-looked-up host name, or the dotted address, cut to length - 1 characters; -1 for
// other types.
int vsa_vsaddr_to_hostname(const vsaddr *address, char *buffer, int length);
// A dotted address as it is, else the first IPv4 address of the host; the port stays 0. -1 for
// other types and unknown names (the record is zeroed with the type in every case).
int vsa_hostname_to_vsaddr(const char *name, int type, vsaddr *address);
// Mode 0 the host name, any other mode "dotted.port"; "unknown" for other types. The text lives in
// a static 128-byte buffer that each call overwrites.
char *vsa_vsaddr_to_print(const vsaddr *address, int mode);
int vsa_netaddr_length(int type);
// The type of the first row whose long or short name equals name ignoring case; 0 when none.
int vsa_getprotobyname(const char *name);
// The short names joined by "," in a new text (free()).
char *vsa_getprotolist(void);
int vsa_getdefaultproto(void);
// Loads the RPC runtime's process-wide settings from the global values; run after gv_init and
// before any transport is made. 0 (callers treat -1 as fatal).
int vsa_init(void);
int vsa_done(void);

#ifdef __cplusplus
}
#endif

#endif  // QOR_QORNET_VSA_H_
