// XDR routines of the request broker's records.
#include <stdio.h>
#include <stdlib.h>

#include <initializer_list>

#include "share/mapsv.h"

namespace {

// Translates the broker's records to and from their wire form. Each routine serves encoding,
// decoding and freeing alike, with the direction taken from the XDR stream, so one field list
// covers all three. Routines for larger records call those of their parts, and the first failure
// ends the chain with FALSE. The order of the calls is the wire order and must match the broker's,
// whatever the order in the struct.
char kEmpty[] = "";

// Encodes a text that must not travel as NULL: a NULL pointer goes out as an empty text.
bool_t text_never_null(XDR *xdrs, char **text) {
  // Only encoding substitutes a text. When decoding or freeing, the caller's own pointer has to be
  // passed on, so that it can be set or released.
  if (xdrs->x_op == XDR_ENCODE && *text == nullptr) {
    // A local pointer stands in, so the caller's record keeps its NULL.
    char *empty = kEmpty;
    return QORXDR_String(xdrs, &empty);
  }
  return QORXDR_String(xdrs, text);
}

// Handles the fields in list order, which makes that order part of the protocol.
bool_t strings(XDR *xdrs, std::initializer_list<char **> fields) {
  for (char **field : fields)
    if (!QORXDR_String(xdrs, field)) return FALSE;
  return TRUE;
}

}  // namespace

