// Test peer: libtirpc's own XDR routines, the independent encoder the runtime is checked against.
#include "tirpc_peer.h"

#include <rpc/rpc.h>

#include <string.h>

namespace tirpc_peer {
namespace {

// Wraps libtirpc in two sets of helpers: XDR encoding and decoding of single values, and an RPC
// server and client for a small test program. The XDR helpers adapt their argument to the pointer
// form libtirpc expects and pass a lambda to run_encode or run_decode, which own the memory
// stream. The server half hands sockets to svc_run, which calls dispatch for incoming requests;
// the only state kept between requests is a call counter. The client half either builds a
// connection for one call and tears it down, or keeps a TCP handle open between open_tcp_client
// and close_client.
constexpr unsigned kBufferSize = 64 * 1024;

// libtirpc's routine type takes any arguments; going through a plain function pointer type keeps
// the conversion explicit.
template <typename F>
xdrproc_t as_proc(F routine) {
  // The detour through void (*)(void) changes only the static type; libtirpc must still call the
  // routine with arguments that suit it.
  return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)(void)>(routine));
}

// Encodes into a scratch buffer of 64 KiB, so a value whose encoding is larger fails. On success
// out receives exactly the bytes written; on failure it is left untouched.
template <typename Fn>
bool run_encode(Bytes *out, Fn fn) {
  std::vector<char> buffer(kBufferSize);
  XDR xdrs;
  xdrmem_create(&xdrs, buffer.data(), kBufferSize, XDR_ENCODE);
  bool ok = fn(&xdrs);
  if (ok) out->assign(buffer.begin(), buffer.begin() + xdr_getpos(&xdrs));
  xdr_destroy(&xdrs);
  return ok;
}

template <typename Fn>
bool run_decode(const Bytes &in, Fn fn) {
  // A mutable copy, because xdrmem_create takes a non-const pointer even for decoding.
  std::vector<char> buffer(in.begin(), in.end());
  XDR xdrs;
  xdrmem_create(&xdrs, buffer.data(), static_cast<u_int>(buffer.size()), XDR_DECODE);
  // Only the routine's own result counts: bytes left over after the value do not turn success into
  // failure.
  bool ok = fn(&xdrs);
  xdr_destroy(&xdrs);
  return ok;
}

// value must point to the exact C type named by prim, since each case casts without checking. The
// pairs here must agree with prim_size, which tells encode how many bytes to copy.
bool_t prim_routine(Prim prim, XDR *xdrs, void *value) {
  switch (prim) {
    case Prim::Int: return xdr_int(xdrs, static_cast<int *>(value));
    case Prim::UInt: return xdr_u_int(xdrs, static_cast<u_int *>(value));
    case Prim::Long: return xdr_long(xdrs, static_cast<long *>(value));
    case Prim::ULong: return xdr_u_long(xdrs, static_cast<u_long *>(value));
    case Prim::Short: return xdr_short(xdrs, static_cast<short *>(value));
    case Prim::UShort: return xdr_u_short(xdrs, static_cast<u_short *>(value));
    case Prim::Char: return xdr_char(xdrs, static_cast<char *>(value));
    case Prim::UChar: return xdr_u_char(xdrs, static_cast<u_char *>(value));
    case Prim::Bool: return xdr_bool(xdrs, static_cast<bool_t *>(value));
    case Prim::Enum: return xdr_enum(xdrs, static_cast<enum_t *>(value));
    case Prim::Float: return xdr_float(xdrs, static_cast<float *>(value));
    case Prim::Double: return xdr_double(xdrs, static_cast<double *>(value));
  }
  return FALSE;
}

size_t prim_size(Prim prim) {
  switch (prim) {
    case Prim::Int: return sizeof(int);
    case Prim::UInt: return sizeof(u_int);
    case Prim::Long: return sizeof(long);
    case Prim::ULong: return sizeof(u_long);
    case Prim::Short: return sizeof(short);
    case Prim::UShort: return sizeof(u_short);
    case Prim::Char: return sizeof(char);
    case Prim::UChar: return sizeof(u_char);
    case Prim::Bool: return sizeof(bool_t);
    case Prim::Enum: return sizeof(enum_t);
    case Prim::Float: return sizeof(float);
    case Prim::Double: return sizeof(double);
  }
  return 0;
}

// The discriminant sits outside the arms because xdr_union takes separate pointers to the two.
struct UnionBody {
  int discriminant;
  union {
    int int_arm;
    double double_arm;
  } arms;
};

