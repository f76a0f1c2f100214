// Measuring and drawing text glyph by glyph, each set bit painted as one pen.
#include "logvane/chart/text.h"

#include <stdlib.h>

#include "logvane/chart/fonts.h"

namespace {

// These three settings are shared by measuring and drawing and last until they are set again.
int style = 0;
int direction = TEXT_HORIZONTAL;
// Used while direction is TEXT_ANGLED; the other directions leave the stored value alone.
int angle = 0;

// Divides by 128 and rounds halves away from zero, so 64 gives 1 and -64 gives -1. Working on the
// magnitude keeps opposite directions symmetrical.
int Round7(int64_t v) {
  int64_t m = (llabs(v) + 64) >> 7;
  return static_cast<int>(v < 0 ? -m : m);
}

int StylePen() { return (style & TEXT_BOLD) ? 2 : 1; }

struct Metrics {
  FontInfo info;
  int pen;
  int line_height;
};

Metrics CurrentMetrics() {
  Metrics m;
  GetFontInfo(&m.info);
  m.pen = StylePen();
  // The wider bold pen adds a row: ascent 9, descent 2 and leading 2 make 13, or 14 in bold.
  m.line_height = m.info.ascent + m.info.descent + m.info.leading + m.pen - 1;
  return m;
}

// A bold glyph is one pixel wider: the 2 × 2 pen's second column.
int GlyphAdvance(const FontChar& ch, int pen) { return ch.advance + ch.offset + pen - 1; }

// Cosine and sine × 128 of the drawing angle.
void Direction(int* c, int* s) {
  // The other two directions count as angle 0. Scaling to a length of 128 returns the table
  // values, which Round7 later divides out.
  int a = direction == TEXT_ROTATED ? 90 : direction == TEXT_ANGLED ? angle : 0;
  *c = CosX(a, 128);
  *s = SinY(a, 128);
}

int DrawingAngle() { return direction == TEXT_ROTATED ? 90 : direction == TEXT_ANGLED ? angle : 0; }

// Paints the glyph whose top-left corner (along the text) is (x, y).
void PaintGlyph(const FontChar& ch, int x, int y, int c, int s, const Metrics& m) {
  // The caller must have set the pen size already; bold comes from the larger pen painting each
  // bit.
  const int a = DrawingAngle();
  GPath slant;
  int shift_x = 0, shift_y = 0;
  if (style & TEXT_ITALIC) {
    // A line at 60 degrees to the text, followed from top to bottom. For horizontal text it runs
    // 10 left and 17 down, so lower rows move further left.
    InitPath(&slant, -CosX(a + 60, 20), SinY(a + 60, 20));
    SetPathOrigin(&slant, 0, 0);
    // Moves the glyph forward by about half the ascent, so the slant leans around the middle; an
    // ascent of 10 gives 4.
    int forward = m.info.ascent / 2 - 1;
    shift_x = Round7(static_cast<int64_t>(forward) * c);
    shift_y = -Round7(static_cast<int64_t>(forward) * s);
  }
  const bool raise = direction == TEXT_ANGLED && a >= 46 && a <= 225;
  for (int r = 0; r < ch.rows; ++r) {
    int ix = 0, iy = 0;
    if (style & TEXT_ITALIC) {
      GPoint p;
      GetPathNextPoint(&slant, 1, &p);
      // The slant's offset for this row, less the row's own step down the glyph.
      ix = shift_x + p.x - Round7(static_cast<int64_t>(r) * s);
      iy = shift_y + p.y - Round7(static_cast<int64_t>(r) * c);
    }
    const uint8_t* row = ch.bits + r * ch.rowBytes;
    for (int k = 0; k < ch.bitWidth; ++k) {
      // Bits run from the highest down, so column 10 is mask 0x20 of the row's second byte.
      if (!(row[k >> 3] & (0x80 >> (k & 7)))) continue;
      int px, py;
      if (direction == TEXT_HORIZONTAL || direction == TEXT_STACKED) {
        px = x + k;
        py = y + r;
      } else if (direction == TEXT_ROTATED) {
        px = x + r;
        py = y - 1 - k;
      } else {
        // Turns column k and row r into the text's direction. At 90 degrees it would reduce to x +
        // r and y - k, the layout of the rotated branch above.
        px = x + Round7(static_cast<int64_t>(k) * c + static_cast<int64_t>(r) * s);
        py = y + Round7(static_cast<int64_t>(r) * c - static_cast<int64_t>(k) * s) - (raise ? 1 : 0);
      }
      MovePenTo(px + ix, py + iy);
      DrawPen();
    }
  }
}

void Underline(int x0, int y0, int x1, int y1, int c, int s, const Metrics& m) {
  // Measured from the top of the line at right angles to the text: straight down for horizontal
  // text, to the right for text at 90 degrees.
  const int below = m.info.ascent + m.pen;
  int dx = Round7(static_cast<int64_t>(below) * s), dy = Round7(static_cast<int64_t>(below) * c);
  MovePenTo(x0 + dx, y0 + dy);
  DrawLineTo(x1 + dx, y1 + dy);
}

void DrawLines(const char* text) {
  GPoint pen;
  GetPenPos(&pen);
  Metrics m = CurrentMetrics();
  int saved_w, saved_h;
  GetPenSize(&saved_w, &saved_h);
  int c, s;
  Direction(&c, &s);
  // Distance from the top of the glyphs to the baseline. The pen marks the baseline on entry, so
  // the start is moved up by this much across the text and moved back at the end.
  const int top = m.info.ascent + m.pen - 1;
  // Top-left of the current line along the text, and the position of the next glyph.
  int line_x = pen.x - Round7(static_cast<int64_t>(s) * top);
  int line_y = pen.y - Round7(static_cast<int64_t>(c) * top);
  int x = line_x, y = line_y;
  bool line_has_glyphs = false;
  SetPenSize(m.pen, m.pen);
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p) {
    if (*p == '\n') {
      // Lines without a drawn glyph get no underline.
      if ((style & TEXT_UNDERLINE) && line_has_glyphs) Underline(line_x, line_y, x, y, c, s, m);
      // The next line starts from the start of this one, one line height across the text: down at
      // 0 degrees, right at 90.
      line_x += Round7(static_cast<int64_t>(m.line_height) * s);
      line_y += Round7(static_cast<int64_t>(m.line_height) * c);
      x = line_x;
      y = line_y;
      line_has_glyphs = false;
      continue;
    }
    FontChar ch;
    // A character without a glyph takes no room.
    if (!GetFontChar(*p, 1, &ch)) continue;
    PaintGlyph(ch, x, y, c, s, m);
    int advance = GlyphAdvance(ch, m.pen);
    x += Round7(static_cast<int64_t>(advance) * c);
    y -= Round7(static_cast<int64_t>(advance) * s);
    line_has_glyphs = true;
  }
  if ((style & TEXT_UNDERLINE) && line_has_glyphs) Underline(line_x, line_y, x, y, c, s, m);
  SetPenSize(saved_w, saved_h);
  // The pen stands on the baseline after the last glyph.
  MovePenTo(x + Round7(static_cast<int64_t>(s) * top), y + Round7(static_cast<int64_t>(c) * top));
}

