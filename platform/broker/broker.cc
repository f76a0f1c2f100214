// The request broker stand-in: serves the broker protocol on loopback with the system's RPC
// runtime, starts one agent per map request on inherited sockets, opens its server and
// connection, and stops it again on unmap. Nothing waits on an agent: its calls and its exit
// are events of the same loop that serves the clients.
#include "broker.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <list>
#include <optional>

#include "agent_link.h"
#include "qornet/gv.h"
#include "qornet/vsa.h"
#include "rpc/svc.h"
#include "rpc/xdr_rec.h"
#include "share/dbsv.h"
#include "share/mapsv.h"

namespace broker {

namespace {

using Clock = std::chrono::steady_clock;

// Codes of the system's error table that the broker answers itself.
const int kNoAgentConfigured = 2;     // IM002
const int kInvalidHandle = 21;        // S1009
const int kUnableToConnect = 50;      // 08001

// Time the broker gives an agent to answer a call, and to exit after SIGTERM.
const auto kAgentCallTime = std::chrono::seconds(30);
const auto kAgentStopTime = std::chrono::seconds(5);
// A call that found the agent's socket full is tried again this soon.
const auto kWriteRetryTime = std::chrono::milliseconds(5);
// Pending connections the broker's TCP port holds (the system caps it at net.core.somaxconn):
// many clients connecting at once must not find the queue full.
const int kListenQueue = 1024;
// Mappings whose agent ended by itself, remembered so that their unmap still succeeds.
const size_t kEndedRemembered = 1024;
// Seconds a client link that holds no mapping and waits for no answer may stay silent.
const int kDefaultIdleTimeout = 120;

struct Options {
  std::string config;
  std::string logfile;
  std::string portfile;
  std::string address = "127.0.0.1";
  int udp_port = -1;  // -1: from the configuration, else 60001
  int tcp_port = -1;  // -1: from the configuration, else any free port
};

Options g_options;
std::vector<IniEntry> g_config;
FILE *g_log = stderr;
u_int g_next_mapping = 0;
u_long g_next_xid = 0;
u_short g_tcp_port = 0;
in_addr g_address;

// One line of the log. Texts from clients and agents end up in it, so every control byte (a line
// end among them) is written as \xNN: nobody can start a line of their own.
void Log(const char *format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char *format, ...) {
  char stamp[32];
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  va_list ap;
  va_start(ap, format);
  char *text = nullptr;
  int length = vasprintf(&text, format, ap);
  va_end(ap);
  std::string line;
  if (length > 0) {
    line.reserve(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c < 0x20 || c == 0x7F) {
        char escaped[5];
        snprintf(escaped, sizeof escaped, "\\x%02x", c);
        line += escaped;
      } else {
        line += static_cast<char>(c);
      }
    }
  }
  free(text);
  fprintf(g_log, "%s qorrqb[%d]: %s\n", stamp, static_cast<int>(getpid()), line.c_str());
  fflush(g_log);
}

const char *Text(const char *s) { return s != nullptr ? s : ""; }

std::string ConfigValue(const std::string &section, const std::string &key) {
  for (const IniEntry &e : g_config) {
    if (e.section == section && e.key == key) return e.value;
  }
  return "";
}

void CloseQuietly(int fd) {
  if (fd >= 0) close(fd);
}

// ---- Descriptors of the broker's own, served by the runtime's loop beside its transports ----
// Signals, the deadline timer and the links to agents are transports of the runtime whose
// "receive" runs a handler, so one loop serves clients and agents alike.

struct Watch {
  SVCXPRT transport{};
  std::function<void()> ready;
  bool closed = false;
};

Watch *g_serving = nullptr;  // the watch whose handler runs now

void ArmTimer();

bool_t WatchRecv(SVCXPRT *transport, struct rpc_msg *) {
  Watch *w = static_cast<Watch *>(transport->xp_p1);
  if (!w->closed) {
    g_serving = w;
    w->ready();
    g_serving = nullptr;
    // Whatever the handler did may have set or cleared a deadline.
    ArmTimer();
  }
  return FALSE;
}
enum xprt_stat WatchStat(SVCXPRT *transport) {
  return static_cast<Watch *>(transport->xp_p1)->closed ? XPRT_DIED : XPRT_IDLE;
}
bool_t WatchNoArgs(SVCXPRT *, xdrproc_t, void *) { return FALSE; }
bool_t WatchNoReply(SVCXPRT *, struct rpc_msg *) { return FALSE; }
void WatchDestroy(SVCXPRT *transport) {
  QORRPC_xprt_unregister(transport);
  close(transport->xp_sock);
  delete static_cast<Watch *>(transport->xp_p1);
}
const struct xp_ops kWatchOps = {WatchRecv,    WatchStat,   WatchNoArgs,
                                 WatchNoReply, WatchNoArgs, WatchDestroy};

Watch *AddWatch(int fd, std::function<void()> ready) {
  Watch *w = new Watch;
  w->transport.xp_sock = fd;
  w->transport.xp_ops = &kWatchOps;
  w->transport.xp_p1 = w;
  w->ready = std::move(ready);
  if (!QORRPC_xprt_register(&w->transport)) {
    delete w;
    return nullptr;
  }
  return w;
}

// Closes the descriptor; a watch whose handler is running goes when the handler returns.
void CloseWatch(Watch *w) {
  if (w == nullptr) return;
  w->closed = true;
  if (w != g_serving) WatchDestroy(&w->transport);
}

// ---- Mappings ----

enum class Stage {
  kServer,       // map: dbsv 4 sent to the new agent
  kConnect,      // map: dbsv 6 sent
  kRefused,      // map refused by the agent: dbsv 5 sent before it is stopped
  kMapped,       // the client has the agent; the broker holds no link to it
  kEndConnect,   // unmap: dbsv 7 sent
  kEndServer,    // unmap: dbsv 5 sent
  kStopping,     // answered; SIGTERM sent, the agent's exit awaited
};

// The broker's link to an agent while it has a call out.
struct Link {
  Watch *watch = nullptr;
  std::string in;
  std::string out;
  u_long xid = 0;
  xdrproc_t decode = nullptr;
  void *results = nullptr;
  std::optional<Clock::time_point> retry;
};

struct Mapping {
  u_int handle = 0;
  pid_t pid = 0;
  bool reaped = false;
  u_short port = 0;
  Stage stage = Stage::kServer;
  bool was_mapped = false;  // the end is an unmap, not a failed map
  Link link;
  std::optional<Clock::time_point> deadline;
  handle_t server = 0;
  handle_t connection = 0;
  std::string server_type, database, user, password, server_options, connect_options;
  bool read_only = false;
  u_int login_timeout = 0;
  time_t started = 0;
  // The link that asked for the mapping (cleared when the link goes): only it may unmap it.
  SVCXPRT *owner = nullptr;
  // The reply owed to a client: its transport (cleared when the link goes) and call's id.
  SVCXPRT *client = nullptr;
  u_long client_xid = 0;
  bool owes_reply = false;
  int status = 0;
  std::optional<std::string> message;
  int unmap_code = 0;
  // Results of the call out.
  handleres server_res{};
  connectres connect_res{};
  errcode_t end_res = 0;
};

std::list<Mapping> g_maps;
// Mappings whose agent ended by itself, with the link that made them (cleared when it goes).
struct EndedMapping {
  u_int handle;
  SVCXPRT *owner;
};
std::deque<EndedMapping> g_ended;
Watch *g_timer = nullptr;

void OnLinkReady(Mapping *m);

void LogExit(pid_t pid, int status) {
  if (WIFEXITED(status)) {
    Log("agent %d exited with status %d", static_cast<int>(pid), WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    Log("agent %d killed by signal %d", static_cast<int>(pid), WTERMSIG(status));
  }
}

void CloseLink(Mapping *m) {
  CloseWatch(m->link.watch);
  m->link = Link();
}

// Writes what the link holds; what the socket does not take now is tried again shortly.
bool FlushLink(Mapping *m) {
  Link &link = m->link;
  while (!link.out.empty()) {
    ssize_t sent = send(link.watch->transport.xp_sock, link.out.data(), link.out.size(),
                        MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN) {
        link.retry = Clock::now() + kWriteRetryTime;
        return true;
      }
      return false;
    }
    link.out.erase(0, static_cast<size_t>(sent));
  }
  link.retry.reset();
  return true;
}

// A loopback link to the agent's port, read by the loop. On failure *why (when given) says what
// failed.
bool OpenLink(Mapping *m, std::string *why = nullptr) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (why != nullptr) *why = std::string("cannot open a socket: ") + strerror(errno);
    return false;
  }
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr = g_address;
  sin.sin_port = htons(m->port);
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0 && errno != EINPROGRESS) {
    if (why != nullptr) *why = strerror(errno);
    close(fd);
    return false;
  }
  m->link.watch = AddWatch(fd, [m] { OnLinkReady(m); });
  if (m->link.watch == nullptr) {
    if (why != nullptr) *why = "the broker cannot watch another link (out of memory)";
    close(fd);
    return false;
  }
  return true;
}

