// Scroll state rules and the driver information values that shape a scrollable cursor.
#include "scrs/sc.h"

#include <string.h>

#include "share/errors.h"

namespace {

// Kept by SC_GetInfo for its formatters; the module is not re-entrant, as the processes that link it
// are single-threaded.
sgn16 cbInfoBufMax;
// Both pointers belong to the caller of the latest SC_GetInfo, so the formatters may run only
// while that memory is still valid.
void *rgbInfoBuf;
uns16 *pcbInfoBuf;

constexpr int kRowValueOutOfRange = 39; // S1107
constexpr int kOptionTypeOutOfRange = 27; // S1092

bool IsIntegerInfo(uns16 type) {
  switch (type) {
  case 8: case 26: case 28: case 43: case 44: case 72: case 78: case 79: case 80: case 82:
  case 83: case 93:
    return true;
  default:
    return false;
  }
}

bool IsTextInfo(uns16 type) { return type == 11 || type == 29; }

} // namespace

extern "C" {

int sc_Init(ScrollState *state, handle_t cursor, handle_t connection, DBI *driver, void *owner) {
  state->rowset_size = 1;
  state->keyset_size = 0;
  // -1 means the rows are not counted yet, and SC_RowPositionSet then applies no upper limit.
  state->row_total = -1;
  state->cursor_type = 0;
  state->concurrency = 1;
  state->simulate_cursor = 0;
  state->use_bookmarks = 0;
  state->retrieve_data = 1;
  state->connection = connection;
  state->cursor = cursor;
  state->position = SC_POS_BEFORE_FIRST;
  state->rowset_start = 0;
  state->driver = driver;
  state->owner = owner;
  return 0;
}

// Rowset size, cursor type and the other options keep their values; only the total, the position
// and the rowset start change.
int SC_Reset(ScrollState *state) {
  state->row_total = -1;
  return SC_RowPositionSet(state, SC_POS_BEFORE_FIRST);
}

int SC_RowPositionSet(ScrollState *state, sgn32 position) {
  if (position == SC_POS_BEFORE_FIRST || position == SC_POS_AFTER_LAST) {
    state->position = position;
    state->rowset_start = position;
    return 0;
  }
  if (position == SC_POS_WHOLE_ROWSET) {
    // rowset_start is left alone, so the current rowset stays where it is.
    state->position = position;
    return 0;
  }
  if (position < 0) return kRowValueOutOfRange;
  // With a total of 5, position 5 is accepted and 6 refused; the state is still unchanged at this
  // point.
  if (state->row_total != -1 && position > state->row_total) return kRowValueOutOfRange;
  state->position = position;
  return 0;
}

int _info_sgn32(sgn32 value) {
  if (cbInfoBufMax < 4) return QOR_ERR_INVALID_ARGUMENT;
  // A null buffer still gets its length reported, provided the stated size is at least 4.
  if (rgbInfoBuf) memcpy(rgbInfoBuf, &value, sizeof value);
  if (pcbInfoBuf) *pcbInfoBuf = 4;
  return 0;
}

int _info_str(const char *text) {
  size_t n = strlen(text);
  char *buffer = static_cast<char *>(rgbInfoBuf);
  int result = 0;
  // The strict comparison keeps room for the terminator. With a size of 5, "abcd" fits, while
  // "abcde" is stored as "abcd", reported with length 5 and answered as truncated.
  if (cbInfoBufMax > 0 && n < static_cast<size_t>(cbInfoBufMax)) {
    if (buffer) memcpy(buffer, text, n + 1);
  } else {
    if (buffer && cbInfoBufMax > 0) {
      memcpy(buffer, text, static_cast<size_t>(cbInfoBufMax) - 1);
      buffer[cbInfoBufMax - 1] = '\0';
    }
    result = QOR_ERR_TRUNCATED;
  }
  if (pcbInfoBuf) *pcbInfoBuf = static_cast<uns16>(n);
  return result;
}

int SC_GetInfo(DBI *driver, handle_t connection, uns16 info_type, void *buffer, sgn16 buffer_size,
               uns16 *length) {
  cbInfoBufMax = buffer_size;
  rgbInfoBuf = buffer;
  pcbInfoBuf = length;
  bool integer = IsIntegerInfo(info_type);
  if (!integer && !IsTextInfo(info_type)) return kOptionTypeOutOfRange;
  // A negative size would read as a huge unsigned one further down; refuse it before the driver
  // does any work.
  if (buffer_size < 0) return QOR_ERR_INVALID_ARGUMENT;
  if (!driver || !driver->ops || !driver->ops->GetDrvParameter) return QOR_ERR_GENERAL;
  if (integer) {
    // The driver writes into a local, so its failure leaves the caller's buffer untouched.
    sgn32 value = 0;
    uns16 got = 0;
    int rc = driver->ops->GetDrvParameter(connection, DP_INFO_INTEGER(info_type), &value,
                                          sizeof value, &got);
    if (rc != 0) return rc;
    return _info_sgn32(value);
  }
  // The extra zeroed byte lies beyond the size given to the driver, so the text is terminated even
  // when the driver fills all of that size.
  char text[QOR_DRVPARAM_BUFFER + 1];
  memset(text, 0, sizeof text);
  uns16 got = 0;
  int rc = driver->ops->GetDrvParameter(connection, DP_INFO_STRING(info_type), text,
                                        QOR_DRVPARAM_BUFFER, &got);
  if (rc != 0) return rc;
  return _info_str(text);
}

} // extern "C"
