// Cursor option checks: substitutes a supported cursor type or concurrency for an unsupported one.
#include "odc/cursoropt.h"


extern "C" {

const int32_t rConcurPrecedence[] = {2, 3, 4, 3, OPTN_END};
const int32_t rCursTypPrecedence[] = {2, 1, 3, 1, OPTN_END};
const int32_t rSimCursPrecedence[] = {2, 1, 0, OPTN_END};

// Bits of the scroll-concurrency and scroll-options answers, in the ODBC 2 numbering.
const OptnBit rConcurBM_OV[] = {{0x1, 1}, {0x2, 2}, {0x4, 3}, {0x8, 4}, {OPTN_END, OPTN_END}};
const OptnBit rCursTypeBM_OV[] = {{0x1, 0}, {0x2, 1}, {0x4, 2}, {0x10, 3}, {OPTN_END, OPTN_END}};

const OptnInfo rO_IT[] = {
    {OPTN_CONCURRENCY, INFO_SCROLL_CONCURRENCY, rConcurPrecedence, rConcurBM_OV},
    {OPTN_CURSOR_TYPE, INFO_SCROLL_OPTIONS, rCursTypPrecedence, rCursTypeBM_OV},
    {0, 0, rSimCursPrecedence, nullptr},
};

}  // extern "C"

namespace {

// The search position of GetSurrogateOptn: the list it belongs to and the index in it.
const int32_t *g_search_list = nullptr;
int g_search_index = 0;

// The integer answer of an information type for the cursor's connection, asked of the driver
// the way the cursor information call asks it (connection, integer, information group), so this
// check needs nothing of the scrollable-cursor engine. 0, or the driver's code.
int IntegerInfo(const ScrollState *state, int info_type, uint32_t *answer) {
  if (state == nullptr || state->driver == nullptr || state->driver->ops == nullptr ||
      state->driver->ops->GetDrvParameter == nullptr) {
    return 1;
  }
  uns32 value = 0;
  uns16 length = 0;
  int code = state->driver->ops->GetDrvParameter(
      state->connection, DP_INFO_INTEGER(static_cast<uns32>(info_type)), &value, sizeof value,
      &length);
  if (code != 0) return code;
  *answer = value;
  return 0;
}

}  // namespace

extern "C" int Option2InfoType(int option, const int32_t **precedence, const OptnBit **bitmap) {
  const OptnInfo *row = rO_IT;
  while (row->option != 0 && row->option != option) ++row;
  if (precedence != nullptr) *precedence = row->precedence;
  if (bitmap != nullptr) *bitmap = row->bitmap;
  return row->info_type;
}

extern "C" int32_t MapBitMskOptnVal(int32_t value, const OptnBit *bitmap, int direction) {
  if (value == OPTN_END) return OPTN_END;
  if (bitmap == nullptr) return 0;
  for (const OptnBit *row = bitmap; row->bit != OPTN_END; ++row) {
    if (direction == 1 && row->value == value) return row->bit;
    if (direction == 0 && row->bit == value) return row->value;
  }
  return 0;
}

extern "C" int32_t GetSurrogateOptn(int32_t value, const int32_t *precedence) {
  if (precedence == nullptr) return OPTN_END;
  if (precedence != g_search_list) {
    g_search_list = precedence;
    g_search_index = 0;
  }
  for (int i = g_search_index; precedence[i] != OPTN_END; ++i) {
    if (precedence[i] == value) {
      g_search_index = i + 1;
      return precedence[i + 1];
    }
  }
  return OPTN_END;
}

extern "C" int IsSupported(ScrollState *state, int option, int32_t *value) {
  g_search_list = nullptr;
  g_search_index = 0;
  const int32_t requested = *value;
  const int32_t *precedence = nullptr;
  const OptnBit *bitmap = nullptr;
  int info_type = Option2InfoType(option, &precedence, &bitmap);
  if (info_type == 0) return 0;

  uint32_t supported = 0;
  if (IntegerInfo(state, info_type, &supported) != 0) return 0;

  int32_t candidate = requested;
  while (candidate != OPTN_END) {
    uint32_t bit = static_cast<uint32_t>(MapBitMskOptnVal(candidate, bitmap, 1));
    if ((supported & bit) != 0) break;
    candidate = GetSurrogateOptn(candidate, precedence);
  }
  if (candidate == OPTN_END) return 43;  // S1C00: driver not capable
  if (candidate != requested) {
    *value = candidate;
    return 75;  // 01S02: option value changed
  }
  return 0;
}
