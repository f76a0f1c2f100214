// Test support: a map request to the broker stand-in made through the platform's RPC library,
// the way an application's client library would, so a page has a connection to list.
#ifndef WEBCFGD_BROKER_PEER_H
#define WEBCFGD_BROKER_PEER_H

#include <stdint.h>

#include <string>

namespace brokerpeer {

struct Link;

// Asks the broker on 127.0.0.1:udp_port for its TCP port and maps a connection of server_type for
// user and database. Answers the link (kept open; the mapping lives while the broker runs) or none;
// the map status in *status and its message in *message.
Link *Map(uint16_t udp_port, const std::string &server_type, const std::string &user,
          const std::string &database, int *status, std::string *message);
void Close(Link *link);

}  // namespace brokerpeer

#endif
