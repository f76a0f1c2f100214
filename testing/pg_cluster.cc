// Test support: a private PostgreSQL cluster started and stopped by the test that needs it.
#include "testing/pg_cluster.h"

#include <arpa/inet.h>
#include <glob.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

namespace qor_pg {

namespace {

// A port number nobody listens on at the moment; with listen_addresses='' it only names the
// socket file, so a clash is harmless anyway.
uint16_t FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 54320;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  uint16_t port = 54320;
  if (bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(s);
  return port;
}

// Runs a command line as the postgres user; its exit status, its output in *out.
int RunAsPostgres(const std::string &command, std::string *out) {
  std::string line = "runuser -u postgres -- sh -c \"" + command + "\" 2>&1";
  FILE *pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  int status = pclose(pipe);
  if (out != nullptr) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::string BinDir() {
  glob_t found{};
  std::string best;
  if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) == 0) {
    std::vector<std::string> paths(found.gl_pathv, found.gl_pathv + found.gl_pathc);
    // Newest major version: compare the version component numerically.
    std::sort(paths.begin(), paths.end(), [](const std::string &a, const std::string &b) {
      return atoi(a.c_str() + 19) < atoi(b.c_str() + 19);
    });
    best = paths.back().substr(0, paths.back().size() - 6);  // keeps the slash
  }
  globfree(&found);
  return best;
}

Cluster::~Cluster() { Stop(); }

bool Cluster::Start(std::string *error) {
  std::string bin = BinDir();
  if (bin.empty()) {
    *error = "no PostgreSQL installed";
    return false;
  }
  passwd *pw = getpwnam("postgres");
  if (pw == nullptr) {
    *error = "no postgres user";
    return false;
  }
  char pattern[] = "/tmp/qor-pg-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    *error = "mkdtemp failed";
    return false;
  }
  dir_ = pattern;
  if (chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
    *error = "chown failed";
    return false;
  }
  port_ = FreePort();
  // The watcher outlives a crashed or killed test and cleans up after it, from before initdb on.
  pid_t parent = getpid();
  pid_t watcher = fork();
  if (watcher == 0) {
    setsid();
    for (int fd = 3; fd < 1024; fd++) close(fd);
    while (getppid() == parent) sleep(1);
    sleep(1);  // an initdb or pg_ctl the test left behind finishes first
    std::string stop = "runuser -u postgres -- " + bin + "pg_ctl -D " + dir_ +
                       "/data -m immediate -w stop >/dev/null 2>&1; rm -rf " + dir_;
    execl("/bin/sh", "sh", "-c", stop.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  watcher_ = watcher;
  std::string out;
  if (RunAsPostgres(bin + "initdb -D " + dir_ + "/data -A trust -U postgres -E UTF8 --no-sync",
                    &out) != 0) {
    *error = "initdb failed: " + out;
    return false;
  }
  std::string options = "-c listen_addresses='' -k " + dir_ + " -p " + std::to_string(port_) +
                        " -c fsync=off -c max_connections=20";
  if (RunAsPostgres(bin + "pg_ctl -D " + dir_ + "/data -l " + dir_ + "/server.log -w -t 60 -o \\\"" +
                        options + "\\\" start",
                    &out) != 0) {
    std::ifstream log(dir_ + "/server.log");
    std::stringstream text;
    text << log.rdbuf();
    *error = "pg_ctl start failed: " + out + text.str();
    running_ = true;  // a half-started server is stopped all the same
    return false;
  }
  running_ = true;
  return true;
}

void Cluster::Stop() {
  if (dir_.empty()) return;
  if (running_) {
    std::string out;
    RunAsPostgres(BinDir() + "pg_ctl -D " + dir_ + "/data -m fast -w -t 60 stop", &out);
    running_ = false;
  }
  if (watcher_ > 0) {
    kill(watcher_, SIGKILL);
    waitpid(watcher_, nullptr, 0);
    watcher_ = -1;
  }
  std::string remove = "rm -rf " + dir_;
  if (system(remove.c_str()) != 0) {
  }
  dir_.clear();
}

std::string Cluster::Psql(const std::string &sql, int *status) {
  std::string file = dir_ + "/query." + std::to_string(getpid()) + ".sql";
  {
    std::ofstream out(file);
    out << sql << "\n";
  }
  chmod(file.c_str(), 0644);
  std::string out;
  int rc = RunAsPostgres(BinDir() + "psql -X -q -At -v ON_ERROR_STOP=1 -h " + dir_ + " -p " +
                             std::to_string(port_) + " -d postgres -f " + file,
                         &out);
  if (status != nullptr) *status = rc;
  unlink(file.c_str());
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace qor_pg
