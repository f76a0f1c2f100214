// The agent's remote log: one line at a time to the log procedure of the broker on this host.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "dbsv/agent.h"
#include "rpc/clnt.h"
#include "share/mapsv.h"

namespace {

const u_long kBrokerProgram = 300272;
const u_long kBrokerVersion = 1;
const u_long kLogProcedure = 3;

// Made on first use and again after a failure; the broker's UDP port comes from the port-mapper.
CLIENT *g_broker = nullptr;

bool_t NoResult(XDR *, void *) { return TRUE; }

}  // namespace

extern "C" int rlog(int level, const char *format, ...) {
  if (g_broker == nullptr) {
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    if (QORRPC_get_myaddress(&address) != 0) return -1;
    address.sin_port = 0;
    int socket = -1;
    struct timeval retry = {5, 0};
    g_broker = QORRPC_clntudp_create(&address, kBrokerProgram, kBrokerVersion, retry, &socket);
    if (g_broker == nullptr) return -1;
  }
  char text[4096];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  MapLog line;
  line.level = static_cast<sgn16>(level);
  line.text = text;
  struct timeval total = {25, 0};
  enum clnt_stat status = CLNT_CALL(g_broker, kLogProcedure, QORRPC_XDRPROC(QORXDR_MapLog), &line,
                                    NoResult, nullptr, total);
  if (status != RPC_SUCCESS) {
    CLNT_DESTROY(g_broker);
    g_broker = nullptr;
    return -1;
  }
  return 0;
}
