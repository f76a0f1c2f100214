// The dbsv dispatcher and its server procedures: procedure number to driver slot, static results
// released at the next call of the same procedure, and the hand-over of data sets to the driver.
#include "dbsv/dispatch.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <string>

#include "dbsv/agent.h"
#include "dbsv/sessions.h"
#include "util/log.h"

extern "C" {
DBI drv;
int dbsv_reply_fetch = 0;
int dbsv_driver_sizes_replies = 0;
}

namespace {

// ---- The decoded-argument area, shared by all procedures ----

constexpr unsigned kArgumentSize = std::max({
    sizeof(call_getdrvparameter), sizeof(call_setdrvparameter), sizeof(handle_t), sizeof(Server),
    sizeof(call_connect), sizeof(call_setcursorname), sizeof(call_prepare),
    sizeof(call_parameters), sizeof(call_executen), sizeof(call_nativesql), sizeof(call_bind),
    sizeof(call_fetch), sizeof(call_getoptable), sizeof(call_extendedfetch), sizeof(call_setpos),
    sizeof(call_columnprivileges), sizeof(call_columns), sizeof(call_foreignkeys),
    sizeof(call_primarykeys), sizeof(call_procedurecolumns), sizeof(call_procedures),
    sizeof(call_specialcolumns), sizeof(call_statistics), sizeof(call_tableprivileges),
    sizeof(call_tables), sizeof(call_typeinfo)});

alignas(16) unsigned char argument[kArgumentSize];

// ---- Buffers and first-call flags of the procedures whose results own memory ----

char retBuf[256];
char cname[64];
// As large as the 16-bit size the driver takes: a translation the client's buffer could hold is
// never cut here first (a cut at 4095 bytes also split characters and lost the whole length).
char nativeSQL[65535];
OpTable table;

bool second_errinfo = false;
bool second_describecolumns = false;
bool second_describeparams = false;
bool second_fetch = false;
bool second_extendedfetch = false;
bool second_setpos = false;

// One static result per server procedure, each living until the next call of its procedure.
getdrvparameterres getdrvparameter_result;
errcode_t setdrvparameter_result;
errinfores errinfo_result;
handleres server_result;
errcode_t endserver_result;
connectres connect_result;
errcode_t endconnect_result;
handleres cursor_result;
errcode_t endcursor_result;
cursorname getcursorname_result;
errcode_t setcursorname_result;
errcode_t prepare_result;
errcode_t parameters_result;
errcode_t execute_result;
executenres executen_result;
coldescres describecolumns_result;
coldescres describeparams_result;
nativesqlres nativesql_result;
errcode_t bind_result;
datasetres fetch_result;
errcode_t close_result;
errcode_t commit_result;
errcode_t rollback_result;
getoptableres getoptable_result;
errcode_t moreresults_result;
xfetchres extendedfetch_result;
setposres setpos_result;
errcode_t typeinfo_result;

// Clients send an Execute right behind its Parameters without waiting for their answer, so an
// Execute must not run when those parameters were not taken: it would run with the values of an
// earlier execution. Refused parameters are kept per cursor until its next Parameters, Prepare,
// Execute or end; parameters that could not even be decoded, for the link's next call.
std::map<handle_t, errcode_t> g_refused_parameters;
const SVCXPRT *g_undecoded_parameters = nullptr;
bool g_parameters_lost = false;  // the call being served follows undecoded parameters

// Clients also send Fetch calls ahead: the first block right behind its Execute, the next blocks
// before the last one arrived. Behind an Execute or Fetch that failed, such a Fetch must leave
// the driver alone, or its own outcome would replace the texts of the failure: it answers the
// same code until the client has asked for the texts (ErrInfo) or starts the cursor over.
struct CursorFailure {
  const SVCXPRT *transport;
  errcode_t code;
};
std::map<handle_t, CursorFailure> g_failed_cursors;

void NoteFailure(handle_t cursor, errcode_t code, struct svc_req *request) {
  if (request != nullptr) g_failed_cursors[cursor] = {request->rq_xprt, code};
}

// The code an Execute on the cursor answers without running, or 0 when it may run.
errcode_t ParametersNotTaken(handle_t cursor) {
  auto refused = g_refused_parameters.find(cursor);
  if (refused != g_refused_parameters.end()) {
    errcode_t code = refused->second;
    g_refused_parameters.erase(refused);
    return code;
  }
  return g_parameters_lost ? QOR_ERR_GENERAL : 0;
}

// Texts beyond the protocol's bound of 10, kept per handle for the next errinfo call.
std::map<handle_t, std::deque<char *>> g_errinfo_backlog;

void DropBacklog(handle_t handle) {
  auto it = g_errinfo_backlog.find(handle);
  if (it == g_errinfo_backlog.end()) return;
  for (char *text : it->second) free(text);
  g_errinfo_backlog.erase(it);
}

// Servers and connections opened through this agent and not yet ended, so that what a departed
// client left open can be ended for it.
std::set<handle_t> g_open_servers;
std::set<handle_t> g_open_connections;

DriverOps *Ops() { return drv.ops; }

// A slot the table leaves empty answers "Driver does not support this function".
#define CALL_SLOT(slot, ...) \
  (Ops() != nullptr && Ops()->slot != nullptr ? Ops()->slot(__VA_ARGS__) : 1)

// Blocks of up to this many rows are served as asked, without a look at the descriptions first
// (the clients' usual blocks); the proxy's driver is bounded by the agent behind it.
constexpr uns16 kRowsServedAsAsked = 64;

// Of rows asked on a cursor, those whose cells as described fit into the reply limit: a peer's
// row count alone must not size a block (thousands of rows of 60,000-byte cells would be
// gigabytes, more than a driver's 32-bit lengths address). Rows as asked when the cursor has no
// description to go by.
uns16 RowsWithinLimit(handle_t cursor, uns16 rows) {
  uns16 count = 0;
  Coldesc *columns = nullptr;
  if (CALL_SLOT(DescribeColumns, cursor, &count, &columns) != 0 || columns == nullptr) {
    free(columns);
    return rows;
  }
  unsigned fit = Coldesc_RowsWithin(columns, count, rows, agent_reply_limit);
  coldescres described{0, count, columns};
  QORRPC_xdr_free(QORRPC_XDRPROC(QORXDR_coldescres), &described);
  return static_cast<uns16>(fit);
}

// Whether a result can be encoded, learnt before anything is sent; the sizing stream lets a data
// set answer from its size check rather than a second encoding.
bool Encodes(xdrproc_t routine, void *result) {
  XDR xdrs;
  QORRPC_xdrsizing_create(&xdrs);
  return routine(&xdrs, result) != 0;
}

}  // namespace

