// Routines the database drivers of the agents share: the error queue with its texts for the
// client, the operations that answer the same in every driver, catalogue templates run on a
// cursor and the type-information result served from a driver's static rows.
#ifndef AGENTS_COMMON_AGENT_COMMON_H
#define AGENTS_COMMON_AGENT_COMMON_H

#include <stdint.h>

#include "driver.h"
#include "odc/sqltemplate.h"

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

// ---- Catalogue templates (prepare_view.cc) ----
// The driver's own Prepare and Execute, which PrepareView runs the expanded text through.
typedef errcode_t (*PrepareFunction)(handle_t cursor, const char *text);
typedef errcode_t (*ExecuteFunction)(handle_t cursor);

// Expands the template with the arguments (BuildSQLDynamic: the caller quotes them), prepares the
// text with prepare and, when that succeeds, executes it. The text lives until execute returns,
// so a driver may keep pointing at it in between. The first failure is the answer (16 when out of
// memory, 15 for a missing template or function).
errcode_t PrepareView(handle_t cursor, const SqlTemplate *tmpl, char **args, int count,
                      PrepareFunction prepare, ExecuteFunction execute);

// ---- Type-information result (typeinfo.cc) ----
// The NULL mark of a type row: -10 in a number field, the pointer value -10 in a text field.
#define TI_NULL_NUMBER (-10)
#define TI_NULL_TEXT ((const char *)(intptr_t)-10)

// One row of a driver's static type table, in the 15 columns' order.
typedef struct TypeInfoRow {
  const char *type_name;
  sgn16 data_type;
  sgn32 precision;
  const char *literal_prefix;
  const char *literal_suffix;
  const char *create_params;
  sgn16 nullable, case_sensitive, searchable, unsigned_attribute, money, auto_increment;
  const char *local_type_name;
  sgn16 minimum_scale, maximum_scale;
} TypeInfoRow;

// The driver's row chooser (its NextRecord): the next row of the cursor's result, or NULL at the
// end. It keeps its own position and filter in the cursor.
typedef const TypeInfoRow *(*TypeInfoNext)(void *cursor);

// Fills set with up to rows rows from next, shaped by the 15 column descriptions. 0 rows wanted
// gives an empty set without asking next. 0, 15 for no set or chooser, or the data set's
// allocation failure.
errcode_t TypeInfoFetch(const Coldesc *columns, uns16 rows, Dataset *set, TypeInfoNext next,
                        void *cursor);
// One cell of a column in use: the NULL mark (or NULL) sets the indicator to -1; a text is cut to
// its column, a number is stored as 16 or 32 bits by the column's C type. A cell outside the
// set's columns in use or allocated rows is left alone.
void VcolChr(Dataset *set, unsigned row, unsigned column, const char *text);
void VcolNum(Dataset *set, unsigned row, unsigned column, sgn32 number);

#ifdef __cplusplus
}
#endif

#endif
