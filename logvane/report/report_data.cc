// The report-data pair: index lines, scope strings, hour texts and in-memory sections.
#include "logvane/report/report_data.h"

#include <stdarg.h>
#include <string.h>

#include "logvane/common/error_output.h"
#include "logvane/report/analyzer.h"
#include "logvane/report/url_tests.h"

extern "C" {
const char* const aHourTexts[24] = {
    "Midnight to  1 am   ", "   1 am  to  2 am   ", "   2 am  to  3 am   ",
    "   3 am  to  4 am   ", "   4 am  to  5 am   ", "   5 am  to  6 am   ",
    "   6 am  to  7 am   ", "   7 am  to  8 am   ", "   8 am  to  9 am   ",
    "   9 am  to 10 am   ", "  10 am  to 11 am   ", "  11 am  to 12 pm   ",
    "  12 pm  to  1 pm   ", "   1 pm  to  2 pm   ", "   2 pm  to  3 pm   ",
    "   3 pm  to  4 pm   ", "   4 pm  to  5 pm   ", "   5 pm  to  6 pm   ",
    "   6 pm  to  7 pm   ", "   7 pm  to  8 pm   ", "   8 pm  to  9 pm   ",
    "   9 pm  to 10 pm   ", "  10 pm  to 11 pm   ", "  11 pm  to Midnight"};
}

extern "C" int UpdateTOC(FILE* toc, const char* key, long offset) {
  if (toc == nullptr || key == nullptr) ExitWithError(LV_BAD_ARGUMENT "UpdateTOC");
  if (offset == -1) {
    LVLog(gRunLog, "No data for report:%s\n", key);
    return 0;
  }
  fprintf(toc, "%s\t%lu\n", key, static_cast<unsigned long>(offset));
  return 1;
}

extern "C" const char* GetReportSectionScopeStr(int scope, const char* drill_title,
                                                int drill_category) {
  static char buffer[512];
  if (scope != 0 && (drill_category == 1 || drill_category == 2 || drill_category == 3 ||
                     drill_category == 6)) {
    return nullptr;
  }
  const char* title = drill_title != nullptr ? drill_title : "";
  const bool drill = drill_category != -1;
  switch (scope) {
    case 0:
      if (!drill) {
        buffer[0] = '\0';
      } else {
        snprintf(buffer, sizeof buffer, "for %s \t'%s'", DDGetCategoryName(drill_category), title);
      }
      break;
    case 6:
      snprintf(buffer, sizeof buffer, "'%s'", title);
      break;
    case 9:
    case 10:
      snprintf(buffer, sizeof buffer, "Accessing '%s'", title);
      break;
    case 36:
      if (!drill) {
        buffer[0] = '\0';
      } else {
        snprintf(buffer, sizeof buffer, "Used to Find %s", title);
      }
      break;
    case 37:
      if (!drill) {
        buffer[0] = '\0';
      } else {
        snprintf(buffer, sizeof buffer, "Referring to %s", title);
      }
      break;
    case 38:
      if (!drill) {
        snprintf(buffer, sizeof buffer, "Queries");
      } else {
        snprintf(buffer, sizeof buffer, "on %s", title);
      }
      break;
    case 7: case 8: case 11: case 30: case 31: case 32: case 33: case 35:
      snprintf(buffer, sizeof buffer, drill ? "on '%s'" : "on %s", title);
      break;
    default:
      snprintf(buffer, sizeof buffer, drill ? "for '%s'" : "for %s", title);
      break;
  }
  return buffer;
}

namespace lvreport {

void Appendf(std::string* out, const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    out->append(small, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  va_start(args, format);
  vsnprintf(&big[0], big.size(), format, args);
  va_end(args);
  big.resize(static_cast<size_t>(n));
  *out += big;
}

bool NoStream(FILE* out, const char* message) {
  if (out != nullptr) return false;
  LVLog(gRunLog, "%s", message);
  return true;
}

std::string Clean(const char* text) {
  std::string out = text != nullptr ? text : "";
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) c = ' ';
  }
  return out;
}

void Section::Title(const std::string& title, const char* scope, bool line_feed) {
  text_ += title;
  if (scope != nullptr) {
    text_ += ' ';
    text_ += scope;
  }
  if (line_feed) text_ += '\n';
}

void Section::ReserveR(size_t width) {
  reserve_at_ = text_.size();
  reserve_width_ = width;
  text_.append(width, ' ');
  text_ += '\n';
}

void Section::ReserveRH(size_t width, size_t heads_width) {
  reserve_at_ = text_.size();
  reserve_width_ = width;
  text_.append(width, ' ');
  heads_at_ = text_.size();
  heads_width_ = heads_width;
  text_.append(heads_width, ' ');
  text_ += "\n\n";
}

void Section::FillReserve(const std::string& title, const char* scope) {
  std::string full = title;
  if (scope != nullptr) {
    full += ' ';
    full += scope;
  }
  if (full.size() <= reserve_width_) {
    text_.replace(reserve_at_, full.size(), full);
  } else {
    // The reserve grows to the title; what follows it moves along untouched.
    text_.replace(reserve_at_, reserve_width_, full);
    title_shift_ = full.size() - reserve_width_;
    if (heads_at_ != 0) heads_at_ += title_shift_;
  }
}

void Section::FillHeads(const std::string& text) {
  // Written from the last blank of the title reserve on, as far as it reaches. A title that
  // filled its whole reserve keeps its last character: the heads start after it.
  size_t at = heads_at_ - 1;
  if (title_shift_ > 0 || text_[at] != ' ') {
    text_.insert(heads_at_, 1, ' ');
    at = heads_at_;
    ++heads_at_;
  }
  size_t room = text_.size() - at;
  text_.replace(at, text.size() < room ? text.size() : room, text);
}

long Section::Write() {
  fwrite(text_.data(), 1, text_.size(), stream_);
  return start_;
}

}  // namespace lvreport
