// XDR routines of the protocol's scalars, its counted String, and the data-set records.
#ifndef SHARE_WIRE_H
#define SHARE_WIRE_H

#include "rpc/xdr.h"
#include "share/dataset.h"
#include "share/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Each routine works in the encode, decode and free directions of the stream and answers 1 or 0.
// Decoders check every count and length against the bytes the stream can still yield before
// they allocate, and fail rather than trust the sender.

// ---- Scalars: one 4-byte unit each; free does nothing ----
bool_t QORXDR_sgn8(XDR *xdrs, sgn8 *value);   // the byte zero-extended (-1 travels as 255)
bool_t QORXDR_uns8(XDR *xdrs, uns8 *value);
bool_t QORXDR_sgn16(XDR *xdrs, sgn16 *value); // sign-extended
bool_t QORXDR_uns16(XDR *xdrs, uns16 *value);
bool_t QORXDR_sgn32(XDR *xdrs, sgn32 *value);
bool_t QORXDR_uns32(XDR *xdrs, uns32 *value);
bool_t QORXDR_flt32(XDR *xdrs, flt32 *value);
bool_t QORXDR_flt64(XDR *xdrs, flt64 *value);
bool_t QORXDR_errcode_t(XDR *xdrs, errcode_t *value);
bool_t QORXDR_ctype_t(XDR *xdrs, ctype_t *value);
bool_t QORXDR_sqltype_t(XDR *xdrs, sqltype_t *value);
bool_t QORXDR_dbtype_t(XDR *xdrs, dbtype_t *value);
bool_t QORXDR_precision_t(XDR *xdrs, precision_t *value);
bool_t QORXDR_scale_t(XDR *xdrs, scale_t *value);
bool_t QORXDR_indicator_t(XDR *xdrs, indicator_t *value);
bool_t QORXDR_nullable_t(XDR *xdrs, nullable_t *value);
bool_t QORXDR_handle_t(XDR *xdrs, handle_t *value);

// ---- String: uns16 n (0 for NULL, else length + 1), then n - 1 bytes as opaque ----
// A text of 65535 bytes or more cannot be carried and fails to encode. Decoding always allocates
// (malloc) n bytes; n = 1 gives an empty text, n = 0 a NULL pointer. Free releases and clears.
bool_t QORXDR_String(XDR *xdrs, char **text);
// The longest text a String carries.
#define QOR_STRING_MAX 65534u

// ---- Data sets ----

// Caller hands a zeroed set when decoding. A decoded set with 0 rows or 0 columns keeps the counts
// as read and has no column array. What a failed decode allocated stays for the free direction.
bool_t QORXDR_Dataset(XDR *xdrs, Dataset *set);
// One column of rows rows (the data set's row count).
bool_t QORXDR_Coldata(XDR *xdrs, Coldata *column, uns16 rows);
bool_t QORXDR_Coldesc(XDR *xdrs, Coldesc *coldesc);
bool_t QORXDR_Bindesc(XDR *xdrs, Bindesc *bindesc);
bool_t QORXDR_RowSet(XDR *xdrs, RowSet *rowset);

// Cell routines: the value of one non-NULL cell. The variable ones take the cell's element length
// so that a length prefix can never reach past the cell.
bool_t QORXDR_c_date(XDR *xdrs, DateCell *cell);
bool_t QORXDR_c_time(XDR *xdrs, TimeCell *cell);
bool_t QORXDR_c_timestamp(XDR *xdrs, TimestampCell *cell);
bool_t QORXDR_c_lchr(XDR *xdrs, LongValue *cell); // decoded buffer: length + 1 bytes, terminated
bool_t QORXDR_c_lbin(XDR *xdrs, LongValue *cell); // decoded buffer: length bytes, none for 0
bool_t QORXDR_c_vchr8(XDR *xdrs, unsigned char *cell, uns32 element_length);
bool_t QORXDR_c_vchr16(XDR *xdrs, unsigned char *cell, uns32 element_length);
bool_t QORXDR_c_vchr32(XDR *xdrs, unsigned char *cell, uns32 element_length);
bool_t QORXDR_c_vbin8(XDR *xdrs, unsigned char *cell, uns32 element_length);
bool_t QORXDR_c_vbin16(XDR *xdrs, unsigned char *cell, uns32 element_length);
bool_t QORXDR_c_vbin32(XDR *xdrs, unsigned char *cell, uns32 element_length);

// Bytes of column buffers a decoded data set may allocate beyond the bytes its record carries.
// Column buffers are sized from counts, not from the bytes received (a NULL cell sends no value),
// so a record that claims more is refused.
#define QOR_DATASET_DECODE_BUDGET (64u << 20)

#ifdef __cplusplus
}
#endif

#endif
