// The TCP client layer over BSD sockets and the system resolver.
#include "logvane/common/socket_client.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

// Opens, uses and closes IPv4 TCP connections and words the last recorded failure for people.
// Connect resolves the host, creates a socket and connects within a time limit; when a step fails,
// SetLastErrorCode stores the kind of step and its code, and GetConnectErrorMsg later turns that
// pair into text. Send and the receive functions leave their failure in errno, so a caller who
// wants a message must record it before another call changes errno. The time-outs, the probe hosts
// and the recorded failure are shared by the whole process.
bool _fSocket = false;
int _err = 0;
// Starting as a lookup with code 0 makes the message "" until a failure is recorded. The kind is
// needed beside the code because h_errno and errno use overlapping numbers.
int _function = SOCKET_FAILED_LOOKUP;

int connect_timeout_ms = SOCKET_CONNECT_TIMEOUT_MS;
int receive_timeout_ms = SOCKET_RECEIVE_TIMEOUT_MS;

// Dependable public web servers; any one answering on port 80 shows the network is up.
std::string probe_hosts[3] = {"www.iana.org", "www.w3.org", "www.ietf.org"};
unsigned short probe_port = 80;

// Connects with the connect time-out: the socket is non-blocking for the wait only.
int ConnectWithTimeout(int fd, const sockaddr* address, socklen_t length) {
  if (connect_timeout_ms <= 0) return connect(fd, address, length);
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return -1;
  int result = connect(fd, address, length);
  // A non-blocking connect normally reports EINPROGRESS and goes on in the background. An
  // immediate success skips the wait.
  if (result < 0 && errno == EINPROGRESS) {
    pollfd waiting{fd, POLLOUT, 0};
    int ready;
    do {
      ready = poll(&waiting, 1, connect_timeout_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
      errno = ETIMEDOUT;
      return -1;
    }
    if (ready < 0) return -1;
    // The socket also becomes writable when the attempt has failed, so poll alone proves nothing.
    // SO_ERROR holds the real outcome, which moves to errno for SetLastErrorCode to pick up.
    int error = 0;
    socklen_t error_length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_length) < 0) return -1;
    if (error != 0) {
      errno = error;
      return -1;
    }
    result = 0;
  }
  if (result < 0) return -1;
  // Blocking mode returns for the later sends and receives. The failing paths above leave the
  // flags alone, since Connect closes the descriptor then.
  if (fcntl(fd, F_SETFL, flags) < 0) return -1;
  return 0;
}

}  // namespace

extern "C" int SocketInit(void) {
  _fSocket = true;
  return 1;
}

extern "C" void SocketKill(void) {}

extern "C" void SocketSetProbes(const char* host1, const char* host2, const char* host3,
                                unsigned short port) {
  const char* hosts[3] = {host1, host2, host3};
  for (int i = 0; i < 3; ++i) {
    if (hosts[i] != nullptr) probe_hosts[i] = hosts[i];
  }
  probe_port = port;
}

extern "C" void SocketSetTimeouts(int connect_ms, int receive_ms) {
  connect_timeout_ms = connect_ms;
  receive_timeout_ms = receive_ms;
}

extern "C" int SocketTest(void) {
  for (const std::string& host : probe_hosts) {
    // Each failed probe overwrites the recorded failure, so after an answer of 0 the record
    // describes the last host tried.
    int fd = Connect(host.c_str(), probe_port);
    if (fd >= 0) {
      Disconnect(fd);
      return 1;
    }
  }
  return 0;
}

extern "C" int Connect(const char* host, unsigned short port) {
  // A null host fails without touching the recorded failure.
  if (host == nullptr) return -1;
  _err = 0;
  hostent* entry = gethostbyname(host);
  if (entry == nullptr) {
    in_addr numeric{};
    if (inet_aton(host, &numeric) != 0) {
      entry = gethostbyaddr(&numeric, sizeof numeric, AF_INET);
    }
  }
  if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_addr_list[0] == nullptr) {
    // The lookup itself succeeded but gave no IPv4 address, so h_errno has no fitting code until
    // it is set here.
    if (entry != nullptr) h_errno = NO_DATA;
    SetLastErrorCode(SOCKET_FAILED_LOOKUP);
    SocketKill();
    return -1;
  }

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetLastErrorCode(SOCKET_FAILED_CREATE);
    return -1;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // The entry belongs to the resolver, so the address is copied out. Only the first address of the
  // list is tried.
  memcpy(&address.sin_addr, entry->h_addr_list[0], sizeof address.sin_addr);
  if (ConnectWithTimeout(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // The failure is recorded before close, which may change errno.
    SetLastErrorCode(SOCKET_FAILED_CONNECT);
    close(fd);
    return -1;
  }
  return fd;
}

