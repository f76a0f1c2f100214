// The chart settings vocabulary and its translation into the settings and data records.
#include <stdlib.h>
#include <string.h>

#include "logvane/chart/chart.h"
#include "logvane/chart/chart_error.h"
#include "logvane/chart/fonts.h"

namespace {

// Only the exact lower-case word counts; "yes", "On" and a missing setting are all off.
bool IsOn(HTab* settings, const char* key) { return strcmp(GetFormValue(settings, key), "on") == 0; }

// A missing setting reads as "off", which atoi turns into 0, so missing and 0 look the same to
// callers.
int Integer(HTab* settings, const char* key) { return atoi(GetFormValue(settings, key)); }

// The word is required: a missing one reads as "off" and is fatal. There is no return after the
// error, so ExitWithError must not come back.
int FontStyle(HTab* settings, const char* key) {
  const char* value = GetFormValue(settings, key);
  if (strcmp(value, "plain") == 0) return 0;
  if (strcmp(value, "bold") == 0) return 1;
  if (strcmp(value, "italic") == 0) return 2;
  if (strcmp(value, "underlined") == 0) return 4;
  ExitWithError("Unknown Font Style: %s\n", value);
}

// The position combines two parts: 0x100 for top, 0x200 for bottom or 0x400 for side, plus 1 for
// left, 2 for centre or 4 for right. So "botRight" is 0x200 + 4 = 0x204. A missing or unknown word
// is fatal.
int BoxPosition(HTab* settings, const char* key) {
  static const struct {
    const char* word;
    int position;
  } kPositions[] = {{"topLeft", 0x101},  {"topCenter", 0x102}, {"topRight", 0x104},
                    {"sideLeft", 0x401}, {"sideRight", 0x404}, {"botLeft", 0x201},
                    {"botCenter", 0x202}, {"botRight", 0x204}};
  const char* value = GetFormValue(settings, key);
  for (const auto& p : kPositions) {
    if (strcmp(value, p.word) == 0) return p.position;
  }
  ExitWithError("Unknown box position: %s\n", value);
}

// Exactly one position is returned, with no default. The axis name is used only to choose the
// message.
int Ticks(HTab* settings, const char* key, const char* axis) {
  const char* value = GetFormValue(settings, key);
  if (strcmp(value, "outside") == 0) return AXIS_TICKS_OUTSIDE;
  if (strcmp(value, "inside") == 0) return AXIS_TICKS_INSIDE;
  if (strcmp(value, "middle") == 0) return AXIS_TICKS_MIDDLE;
  if (axis[0] == 'X') ExitWithError("Unknown X axis ticks position: %s\n", value);
  ExitWithError("Unknown Y axis ticks position: %s\n", value);
}

// Builds the keys from the prefix: "title" reads titleFont, titleFontSize and titleFontStyle. A
// new prefix must leave room for the suffix in 64 bytes, since snprintf would cut the key and the
// lookup would miss.
void Font(HTab* settings, const char* prefix, TextRole* role) {
  char key[64];
  snprintf(key, sizeof key, "%sFont", prefix);
  role->font = GetFontByName(GetFormValue(settings, key));
  snprintf(key, sizeof key, "%sFontSize", prefix);
  role->size = Integer(settings, key);
  snprintf(key, sizeof key, "%sFontStyle", prefix);
  role->style = FontStyle(settings, key);
}

void Box(HTab* settings, const char* prefix, TextRole* role) {
  char key[64];
  role->boxFlags = 0;
  snprintf(key, sizeof key, "%sBox", prefix);
  if (IsOn(settings, key)) role->boxFlags |= BOX_FRAME;
  snprintf(key, sizeof key, "%sBoxShadow", prefix);
  if (IsOn(settings, key)) role->boxFlags |= BOX_SHADOW;
  snprintf(key, sizeof key, "%sBoxPos", prefix);
  // The position is read even when the frame and shadow are off, so a form must name a valid one
  // in every case.
  role->boxPos = BoxPosition(settings, key);
}

int AxisFlags(HTab* settings, char axis) {
  char key[64];
  const char prefix[2] = {axis, '\0'};
  snprintf(key, sizeof key, "%sAxisTicks", prefix);
  // The ticks word gives the starting value and the on/off settings are added as bits, so the
  // AXIS_ constants must not overlap.
  int flags = Ticks(settings, key, axis == 'x' ? "X" : "Y");
  snprintf(key, sizeof key, "%sAxisLabels", prefix);
  if (IsOn(settings, key)) flags |= AXIS_LABELS;
  snprintf(key, sizeof key, "%sAxisGridLines", prefix);
  if (IsOn(settings, key)) flags |= AXIS_GRID;
  snprintf(key, sizeof key, "%sAxisScaleLabels", prefix);
  if (IsOn(settings, key)) flags |= AXIS_SCALE_LABELS;
  return flags;
}

// Expects low <= high.
int Clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

}  // namespace

