// The error-message formatter of the web-log programs: only a few conversions, never the C library's
// whole format language, since messages carry texts from logs and forms.
#include "logvane/common/error_output.h"

extern "C" int FormatErrorMessage(FILE* stream, const char* format, va_list args, int with_unsigned) {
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
      case 'u':
        if (!with_unsigned) {
          fputc(*p, stream);
          break;
        }
        fprintf(stream, "%u", va_arg(args, unsigned));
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
