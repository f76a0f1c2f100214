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
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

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

// Open descriptors kept for the log, the settings, pages' files and the broker's socket beside
// the connections.
constexpr int kSpareDescriptors = 64;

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
  long max_connections = GetLong(cfg, section, "MaxConnections", 1024);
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
  if (max_connections < 1 || max_connections > 1000000) {
    logit(LEVEL_ERROR, LOG_HERE, "invalid MaxConnections %ld", max_connections);
    return nullptr;
  }
  // Every connection holds a descriptor: raise the soft limit to fit, or fit the bound to it.
  rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    rlim_t wanted = static_cast<rlim_t>(max_connections) + kSpareDescriptors;
    if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < wanted) {
      rlimit raised = files;
      raised.rlim_cur = files.rlim_max == RLIM_INFINITY || files.rlim_max >= wanted ? wanted
                                                                                 : files.rlim_max;
      if (setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
      if (files.rlim_cur < wanted) {
        long fit = static_cast<long>(files.rlim_cur) - kSpareDescriptors;
        max_connections = fit < 1 ? 1 : fit;
        logit(LEVEL_WARNING, LOG_HERE, "MaxConnections lowered to %ld by the open-file limit",
              max_connections);
      }
    }
  }
  s->max_connections = static_cast<int>(max_connections);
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
  // Bursts of connections wait in the kernel's queue, not in refused SYNs.
  if (vsa_bind_socket(&sd, &address, SOMAXCONN) != 0) {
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
  // The loop waits in ppoll; accept itself must never block on a vanished client.
  fcntl(sd, F_SETFL, fcntl(sd, F_GETFL) | O_NONBLOCK);
  fcntl(sd, F_SETFD, FD_CLOEXEC);
  s->sd = sd;
  s->port = bound;
  vsa_vsaddr_to_netaddr(&address, &s->addr);
  logit(LEVEL_INFO, LOG_HERE, "started http%s://%s:%d", s->secure ? "s" : "", s->hostname,
        static_cast<int>(bound));
  return s;
}

}  // extern "C"

// ---- Connections ----

