// The broker command: connection list and reconfiguration through the broker's control procedure.
#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "qornet/clntvsa.h"
#include "rpc/xdr.h"
#include "share/mapsv.h"
#include "share/mapsv_clnt.h"
#include "util/log.h"
#include "util/pool.h"
#include "webcfgd/page.h"

namespace {

// Gives page scripts a "broker" command that lists the broker's connections or asks it to
// reconfigure. Each interpreter has its own BrokerState, made by BRK_Init and released by BRK_Exit
// when the command goes away. A subcommand fills a control request and passes it to
// broker_control, which connects on first use and keeps the reply in the state, where the
// subcommand reads it. Failures to reach the broker and refusals by the broker both end as a Tcl
// error carrying the text in state->error.
struct BrokerState {
  Tcl_Interp *interp;
  // Null until the first call that needs the broker, then reused for later calls of the same
  // interpreter.
  CLIENT *client;
  mapsv_control_reply *reply;
  // Borrowed, never freed here. After a refusal it may point into reply, so it is good only until
  // free_broker_reply runs; SetError copies the text into the interpreter before that.
  const char *error;
};

// 0 means not yet worked out. The port is kept for the life of the process, so a later change of
// QORPORTS has no effect.
unsigned udp_port = 0;

// A page waits for the broker at most this long per call, whatever the middleware's settings
// allow other programs: a broker that does not answer must not use up the page's time limit.
constexpr long kBrokerCallSeconds = 5;

vsaddr BrokerAddress() {
  if (udp_port == 0) {
    const char *text = getenv("QORPORTS");
    unsigned port = text != nullptr ? static_cast<unsigned>(strtoul(text, nullptr, 10)) : 0;
    // Unusable text falls back to the default: "7001" gives 7001, while "abc" parses as 0 and
    // "70000" exceeds 65535, so both give 60001.
    udp_port = port == 0 || port > 65535 ? 60001 : port;
  }
  vsaddr address;
  vsa_init_address(&address, VSA_UDP);
  address.vsa_ipaddr.s_addr = htonl(INADDR_LOOPBACK);
  address.vsa_port = htons(static_cast<uint16_t>(udp_port));
  return address;
}

// The decoder's allocations inside the reply go first, then the record itself. Clearing the
// pointer makes a second call harmless, which broker_control and BRK_Exit rely on.
void free_broker_reply(BrokerState *state) {
  if (state->reply != nullptr) {
    QORRPC_xdr_free(QORRPC_XDRPROC(QORXDR_mapsv_control_reply), state->reply);
    free(state->reply);
    state->reply = nullptr;
  }
}

bool broker_connect(BrokerState *state) {
  if (state->client != nullptr) return true;
  vsaddr address = BrokerAddress();
  int sock = -1;
  state->client = clntvsa_create(&address, CLNTVSA_BROKER_PROGRAM, CLNTVSA_BROKER_VERSION, &sock);
  if (state->client == nullptr) {
    state->error = QORRPC_clnt_sperrno(QORRPC__rpc_createerr.cf_stat);
    logit(LEVEL_ERROR, "tcl_brk.c", __LINE__, "unable to contact qorrqb on %s (%s)",
          vsa_vsaddr_to_print(&address, 1), state->error);
    return false;
  }
  timeval total{};
  // A shorter configured limit is kept and a longer one is cut: 2 seconds stays 2, 25 becomes 5. A
  // limit that cannot be read, or has negative microseconds, is also replaced by 5.
  if (!CLNT_CONTROL(state->client, CLGET_TIMEOUT, &total) || total.tv_usec < 0 ||
      total.tv_sec >= kBrokerCallSeconds) {
    total = timeval{kBrokerCallSeconds, 0};
    CLNT_CONTROL(state->client, CLSET_TIMEOUT, &total);
  }
  return true;
}

// One control call. A broker that does not answer, stopped or gone, is a failure: a page must
// never take silence for an empty list or a done reconfiguration.
bool broker_control(BrokerState *state, mapsv_control_request *request) {
  if (!broker_connect(state)) return false;
  // Dropped before the call, so after a failure state->reply is null and no old answer can be
  // mistaken for a new one.
  free_broker_reply(state);
  mapsv_control_reply *reply = mapsv_control_1(request, state->client);
  if (reply != nullptr) {
    // Keep our own copy: the stub's result is static and reused by the next call.
    state->reply = static_cast<mapsv_control_reply *>(s_alloc(1, sizeof *reply));
    *state->reply = *reply;
    return true;
  }
  rpc_err err;
  CLNT_GETERR(state->client, &err);
  state->error = QORRPC_clnt_sperrno(err.re_status);
  logit(LEVEL_ERROR, "tcl_brk.c", __LINE__, "communication problem with qorrqb: %s", state->error);
  return false;
}

void SetError(Tcl_Interp *interp, const char *text) {
  Tcl_DString ds;
  latin1_to_tcl(text != nullptr ? text : "", -1, &ds);
  Tcl_DStringResult(interp, &ds);
}

// Returns a flat Tcl list with one element per connection, each itself a list of eight fields.
// Servers without connections add nothing, so an idle broker gives an empty list and TCL_OK.
int get_connections(BrokerState *state, Tcl_Interp *interp) {
  mapsv_control_request request;
  memset(&request, 0, sizeof request);
  request.type = MAPSVCTL_GETINFO;
  request.u.getinfo.selector = 0;
  request.u.getinfo.detail = 7;
  if (!broker_control(state, &request)) {
    SetError(interp, state->error);
    return TCL_ERROR;
  }
  mapsv_getinfo_reply *info = &state->reply->u.getinfo;
  // The call itself succeeded here; a nonzero result means the broker refused the request and may
  // have sent a message.
  if (info->result != 0) {
    state->error = info->message != nullptr ? info->message : "";
    logit(LEVEL_ERROR, "tcl_brk.c", __LINE__, "unable to get connection information (%s)",
          state->error);
    SetError(interp, state->error);
    return TCL_ERROR;
  }
  // Tcl_AppendElement adds to whatever the result already holds, so it has to start empty.
  Tcl_ResetResult(interp);
  for (uns32 s = 0; s < info->servers.count; ++s) {
    const dbserv_info &server = info->servers.items[s];
    for (uns32 c = 0; c < server.connections.count; ++c) {
      const dbconn_info &conn = server.connections.items[c];
      char number[24], when[64];
      snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(server.number));
      time_t since = static_cast<time_t>(conn.since);
      struct tm tms;
      localtime_r(&since, &tms);
      strftime(when, sizeof when, "%b %d %H:%M", &tms);
      // Scripts pick these fields by position, so the order is part of the command's contract.
      const char *fields[8] = {number,        conn.texts[0], conn.texts[6], conn.texts[4],
                               conn.texts[5], conn.texts[1], conn.texts[3], when};
      Tcl_DString element;
      Tcl_DStringInit(&element);
      for (const char *f : fields) {
        Tcl_DString ds;
        // Quoting happens at two levels, here for the field and below for the whole connection, so
        // a text with blanks or braces stays one field.
        Tcl_DStringAppendElement(&element, latin1_to_tcl(f != nullptr ? f : "", -1, &ds));
        Tcl_DStringFree(&ds);
      }
      Tcl_AppendElement(interp, Tcl_DStringValue(&element));
      Tcl_DStringFree(&element);
    }
  }
  return TCL_OK;
}