extern "C" {

// Must run before the section is parsed, because the parser checks the reference column stored
// here. Settings are read in a fixed order, so with several bad words the first one read decides
// the message.
void GetChartSettings(HTab* settings, ChartData* data, ChartSet* set) {
  data->refSeries = Integer(settings, "refSeries");
  // Read for its order only: the section's shape decides whether labels are present.
  (void)IsOn(settings, "hasSeriesLabels");
  const char* type = GetFormValue(settings, "chartType");
  static const struct {
    const char* word;
    int type;
  } kTypes[] = {{"bar", CHART_BAR},         {"pie", CHART_PIE},
                {"line", CHART_LINE},       {"scatter", CHART_SCATTER},
                {"area", CHART_AREA},       {"stacked_bar", CHART_STACKED_BAR},
                {"stacked_area", CHART_STACKED_AREA}};
  // 0 stands for "no match", so none of the CHART_ types may be 0.
  set->type = 0;
  for (const auto& t : kTypes) {
    if (strcmp(type, t.word) == 0) set->type = t.type;
  }
  if (set->type == 0) ExitWithError("Unknown chart type: %s\n", type);
  set->flags = 0;
  if (strcmp(GetFormValue(settings, "chartOrientation"), "horizontal") == 0) set->flags |= CHART_HORIZONTAL;
  if (IsOn(settings, "chartShadows")) set->flags |= CHART_SHADOWS;
  if (IsOn(settings, "chart3D")) set->flags |= CHART_3D;
  if (IsOn(settings, "chartScaleMult")) set->flags |= CHART_SCALE_MULT;
  if (IsOn(settings, "chartExplode")) set->flags |= CHART_EXPLODE;
  const char* scale = GetFormValue(settings, "chartScale");
  // Any other word, also a missing setting, sets neither scale flag.
  if (strcmp(scale, "log") == 0) set->flags |= CHART_LOG_SCALE;
  else if (strcmp(scale, "linear") == 0) set->flags |= CHART_LINEAR_SCALE;
  // Sizes below 0 count as 0 and each is capped, so the layout starts from a sane size.
  set->width = Clamp(Integer(settings, "chartW"), 0, CHART_MAX_SETTING_SIZE);
  set->height = Clamp(Integer(settings, "chartH"), 0, CHART_MAX_SETTING_SIZE);
  set->refDirection = IsOn(settings, "reverseRefDir") ? 2 : 1;
  Font(settings, "title", &set->title);
  Box(settings, "title", &set->title);
  Font(settings, "label", &set->label);
  Box(settings, "label", &set->label);
  Font(settings, "data", &set->data);
  const char* position = GetFormValue(settings, "dataPos");
  // The data labels have no box of their own; this field holds 1 for inside, 2 for outside and 0
  // for everything else, and no word here is fatal.
  set->data.boxPos = strcmp(position, "inside") == 0 ? 1 : strcmp(position, "outside") == 0 ? 2 : 0;
  Font(settings, "axisLabel", &set->axisLabel);
  set->xAxisFlags = AxisFlags(settings, 'x');
  set->yAxisFlags = AxisFlags(settings, 'y');
  set->dataSymbol = Integer(settings, "dataSymbol");
  set->background = 0;
}

// Needs a parsed section, since it walks the parsed columns, and must run before GetGraphedCells,
// which reads the flags set here.
void GetGraphedSeries(HTab* settings, ChartData* data, ChartSet* set) {
  set->graphedSeries = 0;
  for (int i = 0; i < data->seriesCount; ++i) {
    // The reference column is skipped before its setting is looked at, so "chartSeries0=on"
    // neither marks nor counts it when column 0 is the reference.
    if (i == data->refSeries) continue;
    char key[32];
    snprintf(key, sizeof key, "chartSeries%d", i);
    if (IsOn(settings, key)) {
      data->series[i].flags |= SERIES_GRAPHED;
      ++set->graphedSeries;
    } else {
      // The parser may already have marked the column as graphed, so one that wasn't chosen has to
      // be cleared explicitly.
      data->series[i].flags &= ~SERIES_GRAPHED;
    }
  }
}

void GetGraphedCells(HTab* settings, ChartData* data, ChartSet* set) {
  // With no rows this is 0 and not -1, which keeps the limits given to Clamp in order.
  const int last_row = data->cellCount > 0 ? data->cellCount - 1 : 0;
  const char* start = GetFormValue(settings, "startCell");
  const char* end = GetFormValue(settings, "endCell");
  if (strcmp(start, "off") == 0 && strcmp(end, "off") == 0) {
    set->allRows = 1;
    set->firstRow = 0;
    set->lastRow = last_row;
  } else {
    set->allRows = 0;
    int first = strcmp(start, "off") == 0 ? 0 : atoi(start);
    int last = strcmp(end, "off") == 0 ? last_row : atoi(end);
    first = Clamp(first, 0, last_row);
    last = Clamp(last, 0, last_row);
    // A range that ends before it starts becomes the single start row: 5 to 2 gives 5 to 5.
    if (last < first) last = first;
    set->firstRow = first;
    set->lastRow = last;
  }
  set->graphedRows = data->cellCount > 0 ? set->lastRow - set->firstRow + 1 : 0;
  data->maxValue = 0;
  data->minValue = 99999999.9;
  for (int i = 0; i < data->seriesCount; ++i) {
    ChartSeries* s = &data->series[i];
    if (!(s->flags & SERIES_GRAPHED)) continue;
    // The largest value starts at 0, so a series of only negative values reports 0: -5, -6 and -7
    // give 0 and -7.
    double largest = 0, smallest = 99999999.9, sum = 0;
    // The second test matters for a section without rows, where the range is still 0 to 0 but
    // there is no cell to read.
    for (int r = set->firstRow; r <= set->lastRow && r < data->cellCount; ++r) {
      ChartCell* cell = &s->cells[r];
      if (cell->value > largest) largest = cell->value;
      if (cell->value < smallest) smallest = cell->value;
      sum += cell->value;
      // Marks are set but not cleared, so rows marked by an earlier call on the same record stay
      // marked.
      cell->inRange = 1;
    }
    s->sum = sum;
    // Avoids dividing by zero when there are no rows.
    s->average = set->graphedRows > 0 ? sum / set->graphedRows : 0;
    s->maxValue = largest;
    s->minValue = smallest;
    if (largest > data->maxValue) data->maxValue = largest;
    if (smallest < data->minValue) data->minValue = smallest;
  }
  // The reference labels of the graphed rows are measured and drawn too.
  if (data->refSeries >= 0 && data->refSeries < data->seriesCount) {
    for (int r = set->firstRow; r <= set->lastRow && r < data->cellCount; ++r) {
      data->series[data->refSeries].cells[r].inRange = 1;
    }
  }
}

void GetSeriesColors(HTab* settings, ChartData* data) {
  for (int i = 0; i < data->seriesCount; ++i) {
    if (i == data->refSeries) continue;
    char key[32];
    snprintf(key, sizeof key, "colorSeries%d", i);
    // Looks the item up directly, since GetFormValue would return "off" for a missing setting and
    // atoi would make that colour 0 instead of the default.
    HItem* item = HLookUp(settings, key);
    if (item == nullptr || item->value == nullptr) {
      data->series[i].color = DEFAULT_SERIES_COLOR;
    } else {
      // A negative setting lands in 0..255 too.
      int value = atoi(static_cast<const char*>(item->value)) % 256;
      // The remainder keeps the sign of the setting: -20 % 256 is -20, which becomes 236, while
      // -256 gives 0 and stays 0.
      data->series[i].color = value < 0 ? value + 256 : value;
    }
  }
}

// Mode 1 stands alone and ends the search. Otherwise 4 and 2 work as separate bits, so both
// settings together give 6 and neither gives 0.
void GetPieExplodeSettings(HTab* settings, ChartSet* set) {
  if (IsOn(settings, "pieExplodeAll")) {
    set->explodeMode = 1;
    return;
  }
  set->explodeMode = 0;
  if (IsOn(settings, "pieExplodeMax")) set->explodeMode = 4;
  if (IsOn(settings, "pieExplodeMin")) set->explodeMode += 2;
}

}  // extern "C"
