// The agent's start-up, log, signals, transports on inherited descriptors and its service loop.
#include "dbsv/agent.h"

#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

#include <initializer_list>

#include "dbsv/rpc_glue.h"
#include "util/log.h"

extern "C" {

int f_noautocommit = 0;
long f_maxrows = 0;
char *f_initSQL = nullptr;
int f_jetfix = 0;
int f_loglevel = -1;
char *f_logfile = nullptr;
int f_debug = 0;
char *f_internal = nullptr;

agent_hook sigterm_hook = nullptr;
agent_hook sighup_hook = nullptr;

}  // extern "C"

namespace {

// Signals noted by the handlers and not yet dealt with, one bit per signal number.
volatile sig_atomic_t g_pending_term = 0;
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

int TermBit(int signal_number) {
  switch (signal_number) {
    case SIGINT:
      return 1;
    case SIGTERM:
      return 2;
    case SIGQUIT:
      return 4;
    default:
      return 0;
  }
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
  g_pending_term |= TermBit(signal_number);
}

extern "C" void hup_handler(int) {
  signal(SIGHUP, SIG_IGN);
  g_pending_hup = 1;
}

extern "C" int agent_handle_signals(void) {
  int handled = 0;
  // Take the pending set with the handlers held off, so no signal is lost in between.
  sigset_t held = HandledSignals(), previous;
  sigprocmask(SIG_BLOCK, &held, &previous);
  int term = g_pending_term;
  int hup = g_pending_hup;
  g_pending_term = 0;
  g_pending_hup = 0;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (hup) {
    ++handled;
    HandleHangup();
  }
  for (int signal_number : {SIGINT, SIGTERM, SIGQUIT}) {
    if (term & TermBit(signal_number)) {
      ++handled;
      HandleTermSignal(signal_number);
    }
  }
  return handled;
}

extern "C" void install_signal_handlers(void) {
  SetHandler(SIGINT, term_handler);
  SetHandler(SIGTERM, term_handler);
  SetHandler(SIGQUIT, term_handler);
  SetHandler(SIGHUP, hup_handler);
  signal(SIGABRT, SIG_DFL);
  signal(SIGSEGV, SIG_DFL);
  signal(SIGPIPE, SIG_IGN);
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
  for (;;) {
    agent_handle_signals();
    fd_set ready, writable;
    int width = AgentReadySet(&ready, &writable);
    int n = pselect(width, &ready, &writable, nullptr, nullptr, &wait_mask);
    if (n < 0) {
      if (errno == EINTR) continue;
      sigprocmask(SIG_SETMASK, &open_mask, nullptr);
      return -1;
    }
    if (n > 0) AgentServeReady(&ready, &writable);
  }
}

