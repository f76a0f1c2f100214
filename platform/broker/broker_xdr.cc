// XDR routines of the broker stand-in's records, written on the platform's RPC library.
#include "broker_xdr.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Lists from the wire are bounded so a lying count cannot make the broker allocate much.
const u_int kMaxListItems = 4096;

// Runs brk_xdr_String over a fixed array of texts in index order. No count goes on the wire, so
// both ends must agree on it; XdrConnInfo passes 7, the size of its text array.
bool_t XdrTexts(XDR *xdrs, char **texts, int count) {
  for (int i = 0; i < count; ++i) {
    if (!brk_xdr_String(xdrs, &texts[i])) return FALSE;
  }
  return TRUE;
}

// The order of the fields here is their order on the wire, and && stops at the first one that
// fails. The signature fits xdrproc_t because xdr_array calls this once for each connection.
bool_t XdrConnInfo(XDR *xdrs, BrkConnInfo *info) {
  return xdr_u_int(xdrs, &info->mapping) && XdrTexts(xdrs, info->text, 7) &&
         xdr_u_int(xdrs, &info->connection) && brk_xdr_sgn16(xdrs, &info->read_only) &&
         xdr_u_int(xdrs, &info->started);
}

bool_t XdrServInfo(XDR *xdrs, BrkServInfo *info) {
  if (!xdr_u_int(xdrs, &info->pid) || !brk_xdr_String(xdrs, &info->server_type) ||
      !xdr_u_int(xdrs, &info->port)) {
    return FALSE;
  }
  for (u_short &count : info->counts) {
    if (!brk_xdr_uns16(xdrs, &count)) return FALSE;
  }
  // xdr_array handles the count, then that many records, and fails for a count above
  // kMaxListItems. When decoding it allocates the array only if the pointer is null, so the record
  // must be zeroed beforehand.
  return xdr_array(xdrs, reinterpret_cast<char **>(&info->connections), &info->connection_count,
                   kMaxListItems, sizeof(BrkConnInfo), reinterpret_cast<xdrproc_t>(XdrConnInfo));
}

// xdr_char gives each char its own 4-byte unit, so these 512 chars take 2048 bytes on the wire,
// with no count before them.
bool_t XdrRaw(XDR *xdrs, char *raw) {
  return xdr_vector(xdrs, raw, BRK_CTL_RAW_SIZE, 1, reinterpret_cast<xdrproc_t>(xdr_char));
}

bool_t XdrConnect(XDR *xdrs, BrkConnect *c) {
  return brk_xdr_String(xdrs, &c->host) && brk_xdr_String(xdrs, &c->server_options) &&
         brk_xdr_String(xdrs, &c->server_type) && brk_xdr_String(xdrs, &c->database) &&
         brk_xdr_String(xdrs, &c->dsn) && brk_xdr_String(xdrs, &c->connect_options) &&
         xdr_bool(xdrs, &c->read_only) && brk_xdr_String(xdrs, &c->user) &&
         brk_xdr_String(xdrs, &c->password) && brk_xdr_uns16(xdrs, &c->login_timeout) &&
         brk_xdr_String(xdrs, &c->protocol) && brk_xdr_uns16(xdrs, &c->unused);
}

}  // namespace

bool_t brk_xdr_uns16(XDR *xdrs, u_short *value) { return xdr_u_short(xdrs, value); }

bool_t brk_xdr_sgn16(XDR *xdrs, short *value) { return xdr_short(xdrs, value); }

// One routine serves all three directions. "abc" goes out as count 4, three bytes and one byte of
// padding; "" goes as count 1 and null as count 0, so the two stay distinct after decoding.
bool_t brk_xdr_String(XDR *xdrs, char **text) {
  switch (xdrs->x_op) {
    case XDR_ENCODE: {
      size_t length = *text == nullptr ? 0 : strlen(*text) + 1;
      // The 16-bit count includes the terminator, so the longest text is 65534 bytes. A longer one
      // fails the record instead of being cut.
      if (length > 0xFFFF) return FALSE;
      u_short n = static_cast<u_short>(length);
      if (!xdr_u_short(xdrs, &n)) return FALSE;
      return n > 1 ? xdr_opaque(xdrs, *text, n - 1u) : TRUE;
    }
    case XDR_DECODE: {
      u_short n = 0;
      if (!xdr_u_short(xdrs, &n)) return FALSE;
      if (n == 0) {
        *text = nullptr;
        return TRUE;
      }
      char *buffer = static_cast<char *>(malloc(n));
      if (buffer == nullptr) return FALSE;
      // The terminator is not on the wire, so it is set here. The pointer is stored before the
      // bytes are read: if xdr_opaque then fails, the record already owns the buffer and an
      // XDR_FREE pass releases it.
      buffer[n - 1] = 0;
      *text = buffer;
      return n > 1 ? xdr_opaque(xdrs, buffer, n - 1u) : TRUE;
    }
    case XDR_FREE:
      free(*text);
      *text = nullptr;
      return TRUE;
  }
  return FALSE;
}

