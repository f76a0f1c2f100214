// The JDBC protocol's wire routines: the scrambled String, the three records and the replies.
#include "agents/jdbc/jdbc_proto.h"

#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "rpc/xdr_rec.h"
#include "share/wire.h"
#include "util/cfg.h"
#include "util/cfg_get.h"

namespace {

// Turns the protocol's texts and records into XDR and back, and writes the reply header around
// them. Texts pass through xdr_idl_String, which scrambles with the process-wide
// jdbc_scramble_mask, so jdbc_load_settings has to run before the first text is exchanged. The
// record routines build on it and follow the stream's x_op to encode, decode or free. A reply is
// opened with svc_begin_reply, filled by the encode routines and sent by svc_end_reply, on the
// stream that svc_getXDR finds for a TCP connection.
void free_row(JDBC_RowData *r) {
  if (r->values != nullptr) {
    for (u_int i = 0; i < r->value_count; ++i) free(r->values[i]);
  }
  free(r->values);
  free(r->lengths);
  r->values = nullptr;
  r->lengths = nullptr;
  r->value_count = 0;
  r->length_count = 0;
}

// A count read from the wire sizes nothing until that many elements have arrived: arrays grow as
// the elements decode.
template <typename T, typename F>
bool decode_list(XDR *xdrs, u_int *count, T **array, F element) {
  u_int wanted = 0;
  *count = 0;
  *array = nullptr;
  if (!QORRPC_xdr_u_int(xdrs, &wanted)) return false;
  // An XDR element takes at least four bytes, so with 40 bytes left a count above 10 cannot be
  // true and is refused before any allocation.
  if (wanted > QORRPC_xdr_remaining(xdrs) / 4) return false;
  u_int capacity = 0;
  for (u_int i = 0; i < wanted; ++i) {
    if (*count == capacity) {
      // Capacity doubles from 8 but stops at the announced count: for 20 elements it goes 8, 16,
      // 20.
      capacity = capacity == 0 ? 8 : capacity * 2;
      if (capacity > wanted) capacity = wanted;
      T *grown = static_cast<T *>(realloc(*array, capacity * sizeof(T)));
      if (grown == nullptr) return false;
      *array = grown;
    }
    // The slot is cleared first, so an element decoder never meets a stale pointer from realloc.
    memset(&(*array)[*count], 0, sizeof(T));
    if (!element(&(*array)[*count])) return false;
    // Counted after the element is complete, so on failure the caller's cleanup visits finished
    // elements and nothing else.
    ++*count;
  }
  return true;
}

}  // namespace