// Sends one dbsv call on the link; its reply is decoded into results when it comes.
bool CallAgent(Mapping *m, u_long procedure, xdrproc_t encode_args, void *args,
               xdrproc_t decode_results, void *results) {
  Link &link = m->link;
  if (link.watch == nullptr) return false;
  link.xid = ++g_next_xid;
  link.decode = decode_results;
  link.results = results;
  if (!EncodeCall(link.xid, procedure, encode_args, args, &link.out)) return false;
  m->deadline = Clock::now() + kAgentCallTime;
  return FlushLink(m);
}

void Answer(Mapping *m);
void Forget(Mapping *m);

// The agent has done what it was asked, or cannot: the client gets its answer now, and the
// agent is sent SIGTERM (SIGKILL after a while) and forgotten once it has exited.
void StopAgent(Mapping *m) {
  CloseLink(m);
  m->stage = Stage::kStopping;
  // The signal goes before the answer: a client that ends the broker as soon as it has its
  // answer must not leave the agent behind.
  if (!m->reaped) {
    kill(m->pid, SIGTERM);
    m->deadline = Clock::now() + kAgentStopTime;
  }
  Answer(m);
  if (m->reaped) Forget(m);
}

void FailMap(Mapping *m, int status, const std::string &message) {
  m->status = status;
  m->message = message;
  Log("map failed with %d: %s", status, message.c_str());
  StopAgent(m);
}

