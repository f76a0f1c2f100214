// Tests of the layout, the scales, the series and the pies, and of whole charts decoded
// through giflib.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "logvane/chart/chart.h"
#include "logvane/chart/chart_test_util.h"
#include "logvane/chart/fonts.h"
#include "logvane/chart/gif.h"
#include "logvane/chart/text.h"
#include "logvane/common/test_support.h"

namespace {

// Drives the chart code at rising depth and checks numbers, pixels and decoded files. A form
// string becomes a settings table, and Chart joins it with a section text. Layout and scale tests
// then call the steps by hand in the drawing's order, each step filling the shared data and set
// records for the next. Series tests skip the form and fill those records directly, then read
// pixels back. Whole charts go through DrawAndDecode, which compares the written GIF with the
// raster. Cases that end the process run in a child, where exit status and output can be checked.
HTab* TableFrom(const std::string& form) {
  HTab* table = NewHTab(29);
  table->freeValue = free;
  // The stream covers one byte more than the form, the string's terminating zero, so even an empty
  // form gives a buffer that is not empty. FormToHTab gets the length without that byte. The cast
  // only satisfies fmemopen's parameter type, as mode "r" doesn't write.
  FILE* in = fmemopen(const_cast<char*>(form.data()), form.size() + 1, "r");
  FormToHTab(table, in, static_cast<long>(form.size()));
  fclose(in);
  return table;
}

// A chart's records from a settings form and a section text, freed at the end.
struct Chart {
  Chart(const std::string& form, const std::string& text) : settings(TableFrom(form)) {
    InitGraph();
    // The records get a heap copy of their own, so the parser works on memory that doesn't belong
    // to the caller's string.
    data.text = strdup(text.c_str());
  }
  ~Chart() {
    FreeChartData(&data);
    FreeChartSet(&set);
    // The settings go last, after the records that were filled from them.
    KillHTab(settings);
  }
  // Settings, data, graphed series and rows, dates and colours: steps before the layout.
  void Prepare() {
    // Tests of single layout steps need this first, since those steps read the parsed rows and the
    // graphed series. DrawAndDecode doesn't call it and hands the fresh records straight to
    // DrawChart.
    GetChartSettings(settings, &data, &set);
    ParseChartData(&data);
    GetGraphedSeries(settings, &data, &set);
    GetGraphedCells(settings, &data, &set);
    IsDateRefSeries(&data);
    GetSeriesColors(settings, &data);
  }
  HTab* settings;
  ChartData data{};
  ChartSet set{};
};

// The settings that the tests share. Each form built on them adds chartType and its chartSeries
// switches with a leading &. A key may be given again: the side title test relies on its later
// titleBoxPos winning over topLeft here.
const char kBase[] =
    "titleFont=Small8&titleFontSize=8&titleFontStyle=plain&titleBoxPos=topLeft"
    "&labelFont=Small8&labelFontSize=8&labelFontStyle=plain&labelBoxPos=topCenter"
    "&dataFont=Small8&dataFontSize=8&dataFontStyle=plain&axisLabelFont=Small8&axisLabelFontSize=8"
    "&axisLabelFontStyle=plain&xAxisTicks=outside&yAxisTicks=outside&xAxisScaleLabels=on&yAxisScaleLabels=on";

// Builds a section text whose cell in row r, column c holds r + c. The count of columns includes
// the reference column, so Rows(3, 3) gives the rows 0 1 2, 1 2 3 and 2 3 4. The heading line
// names A, B and C whatever the count, so column C then has a name but no values.
std::string Rows(int rows, int columns) {
  std::string text = "Title\nRef\tA\tB\tC\n\n";
  for (int r = 0; r < rows; ++r) {
    text += std::to_string(r);
    for (int c = 1; c < columns; ++c) text += "\t" + std::to_string(r + c);
    text += "\n";
  }
  return text;
}

TEST(LayoutTest, TenBarRowsOfTwoSeriesNeed180Pixels) {
  Chart c(std::string(kBase) + "&chartType=bar&chartW=100&chartH=100&chartSeries1=on&chartSeries2=on", Rows(10, 3));
  c.Prepare();
  GetTitleBoxDim(&c.data, &c.set);
  GetLabelBoxDim(&c.data, &c.set);
  GetSizeRequirements(&c.data, &c.set);
  // The form asks for 100 pixels, but ten rows at 18 pixels each need 180, so the layout widens
  // the chart. Title and legend stand above the plot and take none of its width.
  EXPECT_EQ(c.set.width, 180);
  EXPECT_EQ(c.set.minPlotWidth, 180);
  EXPECT_EQ(c.set.minPlotHeight, 50);
}

TEST(LayoutTest, TopLeftTitleAndTopCenterLegend) {
  Chart c(std::string(kBase) + "&chartType=bar&chartW=300&chartH=200&chartSeries1=on&chartSeries2=on", Rows(3, 3));
  c.Prepare();
  GetTitleBoxDim(&c.data, &c.set);
  GetLabelBoxDim(&c.data, &c.set);
  GetSizeRequirements(&c.data, &c.set);
  // Read before PlaceChartBoxes moves the boxes, so the expected legend position doesn't depend on
  // the placement being tested.
  const int title_h = c.set.titleBox.y2 - c.set.titleBox.y1;
  PlaceChartBoxes(&c.set);
  EXPECT_EQ(c.set.titleBox.y1, 0);
  EXPECT_EQ(c.set.labelBox.y1, title_h + 6);  // the legend goes below the title
  EXPECT_EQ(c.set.plotBox.y1, c.set.labelBox.y2 + 6);
  EXPECT_EQ(c.set.legendShown, 1);
  // The form turns on yAxisScaleLabels through kBase but not yAxisLabels, and the scale labels
  // alone must not set this bit.
  EXPECT_EQ(c.set.yAxisFlags & AXIS_LABELS, 0);
}

TEST(LayoutTest, SingleSeriesBecomesTheRotatedYAxisTitle) {
  Chart c(std::string(kBase) + "&chartType=bar&chartW=300&chartH=200&chartSeries1=on&yAxisLabels=on",
          "T\nRef\tVisitors\n\nx\t1\n");
  c.Prepare();
  GetTitleBoxDim(&c.data, &c.set);
  GetLabelBoxDim(&c.data, &c.set);
  // With one graphed series and yAxisLabels on, the series name moves to the axis and no legend is
  // needed.
  EXPECT_EQ(c.set.legendShown, 0);
  EXPECT_STREQ(c.set.yTitle, "Visitors");
  EXPECT_GT(c.set.yTitleHeight, c.set.yTitleWidth);  // rotated: taller than wide
  // A rotated line of text is as wide as its font is high, and the fonts in kBase have size 8.
  EXPECT_EQ(c.set.yTitleWidth, 8);
}

TEST(LayoutTest, SideTitleTakesItsWidthFromThePlot) {
  Chart c(std::string(kBase) + "&chartType=bar&chartW=300&chartH=200&chartSeries1=on&titleBoxPos=sideLeft"
          "&yAxisLabels=on",
          "T\nR\tA\n\nx\t1\n");
  c.Prepare();
  GetTitleBoxDim(&c.data, &c.set);
  GetLabelBoxDim(&c.data, &c.set);
  GetSizeRequirements(&c.data, &c.set);
  const int title_w = c.set.titleBox.x2 - c.set.titleBox.x1;
  PlaceChartBoxes(&c.set);
  EXPECT_EQ(c.set.plotBox.x1, title_w + 6);
  // Title, a gap of 6 and plot add up to the 300 pixels asked for. The only series has no legend,
  // so nothing else takes width.
  EXPECT_EQ(c.set.plotBox.x2 - c.set.plotBox.x1, 300 - title_w - 6);
  EXPECT_EQ(c.set.width, 300);
}

TEST(LayoutTest, OversizedChartEndsWithNotEnoughMemory) {
  charttest::ChildResult r = charttest::RunInChild([] {
    Chart c(std::string(kBase) + "&chartType=bar&chartW=4096&chartH=4096&chartSeries1=on", Rows(2, 2));
    c.Prepare();
    // Set after Prepare, because GetChartSettings would otherwise write the form's size over it.
    // At one byte a pixel, 5000 × 5000 makes the 25000000 bytes in the message.
    c.set.width = 5000;  // as if the layout had grown it
    c.set.height = 5000;
    InitChartGraph(&c.set);
  });
  // The exit status is -1, of which the parent sees the low eight bits.
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.output, charttest::StandAlonePage("Not enough memory to draw this chart.\n25000000 bytes needed.\n"));
}

