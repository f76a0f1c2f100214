// Fuzz target for the report-section reader and the template language: the input is either a
// template and a data line, a section's bytes written through built-in template sets, or an
// index to search.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "logvane/chart/compact_hash.h"
#include "logvane/tools/perl_config.h"
#include "logvane/tools/publish.h"
#include "logvane/tools/section_reader.h"

namespace {
struct FatalError {};
}  // namespace

// Ill formed sections and indexes are fatal in the publisher; here they unwind to the loop.
extern "C" void ExitWithError(const char*, ...) { throw FatalError(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const char mode = static_cast<char>(data[0]);
  std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t split = input.find('\0');
  const std::string first = input.substr(0, split);
  const std::string second = split == std::string::npos ? std::string() : input.substr(split + 1);

  HTab* vars = NewHTab(19);
  vars->freeValue = FreeVariableValue;
  SetVariable(vars, "NameBase", "site<1>");
  ReportSection section;
  memset(&section, 0, sizeof section);
  section.vars = vars;
  section.key = "Fuzz";
  FILE* out = fopen("/dev/null", "w");
  try {
    if (mode == 'S') {
      // A template, and a section's bytes that '?' widths measure.
      section.data = strdup(second.c_str());
      section.length = static_cast<long>(strlen(section.data));
      SetDataMarkers(&section);
      section.html = 1;
      FormatLine(first.c_str(), second.c_str(), &section, out);
    } else if (mode == 'T') {
      // An index searched for a key, then the data file read through it.
      FILE* toc = fmemopen(const_cast<char*>(second.data()), second.size() + 1, "r");
      std::string txt(4096, 'x');
      FILE* txt_stream = fmemopen(&txt[0], txt.size(), "r");
      section.txtSize = static_cast<long>(txt.size());
      section.key = first.c_str();
      if (toc != nullptr && txt_stream != nullptr && GetSectionLocation(&section, toc) == 0) {
        GetDataBuffer(&section, txt_stream, section.start, section.end);
      }
      if (toc != nullptr) fclose(toc);
      if (txt_stream != nullptr) fclose(txt_stream);
    } else {
      // A section's bytes through every template set of the comprehensive layout.
      section.data = strdup(input.c_str());
      section.length = static_cast<long>(strlen(section.data));
      SetDataMarkers(&section);
      const Layout* layout = GetNamedLayout("comprehensive");
      for (const Section* const* s = layout->sections; *s != nullptr; ++s) {
        for (const Tmpl* set : {(*s)->text, (*s)->html}) {
          if (set == nullptr) continue;
          section.tmpl = set;
          section.html = set == (*s)->html;
          PublishReportSection(&section, out);
        }
      }
      char line[SECTION_LINE_MAX + 1];
      section.pos = 0;
      while (GetDataLine(line, sizeof line, &section) != nullptr) {
        if (strlen(line) > SECTION_LINE_MAX) __builtin_trap();
      }
    }
  } catch (const FatalError&) {
  }
  fclose(out);
  InitReportSection(&section);
  KillHTab(vars);
  return 0;
}
