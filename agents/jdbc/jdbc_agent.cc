// The JDBC agent's start-up, option table, transports and its share of the dbsv program, and the
// build-url mode that prints how Java clients reach a broker.
#include "agents/jdbc/jdbc_agent.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "agents/jdbc/jdbc.h"
#include "dbsv/agent.h"
#include "dbsv/rpc_glue.h"
#include "drv_rpc/drv_rpc.h"
#include "share/dbsv.h"
#include "util/cfg.h"
#include "util/cfg_get.h"
#include "util/log.h"
#include "util/strutil.h"

extern "C" {

// Starts a standing RPC server for Java clients, or prints the URL by which they reach a broker
// and exits. jdbc_agent_main reads options and settings, then svc_install turns each entry of
// f_internal into a transport that serves both the JDBC program and the small dbsv program, and
// agent_svc_run takes over. The dbsv procedures only log and report success, because the real
// connections are made through the JDBC program. Hooks tie those connections to the life of their
// link and of the process.
option_desc options[] = {
    {"zapiini", 'u', OPT_STRING, &f_zapiini, "zapi configuration file to use"},
    {"secure", 's', OPT_FLAG, &f_secure, "the client cannot overrule the DSN settings"},
    {"build-url", 'b', OPT_STRING, &f_build_url, "construct URL for contacting broker, then exit"},
    {"loglevel", 'l', OPT_INT, &f_loglevel, "log level"},
    {"logfile", 'L', OPT_STRING, &f_logfile, "log file"},
    {"debug", 'd', OPT_FLAG, &f_debug, "debug mode"},
    {"internal", 0, OPT_STRING, &f_internal, ""},
    {nullptr, 0, OPT_FLAG, nullptr, nullptr},
};

static const char version[] =
    "Corvane JDBC agent (ZAPI based)\nVersion 1.0, release 1, built " __DATE__ " (build 1)\n"
    "Linux x86_64";

program_desc program_info = {nullptr, version, "", EXPAND_RESPONSE_FILE, options};

}  // extern "C"

namespace {

constexpr u_long kDbsvProgram = 300272;
constexpr u_long kDbsvVersion = 2;

// The procedures return pointers to these results, and the dispatcher encodes them after the
// procedure has returned, so they can't be locals. Each call overwrites the one before.
handleres server_result;
errcode_t endserver_result;
connectres connect_result;
errcode_t endconnect_result;

}  // namespace

extern "C" handleres *dbsv_server_2_svc(Server *, struct svc_req *) {
  logit(LEVEL_DEBUG, LOG_HERE, "Server started");
  server_result.result = 0;
  return &server_result;
}

extern "C" errcode_t *dbsv_endserver_2_svc(handle_t *, struct svc_req *) {
  logit(LEVEL_DEBUG, LOG_HERE, "Server ending");
  endserver_result = 0;
  return &endserver_result;
}

extern "C" connectres *dbsv_connect_2_svc(call_connect *, struct svc_req *) {
  logit(LEVEL_DEBUG, LOG_HERE, "Client connecting");
  connect_result.result = 0;
  return &connect_result;
}

extern "C" errcode_t *dbsv_endconnect_2_svc(handle_t *, struct svc_req *) {
  logit(LEVEL_DEBUG, LOG_HERE, "Client disconnecting");
  endconnect_result = 0;
  return &endconnect_result;
}

