// Test support for the web configurator: temporary folders, a webcfgd process in a folder of its
// own, raw HTTP exchanges on loopback and shell commands.
#ifndef WEBCFGD_TEST_UTIL_H
#define WEBCFGD_TEST_UTIL_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace wcdtest {

std::string TempDir();
void RemoveTree(const std::string &path);
bool WriteFile(const std::string &path, const std::string &text);
std::string ReadFile(const std::string &path);
// Runs a shell command; its exit status, standard output in *out.
int Run(const std::string &command, std::string *out);

// Sends the bytes on a fresh loopback connection and reads the answer until the server closes
// (or the time-out in seconds passes).
std::string RawExchange(int port, const std::string &bytes, int timeout = 10);

// A blocking loopback connection to port, or -1.
int Connect(int port);
// Reads from sd until the peer closes or the time-out in seconds passes.
std::string ReadToEnd(int sd, int timeout);
// A loopback port of the given socket type (SOCK_STREAM, SOCK_DGRAM) that was free a moment ago.
int FreeLoopbackPort(int type);
// A loopback TCP port that was free a moment ago.
int FreeTcpPort();

// A webcfgd process run in dir (which holds webcfgd.ini); killed and reaped when destroyed.
class Server {
 public:
  Server() = default;
  ~Server();
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  // Starts the program with args in dir; env entries NAME=VALUE are added. With wait_started the
  // call waits for the start line in log_path and learns the port.
  bool Start(const std::string &dir, const std::vector<std::string> &args,
             const std::vector<std::string> &env = {}, const std::string &log_path = "",
             bool wait_started = true);
  // Waits up to millis for the process to end; its wait status or -1.
  int Wait(int millis);
  void Signal(int signal_number);
  bool Running();

  pid_t pid = -1;
  int port = 0;
};

// The program under test.
const char *Program();
// Where the sample pages live.
std::string PagesDir();

}  // namespace wcdtest

#endif
