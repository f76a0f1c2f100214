// TCP server transports: the listening rendezvous and one record-stream transport per connection.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>
#include <tuple>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "rpc/clnt.h"
#include "rpc/svc.h"
#include "rpc/xdr_rec.h"

extern "C" {
int QORRPC__svc_wait_per_try = 35;
int QORRPC__svc_idle_timeout = 0;
u_int QORRPC__svc_max_record = 16u << 20;
u_int QORRPC__svc_output_limit = 1u << 20;
fd_set QORRPC__svc_writeset;
}

namespace {

struct Rendezvous {
  u_int send_size;
  u_int receive_size;
};

bool_t rendezvous_recv(SVCXPRT *transport, struct rpc_msg *);
enum xprt_stat rendezvous_stat(SVCXPRT *) { return XPRT_IDLE; }
// A listening socket carries no calls: it has no arguments to decode or free and no replies.
bool_t rendezvous_getargs(SVCXPRT *, xdrproc_t, void *) { return FALSE; }
bool_t rendezvous_reply(SVCXPRT *, struct rpc_msg *) { return FALSE; }
bool_t rendezvous_freeargs(SVCXPRT *, xdrproc_t, void *) { return FALSE; }
void svctcp_destroy(SVCXPRT *transport);

const struct xp_ops svctcp_rendezvous_op = {
    rendezvous_recv,  rendezvous_stat,     rendezvous_getargs,
    rendezvous_reply, rendezvous_freeargs, svctcp_destroy,
};

bool_t svctcp_recv(SVCXPRT *transport, struct rpc_msg *msg);
enum xprt_stat svctcp_stat(SVCXPRT *transport);
bool_t svctcp_getargs(SVCXPRT *transport, xdrproc_t proc, void *args);
bool_t svctcp_reply(SVCXPRT *transport, struct rpc_msg *msg);
bool_t svctcp_freeargs(SVCXPRT *transport, xdrproc_t proc, void *args);

const struct xp_ops svctcp_op = {svctcp_recv,  svctcp_stat,     svctcp_getargs,
                                 svctcp_reply, svctcp_freeargs, svctcp_destroy};

tcp_conn *conn_of(SVCXPRT *transport) { return static_cast<tcp_conn *>(transport->xp_p1); }

// Bytes one read takes from a socket into its link's inbox.
constexpr size_t kReadChunk = 64 * 1024;

// Milliseconds on a clock that never jumps, for the record and reply deadlines.
int64_t now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t record_timeout_ms() { return static_cast<int64_t>(QORRPC__svc_wait_per_try) * 1000; }

// An allocator whose resize leaves new bytes as they are: the inbox grows by a whole read chunk
// before every read, and zeroing 64 KiB per request would cost more than the read itself.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <typename U>
  UninitializedAllocator(const UninitializedAllocator<U> &) noexcept {}
  template <typename U>
  void construct(U *at) noexcept(std::is_nothrow_default_constructible<U>::value) {
    ::new (static_cast<void *>(at)) U;
  }
  template <typename U, typename... Args>
  void construct(U *at, Args &&...args) {
    ::new (static_cast<void *>(at)) U(std::forward<Args>(args)...);
  }
};

// What a connection has read but not yet handed to its record stream. Only whole records are
// handed over, so decoding never waits on the network and one half-sent record cannot hold up
// the other links of the server.
struct Inbox {
  std::vector<char, UninitializedAllocator<char>> bytes;
  size_t delivered = 0;       // bytes already handed to the record stream
  size_t deliverable = 0;     // end of the last whole record
  size_t scanned = 0;         // start of the next fragment header not yet seen whole
  uint64_t record_bytes = 0;  // fragment bytes of the record being received so far
  int records_ready = 0;      // whole records not yet started by svctcp_recv
  bool peer_closed = false;
  int64_t record_started = 0; // when the first byte of the record under way arrived
};

// Reply bytes the peer has not taken yet. A reply is never waited for: what the socket does not
// take at once waits here and leaves as the socket drains, while the server serves other links.
struct Outbox {
  std::vector<char> bytes;
  size_t head = 0;            // first unsent byte
  uint64_t queued_total = 0;  // bytes ever queued, so the stamps can name positions
  uint64_t sent_total = 0;    // of those, bytes sent
  // (end of a queued write, when it was queued), oldest first: the reply deadline runs from the
  // oldest write still not wholly taken.
  std::deque<std::pair<uint64_t, int64_t>> stamps;
  size_t pending() const { return bytes.size() - head; }
};

struct Link {
  unsigned long id = 0;       // never reused, so a layer above can tell links apart
  int64_t last_input = 0;     // when bytes last arrived (or the link was opened)
  unsigned long calls = 0;    // calls received
  Inbox in;
  Outbox out;
  bool held = false;          // over the output bound: not read until the peer takes its replies
  int served_in_turn = 0;     // calls served since the loop last turned to other links
  int replies_kept = 0;       // replies waiting in the record buffer for the calls behind them
  // Fair turns (QORRPC_svc_wait): the link's place in the queue of links with whole calls, and
  // the virtual time its last call finished at.
  bool queued = false;
  std::tuple<uint64_t, uint64_t, uint64_t> turn_key{0, 0, 0};  // (virtual start, usual cost, arrival)
  uint64_t start = 0;         // virtual start of the call queued or in progress
  uint64_t finish = 0;
  uint64_t usual_cost = 0;    // what its calls take, averaged (ns)
  bool short_calls = false;   // queued among the short-calling links
};

