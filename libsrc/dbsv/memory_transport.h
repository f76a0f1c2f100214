// Test support: a server transport whose arguments come from a buffer and whose replies are
// encoded into one, so the real dispatch routine can run without sockets.
#ifndef DBSV_MEMORY_TRANSPORT_H
#define DBSV_MEMORY_TRANSPORT_H

#include <vector>

#include "rpc/svc.h"

struct MemoryTransport {
  SVCXPRT xprt;  // first, so the runtime's pointer is the record's
  std::vector<char> arguments;
  int reply_count = 0;
  accept_stat status = SUCCESS;
  std::vector<char> result;  // the encoded result of a SUCCESS reply
  bool fail_send = false;    // the reply of a SUCCESS cannot be sent

  MemoryTransport();
  // Runs dispatch for one request of program 300272 version 2 with the given argument bytes.
  void Serve(void (*dispatch)(struct svc_req *, SVCXPRT *), u_long procedure,
             const std::vector<char> &argument_bytes);
};

#endif
