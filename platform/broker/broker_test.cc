// Tests of the broker stand-in on loopback: getport, map with a real agent on descriptors 3 and
// 4, dbsv calls on the returned handles, unmap with the agent reaped, control and restarts.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "broker.h"
#include "broker_xdr.h"
#include "process_util.h"
#include "tirpc_client.h"

namespace {

const char kBroker[] = QOR_BROKER;
const char kAgent[] = QOR_TESTAGENT;
const timeval kTimeout{15, 0};

bool_t NoData(XDR *, void *) { return TRUE; }

bool ProcessExists(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  return static_cast<bool>(status);
}

// The broker answers an unmap once the agent has closed its connection and server, and reaps
// the agent as it exits right after.
bool ProcessEnds(pid_t pid, int millis = 10000) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
  while (ProcessExists(pid)) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    usleep(2000);
  }
  return true;
}

std::string FdTarget(pid_t pid, int fd) {
  char buffer[256];
  std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, n) : "";
}

std::string Cmdline(pid_t pid) {
  std::string text = proc::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  for (char &c : text) {
    if (c == '\0') c = ' ';
  }
  return text;
}

class Broker : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = proc::TempDir();
    ASSERT_FALSE(dir_.empty());
    config_ = dir_ + "/qorrqb.ini";
    portfile_ = dir_ + "/ports";
    log_ = dir_ + "/broker.log";
    script_ = dir_ + "/script";
    record_ = dir_ + "/calls";
    std::ofstream(config_) << "; agents of the stand-in\n[Broker]\nAddress = 127.0.0.1\n\n"
                           << "[Agents]\nTest = " << kAgent << " +loglevel 7 +logfile " << dir_
                           << "/agent.log\n";
    std::ofstream(script_) << "column NAME 17 12 20\nrow one\nrow two\n";
  }
  void TearDown() override {
    DropClient();
    std::string out;
    proc::Run("rm -rf '" + dir_ + "'", &out);
  }

  // Starts the broker (on udp_port, 0 for any) and learns its ports from the port file. extra_env
  // goes to the broker and so to its agents.
  void StartBroker(proc::Child *child, int udp_port = 0,
                   const std::vector<std::string> &extra_env = {}) {
    unlink(portfile_.c_str());
    proc::Options options;
    options.sockets = false;
    options.args = {"-f", config_, "-p", std::to_string(udp_port), "-P", portfile_, "-l", log_};
    options.env = {"QOR_TESTDRIVER_SCRIPT=" + script_, "QOR_TESTDRIVER_RECORD=" + record_};
    options.env.insert(options.env.end(), extra_env.begin(), extra_env.end());
    ASSERT_TRUE(proc::Start(kBroker, options, child));
    ASSERT_TRUE(proc::WaitForText(portfile_, "\n", 5000)) << child->Stderr();
    std::istringstream(proc::ReadFile(portfile_)) >> udp_port_ >> tcp_port_;
  }

  CLIENT *Udp() {
    sockaddr_in sin = Address(udp_port_);
    int sock = RPC_ANYSOCK;
    return clntudp_create(&sin, BRK_PROGRAM, BRK_MAPSV_VERSION, timeval{1, 0}, &sock);
  }

  CLIENT *Tcp(u_short port) {
    sockaddr_in sin = Address(port);
    int sock = RPC_ANYSOCK;
    return clnttcp_create(&sin, BRK_PROGRAM, BRK_MAPSV_VERSION, &sock, 0, 0);
  }

  static sockaddr_in Address(u_short port) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(port);
    return sin;
  }

  u_short GetPort() {
    CLIENT *client = Udp();
    if (client == nullptr) return 0;
    u_short port = 0;
    clnt_stat stat = clnt_call(client, BRK_MAPSV_GETPORT, reinterpret_cast<xdrproc_t>(NoData),
                               nullptr, reinterpret_cast<xdrproc_t>(brk_xdr_uns16),
                               reinterpret_cast<char *>(&port), kTimeout);
    clnt_destroy(client);
    return stat == RPC_SUCCESS ? port : 0;
  }

  // Maps a connection of the given server type through the broker's TCP port.
  bool Map(const char *server_type, BrkMapReply *reply) {
    if (link_ == nullptr) link_ = Tcp(GetPort());
    if (link_ == nullptr) return false;
    return MapOn(link_, server_type, reply);
  }

  static bool MapOn(CLIENT *link, const char *server_type, BrkMapReply *reply,
                    const char *options = "", const char *server_options = "") {
    char empty[] = "", unix_kind[] = "unix", db[] = "sales", user[] = "scott", password[] = "tiger";
    BrkMapCall call{const_cast<char *>(server_type), db, const_cast<char *>(options),
                    const_cast<char *>(server_options), user, password, 0, 0,
                    unix_kind, empty, empty, static_cast<u_int>(getpid())};
    *reply = BrkMapReply{};
    return clnt_call(link, BRK_MAPSV_MAP, reinterpret_cast<xdrproc_t>(brk_xdr_MapCall),
                     reinterpret_cast<char *>(&call), reinterpret_cast<xdrproc_t>(brk_xdr_MapReply),
                     reinterpret_cast<char *>(reply), kTimeout) == RPC_SUCCESS;
  }

  int Unmap(u_int mapping) { return UnmapOn(link_, mapping); }

  static int UnmapOn(CLIENT *link, u_int mapping) {
    int code = -1;
    u_int handle = mapping;
    if (clnt_call(link, BRK_MAPSV_UNMAP, reinterpret_cast<xdrproc_t>(xdr_u_int),
                  reinterpret_cast<char *>(&handle), reinterpret_cast<xdrproc_t>(xdr_int),
                  reinterpret_cast<char *>(&code), kTimeout) != RPC_SUCCESS) {
      return -1;
    }
    return code;
  }

  // An agent program that waits before it becomes the test agent, on the same descriptors.
  void AddSlowAgent(const std::string &name, double seconds) {
    std::string path = dir_ + "/" + name + "-agent";
    std::ofstream(path) << "#!/bin/sh\nsleep " << seconds << "\nexec " << kAgent << " \"$@\"\n";
    chmod(path.c_str(), 0755);
    std::ofstream(config_, std::ios::app) << name << " = " << path << " +loglevel 7 +logfile "
                                          << dir_ << "/" << name << ".log\n";
  }

  // The agents the broker lists, as their process ids.
  std::vector<pid_t> Agents() {
    std::vector<pid_t> pids;
    CLIENT *client = Udp();
    BrkControlRequest request{};
    request.type = BRK_CTL_GETINFO;
    request.getinfo.half = 7;
    BrkControlReply reply{};
    if (clnt_call(client, BRK_MAPSV_CONTROL, reinterpret_cast<xdrproc_t>(brk_xdr_ControlRequest),
                  reinterpret_cast<char *>(&request),
                  reinterpret_cast<xdrproc_t>(brk_xdr_ControlReply),
                  reinterpret_cast<char *>(&reply), kTimeout) == RPC_SUCCESS) {
      EXPECT_EQ(0, reply.getinfo.errcode);
      for (u_int i = 0; i < reply.getinfo.server_count; ++i) {
        pids.push_back(static_cast<pid_t>(reply.getinfo.servers[i].pid));
        EXPECT_EQ(1u, reply.getinfo.servers[i].connection_count);
      }
      xdr_free(reinterpret_cast<xdrproc_t>(brk_xdr_ControlReply), reinterpret_cast<char *>(&reply));
    }
    clnt_destroy(client);
    return pids;
  }

  void DropClient() {
    if (link_ != nullptr) clnt_destroy(link_);
    link_ = nullptr;
  }

  static void FreeReply(BrkMapReply *reply) {
    xdr_free(reinterpret_cast<xdrproc_t>(brk_xdr_MapReply), reinterpret_cast<char *>(reply));
  }

  std::string dir_, config_, portfile_, log_, script_, record_;
  int udp_port_ = 0, tcp_port_ = 0;
  CLIENT *link_ = nullptr;
};

