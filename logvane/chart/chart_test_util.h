// Helpers of the chart tests: fatal runs in a child process, GIF decoding through giflib and
// comparison with the raster, fixtures in temporary folders.
#ifndef LOGVANE_CHART_CHART_TEST_UTIL_H_
#define LOGVANE_CHART_CHART_TEST_UTIL_H_

#include <functional>
#include <string>
#include <vector>

#include "logvane/chart/graph.h"

namespace charttest {

struct ChildResult {
  int status = -1;     // exit status, or -1 when killed
  std::string output;  // standard output
};

// Runs body in a child with standard output captured (STAND_ALONE set to standAlone when
// given, unset when null); the child exits 0 when body returns.
ChildResult RunInChild(const std::function<void()>& body, const char* standAlone = "");

// The plain-text page of a fatal message, as the child shows it with STAND_ALONE set.
std::string StandAlonePage(const std::string& message);

struct DecodedGif {
  bool ok = false;
  std::string error;
  int width = 0, height = 0;
  int colorCount = 0;  // entries of the global colour table
  int bitsPerPixel = 0;
  std::vector<uint8_t> colors;  // RGB triples
  std::vector<uint8_t> pixels;  // colour-table indices, row by row, de-interlaced
  bool interlaced = false;
  bool hasGraphicControl = false;
  int transparentIndex = -1;
  int codeSize = 0;
  int backgroundIndex = 0;
};

// Decodes a whole GIF with giflib's DGifSlurp.
DecodedGif DecodeGif(const std::string& path);
DecodedGif DecodeGifBytes(const std::string& bytes);

// Empty when every decoded pixel's colour-table RGB equals the palette colour of the image's
// pixel; else a description of the first difference.
std::string CompareWithImage(const DecodedGif& gif, const GImage* image);

// Writes the image with ImgToGif into a file and answers its bytes.
std::string WriteGif(GImage* image, int interlaced, const std::string& path);

// Decodes the GIF with Pillow and answers "W H" and one line per row of "r,g,b" hex
// triples; false when Pillow cannot run.
bool PillowPixels(const std::string& path, std::vector<std::string>* rows, std::string* size);

// The folder where tests leave PNG copies of the charts they draw, for a reviewer.
std::string ArtifactFolder();
bool SavePng(const std::string& gif_path, const std::string& png_path);

}  // namespace charttest

#endif  // LOGVANE_CHART_CHART_TEST_UTIL_H_
