// Ovals, arcs, polygons, the seed fill, line-stepping paths and the whole-degree tables.
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <vector>

#include "logvane/chart/graph.h"

// Declared outside extern "C", so it has C++ linkage and the definition must match. Fill writes
// its pixels through it, without moving the pen.
void GraphPutPixel(int x, int y, int color);

extern "C" {

// 128 × cos(d), rounded, except entries 5 and 45 (127 and 90), as the fonts and pies were
// drawn with; the tangents likewise keep their hand-tuned entries 53, 54, 67 and 79.
const int16_t aCosTbl[91] = {
    128, 128, 128, 128, 128, 127, 127, 127, 127, 126, 126, 126, 125, 125, 124, 124, 123, 122, 122,
    121, 120, 119, 119, 118, 117, 116, 115, 114, 113, 112, 111, 110, 109, 107, 106, 105, 104, 102,
    101, 99,  98,  97,  95,  94,  92,  90,  89,  87,  86,  84,  82,  81,  79,  77,  75,  73,  72,
    70,  68,  66,  64,  62,  60,  58,  56,  54,  52,  50,  48,  46,  44,  42,  40,  37,  35,  33,
    31,  29,  27,  24,  22,  20,  18,  16,  13,  11,  9,   7,   4,   2,   0};
// Entry 90 is a filler, as the tangent has no value there; the search in GetVectorAngle stops at
// 89.
const int16_t aTanTbl[91] = {
    0,    2,    4,    7,    9,    11,   13,   16,   18,  20,  23,  25,  27,  30,  32,  34,
    37,   39,   42,   44,   47,   49,   52,   54,   57,  60,  62,  65,  68,  71,  74,  77,
    80,   83,   86,   90,   93,   96,   100,  104,  107, 111, 115, 119, 124, 128, 133, 137,
    142,  147,  153,  158,  164,  169,  177,  183,  190, 197, 205, 213, 222, 231, 241, 251,
    262,  274,  287,  301,  317,  333,  352,  372,  394, 419, 446, 478, 513, 554, 602, 658,
    726,  808,  911,  1042, 1218, 1463, 1830, 2442, 3665, 7333, 0};

}  // extern "C"

