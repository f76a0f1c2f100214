// Helpers of the report tools' tests: running programs with a chosen environment and input,
// a private resolver namespace, loopback listeners and small files.
#ifndef LOGVANE_TOOLS_TOOLS_TEST_SUPPORT_H_
#define LOGVANE_TOOLS_TOOLS_TEST_SUPPORT_H_

#include <map>
#include <string>
#include <vector>

namespace lvtools {

struct RunResult {
  int status = -1;  // exit status 0..255, or 128 + signal, or -1 when it could not run
  std::string out;
  std::string err;
};

// Runs argv[0] with argv and exactly the environment env (PATH is added), feeding input on
// standard input; kills it after timeout_seconds. Always reaps the child.
RunResult Run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
              const std::string& input = "", int timeout_seconds = 60);

// Runs a shell command in a fresh mount and network namespace whose /etc/hosts is hosts_text,
// whose name service is "hosts: files" and which has a listener on 127.0.0.1:80.
RunResult RunInResolverNamespace(const std::string& hosts_text, const std::string& command,
                                 int timeout_seconds = 120);

void WriteFile(const std::string& path, const std::string& text);
std::vector<std::string> SplitLines(const std::string& text);
bool Exists(const std::string& path);
std::vector<std::string> ListFolder(const std::string& folder);

// A TCP listener on 127.0.0.1 at a free port that accepts and closes connections in a child
// process; stopped and reaped by the destructor.
class ProbeListener {
 public:
  ProbeListener();
  ~ProbeListener();
  int port() const { return port_; }

 private:
  int port_ = 0;
  int pid_ = -1;
};

}  // namespace lvtools

#endif  // LOGVANE_TOOLS_TOOLS_TEST_SUPPORT_H_
