// Start-up pieces of the web configurator: the server record from its settings, the accept loop,
// one connection, the stop hook, its own log start and the interpreter's panic hook.
#ifndef WEBCFGD_SERVER_H
#define WEBCFGD_SERVER_H

#include <netinet/in.h>

#include "util/cfg.h"
#include "webcfgd/httpd.h"

#ifdef __cplusplus
extern "C" {
#endif

// Set by shutdown_proc; the accept loop ends at its next turn.
extern volatile int shutdown_req;

http_server *create_server(cfg_file *cfg, const char *section);
// 0 after a stop request, -1 when accept fails.
int run_server(http_server *server);
void handle_client(struct sockaddr_in *peer, int sd, http_server *server);
// Starts the process that runs the pages (interpreters made with argc/argv) and waits until its
// interpreters are up; 0, or -1 when they cannot be made. The server loop restarts it as needed.
int start_page_process(http_server *server, int argc, char **argv);
int shutdown_proc(int signal_number);
void TclPanic(const char *format, ...);
// The configurator's log start: the log file at f_loglevel, else /dev/null, never standard error.
void webcfgd_start_log(void);
// The whole program; answers the exit status.
int webcfgd_main(int argc, char **argv);

#ifdef __cplusplus
}
#endif

#endif
