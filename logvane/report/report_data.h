// The report-data pair: the index lines of the .toc, the scope strings of section titles, the
// hour texts, and the in-memory section that every writer builds and writes at once.
#ifndef LOGVANE_REPORT_REPORT_DATA_H_
#define LOGVANE_REPORT_REPORT_DATA_H_

#include <stdio.h>

#ifdef __cplusplus
#include <string>

extern "C" {
#endif

extern const char* const aHourTexts[24];

// 1 when a line was written, 0 for the offset -1 (which goes to the run log instead).
int UpdateTOC(FILE* toc, const char* key, long offset);
// The scope string of a section (a buffer valid until the next call), or null.
const char* GetReportSectionScopeStr(int scope, const char* drill_title, int drill_category);

#ifdef __cplusplus
}

namespace lvreport {

// printf into a string.
void Appendf(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Text from a log or the resolver, with every control byte (a tab or line feed would break
// the section's rows) turned into a blank.
std::string Clean(const char* text);
// True when a writer has no stream to write to; the message then goes to the run log.
bool NoStream(FILE* out, const char* message);

// One section, built in memory and written in one piece: reserved titles are filled in place
// before anything reaches the file, so no seek can overwrite what follows them.
class Section {
 public:
  explicit Section(FILE* stream) : stream_(stream), start_(ftell(stream)) {}
  std::string& text() { return text_; }
  // Title followed by the scope part (a blank and the string) when there is a scope.
  void Title(const std::string& title, const char* scope, bool line_feed = false);
  // Kind R: a reserve of width blanks and a line feed; FillReserve writes the title over it.
  void ReserveR(size_t width);
  // Kind RH: width blanks, then the heads' width of blanks, a line feed and an empty line.
  void ReserveRH(size_t width, size_t heads_width);
  // Writes title (with the scope part) over the reserve; a longer title takes the room it
  // needs instead of running into what follows.
  void FillReserve(const std::string& title, const char* scope);
  // Kind RH: the text written at the last blank of the title reserve ("\n" and the heads, or
  // "\nNo Match...\t"), covering the heads' blanks.
  void FillHeads(const std::string& text);
  // Writes the section; answers its start offset.
  long Write();

 private:
  FILE* stream_;
  long start_;
  std::string text_;
  size_t reserve_at_ = 0;
  size_t reserve_width_ = 0;
  size_t heads_at_ = 0;  // kind RH: position after the title reserve
  size_t heads_width_ = 0;
  size_t title_shift_ = 0;  // extra room a long title took
};

}  // namespace lvreport
#endif

#endif  // LOGVANE_REPORT_REPORT_DATA_H_
