// Tests of the raster layer and the shapes: palette, colour table, lines, rectangles, ovals,
// arcs, polygons, the seed fill, paths and the trigonometry tables.
#include "logvane/chart/graph.h"

#include <gtest/gtest.h>
#include <math.h>

#include <set>
#include <string>
#include <vector>

#include "logvane/common/test_support.h"

namespace {

// Drives the raster layer through its C interface and checks the pixels, mostly against
// coordinates worked out by hand. The fixture holds the image a test draws in: Make creates it,
// which also makes it current, so the drawing calls reach it without being passed it. Painted
// turns the pixels into a set of coordinates, so tests compare what was covered, not the order of
// painting. TearDown clears the error code because drawing does nothing while one is set.
class GraphTest : public ::testing::Test {
 protected:
  void SetUp() override { InitGraph(); }
  void TearDown() override {
    KillImage(image_);
    ClearGraphError();
  }
  // A w × h image filled with colour 0, pen colour 255.
  GImage* Make(int w, int h, int max_colors = 256) {
    GRect r;
    SetRectangle(&r, 0, 0, w, h);
    image_ = NewImage(&r, max_colors);
    // Colour 0 is registered before 255 and so takes position 0 in the colour table. The fill
    // paints in the pen colour, hence the change of pen around it.
    SetPenColor(0);
    FillImage();
    SetPenColor(255);
    return image_;
  }
  std::set<std::pair<int, int>> Painted(int color = 255) const {
    std::set<std::pair<int, int>> out;
    for (int y = 0; y < image_->height; ++y) {
      for (int x = 0; x < image_->width; ++x) {
        if (image_->pixels[y * image_->width + x] == color) out.insert({x, y});
      }
    }
    return out;
  }
  GImage* image_ = nullptr;
};

TEST_F(GraphTest, PaletteEntries) {
  // The entries up to 215 tested here fit a cube with steps of 0x33, blue changing fastest: index
  // 9 = 0 * 36 + 1 * 6 + 3 gives FF, CC, 66. From 216 to 246 they are greys falling by 8: index
  // 230 is 247 - 14 * 8 = 135.
  struct Case {
    int index;
    int r, g, b;
  } cases[] = {{0, 0xFF, 0xFF, 0xFF},   {9, 0xFF, 0xCC, 0x66},  {215, 0, 0, 0},
               {216, 247, 247, 247},   {217, 239, 239, 239},   {230, 135, 135, 135},
               {240, 55, 55, 55},      {245, 15, 15, 15},      {246, 7, 7, 7},
               {247, 255, 255, 255},   {248, 33, 82, 138},     {249, 132, 0, 90},
               {250, 140, 90, 41},     {251, 0, 0, 0},         {255, 0, 0, 0},
               {36, 0xCC, 0xFF, 0xFF}, {1, 0xFF, 0xFF, 0xCC}};
  for (const Case& c : cases) {
    EXPECT_EQ(aRGB[c.index][0], c.r) << c.index;
    EXPECT_EQ(aRGB[c.index][1], c.g) << c.index;
    EXPECT_EQ(aRGB[c.index][2], c.b) << c.index;
  }
}

TEST_F(GraphTest, ColourTableKeepsFirstUseOrderAndLimit) {
  GRect r;
  SetRectangle(&r, 0, 0, 4, 4);
  // Make would register 0 and 255 and use up the limit of 2 before the test begins.
  image_ = NewImage(&r, 2);
  SetPenColor(5);
  SetPenColor(7);
  SetPenColor(5);
  EXPECT_EQ(image_->colors->count, 2);
  EXPECT_EQ(image_->colors->used[0], 5);
  EXPECT_EQ(image_->colors->used[1], 7);
  EXPECT_EQ(image_->colors->position[7], 1);
  EXPECT_EQ(image_->colors->position[9], -1);
  // The third new colour draws in a colour the table holds: 0 is not registered, so the
  // first one in use.
  SetPenColor(9);
  EXPECT_EQ(GetPenColor(), 5);
  EXPECT_EQ(image_->colors->count, 2);
  KillImage(image_);
  // With colour 0 registered, a full table draws in colour 0.
  image_ = NewImage(&r, 2);
  SetPenColor(0);
  SetPenColor(7);
  SetPenColor(9);
  EXPECT_EQ(GetPenColor(), 0);
}

TEST_F(GraphTest, NothingIsDrawnBeforeAColourIsRegistered) {
  GRect r;
  SetRectangle(&r, 0, 0, 3, 3);
  image_ = NewImage(&r, 256);
  MovePenTo(1, 1);
  DrawPen();
  for (int i = 0; i < 9; ++i) EXPECT_EQ(image_->pixels[i], 0);
  EXPECT_EQ(image_->colors->count, 0);
}

TEST_F(GraphTest, DrawLineToPaintsBresenhamAndEndsOnTheTarget) {
  Make(6, 4);
  MovePenTo(0, 0);
  DrawLineTo(3, 1);
  // Three steps for dx = 3, with y moving to 1 at x = 2, where 2/3 is nearer to 1 than to 0. The
  // target (3, 1) stays blank although the pen ends there, so a following line can begin on it.
  EXPECT_EQ(Painted(), (std::set<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 1}}));
  GPoint pen;
  GetPenPos(&pen);
  EXPECT_EQ(pen.x, 3);
  EXPECT_EQ(pen.y, 1);
}

