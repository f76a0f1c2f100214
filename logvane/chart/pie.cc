// Pie charts: pie sizes, the pie legend and size needs, and the drawing of slices, percentages
// and pie titles.
#include <math.h>
#include <stdlib.h>

#include <algorithm>

#include "logvane/chart/chart.h"
#include "logvane/chart/chart_error.h"
#include "logvane/chart/fonts.h"
#include "logvane/chart/text.h"

namespace {

// Draws one pie for each graphed series, with the rows as slices. GetPieParams totals the series
// and sets relative sizes, GetPieLabelBoxDim measures the texts, and GetPieSizeRequirements turns
// both into pixel needs, so they have to run in that order. ChartDrawPieLabelBox and ChartPie then
// draw into the boxes of the ChartSet. Results pass from step to step in fields of ChartData and
// ChartSet. Legend and slices step through the same colors row by row, which is what ties a slice
// to its legend entry.
bool Vertical(const ChartSet* set) { return (set->flags & CHART_HORIZONTAL) == 0; }

// The reference series supplies the row names for the legend, so it gets no pie even when its flag
// is set.
bool Graphed(const ChartData* data, int i) {
  return i != data->refSeries && (data->series[i].flags & SERIES_GRAPHED);
}

FontInfo Info() {
  FontInfo info;
  GetFontInfo(&info);
  return info;
}

// The result depends on the font in force, so callers apply the text role first.
TextDim Measure(const char* text) {
  TextDim dim;
  GetTextDim(text, &dim);
  return dim;
}

// Used for both measuring and drawing the legend; the two must agree or the entries would not fit
// the box.
bool AsRow(const ChartSet* set) { return (set->label.boxPos & POS_CENTER) && !(set->label.boxPos & POS_SIDE); }

// Clamps to 0..16777216 while the value is still 64 bits wide, so the cast to int cannot overflow.
int CapSize(int64_t v) { return static_cast<int>(std::min<int64_t>(std::max<int64_t>(v, 0), 1 << 24)); }

}  // namespace

