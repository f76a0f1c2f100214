// The chart data reader: one section of the report-data pair into title, series and cells.
#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "logvane/chart/chart.h"
#include "logvane/chart/chart_error.h"

namespace {

// Loads one section of a data file, located through a tab-separated index, and cuts it in place
// into a title, series and cells. GetChartDataBuffer returns an allocated text that the caller
// stores in data->text; ParseChartData then passes a position through GetChartTitle,
// GetChartSeries and GetChartCells in that order. Titles, labels and cell texts are pointers into
// that text, so it must live as long as the record, and FreeChartData releases them together.
// Malformed input ends the run through ExitWithError.
const char kWrongToc[] = "Error reading the TOC file: Wrong format\n";
const char kMalformed[] = "\nData File corrupted or malformed\n";

// The offset after the last tab of an index line: digits only, else -1.
long long ParseOffset(const char* line) {
  const char* tab = strrchr(line, '\t');
  if (tab == nullptr) return -1;
  const char* p = tab + 1;
  std::string digits;
  while (*p != '\0' && *p != '\n' && *p != '\r') digits += *p++;
  // Eighteen digits always fit a long long, so strtoll cannot overflow.
  if (digits.empty() || digits.size() > 18) return -1;
  for (char c : digits) {
    if (!isdigit(static_cast<unsigned char>(c))) return -1;
  }
  return strtoll(digits.c_str(), nullptr, 10);
}

// Closes whichever files are open before ending the run; a null argument means the format takes
// none.
[[noreturn]] void FailClosing(FILE* a, FILE* b, const char* format, const char* argument) {
  if (a != nullptr) fclose(a);
  if (b != nullptr) fclose(b);
  if (argument != nullptr) ExitWithError(format, argument);
  ExitWithError(format);
}

char* EndOfLine(char* p) { return strchr(p, '\n'); }

}  // namespace

