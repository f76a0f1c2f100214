// Test support: a dbsv client built on the platform's RPC library, an independent peer of the
// agent. Its header names no RPC type, so tests that include it can also include the system's.
#ifndef DBSV_TIRPC_CLIENT_H
#define DBSV_TIRPC_CLIENT_H

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

namespace tdc {

struct Client;

// A client of program 300272 version (default 2) on 127.0.0.1:port; none when it cannot connect.
Client *ConnectTcp(uint16_t port, uint32_t version = 2);
Client *ConnectUdp(uint16_t port, uint32_t version = 2);
void Destroy(Client *client);
// Total time-out of each call (10 seconds unless set).
void SetTimeout(Client *client, int seconds);

// Status of the last call in the platform's numbering (0 success, 10 procedure unavailable,
// 11 garbage arguments, 9 version mismatch ...), and its text.
int LastStatus(Client *client);
std::string LastError(Client *client);
// For a version mismatch: the versions the server named.
uint32_t MismatchLow(Client *client);
uint32_t MismatchHigh(Client *client);

// Results carry ok = false when the call itself failed (see LastStatus).
struct Code {
  bool ok = false;
  int code = -1;
};
struct Handle {
  bool ok = false;
  int code = -1;
  uint32_t handle = 0;
};
struct ConnectResult {
  bool ok = false;
  int code = -1;
  uint32_t handle = 0;
  std::optional<std::string> message;
};
struct ErrInfoResult {
  bool ok = false;
  int code = -1;
  int32_t native = 0;
  std::vector<std::optional<std::string>> texts;
};
struct FetchResult {
  bool ok = false;
  int code = -1;
  std::vector<int32_t> ctypes;
  // rows x columns; NULL cells are empty optionals. Integers are shown in decimal.
  std::vector<std::vector<std::optional<std::string>>> rows;
};
struct ConnectArgs {
  std::string host = "127.0.0.1";
  std::string server_options;
  std::string server_type = "test";
  std::string database = "db";
  std::string dsn = "Default";
  std::string connect_options;
  bool read_only = false;
  std::string user = "scott";
  std::string password = "tiger";
};

// Calls a procedure with no argument at all (procedure 0 and the unassigned ones).
Code CallVoid(Client *client, uint32_t procedure);
// Calls a procedure whose argument is a bare handle and whose result a bare code.
Code CallHandle(Client *client, uint32_t procedure, uint32_t handle);
Handle Server(Client *client, const std::string &options, const std::string &type);
ConnectResult Connect(Client *client, uint32_t server, const ConnectArgs &args);
Handle Cursor(Client *client, uint32_t connection);
Code Prepare(Client *client, uint32_t cursor, const std::string &sql);
Code Execute(Client *client, uint32_t cursor);
FetchResult Fetch(Client *client, uint32_t cursor, uint16_t rows);
ErrInfoResult ErrInfo(Client *client, uint32_t handle);

}  // namespace tdc

#endif
