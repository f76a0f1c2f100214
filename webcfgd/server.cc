// The web configurator's start-up, settings, listening socket, accept loop and connections.
#include "webcfgd/server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "dbsv/agent.h"
#include "qornet/gv.h"
#include "qornet/vsa.h"
#include "qornet/vsa_socket.h"
#include "util/cfg_get.h"
#include "util/log.h"
#include "util/program.h"
#include "util/strutil.h"
#include "webcfgd/httputil.h"
#include "webcfgd/page.h"

extern "C" {
volatile int shutdown_req = 0;
}

namespace {

const char *GetString(cfg_file *cfg, const char *section, const char *key, const char *dflt) {
  const char *value = nullptr;
  if (cfg != nullptr && QOR_Cfg_getstring(cfg, section, key, &value) == 0 && value != nullptr) {
    return value;
  }
  return dflt;
}

long GetLong(cfg_file *cfg, const char *section, const char *key, long dflt) {
  long value = 0;
  if (cfg != nullptr && QOR_Cfg_getlong(cfg, section, key, &value) == 0) return value;
  return dflt;
}

sigset_t HandledSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) sigaddset(&set, s);
  return set;
}

// After a refused request the client may still be sending; reading a bounded amount lets it see
// the answer instead of a reset.
void DrainInput(int sd) {
  shutdown(sd, SHUT_WR);
  char buf[4096];
  long total = 0;
  time_t until = time(nullptr) + 1;
  while (total < 262144 && time(nullptr) <= until) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(sd, &set);
    timeval tv{0, 200000};
    if (select(sd + 1, &set, nullptr, nullptr, &tv) <= 0) break;
    ssize_t n = recv(sd, buf, sizeof buf, 0);
    if (n <= 0) break;
    total += n;
  }
}

}  // namespace

