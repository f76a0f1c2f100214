// The dispatcher of program 300273: decodes each procedure's arguments, calls it on the link
// the request came by, and answers with the results encoded whole before the reply goes out.
#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "agents/jdbc/jdbc.h"
#include "rpc/xdr_rec.h"
#include "util/log.h"

// Carries one remote call from argument bytes to reply bytes. DecodeArguments walks the
// procedure's signature letters to fill an Arguments, Call hands those slots to the matching API
// function and keeps the outcome in a Results, and EncodeResults writes it into a Growing buffer
// that Reply sends once complete. jdbc_decode_call takes the same path from a memory buffer,
// without a reply and without calling procedure 1. This table is indexed by procedure number, and
// Call reads slots by position, so a changed signature needs a matching change in Call.
extern "C" const char *const jdbc_signatures[JDBC_PROC_COUNT + 1] = {
    "",      "S",       "i",     "i",    "iS",   "ib",   "iii",   "ii",    "iS",   "iS",
    "iP",    "i",       "i",     "i",    "i",    "i",    "ii",    "iii",   "i",    "i",
    "ii",    "ii",      "iSSSL", "iSSS", "iSSS", "iSSSS", "iSSSS", "iSSSS", "ii", "iiSSSib",
    "iSSS",  "iSSSSSS", "iSSSbb", "ii",  "iS",   "i",    "i",     "iii",   "iii",  "iiii",
    "iiiiP", "iii",     "ii",    "i",    "iiR",  "iQ",   "iii",   "iii",   "ii",   "iiiS",
    "iii"};