extern "C" {

// ---- Server procedures ----

getdrvparameterres *dbsv_getdrvparameter_2_svc(call_getdrvparameter *a, struct svc_req *) {
  getdrvparameterres &result = getdrvparameter_result;
  // A fresh buffer each time, so an error never returns another handle's old value.
  memset(retBuf, 0, sizeof retBuf);
  result.result =
      CALL_SLOT(GetDrvParameter, a->handle, a->parameter, retBuf, sizeof retBuf, nullptr);
  retBuf[sizeof retBuf - 1] = 0;
  memset(&result.value, 0, sizeof result.value);
  switch (DP_KIND(a->parameter)) {
    case DP_KIND_STRING:
      result.value.kind = PARAMVAL_STRING;
      result.value.value.text = retBuf;
      break;
    case DP_KIND_INTEGER:
      result.value.kind = PARAMVAL_INTEGER;
      memcpy(&result.value.value.integer, retBuf, sizeof result.value.value.integer);
      break;
    default:
      result.value.kind = PARAMVAL_NONE;
      break;
  }
  return &result;
}

errcode_t *dbsv_setdrvparameter_2_svc(call_setdrvparameter *a, struct svc_req *) {
  errcode_t &result = setdrvparameter_result;
  // The id decides the kind; a value of the other kind would hand the driver an integer as a
  // text pointer (or the reverse), so it is refused as an invalid argument.
  switch (DP_KIND(a->parameter)) {
    case DP_KIND_STRING:
      result = a->value.kind != PARAMVAL_STRING
                   ? 21
                   : CALL_SLOT(SetDrvParameter, a->handle, a->parameter, a->value.value.text);
      break;
    case DP_KIND_INTEGER:
      result = a->value.kind != PARAMVAL_INTEGER
                   ? 21
                   : CALL_SLOT(SetDrvParameter, a->handle, a->parameter, &a->value.value.integer);
      break;
    default:
      result = 1;  // IM001
      break;
  }
  return &result;
}

errinfores *dbsv_errinfo_2_svc(handle_t *a, struct svc_req *) {
  errinfores &result = errinfo_result;
  g_failed_cursors.erase(*a);
  if (second_errinfo) ErrInfo_Done(&result.info);
  second_errinfo = true;
  memset(&result, 0, sizeof result);

  ErrInfo fresh;
  memset(&fresh, 0, sizeof fresh);
  int code = CALL_SLOT(ErrInfo, *a, &fresh);
  std::deque<char *> &backlog = g_errinfo_backlog[*a];
  bool had_backlog = !backlog.empty();
  if (code == 0) {
    for (uns32 i = 0; i < fresh.count; ++i) {
      backlog.push_back(fresh.texts[i]);
      fresh.texts[i] = nullptr;
    }
  }
  int32_t native = fresh.native_error;
  ErrInfo_Done(&fresh);
  if (code != 0 && !had_backlog) {
    g_errinfo_backlog.erase(*a);
    result.result = code;
    return &result;
  }
  size_t n = std::min<size_t>(backlog.size(), DBSV_ERRINFO_MAX_TEXTS);
  result.result = 0;
  result.info.native_error = had_backlog ? 0 : native;
  result.info.count = static_cast<uns32>(n);
  result.info.texts = static_cast<char **>(calloc(n + 1, sizeof(char *)));
  if (result.info.texts == nullptr) {
    result.info.count = 0;
    result.result = 16;
    return &result;
  }
  for (size_t i = 0; i < n; ++i) {
    result.info.texts[i] = backlog.front();
    backlog.pop_front();
  }
  if (backlog.empty()) g_errinfo_backlog.erase(*a);
  return &result;
}

handleres *dbsv_server_2_svc(Server *a, struct svc_req *request) {
  handleres &result = server_result;
  result.handle = 0;
  result.result = CALL_SLOT(Server, a, &result.handle);
  if (result.result == 0) g_open_servers.insert(result.handle);
  if (result.result == 0) dbsv_session_opened(result.handle, 1, 0, request);
  return &result;
}

errcode_t *dbsv_endserver_2_svc(handle_t *a, struct svc_req *) {
  errcode_t &result = endserver_result;
  result = CALL_SLOT(EndServer, *a);
  if (result == 0) g_open_servers.erase(*a);
  if (result == 0) dbsv_session_ended(*a);
  DropBacklog(*a);
  return &result;
}

connectres *dbsv_connect_2_svc(call_connect *a, struct svc_req *request) {
  connectres &result = connect_result;
  free(result.errors);
  result.errors = nullptr;
  result.connection = 0;
  result.result = CALL_SLOT(Connect, a->server, a->connect, &result.connection);
  if (result.result == 0) g_open_connections.insert(result.connection);
  if (result.result == 0) dbsv_session_opened(result.connection, 0, a->server, request);
  if (result.result != 0) {
    ErrInfo info;
    memset(&info, 0, sizeof info);
    if (CALL_SLOT(ErrInfo, a->server, &info) == 0 && info.count > 0 && info.texts != nullptr &&
        info.texts[0] != nullptr) {
      std::string joined;
      for (uns32 i = 0; i < info.count; ++i) {
        if (i > 0) joined += '\n';
        if (info.texts[i] != nullptr) joined += info.texts[i];
      }
      // The message travels as a String, which holds at most 65534 bytes.
      if (joined.size() > QOR_STRING_MAX) joined.resize(QOR_STRING_MAX);
      result.errors = strdup(joined.c_str());
    }
    ErrInfo_Done(&info);
  }
  return &result;
}

errcode_t *dbsv_endconnect_2_svc(handle_t *a, struct svc_req *) {
  errcode_t &result = endconnect_result;
  result = CALL_SLOT(EndConnect, *a);
  if (result == 0) g_open_connections.erase(*a);
  if (result == 0) dbsv_session_ended(*a);
  DropBacklog(*a);
  return &result;
}

handleres *dbsv_cursor_2_svc(handle_t *a, struct svc_req *) {
  handleres &result = cursor_result;
  result.handle = 0;
  result.result = CALL_SLOT(Cursor, *a, &result.handle);
  if (result.result == 0) dbsv_cursor_opened(result.handle, *a);
  return &result;
}

errcode_t *dbsv_endcursor_2_svc(handle_t *a, struct svc_req *) {
  errcode_t &result = endcursor_result;
  result = CALL_SLOT(EndCursor, *a);
  if (result == 0) dbsv_cursor_ended(*a);
  DropBacklog(*a);
  g_refused_parameters.erase(*a);
  g_failed_cursors.erase(*a);
  return &result;
}

cursorname *dbsv_getcursorname_2_svc(handle_t *a, struct svc_req *) {
  cursorname &result = getcursorname_result;
  cname[0] = 0;
  result.result = CALL_SLOT(GetCursorName, *a, cname, sizeof cname, nullptr);
  cname[sizeof cname - 1] = 0;
  result.name = cname;
  return &result;
}

errcode_t *dbsv_setcursorname_2_svc(call_setcursorname *a, struct svc_req *) {
  errcode_t &result = setcursorname_result;
  result = CALL_SLOT(SetCursorName, a->cursor, a->name);
  return &result;
}

errcode_t *dbsv_prepare_2_svc(call_prepare *a, struct svc_req *) {
  errcode_t &result = prepare_result;
  g_refused_parameters.erase(a->cursor);
  g_failed_cursors.erase(a->cursor);
  result = CALL_SLOT(Prepare, a->cursor, a->text);
  return &result;
}

errcode_t *dbsv_parameters_2_svc(call_parameters *a, struct svc_req *) {
  errcode_t &result = parameters_result;
  g_failed_cursors.erase(a->cursor);
  Dataset *set = a->values;
  // The driver owns the data set from here on, so the argument must not free it.
  a->values = nullptr;
  if (Ops() == nullptr || Ops()->Parameters == nullptr) {
    if (set != nullptr) {
      Dataset_Done(set);
      free(set);
    }
    result = 1;
  } else {
    result = Ops()->Parameters(a->cursor, set);
  }
  if (result != 0) {
    g_refused_parameters[a->cursor] = result;
  } else {
    g_refused_parameters.erase(a->cursor);
  }
  return &result;
}

errcode_t *dbsv_execute_2_svc(handle_t *a, struct svc_req *request) {
  errcode_t &result = execute_result;
  g_failed_cursors.erase(*a);
  result = ParametersNotTaken(*a);
  if (result == 0) result = CALL_SLOT(Execute, *a);
  if (result != 0) NoteFailure(*a, result, request);
  return &result;
}

executenres *dbsv_executen_2_svc(call_executen *a, struct svc_req *) {
  executenres &result = executen_result;
  result.value = 0;
  result.result = ParametersNotTaken(a->cursor);
  if (result.result != 0) return &result;
  result.result = CALL_SLOT(ExecuteN, a->cursor, a->first, a->second, &result.value);
  return &result;
}

namespace {

coldescres *Describe(handle_t handle, bool *second, coldescres *result, bool params) {
  if (*second) QORRPC_xdr_free(QORRPC_XDRPROC(QORXDR_coldescres), result);
  *second = true;
  memset(result, 0, sizeof *result);
  uns16 count = 0;
  Coldesc *descs = nullptr;
  result->result = params ? CALL_SLOT(DescribeParams, handle, &count, &descs)
                        : CALL_SLOT(DescribeColumns, handle, &count, &descs);
  result->count = descs != nullptr ? count : 0;
  result->columns = descs;
  return result;
}

}  // namespace

coldescres *dbsv_describecolumns_2_svc(handle_t *a, struct svc_req *) {
  coldescres &result = describecolumns_result;
  return Describe(*a, &second_describecolumns, &result, false);
}

coldescres *dbsv_describeparams_2_svc(handle_t *a, struct svc_req *) {
  coldescres &result = describeparams_result;
  return Describe(*a, &second_describeparams, &result, true);
}

nativesqlres *dbsv_nativesql_2_svc(call_nativesql *a, struct svc_req *) {
  nativesqlres &result = nativesql_result;
  nativeSQL[0] = 0;
  result.result = CALL_SLOT(NativeSQL, a->connection, a->text, nativeSQL, sizeof nativeSQL, nullptr);
  nativeSQL[sizeof nativeSQL - 1] = 0;
  result.text = nativeSQL;
  return &result;
}

errcode_t *dbsv_bind_2_svc(call_bind *a, struct svc_req *) {
  errcode_t &result = bind_result;
  result = CALL_SLOT(Bind, a->cursor, static_cast<uns16>(a->count), a->binds);
  return &result;
}

// A block this large is not kept once its result is closed.
constexpr uint64_t kLargeBlock = 1u << 20;
// Whether a block of at least that size went out since the last Close.
bool g_large_block = false;

// Bytes a data set holds: its cells and indicators, and the values of its long cells.
uint64_t HeldBytes(const Dataset &set) {
  uint64_t bytes = 0;
  for (unsigned i = 0; set.columns != nullptr && i < set.columns_allocated; i++) {
    const Coldata &column = set.columns[i];
    if (column.data == nullptr) continue;
    bytes += uint64_t{set.rows_allocated} * (column.element_length + sizeof(indicator_t));
    if (!CType_IsLong(column.ctype)) continue;
    for (unsigned r = 0; r < set.rows_allocated; r++) {
      LongValue value;
      memcpy(&value, Dataset_Cell(&column, r), sizeof value);
      if (value.data != nullptr) bytes += value.length;
    }
  }
  return bytes;
}


datasetres *dbsv_fetch_2_svc(call_fetch *a, struct svc_req *request) {
  datasetres &result = fetch_result;
  // The last block's buffers serve this one when its shape is the same (the next block of the
  // same cursor, as a rule).
  if (second_fetch) Dataset_Recycle(&result.data);
  second_fetch = true;
  memset(&result, 0, sizeof result);
  auto failed = g_failed_cursors.find(a->cursor);
  if (failed != g_failed_cursors.end() && request != nullptr &&
      failed->second.transport == request->rq_xprt) {
    result.result = failed->second.code;
    return &result;
  }
  uns16 rows = static_cast<uns16>(a->rows);
  if (rows > kRowsServedAsAsked && agent_reply_limit != 0 && !dbsv_driver_sizes_replies &&
      !drv.remote)
    rows = RowsWithinLimit(a->cursor, rows);
  dbsv_reply_fetch = 1;
  result.result = CALL_SLOT(Fetch, a->cursor, rows, &result.data);
  dbsv_reply_fetch = 0;
  if (!g_large_block && HeldBytes(result.data) >= kLargeBlock) g_large_block = true;
  if (result.result != 0 && result.result != QOR_ERR_NO_DATA) {
    NoteFailure(a->cursor, result.result, request);
  }
  return &result;
}

errcode_t *dbsv_close_2_svc(handle_t *a, struct svc_req *) {
  errcode_t &result = close_result;
  g_failed_cursors.erase(*a);
  result = CALL_SLOT(Close, *a);
  // The last block went out long ago; a large one, and the buffers kept for the next, are
  // given back, and so is what the driver freed with the result, rather than kept at the
  // agent's peak for good.
  if (g_large_block) {
    g_large_block = false;
    Dataset_Done(&fetch_result.data);
    Dataset_Recycle(nullptr);
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
  }
  return &result;
}

errcode_t *dbsv_commit_2_svc(handle_t *a, struct svc_req *) {
  errcode_t &result = commit_result;
  result = CALL_SLOT(Commit, *a);
  return &result;
}

errcode_t *dbsv_rollback_2_svc(handle_t *a, struct svc_req *) {
  errcode_t &result = rollback_result;
  result = CALL_SLOT(Rollback, *a);
  return &result;
}

getoptableres *dbsv_getoptable_2_svc(call_getoptable *a, struct svc_req *) {
  getoptableres &result = getoptable_result;
  memset(&table, 0, sizeof table);
  table.kind = a->kind;
  result.result = CALL_SLOT(GetOpTable, a->connection, &table);
  // Only a filled table of a defined kind can be sent; a refusal carries no table.
  result.table = result.result == 0 ? &table : nullptr;
  return &result;
}

errcode_t *dbsv_moreresults_2_svc(handle_t *a, struct svc_req *) {
  errcode_t &result = moreresults_result;
  g_failed_cursors.erase(*a);
  result = CALL_SLOT(MoreResults, *a);
  return &result;
}

xfetchres *dbsv_extendedfetch_2_svc(call_extendedfetch *a, struct svc_req *) {
  xfetchres &result = extendedfetch_result;
  if (second_extendedfetch && result.rowset != nullptr) RS_Destroy(&result.rowset);
  second_extendedfetch = true;
  result.rowset = nullptr;
  result.rows = 0;
  result.total = -1;
  result.result = CALL_SLOT(ExtendedFetch, a->cursor, &result.rowset, a->first_row, &result.rows,
                          &result.total);
  return &result;
}

setposres *dbsv_setpos_2_svc(call_setpos *a, struct svc_req *) {
  setposres &result = setpos_result;
  if (second_setpos) free(result.statuses);
  second_setpos = true;
  result.statuses = nullptr;
  result.count = 0;
  Dataset *values = a->values;
  uns16 *columns = a->columns;
  uns32 column_count = a->column_count;
  // Both belong to the driver from here on.
  a->values = nullptr;
  a->columns = nullptr;
  a->column_count = 0;
  if (Ops() == nullptr || Ops()->SetPos == nullptr) {
    if (values != nullptr) {
      Dataset_Done(values);
      free(values);
    }
    free(columns);
    result.result = 1;
  } else {
    result.result = Ops()->SetPos(a->cursor, a->row, a->operation, a->lock, &result.statuses,
                                &result.count, values, columns, column_count);
  }
  if (result.statuses == nullptr) result.count = 0;
  return &result;
}

#define CATALOGUE_PROCEDURE(name, record, slot)                            \
  errcode_t *dbsv_##name##_2_svc(call_##name *a, struct svc_req *) {       \
    static errcode_t result;                                               \
    result = CALL_SLOT(slot, a->cursor, a->record);                        \
    return &result;                                                        \
  }