bool_t brk_xdr_MapCall(XDR *xdrs, BrkMapCall *c) {
  return brk_xdr_String(xdrs, &c->server_type) && brk_xdr_String(xdrs, &c->database) &&
         brk_xdr_String(xdrs, &c->connect_options) && brk_xdr_String(xdrs, &c->server_options) &&
         brk_xdr_String(xdrs, &c->user) && brk_xdr_String(xdrs, &c->password) &&
         xdr_bool(xdrs, &c->read_only) && xdr_u_int(xdrs, &c->login_timeout) &&
         brk_xdr_String(xdrs, &c->system_kind) && brk_xdr_String(xdrs, &c->spare1) &&
         brk_xdr_String(xdrs, &c->spare2) && xdr_u_int(xdrs, &c->pid);
}

bool_t brk_xdr_MapReply(XDR *xdrs, BrkMapReply *r) {
  return xdr_int(xdrs, &r->status) && brk_xdr_String(xdrs, &r->message) &&
         brk_xdr_uns16(xdrs, &r->port) && xdr_u_int(xdrs, &r->connection) &&
         xdr_u_int(xdrs, &r->mapping) && xdr_bool(xdrs, &r->unused);
}

bool_t brk_xdr_MapLog(XDR *xdrs, BrkMapLog *log) {
  return brk_xdr_sgn16(xdrs, &log->level) && brk_xdr_String(xdrs, &log->text);
}

bool_t brk_xdr_ControlRequest(XDR *xdrs, BrkControlRequest *r) {
  // The type goes first because it picks the arm, and decoding fills it before the switch reads
  // it. For XDR_FREE, xdr_int changes nothing, so type must still hold its decoded value or the
  // requester text is not released.
  if (!xdr_int(xdrs, &r->type)) return FALSE;
  switch (r->type) {
    case BRK_CTL_GETINFO:
      return xdr_u_int(xdrs, &r->getinfo.word) && brk_xdr_uns16(xdrs, &r->getinfo.half);
    case BRK_CTL_SHUTDOWN:
      return xdr_u_int(xdrs, &r->shutdown.word) && brk_xdr_uns16(xdrs, &r->shutdown.half) &&
             brk_xdr_String(xdrs, &r->shutdown.requester);
    default:
      return XdrRaw(xdrs, r->raw);
  }
}

bool_t brk_xdr_ControlReply(XDR *xdrs, BrkControlReply *r) {
  if (!xdr_int(xdrs, &r->type)) return FALSE;
  switch (r->type) {
    case BRK_CTL_GETINFO:
      // The lists nest: xdr_array calls XdrServInfo for each server, which calls xdr_array again
      // for that server's connections. An XDR_FREE pass takes the same path and releases the texts
      // and both levels of arrays.
      return xdr_int(xdrs, &r->getinfo.errcode) &&
             xdr_array(xdrs, reinterpret_cast<char **>(&r->getinfo.servers),
                       &r->getinfo.server_count, kMaxListItems, sizeof(BrkServInfo),
                       reinterpret_cast<xdrproc_t>(XdrServInfo)) &&
             brk_xdr_String(xdrs, &r->getinfo.message) && xdr_u_int(xdrs, &r->getinfo.word);
    case BRK_CTL_SHUTDOWN:
      return xdr_int(xdrs, &r->shutdown.errcode) && brk_xdr_sgn16(xdrs, &r->shutdown.half) &&
             brk_xdr_String(xdrs, &r->shutdown.message);
    default:
      return XdrRaw(xdrs, r->raw);
  }
}

bool_t brk_xdr_Server(XDR *xdrs, BrkServer *s) {
  return brk_xdr_String(xdrs, &s->server_options) && brk_xdr_String(xdrs, &s->server_type);
}

bool_t brk_xdr_CallConnect(XDR *xdrs, BrkCallConnect *c) {
  // xdr_pointer puts a flag before the record, so a null connect travels as that flag alone.
  // Decoding allocates a zeroed BrkConnect when the flag is set, and otherwise leaves the pointer
  // null.
  return xdr_u_int(xdrs, &c->server) &&
         xdr_pointer(xdrs, reinterpret_cast<char **>(&c->connect), sizeof(BrkConnect),
                     reinterpret_cast<xdrproc_t>(XdrConnect));
}

bool_t brk_xdr_HandleRes(XDR *xdrs, BrkHandleRes *r) {
  return xdr_int(xdrs, &r->code) && xdr_u_int(xdrs, &r->handle);
}

bool_t brk_xdr_ConnectRes(XDR *xdrs, BrkConnectRes *r) {
  return xdr_int(xdrs, &r->code) && xdr_u_int(xdrs, &r->handle) &&
         brk_xdr_String(xdrs, &r->message);
}