extern "C" {

// Only user and password go through text_never_null; a NULL in another text is left to
// QORXDR_String. When decoding fails midway, the fields already read may hold memory, which the
// free direction releases.
bool_t QORXDR_MapCall(XDR *xdrs, MapCall *c) {
  return strings(xdrs, {&c->server_type, &c->database, &c->options, &c->server_options}) &&
         text_never_null(xdrs, &c->user) && text_never_null(xdrs, &c->password) &&
         QORRPC_xdr_bool(xdrs, &c->read_only) && QORXDR_uns32(xdrs, &c->login_timeout) &&
         strings(xdrs, {&c->system, &c->spare1, &c->spare2}) && QORXDR_uns32(xdrs, &c->pid);
}

bool_t QORXDR_MapReply(XDR *xdrs, MapReply *r) {
  return QORXDR_sgn32(xdrs, &r->status) && QORXDR_String(xdrs, &r->message) &&
         QORXDR_uns16(xdrs, &r->port) && QORXDR_handle_t(xdrs, &r->connection) &&
         QORXDR_handle_t(xdrs, &r->mapping) && QORRPC_xdr_bool(xdrs, &r->spare);
}

bool_t QORXDR_MapLog(XDR *xdrs, MapLog *l) {
  return QORXDR_sgn16(xdrs, &l->level) && QORXDR_String(xdrs, &l->text);
}

bool_t QORXDR_mapsvctl_type(XDR *xdrs, mapsvctl_type *type) { return QORRPC_xdr_enum(xdrs, type); }

bool_t QORXDR_mapsv_getinfo_request(XDR *xdrs, mapsv_getinfo_request *r) {
  return QORXDR_uns32(xdrs, &r->selector) && QORXDR_uns16(xdrs, &r->detail);
}

bool_t QORXDR_dbconn_info(XDR *xdrs, dbconn_info *c) {
  if (!QORXDR_uns32(xdrs, &c->id)) return FALSE;
  // The loop variable is a reference, so decoding stores into the record itself and not into a
  // copy of the pointer.
  for (char *&text : c->texts)
    if (!QORXDR_String(xdrs, &text)) return FALSE;
  return QORXDR_uns32(xdrs, &c->value) && QORXDR_sgn16(xdrs, &c->state) &&
         QORXDR_uns32(xdrs, &c->since);
}

// LASTUNSIGNED as the maximum means that no limit on the element count is set here. The array
// routine applies QORXDR_dbconn_info to each element, in the free direction too.
bool_t QORXDR_dbconn_info_list(XDR *xdrs, dbconn_info_list *l) {
  return QORRPC_xdr_array(xdrs, reinterpret_cast<char **>(&l->items), &l->count, LASTUNSIGNED,
                          sizeof(dbconn_info), QORRPC_XDRPROC(QORXDR_dbconn_info));
}

bool_t QORXDR_dbserv_info(XDR *xdrs, dbserv_info *s) {
  if (!QORXDR_uns32(xdrs, &s->id) || !QORXDR_String(xdrs, &s->name) ||
      !QORXDR_uns32(xdrs, &s->number))
    return FALSE;
  for (uns16 &count : s->counts)
    if (!QORXDR_uns16(xdrs, &count)) return FALSE;
  return QORXDR_dbconn_info_list(xdrs, &s->connections);
}

// Nests one level deeper than the connection list: freeing it also releases each server's name and
// connections through QORXDR_dbserv_info.
bool_t QORXDR_dbserv_info_list(XDR *xdrs, dbserv_info_list *l) {
  return QORRPC_xdr_array(xdrs, reinterpret_cast<char **>(&l->items), &l->count, LASTUNSIGNED,
                          sizeof(dbserv_info), QORRPC_XDRPROC(QORXDR_dbserv_info));
}

bool_t QORXDR_mapsv_getinfo_reply(XDR *xdrs, mapsv_getinfo_reply *r) {
  return QORXDR_errcode_t(xdrs, &r->result) && QORXDR_dbserv_info_list(xdrs, &r->servers) &&
         QORXDR_String(xdrs, &r->message) && QORXDR_uns32(xdrs, &r->extra);
}

bool_t QORXDR_mapsv_shutdown_request(XDR *xdrs, mapsv_shutdown_request *r) {
  return QORXDR_uns32(xdrs, &r->selector) && QORXDR_uns16(xdrs, &r->mode) &&
         QORXDR_String(xdrs, &r->requester);
}

bool_t QORXDR_mapsv_shutdown_reply(XDR *xdrs, mapsv_shutdown_reply *r) {
  return QORXDR_errcode_t(xdrs, &r->result) && QORXDR_sgn16(xdrs, &r->status) &&
         QORXDR_String(xdrs, &r->message);
}

namespace {

// An XDR char fills a whole 4-byte unit, so the 512 chars take 2048 bytes on the wire.
bool_t raw_arm(XDR *xdrs, char *raw) {
  return QORRPC_xdr_vector(xdrs, raw, MAPSVCTL_RAW_SIZE, 1, QORRPC_XDRPROC(QORRPC_xdr_char));
}

}  // namespace

// The type travels first and picks the union arm. Encoding and freeing read it from the record, so
// it must agree with the arm that was filled in.
bool_t QORXDR_mapsv_control_request(XDR *xdrs, mapsv_control_request *r) {
  if (!QORXDR_mapsvctl_type(xdrs, &r->type)) return FALSE;
  switch (r->type) {
    case MAPSVCTL_GETINFO: return QORXDR_mapsv_getinfo_request(xdrs, &r->u.getinfo);
    case MAPSVCTL_SHUTDOWN: return QORXDR_mapsv_shutdown_request(xdrs, &r->u.shutdown);
    default: return raw_arm(xdrs, r->u.raw);
  }
}

// The arm follows the reply's own type, not that of the request, so callers compare the type
// before reading the union. For freeing, the type must still be the decoded one, or the wrong arm
// would be released.
bool_t QORXDR_mapsv_control_reply(XDR *xdrs, mapsv_control_reply *r) {
  if (!QORXDR_mapsvctl_type(xdrs, &r->type)) return FALSE;
  switch (r->type) {
    case MAPSVCTL_GETINFO: return QORXDR_mapsv_getinfo_reply(xdrs, &r->u.getinfo);
    case MAPSVCTL_SHUTDOWN: return QORXDR_mapsv_shutdown_reply(xdrs, &r->u.shutdown);
    default: return raw_arm(xdrs, r->u.raw);
  }
}

const char *MapCall_Describe(const MapCall *c, char *buffer, size_t size) {
  // With no room even for a terminator, nothing is written.
  if (buffer == nullptr || size == 0) return buffer;
  if (c == nullptr) {
    snprintf(buffer, size, "(no map request)");
    return buffer;
  }
  auto shown = [](const char *t) { return t != nullptr ? t : "(null)"; };
  // The password is never shown, only whether one was given.
  snprintf(buffer, size,
           "server_type=%s database=%s options=%s server_options=%s user=%s password=%s "
           "read_only=%d login_timeout=%u system=%s pid=%u",
           shown(c->server_type), shown(c->database), shown(c->options),
           shown(c->server_options), shown(c->user),
           c->password == nullptr || c->password[0] == '\0' ? "(none)" : "****",
           c->read_only ? 1 : 0, static_cast<unsigned>(c->login_timeout), shown(c->system),
           static_cast<unsigned>(c->pid));
  return buffer;
}

}  // extern "C"
