// A whole chart from the settings table and the section text: settings, data, layout, image
// and drawing, in the order the run needs them.
#include <stdlib.h>
#include <string.h>

#include "logvane/chart/chart.h"
#include "logvane/chart/chart_error.h"

namespace {
// Wider lines would paint a huge block per pixel; no chart asks for more.
constexpr int kMaxLineWidth = 100;
}  // namespace

extern "C" void DrawChart(HTab* settings, ChartData* data, ChartSet* set) {
  GetChartSettings(settings, data, set);
  ParseChartData(data);
  GetGraphedSeries(settings, data, set);
  GetGraphedCells(settings, data, set);
  const bool pie = set->type == CHART_PIE;
  if (pie) {
    GetPieExplodeSettings(settings, set);
    GetPieParams(data, set);
  } else if (set->type == CHART_LINE) {
    const char* size = GetFormValue(settings, "lineSize");
    set->lineWidth = strcmp(size, "off") == 0 ? 1 : atoi(size);
    if (set->lineWidth > kMaxLineWidth) set->lineWidth = kMaxLineWidth;
  }
  if (data->cellCount < 1 || set->graphedRows < 1) ExitWithError("Not enough data to generate chart\n");
  IsDateRefSeries(data);
  GetSeriesColors(settings, data);

  GetTitleBoxDim(data, set);
  if (pie) {
    GetPieLabelBoxDim(data, set);
    GetPieSizeRequirements(data, set);
  } else {
    GetLabelBoxDim(data, set);
    GetSizeRequirements(data, set);
  }
  PlaceChartBoxes(set);
  if (!pie) {
    GetAxisBoxesDim(data, set);
    GetScale(data, set);
    GetRefScale(data, set);
    TrimAxisBoxes(set);
    GetDataPoints(data, set);
  }
  InitChartGraph(set);

  ChartDrawTitle(data, set);
  if (pie) {
    ChartDrawPieLabelBox(data, set);
  } else {
    ChartDrawLabelBox(data, set);
    ChartDrawAxis(data, set);
  }
  switch (set->type) {
    case CHART_BAR: ChartBar(data, set); break;
    case CHART_PIE: ChartPie(data, set); break;
    case CHART_LINE: ChartLine(data, set); break;
    case CHART_SCATTER: ChartScatter(data, set); break;
    case CHART_AREA: ChartArea(data, set); break;
    default: break;  // stacked types: title, legend and axes only
  }
}