// Replies sent together at most: enough for the calls a client sends at once (parameters,
// execute and a block; blocks asked ahead).
constexpr int kRepliesTogether = 4;


// Every connection transport with its buffers, for the callbacks and the reaper.
std::map<SVCXPRT *, Link *> &links() {
  static std::map<SVCXPRT *, Link *> *all = new std::map<SVCXPRT *, Link *>;
  return *all;
}

Link *link_of(SVCXPRT *transport) {
  auto it = links().find(transport);
  return it == links().end() ? nullptr : it->second;
}

Inbox *inbox_of(SVCXPRT *transport) {
  Link *link = link_of(transport);
  return link == nullptr ? nullptr : &link->in;
}

void (*close_hook)(SVCXPRT *) = nullptr;
void (*layer_close_hook)(SVCXPRT *) = nullptr;
int (*keep_hook)(SVCXPRT *) = nullptr;
unsigned long last_link_id = 0;
unsigned long calls_received = 0;

uint32_t load_header(const char *at) {
  uint32_t unit;
  memcpy(&unit, at, 4);
  return ntohl(unit);
}

// Walks the fragment headers that arrived whole and counts the records they complete. False
// when a header is malformed or the record outgrows QORRPC__svc_max_record.
bool scan_inbox(Inbox *in, int *completed) {
  for (;;) {
    size_t available = in->bytes.size() - in->scanned;
    if (available < 4) return true;
    uint32_t header = load_header(in->bytes.data() + in->scanned);
    bool last = (header & QORRPC_LAST_FRAG) != 0;
    uint32_t length = header & ~QORRPC_LAST_FRAG;
    if (header & QORRPC_SCRAMBLED_FRAG) {
      length = header & 0x3FFFFFFFu;
      // The seed word is counted in the length; a shorter fragment has lost its framing.
      if (length < 4) return false;
    }
    if (in->record_bytes + length > QORRPC__svc_max_record) return false;
    if (available - 4 < length) return true;
    in->scanned += 4 + static_cast<size_t>(length);
    in->record_bytes += length;
    if (last) {
      in->deliverable = in->scanned;
      in->record_bytes = 0;
      ++in->records_ready;
      ++*completed;
    }
  }
}

bool has_partial_record(const Inbox &in) { return in.bytes.size() > in.deliverable; }

