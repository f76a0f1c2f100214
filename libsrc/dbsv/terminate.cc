// How an agent ends: every path out of the program, the out-of-memory one included, comes here.
#include <signal.h>
#include <stdlib.h>

#include "dbsv/agent.h"
#include "util/log.h"

extern "C" void terminate(int status) {
  signal(SIGHUP, SIG_IGN);
  logit(LEVEL_INFO, LOG_HERE, "server shutting down");
  exit(status);
}
