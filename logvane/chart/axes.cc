// Axes and scales: the axis boxes, the value scale and its step, the reference slots, the data
// points, and the drawing of both axes with ticks, grid lines, labels and titles.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "logvane/chart/chart.h"
#include "logvane/chart/chart_error.h"
#include "logvane/chart/fonts.h"
#include "logvane/chart/text.h"

namespace {

// Turns the value limits and row counts of a chart into pixel geometry and then draws the axes
// from it. The functions share the layout record and depend on each other's results:
// GetAxisBoxesDim splits the plot box, GetScale and GetRefScale divide the value axis and the
// reference axis, TrimAxisBoxes cuts the boxes to whole divisions, and GetDataPoints and
// ChartDrawAxis read the outcome. Values run along y in a vertical chart and along x in a
// horizontal one. A scale left without rows or divisions ends the run through ExitWithError.
const char kNotEnoughData[] = "Not enough data to generate chart\n";

bool Vertical(const ChartSet* set) { return (set->flags & CHART_HORIZONTAL) == 0; }

// Ticks are drawn 8 pixels long from a start this far outside the axis line: 8 ends them at the
// line, 4 makes them straddle it, and 0 puts them inside the plot. GetAxisBoxesDim reserves the
// same length.
int TickLength(int flags) {
  if (flags & AXIS_TICKS_OUTSIDE) return 8;
  if (flags & AXIS_TICKS_MIDDLE) return 4;
  return 0;
}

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

// Length of a value axis that includes zero: 20 to 80 gives 80, -30 to 100 gives 130, and -50 to
// -10 gives 50.
double Range(double min, double max) {
  if (min >= 0) return max;
  if (max >= 0) return max - min;
  return -min;
}

// The appended zero widens the sample by one digit, because the axis may end above the largest
// value: 98 is measured as "980" while the axis may reach 100. The buffer has room for the 309
// digits of the largest double.
std::string Sample(double value) {
  char text[400];
  snprintf(text, sizeof text, "%.0f0", value);
  return text;
}

// A dotted line of one pixel every `every` pixels from (x0, y0) along (dx, dy).
void Dotted(int x0, int y0, int dx, int dy, int every) {
  GPath path;
  InitPath(&path, dx, dy);
  SetPathOrigin(&path, x0, y0);
  const int length = std::max(abs(dx), abs(dy));
  for (int done = 0; done <= length; done += every) {
    GPoint p;
    GetPathNextPoint(&path, every, &p);
    MovePenTo(p.x, p.y);
    DrawPen();
  }
}

// Texts of the date labels; month and year show only when they change.
struct DateLabels {
  char month[4] = "";
  char year[5] = "";
  // Calls must follow drawing order, since each date is compared with the one before. On the x
  // axis "Mon Jan 5 1998" gives day, month and year on three lines, and "Tue Jan 6 1998" after it
  // just "6". Text that is no date comes back whole and leaves the remembered parts alone.
  std::string Next(const char* text, bool x_axis) {
    DateParts parts;
    if (!SplitDate(text, &parts)) return text;
    bool year_changed = strncmp(parts.year, year, 4) != 0;
    // A new year repeats the month even when its name is the same, as from Jan 1998 to Jan 1999.
    bool month_changed = year_changed || strncmp(parts.month, month, 3) != 0;
    memcpy(month, parts.month, sizeof month);
    memcpy(year, parts.year, sizeof year);
    std::string label;
    if (x_axis) {
      label = parts.day;
      if (month_changed) label += std::string("\n") + parts.month;
      if (year_changed) label += std::string("\n") + parts.year;
    } else {
      if (month_changed) label = std::string(parts.month) + "  ";
      label += parts.day;
      if (year_changed) label += std::string("\n") + parts.year;
    }
    return label;
  }
};

// The graphed reference row shown at division i, from the first graphed row or, reversed,
// from the last.
int RowAt(const ChartSet* set, int i) { return set->refDirection == 2 ? set->lastRow - i : set->firstRow + i; }

}  // namespace