extern "C" {

int shutdown_proc(int) {
  shutdown_req = 1;
  return 1;
}

void TclPanic(const char *format, ...) {
  char text[200];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  logit(LEVEL_CRIT, LOG_HERE, "tcl: %s", text);
  terminate(1);
}

void webcfgd_start_log(void) {
  log_dest *dest = nullptr;
  if (f_loglevel >= 0) dest = log_open_program_file(f_logfile, f_loglevel);
  if (dest == nullptr) {
    FILE *null_stream = fopen("/dev/null", "w");
    if (null_stream == nullptr) {
      logit(LEVEL_ERROR, LOG_HERE, "cannot open /dev/null");
      terminate(1);
    }
    log_open_fp(null_stream, 0, 0, 0);
  }
}

http_server *create_server(cfg_file *cfg, const char *section) {
  pool *p = init_alloc();
  http_server *s = static_cast<http_server *>(pcalloc(p, sizeof(http_server)));
  s->pool = p;
  s->cfg = cfg;
  s->sd = -1;
  s->hostname = get_local_host(p);
  s->root = pstrdup(p, GetString(cfg, section, "HttpRoot", "html"));
  long port = GetLong(cfg, section, "HttpPort", 8000);
  s->script_directories = pstrdup(p, GetString(cfg, section, "ScriptDirectories", "/scripts"));
  make_env("TCLINCLUDE", GetString(cfg, section, "TclInclude", "include"));
  std::string default_realm = std::string("qorcfg@") + s->hostname;
  s->realm = pstrdup(p, GetString(cfg, section, "Realm", default_realm.c_str()));
  s->timeout = static_cast<int>(GetLong(cfg, section, "Timeout", 60));
  s->server_admin = pstrdup(p, GetString(cfg, section, "ServerAdmin", "root"));
  s->max_body_size = GetLong(cfg, section, "MaxBodySize", 1048576);
  const char *bind_address = GetString(cfg, section, "BindAddress", "127.0.0.1");
  const char *empty_key = GetString(cfg, section, "CryptEmptyKey", CRYPTPW_DEFAULT_EMPTY_KEY);
  snprintf(cryptpw_empty_key, sizeof cryptpw_empty_key, "%s", empty_key);
  cryptpw_multiplier =
      static_cast<int>(GetLong(cfg, section, "CryptMultiplier", CRYPTPW_DEFAULT_MULTIPLIER));

  if (strcasecmp(GetString(cfg, section, "UseSSL", "no"), "yes") == 0) {
    logit(LEVEL_ERROR, LOG_HERE, "SSL is not available in this release");
    return nullptr;
  }
  if (port < 0 || port > 65535) {
    logit(LEVEL_ERROR, LOG_HERE, "invalid HttpPort %ld", port);
    return nullptr;
  }
  if (s->timeout < 0) s->timeout = 60;
  if (s->max_body_size < 0) s->max_body_size = 0;
  s->configured_port = static_cast<unsigned short>(port);
  char *resolved = realpath(s->root, nullptr);
  if (resolved != nullptr) {
    s->root_resolved = pstrdup(p, resolved);
    free(resolved);
  } else {
    logit(LEVEL_WARNING, LOG_HERE, "HttpRoot %s does not exist", s->root);
  }

  vsaddr address;
  vsa_init_address(&address, VSA_TCP);
  if (inet_pton(AF_INET, bind_address, &address.vsa_ipaddr) != 1) {
    logit(LEVEL_ERROR, LOG_HERE, "invalid BindAddress %s", bind_address);
    return nullptr;
  }
  address.vsa_port = htons(static_cast<uint16_t>(port));
  int sd = -1;
  if (vsa_open_socket(&sd, VSA_TCP) != 0) {
    logit(LEVEL_ERROR, LOG_HERE, "cannot create socket (%m)");
    return nullptr;
  }
  int one = 1;
  setsockopt(sd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (vsa_bind_socket(&sd, &address, 8) != 0) {
    logit(LEVEL_ERROR, LOG_HERE, "cannot bind socket (%m)");
    vsa_close_socket(sd);
    return nullptr;
  }
  unsigned short bound = ntohs(address.vsa_port);
  if (port != 0 && bound != port) {
    logit(LEVEL_ERROR, LOG_HERE, "cannot use port %d", static_cast<int>(port));
    vsa_close_socket(sd);
    return nullptr;
  }
  // The accept loop waits in pselect; accept itself must never block on a vanished client.
  fcntl(sd, F_SETFL, fcntl(sd, F_GETFL) | O_NONBLOCK);
  fcntl(sd, F_SETFD, FD_CLOEXEC);
  s->sd = sd;
  s->port = bound;
  vsa_vsaddr_to_netaddr(&address, &s->addr);
  logit(LEVEL_INFO, LOG_HERE, "started http%s://%s:%d", s->secure ? "s" : "", s->hostname,
        static_cast<int>(bound));
  return s;
}

void handle_client(struct sockaddr_in *peer, int sd, http_server *server) {
  pool *cp = make_sub_pool(server->pool);
  bstream *stream = bcreate(cp, B_RD | B_WR);
  bpushfd(stream, sd, sd);
  bsetopt(stream, BO_TIMEOUT, &server->timeout);
  // The whole request must arrive within the time-out, however slowly it drips in.
  time_t deadline = server->timeout > 0 ? time(nullptr) + server->timeout : 0;
  bsetopt(stream, BO_DEADLINE, &deadline);
  http_request *r = read_request(server, stream);
  if (r != nullptr) {
    char dotted[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &peer->sin_addr, dotted, sizeof dotted);
    r->from_ip = pstrdup(r->pool, dotted);
    int handled = handle_request(r);
    // The deadline bounds the request coming in, never the answer going out.
    time_t none = 0;
    bsetopt(stream, BO_DEADLINE, &none);
    if (handled == -1) send_error_response(r, 0);
    bflush(stream);
    const char *status_line =
        r->status_line != nullptr ? r->status_line : status_lines[index_of_response(r->status)];
    logit(LEVEL_INFO, "main.c", __LINE__, "%-20s %-16s %s", status_line, r->from_ip,
          masked_request_line(r->pool, r->the_request));
    if (r->status == 400 || r->status == 413) DrainInput(sd);
    bclose(stream);
    destroy_pool(r->pool);
  } else {
    bclose(stream);
  }
  destroy_pool(cp);
  // The client has its answer; the time until the next connection pays for the next interpreter.
  prepare_next_interp();
}

int run_server(http_server *server) {
  sighup_hook = shutdown_proc;
  sigterm_hook = shutdown_proc;
  sigset_t held = HandledSignals(), open_mask;
  sigprocmask(SIG_BLOCK, &held, &open_mask);
  sigset_t wait_mask = open_mask;
  for (int s : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) sigdelset(&wait_mask, s);
  int rc = 0;
  while (!shutdown_req) {
    agent_handle_signals();
    if (shutdown_req) break;
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(server->sd, &ready);
    // Signals reach us only inside this wait, so a stop request ends an idle accept at once.
    int n = pselect(server->sd + 1, &ready, nullptr, nullptr, nullptr, &wait_mask);
    if (n < 0) {
      if (errno == EINTR) continue;
      logit(LEVEL_ERROR, LOG_HERE, "accept failed (%m)");
      rc = -1;
      break;
    }
    sockaddr_in peer;
    socklen_t len = sizeof peer;
    int sd = accept(server->sd, reinterpret_cast<sockaddr *>(&peer), &len);
    if (sd < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) {
        continue;
      }
      logit(LEVEL_ERROR, LOG_HERE, "accept failed (%m)");
      rc = -1;
      break;
    }
    fcntl(sd, F_SETFL, fcntl(sd, F_GETFL) & ~O_NONBLOCK);
    if (peer.sin_family != AF_INET) {
      close(sd);
      continue;
    }
    handle_client(&peer, sd, server);
  }
  sigprocmask(SIG_SETMASK, &open_mask, nullptr);
  drop_prepared_interp();
  if (rc == 0) {
    vsa_close_socket(server->sd);
    server->sd = -1;
  }
  return rc;
}

}  // extern "C"