namespace {

// Most elements a decoded list may hold, whatever its count word says: each needs 4 bytes.
u_int ListBound(XDR *xdrs) {
  u_int remaining = QORRPC_xdr_remaining(xdrs);
  u_int bound = QORRPC__svc_max_record / 4;
  // With 40 bytes left and a larger record limit the answer is 10, so a count word of 11 is
  // refused before any element is read.
  return remaining / 4 < bound ? remaining / 4 : bound;
}

// Holds what one signature decodes to. Each letter takes the next free slot of its own type, so
// "iiSSSib" fills ints[0] to ints[3] and strings[0] to strings[2]. Slots start at zero or null,
// which is what Call sees for anything that did not arrive. The longest signatures use four ints
// and six strings, and a longer one must still fit the arrays.
struct Arguments {
  int ints[8] = {};
  int int_count = 0;
  char *strings[7] = {};
  int string_count = 0;
  std::vector<JDBC_Parameter *> parameters;
  std::vector<char *> texts;
  JDBC_RowData *row = nullptr;
  std::vector<JDBC_RowData *> rows;
  const char *signature = "";
};

// Reads a presence word and, if it is true, a zeroed record filled by routine. An absent record is
// a success with *out null, so a list may hold null entries and the code that frees them must
// accept null.
template <typename T, typename F>
bool DecodeOptional(XDR *xdrs, T **out, F routine) {
  bool_t present = FALSE;
  *out = nullptr;
  if (!QORRPC_xdr_bool(xdrs, &present)) return false;
  if (!present) return true;
  // The record is zeroed and stored in *out before its fields are decoded, so after a failure
  // part-way the caller can still reach it and free the fields that did arrive.
  T *record = static_cast<T *>(calloc(1, sizeof(T)));
  if (record == nullptr) return false;
  *out = record;
  return routine(xdrs, record);
}

// A count word sizes nothing by itself: the list grows with each element that arrives, a count
// beyond what the record can hold is refused, and a list that does not arrive whole is empty.
template <typename T, typename F>
bool DecodeList(XDR *xdrs, std::vector<T> *list, F element) {
  u_int count = 0;
  if (!QORRPC_xdr_u_int(xdrs, &count)) return false;
  if (count > ListBound(xdrs)) return false;
  for (u_int i = 0; i < count; ++i) {
    T item{};
    bool ok = element(&item);
    // The element is stored before ok is tested. A half-decoded one therefore belongs to the list
    // too, and DecodeArguments frees it with the others when it clears the list.
    list->push_back(item);
    if (!ok) return false;
  }
  return true;
}

void FreeParameter(JDBC_Parameter *p) {
  if (p == nullptr) return;
  free(p->value);
  free(p);
}

// Frees what the row points to by running its XDR routine in XDR_FREE mode, then the row itself.
// That mode moves no data, so a zeroed stream with just x_op set is enough.
void FreeRow(JDBC_RowData *row) {
  if (row == nullptr) return;
  XDR release;
  memset(&release, 0, sizeof release);
  release.x_op = XDR_FREE;
  xdr_JDBC_RowData(&release, row);
  free(row);
}

// Frees everything the decoder allocated and clears each pointer and list, so a second call would
// free nothing twice. It must run after Call, which passes these same pointers to the API
// functions.
void ReleaseArguments(Arguments *a) {
  for (char *&s : a->strings) {
    free(s);
    s = nullptr;
  }
  for (JDBC_Parameter *p : a->parameters) FreeParameter(p);
  a->parameters.clear();
  for (char *t : a->texts) free(t);
  a->texts.clear();
  FreeRow(a->row);
  a->row = nullptr;
  for (JDBC_RowData *r : a->rows) FreeRow(r);
  a->rows.clear();
}

bool DecodeRow(XDR *xdrs, JDBC_RowData *row) { return xdr_JDBC_RowData(xdrs, row) != 0; }

bool DecodeParameter(XDR *xdrs, JDBC_Parameter *p) {
  return xdr_idl_String(xdrs, &p->value) && QORRPC_xdr_int(xdrs, &p->type) &&
         QORRPC_xdr_int(xdrs, &p->scale) && QORRPC_xdr_int(xdrs, &p->flag);
}

// Decodes in signature order and stops at the first element that does not decode: the rest keep
// their cleared values. A list that failed part-way is dropped whole.
bool_t DecodeArguments(XDR *xdrs, void *context) {
  Arguments *a = static_cast<Arguments *>(context);
  for (const char *c = a->signature; *c != 0; ++c) {
    bool ok = true;
    switch (*c) {
      case 'i':
        ok = QORRPC_xdr_int(xdrs, &a->ints[a->int_count]);
        ++a->int_count;
        break;
      case 'b':
        // A boolean shares the int slots, in signature order: for "iSSSbb" the two flags land in
        // ints[1] and ints[2], where Call picks them up for procedure 32.
        ok = QORRPC_xdr_bool(xdrs, &a->ints[a->int_count]);
        ++a->int_count;
        break;
      case 'S':
        ok = xdr_idl_String(xdrs, &a->strings[a->string_count]);
        ++a->string_count;
        break;
      case 'P':
        ok = DecodeList(xdrs, &a->parameters, [xdrs](JDBC_Parameter **p) {
          return DecodeOptional(xdrs, p, DecodeParameter);
        });
        // After the clearing, Call passes a count of 0 and a null pointer instead of a shortened
        // list that would look complete.
        if (!ok) {
          for (JDBC_Parameter *p : a->parameters) FreeParameter(p);
          a->parameters.clear();
        }
        break;
      case 'L':
        ok = DecodeList(xdrs, &a->texts, [xdrs](char **t) { return xdr_idl_String(xdrs, t) != 0; });
        if (!ok) {
          for (char *t : a->texts) free(t);
          a->texts.clear();
        }
        break;
      case 'R':
        ok = DecodeOptional(xdrs, &a->row, DecodeRow);
        // DecodeOptional leaves a partly filled row in a->row when it fails. It is freed here so
        // that procedure 44 gets null and not half a row.
        if (!ok) {
          FreeRow(a->row);
          a->row = nullptr;
        }
        break;
      case 'Q':
        ok = DecodeList(xdrs, &a->rows, [xdrs](JDBC_RowData **r) {
          return DecodeOptional(xdrs, r, DecodeRow);
        });
        if (!ok) {
          for (JDBC_RowData *r : a->rows) FreeRow(r);
          a->rows.clear();
        }
        break;
    }
    if (!ok) return FALSE;
  }
  return TRUE;
}

// ---- Results ----

enum class ResultKind { kNone, kInt, kString, kTexts, kDescriptions, kRow, kRows };

// The outcome of one procedure. The kind decides which field EncodeResults writes, while
// ReleaseResults frees all of them whatever the kind. Strings, descriptions and rows placed here
// become the property of this structure and must come from the heap.
struct Results {
  ResultKind kind = ResultKind::kNone;
  int value = 0;
  char *text = nullptr;
  JdbcList list;
  JDBC_RowData *row = nullptr;
};

// Unlike ReleaseArguments it leaves the pointers as they were, so it may run just once for each
// Results, and after EncodeResults has read them.
void ReleaseResults(Results *r) {
  free(r->text);
  for (char *t : r->list.texts) free(t);
  XDR release;
  memset(&release, 0, sizeof release);
  release.x_op = XDR_FREE;
  for (JDBC_ColDesc *d : r->list.descriptions) {
    // The XDR_FREE pass releases the strings inside the description; the structure itself is
    // separate and is freed next.
    xdr_JDBC_ColDesc(&release, d);
    free(d);
  }
  for (JDBC_RowData *row : r->list.rows) FreeRow(row);
  FreeRow(r->row);
}

// An encoding stream into a growing buffer, so a reply is known whole before it is sent.
struct Growing {
  std::vector<char> bytes;
  size_t limit;
};

bool_t grow_putlong(XDR *xdrs, const long *lp) {
  Growing *g = static_cast<Growing *>(xdrs->x_private);
  // The limit is tested before anything is appended, so the buffer never exceeds it. With a limit
  // of 8, two words fit and the third fails because 8 + 4 is more than 8.
  if (g->bytes.size() + 4 > g->limit) return FALSE;
  // XDR units are 4 bytes in network order, while a long may be 8 bytes here, so the value is cut
  // to its low 32 bits first. The value 1 becomes the bytes 00 00 00 01.
  uint32_t unit = htonl(static_cast<uint32_t>(*lp));
  const char *p = reinterpret_cast<const char *>(&unit);
  g->bytes.insert(g->bytes.end(), p, p + 4);
  return TRUE;
}
bool_t grow_putbytes(XDR *xdrs, const char *address, u_int length) {
  Growing *g = static_cast<Growing *>(xdrs->x_private);
  if (g->bytes.size() + length > g->limit) return FALSE;
  g->bytes.insert(g->bytes.end(), address, address + length);
  return TRUE;
}
// The stream can only be written and only at its end, so reading and repositioning report failure.
bool_t grow_getlong(XDR *, long *) { return FALSE; }
bool_t grow_getbytes(XDR *, char *, u_int) { return FALSE; }
u_int grow_getpos(XDR *xdrs) {
  return static_cast<u_int>(static_cast<Growing *>(xdrs->x_private)->bytes.size());
}
bool_t grow_setpos(XDR *, u_int) { return FALSE; }
// Null tells XDR routines that no direct buffer access is offered, and they fall back to the put
// operations. A pointer into the vector would become invalid when it grows.
int32_t *grow_inline(XDR *, u_int) { return nullptr; }
void grow_destroy(XDR *) {}
// The entries are positional and must follow the member order of xdr_ops.
const struct xdr_ops kGrowingOps = {grow_getlong, grow_putlong, grow_getbytes, grow_putbytes,
                                    grow_getpos,  grow_setpos,  grow_inline,   grow_destroy};

// The counterpart of DecodeOptional: a null record becomes a single false word and still counts as
// encoded, so a null entry keeps its place in a list.
template <typename T, typename F>
bool EncodeOptional(XDR *xdrs, T *record, F routine) {
  bool_t present = record != nullptr;
  if (!QORRPC_xdr_bool(xdrs, &present)) return false;
  return record == nullptr || routine(xdrs, record);
}

// Writes the field that kind selects. Lists go out as a count word followed by that number of
// elements, so an empty list is just the word 0, and kNone adds no bytes. False means the buffer
// limit was hit or an element routine failed, and what the buffer then holds must not be sent.
bool EncodeResults(XDR *xdrs, Results *r) {
  switch (r->kind) {
    case ResultKind::kNone:
      return true;
    case ResultKind::kInt:
      return QORRPC_xdr_int(xdrs, &r->value);
    case ResultKind::kString:
      return xdr_idl_String(xdrs, &r->text);
    case ResultKind::kTexts: {
      u_int n = static_cast<u_int>(r->list.texts.size());
      if (!QORRPC_xdr_u_int(xdrs, &n)) return false;
      for (char *&t : r->list.texts) {
        if (!xdr_idl_String(xdrs, &t)) return false;
      }
      return true;
    }
    case ResultKind::kDescriptions: {
      u_int n = static_cast<u_int>(r->list.descriptions.size());
      if (!QORRPC_xdr_u_int(xdrs, &n)) return false;
      for (JDBC_ColDesc *d : r->list.descriptions) {
        if (!EncodeOptional(xdrs, d, jdbc_encode_ColDesc)) return false;
      }
      return true;
    }
    case ResultKind::kRow:
      return EncodeOptional(xdrs, r->row, jdbc_encode_RowData);
    case ResultKind::kRows: {
      u_int n = static_cast<u_int>(r->list.rows.size());
      if (!QORRPC_xdr_u_int(xdrs, &n)) return false;
      for (JDBC_RowData *row : r->list.rows) {
        if (!EncodeOptional(xdrs, row, jdbc_encode_RowData)) return false;
      }
      return true;
    }
  }
  return false;
}

void Call(u_long procedure, Arguments &a, Results &r) {
  int *i = a.ints;
  char **s = a.strings;
  int count = static_cast<int>(a.parameters.size());
  // An empty list is passed as null because data() of an empty vector need not be null.
  JDBC_Parameter **parameters = a.parameters.empty() ? nullptr : a.parameters.data();
  auto integer = [&r](int value) {
    r.kind = ResultKind::kInt;
    r.value = value;
  };
  auto text = [&r](char *value) {
    r.kind = ResultKind::kString;
    r.text = value;
  };
  // Nearly every procedure takes a handle first. If it did not decode this is handle 0, and for
  // procedure 1, which has no int argument, it is 0 and unused.
  handle_t h = static_cast<handle_t>(i[0]);
  switch (procedure) {
    case 1: integer(static_cast<int>(JDBC_Api_CONN_driverConnect(s[0]))); break;
    case 2: JDBC_Api_CONN_close(h); break;
    case 3: integer(static_cast<int>(JDBC_Api_CONN_createStatement(h))); break;
    case 4: text(JDBC_Api_CONN_nativeSQL(h, s[0])); break;
    case 5: JDBC_Api_CONN_transact(h, i[1]); break;
    case 6: JDBC_Api_CONN_setOpt(h, i[1], i[2]); break;
    case 7: integer(JDBC_Api_CONN_getOpt(h, i[1])); break;
    case 8: integer(JDBC_Api_STMT_execimm(h, s[0])); break;
    case 9: integer(JDBC_Api_STMT_prepare(h, s[0])); break;
    case 10: integer(JDBC_Api_STMT_execute(h, count, parameters)); break;
    case 11: integer(JDBC_Api_STMT_fetch(h)); break;
    // The kind is set apart from the call because the function fills the list in place. If it adds
    // nothing, the client still receives a valid list with count 0.
    case 12: r.kind = ResultKind::kTexts; JDBC_Api_STMT_fetchPar(h, &r.list); break;
    case 13: JDBC_Api_STMT_close(h); break;
    case 14: r.kind = ResultKind::kTexts; JDBC_Api_STMT_getColNames(h, &r.list); break;
    case 15: r.kind = ResultKind::kDescriptions; JDBC_Api_STMT_getColDesc(h, &r.list); break;
    case 16: integer(JDBC_Api_STMT_getInteger(h, i[1])); break;
    case 17: integer(JDBC_Api_STMT_setInteger(h, i[1], i[2])); break;
    case 18: integer(JDBC_Api_STMT_cancel(h)); break;
    case 19: integer(JDBC_Api_STMT_rowcount(h)); break;
    case 20: text(JDBC_Api_INFO_getString(h, i[1])); break;
    case 21: integer(JDBC_Api_INFO_getInteger(h, i[1])); break;
    case 22:
      integer(JDBC_Api_CAT_getTables(h, s[0], s[1], s[2], static_cast<int>(a.texts.size()),
                                     a.texts.empty() ? nullptr : a.texts.data()));
      break;
    case 23: integer(JDBC_Api_CAT_getTablePrivileges(h, s[0], s[1], s[2])); break;
    case 24: integer(JDBC_Api_CAT_getProcedures(h, s[0], s[1], s[2])); break;
    case 25: integer(JDBC_Api_CAT_getProcedureColumns(h, s[0], s[1], s[2], s[3])); break;
    case 26: integer(JDBC_Api_CAT_getColumns(h, s[0], s[1], s[2], s[3])); break;
    case 27: integer(JDBC_Api_CAT_getColumnPrivileges(h, s[0], s[1], s[2], s[3])); break;
    case 28: integer(JDBC_Api_CAT_getTypeInfo(h, i[1])); break;
    case 29: integer(JDBC_Api_CAT_getSpecialColumns(h, i[1], s[0], s[1], s[2], i[2], i[3])); break;
    case 30: integer(JDBC_Api_CAT_getPrimaryKeys(h, s[0], s[1], s[2])); break;
    case 31: integer(JDBC_Api_CAT_getCrossReference(h, s[0], s[1], s[2], s[3], s[4], s[5])); break;
    case 32: integer(JDBC_Api_CAT_getIndexInfo(h, s[0], s[1], s[2], i[1], i[2])); break;
    // Both ints are handles here, so the second one is converted just like h.
    case 33: text(JDBC_Api_ERROR_getErrors(h, static_cast<handle_t>(i[1]))); break;
    case 34: JDBC_Api_STMT_setCursorName(h, s[0]); break;
    case 35: text(JDBC_Api_STMT_getCursorName(h)); break;
    case 36: integer(JDBC_Api_STMT_getMoreResults(h)); break;
    case 37: text(JDBC_Api_STMT_getData(h, i[1], i[2])); break;
    case 38: integer(JDBC_Api_STMT_extendedFetch(h, i[1], i[2])); break;
    case 39: integer(JDBC_Api_STMT_setPos(h, i[1], i[2], i[3])); break;
    case 40: integer(JDBC_Api_STMT_addUpdate(h, i[1], i[2], i[3], count, parameters)); break;
    case 41: integer(JDBC_Api_STMT_multiFetch(h, i[1], i[2])); break;
    case 42: r.kind = ResultKind::kRow; r.row = JDBC_Api_STMT_getCachedRow(h, i[1]); break;
    case 43: r.kind = ResultKind::kRows; JDBC_Api_STMT_getAllCachedRows(h, &r.list); break;
    case 44: integer(JDBC_Api_STMT_updateCachedRow(h, i[1], a.row)); break;
    case 45:
      integer(JDBC_Api_STMT_updateAllCachedRows(h, static_cast<int>(a.rows.size()),
                                                a.rows.empty() ? nullptr : a.rows.data()));
      break;
    case 46: text(JDBC_Api_STMT_getCachedCell(h, i[1], i[2])); break;
    case 47: integer(JDBC_Api_STMT_getCachedCellStatus(h, i[1], i[2])); break;
    case 48: integer(JDBC_Api_STMT_getCachedRowStatus(h, i[1])); break;
    case 49: integer(JDBC_Api_STMT_updateCachedCell(h, i[1], i[2], s[0])); break;
    case 50: text(JDBC_Api_STMT_getColAttrString(h, i[1], i[2])); break;
    // Both callers check the range 1 to JDBC_PROC_COUNT before they call, and every number in it
    // has a case above.
    default: break;
  }
}

// Raw bytes already encoded, written as they are after the runtime's reply header.
struct RawBytes {
  const std::vector<char> *bytes;
};
bool_t EncodeRaw(XDR *xdrs, void *context) {
  const std::vector<char> &bytes = *static_cast<RawBytes *>(context)->bytes;
  // An empty result succeeds without touching the stream, as for procedures of kind kNone.
  return bytes.empty() || XDR_PUTBYTES(xdrs, bytes.data(), static_cast<u_int>(bytes.size()));
}

// Largest result part a UDP reply may carry (the runtime's datagram buffer less the header).
constexpr size_t kUdpResultLimit = 8800 - 64;
// Largest result part a TCP reply may carry.
constexpr size_t kTcpResultLimit = 64u << 20;

// Sends a status with an optional encoded body. A null stream from svc_getXDR marks a UDP
// transport, the same test jdbcprot_Dispatch uses. Over TCP the header, the body and the end of
// the record must be written in that order. Callers pass null results with every status other than
// 0.
void Reply(struct svc_req *request, SVCXPRT *transport, int status, const std::vector<char> *results) {
  XDR *xdrs = svc_getXDR(transport);
  if (xdrs == nullptr) {
    // Over UDP the runtime's own reply carries the results; status 10 has no results to carry.
    if (status == 0) {
      RawBytes raw = {results};
      QORRPC_svc_sendreply(transport, EncodeRaw, &raw);
    } else {
      QORRPC_svc_sendstatus(transport, status);
    }
    return;
  }
  if (!svc_begin_reply(request, xdrs, status)) {
    logit(LEVEL_ERROR, "orbrt.c", __LINE__, "marshalling failure");
  }
  if (results != nullptr && !results->empty()) {
    XDR_PUTBYTES(xdrs, results->data(), static_cast<u_int>(results->size()));
  }
  svc_end_reply(request, xdrs);
}

}  // namespace

