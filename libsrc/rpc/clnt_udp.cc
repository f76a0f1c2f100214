// UDP client handle: one datagram per call, resent every retry interval until the total time-out.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "rpc/clnt.h"
#include "rpc/clnt_private.h"
#include "rpc/pmap.h"
#include "rpc/rpc_msg.h"

namespace {

// Implements a call as encode, send, wait and decode over one socket and two fixed buffers held in
// a private record behind the CLIENT. Creation encodes the constant call header once into the send
// buffer; each call then bumps the transaction id in place, appends the rest after the header and
// resends the same bytes until a reply with that id arrives or the time-out is used up. The
// encoder stream, both buffers and the error record are shared by successive calls, so a handle
// can carry only one call at a time. The outcome of the last call stays in the record for geterr,
// and destroy releases everything that creation acquired.
struct UdpClient {
  int sock;
  bool close_on_destroy;
  struct sockaddr_in server;
  socklen_t server_length;
  struct timeval retry;
  struct timeval total;  // seconds and microseconds -1 until set by control
  struct rpc_err error;
  XDR out;
  u_int header_end;
  u_int send_size;
  u_int receive_size;
  char *send_buffer;
  char *receive_buffer;
};

UdpClient *data_of(CLIENT *client) { return static_cast<UdpClient *>(client->cl_private); }

// What is left of an interval of `interval_ms` that began at `start`.
int remaining_ms(const struct timespec &start, int interval_ms) {
  // The monotonic clock keeps a change of the wall clock from stretching or cutting the interval.
  // With a 5000 ms interval and 1200 ms elapsed the result is 3800; an overrun gives 0, never a
  // negative number, which poll would take as "wait for ever".
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  long long elapsed = static_cast<long long>(now.tv_sec - start.tv_sec) * 1000 +
                      (now.tv_nsec - start.tv_nsec) / 1000000;
  long long left = interval_ms - elapsed;
  return left > 0 ? static_cast<int>(left) : 0;
}

// Each pass of the outer loop is a complete call with its own transaction id; a second or third
// pass happens only after the credentials were refreshed. Every failure is stored in cu->error as
// well as returned, so geterr agrees with the return value.
enum clnt_stat clntudp_call(CLIENT *client, u_long procedure, xdrproc_t encode_args, void *args,
                            xdrproc_t decode_results, void *results, struct timeval call_timeout) {
  UdpClient *cu = data_of(client);
  // A time-out set through control overrides the one passed to each call; -1 microseconds marks
  // that none has been set.
  struct timeval total = cu->total.tv_usec == -1 ? call_timeout : cu->total;
  long long total_ms = static_cast<long long>(total.tv_sec) * 1000 + total.tv_usec / 1000;
  int retry_ms = qorrpc_internal::timeval_ms(cu->retry);
  // A zero interval would add nothing to waited_ms below, and the resend loop could then never
  // reach its total.
  if (retry_ms <= 0) retry_ms = 1;
  if (decode_results == NULL_xdrproc_t) decode_results = QORRPC_xdr_void;
  int refreshes = 2;
  for (;;) {
    XDR *xdrs = &cu->out;
    xdrs->x_op = XDR_ENCODE;
    // Rewinds to just behind the prepared header, five words or 20 bytes, so the procedure,
    // credentials and arguments of the previous call are overwritten.
    XDR_SETPOS(xdrs, cu->header_end);
    // The id is the first word of the send buffer, so the buffer itself serves as the counter. It
    // is unsigned and wraps from 0xFFFFFFFF to 0. Resends keep the id, which lets a reply to any
    // copy of the request complete the call.
    uint32_t xid = qorrpc_internal::load_be32(cu->send_buffer) + 1;
    qorrpc_internal::store_be32(cu->send_buffer, xid);
    u_long proc = procedure;
    if (!QORRPC_xdr_u_long(xdrs, &proc) || !AUTH_MARSHALL(client->cl_auth, xdrs) ||
        !encode_args(xdrs, args)) {
      return cu->error.re_status = RPC_CANTENCODEARGS;
    }
    size_t out_length = XDR_GETPOS(xdrs);
    long long waited_ms = 0;
    bool have_reply = false;
    ssize_t in_length = 0;
    while (!have_reply) {
      // Resending starts here, without encoding again: the bytes in send_buffer stay valid for the
      // whole wait.
      ssize_t sent = sendto(cu->sock, cu->send_buffer, out_length, MSG_NOSIGNAL,
                            reinterpret_cast<struct sockaddr *>(&cu->server), cu->server_length);
      if (sent != static_cast<ssize_t>(out_length)) {
        cu->error.re_errno = errno;
        return cu->error.re_status = RPC_CANTSEND;
      }
      // A zero total means send once and do not wait; the caller gets RPC_TIMEDOUT although the
      // datagram went out.
      if (total_ms <= 0) return cu->error.re_status = RPC_TIMEDOUT;
      // Wait one retry interval for a datagram that answers this call; stray datagrams do not
      // lengthen the interval.
      struct timespec interval_start;
      clock_gettime(CLOCK_MONOTONIC, &interval_start);
      for (;;) {
        struct pollfd pfd = {cu->sock, POLLIN, 0};
        int ready = poll(&pfd, 1, remaining_ms(interval_start, retry_ms));
        if (ready == 0) {
          // Counts the nominal interval, not measured time. With a retry of 5 s and a total of 60
          // s, waited_ms reaches 60000 after twelve sends and the call gives up.
          waited_ms += retry_ms;
          break;
        }
        if (ready < 0) {
          // Polling again after a signal uses only what is left of the interval, because
          // remaining_ms works from interval_start.
          if (errno == EINTR) continue;
          cu->error.re_errno = errno;
          return cu->error.re_status = RPC_CANTRECV;
        }
        do {
          in_length = recv(cu->sock, cu->receive_buffer, cu->receive_size, 0);
        } while (in_length < 0 && errno == EINTR);
        if (in_length < 0) {
          // Readiness from poll does not guarantee a datagram by the time of recv; on a
          // non-blocking socket that shows up here and the wait goes on.
          if (errno == EWOULDBLOCK || errno == EAGAIN) continue;
          cu->error.re_errno = errno;
          return cu->error.re_status = RPC_CANTRECV;
        }
        // Anything shorter than one word cannot hold a transaction id, so this check has to come
        // before the load below.
        if (in_length < 4) continue;
        // A late answer to an earlier call carries an older id and is dropped, without triggering
        // a resend.
        if (qorrpc_internal::load_be32(cu->receive_buffer) != xid) continue;
        have_reply = true;
        break;
      }
      if (!have_reply && waited_ms >= total_ms) return cu->error.re_status = RPC_TIMEDOUT;
    }

    XDR in;
    QORRPC_xdrmem_create(&in, cu->receive_buffer, static_cast<u_int>(in_length), XDR_DECODE);
    struct rpc_msg reply;
    memset(&reply, 0, sizeof reply);
    // The result decoder and its target must be in place before decoding, since the results are
    // decoded as part of the reply message itself.
    reply.acpted_rply.ar_verf = QORRPC__null_auth;
    reply.acpted_rply.ar_results.where = static_cast<char *>(results);
    reply.acpted_rply.ar_results.proc = decode_results;
    if (!QORRPC_xdr_replymsg(&in, &reply)) {
      qorrpc_internal::free_verifier(&reply);
      return cu->error.re_status = RPC_CANTDECODERES;
    }
    QORRPC__seterr_reply(&reply, &cu->error);
    if (cu->error.re_status == RPC_SUCCESS) {
      // Validation reads the verifier body, so it must come before free_verifier. A reply that
      // fails it turns a successful status into RPC_AUTHERROR, even though the results have
      // already been decoded into the caller's memory.
      if (!AUTH_VALIDATE(client->cl_auth, &reply.acpted_rply.ar_verf)) {
        cu->error.re_status = RPC_AUTHERROR;
        cu->error.re_why = AUTH_INVALIDRESP;
      }
      qorrpc_internal::free_verifier(&reply);
      return cu->error.re_status;
    }
    qorrpc_internal::free_verifier(&reply);
    // At most two refreshes, so at most three attempts. Continuing marshals the credentials anew
    // under a new id and restarts the waiting time from zero.
    if (refreshes-- > 0 && AUTH_REFRESH(client->cl_auth)) continue;
    return cu->error.re_status;
  }
}

void clntudp_abort(CLIENT *) {}

void clntudp_geterr(CLIENT *client, struct rpc_err *error) { *error = data_of(client)->error; }

// Borrows the handle's encoder stream just to carry the XDR_FREE operation to the caller's
// routine, then puts the previous operation back.
bool_t clntudp_freeres(CLIENT *client, xdrproc_t proc, void *results) {
  XDR *xdrs = &data_of(client)->out;
  enum xdr_op previous = xdrs->x_op;
  xdrs->x_op = XDR_FREE;
  bool_t ok = proc(xdrs, results);
  xdrs->x_op = previous;
  return ok;
}

bool_t clntudp_control(CLIENT *client, u_int request, void *info) {
  UdpClient *cu = data_of(client);
  switch (request) {
    case CLSET_TIMEOUT:
      // Applies to all later calls on this handle, whose own time-out argument is then ignored.
      cu->total = *static_cast<struct timeval *>(info);
      return TRUE;
    case CLGET_TIMEOUT:
      *static_cast<struct timeval *>(info) = cu->total;
      return TRUE;
    case CLGET_SERVER_ADDR:
      *static_cast<struct sockaddr_in *>(info) = cu->server;
      return TRUE;
    case CLSET_RETRY_TIMEOUT:
      cu->retry = *static_cast<struct timeval *>(info);
      return TRUE;
    case CLGET_RETRY_TIMEOUT:
      *static_cast<struct timeval *>(info) = cu->retry;
      return TRUE;
    default:
      return FALSE;
  }
}

void clntudp_destroy(CLIENT *client) {
  UdpClient *cu = data_of(client);
  // Only a socket opened by the create function is closed; one supplied by the caller stays open
  // and remains the caller's.
  if (cu->close_on_destroy) close(cu->sock);
  XDR_DESTROY(&cu->out);
  free(cu->send_buffer);
  free(cu->receive_buffer);
  free(cu);
  free(client);
}

const struct clnt_ops udp_ops = {clntudp_call,    clntudp_abort,   clntudp_geterr,
                                 clntudp_freeres, clntudp_destroy, clntudp_control};

// Datagram buffers stay within what one UDP datagram can carry.
u_int datagram_size(u_int size) {
  // Widened to 64 bits first so that rounding up to a multiple of four cannot wrap for sizes near
  // the top of u_int. For example 10 becomes 12 and then 64, 401 becomes 404, and 100000 is cut to
  // 65536.
  uint64_t rounded = RNDUP(static_cast<uint64_t>(size));
  if (rounded < 64) rounded = 64;
  if (rounded > 65536) rounded = 65536;
  return static_cast<u_int>(rounded);
}

}  // namespace

