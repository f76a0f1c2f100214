// Statement objects: allocation on an agent cursor, closing and freeing, column and parameter
// bindings with their data-at-execution buffers, cached descriptions, and the statement options.
#include <stdlib.h>
#include <string.h>

#include "zapi/zapi_int.h"

namespace {

// Parameter records beyond the highest number bound, so that binding 1, 2, 3 ... in order does not
// grow the array each time.
constexpr int kParamHeadroom = 9;

// StmtSetParam uses this to tell whether a rebind changes anything the agent was told. A slot that
// was never bound is all zeros from calloc, so its first binding normally compares as different.
bool SameBindesc(const Bindesc &a, const Bindesc &b) {
  return a.sqltype == b.sqltype && a.ctype == b.ctype && a.precision == b.precision &&
         a.scale == b.scale && a.param_type == b.param_type;
}

// The caller must already have unlinked the node, since its next pointer is lost here. The per-row
// buffers go first because exp_rows, which says how many there are, lives in the node.
void FreeColumnNode(ColBinding *node) {
  FreeExpData(&node->exp_buffers, node->exp_rows, &node->exp_lengths);
  free(node);
}

// Integer statement option at the agent; the driver's answer.
int AskStatementOption(StmtObj *stmt, uns32 option, sgn32 *value) {
  // The answer lands in a local first, so *value stays untouched when the agent refuses the
  // option.
  sgn32 answer = 0;
  uns16 length = 0;
  int rc = stmt->driver->ops->GetDrvParameter(stmt->cursor, DP_STMT_OPTION(option), &answer,
                                              sizeof answer, &length);
  if (rc == 0) *value = answer;
  return rc;
}

int SendStatementOption(StmtObj *stmt, uns32 option, sgn32 value) {
  return stmt->driver->ops->SetDrvParameter(stmt->cursor, DP_STMT_OPTION(option), &value);
}

// Options without a field here give null, and callers dereference the result unchecked. An option
// that is to reach the generic store in _SQLSetStmtOption therefore needs a case here as well.
sgn32 *StoredOption(StmtObj *stmt, uns32 option) {
  switch (option) {
  case SQL_MAX_LENGTH: return &stmt->max_length;
  case SQL_CURSOR_TYPE: return &stmt->scroll.sc.cursor_type;
  case SQL_CONCURRENCY: return &stmt->scroll.sc.concurrency;
  case SQL_KEYSET_SIZE: return &stmt->scroll.sc.keyset_size;
  case SQL_ROWSET_SIZE: return &stmt->scroll.sc.rowset_size;
  case SQL_SIMULATE_CURSOR: return &stmt->scroll.sc.simulate_cursor;
  default: return nullptr;
  }
}

// The GetStmtOption rules for one option into *value; 0, or the error row (set on the statement).
int ReadStatementOption(StmtObj *stmt, uns32 option, sgn32 *value) {
  switch (option) {
  case SQL_QUERY_TIMEOUT: *value = stmt->query_timeout; return 0;
  case SQL_ASYNC_ENABLE: *value = stmt->async_enable ? 1 : 0; return 0;
  case SQL_BIND_TYPE: *value = stmt->bind_type; return 0;
  case SQL_RETRIEVE_DATA: *value = stmt->scroll.sc.retrieve_data; return 0;
  case SQL_USE_BOOKMARKS: *value = stmt->scroll.sc.use_bookmarks; return 0;
  case SQL_MAX_LENGTH:
  case SQL_CURSOR_TYPE:
  case SQL_CONCURRENCY:
  case SQL_KEYSET_SIZE:
  case SQL_ROWSET_SIZE:
  case SQL_SIMULATE_CURSOR:
    // Inside a read-back after 01S02 the agent's chosen value is wanted, not ours.
    if (stmt->error != ZERR_OPTION_CHANGED) {
      *value = *StoredOption(stmt, option);
      return 0;
    }
    // _SQLSetStmtOption leaves ZERR_OPTION_CHANGED in stmt->error before it calls this function,
    // and that is what sends the read on to the agent. StmtFromHandle resets the error to 0, so a
    // call that starts there gets the stored field.
    [[fallthrough]];
  case SQL_MAX_ROWS:
  case SQL_NOSCAN:
  case 1048:
  case 1049:
    if (AskStatementOption(stmt, option, value) != 0) return ZERR_OPTION_RANGE;
    return 0;
  // A bookmark is the row number itself. This case only adds the check that bookmarks are switched
  // on, then shares the open-result check below.
  case SQL_GET_BOOKMARK:
    if (!stmt->scroll.sc.use_bookmarks) return ZERR_BOOKMARKS_OFF;
    [[fallthrough]];
  case SQL_ROW_NUMBER:
    if (!(stmt->flags & STMT_RESULT_OPEN)) return ZERR_INVALID_CURSOR;
    return SCc_RowNumberGet(&stmt->scroll, stmt->scroll.sc.position - 1, value);
  default:
    return ZERR_OPTION_RANGE;
  }
}

} // namespace

