// The reading phase: the loop over log files and the loop over their lines.
#include "logvane/report/reading.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "logvane/common/error_output.h"
#include "logvane/common/program.h"
#include "logvane/report/accounting.h"
#include "logvane/report/item_id.h"
#include "logvane/report/log_formats.h"
#include "logvane/report/log_input.h"
#include "logvane/report/records.h"
#include "logvane/report/report_phase.h"
#include "logvane/report/run_files.h"

namespace {
constexpr int kUnrecognisedLimit = 10;
}

extern "C" void PrepareReferrerTable(void) {
  HItem* none = HInstall("No Referrer", gTables.referrers);
  SetReqID(none);
  ReferrerRecord* record = reinterpret_cast<ReferrerRecord*>(none);
  record->item.count = 0;
  record->own_site = 0;
}

namespace {

enum class LineKind { kText, kGarbage };

// Reads the next line into line (LOG_LINE_SIZE bytes). A line that does not fit, or that holds
// a NUL byte, is garbage: the rest of it is consumed so that reading goes on with the next line.
// A CR before the line feed is part of the line ending and is dropped. False at the end.
bool NextLine(FILE* stream, char* line, LineKind* kind) {
  for (;;) {
    line[LOG_LINE_SIZE - 1] = '\x01';  // fgets writes its terminator here only when full
    if (fgets(line, LOG_LINE_SIZE, stream) != nullptr) break;
    // An interrupted read is a termination signal; anything else ends the file.
    if (ferror(stream) && errno == EINTR) {
      CheckTermination();
      clearerr(stream);
      continue;
    }
    return false;
  }
  const bool full = line[LOG_LINE_SIZE - 1] == '\0';
  const size_t length = strlen(line);
  if (length > 0 && line[length - 1] == '\n') {
    if (length > 1 && line[length - 2] == '\r') {
      line[length - 2] = '\n';
      line[length - 1] = '\0';
    }
    *kind = LineKind::kText;
    return true;
  }
  if (!full && feof(stream)) {  // the last line, without its line feed
    // Ended as every other line is, so that it parses alike (not full: there is room).
    size_t end = length > 0 && line[length - 1] == '\r' ? length - 1 : length;
    line[end] = '\n';
    line[end + 1] = '\0';
    *kind = end > 0 ? LineKind::kText : LineKind::kGarbage;
    return true;
  }
  *kind = LineKind::kGarbage;
  // Not full: fgets stopped at the line feed after a NUL byte. Full: the line goes on, unless
  // the line feed happens to be its last byte.
  if (full && line[LOG_LINE_SIZE - 2] != '\n') {
    int c;
    while ((c = getc(stream)) != EOF && c != '\n') {
    }
  }
  return true;
}

}  // namespace

extern "C" void ReadLogLines(FILE* stream, const char* name, LogInfo* info) {
  char line[LOG_LINE_SIZE];
  ParsedLogEntry* entry = nullptr;
  FormatFields fields;
  FileState state = {0, nullptr, nullptr, 0};
  bool format_needed = true;
  bool format_found = false;
  int unrecognised = 0;
  LineKind kind;
  for (;;) {
    CheckTermination();
    if (!NextLine(stream, line, &kind)) break;
    if (kind == LineKind::kGarbage) {
      ++info->corrupted;
      // Before any format is found it counts towards giving the file up; after, it is skipped.
      if (!format_found && ++unrecognised == kUnrecognisedLimit) {
        LVLog(gRunLog, "*** Format Unknown or not a log file, %s skipped\n", name);
        break;
      }
      continue;
    }
    bool recognised_now = false;
    for (;;) {
      if (format_needed) {
        int header = 0;
        ParsedLogEntry* found = FindLogFormat(line, &header);
        if (found == nullptr) {
          if (!header) {
            ++info->corrupted;
            // Ten unknown lines before any format: not a log. Once the file has shown its
            // format, a line that fits none is skipped and reading goes on.
            if (!format_found && ++unrecognised == kUnrecognisedLimit) {
              LVLog(gRunLog, "*** Format Unknown or not a log file, %s skipped\n", name);
              KillParsedLogEntry(entry);
              return;
            }
          }
          break;
        }
        LVLog(gRunLog, "Parse format for file '%s':\n%s\n", name, found->loader->line->text);
        KillParsedLogEntry(entry);
        entry = found;
        unrecognised = 0;
        format_found = true;
        LookUpFormatFields(entry, &fields);
        format_needed = false;
        if (header) break;
        recognised_now = true;
      }
      ResetParsedLogEntry(entry);
      if (!ParseText(line, entry->loader->line)) {
        format_needed = true;
        // A line that fails the format it was just recognised by cannot be read at all.
        if (recognised_now) {
          ++info->corrupted;
          break;
        }
        continue;
      }
      ++info->entries;
      AccountEntry(entry, &fields, info, &state);
      break;
    }
  }
  KillParsedLogEntry(entry);
}

extern "C" uint32_t RunReadingPhase(void) {
  const AnalyzerSettings& s = gSettings;
  PrepareReferrerTable();
  if (gLogInfo == nullptr) {
    size_t count = s.log_files_num > 0 ? static_cast<size_t>(s.log_files_num) : 1;
    gLogInfo = static_cast<LogInfo*>(calloc(count, sizeof(LogInfo)));
    if (gLogInfo == nullptr) {
      ExitWithError(LV_OUT_OF_MEMORY "%d bytes for an array of LogInfo structures in main\n",
                    static_cast<int>(count * sizeof(LogInfo)));
    }
    memUsed += count * sizeof(LogInfo);
  }
  gLogFilesRead = 0;
  gLogRecords = 0;
  char* name = s.log_files;
  for (int32_t taken = 0; name != nullptr && taken < s.log_files_num; ++taken) {
    char* rest = strchr(name, '\n');
    if (rest != nullptr) *rest++ = '\0';
    memset(&gCurrentLog, 0, sizeof gCurrentLog);
    gCurrentLog.name = name;
    if (s.decompress == 1) _GetDecompressFileName(gCurrentLog.copy_name, sizeof gCurrentLog.copy_name);
    gCurrentLog.stream = OpenLogFile(name, s.decompress, &gCurrentLog.kind,
                                     &gCurrentLog.in_progress, gCurrentLog.copy_name);
    if (gCurrentLog.stream == nullptr) {
      LVLog(gRunLog, "***Unable to open file '%s', skipped\n", name);
      name = rest;
      continue;
    }
    SetFileBuffer(gCurrentLog.stream);
    LogInfo info;
    memset(&info, 0, sizeof info);
    info.name = name;
    info.first_day = 268435455u;
    ReadLogLines(gCurrentLog.stream, name, &info);
    gRequestTotals.error_hits += info.errors;
    gRequestTotals.redirect_hits += info.redirected;
    // A file is given up only when nothing in it could be read; the report lists it too.
    if (info.entries == 0) {
      LVLog(gRunLog, "***'%s': Logvane can't read this file\n", name);
      info.unreadable = 1;
    } else {
      ++gLogFilesRead;
    }
    gLogInfo[gLogRecords++] = info;
    CloseLogFile(gCurrentLog.stream, name, gCurrentLog.kind, gCurrentLog.copy_name);
    gCurrentLog.stream = nullptr;
    name = rest;
  }
  return gLogFilesRead;
}