void SendOwed(Mapping *m, xdrproc_t proc, void *result) {
  if (!m->owes_reply) return;
  m->owes_reply = false;
  tcp_conn *conn = QORRPC_svctcp_conn(m->client);
  if (conn == nullptr) return;
  conn->x_id = m->client_xid;
  if (!QORRPC_svc_sendreply(m->client, proc, result)) Log("cannot send reply");
}

void ReplyMap(Mapping *m) {
  MapReply reply{};
  reply.status = m->status;
  std::string message = m->message.value_or("");
  reply.message = m->message ? &message[0] : nullptr;
  if (m->status == 0) {
    reply.port = m->port;
    reply.connection = m->connection;
    reply.mapping = m->handle;
  }
  SendOwed(m, QORRPC_XDRPROC(QORXDR_MapReply), &reply);
}

void BeginUnmap(Mapping *m);

std::list<Mapping>::iterator Find(Mapping *m) {
  return std::find_if(g_maps.begin(), g_maps.end(), [m](const Mapping &x) { return &x == m; });
}

// The reply owed: the unmap's code, or the failed map's status and message.
void Answer(Mapping *m) {
  if (m->was_mapped) {
    int code = m->unmap_code;
    SendOwed(m, QORRPC_XDRPROC(QORRPC_xdr_int), &code);
    Log("unmapped %08x with %d", m->handle, code);
  } else {
    ReplyMap(m);
  }
}

void Forget(Mapping *m) {
  CloseLink(m);
  auto it = Find(m);
  if (it != g_maps.end()) g_maps.erase(it);
}

void Mapped(Mapping *m) {
  CloseLink(m);
  m->deadline.reset();
  m->stage = Stage::kMapped;
  m->was_mapped = true;
  m->password.clear();
  m->handle = 0x0B000000u | (++g_next_mapping & 0xFFFFFFu);
  Log("mapped %08x: agent %d port %u connection %08x", m->handle, static_cast<int>(m->pid),
      m->port, m->connection);
  if (m->owes_reply && m->client != nullptr) {
    ReplyMap(m);
    return;
  }
  // Nobody is left to learn the handle: the agent would only wait for a client.
  Log("map %08x: its client has gone; unmapping", m->handle);
  m->owes_reply = false;
  BeginUnmap(m);
}

void SendConnect(Mapping *m) {
  char host[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &g_address, host, sizeof host);
  char dsn[] = "Default";
  char protocol[] = "TCP";
  Connect connect{host,
                  &m->server_options[0],
                  &m->server_type[0],
                  &m->database[0],
                  dsn,
                  &m->connect_options[0],
                  m->read_only ? 1 : 0,
                  &m->user[0],
                  &m->password[0],
                  static_cast<uns16>(m->login_timeout),
                  protocol,
                  0};
  call_connect call{m->server, &connect};
  m->stage = Stage::kConnect;
  m->connect_res = connectres{};
  if (!CallAgent(m, DBSV_CONNECT, QORRPC_XDRPROC(QORXDR_call_connect), &call,
                 QORRPC_XDRPROC(QORXDR_connectres), &m->connect_res)) {
    FailMap(m, kUnableToConnect, "agent did not answer: " +
                                     std::string(QORRPC_clnt_sperrno(RPC_CANTSEND)));
  }
}

void SendEnd(Mapping *m, Stage stage, u_long procedure, handle_t handle) {
  m->stage = stage;
  m->end_res = 0;
  if (!CallAgent(m, procedure, QORRPC_XDRPROC(QORXDR_handle_t), &handle,
                 QORRPC_XDRPROC(QORXDR_errcode_t), &m->end_res)) {
    StopAgent(m);
  }
}

// What a reply (or its absence, status not RPC_SUCCESS) means at each stage.
void OnReply(Mapping *m, enum clnt_stat stat) {
  m->deadline.reset();
  std::string failure = std::string("agent did not answer: ") + QORRPC_clnt_sperrno(stat);
  switch (m->stage) {
    case Stage::kServer:
      if (stat != RPC_SUCCESS) {
        FailMap(m, kUnableToConnect, failure);
      } else if (m->server_res.result != 0) {
        FailMap(m, m->server_res.result, "agent could not open its server");
      } else {
        m->server = m->server_res.handle;
        SendConnect(m);
      }
      return;
    case Stage::kConnect: {
      connectres &res = m->connect_res;
      errcode_t result = res.result;
      // The agent's texts go with the reply, with success too.
      if (stat == RPC_SUCCESS && res.errors != nullptr) m->message = std::string(res.errors);
      m->connection = res.connection;
      QORRPC_xdr_free(QORRPC_XDRPROC(QORXDR_connectres), &res);
      if (stat != RPC_SUCCESS) {
        FailMap(m, kUnableToConnect, failure);
      } else if (result != 0) {
        m->status = result;
        Log("map failed with %d: %s", result, m->message.value_or("").c_str());
        SendEnd(m, Stage::kRefused, DBSV_ENDSERVER, m->server);
      } else {
        Mapped(m);
      }
      return;
    }
    case Stage::kEndConnect:
      // The agent is going away either way: a lost answer is no failure of the unmap.
      m->unmap_code = stat == RPC_SUCCESS ? m->end_res : 0;
      SendEnd(m, Stage::kEndServer, DBSV_ENDSERVER, m->server);
      return;
    case Stage::kRefused:
    case Stage::kEndServer:
      StopAgent(m);
      return;
    case Stage::kMapped:
    case Stage::kStopping:
      return;
  }
}

