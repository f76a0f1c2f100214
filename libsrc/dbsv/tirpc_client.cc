// Test support: dbsv calls made with the platform's RPC library, decoded independently of the
// system's own XDR routines.
#include "tirpc_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <rpc/rpc.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace tdc {

// Makes blocking RPC calls to a server on the loopback address and turns the replies into plain
// strings and numbers. Make builds a Client, the exported calls pass an encoder and a decoder to
// the Call template, and Destroy ends the Client's life. The XDR routines fix the wire layout by
// the order in which they handle fields, so reordering two of them changes the protocol. Client
// keeps the status and error of the latest call, which LastStatus, LastError and the Mismatch
// functions read, so these must be asked before the next call overwrites them.
struct Client {
  CLIENT *handle = nullptr;
  int socket = RPC_ANYSOCK;
  clnt_stat last = RPC_SUCCESS;
  rpc_err error{};
  timeval timeout{10, 0};
};

namespace {

const uint32_t kProgram = 300272;
// Bounds of what the decoders accept from the agent.
const u_int kMaxTexts = 1000;
// 1048576 bytes for one cell, not for a whole reply.
const u_int kMaxValue = 1u << 20;

// The count on the wire is the length plus one, which keeps a null apart from an empty text. A
// null sends 0, "" sends 1 and no bytes, and "abc" sends 4 followed by three bytes, which
// xdr_opaque pads to four.
bool_t XdrString(XDR *xdrs, std::optional<std::string> *text) {
  if (xdrs->x_op == XDR_ENCODE) {
    u_short n = text->has_value() ? static_cast<u_short>((*text)->size() + 1) : 0;
    if (!xdr_u_short(xdrs, &n)) return FALSE;
    if (n > 1) return xdr_opaque(xdrs, const_cast<char *>((*text)->data()), n - 1u);
    return TRUE;
  }
  // XDR_FREE has nothing to release, because the std::string owns its bytes.
  if (xdrs->x_op != XDR_DECODE) return TRUE;
  u_short n = 0;
  if (!xdr_u_short(xdrs, &n)) return FALSE;
  if (n == 0) {
    text->reset();
    return TRUE;
  }
  std::string value(n - 1u, '\0');
  if (n > 1 && !xdr_opaque(xdrs, &value[0], n - 1u)) return FALSE;
  *text = value;
  return TRUE;
}

// Unlike XdrString this is the standard XDR string, which has no null form. It serves encoding
// only: xdr_string measures the text with strlen, so an embedded NUL ends it.
bool_t XdrPlainString(XDR *xdrs, std::string *text) {
  char *p = const_cast<char *>(text->c_str());
  return xdr_string(xdrs, &p, ~0u);
}

struct ServerArgs {
  std::optional<std::string> options, type;
};
bool_t XdrServerArgs(XDR *xdrs, ServerArgs *a) {
  return XdrString(xdrs, &a->options) && XdrString(xdrs, &a->type);
}

struct ConnectCall {
  u_int server;
  const ConnectArgs *args;
};
bool_t XdrConnectCall(XDR *xdrs, ConnectCall *c) {
  bool_t present = TRUE;
  // Copies, because XdrString wants optionals it may modify and args is const. An empty member
  // becomes an empty text here, never a null.
  std::optional<std::string> texts[] = {c->args->host,     c->args->server_options,
                                        c->args->server_type, c->args->database,
                                        c->args->dsn,      c->args->connect_options};
  std::optional<std::string> user = c->args->user, password = c->args->password,
                             protocol = std::string("TCP");
  bool_t read_only = c->args->read_only ? TRUE : FALSE;
  u_short zero = 0;
  if (!xdr_u_int(xdrs, &c->server) || !xdr_bool(xdrs, &present)) return FALSE;
  for (auto &t : texts) {
    if (!XdrString(xdrs, &t)) return FALSE;
  }
  // The two zero counts hold places in the record, and dropping either would shift what the server
  // reads after it.
  return xdr_bool(xdrs, &read_only) && XdrString(xdrs, &user) && XdrString(xdrs, &password) &&
         xdr_u_short(xdrs, &zero) && XdrString(xdrs, &protocol) && xdr_u_short(xdrs, &zero);
}

struct TextCall {
  u_int handle;
  std::string text;
};
bool_t XdrTextCall(XDR *xdrs, TextCall *c) {
  return xdr_u_int(xdrs, &c->handle) && XdrPlainString(xdrs, &c->text);
}

struct FetchCall {
  u_int handle;
  u_short rows;
};
bool_t XdrFetchCall(XDR *xdrs, FetchCall *c) {
  return xdr_u_int(xdrs, &c->handle) && xdr_u_short(xdrs, &c->rows);
}

bool_t XdrHandle(XDR *xdrs, Handle *r) {
  return xdr_int(xdrs, &r->code) && xdr_u_int(xdrs, &r->handle);
}

bool_t XdrConnectResult(XDR *xdrs, ConnectResult *r) {
  return xdr_int(xdrs, &r->code) && xdr_u_int(xdrs, &r->handle) && XdrString(xdrs, &r->message);
}

bool_t XdrErrInfo(XDR *xdrs, ErrInfoResult *r) {
  u_int count = 0;
  // The count is checked before resize, so a bad reply cannot force a huge allocation.
  if (!xdr_int(xdrs, &r->code) || !xdr_int(xdrs, &r->native) || !xdr_u_int(xdrs, &count) ||
      count > kMaxTexts) {
    return FALSE;
  }
  r->texts.resize(count);
  for (auto &t : r->texts) {
    if (!XdrString(xdrs, &t)) return FALSE;
  }
  return TRUE;
}

// Both kinds take four bytes on the wire and differ only in the text: the word 0xFFFFFFFF gives
// "-1" when signed and "4294967295" when not.
bool_t XdrUnit(XDR *xdrs, std::string *out, bool is_signed) {
  int v = 0;
  if (!xdr_int(xdrs, &v)) return FALSE;
  *out = is_signed ? std::to_string(v) : std::to_string(static_cast<u_int>(v));
  return TRUE;
}

// One cell of a data set column, as text.
bool_t XdrCell(XDR *xdrs, int32_t ctype, u_int element_length, std::string *out) {
  switch (ctype) {
    // Reads nothing, so a cell whose indicator is 0 ends up as an empty text, not as a NULL.
    case 0:
      return TRUE;
    case 2: case 6: case 7: case 8:
      return XdrUnit(xdrs, out, false);
    case 3: case 4: case 5:
      return XdrUnit(xdrs, out, true);
    case 9: {
      float f;
      if (!xdr_float(xdrs, &f)) return FALSE;
      *out = std::to_string(f);
      return TRUE;
    }
    case 10: {
      double d;
      if (!xdr_double(xdrs, &d)) return FALSE;
      *out = std::to_string(d);
      return TRUE;
    }
    case 1: case 14: {
      // These cells carry no length of their own; each one takes the column's element_length.
      if (element_length > kMaxValue) return FALSE;
      out->assign(element_length, '\0');
      return xdr_opaque(xdrs, &(*out)[0], element_length);
    }
    // Three or seven words joined by commas, only the first of them signed, for example
    // "2024,5,17". The parts are appended, so out must arrive empty.
    case 11: case 12: case 13: {
      int parts = ctype == 13 ? 7 : 3;
      for (int i = 0; i < parts; ++i) {
        std::string part;
        if (!XdrUnit(xdrs, &part, i == 0)) return FALSE;
        *out += (i ? "," : "") + part;
      }
      return TRUE;
    }
    case 15: case 16: {
      // Here each cell brings its own length, and element_length is ignored.
      u_int length = 0;
      if (!xdr_u_int(xdrs, &length) || length > kMaxValue) return FALSE;
      out->assign(length, '\0');
      return length == 0 || xdr_opaque(xdrs, &(*out)[0], length);
    }
    default:
      // The size of an unknown cell cannot be told, so nothing after it could be decoded either.
      return FALSE;
  }
}

bool_t XdrFetchResult(XDR *xdrs, FetchResult *r) {
  u_short columns = 0, rows = 0;
  if (!xdr_int(xdrs, &r->code) || !xdr_u_short(xdrs, &columns) || !xdr_u_short(xdrs, &rows)) {
    return FALSE;
  }
  // Nothing more is read in this case, and both ctypes and rows stay empty.
  if (columns == 0 || rows == 0) return TRUE;
  r->rows.assign(rows, std::vector<std::optional<std::string>>(columns));
  // The wire goes column by column while the result is indexed by row, so the whole grid is sized
  // beforehand and filled as rows[row][c].
  for (u_short c = 0; c < columns; ++c) {
    int32_t ctype = 0;
    u_int element_length = 0;
    if (!xdr_int(xdrs, &ctype) || !xdr_u_int(xdrs, &element_length)) return FALSE;
    r->ctypes.push_back(ctype);
    for (u_short row = 0; row < rows; ++row) {
      short indicator = 0;
      if (!xdr_short(xdrs, &indicator)) return FALSE;
      // No value bytes follow a nonzero indicator; the cell keeps the empty optional it was
      // created with.
      if (indicator != 0) continue;
      std::string value;
      if (!XdrCell(xdrs, ctype, element_length, &value)) return FALSE;
      r->rows[row][c] = value;
    }
  }
  return TRUE;
}

bool_t XdrNothing(XDR *, void *) { return TRUE; }

// A and R tie each routine to its argument type before the casts to xdrproc_t erase it. A decoder
// that returns FALSE makes the call fail, even though the server answered.
template <typename A, typename R>
bool Call(Client *client, uint32_t procedure, bool_t (*encode)(XDR *, A *), A *args,
          bool_t (*decode)(XDR *, R *), R *result) {
  client->last = clnt_call(client->handle, procedure, reinterpret_cast<xdrproc_t>(encode),
                           reinterpret_cast<char *>(args), reinterpret_cast<xdrproc_t>(decode),
                           reinterpret_cast<char *>(result), client->timeout);
  clnt_geterr(client->handle, &client->error);
  return client->last == RPC_SUCCESS;
}

Client *Make(uint16_t port, uint32_t version, bool tcp) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sin.sin_port = htons(port);
  // The socket starts as RPC_ANYSOCK, so the library opens it and clnt_destroy closes it. The
  // one-second value for UDP is the resend interval; the total wait is the Client's timeout.
  auto *client = new Client;
  client->handle = tcp ? clnttcp_create(&sin, kProgram, version, &client->socket, 0, 0)
                       : clntudp_create(&sin, kProgram, version, timeval{1, 0}, &client->socket);
  if (client->handle == nullptr) {
    delete client;
    return nullptr;
  }
  return client;
}

}  // namespace

