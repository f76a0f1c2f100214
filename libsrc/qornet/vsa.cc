// Address records: conversions to sockets and host names, printable form, protocol names, start-up.
#include "qornet/vsa.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>

#include <string>

#include "qornet/gv.h"
#include "rpc/xdr_rec.h"
#include "util/pool.h"

namespace {

// Converts address records to and from IPv4 socket addresses, host names and text, looks up
// protocol names, and copies start-up settings into process-wide variables. The address
// conversions accept UDP and TCP only, and is_ip is the gate they share. Addresses and ports stay
// in network byte order inside the records; the printed form is where the port is turned into host
// order. Printed text goes into the single static buffer below, so a second print replaces the
// first.
char addrbuf[128];

bool is_ip(int type) { return type == VSA_UDP || type == VSA_TCP; }

// The value starts at 0, so a setting that gv_get_value leaves unwritten reads as 0. The cast
// keeps all 32 bits, so a value with the top bit set comes out as a large unsigned number.
uint32_t setting(int id) {
  int32_t value = 0;
  gv_get_value(id, &value, GV_RESULT_INTEGER, 4);
  return static_cast<uint32_t>(value);
}

}  // namespace

extern "C" {

const vsa_proto vsa_proto_table[] = {
    {"TCP/IP", "TCP", VSA_TCP},
    {nullptr, nullptr, 0},
};

int tcp_port_low = 0;
int tcp_port_high = 0;

void vsa_init_address(vsaddr *address, int type) {
  memset(address, 0, sizeof *address);
  address->vsa_type = type;
}

int vsa_same_address(const vsaddr *a, const vsaddr *b) {
  return a->vsa_type == b->vsa_type && is_ip(a->vsa_type) &&
         a->vsa_ipaddr.s_addr == b->vsa_ipaddr.s_addr && a->vsa_port == b->vsa_port;
}

int vsa_same_machine(const vsaddr *a, const vsaddr *b) {
  return a->vsa_type == b->vsa_type && is_ip(a->vsa_type) &&
         a->vsa_ipaddr.s_addr == b->vsa_ipaddr.s_addr;
}

int vsa_vsaddr_to_netaddr(const vsaddr *address, netaddr *socket_address) {
  if (!is_ip(address->vsa_type)) return -1;
  // Clearing first also zeroes the padding bytes of the socket address, which the three
  // assignments below do not reach.
  memset(socket_address, 0, sizeof *socket_address);
  socket_address->sin_family = AF_INET;
  socket_address->sin_addr = address->vsa_ipaddr;
  socket_address->sin_port = address->vsa_port;
  return 0;
}

int vsa_netaddr_to_vsaddr(const netaddr *socket_address, int type, vsaddr *address) {
  vsa_init_address(address, type);
  if (!is_ip(type)) return -1;
  address->vsa_ipaddr = socket_address->sin_addr;
  address->vsa_port = socket_address->sin_port;
  return 0;
}

int vsa_vsaddr_to_hostname(const vsaddr *address, char *buffer, int length) {
  if (!is_ip(address->vsa_type)) return -1;
  if (buffer == nullptr || length <= 0) return 0;
  char host[NI_MAXHOST];
  netaddr socket_address;
  vsa_vsaddr_to_netaddr(address, &socket_address);
  // NI_NAMEREQD makes the lookup fail when the address has no name, and that failure selects the
  // dotted form below.
  if (getnameinfo(reinterpret_cast<struct sockaddr *>(&socket_address), sizeof socket_address,
                  host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0) {
    inet_ntop(AF_INET, &address->vsa_ipaddr, host, sizeof host);
  }
  // One byte is kept for the terminator: with length 5, "localhost" is cut to "loca".
  size_t copied = strnlen(host, static_cast<size_t>(length) - 1);
  memcpy(buffer, host, copied);
  buffer[copied] = '\0';
  return 0;
}

int vsa_hostname_to_vsaddr(const char *name, int type, vsaddr *address) {
  vsa_init_address(address, type);
  if (!is_ip(type) || name == nullptr) return -1;
  // A dotted address returns here, before the resolver is asked.
  if (inet_pton(AF_INET, name, &address->vsa_ipaddr) == 1) return 0;
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  // Restricting the lookup to IPv4 is what makes the cast of ai_addr to sockaddr_in valid.
  hints.ai_family = AF_INET;
  struct addrinfo *found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return -1;
  address->vsa_ipaddr = reinterpret_cast<struct sockaddr_in *>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return 0;
}

char *vsa_vsaddr_to_print(const vsaddr *address, int mode) {
  if (!is_ip(address->vsa_type)) {
    snprintf(addrbuf, sizeof addrbuf, "unknown");
    return addrbuf;
  }
  if (mode == 0) {
    vsa_vsaddr_to_hostname(address, addrbuf, sizeof addrbuf);
    return addrbuf;
  }
  char dotted[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &address->vsa_ipaddr, dotted, sizeof dotted);
  snprintf(addrbuf, sizeof addrbuf, "%s.%u", dotted, static_cast<unsigned>(ntohs(address->vsa_port)));
  return addrbuf;
}

int vsa_netaddr_length(int type) { return is_ip(type) ? static_cast<int>(sizeof(netaddr)) : 0; }

int vsa_getprotobyname(const char *name) {
  if (name == nullptr) return 0;
  // The walk stops at the first null long_name, so new rows belong before the empty one, and each
  // needs both names because strcasecmp cannot take null.
  for (const vsa_proto *row = vsa_proto_table; row->long_name != nullptr; ++row) {
    if (strcasecmp(name, row->long_name) == 0 || strcasecmp(name, row->short_name) == 0) {
      return row->vsa_type;
    }
  }
  return 0;
}

char *vsa_getprotolist(void) {
  std::string list;
  for (const vsa_proto *row = vsa_proto_table; row->long_name != nullptr; ++row) {
    if (!list.empty()) list += ",";
    list += row->short_name;
  }
  // The local string dies on return, so the caller gets a copy of its own.
  return s_strdup(list.c_str());
}

int vsa_getdefaultproto(void) { return VSA_TCP; }

int vsa_init(void) {
  QORRPC__xdr_crypt = setting(GV_DATA_ENCRYPTION) != 0 ? 1 : 0;
  tcp_port_low = static_cast<int>(setting(GV_PORT_LOW));
  tcp_port_high = static_cast<int>(setting(GV_PORT_HIGH));
  QORRPC__xdr_crypt_multiplier = setting(GV_SCRAMBLE_MULTIPLIER);
  QORRPC__xdr_crypt_addend = setting(GV_SCRAMBLE_ADDEND);
  QORRPC__xdr_crypt_modulus = setting(GV_SCRAMBLE_MODULUS);
  QORRPC__xdr_crypt_mask = setting(GV_SCRAMBLE_MASK);
  return 0;
}

int vsa_done(void) { return 0; }

}  // extern "C"
