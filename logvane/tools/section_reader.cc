// Reading one report section at a time out of the analyzer's .txt/.toc pair.
#include "logvane/tools/section_reader.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "logvane/common/error_output.h"

namespace {

// Finds one section of a report by its key in the .toc index, loads its bytes from the .txt file
// and hands them out by line or by column width. A ReportSection carries the state between calls:
// GetSectionLocation sets start and end, the caller passes them to GetDataBuffer, and
// SetDataMarkers then records where the parts lie. GetDataLine moves pos through the bytes, and
// GetMaxFieldLen needs the markers. Malformed input goes to ExitWithError, and the code after such
// a call relies on it not returning.
bool IsBlankLine(const char* data, long pos, long length) {
  for (long i = pos; i < length; ++i) {
    if (data[i] == '\n') return true;
    if (data[i] != ' ' && data[i] != '\t' && data[i] != '\r') return false;
  }
  // Running out of data counts as a blank line; SetDataMarkers relies on this to accept a section
  // that stops after its title or its heads.
  return true;
}

long NextLine(const char* data, long pos, long length) {
  while (pos < length && data[pos] != '\n') ++pos;
  return pos < length ? pos + 1 : length;
}

// The offset after a line's last tab: digits only, within the .txt file.
long ParseOffset(const char* tab, long txt_size) {
  const char* digits = tab + 1;
  char* end = nullptr;
  errno = 0;
  unsigned long offset = strtoul(digits, &end, 10);
  while (*end == '\n' || *end == '\r') ++end;
  // strtoul would accept a minus sign and wrap the value, so a leading one is refused. An offset
  // equal to txt_size passes: it marks the end of the file.
  if (end == digits || *end != '\0' || errno != 0 || *digits == '-' ||
      offset > static_cast<unsigned long>(txt_size)) {
    ExitWithError("\nLogvane Error:\nI/O\nIll formed .toc file");
  }
  return static_cast<long>(offset);
}

// Raises widths to the byte length of each field on the line at pos and ignores fields beyond the
// vector: "ab", a tab and "cde" turn {0, 0} into {2, 3}.
void MeasureLine(const char* data, long pos, long length, std::vector<int>* widths) {
  int column = 0;
  int width = 0;
  for (long i = pos; i < length && data[i] != '\n'; ++i) {
    if (data[i] == '\t') {
      if (column < static_cast<int>(widths->size()) && width > (*widths)[column]) {
        (*widths)[column] = width;
      }
      ++column;
      width = 0;
    } else {
      ++width;
    }
  }
  // The last field has no tab after it, so it is compared here.
  if (column < static_cast<int>(widths->size()) && width > (*widths)[column]) {
    (*widths)[column] = width;
  }
}

}  // namespace

// The struct must be zeroed before its first use, because data and widths are freed here. The key
// is cleared too and has to be set again before the next GetSectionLocation.
extern "C" void InitReportSection(ReportSection* section) {
  if (section == nullptr) return;
  free(section->data);
  free(section->widths);
  HTab* vars = section->vars;
  long txt_size = section->txtSize;
  const Tmpl* tmpl = section->tmpl;
  int html = section->html;
  memset(section, 0, sizeof *section);
  section->vars = vars;
  section->txtSize = txt_size;
  section->tmpl = tmpl;
  section->html = html;
  section->end = -1;
}

// Reads the index to its end even after a match, so a bad later line is still fatal. The first tab
// ends the key, the last one starts the offset, and the first line with the key wins. If A has
// offset 0 and B, the last line, 120, then A spans 0 to 120 and B 120 to -1.
extern "C" int GetSectionLocation(ReportSection* section, FILE* toc) {
  if (section == nullptr || toc == nullptr || section->key == nullptr) {
    ExitWithError(LV_BAD_ARGUMENT "GetSectionLocation");
  }
  rewind(toc);
  std::vector<char> line(SECTION_LINE_MAX + 2);
  bool found = false;
  bool end_known = false;
  long previous = -1;
  while (fgets(line.data(), static_cast<int>(line.size()), toc) != nullptr) {
    char* tab = strrchr(line.data(), '\t');
    if (strchr(line.data(), '\t') == nullptr) {
      ExitWithError("\nLogvane Error:\nI/O\nIll formed .toc file");
    }
    long offset = ParseOffset(tab, section->txtSize);
    // Sections follow each other in the data file, so their offsets only rise.
    if (offset < previous) ExitWithError("\nLogvane Error:\nI/O\nIll formed .toc file");
    previous = offset;
    if (found && !end_known) {
      section->end = offset == 0 ? -1 : offset;
      end_known = true;
      continue;
    }
    if (!found) {
      *strchr(line.data(), '\t') = '\0';
      if (strcmp(line.data(), section->key) == 0) {
        section->start = offset;
        section->end = -1;
        found = true;
      }
    }
  }
  rewind(toc);
  return found ? 0 : -1;
}

