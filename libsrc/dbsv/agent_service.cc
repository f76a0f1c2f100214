// The agent's RPC service on inherited descriptors and its start-up sequence.
#include <errno.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include "dbsv/agent.h"
#include "dbsv/dispatch.h"
#include "dbsv/rpc_glue.h"
#include "dbsv/sessions.h"
#include "util/log.h"
#include "util/strutil.h"

namespace {

const char kDefaultTransports[] = "tcp=3,udp=4";
// Seconds without a link before the agent ends: long enough for a client to re-open its link.
constexpr int kDefaultGracePeriod = 5;

// Parses the descriptor of "udp=N" or "tcp=N": a plain decimal number.
bool ParseDescriptor(const char *text, int *fd) {
  if (*text < '0' || *text > '9') return false;
  char *end = nullptr;
  errno = 0;
  long value = strtol(text, &end, 10);
  if (errno != 0 || *end != 0 || value > 0x7FFFFFFF) return false;
  *fd = static_cast<int>(value);
  return true;
}

// A driver buffers each result whole (tens of megabytes for a large one) and frees it when the
// result closes. Returned to the system at once, those pages fault in again, zeroed, for the
// next result: a large share of the agent's time on repeated queries. The free memory at the
// heap's top is kept up to this much, and blocks up to half of it come from the heap rather
// than from mappings of their own; both are the largest values the C library reaches by itself
// after freeing large blocks, so memory held by an idle agent stays within what it could hold
// anyway.
constexpr int kKeptHeapTop = 64 << 20;

void TuneHeap() {
#if defined(__GLIBC__) && defined(M_TRIM_THRESHOLD) && defined(M_MMAP_THRESHOLD)
  mallopt(M_TRIM_THRESHOLD, kKeptHeapTop);
  mallopt(M_MMAP_THRESHOLD, kKeptHeapTop / 2);
#endif
}

}  // namespace

extern "C" int svc_install(void) {
  const char *list = f_internal;
  if (cslnumentries(list) == 0) list = kDefaultTransports;
  int count = cslnumentries(list);
  u_int send_size = AgentSendSize();
  u_int receive_size = AgentReceiveSize();
  for (int i = 1; i <= count; ++i) {
    char *entry = cslentry(list, i);
    if (entry == nullptr) continue;
    bool is_udp = strncmp(entry, "udp=", 4) == 0;
    bool is_tcp = strncmp(entry, "tcp=", 4) == 0;
    if (!is_udp && !is_tcp) {
      free(entry);
      continue;
    }
    int fd = -1;
    bool ok = ParseDescriptor(entry + 4, &fd);
    free(entry);
    if (!ok) errno = EINVAL;
    SVCXPRT *transport = nullptr;
    if (ok) {
      transport = is_udp ? QORRPC_svcudp_create(fd)
                         : QORRPC_svctcp_create(fd, send_size, receive_size);
    }
    if (transport == nullptr ||
        !QORRPC_svc_register(transport, DBSV_PROGRAM, DBSV_VERSION, dbsvprog_2, 0)) {
      logit(LEVEL_ERROR, LOG_HERE, "unable to install RPC service (%m)");
      return 0;
    }
  }
  return 1;
}

extern "C" void agent_main(int argc, char **argv) {
  TuneHeap();
  initialize_program(&argc, &argv, &program_info);
  const char *config = getenv("QORCONFIG");
  if (config != nullptr) gv_init(config);
  // Started for one client: once it is gone for good, the agent ends what it left open and
  // ends too, so no database session outlives its application.
  agent_grace_period = kDefaultGracePeriod;
  agent_release_hook = dbsv_end_open_connections;
  // Sessions belong to the link that opened them (or took them over); a link that holds none
  // and stays silent is closed.
  dbsv_sessions_install();
  agent_load_settings(config);
  if (vsa_init() == -1) exit(1);
  start_log();
  install_signal_handlers();
  signal(SIGCHLD, SIG_DFL);
  logit(LEVEL_INFO, LOG_HERE, "server started");
  if (!svc_install()) terminate(1);
  if (DRV_Init(&drv) != 0) {
    logit(LEVEL_ERROR, LOG_HERE, "unable to initialize database engine");
    terminate(2);
  }
  agent_svc_run();
  logit(LEVEL_ERROR, LOG_HERE, "svc_run() returned");
  terminate(1);
  exit(1);  // terminate does not return; this keeps the promise if a test version does
}
