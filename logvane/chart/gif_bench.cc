// Benchmark: ImgToGif against giflib's EGif encoder on the same 640×480 bar chart, both into
// memory, with the same colour table and code size.
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "logvane/chart/chart.h"
#include "logvane/chart/gif.h"

namespace {

// Times two GIF encoders on one shared chart image. The chart is built from test data on the first
// call of Chart and reused, so parsing and drawing stay outside the timed loops. Each benchmark
// encodes the image into memory once per iteration and reports the size of its last result, which
// lets speed be read next to compression. The giflib side first translates palette indices into
// table positions, since ImgToGif does that itself.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fixture's bar chart at 640×480.
struct BarChart {
  BarChart() {
    InitGraph();
    std::string form = ReadAll(LOGVANE_CHART_TESTDATA "/out/set/bar.set");
    while (!form.empty() && form.back() == '\n') form.pop_back();
    // The size settings are appended as further form fields, so the trailing newlines had to go
    // first or they would end up inside the last value.
    form += "&chartW=640&chartH=480";
    settings = NewHTab(29);
    settings->freeValue = free;
    FILE* in = fmemopen(&form[0], form.size() + 1, "r");
    FormToHTab(settings, in, static_cast<long>(form.size()));
    fclose(in);
    const std::string txt = ReadAll(LOGVANE_CHART_TESTDATA "/out/report.txt");
    const size_t start = txt.find("Top 5 Companies"), end = txt.find("Browsers and Web Agents");
    // The chart data gets a heap copy of just the report section between the two headings, as txt
    // is gone after the constructor.
    data.text = strdup(txt.substr(start, end - start).c_str());
    DrawChart(settings, &data, &set);
  }
  ~BarChart() {
    FreeChartData(&data);
    FreeChartSet(&set);
    KillHTab(settings);
  }
  HTab* settings;
  ChartData data{};
  ChartSet set{};
};

BarChart& Chart() {
  static BarChart chart;
  return chart;
}

void BM_ImgToGif(benchmark::State& state) {
  GImage* image = Chart().set.image;
  std::vector<char> buffer(4 << 20);
  size_t size = 0;
  for (auto _ : state) {
    // A new stream per iteration makes each run write from the start of the same buffer.
    FILE* out = fmemopen(buffer.data(), buffer.size(), "w");
    ImgToGif(image, 0, out);
    // The position has to be read before fclose; ImgToGif has already flushed, so it is the full
    // file size.
    size = static_cast<size_t>(ftell(out));
    fclose(out);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["bytes"] = static_cast<double>(size);
  state.counters["width"] = image->width;
  state.counters["height"] = image->height;
}
BENCHMARK(BM_ImgToGif);

int WriteToVector(GifFileType* gif, const GifByteType* data, int n) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + n);
  // giflib takes a count other than n as a failed write.
  return n;
}

void BM_GiflibEGif(benchmark::State& state) {
  GImage* image = Chart().set.image;
  const GColorTable* table = image->colors;
  const int bpp = GifBitsPerPixel(table->count);
  // The same pixel values, colour table and code size as ImgToGif writes.
  std::vector<GifPixelType> values(static_cast<size_t>(image->width) * image->height);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<GifPixelType>(table->position[image->pixels[i]]);
  std::vector<GifColorType> colors(1u << bpp);
  for (int i = 0; i < (1 << bpp); ++i) {
    const uint8_t* rgb = i < table->count ? aRGB[table->used[i]] : aRGB[0];
    colors[i] = GifColorType{rgb[0], rgb[1], rgb[2]};
  }
  std::vector<uint8_t> out;
  out.reserve(4 << 20);
  for (auto _ : state) {
    // Clearing keeps the reserved capacity, so the timed loop does not pay for growing the vector
    // again.
    out.clear();
    int error = 0;
    GifFileType* gif = EGifOpen(&out, WriteToVector, &error);
    ColorMapObject* map = GifMakeMapObject(1 << bpp, colors.data());
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, image->width, image->height, bpp, 0, map);
    GraphicsControlBlock block{0, false, 0, table->position[table->transparent]};
    GifByteType extension[4];
    EGifGCBToExtension(&block, extension);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension);
    EGifPutImageDesc(gif, 0, 0, image->width, image->height, false, nullptr);
    for (int y = 0; y < image->height; ++y) EGifPutLine(gif, &values[static_cast<size_t>(y) * image->width], image->width);
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_GiflibEGif);

}  // namespace

BENCHMARK_MAIN();
