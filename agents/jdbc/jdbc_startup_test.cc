// jdbc_agent as the broker starts it: transports from the internal option, its share of the dbsv
// program, the log and signal lines, zapiini, and the build-url mode; UDP calls answered over UDP.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "agents/jdbc/jdbc_test_env.h"
#include "dbsv/tirpc_client.h"

namespace {

using jdbc::Arg;

struct Agent {
  proc::Child child;
  std::string dir = proc::TempDir();
  // Built from dir, so it has to be declared after it: members are initialised in the order of
  // declaration.
  std::string log = dir + "/agent.log";
  ~Agent() {
    std::string out;
    proc::Run("rm -rf '" + dir + "'", &out);
  }
  // The logging options come first and the test's own arguments follow; env holds NAME=value
  // entries.
  bool Start(std::vector<std::string> args, std::vector<std::string> env = {}) {
    proc::Options options;
    options.args = {"+loglevel", "7", "+logfile", log};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.env = env;
    return proc::Start(jdbctest::JdbcAgent(), options, &child);
  }
};

// A child ended by a signal gives -1, so it can never pass for a clean exit with status 0.
int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

TEST(Startup, ServesBothProgramsOnDescriptorsThreeAndFour) {
  Agent agent;
  ASSERT_TRUE(agent.Start({}));
  jdbc::Client tcp, udp;
  ASSERT_TRUE(tcp.Open(agent.child.tcp_port));
  ASSERT_TRUE(udp.Open(agent.child.udp_port, true));
  EXPECT_EQ(7, tcp.Call(7, {Arg::Int(0), Arg::Int(2002)}).number);
  jdbc::Reply over_udp = udp.Call(7, {Arg::Int(0), Arg::Int(2004)}, 5);
  EXPECT_EQ(RPC_SUCCESS, over_udp.status);
  EXPECT_EQ(7, over_udp.number);
  // dbsv: 6 answers success with handle 0 and no text; 12 is not served here.
  tdc::Client *dbsv = tdc::ConnectTcp(agent.child.tcp_port);
  ASSERT_NE(nullptr, dbsv);
  // The same TCP port now takes calls of the other program, through a client of its own.
  tdc::ConnectResult connected = tdc::Connect(dbsv, 7, tdc::ConnectArgs());
  EXPECT_TRUE(connected.ok);
  EXPECT_EQ(0, connected.code);
  EXPECT_EQ(0u, connected.handle);
  EXPECT_FALSE(connected.message);
  tdc::Handle server = tdc::Server(dbsv, "", "JDBC");
  EXPECT_TRUE(server.ok);
  EXPECT_EQ(0u, server.handle);
  EXPECT_FALSE(tdc::Prepare(dbsv, 1, "SELECT 1").ok);
  EXPECT_EQ(10, tdc::LastStatus(dbsv));
  EXPECT_TRUE(tdc::CallHandle(dbsv, 7, 0).ok);
  tdc::Destroy(dbsv);
  EXPECT_TRUE(proc::WaitForText(agent.log, "server starting", 5000));
  EXPECT_TRUE(proc::WaitForText(agent.log, "Client connecting", 5000));
  kill(agent.child.pid, SIGTERM);
  // The exit status shows that SIGTERM led to an orderly end and not to death by the signal.
  int status = agent.child.Wait(10000);
  EXPECT_EQ(0, ExitStatus(status));
  EXPECT_TRUE(proc::WaitForText(agent.log, "server shutting down", 1000));
}

// An internal list of tcp=5 alone: one TCP transport carrying both programs, no UDP.
TEST(Startup, InternalListOfOneTcpEntry) {
  // The port is left at zero, so the system picks a free one, which getsockname reads back.
  // Listening before the fork lets a client connect even if the agent is not yet accepting: the
  // connection waits in the backlog.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(listener, reinterpret_cast<struct sockaddr *>(&address), sizeof address));
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<struct sockaddr *>(&address), &length);
  listen(listener, 8);
  std::string dir = proc::TempDir();
  pid_t pid = fork();
  if (pid == 0) {
    // This copy must come first. The listener may itself be descriptor 3 or 4, and the lines below
    // overwrite those. A descriptor made by dup2 also stays open across exec.
    dup2(listener, 5);
    int null = open("/dev/null", O_RDWR);
    // Descriptors 3 and 4 are filled with /dev/null so that no usable transport is found there;
    // the agent has to rely on the tcp=5 entry.
    dup2(null, 3);
    dup2(null, 4);
    std::string agent = jdbctest::JdbcAgent();
    std::string log = dir + "/agent.log";
    execl(agent.c_str(), agent.c_str(), "+internal", "tcp=5", "+loglevel", "7", "+logfile",
          log.c_str(), static_cast<char *>(nullptr));
    // Reached when exec fails; _exit leaves without running the test program's own exit handlers
    // in the child.
    _exit(127);
  }
  // The parent drops its copy, so the child alone holds the listening socket.
  close(listener);
  jdbc::Client client;
  ASSERT_TRUE(client.Open(ntohs(address.sin_port)));
  EXPECT_EQ(3, client.Call(7, {Arg::Int(0), Arg::Int(2003)}).number);
  tdc::Client *dbsv = tdc::ConnectTcp(ntohs(address.sin_port));
  ASSERT_NE(nullptr, dbsv);
  EXPECT_TRUE(tdc::Connect(dbsv, 1, tdc::ConnectArgs()).ok);
  tdc::Destroy(dbsv);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(0, ExitStatus(status));
  std::string out;
  proc::Run("rm -rf '" + dir + "'", &out);
}

