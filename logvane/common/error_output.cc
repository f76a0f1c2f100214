// The message formatter and the run-log writer; only %d, %f and %s are conversions.
#include "logvane/common/error_output.h"

extern "C" int PrintError(FILE* stream, const char* format, va_list args) {
  if (stream == nullptr || format == nullptr) return 0;
  int conversions = 0;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      fputc(*p, stream);
      continue;
    }
    ++p;
    switch (*p) {
      case '\0':
        return conversions;
      case 'd':
        fprintf(stream, "%d", va_arg(args, int));
        ++conversions;
        break;
      case 'f':
        fprintf(stream, "%f", va_arg(args, double));
        ++conversions;
        break;
      case 's': {
        const char* text = va_arg(args, const char*);
        fputs(text != nullptr ? text : "(null)", stream);
        ++conversions;
        break;
      }
      default:
        fputc(*p, stream);
        break;
    }
  }
  return conversions;
}

extern "C" int LVLog(FILE* stream, const char* format, ...) {
  if (stream == nullptr || format == nullptr) return 0;
  va_list args;
  va_start(args, format);
  PrintError(stream, format, args);
  va_end(args);
  return 0;
}
