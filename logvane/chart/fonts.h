// The chart generator's three built-in bitmap fonts and the engine that selects one, scales
// it by whole-pixel replication and hands out glyph metrics and bits.
#ifndef LOGVANE_CHART_FONTS_H_
#define LOGVANE_CHART_FONTS_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CHART_FONT_COUNT 3
#define FONT_MIN_SIZE 6
#define FONT_MAX_SIZE 127
#define FONT_MISSING 0xFFFF

// A strike: every glyph side by side in one bitmap, rows (strikeWidth + 7) / 8 bytes, most
// significant bit first.
typedef struct FontRecord {
  int16_t firstChar, lastChar;
  int16_t ascent, descent, height;
  int16_t strikeWidth;
  const uint8_t* bits;
  // Bit position of each glyph, indexed by code - firstChar; FONT_MISSING marks a missing
  // glyph; entry lastChar - firstChar + 1 is the end of the last glyph.
  const uint16_t* locations;
  const uint16_t* offsetWidth;  // null: offset 0, advance = bit width
  const char* name;
} FontRecord;

extern const FontRecord kChartFonts[CHART_FONT_COUNT];

typedef struct FontInfo {
  int16_t ascent, descent, leading, size;
} FontInfo;

typedef struct FontChar {
  int16_t ascent, descent, leading;
  int16_t advance;   // advance width
  int16_t bitWidth;  // glyph width in bits (scaled)
  int16_t size;
  int16_t offset;
  int16_t rowBytes;  // bytes per glyph row
  int16_t rows;      // glyph rows (scaled height)
  const uint8_t* bits;
} FontChar;

void InitFonts(void);
void SetFont(int number);
int GetFont(void);
int GetFontByName(const char* name);
void SetFontSize(int size);
int GetFontSize(void);
int GetFontFactor(void);
void GetFontInfo(FontInfo* out);
// 1 with the glyph's record (and its bits when wantBits), 0 when the font has no glyph.
int GetFontChar(int code, int wantBits, FontChar* out);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_CHART_FONTS_H_