TEST_F(Broker, MapsAnAgentServesItAndUnmapsIt) {
  proc::Child broker;
  StartBroker(&broker);
  EXPECT_EQ(tcp_port_, GetPort());

  BrkMapReply reply;
  ASSERT_TRUE(Map("test", &reply));
  ASSERT_EQ(0, reply.status) << (reply.message ? reply.message : "");
  ASSERT_NE(0, reply.port);
  std::vector<pid_t> agents = Agents();
  ASSERT_EQ(1u, agents.size());
  pid_t agent = agents[0];
  EXPECT_TRUE(ProcessExists(agent));
  EXPECT_NE(std::string::npos, Cmdline(agent).find("+internal tcp=3,udp=4"));
  EXPECT_EQ(0u, FdTarget(agent, 3).find("socket:"));
  EXPECT_EQ(0u, FdTarget(agent, 4).find("socket:"));

  // The connection handle of the reply is good for the client's own calls to the agent.
  tdc::Client *client = tdc::ConnectTcp(reply.port);
  ASSERT_NE(nullptr, client);
  tdc::Handle cursor = tdc::Cursor(client, reply.connection);
  ASSERT_TRUE(cursor.ok);
  ASSERT_EQ(0, cursor.code);
  EXPECT_EQ(0, tdc::Prepare(client, cursor.handle, "SELECT NAME FROM T").code);
  EXPECT_EQ(0, tdc::Execute(client, cursor.handle).code);
  tdc::FetchResult rows = tdc::Fetch(client, cursor.handle, 10);
  ASSERT_EQ(0, rows.code);
  ASSERT_EQ(2u, rows.rows.size());
  EXPECT_EQ("two", rows.rows[1][0].value_or(""));
  tdc::Destroy(client);

  std::string calls = proc::ReadFile(record_);
  EXPECT_NE(std::string::npos, calls.find("3 0x00000000 options= type=test")) << calls;
  EXPECT_NE(std::string::npos, calls.find("db=sales dsn=Default")) << calls;
  EXPECT_NE(std::string::npos, calls.find("user=scott password=5 chars")) << calls;

  EXPECT_EQ(0, Unmap(reply.mapping));
  EXPECT_TRUE(ProcessEnds(agent)) << "the agent was stopped and reaped";
  EXPECT_TRUE(Agents().empty());
  calls = proc::ReadFile(record_);
  EXPECT_NE(std::string::npos, calls.find("\n6 ")) << "endconnect reached the agent";
  EXPECT_NE(std::string::npos, calls.find("\n4 ")) << "endserver reached the agent";
  EXPECT_EQ(21, Unmap(reply.mapping)) << "a mapping is unmapped once";
  FreeReply(&reply);

  std::string log = proc::ReadFile(log_);
  EXPECT_EQ(std::string::npos, log.find("tiger")) << "the broker never logs a password";
  kill(broker.pid, SIGTERM);
  EXPECT_EQ(0, broker.Wait(5000));
}

// Descriptors a process holds, by number.
std::vector<int> OpenDescriptors(pid_t pid) {
  std::vector<int> fds;
  std::string out;
  proc::Run("ls /proc/" + std::to_string(pid) + "/fd", &out);
  std::istringstream words(out);
  for (int fd; words >> fd;) fds.push_back(fd);
  std::sort(fds.begin(), fds.end());
  return fds;
}

