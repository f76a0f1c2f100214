// Tests of the bitmap fonts and the text drawing: metrics, sizes, scaling, measuring and
// drawing in the four directions and the styles.
#include "logvane/chart/text.h"

#include <gtest/gtest.h>
#include <string.h>

#include "logvane/chart/fonts.h"
#include "logvane/chart/graph.h"

namespace {

class TextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitGraph();
    SetFontStyle(0);
    SetFontOrientation(0);
  }
  void TearDown() override {
    KillImage(image_);
    SetFontStyle(0);
    SetFontOrientation(0);
  }
  void Make(int w, int h) {
    GRect r;
    SetRectangle(&r, 0, 0, w, h);
    image_ = NewImage(&r, 256);
    SetPenColor(0);
    FillImage();
    SetPenColor(255);
  }
  // Bounding box of painted pixels: x1, y1, x2, y2 inclusive; x1 > x2 when none.
  GRect Ink() const {
    GRect box{1 << 20, 1 << 20, -1, -1};
    for (int y = 0; y < image_->height; ++y) {
      for (int x = 0; x < image_->width; ++x) {
        if (image_->pixels[y * image_->width + x] != 255) continue;
        box.x1 = std::min(box.x1, x);
        box.y1 = std::min(box.y1, y);
        box.x2 = std::max(box.x2, x);
        box.y2 = std::max(box.y2, y);
      }
    }
    return box;
  }
  GImage* image_ = nullptr;
};

TEST_F(TextTest, BuiltInFontMetrics) {
  struct Case {
    const char* name;
    int first, last, ascent, descent, height;
  } cases[] = {{"Small8", 22, 198, 7, 1, 8}, {"Geneva12", 9, 217, 10, 2, 12}, {"Helvetica10", 32, 126, 9, 2, 11}};
  for (int i = 0; i < CHART_FONT_COUNT; ++i) {
    const FontRecord& f = kChartFonts[i];
    EXPECT_STREQ(f.name, cases[i].name);
    EXPECT_EQ(f.firstChar, cases[i].first);
    EXPECT_EQ(f.lastChar, cases[i].last);
    EXPECT_EQ(f.ascent, cases[i].ascent);
    EXPECT_EQ(f.descent, cases[i].descent);
    EXPECT_EQ(f.height, cases[i].height);
    EXPECT_EQ(f.locations[f.lastChar - f.firstChar + 1], f.strikeWidth) << f.name;
    EXPECT_EQ(GetFontByName(f.name), i);
    SetFont(i);
    FontInfo info;
    GetFontInfo(&info);
    EXPECT_EQ(info.size, cases[i].ascent + cases[i].descent);
    EXPECT_EQ(info.ascent, cases[i].ascent);
    EXPECT_EQ(info.leading, cases[i].height / 4);
    // Every printable ASCII glyph is there, with some ink for letters.
    for (int c = 33; c < 127; ++c) {
      FontChar ch;
      ASSERT_EQ(GetFontChar(c, 1, &ch), 1) << f.name << " " << c;
      EXPECT_GT(ch.advance, 0);
    }
  }
  SetFont(0);
}

TEST_F(TextTest, FontSizesAreClampedAndScaled) {
  SetFont(0);
  SetFontSize(4);
  EXPECT_EQ(GetFontSize(), 6);
  EXPECT_EQ(GetFontFactor(), 96);
  SetFontSize(200);
  EXPECT_EQ(GetFontSize(), 127);
  EXPECT_EQ(GetFontFactor(), 2032);
  FontInfo info;
  GetFontInfo(&info);
  EXPECT_EQ(info.ascent, (7 * 2032 + 64) >> 7);
  EXPECT_EQ(info.descent, 127 - info.ascent);
  FontChar ch;
  ASSERT_EQ(GetFontChar('W', 1, &ch), 1);
  EXPECT_EQ(ch.rows, (8 * 2032 + 64) >> 7);
  // Every glyph of every font at the largest size comes with its bits, the largest ones
  // beyond 2048 bytes included.
  int largest = 0;
  for (int font = 0; font < CHART_FONT_COUNT; ++font) {
    SetFont(font);
    SetFontSize(127);
    for (int c = kChartFonts[font].firstChar; c <= kChartFonts[font].lastChar; ++c) {
      if (!GetFontChar(c, 0, &ch)) continue;
      ASSERT_EQ(GetFontChar(c, 1, &ch), 1) << font << " " << c;
      ASSERT_NE(ch.bits, nullptr);
      largest = std::max(largest, ch.rowBytes * ch.rows);
    }
  }
  EXPECT_GT(largest, 2048);
  SetFont(0);
  SetFontSize(127);
  // Another font and back: natural size again.
  SetFont(1);
  EXPECT_EQ(GetFontSize(), 12);
  SetFont(0);
  EXPECT_EQ(GetFontSize(), 8);
  EXPECT_EQ(GetFontFactor(), 128);
}

TEST_F(TextTest, GlyphLookupsTakeBytesUnsigned) {
  SetFont(2);  // Helvetica10: 32..126
  FontChar ch;
  EXPECT_EQ(GetFontChar(31, 0, &ch), 0);
  EXPECT_EQ(GetFontChar(127, 0, &ch), 0);
  EXPECT_EQ(GetFontChar(static_cast<char>(0xC0), 0, &ch), 0);
  SetFont(1);  // Geneva12 reaches 217: a signed char of 0xC0 is the glyph 192
  EXPECT_EQ(GetFontChar(static_cast<char>(0xC0), 0, &ch), 1);
  EXPECT_EQ(GetFontChar(9, 0, &ch), 0);  // in range, but no glyph in the face
  EXPECT_EQ(GetFontByName("Courier"), 1);  // unknown names answer the current font
  SetFont(0);
}

