// Scroll state of a cursor and the cursor-related information values asked of its driver; linked
// into the agents' scrollable-cursor engine and, alone, into the client library.
#ifndef SCRS_SC_H
#define SCRS_SC_H

#include "driver.h"
#include "odc/scroll_state.h"

#ifdef __cplusplus
extern "C" {
#endif

// Position values with a meaning of their own; n >= 1 is row n of the current rowset.
#define SC_POS_BEFORE_FIRST 0
#define SC_POS_AFTER_LAST (-1)
#define SC_POS_WHOLE_ROWSET (-2)

// Fills every field with its default (rowset size 1, row total -1, concurrency 1, retrieve data 1,
// the rest 0) and the four values given. Always 0.
int sc_Init(ScrollState *state, handle_t cursor, handle_t connection, DBI *driver, void *owner);
// Forgets the row total and moves before the first row. Always 0.
int SC_Reset(ScrollState *state);
// 0 or -1 set position and rowset start; -2 sets the position alone; any other negative value, or
// one above a counted row total, answers 39 (S1107) and changes nothing; else sets the position.
int SC_RowPositionSet(ScrollState *state, sgn32 position);
// Asks the driver for a cursor-related information value of the connection and puts it into the
// caller's buffer as an information call does: integers as 4 bytes (a buffer under 4: 21), texts
// terminated and cut to the buffer (19 when cut, full length reported). A type the module does not
// know: 27, the driver is not called. A negative buffer size is refused with 21 before the driver is
// asked. A driver failure: its code, nothing written. length may be NULL.
int SC_GetInfo(DBI *driver, handle_t connection, uns16 info_type, void *buffer, sgn16 buffer_size,
               uns16 *length);

// The two formatters behind SC_GetInfo; they write into the buffer SC_GetInfo last kept.
int _info_sgn32(sgn32 value);
int _info_str(const char *text);

#ifdef __cplusplus
}
#endif

#endif
