// Series drawing for bar, line, area and scatter charts, data symbols, and the series sort.
#include <stdlib.h>

#include "logvane/chart/chart.h"

namespace {

bool Vertical(const ChartSet* set) { return (set->flags & CHART_HORIZONTAL) == 0; }

// The reference series is rejected whatever its flags say, and the null test lets callers index
// points straight afterwards.
bool Graphed(const ChartData* data, int i) {
  return i != data->refSeries && (data->series[i].flags & SERIES_GRAPHED) && data->series[i].points != nullptr;
}

// The outline goes on after the fill, which would otherwise cover it. If no polygon can be
// allocated, the symbol is left out and the pen colour stays as it was.
void Triangle(GPoint a, GPoint b, GPoint c, int color) {
  GPolygon* polygon = NewPolygon(3);
  if (polygon == nullptr) return;
  polygon->points[0] = a;
  polygon->points[1] = b;
  polygon->points[2] = c;
  SetPenColor(color);
  FillPolygon(polygon, 0, 0);
  SetPenColor(255);
  DrawPolygon(polygon, 0, 0);
  KillPolygon(polygon);
}

// Whether the pair (a, b) is in order for the mode; equal keys are not.
bool InOrder(const ChartSeries* a, const ChartSeries* b, int mode) {
  // Modes 1 and 2 compare maxima, 3 and 4 minima; the odd ones put the larger key first. An
  // unknown mode accepts whatever pair it gets, so the sort then leaves the array alone.
  switch (mode) {
    case 1: return a->maxValue > b->maxValue;
    case 2: return a->maxValue < b->maxValue;
    case 3: return a->minValue > b->minValue;
    case 4: return a->minValue < b->minValue;
    default: return true;
  }
}

}  // namespace

