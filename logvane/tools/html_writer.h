// The whois tool's buffered HTML writer: a 512-byte buffer in front of one stream, and helpers
// for the page head, rulers, tables, cells, forms, inputs and menu options.
#ifndef LOGVANE_TOOLS_HTML_WRITER_H_
#define LOGVANE_TOOLS_HTML_WRITER_H_

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LV_OUT_BUFFER_SIZE 512

// Page header values; every text may be null.
typedef struct LVHTMLHeader {
  const char* title;
  const char* baseTarget;
  const char* meta;
  const char* bgImage;
  const char* bannerImage;
  const char* rulerImage;
  const char* rulerImage2;
  const char* bgColor;
  const char* textColor;
  const char* linkColor;
  const char* vlinkColor;
  const char* alinkColor;
} LVHTMLHeader;

typedef struct LVMenuOption {
  const char* value;
  const char* label;
  int selected;
} LVMenuOption;

// Sets the output stream; null selects standard output.
void LVSetHTMLStream(FILE* stream);
// Appends text as it is (no escaping); a text that does not fit flushes the buffer first, and
// one longer than the whole buffer goes straight to the stream. Answers what a flush answered,
// else 0 (also for null).
int LVWrite(const char* text);
// Appends text with &, <, > and " written as character references (every attribute the
// writer makes is double-quoted).
int LVWriteEscaped(const char* text);
// Writes the buffered bytes; answers how many (0 when empty).
int LVFlush(void);
// Flag set: flush; flag 0: drop the buffered bytes.
void LVWriteReset(int flush);
// Bytes waiting in the buffer (tests).
int LVBufferedBytes(void);

// The CGI header, the page head and the body tag; values are escaped.
void LVWriteHTMLHeader(const LVHTMLHeader* header);
// A ruler: the (second, when flag is set) ruler image, else an 85% rule (SIZE 4 when flag is
// 0). Null values are fatal.
void LVWriteRuler(const LVHTMLHeader* header, int flag);
// A table tag; a width of -1 is 650.
void LVWriteTable(int width, int border, int spacing, int padding);
void LVWriteCellDataHeader(int width, int rowSpan, int colSpan, const char* vAlign,
                           const char* hAlign);
void LVWriteFormTag(const char* action, const char* method);
// Inputs and menu options write nothing without a name (or option); values and labels are
// escaped.
void LVWriteFormInputTag(const char* type, const char* name, const char* value, int checked);
void LVWriteFormTextTag(const char* name, const char* value, int size);
void LVWriteFormPasswordTag(const char* name, const char* value, int size);
void LVWriteFormTextAreaTag(const char* name, const char* text, int columns, int rows);
int LVWriteMenuOption(const LVMenuOption* option);
// Options up to the first null; 1, or 0 for a null list.
int LVWriteMenuOptions(const LVMenuOption* const* options);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_TOOLS_HTML_WRITER_H_