TEST_F(GraphTest, LineToThePensOwnPositionPaintsOnePen) {
  Make(4, 4);
  MovePenTo(2, 2);
  DrawLineTo(2, 2);
  // Leaving out the target would make a line of length zero paint nothing; one pen is expected
  // instead.
  EXPECT_EQ(Painted(), (std::set<std::pair<int, int>>{{2, 2}}));
}

TEST_F(GraphTest, FillRectangleNormalisesCorners) {
  Make(8, 8);
  GRect r;
  SetRectangle(&r, 5, 5, 2, 3);
  FillRectangle(&r);
  std::set<std::pair<int, int>> want;
  for (int y = 3; y <= 4; ++y) {
    for (int x = 2; x <= 4; ++x) want.insert({x, y});
  }
  EXPECT_EQ(Painted(), want);
  GPoint pen;
  GetPenPos(&pen);
  EXPECT_EQ(pen.x, 2);
  EXPECT_EQ(pen.y, 5);
}

TEST_F(GraphTest, DrawRectangleOutlinesAndReturnsThePen) {
  Make(8, 8);
  GRect r;
  SetRectangle(&r, 1, 1, 5, 4);
  DrawRectangle(&r);
  // The exclusive edges x2 = 5 and y2 = 4 put the far sides at column 4 and row 3. (2, 2) and (3,
  // 2) are missing from the set, so the inside must stay blank.
  std::set<std::pair<int, int>> want;
  for (int x = 1; x <= 4; ++x) {
    want.insert({x, 1});
    want.insert({x, 3});
  }
  want.insert({1, 2});
  want.insert({4, 2});
  EXPECT_EQ(Painted(), want);
  GPoint pen;
  GetPenPos(&pen);
  EXPECT_EQ(pen.x, 1);
  EXPECT_EQ(pen.y, 1);
}

TEST_F(GraphTest, PenOfSizeZeroPaintsNothingAndClipping) {
  Make(4, 4);
  SetPenSize(0, 3);
  MovePenTo(1, 1);
  DrawLineTo(3, 3);
  EXPECT_TRUE(Painted().empty());
  SetPenSize(3, 3);
  // The pen hangs right and down from its position: 3 by 3 at (-1, 2) covers x -1..1 and y 2..4,
  // of which the image holds x 0..1 and y 2..3.
  MovePenTo(-1, 2);
  DrawPen();  // clipped at the left and bottom edges
  EXPECT_EQ(Painted(), (std::set<std::pair<int, int>>{{0, 2}, {1, 2}, {0, 3}, {1, 3}}));
}

TEST_F(GraphTest, ErrorCodeStopsDrawingAndDBPrintImage) {
  Make(2, 2);
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  MovePenTo(1, 0);
  DrawPen();
  DBPrintImage(image_, out);
  DBPrintImage(nullptr, out);
  SetGraphError(GRAPH_WRITE_FAILED);
  MovePenTo(0, 1);
  DrawPen();
  DBPrintImage(image_, out);
  // open_memstream brings text and size up to date at a flush or close, so they are read after
  // this; the caller then frees the buffer.
  fclose(out);
  EXPECT_EQ(std::string(text, size),
            "  0255\n  0  0\nError in DBPrintImage: NULL image pointer...\nGraphic Error #-3\n");
  free(text);
  EXPECT_EQ(image_->pixels[2], 0);
}