TEST(Startup, AnUnknownTransportEndsTheStartWithItsLine) {
  Agent agent;
  // The first entry is a known transport and the second is not; one bad entry is enough to end the
  // start with status 1.
  ASSERT_TRUE(agent.Start({"+internal", "tcp=3,spx=3"}));
  int status = agent.child.Wait(10000);
  EXPECT_EQ(1, ExitStatus(status));
  EXPECT_NE(std::string::npos, proc::ReadFile(agent.log).find("unable to install spx=3 protocol"))
      << proc::ReadFile(agent.log);
}

TEST(Startup, BuildUrlAsksTheBroker) {
  drvtest::StandIn broker;
  broker.Configure({});
  ASSERT_TRUE(broker.Start());
  std::string settings = broker.dir + "/settings.ini";
  // The settings name the broker's UDP port, while the expected URLs carry its TCP port, so the
  // answer must come from asking the broker. Short timeouts keep a failed request brief.
  std::ofstream(settings) << "[Protocol TCP]\nBrokerPort = " << broker.udp_port << "\n"
                          << "[Communications]\nBrokerTimeout = 2\nRetryTimeout = 1\n";
  // Without a data source in the value, DSN=default is added; with one, the rest of the value is
  // kept as given. The .invalid domain is reserved and does not resolve, which gives the failing
  // case.
  struct Case {
    std::string value, expected;
    int status;
  } cases[] = {
      {"127.0.0.1", "jdbc:corvane://127.0.0.1:" + std::to_string(broker.tcp_port) + "/DSN=default\n", 0},
      {"127.0.0.1/DSN=sales;UID=u", "jdbc:corvane://127.0.0.1:" + std::to_string(broker.tcp_port) + "/DSN=sales;UID=u\n", 0},
      {"no-such-host.invalid/DSN=x", "", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    std::string out;
    // Standard error goes to a file, so out holds the URL alone and must be empty on failure.
    int status = proc::Run("QORCONFIG='" + settings + "' '" + jdbctest::JdbcAgent() +
                               "' +build-url '" + c.value + "' 2>" + broker.dir + "/err",
                           &out);
    EXPECT_EQ(c.status, status);
    EXPECT_EQ(c.expected, out);
    if (c.status != 0) {
      EXPECT_NE(std::string::npos,
                proc::ReadFile(broker.dir + "/err").find("unable to get qorrqb address for host no-such-host.invalid"));
    }
  }
  broker.Stop();
  std::string out;
  proc::Run("rm -rf '" + broker.dir + "'", &out);
}

// Without a broker to ask, build-url names the setting and the file it looked for.
TEST(Startup, BuildUrlWithoutABrokerNamesTheMissingSetting) {
  std::string dir = proc::TempDir();
  // env -u removes a QORCONFIG inherited from the test's own environment, which would otherwise
  // hide the first case.
  struct Case {
    std::string environment, expected;
  } cases[] = {
      {"env -u QORCONFIG", "QORCONFIG is not set"},
      {"QORCONFIG='" + dir + "/missing.ini'", dir + "/missing.ini, which cannot be read"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.environment);
    std::string out;
    int status = proc::Run(c.environment + " '" + jdbctest::JdbcAgent() + "' +build-url 127.0.0.1 2>" +
                               dir + "/err",
                           &out);
    std::string err = proc::ReadFile(dir + "/err");
    EXPECT_EQ(1, status) << out;
    EXPECT_NE(std::string::npos, err.find("unable to get qorrqb address for host 127.0.0.1\n")) << err;
    EXPECT_NE(std::string::npos, err.find("BrokerPort of section [Protocol TCP]")) << err;
    EXPECT_NE(std::string::npos, err.find(c.expected)) << err;
  }
  std::string out;
  proc::Run("rm -rf '" + dir + "'", &out);
}

// jdbc_client names the data source it could not open and the agent's reasons.
TEST(Startup, ClientNamesTheDataSourceItCannotOpen) {
  jdbctest::Chain chain;
  ASSERT_TRUE(chain.Start());
  jdbc::Client first;
  ASSERT_TRUE(chain.Open(&first));
  std::string client = jdbctest::JdbcAgent();
  // The last match is replaced, because a directory earlier in the path may have the same name.
  client.replace(client.rfind("jdbc_agent"), 10, "jdbc_client");
  std::string out;
  int status = proc::Run("'" + client + "' -p " + std::to_string(first.port()) +
                             " -c 'DSN=Nowhere;UID=u' 'SELECT 1' 2>" + chain.broker.dir + "/err",
                         &out);
  std::string err = proc::ReadFile(chain.broker.dir + "/err");
  EXPECT_EQ(1, status);
  EXPECT_NE(std::string::npos, err.find("cannot connect to data source 'Nowhere'")) << err;
  EXPECT_NE(std::string::npos, err.find("[IM002]")) << err;
  // The reasons were the failing link's alone and are taken once.
  EXPECT_FALSE(first.GetErrors(0, 0));
  // The same failure on the first link now gives that link its own reasons, and the text must
  // begin with [IM002], hence position 0.
  EXPECT_EQ(0, first.Connect("DSN=Nowhere"));
  EXPECT_EQ(0u, first.GetErrors(0, 0).value_or("").find("[IM002]"));
  first.Close();
  chain.Stop();
}

// zapiini wins over ZAPIINI: the data source exists only in the file the option names.
TEST(Startup, ZapiiniOptionWinsOverTheEnvironment) {
  jdbctest::Chain chain;
  ASSERT_TRUE(chain.Start());
  std::string wrong = chain.broker.dir + "/wrong.ini";
  // A file that leads to no usable broker: had the environment won, the connection below would
  // fail.
  std::ofstream(wrong) << "[Protocol TCP]\nBrokerPort = 1\n";
  Agent agent;
  ASSERT_TRUE(agent.Start({"+zapiini", chain.zapiini}, {"ZAPIINI=" + wrong,
      "ODBCINI=" + chain.broker.dir + "/odbc.ini", "ODBCSYSINI=" + chain.broker.dir}));
  jdbc::Client client;
  ASSERT_TRUE(client.Open(agent.child.tcp_port));
  int conn = client.Connect("DSN=Sample");
  EXPECT_NE(0, conn);
  // Over UDP too: a result that does not fit one datagram is a system error, not half a reply.
  jdbc::Client udp;
  ASSERT_TRUE(udp.Open(agent.child.udp_port, true));
  int uconn = udp.Connect("DSN=Sample");
  ASSERT_NE(0, uconn);
  int ustmt = udp.CreateStatement(uconn);
  ASSERT_NE(0, ustmt);
  // hex() of 6000 zero bytes gives 12000 characters, chosen to be too large for one UDP reply.
  chain.Sqlite("INSERT INTO notes VALUES (1, substr(hex(zeroblob(6000)), 1, 12000));");
  // The second column is short, so the same row can show both a reply that fits and one that does
  // not.
  jdbc::Reply ex = udp.Call(8, {Arg::Int(ustmt), Arg::Str(std::string("SELECT body, 'small' FROM notes"))}, 5);
  ASSERT_EQ(RPC_SUCCESS, ex.status);
  ASSERT_EQ(0, ex.number) << uconn << " " << ustmt << " " << ::testing::PrintToString(udp.AllErrors(0, ustmt));
  ASSERT_EQ(1, udp.Fetch(ustmt));
  jdbc::Reply big = udp.Call(37, {Arg::Int(ustmt), Arg::Int(1), Arg::Int(0)}, 5);
  EXPECT_EQ(RPC_SYSTEMERROR, big.status) << big.text.value_or("(null)").size() << " " << big.text.value_or("(null)").substr(0, 40);
  // The statement and its current row outlive the failed reply.
  EXPECT_EQ("small", udp.GetData(ustmt, 2, 0).value_or(""));
  // A UDP handle is not the TCP link's.
  EXPECT_EQ(-1, client.ExecImm(ustmt, "SELECT 1"));
  udp.CloseConnection(uconn);
  client.CloseConnection(conn);
  kill(agent.child.pid, SIGTERM);
  agent.child.Wait(10000);
  chain.Stop();
}

}  // namespace