// Takes what the socket holds without waiting; notes a closed peer and a broken framing.
void pull_socket(SVCXPRT *transport, Inbox *in) {
  // Forget what the record stream has taken, so the inbox holds little more than one record.
  if (in->delivered > 0 && (in->delivered == in->bytes.size() || in->delivered >= kReadChunk)) {
    in->bytes.erase(in->bytes.begin(), in->bytes.begin() + static_cast<long>(in->delivered));
    in->deliverable -= in->delivered;
    in->scanned -= in->delivered;
    in->delivered = 0;
  }
  bool had_partial = has_partial_record(*in);
  bool got_any = false;
  for (int reads = 0; reads < 16 && !in->peer_closed; ++reads) {
    size_t old_size = in->bytes.size();
    in->bytes.resize(old_size + kReadChunk);
    ssize_t got;
    do {
      got = recv(transport->xp_sock, in->bytes.data() + old_size, kReadChunk, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    in->bytes.resize(old_size + (got > 0 ? static_cast<size_t>(got) : 0));
    if (got > 0) {
      got_any = true;
      if (static_cast<size_t>(got) < kReadChunk) break;
      continue;
    }
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) in->peer_closed = true;
    break;
  }
  int completed = 0;
  if (!scan_inbox(in, &completed)) conn_of(transport)->strm_stat = XPRT_DIED;
  // A record's time runs from its first byte, however slowly the rest comes; bytes after a
  // record completed here begin the next one now.
  if (got_any && (!had_partial || completed > 0)) in->record_started = now_ms();
  if (got_any) {
    if (Link *link = link_of(transport)) link->last_input = now_ms();
  }
}

// The record stream's read callback: bytes of whole records only, never a wait.
int readtcp(void *handle, char *buffer, int length) {
  SVCXPRT *transport = static_cast<SVCXPRT *>(handle);
  Inbox *in = inbox_of(transport);
  if (in == nullptr) return -1;
  size_t available = in->deliverable - in->delivered;
  if (available == 0 || length <= 0) {
    // A decoder asked beyond the whole records: the stream's framing is lost.
    conn_of(transport)->strm_stat = XPRT_DIED;
    return -1;
  }
  size_t step = std::min(available, static_cast<size_t>(length));
  memcpy(buffer, in->bytes.data() + in->delivered, step);
  in->delivered += step;
  return static_cast<int>(step);
}

void arm_reaper(bool on);

// Sends what the socket takes now; false when the link is broken.
bool send_now(int sock, const char *buffer, size_t length, size_t *sent) {
  *sent = 0;
  while (*sent < length) {
    ssize_t n = send(sock, buffer + *sent, length - *sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    *sent += static_cast<size_t>(n);
  }
  return true;
}

// The record stream's write callback: never waits. What the socket does not take at once is
// queued on the link and sent as the socket drains (QORRPC_svc_sendready).
int writetcp(void *handle, char *buffer, int length) {
  SVCXPRT *transport = static_cast<SVCXPRT *>(handle);
  Link *link = link_of(transport);
  tcp_conn *conn = conn_of(transport);
  if (link == nullptr || conn->strm_stat == XPRT_DIED || length < 0) return -1;
  Outbox &out = link->out;
  size_t sent = 0;
  // Bytes must leave in order: with a queue, the new ones go behind it.
  if (out.pending() == 0 &&
      !send_now(transport->xp_sock, buffer, static_cast<size_t>(length), &sent)) {
    conn->strm_stat = XPRT_DIED;
    return -1;
  }
  size_t rest = static_cast<size_t>(length) - sent;
  if (rest > 0) {
    if (out.head > 0 && out.head >= out.pending()) {
      out.bytes.erase(out.bytes.begin(), out.bytes.begin() + static_cast<long>(out.head));
      out.head = 0;
    }
    out.bytes.insert(out.bytes.end(), buffer + sent, buffer + length);
    out.queued_total += rest;
    out.stamps.emplace_back(out.queued_total, now_ms());
    QORRPC__svc_want_write(transport->xp_sock, TRUE);
    arm_reaper(true);
  }
  return length;
}

// Sends queued output as far as the socket takes it; false when the link is broken.
bool drain_outbox(SVCXPRT *transport, Link *link) {
  Outbox &out = link->out;
  size_t sent = 0;
  bool alive = send_now(transport->xp_sock, out.bytes.data() + out.head, out.pending(), &sent);
  out.head += sent;
  out.sent_total += sent;
  while (!out.stamps.empty() && out.stamps.front().first <= out.sent_total) out.stamps.pop_front();
  if (out.pending() == 0) {
    out.bytes.clear();
    out.bytes.shrink_to_fit();
    out.head = 0;
    QORRPC__svc_want_write(transport->xp_sock, FALSE);
  }
  return alive;
}

// ---- The reaper: a timer among the served descriptors ----
// It ticks while some link holds part of a record or output its peer has not taken, and drops
// the links whose record is not whole, or whose oldest queued reply is not taken, within
// QORRPC__svc_wait_per_try seconds. With an idle time-out it also wakes when the quietest link
// is due, and closes the links silent that long that hold nothing. Being a registered
// descriptor, it works under any loop that serves the runtime's descriptors.

SVCXPRT *reaper = nullptr;
bool reaper_armed = false;     // ticking
int64_t reaper_due = 0;        // else: the one wake-up set for an idle check, 0 for none
constexpr long kReaperTickMs = 250;

int64_t idle_timeout_ms() { return static_cast<int64_t>(QORRPC__svc_idle_timeout) * 1000; }

bool link_is_kept(SVCXPRT *transport) { return keep_hook != nullptr && keep_hook(transport) != 0; }

// Nothing half received, no whole call waiting, no reply waiting to leave.
bool link_is_quiet(const Link &link) {
  return !has_partial_record(link.in) && link.in.records_ready == 0 && link.out.pending() == 0 &&
         !link.held;
}

bool make_reaper();
void set_reaper_timer(int64_t first_ms, int64_t period_ms);

// Wakes the reaper once at `due` for the idle check, unless it ticks or wakes earlier anyway.
void schedule_idle_check(int64_t due) {
  if (reaper_armed || (reaper_due != 0 && reaper_due <= due)) return;
  if (reaper == nullptr && !make_reaper()) return;
  set_reaper_timer(std::max<int64_t>(due - now_ms(), 1), 0);
  reaper_due = due;
}

bool_t reaper_recv(SVCXPRT *transport, struct rpc_msg *) {
  uint64_t ticks;
  while (read(transport->xp_sock, &ticks, sizeof ticks) < 0 && errno == EINTR) {
  }
  reaper_due = 0;
  int64_t now = now_ms();
  int64_t limit = record_timeout_ms();
  int64_t idle_limit = idle_timeout_ms();
  int64_t next_idle = 0;
  std::vector<SVCXPRT *> overdue;
  bool any_waiting = false;
  for (auto &entry : links()) {
    Link &link = *entry.second;
    // A held link is not read, so the rest of its record cannot come: the reply deadline
    // governs it until it is read again.
    bool partial = has_partial_record(link.in) && !link.held;
    bool queued = !link.out.stamps.empty();
    if (!partial && !queued) {
      if (idle_limit <= 0) continue;
      // A link with calls waiting (or held) is not silent: it is looked at again later.
      int64_t due = link_is_quiet(link) ? link.last_input + idle_limit : now + idle_limit;
      if (due <= now && !link_is_kept(entry.first)) {
        overdue.push_back(entry.first);
        continue;
      }
      // A kept link is looked at again a whole time-out later: it may hold nothing by then.
      if (due <= now) due = now + idle_limit;
      if (next_idle == 0 || due < next_idle) next_idle = due;
      continue;
    }
    if ((partial && now - link.in.record_started >= limit) ||
        (queued && now - link.out.stamps.front().second >= limit)) {
      overdue.push_back(entry.first);
    } else {
      any_waiting = true;
    }
  }
  for (SVCXPRT *t : overdue) SVC_DESTROY(t);
  if (!any_waiting) {
    arm_reaper(false);
    if (next_idle != 0) schedule_idle_check(next_idle);
  }
  return FALSE;
}
enum xprt_stat reaper_stat(SVCXPRT *) { return XPRT_IDLE; }
bool_t reaper_getargs(SVCXPRT *, xdrproc_t, void *) { return FALSE; }
bool_t reaper_reply(SVCXPRT *, struct rpc_msg *) { return FALSE; }
bool_t reaper_freeargs(SVCXPRT *, xdrproc_t, void *) { return FALSE; }
void reaper_destroy(SVCXPRT *transport) {
  QORRPC_xprt_unregister(transport);
  close(transport->xp_sock);
  free(transport);
  reaper = nullptr;
  reaper_armed = false;
  reaper_due = 0;
}
const struct xp_ops reaper_op = {reaper_recv,  reaper_stat,     reaper_getargs,
                                 reaper_reply, reaper_freeargs, reaper_destroy};

bool make_reaper() {
  int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) return false;
  reaper = static_cast<SVCXPRT *>(calloc(1, sizeof(SVCXPRT)));
  if (reaper == nullptr) {
    close(fd);
    return false;
  }
  reaper->xp_sock = fd;
  reaper->xp_ops = &reaper_op;
  if (!QORRPC_xprt_register(reaper)) {
    close(fd);
    free(reaper);
    reaper = nullptr;
    return false;
  }
  return true;
}

// First expiry after first_ms (0: stopped), then every period_ms (0: once).
void set_reaper_timer(int64_t first_ms, int64_t period_ms) {
  struct itimerspec period;
  memset(&period, 0, sizeof period);
  period.it_value.tv_sec = static_cast<time_t>(first_ms / 1000);
  period.it_value.tv_nsec = static_cast<long>(first_ms % 1000) * 1000000;
  period.it_interval.tv_sec = static_cast<time_t>(period_ms / 1000);
  period.it_interval.tv_nsec = static_cast<long>(period_ms % 1000) * 1000000;
  timerfd_settime(reaper->xp_sock, 0, &period, nullptr);
}

void arm_reaper(bool on) {
  if (on == reaper_armed) return;
  if (reaper == nullptr) {
    if (!on) return;
    if (!make_reaper()) return;
  }
  set_reaper_timer(on ? kReaperTickMs : 0, on ? kReaperTickMs : 0);
  reaper_armed = on;
  reaper_due = 0;
}

// ---- Turns: a link with many calls queued yields after a few, so others wait for no batch ----
// A link that used up its turn with whole calls still waiting is noted here and served again
// when an event descriptor among the served ones fires, after the links ready meanwhile.

constexpr int kCallsPerTurn = 32;
SVCXPRT *turns = nullptr;
std::vector<SVCXPRT *> *waiting_turn = nullptr;

bool_t turns_recv(SVCXPRT *transport, struct rpc_msg *) {
  uint64_t count;
  while (read(transport->xp_sock, &count, sizeof count) < 0 && errno == EINTR) {
  }
  std::vector<SVCXPRT *> due;
  due.swap(*waiting_turn);
  for (SVCXPRT *t : due) {
    // Links dropped or held meanwhile are skipped; the hold's release serves them.
    Link *link = link_of(t);
    if (link == nullptr || link->held || link->in.records_ready == 0) continue;
    QORRPC_svc_getreq(t->xp_sock);
  }
  return FALSE;
}
enum xprt_stat turns_stat(SVCXPRT *) { return XPRT_IDLE; }
bool_t turns_getargs(SVCXPRT *, xdrproc_t, void *) { return FALSE; }
bool_t turns_reply(SVCXPRT *, struct rpc_msg *) { return FALSE; }
bool_t turns_freeargs(SVCXPRT *, xdrproc_t, void *) { return FALSE; }
void turns_destroy(SVCXPRT *transport) {
  QORRPC_xprt_unregister(transport);
  close(transport->xp_sock);
  free(transport);
  turns = nullptr;
}
const struct xp_ops turns_op = {turns_recv,  turns_stat,     turns_getargs,
                                turns_reply, turns_freeargs, turns_destroy};

// Notes a link for another turn; false when that cannot be arranged (it is then served on).
bool yield_turn(SVCXPRT *transport) {
  if (turns == nullptr) {
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return false;
    turns = static_cast<SVCXPRT *>(calloc(1, sizeof(SVCXPRT)));
    if (turns == nullptr) {
      close(fd);
      return false;
    }
    turns->xp_sock = fd;
    turns->xp_ops = &turns_op;
    if (!QORRPC_xprt_register(turns)) {
      close(fd);
      free(turns);
      turns = nullptr;
      return false;
    }
  }
  if (waiting_turn == nullptr) waiting_turn = new std::vector<SVCXPRT *>;
  uint64_t one = 1;
  if (write(turns->xp_sock, &one, sizeof one) != sizeof one) return false;
  waiting_turn->push_back(transport);
  return true;
}

// ---- Fair turns: one call at a time, short calls first, long ones in fair shares ----
// Under QORRPC_svc_wait a link's whole calls are not served as they are read: the link joins a
// queue, and the loop serves one call at a time, looking for new input between calls. Links that
// have settled into calls much shorter than the call the server is usually busy with (an
// application's small queries beside links that stream large blocks) wait in a queue of their
// own that goes first, for up to half of the server's time while long calls wait; such a call
// waits for little more than the call in progress, however many links keep the server busy.
// Within each queue the order is start-time fair queuing over the time the calls took: a link's
// next call starts (in the queue's virtual time) where its last one finished, or at the virtual
// time of the call last begun if the link was idle meanwhile; links that all keep the server busy
// take equal shares of it.

bool turns_scheduled = false;
bool in_scheduled_turn = false;
// The virtual time of each queue: [0] long calls, [1] short ones.
uint64_t virtual_now[2] = {0, 0};
uint64_t arrivals = 0;
// Smallest cost charged for a call, so that calls that take no measurable time still count.
constexpr uint64_t kMinCallCostNs = 1000;
// A link is short-calling once it has made a few calls and they average at most this part of the
// server's usual call. After those first calls, one call counts for at most a few times the
// link's usual: a single long call (a query that had to wait, a moment the process was not
// running) does not move an application among the long ones.
constexpr uint64_t kShortCallDivisor = 8;
constexpr unsigned long kSettledAfterCalls = 8;
constexpr uint64_t kOutlierFactor = 4;
// The call the server is usually busy with (ns): call times averaged with their own time as
// the weight, so that a stream of cheap calls does not make the long ones look usual.
uint64_t usual_call_cost = 0;
double busy_square_sum = 0;
double busy_sum = 0;
// Time lately given to each queue, decaying, so that the short queue takes at most half.
uint64_t recent_short_ns = 0;
uint64_t recent_long_ns = 0;

using TurnQueue = std::map<std::tuple<uint64_t, uint64_t, uint64_t>, SVCXPRT *>;
TurnQueue &turn_queue(bool short_calls) {
  static auto *queues = new TurnQueue[2];
  return queues[short_calls ? 1 : 0];
}

void enqueue_turn(SVCXPRT *transport, Link *link) {
  if (link->queued) return;
  // A short-calling link stays so until its calls are twice as long as it took to become one.
  uint64_t divisor = link->short_calls ? kShortCallDivisor / 2 : kShortCallDivisor;
  link->short_calls =
      link->calls > kSettledAfterCalls && link->usual_cost * divisor <= usual_call_cost;
  // A link's debt is bounded: one long call (a big query, a moment the process was not
  // running) puts it at most one usual call behind the others, not for the whole of it.
  uint64_t now = virtual_now[link->short_calls ? 1 : 0];
  link->start = std::min(std::max(link->finish, now), now + usual_call_cost);
  // Among calls that start together, the link of shorter calls goes first.
  link->turn_key = std::make_tuple(link->start, link->usual_cost, ++arrivals);
  turn_queue(link->short_calls)[link->turn_key] = transport;
  link->queued = true;
}

void dequeue_turn(Link *link) {
  if (!link->queued) return;
  turn_queue(link->short_calls).erase(link->turn_key);
  link->queued = false;
}

// The link whose turn is next, or NULL.
SVCXPRT *first_turn() {
  TurnQueue &short_queue = turn_queue(true), &long_queue = turn_queue(false);
  if (short_queue.empty() && long_queue.empty()) return nullptr;
  bool short_turn =
      long_queue.empty() || (!short_queue.empty() && recent_short_ns <= recent_long_ns);
  return (short_turn ? short_queue : long_queue).begin()->second;
}

SVCXPRT *make_fd_transport(int descriptor, u_int send_size, u_int receive_size) {
  SVCXPRT *transport = static_cast<SVCXPRT *>(calloc(1, sizeof(SVCXPRT)));
  tcp_conn *conn = static_cast<tcp_conn *>(calloc(1, sizeof(tcp_conn)));
  Link *link = new (std::nothrow) Link;
  if (transport == nullptr || conn == nullptr || link == nullptr) {
    free(transport);
    free(conn);
    delete link;
    return nullptr;
  }
  conn->strm_stat = XPRT_IDLE;
  QORRPC_xdrrec_create(&conn->xdrs, send_size, receive_size, transport, readtcp, writetcp);
  if (conn->xdrs.x_private == nullptr) {
    free(transport);
    free(conn);
    delete link;
    return nullptr;
  }
  transport->xp_sock = descriptor;
  transport->xp_port = 0;
  transport->xp_ops = &svctcp_op;
  transport->xp_p1 = conn;
  transport->xp_verf.oa_base = conn->verf_body;
  transport->xp_addrlen = 0;
  if (!QORRPC_xprt_register(transport)) {
    XDR_DESTROY(&conn->xdrs);
    free(conn);
    free(transport);
    delete link;
    return nullptr;
  }
  link->id = ++last_link_id;
  link->last_input = now_ms();
  links()[transport] = link;
  if (QORRPC__svc_idle_timeout > 0) schedule_idle_check(link->last_input + idle_timeout_ms());
  // Neither reads nor writes ever wait on the peer.
  int flags = fcntl(descriptor, F_GETFL, 0);
  if (flags >= 0) fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
  // Several fragments of one record must not wait for each other's acknowledgement.
  int on = 1;
  setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return transport;
}

// A descriptor held back for the moment the process has no other: with it a connection can still
// be taken off the queue (and closed), so a listening socket never stays ready for ever. Taken
// once a server has a few links, so that a server with fewer holds no more than its own.
int spare_descriptor = -1;
constexpr int kSpareAfterDescriptor = 16;

void keep_spare_descriptor() {
  if (spare_descriptor < 0) spare_descriptor = open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// Closes the connection silent longest to make room for a new one: one that holds nothing
// before one that does, a quiet one before one with a call under way. False when there is none.
bool evict_quietest_link() {
  SVCXPRT *best = nullptr;
  int best_rank = 3;
  int64_t best_input = 0;
  for (auto &entry : links()) {
    const Link &link = *entry.second;
    int rank = !link_is_quiet(link) ? 2 : link_is_kept(entry.first) ? 1 : 0;
    if (best == nullptr || rank < best_rank ||
        (rank == best_rank && link.last_input < best_input)) {
      best = entry.first;
      best_rank = rank;
      best_input = link.last_input;
    }
  }
  if (best == nullptr) return false;
  SVC_DESTROY(best);
  return true;
}

int accept_once(int listener, struct sockaddr_in *peer, socklen_t *length) {
  int sock;
  do {
    *length = sizeof *peer;
    sock = accept(listener, reinterpret_cast<struct sockaddr *>(peer), length);
  } while (sock < 0 && errno == EINTR);
  return sock;
}

bool_t rendezvous_recv(SVCXPRT *transport, struct rpc_msg *) {
  Rendezvous *r = static_cast<Rendezvous *>(transport->xp_p1);
  struct sockaddr_in peer;
  socklen_t length;
  int sock = accept_once(transport->xp_sock, &peer, &length);
  if (sock < 0 && (errno == EMFILE || errno == ENFILE)) {
    if (evict_quietest_link()) {
      sock = accept_once(transport->xp_sock, &peer, &length);
    } else if (spare_descriptor >= 0) {
      // No link to give up: the newcomer is let in and out, not left in the queue.
      close(spare_descriptor);
      spare_descriptor = -1;
      int refused = accept_once(transport->xp_sock, &peer, &length);
      if (refused >= 0) close(refused);
      keep_spare_descriptor();
      return FALSE;
    }
  }
  if (sock < 0) return FALSE;
  if (sock >= kSpareAfterDescriptor) keep_spare_descriptor();
  SVCXPRT *connection = make_fd_transport(sock, r->send_size, r->receive_size);
  if (connection == nullptr) {
    close(sock);
    return FALSE;
  }
  connection->xp_raddr = peer;
  connection->xp_addrlen = static_cast<int>(length);
  return FALSE;
}

void svctcp_destroy(SVCXPRT *transport) {
  if (transport->xp_ops == &svctcp_op) {
    if (close_hook != nullptr) close_hook(transport);
    if (layer_close_hook != nullptr) layer_close_hook(transport);
  }
  QORRPC_xprt_unregister(transport);
  close(transport->xp_sock);
  if (transport->xp_ops == &svctcp_op) {
    auto it = links().find(transport);
    if (it != links().end()) {
      dequeue_turn(it->second);
      delete it->second;
      links().erase(it);
    }
    tcp_conn *conn = conn_of(transport);
    XDR_DESTROY(&conn->xdrs);
    free(conn);
  } else {
    free(transport->xp_p1);
  }
  free(transport);
}

bool_t svctcp_recv(SVCXPRT *transport, struct rpc_msg *msg) {
  tcp_conn *conn = conn_of(transport);
  Inbox *in = inbox_of(transport);
  if (in == nullptr) return FALSE;
  if (in->records_ready == 0) pull_socket(transport, in);
  if (has_partial_record(*in)) arm_reaper(true);
  if (conn->strm_stat == XPRT_DIED || in->records_ready == 0) return FALSE;
  --in->records_ready;
  XDR *xdrs = &conn->xdrs;
  xdrs->x_op = XDR_DECODE;
  if (!QORRPC_xdrrec_skiprecord(xdrs)) return FALSE;
  if (QORRPC_xdr_callmsg(xdrs, msg)) {
    conn->x_id = msg->rm_xid;
    if (Link *link = link_of(transport)) ++link->calls;
    ++calls_received;
    return TRUE;
  }
  return FALSE;
}

// Stops reading a link until its peer takes the queued output (QORRPC_svc_sendready resumes it).
void hold(SVCXPRT *transport, Link *link) {
  link->held = true;
  link->served_in_turn = 0;
  QORRPC__svc_want_read(transport->xp_sock, FALSE);
}

// Died once the framing broke, or the peer is gone with nothing left to answer or send; idle
// (and held) while more output waits than the bound allows, or while a departed peer's replies
// still leave; more requests while whole records wait; else idle until the socket brings more.
enum xprt_stat link_stat(SVCXPRT *transport);

enum xprt_stat svctcp_stat(SVCXPRT *transport) {
  enum xprt_stat status = link_stat(transport);
  // Replies kept back for calls behind them leave before the link waits, yields or goes.
  if (status != XPRT_MOREREQS && status != XPRT_DIED) {
    if (Link *link = link_of(transport)) link->replies_kept = 0;
    if (!QORRPC_xdrrec_flush(&conn_of(transport)->xdrs)) return XPRT_DIED;
  }
  return status;
}

enum xprt_stat link_stat(SVCXPRT *transport) {
  tcp_conn *conn = conn_of(transport);
  Link *link = link_of(transport);
  if (link == nullptr || conn->strm_stat == XPRT_DIED ||
      QORRPC_xdrrec_input_broken(&conn->xdrs)) {
    return XPRT_DIED;
  }
  Inbox &in = link->in;
  size_t pending = link->out.pending();
  if (pending > QORRPC__svc_output_limit ||
      (in.peer_closed && in.records_ready == 0 && pending > 0)) {
    hold(transport, link);
    return XPRT_IDLE;
  }
  if (in.records_ready > 0) {
    if (in_scheduled_turn) return XPRT_MOREREQS;
    if (++link->served_in_turn < kCallsPerTurn || !yield_turn(transport)) return XPRT_MOREREQS;
    link->served_in_turn = 0;
    return XPRT_IDLE;
  }
  link->served_in_turn = 0;
  if (in.peer_closed) return XPRT_DIED;
  return XPRT_IDLE;
}

bool_t svctcp_getargs(SVCXPRT *transport, xdrproc_t proc, void *args) {
  XDR *xdrs = &conn_of(transport)->xdrs;
  xdrs->x_op = XDR_DECODE;
  return proc(xdrs, args);
}

bool_t svctcp_freeargs(SVCXPRT *transport, xdrproc_t proc, void *args) {
  XDR *xdrs = &conn_of(transport)->xdrs;
  xdrs->x_op = XDR_FREE;
  return proc(xdrs, args);
}

bool_t svctcp_reply(SVCXPRT *transport, struct rpc_msg *msg) {
  tcp_conn *conn = conn_of(transport);
  XDR *xdrs = &conn->xdrs;
  xdrs->x_op = XDR_ENCODE;
  msg->rm_xid = conn->x_id;
  bool_t encoded = QORRPC_xdr_replymsg(xdrs, msg);
  // Calls that came together are answered together: while whole calls wait behind this one, its
  // reply stays in the buffer (svctcp_stat sends them once the link goes back to waiting), so a
  // client that sends several calls at once is woken once, not once per reply.
  Link *link = link_of(transport);
  bool later = link != nullptr && link->in.records_ready > 0 &&
               link->replies_kept + 1 < kRepliesTogether && link->out.pending() == 0;
  bool_t sent = QORRPC_xdrrec_endofrecord(xdrs, later ? FALSE : TRUE);
  if (link != nullptr) link->replies_kept = later ? link->replies_kept + 1 : 0;
  return encoded && sent;
}

}  // namespace

extern "C" {

void QORRPC_svctcp_set_close_hook(void (*hook)(SVCXPRT *transport)) { close_hook = hook; }
void QORRPC_svctcp_set_layer_close_hook(void (*hook)(SVCXPRT *transport)) {
  layer_close_hook = hook;
}
void QORRPC_svctcp_set_keep_hook(int (*hook)(SVCXPRT *transport)) { keep_hook = hook; }

void QORRPC__svctcp_writable(SVCXPRT *transport) {
  Link *link = link_of(transport);
  if (link == nullptr || link->out.pending() == 0) return;
  if (!drain_outbox(transport, link)) {
    SVC_DESTROY(transport);
    return;
  }
  if (!link->held || link->out.pending() > QORRPC__svc_output_limit) return;
  Inbox &in = link->in;
  if (in.peer_closed && in.records_ready == 0) {
    // Everything the departed peer asked for has left.
    if (link->out.pending() == 0) SVC_DESTROY(transport);
    return;
  }
  link->held = false;
  QORRPC__svc_want_read(transport->xp_sock, TRUE);
  if (has_partial_record(in)) {
    in.record_started = now_ms();
    arm_reaper(true);
  }
  // Records read before the hold are answered now: the socket may bring nothing more to
  // wake the loop for them.
  if (in.records_ready > 0) QORRPC_svc_getreq(transport->xp_sock);
}

void QORRPC__svctcp_schedule_turns(void) { turns_scheduled = true; }

int QORRPC__svctcp_take_input(SVCXPRT *transport) {
  if (!turns_scheduled || transport->xp_ops != &svctcp_op) return 0;
  Link *link = link_of(transport);
  if (link == nullptr || link->held) return 0;
  // A queued link's socket is read again once its calls are served.
  if (link->queued) return 1;
  Inbox &in = link->in;
  if (in.records_ready == 0) pull_socket(transport, &in);
  if (has_partial_record(in)) arm_reaper(true);
  if (conn_of(transport)->strm_stat == XPRT_DIED || in.records_ready == 0) return 0;
  enqueue_turn(transport, link);
  return 1;
}

SVCXPRT *QORRPC__svctcp_next_turn(void) {
  SVCXPRT *transport = first_turn();
  if (transport == nullptr) return nullptr;
  Link *link = link_of(transport);
  uint64_t &now = virtual_now[link->short_calls ? 1 : 0];
  now = std::max(now, link->start);
  dequeue_turn(link);
  return transport;
}

int QORRPC__svctcp_turn_waiting(void) {
  return turn_queue(true).empty() && turn_queue(false).empty() ? 0 : 1;
}

void QORRPC__svctcp_end_turn(SVCXPRT *transport, uint64_t cost_ns) {
  Link *link = link_of(transport);
  if (link == nullptr) return;
  uint64_t cost = std::max(cost_ns, kMinCallCostNs);
  link->finish = link->start + cost;
  if (link->usual_cost == 0) {
    link->usual_cost = cost;
  } else {
    uint64_t sample = link->calls > kSettledAfterCalls
                          ? std::min(cost, kOutlierFactor * link->usual_cost)
                          : cost;
    link->usual_cost = (3 * link->usual_cost + sample) / 4;
  }
  double weight = static_cast<double>(cost);
  busy_square_sum = busy_square_sum * (63.0 / 64) + weight * weight;
  busy_sum = busy_sum * (63.0 / 64) + weight;
  usual_call_cost = static_cast<uint64_t>(busy_square_sum / busy_sum);
  (link->short_calls ? recent_short_ns : recent_long_ns) += cost;
  recent_short_ns -= recent_short_ns / 64;
  recent_long_ns -= recent_long_ns / 64;
  in_scheduled_turn = true;
  enum xprt_stat status = svctcp_stat(transport);
  in_scheduled_turn = false;
  if (status == XPRT_DIED) {
    SVC_DESTROY(transport);
    return;
  }
  if (status == XPRT_MOREREQS) {
    enqueue_turn(transport, link);
    // Replies kept for the calls behind them leave now unless those calls come next.
    if (link->replies_kept > 0 && first_turn() != transport) {
      link->replies_kept = 0;
      if (!QORRPC_xdrrec_flush(&conn_of(transport)->xdrs)) SVC_DESTROY(transport);
    }
    return;
  }
  if (!link->held) QORRPC__svc_want_read(transport->xp_sock, TRUE);
}

void QORRPC_svc_sendready(fd_set *writable) {
  std::vector<SVCXPRT *> ready;
  for (auto &entry : links()) {
    int sock = entry.first->xp_sock;
    if (sock < FD_SETSIZE && FD_ISSET(sock, writable) && entry.second->out.pending() > 0) {
      ready.push_back(entry.first);
    }
  }
  // Serving one link may have dropped another of the list.
  for (SVCXPRT *transport : ready) QORRPC__svctcp_writable(transport);
}

int QORRPC_svctcp_busy_link_count(void) {
  int busy = 0;
  for (auto &entry : links()) {
    if (!link_is_quiet(*entry.second) || link_is_kept(entry.first)) ++busy;
  }
  return busy;
}

unsigned long QORRPC_svctcp_calls_received(void) { return calls_received; }

unsigned long QORRPC_svctcp_link_id(SVCXPRT *transport) {
  Link *link = link_of(transport);
  return link != nullptr ? link->id : 0;
}

unsigned long QORRPC_svctcp_link_calls(SVCXPRT *transport) {
  Link *link = link_of(transport);
  return link != nullptr ? link->calls : 0;
}

void QORRPC_svctcp_for_each_link(void (*visit)(SVCXPRT *transport, void *context),
                                 void *context) {
  std::vector<std::pair<unsigned long, SVCXPRT *>> order;
  order.reserve(links().size());
  for (auto &entry : links()) order.emplace_back(entry.second->id, entry.first);
  std::sort(order.begin(), order.end());
  for (auto &entry : order) {
    // A visit may close links further on.
    if (link_of(entry.second) != nullptr) visit(entry.second, context);
  }
}

int QORRPC_svctcp_link_count(void) { return static_cast<int>(links().size()); }

struct tcp_conn *QORRPC_svctcp_conn(SVCXPRT *transport) {
  if (transport == nullptr || transport->xp_ops != &svctcp_op) return nullptr;
  return conn_of(transport);
}

SVCXPRT *QORRPC_svctcp_create(int sock, u_int send_size, u_int receive_size) {
  bool made_socket = false;
  if (sock == -1) {
    sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (sock < 0) return nullptr;
    made_socket = true;
    struct sockaddr_in any;
    memset(&any, 0, sizeof any);
    any.sin_family = AF_INET;
    if (QORRPC_bindresvport(sock, nullptr) != 0) {
      bind(sock, reinterpret_cast<struct sockaddr *>(&any), sizeof any);
    }
  }
  struct sockaddr_in self;
  socklen_t length = sizeof self;
  if (getsockname(sock, reinterpret_cast<struct sockaddr *>(&self), &length) != 0 ||
      listen(sock, SOMAXCONN) != 0) {
    if (made_socket) close(sock);
    return nullptr;
  }
  SVCXPRT *transport = static_cast<SVCXPRT *>(calloc(1, sizeof(SVCXPRT)));
  Rendezvous *r = static_cast<Rendezvous *>(calloc(1, sizeof(Rendezvous)));
  if (transport == nullptr || r == nullptr) {
    free(transport);
    free(r);
    if (made_socket) close(sock);
    return nullptr;
  }
  r->send_size = send_size;
  r->receive_size = receive_size;
  transport->xp_sock = sock;
  transport->xp_port = ntohs(self.sin_port);
  transport->xp_ops = &svctcp_rendezvous_op;
  transport->xp_p1 = r;
  if (!QORRPC_xprt_register(transport)) {
    free(r);
    free(transport);
    if (made_socket) close(sock);
    return nullptr;
  }
  return transport;
}

SVCXPRT *QORRPC_svcfd_create(int descriptor, u_int send_size, u_int receive_size) {
  return make_fd_transport(descriptor, send_size, receive_size);
}

}  // extern "C"