// The step is never below the need in these cases, but an exact fit isn't always kept: 12 stays
// 12, while 5 goes to 10 and 250 to 500.
TEST(ScaleTest, StepRule) {
  struct Case {
    long needed, step;
  } cases[] = {{37, 50}, {20, 25}, {12, 12}, {13, 25}, {3, 5}, {5, 10}, {1, 2}, {100, 125}, {250, 500}};
  for (const Case& c : cases) EXPECT_EQ(ScaleStep(c.needed), c.step) << c.needed;
}

// Runs GetScale over a vertical y axis of `length` pixels with a legend font of `size`.
ChartSet Scale(double min, double max, int length, int size = 8) {
  InitGraph();
  ChartData data{};
  // The scale comes from these two values alone, as data has no series or cells.
  data.minValue = min;
  data.maxValue = max;
  ChartSet set{};
  set.label.font = 0;
  set.label.size = size;
  SetRectangle(&set.yAxisBox, 0, 0, 10, length);
  GetScale(&data, &set);
  return set;
}

TEST(ScaleTest, Examples) {
  // 0 to 37 on 200 pixels, legend font size 12: room 24, 8 divisions, step 10, top 40.
  ChartSet s = Scale(0, 37, 200, 12);
  // 37 over 8 divisions needs at least 5 each, which the step rule lifts to 10. Four such
  // divisions reach 40.
  EXPECT_EQ(s.yDivisions, 4);
  EXPECT_EQ(s.yDivValue, 10);
  // One font size is kept free of the length: 200 - 12 leaves 188, or 47 pixels a division.
  EXPECT_EQ(s.yDivLength, (200 - 12) / 4);
  EXPECT_EQ(s.divBelowZero, 0);
  // -15 to 30, step 10: 2 divisions below zero and 3 above.
  s = Scale(-15, 30, 100, 8);
  // 100 / 16 leaves room for 6 divisions. The span of 45 needs 7.5 in each, which is rounded up to
  // 10.
  EXPECT_EQ(s.yDivValue, 10);
  EXPECT_EQ(s.yDivisions, 5);
  EXPECT_EQ(s.divBelowZero, 2);
  // Room for 10 divisions (160 / 16): 0 to 3 gives step 1, 4 divisions.
  s = Scale(0, 3, 160, 8);
  EXPECT_EQ(s.yDivValue, 1);
  // The top division ends at 4, one step above the largest value.
  EXPECT_EQ(s.yDivisions, 4);
  // 0 to 4.2: step 2 and 3 divisions become step 1 and 6, trimmed to 5.
  s = Scale(0, 4.2, 160, 8);
  EXPECT_EQ(s.yDivValue, 1);
  EXPECT_EQ(s.yDivisions, 5);
  // All below zero.
  s = Scale(-40, -10, 160, 8);
  // The scale still reaches zero when no value does, so the zero line is the top of the axis.
  EXPECT_EQ(s.divBelowZero, s.yDivisions);
}

