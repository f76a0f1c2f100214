// The agent's start-up, log, signals, transports on inherited descriptors and its service loop.
#include "dbsv/agent.h"

#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "dbsv/rpc_glue.h"
#include "rpc/clnt.h"
#include "util/cfg_get.h"
#include "util/log.h"

extern "C" {

int f_noautocommit = 0;
long f_maxrows = 0;
unsigned long agent_reply_limit = AGENT_DEFAULT_REPLY_LIMIT;
char *f_initSQL = nullptr;
int f_jetfix = 0;
int f_loglevel = -1;
char *f_logfile = nullptr;
int f_debug = 0;
char *f_internal = nullptr;

agent_hook sigterm_hook = nullptr;
agent_hook sighup_hook = nullptr;

int agent_grace_period = -1;
int (*agent_release_hook)(void) = nullptr;
int (*agent_link_sweep_hook)(int *wait_ms) = nullptr;

}  // extern "C"

namespace {

// Signals noted by the handlers and not yet dealt with, one flag per signal: each flag is
// written by its own handler only, so taking one can never lose another.
volatile sig_atomic_t g_pending_int = 0;
volatile sig_atomic_t g_pending_term = 0;
volatile sig_atomic_t g_pending_quit = 0;
volatile sig_atomic_t g_pending_hup = 0;

// The signals whose handlers may run only while the loop waits, so that a flag set between the
// loop's check and its wait cannot be missed.
sigset_t HandledSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGQUIT);
  sigaddset(&set, SIGHUP);
  return set;
}

void SetHandler(int signal_number, void (*handler)(int)) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sigaction(signal_number, &sa, nullptr);
}

volatile sig_atomic_t *PendingFlag(int signal_number) {
  switch (signal_number) {
    case SIGINT:
      return &g_pending_int;
    case SIGTERM:
      return &g_pending_term;
    case SIGQUIT:
      return &g_pending_quit;
    default:
      return nullptr;
  }
}

// Clears a flag and answers whether it was set. A handler that sets it again in between has
// ignored its signal until now, so the signal is the one being dealt with.
bool TakeFlag(volatile sig_atomic_t *flag) {
  if (*flag == 0) return false;
  *flag = 0;
  return true;
}

// The mask the loop waits under, lent to the client runtime: a forwarded call that waits on a far
// agent then takes a termination signal as the loop's own wait would.
sigset_t g_client_wait_mask;

// A termination signal is noted and not yet dealt with: a forwarded call stops waiting for it, so
// the loop can end the agent instead of first sitting out the far agent's time-out.
int TerminationPending() {
  return g_pending_int != 0 || g_pending_term != 0 || g_pending_quit != 0 ? 1 : 0;
}

int64_t MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The client is gone for good: what it left open is ended as its own disconnect would have.
[[noreturn]] void EndWithoutClient() {
  int ended = agent_release_hook != nullptr ? agent_release_hook() : 0;
  logit(LEVEL_INFO, LOG_HERE, "no client link for %d s: %d connection(s) ended, agent ending",
        agent_grace_period, ended);
  terminate(0);
  exit(0);  // terminate does not return; this keeps the promise if a test version does
}

void HandleTermSignal(int signal_number) {
  const char *name = sig_abbrev(signal_number);
  if (name != nullptr) {
    logit(signal_number == SIGTERM ? LEVEL_DEBUG : LEVEL_INFO, LOG_HERE, "catched SIG%s", name);
  } else {
    logit(LEVEL_INFO, LOG_HERE, "catched signal %d", signal_number);
  }
  if (sigterm_hook != nullptr && sigterm_hook(signal_number) == 1) {
    SetHandler(signal_number, term_handler);
    return;
  }
  terminate(0);
}

void HandleHangup() {
  logit(LEVEL_INFO, LOG_HERE, "catched SIGHUP");
  if (sighup_hook != nullptr && sighup_hook(SIGHUP) == 0) terminate(0);
  SetHandler(SIGHUP, hup_handler);
}

}  // namespace

extern "C" void term_handler(int signal_number) {
  signal(signal_number, SIG_IGN);
  volatile sig_atomic_t *flag = PendingFlag(signal_number);
  if (flag != nullptr) *flag = 1;
}

extern "C" void hup_handler(int) {
  signal(SIGHUP, SIG_IGN);
  g_pending_hup = 1;
}

extern "C" int agent_handle_signals(void) {
  int handled = 0;
  if (TakeFlag(&g_pending_hup)) {
    ++handled;
    HandleHangup();
  }
  for (int signal_number : {SIGINT, SIGTERM, SIGQUIT}) {
    if (TakeFlag(PendingFlag(signal_number))) {
      ++handled;
      HandleTermSignal(signal_number);
    }
  }
  return handled;
}