extern "C" {

void ChartDrawSymbol(GPoint p, int symbol, int color) {
  const int s = 3;
  GRect r;
  switch (symbol) {
    case 1:
      // The apex sits on the data point with the base 6 pixels below it. The default symbol is the
      // mirror image, with its base above the point.
      Triangle(GPoint{p.x, p.y}, GPoint{p.x + s, p.y + 2 * s}, GPoint{p.x - s, p.y + 2 * s}, color);
      break;
    case 2:
      SetRectangle(&r, p.x - s, p.y - s, p.x + s, p.y + s);
      SetPenColor(color);
      FillOval(&r);
      SetPenColor(255);
      DrawOval(&r);
      break;
    case 3:
      SetRectangle(&r, p.x - s, p.y - s, p.x + s, p.y + s);
      SetPenColor(color);
      FillRectangle(&r);
      SetPenColor(255);
      DrawRectangle(&r);
      break;
    case 4:
      SetPenColor(255);
      MovePenTo(p.x - s, p.y - s);
      // The target lies one pixel past the corner because a line stops short of its end point: for
      // p = (10, 10) the stroke runs from (7, 7) to (13, 13).
      DrawLineTo(p.x + s + 1, p.y + s + 1);
      MovePenTo(p.x + s, p.y - s);
      DrawLineTo(p.x - s - 1, p.y + s + 1);
      break;
    default:
      Triangle(GPoint{p.x, p.y}, GPoint{p.x - s, p.y - 2 * s}, GPoint{p.x + s, p.y - 2 * s}, color);
      break;
  }
}

void ChartBar(ChartData* data, ChartSet* set) {
  const bool vertical = Vertical(set);
  const int k = set->graphedSeries + 1;
  const int value_div = vertical ? set->yDivLength : set->xDivLength;
  const int ref_div = vertical ? set->xDivLength : set->yDivLength;
  const int zero_offset = set->divBelowZero * value_div;
  // The zero line, from which the bars grow: the axis edge moved inwards by the divisions that lie
  // below zero. A bar may end on either side of it.
  const int base = vertical ? set->xAxisBox.y1 - zero_offset : set->yAxisBox.x2 + zero_offset;
  // Half a bar's thickness. A division of 60 pixels with two graphed series gives k = 3, (60 - 6)
  // / 3 = 18, so half is 9. The extra 1 in k also keeps the divisor above zero when no series is
  // graphed.
  const int half = ((ref_div - 2 * k) / k) / 2;
  for (int i = 0; i < data->seriesCount; ++i) {
    if (!Graphed(data, i)) continue;
    const ChartSeries* s = &data->series[i];
    for (int j = 1; j <= set->graphedRows; ++j) {
      const GPoint p = s->points[j];
      GRect r;
      if (vertical) SetRectangle(&r, p.x - half, p.y, p.x + half, base);
      else SetRectangle(&r, base, p.y - half, p.x, p.y + half);
      SetPenColor(s->color);
      FillRectangle(&r);
      SetPenColor(255);
      DrawRectangle(&r);
    }
  }
}

void ChartLine(ChartData* data, ChartSet* set) {
  const int w = set->lineWidth;
  for (int i = 0; i < data->seriesCount; ++i) {
    if (!Graphed(data, i)) continue;
    const ChartSeries* s = &data->series[i];
    for (int j = 1; j < set->graphedRows; ++j) {
      const GPoint a = s->points[j], b = s->points[j + 1];
      // The pen hangs right and down from its position, so half its width is taken off to centre
      // the stroke on the points; a pen of 3 moves back by 1.
      MovePenTo(a.x - w / 2, a.y - w / 2);
      SetPenColor(s->color);
      SetPenSize(w, w);
      DrawLineTo(b.x - w / 2, b.y - w / 2);
    }
    // The symbols' outlines need the one-pixel pen again. They are drawn after the whole line, so
    // that they lie on top of it.
    SetPenSize(1, 1);
    for (int j = 1; j <= set->graphedRows; ++j) ChartDrawSymbol(s->points[j], set->dataSymbol, s->color);
  }
  SetPenSize(1, 1);
}

void ChartArea(ChartData* data, ChartSet* set) {
  // Largest maximum first, so that lower areas are painted later and stay visible in front of
  // higher ones. The new sequence stays in data->order after the call.
  SeriesShellSort(data, 1);
  for (int n = 0; n < data->seriesCount; ++n) {
    ChartSeries* s = data->order[n];
    // Graphed wants an index, which the subtraction recovers; the order entries must therefore
    // point into data->series.
    const int i = static_cast<int>(s - data->series);
    if (!Graphed(data, i)) continue;
    // Rows occupy points 1 to graphedRows, and one extra point on either side completes the
    // polygon. Three rows thus need five entries, 0 to 4, in the points array.
    GPolygon* polygon = NewPolygon(set->graphedRows + 2);
    if (polygon == nullptr) continue;
    for (int j = 0; j < set->graphedRows + 2; ++j) polygon->points[j] = s->points[j];
    SetPenColor(s->color);
    FillPolygon(polygon, 0, 0);
    SetPenColor(245);
    DrawPolygon(polygon, 0, 0);
    KillPolygon(polygon);
    for (int j = 1; j <= set->graphedRows; ++j) ChartDrawSymbol(s->points[j], set->dataSymbol, s->color);
  }
}

void ChartScatter(ChartData* data, ChartSet* set) {
  // The cross would hide in a cloud of points; scatter charts show it as the last triangle.
  const int symbol = set->dataSymbol == 4 ? 0 : set->dataSymbol;
  for (int i = 0; i < data->seriesCount; ++i) {
    if (!Graphed(data, i)) continue;
    const ChartSeries* s = &data->series[i];
    for (int j = 1; j <= set->graphedRows; ++j) ChartDrawSymbol(s->points[j], symbol, s->color);
  }
}

void SeriesShellSort(ChartData* data, int mode) {
  const int n = data->seriesCount;
  ChartSeries** a = data->order;
  // With maxima 5, 9, 7 and mode 1 the single gap of 1 yields 9, 5, 7 and then 9, 7, 5. Fewer than
  // two series give a gap of 0 and no work.
  for (int gap = n / 2; gap > 0; gap /= 2) {
    for (int i = gap; i < n; ++i) {
      for (int j = i - gap; j >= 0; j -= gap) {
        // A null entry stops the sift and stays where it is. Equal keys count as out of order and
        // are swapped, so ties do not keep their sequence; the loop still ends because j falls by
        // gap each time.
        if (a[j] == nullptr || a[j + gap] == nullptr || InOrder(a[j], a[j + gap], mode)) break;
        ChartSeries* t = a[j];
        a[j] = a[j + gap];
        a[j + gap] = t;
      }
    }
  }
}

}  // extern "C"
