// The palette image, its colour table, the pen, and the pen, line and rectangle operations.
#include "logvane/chart/graph.h"

#include <stdlib.h>
#include <string.h>

#include "logvane/chart/fonts.h"
#include "logvane/chart/text.h"

extern "C" {
// Keeps one current image and an error code that stays set until cleared, both shared by the
// drawing calls. NewImage or SetImage picks the image, SetPenColor registers a palette index in
// its colour table, and the line and rectangle calls move the pen and stamp it with DrawPen, which
// clips to the image. InitGraph has to run first, since it fills aRGB and prepares the fonts.
// Pixels hold palette indices, not RGB values; the colour table records which indices are in use
// and in what order.
uint8_t aRGB[256][3];
}

namespace {

GImage* current = nullptr;
int graph_error = GRAPH_OK;

// Once an error is set, the pen, line, rectangle and fill calls do nothing until it is cleared.
// Moving the pen or changing its colour or size still works, as those calls only need an image.
bool Stopped() { return graph_error != GRAPH_OK || current == nullptr; }

void BuildPalette() {
  static const uint8_t kLevels[6] = {0x00, 0x33, 0x66, 0x99, 0xCC, 0xFF};
  for (int r = 0; r < 6; ++r) {
    for (int g = 0; g < 6; ++g) {
      for (int b = 0; b < 6; ++b) {
        // The levels run downwards, so index 0 is white and 215 is black. For example, FF CC 66
        // has r = 5, g = 4, b = 2 and lands at 0 + 6 + 3 = 9.
        uint8_t* entry = aRGB[(5 - r) * 36 + (5 - g) * 6 + (5 - b)];
        entry[0] = kLevels[r];
        entry[1] = kLevels[g];
        entry[2] = kLevels[b];
      }
    }
  }
  // Greys from 247 down by 8; the last step wraps past 0 to 255, so entry 247 is white.
  for (int i = 216; i < 248; ++i) {
    uint8_t grey = static_cast<uint8_t>(247 - 8 * (i - 216));
    aRGB[i][0] = aRGB[i][1] = aRGB[i][2] = grey;
  }
  const uint8_t extra[3][3] = {{33, 82, 138}, {132, 0, 90}, {140, 90, 41}};
  memcpy(aRGB[248], extra, sizeof extra);
  for (int i = 251; i < 256; ++i) aRGB[i][0] = aRGB[i][1] = aRGB[i][2] = 0;
}

// The palette index a colour request draws with, registering it when new; a full table
// answers colour 0 when 0 is registered and otherwise the first colour in use, so that every
// pixel stays a colour the GIF carries.
int RegisterColor(GColorTable* table, int index) {
  index &= 0xff;
  if (table->position[index] >= 0) return index;
  if (table->count < table->maxColors) {
    // position and used are inverses of each other: used[position[i]] is i for each registered
    // index. The GIF writer relies on both.
    table->position[index] = static_cast<int16_t>(table->count);
    table->used[table->count++] = static_cast<uint8_t>(index);
    return index;
  }
  if (table->position[0] >= 0 || table->count == 0) return 0;
  return table->used[0];
}

inline void PutPixel(int x, int y, int color) {
  if (x < 0 || y < 0 || x >= current->width || y >= current->height) return;
  current->pixels[static_cast<size_t>(y) * current->width + x] = static_cast<uint8_t>(color);
}

void Normalise(const GRect* r, int* x, int* y, int* w, int* h) {
  *x = r->x1 < r->x2 ? r->x1 : r->x2;
  *y = r->y1 < r->y2 ? r->y1 : r->y2;
  *w = abs(r->x2 - r->x1);
  *h = abs(r->y2 - r->y1);
}

// Stamps the pen |n| times along a row. A positive run includes the starting column and a negative
// one does not: from x = 10, n = 3 draws 10, 11, 12 and leaves the pen at 12, while n = -3 draws
// 7, 8, 9 and leaves it at 7. DrawRectangle depends on these end positions.
void HorizontalRun(int n) {
  GPen* pen = current->pen;
  if (n > 0) {
    for (int i = 0; i < n; ++i) {
      pen->x += i == 0 ? 0 : 1;
      DrawPen();
    }
  } else if (n < 0) {
    int start = pen->x + n;
    for (int x = start; x < start - n; ++x) {
      pen->x = x;
      DrawPen();
    }
    pen->x = start;
  }
}

// Follows the same rules as HorizontalRun, with y in place of x.
void VerticalRun(int n) {
  GPen* pen = current->pen;
  if (n > 0) {
    for (int i = 0; i < n; ++i) {
      pen->y += i == 0 ? 0 : 1;
      DrawPen();
    }
  } else if (n < 0) {
    int start = pen->y + n;
    for (int y = start; y < start - n; ++y) {
      pen->y = y;
      DrawPen();
    }
    pen->y = start;
  }
}

}  // namespace