extern "C" {

// Character and binary data have no fixed width and give a negative marker, unknown types give 0,
// so test the result before multiplying by it. The date and time structures are three 16-bit
// fields, 6 bytes; a timestamp is six such fields plus a 32-bit fraction, 6 * 2 + 4 = 16.
sgn32 ParamElementSize(sgn32 ctype) {
  switch (ctype) {
  case SQL_C_CHAR:
  case SQL_C_BINARY: return -3;
  case SQL_C_LONG:
  case SQL_C_SLONG:
  case SQL_C_ULONG:
  case SQL_C_FLOAT: return 4;
  case SQL_C_SHORT:
  case SQL_C_SSHORT:
  case SQL_C_USHORT: return 2;
  case SQL_C_DOUBLE: return 8;
  case SQL_C_DATE:
  case SQL_C_TIME: return 6;
  case SQL_C_TIMESTAMP: return 16;
  case SQL_C_BIT:
  case SQL_C_TINYINT: return 1;
  default: return 0;
  }
}

// ---- Client scroll state ----

int SCc_Init(ScrollStateClient *state, handle_t cursor, handle_t connection, DBI *driver,
             void *owner) {
  sc_Init(&state->sc, cursor, connection, driver, owner);
  state->rowset = nullptr;
  state->app_statuses = nullptr;
  state->fetch_directions = 0;
  state->setpos_row = 0;
  state->setpos_operation = 0;
  state->setpos_rows = 1;
  return 0;
}

// The pointer is tested and cleared, so a second call finds nothing left to free.
int SCc_Destroy(ScrollStateClient *state) {
  if (state->rowset != nullptr) RS_Destroy(&state->rowset);
  state->rowset = nullptr;
  return 0;
}

// ---- Objects ----

StmtObj *StmtAlloc(ConnObj *conn) {
  // The zeroed memory matters: empty binding lists, null descriptions and a parameter capacity of
  // 0 are what the removal functions below take as nothing to free.
  StmtObj *stmt = static_cast<StmtObj *>(calloc(1, sizeof *stmt));
  if (stmt == nullptr) {
    conn->error = ZERR_NO_MEMORY;
    return nullptr;
  }
  // The cursor is opened before the object joins the connection's list, so on failure a plain free
  // is enough and no unlinking is needed.
  if (conn->driver.ops->Cursor(conn->agent_connection, &stmt->cursor) != 0) {
    Debug("Unable to allocate statement handle");
    conn->error = ZERR_GENERAL;
    // The agent's own texts say why (no cursors left, a lost link); they go before the number.
    ConnGetErrors(conn);
    free(stmt);
    return nullptr;
  }
  stmt->tag = STMT_TAG;
  stmt->connection = conn;
  stmt->driver = &conn->driver;
  // New statements go in at the head of the connection's list; StmtFree takes them out again.
  stmt->next = conn->statements;
  conn->statements = stmt;
  stmt->state = 1;
  stmt->error = 0;
  stmt->serial = ++conn->statement_counter;
  stmt->param_rows = 1;
  stmt->rows_processed = nullptr;
  if (conn->cap_bind_descriptions) stmt->flags |= STMT_TAKES_BINDS;
  SCc_Init(&stmt->scroll, stmt->cursor, conn->agent_connection, &conn->driver, stmt);
  return stmt;
}

StmtObj *StmtFromHandle(ZAPI_HSTMT handle) {
  StmtObj *stmt = static_cast<StmtObj *>(HandleValidate(&stmtHandles, handle));
  // The tag is checked on top of the table lookup because StmtFree overwrites it with DEAD_TAG.
  if (stmt == nullptr || stmt->tag != STMT_TAG) return nullptr;
  // Each lookup clears the previous call's error. _SQLFreeStmt depends on that, because it derives
  // its return code from stmt->error.
  stmt->error = 0;
  return stmt;
}

// Drops both the raw fetched block and the rowset, and resets block_position so that it cannot
// point into a block that is gone.
int StmtRemoveFetchBuffer(StmtObj *stmt) {
  Dataset_Done(&stmt->fetch_block);
  if (stmt->scroll.rowset != nullptr) RS_Destroy(&stmt->scroll.rowset);
  stmt->scroll.rowset = nullptr;
  stmt->block_position = 0;
  return 0;
}

// Column and parameter bindings and the cached descriptions survive a close. The agent is
// contacted only in state 2, and the state then falls back to 1, so closing twice sends one Close.
int StmtClose(StmtObj *stmt) {
  stmt->exp_state = 0;
  if (stmt->state == 2) {
    StmtRemoveFetchBuffer(stmt);
    stmt->driver->ops->Close(stmt->cursor);
    stmt->state = 1;
    stmt->flags &= static_cast<uns16>(~STMT_RESULT_OPEN);
  }
  return 0;
}

// A null column_descriptions is the mark for not yet described, so the next StmtDescribe asks the
// agent again.
int StmtRemoveData(StmtObj *stmt) {
  StmtRemoveFetchBuffer(stmt);
  free(stmt->column_descriptions);
  stmt->column_descriptions = nullptr;
  stmt->column_count = 0;
  free(stmt->param_descriptions);
  stmt->param_descriptions = nullptr;
  stmt->param_count = 0;
  return 0;
}

int StmtRemoveBind(StmtObj *stmt) {
  while (stmt->column_bindings != nullptr) {
    ColBinding *node = stmt->column_bindings;
    // The head moves on before the node is freed, because next could not be read afterwards.
    stmt->column_bindings = node->next;
    FreeColumnNode(node);
  }
  return 0;
}

int StmtRemoveParams(StmtObj *stmt) {
  // The loop covers the whole capacity, not just the numbers bound; untouched records hold null
  // pointers and cost nothing.
  for (uns16 i = 0; i < stmt->param_capacity; ++i) {
    ParamBinding &record = stmt->param_bindings[i];
    FreeExpData(&record.exp_buffers, record.exp_rows, &record.exp_lengths);
  }
  free(stmt->param_bindings);
  free(stmt->bind_descriptions);
  stmt->param_bindings = nullptr;
  stmt->bind_descriptions = nullptr;
  stmt->param_capacity = 0;
  // With the descriptions gone, whatever was sent no longer matches, so the next execution must
  // not rely on it.
  stmt->flags &= static_cast<uns16>(~STMT_BINDS_SENT);
  return 0;
}

// Does not close an open result itself, which is why SQL_DROP calls StmtClose first. It is also
// the undo step when _SQLAllocStmt cannot register a handle.
int StmtFree(StmtObj *stmt) {
  StmtRemoveData(stmt);
  StmtRemoveBind(stmt);
  StmtRemoveParams(stmt);
  stmt->driver->ops->EndCursor(stmt->cursor);
  SCc_Destroy(&stmt->scroll);
  ConnObj *conn = stmt->connection;
  // Walking the address of each link lets the first statement and a later one be removed by the
  // same assignment.
  for (StmtObj **link = &conn->statements; *link != nullptr; link = &(*link)->next) {
    if (*link == stmt) {
      *link = stmt->next;
      break;
    }
  }
  ZapiDrainMessages(&stmt->messages);
  stmt->tag = DEAD_TAG;
  stmt->state = 0;
  // The handle must leave the table before the memory is released, or StmtFromHandle could be
  // given a dangling pointer.
  HandleUnregister(&stmtHandles, stmt->handle);
  free(stmt);
  return 0;
}

// Statement messages are queued before the connection's. The result is 1 if either source had
// something to report, otherwise 0.
int StmtGetErrors(StmtObj *stmt) {
  int found = 0;
  ErrInfo info;
  // ErrInfo_Done runs even when the driver call fails, so the structure has to start out as empty.
  memset(&info, 0, sizeof info);
  if (stmt->driver->ops->ErrInfo(stmt->cursor, &info) == 0) {
    for (uns32 i = 0; i < info.count; ++i) StmtAddMessage(stmt, info.texts[i], info.native_error);
    if (info.count > 0) found = 1;
  }
  ErrInfo_Done(&info);
  if (ConnGetErrors(stmt->connection) > 0) found = 1;
  return found;
}

Coldesc *StmtDescribe(StmtObj *stmt) {
  if (stmt->column_descriptions != nullptr) return stmt->column_descriptions;
  uns16 count = 0;
  Coldesc *columns = nullptr;
  int rc = stmt->driver->ops->DescribeColumns(stmt->cursor, &count, &columns);
  if (rc != 0) {
    // The driver may have allocated the array before it failed, so it is released here and nothing
    // enters the cache.
    free(columns);
    stmt->error = rc;
    return nullptr;
  }
  // A result without columns may come back as no array at all; the cache still needs one, or
  // every caller would take the empty description for a failure.
  if (columns == nullptr) {
    columns = AllocColdesc(0);
    count = 0;
    if (columns == nullptr) {
      stmt->error = ZERR_NO_MEMORY;
      return nullptr;
    }
  }
  stmt->column_descriptions = columns;
  stmt->column_count = count;
  // The block is the smaller of what fits in 64 KiB and the connection's setting. With a setting
  // of 100, a fit of 40 gives 40, a fit of 500 gives 100, and a fit of 0 ends up as 1.
  uns16 fit = Coldesc_64kFit(columns, count);
  sgn32 block = stmt->connection->fetch_block_rows;
  sgn32 rows = fit < block ? fit : block;
  // A block of 0 rows would be the output-parameter fetch: a row too wide for 64 KiB, or a
  // result without columns, still comes one row at a time.
  stmt->block_rows = static_cast<uns16>(rows < 1 ? 1 : rows);
  return columns;
}

// Columns count from 1, so column 1 is columns[0] and 0 is rejected. The pointer leads into the
// cache and is valid until StmtRemoveData frees it; callers must not free it.
Coldesc *StmtColDesc(StmtObj *stmt, int icol) {
  Coldesc *columns = StmtDescribe(stmt);
  if (columns == nullptr) return nullptr;
  if (icol < 1 || icol > stmt->column_count) {
    stmt->error = ZERR_BAD_COLUMN;
    return nullptr;
  }
  return &columns[icol - 1];
}

int StmtBindColumn(StmtObj *stmt, const ColBinding *binding) {
  ColBinding **link = &stmt->column_bindings;
  for (; *link != nullptr; link = &(*link)->next) {
    ColBinding *node = *link;
    if (node->icol == binding->icol) {
      // Rebinding keeps the column's place in the conversion order.
      FreeExpData(&node->exp_buffers, node->exp_rows, &node->exp_lengths);
      // The structure copy overwrites the whole node, so the link is saved and put back. The
      // data-at-execution fields are then cleared, or the node would claim buffers belonging to
      // the caller's record.
      ColBinding *next = node->next;
      *node = *binding;
      node->next = next;
      node->reserved = 0;
      node->exp_rows = 0;
      node->exp_buffers = nullptr;
      node->exp_lengths = nullptr;
      return 0;
    }
  }
  // At this point link addresses the last node's next field, or the list head if nothing is bound,
  // so the new node is appended.
  ColBinding *node = static_cast<ColBinding *>(calloc(1, sizeof *node));
  if (node == nullptr) {
    stmt->error = ZERR_NO_MEMORY;
    return ZERR_NO_MEMORY;
  }
  *node = *binding;
  node->next = nullptr;
  node->reserved = 0;
  node->exp_rows = 0;
  node->exp_buffers = nullptr;
  node->exp_lengths = nullptr;
  *link = node;
  return 0;
}

// Unbinding a column that was never bound counts as success.
int StmtUnBindColumn(StmtObj *stmt, const ColBinding *binding) {
  for (ColBinding **link = &stmt->column_bindings; *link != nullptr; link = &(*link)->next) {
    if ((*link)->icol == binding->icol) {
      ColBinding *node = *link;
      *link = node->next;
      FreeColumnNode(node);
      return 0;
    }
  }
  return 0;
}

int StmtSetParam(StmtObj *stmt, const ParamBinding *record) {
  unsigned number = record->number;
  // Parameter numbers start at 1; number 0 would otherwise index before the array.
  if (number == 0 || number > STMT_MAX_PARAMETERS) {
    stmt->error = ZERR_BAD_PARAMETER;
    return -1;
  }
  if (number - 1 >= stmt->param_capacity) {
    // Binding number 1 first gives 10 records, so the next growth comes at number 11 and gives 20.
    // Within the headroom of the limit the capacity is set to STMT_MAX_PARAMETERS itself, so the
    // sum cannot exceed it.
    unsigned capacity = number >= STMT_MAX_PARAMETERS - kParamHeadroom + 1
                            ? STMT_MAX_PARAMETERS
                            : number + kParamHeadroom;
    ParamBinding *records = static_cast<ParamBinding *>(calloc(capacity, sizeof(ParamBinding)));
    Bindesc *binds = static_cast<Bindesc *>(calloc(capacity, sizeof(Bindesc)));
    // Both new arrays must exist before the old ones are touched; on failure the statement keeps
    // its earlier bindings intact.
    if (records == nullptr || binds == nullptr) {
      free(records);
      free(binds);
      stmt->error = ZERR_NO_MEMORY;
      return -1;
    }
    if (stmt->param_capacity > 0) {
      // The copy is shallow and hands the data-at-execution buffers over to the new records. Only
      // the old arrays are freed afterwards, not the buffers they pointed to.
      memcpy(records, stmt->param_bindings, stmt->param_capacity * sizeof(ParamBinding));
      memcpy(binds, stmt->bind_descriptions, stmt->param_capacity * sizeof(Bindesc));
    }
    free(stmt->param_bindings);
    free(stmt->bind_descriptions);
    stmt->param_bindings = records;
    stmt->bind_descriptions = binds;
    stmt->param_capacity = static_cast<uns16>(capacity);
  }
  ParamBinding &slot = stmt->param_bindings[number - 1];
  // The slot's old buffers must go before the assignment below overwrites the only pointers to
  // them.
  FreeExpData(&slot.exp_buffers, slot.exp_rows, &slot.exp_lengths);
  slot = *record;
  slot.exp_rows = 0;
  slot.exp_buffers = nullptr;
  slot.exp_lengths = nullptr;
  Bindesc wanted;
  memset(&wanted, 0, sizeof wanted);
  wanted.sqltype = record->sqltype;
  wanted.ctype = record->ctype;
  wanted.precision = record->precision;
  wanted.scale = static_cast<scale_t>(record->scale);
  wanted.param_type = record->param_type;
  // Rebinding with the same types, precision, scale and direction, for instance just to a new
  // address, keeps STMT_BINDS_SENT. Any difference clears it, marking the descriptions as unsent.
  if (!SameBindesc(wanted, stmt->bind_descriptions[number - 1])) {
    stmt->bind_descriptions[number - 1] = wanted;
    stmt->flags &= static_cast<uns16>(~STMT_BINDS_SENT);
  }
  return 0;
}

// The row count is passed by value and stays as it was, so a caller that keeps the record must
// reset its own count to 0. Null arrays are accepted.
void FreeExpData(unsigned char ***buffers, sgn32 rows, sgn32 **lengths) {
  if (*buffers != nullptr) {
    for (sgn32 i = 0; i < rows; ++i) free((*buffers)[i]);
  }
  free(*buffers);
  free(*lengths);
  *buffers = nullptr;
  *lengths = nullptr;
}

// Makes only the two per-row arrays; the row buffers start as null. That way FreeExpData can
// release a set of which only some rows were ever filled.
static int AllocExpData(unsigned char ***buffers, sgn32 *rows, sgn32 **lengths, sgn32 slots) {
  FreeExpData(buffers, *rows, lengths);
  *rows = 0;
  if (slots < 1) slots = 1;
  *buffers = static_cast<unsigned char **>(calloc(static_cast<size_t>(slots), sizeof **buffers));
  *lengths = static_cast<sgn32 *>(calloc(static_cast<size_t>(slots), sizeof **lengths));
  if (*buffers == nullptr || *lengths == nullptr) {
    free(*buffers);
    free(*lengths);
    *buffers = nullptr;
    *lengths = nullptr;
    return ZERR_NO_MEMORY;
  }
  *rows = slots;
  return 0;
}

// Covers every record up to the capacity, including gaps and headroom. If memory runs out midway,
// earlier records keep their arrays until the next call or StmtRemoveParams frees them.
int InitParamExpData(StmtObj *stmt) {
  for (uns16 i = 0; i < stmt->param_capacity; ++i) {
    ParamBinding &record = stmt->param_bindings[i];
    if (AllocExpData(&record.exp_buffers, &record.exp_rows, &record.exp_lengths,
                     stmt->param_rows) != 0)
      return ZERR_NO_MEMORY;
  }
  return 0;
}

int InitColExpData(StmtObj *stmt) {
  sgn32 slots = stmt->scroll.sc.rowset_size;
  // A positioned operation may name a row beyond the rowset: with a rowset of 10 and setpos_row
  // 15, each column gets 15 slots.
  if (stmt->scroll.setpos_row > slots) slots = stmt->scroll.setpos_row;
  for (ColBinding *node = stmt->column_bindings; node != nullptr; node = node->next) {
    if (AllocExpData(&node->exp_buffers, &node->exp_rows, &node->exp_lengths, slots) != 0)
      return ZERR_NO_MEMORY;
  }
  return 0;
}

// ---- Implementations ----

ZAPI_RETCODE _SQLAllocStmt(ConnObj *conn, ZAPI_HSTMT *phstmt) {
  // Tested first because every later exit writes through phstmt.
  if (phstmt == nullptr) {
    conn->error = ZERR_INVALID_ARGUMENT;
    return SQL_ERROR;
  }
  if (conn->state != 2) {
    conn->error = ZERR_NOT_CONNECTED;
    *phstmt = 0;
    return SQL_ERROR;
  }
  StmtObj *stmt = StmtAlloc(conn);
  if (stmt == nullptr) {
    *phstmt = 0;
    return SQL_ERROR;
  }
  if (HandleRegister(&stmtHandles, &stmt->handle, stmt) != 0) {
    // StmtFree also ends the agent cursor and unlinks the object. The error goes on the
    // connection, as there is no statement left to hold it.
    StmtFree(stmt);
    conn->error = ZERR_NO_MEMORY;
    *phstmt = 0;
    return SQL_ERROR;
  }
  *phstmt = stmt->handle;
  return SQL_SUCCESS;
}

ZAPI_RETCODE _SQLFreeStmt(StmtObj *stmt, uint32_t fOption) {
  switch (static_cast<uns16>(fOption)) {
  case SQL_CLOSE: StmtClose(stmt); break;
  case SQL_DROP:
    StmtClose(stmt);
    StmtFree(stmt);
    // Returns at once, because the shared exit below reads stmt->error and the statement is
    // already freed.
    return SQL_SUCCESS;
  case SQL_UNBIND: StmtRemoveBind(stmt); break;
  case SQL_RESET_PARAMS: StmtRemoveParams(stmt); break;
  default:
    stmt->error = ZERR_OPTION_RANGE;
    return SQL_ERROR;
  }
  return stmt->error != 0 ? SQL_ERROR : SQL_SUCCESS;
}

ZAPI_RETCODE _SQLSetStmtOption(StmtObj *stmt, uint32_t fOption, ZAPI_ULEN vParam) {
  uns32 option = static_cast<uns16>(fOption);
  sgn32 value = static_cast<sgn32>(vParam);
  // The value sent can differ from the one requested: a negative row limit goes out as 0, and a
  // rowset size of 0 or less as 1.
  sgn32 sent = value;
  // How the option treats the agent's answers other than success.
  enum { kFail, kReadBack, kReadBackElse27, kNoReadBack27, kTimeout } rule;
  switch (option) {
  case SQL_QUERY_TIMEOUT: rule = kTimeout; break;
  case SQL_MAX_ROWS:
    rule = kReadBack;
    if (sent < 0) sent = 0;
    break;
  case SQL_NOSCAN:
    rule = kFail;
    sent = value != 0 ? 1 : 0;
    break;
  case SQL_MAX_LENGTH: rule = kReadBack; break;
  case SQL_ASYNC_ENABLE:
    // Kept in the driver alone; this option, like the bind type and bookmarks, returns without
    // asking the agent.
    stmt->async_enable = value != 0 ? 1 : 0;
    return SQL_SUCCESS;
  case SQL_BIND_TYPE:
    stmt->bind_type = value;
    return SQL_SUCCESS;
  case SQL_CURSOR_TYPE:
  case SQL_CONCURRENCY:
  case SQL_KEYSET_SIZE:
  case SQL_SIMULATE_CURSOR: rule = kReadBackElse27; break;
  case SQL_ROWSET_SIZE:
    rule = kReadBack;
    if (sent <= 0) sent = 1;
    break;
  case SQL_RETRIEVE_DATA: rule = kNoReadBack27; break;
  case SQL_USE_BOOKMARKS:
    stmt->scroll.sc.use_bookmarks = value;
    return SQL_SUCCESS;
  default:
    stmt->error = ZERR_OPTION_RANGE;
    return SQL_ERROR;
  }
  int rc = SendStatementOption(stmt, option, sent);
  // Must be stored before the read-back, since ReadStatementOption looks at stmt->error to choose
  // between the agent's value and the stored one.
  stmt->error = rc;
  // An agent that cannot do timeouts does not fail the call; the requested value is still
  // remembered and reported by _SQLGetStmtOption.
  if (rc == QOR_ERR_NOT_CAPABLE && rule == kTimeout) rc = 0;
  if (rc == 0) {
    stmt->error = 0;
    switch (option) {
    case SQL_QUERY_TIMEOUT: stmt->query_timeout = value; break;
    case SQL_MAX_ROWS: stmt->max_rows = static_cast<sgn16>(value); break;
    case SQL_NOSCAN: stmt->no_scan = sent; break;
    case SQL_RETRIEVE_DATA: stmt->scroll.sc.retrieve_data = value; break;
    default: *StoredOption(stmt, option) = sent; break;
    }
    return SQL_SUCCESS;
  }
  // The agent accepted the option with a value of its own. If 500 rows were asked for and it
  // settled on 100, 100 is read back and stored as the rowset size, and the caller gets
  // SQL_SUCCESS_WITH_INFO.
  if (rc == ZERR_OPTION_CHANGED && (rule == kReadBack || rule == kReadBackElse27)) {
    sgn32 chosen = 0;
    int read = ReadStatementOption(stmt, option, &chosen);
    if (read != 0) {
      stmt->error = read;
      return SQL_ERROR;
    }
    if (option == SQL_MAX_ROWS) stmt->max_rows = static_cast<sgn16>(chosen);
    else *StoredOption(stmt, option) = chosen;
    stmt->error = ZERR_OPTION_CHANGED;
    return SQL_SUCCESS_WITH_INFO;
  }
  // For these options any refusal is reported as an option out of range; the others keep the
  // agent's own code set above.
  if (rule == kReadBackElse27 || rule == kNoReadBack27) stmt->error = ZERR_OPTION_RANGE;
  return SQL_ERROR;
}

ZAPI_RETCODE _SQLGetStmtOption(StmtObj *stmt, uint32_t fOption, void *pvParam) {
  // A null destination is accepted as a request with nothing to deliver, and the option number is
  // not even checked.
  if (pvParam == nullptr) return SQL_SUCCESS;
  sgn32 value = 0;
  int rc = ReadStatementOption(stmt, static_cast<uns16>(fOption), &value);
  if (rc != 0) {
    stmt->error = rc;
    return SQL_ERROR;
  }
  // Copying bytes puts no alignment demand on the caller's pointer. It must have room for a full
  // sgn32 whichever option is read.
  memcpy(pvParam, &value, sizeof value);
  return SQL_SUCCESS;
}

} // extern "C"
