// Request identifiers from a run-wide counter.
#include "logvane/report/item_id.h"

#include "logvane/common/error_output.h"
#include "logvane/report/records.h"

namespace {
// Identifiers used to be item addresses cut to 32 bits, which collide on a 64-bit host and
// differ from run to run; a counter gives each item its own, the same in every run.
uint32_t last_req_id = 0;
}  // namespace

extern "C" char* ULongToHexStr(uint32_t value, char* buffer) {
  static const char digits[] = "0123456789abcdef";
  char* out = buffer;
  bool leading = true;
  for (int shift = 28; shift >= 0; shift -= 4) {
    unsigned digit = (value >> shift) & 0xf;
    if (leading && digit == 0) continue;
    leading = false;
    *out++ = digits[digit];
  }
  *out = '\0';
  return buffer;
}

extern "C" void SetReqID(HItem* item) {
  if (item == nullptr) ExitWithError(LV_BAD_ARGUMENT "SetReqID");
  IdentifiedItem* identified = reinterpret_cast<IdentifiedItem*>(item);
  if (identified->req_id[0] != '\0') return;
  if (++last_req_id == 0) ++last_req_id;  // 0 would read as "no identifier"
  ULongToHexStr(last_req_id, identified->req_id);
}

extern "C" void ResetReqIDs(void) { last_req_id = 0; }
