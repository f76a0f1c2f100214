// Text in the current font on the current image: horizontal, rotated by 90°, at any whole
// angle or stacked; plain, bold, italic and underlined; line feeds start new lines. The pen
// position is the start of the text's baseline.
#ifndef LOGVANE_CHART_TEXT_H_
#define LOGVANE_CHART_TEXT_H_

#include "logvane/chart/graph.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TEXT_BOLD 1
#define TEXT_ITALIC 2
#define TEXT_UNDERLINE 4

#define TEXT_HORIZONTAL 0
#define TEXT_STACKED 1
#define TEXT_ROTATED 2
#define TEXT_ANGLED 8

typedef struct TextDim {
  int width, height;
} TextDim;

void SetFontStyle(int bits);
int GetFontStyle(void);
// 1 stacked, 2 rotated by 90°, 4 as SetFontAngle(45), anything else horizontal.
void SetFontOrientation(int orientation);
void SetFontAngle(int degrees);
int GetTextDirection(void);
int GetTextAngle(void);
void GetTextDim(const char* text, TextDim* out);
void DrawText(const char* text);
void DrawTextInRect(const char* text, const GRect* rect);
void DrawChar(int character);
void GetCharDim(int character, TextDim* out);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_CHART_TEXT_H_
