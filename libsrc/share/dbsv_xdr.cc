// XDR routines of the dbsv argument and result records, and the release of kept records.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <initializer_list>

#include "share/dbsv.h"

namespace {

// An XDR optional-data item: a presence boolean, then the record allocated zeroed on decoding.
#define QOR_OPTIONAL(xdrs, pointer, Type, routine)                                      \
  QORRPC_xdr_pointer((xdrs), reinterpret_cast<char **>(pointer), sizeof(Type), \
                     QORRPC_XDRPROC(routine))

// An XDR variable-length array with no maximum: 4-byte count, then the elements.
#define QOR_COUNTED(xdrs, pointer, count, Type, routine)                                       \
  QORRPC_xdr_array((xdrs), reinterpret_cast<char **>(pointer), (count), LASTUNSIGNED, \
                   sizeof(Type), QORRPC_XDRPROC(routine))

// The plain XDR string some records use for statement texts and cursor names.
bool_t text(XDR *xdrs, char **p) { return QORRPC_xdr_string(xdrs, p, LASTUNSIGNED); }

// Passes the fields through QORXDR_String in list order and stops at the first failure. The list
// order is therefore the wire order, so encoder and decoder must agree on it. The list holds the
// addresses of the pointers, so decoding can store new strings in the record.
bool_t strings(XDR *xdrs, std::initializer_list<char **> fields) {
  for (char **field : fields)
    if (!QORXDR_String(xdrs, field)) return FALSE;
  return TRUE;
}

// Frees each string and nulls its pointer. A null field is harmless to free, and a second call on
// the same record finds only nulls. The strings must come from the malloc family.
void free_strings(std::initializer_list<char **> fields) {
  for (char **field : fields) {
    free(*field);
    *field = nullptr;
  }
}

}  // namespace

