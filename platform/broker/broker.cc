// The request broker stand-in: serves the broker protocol on loopback, starts one agent per map
// request on inherited sockets, opens its server and connection, and stops it again on unmap.
#include "broker.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

#include "broker_xdr.h"

namespace broker {

namespace {

// Codes of the system's error table that the broker answers itself.
const int kNoAgentConfigured = 2;     // IM002
const int kInvalidHandle = 21;        // S1009
const int kUnableToConnect = 50;      // 08001

// Time the broker gives an agent to answer a call, and to exit after SIGTERM.
const int kAgentCallSeconds = 30;
const int kAgentStopMillis = 5000;

struct Options {
  std::string config;
  std::string logfile;
  std::string portfile;
  std::string address = "127.0.0.1";
  int udp_port = -1;  // -1: from the configuration, else 60001
  int tcp_port = -1;  // -1: from the configuration, else any free port
};

struct Mapping {
  u_int handle = 0;
  pid_t pid = 0;  // 0 once the agent has been reaped
  u_short port = 0;
  CLIENT *client = nullptr;
  u_int server = 0;
  u_int connection = 0;
  std::string server_type, database, user, server_options, connect_options;
  bool read_only = false;
  time_t started = 0;
};

Options g_options;
std::vector<IniEntry> g_config;
std::vector<Mapping> g_maps;
FILE *g_log = stderr;
u_int g_next_mapping = 0;
u_short g_tcp_port = 0;
in_addr g_address;

volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_reload = 0;
volatile sig_atomic_t g_child = 0;

void Log(const char *format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char *format, ...) {
  char stamp[32];
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  fprintf(g_log, "%s qorrqb[%d]: ", stamp, static_cast<int>(getpid()));
  va_list ap;
  va_start(ap, format);
  vfprintf(g_log, format, ap);
  va_end(ap);
  fputc('\n', g_log);
  fflush(g_log);
}

std::string Lower(std::string s) {
  for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

const char *Text(const char *s) { return s != nullptr ? s : ""; }

std::string ConfigValue(const std::string &section, const std::string &key) {
  for (const IniEntry &e : g_config) {
    if (e.section == section && e.key == key) return e.value;
  }
  return "";
}

void OnStop(int) { g_stop = 1; }
void OnHangup(int) { g_reload = 1; }
void OnChild(int) { g_child = 1; }

void CloseQuietly(int fd) {
  if (fd >= 0) close(fd);
}

// Waits up to `millis` for the agent to exit; answers its wait status, or -1 when it is still
// running.
int WaitAgent(pid_t pid, int millis) {
  for (int waited = 0;; waited += 10) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return 0;  // already reaped elsewhere
    if (waited >= millis) return -1;
    usleep(10 * 1000);
  }
}

void LogExit(pid_t pid, int status) {
  if (WIFEXITED(status)) {
    Log("agent %d exited with status %d", static_cast<int>(pid), WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    Log("agent %d killed by signal %d", static_cast<int>(pid), WTERMSIG(status));
  }
}

// Asks the agent to end, then makes sure it has and reaps it.
void StopAgent(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = WaitAgent(pid, kAgentStopMillis);
  if (status == -1) {
    Log("agent %d ignored SIGTERM; killing it", static_cast<int>(pid));
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  LogExit(pid, status);
}

void ReapChildren() {
  g_child = 0;
  for (;;) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid <= 0) return;
    LogExit(pid, status);
    for (Mapping &m : g_maps) {
      if (m.pid == pid) m.pid = 0;
    }
  }
}

// In the child: the agent's sockets on descriptors 3 and 4, nothing else of the broker's, and the
// signal state of a fresh process. When the program cannot be run, the error number goes back
// through `report`, which closes by itself once the exec succeeds.
[[noreturn]] void ExecAgent(char *const *argv, int tcp, int udp, int report) {
  sigset_t none;
  sigemptyset(&none);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
  }
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Out of the way first, so that none of them is overwritten by the next.
  int t = fcntl(tcp, F_DUPFD, 10);
  int u = fcntl(udp, F_DUPFD, 10);
  int r = fcntl(report, F_DUPFD, 10);
  if (t >= 0 && u >= 0 && r >= 0 && dup2(t, 3) >= 0 && dup2(u, 4) >= 0 &&
      dup3(r, 5, O_CLOEXEC) >= 0) {
    close_range(6, ~0U, 0);
    r = 5;
    execv(argv[0], argv);
  }
  int error = errno;
  if (r >= 0 && write(r, &error, sizeof error) < 0) {
    // Nothing more can be said; the broker sees the pipe close and the exit status.
  }
  _exit(127);
}

int BoundSocket(int type, u_short port, bool listening) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr = g_address;
  sin.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) < 0 ||
      (listening && listen(fd, 16) < 0)) {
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

void SetReply(BrkMapReply *reply, int status, const std::string &message) {
  reply->status = status;
  reply->message = message.empty() ? nullptr : strdup(message.c_str());
}

// Starts the agent and opens its server and connection; fills the reply.
void DoMap(const BrkMapCall &call, BrkMapReply *reply) {
  std::string type = Text(call.server_type);
  Log("map: server type '%s', database '%s', user '%s', client pid %u", type.c_str(),
      Text(call.database), Text(call.user), call.pid);
  std::vector<std::string> command = AgentCommand(g_config, type);
  if (command.empty()) {
    SetReply(reply, kNoAgentConfigured, "no agent is configured for server type '" + type + "'");
    Log("map refused: %s", reply->message);
    return;
  }
  command.push_back("+internal");
  command.push_back("tcp=3,udp=4");
  std::vector<char *> argv;
  for (std::string &word : command) argv.push_back(&word[0]);
  argv.push_back(nullptr);

  int tcp = BoundSocket(SOCK_STREAM, 0, true);
  int udp = BoundSocket(SOCK_DGRAM, 0, false);
  u_short port = tcp >= 0 ? SocketPort(tcp) : 0;
  if (tcp < 0 || udp < 0 || port == 0) {
    SetReply(reply, kUnableToConnect, std::string("cannot open agent sockets: ") + strerror(errno));
    CloseQuietly(tcp);
    CloseQuietly(udp);
    Log("map failed: %s", reply->message);
    return;
  }
  int report[2];
  if (pipe2(report, O_CLOEXEC) < 0) {
    SetReply(reply, kUnableToConnect, std::string("cannot start agent: ") + strerror(errno));
    CloseQuietly(tcp);
    CloseQuietly(udp);
    Log("map failed: %s", reply->message);
    return;
  }
  pid_t pid = fork();
  if (pid == 0) ExecAgent(argv.data(), tcp, udp, report[1]);
  int fork_error = errno;
  close(tcp);
  close(udp);
  close(report[1]);
  // The pipe closes without a word when the exec succeeded; otherwise it carries the error.
  int exec_error = 0;
  while (pid > 0 && read(report[0], &exec_error, sizeof exec_error) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (pid < 0 || exec_error != 0) {
    const char *reason = strerror(pid < 0 ? fork_error : exec_error);
    SetReply(reply, kUnableToConnect, "cannot start agent " + command[0] + ": " + reason);
    Log("map failed: %s", reply->message);
    if (pid > 0) {
      // The child is on its way out with status 127: wait for it rather than signal it.
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      LogExit(pid, status);
    }
    return;
  }
  Log("agent %d started: %s on port %u", static_cast<int>(pid), command[0].c_str(), port);

  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr = g_address;
  sin.sin_port = htons(port);
  int sock = RPC_ANYSOCK;
  CLIENT *client = clnttcp_create(&sin, BRK_PROGRAM, BRK_DBSV_VERSION, &sock, 0, 0);
  if (client == nullptr) {
    SetReply(reply, kUnableToConnect,
             std::string("agent did not accept: ") + clnt_spcreateerror("agent"));
    StopAgent(pid);
    return;
  }
  timeval timeout{kAgentCallSeconds, 0};
  BrkServer server{call.server_options, call.server_type};
  BrkHandleRes server_res{};
  clnt_stat stat = clnt_call(client, BRK_DBSV_SERVER, reinterpret_cast<xdrproc_t>(brk_xdr_Server),
                             reinterpret_cast<char *>(&server),
                             reinterpret_cast<xdrproc_t>(brk_xdr_HandleRes),
                             reinterpret_cast<char *>(&server_res), timeout);
  if (stat != RPC_SUCCESS || server_res.code != 0) {
    if (stat != RPC_SUCCESS) {
      SetReply(reply, kUnableToConnect,
               std::string("agent did not answer: ") + clnt_sperrno(stat));
    } else {
      SetReply(reply, server_res.code, "agent could not open its server");
    }
    Log("map failed: %s", reply->message);
    clnt_destroy(client);
    StopAgent(pid);
    return;
  }

  char host[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &g_address, host, sizeof host);
  char dsn[] = "Default";
  char protocol[] = "TCP";
  BrkConnect connect{host,          call.server_options, call.server_type,
                     call.database, dsn,                 call.connect_options,
                     call.read_only, call.user,          call.password,
                     static_cast<u_short>(call.login_timeout), protocol, 0};
  BrkCallConnect connect_call{server_res.handle, &connect};
  BrkConnectRes connect_res{};
  stat = clnt_call(client, BRK_DBSV_CONNECT, reinterpret_cast<xdrproc_t>(brk_xdr_CallConnect),
                   reinterpret_cast<char *>(&connect_call),
                   reinterpret_cast<xdrproc_t>(brk_xdr_ConnectRes),
                   reinterpret_cast<char *>(&connect_res), timeout);
  if (stat != RPC_SUCCESS || connect_res.code != 0) {
    if (stat != RPC_SUCCESS) {
      SetReply(reply, kUnableToConnect,
               std::string("agent did not answer: ") + clnt_sperrno(stat));
    } else {
      SetReply(reply, connect_res.code, Text(connect_res.message));
      u_int handle = server_res.handle;
      int code = 0;
      clnt_call(client, BRK_DBSV_ENDSERVER, reinterpret_cast<xdrproc_t>(xdr_u_int),
                reinterpret_cast<char *>(&handle), reinterpret_cast<xdrproc_t>(xdr_int),
                reinterpret_cast<char *>(&code), timeout);
    }
    Log("map failed with %d: %s", reply->status, Text(reply->message));
    xdr_free(reinterpret_cast<xdrproc_t>(brk_xdr_ConnectRes), reinterpret_cast<char *>(&connect_res));
    clnt_destroy(client);
    StopAgent(pid);
    return;
  }

  Mapping m;
  m.handle = 0x0B000000u | (++g_next_mapping & 0xFFFFFFu);
  m.pid = pid;
  m.port = port;
  m.client = client;
  m.server = server_res.handle;
  m.connection = connect_res.handle;
  m.server_type = type;
  m.database = Text(call.database);
  m.user = Text(call.user);
  m.server_options = Text(call.server_options);
  m.connect_options = Text(call.connect_options);
  m.read_only = call.read_only != 0;
  m.started = time(nullptr);
  g_maps.push_back(m);
  reply->status = 0;
  reply->message = connect_res.message;  // shown to the client with success too
  connect_res.message = nullptr;
  reply->port = port;
  reply->connection = m.connection;
  reply->mapping = m.handle;
  Log("mapped %08x: agent %d port %u connection %08x", m.handle, static_cast<int>(pid), port,
      m.connection);
}

int CallAgent(CLIENT *client, u_int procedure, u_int handle) {
  timeval timeout{kAgentCallSeconds, 0};
  int code = 0;
  clnt_stat stat = clnt_call(client, procedure, reinterpret_cast<xdrproc_t>(xdr_u_int),
                             reinterpret_cast<char *>(&handle),
                             reinterpret_cast<xdrproc_t>(xdr_int), reinterpret_cast<char *>(&code),
                             timeout);
  return stat == RPC_SUCCESS ? code : -1;
}

// Closes the connection and the server in the agent, stops the agent and reaps it.
int DoUnmap(u_int handle) {
  auto it = std::find_if(g_maps.begin(), g_maps.end(),
                         [handle](const Mapping &m) { return m.handle == handle; });
  if (it == g_maps.end()) {
    Log("unmap %08x: no such mapping", handle);
    return kInvalidHandle;
  }
  Mapping m = *it;
  g_maps.erase(it);
  int code = 0;
  if (m.pid > 0) {
    code = CallAgent(m.client, BRK_DBSV_ENDCONNECT, m.connection);
    CallAgent(m.client, BRK_DBSV_ENDSERVER, m.server);
    if (code < 0) code = 0;  // the agent is going away either way
  }
  clnt_destroy(m.client);
  StopAgent(m.pid);
  Log("unmapped %08x with %d", handle, code);
  return code;
}

void StopAllAgents() {
  for (Mapping &m : g_maps) {
    clnt_destroy(m.client);
    StopAgent(m.pid);
  }
  g_maps.clear();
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

void FillInfo(BrkGetinfoReply *info) {
  info->errcode = 0;
  info->server_count = static_cast<u_int>(g_maps.size());
  info->servers = static_cast<BrkServInfo *>(calloc(g_maps.size() + 1, sizeof(BrkServInfo)));
  for (size_t i = 0; i < g_maps.size(); ++i) {
    const Mapping &m = g_maps[i];
    BrkServInfo &s = info->servers[i];
    s.pid = static_cast<u_int>(m.pid);
    s.server_type = strdup(m.server_type.c_str());
    s.port = m.port;
    s.counts[0] = 1;
    s.connection_count = 1;
    s.connections = static_cast<BrkConnInfo *>(calloc(1, sizeof(BrkConnInfo)));
    BrkConnInfo &c = s.connections[0];
    c.mapping = m.handle;
    const std::string texts[7] = {m.user, m.database, m.server_type, m.server_options,
                                  m.connect_options, "unix", ""};
    for (int k = 0; k < 7; ++k) c.text[k] = strdup(texts[k].c_str());
    c.connection = m.connection;
    c.read_only = m.read_only ? 1 : 0;
    c.started = static_cast<u_int>(m.started);
  }
}

bool_t XdrVoid(XDR *, void *) { return TRUE; }

template <typename T>
bool GetArgs(SVCXPRT *xprt, bool_t (*proc)(XDR *, T *), T *args) {
  if (svc_getargs(xprt, reinterpret_cast<xdrproc_t>(proc), reinterpret_cast<char *>(args))) {
    return true;
  }
  svcerr_decode(xprt);
  return false;
}

template <typename T>
void Reply(SVCXPRT *xprt, bool_t (*proc)(XDR *, T *), T *result) {
  if (!svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(proc), reinterpret_cast<char *>(result))) {
    Log("cannot send reply");
  }
}

template <typename T>
void FreeArgs(SVCXPRT *xprt, bool_t (*proc)(XDR *, T *), T *args) {
  svc_freeargs(xprt, reinterpret_cast<xdrproc_t>(proc), reinterpret_cast<char *>(args));
}

void MapsvDispatch(svc_req *request, SVCXPRT *xprt) {
  switch (request->rq_proc) {
    case 0:
      Reply(xprt, XdrVoid, static_cast<void *>(nullptr));
      return;
    case BRK_MAPSV_MAP: {
      BrkMapCall call{};
      if (!GetArgs(xprt, brk_xdr_MapCall, &call)) return;
      BrkMapReply reply{};
      DoMap(call, &reply);
      Reply(xprt, brk_xdr_MapReply, &reply);
      free(reply.message);
      FreeArgs(xprt, brk_xdr_MapCall, &call);
      return;
    }
    case BRK_MAPSV_UNMAP: {
      u_int handle = 0;
      if (!GetArgs(xprt, xdr_u_int, &handle)) return;
      int code = DoUnmap(handle);
      Reply(xprt, xdr_int, &code);
      return;
    }
    case BRK_MAPSV_LOG: {
      BrkMapLog log{};
      if (!GetArgs(xprt, brk_xdr_MapLog, &log)) return;
      Log("agent log <%d>: %s", log.level, Text(log.text));
      Reply(xprt, XdrVoid, static_cast<void *>(nullptr));
      FreeArgs(xprt, brk_xdr_MapLog, &log);
      return;
    }
    case BRK_MAPSV_GETPORT: {
      u_short port = g_tcp_port;
      Reply(xprt, brk_xdr_uns16, &port);
      return;
    }
    case BRK_MAPSV_CONTROL: {
      auto request_record = std::make_unique<BrkControlRequest>();
      if (!GetArgs(xprt, brk_xdr_ControlRequest, request_record.get())) return;
      auto reply = std::make_unique<BrkControlReply>();
      reply->type = request_record->type;
      // A configured refusal lets callers see how they handle a broker that says no.
      const std::string refuse = ConfigValue("broker", "controlrefuse");
      const int refuse_code = refuse.empty() ? 0 : atoi(refuse.c_str());
      if (refuse_code != 0 && reply->type == BRK_CTL_GETINFO) {
        reply->getinfo.errcode = refuse_code;
        reply->getinfo.message = strdup(ConfigValue("broker", "controlrefusemessage").c_str());
      } else if (refuse_code != 0 && reply->type == BRK_CTL_SHUTDOWN) {
        Log("reconfiguration asked by %s refused", Text(request_record->shutdown.requester));
        reply->shutdown.errcode = refuse_code;
        reply->shutdown.message = strdup(ConfigValue("broker", "controlrefusemessage").c_str());
      } else if (reply->type == BRK_CTL_GETINFO) {
        FillInfo(&reply->getinfo);
      } else if (reply->type == BRK_CTL_SHUTDOWN) {
        Log("reconfiguration asked by %s", Text(request_record->shutdown.requester));
        reply->shutdown.errcode = LoadConfig() ? 0 : 15;
        if (reply->shutdown.errcode != 0) {
          reply->shutdown.message = strdup("cannot read the configuration file");
        }
      }
      Reply(xprt, brk_xdr_ControlReply, reply.get());
      xdr_free(reinterpret_cast<xdrproc_t>(brk_xdr_ControlReply),
               reinterpret_cast<char *>(reply.get()));
      FreeArgs(xprt, brk_xdr_ControlRequest, request_record.get());
      return;
    }
    default:
      svcerr_noproc(xprt);
      return;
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

bool ReadIni(const std::string &path, std::vector<IniEntry> *entries) {
  std::ifstream in(path);
  if (!in) return false;
  entries->clear();
  std::string section;
  std::string line;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    if (t[0] == '[') {
      size_t close = t.find(']');
      section = Lower(Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
      continue;
    }
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    entries->push_back({section, Lower(Trim(t.substr(0, eq))), Trim(t.substr(eq + 1))});
  }
  return true;
}

std::vector<std::string> AgentCommand(const std::vector<IniEntry> &entries,
                                      const std::string &server_type) {
  std::vector<std::string> words;
  std::string wanted = Lower(Trim(server_type));
  if (wanted.empty()) return words;
  for (const IniEntry &e : entries) {
    if (e.section != "agents" || e.key != wanted) continue;
    std::istringstream in(e.value);
    std::string word;
    while (in >> word) words.push_back(word);
    break;
  }
  return words;
}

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

  signal(SIGPIPE, SIG_IGN);
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = OnStop;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGQUIT, &sa, nullptr);
  sa.sa_handler = OnHangup;
  sigaction(SIGHUP, &sa, nullptr);
  sa.sa_handler = OnChild;
  sigaction(SIGCHLD, &sa, nullptr);
  // The handlers run only inside pselect, so no flag is missed between a check and the wait.
  sigset_t blocked, original;
  sigemptyset(&blocked);
  for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGCHLD}) sigaddset(&blocked, sig);
  sigprocmask(SIG_BLOCK, &blocked, &original);

  int udp = BoundSocket(SOCK_DGRAM, static_cast<u_short>(g_options.udp_port), false);
  int tcp = BoundSocket(SOCK_STREAM, static_cast<u_short>(g_options.tcp_port), true);
  if (udp < 0 || tcp < 0) {
    Log("cannot bind to %s: %s", g_options.address.c_str(), strerror(errno));
    return 1;
  }
  g_tcp_port = SocketPort(tcp);
  u_short udp_port = SocketPort(udp);
  SVCXPRT *udp_xprt = svcudp_create(udp);
  SVCXPRT *tcp_xprt = svctcp_create(tcp, 0, 0);
  if (udp_xprt == nullptr || tcp_xprt == nullptr ||
      !svc_register(udp_xprt, BRK_PROGRAM, BRK_MAPSV_VERSION, MapsvDispatch, 0) ||
      !svc_register(tcp_xprt, BRK_PROGRAM, BRK_MAPSV_VERSION, MapsvDispatch, 0)) {
    Log("cannot register the broker service");
    return 1;
  }
  if (!g_options.portfile.empty() && !WritePortFile(g_options.portfile, udp_port, g_tcp_port)) {
    Log("cannot write port file %s", g_options.portfile.c_str());
    return 1;
  }
  Log("broker started: udp %s:%u, tcp port %u", g_options.address.c_str(), udp_port, g_tcp_port);

  while (!g_stop) {
    if (g_child) ReapChildren();
    if (g_reload) {
      g_reload = 0;
      Log("SIGHUP: reading the configuration again");
      LoadConfig();
    }
    fd_set ready = svc_fdset;
    int n = pselect(svc_maxfd + 1, &ready, nullptr, nullptr, nullptr, &original);
    if (n < 0) {
      if (errno == EINTR) continue;
      Log("select failed: %s", strerror(errno));
      break;
    }
    if (n > 0) svc_getreqset(&ready);
  }
  Log("broker shutting down");
  StopAllAgents();
  svc_destroy(udp_xprt);
  svc_destroy(tcp_xprt);
  if (!g_options.portfile.empty()) unlink(g_options.portfile.c_str());
  return g_stop ? 0 : 1;
}

}  // namespace broker