// Returns 1 if all arguments decoded, and 0 if some did not or the number is out of range. A 0
// does not mean that nothing ran: within the range, procedures other than 1 are called either way.
int jdbc_decode_call(u_long procedure, const char *data, size_t size) {
  if (procedure < 1 || procedure > JDBC_PROC_COUNT) return 0;
  XDR xdrs;
  QORRPC_xdrmem_create(&xdrs, const_cast<char *>(data), static_cast<u_int>(size), XDR_DECODE);
  Arguments arguments;
  arguments.signature = jdbc_signatures[procedure];
  int decoded = DecodeArguments(&xdrs, &arguments) ? 1 : 0;
  // Opening a connection would reach out to a broker; every other procedure runs on what
  // decoded, as the dispatcher would run it.
  if (procedure != 1) {
    Results results;
    Call(procedure, arguments, results);
    Growing growing;
    growing.limit = kTcpResultLimit;
    XDR encoder;
    memset(&encoder, 0, sizeof encoder);
    encoder.x_op = XDR_ENCODE;
    encoder.x_ops = &kGrowingOps;
    encoder.x_private = &growing;
    // The encoded bytes are dropped with the buffer; the step is there to run the encoders on what
    // the procedure returned.
    EncodeResults(&encoder, &results);
    ReleaseResults(&results);
  }
  ReleaseArguments(&arguments);
  return decoded;
}

