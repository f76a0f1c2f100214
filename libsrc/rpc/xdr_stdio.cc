// XDR over a standard I/O file: units in network order, so that what one host writes another
// reads back.
#include "rpc/xdr_stdio.h"

#include <arpa/inet.h>
#include <limits.h>
#include <string.h>

namespace {

FILE *file_of(XDR *xdrs) { return static_cast<FILE *>(xdrs->x_private); }

// Going through int32_t extends the sign, so the bytes FF FF FF FE give -2 even where long has 64
// bits. If fewer than 4 bytes are left, *lp keeps its old value.
bool_t stdio_getlong(XDR *xdrs, long *lp) {
  uint32_t unit;
  if (fread(&unit, sizeof unit, 1, file_of(xdrs)) != 1) return FALSE;
  *lp = static_cast<long>(static_cast<int32_t>(ntohl(unit)));
  return TRUE;
}

bool_t stdio_putlong(XDR *xdrs, const long *lp) {
  // Only the low 32 bits go out, so -2 takes 4 bytes however wide long is.
  uint32_t unit = htonl(static_cast<uint32_t>(*lp));
  return fwrite(&unit, sizeof unit, 1, file_of(xdrs)) == 1 ? TRUE : FALSE;
}

bool_t stdio_getbytes(XDR *xdrs, char *address, u_int length) {
  // fread returns 0 for a zero size, which the test below would take for a failure.
  if (length == 0) return TRUE;
  return fread(address, length, 1, file_of(xdrs)) == 1 ? TRUE : FALSE;
}

bool_t stdio_putbytes(XDR *xdrs, const char *address, u_int length) {
  if (length == 0) return TRUE;
  return fwrite(address, length, 1, file_of(xdrs)) == 1 ? TRUE : FALSE;
}

u_int stdio_getpos(XDR *xdrs) {
  long position = ftell(file_of(xdrs));
  return position < 0 || position > static_cast<long>(UINT_MAX) ? static_cast<u_int>(-1)
                                                                 : static_cast<u_int>(position);
}

bool_t stdio_setpos(XDR *xdrs, u_int position) {
  // A successful fseek also clears the end-of-file mark, so reading can resume after a read that
  // ran off the end.
  return fseek(file_of(xdrs), static_cast<long>(position), SEEK_SET) == 0 ? TRUE : FALSE;
}

int32_t *stdio_inline(XDR *, u_int) { return nullptr; }

void stdio_destroy(XDR *xdrs) { fflush(file_of(xdrs)); }

// The initialisers are positional, so their order must follow the members of xdr_ops.
const struct xdr_ops stdio_ops = {stdio_getlong, stdio_putlong, stdio_getbytes, stdio_putbytes,
                                  stdio_getpos,  stdio_setpos,  stdio_inline,   stdio_destroy};

}  // namespace

extern "C" void QORRPC_xdrstdio_create(XDR *xdrs, FILE *file, enum xdr_op op) {
  // Must come first: it would wipe the fields set below.
  memset(xdrs, 0, sizeof *xdrs);
  xdrs->x_op = op;
  xdrs->x_ops = &stdio_ops;
  xdrs->x_private = file;
}
