// Fuzz target: any text through the stand-in's SQL rewriting, type reading and date parsing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/oci/oci_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  oci::Rewritten r = oci::Rewrite(text, "CLERK");
  if (r.error == 0) oci::OriginalOffset(r, r.sql.size());
  oci::TypeFromDeclared(text.c_str());
  int y, mo, d, h, mi, s;
  oci::ParseDate(text.c_str(), &y, &mo, &d, &h, &mi, &s);
  oci::RowidNumber(text.data(), text.size());
  return 0;
}
