// Chart layout: title and legend boxes, the plot's size needs, placing the boxes, making the
// image, and drawing title and legend.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "logvane/chart/chart.h"
#include "logvane/chart/chart_error.h"
#include "logvane/chart/fonts.h"
#include "logvane/chart/text.h"

namespace {

// Turns a chart's texts and settings into box positions, then makes the image and draws the title
// and legend into it. The title and legend are first measured as boxes at the origin, and the
// plot's minimum size is worked out from the rows and labels. PlaceChartBoxes then needs those
// results to move the boxes, grow the chart and leave the rest to the plot. The results travel in
// ChartSet, where value1 and value2 of the title and legend roles are the horizontal and vertical
// padding that drawing reuses. Font, size, style and orientation are shared state, so text is
// measured after its role has been applied.
int Width(const GRect& r) { return abs(r.x2 - r.x1); }
int Height(const GRect& r) { return abs(r.y2 - r.y1); }
bool Vertical(const ChartSet* set) { return (set->flags & CHART_HORIZONTAL) == 0; }

// Sizes are kept far below int limits; InitChartGraph refuses what is still too large.
int CapSize(int64_t v) { return static_cast<int>(std::min<int64_t>(std::max<int64_t>(v, 0), 1 << 24)); }

FontInfo Info() {
  FontInfo info;
  GetFontInfo(&info);
  return info;
}

TextDim Measure(const char* text) {
  TextDim dim;
  GetTextDim(text, &dim);
  return dim;
}

bool IsTop(int pos) { return (pos & POS_TOP) != 0; }
bool IsBottom(int pos) { return (pos & POS_BOTTOM) != 0; }
bool IsSide(int pos) { return (pos & POS_SIDE) != 0; }

// A shadowed box includes 3 extra pixels at the right and bottom. A box 103 wide gets a frame over
// 0..99 and a shadow over 3..102, and the frame is filled last so that it covers the overlap.
// Without BOX_SHADOW nothing is filled and the background shows through.
void DrawBoxFrame(const GRect& box, int flags) {
  GRect frame = box;
  if (flags & BOX_SHADOW) {
    frame.x2 -= 3;
    frame.y2 -= 3;
    GRect shadow = frame;
    MoveRectangleRel(&shadow, 3, 3);
    SetPenColor(230);
    FillRectangle(&shadow);
    SetPenColor(217);
    FillRectangle(&frame);
  }
  if (flags & (BOX_FRAME | BOX_SHADOW)) {
    SetPenColor(255);
    DrawRectangle(&frame);
  }
}

}  // namespace