void OnLinkReady(Mapping *m) {
  Link &link = m->link;
  int fd = link.watch->transport.xp_sock;
  bool closed = false;
  for (;;) {
    char buffer[16384];
    ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) {
      link.in.append(buffer, static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    closed = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    break;
  }
  while (link.decode != nullptr) {
    long length = WholeRecord(link.in, kMaxAgentRecord);
    if (length == 0) break;
    if (length < 0) {
      OnReply(m, RPC_CANTDECODERES);
      return;
    }
    bool matched = false;
    enum clnt_stat stat = DecodeReply(link.in, static_cast<size_t>(length), link.xid, link.decode,
                                      link.results, &matched);
    link.in.erase(0, static_cast<size_t>(length));
    if (!matched) continue;
    link.decode = nullptr;
    OnReply(m, stat);
    return;
  }
  if (closed && link.decode != nullptr) {
    link.decode = nullptr;
    OnReply(m, RPC_CANTRECV);
  } else if (closed) {
    CloseLink(m);
  }
}

void BeginUnmap(Mapping *m) {
  if (!OpenLink(m)) {
    StopAgent(m);
    return;
  }
  SendEnd(m, Stage::kEndConnect, DBSV_ENDCONNECT, m->connection);
}

// ---- Deadlines ----

void ArmTimer() {
  std::optional<Clock::time_point> next;
  for (const Mapping &m : g_maps) {
    for (const auto &t : {m.deadline, m.link.retry}) {
      if (t && (!next || *t < *next)) next = t;
    }
  }
  struct itimerspec when {};
  if (next) {
    auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(*next - Clock::now());
    long long ns = std::max<long long>(wait.count(), 1);
    when.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    when.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
  }
  if (g_timer != nullptr) timerfd_settime(g_timer->transport.xp_sock, 0, &when, nullptr);
}

void OnTimer() {
  uint64_t ticks;
  while (read(g_timer->transport.xp_sock, &ticks, sizeof ticks) < 0 && errno == EINTR) {
  }
  Clock::time_point now = Clock::now();
  std::vector<Mapping *> due;
  for (Mapping &m : g_maps) {
    if ((m.deadline && *m.deadline <= now) || (m.link.retry && *m.link.retry <= now)) {
      due.push_back(&m);
    }
  }
  for (Mapping *m : due) {
    if (m->link.retry && *m->link.retry <= now && !FlushLink(m)) {
      m->link.decode = nullptr;
      OnReply(m, RPC_CANTSEND);
      continue;
    }
    if (!m->deadline || *m->deadline > now) continue;
    m->deadline.reset();
    if (m->stage == Stage::kStopping) {
      Log("agent %d ignored SIGTERM; killing it", static_cast<int>(m->pid));
      kill(m->pid, SIGKILL);
    } else if (m->link.decode != nullptr) {
      m->link.decode = nullptr;
      OnReply(m, RPC_TIMEDOUT);
    }
  }
}

// ---- Agents' exits ----

void Reaped(Mapping *m, int status) {
  m->reaped = true;
  switch (m->stage) {
    case Stage::kServer:
    case Stage::kConnect: {
      char reason[128];
      snprintf(reason, sizeof reason, "agent %d ended (%s %d) before it opened the connection",
               static_cast<int>(m->pid), WIFSIGNALED(status) ? "signal" : "status",
               WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
      FailMap(m, kUnableToConnect, reason);
      return;
    }
    case Stage::kMapped:
      // The agent ended by itself (its client had gone): its mapping goes with it.
      Log("unmapped %08x: agent %d ended", m->handle, static_cast<int>(m->pid));
      g_ended.push_back({m->handle, m->owner});
      if (g_ended.size() > kEndedRemembered) g_ended.pop_front();
      Forget(m);
      return;
    case Stage::kRefused:
    case Stage::kEndConnect:
    case Stage::kEndServer:
      StopAgent(m);
      return;
    case Stage::kStopping:
      Forget(m);
      return;
  }
}

void ReapChildren() {
  for (;;) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid <= 0) return;
    LogExit(pid, status);
    auto it = std::find_if(g_maps.begin(), g_maps.end(),
                           [pid](const Mapping &m) { return m.pid == pid && !m.reaped; });
    if (it != g_maps.end()) Reaped(&*it, status);
  }
}

// Asks every agent to end and waits for them, killing those that do not end in time.
void StopAllAgents() {
  std::vector<pid_t> running;
  for (Mapping &m : g_maps) {
    CloseLink(&m);
    if (!m.reaped) running.push_back(m.pid);
  }
  g_maps.clear();
  for (pid_t pid : running) kill(pid, SIGTERM);
  Clock::time_point give_up = Clock::now() + kAgentStopTime;
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  while (!running.empty()) {
    for (auto it = running.begin(); it != running.end();) {
      int status = 0;
      if (waitpid(*it, &status, WNOHANG) == *it) {
        LogExit(*it, status);
        it = running.erase(it);
      } else {
        ++it;
      }
    }
    if (running.empty()) break;
    auto left = give_up - Clock::now();
    if (left <= Clock::duration::zero()) {
      for (pid_t pid : running) {
        Log("agent %d ignored SIGTERM; killing it", static_cast<int>(pid));
        kill(pid, SIGKILL);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        LogExit(pid, status);
      }
      break;
    }
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    sigtimedwait(&child, nullptr, &wait);
  }
}