TEST_F(Broker, RepeatedMapsLeaveNoDescriptorsBehind) {
  proc::Child broker;
  StartBroker(&broker);
  ASSERT_NE(0, GetPort());
  link_ = Tcp(tcp_port_);
  ASSERT_NE(nullptr, link_);
  BrkMapReply warm;
  ASSERT_TRUE(Map("test", &warm));
  ASSERT_EQ(0, warm.status);
  ASSERT_EQ(0, Unmap(warm.mapping));
  FreeReply(&warm);
  const std::vector<int> before = OpenDescriptors(broker.pid);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    BrkMapReply a, b;
    ASSERT_TRUE(Map("test", &a));
    ASSERT_TRUE(Map("test", &b));
    ASSERT_EQ(0, a.status);
    ASSERT_EQ(0, b.status);
    std::vector<pid_t> agents = Agents();
    ASSERT_EQ(2u, agents.size());
    // Each agent holds its two sockets, its log and the driver's call record: nothing else of
    // the broker's, nor its sibling's sockets. The broker keeps no link to a mapped agent, so
    // the agent's only links are its client's. Its service loop's own readiness set (an epoll
    // instance) and timer (for silent links) are no inherited descriptors and are left out.
    for (pid_t agent : agents) {
      std::vector<int> fds, all = OpenDescriptors(agent);
      std::string targets;
      for (int fd : all) {
        std::string target = FdTarget(agent, fd);
        targets += std::to_string(fd) + " " + target + "\n";
        // A descriptor whose target cannot be read any more was closed after the listing (the
        // agent's end of the broker's link, which closes once the connection is open).
        if (target.empty()) continue;
        if (target != "anon_inode:[eventpoll]" && target != "anon_inode:[timerfd]") {
          fds.push_back(fd);
        }
      }
      EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6}), fds) << targets;
    }
    EXPECT_EQ(0, Unmap(a.mapping));
    EXPECT_EQ(0, Unmap(b.mapping));
    FreeReply(&a);
    FreeReply(&b);
    for (pid_t agent : agents) EXPECT_TRUE(ProcessEnds(agent));
  }
  EXPECT_EQ(before, OpenDescriptors(broker.pid));
  kill(broker.pid, SIGTERM);
  EXPECT_EQ(0, broker.Wait(5000));
}

TEST_F(Broker, RefusedMapsStopTheirAgent) {
  std::ofstream(script_) << "fail 5 53 login refused|account locked\n";
  proc::Child broker;
  StartBroker(&broker);
  BrkMapReply reply;
  ASSERT_TRUE(Map("TEST", &reply));  // server types compare ignoring case
  EXPECT_EQ(53, reply.status);
  EXPECT_STREQ("login refused\naccount locked", reply.message ? reply.message : "");
  FreeReply(&reply);
  EXPECT_TRUE(Agents().empty());
  EXPECT_TRUE(proc::WaitForText(log_, "exited with status 0", 5000));

  ASSERT_TRUE(Map("nosuchtype", &reply));
  EXPECT_EQ(2, reply.status);
  EXPECT_NE(nullptr, reply.message);
  FreeReply(&reply);
}

TEST_F(Broker, AgentThatCannotStartIsReportedAndReaped) {
  std::ofstream(script_) << "init-fail\n";
  proc::Child broker;
  StartBroker(&broker);
  BrkMapReply reply;
  ASSERT_TRUE(Map("test", &reply));
  EXPECT_EQ(50, reply.status);
  EXPECT_NE(nullptr, reply.message);
  FreeReply(&reply);
  EXPECT_TRUE(Agents().empty());
  EXPECT_TRUE(proc::WaitForText(log_, "exited with status 2", 5000)) << proc::ReadFile(log_);
}

TEST_F(Broker, AgentProgramThatCannotRunIsNamedInTheReply) {
  std::ofstream(config_, std::ios::app) << "Missing = " << dir_ << "/no-such-agent +debug\n";
  proc::Child broker;
  StartBroker(&broker);
  BrkMapReply reply;
  ASSERT_TRUE(Map("missing", &reply));
  EXPECT_EQ(50, reply.status);
  std::string message = reply.message != nullptr ? reply.message : "";
  EXPECT_NE(std::string::npos, message.find("cannot start agent " + dir_ + "/no-such-agent: "))
      << message;
  EXPECT_NE(std::string::npos, message.find("No such file or directory")) << message;
  FreeReply(&reply);
  EXPECT_TRUE(Agents().empty());
  EXPECT_TRUE(proc::WaitForText(log_, "map failed: cannot start agent", 5000)) << proc::ReadFile(log_);

  // The broker goes on serving the configured agents.
  ASSERT_TRUE(Map("test", &reply));
  EXPECT_EQ(0, reply.status);
  EXPECT_EQ(0, Unmap(reply.mapping));
  FreeReply(&reply);
  kill(broker.pid, SIGTERM);
  EXPECT_EQ(0, broker.Wait(5000));
}

TEST_F(Broker, BadPortIsRefusedAtStart) {
  for (const char *port : {"abc", "70000", "-5"}) {
    SCOPED_TRACE(port);
    proc::Child broker;
    proc::Options options;
    options.sockets = false;
    options.args = {"-f", config_, "-p", port, "-l", log_};
    ASSERT_TRUE(proc::Start(kBroker, options, &broker));
    EXPECT_EQ(1, WEXITSTATUS(broker.Wait(5000)));
    EXPECT_NE(std::string::npos, broker.Stderr().find("qorrqb: bad address or port"));
  }
}

TEST_F(Broker, ASecondBrokerOnATakenPortRefusesToStart) {
  proc::Child first;
  StartBroker(&first);
  // The same UDP port, and a free UDP port with the first one's TCP port: each is refused, with
  // the reason on standard error although the log goes to a file.
  struct Case {
    std::vector<std::string> ports;
    std::string reason;
  } cases[] = {
      {{"-p", std::to_string(udp_port_)},
       "qorrqb: cannot bind UDP port " + std::to_string(udp_port_) + " on 127.0.0.1: Address already in use"},
      {{"-p", "0", "-t", std::to_string(tcp_port_)},
       "qorrqb: cannot bind TCP port " + std::to_string(tcp_port_) + " on 127.0.0.1: Address already in use"},
  };
  for (const Case &c : cases) {
    proc::Child second;
    proc::Options options;
    options.sockets = false;
    options.args = {"-f", config_, "-l", log_ + ".second"};
    options.args.insert(options.args.end(), c.ports.begin(), c.ports.end());
    ASSERT_TRUE(proc::Start(kBroker, options, &second));
    EXPECT_EQ(1, WEXITSTATUS(second.Wait(5000))) << c.reason;
    EXPECT_NE(std::string::npos, second.Stderr().find(c.reason)) << second.Stderr();
  }
  // The first broker still answers its clients.
  EXPECT_EQ(tcp_port_, GetPort());
}