namespace {

long long NowMillis() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// After its answer a client may still be sending (the rest of a refused request); reading a
// bounded amount for a short while lets it see the answer instead of a reset.
constexpr long long kLingerMillis = 2000;
constexpr long kLingerBytes = 262144;
// Bytes taken from one connection per turn of the loop, so that one fast sender cannot starve
// the others.
constexpr size_t kReadPerTurn = 65536;
// Connections accepted per turn of the loop.
constexpr int kAcceptsPerTurn = 64;
// How long accepting pauses when the process is out of descriptors and nothing can make room.
constexpr long long kAcceptPauseMillis = 100;

// How long whole requests are served one after another before the loop looks at the sockets
// again; the first always runs.
constexpr long long kServeMillis = 5;

// kReady: whole, waiting its turn to be served (requests are served in the order they came whole).
enum class Phase { kHead, kBody, kReady, kAnswer, kLinger, kDone };

// One client: its bytes until they hold a whole request, then its queued answer, then a short
// wait for it to close. Nothing here blocks: the loop calls in when the socket is ready or a
// deadline has passed.
struct Connection {
  int sd = -1;
  char peer[INET_ADDRSTRLEN] = "";
  Phase phase = Phase::kHead;
  std::string input;
  bool is_input_ended = false;
  size_t head_end = 0;
  long body_length = 0;
  long long accepted_at = 0;
  long long deadline = 0;  // 0: none
  pool *stream_pool = nullptr;
  bstream *stream = nullptr;
  http_request *r = nullptr;
  const char *status_line = nullptr;  // of the answer, for the access line
  const char *logged_request = "";    // the request as the access line shows it
  long lingered = 0;
};

// The first line of what a client sent, fit for the log: query values masked, control bytes
// written as \xNN, at most 200 bytes.
std::string LoggableLine(const std::string &input) {
  std::string line = input.substr(0, input.find('\n'));
  while (!line.empty() && line.back() == '\r') line.pop_back();
  bool is_cut = line.size() > 200;
  if (is_cut) line.resize(200);
  // masked_request_line reads a C string: mask what precedes a NUL, then show the rest as it is.
  std::string out;
  size_t nul = line.find('\0');
  pool *p = make_sub_pool(permanent_pool);
  std::string masked = masked_request_line(p, line.substr(0, nul).c_str());
  destroy_pool(p);
  if (nul != std::string::npos) masked += line.substr(nul);
  for (unsigned char c : masked) {
    if (c < 0x20 || c == 0x7f) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (is_cut) out += "...";
  return out;
}

class Loop {
 public:
  // listening: accept on the server's socket; otherwise serve only the connections added.
  Loop(http_server *server, bool listening) : server_(server), listening_(listening) {}
  ~Loop() {
    for (auto &c : connections_) {
      if (c->phase == Phase::kAnswer) {
        Abort(*c, "server stopping");
      } else {
        Stop(*c);
      }
    }
  }
  Loop(const Loop &) = delete;
  Loop &operator=(const Loop &) = delete;

  void Add(const sockaddr_in &peer, int sd, long long now) {
    auto c = std::make_unique<Connection>();
    c->sd = sd;
    inet_ntop(AF_INET, &peer.sin_addr, c->peer, sizeof c->peer);
    c->accepted_at = now;
    c->deadline = Deadline(now);
    connections_.push_back(std::move(c));
    ++open_count_;
  }

  // Serves until a stop request (listening) or until the last connection ends; 0, or -1 when
  // accept or the wait fails.
  int Run(const sigset_t *wait_mask) {
    std::vector<pollfd> fds;
    while (!shutdown_req) {
      if (listening_) {
        agent_handle_signals();
        if (shutdown_req) break;
      } else if (connections_.empty()) {
        break;
      }
      long long now = NowMillis();
      fds.clear();
      bool is_accepting = listening_ && now >= accept_paused_until_ &&
                          (open_count_ < server_->max_connections || HasEvictable());
      fds.push_back({is_accepting ? server_->sd : -1, POLLIN, 0});
      long long next = is_accepting || !listening_ ? 0 : accept_paused_until_;
      for (auto &c : connections_) {
        short events = c->phase == Phase::kAnswer ? POLLOUT
                       : c->phase == Phase::kReady ? 0
                                                    : POLLIN;
        fds.push_back({c->sd, events, 0});
        if (c->deadline != 0 && (next == 0 || c->deadline < next)) next = c->deadline;
      }
      int wait = next == 0 ? -1 : static_cast<int>(next > now ? next - now : 0);
      if (!ready_.empty()) wait = 0;
      int n = 0;
      if (needs_interp_ && ready_.empty()) {
        // The next page's interpreter is made while nothing else is waiting to be done.
        n = Wait(fds, 0, wait_mask);
        if (n == 0) {
          prepare_next_interp();
          needs_interp_ = false;
          now = NowMillis();
          wait = next == 0 ? -1 : static_cast<int>(next > now ? next - now : 0);
          n = Wait(fds, wait, wait_mask);
        }
      } else {
        n = Wait(fds, wait, wait_mask);
      }
      if (n < 0) {
        if (errno == EINTR) continue;
        logit(LEVEL_ERROR, LOG_HERE, "poll failed (%m)");
        return -1;
      }
      size_t polled = fds.size() - 1;
      for (size_t i = 0; i < polled; ++i) {
        if (fds[i + 1].revents != 0) OnReady(*connections_[i]);
      }
      if (fds[0].revents & POLLIN) {
        if (Accept() != 0) return -1;
      }
      now = NowMillis();
      for (auto &c : connections_) {
        if (c->phase != Phase::kDone && c->deadline != 0 && now >= c->deadline) Expire(*c);
      }
      // Requests are served in the order they came whole, for a few milliseconds per turn, so
      // that a queue of pages cannot keep new connections waiting in the listen queue.
      long long serve_until = NowMillis() + kServeMillis;
      while (!ready_.empty()) {
        Connection *c = ready_.front();
        ready_.pop_front();
        if (c->phase == Phase::kReady) Serve(*c);
        if (NowMillis() >= serve_until) break;
      }
      for (size_t i = 0; i < connections_.size();) {
        if (connections_[i]->phase == Phase::kDone) {
          connections_[i] = std::move(connections_.back());
          connections_.pop_back();
        } else {
          ++i;
        }
      }
    }
    return 0;
  }

 private:
  long long Deadline(long long now) const {
    return server_->timeout > 0 ? now + server_->timeout * 1000LL : 0;
  }

  int Wait(std::vector<pollfd> &fds, int millis, const sigset_t *wait_mask) {
    for (pollfd &f : fds) f.revents = 0;
    timespec ts{millis / 1000, (millis % 1000) * 1000000L};
    return ppoll(fds.data(), fds.size(), millis < 0 ? nullptr : &ts, wait_mask);
  }

  // ---- Accepting ----

  int Accept() {
    for (int i = 0; i < kAcceptsPerTurn; ++i) {
      if (open_count_ >= server_->max_connections && !HasEvictable()) return 0;
      sockaddr_in peer;
      socklen_t len = sizeof peer;
      int sd = accept4(server_->sd, reinterpret_cast<sockaddr *>(&peer), &len,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (sd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          logit(LEVEL_WARNING, LOG_HERE, "accept failed (%m)");
          if (!Evict()) {
            accept_paused_until_ = NowMillis() + kAcceptPauseMillis;
            return 0;
          }
          continue;
        }
        logit(LEVEL_ERROR, LOG_HERE, "accept failed (%m)");
        return -1;
      }
      if (len < sizeof(sockaddr_in) || peer.sin_family != AF_INET) {
        close(sd);
        continue;
      }
      // Over the bound the oldest connection without a request goes, never the new one.
      if (open_count_ >= server_->max_connections) Evict();
      Add(peer, sd, NowMillis());
    }
    return 0;
  }

  bool IsEvictable(const Connection &c) const {
    return c.phase == Phase::kHead || c.phase == Phase::kLinger;
  }

  bool HasEvictable() const {
    for (const auto &c : connections_) {
      if (IsEvictable(*c)) return true;
    }
    return false;
  }

  // Closes the connection that has waited longest without a whole request (one that is only
  // being let go counts first), so that a flood of idle connections cannot keep new ones out.
  bool Evict() {
    Connection *oldest = nullptr;
    for (auto &c : connections_) {
      if (!IsEvictable(*c)) continue;
      if (oldest == nullptr || (c->phase == Phase::kLinger && oldest->phase != Phase::kLinger) ||
          (c->phase == oldest->phase && c->accepted_at < oldest->accepted_at)) {
        oldest = c.get();
      }
    }
    if (oldest == nullptr) return false;
    if (oldest->phase == Phase::kHead) {
      logit(LEVEL_DEBUG, LOG_HERE, "connection from %s closed to make room", oldest->peer);
    }
    Stop(*oldest);
    return true;
  }

  // ---- One connection ----

  void OnReady(Connection &c) {
    switch (c.phase) {
      case Phase::kHead:
      case Phase::kBody:
        Receive(c);
        break;
      case Phase::kAnswer:
        Drain(c);
        break;
      case Phase::kLinger:
        Linger(c);
        break;
      case Phase::kReady:
      case Phase::kDone:
        break;
    }
  }

  void Receive(Connection &c) {
    char buf[16384];
    size_t taken = 0;
    while (taken < kReadPerTurn) {
      size_t want = sizeof buf;
      if (c.phase == Phase::kBody) {
        size_t needed = c.head_end + static_cast<size_t>(c.body_length) - c.input.size();
        if (needed == 0) break;
        if (needed < want) want = needed;
      }
      ssize_t n = recv(c.sd, buf, want, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) {
        c.is_input_ended = true;
        break;
      }
      c.input.append(buf, static_cast<size_t>(n));
      taken += static_cast<size_t>(n);
      if (c.phase == Phase::kHead) {
        Examine(c);
        if (c.phase != Phase::kHead && c.phase != Phase::kBody) return;
      }
    }
    if (c.phase == Phase::kHead) {
      Examine(c);
    } else if (c.phase == Phase::kBody) {
      if (c.is_input_ended || c.input.size() >= c.head_end + static_cast<size_t>(c.body_length)) {
        Enqueue(c);
      }
    }
  }

  // Acts on the bytes so far: a whole request runs, a malformed one is refused, an unfinished
  // one waits, unless the client has stopped sending.
  void Examine(Connection &c) {
    const char *cause = nullptr;
    switch (scan_request_head(c.input.data(), c.input.size(), &c.head_end, &cause)) {
      case RQ_WHOLE:
        Start(c);
        return;
      case RQ_EMPTY:
        Stop(c);
        return;
      case RQ_TOO_LONG:
        Refuse(c, 414, "request line over 8190 bytes");
        return;
      case RQ_BAD:
        Refuse(c, 400, cause);
        return;
      case RQ_MORE:
        break;
    }
    if (!c.is_input_ended) return;
    // Nothing at all is no request and leaves no trace; a part of one is never acted on, and
    // the client that stopped sending gets no answer either.
    if (!c.input.empty()) {
      logit(LEVEL_INFO, "main.c", __LINE__, "%-20s %-16s %s [connection ended before the request did]",
            "incomplete", c.peer, LoggableLine(c.input).c_str());
    }
    Stop(c);
  }

  void OpenStream(Connection &c) {
    c.stream_pool = make_sub_pool(server_->pool);
    c.stream = bcreate(c.stream_pool, B_RD | B_WR | B_QUEUED);
    bpushfd(c.stream, c.sd, c.sd);
  }

  // The request line and headers are whole: read them, then wait for the body they announce.
  void Start(Connection &c) {
    OpenStream(c);
    bsetinput(c.stream, c.input.data(), static_cast<int>(c.head_end));
    c.r = read_request(server_, c.stream);
    if (c.r == nullptr) {
      Stop(c);
      return;
    }
    c.r->from_ip = pstrdup(c.r->pool, c.peer);
    c.body_length = c.r->status == 200 ? request_body_length(c.r) : 0;
    if (c.body_length < 0) c.body_length = 0;  // refused before any body is read
    if (c.body_length > 0 && !c.is_input_ended &&
        c.input.size() < c.head_end + static_cast<size_t>(c.body_length)) {
      c.phase = Phase::kBody;
      return;
    }
    Enqueue(c);
  }

  // The request is whole; the time it waits for its turn is the server's, not the client's.
  void Enqueue(Connection &c) {
    c.phase = Phase::kReady;
    c.deadline = 0;
    ready_.push_back(&c);
  }

  // Serves the request. A body that stopped short reads as such and is refused without the
  // page running.
  void Serve(Connection &c) {
    size_t have = c.input.size() - c.head_end;
    if (have > static_cast<size_t>(c.body_length)) have = static_cast<size_t>(c.body_length);
    bsetinput(c.stream, c.input.data() + c.head_end, static_cast<int>(have));
    http_request *r = c.r;
    if (handle_request(r) == -1) send_error_response(r, 0);
    bflush(c.stream);
    needs_interp_ = true;
    c.status_line =
        r->status_line != nullptr ? r->status_line : status_lines[index_of_response(r->status)];
    c.logged_request = masked_request_line(r->pool, r->the_request);
    Answer(c);
  }

  // Answers a request that is not acted on; the access line gives the cause.
  void Refuse(Connection &c, int status, const char *cause) {
    OpenStream(c);
    c.r = create_request(server_, c.stream);
    c.r->from_ip = pstrdup(c.r->pool, c.peer);
    c.r->status = status;
    send_error_response(c.r, 0);
    bflush(c.stream);
    c.status_line = c.r->status_line;
    std::string logged = LoggableLine(c.input) + " [" + cause + "]";
    c.logged_request = pstrdup(c.r->pool, logged.c_str());
    Answer(c);
  }

  void Answer(Connection &c) {
    c.phase = Phase::kAnswer;
    c.deadline = Deadline(NowMillis());
    Drain(c);
  }

  void Drain(Connection &c) {
    long before = c.stream->drained_bytes;
    int rc = bdrain(c.stream);
    if (rc < 0) {
      Abort(c, "connection lost");
      return;
    }
    if (rc == 0) {
      // Every write may wait the time-out, no longer; a client that reads keeps its answer going.
      if (c.stream->drained_bytes != before) c.deadline = Deadline(NowMillis());
      return;
    }
    logit(LEVEL_INFO, "main.c", __LINE__, "%-20s %-16s %s", c.status_line, c.peer,
          c.logged_request);
    shutdown(c.sd, SHUT_WR);
    c.phase = Phase::kLinger;
    long long linger = kLingerMillis;
    if (server_->timeout > 0 && server_->timeout * 1000LL < linger) linger = server_->timeout * 1000LL;
    c.deadline = NowMillis() + linger;
  }

  // An answer that did not get out whole is never logged as sent.
  void Abort(Connection &c, const char *why) {
    char status[32];
    snprintf(status, sizeof status, "aborted %d", c.r != nullptr ? c.r->status : 0);
    logit(LEVEL_INFO, "main.c", __LINE__, "%-20s %-16s %s [answer cut after %ld of %ld bytes: %s]",
          status, c.peer, c.logged_request, c.stream->drained_bytes, c.stream->queued_bytes, why);
    Stop(c);
  }

  void Linger(Connection &c) {
    char buf[16384];
    for (;;) {
      ssize_t n = recv(c.sd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) break;
      c.lingered += n;
      if (c.lingered > kLingerBytes) break;
    }
    Stop(c);
  }

  void Expire(Connection &c) {
    switch (c.phase) {
      case Phase::kHead:
        if (c.input.empty()) {
          Stop(c);
        } else {
          Refuse(c, 408, "request not whole within the time-out");
        }
        break;
      case Phase::kBody:
        Enqueue(c);
        break;
      case Phase::kAnswer:
        Abort(c, "time-out");
        break;
      case Phase::kLinger:
        Stop(c);
        break;
      case Phase::kReady:
      case Phase::kDone:
        break;
    }
  }

  // Closes the connection and frees all it held.
  void Stop(Connection &c) {
    if (c.phase == Phase::kDone) return;
    if (c.stream != nullptr) {
      bclose(c.stream);
      if (c.r != nullptr) destroy_pool(c.r->pool);
      destroy_pool(c.stream_pool);
    } else {
      close(c.sd);
    }
    c.stream = nullptr;
    c.r = nullptr;
    c.stream_pool = nullptr;
    c.sd = -1;
    c.phase = Phase::kDone;
    --open_count_;
  }

  http_server *server_;
  bool listening_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::deque<Connection *> ready_;  // whole requests in the order they came whole
  int open_count_ = 0;  // connections not yet stopped
  bool needs_interp_ = false;
  long long accept_paused_until_ = 0;
};

}  // namespace

extern "C" {

void handle_client(struct sockaddr_in *peer, int sd, http_server *server) {
  fcntl(sd, F_SETFL, fcntl(sd, F_GETFL) | O_NONBLOCK);
  Loop loop(server, false);
  loop.Add(*peer, sd, NowMillis());
  loop.Run(nullptr);
  prepare_next_interp();
}

int run_server(http_server *server) {
  sighup_hook = shutdown_proc;
  sigterm_hook = shutdown_proc;
  sigset_t held = HandledSignals(), open_mask;
  sigprocmask(SIG_BLOCK, &held, &open_mask);
  sigset_t wait_mask = open_mask;
  for (int s : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) sigdelset(&wait_mask, s);
  int rc;
  {
    // Signals reach us only inside the wait, so a stop request ends an idle wait at once.
    Loop loop(server, true);
    rc = loop.Run(&wait_mask);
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
