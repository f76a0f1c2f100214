// A private virtual X server (Xvfb) on a display number of its own, for tests and the host program.
#ifndef NPAPI_XSERVER_H_
#define NPAPI_XSERVER_H_

#include <sys/types.h>

#include <string>

namespace npapi {

class XServer {
 public:
  XServer() = default;
  ~XServer() { Stop(); }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // Starts Xvfb, which picks a free display number and reports it once it accepts clients; false
  // with *error set when it does not come up within a few seconds.
  bool Start(std::string* error);
  // Terminates and reaps the server; nothing when it is not running.
  void Stop();

  const std::string& display_name() const { return display_name_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
  std::string display_name_;
};

}  // namespace npapi

#endif  // NPAPI_XSERVER_H_
