// The rpcgen peer of the JDBC tests: the protocol's String and scrambler written over libtirpc's
// own primitives, the records and calls from jdbcprot.x.
#include "agents/jdbc/jdbc_tirpc_peer.h"

#include <arpa/inet.h>
#include <rpc/rpc.h>
#include <stdlib.h>
#include <string.h>

extern "C" {
#include "jdbcprot.h"
}

// The agent's default scrambling mask; both ends must agree.
static const unsigned char kMask = 0x5C;

// Reverses the bytes and XORs them with the mask, so the same function scrambles and restores. The
// mask byte is left as it is because XOR would turn it into 0 and cut the string short. "AB" (41
// 42) becomes 1E 1D. The buffers must not overlap, since output is written from the far end.
static void Scramble(const char *in, char *out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char b = static_cast<unsigned char>(in[i]);
    out[n - 1 - i] = static_cast<char>((b == 0 || b == kMask) ? b : (b ^ kMask));
  }
}

// On the wire a text is its length plus one, then the scrambled bytes without terminator, padded
// by XDR to four: "AB" travels as 00 00 00 03 1E 1D 00 00. Length 0 stands for no text. One
// function serves encoding, decoding and freeing, as xdr_free requires.
extern "C" bool_t xdr_pj_String(XDR *xdrs, pj_String *text) {
  u_short length = 0;
  switch (xdrs->x_op) {
    case XDR_ENCODE: {
      // Null and empty are sent alike as 0, which decodes to null. A received length of 1 decodes
      // to an empty string instead.
      if (*text == nullptr || **text == 0) return xdr_u_short(xdrs, &length);
      size_t n = strlen(*text);
      // 65534 is the longest text whose length plus one still fits the 16-bit field; one more byte
      // would wrap to 0 and read as no text.
      if (n > 65534) return FALSE;
      length = static_cast<u_short>(n + 1);
      char *scrambled = static_cast<char *>(malloc(n));
      Scramble(*text, scrambled, n);
      bool_t ok = xdr_u_short(xdrs, &length) && xdr_opaque(xdrs, scrambled, static_cast<u_int>(n));
      free(scrambled);
      return ok;
    }
    case XDR_DECODE: {
      *text = nullptr;
      if (!xdr_u_short(xdrs, &length)) return FALSE;
      if (length == 0) return TRUE;
      // One byte more than is received, and zeroed, so strlen below finds an end even if the peer
      // sent no zero byte.
      char *received = static_cast<char *>(calloc(length, 1));
      if (!xdr_opaque(xdrs, received, length - 1u)) {
        free(received);
        return FALSE;
      }
      // The text ends at the first zero byte. Only that part is reversed; including what follows
      // would put the zero at the front.
      size_t n = strlen(received);
      char *plain = static_cast<char *>(calloc(n + 1, 1));
      Scramble(received, plain, n);
      free(received);
      *text = plain;
      return TRUE;
    }
    case XDR_FREE:
      free(*text);
      *text = nullptr;
      return TRUE;
  }
  return FALSE;
}