extern "C" void jdbcprot_Dispatch(struct svc_req *request, SVCXPRT *transport) {
  u_long procedure = request->rq_proc;
  bool is_tcp = svc_getXDR(transport) != nullptr;
  // The link is a global shared with the API functions. It is reset to its defaults first, so a
  // TCP call does not keep the peer of an earlier UDP call, and it must be filled before Call.
  jdbc_current_link = JdbcLink();
  jdbc_current_link.transport = transport;
  jdbc_current_link.is_udp = !is_tcp;
  if (!is_tcp) jdbc_current_link.peer = transport->xp_raddr;
  if (procedure < 1 || procedure > JDBC_PROC_COUNT) {
    Reply(request, transport, 10, nullptr);
    return;
  }
  Arguments arguments;
  arguments.signature = jdbc_signatures[procedure];
  // Whatever did not decode keeps its cleared value; the procedure's own checks refuse it.
  SVC_GETARGS(transport, DecodeArguments, &arguments);
  Results results;
  Call(procedure, arguments, results);
  Growing growing;
  // The limit is 8736 bytes over UDP and 64 MiB over TCP. The same long row list can thus succeed
  // over TCP and end in the error branch below over UDP.
  growing.limit = is_tcp ? kTcpResultLimit : kUdpResultLimit;
  XDR encoder;
  memset(&encoder, 0, sizeof encoder);
  encoder.x_op = XDR_ENCODE;
  encoder.x_ops = &kGrowingOps;
  encoder.x_private = &growing;
  // A result that cannot be encoded whole is answered SYSTEM_ERR: never half a record.
  if (EncodeResults(&encoder, &results)) {
    Reply(request, transport, 0, &growing.bytes);
  } else {
    logit(LEVEL_ERROR, LOG_HERE, "reply of procedure %lu cannot be encoded", procedure);
    if (is_tcp) {
      Reply(request, transport, 5, nullptr);
    } else {
      QORRPC_svcerr_systemerr(transport);
    }
  }
  // The reply was built from the encoded copy in growing and has been handed over by now, so the
  // decoded and returned memory is no longer needed.
  ReleaseArguments(&arguments);
  ReleaseResults(&results);
}
