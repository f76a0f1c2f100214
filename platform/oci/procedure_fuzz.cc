// Fuzz target: procedure declarations and their bodies, as ora_makeproc reads them from a user.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/oci/oci_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  oci::Procedure p;
  p.sid = "FUZZ";
  p.owner = "FUZZ";
  oci::CompileDeclaration(std::string(reinterpret_cast<const char *>(data), size), &p);
  return 0;
}