namespace {

// The remainder keeps the sign of the dividend, hence the correction: -30 stays -30 after the
// division and becomes 330.
int NormaliseAngle(int angle) {
  angle %= 360;
  if (angle < 0) angle += 360;
  return angle;
}

// Folds the circle onto the table's single quarter. For 120 degrees it reads entry 60 and negates
// it, giving -64, which is -0.5 × 128.
int CosValue(int d) {
  d = NormaliseAngle(d);
  if (d < 90) return aCosTbl[d];
  if (d < 180) return -aCosTbl[180 - d];
  if (d < 270) return -aCosTbl[d - 180];
  return aCosTbl[360 - d];
}

// Uses the cosine table with the angle counted from 90 degrees: 210 reads entry 60 and gives -64.
int SinValue(int d) {
  d = NormaliseAngle(d);
  if (d < 90) return aCosTbl[90 - d];
  if (d < 180) return aCosTbl[d - 90];
  if (d < 270) return -aCosTbl[270 - d];
  return -aCosTbl[d - 270];
}

// Adding 64 before the shift rounds to the nearest whole number. The sign is put back afterwards
// so that opposite angles give mirrored results: 64 × 20 becomes 10 and -64 × 20 becomes -10.
int Scale(int table_value, int length) {
  int64_t v = (static_cast<int64_t>(abs(table_value)) * length + 64) >> 7;
  return static_cast<int>(table_value < 0 ? -v : v);
}

// A pending graph error blocks drawing just as a missing image does.
bool Drawable() {
  GImage* image = CurrentImage();
  return image != nullptr && GetGraphError() == GRAPH_OK;
}

void PenAt(int x, int y) {
  MovePenTo(x, y);
  DrawPen();
}

// Accepts the corners in either order. The far edge is exclusive: x from 2 to 10 is a width of 8,
// columns 2 to 9.
void Normalise(const GRect* r, int* x, int* y, int* w, int* h) {
  *x = std::min(r->x1, r->x2);
  *y = std::min(r->y1, r->y2);
  *w = abs(r->x2 - r->x1);
  *h = abs(r->y2 - r->y1);
}

// Walks a quarter of the ellipse of radii a, b with the two-region midpoint method and calls
// visit(px, py) for every point found, px, py >= 0.
template <typename Visit>
void WalkQuarter(int64_t a, int64_t b, Visit visit) {
  // 64 bits are needed because terms such as 4a²b pass the 32-bit range at radii of about 1000.
  int64_t a2 = a * a, b2 = b * b;
  // Region 1: from (0, b), stepping x while 2b²x ≤ 2a²y.
  int64_t x = 0, y = b;
  int64_t d = 4 * b2 - 4 * a2 * b + a2;  // 4 × (b² - a²b + a²/4)
  // Here the curve is flatter than 45 degrees, so stepping x finds one point per column. For a = b
  // = 4 this region visits (0,4), (1,4), (2,3) and (3,3).
  while (2 * b2 * x <= 2 * a2 * y) {
    visit(x, y);
    if (d < 0) {
      d += 4 * b2 * (2 * x + 3);
    } else {
      // The midpoint fell on or outside the ellipse, so y drops as well and d takes the change of
      // both steps.
      d += 4 * b2 * (2 * x + 3) - 8 * a2 * (y - 1);
      --y;
    }
    ++x;
  }
  // Region 2: from (a, 0), stepping y while 2a²y < 2b²x.
  x = a;
  y = 0;
  d = 4 * a2 - 4 * b2 * a + b2;
  // The strict comparison leaves a point of equal slope to region 1. With a = b = 4 this loop
  // visits (4,0), (4,1), (3,2) and stops at (3,3), which was visited already.
  while (2 * a2 * y < 2 * b2 * x) {
    visit(x, y);
    if (d < 0) {
      d += 4 * a2 * (2 * y + 3);
    } else {
      d += 4 * a2 * (2 * y + 3) - 8 * b2 * (x - 1);
      --x;
    }
    ++y;
  }
}

void Oval(const GRect* r, bool filled) {
  if (!Drawable() || r == nullptr) return;
  int x, y, w, h;
  Normalise(r, &x, &y, &w, &h);
  if (w == 0 || h == 0) return;
  // Halving a side of 1 gives a radius of 0, which the walk cannot trace, so thin ovals become a
  // pixel or a straight line.
  if (w == 1 || h == 1) {
    MovePenTo(x, y);
    if (w == 1 && h == 1) DrawPen();
    else if (w == 1) DrawLineTo(x, y + h - 1 == y ? y : y + h);
    else DrawLineTo(x + w, y);
    MovePenTo(x, y);
    return;
  }
  int a = w / 2, b = h / 2;
  int cx = x + a, cy = y + b;
  // An even side has no middle pixel, so the right and lower halves move in by one. With x = 0 and
  // w = 8 the centre is 4, the left end 0 and the right end 4 + 4 - 1 = 7; with w = 7 the ends are
  // 0 and 6 without a correction.
  int right_in = w % 2 == 0 ? 1 : 0, lower_in = h % 2 == 0 ? 1 : 0;
  WalkQuarter(a, b, [&](int64_t px, int64_t py) {
    int xr = cx + static_cast<int>(px) - right_in, xl = cx - static_cast<int>(px);
    int yl = cy + static_cast<int>(py) - lower_in, yu = cy - static_cast<int>(py);
    // Each point found gives a span in the upper and the lower row. Neighbouring points can share
    // a row, which is then painted again at a greater width.
    if (filled) {
      for (int row : {yu, yl}) {
        for (int col = xl; col <= xr; ++col) PenAt(col, row);
      }
    } else {
      PenAt(xr, yl);
      PenAt(xl, yl);
      PenAt(xr, yu);
      PenAt(xl, yu);
    }
  });
  MovePenTo(x, y);
}

// kArc paints the curve alone, kFrame adds the two radii, and kFill draws a ray from the centre to
// each point of the curve.
enum class ArcKind { kFrame, kArc, kFill };

void Arc(const GRect* r, int start, int sweep, ArcKind kind) {
  if (!Drawable() || r == nullptr) return;
  int x, y, w, h;
  Normalise(r, &x, &y, &w, &h);
  // Also keeps the radii at 1 or more; a radius of 0 would never reach 100 in the doubling loop
  // below.
  if (w <= 1 || h <= 1) return;
  start = NormaliseAngle(start);
  int end = start + sweep;
  // A full turn that ends on a multiple of 360 keeps its end above its start instead of folding
  // onto it.
  if (sweep != 0 && (end % 360) == 0 && abs(sweep) >= 360) end = start + 360;
  else end = NormaliseAngle(end);
  // A negative sweep is turned into the same range read the other way: start 90 with sweep -60
  // becomes 30 to 90.
  if (sweep < 0) std::swap(start, end);
  const bool full_turn = abs(sweep) >= 360;
  int a = w / 2, b = h / 2;
  int cx = x + a, cy = y + b;
  int right_in = w % 2 == 0 ? 1 : 0, lower_in = h % 2 == 0 ? 1 : 0;
  // Finer angles on a larger ellipse: the radii double until the smaller reaches 100.
  int shifts = 0;
  int64_t big_a = a, big_b = b;
  // Radii of 30 and 20 become 240 and 160 after three doublings.
  while (std::min(big_a, big_b) < 100) {
    big_a *= 2;
    big_b *= 2;
    ++shifts;
  }
  // Half of the divisor, so that scaling back rounds to nearest: 4 for three shifts. Without
  // shifts it must be 0, as a shift by -1 is undefined.
  const int64_t round_half = shifts > 0 ? (int64_t{1} << (shifts - 1)) : 0;
  // The radii go to the first point found at exactly each end angle; when the walk finds
  // none there, the nearest point in angle stands in, so that a slice is always closed.
  struct End {
    int angle;
    // Beyond the largest possible distance of 180, so the first point considered is taken at once.
    int best_distance = 1000;
    int x = 0, y = 0;
  } ends[2];
  ends[0].angle = start;
  ends[1].angle = end % 360;
  std::vector<GPoint> in_range;
  auto consider = [&](int64_t bx, int64_t by, int sx, int sy) {
    int px = static_cast<int>((bx + round_half) >> shifts);
    int py = static_cast<int>((by + round_half) >> shifts);
    // Mirrors the quarter's point by sx and sy. Since y grows downwards, dy is negated, and angles
    // run anticlockwise from the right. The angle comes from the enlarged point, which separates
    // neighbours that share a pixel after scaling.
    int dx = sx * static_cast<int>(bx), dy = -sy * static_cast<int>(by);
    int angle = GetVectorAngle(dx, dy);
    int image_x = sx > 0 ? cx + px - right_in : cx - px;
    int image_y = sy > 0 ? cy - py : cy + py - lower_in;
    // When the range crosses 0, start is greater than end: start 300 with sweep 90 ends at 30 and
    // accepts angles from 300 up or to 30 down.
    bool inside = full_turn || (start <= end ? (angle >= start && angle <= end)
                                             : (angle >= start || angle <= end));
    for (End& e : ends) {
      int distance = abs(angle - e.angle);
      // Measures the short way round the circle, so 359 and 1 are 2 apart, not 358.
      distance = std::min(distance, 360 - distance);
      if (distance < e.best_distance) {
        e.best_distance = distance;
        e.x = image_x;
        e.y = image_y;
      }
    }
    if (inside) in_range.push_back(GPoint{image_x, image_y});
  };
  WalkQuarter(big_a, big_b, [&](int64_t bx, int64_t by) {
    consider(bx, by, 1, 1);
    consider(bx, by, -1, 1);
    consider(bx, by, 1, -1);
    consider(bx, by, -1, -1);
  });
  for (const GPoint& p : in_range) {
    if (kind == ArcKind::kFill) {
      MovePenTo(cx, cy);
      DrawLineTo(p.x, p.y);
      // The line stops before its end point, so the rim pixel needs its own dab.
      PenAt(p.x, p.y);
    } else {
      PenAt(p.x, p.y);
    }
  }
  if (kind == ArcKind::kFrame && !full_turn) {
    for (const End& e : ends) {
      MovePenTo(cx, cy);
      DrawLineTo(e.x, e.y);
      PenAt(e.x, e.y);
    }
  }
  MovePenTo(x, y);
}

// One step of a path forward (direction 1) or backward (-1).
void Step(GPath* path, int direction) {
  // A path without length has no direction and stays where it is.
  if (path->major == 0) return;
  int mx = path->yMajor ? 0 : path->xDirection, my = path->yMajor ? path->yDirection : 0;
  int nx = path->yMajor ? path->xDirection : 0, ny = path->yMajor ? 0 : path->yDirection;
  if (direction > 0) {
    path->x += mx;
    path->y += my;
    // For dx = 5, dy = 2 the error starts at -1 and runs 3, -3, 1, -5, -1, with y moving on the
    // second and fourth steps. It is back at its starting value at (5, 2), so the path can
    // continue past its end in the same pattern.
    if (path->error >= 0) {
      path->x += nx;
      path->y += ny;
      path->error -= 2 * path->major;
    }
    path->error += 2 * path->minor;
    if (--path->counter <= 0) path->counter = path->major - 1 > 0 ? path->major - 1 : path->major;
  } else {
    // The error always lies in [2 minor - 2 major, 2 minor): a value below that range
    // before the forward step means the step also moved the minor axis.
    path->error -= 2 * path->minor;
    // In the same example, going back from (5, 2) takes -1 to -5, which is not below -6, so x
    // alone moves. The next step reaches -9, so y moves too and the error returns to 1.
    if (path->error < 2 * path->minor - 2 * path->major) {
      path->error += 2 * path->major;
      path->x -= nx;
      path->y -= ny;
    }
    path->x -= mx;
    path->y -= my;
    ++path->counter;
  }
}

}  // namespace

