// The chart generator's raster layer: the fixed 256-colour palette, palette images with their
// used-colour table, the pen, lines, rectangles, and the shapes built on them (ovals, arcs,
// polygons, the seed fill, line-stepping paths and whole-degree trigonometry).
//
// One image is current at a time; drawing goes to it and is clipped pixel by pixel. While the
// layer's error code is set every drawing operation does nothing.
#ifndef LOGVANE_CHART_GRAPH_H_
#define LOGVANE_CHART_GRAPH_H_

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Error codes of GetGraphError.
#define GRAPH_OK 0
#define GRAPH_NO_MEMORY (-1)
#define GRAPH_BAD_ARGUMENT (-2)
#define GRAPH_WRITE_FAILED (-3)

// Largest image the layer makes, in pixels; NewImage refuses a larger one as out of memory.
#define GRAPH_MAX_PIXELS (64L * 1024 * 1024)

typedef struct GRect {
  int32_t x1, y1, x2, y2;  // covers x1..x2-1, y1..y2-1 once normalised
} GRect;

typedef struct GPoint {
  int32_t x, y;
} GPoint;

typedef struct GPen {
  int x, y;
  int width, height;
  int color;  // palette index
} GPen;

typedef struct GColorTable {
  uint8_t used[256];    // palette indices in order of first use
  int16_t position[256];  // position of each palette index in used, -1 when unused
  int transparent;      // palette index of the transparent colour
  int hasTransparent;
  int count;            // colours in use
  int maxColors;        // creation limit, at most 256
  int background;       // position written as the GIF's background colour
} GColorTable;

typedef struct GImage {
  int left, top, width, height;
  GPen* pen;
  GColorTable* colors;
  uint8_t* pixels;  // width * height palette indices, row by row
} GImage;

typedef struct GPolygon {
  int count;
  GPoint* points;
} GPolygon;

// Line stepper along a vector.
typedef struct GPath {
  int x, y;
  int major, minor;
  int error;
  int xDirection, yDirection;
  int counter;
  int yMajor;
  int originX, originY;
} GPath;

// The palette: 256 entries of red, green, blue.
extern uint8_t aRGB[256][3];

void InitGraph(void);
int GetGraphError(void);
void SetGraphError(int code);
void ClearGraphError(void);

// A new image of the rectangle's size whose colour table takes up to maxColors (1..256);
// it becomes current. Null with error -1 (no memory, or too large) or -2 (null rectangle).
GImage* NewImage(const GRect* rect, int maxColors);
void KillImage(GImage* image);
int SetImage(GImage* image);
int GetImage(GImage** out);
GImage* CurrentImage(void);
void FillImage(void);

void MovePenTo(int x, int y);
void MovePenRel(int dx, int dy);
void GetPenPos(GPoint* out);
void SetPenColor(int index);
int GetPenColor(void);
void SetThruColor(int index);
void SetPenSize(int width, int height);
void GetPenSize(int* width, int* height);

void SetRectangle(GRect* r, int x1, int y1, int x2, int y2);
void MoveRectangleRel(GRect* r, int dx, int dy);
void MoveRectangleTo(GRect* r, int x, int y);

void DrawPen(void);
void DrawLineTo(int x, int y);
void DrawLineRel(int dx, int dy);
void DrawRectangle(const GRect* r);
void FillRectangle(const GRect* r);
void DBPrintImage(const GImage* image, FILE* stream);

// The palette index at (x, y) of the current image, or -1 outside it.
int GetPixel(int x, int y);

GPolygon* NewPolygon(int count);
void KillPolygon(GPolygon* polygon);

// ---- shapes ----
extern const int16_t aCosTbl[91];
extern const int16_t aTanTbl[91];

int CosX(int angle, int length);
int SinY(int angle, int length);
// Whole-degree angle of the vector (dx, dy), y downward on the image, counterclockwise from 3
// o'clock: 0..359.
int GetVectorAngle(int dx, int dy);

void DrawOval(const GRect* r);
void FillOval(const GRect* r);
void FrameArc(const GRect* r, int start, int sweep);
void DrawArc(const GRect* r, int start, int sweep);
void FillArc(const GRect* r, int start, int sweep);
void DrawPolygon(const GPolygon* polygon, int dx, int dy);
void FillPolygon(const GPolygon* polygon, int dx, int dy);
// Seed fill in the pen colour up to the boundary colour; at most FILL_STACK_SIZE pending
// seeds, further ones are dropped.
#define FILL_STACK_SIZE 500
void Fill(int x, int y, int boundaryColor);

void InitPath(GPath* path, int dx, int dy);
void SetPathOrigin(GPath* path, int x, int y);
void GetPathNextPoint(GPath* path, int n, GPoint* out);
void GetPathPrevPoint(GPath* path, int n, GPoint* out);
// Steps until y has changed once; answers the new point.
void GetPathNextRow(GPath* path, GPoint* out);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_CHART_GRAPH_H_