TEST(ScaleTest, AllZeroValuesAreNotEnoughData) {
  // Minimum and maximum are both 0, which leaves no span to divide. The call ends the process,
  // hence the child.
  charttest::ChildResult r = charttest::RunInChild([] { Scale(0, 0, 160); });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.output, charttest::StandAlonePage("Not enough data to generate chart\n"));
}

TEST(ScaleTest, ReversedReferenceDirectionStartsAtTheFarEnd) {
  for (const char* reverse : {"", "&reverseRefDir=on"}) {
    Chart c(std::string(kBase) + "&chartType=bar&chartW=300&chartH=200&chartSeries1=on" + reverse, Rows(4, 2));
    c.Prepare();
    GetTitleBoxDim(&c.data, &c.set);
    GetLabelBoxDim(&c.data, &c.set);
    GetSizeRequirements(&c.data, &c.set);
    PlaceChartBoxes(&c.set);
    GetAxisBoxesDim(&c.data, &c.set);
    GetScale(&c.data, &c.set);
    GetRefScale(&c.data, &c.set);
    // Trimming follows both scales and comes before the points, so the points can be compared with
    // the trimmed boxes below.
    TrimAxisBoxes(&c.set);
    GetDataPoints(&c.data, &c.set);
    // Four rows give six points: the rows are p[1] to p[4], with a closing point at each end.
    // Column 0 is the reference, so the first series is 1.
    const GPoint* p = c.data.series[1].points;
    if (*reverse == '\0') {
      EXPECT_LT(p[1].x, p[4].x);
    } else {
      EXPECT_GT(p[1].x, p[4].x);
      // Four rows make four divisions, and the first row now stands in the last of them.
      EXPECT_GT(p[1].x, c.set.xAxisBox.x1 + 3 * c.set.xDivLength);
    }
    // Closing points on the zero line.
    EXPECT_EQ(p[0].x, p[1].x);
    // The values run from 1 to 4, so nothing lies below zero and the zero line is the lower edge
    // of the box.
    EXPECT_EQ(p[0].y, c.set.yAxisBox.y2);
    EXPECT_EQ(p[5].y, c.set.yAxisBox.y2 + 1);
    // Larger values stand higher.
    EXPECT_LT(p[4].y, p[1].y);
  }
}