// Picks decoder, encoder and procedure together, so the three must agree on the types for each
// number; then decodes, calls, replies and frees.
extern "C" void dbsvprog_2(struct svc_req *request, SVCXPRT *transport) {
  union {
    Server server;
    handle_t handle;
    call_connect connect;
  } argument;
  xdrproc_t decode;
  xdrproc_t encode;
  // The lambdas capture nothing and so convert to this plain pointer type; each casts the union's
  // address back to the member its decoder filled.
  void *(*procedure)(void *, struct svc_req *);
  switch (request->rq_proc) {
    case 4:
      decode = QORRPC_XDRPROC(QORXDR_Server);
      encode = QORRPC_XDRPROC(QORXDR_handleres);
      procedure = [](void *a, struct svc_req *r) -> void * { return dbsv_server_2_svc(static_cast<Server *>(a), r); };
      break;
    case 5:
      decode = QORRPC_XDRPROC(QORXDR_handle_t);
      encode = QORRPC_XDRPROC(QORXDR_errcode_t);
      procedure = [](void *a, struct svc_req *r) -> void * { return dbsv_endserver_2_svc(static_cast<handle_t *>(a), r); };
      break;
    case 6:
      decode = QORRPC_XDRPROC(QORXDR_call_connect);
      encode = QORRPC_XDRPROC(QORXDR_connectres);
      procedure = [](void *a, struct svc_req *r) -> void * { return dbsv_connect_2_svc(static_cast<call_connect *>(a), r); };
      break;
    case 7:
      decode = QORRPC_XDRPROC(QORXDR_handle_t);
      encode = QORRPC_XDRPROC(QORXDR_errcode_t);
      procedure = [](void *a, struct svc_req *r) -> void * { return dbsv_endconnect_2_svc(static_cast<handle_t *>(a), r); };
      break;
    default:
      QORRPC_svcerr_noproc(transport);
      return;
  }
  // XDR decoding allocates where it finds a null pointer, and freeing skips nulls. Without the
  // zeroing, both the decode and the release after a half-finished decode would work on stray
  // pointers.
  memset(&argument, 0, sizeof argument);
  if (!SVC_GETARGS(transport, decode, &argument)) {
    SVC_FREEARGS(transport, decode, &argument);
    QORRPC_svcerr_decode(transport);
    return;
  }
  void *result = procedure(&argument, request);
  // The reply goes out before the arguments are freed, so a result may still refer to them.
  QORRPC_svc_sendreply(transport, encode, result);
  SVC_FREEARGS(transport, decode, &argument);
}

namespace {

bool ParseDescriptor(const char *text, int *fd) {
  // strtol would accept leading blanks and a sign, and would read empty text as 0; demanding a
  // digit first rules these out. "3" gives 3, while "3x" and "-3" are refused.
  if (*text < '0' || *text > '9') return false;
  char *end = nullptr;
  errno = 0;
  long value = strtol(text, &end, 10);
  if (errno != 0 || *end != 0 || value > 0x7FFFFFFF) return false;
  *fd = static_cast<int>(value);
  return true;
}

// A dropped link takes its connections and statements with it.
void LinkClosed(SVCXPRT *transport) { jdbc_close_link(transport); }

// Before the agent ends on a signal, every client connection is closed, so no back-end agent or
// open transaction outlives it.
int CloseAllOnSignal(int) {
  jdbc_close_link(nullptr);
  return 0;
}

}  // namespace

extern "C" int svc_install(void) {
  // With no entries given, TCP is expected on descriptor 3 and UDP on descriptor 4; both must
  // already be open when the program starts.
  if (cslnumentries(f_internal) == 0) f_internal = const_cast<char *>("tcp=3,udp=4");
  int count = cslnumentries(f_internal);
  u_int send_size = AgentSendSize();
  u_int receive_size = AgentReceiveSize();
  for (int n = 1; n <= count; ++n) {
    char *entry = cslentry(f_internal, n);
    if (entry == nullptr) continue;
    SVCXPRT *transport = nullptr;
    int fd = -1;
    errno = 0;
    if (strncmp(entry, "udp=", 4) == 0 && ParseDescriptor(entry + 4, &fd)) {
      transport = QORRPC_svcudp_create(fd);
    } else if (strncmp(entry, "tcp=", 4) == 0 && ParseDescriptor(entry + 4, &fd)) {
      transport = QORRPC_svctcp_create(fd, send_size, receive_size);
    } else if (errno == 0) {
      // Gives the %m in the message below a reason for a malformed entry such as "tcp=x". A number
      // too large for strtol keeps the ERANGE it set.
      errno = EINVAL;
    }
    // Both programs must register on every transport; the first failure ends the installation, and
    // the caller then ends the program.
    if (transport == nullptr ||
        !QORRPC_svc_register(transport, JDBC_PROGRAM, JDBC_VERSION, jdbcprot_Dispatch, 0) ||
        !QORRPC_svc_register(transport, kDbsvProgram, kDbsvVersion, dbsvprog_2, 0)) {
      logit(LEVEL_ERROR, LOG_HERE, "unable to install %s protocol (%m)", entry);
      free(entry);
      return 0;
    }
    free(entry);
  }
  return 1;
}

