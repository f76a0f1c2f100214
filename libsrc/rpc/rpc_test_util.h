// Test support for the RPC runtime: loopback sockets, reaped child processes, the test program.
#ifndef QOR_RPC_RPC_TEST_UTIL_H_
#define QOR_RPC_RPC_TEST_UTIL_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "rpc/clnt.h"
#include "rpc/svc.h"

namespace rpc_test {

constexpr u_long kTestProgram = 0x20000F00;
// Procedures only our test server has: they answer with a system error or a weak-credential denial.
constexpr u_long kSystemErrorProc = 5;
constexpr u_long kWeakAuthProc = 6;

// A socket bound to 127.0.0.1 on a free port (TCP sockets also listen).
struct BoundSocket {
  int fd = -1;
  int port = 0;
};

inline BoundSocket bind_loopback(int type) {
  BoundSocket s;
  s.fd = socket(AF_INET, type, 0);
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s.fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0) return s;
  socklen_t length = sizeof address;
  getsockname(s.fd, reinterpret_cast<struct sockaddr *>(&address), &length);
  s.port = ntohs(address.sin_port);
  if (type == SOCK_STREAM) listen(s.fd, 8);
  return s;
}

inline struct sockaddr_in loopback(int port) {
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(port));
  return address;
}

// A child process running body; killed and reaped when this goes out of scope, whatever the
// test's outcome.
class Child {
 public:
  explicit Child(const std::function<void()> &body) {
    pid_ = fork();
    if (pid_ == 0) {
      body();
      _exit(0);
    }
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Our runtime serving the test program (procedures as in tirpc_peer.h) on given sockets.
// Never returns; meant for a child.
void serve_with_our_runtime(int tcp_sock, int udp_sock, std::initializer_list<u_long> versions,
                            u_int send_size = 0, u_int receive_size = 0, bool cache = false);

// The test program's dispatch routine for our runtime.
void test_dispatch(struct svc_req *request, SVCXPRT *transport);

// Our client's echo call; the status, and the text when it succeeded.
enum clnt_stat our_echo(CLIENT *client, const std::string &text, std::string *answer,
                        int timeout_seconds = 5);

}  // namespace rpc_test

#endif  // QOR_RPC_RPC_TEST_UTIL_H_
