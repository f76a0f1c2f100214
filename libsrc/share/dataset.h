// Column-wise data sets, column and bind descriptions, rowsets, and the C type table that sizes cells.
#ifndef SHARE_DATASET_H
#define SHARE_DATASET_H

#include <stddef.h>

#include "share/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// C type codes of data-set columns.
enum {
  QOR_C_NONE = 0,
  QOR_C_CHAR = 1,      // fixed-length characters of the transfer length
  QOR_C_BIT = 2,       // unsigned 8-bit
  QOR_C_STINYINT = 3,  // signed 8-bit
  QOR_C_SSHORT = 4,
  QOR_C_SLONG = 5,
  QOR_C_UTINYINT = 6,
  QOR_C_USHORT = 7,
  QOR_C_ULONG = 8,
  QOR_C_FLOAT = 9,
  QOR_C_DOUBLE = 10,
  QOR_C_DATE = 11,
  QOR_C_TIME = 12,
  QOR_C_TIMESTAMP = 13,
  QOR_C_BINARY = 14,   // fixed-length bytes of the transfer length
  QOR_C_LONGCHAR = 15, // LongValue, buffer of length + 1 bytes, terminated
  QOR_C_LONGBIN = 16,  // LongValue, buffer of length bytes
  QOR_C_STRING = 17,   // terminated text of at most the transfer length
  QOR_C_VCHAR8 = 18,   // 8-bit length, then the characters
  QOR_C_VCHAR16 = 19,
  QOR_C_VCHAR32 = 20,
  QOR_C_VBIN8 = 21,
  QOR_C_VBIN16 = 22,
  QOR_C_VBIN32 = 23,
  QOR_C_MAX = 23,
};

typedef struct DateCell { sgn16 year; uns16 month; uns16 day; } DateCell;
typedef struct TimeCell { uns16 hour; uns16 minute; uns16 second; } TimeCell;
typedef struct TimestampCell {
  sgn16 year;
  uns16 month, day, hour, minute, second;
  uns32 fraction;
} TimestampCell;

// The cell of types 15 and 16. On the wire it counts as 8 bytes; here it is as wide as the host
// needs, so a data set's element length for these types is sizeof(LongValue).
typedef struct LongValue {
  uns32 length;
  unsigned char *data; // owned by the column; NULL for no value
} LongValue;

// Element length the wire carries for types 15 and 16.
#define QOR_LONG_WIRE_LENGTH 8u

typedef struct Coldata {
  ctype_t ctype;
  uns32 element_length;      // bytes per row in `data`
  indicator_t *indicators;   // one per allocated row: -1 NULL, 0 value
  unsigned char *data;       // rows allocated * element_length + 1 bytes
} Coldata;

typedef struct Dataset {
  uns16 columns_allocated;
  uns16 rows_allocated;
  uns16 columns_in_use;
  uns16 rows_in_use;
  Coldata *columns; // NULL when none
} Dataset;

#define QOR_COLDESC_NAME_SIZE 44

typedef struct Coldesc {
  char name[QOR_COLDESC_NAME_SIZE];
  char *aux_text[4]; // carried on the wire, read by nobody; drivers may leave them NULL
  dbtype_t dbtype;
  sqltype_t sqltype;
  nullable_t nullable;
  precision_t precision;
  scale_t scale;
  uns32 display_size;
  ctype_t ctype;
  uns32 transfer_length; // bytes of one value for the variable types; 0 for long values
} Coldesc;

typedef struct Bindesc {
  sqltype_t sqltype;
  ctype_t ctype;
  precision_t precision;
  scale_t scale;
  sgn16 param_type; // as given to the parameter-binding call; 1 input
} Bindesc;

#define QOR_ROW_STATUS_NOROW 3

typedef struct RowSet {
  uns16 *row_status; // one per row, initially QOR_ROW_STATUS_NOROW
  Dataset *data;
  sgn32 row_count;
} RowSet;

// ---- C type table ----

// 1 for types 15 and 16, whose cells own a buffer.
int CType_IsLong(ctype_t ctype);
// Element length of a column of that type: the type's size rounded up to its alignment; types 17 to
// 23 add their prefix or terminator to the transfer length, 1, 14 and unknown codes take it as is.
// 0 when the length does not fit 32 bits.
uns32 CType_ElementLength(ctype_t ctype, uns32 transfer_length);

// ---- Descriptions ----