extern "C" {

// Both directions use this one byte; changing it while peers are connected would garble their
// texts.
unsigned char jdbc_scramble_mask = JDBC_DEFAULT_SCRAMBLE_MASK;

// With mask 0x5C the text "ab" (61 62 hex) becomes 3E 3D, that is ">=": the ends swap and both
// bytes are XORed. Running it again gives "ab" back.
void _encrypt(const char *in, char *out, size_t n) {
  unsigned char mask = jdbc_scramble_mask;
  // In place as well: swap the two ends while transforming both.
  for (size_t i = 0, j = n; i < j;) {
    --j;
    // Both ends are read before either is written, which is what lets out be the same buffer as
    // in. For an odd n the middle byte meets itself and is stored twice with the same value.
    unsigned char a = static_cast<unsigned char>(in[i]);
    unsigned char b = static_cast<unsigned char>(in[j]);
    // XORing a byte equal to the mask would give zero and end the text early, so such a byte stays
    // as it is.
    unsigned char fa = (a == 0 || a == mask) ? a : static_cast<unsigned char>(a ^ mask);
    unsigned char fb = (b == 0 || b == mask) ? b : static_cast<unsigned char>(b ^ mask);
    out[j] = static_cast<char>(fa);
    out[i] = static_cast<char>(fb);
    ++i;
  }
}

void _decrypt(const char *in, char *out, size_t n) { _encrypt(in, out, n); }

bool_t xdr_idl_String(XDR *xdrs, char **text) {
  switch (xdrs->x_op) {
    case XDR_ENCODE: {
      // An empty text goes out as a null String, so the receiver cannot tell the two apart.
      if (*text == nullptr || **text == 0) {
        char *none = nullptr;
        return QORXDR_String(xdrs, &none);
      }
      size_t n = strlen(*text);
      if (n > JDBC_STRING_MAX) return FALSE;
      // Scrambling works on a copy, which leaves the caller's text readable after the reply is
      // written.
      char *scrambled = static_cast<char *>(malloc(n + 1));
      if (scrambled == nullptr) return FALSE;
      _encrypt(*text, scrambled, n);
      scrambled[n] = 0;
      // A scrambled text holds no zero byte where the text had none, so its length stands.
      bool_t ok = QORXDR_String(xdrs, &scrambled);
      free(scrambled);
      return ok;
    }
    case XDR_DECODE: {
      char *received = nullptr;
      *text = nullptr;
      if (!QORXDR_String(xdrs, &received)) {
        // A text cut short may have been allocated already.
        free(received);
        return FALSE;
      }
      if (received == nullptr) return TRUE;
      size_t n = strlen(received);
      char *plain = static_cast<char *>(malloc(n + 1));
      if (plain == nullptr) {
        free(received);
        return FALSE;
      }
      _decrypt(received, plain, n);
      plain[n] = 0;
      free(received);
      *text = plain;
      return TRUE;
    }
    case XDR_FREE:
      free(*text);
      *text = nullptr;
      return TRUE;
  }
  return FALSE;
}

// The high word travels first.
bool_t xdr_idl_int64(XDR *xdrs, idl_int64 *value) {
  return QORRPC_xdr_int(xdrs, &value->high) && QORRPC_xdr_u_int(xdrs, &value->low);
}

bool_t xdr_JDBC_Parameter(XDR *xdrs, JDBC_Parameter *p) {
  xdr_idl_String(xdrs, &p->value) && QORRPC_xdr_int(xdrs, &p->type) &&
      QORRPC_xdr_int(xdrs, &p->scale) && QORRPC_xdr_int(xdrs, &p->flag);
  return TRUE;
}

// The order of this chain is the order on the wire; moving a field breaks every peer that reads
// the record.
bool_t jdbc_encode_ColDesc(XDR *xdrs, JDBC_ColDesc *d) {
  return xdr_idl_String(xdrs, &d->label) && xdr_idl_String(xdrs, &d->catalog) &&
         xdr_idl_String(xdrs, &d->schema) && xdr_idl_String(xdrs, &d->table) &&
         xdr_idl_String(xdrs, &d->column) && xdr_idl_String(xdrs, &d->type_name) &&
         QORRPC_xdr_short(xdrs, &d->sql_type) && QORRPC_xdr_int(xdrs, &d->precision) &&
         QORRPC_xdr_short(xdrs, &d->scale) && QORRPC_xdr_int(xdrs, &d->display_size) &&
         QORRPC_xdr_short(xdrs, &d->reserved_short) && QORRPC_xdr_int(xdrs, &d->reserved_int) &&
         QORRPC_xdr_short(xdrs, &d->nullable) && QORRPC_xdr_short(xdrs, &d->updatable) &&
         QORRPC_xdr_bool(xdrs, &d->auto_increment) && QORRPC_xdr_bool(xdrs, &d->case_sensitive) &&
         QORRPC_xdr_bool(xdrs, &d->searchable) && QORRPC_xdr_bool(xdrs, &d->currency) &&
         QORRPC_xdr_bool(xdrs, &d->is_signed);
}

bool_t xdr_JDBC_ColDesc(XDR *xdrs, JDBC_ColDesc *d) {
  // Freeing touches the six texts and not the stream, so a zeroed XDR with just x_op set is enough
  // to call this. The record itself stays with the caller.
  if (xdrs->x_op == XDR_FREE) {
    for (char **t : {&d->label, &d->catalog, &d->schema, &d->table, &d->column, &d->type_name}) {
      free(*t);
      *t = nullptr;
    }
    return TRUE;
  }
  jdbc_encode_ColDesc(xdrs, d);
  return TRUE;
}


// Values and lengths carry separate counts, and each count must match its array, since the loops
// index by it.
bool_t jdbc_encode_RowData(XDR *xdrs, JDBC_RowData *r) {
  if (!QORRPC_xdr_u_int(xdrs, &r->value_count)) return FALSE;
  for (u_int i = 0; i < r->value_count; ++i) {
    if (!xdr_idl_String(xdrs, &r->values[i])) return FALSE;
  }
  if (!QORRPC_xdr_u_int(xdrs, &r->length_count)) return FALSE;
  for (u_int i = 0; i < r->length_count; ++i) {
    if (!QORRPC_xdr_int(xdrs, &r->lengths[i])) return FALSE;
  }
  return QORRPC_xdr_int(xdrs, &r->status);
}

bool_t xdr_JDBC_RowData(XDR *xdrs, JDBC_RowData *r) {
  switch (xdrs->x_op) {
    case XDR_FREE:
      free_row(r);
      return TRUE;
    case XDR_ENCODE:
      jdbc_encode_RowData(xdrs, r);
      return TRUE;
    case XDR_DECODE: {
      bool ok = decode_list(xdrs, &r->value_count, &r->values,
                            [xdrs](char **t) { return xdr_idl_String(xdrs, t) != 0; }) &&
                decode_list(xdrs, &r->length_count, &r->lengths,
                            [xdrs](int *v) { return QORRPC_xdr_int(xdrs, v) != 0; }) &&
                QORRPC_xdr_int(xdrs, &r->status);
      // A row that did not arrive whole is no row: nothing half-decoded reaches the cache.
      if (!ok) {
        // Releases the elements that did arrive and resets both counts to zero.
        free_row(r);
        r->status = 0;
        return FALSE;
      }
      return TRUE;
    }
  }
  return TRUE;
}

bool_t xdr_JDBC_Api(XDR *, void *) { return TRUE; }

XDR *svc_getXDR(SVCXPRT *transport) {
  struct tcp_conn *conn = QORRPC_svctcp_conn(transport);
  return conn != nullptr ? &conn->xdrs : nullptr;
}

// A request that did not come over a TCP connection gives 0 here.
u_long svc_getXID(SVCXPRT *transport) {
  struct tcp_conn *conn = QORRPC_svctcp_conn(transport);
  return conn != nullptr ? conn->x_id : 0;
}

bool_t svc_begin_reply(struct svc_req *request, XDR *xdrs, int status) {
  // The stream was last used to decode the request, so its direction is turned round before
  // writing.
  xdrs->x_op = XDR_ENCODE;
  // The null verifier takes two words, flavour and length, which makes six words or 24 bytes.
  int words[6] = {static_cast<int>(svc_getXID(request->rq_xprt)), 1, 0, 0, 0, status};
  for (int &w : words) {
    if (!QORRPC_xdr_int(xdrs, &w)) return FALSE;
  }
  return TRUE;
}

// TRUE sends the record at once instead of leaving it in the buffer for a later one.
bool_t svc_end_reply(struct svc_req *, XDR *xdrs) { return QORRPC_xdrrec_endofrecord(xdrs, TRUE); }

}  // extern "C"

void jdbc_load_settings(const char *config) {
  if (config == nullptr) return;
  cfg_file *cfg = nullptr;
  if (QOR_Cfg_init(&cfg, config) != 0) return;
  long mask = 0;
  // Zero would switch the XOR off and 256 does not fit the byte; such values leave the mask as it
  // was.
  if (QOR_Cfg_getlong(cfg, "JDBC", "ScrambleMask", &mask) == 0 && mask > 0 && mask < 256) {
    jdbc_scramble_mask = static_cast<unsigned char>(mask);
  }
  QOR_Cfg_done(cfg);
}
