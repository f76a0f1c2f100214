// Tests of the broker stand-in on loopback: getport, map with a real agent on descriptors 3 and
// 4, dbsv calls on the returned handles, unmap with the agent reaped, control and restarts.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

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

  // Starts the broker (on udp_port, 0 for any) and learns its ports from the port file.
  void StartBroker(proc::Child *child, int udp_port = 0) {
    unlink(portfile_.c_str());
    proc::Options options;
    options.sockets = false;
    options.args = {"-f", config_, "-p", std::to_string(udp_port), "-P", portfile_, "-l", log_};
    options.env = {"QOR_TESTDRIVER_SCRIPT=" + script_, "QOR_TESTDRIVER_RECORD=" + record_};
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
    char empty[] = "", unix_kind[] = "unix", db[] = "sales", user[] = "scott", password[] = "tiger";
    BrkMapCall call{const_cast<char *>(server_type), db, empty, empty, user, password, 0, 0,
                    unix_kind, empty, empty, static_cast<u_int>(getpid())};
    *reply = BrkMapReply{};
    return clnt_call(link_, BRK_MAPSV_MAP, reinterpret_cast<xdrproc_t>(brk_xdr_MapCall),
                     reinterpret_cast<char *>(&call), reinterpret_cast<xdrproc_t>(brk_xdr_MapReply),
                     reinterpret_cast<char *>(reply), kTimeout) == RPC_SUCCESS;
  }

  int Unmap(u_int mapping) {
    int code = -1;
    u_int handle = mapping;
    if (clnt_call(link_, BRK_MAPSV_UNMAP, reinterpret_cast<xdrproc_t>(xdr_u_int),
                  reinterpret_cast<char *>(&handle), reinterpret_cast<xdrproc_t>(xdr_int),
                  reinterpret_cast<char *>(&code), kTimeout) != RPC_SUCCESS) {
      return -1;
    }
    return code;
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
  EXPECT_FALSE(ProcessExists(agent)) << "the agent was stopped and reaped";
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
    // the agent's only links are its client's.
    for (pid_t agent : agents) {
      std::vector<int> fds = OpenDescriptors(agent);
      std::string targets;
      for (int fd : fds) targets += std::to_string(fd) + " " + FdTarget(agent, fd) + "\n";
      EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6}), fds) << targets;
    }
    EXPECT_EQ(0, Unmap(a.mapping));
    EXPECT_EQ(0, Unmap(b.mapping));
    FreeReply(&a);
    FreeReply(&b);
    for (pid_t agent : agents) EXPECT_FALSE(ProcessExists(agent));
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
  EXPECT_TRUE(proc::WaitForText(log_, "exited with status 127", 5000)) << proc::ReadFile(log_);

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
