// Fuzz target: every mapsv record decoder fed hostile bytes; the first input byte chooses the
// record. Whatever decodes must re-encode, and the free direction must release it all.
#include <stdint.h>

#include "record_fuzz.h"
#include "share/mapsv.h"

namespace {

using record_fuzz::Run;
using record_fuzz::Runner;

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
