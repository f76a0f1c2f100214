// The web-log programs' TCP client: connect with time-outs, send, receive, reverse lookup
// and a readable message for the last failure.
#ifndef LOGVANE_COMMON_SOCKET_CLIENT_H_
#define LOGVANE_COMMON_SOCKET_CLIENT_H_

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Kinds of recorded failure.
enum {
  SOCKET_FAILED_LOOKUP = 0,
  SOCKET_FAILED_CREATE = 1,
  SOCKET_FAILED_CONNECT = 2,
  SOCKET_FAILED_SEND = 4,
  SOCKET_FAILED_RECEIVE = 5
};

// Time-outs of the layer, in milliseconds, so that a silent server cannot hang a program.
#define SOCKET_CONNECT_TIMEOUT_MS 15000
#define SOCKET_RECEIVE_TIMEOUT_MS 60000

// Sets the layer up; answers 1.
int SocketInit(void);
// Ends the layer; nothing to release on this platform.
void SocketKill(void);
// 1 when one of the three probe hosts accepts a TCP connection (tried in turn, stopping at the
// first; that connection is closed at once), else 0.
int SocketTest(void);
// Replaces the probe hosts of SocketTest and their port (80 by default). Null keeps a host.
void SocketSetProbes(const char* host1, const char* host2, const char* host3, unsigned short port);
// Replaces the connect and receive time-outs (milliseconds; 0 waits without limit).
void SocketSetTimeouts(int connect_ms, int receive_ms);

// A connected TCP stream socket to host (a name or a dotted IPv4 address) and port, or -1
// with the failure recorded (lookup, creation, connect; a time-out records ETIMEDOUT).
int Connect(const char* host, unsigned short port);
// Closes the descriptor when it is 0 or more.
void Disconnect(int descriptor);
// One send: bytes sent or -1. Never raises SIGPIPE.
int Send(int descriptor, const void* buffer, size_t length, int flags);
// One receive: bytes received, 0 at the end of the stream, -1 on failure; waiting longer than
// the receive time-out fails with errno ETIMEDOUT.
int Receive(int descriptor, void* buffer, size_t length, int flags);
// The same with a wait of its own: at most timeout_ms milliseconds (0: none at all; negative:
// without limit). A caller that bounds a whole answer passes what is left of its time.
int ReceiveWithin(int descriptor, void* buffer, size_t length, int flags, int timeout_ms);
// The host name of a reverse lookup of a dotted IPv4 address, or null (lookup failure
// recorded). The name stays valid until the next lookup.
char* GetHostName(const char* dotted_address);

// Records a failure of kind: h_errno for a lookup, errno otherwise. Answers the code.
int SetLastErrorCode(int kind);
// The code recorded.
int GetLastErrorCode(void);
// The message for the recorded failure: "" when nothing was recorded, null for a resolver
// code without a message.
const char* GetConnectErrorMsg(void);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_COMMON_SOCKET_CLIENT_H_