TEST_F(GraphTest, NewImageRefusesNullAndHugeSizes) {
  EXPECT_EQ(NewImage(nullptr, 256), nullptr);
  EXPECT_EQ(GetGraphError(), GRAPH_BAD_ARGUMENT);
  ClearGraphError();
  GRect r;
  // The product, 10,000,000,000, is beyond GRAPH_MAX_PIXELS and also beyond a 32-bit int.
  SetRectangle(&r, 0, 0, 100000, 100000);
  EXPECT_EQ(NewImage(&r, 256), nullptr);
  EXPECT_EQ(GetGraphError(), GRAPH_NO_MEMORY);
}

// ---- trigonometry ----

TEST_F(GraphTest, TablesMatchPythonsMathWithTheKnownExceptions) {
  std::vector<std::string> input, output;
  for (int d = 0; d <= 90; ++d) input.push_back(std::to_string(d));
  ASSERT_TRUE(lvtest::RunPython(
      "import math, sys\n"
      "for line in open(sys.argv[1]):\n"
      "  d = int(line)\n"
      "  t = 0 if d == 90 else round(128 * math.tan(math.radians(d)))\n"
      "  print(round(128 * math.cos(math.radians(d))), t)\n",
      input, &output));
  ASSERT_EQ(output.size(), 91u);
  for (int d = 0; d <= 90; ++d) {
    int cos_value = 0, tan_value = 0;
    ASSERT_EQ(sscanf(output[d].c_str(), "%d %d", &cos_value, &tan_value), 2);
    // The exceptions lie one away from the rounded value: 128 * cos 5° is about 127.51 and rounds
    // to 128, yet the table holds 127.
    int want_cos = d == 5 ? 127 : d == 45 ? 90 : cos_value;
    int want_tan = (d == 53 || d == 67) ? tan_value - 1 : d == 54 ? tan_value + 1 : d == 79 ? 658 : tan_value;
    EXPECT_EQ(aCosTbl[d], want_cos) << d;
    EXPECT_EQ(aTanTbl[d], want_tan) << d;
    // Only the listed entries differ from the rounding.
    if (d != 5 && d != 45) {
      EXPECT_EQ(aCosTbl[d], cos_value) << d;
    }
  }
}

TEST_F(GraphTest, CosXAndSinY) {
  // Angles outside 0..359 wrap: 450 counts as 90. Results are rounded: for -30 and length 100 the
  // table's 111 gives 111 * 100 / 128 = 86.7, so 87. SinY is positive upward, so a caller
  // subtracts it from y.
  struct Case {
    int angle, length, cos, sin;
  } cases[] = {{60, 20, 10, 17}, {-30, 100, 87, -50}, {0, 100, 100, 0},   {90, 100, 0, 100},
               {180, 10, -10, 0}, {270, 10, 0, -10},  {450, 20, 0, 20},   {135, 128, -90, 90},
               {225, 128, -90, -90}, {315, 128, 90, -90}};
  for (const Case& c : cases) {
    EXPECT_EQ(CosX(c.angle, c.length), c.cos) << c.angle;
    EXPECT_EQ(SinY(c.angle, c.length), c.sin) << c.angle;
  }
}

TEST_F(GraphTest, VectorAngles) {
  // In these cases a direction between whole degrees comes out at the next degree up: (100, -176)
  // lies near 60.4 and gives 61, and its opposite gives 61 + 180 = 241.
  struct Case {
    int dx, dy, angle;
  } cases[] = {{0, -5, 90}, {0, 5, 270}, {5, 0, 0},    {-5, 0, 180}, {3, -3, 45},
               {-3, -3, 135}, {-3, 3, 225}, {3, 3, 315}, {100, -1, 1}, {1, -100, 90},
               {100, -176, 61}, {-100, 176, 241}};
  for (const Case& c : cases) EXPECT_EQ(GetVectorAngle(c.dx, c.dy), c.angle) << c.dx << "," << c.dy;
}

// ---- ovals, arcs, polygons, fill ----