TEST_F(Broker, RestartedBrokerServesTheNextMap) {
  int udp_port = 0;
  pid_t first_agent = 0;
  {
    proc::Child broker;
    StartBroker(&broker);
    udp_port = udp_port_;
    BrkMapReply reply;
    ASSERT_TRUE(Map("test", &reply));
    ASSERT_EQ(0, reply.status);
    FreeReply(&reply);
    std::vector<pid_t> agents = Agents();
    ASSERT_EQ(1u, agents.size());
    first_agent = agents[0];
    kill(broker.pid, SIGTERM);
    EXPECT_EQ(0, broker.Wait(10000));
  }
  EXPECT_FALSE(ProcessExists(first_agent)) << "a stopping broker stops its agents";
  DropClient();  // the old link died with the broker

  proc::Child broker;
  StartBroker(&broker, udp_port);
  EXPECT_EQ(udp_port, udp_port_);
  BrkMapReply reply;
  ASSERT_TRUE(Map("test", &reply));
  EXPECT_EQ(0, reply.status);
  tdc::Client *client = tdc::ConnectTcp(reply.port);
  ASSERT_NE(nullptr, client);
  EXPECT_EQ(0, tdc::Cursor(client, reply.connection).code);
  tdc::Destroy(client);
  EXPECT_EQ(0, Unmap(reply.mapping));
  FreeReply(&reply);
}

TEST_F(Broker, ControlAndLog) {
  proc::Child broker;
  StartBroker(&broker);
  CLIENT *client = Udp();
  ASSERT_NE(nullptr, client);
  char requester[] = "configurator";
  BrkControlRequest request{};
  request.type = BRK_CTL_SHUTDOWN;
  request.shutdown.half = 4;
  request.shutdown.requester = requester;
  BrkControlReply reply{};
  ASSERT_EQ(RPC_SUCCESS,
            clnt_call(client, BRK_MAPSV_CONTROL, reinterpret_cast<xdrproc_t>(brk_xdr_ControlRequest),
                      reinterpret_cast<char *>(&request),
                      reinterpret_cast<xdrproc_t>(brk_xdr_ControlReply),
                      reinterpret_cast<char *>(&reply), kTimeout));
  EXPECT_EQ(BRK_CTL_SHUTDOWN, reply.type);
  EXPECT_EQ(0, reply.shutdown.errcode);
  xdr_free(reinterpret_cast<xdrproc_t>(brk_xdr_ControlReply), reinterpret_cast<char *>(&reply));

  char text[] = "agent says hello";
  BrkMapLog line{6, text};
  ASSERT_EQ(RPC_SUCCESS,
            clnt_call(client, BRK_MAPSV_LOG, reinterpret_cast<xdrproc_t>(brk_xdr_MapLog),
                      reinterpret_cast<char *>(&line), reinterpret_cast<xdrproc_t>(NoData),
                      nullptr, kTimeout));
  clnt_destroy(client);
  EXPECT_TRUE(proc::WaitForText(log_, "agent says hello", 2000));
  EXPECT_TRUE(proc::WaitForText(log_, "reconfiguration asked by configurator", 2000));

  std::string out;
  std::string udp = "127.0.0.1." + std::to_string(udp_port_ / 256) + "." +
                    std::to_string(udp_port_ % 256);
  proc::Run("rpcinfo -a " + udp + " -T udp 300272 1 2>&1", &out);
  EXPECT_NE(std::string::npos, out.find("ready and waiting")) << out;
}

TEST_F(Broker, MapsAreAnsweredWhileAnAgentStarts) {
  AddSlowAgent("slow", 5);
  proc::Child broker;
  StartBroker(&broker);
  std::atomic<bool> slow_answered{false};
  BrkMapReply slow{};
  bool slow_ok = false;
  CLIENT *slow_link = Tcp(static_cast<u_short>(tcp_port_));
  ASSERT_NE(nullptr, slow_link);
  std::thread slow_client([&] {
    slow_ok = MapOn(slow_link, "slow", &slow);
    slow_answered = true;
  });
  ASSERT_TRUE(proc::WaitForText(log_, "slow-agent on port", 10000)) << proc::ReadFile(log_);

  // The slow agent sleeps for 5 s before it even opens its server: everything below happens
  // meanwhile or the broker waited on it.
  BrkMapReply quick;
  ASSERT_TRUE(Map("test", &quick));
  EXPECT_EQ(0, quick.status);
  EXPECT_EQ(1u, Agents().size()) << "only the mapped agent is listed";
  EXPECT_EQ(0, Unmap(quick.mapping));
  FreeReply(&quick);
  EXPECT_FALSE(slow_answered) << "a map waited for the slow agent's start";

  slow_client.join();
  ASSERT_TRUE(slow_ok);
  EXPECT_EQ(0, slow.status) << (slow.message ? slow.message : "");
  EXPECT_EQ(0, UnmapOn(slow_link, slow.mapping));
  FreeReply(&slow);
  clnt_destroy(slow_link);
  kill(broker.pid, SIGTERM);
  EXPECT_EQ(0, broker.Wait(10000));
}

TEST_F(Broker, AnAgentThatEndsIsReapedAndUnmappedAtOnce) {
  proc::Child broker;
  StartBroker(&broker);
  BrkMapReply reply;
  ASSERT_TRUE(Map("test", &reply));
  ASSERT_EQ(0, reply.status);
  std::vector<pid_t> agents = Agents();
  ASSERT_EQ(1u, agents.size());
  // As an agent whose client has gone ends by itself.
  kill(agents[0], SIGTERM);
  char line[64];
  snprintf(line, sizeof line, "unmapped %08x: agent %d ended", reply.mapping,
           static_cast<int>(agents[0]));
  EXPECT_TRUE(proc::WaitForText(log_, line, 5000)) << proc::ReadFile(log_);
  EXPECT_TRUE(Agents().empty());
  EXPECT_FALSE(ProcessExists(agents[0])) << "reaped, not left a zombie";
  // The client that still holds the mapping can unmap it: nothing is left, which it asked for.
  EXPECT_EQ(0, Unmap(reply.mapping));
  EXPECT_EQ(21, Unmap(reply.mapping));
  FreeReply(&reply);
}

