// The JDBC protocol client over our RPC runtime.
#include "agents/jdbc/jdbc_client.h"

#include <arpa/inet.h>
#include <string.h>
#include <unistd.h>

#include "drv_rpc/drv_rpc.h"
#include "qornet/vsa.h"
#include "share/mapsv_clnt.h"

namespace jdbc {

namespace {

// Encodes JDBC calls into XDR and decodes their replies over an RPC handle that Client owns. Call
// is the one path to the agent: it derives the result kind from the procedure number, sends the
// arguments through EncodeArguments and has DecodeResults fill a Reply. The convenience methods
// wrap Call and fold a transport failure into a plain value. PutRow and GetRow, like the other Put
// and Get pairs, share one field order, so a change to one needs the same change in its partner.
// Open or OpenThroughBroker must succeed before a call can reach the agent.
bool PutText(XDR *xdrs, const Text &text) {
  char *raw = text ? const_cast<char *>(text->c_str()) : nullptr;
  return xdr_idl_String(xdrs, &raw) != 0;
}

// A null raw leaves the allocation to the decoder, so the text is copied and the buffer freed
// here. A pointer still null after decoding becomes nullopt, which keeps a null text apart from an
// empty one.
bool GetText(XDR *xdrs, Text *text) {
  char *raw = nullptr;
  if (!xdr_idl_String(xdrs, &raw)) return false;
  if (raw != nullptr) *text = std::string(raw); else text->reset();
  free(raw);
  return true;
}

bool PutInt(XDR *xdrs, int value) { return QORRPC_xdr_int(xdrs, &value) != 0; }
bool GetInt(XDR *xdrs, int *value) { return QORRPC_xdr_int(xdrs, value) != 0; }

// Values and lengths each travel behind their own count, followed by the status. A row with values
// {"7", null}, lengths {1, -1} and status 0 goes out as 2, "7", null, 2, 1, -1, 0.
bool PutRow(XDR *xdrs, const Row &row) {
  if (!PutInt(xdrs, static_cast<int>(row.values.size()))) return false;
  for (const Text &t : row.values) {
    if (!PutText(xdrs, t)) return false;
  }
  if (!PutInt(xdrs, static_cast<int>(row.lengths.size()))) return false;
  for (int l : row.lengths) {
    if (!PutInt(xdrs, l)) return false;
  }
  return PutInt(xdrs, row.status);
}

bool GetRow(XDR *xdrs, Row *row) {
  int n = 0;
  // A negative count must be refused before the resize, because the cast to size_t would turn -1
  // into an enormous size.
  if (!GetInt(xdrs, &n) || n < 0) return false;
  row->values.resize(static_cast<size_t>(n));
  for (Text &t : row->values) {
    if (!GetText(xdrs, &t)) return false;
  }
  if (!GetInt(xdrs, &n) || n < 0) return false;
  row->lengths.resize(static_cast<size_t>(n));
  for (int &l : row->lengths) {
    if (!GetInt(xdrs, &l)) return false;
  }
  return GetInt(xdrs, &row->status);
}

bool GetDescription(XDR *xdrs, ColumnDescription *d) {
  // The three lists spell out the wire order: six texts, eight ints, five flags. Nothing on the
  // wire names a field, so swapping two entries would silently swap their values.
  for (Text *t : {&d->label, &d->catalog, &d->schema, &d->table, &d->column, &d->type_name}) {
    if (!GetText(xdrs, t)) return false;
  }
  for (int *v : {&d->sql_type, &d->precision, &d->scale, &d->display_size, &d->reserved1,
                 &d->reserved2, &d->nullable, &d->updatable}) {
    if (!GetInt(xdrs, v)) return false;
  }
  for (bool *b : {&d->auto_increment, &d->case_sensitive, &d->searchable, &d->currency,
                  &d->is_signed}) {
    int v = 0;
    if (!GetInt(xdrs, &v)) return false;
    *b = v != 0;
  }
  return true;
}

template <typename T, typename F>
bool PutOptional(XDR *xdrs, const std::optional<T> &value, F put) {
  // A presence flag of 1 or 0 precedes the item; an absent value is the 0 alone, and put is not
  // called for it.
  if (!PutInt(xdrs, value ? 1 : 0)) return false;
  return !value || put(xdrs, *value);
}

template <typename T, typename F>
bool GetOptional(XDR *xdrs, std::optional<T> *value, F get) {
  int present = 0;
  if (!GetInt(xdrs, &present)) return false;
  // Resetting first means that an absent item, or one that fails halfway, leaves the optional
  // empty and not with an earlier value.
  value->reset();
  if (!present) return true;
  T item;
  if (!get(xdrs, &item)) return false;
  *value = std::move(item);
  return true;
}

// Arguments are written back to back without a count or kind tags, so the vector must match the
// procedure's parameters in number, kind and order. The first one that fails ends the encoding.
bool_t EncodeArguments(XDR *xdrs, void *context) {
  const std::vector<Arg> &arguments = *static_cast<const std::vector<Arg> *>(context);
  for (const Arg &a : arguments) {
    bool ok = true;
    switch (a.kind) {
      case Arg::kInt: ok = PutInt(xdrs, a.number); break;
      case Arg::kRawCount: ok = PutInt(xdrs, a.number); break;
      case Arg::kString: ok = PutText(xdrs, a.text); break;
      case Arg::kStrings:
        ok = PutInt(xdrs, static_cast<int>(a.texts.size()));
        // The ok && guard skips the remaining elements once the count or an earlier element has
        // failed.
        for (const Text &t : a.texts) ok = ok && PutText(xdrs, t);
        break;
      case Arg::kParameters:
        ok = PutInt(xdrs, static_cast<int>(a.parameters.size()));
        for (const auto &p : a.parameters) {
          ok = ok && PutOptional(xdrs, p, [](XDR *x, const Parameter &q) {
                 return PutText(x, q.value) && PutInt(x, q.type) && PutInt(x, q.scale) &&
                        PutInt(x, q.flag);
               });
        }
        break;
      case Arg::kRow: ok = PutOptional(xdrs, a.row, PutRow); break;
      case Arg::kRows:
        ok = PutInt(xdrs, static_cast<int>(a.rows.size()));
        for (const auto &r : a.rows) ok = ok && PutOptional(xdrs, r, PutRow);
        break;
    }
    if (!ok) return FALSE;
  }
  return TRUE;
}

struct Decoding {
  ResultKind kind;
  Reply *reply;
};

// Decodes by the kind chosen before the call, as the reply bears no tag of its own. A failure
// midway leaves the Reply partly filled, so callers have to look at the status first.
bool_t DecodeResults(XDR *xdrs, void *context) {
  Decoding *d = static_cast<Decoding *>(context);
  Reply &r = *d->reply;
  int n = 0;
  switch (d->kind) {
    case ResultKind::kNone: return TRUE;
    case ResultKind::kInt: return GetInt(xdrs, &r.number);
    case ResultKind::kString: return GetText(xdrs, &r.text);
    case ResultKind::kTexts:
      // The count is checked before the resize, so a damaged reply cannot ask for a vector of
      // arbitrary size; the other list kinds do the same with their own limits.
      if (!GetInt(xdrs, &n) || n < 0 || n > 1000000) return FALSE;
      r.texts.resize(static_cast<size_t>(n));
      for (Text &t : r.texts) {
        if (!GetText(xdrs, &t)) return FALSE;
      }
      return TRUE;
    case ResultKind::kDescriptions:
      if (!GetInt(xdrs, &n) || n < 0 || n > 100000) return FALSE;
      r.descriptions.resize(static_cast<size_t>(n));
      for (auto &desc : r.descriptions) {
        if (!GetOptional(xdrs, &desc, GetDescription)) return FALSE;
      }
      return TRUE;
    case ResultKind::kRow: return GetOptional(xdrs, &r.row, GetRow);
    case ResultKind::kRows:
      if (!GetInt(xdrs, &n) || n < 0 || n > 10000000) return FALSE;
      r.rows.resize(static_cast<size_t>(n));
      for (auto &row : r.rows) {
        if (!GetOptional(xdrs, &row, GetRow)) return FALSE;
      }
      return TRUE;
  }
  return FALSE;
}

}  // namespace

// This table has to agree with what the agent sends for each number. Procedure 8 is not listed, so
// it takes the default and ExecImm reads an int; 0 or a number above JDBC_PROC_COUNT gives kNone
// and decodes nothing.
ResultKind ResultOf(int procedure) {
  switch (procedure) {
    case 2: case 5: case 6: case 13: case 34: return ResultKind::kNone;
    case 4: case 20: case 33: case 35: case 37: case 46: case 50: return ResultKind::kString;
    case 12: case 14: return ResultKind::kTexts;
    case 15: return ResultKind::kDescriptions;
    case 42: return ResultKind::kRow;
    case 43: return ResultKind::kRows;
    default:
      return procedure >= 1 && procedure <= JDBC_PROC_COUNT ? ResultKind::kInt : ResultKind::kNone;
  }
}

Client::~Client() { Close(); }

bool Client::Open(uint16_t port, bool udp, const char *host) {
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // host must be a dotted IPv4 address, since inet_pton does not resolve names.
  inet_pton(AF_INET, host, &address.sin_addr);
  // A socket of -1 asks the RPC library to create the socket itself.
  int sock = -1;
  if (udp) {
    // This is the pause between resends of a UDP request; the overall limit is the timeout handed
    // to Call.
    struct timeval retry = {1, 0};
    client_ = QORRPC_clntudp_create(&address, JDBC_PROGRAM, JDBC_VERSION, retry, &sock);
  } else {
    // Block replies run to tens of kilobytes: read them in few pieces.
    client_ = QORRPC_clnttcp_create(&address, JDBC_PROGRAM, JDBC_VERSION, &sock, 8192, 65536);
  }
  port_ = port;
  return client_ != nullptr;
}

// Works in three steps: find the broker's address, ask it over TCP to map an agent, then open the
// port it answers. Each false return sets error first. A failure after the broker link is up
// leaves broker_ set, for Close or the destructor to release.
bool Client::OpenThroughBroker(const char *host, const char *server_type, std::string *error) {
  vsaddr broker;
  memset(&broker, 0, sizeof broker);
  int rc = get_qorrqb_address(host, &broker, 2);
  if (rc != 0) {
    *error = "no broker on " + std::string(host) + " (status " + std::to_string(rc) + ")";
    return false;
  }
  netaddr address;
  vsa_vsaddr_to_netaddr(&broker, &address);
  int sock = -1;
  broker_ = QORRPC_clnttcp_create(&address, 300272, 1, &sock, 0, 0);
  if (broker_ == nullptr) {
    *error = "cannot reach the broker's TCP port";
    return false;
  }
  MapCall call;
  memset(&call, 0, sizeof call);
  // The call structure only points at these local arrays, so they must live until mapsv_map_1 has
  // returned.
  char empty[] = "";
  char unix_text[] = "unix";
  call.server_type = const_cast<char *>(server_type);
  call.database = empty;
  call.options = empty;
  call.server_options = empty;
  call.user = empty;
  call.password = empty;
  call.system = unix_text;
  call.spare1 = empty;
  call.spare2 = empty;
  call.pid = static_cast<uns32>(getpid());
  MapReply *reply = mapsv_map_1(&call, broker_);
  // The error text is built before the reply is freed, because the message belongs to the reply.
  if (reply == nullptr || reply->status != 0) {
    *error = reply == nullptr ? "map call failed"
                              : "map refused: " + std::to_string(reply->status) + " " +
                                    (reply->message != nullptr ? reply->message : "");
    if (reply != nullptr) QORRPC_xdr_free(QORRPC_XDRPROC(QORXDR_MapReply), reply);
    return false;
  }
  // Mapping and port are copied out before the reply is freed. Storing the mapping ahead of Open
  // also lets Close give it back when the agent cannot be reached.
  mapping_ = reply->mapping;
  uint16_t port = reply->port;
  QORRPC_xdr_free(QORRPC_XDRPROC(QORXDR_MapReply), reply);
  // The agent is reached at the broker's own address, turned back into text because Open takes a
  // string.
  char dotted[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &address.sin_addr, dotted, sizeof dotted);
  if (!Open(port, false, dotted)) {
    *error = "cannot reach the agent on port " + std::to_string(port);
    return false;
  }
  return true;
}

void Client::DropLink() {
  if (client_ != nullptr) CLNT_DESTROY(client_);
  // Clearing the pointer makes a second drop do nothing and makes later calls answer RPC_FAILED.
  client_ = nullptr;
}

// The unmap call travels over the broker link, so it has to come before that link is destroyed. A
// mapping of 0 means there is none to give back, and clearing both fields lets Close run again
// from the destructor.
void Client::Close() {
  DropLink();
  if (broker_ != nullptr) {
    if (mapping_ != 0) {
      handle_t mapping = mapping_;
      mapsv_unmap_1(&mapping, broker_);
    }
    CLNT_DESTROY(broker_);
  }
  broker_ = nullptr;
  mapping_ = 0;
}

Reply Client::Call(int procedure, const std::vector<Arg> &arguments, int timeout_seconds) {
  Reply reply;
  if (client_ == nullptr) {
    reply.status = RPC_FAILED;
    return reply;
  }
  Decoding decoding = {ResultOf(procedure), &reply};
  struct timeval timeout = {timeout_seconds, 0};
  // The arguments pass through an untyped pointer, hence the const_cast; EncodeArguments takes
  // them as const again and only reads them.
  reply.status = CLNT_CALL(client_, static_cast<u_long>(procedure), EncodeArguments,
                           const_cast<std::vector<Arg> *>(&arguments), DecodeResults, &decoding,
                           timeout);
  return reply;
}

int Client::Connect(const std::string &text) {
  Reply r = Call(1, {Arg::Str(text)});
  // 0 stands for a failed transport as well as for an agent that gave no handle, so callers test a
  // single value.
  return r.status == RPC_SUCCESS ? r.number : 0;
}
int Client::CreateStatement(int conn) {
  Reply r = Call(3, {Arg::Int(conn)});
  return r.status == RPC_SUCCESS ? r.number : 0;
}
int Client::ExecImm(int stmt, const std::string &sql) {
  Reply r = Call(8, {Arg::Int(stmt), Arg::Str(sql)});
  // A transport failure becomes -1 here and not 0, because 0 is what the command-line client takes
  // as success.
  return r.status == RPC_SUCCESS ? r.number : -1;
}
int Client::Fetch(int stmt) {
  Reply r = Call(11, {Arg::Int(stmt)});
  return r.status == RPC_SUCCESS ? r.number : 0;
}
Text Client::GetData(int stmt, int column, int maximum) {
  // Nullopt may mean a null column or a failed call; use Call directly where the two must be told
  // apart.
  return Call(37, {Arg::Int(stmt), Arg::Int(column), Arg::Int(maximum)}).text;
}
Text Client::GetErrors(int conn, int stmt) { return Call(33, {Arg::Int(conn), Arg::Int(stmt)}).text; }
std::vector<std::string> Client::AllErrors(int conn, int stmt) {
  std::vector<std::string> all;
  // Each request takes one text away from the agent, so a second run returns only newer ones. The
  // limit of 100 ends the loop even if the agent never answers null.
  for (int i = 0; i < 100; ++i) {
    Text t = GetErrors(conn, stmt);
    if (!t) break;
    all.push_back(*t);
  }
  return all;
}
void Client::CloseStatement(int stmt) { Call(13, {Arg::Int(stmt)}); }
void Client::CloseConnection(int conn) { Call(2, {Arg::Int(conn)}); }

}  // namespace jdbc
