// Process-test support the agents share: a client guard, fetched rows as lines, and the broker
// stand-in started on a free port with a TCP link for map and unmap.
#ifndef AGENTS_COMMON_AGENT_PROCESS_SUPPORT_H
#define AGENTS_COMMON_AGENT_PROCESS_SUPPORT_H

// Header-only on purpose: the process tests are compiled against libtirpc's headers, which clash
// with the system's RPC headers the agents' libraries use.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "broker_xdr.h"
#include "process_util.h"
#include "tirpc_client.h"

namespace agenttest {

// A dbsv client that is destroyed whatever the test does.
struct ClientGuard {
  explicit ClientGuard(tdc::Client *c) : client(c) {}
  ~ClientGuard() {
    if (client != nullptr) tdc::Destroy(client);
  }
  ClientGuard(const ClientGuard &) = delete;
  ClientGuard &operator=(const ClientGuard &) = delete;
  tdc::Client *client;
};

// Fetched rows, "|" between columns and NULL as "<null>".
inline std::vector<std::string> FetchLines(const tdc::FetchResult &result) {
  std::vector<std::string> lines;
  for (const auto &row : result.rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); c++) line += (c ? "|" : "") + row[c].value_or("<null>");
    lines.push_back(line);
  }
  return lines;
}

// The broker stand-in on a configuration, with a TCP link to it for map and unmap.
struct BrokerLink {
  static constexpr timeval kTimeout{20, 0};

  proc::Child broker;
  CLIENT *link = nullptr;
  BrokerLink() = default;
  BrokerLink(const BrokerLink &) = delete;
  BrokerLink &operator=(const BrokerLink &) = delete;
  ~BrokerLink() {
    if (link != nullptr) clnt_destroy(link);
  }
  // Starts the broker (on a free port unless any_port is false), waits for its port file and
  // links to its TCP port; false when any of that fails.
  bool Start(const std::string &config, const std::string &portfile, const std::string &log,
             const std::vector<std::string> &env, bool any_port = true) {
    proc::Options options;
    options.sockets = false;
    options.args = {"-f", config, "-P", portfile, "-l", log};
    if (any_port) options.args.insert(options.args.end(), {"-p", "0"});
    options.env = env;
    if (!proc::Start(QOR_BROKER, options, &broker)) return false;
    if (!proc::WaitForText(portfile, "\n", 10000)) return false;
    int udp_port = 0, tcp_port = 0;
    std::istringstream(proc::ReadFile(portfile)) >> udp_port >> tcp_port;
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(static_cast<u_short>(tcp_port));
    int sock = RPC_ANYSOCK;
    link = clnttcp_create(&sin, BRK_PROGRAM, BRK_MAPSV_VERSION, &sock, 0, 0);
    return link != nullptr;
  }
  // A map request of this process; false when the call itself fails.
  bool Map(const char *type, const char *database, const char *password, BrkMapReply *reply,
           const char *user = "u") {
    char empty[] = "", unix_kind[] = "unix";
    BrkMapCall call{const_cast<char *>(type), const_cast<char *>(database), empty, empty,
                    const_cast<char *>(user), const_cast<char *>(password), 0, 0, unix_kind, empty,
                    empty, static_cast<u_int>(getpid())};
    *reply = BrkMapReply{};
    return clnt_call(link, BRK_MAPSV_MAP, reinterpret_cast<xdrproc_t>(brk_xdr_MapCall),
                     reinterpret_cast<char *>(&call), reinterpret_cast<xdrproc_t>(brk_xdr_MapReply),
                     reinterpret_cast<char *>(reply), kTimeout) == RPC_SUCCESS;
  }
  // Unmaps the reply's mapping and frees the reply; whether the call went through, and the
  // broker's code in *code.
  bool UnmapCall(BrkMapReply *reply, int *code) {
    u_int mapping = reply->mapping;
    *code = -1;
    bool sent = clnt_call(link, BRK_MAPSV_UNMAP, reinterpret_cast<xdrproc_t>(xdr_u_int),
                          reinterpret_cast<char *>(&mapping), reinterpret_cast<xdrproc_t>(xdr_int),
                          reinterpret_cast<char *>(code), kTimeout) == RPC_SUCCESS;
    if (!sent) *code = -1;
    xdr_free(reinterpret_cast<xdrproc_t>(brk_xdr_MapReply), reinterpret_cast<char *>(reply));
    return sent;
  }
  // The broker's code, or -1 when the call failed.
  int Unmap(BrkMapReply *reply) {
    int code = -1;
    UnmapCall(reply, &code);
    return code;
  }
};

}  // namespace agenttest

#endif