TEST_F(GraphTest, FillOvalCoversTheCentreRow) {
  Make(9, 9);
  GRect r;
  SetRectangle(&r, 0, 0, 7, 7);
  FillOval(&r);
  for (int x = 0; x < 9; ++x) EXPECT_EQ(GetPixel(x, 3), x <= 6 ? 255 : 0) << x;
  // Symmetric about the centre column and row.
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 7; ++x) EXPECT_EQ(GetPixel(x, y), GetPixel(6 - x, 6 - y)) << x << "," << y;
  }
  EXPECT_EQ(GetPixel(0, 0), 0);
}

TEST_F(GraphTest, DrawOvalStaysInsideItsRectangle) {
  Make(20, 20);
  GRect r;
  SetRectangle(&r, 2, 3, 12, 9);  // even width and height: right and lower halves pulled in
  DrawOval(&r);
  auto painted = Painted();
  ASSERT_FALSE(painted.empty());
  for (auto [x, y] : painted) {
    EXPECT_GE(x, 2);
    EXPECT_LT(x, 12);
    EXPECT_GE(y, 3);
    EXPECT_LT(y, 9);
  }
  // The centre is (2 + 10 / 2, 3 + 6 / 2) = (7, 6). Five columns to the left reach 2, while five
  // to the right would reach 12, outside the rectangle.
  EXPECT_TRUE(painted.count({2, 6}));   // left end of the centre row
  EXPECT_TRUE(painted.count({11, 6}));  // right end, one closer
}

TEST_F(GraphTest, FrameArcThroughZeroDegrees) {
  Make(41, 41);
  GRect r;
  SetRectangle(&r, 0, 0, 41, 41);
  FrameArc(&r, 350, 20);
  // The arc's rightmost point (angle 0) and none of the left half.
  EXPECT_EQ(GetPixel(40, 20), 255);
  for (int y = 0; y < 41; ++y) {
    for (int x = 0; x < 15; ++x) EXPECT_EQ(GetPixel(x, y), 0) << x << "," << y;
  }
  // The radii: pixels between the centre and the arc near 10° above and below.
  EXPECT_EQ(GetPixel(30, 20 - 2), 255);
  // Ten columns out from the centre (20, 20), a radius at 10 degrees is 10 * tan 10° = 1.8 rows
  // away, rounded to 2.
  EXPECT_EQ(GetPixel(30, 20 + 2), 255);
}

TEST_F(GraphTest, FrameArcClosesASliceForTheSeedFill) {
  Make(61, 61);
  GRect r;
  SetRectangle(&r, 0, 0, 61, 61);
  SetPenColor(245);
  FrameArc(&r, 0, 90);
  SetPenColor(9);
  // From the centre (30, 30), both offsets are 14, so the seed is (44, 16), midway between the
  // radii. A gap in the arc or the radii would let the fill escape to the pixels checked below.
  Fill(30 + CosX(45, 20), 30 - SinY(45, 20), 245);
  // The upper-right quarter is filled and nothing leaked beyond it.
  EXPECT_EQ(GetPixel(40, 20), 9);
  EXPECT_EQ(GetPixel(20, 20), 0);
  EXPECT_EQ(GetPixel(40, 40), 0);
  EXPECT_EQ(GetPixel(59, 59), 0);
}

TEST_F(GraphTest, FillPolygonPaintsTheInsideAndOutline) {
  Make(12, 12);
  GPolygon* p = NewPolygon(3);
  p->points[0] = {1, 1};
  p->points[1] = {10, 1};
  p->points[2] = {1, 10};
  SetPenColor(9);
  FillPolygon(p, 0, 0);
  KillPolygon(p);
  // The long side lies on x + y = 11, so (3, 3) is inside and (9, 9) outside. The corner (1, 10)
  // shows that the outline is painted too.
  EXPECT_EQ(GetPixel(3, 3), 9);
  EXPECT_EQ(GetPixel(1, 10), 9);
  EXPECT_EQ(GetPixel(10, 10), 0);
  EXPECT_EQ(GetPixel(9, 9), 0);
}

TEST_F(GraphTest, SeedFillStopsAtBoundaryAndNeedsItInTheTable) {
  Make(10, 10);
  GRect r;
  SetRectangle(&r, 2, 2, 8, 8);
  SetPenColor(245);
  DrawRectangle(&r);
  SetPenColor(9);
  Fill(4, 4, 100);  // 100 is not in the table: nothing
  EXPECT_EQ(GetPixel(4, 4), 0);
  Fill(4, 4, 245);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) {
      bool inside = x > 2 && x < 7 && y > 2 && y < 7;
      bool edge = (x >= 2 && x <= 7 && (y == 2 || y == 7)) || (y >= 2 && y <= 7 && (x == 2 || x == 7));
      EXPECT_EQ(GetPixel(x, y), inside ? 9 : edge ? 245 : 0) << x << "," << y;
    }
  }
  Fill(-1, 4, 245);
  Fill(2, 2, 245);  // the seed is the boundary
  EXPECT_EQ(GetPixel(0, 0), 0);
}