extern "C" {

void GetPieParams(ChartData* data, ChartSet* set) {
  double reference_total = 0;
  double sum = 0, largest = 1.0;
  set->graphedSeries = 0;
  for (int i = 0; i < data->seriesCount; ++i) {
    if (!Graphed(data, i)) continue;
    ChartSeries* s = &data->series[i];
    double total = 0;
    for (int r = set->firstRow; r <= set->lastRow && r < data->cellCount; ++r) {
      // Changes the stored cell, so the drawing later sees the same zero that went into the total.
      if (s->cells[r].value < 0) s->cells[r].value = 0;
      total += s->cells[r].value;
    }
    s->sum = total;
    // The negated test also catches a NaN total. Clearing the flag makes the later steps skip the
    // series.
    if (!(total > 0)) {
      s->flags &= ~SERIES_GRAPHED;
      continue;
    }
    ++set->graphedSeries;
    // The first series with a positive total is the measure for the others. With CHART_SCALE_MULT,
    // totals of 200, 100 and 300 give sizes 1, 0.5 and 1.5, so the sum is 3 and the largest 1.5;
    // without it each size is 1.
    if (reference_total <= 0) {
      reference_total = total;
      s->pieSize = 1.0;
    } else {
      s->pieSize = (set->flags & CHART_SCALE_MULT) ? total / reference_total : 1.0;
    }
    sum += s->pieSize;
    largest = std::max(largest, s->pieSize);
  }
  // A pie needs a positive total to divide its slices by.
  if (set->graphedSeries == 0) ExitWithError("Not enough data to generate chart\n");
  set->pieSizeSum = sum;
  set->pieSizeMax = largest;
}

void GetPieLabelBoxDim(ChartData* data, ChartSet* set) {
  ApplyTextRole(&set->label);
  SetFontOrientation(0);
  FontInfo info = Info();
  const int row = info.size + info.leading;
  const int half = row / 2;
  int entries = 0, widest = 0, sum = 0;
  ChartSeries* ref = &data->series[data->refSeries];
  for (int r = set->firstRow; r <= set->lastRow && r < data->cellCount; ++r) {
    ChartCell* cell = &ref->cells[r];
    TextDim dim = Measure(cell->text);
    cell->width = dim.width;
    cell->height = dim.height;
    ++entries;
    widest = std::max(widest, dim.width);
    sum += dim.width;
  }
  // The title sizes are stored here because GetPieSizeRequirements reads them instead of measuring
  // again.
  for (int i = 0; i < data->seriesCount; ++i) {
    if (!Graphed(data, i)) continue;
    TextDim dim = Measure(data->series[i].label);
    data->series[i].width = dim.width;
    data->series[i].height = dim.height;
  }
  SetLegendBox(set, AsRow(set), entries, half, row, sum, widest);
}

void GetPieSizeRequirements(ChartData* data, ChartSet* set) {
  ApplyTextRole(&set->label);
  FontInfo info = Info();
  int64_t widest = 0, tallest = 0, label_sum = info.leading, largest = 0, running = 15, extents = 0;
  for (int i = 0; i < data->seriesCount; ++i) {
    if (!Graphed(data, i)) continue;
    const ChartSeries* s = &data->series[i];
    widest = std::max<int64_t>(widest, s->width);
    tallest = std::max<int64_t>(tallest, s->height);
    label_sum += s->width + info.leading;
    // Allows 50 pixels per rounded size unit: 1.4 gives 50 and 1.5 gives 100. The cap comes before
    // the cast, which keeps a huge ratio in range.
    int64_t extent = static_cast<int64_t>(std::min(trunc(s->pieSize + 0.5), 1e6)) * 50;
    largest = std::max(largest, extent);
    running += extent + 15;
    extents += extent;
  }
  // The gap must hold a title line under a pie, hence the tallest title plus leading on both
  // sides.
  set->pieGap = std::max<int>(15, 2 * info.leading + static_cast<int>(tallest));
  int64_t w, h;
  if (Vertical(set)) {
    w = std::max<int64_t>(widest, largest + 2 * set->pieGap);
    // Stacked pies need a gap before, between and after them, one more than there are pies.
    h = static_cast<int64_t>(set->graphedSeries + 1) * set->pieGap + extents;
  } else {
    w = std::max(running, label_sum);
    h = 2 * set->pieGap + largest;
  }
  w += w * 20 / 100;
  h += h * 20 / 100;
  // The chart can only grow here; a larger size that was asked for stays.
  set->width = CapSize(std::max<int64_t>(set->width, w));
  set->height = CapSize(std::max<int64_t>(set->height, h));
  set->minPlotWidth = CapSize(w);
  set->minPlotHeight = CapSize(h);
}

void ChartDrawPieLabelBox(ChartData* data, ChartSet* set) {
  if (!set->legendShown) return;
  const GRect& box = set->labelBox;
  GRect frame = box;
  if (set->label.boxFlags & BOX_SHADOW) {
    // The frame gives up three pixels and the shadow is the same rectangle moved by three, so
    // together they fill the box exactly. The shadow goes first because the frame must cover it.
    frame.x2 -= 3;
    frame.y2 -= 3;
    GRect shadow = frame;
    MoveRectangleRel(&shadow, 3, 3);
    SetPenColor(230);
    FillRectangle(&shadow);
    SetPenColor(217);
    FillRectangle(&frame);
  }
  if (set->label.boxFlags & (BOX_FRAME | BOX_SHADOW)) {
    SetPenColor(255);
    DrawRectangle(&frame);
  }
  ApplyTextRole(&set->label);
  SetFontOrientation(0);
  FontInfo info = Info();
  const int h = set->label.value1, v = set->label.value2, row = set->legendRowHeight;
  int sx = box.x1 + h, sy = box.y1 + v;
  // Puts the baseline where the text is centered on the height of its color square.
  int tx = box.x1 + 2 * h + row, ty = box.y1 + v + info.ascent - info.size / 2 + row / 2;
  // Must start and step as in ChartPie. The colors run 9, 25, up to 249 and then return to 9, so
  // they repeat after 16 rows.
  int color = 9;
  ChartSeries* ref = &data->series[data->refSeries];
  for (int r = set->firstRow; r <= set->lastRow && r < data->cellCount; ++r) {
    SetPenColor(255);
    MovePenTo(tx, ty);
    DrawText(ref->cells[r].text);
    GRect square;
    SetRectangle(&square, sx, sy, sx + row, sy + row);
    SetPenColor(color);
    FillRectangle(&square);
    SetPenColor(255);
    DrawRectangle(&square);
    color = (color + 16) % 256;
    if (AsRow(set)) {
      // Three margins, the square and this entry's own text; the column form below moves down two
      // row heights instead.
      int step = 3 * h + row + ref->cells[r].width;
      sx += step;
      tx += step;
    } else {
      sy += 2 * row;
      ty += 2 * row;
    }
  }
}

void ChartPie(ChartData* data, ChartSet* set) {
  const bool vertical = Vertical(set);
  const GRect& plot = set->plotBox;
  const int plot_w = plot.x2 - plot.x1, plot_h = plot.y2 - plot.y1;
  const double along = vertical ? plot_h : plot_w;
  const double across = vertical ? plot_w : plot_h;
  if (!(set->pieSizeSum > 0)) ExitWithError("Not enough data to generate chart\n");
  // Pixels per size unit. Sizes 1 and 0.5 in a vertical plot 600 high and 300 wide give 400; the
  // larger pie would be 400 wide, so fit becomes 0.75 and its diameter 300 less two gaps.
  const double unit = along / set->pieSizeSum;
  const double widest = unit * set->pieSizeMax;
  // Pies shrink together when the largest would not fit across the plot.
  const double fit = widest > across && widest > 0 ? across / widest : 1.0;
  double position = vertical ? plot.y1 : plot.x1;
  for (int i = 0; i < data->seriesCount; ++i) {
    if (!Graphed(data, i)) continue;
    ChartSeries* s = &data->series[i];
    const int slot = static_cast<int>(trunc(s->pieSize * unit));
    int d = static_cast<int>(trunc(slot * fit)) - 2 * set->pieGap;
    int drop = 0;
    if (set->explodeMode != 0) {
      // Makes the pie a fifth smaller so that slices moved outwards stay within its space, and
      // lowers the title by a tenth to clear them. A diameter of 270 becomes 216 with a drop of
      // 27.
      drop = d / 10;
      d -= d / 5;
    }
    // A pie squeezed to nothing by the gaps is left out, but its slot still counts in the position
    // below.
    if (d > 1) {
      const int slot_start = static_cast<int>(position);
      int x, y;
      if (vertical) {
        x = plot.x1 + (static_cast<int>(across) - d) / 2;
        y = slot_start + (slot - d) / 2;
      } else {
        x = slot_start + (slot - d) / 2;
        y = plot.y1 + (static_cast<int>(across) - d) / 2;
      }
      GRect square;
      SetRectangle(&square, x, y, x + d, y + d);
      const int r = d / 2;
      const int cx = x + r, cy = y + r;
      const int fill_distance = (r * 115) >> 7;   // 0.9 r
      const int label_distance = (r * 96) >> 7;   // 0.75 r
      const int explode_distance = (r * 25) >> 7; // 0.2 r
      int start = 0, color = 9;
      int last_row = std::min(set->lastRow, data->cellCount - 1);
      for (int row = set->firstRow; row <= last_row; ++row) {
        const double value = s->cells[row].value;
        const double fraction = value / s->sum;
        // The last slice takes what is left up to degree 359, absorbing the rounding of the
        // others: three equal values give 120, 120 and 119. If rounding has already passed that
        // point, the sweep becomes 0.
        int sweep = row == last_row ? 359 - start : static_cast<int>(trunc(360 * fraction + 0.5));
        if (sweep < 0) sweep = 0;
        const int middle = start + sweep / 2;
        // Mode 1 moves every slice out, bit 4 the largest and bit 2 the smallest, so 6 moves both.
        // Rows that tie for the extreme value move together.
        bool explode = set->explodeMode == 1 || ((set->explodeMode & 4) && value == s->maxValue) ||
                       ((set->explodeMode & 2) && value == s->minValue);
        int ox = 0, oy = 0;
        if (explode) {
          ox = CosX(middle, explode_distance);
          oy = -SinY(middle, explode_distance);
        }
        const int slice_color = color;
        // Advances for empty slices too, or the following rows would lose their legend color.
        color = (color + 16) % 256;
        if (sweep > 0) {
          GRect moved = square;
          MoveRectangleRel(&moved, ox, oy);
          SetPenColor(245);
          SetPenSize(1, 1);
          FrameArc(&moved, start, sweep);
          SetPenColor(slice_color);
          // The outline has to be there first, as Fill is given its color 245, which no slice
          // color equals. The start point lies near the rim, where a thin slice is widest.
          Fill(cx + ox + CosX(middle, fill_distance), cy + oy - SinY(middle, fill_distance), 245);
          if (set->data.boxPos != 0) {
            ApplyTextRole(&set->data);
            SetFontOrientation(0);
            char text[64];
            snprintf(text, sizeof text, "%.1f%s", fraction * 100, "%");
            TextDim dim = Measure(text);
            FontInfo info = Info();
            const int px = cx + ox + CosX(middle, label_distance);
            const int py = cy + oy - SinY(middle, label_distance);
            // color has already moved on, so the percentage is written in the next slice's color
            // and stands out from the slice beneath it.
            SetPenColor(color);
            MovePenTo(px - dim.width / 2, py + info.ascent - dim.height / 2);
            DrawText(text);
          }
        }
        start += sweep;
      }
      ApplyTextRole(&set->label);
      SetFontOrientation(0);
      FontInfo info = Info();
      TextDim dim = Measure(s->label);
      SetPenColor(255);
      MovePenTo(cx - dim.width / 2, y + d + drop + info.leading + info.ascent);
      DrawText(s->label);
    }
    position += slot;
  }
}

}  // extern "C"