// The null routine ends the table. Without a default routine, a discriminant other than 1 or 2
// makes xdr_union fail in both directions.
const struct xdr_discrim kArms[] = {
    {1, as_proc(xdr_int)},
    {2, as_proc(xdr_double)},
    {0, nullptr},
};

}  // namespace

bool encode(Prim prim, const void *value, Bytes *out) {
  // A private copy, since the XDR routines take a mutable pointer; every size returned by
  // prim_size must fit in these 16 bytes.
  unsigned char copy[16];
  memcpy(copy, value, prim_size(prim));
  return run_encode(out, [&](XDR *x) { return prim_routine(prim, x, copy) != 0; });
}

bool decode(Prim prim, const Bytes &in, void *value) {
  return run_decode(in, [&](XDR *x) { return prim_routine(prim, x, value) != 0; });
}

bool encode_string(const char *text, unsigned maximum, Bytes *out) {
  // The cast only satisfies xdr_string's signature; encoding reads the text and does not modify
  // it.
  char *p = const_cast<char *>(text);
  return run_encode(out, [&](XDR *x) { return xdr_string(x, &p, maximum) != 0; });
}

bool decode_string(const Bytes &in, unsigned maximum, std::string *text) {
  // A null pointer asks libtirpc to allocate the string itself.
  char *p = nullptr;
  bool ok = run_decode(in, [&](XDR *x) { return xdr_string(x, &p, maximum) != 0; });
  // Copies up to the first zero byte, so a string with an embedded zero arrives shortened.
  if (ok) *text = p;
  // Runs after failure too, as the decoder may have allocated before it failed; a null pointer is
  // accepted.
  xdr_free(as_proc(xdr_wrapstring), reinterpret_cast<char *>(&p));
  return ok;
}

// Sends a length, the data and zero padding to a multiple of 4: 5 data bytes become 4 + 5 + 3 =
// 12.
bool encode_bytes(const Bytes &data, unsigned maximum, Bytes *out) {
  char *p = const_cast<char *>(reinterpret_cast<const char *>(data.data()));
  u_int size = static_cast<u_int>(data.size());
  return run_encode(out, [&](XDR *x) { return xdr_bytes(x, &p, &size, maximum) != 0; });
}

bool decode_bytes(const Bytes &in, unsigned maximum, Bytes *data) {
  char *p = nullptr;
  u_int size = 0;
  bool ok = run_decode(in, [&](XDR *x) { return xdr_bytes(x, &p, &size, maximum) != 0; });
  // For zero length p stays null and size is 0, which assigns an empty vector.
  if (ok) data->assign(p, p + size);
  free(p);
  return ok;
}

// Sends no length, only data and padding, so 5 bytes become 8 and the receiver must already know
// the count.
bool encode_opaque(const Bytes &data, Bytes *out) {
  Bytes copy = data;
  return run_encode(out, [&](XDR *x) {
    return xdr_opaque(x, reinterpret_cast<char *>(copy.data()), static_cast<u_int>(copy.size())) != 0;
  });
}

bool decode_opaque(const Bytes &in, unsigned count, Bytes *data) {
  // Sized before decoding because xdr_opaque fills existing storage. After a failure data still
  // holds count bytes, which carry no meaning.
  data->assign(count, 0);
  return run_decode(in, [&](XDR *x) {
    return xdr_opaque(x, reinterpret_cast<char *>(data->data()), count) != 0;
  });
}

// Sends the element count first, then 4 bytes per int: three values take 4 + 12 = 16 bytes. More
// than maximum elements makes the encode fail.
bool encode_int_array(const std::vector<int> &values, unsigned maximum, Bytes *out) {
  std::vector<int> copy = values;
  char *p = reinterpret_cast<char *>(copy.data());
  u_int count = static_cast<u_int>(copy.size());
  return run_encode(out, [&](XDR *x) {
    return xdr_array(x, &p, &count, maximum, sizeof(int), as_proc(xdr_int)) != 0;
  });
}

bool decode_int_array(const Bytes &in, unsigned maximum, std::vector<int> *values) {
  char *p = nullptr;
  u_int count = 0;
  bool ok = run_decode(in, [&](XDR *x) {
    return xdr_array(x, &p, &count, maximum, sizeof(int), as_proc(xdr_int)) != 0;
  });
  if (ok) values->assign(reinterpret_cast<int *>(p), reinterpret_cast<int *>(p) + count);
  // One free is enough, since the int elements own no memory of their own.
  free(p);
  return ok;
}

// Unlike the array form no count is sent, so three values take 12 bytes and the decoder must be
// given the same count.
bool encode_int_vector(const std::vector<int> &values, Bytes *out) {
  std::vector<int> copy = values;
  return run_encode(out, [&](XDR *x) {
    return xdr_vector(x, reinterpret_cast<char *>(copy.data()), static_cast<u_int>(copy.size()),
                      sizeof(int), as_proc(xdr_int)) != 0;
  });
}

