// Test support: child processes on inherited loopback sockets, always reaped.
#include "dbsv/process_util.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

// Runs child programs for tests and reads back what they print. Start opens the sockets and a
// stderr file, builds the arguments and environment, then forks; the child moves its descriptors
// into place and executes, while the parent closes its copies and keeps pid, ports and path in
// Child. Child's destructor uses Wait to see whether a kill is needed and removes the stderr file,
// so that file must be read while the Child still exists.
extern char **environ;

namespace proc {
namespace {

int Socket(int type, uint16_t *port) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sin;
  // The port is left 0, so the kernel picks a free one, and getsockname reads back which.
  if (bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) < 0 ||
      (type == SOCK_STREAM && listen(fd, 8) < 0) ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&sin), &len) < 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(sin.sin_port);
  return fd;
}

long NowMillis() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

}  // namespace

Child::~Child() {
  // Wait(0) reaps a child that has already ended, so the kill reaches only one still running.
  if (pid > 0 && Wait(0) == -1) {
    kill(pid, SIGKILL);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (!stderr_path.empty()) unlink(stderr_path.c_str());
}

int Child::Wait(int millis) {
  // After the first reaping pid is -1, so a later Wait answers 0 and not the status again.
  if (pid <= 0) return 0;
  long end = NowMillis() + millis;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      pid = -1;
      return status;
    }
    if (r < 0 && errno != EINTR) {
      pid = -1;
      return 0;
    }
    // Checked after waitpid, so a limit of 0 still polls once.
    if (NowMillis() >= end) return -1;
    usleep(5000);
  }
}

bool Child::Running() { return pid > 0 && Wait(0) == -1; }

std::string Child::Stderr() const { return ReadFile(stderr_path); }

bool Start(const std::string &program, const Options &options, Child *child) {
  int tcp = -1, udp = -1;
  if (options.sockets) {
    tcp = Socket(SOCK_STREAM, &child->tcp_port);
    udp = Socket(SOCK_DGRAM, &child->udp_port);
  }
  char path[] = "/tmp/qor-child-stderr-XXXXXX";
  // With a socket missing no file is made, so the failure path has only descriptors to close.
  int err = (options.sockets && (tcp < 0 || udp < 0)) ? -1 : mkstemp(path);
  if (err < 0) {
    if (tcp >= 0) close(tcp);
    if (udp >= 0) close(udp);
    return false;
  }
  child->stderr_path = path;

  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  std::vector<char *> argv;
  // The pointers go straight into argv_text, so that vector must not change after this.
  for (std::string &a : argv_text) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  // A variable the caller names replaces the inherited one: getenv finds the first of two.
  auto is_overridden = [&options](const char *entry) {
    for (const std::string &given : options.env) {
      // The comparison takes in the equals sign: a given PATH=/x compares 5 characters, so it
      // replaces PATH=/bin but leaves PATHEXT=y alone.
      std::size_t name_length = given.find('=');
      if (name_length != std::string::npos && strncmp(entry, given.c_str(), name_length + 1) == 0) return true;
    }
    return false;
  };
  for (char **e = environ; *e != nullptr; ++e) {
    if (strncmp(*e, "QORCONFIG=", 10) == 0) continue;  // tests name their own configuration
    if (is_overridden(*e)) continue;
    env_text.push_back(*e);
  }
  env_text.insert(env_text.end(), options.env.begin(), options.env.end());
  std::vector<char *> envp;
  for (std::string &e : env_text) envp.push_back(&e[0]);
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) {
    close(err);
    if (tcp >= 0) close(tcp);
    if (udp >= 0) close(udp);
    return false;
  }
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    dup2(err, 2);
    if (options.sockets) {
      // The sockets may already be 3 or 4, and a direct dup2 could overwrite one with the other.
      // Copies at 10 or above avoid that, and dup2 leaves 3 and 4 without close-on-exec, so they
      // survive execve.
      int t = fcntl(tcp, F_DUPFD, 10);
      int u = fcntl(udp, F_DUPFD, 10);
      if (t < 0 || u < 0 || dup2(t, 3) < 0 || dup2(u, 4) < 0) _exit(126);
      close_range(5, ~0U, 0);
    } else {
      close_range(3, ~0U, 0);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(err);
  if (tcp >= 0) close(tcp);
  if (udp >= 0) close(udp);
  child->pid = pid;
  return true;
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WaitForText(const std::string &path, const std::string &text, int millis) {
  long end = NowMillis() + millis;
  while (ReadFile(path).find(text) == std::string::npos) {
    if (NowMillis() >= end) return false;
    usleep(10000);
  }
  return true;
}

std::string TempDir() {
  char path[] = "/tmp/qor-test-XXXXXX";
  return mkdtemp(path) != nullptr ? path : "";
}

int Run(const std::string &command, std::string *out) {
  FILE *p = popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  char buffer[4096];
  size_t n;
  out->clear();
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out->append(buffer, n);
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace proc