CATALOGUE_PROCEDURE(columnprivileges, args, DDColumnPrivileges)
CATALOGUE_PROCEDURE(columns, args, DDColumns)
CATALOGUE_PROCEDURE(foreignkeys, args, DDForeignKeys)
CATALOGUE_PROCEDURE(primarykeys, args, DDPrimaryKeys)
CATALOGUE_PROCEDURE(procedurecolumns, args, DDProcedureColumns)
CATALOGUE_PROCEDURE(procedures, args, DDProcedures)
CATALOGUE_PROCEDURE(specialcolumns, args, DDSpecialColumns)
CATALOGUE_PROCEDURE(statistics, args, DDStatistics)
CATALOGUE_PROCEDURE(tableprivileges, args, DDTablePrivileges)
CATALOGUE_PROCEDURE(tables, args, DDTables)

errcode_t *dbsv_typeinfo_2_svc(call_typeinfo *a, struct svc_req *) {
  errcode_t &result = typeinfo_result;
  result = CALL_SLOT(DDTypeInfo, a->cursor, a->sqltype);
  return &result;
}

}  // extern "C"

// ---- The procedure table ----

namespace {

template <typename A, typename R, R *(*F)(A *, struct svc_req *)>
void *Adapt(void *argument_area, struct svc_req *request) {
  return F(static_cast<A *>(argument_area), request);
}

struct Row {
  u_long number;
  DbsvProcedure entry;
};

#define P(number, argtype, argxdr, restype, resxdr, fn)                                      \
  Row {                                                                                      \
    number, {                                                                                \
      QORRPC_XDRPROC(argxdr), QORRPC_XDRPROC(resxdr), &Adapt<argtype, restype, fn>,         \
          static_cast<unsigned>(sizeof(argtype))                                             \
    }                                                                                        \
  }

const Row kRows[] = {
    P(1, call_getdrvparameter, QORXDR_call_getdrvparameter, getdrvparameterres,
      QORXDR_getdrvparameterres, dbsv_getdrvparameter_2_svc),
    P(2, call_setdrvparameter, QORXDR_call_setdrvparameter, errcode_t, QORXDR_errcode_t,
      dbsv_setdrvparameter_2_svc),
    P(3, handle_t, QORXDR_handle_t, errinfores, QORXDR_errinfores, dbsv_errinfo_2_svc),
    P(4, Server, QORXDR_Server, handleres, QORXDR_handleres, dbsv_server_2_svc),
    P(5, handle_t, QORXDR_handle_t, errcode_t, QORXDR_errcode_t, dbsv_endserver_2_svc),
    P(6, call_connect, QORXDR_call_connect, connectres, QORXDR_connectres, dbsv_connect_2_svc),
    P(7, handle_t, QORXDR_handle_t, errcode_t, QORXDR_errcode_t, dbsv_endconnect_2_svc),
    P(8, handle_t, QORXDR_handle_t, handleres, QORXDR_handleres, dbsv_cursor_2_svc),
    P(9, handle_t, QORXDR_handle_t, errcode_t, QORXDR_errcode_t, dbsv_endcursor_2_svc),
    P(10, handle_t, QORXDR_handle_t, cursorname, QORXDR_cursorname, dbsv_getcursorname_2_svc),
    P(11, call_setcursorname, QORXDR_call_setcursorname, errcode_t, QORXDR_errcode_t,
      dbsv_setcursorname_2_svc),
    P(12, call_prepare, QORXDR_call_prepare, errcode_t, QORXDR_errcode_t, dbsv_prepare_2_svc),
    P(13, call_parameters, QORXDR_call_parameters, errcode_t, QORXDR_errcode_t,
      dbsv_parameters_2_svc),
    P(14, handle_t, QORXDR_handle_t, errcode_t, QORXDR_errcode_t, dbsv_execute_2_svc),
    P(15, call_executen, QORXDR_call_executen, executenres, QORXDR_executenres,
      dbsv_executen_2_svc),
    P(16, handle_t, QORXDR_handle_t, coldescres, QORXDR_coldescres, dbsv_describecolumns_2_svc),
    P(17, handle_t, QORXDR_handle_t, coldescres, QORXDR_coldescres, dbsv_describeparams_2_svc),
    P(18, call_nativesql, QORXDR_call_nativesql, nativesqlres, QORXDR_nativesqlres,
      dbsv_nativesql_2_svc),
    P(19, call_bind, QORXDR_call_bind, errcode_t, QORXDR_errcode_t, dbsv_bind_2_svc),
    P(20, call_fetch, QORXDR_call_fetch, datasetres, QORXDR_datasetres, dbsv_fetch_2_svc),
    P(21, handle_t, QORXDR_handle_t, errcode_t, QORXDR_errcode_t, dbsv_close_2_svc),
    P(22, handle_t, QORXDR_handle_t, errcode_t, QORXDR_errcode_t, dbsv_commit_2_svc),
    P(23, handle_t, QORXDR_handle_t, errcode_t, QORXDR_errcode_t, dbsv_rollback_2_svc),
    P(24, call_getoptable, QORXDR_call_getoptable, getoptableres, QORXDR_getoptableres,
      dbsv_getoptable_2_svc),
    P(25, handle_t, QORXDR_handle_t, errcode_t, QORXDR_errcode_t, dbsv_moreresults_2_svc),
    P(26, call_extendedfetch, QORXDR_call_extendedfetch, xfetchres, QORXDR_xfetchres,
      dbsv_extendedfetch_2_svc),
    P(27, call_setpos, QORXDR_call_setpos, setposres, QORXDR_setposres, dbsv_setpos_2_svc),
    P(30, call_columnprivileges, QORXDR_call_columnprivileges, errcode_t, QORXDR_errcode_t,
      dbsv_columnprivileges_2_svc),
    P(31, call_columns, QORXDR_call_columns, errcode_t, QORXDR_errcode_t, dbsv_columns_2_svc),
    P(32, call_foreignkeys, QORXDR_call_foreignkeys, errcode_t, QORXDR_errcode_t,
      dbsv_foreignkeys_2_svc),
    P(33, call_primarykeys, QORXDR_call_primarykeys, errcode_t, QORXDR_errcode_t,
      dbsv_primarykeys_2_svc),
    P(34, call_procedurecolumns, QORXDR_call_procedurecolumns, errcode_t, QORXDR_errcode_t,
      dbsv_procedurecolumns_2_svc),
    P(35, call_procedures, QORXDR_call_procedures, errcode_t, QORXDR_errcode_t,
      dbsv_procedures_2_svc),
    P(36, call_specialcolumns, QORXDR_call_specialcolumns, errcode_t, QORXDR_errcode_t,
      dbsv_specialcolumns_2_svc),
    P(37, call_statistics, QORXDR_call_statistics, errcode_t, QORXDR_errcode_t,
      dbsv_statistics_2_svc),
    P(38, call_tableprivileges, QORXDR_call_tableprivileges, errcode_t, QORXDR_errcode_t,
      dbsv_tableprivileges_2_svc),
    P(39, call_tables, QORXDR_call_tables, errcode_t, QORXDR_errcode_t, dbsv_tables_2_svc),
    P(40, call_typeinfo, QORXDR_call_typeinfo, errcode_t, QORXDR_errcode_t, dbsv_typeinfo_2_svc),
};

}  // namespace

