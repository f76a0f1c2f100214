// Fuzz target: any text through the Oracle SQL translation and its classification.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "agents/oracle/oracle_sql.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  // The first byte chooses the backslash-quote setting, so both roads are covered.
  if (!text.empty() && (text[0] & 1)) {
    setenv("HANDLE_ESC_QUOTE", "Y", 1);
  } else {
    unsetenv("HANDLE_ESC_QUOTE");
  }
  ORA_ResetEscQuote();
  Request request{};
  ORA_Request(&request, text.c_str());
  Request_Done(&request);
  return 0;
}
