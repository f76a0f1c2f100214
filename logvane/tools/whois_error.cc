// The whois tool's ExitWithError, linked in place of the common layer's: a CGI program must
// answer with a page, so the message becomes an HTML error page (escaped) unless the file
// form is chosen or STAND_ALONE asks for standard error.
#include "logvane/tools/whois_error.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "logvane/common/error_output.h"
#include "logvane/common/os.h"
#include "logvane/common/program.h"
#include "logvane/tools/html_writer.h"

namespace {
bool html_form = true;
enum class Phase { kRunning, kWritingMessage, kCleaningUp };
Phase phase = Phase::kRunning;

std::string FormatMessage(const char* format, va_list args) {
  char* text = nullptr;
  size_t size = 0;
  FILE* memory = open_memstream(&text, &size);
  if (memory == nullptr) return std::string();
  PrintError(memory, format, args);
  fclose(memory);
  std::string message(text, size);
  free(text);
  return message;
}
}  // namespace

extern "C" void SetErrorHTML(void) { html_form = true; }
extern "C" void SetErrorFile(void) { html_form = false; }

extern "C" void ExitWithError(const char* format, ...) {
  if (phase == Phase::kRunning) {
    phase = Phase::kWritingMessage;
    if (format != nullptr) {
      va_list args;
      va_start(args, format);
      std::string message = FormatMessage(format, args);
      va_end(args);
      if (OSGetEnv("STAND_ALONE") != nullptr) {
        fprintf(stderr, "Logvane halted:\n%s", message.c_str());
        fflush(stderr);
      } else if (html_form) {
        // Whatever part of the answer page is still buffered is dropped for the error page.
        LVWriteReset(0);
        LVSetHTMLStream(stdout);
        LVWrite("Content-type: text/html\n\n");
        LVWrite("<HTML><HEAD><TITLE>Logvane Error</TITLE></HEAD>\n");
        LVWrite("<BODY BGCOLOR = #FFFFFF TEXT = #OOOOOO >\n");
        LVWrite("<H3>Logvane Error</H3>\n<pre>");
        LVWriteEscaped(message.c_str());
        LVWrite("</pre>\n<P><CENTER><FONT SIZE=\"-1\">Logvane Whois, part of Logvane</FONT>"
                "</CENTER>\n");
        LVWrite("</BODY></HTML>");
        LVFlush();
      } else {
        FILE* err = CreateTmpFile(".err");
        if (err != nullptr) {
          fputs(message.c_str(), err);
          fclose(err);
        }
      }
    }
  }
  if (phase != Phase::kCleaningUp) {
    phase = Phase::kCleaningUp;
    CleanUp(1);
  }
  fflush(nullptr);
  exit(LV_FATAL_STATUS);
}
