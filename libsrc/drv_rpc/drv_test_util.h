// Test support for the RPC driver's tests: settings files, the broker stand-in on loopback with
// test agents behind it, connections through the driver, and the texts the driver shows.
#ifndef DRV_RPC_DRV_TEST_UTIL_H
#define DRV_RPC_DRV_TEST_UTIL_H

#include <stdint.h>

#include <string>
#include <vector>

#include "dbsv/process_util.h"
#include "drv_rpc/drv_rpc.h"

namespace drvtest {

// Loads global settings for this process: the broker port, short time-outs (agent calls give up
// after receive_timeout seconds), and extra lines of [Communications] (or whole "[Section]" and
// "key = value" lines) after them. Also re-reads the address layer.
void LoadSettings(const std::string &dir, uint16_t broker_port, const std::string &extra = "",
                  int receive_timeout = 10);
// Forgets the settings again.
void ClearSettings();

// Texts the driver showed through the message handler since the last Clear.
std::vector<std::string> &Shown();
void InstallHandler();
void RemoveHandler();

// The broker stand-in with its own directory, configuration and port file.
struct StandIn {
  std::string dir;
  std::string config, portfile, log;
  std::vector<std::string> env;  // added to the broker's environment (its agents inherit it)
  proc::Child child;
  uint16_t udp_port = 0;
  uint16_t tcp_port = 0;

  // [Agents] lines, e.g. "Test = /path/testagent +loglevel 7".
  void Configure(const std::vector<std::string> &agents);
  // Starts the broker on udp_port (0 picks one); false when it does not come up.
  bool Start(uint16_t udp = 0);
  // SIGTERM, then waits for the broker (which stops its agents).
  void Stop();
  // Pids of the agents the broker started, in order.
  std::vector<int> AgentPids() const;
  std::string Log() const { return proc::ReadFile(log); }
};

// Server and connection through pro_ops; fields of the Connect record that matter to the tests.
struct Connection {
  handle_t server = 0;
  handle_t connection = 0;
};
errcode_t Open(Connection *c, const char *server_type = "Test", const char *host = "127.0.0.1",
               uint16_t login_timeout = 0, const char *user = "scott");
// EndConnect and EndServer; the EndConnect result.
errcode_t Close(Connection *c);

// The test agent's program and the proxy agent's, as built.
std::string TestAgent();
std::string ProxyAgent();

}  // namespace drvtest

#endif