extern "C" {

// ---- Values and lists ----

bool_t QORXDR_paramval(XDR *xdrs, paramval *v) {
  // The kind travels first because the switch below reads it; when decoding, it has only just
  // arrived.
  if (!QORXDR_sgn16(xdrs, &v->kind)) return FALSE;
  switch (v->kind) {
    case PARAMVAL_NONE: return TRUE;
    case PARAMVAL_STRING:
      // Decoding starts from a null pointer, so leftover bytes in the value are not handed to
      // QORXDR_String as if they were a string already held.
      if (xdrs->x_op == XDR_DECODE) v->value.text = nullptr;
      return QORXDR_String(xdrs, &v->value.text);
    case PARAMVAL_INTEGER: return QORXDR_sgn32(xdrs, &v->value.integer);
    // An unknown kind fails encoding and decoding, since the form of the value cannot be known.
    // Release still succeeds, as no owned value is recognised, and a surrounding record can go on
    // freeing its other fields.
    default: return xdrs->x_op == XDR_FREE;
  }
}

bool_t QORXDR_ErrInfo(XDR *xdrs, ErrInfo *e) {
  if (!QORXDR_sgn32(xdrs, &e->native_error)) return FALSE;
  // Encoding works on local copies of the count and the array pointer, so clipping never changes
  // the record. With 14 queued texts, 10 are sent while e->count stays 14, and ErrInfo_Done later
  // frees all 14.
  if (xdrs->x_op == XDR_ENCODE) {
    // A driver may have queued more; the reply carries the first ten rather than failing.
    u_int count = std::min<uns32>(e->count, QOR_ERRINFO_MAX);
    char **texts = e->texts;
    // A count without an array is refused before the array routine could read through the null
    // pointer. A zero count with a null array is valid and goes out as an empty array.
    if (count > 0 && texts == nullptr) return FALSE;
    return QORRPC_xdr_array(xdrs, reinterpret_cast<char **>(&texts), &count, QOR_ERRINFO_MAX,
                            sizeof(char *), QORRPC_XDRPROC(QORXDR_String));
  }
  // Decoding accepts no more than QOR_ERRINFO_MAX texts. Release lifts that limit, because a
  // record filled locally may hold a longer queue and must still be freed in full.
  return QORRPC_xdr_array(xdrs, reinterpret_cast<char **>(&e->texts), &e->count,
                          xdrs->x_op == XDR_FREE ? LASTUNSIGNED : QOR_ERRINFO_MAX,
                          sizeof(char *), QORRPC_XDRPROC(QORXDR_String));
}

// Element routine for OpTable rows, called by the array code once per row.
bool_t QORXDR_ParameterConversion(XDR *xdrs, ParameterConversion *row) {
  return QORXDR_ctype_t(xdrs, &row->ctype) && QORXDR_precision_t(xdrs, &row->max_length) &&
         QORXDR_uns32(xdrs, &row->conversion_mask);
}

bool_t QORXDR_OpTable(XDR *xdrs, OpTable *table) {
  if (!QORXDR_uns16(xdrs, &table->kind)) return FALSE;
  // Only the conversions table has a row layout here, so another kind can be neither sent nor
  // received. Release skips the test, so the rows are freed whatever kind the record holds.
  if (table->kind != OPTABLE_CONVERSIONS && xdrs->x_op != XDR_FREE) return FALSE;
  return QOR_COUNTED(xdrs, &table->rows, &table->count, ParameterConversion,
                     QORXDR_ParameterConversion);
}

// One chain serves encoding, decoding and release. Reordering the fields changes the wire format,
// and a peer built with the old order would then misread every field after the change.
bool_t QORXDR_Request(XDR *xdrs, Request *r) {
  return strings(xdrs, {&r->text, &r->translated}) && QORXDR_uns16(xdrs, &r->select_items) &&
         QORXDR_uns16(xdrs, &r->param_markers) && QORXDR_uns16(xdrs, &r->reserved) &&
         QORXDR_uns16(xdrs, &r->statement_kind) && QORXDR_uns16(xdrs, &r->flags);
}

bool_t QORXDR_Server(XDR *xdrs, Server *s) {
  return strings(xdrs, {&s->server_options, &s->server_type});
}

bool_t QORXDR_Connect(XDR *xdrs, Connect *c) {
  // The strings go in two groups because read_only sits between options and user on the wire, and
  // protocol follows login_timeout. Merging the lists would break that order. A string field added
  // here also has to be added to Connect_Done.
  return strings(xdrs, {&c->host, &c->server_options, &c->server_type, &c->database, &c->dsn,
                        &c->options}) &&
         QORRPC_xdr_bool(xdrs, &c->read_only) && strings(xdrs, {&c->user, &c->password}) &&
         QORXDR_uns16(xdrs, &c->login_timeout) && QORXDR_String(xdrs, &c->protocol) &&
         QORXDR_uns16(xdrs, &c->unused);
}

// ---- Arguments ----

bool_t QORXDR_call_getdrvparameter(XDR *xdrs, call_getdrvparameter *c) {
  return QORXDR_handle_t(xdrs, &c->handle) && QORXDR_uns32(xdrs, &c->parameter);
}

bool_t QORXDR_call_setdrvparameter(XDR *xdrs, call_setdrvparameter *c) {
  return QORXDR_handle_t(xdrs, &c->handle) && QORXDR_uns32(xdrs, &c->parameter) &&
         QORXDR_paramval(xdrs, &c->value);
}

// A null connect pointer is sent as a false boolean with nothing after it, and decodes back to
// null. Code that receives this call has to allow for a missing record.
bool_t QORXDR_call_connect(XDR *xdrs, call_connect *c) {
  return QORXDR_handle_t(xdrs, &c->server) &&
         QOR_OPTIONAL(xdrs, &c->connect, Connect, QORXDR_Connect);
}

bool_t QORXDR_call_setcursorname(XDR *xdrs, call_setcursorname *c) {
  return QORXDR_handle_t(xdrs, &c->cursor) && text(xdrs, &c->name);
}

bool_t QORXDR_call_prepare(XDR *xdrs, call_prepare *c) {
  return QORXDR_handle_t(xdrs, &c->cursor) && text(xdrs, &c->text);
}

// The Dataset is optional, so a call without parameter values costs only the boolean after the
// handle.
bool_t QORXDR_call_parameters(XDR *xdrs, call_parameters *c) {
  return QORXDR_handle_t(xdrs, &c->cursor) &&
         QOR_OPTIONAL(xdrs, &c->values, Dataset, QORXDR_Dataset);
}

bool_t QORXDR_call_executen(XDR *xdrs, call_executen *c) {
  return QORXDR_handle_t(xdrs, &c->cursor) && QORXDR_uns16(xdrs, &c->first) &&
         QORXDR_uns16(xdrs, &c->second);
}

bool_t QORXDR_call_nativesql(XDR *xdrs, call_nativesql *c) {
  return QORXDR_handle_t(xdrs, &c->connection) && text(xdrs, &c->text);
}

// The element size given to the array code is the in-memory stride of Bindesc, not its size on the
// wire. Decoding into a null binds pointer allocates the array, and release frees the elements and
// then the array.
bool_t QORXDR_call_bind(XDR *xdrs, call_bind *c) {
  return QORXDR_handle_t(xdrs, &c->cursor) &&
         QOR_COUNTED(xdrs, &c->binds, &c->count, Bindesc, QORXDR_Bindesc);
}

bool_t QORXDR_call_fetch(XDR *xdrs, call_fetch *c) {
  return QORXDR_handle_t(xdrs, &c->cursor) && QORXDR_uns16(xdrs, &c->rows);
}

bool_t QORXDR_call_getoptable(XDR *xdrs, call_getoptable *c) {
  return QORXDR_handle_t(xdrs, &c->connection) && QORXDR_uns16(xdrs, &c->kind);
}

bool_t QORXDR_call_extendedfetch(XDR *xdrs, call_extendedfetch *c) {
  return QORXDR_handle_t(xdrs, &c->cursor) && QORXDR_sgn32(xdrs, &c->first_row);
}

// The optional values item writes its boolean even when it is null, so the column array after it
// starts where the decoder expects it.
bool_t QORXDR_call_setpos(XDR *xdrs, call_setpos *c) {
  return QORXDR_handle_t(xdrs, &c->cursor) && QORXDR_sgn32(xdrs, &c->row) &&
         QORXDR_uns16(xdrs, &c->operation) && QORXDR_uns16(xdrs, &c->lock) &&
         QOR_OPTIONAL(xdrs, &c->values, Dataset, QORXDR_Dataset) &&
         QOR_COUNTED(xdrs, &c->columns, &c->column_count, uns16, QORXDR_uns16);
}

bool_t QORXDR_DDColumnPrivileges(XDR *xdrs, DDColumnPrivileges *a) {
  return strings(xdrs, {&a->qualifier, &a->owner, &a->table, &a->column});
}
bool_t QORXDR_DDColumns(XDR *xdrs, DDColumns *a) {
  return strings(xdrs, {&a->qualifier, &a->owner, &a->table, &a->column});
}
// The three primary-key names go before the three foreign-key names, each group ordered qualifier,
// owner, table.
bool_t QORXDR_DDForeignKeys(XDR *xdrs, DDForeignKeys *a) {
  return strings(xdrs, {&a->pk_qualifier, &a->pk_owner, &a->pk_table, &a->fk_qualifier,
                        &a->fk_owner, &a->fk_table});
}
bool_t QORXDR_DDPrimaryKeys(XDR *xdrs, DDPrimaryKeys *a) {
  return strings(xdrs, {&a->qualifier, &a->owner, &a->table});
}
bool_t QORXDR_DDProcedureColumns(XDR *xdrs, DDProcedureColumns *a) {
  return strings(xdrs, {&a->qualifier, &a->owner, &a->procedure, &a->column});
}
bool_t QORXDR_DDProcedures(XDR *xdrs, DDProcedures *a) {
  return strings(xdrs, {&a->qualifier, &a->owner, &a->procedure});
}
bool_t QORXDR_DDSpecialColumns(XDR *xdrs, DDSpecialColumns *a) {
  return strings(xdrs, {&a->qualifier, &a->owner, &a->table}) &&
         QORXDR_uns16(xdrs, &a->column_type) && QORXDR_uns16(xdrs, &a->scope) &&
         QORXDR_uns16(xdrs, &a->nullable);
}
bool_t QORXDR_DDStatistics(XDR *xdrs, DDStatistics *a) {
  return strings(xdrs, {&a->qualifier, &a->owner, &a->table}) &&
         QORXDR_uns16(xdrs, &a->unique) && QORXDR_uns16(xdrs, &a->accuracy);
}
bool_t QORXDR_DDTablePrivileges(XDR *xdrs, DDTablePrivileges *a) {
  return strings(xdrs, {&a->qualifier, &a->owner, &a->table});
}
bool_t QORXDR_DDTables(XDR *xdrs, DDTables *a) {
  return strings(xdrs, {&a->qualifier, &a->owner, &a->table, &a->table_types});
}

// Generates the whole routine for a call made of a cursor handle and one optional record. Both
// names are pasted, so QOR_CATALOGUE_CALL(call_tables, DDTables) defines QORXDR_call_tables, which
// allocates sizeof(DDTables) and uses QORXDR_DDTables. The record type must match the type of
// args, because the cast in QOR_OPTIONAL hides a mismatch from the compiler.
#define QOR_CATALOGUE_CALL(call, Record)                                         \
  bool_t QORXDR_##call(XDR *xdrs, call *c) {                                     \
    return QORXDR_handle_t(xdrs, &c->cursor) &&                                  \
           QOR_OPTIONAL(xdrs, &c->args, Record, QORXDR_##Record);                \
  }
QOR_CATALOGUE_CALL(call_columnprivileges, DDColumnPrivileges)
QOR_CATALOGUE_CALL(call_columns, DDColumns)
QOR_CATALOGUE_CALL(call_foreignkeys, DDForeignKeys)
QOR_CATALOGUE_CALL(call_primarykeys, DDPrimaryKeys)
QOR_CATALOGUE_CALL(call_procedurecolumns, DDProcedureColumns)
QOR_CATALOGUE_CALL(call_procedures, DDProcedures)
QOR_CATALOGUE_CALL(call_specialcolumns, DDSpecialColumns)
QOR_CATALOGUE_CALL(call_statistics, DDStatistics)
QOR_CATALOGUE_CALL(call_tableprivileges, DDTablePrivileges)
QOR_CATALOGUE_CALL(call_tables, DDTables)
#undef QOR_CATALOGUE_CALL

bool_t QORXDR_call_typeinfo(XDR *xdrs, call_typeinfo *c) {
  // The type number travels directly after the handle rather than in an optional record, so the
  // macro above does not fit this call.
  return QORXDR_handle_t(xdrs, &c->cursor) && QORXDR_sgn16(xdrs, &c->sqltype);
}

// ---- Results ----

bool_t QORXDR_getdrvparameterres(XDR *xdrs, getdrvparameterres *r) {
  // The result code does not decide what follows: the value is sent after an error too. Its kind
  // must therefore be a known one even then, or the whole reply fails to encode.
  return QORXDR_errcode_t(xdrs, &r->result) && QORXDR_paramval(xdrs, &r->value);
}

bool_t QORXDR_errinfores(XDR *xdrs, errinfores *r) {
  return QORXDR_errcode_t(xdrs, &r->result) && QORXDR_ErrInfo(xdrs, &r->info);
}

bool_t QORXDR_handleres(XDR *xdrs, handleres *r) {
  return QORXDR_errcode_t(xdrs, &r->result) && QORXDR_handle_t(xdrs, &r->handle);
}

bool_t QORXDR_connectres(XDR *xdrs, connectres *r) {
  return QORXDR_errcode_t(xdrs, &r->result) && QORXDR_handle_t(xdrs, &r->connection) &&
         QORXDR_String(xdrs, &r->errors);
}

bool_t QORXDR_cursorname(XDR *xdrs, cursorname *r) {
  return QORXDR_errcode_t(xdrs, &r->result) && text(xdrs, &r->name);
}

bool_t QORXDR_executenres(XDR *xdrs, executenres *r) {
  return QORXDR_errcode_t(xdrs, &r->result) && QORXDR_uns16(xdrs, &r->value);
}

bool_t QORXDR_coldescres(XDR *xdrs, coldescres *r) {
  return QORXDR_errcode_t(xdrs, &r->result) &&
         QOR_COUNTED(xdrs, &r->columns, &r->count, Coldesc, QORXDR_Coldesc);
}

bool_t QORXDR_nativesqlres(XDR *xdrs, nativesqlres *r) {
  return QORXDR_errcode_t(xdrs, &r->result) && text(xdrs, &r->text);
}

// The Dataset is embedded, not optional, so it is present in every reply and has to be encodable
// even when result reports an error.
bool_t QORXDR_datasetres(XDR *xdrs, datasetres *r) {
  return QORXDR_errcode_t(xdrs, &r->result) && QORXDR_Dataset(xdrs, &r->data);
}

// The table is optional, so a reply without one carries just the result code and a false boolean.
bool_t QORXDR_getoptableres(XDR *xdrs, getoptableres *r) {
  return QORXDR_errcode_t(xdrs, &r->result) &&
         QOR_OPTIONAL(xdrs, &r->table, OpTable, QORXDR_OpTable);
}

// The row count and total follow the rowset item even when the rowset is null.
bool_t QORXDR_xfetchres(XDR *xdrs, xfetchres *r) {
  return QORXDR_errcode_t(xdrs, &r->result) &&
         QOR_OPTIONAL(xdrs, &r->rowset, RowSet, QORXDR_RowSet) && QORXDR_uns32(xdrs, &r->rows) &&
         QORXDR_sgn32(xdrs, &r->total);
}

bool_t QORXDR_setposres(XDR *xdrs, setposres *r) {
  return QORXDR_errcode_t(xdrs, &r->result) &&
         QOR_COUNTED(xdrs, &r->statuses, &r->count, uns16, QORXDR_uns16);
}

// ---- Release ----

void Server_Done(Server *s) {
  // Releases the strings only; the Server record itself stays with the caller. Connect_Done and
  // Request_Done work the same way.
  if (s != nullptr) free_strings({&s->server_options, &s->server_type});
}

void Connect_Done(Connect *c) {
  if (c == nullptr) return;
  // The order does not matter here, but the list must name each string that QORXDR_Connect
  // carries, or that string leaks.
  free_strings({&c->host, &c->server_options, &c->server_type, &c->database, &c->dsn,
                &c->options, &c->user, &c->password, &c->protocol});
}

void Request_Done(Request *r) {
  if (r != nullptr) free_strings({&r->text, &r->translated});
}

void ErrInfo_Done(ErrInfo *e) {
  if (e == nullptr) return;
  // The texts are freed before the array that holds their pointers. The null test covers a record
  // whose count is set but whose array is missing.
  if (e->texts != nullptr)
    for (uns32 i = 0; i < e->count; i++) free(e->texts[i]);
  free(e->texts);
  e->texts = nullptr;
  // Count and pointer are reset together, so a second call does nothing and the record can be
  // encoded as an empty queue.
  e->count = 0;
}

const char *Connect_Describe(const Connect *c, char *buffer, size_t size) {
  // With no room even for a terminator nothing is written, and the caller gets its own pointer
  // back, possibly null.
  if (buffer == nullptr || size == 0) return buffer;
  if (c == nullptr) {
    snprintf(buffer, size, "(no connect record)");
    return buffer;
  }
  // Passing a null pointer to %s is undefined, so absent strings are replaced by a visible marker.
  auto shown = [](const char *t) { return t != nullptr ? t : "(null)"; };
  // The password is never shown, only whether one was given.
  snprintf(buffer, size,
           "host=%s server_type=%s server_options=%s database=%s dsn=%s options=%s read_only=%d "
           "user=%s password=%s login_timeout=%u protocol=%s",
           shown(c->host), shown(c->server_type), shown(c->server_options), shown(c->database),
           shown(c->dsn), shown(c->options), c->read_only ? 1 : 0, shown(c->user),
           c->password == nullptr ? "(null)" : "****", static_cast<unsigned>(c->login_timeout),
           shown(c->protocol));
  // A description that is too long is cut to size - 1 characters and still terminated. Returning
  // the buffer lets the call stand directly as an argument of a print call.
  return buffer;
}

}  // extern "C"
