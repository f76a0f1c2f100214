// Process, namespace and listener helpers for the report tools' tests.
#include "logvane/tools/tools_test_support.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "logvane/common/test_support.h"

namespace lvtools {

// Runs programs and small servers for tests and gathers what they produce. Run forks a child on
// three pipes, feeds its input and collects both outputs in one poll loop, then reaps it and turns
// its wait status into a number. RunInResolverNamespace builds on it: it writes two files with
// WriteFile, hands them to a script started through Run, and removes them once the child is gone.
// ProbeListener keeps a forked child for as long as the object lives.
RunResult Run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
              const std::string& input, int timeout_seconds) {
  RunResult result;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0) return result;
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return result;
  std::vector<std::string> env_text;
  bool has_path = false;
  for (const auto& [name, value] : env) {
    env_text.push_back(name + "=" + value);
    if (name == "PATH") has_path = true;
  }
  if (!has_path) env_text.push_back("PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
  std::vector<char*> args, envp;
  // The pointers lead into argv and env_text, which must stay unchanged until execve.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    // dup2 clears the close-on-exec flag on the copies, so 0, 1 and 2 survive execve while the
    // pipe's own descriptors do not.
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // Whatever the test runner left open stays out of the program's descriptor table.
    close_range(3, ~0U, 0);
    execve(args[0], args.data(), envp.data());
    // _exit leaves the parent's copied stdio buffers unflushed, so no output appears twice.
    _exit(127);
  }
  // While the parent held the child's write ends, the reads below would not see an end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // A child that stops reading must give a failed write here, not kill the test process; the
  // setting stays in force after Run.
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  if (input.empty()) {
    close(in_pipe[1]);
    in_pipe[1] = -1;
  }
  time_t deadline = time(nullptr) + timeout_seconds;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {out_pipe[0], POLLIN, 0};
    if (err_open) fds[n++] = {err_pipe[0], POLLIN, 0};
    if (in_pipe[1] >= 0) fds[n++] = {in_pipe[1], POLLOUT, 0};
    // The wait of 200 ms lets the deadline be checked even when the child is silent.
    int ready = poll(fds, n, 200);
    if (time(nullptr) > deadline) {
      kill(pid, SIGKILL);
      break;
    }
    if (ready <= 0) continue;
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_pipe[1]) {
        ssize_t w = write(in_pipe[1], input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // Closing after the last byte gives the child its end of input; -1 also takes the pipe out
        // of the next poll.
        if (w < 0 || written == input.size()) {
          close(in_pipe[1]);
          in_pipe[1] = -1;
        }
        continue;
      }
      char buffer[4096];
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got <= 0) {
        if (fds[i].fd == out_pipe[0]) out_open = false; else err_open = false;
      } else if (fds[i].fd == out_pipe[0]) {
        result.out.append(buffer, static_cast<size_t>(got));
      } else {
        result.err.append(buffer, static_cast<size_t>(got));
      }
    }
  }
  if (in_pipe[1] >= 0) close(in_pipe[1]);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // An exit with 3 gives 3; a kill by SIGKILL, as on timeout, gives 128 + 9 = 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

RunResult RunInResolverNamespace(const std::string& hosts_text, const std::string& command,
                                 int timeout_seconds) {
  std::string folder = lvtest::MakeTempFolder();
  WriteFile(folder + "/hosts", hosts_text);
  WriteFile(folder + "/nsswitch.conf", "hosts: files\n");
  RunResult result = Run({"/usr/bin/unshare", "-m", "-n", "/bin/sh",
                          std::string(LOGVANE_TOOLS_TESTDATA) + "/resolver_ns.sh",
                          folder + "/hosts", folder + "/nsswitch.conf", command},
                         {}, "", timeout_seconds);
  lvtest::RemoveTree(folder);
  return result;
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A final newline adds no empty line, but inner ones count: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// lstat does not follow links, so a dangling symbolic link exists too.
bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  // readdir has no fixed order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

// Port 0 lets the kernel pick a free port, which getsockname reads back. Listening starts before
// the fork, so clients can connect as soon as the constructor returns.
ProbeListener::ProbeListener() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(fd, 64);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  pid_ = fork();
  if (pid_ == 0) {
    for (;;) {
      int client = accept(fd, nullptr, nullptr);
      if (client >= 0) close(client);
    }
  }
  // Only the child keeps the socket, so killing it frees the port.
  close(fd);
}

ProbeListener::~ProbeListener() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

}  // namespace lvtools
