// Test support for the web configurator's process tests.
#include "webcfgd/test_util.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace wcdtest {

// Runs the configurator as a child process and talks to it over loopback sockets. A test usually
// makes a folder, writes its files there, starts a Server, sends bytes to the port that Start read
// from the log, and removes the folder at the end. The pid field is the state that the Server
// methods share: it is positive while there is a child to reap and goes back to -1 once Wait or
// Running has reaped it.
const char *Program() { return WEBCFGD_PROGRAM; }
std::string PagesDir() { return WEBCFGD_PAGES; }

std::string TempDir() {
  const char *base = getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the X characters in place, so it needs this
  // writable string, which then holds the real name; on failure the result is empty.
  std::string templ = std::string(base != nullptr && *base ? base : "/tmp") + "/webcfgd.XXXXXX";
  return mkdtemp(&templ[0]) != nullptr ? templ : "";
}

void RemoveTree(const std::string &path) {
  // Turns away an empty path, as from a failed TempDir, and short ones such as "/tmp", which has
  // four characters.
  if (path.size() < 6) return;
  std::string out;
  Run("rm -rf '" + path + "'", &out);
}

bool WriteFile(const std::string &path, const std::string &text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
  return static_cast<bool>(f);
}

// A file that cannot be opened reads as empty, which Server::Start relies on while the log does
// not exist yet.
std::string ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

int Run(const std::string &command, std::string *out) {
  out->clear();
  FILE *p = popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  int status = pclose(p);
  // A command ended by a signal has no exit status and gives -1, the same as a failed popen.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Connect(int port) {
  int sd = socket(AF_INET, SOCK_STREAM, 0);
  if (sd < 0) return -1;
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(static_cast<uint16_t>(port));
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(sd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) != 0) {
    close(sd);
    return -1;
  }
  return sd;
}

std::string ReadToEnd(int sd, int timeout) {
  std::string answer;
  time_t until = time(nullptr) + timeout;
  while (time(nullptr) <= until) {
    // The short poll lets the loop look at the clock about five times a second even when the peer
    // sends nothing. At the time-out, what has arrived so far is returned.
    pollfd pfd{sd, POLLIN, 0};
    if (poll(&pfd, 1, 200) <= 0) continue;
    char buf[8192];
    ssize_t n = recv(sd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  return answer;
}

int FreeLoopbackPort(int type) {
  int sd = socket(AF_INET, type, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in sin is still 0, which asks the kernel to pick a free one; getsockname then tells
  // which.
  bind(sd, reinterpret_cast<sockaddr *>(&sin), sizeof sin);
  socklen_t len = sizeof sin;
  getsockname(sd, reinterpret_cast<sockaddr *>(&sin), &len);
  close(sd);
  return ntohs(sin.sin_port);
}

int FreeTcpPort() { return FreeLoopbackPort(SOCK_STREAM); }

std::string RawExchange(int port, const std::string &bytes, int timeout) {
  int sd = Connect(port);
  if (sd < 0) return "";
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would end the
    // test program. The answer is read even then, since the server may have replied before
    // closing.
    ssize_t n = send(sd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string answer = ReadToEnd(sd, timeout);
  close(sd);
  return answer;
}

Server::~Server() {
  // The check matters because kill with -1 would signal every process the user may signal. waitpid
  // then removes the killed child from the process table.
  if (pid > 0) {
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
  }
}

bool Server::Start(const std::string &dir, const std::vector<std::string> &args,
                   const std::vector<std::string> &env, const std::string &log_path,
                   bool wait_started) {
  pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    // putenv keeps the pointer it is given, so each entry needs a copy of its own that is not
    // freed.
    for (const std::string &e : env) putenv(strdup(e.c_str()));
    int err = open((dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (err >= 0) dup2(err, 2);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(Program()));
    for (const std::string &a : args) argv.push_back(strdup(a.c_str()));
    argv.push_back(nullptr);
    execv(Program(), argv.data());
    // Reached only if execv fails. _exit skips the exit handlers and stdio buffers that the child
    // inherited from the test program.
    _exit(127);
  }
  if (!wait_started) return true;
  std::regex started("started http://[^:]*:([0-9]+)");
  for (int i = 0; i < 300; ++i) {
    std::smatch m;
    std::string log = ReadFile(log_path);
    if (std::regex_search(log, m, started)) {
      port = atoi(m[1].str().c_str());
      return port > 0;
    }
    // Ends the wait early if the program has died. Running reaps it as well.
    if (!Running()) return false;
    usleep(20000);
  }
  return false;
}

int Server::Wait(int millis) {
  // Checks once more than millis / 10, so a wait of 0 still looks once and 100 looks eleven times.
  for (int i = 0; i <= millis / 10; ++i) {
    int status;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      pid = -1;
      return status;
    }
    usleep(10000);
  }
  return -1;
}

void Server::Signal(int signal_number) {
  if (pid > 0) kill(pid, signal_number);
}

// Reaps a child that has ended and drops its status, so a test that needs the exit status must
// call Wait first.
bool Server::Running() {
  if (pid <= 0) return false;
  int status;
  pid_t r = waitpid(pid, &status, WNOHANG);
  if (r == pid) {
    pid = -1;
    return false;
  }
  return true;
}

}  // namespace wcdtest