// ---- Starting agents ----

// Starts the agent with its sockets on descriptors 3 and 4, nothing else of the broker's but the
// standard ones, and the signal state of a fresh process. The broker's memory is not copied (the
// child shares it until the exec), so a start costs the agent's exec and little else. Answers the
// process id, or 0 with the reason in *error.
pid_t SpawnAgent(char *const *argv, int tcp, int udp, int *error) {
  // Above every descriptor the child is to get, so that no dup2 overwrites the other's source.
  int t = fcntl(tcp, F_DUPFD_CLOEXEC, 10);
  int u = fcntl(udp, F_DUPFD_CLOEXEC, 10);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_adddup2(&actions, t, 3);
  posix_spawn_file_actions_adddup2(&actions, u, 4);
  posix_spawn_file_actions_addclosefrom_np(&actions, 5);
  pid_t pid = 0;
  *error = t < 0 || u < 0 ? errno : posix_spawn(&pid, argv[0], &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  CloseQuietly(t);
  CloseQuietly(u);
  return *error == 0 ? pid : 0;
}

int BoundSocket(int type, u_short port, int queue) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Only a listener may reuse its address (past connections in TIME_WAIT); on a UDP socket the
  // option would let a second broker share the port and take the first one's clients.
  int one = 1;
  if (type == SOCK_STREAM) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr = g_address;
  sin.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) < 0 ||
      (queue > 0 && listen(fd, queue) < 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

u_short SocketPort(int fd) {
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&sin), &len) < 0) return 0;
  return ntohs(sin.sin_port);
}

// Answers a map that ends before any agent runs.
void RefuseMap(SVCXPRT *transport, int status, const std::string &message) {
  MapReply reply{};
  reply.status = status;
  std::string text = message;
  reply.message = &text[0];
  Log("map failed: %s", message.c_str());
  if (!QORRPC_svc_sendreply(transport, QORRPC_XDRPROC(QORXDR_MapReply), &reply)) {
    Log("cannot send reply");
  }
}

// Starts the agent and sends it dbsv 4; the reply to the client follows once the agent has
// opened the connection or failed to.
void StartMap(const MapCall &call, SVCXPRT *transport) {
  std::string type = Text(call.server_type);
  Log("map: server type '%s', database '%s', user '%s', client pid %u", type.c_str(),
      Text(call.database), Text(call.user), call.pid);
  std::vector<std::string> command = AgentCommand(g_config, type);
  if (command.empty()) {
    RefuseMap(transport, kNoAgentConfigured,
              "no agent is configured for server type '" + type + "'");
    return;
  }
  command.push_back("+internal");
  command.push_back("tcp=3,udp=4");
  std::vector<char *> argv;
  for (std::string &word : command) argv.push_back(&word[0]);
  argv.push_back(nullptr);

  int tcp = BoundSocket(SOCK_STREAM, 0, SOMAXCONN);
  int udp = BoundSocket(SOCK_DGRAM, 0, 0);
  u_short port = tcp >= 0 ? SocketPort(tcp) : 0;
  if (tcp < 0 || udp < 0 || port == 0) {
    int error = errno;
    CloseQuietly(tcp);
    CloseQuietly(udp);
    RefuseMap(transport, kUnableToConnect,
              std::string("cannot open agent sockets: ") + strerror(error));
    return;
  }
  int error = 0;
  pid_t pid = SpawnAgent(argv.data(), tcp, udp, &error);
  close(tcp);
  close(udp);
  if (pid == 0) {
    RefuseMap(transport, kUnableToConnect,
              "cannot start agent " + command[0] + ": " + strerror(error));
    return;
  }
  Log("agent %d started: %s on port %u", static_cast<int>(pid), command[0].c_str(), port);

  g_maps.emplace_back();
  Mapping *m = &g_maps.back();
  m->pid = pid;
  m->port = port;
  m->server_type = type;
  m->database = Text(call.database);
  m->user = Text(call.user);
  m->password = Text(call.password);
  m->server_options = Text(call.server_options);
  m->connect_options = Text(call.options);
  m->read_only = call.read_only != 0;
  m->login_timeout = call.login_timeout;
  m->started = time(nullptr);
  m->owner = transport;
  m->client = transport;
  m->client_xid = QORRPC_svctcp_conn(transport)->x_id;
  m->owes_reply = true;
  std::string why;
  if (!OpenLink(m, &why)) {
    FailMap(m, kUnableToConnect, "agent did not accept: " + why);
    return;
  }
  Server server{&m->server_options[0], &m->server_type[0]};
  m->stage = Stage::kServer;
  if (!CallAgent(m, DBSV_SERVER, QORRPC_XDRPROC(QORXDR_Server), &server,
                 QORRPC_XDRPROC(QORXDR_handleres), &m->server_res)) {
    FailMap(m, kUnableToConnect, "agent did not answer: " +
                                     std::string(QORRPC_clnt_sperrno(RPC_CANTSEND)));
  }
}

