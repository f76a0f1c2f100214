// The request broker stand-in: starts agents for map requests and answers the broker protocol.
#ifndef BROKER_BROKER_H
#define BROKER_BROKER_H

#include <string>
#include <vector>

namespace broker {

// One section of an INI file, keys folded to lower case.
struct IniEntry {
  std::string section;  // lower case
  std::string key;      // lower case
  std::string value;
};

// Reads the key = value lines of an INI file ('#' and ';' start comments). False when the file
// cannot be read.
bool ReadIni(const std::string &path, std::vector<IniEntry> *entries);

// The command line of the agent for a server type (compared ignoring case): the value of the
// [Agents] key of that name split at blanks. Empty when none is configured.
std::vector<std::string> AgentCommand(const std::vector<IniEntry> &entries,
                                      const std::string &server_type);

// The options text with the value of every password key (PWD, Password; any case) replaced by
// "****"; entries run to ';', a braced value may hold one. Everything else stays as it was.
std::string MaskSecrets(const std::string &options);

// Runs the broker with its command line; answers the exit status.
int BrokerMain(int argc, char **argv);

}  // namespace broker

#endif
