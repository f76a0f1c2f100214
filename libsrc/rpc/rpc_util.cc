// Process-level helpers of the runtime: creation errors, descriptor limit, reserved ports, own address.
#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rpc/clnt.h"
#include "rpc/pmap.h"

extern "C" {

struct rpc_createerr QORRPC__rpc_createerr;

// The limit is read once and kept, so a later change of the process limit does not show here. An
// unlimited, failed or too large answer becomes 1024.
int QORRPC__rpc_dtablesize(void) {
  static int size = 0;
  if (size == 0) {
    long limit = sysconf(_SC_OPEN_MAX);
    size = limit > 0 && limit < INT32_MAX ? static_cast<int>(limit) : 1024;
  }
  return size;
}

// Tries the 424 ports from 600 to 1023, each at most once per call. The first call starts at a
// port derived from the process id: 1000 % 424 + 600 = 752. Later calls go on from where the last
// one stopped. Any port in the given address is overwritten.
int QORRPC_bindresvport(int sock, struct sockaddr_in *address) {
  constexpr int kLow = 600;
  constexpr int kHigh = 1023;
  constexpr int kCount = kHigh - kLow + 1;
  static int next_port = 0;
  struct sockaddr_in local;
  if (address == nullptr) {
    memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    address = &local;
  } else if (address->sin_family != AF_INET) {
    errno = EPFNOSUPPORT;
    return -1;
  }
  if (next_port == 0) next_port = static_cast<int>(getpid() % kCount) + kLow;
  int result = -1;
  // Set beforehand so that the loop condition holds for the first try; after that, any other bind
  // error ends the search.
  errno = EADDRINUSE;
  for (int tries = 0; tries < kCount && result < 0 && errno == EADDRINUSE; ++tries) {
    address->sin_port = htons(static_cast<u_short>(next_port));
    if (++next_port > kHigh) next_port = kLow;
    result = bind(sock, reinterpret_cast<struct sockaddr *>(address), sizeof *address);
  }
  return result;
}

int QORRPC_get_myaddress(struct sockaddr_in *address) {
  int sock = socket(AF_INET, SOCK_DGRAM, 0);
  if (sock < 0) return -1;
  char buffer[4096];
  struct ifconf conf;
  conf.ifc_len = sizeof buffer;
  conf.ifc_buf = buffer;
  if (ioctl(sock, SIOCGIFCONF, &conf) < 0) {
    close(sock);
    return -1;
  }
  int result = 0;
  // The ioctl has replaced the buffer size in ifc_len with the number of bytes it filled in.
  size_t count = static_cast<size_t>(conf.ifc_len) / sizeof(struct ifreq);
  struct ifreq *list = reinterpret_cast<struct ifreq *>(buffer);
  for (size_t i = 0; i < count; ++i) {
    // Works on a copy because the flags come back in the same union that holds the interface's
    // address.
    struct ifreq flags = list[i];
    if (ioctl(sock, SIOCGIFFLAGS, &flags) < 0) {
      result = -1;
      break;
    }
    // The first IPv4 interface that is up wins, loopback included.
    if ((flags.ifr_flags & IFF_UP) && list[i].ifr_addr.sa_family == AF_INET) {
      memcpy(address, &list[i].ifr_addr, sizeof *address);
      address->sin_port = htons(PMAPPORT);
      break;
    }
  }
  close(sock);
  return result;
}

}  // extern "C"
