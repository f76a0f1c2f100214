// The font engine: the current font, its size and scaling map, and glyph extraction.
#include "logvane/chart/fonts.h"

#include <string.h>

namespace {

int current_font = 0;
int current_size = 0;
int factor = 128;        // scale in 128ths
int scale_map[129];      // entry k = (k × factor + 64) >> 7
int leading = 0;

// Natural-size glyph bits, and the scaled copy. The scaled buffer holds the largest glyph at
// the largest size: a glyph of up to 255 bits scaled by at most 2032/128 is under 4096 bits
// (512 bytes) wide, times 127 × 2 rows.
uint8_t natural_bits[2048];
uint8_t scaled_bits[512 * 256];

const FontRecord& Font() { return kChartFonts[current_font]; }

int Scaled(int value) { return (value * factor + 64) >> 7; }

// Map entries beyond 128 (wide glyphs) follow the same rule.
int MapAt(int k) { return (k * factor + 64) >> 7; }

void BuildMap() {
  for (int k = 0; k <= 128; ++k) scale_map[k] = MapAt(k);
}

void SelectNatural() {
  const FontRecord& f = Font();
  current_size = f.ascent + f.descent;
  factor = 128;
  leading = f.height / 4;
  BuildMap();
}

// The glyph's start and end bits in the strike, or false when missing.
bool GlyphSpan(int code, int* start, int* end) {
  const FontRecord& f = Font();
  if (code < f.firstChar || code > f.lastChar) return false;
  int index = code - f.firstChar;
  if (f.locations[index] == FONT_MISSING) return false;
  *start = f.locations[index];
  int last_index = f.lastChar - f.firstChar + 1;
  for (int next = index + 1; next <= last_index; ++next) {
    if (f.locations[next] != FONT_MISSING) {
      *end = f.locations[next];
      return *end >= *start;
    }
  }
  return false;
}

}  // namespace

extern "C" {

void InitFonts(void) {
  current_font = 0;
  SelectNatural();
}

void SetFont(int number) {
  if (number < 0 || number >= CHART_FONT_COUNT || number == current_font) return;
  current_font = number;
  SelectNatural();
}

int GetFont(void) { return current_font; }

int GetFontByName(const char* name) {
  if (name == nullptr) return current_font;
  for (int i = 0; i < CHART_FONT_COUNT; ++i) {
    if (strcmp(kChartFonts[i].name, name) == 0) return i;
  }
  return current_font;
}

void SetFontSize(int size) {
  if (size == current_size) return;
  if (size < FONT_MIN_SIZE) size = FONT_MIN_SIZE;
  if (size > FONT_MAX_SIZE) size = FONT_MAX_SIZE;
  const int height = Font().height;
  factor = size == height ? 128 : size * 128 / height;
  BuildMap();
  current_size = size;
}

int GetFontSize(void) { return current_size; }
int GetFontFactor(void) { return factor; }

void GetFontInfo(FontInfo* out) {
  if (out == nullptr) return;
  out->ascent = static_cast<int16_t>(Scaled(Font().ascent));
  out->descent = static_cast<int16_t>(current_size - out->ascent);
  out->leading = static_cast<int16_t>(Scaled(leading));
  out->size = static_cast<int16_t>(current_size);
}

int GetFontChar(int code, int wantBits, FontChar* out) {
  // Codes are bytes: a signed char above 127 must not index below the table.
  code &= 0xff;
  int start = 0, end = 0;
  if (out == nullptr || !GlyphSpan(code, &start, &end)) return 0;
  const FontRecord& f = Font();
  const int width = end - start;
  const int height = f.height;
  FontInfo info;
  GetFontInfo(&info);
  out->ascent = info.ascent;
  out->descent = info.descent;
  out->leading = info.leading;
  out->size = static_cast<int16_t>(current_size);
  out->offset = static_cast<int16_t>(Scaled(0));
  out->advance = static_cast<int16_t>(Scaled(width));
  out->bitWidth = static_cast<int16_t>(MapAt(width));
  out->rows = static_cast<int16_t>(MapAt(height));
  out->rowBytes = static_cast<int16_t>((out->bitWidth + 7) / 8);
  out->bits = nullptr;
  if (!wantBits) return 1;
  const int strike_row = (f.strikeWidth + 7) / 8;
  const int natural_row = (width + 7) / 8;
  if (natural_row * height > static_cast<int>(sizeof natural_bits)) return 0;
  memset(natural_bits, 0, static_cast<size_t>(natural_row) * height);
  for (int r = 0; r < height; ++r) {
    const uint8_t* row = f.bits + r * strike_row;
    for (int k = 0; k < width; ++k) {
      int bit = start + k;
      if (row[bit >> 3] & (0x80 >> (bit & 7))) natural_bits[r * natural_row + (k >> 3)] |= 0x80 >> (k & 7);
    }
  }
  if (factor == 128) {
    out->bits = natural_bits;
    out->rowBytes = static_cast<int16_t>(natural_row);
    return 1;
  }
  const int row_bytes = out->rowBytes;
  if (static_cast<size_t>(row_bytes) * out->rows > sizeof scaled_bits) return 0;
  memset(scaled_bits, 0, static_cast<size_t>(row_bytes) * out->rows);
  int out_row = 0;
  for (int r = 0; r < height; ++r) {
    const int copies = MapAt(r + 1) - MapAt(r);
    for (int c = 0; c < copies; ++c, ++out_row) {
      uint8_t* dst = scaled_bits + out_row * row_bytes;
      for (int k = 0; k < width; ++k) {
        if (!(natural_bits[r * natural_row + (k >> 3)] & (0x80 >> (k & 7)))) continue;
        for (int col = MapAt(k); col < MapAt(k + 1); ++col) dst[col >> 3] |= 0x80 >> (col & 7);
      }
    }
  }
  out->bits = scaled_bits;
  return 1;
}

}  // extern "C"