extern "C" {

void InitGraph(void) {
  BuildPalette();
  InitFonts();
  graph_error = GRAPH_OK;
  // Only the pointer is dropped; an image made earlier still has to be freed with KillImage.
  current = nullptr;
  SetFontStyle(0);
  SetFontOrientation(0);
}

int GetGraphError(void) { return graph_error; }
void SetGraphError(int code) { graph_error = code; }
void ClearGraphError(void) { graph_error = GRAPH_OK; }

GImage* NewImage(const GRect* rect, int maxColors) {
  if (rect == nullptr) {
    graph_error = GRAPH_BAD_ARGUMENT;
    return nullptr;
  }
  int x, y, w, h;
  Normalise(rect, &x, &y, &w, &h);
  // The product is taken in 64 bits because two large int sides could overflow before the
  // comparison.
  if (static_cast<int64_t>(w) * h > GRAPH_MAX_PIXELS) {
    graph_error = GRAPH_NO_MEMORY;
    return nullptr;
  }
  GImage* image = static_cast<GImage*>(calloc(1, sizeof(GImage)));
  GPen* pen = static_cast<GPen*>(calloc(1, sizeof(GPen)));
  GColorTable* table = static_cast<GColorTable*>(calloc(1, sizeof(GColorTable)));
  // The extra byte keeps the request above zero for an empty image, where calloc might otherwise
  // return null and look like a lack of memory.
  uint8_t* pixels = static_cast<uint8_t*>(calloc(static_cast<size_t>(w) * h + 1, 1));
  if (image == nullptr || pen == nullptr || table == nullptr || pixels == nullptr) {
    free(image);
    free(pen);
    free(table);
    free(pixels);
    graph_error = GRAPH_NO_MEMORY;
    return nullptr;
  }
  image->left = x;
  image->top = y;
  image->width = w;
  image->height = h;
  pen->width = pen->height = 1;
  // This colour is not registered yet, and drawing stays without effect until SetPenColor or
  // SetThruColor puts a first entry in the table.
  pen->color = 255;
  for (int i = 0; i < 256; ++i) table->position[i] = -1;
  table->maxColors = maxColors < 1 ? 1 : maxColors > 256 ? 256 : maxColors;
  image->pen = pen;
  image->colors = table;
  image->pixels = pixels;
  current = image;
  return image;
}

void KillImage(GImage* image) {
  if (image == nullptr) return;
  // Dropping the current pointer first keeps later drawing calls from using freed memory.
  if (image == current) current = nullptr;
  free(image->pixels);
  free(image->colors);
  free(image->pen);
  free(image);
}

int SetImage(GImage* image) {
  // The pen and the table live in the image itself, so nothing needs storing back.
  if (image == nullptr || image->pen == nullptr || image->colors == nullptr ||
      image->pixels == nullptr) {
    graph_error = GRAPH_BAD_ARGUMENT;
    return 0;
  }
  current = image;
  return 1;
}

int GetImage(GImage** out) {
  if (out == nullptr) return 0;
  *out = current;
  return current != nullptr ? 1 : 0;
}

GImage* CurrentImage(void) { return current; }

void FillImage(void) {
  if (Stopped() || current->colors->count == 0) return;
  memset(current->pixels, current->pen->color, static_cast<size_t>(current->width) * current->height);
}

void MovePenTo(int x, int y) {
  if (current == nullptr) return;
  current->pen->x = x;
  current->pen->y = y;
}

void MovePenRel(int dx, int dy) {
  if (current == nullptr) return;
  current->pen->x += dx;
  current->pen->y += dy;
}

void GetPenPos(GPoint* out) {
  if (out == nullptr) return;
  out->x = current != nullptr ? current->pen->x : 0;
  out->y = current != nullptr ? current->pen->y : 0;
}

void SetPenColor(int index) {
  if (current == nullptr) return;
  // The pen takes the index RegisterColor returns, which differs from the request when the table
  // is full.
  current->pen->color = RegisterColor(current->colors, index);
}

int GetPenColor(void) { return current != nullptr ? current->pen->color : 0; }

void SetThruColor(int index) {
  if (current == nullptr) return;
  int color = RegisterColor(current->colors, index);
  current->colors->transparent = color;
  current->colors->hasTransparent = 1;
}

void SetPenSize(int width, int height) {
  if (current == nullptr) return;
  // A size of 0 makes DrawPen cover no pixels, so the pen still moves along lines but leaves no
  // mark.
  current->pen->width = width < 1 ? 0 : width;
  current->pen->height = height < 1 ? 0 : height;
}

void GetPenSize(int* width, int* height) {
  *width = current != nullptr ? current->pen->width : 1;
  *height = current != nullptr ? current->pen->height : 1;
}

void SetRectangle(GRect* r, int x1, int y1, int x2, int y2) {
  r->x1 = x1;
  r->y1 = y1;
  r->x2 = x2;
  r->y2 = y2;
}

void MoveRectangleRel(GRect* r, int dx, int dy) {
  r->x1 += dx;
  r->x2 += dx;
  r->y1 += dy;
  r->y2 += dy;
}

void MoveRectangleTo(GRect* r, int x, int y) {
  int x0, y0, w, h;
  // Normalising first means the moved rectangle has its smaller corner at (x, y) even if the
  // corners were swapped: (10, 10)-(4, 2) moved to (0, 0) becomes (0, 0)-(6, 8).
  Normalise(r, &x0, &y0, &w, &h);
  SetRectangle(r, x, y, x + w, y + h);
}

void DrawPen(void) {
  if (Stopped() || current->colors->count == 0) return;
  const GPen* pen = current->pen;
  int x0 = pen->x < 0 ? 0 : pen->x;
  int y0 = pen->y < 0 ? 0 : pen->y;
  // The pen's position is its top left corner, and the far edge is summed in 64 bits so that a
  // position near the int limit cannot overflow. A pen at x = -2 with width 5 covers columns 0 to
  // 2.
  int64_t x1 = static_cast<int64_t>(pen->x) + pen->width;
  int64_t y1 = static_cast<int64_t>(pen->y) + pen->height;
  if (x1 > current->width) x1 = current->width;
  if (y1 > current->height) y1 = current->height;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) current->pixels[static_cast<size_t>(y) * current->width + x] = static_cast<uint8_t>(pen->color);
  }
}