// Reconfiguration travels as a MAPSVCTL_SHUTDOWN request with mode 4, so its answer must be read
// from the shutdown member of the reply union.
int do_reinit(BrokerState *state, Tcl_Interp *interp) {
  mapsv_control_request request;
  memset(&request, 0, sizeof request);
  request.type = MAPSVCTL_SHUTDOWN;
  request.u.shutdown.selector = 0;
  request.u.shutdown.mode = 4;
  request.u.shutdown.requester = const_cast<char *>("configurator");
  if (!broker_control(state, &request)) {
    SetError(interp, state->error);
    return TCL_ERROR;
  }
  mapsv_shutdown_reply *reply = &state->reply->u.shutdown;
  if (reply->result != 0) {
    state->error = reply->message != nullptr ? reply->message : "";
    logit(LEVEL_ERROR, "tcl_brk.c", __LINE__, "Unable to perform a reconfiguration (%s)",
          state->error);
    SetError(interp, state->error);
    return TCL_ERROR;
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int BRK_Command(ClientData data, Tcl_Interp *interp, int argc, const char *argv[]) {
  BrokerState *state = static_cast<BrokerState *>(data);
  if (argc == 2 && strcmp(argv[1], "connections") == 0) return get_connections(state, interp);
  if (argc == 2 && strcmp(argv[1], "reinit") == 0) return do_reinit(state, interp);
  Tcl_ResetResult(interp);
  Tcl_AppendResult(interp, "wrong # args: should be \"", argv[0], " command\"", nullptr);
  return TCL_ERROR;
}

void BRK_Exit(ClientData data) {
  BrokerState *state = static_cast<BrokerState *>(data);
  free_broker_reply(state);
  if (state->client != nullptr) CLNT_DESTROY(state->client);
  free(state);
}

}  // namespace

extern "C" int BRK_Init(Tcl_Interp *interp) {
  // Only interp is set here. broker_connect and free_broker_reply test client and reply for null,
  // so the record must start zeroed. No connection is made until a script uses the command.
  BrokerState *state = static_cast<BrokerState *>(s_alloc(1, sizeof(BrokerState)));
  state->interp = interp;
  Tcl_CreateCommand(interp, "broker", BRK_Command, state, BRK_Exit);
  return 0;
}