TEST(SeriesTest, BarHalfWidthAndShellSort) {
  // Two graphed series over divisions of 60 pixels: k = 3, half width ((60 - 6) / 3) / 2 = 9.
  InitGraph();
  ChartData data{};
  ChartSeries series[3] = {};
  data.series = series;
  data.seriesCount = 3;
  data.refSeries = 0;
  // One row for each series, between its two closing points. The rows stand at x 100 and 200, far
  // enough apart for the bars not to touch.
  GPoint points[2][3] = {{{0, 50}, {100, 50}, {100, 101}}, {{0, 50}, {200, 50}, {200, 101}}};
  for (int i = 1; i < 3; ++i) {
    series[i].flags = SERIES_GRAPHED | SERIES_NUMERIC;
    series[i].points = points[i - 1];
    series[i].color = 9 + i;
  }
  ChartSet set{};
  set.graphedSeries = 2;
  set.graphedRows = 1;
  set.xDivLength = 60;
  set.yDivLength = 10;
  SetRectangle(&set.xAxisBox, 0, 100, 300, 110);
  GRect bounds;
  SetRectangle(&bounds, 0, 0, 300, 120);
  // The pen, fill and pixel calls name no image: they work on the one made here.
  GImage* image = NewImage(&bounds, 256);
  SetPenColor(0);
  FillImage();
  ChartBar(&data, &set);
  // The first bar spans x 91..108 (outline in 255), filled inside.
  EXPECT_EQ(GetPixel(91, 70), 255);
  EXPECT_EQ(GetPixel(108, 70), 255);
  EXPECT_EQ(GetPixel(100, 70), 10);
  EXPECT_EQ(GetPixel(90, 70), 0);
  EXPECT_EQ(GetPixel(109, 70), 0);
  KillImage(image);

  // The sort rearranges these pointers and leaves the series where they are, so column numbers
  // stay valid as indexes.
  ChartSeries* order[3] = {&series[0], &series[1], &series[2]};
  data.order = order;
  series[0].maxValue = 0;
  series[1].maxValue = 5;
  series[2].maxValue = 5;
  SeriesShellSort(&data, 1);
  // Equal keys are swapped: the later column comes first.
  EXPECT_EQ(order[0], &series[2]);
  EXPECT_EQ(order[1], &series[1]);
  EXPECT_EQ(order[2], &series[0]);
  // Mode 2 sorts the other way, so the series with maximum 0 comes first. Only that place is
  // checked, as the other two are tied.
  SeriesShellSort(&data, 2);
  EXPECT_EQ(order[0], &series[0]);
}

TEST(SeriesTest, SymbolsAndScatterCross) {
  InitGraph();
  GRect bounds;
  SetRectangle(&bounds, 0, 0, 40, 40);
  GImage* image = NewImage(&bounds, 256);
  SetPenColor(0);
  FillImage();
  // The symbols stand 20 pixels apart so that none reaches another. Each outline is in 255, and
  // the last argument gives the fill.
  ChartDrawSymbol(GPoint{10, 10}, 0, 9);   // apex on the point, base above
  EXPECT_EQ(GetPixel(10, 10), 255);
  EXPECT_EQ(GetPixel(10, 5), 9);
  EXPECT_EQ(GetPixel(10, 13), 0);
  ChartDrawSymbol(GPoint{30, 10}, 1, 9);   // apex on the point, base below
  EXPECT_EQ(GetPixel(30, 14), 9);
  EXPECT_EQ(GetPixel(30, 7), 0);
  ChartDrawSymbol(GPoint{10, 30}, 4, 9);   // cross, no fill
  // The arms reach 3 pixels from the centre at (10, 30), and the given colour 9 doesn't show at
  // the points checked.
  EXPECT_EQ(GetPixel(7, 27), 255);
  EXPECT_EQ(GetPixel(13, 27), 255);
  EXPECT_EQ(GetPixel(10, 30), 255);
  ChartDrawSymbol(GPoint{30, 30}, 3, 9);   // square
  EXPECT_EQ(GetPixel(27, 27), 255);
  EXPECT_EQ(GetPixel(30, 30), 9);
  KillImage(image);
}