void DrawLineTo(int x, int y) {
  if (Stopped()) return;
  GPen* pen = current->pen;
  if (x == pen->x && y == pen->y) {
    DrawPen();
    return;
  }
  if (y == pen->y) {
    HorizontalRun(x - pen->x);
    return;
  }
  if (x == pen->x) {
    VerticalRun(y - pen->y);
    return;
  }
  int dx = x - pen->x, dy = y - pen->y;
  int sx = dx > 0 ? 1 : -1, sy = dy > 0 ? 1 : -1;
  int adx = abs(dx), ady = abs(dy);
  bool x_major = adx >= ady;
  int major = x_major ? adx : ady, minor = x_major ? ady : adx;
  // Integer Bresenham: each step moves along the longer axis, and along the shorter one too when
  // error is not negative. From (0, 0) to (4, 2) it stamps (0, 0), (1, 1), (2, 1), (3, 2); the end
  // point gets the pen but no stamp.
  int error = 2 * minor - major;
  for (int i = 0; i < major; ++i) {
    DrawPen();
    if (x_major) pen->x += sx; else pen->y += sy;
    if (error >= 0) {
      if (x_major) pen->y += sy; else pen->x += sx;
      error -= 2 * major;
    }
    error += 2 * minor;
  }
  pen->x = x;
  pen->y = y;
}