bool decode_int_vector(const Bytes &in, unsigned count, std::vector<int> *values) {
  values->assign(count, 0);
  return run_decode(in, [&](XDR *x) {
    return xdr_vector(x, reinterpret_cast<char *>(values->data()), count, sizeof(int),
                      as_proc(xdr_int)) != 0;
  });
}

// Present sends a mark of 1 and then the int, 8 bytes in all; absent sends only a mark of 0, 4
// bytes.
bool encode_int_pointer(bool present, int value, Bytes *out) {
  int copy = value;
  char *p = present ? reinterpret_cast<char *>(&copy) : nullptr;
  return run_encode(out, [&](XDR *x) {
    return xdr_pointer(x, &p, sizeof(int), as_proc(xdr_int)) != 0;
  });
}

bool decode_int_pointer(const Bytes &in, bool *present, int *value) {
  char *p = nullptr;
  bool ok = run_decode(in, [&](XDR *x) {
    return xdr_pointer(x, &p, sizeof(int), as_proc(xdr_int)) != 0;
  });
  *present = p != nullptr;
  // value is left alone when the pointer is absent, so callers must look at present first.
  if (p != nullptr) *value = *reinterpret_cast<int *>(p);
  free(p);
  return ok;
}

bool encode_union(int discriminant, int int_arm, double double_arm, Bytes *out) {
  UnionBody body;
  body.discriminant = discriminant;
  // Only the arm that xdr_union will read is written, as both share the same storage. Discriminant
  // 2 sends 4 + 8 = 12 bytes and 1 sends 4 + 4 = 8.
  if (discriminant == 2) body.arms.double_arm = double_arm; else body.arms.int_arm = int_arm;
  return run_encode(out, [&](XDR *x) {
    return xdr_union(x, &body.discriminant, reinterpret_cast<char *>(&body.arms), kArms, nullptr) != 0;
  });
}

bool decode_union(const Bytes &in, int *discriminant, int *int_arm, double *double_arm) {
  // Zeroed so that a failure before the discriminant is read reports 0 and touches neither arm
  // output.
  UnionBody body{};
  bool ok = run_decode(in, [&](XDR *x) {
    return xdr_union(x, &body.discriminant, reinterpret_cast<char *>(&body.arms), kArms, nullptr) != 0;
  });
  *discriminant = body.discriminant;
  // Writes only the output that matches the discriminant; the other keeps the caller's value.
  if (body.discriminant == 1) *int_arm = body.arms.int_arm;
  if (body.discriminant == 2) *double_arm = body.arms.double_arm;
  return ok;
}

}  // namespace tirpc_peer

// ---- RPC peers ----

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tirpc_peer {
namespace {

// Belongs to the process, so a forked server counts in its own copy and a client must ask for the
// number with kGetCountProc.
unsigned call_count = 0;

struct sockaddr_in loopback_address(int port) {
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<unsigned short>(port));
  return address;
}

void dispatch(struct svc_req *request, SVCXPRT *transport) {
  switch (request->rq_proc) {
    case 0:
      svc_sendreply(transport, as_proc(xdr_void), nullptr);
      return;
    case kEchoProc: {
      // Null makes the decoder allocate the string; svc_freeargs below releases it.
      char *text = nullptr;
      if (!svc_getargs(transport, as_proc(xdr_wrapstring), reinterpret_cast<char *>(&text))) {
        svcerr_decode(transport);
        return;
      }
      svc_sendreply(transport, as_proc(xdr_wrapstring), reinterpret_cast<char *>(&text));
      // Must follow the reply, which is encoded from this same string.
      svc_freeargs(transport, as_proc(xdr_wrapstring), reinterpret_cast<char *>(&text));
      return;
    }
    case kCountProc:
      // Counted before the reply is sent, so a lost reply still counts as a call.
      ++call_count;
      svc_sendreply(transport, as_proc(xdr_void), nullptr);
      return;
    case kGetCountProc:
      svc_sendreply(transport, as_proc(xdr_u_int), reinterpret_cast<char *>(&call_count));
      return;
    default:
      svcerr_noproc(transport);
  }
}

}  // namespace

