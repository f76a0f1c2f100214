// XDR routines of the protocol's scalar types and of its counted String.
#include <stdlib.h>
#include <string.h>

#include "share/wire.h"

extern "C" {

bool_t QORXDR_sgn8(XDR *xdrs, sgn8 *value) {
  // The byte travels zero-extended, so a signed -1 is 255 on the wire.
  return QORRPC_xdr_u_char(xdrs, reinterpret_cast<u_char *>(value));
}
bool_t QORXDR_uns8(XDR *xdrs, uns8 *value) { return QORRPC_xdr_u_char(xdrs, value); }
// XDR's smallest unit is four bytes, so a 16-bit value takes as much room on the wire as a 32-bit
// one.
bool_t QORXDR_sgn16(XDR *xdrs, sgn16 *value) { return QORRPC_xdr_short(xdrs, value); }
bool_t QORXDR_uns16(XDR *xdrs, uns16 *value) { return QORRPC_xdr_u_short(xdrs, value); }
bool_t QORXDR_sgn32(XDR *xdrs, sgn32 *value) { return QORRPC_xdr_int(xdrs, value); }
bool_t QORXDR_uns32(XDR *xdrs, uns32 *value) { return QORRPC_xdr_u_int(xdrs, value); }
bool_t QORXDR_flt32(XDR *xdrs, flt32 *value) { return QORRPC_xdr_float(xdrs, value); }
bool_t QORXDR_flt64(XDR *xdrs, flt64 *value) { return QORRPC_xdr_double(xdrs, value); }
bool_t QORXDR_errcode_t(XDR *xdrs, errcode_t *value) { return QORRPC_xdr_enum(xdrs, value); }
bool_t QORXDR_ctype_t(XDR *xdrs, ctype_t *value) { return QORRPC_xdr_enum(xdrs, value); }
bool_t QORXDR_sqltype_t(XDR *xdrs, sqltype_t *value) { return QORRPC_xdr_enum(xdrs, value); }
bool_t QORXDR_dbtype_t(XDR *xdrs, dbtype_t *value) { return QORRPC_xdr_short(xdrs, value); }
bool_t QORXDR_precision_t(XDR *xdrs, precision_t *value) { return QORRPC_xdr_u_int(xdrs, value); }
bool_t QORXDR_scale_t(XDR *xdrs, scale_t *value) { return QORRPC_xdr_u_short(xdrs, value); }
bool_t QORXDR_indicator_t(XDR *xdrs, indicator_t *value) { return QORRPC_xdr_short(xdrs, value); }
bool_t QORXDR_nullable_t(XDR *xdrs, nullable_t *value) { return QORRPC_xdr_enum(xdrs, value); }
bool_t QORXDR_handle_t(XDR *xdrs, handle_t *value) { return QORRPC_xdr_u_int(xdrs, value); }

// The count tells a null text from an empty one: null sends 0, "" sends 1 and no bytes, "abc"
// sends 4, three bytes and one byte of padding. The terminator is counted but not sent.
bool_t QORXDR_String(XDR *xdrs, char **text) {
  if (text == nullptr) return FALSE;
  u_short n;
  switch (xdrs->x_op) {
    case XDR_ENCODE: {
      if (*text == nullptr) {
        n = 0;
        return QORRPC_xdr_u_short(xdrs, &n);
      }
      size_t length = strlen(*text);
      // The count includes the terminator and must fit 16 bits; a longer text would wrap.
      if (length > QOR_STRING_MAX) return FALSE;
      n = static_cast<u_short>(length + 1);
      if (!QORRPC_xdr_u_short(xdrs, &n)) return FALSE;
      return length == 0 || QORRPC_xdr_opaque(xdrs, *text, static_cast<u_int>(length));
    }
    case XDR_DECODE: {
      *text = nullptr;
      if (!QORRPC_xdr_u_short(xdrs, &n)) return FALSE;
      if (n == 0) return TRUE;
      // Checked before allocating, so a count larger than the rest of the stream fails early. Zero
      // has already returned, so n - 1 cannot wrap.
      if (n - 1u > QORRPC_xdr_remaining(xdrs)) return FALSE;
      char *buffer = static_cast<char *>(malloc(n));
      if (buffer == nullptr) return FALSE;
      // The terminator never arrives on the wire, so it is set here. The buffer is handed to the
      // caller before its bytes are read; after a failed read it still has to be released with
      // XDR_FREE.
      buffer[n - 1] = '\0';
      *text = buffer;
      return n == 1 || QORRPC_xdr_opaque(xdrs, buffer, n - 1u);
    }
    case XDR_FREE:
      // Freeing a null text does nothing, and the pointer is cleared afterwards, so a repeated
      // XDR_FREE is harmless.
      free(*text);
      *text = nullptr;
      return TRUE;
  }
  // Reached only when x_op is none of the three operations.
  return FALSE;
}

}  // extern "C"
