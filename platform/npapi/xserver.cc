// Starting and stopping a private Xvfb that reports its display number through a pipe.
#include "npapi/xserver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace npapi {
namespace {

long long NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

}  // namespace

bool XServer::Start(std::string* error) {
  Stop();
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    close(ready[0]);
    close(ready[1]);
    return false;
  }
  if (pid == 0) {
    // The server dies with us, so a crashed test never leaves it holding the runner's pipes.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
    }
    int report_fd = dup(ready[1]);  // without close-on-exec: Xvfb writes its display number here
    std::string report = std::to_string(report_fd);
    execlp("Xvfb", "Xvfb", "-displayfd", report.c_str(), "-nolisten", "tcp", "-screen", "0",
           "640x480x24", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ready[1]);
  pid_ = pid;

  std::string number;
  long long deadline = NowMs() + 15000;
  bool complete = false;
  while (!complete) {
    long long left = deadline - NowMs();
    if (left <= 0) break;
    pollfd waiting{ready[0], POLLIN, 0};
    int polled = poll(&waiting, 1, static_cast<int>(left));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    char chunk[32];
    ssize_t got = read(ready[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      if (chunk[i] == '\n') complete = true;
      else number += chunk[i];
    }
  }
  close(ready[0]);
  if (!complete || number.empty()) {
    *error = "Xvfb did not report a display";
    Stop();
    return false;
  }
  display_name_ = ":" + number;
  return true;
}

void XServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status;
  // Give the server a moment to go on its own; then make sure.
  for (int i = 0; i < 200; ++i) {
    pid_t reaped = waitpid(pid_, &status, WNOHANG);
    if (reaped == pid_ || (reaped < 0 && errno != EINTR)) {
      pid_ = 0;
      display_name_.clear();
      return;
    }
    usleep(10000);
  }
  kill(pid_, SIGKILL);
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = 0;
  display_name_.clear();
}

}  // namespace npapi