extern "C" {

// Starts at the first power of ten above needed and halves while needed is below the half, so a
// positive need is never undercut: 37 goes from 100 to 50, and 12 goes through 50 and 25 to 12. A
// need of 0 would give 0, which GetScale could not divide by.
long ScaleStep(long needed) {
  long step = 1;
  for (long n = needed; n > 0; n /= 10) step *= 10;
  while (needed < step - step / 2) step /= 2;
  return step;
}

void GetAxisBoxesDim(ChartData* data, ChartSet* set) {
  ApplyTextRole(&set->label);
  SetFontOrientation(0);
  const bool vertical = Vertical(set);
  double magnitude = std::max(fabs(data->minValue), fabs(data->maxValue));
  if (data->minValue > 99999999.0) magnitude = fabs(data->maxValue);
  // The scale does not exist yet, as GetScale needs these boxes first, so the label width is
  // estimated from the largest magnitude.
  TextDim sample = Measure(Sample(magnitude).c_str());
  int x_height = set->label.value2 + TickLength(set->xAxisFlags);
  if (set->xAxisFlags & AXIS_SCALE_LABELS) x_height += vertical ? set->refLabelHeight : sample.height;
  if (set->xAxisFlags & AXIS_LABELS) x_height += set->xTitleHeight + set->axisLabel.value1;
  int y_width = set->label.value1 + TickLength(set->yAxisFlags);
  if (set->yAxisFlags & AXIS_SCALE_LABELS) y_width += vertical ? sample.width : set->refLabelWidth;
  if (set->yAxisFlags & AXIS_LABELS) y_width += set->yTitleWidth + set->axisLabel.value1;
  const GRect& plot = set->plotBox;
  // The two boxes meet in one corner, lower right of the y box and upper left of the x box. That
  // corner is the origin for ticks and data points.
  SetRectangle(&set->yAxisBox, plot.x1, plot.y1, plot.x1 + y_width, plot.y2 - x_height);
  SetRectangle(&set->xAxisBox, set->yAxisBox.x2, set->yAxisBox.y2, plot.x2, plot.y2);
}

void GetScale(ChartData* data, ChartSet* set) {
  ApplyTextRole(&set->label);
  SetFontOrientation(0);
  const bool vertical = Vertical(set);
  const double min = data->minValue, max = data->maxValue;
  const double range = Range(min, max);
  int available = vertical ? set->yAxisBox.y2 - set->yAxisBox.y1 : set->xAxisBox.x2 - set->xAxisBox.x1;
  int room;
  if (vertical) {
    // Pixels one division must have for its label: two font sizes of height here, one and a half
    // label widths in a horizontal chart.
    room = 2 * Info().size;
  } else {
    int w = Measure(Sample(range).c_str()).width;
    room = w + w / 2;
  }
  if (room < 1) room = 1;
  long most = room < available ? available / room : 1;
  double needed_real = ceil(range / most);
  // The negated comparison also catches NaN, and the limit keeps the cast to long and the powers
  // of ten in ScaleStep within range.
  if (!(needed_real < 1e15)) ExitWithError(kNotEnoughData);
  long needed = std::max(1L, static_cast<long>(needed_real));
  long step = ScaleStep(needed);
  long divisions;
  if (min >= 0 || max < 0) {
    divisions = static_cast<long>(ceil(range / step));
  } else {
    // Each side of zero is rounded up by itself so that zero falls on a division line. For -30 to
    // 100 with step 25 that is 2 + 4 = 6 divisions.
    divisions = static_cast<long>(ceil(-min / step) + ceil(max / step));
  }
  long top = divisions * step;
  // ScaleStep returns at least 2 for a positive need, so unit steps are made here when twice the
  // divisions fit. With room for 10, 0 to 5 goes from 3 divisions of 2 to 6 of 1; -1 to 1 goes
  // from 2 to 4 and is then trimmed to 3.
  if (step == 2 && 2 * divisions <= most) {
    step = 1;
    divisions *= 2;
    top = divisions;
    // The top is trimmed only after that change, where whole units can be spared.
    while (range + 1 < top) {
      --top;
      --divisions;
    }
  }
  // A range of 0 arrives here with no divisions and would be a zero divisor below.
  if (divisions < 1) ExitWithError(kNotEnoughData);
  char text[32];
  snprintf(text, sizeof text, "%ld", top);
  TextDim dim = Measure(text);
  set->scaleLabelWidth = dim.width;
  set->scaleLabelHeight = dim.height;
  // Keeps half a label's room free beyond the last division, since its label is centered on the
  // tick.
  available -= room / 2;
  int length = static_cast<int>(std::max(0L, available / divisions));
  if (vertical) {
    set->yDivisions = static_cast<int>(divisions);
    set->yDivLength = length;
    set->yDivValue = static_cast<double>(step);
  } else {
    set->xDivisions = static_cast<int>(divisions);
    set->xDivLength = length;
    set->xDivValue = static_cast<double>(step);
  }
  // For a whole-number minimum this is -min / step rounded up: -30 with step 25 gives 2.
  set->divBelowZero = min < 0 ? static_cast<int>(floor((step - min - 1) / step)) : 0;
}

void GetRefScale(ChartData*, ChartSet* set) {
  if (set->graphedRows < 1) ExitWithError(kNotEnoughData);
  const bool vertical = Vertical(set);
  int length = vertical ? set->xAxisBox.x2 - set->xAxisBox.x1 : set->yAxisBox.y2 - set->yAxisBox.y1;
  int division = std::max(0, length / set->graphedRows);
  // Integer division: the extra share leaves a gap at the end of the division. With 50 pixels and
  // 2 series a slot is 16, placing the series at 16 and 32.
  double slot = division / (set->graphedSeries + 1);
  if (vertical) {
    set->xDivLength = division;
    set->xDivisions = set->graphedRows;
    set->xDivValue = slot;
  } else {
    set->yDivLength = division;
    set->yDivisions = set->graphedRows;
    set->yDivValue = slot;
  }
}

// Pixels lost to integer division are cut off the far ends, x2 and y1, so the shared origin stays
// put. Both scales must be set before this.
void TrimAxisBoxes(ChartSet* set) {
  set->xLength = set->xDivisions * set->xDivLength;
  set->xAxisBox.x2 = set->xAxisBox.x1 + set->xLength;
  set->yLength = set->yDivisions * set->yDivLength;
  set->yAxisBox.y1 = set->yAxisBox.y2 - set->yLength;
}

void GetDataPoints(ChartData* data, ChartSet* set) {
  const bool vertical = Vertical(set);
  const int ox = set->xAxisBox.x1, oy = set->yAxisBox.y2;
  set->dataPoints = static_cast<GPoint**>(calloc(static_cast<size_t>(data->seriesCount) + 1, sizeof(GPoint*)));
  if (set->dataPoints == nullptr) {
    ExitWithError("\nOut of memory trying to allocate\n%d bytes for an arrray of pointers to Point (sic)\n",
                  static_cast<int>(data->seriesCount * sizeof(GPoint*)));
  }
  // FreeChartSet frees this many entries. The set owns the point arrays; each series' points field
  // only borrows its own.
  set->dataPointCount = data->seriesCount;
  const int rows = set->graphedRows;
  const int ref_div = vertical ? set->xDivLength : set->yDivLength;
  const int slot = static_cast<int>(vertical ? set->xDivValue : set->yDivValue);
  const int axis_length = vertical ? set->xLength : set->yLength;
  const double step = vertical ? set->yDivValue : set->xDivValue;
  const int value_div = vertical ? set->yDivLength : set->xDivLength;
  const int zero = vertical ? oy - set->divBelowZero * value_div : ox + set->divBelowZero * value_div;
  int k = 0;
  for (int i = 0; i < data->seriesCount; ++i) {
    ChartSeries* s = &data->series[i];
    s->points = nullptr;
    if (i == data->refSeries || !(s->flags & SERIES_GRAPHED)) continue;
    // Counts graphed series only, so skipped ones leave no empty slot.
    ++k;
    GPoint* points = static_cast<GPoint*>(calloc(static_cast<size_t>(rows) + 2, sizeof(GPoint)));
    if (points == nullptr) {
      ExitWithError("\nOut of memory trying to allocate\n%d bytes for an array of points\n",
                    static_cast<int>((rows + 2) * sizeof(GPoint)));
    }
    set->dataPoints[i] = points;
    s->points = points;
    for (int j = 0; j < rows; ++j) {
      const double v = s->cells[set->firstRow + j].value;
      // Adding 0.5 before the cut rounds positive values to the nearest pixel: 30 with step 25 and
      // 20 pixels per division is 24.
      int along = static_cast<int>(trunc(v / step * value_div + 0.5));
      // Reversed order puts the first row in the last division, matching RowAt. With 4 divisions
      // of 50 and slot 16, the first series' rows start at 166, then 116, instead of 16, then 66.
      int ref = set->refDirection == 2 ? axis_length - ref_div + k * slot - j * ref_div : k * slot + j * ref_div;
      GPoint& p = points[j + 1];
      if (vertical) {
        p.x = ox + ref;
        p.y = zero - along + (v < 0 ? 1 : 0);
      } else {
        p.x = zero + along + (v > 0 ? 1 : 0);
        p.y = oy - ref;
      }
    }
    if (vertical) {
      // Slots 0 and rows + 1 hold baseline points beside the first and last data points; the data
      // itself is in 1 to rows.
      points[0] = GPoint{points[1].x, zero};
      points[rows + 1] = GPoint{points[rows].x, zero + 1};
    } else {
      points[0] = GPoint{zero, points[1].y};
      points[rows + 1] = GPoint{zero, points[rows].y};
    }
  }
}

void ChartDrawAxis(ChartData* data, ChartSet* set) {
  const bool vertical = Vertical(set);
  SetPenColor(255);
  SetPenSize(1, 1);
  SetFontOrientation(0);
  const GRect& xb = set->xAxisBox;
  const GRect& yb = set->yAxisBox;
  MovePenTo(xb.x1, xb.y1);
  DrawLineTo(xb.x2, xb.y1);
  MovePenTo(yb.x2, yb.y1);
  DrawLineTo(yb.x2, yb.y2);
  ApplyTextRole(&set->label);
  FontInfo info = Info();
  ChartSeries* ref = &data->series[data->refSeries];
  const bool dates = (ref->flags & SERIES_DATE_REF) != 0;

  // The y axis: ticks from the bottom up, grid lines, labels.
  const int y_tick_start = yb.x2 - TickLength(set->yAxisFlags);
  DateLabels y_dates;
  // There is one tick more than divisions, hence the inclusive bound; reference labels belong to
  // divisions and stop one earlier.
  for (int i = 0; i <= set->yDivisions; ++i) {
    const int y = yb.y2 - i * set->yDivLength;
    SetPenColor(255);
    MovePenTo(y_tick_start, y);
    DrawLineTo(y_tick_start + 8, y);
    if (vertical && (set->yAxisFlags & AXIS_GRID) && i > 0) {
      // The grid line at value zero is dotted more densely, every 2 pixels instead of 5, to stand
      // out when values go below zero.
      bool zero_line = i == set->divBelowZero;
      Dotted(yb.x2, y, set->xLength, 0, zero_line ? 2 : 5);
    }
    if (!(set->yAxisFlags & AXIS_SCALE_LABELS)) continue;
    std::string label;
    int label_y = y;
    if (vertical) {
      long value = static_cast<long>((i - set->divBelowZero) * set->yDivValue);
      // A zero at the origin gets no label; a zero further up the axis does.
      if (i == 0 && value == 0) continue;
      label = std::to_string(value);
    } else {
      if (i >= set->yDivisions) continue;
      const char* text = ref->cells[RowAt(set, i)].text;
      label = dates ? y_dates.Next(text, false) : text;
      label_y = y - set->yDivLength / 2;
    }
    TextDim dim = Measure(label.c_str());
    SetPenColor(255);
    // Right-aligns the label against the tick and shifts the baseline to center the text on
    // label_y.
    MovePenTo(y_tick_start - set->label.value1 - dim.width, label_y + info.ascent - info.size / 2);
    DrawText(label.c_str());
  }
  if ((set->yAxisFlags & AXIS_LABELS) && set->yTitle != nullptr) {
    ApplyTextRole(&set->axisLabel);
    SetFontOrientation(2);
    SetPenColor(255);
    MovePenTo(yb.x1 + info.ascent, (yb.y1 + yb.y2) / 2 + set->yTitleHeight / 2);
    DrawText(set->yTitle);
    SetFontOrientation(0);
    // The title changed font and orientation, so both are restored before the x axis labels are
    // measured.
    ApplyTextRole(&set->label);
  }

  // The x axis likewise, ticks upward from the tick start.
  const int x_tick_start = xb.y1 + TickLength(set->xAxisFlags);
  DateLabels x_dates;
  for (int i = 0; i <= set->xDivisions; ++i) {
    const int x = xb.x1 + i * set->xDivLength;
    SetPenColor(255);
    MovePenTo(x, x_tick_start);
    DrawLineTo(x, x_tick_start - 8);
    if (!vertical && (set->xAxisFlags & AXIS_GRID) && i > 0) {
      bool zero_line = i == set->divBelowZero;
      Dotted(x, xb.y1, 0, -set->yLength, zero_line ? 2 : 5);
    }
    if (!(set->xAxisFlags & AXIS_SCALE_LABELS)) continue;
    std::string label;
    int label_x = x;
    if (!vertical) {
      long value = static_cast<long>((i - set->divBelowZero) * set->xDivValue);
      if (i == 0 && value == 0) continue;
      label = std::to_string(value);
    } else {
      if (i >= set->xDivisions) continue;
      const char* text = ref->cells[RowAt(set, i)].text;
      label = dates ? x_dates.Next(text, true) : text;
      label_x = x + set->xDivLength / 2;
    }
    TextDim dim = Measure(label.c_str());
    SetPenColor(255);
    MovePenTo(label_x - dim.width / 2, x_tick_start + set->label.value2 + info.ascent);
    DrawText(label.c_str());
  }
  if ((set->xAxisFlags & AXIS_LABELS) && set->xTitle != nullptr) {
    ApplyTextRole(&set->axisLabel);
    TextDim dim = Measure(set->xTitle);
    SetPenColor(255);
    MovePenTo((xb.x1 + xb.x2) / 2 - dim.width / 2, xb.y2 - info.size);
    DrawText(set->xTitle);
  }
  MovePenTo(xb.x1, xb.y1);
}

}  // extern "C"
