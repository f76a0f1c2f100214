// Test support: a private PostgreSQL cluster in a temporary directory, reachable only through
// its Unix socket there, started as the postgres user and always stopped again.
#ifndef TESTING_PG_CLUSTER_H
#define TESTING_PG_CLUSTER_H

#include <stdint.h>

#include <string>

namespace qor_pg {

// The bin directory of the newest installed PostgreSQL ("" when none is installed).
std::string BinDir();

class Cluster {
 public:
  Cluster() = default;
  // Stops the server and removes the directory.
  ~Cluster();
  Cluster(const Cluster &) = delete;
  Cluster &operator=(const Cluster &) = delete;

  // initdb (trust authentication, user postgres) and pg_ctl start with listen_addresses='', the
  // socket in the directory and a free port number. A watcher process stops the server and
  // removes the directory should this process end without calling Stop (a crash, a kill).
  // False with a reason in *error.
  bool Start(std::string *error);
  void Stop();
  bool running() const { return running_; }

  const std::string &socket_dir() const { return dir_; }
  uint16_t port() const { return port_; }

  // Runs SQL through psql as the postgres user on database postgres; the unaligned output
  // (fields separated by "|"). *status gets psql's exit status when given.
  std::string Psql(const std::string &sql, int *status = nullptr);

 private:
  std::string dir_;
  uint16_t port_ = 0;
  bool running_ = false;
  int watcher_ = -1;  // the watcher's pid
};

}  // namespace qor_pg

#endif
