// A scrollable cursor's state: its options, where it stands, and how to reach its driver. It heads
// the scrollable-cursor engine's per-cursor area in an agent and the client statement's scroll
// extension; the cursor option checks read its driver record and connection.
#ifndef ODC_SCROLL_STATE_H
#define ODC_SCROLL_STATE_H

#include "driver.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ScrollState {
  sgn32 rowset_size;      // 1: rows per rowset
  sgn32 keyset_size;      // 0: the whole result is the keyset
  sgn32 row_total;        // -1: not counted
  sgn32 cursor_type;      // 0 forward-only, 1 keyset-driven, 2 dynamic, 3 static
  sgn32 concurrency;      // 1 read-only, 2 lock, 3 row versions, 4 values
  sgn32 simulate_cursor;  // 0
  sgn32 use_bookmarks;    // 0
  sgn32 retrieve_data;    // 1: fetches return data
  handle_t connection;    // the driver connection the cursor belongs to
  handle_t cursor;        // the driver cursor
  sgn32 position;         // 0 before the first row, -1 after the last, -2 whole rowset, n >= 1
  sgn32 rowset_start;     // cursor row of the rowset's first row; 0 before, -1 after
  DBI *driver;            // whose operations answer for this cursor
  void *owner;            // the driver cursor record, or the client statement
} ScrollState;

#ifdef __cplusplus
}
#endif

#endif