namespace {

// Why no broker address came back, with the setting or file a newcomer has to look at.
std::string BrokerFailureCause(const std::string &host, int status) {
  // The causes are tried from the most certain to the least: unknown host, no configuration named,
  // configuration unreadable, and last a broker that may not be running.
  if (status == RPC_UNKNOWNHOST) return "the host name '" + host + "' cannot be resolved";
  int32_t port = 0;
  gv_get_value(GV_BROKER_PORT, &port, GV_RESULT_INTEGER, 4);
  std::string cause = "no request broker answered on UDP port " + std::to_string(port) + " of " +
                      host + "; that port is BrokerPort of section [Protocol TCP] in the file ";
  const char *config = getenv("QORCONFIG");
  if (config == nullptr || *config == 0) {
    return cause + "that QORCONFIG names, and QORCONFIG is not set (so the default port was used)";
  }
  if (access(config, R_OK) != 0) {
    return cause + "QORCONFIG names, " + config + ", which cannot be read (" + strerror(errno) + ")";
  }
  return cause + config + " (QORCONFIG); is the broker running there?";
}

}  // namespace

// Splits f_build_url at its first slash: "db1/DSN=Sales" asks host db1 and prints source
// DSN=Sales, while "db1" alone gets DSN=default. Later slashes stay in the source.
int build_url(void) {
  std::string value = f_build_url;
  std::string host = value;
  std::string source = "DSN=default";
  size_t slash = value.find('/');
  if (slash != std::string::npos) {
    host = value.substr(0, slash);
    source = value.substr(slash + 1);
  }
  vsaddr address;
  memset(&address, 0, sizeof address);
  netaddr socket_address;
  int status = get_qorrqb_address(host.c_str(), &address, 2);
  if (status != 0 || vsa_vsaddr_to_netaddr(&address, &socket_address) != 0) {
    fprintf(stderr, "unable to get qorrqb address for host %s\n", host.c_str());
    fprintf(stderr, "%s\n", BrokerFailureCause(host, status).c_str());
    return 1;
  }
  // The address is in network byte order, so its bytes print from first to last on any machine;
  // the port needs ntohs.
  const unsigned char *ip = reinterpret_cast<const unsigned char *>(&socket_address.sin_addr.s_addr);
  printf("jdbc:corvane://%u.%u.%u.%u:%u/%s\n", ip[0], ip[1], ip[2], ip[3],
         ntohs(socket_address.sin_port), source.c_str());
  fflush(stdout);
  return 0;
}

int jdbc_agent_main(int argc, char **argv) {
  // Options must be parsed first, since the steps below read the f_ variables they fill.
  initialize_program(&argc, &argv, &program_info);
  const char *config = getenv("QORCONFIG");
  if (config != nullptr) gv_init(config);
  jdbc_load_settings(config);
  // A standing server for many clients: the record time-out and output bound apply, but it never
  // ends for want of a link.
  agent_load_settings(config);
  // Passes the option on through the environment, before any client connection is made.
  if (f_zapiini != nullptr) make_env("ZAPIINI", f_zapiini);
  if (vsa_init() == -1) exit(1);
  start_log();
  // Leaves before signal handlers and transports are set up, but after gv_init and vsa_init, as
  // the broker lookup and its error text use the settings.
  if (f_build_url != nullptr) exit(build_url());
  install_signal_handlers();
  // Comes after install_signal_handlers so that the default action for SIGCHLD is the one that
  // stands.
  signal(SIGCHLD, SIG_DFL);
  logit(LEVEL_INFO, LOG_HERE, "server starting");
  if (!svc_install()) terminate(1);
  // The hooks are in place before the loop serves its first request, so no link can close or time
  // out without them.
  QORRPC_svctcp_set_close_hook(LinkClosed);
  QORRPC_svctcp_set_keep_hook(jdbc_link_holds);
  sigterm_hook = CloseAllOnSignal;
  agent_svc_run();
  logit(LEVEL_ERROR, LOG_HERE, "svc_run() returned");
  terminate(1);
  return 1;
}