std::string PeerText(const SVCXPRT *transport) {
  char host[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &transport->xp_raddr.sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(transport->xp_raddr.sin_port));
}

// Starts the unmap of a mapping. A mapping belongs to the link that made it: from any other
// link the handle is answered as one that names no mapping, and the agent is left alone.
void StartUnmap(u_int handle, SVCXPRT *transport) {
  auto it = std::find_if(g_maps.begin(), g_maps.end(), [handle](const Mapping &m) {
    return m.stage == Stage::kMapped && m.handle == handle;
  });
  if (it != g_maps.end() && it->owner != transport) {
    Log("unmap %08x from %s refused: not the link that mapped it", handle,
        PeerText(transport).c_str());
    int code = kInvalidHandle;
    if (!QORRPC_svc_sendreply(transport, QORRPC_XDRPROC(QORRPC_xdr_int), &code)) {
      Log("cannot send reply");
    }
    return;
  }
  if (it == g_maps.end()) {
    int code = kInvalidHandle;
    auto ended = std::find_if(g_ended.begin(), g_ended.end(),
                              [handle](const EndedMapping &e) { return e.handle == handle; });
    if (ended != g_ended.end() && ended->owner == transport) {
      g_ended.erase(ended);
      code = 0;
      Log("unmapped %08x with 0: its agent had ended", handle);
    } else {
      Log("unmap %08x: no such mapping", handle);
    }
    if (!QORRPC_svc_sendreply(transport, QORRPC_XDRPROC(QORRPC_xdr_int), &code)) {
      Log("cannot send reply");
    }
    return;
  }
  Mapping *m = &*it;
  m->client = transport;
  m->client_xid = QORRPC_svctcp_conn(transport)->x_id;
  m->owes_reply = true;
  BeginUnmap(m);
}

// A client's link is gone: nothing owed to it can be delivered any more.
void ClientGone(SVCXPRT *transport) {
  for (Mapping &m : g_maps) {
    if (m.client == transport) m.client = nullptr;
    if (m.owner == transport) m.owner = nullptr;
  }
  for (EndedMapping &e : g_ended) {
    if (e.owner == transport) e.owner = nullptr;
  }
}

// A client link that holds a mapping, or waits for an answer, is never closed for silence:
// its application unmaps on it when it disconnects, maybe hours later.
int ClientHoldsSomething(SVCXPRT *transport) {
  for (const Mapping &m : g_maps) {
    if (m.owner == transport || (m.client == transport && m.owes_reply)) return 1;
  }
  return 0;
}

bool LoadConfig() {
  if (g_options.config.empty()) return true;
  std::vector<IniEntry> entries;
  if (!ReadIni(g_options.config, &entries)) {
    Log("cannot read configuration %s", g_options.config.c_str());
    return false;
  }
  g_config = entries;
  return true;
}

char *Copy(const std::string &text) { return strdup(text.c_str()); }


void FillInfo(mapsv_getinfo_reply *info) {
  std::vector<const Mapping *> mapped;
  for (const Mapping &m : g_maps) {
    if (m.stage == Stage::kMapped) mapped.push_back(&m);
  }
  info->result = 0;
  info->servers.count = static_cast<uns32>(mapped.size());
  info->servers.items = static_cast<dbserv_info *>(calloc(mapped.size() + 1, sizeof(dbserv_info)));
  for (size_t i = 0; i < mapped.size(); ++i) {
    const Mapping &m = *mapped[i];
    dbserv_info &s = info->servers.items[i];
    s.id = static_cast<uns32>(m.pid);
    s.name = Copy(m.server_type);
    s.number = m.port;
    s.counts[0] = 1;
    s.connections.count = 1;
    s.connections.items = static_cast<dbconn_info *>(calloc(1, sizeof(dbconn_info)));
    dbconn_info &c = s.connections.items[0];
    c.id = m.handle;
    // Options may carry a password (PWD=...): the list is for anyone who asks, so it never
    // shows one.
    const std::string texts[7] = {m.user, m.database, m.server_type, MaskSecrets(m.server_options),
                                  MaskSecrets(m.connect_options), "unix", ""};
    for (int k = 0; k < 7; ++k) c.texts[k] = Copy(texts[k]);
    c.value = m.connection;
    c.state = m.read_only ? 1 : 0;
    c.since = static_cast<uns32>(m.started);
  }
}

bool GetArgs(SVCXPRT *transport, xdrproc_t proc, void *args) {
  if (SVC_GETARGS(transport, proc, args)) return true;
  QORRPC_svcerr_decode(transport);
  return false;
}

void Reply(SVCXPRT *transport, xdrproc_t proc, void *result) {
  if (!QORRPC_svc_sendreply(transport, proc, result)) Log("cannot send reply");
}

