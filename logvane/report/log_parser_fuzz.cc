// Fuzz target: log lines recognised and parsed by the shipped formats and W3C headers.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "logvane/report/accounting.h"
#include "logvane/report/log_formats.h"
#include "logvane/report/log_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool loaded = false;
  if (!loaded) {
    FILE* formats = fopen(LOGVANE_REPORT_CONFIG "/LogFormats.conf", "r");
    if (formats != nullptr) {
      ReadInLoaders(formats);
      fclose(formats);
    }
    loaded = true;
  }
  // Lines come in pieces of at most 2047 bytes, as the reader hands them on.
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    if (end - start > 2047) end = start + 2047;
    std::string line = text.substr(start, end - start);
    start = end;
    if (line.find('\0') != std::string::npos) continue;
    int header = 0;
    ParsedLogEntry* entry = FindLogFormat(line.c_str(), &header);
    if (entry != nullptr) {
      ResetParsedLogEntry(entry);
      ParseText(line.c_str(), entry->loader->line);
      FormatFields fields;
      LookUpFormatFields(entry, &fields);
      KillParsedLogEntry(entry);
    }
  }
  return 0;
}
