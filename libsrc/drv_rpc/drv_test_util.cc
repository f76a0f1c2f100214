// Test support for the RPC driver's tests: settings, the broker stand-in and connections.
#include "drv_rpc/drv_test_util.h"

#include <signal.h>
#include <string.h>

#include <fstream>
#include <sstream>

#include "qornet/gv.h"

namespace drvtest {

namespace {

// Writes the driver's settings, runs a broker as a child process and opens connections through
// pro_ops. Configure has to come before Start, which reads back the ports the broker took;
// LoadSettings puts a broker port into the settings the driver loads. Texts from the message
// handler land in the single vector behind Shown, which the whole process shares.
void Capture(const char *text) { Shown().push_back(text != nullptr ? text : "(null)"); }

}  // namespace

void LoadSettings(const std::string &dir, uint16_t broker_port, const std::string &extra,
                  int receive_timeout) {
  std::string path = dir + "/settings.ini";
  // The stream is a temporary, so the file is flushed and closed when this statement ends, before
  // gv_init reads it.
  std::ofstream(path) << "[Protocol TCP]\nBrokerPort = " << broker_port << "\n\n"
                      << "[Communications]\nBrokerTimeout = 2\nRetryTimeout = 1\n"
                      << "ReceiveTimeout = " << receive_timeout << "\n"
                      << extra;
  gv_init(path.c_str());
  vsa_init();
}

void ClearSettings() {
  gv_done();
  vsa_init();
}

std::vector<std::string> &Shown() {
  static std::vector<std::string> texts;
  return texts;
}

void InstallHandler() {
  Shown().clear();
  RPC_SetMessageHandler(Capture);
}

void RemoveHandler() { RPC_SetMessageHandler(nullptr); }

void StandIn::Configure(const std::vector<std::string> &agents) {
  if (dir.empty()) dir = proc::TempDir();
  config = dir + "/qorrqb.ini";
  portfile = dir + "/ports";
  log = dir + "/broker.log";
  std::ofstream out(config);
  out << "[Broker]\nAddress = 127.0.0.1\n\n[Agents]\n";
  for (const std::string &line : agents) out << line << "\n";
}

bool StandIn::Start(uint16_t udp) {
  // A port file left by an earlier run would satisfy the wait below at once and give old ports.
  unlink(portfile.c_str());
  proc::Options options;
  options.sockets = false;
  options.args = {"-f", config, "-p", std::to_string(udp), "-P", portfile, "-l", log};
  options.env = env;
  if (!proc::Start(QOR_BROKER, options, &child)) return false;
  if (!proc::WaitForText(portfile, "\n", 10000)) return false;
  // The UDP port comes first: "4000 4001" gives udp_port 4000 and tcp_port 4001.
  std::istringstream(proc::ReadFile(portfile)) >> udp_port >> tcp_port;
  return udp_port != 0 && tcp_port != 0;
}

void StandIn::Stop() {
  if (child.pid > 0) {
    kill(child.pid, SIGTERM);
    if (child.Wait(10000) == -1) kill(child.pid, SIGKILL);
    child.Wait(5000);
  }
}

std::vector<int> StandIn::AgentPids() const {
  std::vector<int> pids;
  std::istringstream in(Log());
  std::string line;
  while (std::getline(in, line)) {
    size_t at = line.find("agent ");
    if (at == std::string::npos || line.find(" started: ") == std::string::npos) continue;
    // In "agent 412 started: x" the number begins six characters after the match, and atoi stops
    // at the space, giving 412.
    pids.push_back(atoi(line.c_str() + at + 6));
  }
  return pids;
}

errcode_t Open(Connection *c, const char *server_type, const char *host, uint16_t login_timeout,
               const char *user) {
  Server server_record = {const_cast<char *>(""), const_cast<char *>(server_type)};
  errcode_t code = pro_ops.Server(&server_record, &c->server);
  if (code != 0) return code;
  Connect record;
  memset(&record, 0, sizeof record);
  record.host = const_cast<char *>(host);
  record.server_options = const_cast<char *>("");
  record.server_type = const_cast<char *>(server_type);
  record.database = const_cast<char *>("sales");
  record.dsn = const_cast<char *>("Default");
  record.options = const_cast<char *>("");
  record.user = const_cast<char *>(user);
  record.password = const_cast<char *>("tiger");
  record.login_timeout = login_timeout;
  record.protocol = const_cast<char *>("TCP");
  // If this call fails, c->server stays set, so Close is still needed to end the server.
  return pro_ops.Connect(c->server, &record, &c->connection);
}

// Ends the connection before its server and copes with an Open that stopped halfway. Zeroing both
// handles makes a second call do nothing and return 0.
errcode_t Close(Connection *c) {
  errcode_t code = 0;
  if (c->connection != 0) code = pro_ops.EndConnect(c->connection);
  if (c->server != 0) pro_ops.EndServer(c->server);
  c->connection = c->server = 0;
  return code;
}

std::string TestAgent() { return QOR_TESTAGENT; }
std::string ProxyAgent() { return QOR_PROXY_AGENT; }

}  // namespace drvtest
