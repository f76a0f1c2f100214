// Client handles from address records: the bridge from settings and addresses to the RPC runtime.
#include "qornet/clntvsa.h"

#include "qornet/gv.h"

namespace {

// Turns an address record into a TCP or UDP client handle: the address is converted first, the
// settings then supply buffer sizes or a retry interval, and the total time-out goes on the
// finished handle. A setting without text counts as 0.
int32_t setting(int id) {
  int32_t value = 0;
  gv_get_value(id, &value, GV_RESULT_INTEGER, 4);
  return value;
}

}  // namespace

extern "C" CLIENT *clntvsa_create(vsaddr *address, u_long program, u_long version, int *sock) {
  netaddr socket_address;
  // Every type but VSA_TCP takes the UDP branch below, so other transports must be turned away
  // here.
  if (vsa_vsaddr_to_netaddr(address, &socket_address) != 0) return nullptr;
  CLIENT *client = nullptr;
  if (address->vsa_type == VSA_TCP) {
    client = QORRPC_clnttcp_create(&socket_address, program, version, sock,
                                   static_cast<u_int>(setting(GV_SEND_SIZE)),
                                   static_cast<u_int>(setting(GV_RECEIVE_SIZE)));
  } else {
    struct timeval retry = {setting(GV_RETRY_TIMEOUT), 0};
    client = QORRPC_clntudp_create(&socket_address, program, version, retry, sock);
  }
  if (client == nullptr) return nullptr;
  bool broker = program == CLNTVSA_BROKER_PROGRAM && version == CLNTVSA_BROKER_VERSION;
  struct timeval total = {setting(broker ? GV_BROKER_TIMEOUT : GV_RECEIVE_TIMEOUT), 0};
  // Once set this way, the handle's time-out overrides the one passed to CLNT_CALL.
  CLNT_CONTROL(client, CLSET_TIMEOUT, &total);
  return client;
}
