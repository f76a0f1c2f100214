// Routines the database drivers of the agents share: the error queue with its texts for the
// client, and the operations that answer the same in every driver.
#ifndef AGENTS_COMMON_AGENT_COMMON_H
#define AGENTS_COMMON_AGENT_COMMON_H

#include "driver.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Error queue (errqueue.cc) ----
// Messages here are driver.h's ErrorMsg: a text of at most 255 characters and an SQLSTATE that
// points into rErrMsgs. A driver with messages of another shape (the ODBC driver) defines these
// five functions itself and links none of errqueue.cc.

// Appends message at the tail; nothing when either is NULL.
void QErrorMsg(ErrorMsgQ *queue, ErrorMsg *message);
// New zeroed message with the text and SQLSTATE of the error table's row `code` (row 15 for a
// code outside the table) and native error 0; NULL when out of memory.
ErrorMsg *ErrMsgCreate(int code);
// New message with the first 255 characters of text; NULL when out of memory. sqlstate must
// outlive the message (a row of rErrMsgs).
ErrorMsg *ErrMsgCreateText(const char *text, sgn32 native_error, const char *sqlstate);
// Unless the queue's keep flag is set, empties it; then queues ErrMsgCreate(code). Nothing for a
// NULL queue; a message that cannot be made is dropped.
void SetQORErrorMsg(ErrorMsgQ *queue, int code);
// Frees every message and empties the queue; nothing for NULL.
void FlushErrorMsgQ(ErrorMsgQ *queue);

// Hands the queue's messages out as texts formatted with header (a printf format taking the
// message text and then its SQLSTATE, e.g. "[Vendor]%s[SQLSTATE:%s]"), then empties the queue.
// An empty queue gives count 0 and no array; a message with an empty text leaves its entry NULL.
// 0, or 16 when out of memory (the queue then stays as it was).
errcode_t AC_ErrInfo(ErrorMsgQ *queue, const char *header, ErrInfo *out);

// ---- Operations every driver answers alike (templates.cc) ----
// `record` is what the driver's handle table gave for the handle (NULL: unknown handle).

// Parameter arrays are not offered: 43 for a known cursor, else 21.
errcode_t AC_ExecuteN(const void *record);
// A cursor never has a further result: 73 for a known cursor, else 21.
errcode_t AC_MoreResults(const void *record);
// *count = count; when out is given, *out becomes a new copy of the descriptions (texts copied
// too, so the caller may release the copy with the XDR release routine). 0, or 16 when out of
// memory (then *out is NULL).
errcode_t AC_CopyDescriptions(const Coldesc *source, uns16 count, uns16 *out_count, Coldesc **out);
// Conversion table of kind 1: table->rows point at the driver's static rows. 21 for an unknown
// connection or no table, 43 for another kind.
errcode_t AC_GetOpTable(const void *connection, OpTable *table, const ParameterConversion *rows,
                        uns32 count);

#ifdef __cplusplus
}
#endif

#endif