// Breaks between glyphs, not words. With wrap_every_char each glyph gets its own line, which is
// how stacked text is drawn.
void InRect(const char* text, const GRect* rect, bool wrap_every_char) {
  Metrics m = CurrentMetrics();
  int left = rect->x1 < rect->x2 ? rect->x1 : rect->x2;
  int right = rect->x1 < rect->x2 ? rect->x2 : rect->x1;
  int top = rect->y1 < rect->y2 ? rect->y1 : rect->y2;
  int bottom = rect->y1 < rect->y2 ? rect->y2 : rect->y1;
  int saved_w, saved_h;
  GetPenSize(&saved_w, &saved_h);
  SetPenSize(m.pen, m.pen);
  const int saved_direction = direction;
  // PaintGlyph reads this shared setting, so it has to be horizontal during the loop. The loop is
  // left by break, not return, so the old value is restored below.
  direction = TEXT_HORIZONTAL;
  int baseline = top + m.info.ascent + m.pen - 1;
  int x = left, line_start = left;
  bool first_glyph = true;
  auto new_line = [&]() -> bool {
    // Underline adds ascent and pen to the top it is given, which puts the stroke one row below
    // the baseline.
    if ((style & TEXT_UNDERLINE) && x > line_start) Underline(line_start, baseline - m.info.ascent - m.pen + 1, x, baseline - m.info.ascent - m.pen + 1, 128, 0, m);
    baseline += m.line_height;
    x = line_start = left;
    // False when the descenders of the new line would pass the bottom edge, which ends the text.
    return baseline + m.info.descent <= bottom;
  };
  bool stop = false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0' && !stop; ++p) {
    if (*p == '\n') {
      if (!new_line()) stop = true;
      continue;
    }
    FontChar ch;
    if (!GetFontChar(*p, 1, &ch)) continue;
    int advance = GlyphAdvance(ch, m.pen);
    if ((wrap_every_char && !first_glyph) || x + advance > right) {
      // A glyph too wide for an empty line ends the drawing, as wrapping would not help.
      if (x + advance > right && x == left && !wrap_every_char) break;
      if (!new_line()) break;
      // The same test after the move to a fresh line.
      if (left + advance > right) break;
    }
    PaintGlyph(ch, x, baseline - m.info.ascent - m.pen + 1, 128, 0, m);
    x += advance;
    first_glyph = false;
  }
  // When new_line has failed, the last line was underlined there and x equals line_start, so
  // nothing is drawn twice.
  if (!stop && (style & TEXT_UNDERLINE) && x > line_start) Underline(line_start, baseline - m.info.ascent - m.pen + 1, x, baseline - m.info.ascent - m.pen + 1, 128, 0, m);
  direction = saved_direction;
  SetPenSize(saved_w, saved_h);
  MovePenTo(left, top);
}

}  // namespace

