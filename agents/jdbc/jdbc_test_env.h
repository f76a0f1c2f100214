// Test support of the JDBC agent's tests: a SQLite data source behind odbc_agent and the broker
// stand-in, with the JDBC agent mapped by the same broker, and raw records on a socket.
#ifndef AGENTS_JDBC_JDBC_TEST_ENV_H
#define AGENTS_JDBC_JDBC_TEST_ENV_H

#include <stdint.h>

#include <string>
#include <vector>

#include "agents/jdbc/jdbc_client.h"
#include "drv_rpc/drv_test_util.h"

namespace jdbctest {

// The chain: broker stand-in, JDBC = jdbc_agent (+zapiini, extra options), ODBC = odbc_agent on a
// SQLite file with table parts (id, name, quantity, price) of four rows.
struct Chain {
  drvtest::StandIn broker;
  std::string db, zapiini;
  // NAME=VALUE given to the broker and the agents it starts.
  std::vector<std::string> extra_env;
  bool Start(const std::string &jdbc_options = "");
  void Stop();
  // Runs SQL through sqlite3 on the file; its output lines.
  std::vector<std::string> Sqlite(const std::string &sql) const;
  // Data source "Pg": psqlodbc on the PostgreSQL server of that socket directory and port.
  void AddPostgres(const std::string &socket_dir, uint16_t port) const;
  // The script of the test agent behind data source "Scripted" (read when it connects).
  void Script(const std::string &text) const;
  // A client mapped through the broker to a new JDBC agent.
  bool Open(jdbc::Client *client) const;
  // Pids of the agents of that program the broker started, in order.
  std::vector<int> Pids(const std::string &program) const;
};

bool Alive(int pid);
// Waits up to millis for the process to be gone.
bool WaitGone(int pid, int millis);

// A call record for program 300273 version 1 with the given procedure and argument bytes.
std::vector<unsigned char> CallRecord(uint32_t xid, uint32_t procedure,
                                      const std::vector<unsigned char> &arguments = {});
// Connects to 127.0.0.1:port; -1 on failure.
int Dial(uint16_t port);
// Reads one whole reply record; its payload (empty on failure or time-out).
std::vector<unsigned char> ReadRecord(int sock, int millis = 3000);
uint32_t Word(const std::vector<unsigned char> &bytes, size_t index);

std::string JdbcAgent();
std::string OdbcAgent();

}  // namespace jdbctest

#endif