extern "C" const DbsvProcedure *dbsv_procedure(u_long procedure) {
  for (const Row &row : kRows) {
    if (row.number == procedure) return &row.entry;
  }
  return nullptr;
}

extern "C" void dbsvprog_2(struct svc_req *request, SVCXPRT *transport) {
  const DbsvProcedure *entry = dbsv_procedure(request->rq_proc);
  if (entry == nullptr) {
    QORRPC_svcerr_noproc(transport);
    return;
  }
  g_parameters_lost = g_undecoded_parameters == transport;
  if (g_parameters_lost) g_undecoded_parameters = nullptr;

  memset(argument, 0, sizeof argument);
  if (!SVC_GETARGS(transport, entry->argument_routine, argument)) {
    // What decoding allocated before it failed is released, not leaked.
    SVC_FREEARGS(transport, entry->argument_routine, argument);
    QORRPC_svcerr_decode(transport);
    if (request->rq_proc == DBSV_PARAMETERS) g_undecoded_parameters = transport;
    return;
  }
  // Every argument but a Server's begins with the handle the call names.
  dbsv_session_call(request, request->rq_proc == DBSV_SERVER
                                 ? 0
                                 : *reinterpret_cast<handle_t *>(argument));
  void *result = entry->procedure(argument, request);
  if (!Encodes(entry->result_routine, result) ||
      !QORRPC_svc_sendreply(transport, entry->result_routine, result)) {
    QORRPC_svcerr_systemerr(transport);
  }
  SVC_FREEARGS(transport, entry->argument_routine, argument);
}