void MapsvDispatch(struct svc_req *request, SVCXPRT *transport) {
  // Map and unmap answer after the agent has: only a TCP link keeps its place for the reply.
  bool on_tcp = QORRPC_svctcp_conn(transport) != nullptr;
  switch (request->rq_proc) {
    case 0:
      QORRPC_svc_sendreply(transport, QORRPC_xdr_void, nullptr);
      return;
    case MAPSV_MAP: {
      if (!on_tcp) break;
      MapCall call{};
      if (!GetArgs(transport, QORRPC_XDRPROC(QORXDR_MapCall), &call)) return;
      StartMap(call, transport);
      SVC_FREEARGS(transport, QORRPC_XDRPROC(QORXDR_MapCall), &call);
      ArmTimer();
      return;
    }
    case MAPSV_UNMAP: {
      if (!on_tcp) break;
      handle_t handle = 0;
      if (!GetArgs(transport, QORRPC_XDRPROC(QORXDR_handle_t), &handle)) return;
      StartUnmap(handle, transport);
      ArmTimer();
      return;
    }
    case MAPSV_LOG: {
      MapLog log{};
      if (!GetArgs(transport, QORRPC_XDRPROC(QORXDR_MapLog), &log)) return;
      Log("agent log <%d>: %s", log.level, Text(log.text));
      QORRPC_svc_sendreply(transport, QORRPC_xdr_void, nullptr);
      SVC_FREEARGS(transport, QORRPC_XDRPROC(QORXDR_MapLog), &log);
      return;
    }
    case MAPSV_GETPORT: {
      uns16 port = g_tcp_port;
      Reply(transport, QORRPC_XDRPROC(QORXDR_uns16), &port);
      return;
    }
    case MAPSV_CONTROL: {
      mapsv_control_request control{};
      if (!GetArgs(transport, QORRPC_XDRPROC(QORXDR_mapsv_control_request), &control)) return;
      mapsv_control_reply reply{};
      reply.type = control.type;
      // A configured refusal lets callers see how they handle a broker that says no.
      const std::string refuse = ConfigValue("broker", "controlrefuse");
      const int refuse_code = refuse.empty() ? 0 : atoi(refuse.c_str());
      if (refuse_code != 0 && reply.type == MAPSVCTL_GETINFO) {
        reply.u.getinfo.result = refuse_code;
        reply.u.getinfo.message = Copy(ConfigValue("broker", "controlrefusemessage"));
      } else if (refuse_code != 0 && reply.type == MAPSVCTL_SHUTDOWN) {
        Log("reconfiguration asked by %s refused", Text(control.u.shutdown.requester));
        reply.u.shutdown.result = refuse_code;
        reply.u.shutdown.message = Copy(ConfigValue("broker", "controlrefusemessage"));
      } else if (reply.type == MAPSVCTL_GETINFO) {
        FillInfo(&reply.u.getinfo);
      } else if (reply.type == MAPSVCTL_SHUTDOWN) {
        Log("reconfiguration asked by %s", Text(control.u.shutdown.requester));
        reply.u.shutdown.result = LoadConfig() ? 0 : 15;
        if (reply.u.shutdown.result != 0) {
          reply.u.shutdown.message = Copy("cannot read the configuration file");
        }
      }
      Reply(transport, QORRPC_XDRPROC(QORXDR_mapsv_control_reply), &reply);
      QORRPC_xdr_free(QORRPC_XDRPROC(QORXDR_mapsv_control_reply), &reply);
      SVC_FREEARGS(transport, QORRPC_XDRPROC(QORXDR_mapsv_control_request), &control);
      return;
    }
    default:
      break;
  }
  QORRPC_svcerr_noproc(transport);
}

// ---- Signals ----

Watch *g_signals = nullptr;

[[noreturn]] void Shutdown() {
  Log("broker shutting down");
  StopAllAgents();
  if (!g_options.portfile.empty()) unlink(g_options.portfile.c_str());
  exit(0);
}

void OnSignals() {
  signalfd_siginfo info;
  while (read(g_signals->transport.xp_sock, &info, sizeof info) == sizeof info) {
    switch (info.ssi_signo) {
      case SIGCHLD:
        ReapChildren();
        break;
      case SIGHUP:
        Log("SIGHUP: reading the configuration again");
        LoadConfig();
        break;
      default:
        Shutdown();
    }
  }
}

// A port number from the command line or the configuration; -2 when the text is not one.
int ParsePort(const std::string &text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
    return -2;
  }
  int value = atoi(text.c_str());
  return value <= 65535 ? value : -2;
}

void Usage() {
  fprintf(stderr,
          "Usage: qorrqb [-f config] [-a address] [-p udp-port] [-t tcp-port] [-l logfile] "
          "[-P portfile]\n");
  exit(1);
}

