// Test support: a JDBC protocol client built with rpcgen on the platform's RPC library, an
// independent peer of the agent. Its header names no RPC type, so tests may include ours too.
#ifndef AGENTS_JDBC_JDBC_TIRPC_PEER_H
#define AGENTS_JDBC_JDBC_TIRPC_PEER_H

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

namespace tjp {

struct Peer;
using Text = std::optional<std::string>;

struct Row {
  std::vector<Text> values;
  std::vector<int> lengths;
  int status = 0;
};

// A client of program 300273 version 1 on 127.0.0.1:port (TCP or UDP); none on failure.
Peer *Open(uint16_t port, bool udp);
void Close(Peer *peer);
// The platform's status of the last call (0 success).
int LastStatus(Peer *peer);

int Connect(Peer *peer, const std::string &text);
int CreateStatement(Peer *peer, int conn);
int GetOpt(Peer *peer, int conn, int option);
int ExecImm(Peer *peer, int stmt, const std::string &sql);
int Prepare(Peer *peer, int stmt, const std::string &sql);
// Parameters as text, all input; nullopt elements travel absent.
int Execute(Peer *peer, int stmt, const std::vector<std::optional<std::string>> &values);
int Fetch(Peer *peer, int stmt);
Text GetData(Peer *peer, int stmt, int column, int maximum);
std::vector<Text> ColumnNames(Peer *peer, int stmt);
int MultiFetch(Peer *peer, int stmt, int rows);
std::vector<std::optional<Row>> AllCachedRows(Peer *peer, int stmt);
Text GetErrors(Peer *peer, int conn, int stmt);
void CloseStatement(Peer *peer, int stmt);
void CloseConnection(Peer *peer, int conn);
// Calls a procedure with no arguments and no results (0 and 51 are outside the protocol).
int CallBare(Peer *peer, uint32_t procedure);

}  // namespace tjp

#endif
