// Test support: start the test agent (or any program) on loopback sockets passed as descriptors
// 3 and 4, wait for it, and always reap it.
#ifndef DBSV_PROCESS_UTIL_H
#define DBSV_PROCESS_UTIL_H

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace proc {

// A child process that is killed and reaped when the object goes, whatever the test did.
class Child {
 public:
  Child() = default;
  ~Child();
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;

  pid_t pid = -1;
  uint16_t tcp_port = 0;  // the agent's listening port (0 when not started on sockets)
  uint16_t udp_port = 0;
  std::string stderr_path;  // where the child's standard error went

  // Waits up to millis for the child to end; answers its wait status, or -1 if still running.
  int Wait(int millis);
  bool Running();
  // The child's standard error so far.
  std::string Stderr() const;
};

struct Options {
  std::vector<std::string> args;  // after argv[0]
  std::vector<std::string> env;   // NAME=VALUE added to the environment
  bool sockets = true;            // loopback TCP listener and UDP socket on descriptors 3 and 4
};

// Starts program; false when the sockets or the fork fail.
bool Start(const std::string &program, const Options &options, Child *child);

// The whole text of a file ("" when missing).
std::string ReadFile(const std::string &path);
// Waits up to millis until the file contains text.
bool WaitForText(const std::string &path, const std::string &text, int millis);
// A fresh directory under the system's temporary directory, removed by the caller.
std::string TempDir();
// Runs a shell command line; answers its exit status, its standard output in *out.
int Run(const std::string &command, std::string *out);

}  // namespace proc

#endif
