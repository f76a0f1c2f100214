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
#include <dirent.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <linux/sockios.h>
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

// A reason the program cannot start: logged, and said on standard error too, since whoever
// started it by hand may have no log to look at.
void StartupFailed(const char *format, ...) __attribute__((format(printf, 1, 2)));
void StartupFailed(const char *format, ...) {
  char text[512];
  int saved = errno;
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  errno = saved;
  logit(LEVEL_ERROR, LOG_HERE, "%s", text);
  const char *name = program_name();
  fprintf(stderr, "%s: %s\n", name != nullptr ? name : "webcfgd", text);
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
  long page_timeout = GetLong(cfg, section, "PageTimeout", 30);
  s->server_admin = pstrdup(p, GetString(cfg, section, "ServerAdmin", "root"));
  s->max_body_size = GetLong(cfg, section, "MaxBodySize", 1048576);
  long max_connections = GetLong(cfg, section, "MaxConnections", 1024);
  const char *bind_address = GetString(cfg, section, "BindAddress", "127.0.0.1");
  const char *empty_key = GetString(cfg, section, "CryptEmptyKey", CRYPTPW_DEFAULT_EMPTY_KEY);
  snprintf(cryptpw_empty_key, sizeof cryptpw_empty_key, "%s", empty_key);
  cryptpw_multiplier =
      static_cast<int>(GetLong(cfg, section, "CryptMultiplier", CRYPTPW_DEFAULT_MULTIPLIER));

  if (strcasecmp(GetString(cfg, section, "UseSSL", "no"), "yes") == 0) {
    StartupFailed("SSL is not available in this release");
    return nullptr;
  }
  if (port < 0 || port > 65535) {
    StartupFailed("invalid HttpPort %ld", port);
    return nullptr;
  }
  if (s->timeout < 0) s->timeout = 60;
  s->page_timeout = page_timeout < 1 || page_timeout > 86400 ? 30 : static_cast<int>(page_timeout);
  if (s->max_body_size < 0) s->max_body_size = 0;
  if (max_connections < 1 || max_connections > 1000000) {
    StartupFailed("invalid MaxConnections %ld", max_connections);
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
  s->root_fd = -1;
  char *resolved = realpath(s->root, nullptr);
  if (resolved != nullptr) {
    s->root_resolved = pstrdup(p, resolved);
    s->root_fd = open(resolved, O_PATH | O_DIRECTORY | O_CLOEXEC);
    free(resolved);
  } else {
    logit(LEVEL_WARNING, LOG_HERE, "HttpRoot %s does not exist", s->root);
  }

  vsaddr address;
  vsa_init_address(&address, VSA_TCP);
  if (inet_pton(AF_INET, bind_address, &address.vsa_ipaddr) != 1) {
    StartupFailed("invalid BindAddress %s", bind_address);
    return nullptr;
  }
  address.vsa_port = htons(static_cast<uint16_t>(port));
  int sd = -1;
  if (vsa_open_socket(&sd, VSA_TCP) != 0) {
    StartupFailed("cannot create socket (%m)");
    return nullptr;
  }
  int one = 1;
  setsockopt(sd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Bursts of connections wait in the kernel's queue, not in refused SYNs.
  if (vsa_bind_socket(&sd, &address, SOMAXCONN) != 0) {
    StartupFailed("cannot bind socket (%m)");
    vsa_close_socket(sd);
    return nullptr;
  }
  unsigned short bound = ntohs(address.vsa_port);
  if (port != 0 && bound != port) {
    StartupFailed("cannot use port %d", static_cast<int>(port));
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
  if (port == 0) {
    // A port chosen at start-up is of no use unless it can be read in the log as it stands.
    char dotted[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &s->addr.sin_addr, dotted, sizeof dotted);
    logit(LEVEL_ERROR, LOG_HERE, "listening on http://%s:%d (HttpPort 0 chose the port)", dotted,
          static_cast<int>(bound));
  }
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
// An answer whose client took nothing for this long is the first to give up its slot.
constexpr long long kStalledMillis = 1000;
// How often an answer that waits on its client is looked at for bytes the client took.
constexpr long long kStallLookMillis = 1000;

// kReady: whole, waiting its turn to be served (requests are served in the order they came whole).
// kPage: a page, queued for the page process or running there.
enum class Phase { kHead, kBody, kReady, kPage, kAnswer, kLinger, kDone };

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
  const char *logged_request = nullptr;  // the request as the access line shows it; made when needed
  long lingered = 0;
  long taken = 0;                 // answer bytes the client has taken, as last seen
  long long last_taken_at = 0;    // when it last took some
};

// ---- The page process ----

// Pages run in a process of their own, one at a time, so that a page that sleeps, loops or waits
// on the broker holds nobody else: the loop keeps serving files and queues the next pages. The
// process lives from one page to the next and holds the master interpreter, so the master's state
// lasts as long as the process; a page that overruns PageTimeout is stopped together with it, and
// the next page starts a fresh one.
//
// To the page process: a 32-bit length, then the peer's address, a NUL and the request's bytes
// (head and body) as the client sent them. Back: one ready byte 'R' once the interpreters are up,
// then per request a 64-bit answer length, a 32-bit status and the answer's bytes.

// Whether access lines reach any log: when not, they are not even formatted.
bool g_access_logged = true;

int g_argc = 1;
char *g_default_argv[] = {const_cast<char *>("webcfgd"), nullptr};
char **g_argv = g_default_argv;

struct PageProcess {
  pid_t pid = -1;
  int sd = -1;             // our end of the socket pair
  bool is_ready = false;   // its ready byte came
  std::string out;         // request bytes not yet taken by it
  size_t out_sent = 0;
  std::string in;          // answer bytes so far
  Connection *serving = nullptr;
  long long deadline = 0;  // of the page it runs
  long long started_at = 0;
};

PageProcess g_page;

bool WriteAll(int sd, const void *data, size_t n) {
  const char *p = static_cast<const char *>(data);
  while (n > 0) {
    ssize_t w = send(sd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd f{sd, POLLOUT, 0};
      poll(&f, 1, -1);
      continue;
    }
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool ReadAll(int sd, void *data, size_t n) {
  char *p = static_cast<char *>(data);
  while (n > 0) {
    ssize_t r = recv(sd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// The page process inherits the parent's descriptors: every client socket (and the listening one)
// must go, or a client would not see its connection end when the server closes it.
void CloseInheritedSockets(int keep) {
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  std::vector<int> sockets;
  while (dirent *e = readdir(dir)) {
    int fd = atoi(e->d_name);
    if (e->d_name[0] == '.' || fd <= 2 || fd == keep || fd == dirfd(dir)) continue;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) sockets.push_back(fd);
  }
  closedir(dir);
  for (int fd : sockets) close(fd);
}

[[noreturn]] void PageProcessMain(http_server *server, int sd) {
  page_engine_start(g_argv[0]);
  Tcl_SetPanicProc(TclPanic);
  if (init_tcl(g_argc, g_argv) != 0) _exit(1);
  prepare_next_interp();
  char ready = 'R';
  if (!WriteAll(sd, &ready, 1)) _exit(1);
  for (;;) {
    uint32_t length = 0;
    if (!ReadAll(sd, &length, sizeof length)) _exit(0);
    std::string message(length, '\0');
    if (length > 0 && !ReadAll(sd, &message[0], length)) _exit(0);
    size_t nul = message.find('\0');
    if (nul == std::string::npos) _exit(1);
    pool *stream_pool = make_sub_pool(server->pool);
    bstream *stream = bcreate(stream_pool, B_RD | B_WR | B_QUEUED);
    bpushfd(stream, -1, dup(sd));
    bsetinput(stream, message.data() + nul + 1, static_cast<int>(message.size() - nul - 1));
    int32_t status = 0;
    http_request *r = read_request(server, stream);
    if (r != nullptr) {
      r->from_ip = pstrdup(r->pool, message.c_str());
      if (handle_request(r) == -1) send_error_response(r, 0);
      status = r->status;
    }
    bflush(stream);
    int64_t answer_length = stream->queued_bytes;
    char head[12];
    memcpy(head, &answer_length, 8);
    memcpy(head + 8, &status, 4);
    if (!WriteAll(sd, head, sizeof head)) _exit(1);
    int rc;
    while ((rc = bdrain(stream)) == 0) {
      pollfd f{stream->fd, POLLOUT, 0};
      poll(&f, 1, -1);
    }
    if (rc < 0) _exit(1);
    if (r != nullptr) destroy_pool(r->pool);
    bclose(stream);
    destroy_pool(stream_pool);
    prepare_next_interp();
  }
}

void StopPageProcess() {
  if (g_page.pid > 0) {
    kill(g_page.pid, SIGKILL);
    while (waitpid(g_page.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (g_page.sd >= 0) close(g_page.sd);
  g_page = PageProcess{};
}

bool StartPageProcess(http_server *server) {
  StopPageProcess();
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    logit(LEVEL_ERROR, LOG_HERE, "cannot make the page process's socket (%m)");
    return false;
  }
  pid_t pid = fork();
  if (pid < 0) {
    logit(LEVEL_ERROR, LOG_HERE, "cannot start the page process (%m)");
    close(pair[0]);
    close(pair[1]);
    return false;
  }
  if (pid == 0) {
    close(pair[0]);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1) _exit(1);
    for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    CloseInheritedSockets(pair[1]);
    PageProcessMain(server, pair[1]);
  }
  close(pair[1]);
  fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
  g_page.pid = pid;
  g_page.sd = pair[0];
  return true;
}


// The first line of what a client sent, fit for the log: cut at a NUL, query values and
// credentials masked, control bytes written as \xNN, at most 200 bytes.
std::string LoggableLine(const std::string &input) {
  std::string line = input.substr(0, input.find('\n'));
  bool is_cut = false;
  size_t nul = line.find('\0');
  if (nul != std::string::npos) {
    line.resize(nul);
    is_cut = true;
  }
  while (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > 200) {
    line.resize(200);
    is_cut = true;
  }
  std::string out;
  pool *p = make_sub_pool(permanent_pool);
  std::string masked = masked_request_line(p, line.c_str());
  destroy_pool(p);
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
    StopPageProcess();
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
        short events = c->phase == Phase::kAnswer                                  ? POLLOUT
                       : c->phase == Phase::kReady || c->phase == Phase::kPage ? 0
                                                                                   : POLLIN;
        fds.push_back({c->sd, events, 0});
        if (c->deadline != 0 && (next == 0 || c->deadline < next)) next = c->deadline;
      }
      short page_events = 0;
      if (g_page.sd >= 0) {
        page_events = POLLIN;
        if (g_page.out_sent < g_page.out.size()) page_events |= POLLOUT;
        if (g_page.serving != nullptr && (next == 0 || g_page.deadline < next)) next = g_page.deadline;
      }
      fds.push_back({g_page.sd, page_events, 0});
      int wait = next == 0 ? -1 : static_cast<int>(next > now ? next - now : 0);
      if (!ready_.empty()) wait = 0;
      int n = Wait(fds, wait, wait_mask);
      if (n < 0) {
        if (errno == EINTR) continue;
        logit(LEVEL_ERROR, LOG_HERE, "poll failed (%m)");
        return -1;
      }
      size_t polled = connections_.size();
      for (size_t i = 0; i < polled; ++i) {
        if (fds[i + 1].revents != 0) OnReady(*connections_[i]);
      }
      if (fds.back().revents != 0) OnPageProcess(fds.back().revents);
      if (fds[0].revents & POLLIN) {
        if (Accept() != 0) return -1;
      }
      now = NowMillis();
      for (auto &c : connections_) {
        if (c->phase != Phase::kDone && c->deadline != 0 && now >= c->deadline) Expire(*c);
      }
      if (g_page.serving != nullptr && now >= g_page.deadline) StopPage();
      // Whole requests are served in the order they came whole, for a few milliseconds per turn,
      // so that a queue of them cannot keep new connections waiting in the listen queue. Pages
      // only queue here: they run in the page process.
      long long serve_until = NowMillis() + kServeMillis;
      while (!ready_.empty()) {
        Connection *c = ready_.front();
        ready_.pop_front();
        if (c->phase == Phase::kReady) Serve(*c);
        if (NowMillis() >= serve_until) break;
      }
      NextPage();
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
      // Over the bound another connection goes, never the new one.
      if (open_count_ >= server_->max_connections && !Evict()) {
        close(sd);
        continue;
      }
      Add(peer, sd, NowMillis());
      // A client usually sends its request with the connection: read it now rather than after
      // another wait.
      Receive(*connections_.back());
    }
    return 0;
  }

  // Answer bytes the client has taken: what left our queue less what still waits in the
  // socket's send buffer.
  long Taken(const Connection &c) const {
    int unsent = 0;
    if (ioctl(c.sd, SIOCOUTQ, &unsent) != 0 || unsent < 0) unsent = 0;
    long taken = c.stream->drained_bytes - unsent;
    return taken < c.taken ? c.taken : taken;
  }

  // True when the client took some of its answer since the last look (and notes when).
  bool NoteTaken(Connection &c, long long now) {
    long taken = Taken(c);
    if (taken == c.taken) return false;
    c.taken = taken;
    c.last_taken_at = now;
    return true;
  }

  bool IsStalledAnswer(Connection &c, long long now) {
    if (c.phase != Phase::kAnswer) return false;
    NoteTaken(c, now);
    return now - c.last_taken_at >= kStalledMillis;
  }

  bool HasEvictable() {
    long long now = NowMillis();
    for (const auto &c : connections_) {
      if (c->phase == Phase::kHead || c->phase == Phase::kLinger || IsStalledAnswer(*c, now)) {
        return true;
      }
    }
    return false;
  }

  // Makes room for a new connection, in this order: the answer whose client has taken nothing
  // for longest (at least kStalledMillis), a connection only being let go, the oldest one
  // without a whole request. A connection whose whole request already waits in its socket is
  // read first and kept.
  bool Evict() {
    long long now = NowMillis();
    for (;;) {
      Connection *victim = nullptr;
      int rank = 0;
      for (auto &c : connections_) {
        int r = 0;
        if (IsStalledAnswer(*c, now)) {
          r = 3;
        } else if (c->phase == Phase::kLinger) {
          r = 2;
        } else if (c->phase == Phase::kHead) {
          r = 1;
        }
        if (r == 0) continue;
        long long since = r == 3 ? c->last_taken_at : c->accepted_at;
        long long victim_since = victim == nullptr ? 0
                                 : rank == 3       ? victim->last_taken_at
                                                   : victim->accepted_at;
        if (victim == nullptr || r > rank || (r == rank && since < victim_since)) {
          victim = c.get();
          rank = r;
        }
      }
      if (victim == nullptr) return false;
      if (victim->phase == Phase::kHead) {
        Receive(*victim);
        if (victim->phase != Phase::kHead) continue;  // whole, refused or gone: look again
        logit(LEVEL_DEBUG, LOG_HERE, "connection from %s closed to make room", victim->peer);
        Stop(*victim);
      } else if (victim->phase == Phase::kAnswer) {
        Abort(*victim, "client took nothing; its slot was needed");
      } else {
        Stop(*victim);
      }
      return true;
    }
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
      case Phase::kPage:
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

  // The bytes of the request as they came: head and as much of the body as it announced.
  size_t RequestBytes(const Connection &c) const {
    size_t have = c.input.size() - c.head_end;
    if (have > static_cast<size_t>(c.body_length)) have = static_cast<size_t>(c.body_length);
    return c.head_end + have;
  }

  // Serves the request: a file or an error at once, a page through the page process. A body
  // that stopped short reads as such and is refused without the page running.
  void Serve(Connection &c) {
    bsetinput(c.stream, c.input.data() + c.head_end,
              static_cast<int>(RequestBytes(c) - c.head_end));
    http_request *r = c.r;
    int rc = route_request(r);
    if (rc == 0 && request_runs_page(r)) {
      c.phase = Phase::kPage;
      pages_.push_back(&c);
      return;
    }
    if (rc == 0) {
      int status = serve_without_page(r);
      if (status != 0) {
        r->status = status;
        rc = -1;
      }
    }
    if (rc == -1) send_error_response(r, 0);
    bflush(c.stream);
    c.status_line =
        r->status_line != nullptr ? r->status_line : status_lines[index_of_response(r->status)];
    Answer(c);
  }

  // ---- Pages ----

  // Hands the next queued page to the page process when it is free.
  void NextPage() {
    while (g_page.serving == nullptr && !pages_.empty()) {
      Connection *c = pages_.front();
      pages_.pop_front();
      if (c->phase != Phase::kPage) continue;
      if (g_page.sd < 0 && !StartPageProcess(server_)) {
        PageFailed(*c, 500, "the page process cannot start");
        continue;
      }
      size_t bytes = RequestBytes(*c);
      uint32_t length = static_cast<uint32_t>(strlen(c->peer) + 1 + bytes);
      g_page.out.assign(reinterpret_cast<const char *>(&length), sizeof length);
      g_page.out.append(c->peer, strlen(c->peer) + 1);
      g_page.out.append(c->input.data(), bytes);
      g_page.out_sent = 0;
      g_page.in.clear();
      g_page.serving = c;
      g_page.started_at = NowMillis();
      g_page.deadline = g_page.started_at + server_->page_timeout * 1000LL;
      SendToPage();
    }
  }

  void SendToPage() {
    while (g_page.out_sent < g_page.out.size()) {
      ssize_t w = send(g_page.sd, g_page.out.data() + g_page.out_sent,
                       g_page.out.size() - g_page.out_sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (w <= 0) {
        PageProcessEnded();
        return;
      }
      g_page.out_sent += static_cast<size_t>(w);
    }
    g_page.out.clear();
    g_page.out_sent = 0;
  }

  void OnPageProcess(short revents) {
    if (revents & POLLOUT) SendToPage();
    if (g_page.sd < 0) return;
    if (!(revents & (POLLIN | POLLHUP | POLLERR))) return;
    char buf[65536];
    for (;;) {
      ssize_t n = recv(g_page.sd, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) {
        PageProcessEnded();
        return;
      }
      g_page.in.append(buf, static_cast<size_t>(n));
    }
    if (!g_page.is_ready && !g_page.in.empty()) {
      g_page.is_ready = g_page.in[0] == 'R';
      g_page.in.erase(0, 1);
    }
    if (g_page.serving == nullptr || g_page.in.size() < 12) return;
    int64_t length;
    int32_t status;
    memcpy(&length, g_page.in.data(), 8);
    memcpy(&status, g_page.in.data() + 8, 4);
    if (static_cast<int64_t>(g_page.in.size()) - 12 < length) return;
    Connection &c = *g_page.serving;
    g_page.serving = nullptr;
    bwrite(c.stream, g_page.in.data() + 12, static_cast<int>(length));
    g_page.in.erase(0, 12 + static_cast<size_t>(length));
    bflush(c.stream);
    c.r->status = status;
    c.status_line = status_lines[index_of_response(status)];
    Answer(c);
  }

  // The page process went away (a crash, or a page that ended it): the page it ran is answered
  // 500, and the next page starts a new process.
  void PageProcessEnded() {
    Connection *c = g_page.serving;
    StopPageProcess();
    if (c != nullptr) {
      logit(LEVEL_ERROR, LOG_HERE, "page process ended while running %s", c->r->uri);
      PageFailed(*c, 500, "page process ended");
    }
  }

  // A page over its time limit: its process is stopped and the client told so.
  void StopPage() {
    Connection *c = g_page.serving;
    long long ran = NowMillis() - g_page.started_at;
    StopPageProcess();
    logit(LEVEL_ERROR, LOG_HERE, "page %s stopped after %lld.%03lld s (PageTimeout %d s)",
          c->r->uri, ran / 1000, ran % 1000, server_->page_timeout);
    PageFailed(*c, 503, "page stopped at the time limit");
  }

  void PageFailed(Connection &c, int status, const char *cause) {
    c.r->status = status;
    send_error_response(c.r, 0);
    bflush(c.stream);
    c.status_line = c.r->status_line;
    std::string logged = std::string(masked_request_line(c.r->pool, c.r->the_request)) + " [" +
                         cause + "]";
    c.logged_request = pstrdup(c.r->pool, logged.c_str());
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
    long long now = NowMillis();
    c.taken = 0;
    c.last_taken_at = now;
    c.deadline = AnswerDeadline(c, now);
    Drain(c);
  }

  // When to look at an answer next: at the end of the stall it may take, and at least once a
  // second, because the client's reading shows only in the socket's buffer, not as our writes.
  long long AnswerDeadline(const Connection &c, long long now) const {
    if (server_->timeout <= 0) return 0;
    long long stall_end = c.last_taken_at + server_->timeout * 1000LL;
    long long look = now + kStallLookMillis;
    return stall_end < look ? stall_end : look;
  }

  void Drain(Connection &c) {
    int rc = bdrain(c.stream);
    if (rc < 0) {
      Abort(c, "connection lost");
      return;
    }
    if (rc == 0) {
      NoteTaken(c, NowMillis());
      return;
    }
    if (g_access_logged) {
      logit(LEVEL_INFO, "main.c", __LINE__, "%-20s %-16s %s", c.status_line, c.peer,
            LoggedRequest(c));
    }
    shutdown(c.sd, SHUT_WR);
    c.phase = Phase::kLinger;
    long long linger = kLingerMillis;
    if (server_->timeout > 0 && server_->timeout * 1000LL < linger) linger = server_->timeout * 1000LL;
    c.deadline = NowMillis() + linger;
  }

  const char *LoggedRequest(Connection &c) {
    if (c.logged_request == nullptr) {
      c.logged_request = c.r != nullptr ? masked_request_line(c.r->pool, c.r->the_request) : "";
    }
    return c.logged_request;
  }

  // An answer that did not get out whole is never logged as sent.
  void Abort(Connection &c, const char *why) {
    char status[32];
    snprintf(status, sizeof status, "aborted %d", c.r != nullptr ? c.r->status : 0);
    logit(LEVEL_INFO, "main.c", __LINE__, "%-20s %-16s %s [answer cut after %ld of %ld bytes: %s]",
          status, c.peer, LoggedRequest(c), c.stream->drained_bytes, c.stream->queued_bytes, why);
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
    long long now = NowMillis();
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
        // Only a client that has taken nothing for the whole time-out is cut.
        NoteTaken(c, now);
        if (now - c.last_taken_at >= server_->timeout * 1000LL) {
          Abort(c, "time-out");
        } else {
          c.deadline = AnswerDeadline(c, now);
        }
        break;
      case Phase::kLinger:
        Stop(c);
        break;
      case Phase::kReady:
      case Phase::kPage:
      case Phase::kDone:
        break;
    }
  }

  // Closes the connection and frees all it held.
  void Stop(Connection &c) {
    if (c.phase == Phase::kDone) return;
    // A page whose client is gone is not worth its time; the next page starts a new process.
    if (g_page.serving == &c) StopPageProcess();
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
  std::deque<Connection *> pages_;  // pages waiting for the page process, in the same order
  int open_count_ = 0;  // connections not yet stopped
  long long accept_paused_until_ = 0;
};

}  // namespace

extern "C" {

void handle_client(struct sockaddr_in *peer, int sd, http_server *server) {
  fcntl(sd, F_SETFL, fcntl(sd, F_GETFL) | O_NONBLOCK);
  Loop loop(server, false);
  loop.Add(*peer, sd, NowMillis());
  loop.Run(nullptr);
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
  if (rc == 0) {
    vsa_close_socket(server->sd);
    server->sd = -1;
  }
  return rc;
}

int start_page_process(http_server *server, int argc, char **argv) {
  g_argc = argc;
  g_argv = argv;
  if (!StartPageProcess(server)) return -1;
  // The interpreters come up before the first client is taken: a page set-up that fails stops the
  // start, as it always has.
  long long until = NowMillis() + server->page_timeout * 1000LL;
  while (!g_page.is_ready) {
    long long now = NowMillis();
    if (now >= until) break;
    pollfd f{g_page.sd, POLLIN, 0};
    int n = poll(&f, 1, static_cast<int>(until - now));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    char ready = 0;
    ssize_t got = recv(g_page.sd, &ready, 1, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got != 1 || ready != 'R') break;
    g_page.is_ready = true;
  }
  if (!g_page.is_ready) {
    StartupFailed("the page engine did not start (see the log)");
    StopPageProcess();
    return -1;
  }
  return 0;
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
    StartupFailed("cannot open %s (%m)", ininame.c_str());
    exit(1);
  }
  http_server *server = create_server(cfg, "Startup");
  if (server == nullptr) exit(1);
  g_access_logged = f_loglevel >= LEVEL_INFO;
  if (start_page_process(server, argc, argv) != 0) exit(1);
  int rc = run_server(server);
  terminate(rc == 0 ? 0 : 1);
  return rc == 0 ? 0 : 1;
}

}  // extern "C"