extern "C" {

// The caller owns the returned buffer. The section runs from the offset on the key's index line to
// the offset on the next line, or to the end of the data file when the key is on the last line.
char* GetChartDataBuffer(const char* dataPath, const char* indexPath, const char* key) {
  FILE* data = fopen(dataPath, "rb");
  if (data == nullptr) ExitWithError("Cant open file '%s'\n", dataPath);
  FILE* index = fopen(indexPath, "r");
  if (index == nullptr) FailClosing(data, nullptr, "Cant open file '%s'\n", indexPath);
  struct stat info;
  if (fstat(fileno(data), &info) != 0) FailClosing(data, index, "Cant open file '%s'\n", dataPath);
  const long long data_size = info.st_size;

  char line[80];
  long long offset = -1, end = -1;
  bool found = false;
  while (fgets(line, sizeof line, index) != nullptr) {
    if (strchr(line, '\t') == nullptr) FailClosing(data, index, kWrongToc, nullptr);
    if (!found) {
      // The line is cut at its first tab just for the comparison; the tab is put back because
      // ParseOffset searches for it.
      char* tab = strchr(line, '\t');
      *tab = '\0';
      bool match = strcmp(line, key) == 0;
      *tab = '\t';
      if (!match) continue;
      found = true;
      offset = ParseOffset(line);
      if (offset < 0 || offset > data_size) FailClosing(data, index, kWrongToc, nullptr);
      continue;
    }
    // The line after the match gives the section's end.
    end = ParseOffset(line);
    if (end < 0) FailClosing(data, index, "Error reading the TOC file:No file position field\n", nullptr);
    break;
  }
  fclose(index);
  if (!found) FailClosing(data, nullptr, "No Report named '%s' was referenced in the TOC\n", key);
  if (end < 0) end = data_size;
  // Offsets must rise and stay inside the data file.
  if (end < offset || end > data_size) FailClosing(data, nullptr, kWrongToc, nullptr);
  long long length = end - offset;
  // Two extra bytes hold the newline and the terminator added below.
  char* buffer = static_cast<char*>(malloc(static_cast<size_t>(length) + 2));
  if (buffer == nullptr) {
    fclose(data);
    ExitWithError("\nOut of memory trying to allocate\n%d bytes for the chart's data buffer",
                  static_cast<int>(length));
  }
  if (fseeko(data, offset, SEEK_SET) != 0) {
    free(buffer);
    FailClosing(data, nullptr, "Error reading Data file for Report '%s'\n", key);
  }
  int c;
  while (length > 0 && (c = getc(data)) == '\n') --length;
  // The loop that skips leading newlines has read one character too many, which belongs to the
  // title and goes back to the stream.
  if (length > 0 && c != EOF) ungetc(c, data);
  size_t got = length > 0 ? fread(buffer, 1, static_cast<size_t>(length), data) : 0;
  if (ferror(data)) {
    free(buffer);
    FailClosing(data, nullptr, "Error reading Data file for Report '%s'\n", key);
  }
  fclose(data);
  // The added newline closes a last line that had none, so the parsers, which look for line ends,
  // do not lose it. Using got also covers a read shorter than length.
  buffer[got] = '\n';
  buffer[got + 1] = '\0';
  return buffer;
}

// Tabs in the title line become line breaks, so "Sales\tNorth" is a title of two lines. Returns
// the label line, or the first data row when there are no labels.
char* GetChartTitle(ChartData* data) {
  char* text = data->text;
  char* line_end = EndOfLine(text);
  if (line_end == nullptr) ExitWithError("%sCan't read report title\n", kMalformed);
  *line_end = '\0';
  for (char* p = text; *p != '\0'; ++p) {
    if (*p == '\t') *p = '\n';
  }
  data->title = text;
  char* next = line_end + 1;
  // A blank line straight after the title means that the section has no series labels.
  if (*next == '\n') {
    data->hasSeriesLabels = 0;
    return next + 1;
  }
  data->hasSeriesLabels = 1;
  return next;
}

// Sizes the record from the text: the tabs of the first row give the series count, and the rows up
// to a blank line or the end give the cell count. data->refSeries must be set beforehand. Returns
// the first row, still uncut, for GetChartCells.
char* GetChartSeries(ChartData* data, char* position) {
  char* labels = nullptr;
  if (data->hasSeriesLabels) {
    labels = position;
    char* line_end = EndOfLine(position);
    if (line_end == nullptr) ExitWithError("%sCan't read data series\n", kMalformed);
    if (line_end[1] != '\n') ExitWithError("%sMissing component separator\n", kMalformed);
    *line_end = '\0';
    position = line_end + 2;
  }
  char* first_end = EndOfLine(position);
  if (first_end == nullptr || first_end == position) {
    ExitWithError("%sCan't read data series\n", kMalformed);
  }
  // Columns are one more than tabs: a first row of a date and two values, with two tabs, makes 3
  // series.
  int count = 1;
  for (char* p = position; p < first_end; ++p) {
    if (*p == '\t') ++count;
  }
  if (!data->hasSeriesLabels && count > MAX_UNLABELED_SERIES) {
    ExitWithError("Too many unlabeled series:\nmaximum allowed is %d\n", MAX_UNLABELED_SERIES);
  }
  // The reference column must exist, since data->series is later indexed with it unchecked.
  if (data->refSeries < 0 || count <= data->refSeries) {
    ExitWithError("Not enough data to generate chart\n");
  }
  int rows = 0;
  for (char* p = position; *p != '\0' && *p != '\n';) {
    char* e = EndOfLine(p);
    if (e == nullptr) break;
    ++rows;
    p = e + 1;
  }
  data->seriesCount = count;
  data->cellCount = rows;
  data->series = static_cast<ChartSeries*>(calloc(static_cast<size_t>(count), sizeof(ChartSeries)));
  if (data->series == nullptr) {
    ExitWithError("\nOut of memory trying to allocate\n%d bytes for %d Series\n",
                  static_cast<int>(count * sizeof(ChartSeries)), count);
  }
  data->order = static_cast<ChartSeries**>(calloc(static_cast<size_t>(count), sizeof(ChartSeries*)));
  if (data->order == nullptr) {
    ExitWithError("\nOut of memory trying to allocate\n%d bytes for %d pointers to Series\n",
                  static_cast<int>(count * sizeof(ChartSeries*)), count);
  }
  static const char* const kDefaults[10] = {"Series 1", "Series 2", "Series 3", "Series 4",
                                            "Series 5", "Series 6", "Series 7", "Series 8",
                                            "Series 9", "Series 10"};
  char* field = labels;
  for (int i = 0; i < count; ++i) {
    ChartSeries* s = &data->series[i];
    data->order[i] = s;
    s->flags = i == data->refSeries ? (SERIES_REFERENCE | SERIES_TEXT_REF) : (SERIES_GRAPHED | SERIES_NUMERIC);
    // These are starting limits; the reader itself computes no minimum or maximum.
    s->minValue = 99999999.0;
    s->maxValue = 0;
    s->color = DEFAULT_SERIES_COLOR;
    s->cellCount = rows;
    s->cells = static_cast<ChartCell*>(calloc(static_cast<size_t>(rows) + 1, sizeof(ChartCell)));
    if (s->cells == nullptr) {
      ExitWithError("\nOut of memory trying to allocate\n%d bytes for %d cells\n",
                    static_cast<int>(rows * sizeof(ChartCell)), rows);
    }
    // Cells that a short row never fills keep an empty string instead of null, and the value 0
    // from calloc. The string is a literal and must be neither written nor freed.
    for (int r = 0; r <= rows; ++r) s->cells[r].text = const_cast<char*>("");
    if (field != nullptr) {
      char* tab = strchr(field, '\t');
      if (tab != nullptr) *tab = '\0';
      s->label = field;
      // When the labels run out, the remaining series take default names by their own index:
      // labels "A" and "B" over three columns leave the third as "Series 3".
      field = tab != nullptr ? tab + 1 : nullptr;
    } else {
      s->label = const_cast<char*>(i < 10 ? kDefaults[i] : "Series");
    }
  }
  return position;
}

// Ends lines and fields by overwriting newlines and tabs, so the text can be parsed only once.
// Fields beyond the series count are ignored.
char* GetChartCells(ChartData* data, char* position) {
  int row = 0;
  while (row < data->cellCount && *position != '\0' && *position != '\n') {
    char* line_end = EndOfLine(position);
    if (line_end == nullptr) break;
    *line_end = '\0';
    char* field = position;
    for (int j = 0; j < data->seriesCount && field != nullptr; ++j) {
      char* tab = strchr(field, '\t');
      if (tab != nullptr) *tab = '\0';
      ChartCell* cell = &data->series[j].cells[row];
      cell->text = field;
      // atof gives 0 for text that is no number, so such a cell cannot be told from a real zero by
      // its value.
      cell->value = j == data->refSeries ? 0 : atof(field);
      field = tab != nullptr ? tab + 1 : nullptr;
    }
    position = line_end + 1;
    ++row;
  }
  if (row < data->cellCount) {
    data->cellCount = row;
    for (int j = 0; j < data->seriesCount; ++j) data->series[j].cellCount = row;
  }
  return position;
}

void ParseChartData(ChartData* data) {
  char* position = GetChartTitle(data);
  position = GetChartSeries(data, position);
  GetChartCells(data, position);
}

// Copies the token at text into out, which needs maximum + 1 bytes, and returns the start of the
// next one. Null means that the token is too long or that nothing follows, so a final token yields
// null although it was copied.
const char* GetNextSpDelToken(const char* text, char* out, int maximum) {
  int n = 0;
  while (text[n] != '\0' && !isspace(static_cast<unsigned char>(text[n]))) {
    if (n >= maximum) return nullptr;
    out[n] = text[n];
    ++n;
  }
  out[n] = '\0';
  const char* p = text + n;
  if (*p == '\0') return nullptr;
  while (*p != '\0' && isspace(static_cast<unsigned char>(*p))) ++p;
  return *p == '\0' ? nullptr : p;
}

// Takes dates such as "Mon Jan 05 1998", with or without more text behind. Just the token count
// and the lengths of the first three are tested, not their meaning. On failure parts may be partly
// filled.
int SplitDate(const char* text, DateParts* parts) {
  if (text == nullptr || parts == nullptr) return 0;
  char year[64];
  const char* p = GetNextSpDelToken(text, parts->weekday, 3);
  if (p == nullptr) return 0;
  p = GetNextSpDelToken(p, parts->month, 3);
  if (p == nullptr) return 0;
  p = GetNextSpDelToken(p, parts->day, 2);
  // The year is copied by hand because GetNextSpDelToken returns null for a last token.
  if (p == nullptr) return 0;
  // The fourth token is the year: its first four characters.
  size_t n = 0;
  while (p[n] != '\0' && !isspace(static_cast<unsigned char>(p[n])) && n < sizeof year - 1) {
    year[n] = p[n];
    ++n;
  }
  year[n] = '\0';
  snprintf(parts->year, sizeof parts->year, "%.4s", year);
  return 1;
}

// The first row alone decides for the whole series; the flags are replaced, not added to. Later
// rows that do not split as dates are labeled with their plain text by the axis code.
int IsDateRefSeries(ChartData* data) {
  ChartSeries* ref = &data->series[data->refSeries];
  DateParts parts;
  if (data->cellCount > 0 && SplitDate(ref->cells[0].text, &parts)) {
    ref->flags = SERIES_REFERENCE | SERIES_DATE_REF;
    return 1;
  }
  ref->flags = SERIES_REFERENCE | SERIES_TEXT_REF;
  return 0;
}

// Only the cell arrays are freed per series, as labels and texts lie in data->text or are
// literals. Clearing the record makes a second call harmless.
void FreeChartData(ChartData* data) {
  if (data == nullptr) return;
  if (data->series != nullptr) {
    for (int i = 0; i < data->seriesCount; ++i) free(data->series[i].cells);
  }
  free(data->series);
  free(data->order);
  free(data->text);
  memset(data, 0, sizeof *data);
}

void FreeChartSet(ChartSet* set) {
  if (set == nullptr) return;
  if (set->dataPoints != nullptr) {
    // Entries of series that are not graphed are null, which free accepts. The points fields of
    // the series dangle from here on.
    for (int i = 0; i < set->dataPointCount; ++i) free(set->dataPoints[i]);
    free(set->dataPoints);
    set->dataPoints = nullptr;
    set->dataPointCount = 0;
  }
  KillImage(set->image);
  set->image = nullptr;
}

}  // extern "C"
