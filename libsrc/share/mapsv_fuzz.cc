// Fuzz target: every mapsv record decoder fed hostile bytes; the first input byte chooses the
// record. Whatever decodes must re-encode, and the free direction must release it all.
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "share/mapsv.h"

namespace {

template <typename T, bool_t (*Proc)(XDR *, T *)>
void Run(const uint8_t *data, size_t size) {
  std::vector<char> buffer(data, data + size);
  buffer.push_back(0);
  XDR xdrs;
  QORRPC_xdrmem_create(&xdrs, buffer.data(), static_cast<u_int>(size), XDR_DECODE);
  T object{};
  if (Proc(&xdrs, &object)) {
    std::vector<char> out(size * 2 + 64);
    XDR encoder;
    QORRPC_xdrmem_create(&encoder, out.data(), static_cast<u_int>(out.size()), XDR_ENCODE);
    if (!Proc(&encoder, &object)) abort();
  }
  xdrs.x_op = XDR_FREE;
  Proc(&xdrs, &object);
}

using Runner = void (*)(const uint8_t *, size_t);

const Runner kRunners[] = {
    Run<MapCall, QORXDR_MapCall>,
    Run<MapReply, QORXDR_MapReply>,
    Run<MapLog, QORXDR_MapLog>,
    Run<handle_t, QORXDR_handle_t>,
    Run<mapsv_control_request, QORXDR_mapsv_control_request>,
    Run<mapsv_control_reply, QORXDR_mapsv_control_reply>,
    Run<dbserv_info_list, QORXDR_dbserv_info_list>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  kRunners[data[0] % (sizeof kRunners / sizeof kRunners[0])](data + 1, size - 1);
  return 0;
}