void serve_forever(int tcp_sock, int udp_sock, unsigned long program, unsigned long version) {
  if (tcp_sock >= 0) {
    // Sizes of 0 choose libtirpc's default buffers. Protocol 0 in svc_register keeps the program
    // out of the port mapper, so clients must know the port.
    SVCXPRT *t = svctcp_create(tcp_sock, 0, 0);
    if (t == nullptr || !svc_register(t, program, version, dispatch, 0)) _exit(3);
  }
  if (udp_sock >= 0) {
    SVCXPRT *u = svcudp_create(udp_sock);
    if (u == nullptr || !svc_register(u, program, version, dispatch, 0)) _exit(4);
  }
  svc_run();
  // The exit codes tell the parent what ended the child: 3 for TCP setup, 4 for UDP setup, 5 for
  // svc_run returning. _exit skips exit handlers and stdio buffers inherited from the parent.
  _exit(5);
}

CallResult call(bool tcp, int port, unsigned long program, unsigned long version,
                unsigned long procedure, const std::string &text, bool truncated, bool unix_auth,
                int timeout_seconds) {
  CallResult result;
  struct sockaddr_in address = loopback_address(port);
  int sock = RPC_ANYSOCK;
  struct timeval timeout = {timeout_seconds, 0};
  // RPC_ANYSOCK lets the library open the socket and close it with the client. For UDP the wait
  // per try equals the total timeout, so one wait uses up the whole time allowed.
  CLIENT *client = tcp ? clnttcp_create(&address, program, version, &sock, 0, 0)
                       : clntudp_create(&address, program, version, timeout, &sock);
  // The status stays at its default -1, which tells a failed setup from any outcome of a call.
  if (client == nullptr) return result;
  if (unix_auth) {
    // The default credentials are released before the handle's only pointer to them is replaced.
    auth_destroy(client->cl_auth);
    client->cl_auth = authunix_create_default();
  }
  char *argument = const_cast<char *>(text.c_str());
  char *answer = nullptr;
  enum clnt_stat status;
  // A truncated echo takes the other branch and sends no argument, so the server finds no string
  // to decode.
  if (procedure == kEchoProc && !truncated) {
    status = clnt_call(client, procedure, as_proc(xdr_wrapstring),
                       reinterpret_cast<char *>(&argument), as_proc(xdr_wrapstring),
                       reinterpret_cast<char *>(&answer), timeout);
  } else {
    status = clnt_call(client, procedure, as_proc(xdr_void), nullptr,
                       as_proc(xdr_void), nullptr, timeout);
  }
  result.status = status;
  struct rpc_err error;
  clnt_geterr(client, &error);
  // The version range and the authentication reason share a union in rpc_err, so each is read only
  // under its own status.
  if (status == RPC_PROGVERSMISMATCH) {
    result.low = error.re_vers.low;
    result.high = error.re_vers.high;
  }
  if (status == RPC_AUTHERROR) result.why = error.re_why;
  if (answer != nullptr) {
    // Copied out first, because clnt_freeres releases the decoded string.
    result.text = answer;
    clnt_freeres(client, as_proc(xdr_wrapstring), reinterpret_cast<char *>(&answer));
  }
  if (unix_auth) auth_destroy(client->cl_auth);
  // Cleared so that the handle does not keep a pointer to destroyed credentials while it is torn
  // down.
  client->cl_auth = nullptr;
  clnt_destroy(client);
  return result;
}

}  // namespace tirpc_peer

namespace tirpc_peer {

// Returns null if the connection fails. The handle is a CLIENT hidden behind void *, to be used
// only with echo_on and close_client.
void *open_tcp_client(int port, unsigned long program, unsigned long version) {
  struct sockaddr_in address = loopback_address(port);
  int sock = RPC_ANYSOCK;
  return clnttcp_create(&address, program, version, &sock, 0, 0);
}

bool echo_on(void *handle, const char *text) {
  CLIENT *client = static_cast<CLIENT *>(handle);
  char *argument = const_cast<char *>(text);
  char *answer = nullptr;
  struct timeval timeout = {5, 0};
  enum clnt_stat status = clnt_call(client, kEchoProc, as_proc(xdr_wrapstring), reinterpret_cast<char *>(&argument),
                                    as_proc(xdr_wrapstring), reinterpret_cast<char *>(&answer), timeout);
  // The status is tested first, then the pointer, so strcmp runs only on a decoded answer.
  bool same = status == RPC_SUCCESS && answer != nullptr && strcmp(answer, text) == 0;
  if (answer != nullptr) clnt_freeres(client, as_proc(xdr_wrapstring), reinterpret_cast<char *>(&answer));
  return same;
}

// Also closes the socket, which the library opened itself. The handle must not be null, since
// clnt_destroy calls through it.
void close_client(void *handle) { clnt_destroy(static_cast<CLIENT *>(handle)); }

}  // namespace tirpc_peer
