// Cursor option checks: a requested cursor type or concurrency becomes the nearest value the data
// source supports, by a fixed order of preference.
#ifndef ODC_CURSOROPT_H
#define ODC_CURSOROPT_H

#include <stdint.h>

#include "odc/scroll_state.h"

#ifdef __cplusplus
extern "C" {
#endif

// Ends every precedence list and bit map.
#define OPTN_END (-999)

// Statement options checked here and the information types that answer them.
#define OPTN_CURSOR_TYPE 6
#define OPTN_CONCURRENCY 7
#define INFO_SCROLL_CONCURRENCY 43
#define INFO_SCROLL_OPTIONS 44

// One row of a bit map: the bit of the information answer that stands for an option value.
typedef struct OptnBit {
  int32_t bit;
  int32_t value;
} OptnBit;

// One row of rO_IT: an option, the information type that lists its supported values, the order
// in which substitutes are tried, and the map from values to answer bits.
typedef struct OptnInfo {
  int32_t option;
  int32_t info_type;
  const int32_t *precedence;
  const OptnBit *bitmap;
} OptnInfo;

extern const int32_t rConcurPrecedence[];
extern const int32_t rCursTypPrecedence[];
extern const int32_t rSimCursPrecedence[];
extern const OptnBit rConcurBM_OV[];
extern const OptnBit rCursTypeBM_OV[];
// Searched until the row whose option is 0.
extern const OptnInfo rO_IT[];

// Checks the requested value of option 6 or 7 against what the driver reports for the cursor's
// connection, and stores a substitute when the value is not supported: 0 (accepted as is), 75
// (a substitute was stored in *value) or 43 (nothing acceptable; *value unchanged). Other options,
// and a driver that cannot answer, are accepted with 0.
int IsSupported(ScrollState *state, int option, int32_t *value);

// The information type of an option (0 when the option is not checked), with its precedence list
// and bit map.
int Option2InfoType(int option, const int32_t **precedence, const OptnBit **bitmap);

// Direction 1: the bit of an option value; direction 0: the option value of a bit. OPTN_END maps to
// itself; a value the map lacks has no bit (0).
int32_t MapBitMskOptnVal(int32_t value, const OptnBit *bitmap, int direction);

// The element after the first occurrence of value at or after the current search position, which
// then moves there; OPTN_END when value does not occur. IsSupported resets the position.
int32_t GetSurrogateOptn(int32_t value, const int32_t *precedence);

#ifdef __cplusplus
}
#endif

#endif