TEST_F(Broker, SixtyFourClientsConnectingAtOnceAllConnectAndMap) {
  const int kClients = 64;
  proc::Child broker;
  StartBroker(&broker);
  // Stopped, the broker accepts nothing: its listen queue alone must hold every connection.
  ASSERT_EQ(0, kill(broker.pid, SIGSTOP));
  std::vector<int> socks;
  sockaddr_in sin = Address(static_cast<u_short>(tcp_port_));
  for (int i = 0; i < kClients; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    socks.push_back(fd);
    int rc = connect(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin);
    ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << strerror(errno);
  }
  // A connection the queue had no room for stays unanswered (its SYN is dropped), however long
  // one waits while the broker is stopped.
  int connected = 0;
  for (auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       std::chrono::steady_clock::now() < give_up;) {
    std::vector<pollfd> fds;
    for (int fd : socks) fds.push_back({fd, POLLOUT, 0});
    poll(fds.data(), fds.size(), 100);
    connected = 0;
    for (const pollfd &p : fds) {
      int error = 0;
      socklen_t length = sizeof error;
      getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &length);
      if ((p.revents & POLLOUT) && error == 0) ++connected;
    }
    if (connected == kClients) break;
  }
  kill(broker.pid, SIGCONT);
  EXPECT_EQ(kClients, connected);

  // Every client maps, calls its agent and unmaps, all at once.
  std::atomic<int> served{0};
  std::vector<std::thread> clients;
  for (int fd : socks) {
    clients.emplace_back([fd, sin, &served] {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      sockaddr_in peer = sin;
      int sock = fd;
      CLIENT *link = clnttcp_create(&peer, BRK_PROGRAM, BRK_MAPSV_VERSION, &sock, 0, 0);
      if (link == nullptr) return;
      timeval wait{60, 0};
      clnt_control(link, CLSET_TIMEOUT, reinterpret_cast<char *>(&wait));
      BrkMapReply reply;
      if (MapOn(link, "test", &reply) && reply.status == 0) {
        tdc::Client *agent = tdc::ConnectTcp(reply.port);
        if (agent != nullptr) {
          tdc::SetTimeout(agent, 60);
          tdc::Handle cursor = tdc::Cursor(agent, reply.connection);
          tdc::Destroy(agent);
          if (cursor.ok && cursor.code == 0 && UnmapOn(link, reply.mapping) == 0) ++served;
        }
      }
      FreeReply(&reply);
      clnt_destroy(link);
    });
  }
  for (std::thread &t : clients) t.join();
  for (int fd : socks) close(fd);
  EXPECT_EQ(kClients, served.load());
  EXPECT_TRUE(Agents().empty());
  kill(broker.pid, SIGTERM);
  EXPECT_EQ(0, broker.Wait(10000));
}

// ---- Scrambled records, made here apart from the system's runtime ----

// The system's key stream with its default constants.
void Scramble(std::string *bytes, uint32_t key) {
  for (char &c : *bytes) {
    c = static_cast<char>(static_cast<unsigned char>(c) ^ (key & 0xFFu));
    key = (key * 1103515245u + 12345u) % 2147483647u;
  }
}

void PutWord(std::string *out, uint32_t word) {
  uint32_t be = htonl(word);
  out->append(reinterpret_cast<const char *>(&be), 4);
}

// A call of the broker's program: the header words and the argument.
template <typename T>
std::string CallMessage(uint32_t xid, uint32_t procedure, bool_t (*encode)(XDR *, T *), T *args) {
  std::string message;
  for (uint32_t w : {xid, 0u, 2u, BRK_PROGRAM, BRK_MAPSV_VERSION, procedure, 0u, 0u, 0u, 0u}) {
    PutWord(&message, w);
  }
  char buffer[4096];
  XDR xdrs;
  xdrmem_create(&xdrs, buffer, sizeof buffer, XDR_ENCODE);
  EXPECT_TRUE(encode(&xdrs, args));
  message.append(buffer, xdr_getpos(&xdrs));
  xdr_destroy(&xdrs);
  return message;
}

// The message as a record of two fragments: the first scrambled with seed, the second in clear,
// as a receiver must take them, following each fragment's bit.
std::string MixedRecord(const std::string &message, uint32_t seed) {
  std::string first = message.substr(0, message.size() / 2);
  std::string second = message.substr(first.size());
  std::string record;
  PutWord(&record, 0x40000000u | static_cast<uint32_t>(first.size() + 4));
  PutWord(&record, seed);
  Scramble(&first, seed);
  record += first;
  PutWord(&record, 0x80000000u | static_cast<uint32_t>(second.size()));
  record += second;
  return record;
}