extern "C" {

void ApplyTextRole(const TextRole* role) {
  SetFont(role->font);
  SetFontSize(role->size);
  SetFontStyle(role->style);
}

void GetTitleBoxDim(ChartData* data, ChartSet* set) {
  ApplyTextRole(&set->title);
  // A title at the side is measured turned, so its width and height are already those it takes up
  // on the image. The orientation goes back to 0 afterwards because later measurements share it.
  SetFontOrientation(IsSide(set->title.boxPos) ? 2 : 0);
  TextDim dim = Measure(data->title);
  SetFontOrientation(0);
  data->titleWidth = dim.width;
  data->titleHeight = dim.height;
  FontInfo info = Info();
  // With size 12 and leading 2 the padding is 7 across and 2 down, so a text of 100 by 14 needs
  // 114 by 18, or 117 by 21 with a shadow.
  set->title.value1 = info.size / 2 + 1;
  set->title.value2 = info.leading;
  int w = dim.width + 2 * set->title.value1, h = dim.height + 2 * set->title.value2;
  if (set->title.boxFlags & BOX_SHADOW) {
    w += 3;
    h += 3;
  }
  SetRectangle(&set->titleBox, 0, 0, w, h);
}

void GetLabelBoxDim(ChartData* data, ChartSet* set) {
  ApplyTextRole(&set->axisLabel);
  set->axisLabel.value1 = set->axisLabel.value2 = Info().size;
  ApplyTextRole(&set->label);
  FontInfo info = Info();
  const int row = info.size + info.leading;
  const int half = row / 2;
  // A legend centred at the top or bottom is one row of entries; in other positions it is a
  // column. ChartDrawLabelBox repeats this test and must agree with it, or the entries leave the
  // box.
  const bool as_row = (set->label.boxPos & POS_CENTER) && !IsSide(set->label.boxPos);
  int entries = 0, widest = 0, sum = 0;
  ChartSeries* single = nullptr;
  for (int i = 0; i < data->seriesCount; ++i) {
    ChartSeries* s = &data->series[i];
    if (i == data->refSeries || !(s->flags & SERIES_GRAPHED)) continue;
    TextDim dim = Measure(s->label);
    s->width = dim.width;
    s->height = dim.height;
    ++entries;
    single = s;
    widest = std::max(widest, dim.width);
    sum += dim.width;
  }
  const bool vertical = Vertical(set);
  // The reference series runs along x in a vertical chart and along y in a horizontal one; the
  // values take the other axis.
  int* ref_flags = vertical ? &set->xAxisFlags : &set->yAxisFlags;
  int* value_flags = vertical ? &set->yAxisFlags : &set->xAxisFlags;
  ApplyTextRole(&set->axisLabel);
  if ((*ref_flags & AXIS_LABELS) && data->refSeries >= 0 && data->refSeries < data->seriesCount) {
    const char* title = data->series[data->refSeries].label;
    if (vertical) {
      TextDim dim = Measure(title);
      // The title shares the series' label instead of copying it, so it is valid only as long as
      // the label is.
      set->xTitle = title;
      set->xTitleWidth = dim.width;
      set->xTitleHeight = dim.height;
    } else {
      SetFontOrientation(2);
      TextDim dim = Measure(title);
      SetFontOrientation(0);
      set->yTitle = title;
      set->yTitleWidth = dim.width;
      set->yTitleHeight = dim.height;
    }
  }
  // A single series needs no legend: its label becomes the value axis title and the legend gets an
  // empty box. Otherwise the value axis loses AXIS_LABELS below and the legend names the series.
  if (entries == 1 && (*value_flags & AXIS_LABELS)) {
    if (vertical) {
      SetFontOrientation(2);
      TextDim dim = Measure(single->label);
      SetFontOrientation(0);
      set->yTitle = single->label;
      set->yTitleWidth = dim.width;
      set->yTitleHeight = dim.height;
    } else {
      TextDim dim = Measure(single->label);
      set->xTitle = single->label;
      set->xTitleWidth = dim.width;
      set->xTitleHeight = dim.height;
    }
    set->legendShown = 0;
    set->label.value1 = set->label.value2 = half;
    set->legendRowHeight = 0;
    SetRectangle(&set->labelBox, 0, 0, 0, 0);
    return;
  }
  *value_flags &= ~AXIS_LABELS;
  SetLegendBox(set, as_row, entries, half, row, sum, widest);
}

// An entry is padding, a square of one row, padding, text and padding again. With half 7 and row
// 14, two labels of 40 and 50 give a row of 2 * (21 + 14) + 90 = 160 by 28, or a column of 50 + 14
// + 21 = 85 by 56, with a blank row between entries. With no entries a column's height can reach
// -1 (row 15, half 7), hence the clamp to 0.
void SetLegendBox(ChartSet* set, bool as_row, int entries, int half, int row, int sum, int widest) {
  int w, h;
  if (as_row) {
    w = entries * (3 * half + row) + sum;
    h = 2 * half + row;
  } else {
    w = widest + row + 3 * half;
    h = entries * row + (entries - 1) * row + 2 * half;
  }
  if (set->label.boxFlags & BOX_SHADOW) {
    w += 3;
    h += 3;
  }
  SetRectangle(&set->labelBox, 0, 0, std::max(w, 0), std::max(h, 0));
  set->label.value1 = set->label.value2 = half;
  set->legendRowHeight = row;
  set->legendShown = 1;
}

void GetSizeRequirements(ChartData* data, ChartSet* set) {
  ApplyTextRole(&set->label);
  FontInfo info = Info();
  const bool vertical = Vertical(set);
  int widest = 0, tallest = 0;
  ChartSeries* ref = &data->series[data->refSeries];
  if (ref->flags & SERIES_DATE_REF) {
    // Date labels reserve the room of a sample date, so the cells' own texts, though measured
    // below, don't change the spacing.
    TextDim dim = Measure(vertical ? "31\nMay\n1996" : "May 31\n1996");
    widest = dim.width;
    tallest = dim.height;
  }
  for (int r = set->firstRow; r <= set->lastRow && r < data->cellCount; ++r) {
    ChartCell* cell = &ref->cells[r];
    TextDim dim = Measure(cell->text);
    cell->width = dim.width;
    cell->height = dim.height;
    if (!(ref->flags & SERIES_DATE_REF)) {
      widest = std::max(widest, dim.width);
      tallest = std::max(tallest, dim.height);
    }
  }
  set->refLabelWidth = widest;
  set->refLabelHeight = tallest;
  const int extent = info.leading + (vertical ? widest : tallest);
  int data_size = 0;
  if (set->data.boxPos != 0) {
    ApplyTextRole(&set->data);
    FontInfo data_info = Info();
    set->data.value1 = set->data.value2 = data_info.leading;
    data_size = data_info.size;
  }
  const bool stacked = set->type == CHART_STACKED_BAR || set->type == CHART_STACKED_AREA;
  // Room for one reference row along its axis. Three series in a CHART_BAR need 5 * (3 + 1) = 20,
  // while a label 30 wide with leading 2 needs 32 and wins. Ten such rows take 320, and the extra
  // 20 percent makes 384. Stacked series share one place, hence the fixed 2.
  int64_t per_row = (set->type == CHART_BAR ? 5 : 7) * (stacked ? 2 : set->graphedSeries + 1);
  int64_t need = std::max<int64_t>({per_row, data_size, extent});
  int64_t total = need * set->graphedRows;
  total += total * 20 / 100;
  if (vertical) {
    set->width = CapSize(std::max<int64_t>(set->width, total));
    set->minPlotWidth = CapSize(total);
    set->minPlotHeight = 50;
  } else {
    set->height = CapSize(std::max<int64_t>(set->height, total));
    set->minPlotWidth = 50;
    set->minPlotHeight = CapSize(total);
  }
}

// Starts from the wanted size, grows it until the plot's minimum fits beside the boxes, and places
// the title and then the legend. Each placement moves in one edge of the plot, which ends up with
// what lies between left, top, right and bottom.
void PlaceChartBoxes(ChartSet* set) {
  GRect& title = set->titleBox;
  GRect& legend = set->labelBox;
  const int tw = Width(title), th = Height(title);
  const int lw = set->legendShown ? Width(legend) : 0, lh = set->legendShown ? Height(legend) : 0;
  const int tpos = set->title.boxPos, lpos = set->label.boxPos;
  int64_t W = std::max({static_cast<int64_t>(set->width), static_cast<int64_t>(tw), static_cast<int64_t>(lw)});
  int64_t H = std::max({static_cast<int64_t>(set->height), static_cast<int64_t>(th), static_cast<int64_t>(lh)});
  int64_t avail_w = W, avail_h = H;
  if (IsSide(tpos)) avail_w -= tw + BOX_GAP; else avail_h -= th + BOX_GAP;
  if (set->legendShown) {
    if (IsSide(lpos)) avail_w -= lw + BOX_GAP; else avail_h -= lh + BOX_GAP;
  }
  // The shortfall is added to the chart: a width of 400 that leaves 290 for a plot needing 384
  // becomes 494.
  if (set->minPlotWidth > avail_w) W += set->minPlotWidth - avail_w;
  if (set->minPlotHeight > avail_h) H += set->minPlotHeight - avail_h;
  W = CapSize(W);
  H = CapSize(H);
  int left = 0, top = 0, right = static_cast<int>(W), bottom = static_cast<int>(H);
  const int w = static_cast<int>(W), h = static_cast<int>(H);
  // The high digit picks the top (1), bottom (2) or side (4), the low one left (1), centre (2) or
  // right (4).
  switch (tpos) {
    case 0x101: MoveRectangleTo(&title, 0, 0); top = title.y2 + BOX_GAP; break;
    case 0x102: MoveRectangleTo(&title, (w - tw) / 2, 0); top = title.y2 + BOX_GAP; break;
    case 0x104: MoveRectangleTo(&title, w - tw, 0); top = title.y2 + BOX_GAP; break;
    case 0x201: MoveRectangleTo(&title, 0, h - th); bottom = title.y1 - BOX_GAP; break;
    case 0x202: MoveRectangleTo(&title, (w - tw) / 2, h - th); bottom = title.y1 - BOX_GAP; break;
    case 0x204: MoveRectangleTo(&title, w - tw, h - th); bottom = title.y1 - BOX_GAP; break;
    case 0x401: MoveRectangleTo(&title, 0, (h - th) / 2); left = title.x2 + BOX_GAP; break;
    case 0x404: MoveRectangleTo(&title, w - tw, (h - th) / 2); right = title.x1 - BOX_GAP; break;
    default: break;
  }
  if (set->legendShown) {
    // Places the legend as if there were no title; the cases after the switch then move boxes that
    // would collide. A legend in a corner narrows the plot from the side instead of lowering its
    // top.
    switch (lpos) {
      case 0x101: MoveRectangleTo(&legend, 0, 0); left = legend.x2 + BOX_GAP; break;
      case 0x102: MoveRectangleTo(&legend, (w - lw) / 2, 0); top = legend.y2 + BOX_GAP; break;
      case 0x104: MoveRectangleTo(&legend, w - lw, 0); right = legend.x1 - BOX_GAP; break;
      case 0x201: MoveRectangleTo(&legend, 0, h - lh); left = legend.x2 + BOX_GAP; break;
      case 0x202: MoveRectangleTo(&legend, (w - lw) / 2, h - lh); bottom = legend.y1 - BOX_GAP; break;
      case 0x204: MoveRectangleTo(&legend, w - lw, h - lh); right = legend.x1 - BOX_GAP; break;
      case 0x401: MoveRectangleTo(&legend, 0, (h - lh) / 2); left = legend.x2 + BOX_GAP; break;
      case 0x404: MoveRectangleTo(&legend, w - lw, (h - lh) / 2); right = legend.x1 - BOX_GAP; break;
      default: break;
    }
    if (IsTop(tpos) && IsTop(lpos)) {
      MoveRectangleRel(&legend, 0, th + BOX_GAP);
      if (legend.y2 > H) {
        H = legend.y2;
        bottom = legend.y2;
      }
      if (lpos == 0x102) top = legend.y2 + BOX_GAP;
    } else if (IsBottom(tpos) && IsBottom(lpos)) {
      MoveRectangleRel(&legend, 0, -(th + BOX_GAP));
      // Stacked above a title at the bottom, a tall legend can pass the upper edge. At y1 = -12
      // both boxes move down by 12 and the chart grows by the same amount.
      if (legend.y1 < 0) {
        int shift = -legend.y1;
        MoveRectangleRel(&legend, 0, shift);
        MoveRectangleRel(&title, 0, shift);
        H += shift;
        bottom += shift;
      }
      if (lpos == 0x202) bottom = legend.y1 - BOX_GAP;
    } else if (tpos == 0x401 && lpos == 0x401) {
      MoveRectangleRel(&legend, tw + BOX_GAP, 0);
      left = legend.x2 + BOX_GAP;
    } else if (tpos == 0x404 && lpos == 0x404) {
      MoveRectangleRel(&legend, -(tw + BOX_GAP), 0);
      right = legend.x1 - BOX_GAP;
    } else if (IsTop(tpos) && (IsBottom(lpos) || IsSide(lpos))) {
      // The shift leaves exactly BOX_GAP between the boxes: with the title ending at 40 and the
      // legend starting at 35, the legend moves down by 5 + BOX_GAP. In the mirrored case below
      // the title moves instead.
      if (title.y2 > legend.y1 - BOX_GAP) {
        int shift = title.y2 + BOX_GAP - legend.y1;
        MoveRectangleRel(&legend, 0, shift);
        H += shift;
        // The plot keeps its height: its bottom follows the grown chart.
        bottom += shift;
      }
    } else if (IsBottom(tpos) && (IsTop(lpos) || IsSide(lpos))) {
      if (legend.y2 > title.y1 - BOX_GAP) {
        int shift = legend.y2 + BOX_GAP - title.y1;
        MoveRectangleRel(&title, 0, shift);
        H += shift;
        bottom += shift;
      }
    }
  }
  SetRectangle(&set->plotBox, left, top, right, bottom);
  set->width = CapSize(W);
  set->height = CapSize(H);
}

void InitChartGraph(ChartSet* set) {
  const int64_t pixels = static_cast<int64_t>(set->width) * set->height;
  GRect bounds;
  SetRectangle(&bounds, 0, 0, set->width, set->height);
  GImage* image = nullptr;
  // The product is formed in 64 bits because two capped sides can reach 2^48 pixels. The limit of
  // 0xffff is the largest width or height a GIF header can hold.
  if (pixels <= CHART_MAX_PIXELS && set->width <= 0xffff && set->height <= 0xffff) {
    image = NewImage(&bounds, 256);
  }
  if (image == nullptr) {
    ExitWithError("Not enough memory to draw this chart.\n%d bytes needed.\n",
                  static_cast<int>(std::min<int64_t>(pixels, 0x7fffffff)));
  }
  set->image = image;
  // The background is the first colour registered in the new image, so it takes position 0 of the
  // colour table.
  SetPenColor(set->background);
  FillImage();
  SetThruColor(set->background);
}

void ChartDrawTitle(ChartData* data, ChartSet* set) {
  const GRect& box = set->titleBox;
  DrawBoxFrame(box, set->title.boxFlags);
  ApplyTextRole(&set->title);
  FontInfo info = Info();
  SetPenColor(255);
  const int h = set->title.value1, v = set->title.value2;
  // The pen is set on the text's baseline. At the left the text starts at the bottom and reads
  // upward, at the right it starts at the top and reads downward, so the ascent counts from
  // opposite edges. The 3 pixels of a shadow are taken off where the start is measured from the
  // right or bottom.
  switch (set->title.boxPos) {
    case 0x401:
      SetFontOrientation(2);
      MovePenTo(box.x1 + h + info.ascent, box.y2 - v - ((set->title.boxFlags & BOX_SHADOW) ? 3 : 0));
      break;
    case 0x404:
      SetFontAngle(-90);
      MovePenTo(box.x2 - h - info.ascent - ((set->title.boxFlags & BOX_SHADOW) ? 3 : 0), box.y1 + v);
      break;
    default:
      SetFontOrientation(0);
      MovePenTo(box.x1 + h, box.y1 + v + info.ascent);
      break;
  }
  DrawText(data->title);
  SetFontOrientation(0);
}

void ChartDrawLabelBox(ChartData* data, ChartSet* set) {
  if (!set->legendShown) return;
  const GRect& box = set->labelBox;
  DrawBoxFrame(box, set->label.boxFlags);
  ApplyTextRole(&set->label);
  SetFontOrientation(0);
  FontInfo info = Info();
  const int h = set->label.value1, v = set->label.value2, row = set->legendRowHeight;
  const bool as_row = (set->label.boxPos & POS_CENTER) && !IsSide(set->label.boxPos);
  int sx = box.x1 + h, sy = box.y1 + v;
  // Centres the text on its square: with ascent 10, size 12 and row 14 the baseline lies 10 - 6 +
  // 7 = 11 below the square's top.
  int tx = box.x1 + 2 * h + row, ty = box.y1 + v + info.ascent - info.size / 2 + row / 2;
  for (int i = 0; i < data->seriesCount; ++i) {
    ChartSeries* s = &data->series[i];
    if (i == data->refSeries || !(s->flags & SERIES_GRAPHED)) continue;
    SetPenColor(255);
    MovePenTo(tx, ty);
    DrawText(s->label);
    GRect square;
    SetRectangle(&square, sx, sy, sx + row, sy + row);
    SetPenColor(s->color);
    FillRectangle(&square);
    SetPenColor(255);
    DrawRectangle(&square);
    if (as_row) {
      // Must equal the width SetLegendBox counted per entry; s->width was stored by
      // GetLabelBoxDim.
      int step = 3 * h + row + s->width;
      sx += step;
      tx += step;
    } else {
      sy += 2 * row;
      ty += 2 * row;
    }
  }
}

}  // extern "C"
