// Fuzzes the dispatcher: arbitrary argument bytes for every procedure, decoded and handed to the
// test driver, with handles of live objects mixed in so the driver paths run too.
#include <stdint.h>
#include <arpa/inet.h>
#include <string.h>

#include <vector>

#include "dbsv/dispatch.h"
#include "dbsv/memory_transport.h"
#include "dbsv/test_driver.h"

namespace {

handle_t g_handles[4];

bool SetUp() {
  testdriver::SetScrollSlots(true);
  testdriver::SetResult({{"NAME", 17, 12, 16}, {"N", 5, 4, 4}},
                        {{std::string("a"), std::string("1")}, {std::nullopt, std::string("2")}});
  DRV_Init(&drv);
  Server server = {const_cast<char *>(""), const_cast<char *>("test")};
  g_handles[1] = dbsv_server_2_svc(&server, nullptr)->handle;
  Connect connect = {};
  call_connect cc = {g_handles[1], &connect};
  g_handles[2] = dbsv_connect_2_svc(&cc, nullptr)->connection;
  g_handles[3] = dbsv_cursor_2_svc(&g_handles[2], nullptr)->handle;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = SetUp();
  (void)ready;
  if (size < 2) return 0;
  u_long procedure = data[0] % 44;
  std::vector<char> arguments;
  int which = data[1] % 4;
  // The objects the fuzzer may end must stay: end and catalogue calls get a fresh handle's bytes.
  if (which != 0 && procedure != 5 && procedure != 7 && procedure != 9) {
    uint32_t h = htonl(g_handles[which]);
    arguments.insert(arguments.end(), reinterpret_cast<char *>(&h), reinterpret_cast<char *>(&h) + 4);
  }
  arguments.insert(arguments.end(), data + 2, data + size);
  static MemoryTransport transport;
  transport.Serve(dbsvprog_2, procedure, arguments);
  testdriver::ClearCalls();
  return 0;
}