// A sanitized build's runtime catches SIGSEGV (and SIGBUS) to print where the fault was; put
// back to the default, a crash in such a build would leave nothing but its signal number.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QOR_SANITIZER_OWNS_FAULTS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define QOR_SANITIZER_OWNS_FAULTS 1
#endif
#endif

extern "C" void install_signal_handlers(void) {
  SetHandler(SIGINT, term_handler);
  SetHandler(SIGTERM, term_handler);
  SetHandler(SIGQUIT, term_handler);
  SetHandler(SIGHUP, hup_handler);
  signal(SIGABRT, SIG_DFL);
#if !defined(QOR_SANITIZER_OWNS_FAULTS)
  signal(SIGSEGV, SIG_DFL);
#endif
  signal(SIGPIPE, SIG_IGN);
}

extern "C" void agent_load_settings(const char *config) {
  QORRPC__svc_idle_timeout = AGENT_DEFAULT_IDLE_TIMEOUT;
  if (config == nullptr) return;
  cfg_file *cfg = nullptr;
  if (QOR_Cfg_init(&cfg, config) != 0) return;
  long value = 0;
  if (QOR_Cfg_getlong(cfg, "Agent", "RecordTimeout", &value) == 0 && value > 0 &&
      value <= 86400) {
    QORRPC__svc_wait_per_try = static_cast<int>(value);
  }
  if (QOR_Cfg_getlong(cfg, "Agent", "OutputLimit", &value) == 0 && value > 0 &&
      value <= 0x7FFFFFFFL) {
    QORRPC__svc_output_limit = static_cast<u_int>(value);
  }
  if (QOR_Cfg_getlong(cfg, "Agent", "IdleTimeout", &value) == 0 && value >= 0 &&
      value <= 86400) {
    QORRPC__svc_idle_timeout = static_cast<int>(value);
  }
  if (QOR_Cfg_getlong(cfg, "Agent", "ReplyLimit", &value) == 0 &&
      (value == 0 || (value >= 65536 && value <= (1L << 30)))) {
    agent_reply_limit = static_cast<unsigned long>(value);
  }
  if (agent_grace_period >= 0 && QOR_Cfg_getlong(cfg, "Agent", "GracePeriod", &value) == 0 &&
      value >= 0 && value <= 86400) {
    agent_grace_period = static_cast<int>(value);
  }
  QOR_Cfg_done(cfg);
}

extern "C" void start_log(void) {
  if (f_loglevel >= 0) log_open_program_file(f_logfile, f_loglevel);
  if (f_debug) log_open_fp(stderr, LEVEL_DEBUG, LOG_CLASS_ALL, LOG_STYLE_PROGRAM);
}

extern "C" int agent_svc_run(void) {
  sigset_t held = HandledSignals(), open_mask;
  sigprocmask(SIG_BLOCK, &held, &open_mask);
  sigset_t wait_mask = open_mask;
  for (int s : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) sigdelset(&wait_mask, s);
  g_client_wait_mask = wait_mask;
  QORRPC__clnt_wait_mask = &g_client_wait_mask;
  QORRPC__clnt_wait_ended = TerminationPending;
  QORRPC_svc_raise_descriptor_limit();
  bool had_link = false;
  int64_t alone_since = -1;
  unsigned long calls_seen = QORRPC_svctcp_calls_received();
  for (;;) {
    agent_handle_signals();
    int wait_ms = -1;
    int holders = agent_link_sweep_hook != nullptr ? agent_link_sweep_hook(&wait_ms) : 0;
    // The grace period runs from the last call once no link holds a session or has a call under
    // way, so a client that only re-opens its link keeps its sessions, and a silent stranger
    // keeps nobody's.
    if (agent_grace_period >= 0) {
      if (QORRPC_svctcp_link_count() > 0) had_link = true;
      unsigned long calls = QORRPC_svctcp_calls_received();
      bool called = calls != calls_seen;
      calls_seen = calls;
      if (called) had_link = true;
      if (holders > 0 || QORRPC_svctcp_busy_link_count() > 0) {
        had_link = true;
        alone_since = -1;
      } else if (had_link) {
        int64_t now = MonotonicMs();
        if (alone_since < 0 || called) alone_since = now;
        int64_t left = alone_since + static_cast<int64_t>(agent_grace_period) * 1000 - now;
        if (left <= 0) EndWithoutClient();
        if (wait_ms < 0 || left < wait_ms) wait_ms = static_cast<int>(std::min<int64_t>(left, 0x7FFFFFFF));
      }
    }
    int n = QORRPC_svc_wait(wait_ms, &wait_mask);
    if (n < 0) {
      if (errno == EINTR) continue;
      QORRPC__clnt_wait_ended = nullptr;
      QORRPC__clnt_wait_mask = nullptr;
      sigprocmask(SIG_SETMASK, &open_mask, nullptr);
      return -1;
    }
  }
}

