// The chart generator's formatter, error stream and error page.
#include "logvane/chart/chart_error.h"
#include "logvane/common/error_output.h"

#include <string>

namespace {

// Formats error messages and writes them to a selectable stream or as a finished page. The stream
// and the file name are shared by the whole process. OpenErrStream only answers a stream; it takes
// effect for Error once passed to SetErrStream, and CloseErrStream then closes it and returns to
// standard error.
FILE* err_stream = nullptr;
std::string err_file_name;

// Works through the input once, so the & of an inserted entity isn't escaped again: < becomes &lt;
// and stays so.
std::string EscapeHtml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c; break;
    }
  }
  return out;
}

}  // namespace

extern "C" {

int PrintError(FILE* stream, const char* format, va_list args) {
  return FormatErrorMessage(stream, format, args, 1);
}

void Error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintError(GetErrStream(), format, args);
  va_end(args);
}

int SetErrStream(FILE* stream) {
  err_stream = stream != nullptr ? stream : stderr;
  return stream != nullptr ? 1 : 0;
}

FILE* GetErrStream(void) { return err_stream != nullptr ? err_stream : stderr; }

void _SetErrStreamName(const char* folder, const char* name) {
  err_file_name.clear();
  if (folder == nullptr) return;
  // No separator is added, so folder must bring its own: "out/" with a null name gives
  // "out/0.err".
  err_file_name = std::string(folder) + (name != nullptr ? name : "0") + ".err";
}

FILE* OpenErrStream(void) {
  if (!err_file_name.empty()) {
    FILE* file = fopen(err_file_name.c_str(), "w");
    if (file != nullptr) return file;
  }
  return stdout;
}

void CloseErrStream(void) {
  if (err_stream != nullptr && err_stream != stdout && err_stream != stderr) fclose(err_stream);
  // Cleared in every case, so a closed stream can't be written to or closed twice.
  err_stream = nullptr;
}

void WriteErrorPage(FILE* stream, const char* message, int standAlone) {
  if (stream == nullptr) return;
  if (message == nullptr) message = "";
  // Plain text takes the message as it is; only the HTML page escapes it.
  if (standAlone) {
    fputs("Logvane Charting Error\n\n", stream);
    fputs(message, stream);
    fflush(stream);
    fputs("\nLogvane " CHART_VERSION_MAJOR "." CHART_VERSION_MINOR "\n", stream);
  } else {
    fputs("Content-type: text/html\n\n", stream);
    fputs("<HTML><HEAD><TITLE>Logvane Charting Error</TITLE></HEAD>\n", stream);
    fputs("<body BGCOLOR = #FFFFFF TEXT = #OOOOOO >\n", stream);
    fputs("<H3>Charting Error</H3>\n", stream);
    fputs("<pre>\n\n", stream);
    fputs(EscapeHtml(message).c_str(), stream);
    fputs("\n\n</pre>", stream);
    fputs("<H5>Logvane " CHART_VERSION_MAJOR "." CHART_VERSION_MINOR "</H5>", stream);
    fputs("</BODY></HTML>", stream);
  }
  fflush(stream);
}

}  // extern "C"