namespace {

option_desc webcfgd_options[] = {
    {"loglevel", 'l', OPT_INT, &f_loglevel, "log level"},
    {"logfile", 'L', OPT_STRING, &f_logfile, "log file"},
    {"debug", 'd', OPT_FLAG, &f_debug, "debug mode"},
    {"internal", 0, OPT_STRING, &f_internal, ""},
    {nullptr, 0, OPT_FLAG, nullptr, nullptr}};

}  // namespace

extern "C" {

program_desc webcfgd_program = {nullptr, "webcfgd 1.0", nullptr, 0, webcfgd_options};

int webcfgd_main(int argc, char **argv) {
  const char *slash = strrchr(argv[0], '/');
  // Both texts live as long as the process: the option parser and the log keep pointers to them.
  static std::string myname, logname;
  myname = slash != nullptr ? slash + 1 : argv[0];
  webcfgd_program.name = myname.c_str();
  logname = myname + ".log";
  f_logfile = const_cast<char *>(logname.c_str());
  f_loglevel = LEVEL_ERROR;
  int option_argc = argc;
  char **option_argv = argv;
  initialize_program(&option_argc, &option_argv, &webcfgd_program);
  const char *config = getenv("QORCONFIG");
  if (config != nullptr) gv_init(config);
  if (f_internal == nullptr || vsa_init() == -1) exit(1);
  webcfgd_start_log();
  int devnull = open("/dev/null", O_RDONLY);
  if (devnull >= 0 && devnull != 0) {
    dup2(devnull, 0);
    close(devnull);
  }
  install_signal_handlers();
  signal(SIGCHLD, SIG_DFL);
  signal(SIGPIPE, SIG_IGN);
  init_alloc();
  if (vsa_init() == -1) {
    logit(LEVEL_ERROR, LOG_HERE, "cannot initialize network library");
    exit(1);
  }
  std::string ininame = myname + ".ini";
  cfg_file *cfg = nullptr;
  if (QOR_Cfg_init(&cfg, ininame.c_str()) != 0) {
    logit(LEVEL_ERROR, LOG_HERE, "cannot open %s (%m)", ininame.c_str());
    exit(1);
  }
  http_server *server = create_server(cfg, "Startup");
  if (server == nullptr) exit(1);
  page_engine_start(argv[0]);
  Tcl_SetPanicProc(TclPanic);
  if (init_tcl(argc, argv) != 0) exit(1);
  prepare_next_interp();
  int rc = run_server(server);
  terminate(rc == 0 ? 0 : 1);
  return rc == 0 ? 0 : 1;
}

}  // extern "C"