namespace tjp {

// Owns the RPC client handle until Close. The status is that of the latest call, success included,
// so read it before making another.
struct Peer {
  CLIENT *client = nullptr;
  int status = 0;
};

namespace {

// Total wait for one call, over TCP and UDP alike.
struct timeval kTimeout = {20, 0};

// Moves no bytes; used where a call has no arguments or its result is not read.
bool_t XdrNothing(XDR *, void *) { return TRUE; }

// The result must arrive zeroed, because XDR decoders allocate memory only where they find a null
// pointer. What they allocate belongs to the caller, who releases it with xdr_free.
template <typename A, typename R>
bool Call(Peer *peer, u_long procedure, xdrproc_t encode, A *args, xdrproc_t decode, R *result) {
  peer->status = clnt_call(peer->client, procedure, encode, reinterpret_cast<char *>(args), decode,
                           reinterpret_cast<char *>(result), kTimeout);
  return peer->status == RPC_SUCCESS;
}

// Returns -9999 when the RPC itself fails; other numbers come from the agent unchanged. LastStatus
// tells the cause.
int IntCall(Peer *peer, u_long procedure, xdrproc_t encode, void *args) {
  int result = 0;
  if (!Call(peer, procedure, encode, args, reinterpret_cast<xdrproc_t>(xdr_int), &result)) return -9999;
  return result;
}

// A failed call and a null text both give nullopt; LastStatus tells them apart. The text is copied
// before the decoder's memory is freed.
Text TextCall(Peer *peer, u_long procedure, xdrproc_t encode, void *args) {
  pj_String text = nullptr;
  if (!Call(peer, procedure, encode, args, reinterpret_cast<xdrproc_t>(xdr_pj_String), &text)) return std::nullopt;
  Text out;
  if (text != nullptr) out = std::string(text);
  xdr_free(reinterpret_cast<xdrproc_t>(xdr_pj_String), reinterpret_cast<char *>(&text));
  return out;
}

}  // namespace

// With a nonzero port the library connects directly and does not ask the port mapper. RPC_ANYSOCK
// lets it open the socket, which it then also closes on clnt_destroy. A non-null result must go to
// Close.
Peer *Open(uint16_t port, bool udp) {
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int sock = RPC_ANYSOCK;
  Peer *peer = new Peer;
  if (udp) {
    // Over UDP an unanswered request is sent again after a second, within the total of kTimeout,
    // so the agent may see the same call more than once.
    struct timeval retry = {1, 0};
    peer->client = clntudp_create(&address, JDBCPROT, JDBCVERS, retry, &sock);
  } else {
    peer->client = clnttcp_create(&address, JDBCPROT, JDBCVERS, &sock, 0, 0);
  }
  if (peer->client == nullptr) {
    delete peer;
    return nullptr;
  }
  return peer;
}

// Drops the transport only and sends no procedure call; use CloseConnection first to have the
// agent told.
void Close(Peer *peer) {
  if (peer == nullptr) return;
  clnt_destroy(peer->client);
  delete peer;
}

int LastStatus(Peer *peer) { return peer->status; }

// The cast is sound because encoding only reads the text. The string must live until the call
// returns, which it does as the call is synchronous.
int Connect(Peer *peer, const std::string &text) {
  pj_String t = const_cast<char *>(text.c_str());
  return IntCall(peer, 1, reinterpret_cast<xdrproc_t>(xdr_pj_String), &t);
}

int CreateStatement(Peer *peer, int conn) {
  return IntCall(peer, 3, reinterpret_cast<xdrproc_t>(xdr_int), &conn);
}

int GetOpt(Peer *peer, int conn, int option) {
  pj_handle_int args = {conn, option};
  return IntCall(peer, 7, reinterpret_cast<xdrproc_t>(xdr_pj_handle_int), &args);
}

int ExecImm(Peer *peer, int stmt, const std::string &sql) {
  pj_handle_text args = {stmt, const_cast<char *>(sql.c_str())};
  return IntCall(peer, 8, reinterpret_cast<xdrproc_t>(xdr_pj_handle_text), &args);
}

int Prepare(Peer *peer, int stmt, const std::string &sql) {
  pj_handle_text args = {stmt, const_cast<char *>(sql.c_str())};
  return IntCall(peer, 9, reinterpret_cast<xdrproc_t>(xdr_pj_handle_text), &args);
}

// Missing values travel as null pointers in their own position: {"7", nullopt} sends two
// parameters, the second null. Present values are sent as type 12 whatever they contain.
int Execute(Peer *peer, int stmt, const std::vector<std::optional<std::string>> &values) {
  // Sized once and never grown, so the addresses stored in pointers stay valid until the call has
  // encoded them.
  std::vector<PJ_Parameter> records(values.size());
  std::vector<PJ_ParameterPtr> pointers(values.size(), nullptr);
  for (size_t i = 0; i < values.size(); ++i) {
    if (!values[i]) continue;
    records[i].value = const_cast<char *>(values[i]->c_str());
    records[i].type = 12;
    records[i].scale = 0;
    records[i].flag = 0;
    pointers[i] = &records[i];
  }
  pj_execute args;
  args.stmt = stmt;
  args.parameters.parameters_len = static_cast<u_int>(pointers.size());
  args.parameters.parameters_val = pointers.data();
  return IntCall(peer, 10, reinterpret_cast<xdrproc_t>(xdr_pj_execute), &args);
}

int Fetch(Peer *peer, int stmt) { return IntCall(peer, 11, reinterpret_cast<xdrproc_t>(xdr_int), &stmt); }

Text GetData(Peer *peer, int stmt, int column, int maximum) {
  pj_handle_int2 args = {stmt, column, maximum};
  return TextCall(peer, 37, reinterpret_cast<xdrproc_t>(xdr_pj_handle_int2), &args);
}

// An empty result means either no columns or a failed call; LastStatus tells which. Null names
// stay in the list as nullopt, so positions still match the columns.
std::vector<Text> ColumnNames(Peer *peer, int stmt) {
  PJ_StringList list;
  memset(&list, 0, sizeof list);
  std::vector<Text> names;
  if (!Call(peer, 14, reinterpret_cast<xdrproc_t>(xdr_int), &stmt,
            reinterpret_cast<xdrproc_t>(xdr_PJ_StringList), &list)) {
    return names;
  }
  for (u_int i = 0; i < list.PJ_StringList_len; ++i) {
    names.push_back(list.PJ_StringList_val[i] ? Text(list.PJ_StringList_val[i]) : std::nullopt);
  }
  xdr_free(reinterpret_cast<xdrproc_t>(xdr_PJ_StringList), reinterpret_cast<char *>(&list));
  return names;
}

// Shares the three-integer argument record with GetData; the last field is sent as 0.
int MultiFetch(Peer *peer, int stmt, int rows) {
  pj_handle_int2 args = {stmt, rows, 0};
  return IntCall(peer, 41, reinterpret_cast<xdrproc_t>(xdr_pj_handle_int2), &args);
}

// Copies the decoded list into plain C++ values, then frees it whole. Null rows and null values
// are kept as nullopt so that indexes match the reply. As in ColumnNames, a failed call gives an
// empty list.
std::vector<std::optional<Row>> AllCachedRows(Peer *peer, int stmt) {
  PJ_RowList list;
  memset(&list, 0, sizeof list);
  std::vector<std::optional<Row>> rows;
  if (!Call(peer, 43, reinterpret_cast<xdrproc_t>(xdr_int), &stmt,
            reinterpret_cast<xdrproc_t>(xdr_PJ_RowList), &list)) {
    return rows;
  }
  for (u_int i = 0; i < list.PJ_RowList_len; ++i) {
    PJ_RowData *r = list.PJ_RowList_val[i];
    if (r == nullptr) {
      rows.push_back(std::nullopt);
      continue;
    }
    Row row;
    for (u_int c = 0; c < r->values.values_len; ++c) {
      row.values.push_back(r->values.values_val[c] ? Text(r->values.values_val[c]) : std::nullopt);
    }
    // The lengths carry their own count, so they are copied apart from the values and may differ
    // in number.
    for (u_int c = 0; c < r->lengths.lengths_len; ++c) row.lengths.push_back(r->lengths.lengths_val[c]);
    row.status = r->status;
    rows.push_back(row);
  }
  xdr_free(reinterpret_cast<xdrproc_t>(xdr_PJ_RowList), reinterpret_cast<char *>(&list));
  return rows;
}

Text GetErrors(Peer *peer, int conn, int stmt) {
  pj_handle_int args = {conn, stmt};
  return TextCall(peer, 33, reinterpret_cast<xdrproc_t>(xdr_pj_handle_int), &args);
}

// Returns nothing; a failure shows only in LastStatus.
void CloseStatement(Peer *peer, int stmt) {
  Call(peer, 13, reinterpret_cast<xdrproc_t>(xdr_int), &stmt, reinterpret_cast<xdrproc_t>(XdrNothing),
       static_cast<char *>(nullptr));
}

void CloseConnection(Peer *peer, int conn) {
  Call(peer, 2, reinterpret_cast<xdrproc_t>(xdr_int), &conn, reinterpret_cast<xdrproc_t>(XdrNothing),
       static_cast<char *>(nullptr));
}

// Sends a procedure number with no argument bytes, so tests can try numbers without a wrapper here
// or calls lacking their arguments. A reply's result is not decoded; RPC_SUCCESS says only that
// the call was accepted and answered.
int CallBare(Peer *peer, uint32_t procedure) {
  Call(peer, procedure, reinterpret_cast<xdrproc_t>(XdrNothing), static_cast<char *>(nullptr),
       reinterpret_cast<xdrproc_t>(XdrNothing), static_cast<char *>(nullptr));
  return peer->status;
}

}  // namespace tjp