bool WritePortFile(const std::string &path, u_short udp, u_short tcp) {
  std::string tmp = path + ".tmp";
  FILE *f = fopen(tmp.c_str(), "w");
  if (f == nullptr) return false;
  fprintf(f, "%u %u\n", udp, tcp);
  if (fclose(f) != 0) return false;
  return rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int BrokerMain(int argc, char **argv) {
  int c;
  while ((c = getopt(argc, argv, "f:a:p:t:l:P:")) != -1) {
    switch (c) {
      case 'f': g_options.config = optarg; break;
      case 'a': g_options.address = optarg; break;
      case 'p': g_options.udp_port = ParsePort(optarg); break;
      case 't': g_options.tcp_port = ParsePort(optarg); break;
      case 'l': g_options.logfile = optarg; break;
      case 'P': g_options.portfile = optarg; break;
      default: Usage();
    }
  }
  if (optind != argc) Usage();
  if (!LoadConfig()) return 1;
  if (g_options.logfile.empty()) g_options.logfile = ConfigValue("broker", "logfile");
  if (!g_options.logfile.empty()) {
    FILE *f = fopen(g_options.logfile.c_str(), "a");
    if (f == nullptr) {
      fprintf(stderr, "qorrqb: cannot open log file %s: %s\n", g_options.logfile.c_str(),
              strerror(errno));
      return 1;
    }
    g_log = f;
  }
  if (g_options.udp_port == -1) {
    std::string v = ConfigValue("broker", "udpport");
    g_options.udp_port = v.empty() ? 60001 : ParsePort(v);
  }
  if (g_options.tcp_port == -1) {
    std::string v = ConfigValue("broker", "tcpport");
    g_options.tcp_port = v.empty() ? 0 : ParsePort(v);
  }
  std::string address = ConfigValue("broker", "address");
  if (!address.empty() && g_options.address == "127.0.0.1") g_options.address = address;
  if (inet_pton(AF_INET, g_options.address.c_str(), &g_address) != 1 ||
      g_options.udp_port < 0 || g_options.udp_port > 65535 || g_options.tcp_port < 0 ||
      g_options.tcp_port > 65535) {
    fprintf(stderr, "qorrqb: bad address or port\n");
    return 1;
  }
  // [Communications] of the same file: whether the broker scrambles what it sends, as every
  // process of the system decides it. What it reads it unscrambles whatever the setting.
  if (!g_options.config.empty()) gv_init(g_options.config.c_str());
  vsa_init();

  signal(SIGPIPE, SIG_IGN);
  // Signals arrive as a descriptor of the loop; blocked, they interrupt nothing.
  sigset_t handled;
  sigemptyset(&handled);
  for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGCHLD}) sigaddset(&handled, sig);
  sigprocmask(SIG_BLOCK, &handled, nullptr);

  int udp = BoundSocket(SOCK_DGRAM, static_cast<u_short>(g_options.udp_port), 0);
  int udp_error = errno;
  int tcp = udp >= 0 ? BoundSocket(SOCK_STREAM, static_cast<u_short>(g_options.tcp_port), kListenQueue) : -1;
  if (udp < 0 || tcp < 0) {
    char reason[256];
    snprintf(reason, sizeof reason, "cannot bind %s port %d on %s: %s", udp < 0 ? "UDP" : "TCP",
             udp < 0 ? g_options.udp_port : g_options.tcp_port, g_options.address.c_str(),
             strerror(udp < 0 ? udp_error : errno));
    Log("%s", reason);
    // Whoever started the broker learns why it did not start, wherever its log goes.
    if (g_log != stderr) fprintf(stderr, "qorrqb: %s\n", reason);
    return 1;
  }
  g_tcp_port = SocketPort(tcp);
  u_short udp_port = SocketPort(udp);
  SVCXPRT *udp_xprt = QORRPC_svcudp_create(udp);
  SVCXPRT *tcp_xprt = QORRPC_svctcp_create(tcp, 0, 0);
  // The runtime listens with the protocol's short queue; the broker's must be long.
  if (tcp_xprt != nullptr) listen(tcp, kListenQueue);
  int signals = signalfd(-1, &handled, SFD_NONBLOCK | SFD_CLOEXEC);
  int timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  g_signals = signals >= 0 ? AddWatch(signals, OnSignals) : nullptr;
  g_timer = timer >= 0 ? AddWatch(timer, OnTimer) : nullptr;
  if (udp_xprt == nullptr || tcp_xprt == nullptr || g_signals == nullptr || g_timer == nullptr ||
      !QORRPC_svc_register(udp_xprt, MAPSVPROG, MAPSVVERS, MapsvDispatch, 0) ||
      !QORRPC_svc_register(tcp_xprt, MAPSVPROG, MAPSVVERS, MapsvDispatch, 0)) {
    Log("cannot register the broker service");
    return 1;
  }
  QORRPC_svctcp_set_close_hook(ClientGone);
  QORRPC_svctcp_set_keep_hook(ClientHoldsSomething);
  {
    std::string idle = ConfigValue("broker", "idletimeout");
    long seconds = idle.empty() ? kDefaultIdleTimeout : atol(idle.c_str());
    if (idle.find_first_not_of("0123456789") != std::string::npos || seconds < 0 ||
        seconds > 86400) {
      seconds = kDefaultIdleTimeout;
    }
    QORRPC__svc_idle_timeout = static_cast<int>(seconds);
  }
  if (!g_options.portfile.empty() && !WritePortFile(g_options.portfile, udp_port, g_tcp_port)) {
    Log("cannot write port file %s", g_options.portfile.c_str());
    return 1;
  }
  Log("broker started: udp %s:%u, tcp port %u", g_options.address.c_str(), udp_port, g_tcp_port);
  if (QORRPC__xdr_crypt) Log("records sent are scrambled");

  QORRPC_svc_run();
  Log("select failed: %s", strerror(errno));
  StopAllAgents();
  if (!g_options.portfile.empty()) unlink(g_options.portfile.c_str());
  return 1;
}

}  // namespace broker