Client *ConnectTcp(uint16_t port, uint32_t version) { return Make(port, version, true); }
Client *ConnectUdp(uint16_t port, uint32_t version) { return Make(port, version, false); }

void SetTimeout(Client *client, int seconds) { client->timeout = timeval{seconds, 0}; }

void Destroy(Client *client) {
  if (client == nullptr) return;
  // Must come before the delete, since the handle is read from the Client.
  clnt_destroy(client->handle);
  delete client;
}

int LastStatus(Client *client) { return static_cast<int>(client->last); }
std::string LastError(Client *client) { return clnt_sperrno(client->last); }
uint32_t MismatchLow(Client *client) { return static_cast<uint32_t>(client->error.re_vers.low); }
uint32_t MismatchHigh(Client *client) { return static_cast<uint32_t>(client->error.re_vers.high); }

Code CallVoid(Client *client, uint32_t procedure) {
  Code r;
  // Starts at 0 where CallHandle starts at -1, so after a failed call only ok tells the
  // difference.
  int code = 0;
  r.ok = Call(client, procedure, XdrNothing, static_cast<void *>(nullptr), xdr_int, &code);
  r.code = code;
  return r;
}

Code CallHandle(Client *client, uint32_t procedure, uint32_t handle) {
  Code r;
  u_int h = handle;
  int code = -1;
  r.ok = Call(client, procedure, xdr_u_int, &h, xdr_int, &code);
  r.code = code;
  return r;
}

