// The message formatter and the run-log writer; only %d, %f and %s are conversions.
#include "logvane/common/error_output.h"

extern "C" int PrintError(FILE* stream, const char* format, va_list args) {
  return FormatErrorMessage(stream, format, args, 0);
}

extern "C" int LVLog(FILE* stream, const char* format, ...) {
  if (stream == nullptr || format == nullptr) return 0;
  va_list args;
  va_start(args, format);
  PrintError(stream, format, args);
  va_end(args);
  return 0;
}