TEST_F(GraphTest, SeedFillDropsSeedsBeyondItsStack) {
  // A comb of 700 one-pixel teeth: each tooth's run becomes a pending seed at once.
  Make(1402, 3);
  // Painting the odd columns of row 0 leaves 701 open ones, x = 0 to 1400, joined through rows 1
  // and 2. That is more separate runs than FILL_STACK_SIZE can hold.
  for (int x = 1; x < 1402; x += 2) {
    MovePenTo(x, 0);
    DrawPen();
  }
  SetPenColor(9);
  Fill(0, 2, 255);
  int filled_teeth = 0;
  for (int x = 0; x < 1402; x += 2) filled_teeth += GetPixel(x, 0) == 9;
  EXPECT_LT(filled_teeth, 701);
  EXPECT_GE(filled_teeth, FILL_STACK_SIZE - 1);
  EXPECT_EQ(GetPixel(700, 2), 9);
}

TEST_F(GraphTest, PathSteppingForDottedLines) {
  GPath path;
  InitPath(&path, 20, 0);
  SetPathOrigin(&path, 3, 7);
  std::vector<int> xs;
  for (int i = 0; i < 5; ++i) {
    GPoint p;
    // The call answers the current point and steps afterwards, so the first answer is the origin,
    // 3. A count of 0 reads the position without moving.
    GetPathNextPoint(&path, 5, &p);
    EXPECT_EQ(p.y, 7);
    xs.push_back(p.x);
  }
  EXPECT_EQ(xs, (std::vector<int>{3, 8, 13, 18, 23}));
  // A steep path steps y every time and x by the Bresenham rule; backward undoes forward.
  InitPath(&path, 3, 6);
  SetPathOrigin(&path, 0, 0);
  GPoint p;
  GetPathNextPoint(&path, 6, &p);
  GetPathNextPoint(&path, 0, &p);
  EXPECT_EQ(p.x, 3);
  EXPECT_EQ(p.y, 6);
  GetPathPrevPoint(&path, 6, &p);
  GetPathNextPoint(&path, 0, &p);
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 0);
  // A path of zero length answers its origin.
  InitPath(&path, 0, 0);
  SetPathOrigin(&path, 4, 4);
  GetPathNextPoint(&path, 3, &p);
  GetPathNextPoint(&path, 0, &p);
  EXPECT_EQ(p.x, 4);
  EXPECT_EQ(p.y, 4);
}

TEST_F(GraphTest, PathsWalkBackTheWayTheyCame) {
  const int vectors[][2] = {{7, 3}, {-5, 11}, {13, -13}, {-20, -1}, {1, 0}, {0, -9}, {17, 6}};
  for (const auto& v : vectors) {
    GPath path;
    InitPath(&path, v[0], v[1]);
    SetPathOrigin(&path, 100, 100);
    std::vector<std::pair<int, int>> forward;
    GPoint p;
    for (int i = 0; i < 40; ++i) {
      GetPathNextPoint(&path, 1, &p);
      forward.push_back({p.x, p.y});
    }
    // The line through the vector's end point.
    const int steps = std::max(abs(v[0]), abs(v[1]));
    // A path takes one step per unit of its longer side: (7, 3) arrives after 7 steps, so
    // forward[7] is (107, 103). The 40 steps run past the end point of all these vectors.
    EXPECT_EQ(forward[steps], std::make_pair(100 + v[0], 100 + v[1])) << v[0] << "," << v[1];
    GetPathNextPoint(&path, 0, &p);
    // After 40 steps the path stands one beyond forward[39], so a step back comes before each
    // comparison.
    for (int i = 39; i >= 0; --i) {
      GetPathPrevPoint(&path, 1, &p);
      GetPathNextPoint(&path, 0, &p);
      EXPECT_EQ(std::make_pair(p.x, p.y), forward[i]) << v[0] << "," << v[1] << " step " << i;
    }
  }
}

}  // namespace
