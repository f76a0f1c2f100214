// The publisher's layouts, section records and template language: report data and variables
// in, HTML and text reports out.
#ifndef LOGVANE_TOOLS_PUBLISH_H_
#define LOGVANE_TOOLS_PUBLISH_H_

#include <stdio.h>

#include "logvane/tools/section_reader.h"

#ifdef __cplusplus
extern "C" {
#endif

struct HTab;

// Output selection bits.
#define PUBLISH_WEB 0x1
#define PUBLISH_MAIL 0x10
#define PUBLISH_SCREEN 0x20
#define PUBLISH_SPREADSHEET 0x100

// Duration letters of a field, combined.
#define TIME_SECONDS 1
#define TIME_MINUTES 2
#define TIME_HOURS 4

// URL forms.
#define URL_ENCODE 1
#define URL_DECODE 2
// A link's target: percent-encoded, the marks that give a URL its parts kept (field letter 'u').
#define URL_LINK 3

// Six line templates: header, title, column heads, data line, total, footer.
typedef struct Tmpl {
  const char* header;
  const char* title;
  const char* heads;
  const char* data;
  const char* total;
  const char* footer;
} Tmpl;

typedef struct Section {
  const Tmpl* text;
  const Tmpl* html;
  const char* key;   // a .toc key, "Report Group" or "Anchor"
  const char* args;  // "name=value\n" lines, or null
} Section;

typedef struct Layout {
  const char* name;
  const Section* const* sections;  // ended by null
} Layout;

// The layouts, ended by an entry with a null name.
extern const Layout aLayouts[];
// The layout named exactly name, or null.
const Layout* GetNamedLayout(const char* name);

// Writes every section of the layout to the outputs that flags select (html for the web page,
// mail and standard output for the text). A name that is not listed is fatal.
int PublishReport(const char* layout, FILE* toc, FILE* txt, long txt_size, FILE* html,
                  FILE* mail, int flags, struct HTab* vars);
// Writes one section with the section's template set (section->tmpl).
int PublishReportSection(ReportSection* section, FILE* stream);
// Fills template with the values of line (tab-separated) and the variables, onto stream.
int FormatLine(const char* tmpl, const char* line, ReportSection* section, FILE* stream);
// A duration in seconds in the form of the letters kind (TIME_*), short or with long unit
// names; 0 is "-". buffer must hold 64 bytes.
char* PostFormatTime(char* buffer, int kind, int long_labels, unsigned long seconds);
// Value URL-decoded or URL-encoded into buffer (1024 bytes).
char* PostFormatURL(char* buffer, int kind, const char* value);
// Encodes text into buffer (at most size - 1 characters): 1 when anything was encoded.
int URLEncode(char* buffer, const char* text, int size);
// Writes text as a link target (at most size - 1 characters): letters, digits and
// "-._~:/?[]@!$&'()*+,;=" as they are, every other byte as '%' and two upper-case hexadecimal
// digits; a link so made decodes to text. Answers whether anything was encoded.
int LinkEncode(char* buffer, const char* text, int size);
// Stores "name=value" lines as variables; answers 1.
int StoreArgs(struct HTab* vars, const char* args);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_TOOLS_PUBLISH_H_
