// The chart generator's two records (settings and layout, data) and the steps that fill and
// draw them: settings, data reader, layout, axes and scales, series and pies.
#ifndef LOGVANE_CHART_CHART_H_
#define LOGVANE_CHART_CHART_H_

#include <stdio.h>

#include "logvane/chart/compact_hash.h"
#include "logvane/chart/graph.h"

#ifdef __cplusplus
extern "C" {
#endif

// Chart types; the stacked types are the base type plus 256.
#define CHART_BAR 1
#define CHART_PIE 2
#define CHART_LINE 3
#define CHART_SCATTER 4
#define CHART_AREA 5
#define CHART_STACKED_BAR 257
#define CHART_STACKED_AREA 261

// Chart flags.
#define CHART_HORIZONTAL 0x1
#define CHART_SHADOWS 0x20
#define CHART_3D 0x40
#define CHART_SCALE_MULT 0x100
#define CHART_EXPLODE 0x200
#define CHART_LOG_SCALE 0x400
#define CHART_LINEAR_SCALE 0x800

// Box flags and positions.
#define BOX_FRAME 0x1
#define BOX_SHADOW 0x2
#define POS_TOP 0x100
#define POS_BOTTOM 0x200
#define POS_SIDE 0x400
#define POS_LEFT 0x1
#define POS_CENTER 0x2
#define POS_RIGHT 0x4

// Axis flags.
#define AXIS_LABELS 0x1
#define AXIS_GRID 0x2
#define AXIS_SCALE_LABELS 0x4
#define AXIS_TICKS_OUTSIDE 0x100
#define AXIS_TICKS_INSIDE 0x200
#define AXIS_TICKS_MIDDLE 0x400

// Series flags.
#define SERIES_NUMERIC 0x1
#define SERIES_TEXT_REF 0x2
#define SERIES_DATE_REF 0x4
#define SERIES_REFERENCE 0x100
#define SERIES_GRAPHED 0x8000

#define DEFAULT_SERIES_COLOR 240
#define MAX_UNLABELED_SERIES 12
#define BOX_GAP 6

// Largest chart width or height a setting may ask for; smaller values below 0 count as 0.
#define CHART_MAX_SETTING_SIZE 4096
// Largest image the layout may grow to, in pixels.
#define CHART_MAX_PIXELS (16L * 1024 * 1024)

typedef struct ChartCell {
  char* text;
  int width, height;
  double value;
  int inRange;
} ChartCell;

typedef struct ChartSeries {
  char* label;
  int width, height;
  int flags;
  double minValue, maxValue, sum, pieSize, average;
  int cellCount;
  int color;
  GPoint* points;
  ChartCell* cells;
} ChartSeries;

typedef struct ChartData {
  char* title;
  int titleWidth, titleHeight;
  int refSeries;
  int seriesCount;
  int cellCount;
  double minValue, maxValue;
  int hasSeriesLabels;
  ChartSeries* series;
  ChartSeries** order;
  char* text;
} ChartData;

typedef struct TextRole {
  int font, size, style;
  int boxFlags, boxPos;  // title and legend only; data labels keep their position in boxPos
  int value1, value2;    // margins (title, legend) or layout values (data, axis labels)
} TextRole;

typedef struct ChartSet {
  GRect titleBox, labelBox, plotBox, xAxisBox, yAxisBox;
  int minPlotWidth, minPlotHeight;
  int legendShown;
  int allRows;
  int type;
  int flags;
  int width, height;
  int refDirection;
  int graphedSeries;
  int graphedRows;
  int firstRow, lastRow;
  TextRole title, label, data, axisLabel;
  int xAxisFlags, yAxisFlags;
  int xDivisions, yDivisions;
  int xDivLength, yDivLength;
  int divBelowZero;
  double xDivValue, yDivValue;
  int scaleLabelWidth, scaleLabelHeight;
  int xTitleWidth, xTitleHeight, yTitleWidth, yTitleHeight;
  int xLength, yLength;
  const char* xTitle;
  const char* yTitle;
  int refLabelWidth, refLabelHeight;
  int dataSymbol;
  int legendRowHeight;
  int lineWidth;
  double pieSizeSum, pieSizeMax;
  int explodeMode;
  int pieGap;
  int background;
  GPoint** dataPoints;  // one entry per series, null for series not graphed
  int dataPointCount;
  GImage* image;
  char gifName[256];
} ChartSet;

// ---- settings input ----
int GetFormInput(HTab* table);
int GetSettings(const char* path, HTab* table);
int FormToHTab(HTab* table, FILE* stream, long length);
char* TranslateURL(char* text);
// The value stored for name, or "off" when the table has none.
const char* GetFormValue(HTab* table, const char* name);

// ---- settings ----
// Reads the settings in their fixed order into the records (chart type, flags, size, fonts,
// boxes, axes, symbol); fatal for unknown words.
void GetChartSettings(HTab* settings, ChartData* data, ChartSet* set);
void GetGraphedSeries(HTab* settings, ChartData* data, ChartSet* set);
void GetGraphedCells(HTab* settings, ChartData* data, ChartSet* set);
void GetSeriesColors(HTab* settings, ChartData* data);
void GetPieExplodeSettings(HTab* settings, ChartSet* set);

// ---- data reader ----
char* GetChartDataBuffer(const char* dataPath, const char* indexPath, const char* key);
// Parses data->text into title, series and cells (fatal for a malformed section).
void ParseChartData(ChartData* data);
char* GetChartTitle(ChartData* data);
char* GetChartSeries(ChartData* data, char* position);
char* GetChartCells(ChartData* data, char* position);
int IsDateRefSeries(ChartData* data);

typedef struct DateParts {
  char weekday[4], month[4], day[3], year[5];
} DateParts;
int SplitDate(const char* text, DateParts* parts);
const char* GetNextSpDelToken(const char* text, char* out, int maximum);

void FreeChartData(ChartData* data);
void FreeChartSet(ChartSet* set);

// ---- layout ----
void GetTitleBoxDim(ChartData* data, ChartSet* set);
void GetLabelBoxDim(ChartData* data, ChartSet* set);
// The legend box of entries rows (or one row of entries when as_row): margins half, row height
// row, texts summing to sum and at most widest wide; shows the legend.
void SetLegendBox(ChartSet* set, bool as_row, int entries, int half, int row, int sum, int widest);
void GetSizeRequirements(ChartData* data, ChartSet* set);
void PlaceChartBoxes(ChartSet* set);
void InitChartGraph(ChartSet* set);
void ChartDrawTitle(ChartData* data, ChartSet* set);
void ChartDrawLabelBox(ChartData* data, ChartSet* set);
void ApplyTextRole(const TextRole* role);

// ---- axes and scales ----
void GetAxisBoxesDim(ChartData* data, ChartSet* set);
void GetScale(ChartData* data, ChartSet* set);
void GetRefScale(ChartData* data, ChartSet* set);
void TrimAxisBoxes(ChartSet* set);
void GetDataPoints(ChartData* data, ChartSet* set);
void ChartDrawAxis(ChartData* data, ChartSet* set);

// The step of the value scale for a needed step (37 gives 50, 3 gives 5).
long ScaleStep(long needed);

// ---- series ----
void ChartBar(ChartData* data, ChartSet* set);
void ChartLine(ChartData* data, ChartSet* set);
void ChartArea(ChartData* data, ChartSet* set);
void ChartScatter(ChartData* data, ChartSet* set);
void ChartDrawSymbol(GPoint point, int symbol, int color);
void SeriesShellSort(ChartData* data, int mode);

// ---- pies ----
void GetPieParams(ChartData* data, ChartSet* set);
void GetPieLabelBoxDim(ChartData* data, ChartSet* set);
void GetPieSizeRequirements(ChartData* data, ChartSet* set);
void ChartDrawPieLabelBox(ChartData* data, ChartSet* set);
void ChartPie(ChartData* data, ChartSet* set);

// ---- a whole chart ----
// Lays out and draws the chart of the settings and the data record (whose text is set) into
// set->image, steps 7 to 13 of a run. Fatal errors go through ExitWithError.
void DrawChart(HTab* settings, ChartData* data, ChartSet* set);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_CHART_CHART_H_
