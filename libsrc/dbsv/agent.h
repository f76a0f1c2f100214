// The database agent's program core: option globals, hooks, log start-up, signals, RPC transports
// on inherited descriptors and the service loop. Drivers, the web configurator and the JDBC agent
// share these.
#ifndef DBSV_AGENT_H
#define DBSV_AGENT_H

#include "qorport.h"
#include "util/program.h"

QOR_BEGIN_DECLS

// ---- Option values, filled by initialize_program from the agent's option table ----
extern int f_noautocommit;  // connect with autocommit off
extern long f_maxrows;      // row limit per statement, 0 = none
extern char *f_initSQL;     // file of SQL run on every new connection, or none
extern int f_jetfix;        // compatibility features for one client family
extern int f_loglevel;      // -1: no log file
extern char *f_logfile;     // none: "/tmp/<program>.<pid>.log"
extern int f_debug;         // also log to standard error at DEBUG
extern char *f_internal;    // transport list, none: "tcp=3,udp=4"

// The agent's option table, in the order of its usage text.
extern option_desc options[];

// ---- Hooks, both none at start ----
// Called with the signal number when SIGINT, SIGTERM or SIGQUIT arrives; answering 1 keeps the
// agent running. A driver sets it when it connects, to close its database session first.
typedef int (*agent_hook)(int signal_number);
extern agent_hook sigterm_hook;
// Called on SIGHUP; answering 0 ends the program.
extern agent_hook sighup_hook;

// A driver may define this next to its DRV_Init to name itself in the usage text; without it the
// agent shows a generic banner.
extern const char *const agent_banner __attribute__((weak));

// ---- Start-up ----

// Opens the log: with f_loglevel >= 0 a file (f_logfile or "/tmp/<program>.<pid>.log", created
// 0600, never through a symbolic link) at that level; with f_debug standard error at DEBUG. A file
// that cannot be opened is skipped silently.
void start_log(void);
// SIGINT, SIGTERM, SIGQUIT to term_handler; SIGHUP to hup_handler; SIGABRT, SIGSEGV and SIGCHLD to
// their defaults; SIGPIPE ignored, so a client that disconnects never kills the agent.
void install_signal_handlers(void);
// The handlers only note the signal (and ignore it until it is dealt with); the service loop logs
// it, asks the hook and ends or re-arms, through agent_handle_signals.
void term_handler(int signal_number);
void hup_handler(int signal_number);
// Deals with the signals noted since the last call: logs "catched SIG%s" (DEBUG for SIGTERM, INFO
// for the others), asks the hooks, and calls terminate(0) or re-arms the handler. Answers the
// number of signals dealt with.
int agent_handle_signals(void);

// Creates the transports of f_internal ("udp=N" and "tcp=N" entries; others skipped) and registers
// program 300272 version 2 with dbsvprog_2 on each, without the port-mapper. 1 when all are
// installed; 0 after logging "unable to install RPC service (%m)" for the first failure.
int svc_install(void);

// Seconds an agent that serves one client waits, once no link holds a session or has a call under
// way, for one that does before it ends; also how long the sessions of a closed link wait to be
// taken over: every connection left open is then ended through agent_release_hook, the
// reason logged, and the agent ends with status 0. Negative (the initial value): never, for a
// standing server of many clients. agent_main sets 5 before the settings are read.
extern int agent_grace_period;
// Ends what a departed client left open (connections, servers) before the agent ends; or none.
extern int (*agent_release_hook)(void);

// Called by the service loop before every wait: does what falls due about the links' sessions,
// answers how many sessions links hold (0: none), and sets *wait_ms to when it must run again (-1: no
// need). None: only links with calls under way or kept by the runtime's keep hook count.
extern int (*agent_link_sweep_hook)(int *wait_ms);

// Seconds a link that holds nothing may stay silent before it is closed (IdleTimeout), unless
// the settings say otherwise.
#define AGENT_DEFAULT_IDLE_TIMEOUT 120

// Bytes the data set of one Fetch reply may take (ReplyLimit): a Fetch asking for more rows than
// fit is answered with fewer, which clients read as a block that is not the end of the result.
// 0 bounds nothing.
#define AGENT_DEFAULT_REPLY_LIMIT (16ul << 20)
extern unsigned long agent_reply_limit;

// Reads the [Agent] section of the settings file, where present: RecordTimeout (seconds a call
// record may take from its first byte, and a reply may wait to be taken, before the link is
// dropped), OutputLimit (bytes of replies queued on a link before it is no longer read),
// IdleTimeout (seconds a link holding no session may stay silent; 0: for ever; default
// AGENT_DEFAULT_IDLE_TIMEOUT, set even without a file), ReplyLimit (bytes, 64 KiB to 1 GiB, or 0
// for none; default AGENT_DEFAULT_REPLY_LIMIT) and, when agent_grace_period is not
// negative, GracePeriod (seconds). Values out of range are ignored.
void agent_load_settings(const char *config);

// Serves requests until the wait fails (then answers -1); termination signals end the program
// through agent_handle_signals, and the grace period without a client through
// agent_release_hook. A client is a link that holds sessions, has a call under way or has called
// within the grace period: a silent link that holds nothing keeps no agent. Raises the
// descriptor limit first.
int agent_svc_run(void);

// The agent's start-up steps and service; never returns. main calls it with its arguments.
void agent_main(int argc, char **argv) __attribute__((noreturn));

// Sends one formatted line to the broker's log procedure on this host; 0 or -1.
int rlog(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

QOR_END_DECLS

#endif