extern "C" {

// A positive SinY means up, so callers subtract it from y. An angle of 60 and a length of 20 give
// 10 and 17.
int CosX(int angle, int length) { return Scale(CosValue(angle), length); }
int SinY(int angle, int length) { return Scale(SinValue(angle), length); }

// Degrees run anticlockwise from the right, with negative dy pointing up. The zero vector returns
// 270.
int GetVectorAngle(int dx, int dy) {
  if (dx == 0) return dy < 0 ? 90 : 270;
  if (dy == 0) return dx >= 0 ? 0 : 180;
  int d;
  if (abs(dx) == abs(dy)) {
    d = 45;
  } else {
    int64_t ratio = static_cast<int64_t>(abs(dy)) * 128 / abs(dx);
    // Entry 1 would satisfy the search for a ratio of 0 and return 1 degree for an almost flat
    // vector.
    if (ratio == 0) {
      d = 0;
    } else {
      d = 90;
      // Takes the first degree whose tangent is not below the ratio, thus rounding up. For (3, -4)
      // the ratio is 170; entry 53 is 169 and entry 54 is 177, so the result is 54. Ratios above
      // entry 89 keep 90.
      for (int i = 1; i <= 89; ++i) {
        if (aTanTbl[i] >= ratio) {
          d = i;
          break;
        }
      }
    }
  }
  if (dx < 0 && dy >= 0) return NormaliseAngle(180 + d);
  if (dx < 0) return 180 - d;
  // With d = 0 this would be 360, which the call folds to 0.
  if (dy >= 0) return NormaliseAngle(360 - d);
  return d;
}

void DrawOval(const GRect* r) { Oval(r, false); }
void FillOval(const GRect* r) { Oval(r, true); }
void FrameArc(const GRect* r, int start, int sweep) { Arc(r, start, sweep, ArcKind::kFrame); }
void DrawArc(const GRect* r, int start, int sweep) { Arc(r, start, sweep, ArcKind::kArc); }
void FillArc(const GRect* r, int start, int sweep) { Arc(r, start, sweep, ArcKind::kFill); }

// The closing line back to the first vertex is drawn here, so the polygon need not repeat it.
void DrawPolygon(const GPolygon* polygon, int dx, int dy) {
  if (!Drawable() || polygon == nullptr || polygon->count <= 0) return;
  const GPoint* p = polygon->points;
  MovePenTo(p[0].x + dx, p[0].y + dy);
  for (int i = 1; i < polygon->count; ++i) DrawLineTo(p[i].x + dx, p[i].y + dy);
  DrawLineTo(p[0].x + dx, p[0].y + dy);
}

void FillPolygon(const GPolygon* polygon, int dx, int dy) {
  if (!Drawable() || polygon == nullptr || polygon->count < 3) return;
  std::map<int, std::vector<int>> rows;
  const int n = polygon->count;
  for (int i = 0; i < n; ++i) {
    GPoint a = polygon->points[i], b = polygon->points[(i + 1) % n];
    // Horizontal edges add no crossings; the outline drawn at the end covers them.
    if (a.y == b.y) continue;
    if (a.y > b.y) std::swap(a, b);
    GPath path;
    InitPath(&path, b.x - a.x, b.y - a.y);
    SetPathOrigin(&path, a.x + dx, a.y + dy);
    GPoint point;
    // Each edge leaves out its top row. A vertex passed on the way down thus counts once, a peak
    // not at all and a low point twice, which keeps the crossings of a row even. For (5,0), (9,4),
    // (1,4) row 2 has crossings at 7 and 3.
    for (int row = a.y + 1; row <= b.y; ++row) {
      GetPathNextRow(&path, &point);
      rows[row + dy].push_back(point.x);
    }
  }
  for (auto& [row, xs] : rows) {
    std::sort(xs.begin(), xs.end());
    // Sorted crossings are taken in pairs, inside between the first and second, outside until the
    // third.
    for (size_t i = 0; i + 1 < xs.size(); i += 2) {
      MovePenTo(xs[i], row);
      if (xs[i] == xs[i + 1]) DrawPen();
      else DrawLineTo(xs[i + 1], row);
      PenAt(xs[i + 1], row);
    }
  }
  DrawPolygon(polygon, dx, dy);
}

void Fill(int x, int y, int boundaryColor) {
  GImage* image = CurrentImage();
  if (!Drawable() || image->colors->count == 0) return;
  if (x < 0 || y < 0 || x >= image->width || y >= image->height) return;
  boundaryColor &= 0xff;
  if (image->colors->position[boundaryColor] < 0) return;
  const int pen_color = image->pen->color;
  // The pen colour stops the fill like the boundary does. Painted pixels therefore fail this test,
  // and that is what brings the fill to an end.
  auto fillable = [&](int px, int py) {
    int c = GetPixel(px, py);
    return c >= 0 && c != boundaryColor && c != pen_color;
  };
  if (GetPixel(x, y) == boundaryColor) return;
  GPoint stack[FILL_STACK_SIZE];
  int depth = 0;
  stack[depth++] = GPoint{x, y};
  while (depth > 0) {
    GPoint seed = stack[--depth];
    // A seed may have been painted through another span since it was pushed, so it is tested
    // again.
    if (!fillable(seed.x, seed.y)) continue;
    int left = seed.x, right = seed.x;
    while (fillable(right + 1, seed.y)) ++right;
    while (fillable(left - 1, seed.y)) --left;
    // The whole span is painted before its neighbours are searched.
    for (int px = left; px <= right; ++px) GraphPutPixel(px, seed.y, pen_color);
    for (int row : {seed.y - 1, seed.y + 1}) {
      if (row < 0 || row >= image->height) continue;
      // Pushes one seed, the rightmost pixel, for each fillable run under the span. For a span
      // from 2 to 9 with a boundary pixel at 5, the seeds are 4 and 9.
      int px = left;
      while (px <= right) {
        if (!fillable(px, row)) {
          ++px;
          continue;
        }
        while (px + 1 <= right && fillable(px + 1, row)) ++px;
        // A full stack drops the seed: that part of the region stays unfilled.
        if (depth < FILL_STACK_SIZE) stack[depth++] = GPoint{px, row};
        ++px;
      }
    }
  }
}

// Sets the position to zero, so SetPathOrigin has to come after it. Equal lengths make x the major
// axis.
void InitPath(GPath* path, int dx, int dy) {
  int adx = abs(dx), ady = abs(dy);
  path->xDirection = dx > 0 ? 1 : dx < 0 ? -1 : 0;
  path->yDirection = dy > 0 ? 1 : dy < 0 ? -1 : 0;
  path->yMajor = ady > adx ? 1 : 0;
  path->major = path->yMajor ? ady : adx;
  path->minor = path->yMajor ? adx : ady;
  path->error = 2 * path->minor - path->major;
  path->counter = path->major;
  path->x = path->y = path->originX = path->originY = 0;
}

// Rewinds the error and counter too, so a path already walked starts afresh from the new origin.
void SetPathOrigin(GPath* path, int x, int y) {
  path->x = path->originX = x;
  path->y = path->originY = y;
  path->error = 2 * path->minor - path->major;
  path->counter = path->major;
}

// Reports the position before stepping; the first call returns the origin itself.
void GetPathNextPoint(GPath* path, int n, GPoint* out) {
  out->x = path->x;
  out->y = path->y;
  for (int i = 0; i < n; ++i) Step(path, 1);
}

void GetPathPrevPoint(GPath* path, int n, GPoint* out) {
  out->x = path->x;
  out->y = path->y;
  for (int i = 0; i < n; ++i) Step(path, -1);
}

// Steps before reporting, so the first call gives the row after the origin. On a flat path the new
// x is the first point of that row. Paths without vertical movement must skip the loop, which
// would not end for them.
void GetPathNextRow(GPath* path, GPoint* out) {
  int start_y = path->y;
  if (path->major != 0 && path->yDirection != 0) {
    while (path->y == start_y) Step(path, 1);
  }
  out->x = path->x;
  out->y = path->y;
}

}  // extern "C"