extern "C" void Disconnect(int descriptor) {
  if (descriptor >= 0) close(descriptor);
}

extern "C" int Send(int descriptor, const void* buffer, size_t length, int flags) {
  // MSG_NOSIGNAL turns a vanished peer into an error return instead of a signal that ends the
  // program.
  return static_cast<int>(send(descriptor, buffer, length, flags | MSG_NOSIGNAL));
}

extern "C" int Receive(int descriptor, void* buffer, size_t length, int flags) {
  // In the settings 0 means no limit, but ReceiveWithin takes 0 as no wait at all, so it is
  // translated to -1.
  return ReceiveWithin(descriptor, buffer, length, flags,
                       receive_timeout_ms > 0 ? receive_timeout_ms : -1);
}

extern "C" int ReceiveWithin(int descriptor, void* buffer, size_t length, int flags,
                             int timeout_ms) {
  if (timeout_ms >= 0) {
    pollfd waiting{descriptor, POLLIN, 0};
    int ready;
    do {
      ready = poll(&waiting, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
      errno = ETIMEDOUT;
      return -1;
    }
    if (ready < 0) return -1;
  }
  // At the end of the stream poll also reports the socket as ready, and recv then answers 0. With
  // a negative limit poll is skipped and recv itself does the waiting.
  return static_cast<int>(recv(descriptor, buffer, length, flags));
}

extern "C" char* GetHostName(const char* dotted_address) {
  if (dotted_address == nullptr) return nullptr;
  in_addr address{};
  if (inet_aton(dotted_address, &address) == 0) {
    // inet_aton does not set h_errno, and SetLastErrorCode is about to copy it.
    h_errno = HOST_NOT_FOUND;
    SetLastErrorCode(SOCKET_FAILED_LOOKUP);
    return nullptr;
  }
  hostent* entry = gethostbyaddr(&address, sizeof address, AF_INET);
  if (entry == nullptr) {
    SetLastErrorCode(SOCKET_FAILED_LOOKUP);
    return nullptr;
  }
  return entry->h_name;
}

extern "C" int SetLastErrorCode(int kind) {
  _function = kind;
  // The source variable must still hold the value of the failed call, so nothing that can change
  // it may come in between.
  _err = kind == SOCKET_FAILED_LOOKUP ? h_errno : errno;
  return _err;
}

extern "C" int GetLastErrorCode(void) { return _err; }

extern "C" const char* GetConnectErrorMsg(void) {
  if (_function == SOCKET_FAILED_LOOKUP) {
    switch (_err) {
      case 0:
        return "";
      case HOST_NOT_FOUND:
        return "Host unreachable.";
      case TRY_AGAIN:
        return "Host is temporarily unavailable.\nPlease, try again later.";
      case NO_RECOVERY:
        return "Server failure.";
      case NO_DATA:
        return "No Data associated with this name.\nPlease, make sure you have a network "
               "connection.";
      default:
        return nullptr;
    }
  }
  switch (_err) {
    case EINTR:
      return "Connection reset by host.\nPlease, try again later.";
    case EACCES:
      return "Access is denied.";
    case ENFILE:
    case EMFILE:
    case ENOBUFS:
      return "Your server is either too busy right now or cannot allocate any more resources.";
    case ENETUNREACH:
      return "The network appears to be down.";
    case ETIMEDOUT:
      return "The connection has timed out.\nPlease, try again later.";
    case ECONNREFUSED:
      return "Connection was refused by host.";
    default:
      return "Socket failure.";
  }
}
