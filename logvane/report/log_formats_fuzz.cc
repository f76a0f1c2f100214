// Fuzz target: LogFormats.conf text compiled into formats, then used to recognise lines.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "logvane/report/log_formats.h"
#include "logvane/report/log_parser.h"

// Reads the input bytes as LogFormats.conf text through ReadInLoaders, then runs six fixed lines
// through FindLogFormat: a common log line, W3C headers, a W3C record, an inline template and free
// text. Each entry found is parsed with its line, date and time templates and then freed. The
// configured formats and the last header date are process-wide, so both are cleared before the
// next input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (stream == nullptr) return 0;
  ReadInLoaders(stream);
  fclose(stream);
  const char* lines[] = {
      "10.0.0.1 - - [01/Mar/2026:10:00:00 +0000] \"GET /a.html HTTP/1.0\" 200 100\n",
      "#Date: 2026-03-01 10:00:00\n", "#Fields: date time c-ip sc-status\n",
      "2026-03-01 10:00:00 10.0.0.1 200\n", "format %client% %clf-status%\n", "a b c\n"};
  for (const char* line : lines) {
    int header = 0;
    ParsedLogEntry* entry = FindLogFormat(line, &header);
    if (entry != nullptr) {
      ParseText(line, entry->loader->line);
      if (entry->loader->date != nullptr) ParseText("01/Mar/2026", entry->loader->date);
      if (entry->loader->time != nullptr) ParseText("10:00:00", entry->loader->time);
      KillParsedLogEntry(entry);
    }
  }
  KillLoaderList();
  ResetLastHeaderDate();
  return 0;
}