void DrawLineRel(int dx, int dy) {
  if (current == nullptr) return;
  DrawLineTo(current->pen->x + dx, current->pen->y + dy);
}

void DrawRectangle(const GRect* r) {
  if (Stopped() || r == nullptr) return;
  int x, y, w, h;
  Normalise(r, &x, &y, &w, &h);
  if (w == 0 || h == 0) return;
  MovePenTo(x, y);
  HorizontalRun(w);
  if (h >= 2) {
    // Going down, back left and up, each side starts next to the last pixel drawn. For w = 4 and h
    // = 3 at (0, 0) the runs are 4, 2, -3 and -1, ten stamps for ten outline pixels.
    current->pen->y += 1;
    VerticalRun(h - 1);
    HorizontalRun(1 - w);
    VerticalRun(2 - h);
  }
  MovePenTo(x, y);
}

void FillRectangle(const GRect* r) {
  if (Stopped() || r == nullptr) return;
  int x, y, w, h;
  Normalise(r, &x, &y, &w, &h);
  if (w == 0 || h == 0) return;
  for (int row = y; row < y + h; ++row) {
    // HorizontalRun leaves the pen at the right end, so each row has to start again from x.
    MovePenTo(x, row);
    HorizontalRun(w);
  }
  // The pen ends at the left edge just below the rectangle, whereas DrawRectangle returns it to
  // the top left corner.
  MovePenTo(x, y + h);
}

void DBPrintImage(const GImage* image, FILE* stream) {
  if (stream == nullptr) return;
  if (graph_error != GRAPH_OK) {
    fprintf(stream, "Graphic Error #%d\n", graph_error);
    return;
  }
  if (image == nullptr) {
    fputs("Error in DBPrintImage: NULL image pointer...\n", stream);
    return;
  }
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) fprintf(stream, "%3d", image->pixels[static_cast<size_t>(y) * image->width + x]);
    fputc('\n', stream);
  }
}

int GetPixel(int x, int y) {
  // Unlike the drawing calls, reading a pixel works even while an error is set.
  if (current == nullptr || x < 0 || y < 0 || x >= current->width || y >= current->height) return -1;
  return current->pixels[static_cast<size_t>(y) * current->width + x];
}

GPolygon* NewPolygon(int count) {
  if (count < 0) return nullptr;
  GPolygon* polygon = static_cast<GPolygon*>(calloc(1, sizeof(GPolygon)));
  if (polygon == nullptr) return nullptr;
  // One point more than asked for keeps the allocation above zero when count is 0. Failure is
  // reported by null alone, without touching the graphics error.
  polygon->points = static_cast<GPoint*>(calloc(static_cast<size_t>(count) + 1, sizeof(GPoint)));
  if (polygon->points == nullptr) {
    free(polygon);
    return nullptr;
  }
  polygon->count = count;
  return polygon;
}

void KillPolygon(GPolygon* polygon) {
  if (polygon == nullptr) return;
  free(polygon->points);
  free(polygon);
}

}  // extern "C"

// Pixel access for the shape and text code of this library.
void GraphPutPixel(int x, int y, int color) {
  // PutPixel clips to the image but reads current unchecked, so the null test has to be here.
  if (current != nullptr) PutPixel(x, y, color);
}
