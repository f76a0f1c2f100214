// Test support: a request broker for the driver's tests, a child process serving program 300272
// version 1 with the platform's RPC library and rpcgen's records. It answers map requests from a
// list, records every request it gets, and can stay silent, be spoofed or drop its links.
#ifndef DRV_RPC_MAPSV_PEER_H
#define DRV_RPC_MAPSV_PEER_H

#include <stdint.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace mapsv_peer {

struct Reply {
  int32_t status = 0;
  std::optional<std::string> message;
  uint16_t port = 0;        // the agent's TCP port
  uint32_t connection = 0;  // the agent's connection handle
  uint32_t mapping = 0;     // the mapping's handle for unmap
};

enum class Getport {
  kAnswer,      // answers the TCP port
  kSilent,      // never answers
  kSpoofFirst,  // a datagram naming port 1 from another socket of this host, then the answer
};

struct Options {
  std::vector<Reply> replies;  // one per map in order; the last one repeats
  int32_t unmap_answer = 0;
  Getport getport = Getport::kAnswer;
  std::string record_path;     // where every request is recorded, one line each
};

struct Peer {
  pid_t pid = -1;
  uint16_t tcp_port = 0;
  uint16_t udp_port = 0;
  std::string record_path;
};

// Binds its sockets on 127.0.0.1 and forks the server; false when that fails.
bool Start(const Options &options, Peer *peer);
// Kills and reaps the server.
void Stop(Peer *peer);
// Closes every client link the server holds, between two requests; true once it has.
bool DropLinks(const Peer &peer);

// What one map request carried, field by field in wire order (NULL texts are empty optionals).
struct MapRecord {
  std::optional<std::string> server_type, database, options, server_options, user, password;
  bool read_only = false;
  uint32_t login_timeout = 0;
  std::optional<std::string> system, spare1, spare2;
  uint32_t pid = 0;
};

std::vector<MapRecord> Maps(const Peer &peer);
std::vector<uint32_t> Unmaps(const Peer &peer);
int Getports(const Peer &peer);

}  // namespace mapsv_peer

#endif