// Bounds out of range are clamped: end falls back to the file size and start to end, which gives
// an empty section. The section owns the new buffer. Widths measured on earlier bytes stay until
// InitReportSection drops them.
extern "C" int GetDataBuffer(ReportSection* section, FILE* txt, long start, long end) {
  if (section == nullptr || txt == nullptr) ExitWithError(LV_BAD_ARGUMENT "GetDataBuffer");
  struct stat info;
  long size = fstat(fileno(txt), &info) == 0 ? static_cast<long>(info.st_size) : 0;
  if (end < 0 || end > size) end = size;
  if (start < 0 || start > end) start = end;
  long length = end - start;
  free(section->data);
  section->data = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
  if (section->data == nullptr) ExitWithError(LV_OUT_OF_MEMORY "a data buffer");
  size_t got = 0;
  if (length > 0 && fseek(txt, start, SEEK_SET) == 0) {
    got = fread(section->data, 1, static_cast<size_t>(length), txt);
  }
  // After a short read the terminator follows the bytes that really arrived.
  section->data[got] = '\0';
  // A NUL inside the data ends the section as the text ends it.
  section->length = static_cast<long>(strlen(section->data));
  section->pos = 0;
  return 0;
}

// Expects a title, an optional line of heads, a blank line, the rows, a blank line and the total.
// For "T\n\nA\t1\nB\t2\n\nTotal\t3\n" titlePos is 0, headPos 2, dataPos 3, rows 2 and afterDataPos
// 12.
extern "C" int SetDataMarkers(ReportSection* section) {
  if (section == nullptr || section->data == nullptr) {
    ExitWithError(LV_BAD_ARGUMENT "SetDataMarkers");
  }
  const char* data = section->data;
  const long length = section->length;
  long pos = 0;
  while (pos < length && IsBlankLine(data, pos, length)) pos = NextLine(data, pos, length);
  section->titlePos = pos;
  long first = NextLine(data, pos, length);
  section->headPos = first;
  long second = NextLine(data, first, length);
  long rows_start;
  if (IsBlankLine(data, first, length)) {
    rows_start = second;
  } else if (IsBlankLine(data, second, length)) {
    rows_start = NextLine(data, second, length);
  } else {
    ExitWithError("\nLogvane Error:\nI/O\nIll formed report section %s", section->key);
  }
  section->dataPos = rows_start;
  long row = rows_start;
  section->rows = 0;
  while (row < length && !IsBlankLine(data, row, length)) {
    ++section->rows;
    row = NextLine(data, row, length);
  }
  section->afterDataPos = NextLine(data, row, length);
  // Reading with GetDataLine starts at the title, past leading blank lines.
  section->pos = section->titlePos;
  return 0;
}

extern "C" char* GetDataLine(char* buffer, int size, ReportSection* section) {
  if (buffer == nullptr || section == nullptr || size < 16) {
    ExitWithError(LV_BAD_ARGUMENT "GetDataLine");
  }
  if (section->data == nullptr || section->pos >= section->length) return nullptr;
  long begin = section->pos;
  long end = NextLine(section->data, begin, section->length);  // past the newline
  long count = end - begin;
  if (count <= size - 1) {
    memcpy(buffer, section->data + begin, static_cast<size_t>(count));
    buffer[count] = '\0';
  } else {
    // Long lines keep their start and their end: the last 7 characters with the newline.
    const long head = size - 15;
    memcpy(buffer, section->data + begin, static_cast<size_t>(head));
    memcpy(buffer + head, "(...)", 5);
    // With size 80 the shortened line is 65 + 5 + 8 = 78 bytes and its NUL, so it fits; the
    // minimum size of 16 keeps head at 1 or more.
    long tail = section->data[end - 1] == '\n' ? 8 : 7;
    memcpy(buffer + head + 5, section->data + end - tail, static_cast<size_t>(tail));
    buffer[head + 5 + tail] = '\0';
  }
  section->pos = end;
  return buffer;
}

// Measures all columns on the first call and answers later calls from the cache. The first row's
// tabs fix the number of columns, so a section without rows has none and gets the default width.
extern "C" int GetMaxFieldLen(ReportSection* section, int column) {
  if (section == nullptr) ExitWithError(LV_BAD_ARGUMENT "GetMaxFieldLen");
  if (section->widths == nullptr && section->data != nullptr) {
    const char* data = section->data;
    const long length = section->length;
    int columns = 0;
    if (section->rows > 0) {
      columns = 1;
      for (long i = section->dataPos; i < length && data[i] != '\n'; ++i) {
        if (data[i] == '\t') ++columns;
      }
    }
    std::vector<int> widths(static_cast<size_t>(columns), 0);
    bool has_heads = !IsBlankLine(data, section->headPos, length);
    MeasureLine(data, has_heads ? section->headPos : section->afterDataPos, length, &widths);
    long row = section->dataPos;
    for (int i = 0; i < section->rows; ++i) {
      MeasureLine(data, row, length, &widths);
      row = NextLine(data, row, length);
    }
    // One extra element keeps the request above zero bytes, so a null result can only mean
    // failure.
    section->widths = static_cast<int*>(malloc(sizeof(int) * (widths.size() + 1)));
    if (section->widths == nullptr) {
      ExitWithError(LV_OUT_OF_MEMORY "an array of integer");
    }
    for (size_t i = 0; i < widths.size(); ++i) section->widths[i] = widths[i];
    section->widthCount = columns;
    section->columns = columns;
  }
  if (column < 0 || column >= section->widthCount) return SECTION_DEFAULT_WIDTH;
  return section->widths[column];
}
