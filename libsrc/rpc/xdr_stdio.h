// An XDR stream over a standard I/O file.
#ifndef QOR_RPC_XDR_STDIO_H_
#define QOR_RPC_XDR_STDIO_H_

#include <stdio.h>

#include "rpc/xdr.h"

#ifdef __cplusplus
extern "C" {
#endif

// Makes a stream over file for the given operation. Units are written and read as 4 big-endian
// bytes whatever the host's order, bytes as they are; the position is the file's offset from
// its start. There is no inline buffer (XDR_INLINE answers NULL). Destroy flushes the file and
// leaves it open: it stays the caller's.
void QORRPC_xdrstdio_create(XDR *xdrs, FILE *file, enum xdr_op op);

#ifdef __cplusplus
}
#endif

#endif  // QOR_RPC_XDR_STDIO_H_
