// Fuzz target: a settings form and a report section, split at the first form feed, drawn as a
// whole chart and written as a GIF into memory. Fatal errors return here instead of exiting.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "logvane/chart/chart.h"
#include "logvane/chart/chart_error.h"
#include "logvane/chart/gif.h"
#include "logvane/common/program.h"

namespace {
struct Fatal {};
}  // namespace

extern "C" {
unsigned long memUsed = 0;
void CleanUp(int) {}
FILE* CreateTmpFile(const char*) { return nullptr; }
void ExitWithError(const char*, ...) { throw Fatal(); }
}

namespace {

// Keeps each run small: sizes above this are cut before the chart is drawn.
void Bound(HTab* table, const char* key, int most) {
  HItem* item = HLookUp(table, key);
  if (item == nullptr || item->value == nullptr || atoi(static_cast<char*>(item->value)) <= most) return;
  free(item->value);
  item->value = strdup(std::to_string(most).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\f');
  if (split == std::string::npos) return 0;
  std::string form = input.substr(0, split);
  std::string section = input.substr(split + 1);
  if (form.find('\0') != std::string::npos || section.find('\0') != std::string::npos) return 0;

  InitGraph();
  HTabSetCountMemory(1);
  HTab* table = NewHTab(29);
  table->freeValue = free;
  ChartData chart_data{};
  ChartSet chart_set{};
  FILE* in = fmemopen(&form[0], form.size() + 1, "r");
  try {
    if (in != nullptr) FormToHTab(table, in, static_cast<long>(form.size()));
    Bound(table, "chartW", 600);
    Bound(table, "chartH", 600);
    chart_data.text = strdup(section.c_str());
    DrawChart(table, &chart_data, &chart_set);
    char* gif = nullptr;
    size_t gif_size = 0;
    FILE* out = open_memstream(&gif, &gif_size);
    ImgToGif(chart_set.image, 0, out);
    fclose(out);
    free(gif);
  } catch (const Fatal&) {
  }
  if (in != nullptr) fclose(in);
  FreeChartData(&chart_data);
  FreeChartSet(&chart_set);
  KillHTab(table);
  ClearGraphError();
  return 0;
}
