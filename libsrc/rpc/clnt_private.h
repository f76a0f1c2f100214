// Helpers shared by the client transports of the runtime; not part of its interface.
#ifndef QOR_RPC_CLNT_PRIVATE_H_
#define QOR_RPC_CLNT_PRIVATE_H_

#include <arpa/inet.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include <climits>

#include "rpc/auth.h"
#include "rpc/clnt.h"
#include "rpc/rpc_msg.h"

namespace qorrpc_internal {

inline uint32_t load_be32(const char *where) {
  uint32_t unit;
  memcpy(&unit, where, 4);
  return ntohl(unit);
}

inline void store_be32(char *where, uint32_t value) {
  uint32_t unit = htonl(value);
  memcpy(where, &unit, 4);
}

// A time-out as poll() milliseconds; negative parts count as zero, huge ones are capped.
inline int timeval_ms(const struct timeval &tv) {
  long long ms = static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
  if (ms < 0) return 0;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// Releases the verifier body a decoded reply carries.
inline void free_verifier(struct rpc_msg *reply) {
  struct opaque_auth *verf = &reply->acpted_rply.ar_verf;
  if (reply->rm_reply.rp_stat == MSG_ACCEPTED && verf->oa_base != nullptr) {
    XDR release;
    QORRPC_xdrmem_create(&release, nullptr, 0, XDR_FREE);
    QORRPC_xdr_opaque_auth(&release, verf);
  }
}

// Records a creation that failed for a system reason (status 12 with the errno).
inline void set_system_error(int error_number) {
  QORRPC__rpc_createerr.cf_stat = RPC_SYSTEMERROR;
  QORRPC__rpc_createerr.cf_error.re_status = RPC_SYSTEMERROR;
  QORRPC__rpc_createerr.cf_error.re_errno = error_number;
}

// The first transaction id of a new handle: process id XOR the seconds XOR the microseconds.
inline uint32_t initial_xid() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<uint32_t>(getpid() ^ now.tv_sec ^ now.tv_usec);
}

}  // namespace qorrpc_internal

#endif  // QOR_RPC_CLNT_PRIVATE_H_