bool ReadAll(int fd, char *buffer, size_t length) {
  while (length > 0) {
    ssize_t got = recv(fd, buffer, length, 0);
    if (got <= 0) return false;
    buffer += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

// Reads one reply record, unscrambling its scrambled fragments; *scrambled tells whether any was.
bool ReadRecord(int fd, std::string *message, bool *scrambled) {
  message->clear();
  *scrambled = false;
  for (;;) {
    uint32_t header;
    if (!ReadAll(fd, reinterpret_cast<char *>(&header), 4)) return false;
    header = ntohl(header);
    uint32_t length = header & 0x7FFFFFFFu;
    uint32_t seed = 0;
    bool is_scrambled = (header & 0x40000000u) != 0;
    if (is_scrambled) {
      *scrambled = true;
      length = (header & 0x3FFFFFFFu) - 4;
      if (!ReadAll(fd, reinterpret_cast<char *>(&seed), 4)) return false;
      seed = ntohl(seed);
    }
    std::string payload(length, '\0');
    if (!ReadAll(fd, &payload[0], length)) return false;
    if (is_scrambled) Scramble(&payload, seed);
    *message += payload;
    if (header & 0x80000000u) return true;
  }
}

// Decodes an accepted, successful reply to xid into *result.
template <typename T>
bool DecodeReply(const std::string &message, uint32_t xid, bool_t (*decode)(XDR *, T *), T *result) {
  std::string copy = message;
  XDR xdrs;
  xdrmem_create(&xdrs, &copy[0], static_cast<u_int>(copy.size()), XDR_DECODE);
  u_int words[6];
  bool ok = true;
  for (u_int &w : words) ok = ok && xdr_u_int(&xdrs, &w);
  // xid, reply, accepted, null verifier, success
  ok = ok && words[0] == xid && words[1] == 1 && words[2] == 0 && words[4] == 0 && words[5] == 0 &&
       decode(&xdrs, result);
  xdr_destroy(&xdrs);
  return ok;
}

int ConnectRaw(u_short port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sin.sin_port = htons(port);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A scrambling client's map and unmap through the raw socket; *scrambled_replies tells whether
// the broker's replies were scrambled.
void ScrambledMapAndUnmap(u_short port, bool *scrambled_replies, BrkMapReply *reply) {
  int fd = ConnectRaw(port);
  ASSERT_GE(fd, 0);
  char type[] = "test", db[] = "sales", user[] = "scott", password[] = "tiger", empty[] = "",
       unix_kind[] = "unix";
  BrkMapCall call{type, db, empty, empty, user, password, 0, 0, unix_kind, empty, empty, 7};
  std::string record = MixedRecord(CallMessage(0x1234, BRK_MAPSV_MAP, brk_xdr_MapCall, &call),
                                   0x5EED0001u);
  ASSERT_EQ(static_cast<ssize_t>(record.size()), send(fd, record.data(), record.size(), 0));
  std::string message;
  bool scrambled = false;
  ASSERT_TRUE(ReadRecord(fd, &message, &scrambled));
  *scrambled_replies = scrambled;
  ASSERT_TRUE(DecodeReply(message, 0x1234, brk_xdr_MapReply, reply));
  ASSERT_EQ(0, reply->status) << (reply->message ? reply->message : "");

  u_int handle = reply->mapping;
  record = MixedRecord(CallMessage(0x1235, BRK_MAPSV_UNMAP, xdr_u_int, &handle), 0x5EED0002u);
  ASSERT_EQ(static_cast<ssize_t>(record.size()), send(fd, record.data(), record.size(), 0));
  ASSERT_TRUE(ReadRecord(fd, &message, &scrambled));
  *scrambled_replies = *scrambled_replies && scrambled;
  int code = -1;
  EXPECT_TRUE(DecodeReply(message, 0x1235, xdr_int, &code));
  EXPECT_EQ(0, code);
  close(fd);
}

TEST_F(Broker, ScramblingAndPlainClientsAreServedSideBySide) {
  proc::Child broker;
  StartBroker(&broker);
  // A plain client holds a mapping on its link all along.
  BrkMapReply plain;
  ASSERT_TRUE(Map("test", &plain));
  ASSERT_EQ(0, plain.status);

  bool scrambled_replies = true;
  BrkMapReply reply{};
  ScrambledMapAndUnmap(static_cast<u_short>(tcp_port_), &scrambled_replies, &reply);
  EXPECT_FALSE(scrambled_replies) << "a broker that does not scramble answers in clear";
  std::string calls = proc::ReadFile(record_);
  EXPECT_NE(std::string::npos, calls.find("user=scott password=5 chars")) << calls;
  FreeReply(&reply);

  // The plain client's mapping and link are untouched.
  EXPECT_EQ(1u, Agents().size());
  EXPECT_EQ(0, Unmap(plain.mapping));
  FreeReply(&plain);
}

TEST_F(Broker, ABrokerThatScramblesAnswersScrambled) {
  std::ofstream(config_, std::ios::app) << "[Communications]\nDataEncryption = yes\n";
  proc::Child broker;
  StartBroker(&broker);
  bool scrambled_replies = false;
  BrkMapReply reply{};
  ScrambledMapAndUnmap(static_cast<u_short>(tcp_port_), &scrambled_replies, &reply);
  EXPECT_TRUE(scrambled_replies);
  FreeReply(&reply);
  EXPECT_TRUE(proc::WaitForText(log_, "records sent are scrambled", 1000));
  // UDP has no record marking and stays plain for every client.
  EXPECT_EQ(tcp_port_, GetPort());
}

TEST_F(Broker, AgentsThatScrambleAreMappedAndUnmapped) {
  std::string qor = dir_ + "/qor.ini";
  std::ofstream(qor) << "[Communications]\nDataEncryption = yes\n";
  proc::Child broker;
  StartBroker(&broker, 0, {"QORCONFIG=" + qor});
  BrkMapReply reply;
  ASSERT_TRUE(Map("test", &reply));
  ASSERT_EQ(0, reply.status) << (reply.message ? reply.message : "");

  // The agent does scramble: its answer to a call carries the bit and a seed, and unscrambles
  // into the reply to that call (procedure 0 is none of dbsv's: PROC_UNAVAIL).
  int fd = ConnectRaw(reply.port);
  ASSERT_GE(fd, 0);
  std::string call;
  for (uint32_t w : {0x80000028u, 77u, 0u, 2u, BRK_PROGRAM, BRK_DBSV_VERSION, 0u, 0u, 0u, 0u, 0u}) {
    PutWord(&call, w);
  }
  ASSERT_EQ(static_cast<ssize_t>(call.size()), send(fd, call.data(), call.size(), 0));
  std::string message;
  bool scrambled = false;
  ASSERT_TRUE(ReadRecord(fd, &message, &scrambled));
  EXPECT_TRUE(scrambled);
  std::string expected;
  for (uint32_t w : {77u, 1u, 0u, 0u, 0u, 3u}) PutWord(&expected, w);
  EXPECT_EQ(expected, message);
  close(fd);

  std::vector<pid_t> agents = Agents();
  ASSERT_EQ(1u, agents.size());
  EXPECT_EQ(0, Unmap(reply.mapping));
  EXPECT_TRUE(ProcessEnds(agents[0]));
  std::string calls = proc::ReadFile(record_);
  EXPECT_NE(std::string::npos, calls.find("\n6 ")) << "endconnect reached the agent";
  FreeReply(&reply);
}

TEST_F(Broker, AMapWhoseClientLeavesWhileTheAgentStartsIsUndone) {
  AddSlowAgent("slow", 1);
  proc::Child broker;
  StartBroker(&broker);
  int fd = ConnectRaw(static_cast<u_short>(tcp_port_));
  ASSERT_GE(fd, 0);
  char type[] = "slow", db[] = "sales", user[] = "scott", password[] = "tiger", empty[] = "",
       unix_kind[] = "unix";
  BrkMapCall call{type, db, empty, empty, user, password, 0, 0, unix_kind, empty, empty, 7};
  std::string message = CallMessage(0x2222, BRK_MAPSV_MAP, brk_xdr_MapCall, &call);
  std::string record;
  PutWord(&record, 0x80000000u | static_cast<uint32_t>(message.size()));
  record += message;
  ASSERT_EQ(static_cast<ssize_t>(record.size()), send(fd, record.data(), record.size(), 0));
  ASSERT_TRUE(proc::WaitForText(log_, "slow-agent on port", 10000)) << proc::ReadFile(log_);
  close(fd);  // the application is gone before its agent has even started

  // Nobody can learn the mapping's handle: the broker closes the agent's connection and server
  // and stops it instead of leaving it to wait for a client.
  EXPECT_TRUE(proc::WaitForText(log_, "its client has gone; unmapping", 15000)) << proc::ReadFile(log_);
  EXPECT_TRUE(proc::WaitForText(log_, " with 0", 15000)) << proc::ReadFile(log_);
  EXPECT_TRUE(proc::WaitForText(log_, "exited with status 0", 15000)) << proc::ReadFile(log_);
  EXPECT_TRUE(Agents().empty());
  std::string calls = proc::ReadFile(record_);
  EXPECT_NE(std::string::npos, calls.find("\n6 ")) << "endconnect reached the agent: " << calls;
}

// Raises this process's soft descriptor limit to at least `wanted`; false when the hard limit
// does not allow it.
bool AllowDescriptors(rlim_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < wanted) return false;
  if (limit.rlim_cur >= wanted) return true;
  limit.rlim_cur = wanted;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// 1,100 idle links to the broker, then 1,100 to the agent: a new client still maps within
// seconds, and its calls to the agent are answered.
TEST_F(Broker, ThousandsOfIdleLinksLeaveRoomForANewClient) {
  constexpr int kIdle = 1100;
  if (!AllowDescriptors(2 * kIdle + 256)) GTEST_SKIP() << "descriptor limit too low";
  proc::Child broker;
  StartBroker(&broker);
  std::vector<int> idle;
  for (int i = 0; i < kIdle; ++i) {
    int fd = ConnectRaw(static_cast<u_short>(tcp_port_));
    ASSERT_GE(fd, 0) << "link " << i;
    idle.push_back(fd);
  }
  auto start = std::chrono::steady_clock::now();
  BrkMapReply reply;
  ASSERT_TRUE(Map("test", &reply));
  ASSERT_EQ(0, reply.status);
  double map_seconds = SecondsSince(start);
  EXPECT_LT(map_seconds, 5.0);

  for (int i = 0; i < kIdle; ++i) {
    int fd = ConnectRaw(reply.port);
    ASSERT_GE(fd, 0) << "agent link " << i;
    idle.push_back(fd);
  }
  start = std::chrono::steady_clock::now();
  tdc::Client *client = tdc::ConnectTcp(reply.port);
  ASSERT_NE(nullptr, client);
  tdc::Handle cursor = tdc::Cursor(client, reply.connection);
  EXPECT_TRUE(cursor.ok);
  EXPECT_EQ(0, cursor.code);
  tdc::Destroy(client);
  double call_seconds = SecondsSince(start);
  EXPECT_LT(call_seconds, 5.0);
  printf("beside %d idle links each: map %.3f s, agent link and call %.3f s\n", kIdle,
         map_seconds, call_seconds);
  for (int fd : idle) close(fd);
  EXPECT_EQ(0, Unmap(reply.mapping));
  FreeReply(&reply);
}

// A mapping is its client's: another link's unmap with the same handle is answered as for an
// unknown handle and the agent keeps serving; the owner's unmap then works.
TEST_F(Broker, AStrangersUnmapIsRefusedAndTheAgentLives) {
  proc::Child broker;
  StartBroker(&broker);
  BrkMapReply reply;
  ASSERT_TRUE(Map("test", &reply));
  ASSERT_EQ(0, reply.status);
  std::vector<pid_t> agents = Agents();
  ASSERT_EQ(1u, agents.size());

  CLIENT *stranger = Tcp(static_cast<u_short>(tcp_port_));
  ASSERT_NE(nullptr, stranger);
  EXPECT_EQ(21, UnmapOn(stranger, reply.mapping));
  clnt_destroy(stranger);
  usleep(300000);
  EXPECT_TRUE(ProcessExists(agents[0]));
  EXPECT_EQ(agents, Agents());
  tdc::Client *client = tdc::ConnectTcp(reply.port);
  ASSERT_NE(nullptr, client);
  EXPECT_EQ(0, tdc::Cursor(client, reply.connection).code);
  tdc::Destroy(client);
  EXPECT_TRUE(proc::WaitForText(log_, "not the link that mapped it", 2000));

  EXPECT_EQ(0, Unmap(reply.mapping));
  EXPECT_TRUE(ProcessEnds(agents[0]));
  FreeReply(&reply);
}

// getinfo, asked over UDP by a peer that mapped nothing, lists the connection with every
// password in its options masked; the other fields stay.
TEST_F(Broker, GetinfoShowsNoPassword) {
  proc::Child broker;
  StartBroker(&broker);
  BrkMapReply reply;
  if (link_ == nullptr) link_ = Tcp(static_cast<u_short>(tcp_port_));
  ASSERT_TRUE(MapOn(link_, "test", &reply, "DSN=sales;PWD=s3cret;FBS=5",
                    "host=db1 password={x;y}"));
  ASSERT_EQ(0, reply.status);

  CLIENT *client = Udp();
  ASSERT_NE(nullptr, client);
  BrkControlRequest request{};
  request.type = BRK_CTL_GETINFO;
  BrkControlReply info{};
  ASSERT_EQ(RPC_SUCCESS,
            clnt_call(client, BRK_MAPSV_CONTROL, reinterpret_cast<xdrproc_t>(brk_xdr_ControlRequest),
                      reinterpret_cast<char *>(&request),
                      reinterpret_cast<xdrproc_t>(brk_xdr_ControlReply),
                      reinterpret_cast<char *>(&info), kTimeout));
  clnt_destroy(client);
  ASSERT_EQ(1u, info.getinfo.server_count);
  ASSERT_EQ(1u, info.getinfo.servers[0].connection_count);
  const BrkConnInfo &c = info.getinfo.servers[0].connections[0];
  EXPECT_STREQ("scott", c.text[0]);
  EXPECT_STREQ("sales", c.text[1]);
  EXPECT_STREQ("host=db1 password=****", c.text[3]);
  EXPECT_STREQ("DSN=sales;PWD=****;FBS=5", c.text[4]);
  EXPECT_EQ(reply.mapping, c.mapping);
  xdr_free(reinterpret_cast<xdrproc_t>(brk_xdr_ControlReply), reinterpret_cast<char *>(&info));
  EXPECT_EQ(0, Unmap(reply.mapping));
  FreeReply(&reply);
  std::string log = proc::ReadFile(log_);
  EXPECT_EQ(std::string::npos, log.find("s3cret"));
}

// A server type holding line ends cannot write lines of its own into the log.
TEST_F(Broker, ClientTextCannotForgeLogLines) {
  proc::Child broker;
  StartBroker(&broker);
  BrkMapReply reply;
  ASSERT_TRUE(Map("x\n2026-01-01 00:00:00 qorrqb[1]: mapped 0b000001\r", &reply));
  EXPECT_EQ(2, reply.status);
  FreeReply(&reply);
  ASSERT_TRUE(proc::WaitForText(log_, "no agent is configured", 2000));
  std::string log = proc::ReadFile(log_);
  EXPECT_NE(std::string::npos, log.find("x\\x0a2026-01-01")) << log;
  EXPECT_EQ(std::string::npos, log.find("\n2026-01-01 00:00:00 qorrqb[1]")) << log;
  EXPECT_EQ(std::string::npos, log.find('\r')) << log;
}

// With [Broker] IdleTimeout, a link that holds nothing and stays silent is closed; a link that
// holds a mapping stays however long it is silent, and unmaps on it afterwards.
TEST_F(Broker, SilentLinksAreClosedUnlessTheyHoldAMapping) {
  std::ofstream(config_, std::ios::app) << "[Broker]\nIdleTimeout = 1\n";
  proc::Child broker;
  StartBroker(&broker);
  BrkMapReply reply;
  ASSERT_TRUE(Map("test", &reply));
  ASSERT_EQ(0, reply.status);
  int silent = ConnectRaw(static_cast<u_short>(tcp_port_));
  ASSERT_GE(silent, 0);
  auto start = std::chrono::steady_clock::now();
  pollfd pfd{silent, POLLIN, 0};
  ASSERT_EQ(1, poll(&pfd, 1, 5000)) << "the silent link stays open";
  char byte;
  EXPECT_EQ(0, recv(silent, &byte, 1, 0));
  EXPECT_GE(SecondsSince(start), 0.9);
  close(silent);
  sleep(2);
  EXPECT_EQ(0, Unmap(reply.mapping)) << "the mapping's link was closed";
  FreeReply(&reply);
}

// The broker gives each agent a listen queue of at least 128, and the agent keeps it.
TEST_F(Broker, AgentsListenWithALongQueue) {
  proc::Child broker;
  StartBroker(&broker);
  BrkMapReply reply;
  ASSERT_TRUE(Map("test", &reply));
  ASSERT_EQ(0, reply.status);
  std::string out;
  proc::Run("ss -ltnH 'sport = :" + std::to_string(reply.port) + "'", &out);
  // State, Recv-Q, Send-Q (the queue's length for a listening socket), addresses.
  std::istringstream words(out);
  std::string state;
  long received = -1, queue = -1;
  words >> state >> received >> queue;
  EXPECT_GE(queue, 128) << out;
  EXPECT_EQ(0, Unmap(reply.mapping));
  FreeReply(&reply);
}

TEST(BrokerConfig, PasswordsInOptionsAreMasked) {
  struct Case {
    const char *options;
    const char *shown;
  };
  for (const Case &c : {
           Case{"", ""},
           Case{"DSN=x;UID=u", "DSN=x;UID=u"},
           Case{"PWD=s3cret", "PWD=****"},
           Case{"DSN=x;pwd=s3cret;FBS=4", "DSN=x;pwd=****;FBS=4"},
           Case{"Password={a;b}}c};DSN=x", "Password=****;DSN=x"},
           Case{"-Q 5 PWD = s3cret", "-Q 5 PWD =****"},
           Case{"host=h,password=p", "host=h,password=****"},
           Case{"PWDX=visible;XPWD=visible", "PWDX=visible;XPWD=visible"},
           Case{"no equals;PWD=", "no equals;PWD=****"},
       }) {
    EXPECT_EQ(c.shown, broker::MaskSecrets(c.options)) << c.options;
  }
}

TEST(BrokerConfig, AgentCommandByServerType) {
  std::vector<broker::IniEntry> entries = {
      {"agents", "warehouse", "/opt/agents/wh_agent +loglevel 3"},
      {"broker", "test", "/wrong/section"},
  };
  EXPECT_EQ((std::vector<std::string>{"/opt/agents/wh_agent", "+loglevel", "3"}),
            broker::AgentCommand(entries, " Warehouse "));
  EXPECT_TRUE(broker::AgentCommand(entries, "test").empty());
  EXPECT_TRUE(broker::AgentCommand(entries, "").empty());
}

}  // namespace