TEST_F(TextTest, TextDimensions) {
  SetFont(0);  // ascent 7, descent 1, leading 2
  TextDim one, two, ab;
  GetTextDim("ab", &ab);
  GetTextDim("ab\nc", &two);
  EXPECT_EQ(ab.height, 8);
  EXPECT_EQ(two.height, 18);
  EXPECT_EQ(two.width, ab.width);
  GetTextDim("\x01\x02\x03", &one);
  EXPECT_EQ(one.width, 0);
  // Bold: one more pixel per glyph and one more row per line.
  SetFontStyle(TEXT_BOLD);
  TextDim bold;
  GetTextDim("ab\nc", &bold);
  EXPECT_EQ(bold.width, ab.width + 2);
  EXPECT_EQ(bold.height, 8 + 1 + 11);
  SetFontStyle(0);
  // Rotated by 90°: width and height swap.
  SetFontOrientation(2);
  TextDim rotated;
  GetTextDim("ab", &rotated);
  EXPECT_EQ(rotated.width, ab.height);
  EXPECT_EQ(rotated.height, ab.width);
  // Stacked: one line per character.
  SetFontOrientation(1);
  TextDim stacked;
  GetTextDim("abc", &stacked);
  EXPECT_EQ(stacked.height, 30);
  SetFontOrientation(0);
  TextDim c;
  GetCharDim('a', &c);
  EXPECT_EQ(c.height, 8);
}

TEST_F(TextTest, FontAngles) {
  SetFontAngle(-90);
  EXPECT_EQ(GetTextDirection(), TEXT_ANGLED);
  EXPECT_EQ(GetTextAngle(), 270);
  SetFontAngle(450);
  EXPECT_EQ(GetTextDirection(), TEXT_ROTATED);
  SetFontAngle(360);
  EXPECT_EQ(GetTextDirection(), TEXT_HORIZONTAL);
  SetFontOrientation(4);
  EXPECT_EQ(GetTextDirection(), TEXT_ANGLED);
  EXPECT_EQ(GetTextAngle(), 45);
}

TEST_F(TextTest, HorizontalTextSitsOnItsBaseline) {
  Make(80, 30);
  SetFont(1);
  TextDim dim;
  GetTextDim("Hig", &dim);
  MovePenTo(5, 20);
  DrawText("Hig");
  GRect ink = Ink();
  EXPECT_GE(ink.x1, 5);
  EXPECT_LT(ink.x2, 5 + dim.width);
  EXPECT_GE(ink.y1, 20 - 10);  // within the ascent
  EXPECT_LE(ink.y2, 20 + 2);   // and the descent
  EXPECT_GT(ink.y2, 19);       // the g goes below the baseline
  GPoint pen;
  GetPenPos(&pen);
  EXPECT_EQ(pen.x, 5 + dim.width);
  EXPECT_EQ(pen.y, 20);
}

TEST_F(TextTest, RotatedTextReadsUpward) {
  Make(40, 80);
  SetFont(1);
  TextDim flat;
  GetTextDim("Hello", &flat);
  SetFontOrientation(2);
  MovePenTo(20, 70);
  DrawText("Hello");
  GRect ink = Ink();
  EXPECT_LE(ink.x2, 22);  // left of the baseline column, but for the descent
  EXPECT_GE(ink.x1, 20 - 10);
  EXPECT_LE(ink.y2, 70);
  EXPECT_GE(ink.y1, 70 - flat.width);
}

TEST_F(TextTest, StylesChangeTheInk) {
  Make(60, 20);
  SetFont(1);
  MovePenTo(2, 14);
  DrawText("Ab");
  GRect plain = Ink();
  KillImage(image_);
  image_ = nullptr;
  Make(60, 20);
  SetFontStyle(TEXT_UNDERLINE);
  MovePenTo(2, 14);
  DrawText("Ab");
  GRect underlined = Ink();
  EXPECT_EQ(underlined.y2, 15);  // one row under the baseline
  EXPECT_EQ(GetPixel(plain.x1 + 1, 15), 255);
  KillImage(image_);
  image_ = nullptr;
  Make(60, 20);
  SetFontStyle(TEXT_ITALIC);
  MovePenTo(2, 14);
  DrawText("Ab");
  GRect italic = Ink();
  EXPECT_GT(italic.x2, plain.x2);  // the top leans forward
  (void)plain;
}

TEST_F(TextTest, DrawTextInRectWrapsAndStops) {
  Make(40, 40);
  SetFont(0);
  GRect r;
  SetRectangle(&r, 0, 0, 20, 20);
  DrawTextInRect("abcdefghijklmnop", &r);
  GRect ink = Ink();
  EXPECT_LT(ink.x2, 20);
  EXPECT_LE(ink.y2, 20);
  EXPECT_GT(ink.y2, 8);  // wrapped onto a second line
  GPoint pen;
  GetPenPos(&pen);
  EXPECT_EQ(pen.x, 0);
  EXPECT_EQ(pen.y, 0);
}

}  // namespace