extern "C" {

void SetFontStyle(int bits) { style = bits & (TEXT_BOLD | TEXT_ITALIC | TEXT_UNDERLINE); }
int GetFontStyle(void) { return style; }

void SetFontOrientation(int orientation) {
  // Orientation 4 is a shorthand for 45 degrees; values not listed give horizontal text.
  if (orientation == 1) direction = TEXT_STACKED;
  else if (orientation == 2) direction = TEXT_ROTATED;
  else if (orientation == 4) SetFontAngle(45);
  else direction = TEXT_HORIZONTAL;
}

// Angles are folded into 0 to 359, so -270 counts as 90. The values 0 and 90 get their own
// directions, which paint without rounding.
void SetFontAngle(int degrees) {
  degrees %= 360;
  if (degrees < 0) degrees += 360;
  angle = degrees;
  direction = degrees == 0 ? TEXT_HORIZONTAL : degrees == 90 ? TEXT_ROTATED : TEXT_ANGLED;
}

int GetTextDirection(void) { return direction; }
int GetTextAngle(void) { return angle; }

void GetTextDim(const char* text, TextDim* out) {
  if (out == nullptr) return;
  out->width = out->height = 0;
  if (text == nullptr) return;
  Metrics m = CurrentMetrics();
  const bool stacked = direction == TEXT_STACKED;
  // Unstacked text starts with one line less its leading, and each newline adds a full line
  // height. With height 14 and leading 2, two lines measure 12 + 14 = 26. Stacked text starts at 0
  // because each glyph adds its own line.
  int height = stacked ? 0 : m.line_height - m.info.leading;
  int width = 0, line = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p) {
    if (*p == '\n') {
      line = 0;
      height += m.line_height;
      continue;
    }
    FontChar ch;
    if (!GetFontChar(*p, 0, &ch)) continue;
    if (stacked) {
      line = 0;
      height += m.line_height;
    }
    line += GlyphAdvance(ch, m.pen);
    if (line > width) width = line;
  }
  // Rotated text swaps the sides. Angled text reports its size along the text, not the box around
  // the slanted result.
  if (direction == TEXT_ROTATED) {
    out->width = height;
    out->height = width;
  } else {
    out->width = width;
    out->height = height;
  }
}

void DrawText(const char* text) {
  if (text == nullptr || CurrentImage() == nullptr) return;
  if (direction == TEXT_STACKED) {
    TextDim dim;
    GetTextDim(text, &dim);
    Metrics m = CurrentMetrics();
    GPoint pen;
    GetPenPos(&pen);
    GRect r;
    // The pen stands on the first baseline, while InRect wants the top of the rectangle. The
    // measured height holds one full line per glyph, enough for the bottom test in new_line.
    int top = pen.y - m.info.ascent - m.pen + 1;
    SetRectangle(&r, pen.x, top, pen.x + dim.width, top + dim.height);
    InRect(text, &r, true);
    return;
  }
  DrawLines(text);
}

void DrawTextInRect(const char* text, const GRect* rect) {
  if (text == nullptr || rect == nullptr || CurrentImage() == nullptr) return;
  InRect(text, rect, false);
}

// Keeps the low byte of the character. A zero byte makes an empty string.
void DrawChar(int character) {
  char text[2] = {static_cast<char>(character), '\0'};
  DrawText(text);
}

void GetCharDim(int character, TextDim* out) {
  if (out == nullptr) return;
  out->width = out->height = 0;
  FontChar ch;
  if (!GetFontChar(character, 0, &ch)) return;
  int pen = StylePen();
  // Matches the advance used in drawing. The height uses the glyph's own ascent and descent, so it
  // can differ from the line height.
  out->width = ch.advance + ch.offset + pen - 1;
  out->height = ch.ascent + ch.descent + pen - 1;
}

}  // extern "C"