extern "C" {

// On success the caller owns the handle and ends it with destroy. A negative *sockp asks for a new
// socket, whose descriptor is written back; otherwise the given one is used as it is. Returns null
// on failure, with nothing left allocated.
CLIENT *QORRPC_clntudp_bufcreate(struct sockaddr_in *address, u_long program, u_long version,
                                 struct timeval retry, int *sockp, u_int send_size,
                                 u_int receive_size) {
  // A zero port is looked up at the host's port-mapper and stored in the caller's address, so
  // later creations with the same address skip the lookup.
  if (address->sin_port == 0) {
    u_short port = QORRPC_pmap_getport(address, program, version, IPPROTO_UDP);
    if (port == 0) return nullptr;
    address->sin_port = htons(port);
  }
  CLIENT *client = static_cast<CLIENT *>(calloc(1, sizeof(CLIENT)));
  UdpClient *cu = static_cast<UdpClient *>(calloc(1, sizeof(UdpClient)));
  send_size = datagram_size(send_size);
  receive_size = datagram_size(receive_size);
  char *send_buffer = static_cast<char *>(malloc(send_size));
  char *receive_buffer = static_cast<char *>(malloc(receive_size));
  // All four allocations are checked together; free accepts null, so whichever succeeded are
  // released without telling them apart.
  if (client == nullptr || cu == nullptr || send_buffer == nullptr || receive_buffer == nullptr) {
    qorrpc_internal::set_system_error(ENOMEM);
    free(client);
    free(cu);
    free(send_buffer);
    free(receive_buffer);
    return nullptr;
  }
  cu->send_buffer = send_buffer;
  cu->receive_buffer = receive_buffer;
  cu->send_size = send_size;
  cu->receive_size = receive_size;
  cu->server = *address;
  cu->server_length = sizeof cu->server;
  cu->retry = retry;
  // The marker that makes clntudp_call use the time-out passed with each call.
  cu->total.tv_sec = -1;
  cu->total.tv_usec = -1;

  struct rpc_msg call;
  memset(&call, 0, sizeof call);
  call.rm_xid = qorrpc_internal::initial_xid();
  call.rm_call.cb_prog = program;
  call.rm_call.cb_vers = version;
  QORRPC_xdrmem_create(&cu->out, cu->send_buffer, send_size, XDR_ENCODE);
  if (!QORRPC_xdr_callhdr(&cu->out, &call)) {
    qorrpc_internal::set_system_error(EINVAL);
    // Destroy finds the record through cl_private, so that is set first. close_on_destroy is still
    // false from calloc, so no descriptor is closed.
    clntudp_destroy((client->cl_private = cu, client));
    return nullptr;
  }
  // Remembers where the constant part ends; each call starts encoding from this position.
  cu->header_end = XDR_GETPOS(&cu->out);
  if (*sockp < 0) {
    int sock = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (sock < 0) {
      qorrpc_internal::set_system_error(errno);
      client->cl_private = cu;
      clntudp_destroy(client);
      return nullptr;
    }
    int flags = fcntl(sock, F_GETFL, 0);
    fcntl(sock, F_SETFL, flags | O_NONBLOCK);
    *sockp = sock;
    cu->close_on_destroy = true;
  }
  cu->sock = *sockp;
  client->cl_ops = &udp_ops;
  client->cl_private = cu;
  client->cl_auth = QORRPC_authnone_create();
  return client;
}

CLIENT *QORRPC_clntudp_create(struct sockaddr_in *address, u_long program, u_long version,
                              struct timeval retry, int *sockp) {
  return QORRPC_clntudp_bufcreate(address, program, version, retry, sockp, 8800, 8800);
}

}  // extern "C"
