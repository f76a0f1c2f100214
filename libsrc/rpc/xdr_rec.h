// Record stream: XDR over a byte pipe, split into marked fragments that may be scrambled.
#ifndef QOR_RPC_XDR_REC_H_
#define QOR_RPC_XDR_REC_H_

#include <stdint.h>

#include "rpc/xdr.h"

#ifdef __cplusplus
extern "C" {
#endif

// Read callback: at least 1 byte read into buffer, or -1 on failure or end of stream.
// Write callback: bytes written; anything other than length is a failure.
typedef int (*QORRPC_xdrrec_io)(void *handle, char *buffer, int length);

// Fragment header bits.
#define QORRPC_LAST_FRAG 0x80000000u
#define QORRPC_SCRAMBLED_FRAG 0x40000000u

// Process-wide: when non-zero every fragment a record stream starts is scrambled. Written once
// at start-up (vsa_init) before any transport exists; receivers follow each fragment's bit.
extern int QORRPC__xdr_crypt;

// Key stream constants: key = (((key * multiplier) + addend) mod 2^32) mod modulus, and a seed
// is derived from the clock XOR mask. Every process that talks to another must use the same
// four values; vsa_init may load them from the settings (same defaults). A modulus of 0 means
// no reduction beyond 2^32.
extern uint32_t QORRPC__xdr_crypt_multiplier;
extern uint32_t QORRPC__xdr_crypt_addend;
extern uint32_t QORRPC__xdr_crypt_modulus;
extern uint32_t QORRPC__xdr_crypt_mask;

// Under 100 becomes 4000, otherwise rounded up to a multiple of 4.
u_int fix_buf_size(u_int size);

// Installs a record stream on xdrs. On out-of-memory the stream is left without state
// (x_private NULL) and the transport that creates it must fail its own creation.
void QORRPC_xdrrec_create(XDR *xdrs, u_int send_size, u_int receive_size, void *handle,
                          QORRPC_xdrrec_io read_callback, QORRPC_xdrrec_io write_callback);

// Ends the current record. With send_now 0 and room left, the record stays buffered (batched)
// and goes with the next flush. 1, or 0 when writing failed.
bool_t QORRPC_xdrrec_endofrecord(XDR *xdrs, bool_t send_now);

// Sends the records ended with send_now 0 that are still buffered, between records only; 1, or
// 0 when writing failed.
bool_t QORRPC_xdrrec_flush(XDR *xdrs);

// Discards the rest of the current input record and prepares for the next; 1, or 0 on failure.
// At a record boundary it reads nothing. A read that failed anywhere (even inside a fragment
// header) leaves the stream at the exact byte it reached, so a later skip ends that same record.
bool_t QORRPC_xdrrec_skiprecord(XDR *xdrs);

// Skips the rest of the current record; 1 when no more input is buffered (or reading failed).
bool_t QORRPC_xdrrec_eof(XDR *xdrs);

// 1 once the input met a malformed fragment header (or the stream has no state): every later
// read fails without touching the transport, which should then be dropped.
bool_t QORRPC_xdrrec_input_broken(XDR *xdrs);

// Bytes left in the current input fragment when it is the record's last, else LASTUNSIGNED.
u_int QORRPC_xdrrec_remaining(XDR *xdrs);

// Lets the input buffer grow to limit (rounded as the sizes are) once a record longer than the
// buffer is being read. Off (the receive size) unless set; clients set it for large replies.
void QORRPC_xdrrec_set_receive_limit(XDR *xdrs, u_int limit);

extern const struct xdr_ops QORRPC_xdrrec_ops;

#ifdef __cplusplus
}
#endif

#endif  // QOR_RPC_XDR_REC_H_