extern "C" int dbsv_end_open_connections(void) {
  int ended = 0;
  // Copies: ending one through the server procedure takes it out of the set.
  std::set<handle_t> connections = g_open_connections;
  for (handle_t connection : connections) {
    errcode_t *code = dbsv_endconnect_2_svc(&connection, nullptr);
    if (*code == 0) {
      ++ended;
    } else {
      logit(LEVEL_WARNING, LOG_HERE, "connection %08x of the departed client: end failed with %d",
            static_cast<unsigned>(connection), static_cast<int>(*code));
    }
  }
  std::set<handle_t> servers = g_open_servers;
  for (handle_t server : servers) dbsv_endserver_2_svc(&server, nullptr);
  return ended;
}

extern "C" void dbsv_release_results(void) {
  for (auto &entry : g_errinfo_backlog) {
    for (char *text : entry.second) free(text);
  }
  g_errinfo_backlog.clear();
  g_refused_parameters.clear();
  g_undecoded_parameters = nullptr;
  g_failed_cursors.clear();
  if (second_errinfo) ErrInfo_Done(&errinfo_result.info);
  if (second_describecolumns) QORRPC_xdr_free(QORRPC_XDRPROC(QORXDR_coldescres), &describecolumns_result);
  if (second_describeparams) QORRPC_xdr_free(QORRPC_XDRPROC(QORXDR_coldescres), &describeparams_result);
  if (second_fetch) Dataset_Done(&fetch_result.data);
  Dataset_Recycle(nullptr);
  if (second_extendedfetch) RS_Destroy(&extendedfetch_result.rowset);
  if (second_setpos) free(setpos_result.statuses);
  free(connect_result.errors);
  memset(&errinfo_result, 0, sizeof errinfo_result);
  memset(&describecolumns_result, 0, sizeof describecolumns_result);
  memset(&describeparams_result, 0, sizeof describeparams_result);
  memset(&fetch_result, 0, sizeof fetch_result);
  memset(&extendedfetch_result, 0, sizeof extendedfetch_result);
  memset(&setpos_result, 0, sizeof setpos_result);
  connect_result.errors = nullptr;
  second_errinfo = second_describecolumns = second_describeparams = false;
  second_fetch = second_extendedfetch = second_setpos = false;
}
