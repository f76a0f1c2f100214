// The publisher's reader of the analyzer's report-data pair: finds a section through the .toc
// index, reads its bytes from the .txt file and hands out its title, heads, rows and total.
#ifndef LOGVANE_TOOLS_SECTION_READER_H_
#define LOGVANE_TOOLS_SECTION_READER_H_

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

struct HTab;
struct Tmpl;

// Longest index line and report line read whole (with its newline: 8191 bytes).
#define SECTION_LINE_MAX 8190
// Width of a column the section does not have.
#define SECTION_DEFAULT_WIDTH 20

typedef struct ReportSection {
  char* data;           // the section's bytes, NUL-terminated; null for none
  long length;
  long pos;             // read position in data
  const struct Tmpl* tmpl;
  const char* key;
  int rows;
  int columns;
  long start;           // offsets in the .txt file; end -1: to the end of the file
  long end;
  long titlePos;
  long headPos;
  long dataPos;
  long afterDataPos;
  int* widths;          // computed on first use
  int widthCount;
  struct HTab* vars;
  long txtSize;         // size of the .txt file, which every index offset must lie within
  int html;             // values written by the templates are escaped for HTML
} ReportSection;

// Empties the section, releasing the previous section's bytes and widths (vars, txtSize and
// the template set stay).
void InitReportSection(ReportSection* section);
// Finds section->key in the index: 0 with start and end set, -1 when the key is not listed.
// An index line without a tab, or offsets that fall or lie beyond the .txt file, are fatal.
int GetSectionLocation(ReportSection* section, FILE* toc);
// Reads the bytes from start to end (-1: the end of the file) into the section.
int GetDataBuffer(ReportSection* section, FILE* txt, long start, long end);
// Locates the title, the column heads, the rows and the total line.
int SetDataMarkers(ReportSection* section);
// Copies the line at the read position (with its newline) into buffer and moves past it; a
// longer line is shortened to its first size-15 characters, "(...)" and its last 7 characters
// with the newline. Null at the end of the data.
char* GetDataLine(char* buffer, int size, ReportSection* section);
// The widest value of column over the heads (or, without heads, the total line) and the rows.
int GetMaxFieldLen(ReportSection* section, int column);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_TOOLS_SECTION_READER_H_