// One graphed series (column 1) with the given points, on a fresh 60 × 60 image.
struct OneSeries {
  // The records point into this object's own series array and vector, so it must not be copied or
  // moved once built.
  explicit OneSeries(std::vector<GPoint> data_points) : points(std::move(data_points)) {
    InitGraph();
    series[1].flags = SERIES_GRAPHED | SERIES_NUMERIC;
    series[1].color = 9;
    series[1].points = points.data();
    data.series = series;
    data.seriesCount = 2;
    data.refSeries = 0;
    set.graphedSeries = 1;
    // The first and last points only close the shape, so four points make two rows. The list needs
    // at least three points to hold one.
    set.graphedRows = static_cast<int>(points.size()) - 2;
    GRect bounds;
    SetRectangle(&bounds, 0, 0, 60, 60);
    image = NewImage(&bounds, 256);
    SetPenColor(0);
    FillImage();
  }
  ~OneSeries() { KillImage(image); }
  std::vector<GPoint> points;
  ChartSeries series[2] = {};
  ChartData data{};
  ChartSet set{};
  GImage* image;
};

TEST(SeriesTest, LineWidthMovesThePenUpAndLeft) {
  for (int width : {1, 4}) {
    // Both rows have y 20, so the line between them is level and its thickness can be read down a
    // single column.
    OneSeries s({{10, 50}, {10, 20}, {40, 20}, {40, 50}});
    s.set.lineWidth = width;
    // Squares reaching 3 pixels from x 10 and x 40 end at 13 and start at 37, well away from
    // column 25.
    s.set.dataSymbol = 3;
    ChartLine(&s.data, &s.set);
    // Halfway between the points, clear of the symbols.
    if (width == 1) {
      EXPECT_EQ(GetPixel(25, 20), 9);
      EXPECT_EQ(GetPixel(25, 19), 0);
      EXPECT_EQ(GetPixel(25, 21), 0);
    } else {
      // The pen moves up by half its width: 20 - 4 / 2 = 18, and four rows from there end at 21.
      // For width 1 the half is 0, so the line stays on row 20.
      for (int y = 18; y <= 21; ++y) EXPECT_EQ(GetPixel(25, y), 9) << y;
      EXPECT_EQ(GetPixel(25, 17), 0);
      EXPECT_EQ(GetPixel(25, 22), 0);
    }
  }
}

TEST(SeriesTest, ScatterShowsTheCrossAsTheLastTriangle) {
  OneSeries s({{30, 50}, {30, 30}, {30, 50}});
  s.set.dataSymbol = 4;
  // ChartDrawSymbol gives a cross for symbol 4, but ChartScatter must not pass it through
  // unchanged.
  ChartScatter(&s.data, &s.set);
  EXPECT_EQ(GetPixel(30, 25), 9);   // inside a triangle whose base lies above the point
  EXPECT_EQ(GetPixel(27, 27), 0);   // where the cross would have drawn
  EXPECT_EQ(GetPixel(30, 30), 255);
}

TEST(PieTest, SizesScaleOnlyWithScaleMultiple) {
  for (const char* mult : {"", "&chartScaleMult=on"}) {
    Chart c(std::string(kBase) + "&chartType=pie&chartSeries1=on&chartSeries2=on&chartSeries3=on" + mult,
            "T\nR\tA\tB\tC\n\nx\t60\t30\t-5\ny\t40\t20\t0\n");
    c.Prepare();
    GetPieParams(&c.data, &c.set);
    EXPECT_DOUBLE_EQ(c.data.series[1].pieSize, 1.0);
    // A totals 100 and B 50. With chartScaleMult on, B's size is 50 / 100 of the largest pie;
    // without it both pies are full size, and the sum is 2.
    EXPECT_DOUBLE_EQ(c.data.series[2].pieSize, *mult ? 0.5 : 1.0);
    EXPECT_DOUBLE_EQ(c.set.pieSizeSum, *mult ? 1.5 : 2.0);
    EXPECT_DOUBLE_EQ(c.set.pieSizeMax, 1.0);
    // Column C has no positive total: no pie.
    EXPECT_FALSE(c.data.series[3].flags & SERIES_GRAPHED);
    EXPECT_EQ(c.set.graphedSeries, 2);
    // The negative cell is set to 0, not merely left out of the total.
    EXPECT_DOUBLE_EQ(c.data.series[3].cells[0].value, 0);
  }
}