Handle Server(Client *client, const std::string &options, const std::string &type) {
  ServerArgs args{options, type};
  Handle r;
  // The decoder fills r while Call runs, and ok is set last. A reply that breaks off midway can
  // leave some fields filled with ok false.
  r.ok = Call(client, 4, XdrServerArgs, &args, XdrHandle, &r);
  return r;
}

ConnectResult Connect(Client *client, uint32_t server, const ConnectArgs &args) {
  // Holds only a pointer to args, which is enough because the call finishes before this function
  // returns.
  ConnectCall call{server, &args};
  ConnectResult r;
  r.ok = Call(client, 6, XdrConnectCall, &call, XdrConnectResult, &r);
  return r;
}

Handle Cursor(Client *client, uint32_t connection) {
  u_int h = connection;
  Handle r;
  r.ok = Call(client, 8, xdr_u_int, &h, XdrHandle, &r);
  return r;
}

Code Prepare(Client *client, uint32_t cursor, const std::string &sql) {
  TextCall call{cursor, sql};
  Code r;
  int code = -1;
  r.ok = Call(client, 12, XdrTextCall, &call, xdr_int, &code);
  r.code = code;
  return r;
}

Code Execute(Client *client, uint32_t cursor) { return CallHandle(client, 14, cursor); }

FetchResult Fetch(Client *client, uint32_t cursor, uint16_t rows) {
  FetchCall call{cursor, rows};
  FetchResult r;
  r.ok = Call(client, 20, XdrFetchCall, &call, XdrFetchResult, &r);
  return r;
}

ErrInfoResult ErrInfo(Client *client, uint32_t handle) {
  u_int h = handle;
  ErrInfoResult r;
  r.ok = Call(client, 3, xdr_u_int, &h, XdrErrInfo, &r);
  return r;
}

}  // namespace tdc