// Zeroed array of max(n, 1) records, NULL when out of memory; released with free().
Coldesc *AllocColdesc(int n);
Bindesc *AllocBindesc(int n);
// Rows of such columns that fit into 65535 bytes (0 for no columns).
uns16 Coldesc_64kFit(const Coldesc *coldescs, unsigned columns);
// Bytes one row of a set shaped by the descriptions takes in memory: each cell and its indicator
// (a cell of the long types counts its record only; its value is extra).
uint64_t Coldesc_RowBytes(const Coldesc *coldescs, unsigned columns);
// Of rows rows, how many such rows fit into limit bytes; never fewer than one (a row that alone
// exceeds the limit still travels, or the result could never go on) nor more than rows. A limit
// of 0 bounds nothing.
unsigned Coldesc_RowsWithin(const Coldesc *coldescs, unsigned columns, unsigned rows,
                            uint64_t limit);

// ---- Data sets ----
// All answer 0, 15 (bad argument) or 16 (out of memory); rows and columns are 0-based.

// With ctype and element_length set: zeroed data buffer and indicators all -1 for rows rows.
int Coldata_Init(Coldata *column, unsigned rows);
// Frees the long values of the first rows cells (types 15 and 16), then both buffers.
void Coldata_Done(Coldata *column, unsigned rows);
// Zeroed array of columns Coldata; the other counts 0.
int Dataset_Init(Dataset *set, unsigned columns);
// Buffers for rows rows in every column in use.
int Dataset_AllocColumns(Dataset *set, unsigned rows);
// A set shaped by the descriptions, rows allocated and none in use; on failure what was made stays
// in the set for Dataset_Done.
int AllocDataset(const Coldesc *coldescs, unsigned columns, unsigned rows, Dataset *set);
// Releases everything the set holds and zeroes its counts; the record itself stays the caller's.
void Dataset_Done(Dataset *set);
// As AllocDataset, but buffers taken from a recycled set (Dataset_Recycle) keep their old bytes;
// only their indicators are reset. For a driver that writes every byte of each non-NULL cell up to
// what encoding reads (a fixed cell whole, a counted cell's length word and that many bytes), so
// nothing of an earlier set is ever read.
int AllocDatasetToFill(const Coldesc *coldescs, unsigned columns, unsigned rows, Dataset *set);
// As Dataset_Done, but the set's column buffers are kept for the next AllocDataset of this thread,
// which takes those of the same type and element length large enough for its rows (zeroed and
// with NULL indicators as fresh ones); whatever was kept before is released. A set that is made
// and released once per request (a fetch result) so costs no allocation. NULL releases what is
// kept.
void Dataset_Recycle(Dataset *set);
// New set (free with Dataset_Done and free) holding a deep copy of the rows in use.
int Dataset_Copy(Dataset **copy, const Dataset *source);
// Moves one row (values, indicators, long buffers) from source into the same row of target.
int Dataset_CopyRow(Dataset *target, Dataset *source, unsigned row);
// equal = 1 when the rows match column by column, NULL-ness included.
int Dataset_CompareRows(const Dataset *set1, unsigned row1, const Dataset *set2, unsigned row2,
                        int *equal);
// Inserts a NULL row at position, shifting the rows above it up by one.
int Dataset_EmptyRowInsert(Dataset *set, unsigned position);
// Appends the source's rows (moved, not copied) to the target; layouts must match and the two
// must be different sets (else 15).
int Dataset_Grow(Dataset *target, Dataset *source);
// Puts the source's columns in front of the target's; the source's columns lose their buffers.
int Dataset_Prepend(Dataset *target, Dataset *source);

// Address of a cell.
static inline unsigned char *Dataset_Cell(const Coldata *column, unsigned row) {
  return column->data + (size_t)row * column->element_length;
}

// ---- Rowsets ----

int RS_Create(RowSet **rowset, int rows);
int RS_Alloc(RowSet *rowset, int rows);
void RS_Done(RowSet *rowset);
int RS_Destroy(RowSet **rowset);

// ---- Texts ----

// Copies text into buffer of size bytes: 0 when whole, -1 when cut to size - 1 bytes (or size 0, or
// a NULL text or buffer). length, when given, gets the bytes copied without the terminator.
int StrCopyOut(const char *text, char *buffer, uns16 size, sgn16 *length);

#ifdef __cplusplus
}
#endif

#endif