TEST(PieTest, PieWithoutPositiveSeriesIsNotEnoughData) {
  charttest::ChildResult r = charttest::RunInChild([] {
    // The values 0 and -3 leave no positive total, so the only series drops out and no pie
    // remains.
    Chart c(std::string(kBase) + "&chartType=pie&chartSeries1=on", "T\n\nx\t0\ny\t-3\n");
    c.Prepare();
    GetPieParams(&c.data, &c.set);
  });
  EXPECT_EQ(r.output, charttest::StandAlonePage("Not enough data to generate chart\n"));
}

// Draws the whole chart of form over text and answers the decoded GIF (compared with the
// raster); the PNG copy goes to the artefact folder under name.
charttest::DecodedGif DrawAndDecode(const std::string& form, const std::string& text, const std::string& name,
                                    ChartSet* out_set = nullptr) {
  Chart c(form, text);
  DrawChart(c.settings, &c.data, &c.set);
  const std::string gif_path = charttest::ArtifactFolder() + "/" + name + ".gif";
  std::string bytes = charttest::WriteGif(c.set.image, 0, gif_path);
  EXPECT_EQ(GetGraphError(), GRAPH_OK);
  charttest::DecodedGif gif = charttest::DecodeGifBytes(bytes);
  // The comparison answers a description of the difference, and an empty text means that the two
  // are equal.
  EXPECT_EQ(charttest::CompareWithImage(gif, c.set.image), "") << name;
  // Pillow decodes the same file to the same colours.
  std::vector<std::string> rows;
  std::string size;
  EXPECT_TRUE(charttest::PillowPixels(gif_path, &rows, &size)) << name;
  EXPECT_EQ(size, std::to_string(c.set.image->width) + " " + std::to_string(c.set.image->height)) << name;
  // The bound on rows.size() keeps the loop within the list when Pillow gave fewer rows; the two
  // checks above have then reported the failure.
  for (int y = 0; y < c.set.image->height && y < static_cast<int>(rows.size()); ++y) {
    std::string want;
    for (int x = 0; x < c.set.image->width; ++x) {
      // Pillow's rows hold colours and not indices, so each raster index is looked up in the
      // palette and written as six hex digits.
      const uint8_t* rgb = aRGB[c.set.image->pixels[y * c.set.image->width + x]];
      char hex[8];
      snprintf(hex, sizeof hex, "%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
      want += hex;
    }
    if (rows[y] != want) {
      ADD_FAILURE() << name << ": Pillow differs in row " << y;
      // One differing row is enough; stopping here keeps a wrong chart from filling the log.
      break;
    }
  }
  EXPECT_TRUE(gif.hasGraphicControl);
  EXPECT_EQ(gif.transparentIndex, 0);
  charttest::SavePng(gif_path, charttest::ArtifactFolder() + "/" + name + ".png");
  if (out_set != nullptr) *out_set = c.set;
  // The chart's records are freed on return, so the copy drops its pointers to the raster and the
  // points. Callers use its boxes and sizes.
  if (out_set != nullptr) out_set->image = nullptr, out_set->dataPoints = nullptr;
  return gif;
}

// The RGB of the decoded pixel at (x, y).
std::string Rgb(const charttest::DecodedGif& gif, int x, int y) {
  // Each palette entry takes three bytes, so index 9 starts at byte 27. The position isn't checked
  // and must lie inside the image.
  const uint8_t* c = &gif.colors[gif.pixels[y * gif.width + x] * 3];
  char text[8];
  snprintf(text, sizeof text, "%02x%02x%02x", c[0], c[1], c[2]);
  return text;
}

// Uses the same six digits as Rgb, so a decoded pixel can be compared directly with the palette
// used for drawing.
std::string PaletteRgb(int index) {
  char text[8];
  snprintf(text, sizeof text, "%02x%02x%02x", aRGB[index][0], aRGB[index][1], aRGB[index][2]);
  return text;
}

// Centre and radius of a chart's single pie, worked out from the plot box as the drawing does.
void PieGeometry(const ChartSet& set, bool exploded, int* cx, int* cy, int* r) {
  const int plot_w = set.plotBox.x2 - set.plotBox.x1, plot_h = set.plotBox.y2 - set.plotBox.y1;
  // The diameter follows the shorter side. A plot 100 wide and 200 high gives 0.5, so 200 × 0.5 =
  // 100 before the gaps; a wide plot keeps its full height.
  const double fit = plot_h > plot_w ? static_cast<double>(plot_w) / plot_h : 1.0;
  int d = static_cast<int>(plot_h * fit) - 2 * set.pieGap;
  // A fifth of the diameter is given up as room for slices that move out: 100 becomes 80.
  if (exploded) d -= d / 5;
  const int x = set.plotBox.x1 + (plot_w - d) / 2, y = set.plotBox.y1 + (plot_h - d) / 2;
  *r = d / 2;
  *cx = x + *r;
  *cy = y + *r;
}

TEST(WholeChartTest, PieSlicesSweepsAndColours) {
  // Four slices of 25 %: sweeps 90, 90, 90, 89; colours 9, 25, 41, 57.
  ChartSet set{};
  charttest::DecodedGif gif = DrawAndDecode(
      std::string(kBase) + "&chartType=pie&chartW=200&chartH=200&chartSeries1=on&labelBoxPos=sideRight",
      "Quarters\n\nq1\t25\nq2\t25\nq3\t25\nq4\t25\n", "pie_quarters", &set);
  ASSERT_TRUE(gif.ok);
  int cx, cy, r;
  PieGeometry(set, false, &cx, &cy, &r);
  // Half the radius along both axes lands about 0.7 r from the centre, inside the rim and in the
  // middle of a quarter.
  const int q = r / 2;
  auto colour = [](int index) {
    char text[8];
    snprintf(text, sizeof text, "%02x%02x%02x", aRGB[index][0], aRGB[index][1], aRGB[index][2]);
    return std::string(text);
  };
  EXPECT_EQ(Rgb(gif, cx + q, cy - q), colour(9));    // 0°..90°: upper right
  EXPECT_EQ(Rgb(gif, cx - q, cy - q), colour(25));   // upper left
  EXPECT_EQ(Rgb(gif, cx - q, cy + q), colour(41));   // lower left
  EXPECT_EQ(Rgb(gif, cx + q, cy + q), colour(57));   // lower right
}

TEST(WholeChartTest, DottedGridLinesAndTheZeroLine) {
  ChartSet set{};
  charttest::DecodedGif gif = DrawAndDecode(
      std::string(kBase) + "&chartType=line&chartW=300&chartH=240&chartSeries1=on&yAxisGridLines=on",
      "Grid\n\na\t-15\nb\t27\nc\t5\n", "line_grid", &set);
  ASSERT_TRUE(gif.ok);
  EXPECT_EQ(set.yDivValue, 10);
  EXPECT_EQ(set.divBelowZero, 2);
  const std::string black = PaletteRgb(255), white = PaletteRgb(0);
  const int left = set.yAxisBox.x2;
  const int first_point = set.xAxisBox.x1 + static_cast<int>(set.xDivValue);
  // The values -15 to 27 with step 10 give a scale from -20 to 30, so zero lies two divisions
  // above the lower edge and the top line is at 30.
  const int zero_y = set.yAxisBox.y2 - 2 * set.yDivLength, top_y = set.yAxisBox.y1;
  int checked = 0;
  // Stops 4 pixels short of the first point, so its symbol and the series line don't disturb the
  // dots. The pattern is counted from the axis edge.
  for (int x = left + 1; x < first_point - 4; ++x) {
    EXPECT_EQ(Rgb(gif, x, zero_y), (x - left) % 2 == 0 ? black : white) << x;  // every 2 pixels at 0
    EXPECT_EQ(Rgb(gif, x, top_y), (x - left) % 5 == 0 ? black : white) << x;   // every 5 elsewhere
    ++checked;
  }
  // Guards against an empty range, in which the loop would check nothing and the test would still
  // pass.
  EXPECT_GT(checked, 10);
}

TEST(WholeChartTest, EveryChartTypeDecodesEqual) {
  // The negative cell and the four-week gap in the dates put every chart type through uneven
  // input.
  const std::string text =
      "Daily Totals\nDate\tVisitors\tVisits\tPages\n\nMon Jan  5 1998\t12\t15\t40\nTue Jan  6 1998\t17\t20\t-8\n"
      "Wed Jan  7 1998\t9\t12\t30\nThu Feb  5 1998\t21\t24\t60\n";
  const char* types[] = {"bar", "line", "scatter", "area", "stacked_bar", "stacked_area", "pie"};
  for (const char* type : types) {
    for (const char* orientation : {"", "&chartOrientation=horizontal"}) {
      std::string form = std::string(kBase) + "&chartType=" + type + orientation +
                         "&chartW=320&chartH=240&chartSeries1=on&chartSeries2=on&chartSeries3=on&dataSymbol=2"
                         "&titleBox=on&titleBoxShadow=on&labelBox=on&labelBoxShadow=on&xAxisLabels=on&yAxisLabels=on"
                         "&xAxisGridLines=on&yAxisGridLines=on&dataPos=inside&pieExplodeMin=on&lineSize=3"
                         "&titleFontStyle=italic&labelFontStyle=bold";
      // Each of the 14 combinations gets a name of its own, so no picture overwrites another.
      std::string name = std::string("chart_") + type + (*orientation ? "_horizontal" : "");
      charttest::DecodedGif gif = DrawAndDecode(form, text, name);
      EXPECT_TRUE(gif.ok) << name;
      // The layout may widen a chart beyond the 320 pixels asked for, so only the lower bound is
      // fixed.
      EXPECT_GE(gif.width, 320) << name;
    }
  }
}


TEST(WholeChartTest, SeventeenSlicesReuseTheFirstColour) {
  std::string text = "Many\n\n";
  for (int i = 0; i < 17; ++i) text += "s" + std::to_string(i) + "\t" + std::to_string(10 + i) + "\n";
  ChartSet set{};
  charttest::DecodedGif gif = DrawAndDecode(
      std::string(kBase) + "&chartType=pie&chartW=100&chartH=100&chartSeries1=on&labelBoxPos=sideRight", text,
      "pie_seventeen", &set);
  ASSERT_TRUE(gif.ok);
  // The legend's colour squares, one per row: 9, 25, 41 ... and 9 again at the seventeenth.
  const int row = set.legendRowHeight;
  auto square = [&](int i) {
    // Samples the middle of a square. Legend rows are two row heights apart, so square i starts 2
    // * row * i below the first.
    return Rgb(gif, set.labelBox.x1 + set.label.value1 + row / 2, set.labelBox.y1 + set.label.value2 + 2 * row * i + row / 2);
  };
  EXPECT_EQ(square(0), PaletteRgb(9));
  EXPECT_EQ(square(1), PaletteRgb(25));
  EXPECT_EQ(square(15), PaletteRgb(249));
  // Colours go up by 16 from 9, and the sixteenth is 249. The next would be 265, past the
  // palette's last index 255, so the series starts again.
  EXPECT_EQ(square(16), PaletteRgb(9));
}

TEST(WholeChartTest, ExplodeModeSixExplodesEveryLargestAndSmallestSlice) {
  // 40, 5, 40, 15: both largest slices and the smallest move out, the 15 stays.
  ChartSet set{};
  charttest::DecodedGif gif = DrawAndDecode(
      std::string(kBase) + "&chartType=pie&chartW=240&chartH=240&chartSeries1=on&labelBoxPos=sideRight"
                           "&pieExplodeMin=on&pieExplodeMax=on",
      "Explode\n\na\t40\nb\t5\nc\t40\nd\t15\n", "pie_explode", &set);
  ASSERT_TRUE(gif.ok);
  int cx, cy, r;
  PieGeometry(set, true, &cx, &cy, &r);
  // Just beyond the unexploded rim, along each slice's middle angle.
  auto beyond = [&](int angle) { return Rgb(gif, cx + CosX(angle, r + r / 10), cy - SinY(angle, r + r / 10)); };
  EXPECT_EQ(beyond(72), PaletteRgb(9));     // a: 0..144
  EXPECT_EQ(beyond(153), PaletteRgb(25));   // b: 144..162
  EXPECT_EQ(beyond(234), PaletteRgb(41));   // c: 162..306
  // The values add up to 100, so each unit takes 3.6 degrees. The last slice ends at 359, and its
  // middle, (306 + 359) / 2, is cut to 332.
  EXPECT_EQ(beyond(332), PaletteRgb(0));    // d: 306..359, not exploded
}

}  // namespace
