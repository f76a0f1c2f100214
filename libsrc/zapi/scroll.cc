// Scrollable cursors in the client: where a requested rowset starts, fetching rowsets from the
// agent's keyset, binding their rows to the application, and SetPos with values gathered at
// execution time.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "zapi/convert.h"
#include "zapi/zapi_int.h"

namespace {

// Moves a statement's rowset through a result and writes changes back through it.
// _SQLExtendedFetch checks the request, SCc_RowSetGet turns it into a start row and fetches the
// rowset, and RowSetBind copies its rows to the application. sqlSetPos then works on that rowset;
// for an update or add with values given at execution time it returns SQL_NEED_DATA,
// ColumnParamData and ColumnPutData gather them, and the last ColumnParamData call re-enters
// sqlSetPos to send them. The paths share the statement's scroll state, where position 0 is before
// the first row and -1 after the last, and exp_state, which is 0 when idle, 3 while values are
// asked for and 4 when all were asked for.
constexpr sgn32 kFetchResume = 7;
// Also the upper bound of the fetch types SCc_RowSetGet accepts, which keeps its mask shift within
// eight bits.
constexpr sgn32 kFetchBookmark = 8;
// Sent as the row number when an operation covers the whole rowset. It differs from 0 and -1,
// which already mean before the first and after the last row.
constexpr sgn32 kAllRows = -2;

// Accepts both ODBC forms: the plain constant, and a length announced through
// SQL_LEN_DATA_AT_EXEC, which for 500 bytes gives -600. SQL_NULL_DATA and SQL_NTS lie above the
// offset and are not matched.
bool IsDataAtExec(ZAPI_LEN length) {
  return length == SQL_DATA_AT_EXEC || length <= SQL_LEN_DATA_AT_EXEC_OFFSET;
}

StmtObj *Owner(ScrollStateClient *state) { return static_cast<StmtObj *>(state->sc.owner); }

// The bound column at a place in binding order.
ColBinding *BindingAt(StmtObj *stmt, uns16 index) {
  // The index counts list nodes from 0 and is not a column number. Past the end of the list the
  // result is null, so callers have to check it.
  ColBinding *node = stmt->column_bindings;
  for (uns16 i = 0; node != nullptr && i < index; ++i) node = node->next;
  return node;
}

// Stores the agent's statuses of a positioned operation in the rowset and in the application's
// array: only as many as the agent sent, and never beyond the rowset.
void StoreStatuses(StmtObj *stmt, uns32 irow, const uns16 *statuses, uns32 count) {
  // With irow 0 statuses[i] belongs to row i + 1; with a single row only statuses[0] is used, for
  // that row.
  RowSet *rowset = stmt->scroll.rowset;
  if (statuses == nullptr || rowset == nullptr) return;
  uns16 *app = stmt->scroll.app_statuses;
  if (irow == 0) {
    // The application's array has room for rowset_size entries and the rowset for row_count. With
    // a size of 10, 4 rows held and 6 statuses sent, four are stored.
    sgn32 rows = std::min(stmt->scroll.sc.rowset_size, rowset->row_count);
    for (sgn32 i = 0; i < rows && static_cast<uns32>(i) < count; ++i) {
      RS_RowStatusSet(rowset, i + 1, statuses[i]);
      if (app != nullptr) app[i] = statuses[i];
    }
    return;
  }
  if (count < 1 || static_cast<sgn32>(irow) > rowset->row_count ||
      static_cast<sgn32>(irow) > stmt->scroll.sc.rowset_size)
    return;
  RS_RowStatusSet(rowset, static_cast<sgn32>(irow), statuses[0]);
  if (app != nullptr) app[irow - 1] = statuses[0];
}

// A failed agent call: its texts go to the statement; without texts its code is the error.
void PullFailure(StmtObj *stmt, int rc) {
  // When texts were found they are the diagnostics, and error is cleared so that the same failure
  // is not reported a second time by its code.
  int found = StmtGetErrors(stmt);
  stmt->error = found ? 0 : rc;
}

// Codes that a positioned update or delete reports as SQL_SUCCESS_WITH_INFO instead of SQL_ERROR.
bool IsWarning(int rc) {
  return rc == ZERR_ROW_ERROR || rc == ZERR_NO_ROWS_CHANGED || rc == ZERR_MANY_ROWS_CHANGED;
}

// Data-set column type and element length of a bound column's C type; 0 for the variable ones.
void UpdateShape(sgn32 ctype, ctype_t *type, uns32 *length) {
  // A length of 0 tells GetUpdateData to measure the values itself. Binary cells are of fixed size
  // because they hold a LongValue, a length and a pointer, rather than the bytes.
  switch (ctype) {
  case SQL_C_LONG:
  case SQL_C_SLONG:
    *type = QOR_C_SLONG;
    *length = 4;
    return;
  case SQL_C_ULONG:  // unsigned cells keep values above the signed range
    *type = QOR_C_ULONG;
    *length = 4;
    return;
  case SQL_C_SHORT:
  case SQL_C_SSHORT:
    *type = QOR_C_SSHORT;
    *length = 2;
    return;
  case SQL_C_USHORT:
    *type = QOR_C_USHORT;
    *length = 2;
    return;
  case SQL_C_FLOAT:
    *type = QOR_C_FLOAT;
    *length = 4;
    return;
  case SQL_C_DOUBLE:
    *type = QOR_C_DOUBLE;
    *length = 8;
    return;
  case SQL_C_DATE:
    *type = QOR_C_DATE;
    *length = 6;
    return;
  case SQL_C_TIME:
    *type = QOR_C_TIME;
    *length = 6;
    return;
  case SQL_C_TIMESTAMP:
    *type = QOR_C_TIMESTAMP;
    *length = 16;
    return;
  case SQL_C_BIT:
    *type = QOR_C_BIT;
    *length = 1;
    return;
  case SQL_C_TINYINT:
    *type = QOR_C_STINYINT;
    *length = 1;
    return;
  case SQL_C_BINARY:
    *type = QOR_C_LONGBIN;
    *length = sizeof(LongValue);
    return;
  default:
    *type = QOR_C_CHAR;
    *length = 0;
    return;
  }
}

// The C type a bound column's values are read as: SQL_C_DEFAULT is the column's own.
sgn32 UpdateCType(StmtObj *stmt, const ColBinding *b) {
  if (b->ctype != SQL_C_DEFAULT) return b->ctype;
  // Without a description of the column its values are read as characters.
  Coldesc *desc = StmtColDesc(stmt, b->icol);
  return desc != nullptr ? SQLtypeToCtype(desc->sqltype) : SQL_C_CHAR;
}

} // namespace

extern "C" {

// ---- Rowset arithmetic ----

uns16 RS_RowStatusGet(const RowSet *rowset, sgn32 row) {
  // Row 0 reads the first row. A row outside the rowset gives ROW_NOROW, so callers may loop up to
  // the rowset size even when fewer rows came.
  if (row == 0) row = 1;
  if (rowset == nullptr || rowset->row_status == nullptr || row < 1 || row > rowset->row_count)
    return ROW_NOROW;
  return rowset->row_status[row - 1];
}

// Rows count from 1. Row 0 is ignored here, unlike in RS_RowStatusGet.
void RS_RowStatusSet(RowSet *rowset, sgn32 row, uns16 status) {
  if (rowset == nullptr || rowset->row_status == nullptr || row < 1 || row > rowset->row_count)
    return;
  rowset->row_status[row - 1] = status;
}

// Places a wanted start against the result; a total of -1 means its length is not known. With size
// 10 and total 25, a start of 26 is after the end, 17 runs past it, 16 is inside, 0 is partly
// before the start and -9 wholly before.
int RS_RqstdPosGetSts(sgn32 current, sgn32 wanted, sgn32 size, sgn32 total) {
  bool known = total != -1;
  if (known && wanted > total) return RQSTD_AFTER;
  if (known && wanted > total - size + 1) return RQSTD_RUNS_PAST;
  // Without a total only a start at or before the current one can be judged. A start further on is
  // left for the agent to decide.
  if (known || wanted <= current) {
    if (wanted <= 1 - size) return RQSTD_BEFORE;
    if (wanted > 0) return RQSTD_INSIDE;
    return RQSTD_PARTLY_BEFORE;
  }
  return RQSTD_UNKNOWN_FORWARD;
}

// Turns a fetch type into a one-based start row and says where that lies.
int RS_RqstdPosCalc(sgn32 type, sgn32 irow, sgn32 current, sgn32 total, sgn32 size, sgn32 *wanted) {
  // After the end, the current start counts as the row behind the last: with 25 rows and a size of
  // 10, the prior rowset starts at 26 - 10 = 16.
  if (current == -1) current = total + 1;
  switch (type) {
  case SQL_FETCH_NEXT:
    *wanted = current + size;
    return RS_RqstdPosGetSts(current, *wanted, size, total);
  case SQL_FETCH_FIRST: *wanted = 1; return RQSTD_INSIDE;
  // An unknown total gives a start of 0, which asks the agent for the last rowset; SCc_RowSetGet
  // derives the real start from the total that comes back. With 25 rows and a size of 10 the start
  // is 16, with 4 rows it is 1.
  case SQL_FETCH_LAST:
    // A result shorter than the rowset is shown from its first row, not from a start the agent
    // would count back from the end.
    *wanted = total == -1 ? 0 : std::max<sgn32>(1, total - size + 1);
    return RQSTD_INSIDE;
  case SQL_FETCH_PRIOR:
    *wanted = current - size;
    return RS_RqstdPosGetSts(current, *wanted, size, total);
  case SQL_FETCH_ABSOLUTE:
    if (irow == 0) {
      *wanted = 0;
      return RQSTD_BEFORE;
    }
    // Negative rows count from the end: with 25 rows, -1 is row 25. If the total is unknown the
    // negative number is sent as it is, and the agent does the counting.
    if (irow < 0) {
      if (total == -1) {
        *wanted = irow;
        return RQSTD_UNKNOWN_FORWARD;
      }
      *wanted = irow + total + 1;
    } else {
      *wanted = irow;
    }
    return RS_RqstdPosGetSts(current, *wanted, size, total);
  // The offset counts rows, not rowsets: from a start of 11, an offset of -3 gives 8.
  case SQL_FETCH_RELATIVE:
    *wanted = current + irow;
    return RS_RqstdPosGetSts(current, *wanted, size, total);
  default: *wanted = 0; return RQSTD_UNKNOWN_FORWARD;
  }
}

// ---- Client operations ----

int scc_p_RowSetGet(ScrollStateClient *state, sgn32 start, uns32 *rows) {
  // Fetches one rowset from the agent. The held rowset, the total and *rows change only after the
  // call has succeeded and a rowset has come.
  if (state->sc.cursor_type != SQL_CURSOR_FORWARD_ONLY &&
      state->sc.cursor_type != SQL_CURSOR_KEYSET_DRIVEN)
    return ZERR_NOT_CAPABLE_C00;
  RowSet *rowset = nullptr;
  uns32 count = 0;
  sgn32 total = -1;
  int rc = state->sc.driver->ops->ExtendedFetch(state->sc.cursor, &rowset, start, &count, &total);
  if (rc != 0) {
    // A failed call may still have handed over a rowset, which belongs to this function by then.
    RS_Destroy(&rowset);
    StmtGetErrors(Owner(state));
    return rc;
  }
  // Success without a rowset is turned into an error, because RowSetBind needs the rows.
  if (rowset == nullptr) return ZERR_GENERAL;
  RS_Destroy(&state->rowset);
  state->rowset = rowset;
  state->sc.row_total = total;
  *rows = count;
  return 0;
}

// The old rowset goes first, so after a failed or empty fetch none is held, and sqlSetPos refuses
// to work until another fetch succeeds. The count is 0 on all ways out except success.
int SCc_RowSetGet(ScrollStateClient *state, sgn32 type, sgn32 irow, uns32 *rows) {
  RS_Destroy(&state->rowset);
  *rows = 0;
  ScrollState &sc = state->sc;
  if (sc.cursor_type == SQL_CURSOR_FORWARD_ONLY && type != SQL_FETCH_NEXT) return ZERR_FETCH_TYPE;
  if (type < SQL_FETCH_NEXT || type > kFetchBookmark) return ZERR_FETCH_TYPE;
  // The driver is asked for its fetch directions once and the mask is kept. A value of 0 means not
  // known yet.
  if (state->fetch_directions == 0) {
    sgn32 mask = 0;
    uns16 length = 0;
    int rc = SC_GetInfo(sc.driver, sc.connection, 8, &mask, sizeof mask, &length);
    if (rc != 0) return rc;
    state->fetch_directions = mask;
  }
  // Bit type - 1 stands for a fetch type, so SQL_FETCH_ABSOLUTE, 5, needs 0x10. The type the
  // application asked for is tested here, before the steps below replace it.
  if (!(static_cast<uns32>(state->fetch_directions) & (1u << (type - 1)))) return ZERR_FETCH_TYPE;
  // Outside the result there is no current rowset to count from, so the move is reworded. Next
  // from before the start becomes first, prior from after the end becomes last, and a relative -3
  // from after the end becomes absolute -3, the third row from the end.
  if (type == SQL_FETCH_NEXT && sc.position == 0)
    type = SQL_FETCH_FIRST;
  else if (type == SQL_FETCH_PRIOR && sc.position == -1)
    type = SQL_FETCH_LAST;
  else if (type == SQL_FETCH_RELATIVE &&
           ((sc.position == -1 && irow < 0) || (sc.position == 0 && irow > 0)))
    type = SQL_FETCH_ABSOLUTE;
  else if (type == kFetchBookmark) {
    // A bookmark is the row's number in the result, so it must be positive, and from here on it is
    // an absolute fetch.
    if (irow <= 0) return ZERR_BAD_BOOKMARK;
    type = SQL_FETCH_ABSOLUTE;
  }
  if (type == SQL_FETCH_ABSOLUTE && irow == 0) {
    SC_RowPositionSet(&sc, 0);
    return ZERR_NO_DATA;
  }
  sgn32 wanted = 0;
  switch (RS_RqstdPosCalc(type, irow, sc.rowset_start, sc.row_total, sc.rowset_size, &wanted)) {
  case RQSTD_BEFORE: SC_RowPositionSet(&sc, 0); return ZERR_NO_DATA;
  case RQSTD_AFTER: SC_RowPositionSet(&sc, -1); return ZERR_NO_DATA;
  // A rowset that would begin before row 1 is moved up to it: going back 10 from row 5 gives -5,
  // and the fetch starts at 1. One that runs past the end is fetched as it stands and comes back
  // shorter.
  case RQSTD_PARTLY_BEFORE: wanted = 1; break;
  default: break;
  }
  uns32 count = 0;
  int rc = scc_p_RowSetGet(state, wanted, &count);
  switch (rc) {
  case 0:
    // The first row of the new rowset becomes the current one. A start the agent counted from the
    // end is now worked out from the total it returned: -3 in 25 rows is 25 - 3 + 1 = 23.
    sc.position = 1;
    // The agent's start for a position counted from the end is only known from the total.
    if (wanted > 0)
      sc.rowset_start = wanted;
    else if (sc.row_total >= 0)
      sc.rowset_start = wanted == 0 ? std::max<sgn32>(1, sc.row_total - sc.rowset_size + 1)
                                    : sc.row_total + wanted + 1;
    else
      sc.rowset_start = wanted;
    *rows = count;
    return 0;
  // When the total was unknown, only the agent can tell that the start lies outside. Its two codes
  // become the same no-data answer as the checks above, with the position set to match.
  case ZERR_BEFORE_START: SC_RowPositionSet(&sc, 0); return ZERR_NO_DATA;
  case ZERR_AFTER_END: SC_RowPositionSet(&sc, -1); return ZERR_NO_DATA;
  default: return rc;
  }
}

// Reads the current rowset again from its old start. For a single row only that row's values and
// status are replaced, and the others keep what they had.
int SCc_RowSetRefresh(ScrollStateClient *state, sgn32 row) {
  if (state->sc.cursor_type != SQL_CURSOR_KEYSET_DRIVEN) return ZERR_NOT_CAPABLE_C00;
  RowSet *fresh = nullptr;
  uns32 count = 0;
  sgn32 total = -1;
  int rc = state->sc.driver->ops->ExtendedFetch(state->sc.cursor, &fresh, state->sc.rowset_start,
                                                &count, &total);
  if (rc != 0) {
    RS_Destroy(&fresh);
    StmtGetErrors(Owner(state));
    return rc;
  }
  if (fresh == nullptr) return ZERR_GENERAL;
  if (row == kAllRows || state->rowset == nullptr) {
    RS_Destroy(&state->rowset);
    // Ownership of the fresh rowset passes to the state, so this branch must not destroy it.
    state->rowset = fresh;
    return 0;
  }
  // Data rows count from 0 and status rows from 1. The status follows only if the copy succeeded,
  // so the two stay in step.
  rc = Dataset_CopyRow(state->rowset->data, fresh->data, static_cast<unsigned>(row - 1));
  if (rc == 0) RS_RowStatusSet(state->rowset, row, RS_RowStatusGet(fresh, row));
  RS_Destroy(&fresh);
  return rc;
}

// The offset counts from 0 within the rowset: with a start of 11, offset 2 is row 13.
int SCc_RowNumberGet(ScrollStateClient *state, sgn32 offset, sgn32 *number) {
  if (number == nullptr) return ZERR_INVALID_ARGUMENT;
  *number = 0;
  sgn32 position = state->sc.position;
  // A row number needs one current row. Before the start, after the end and on the whole rowset
  // there is none.
  if (position == 0 || position == -1 || position == kAllRows) return ZERR_INVALID_CURSOR;
  if (RS_RowStatusGet(state->rowset, offset + 1) == ROW_ERROR) return ZERR_BAD_POSITION;
  *number = offset + state->sc.rowset_start;
  return 0;
}

// ---- Binding rowset rows ----

sgn32 ColValueStride(const StmtObj *stmt, const ColBinding *binding) {
  // A nonzero bind type means row-wise binding, and it is the size of the application's row
  // structure. Otherwise each column is an array of its own: a type of 4 bytes bound with a buffer
  // length of 0 still steps by 4.
  if (stmt->bind_type != 0) return stmt->bind_type;
  // A fixed-size value never takes less room than its type, whatever length came with it: the
  // rows would overlap.
  sgn32 size = ParamElementSize(binding->ctype);
  if (size > 0 && binding->buffer_length < size) return size;
  return binding->buffer_length;
}

// The row counts from 0. Row-wise lengths lie bind_type bytes apart, column-wise ones form a plain
// array. The result is null when no length was bound, so callers have to check.
ZAPI_LEN *ColLengthAt(const StmtObj *stmt, const ColBinding *binding, sgn32 row) {
  if (binding->length == nullptr) return nullptr;
  if (stmt->bind_type != 0)
    return reinterpret_cast<ZAPI_LEN *>(reinterpret_cast<char *>(binding->length) +
                                        static_cast<ptrdiff_t>(row) * stmt->bind_type);
  return binding->length + row;
}

// Copies one row, or with row 0 the whole rowset, into the bound buffers. A nonzero row also
// selects that row's place in the application's arrays and in statuses.
int RowSetBind(StmtObj *stmt, uns16 *statuses, sgn32 row) {
  RowSet *rowset = stmt->scroll.rowset;
  if (rowset == nullptr) {
    stmt->error = ZERR_INVALID_CURSOR;
    return -1;
  }
  sgn32 first = row == 0 ? 1 : row;
  // The application's arrays hold rowset-size rows, whatever the agent sent.
  sgn32 last = row == 0 ? std::min(rowset->row_count, stmt->scroll.sc.rowset_size) : row;
  int answer = 0;
  for (sgn32 r = first; r <= last; ++r) {
    // Cleared for each row, so that a column converted for one row is not taken as partly read
    // when the next row comes.
    stmt->getdata_column = 0;
    stmt->getdata_row = 0;
    stmt->getdata_remaining = 0;
    uns16 status = RS_RowStatusGet(rowset, r);
    if (statuses != nullptr) statuses[r - 1] = status;
    if (status == ROW_NOROW) continue;
    // A row in error gets its status but no values. The loop goes on, and the call ends as success
    // with info.
    if (status == ROW_ERROR) {
      stmt->error = ZERR_ROW_ERROR;
      answer = SQL_SUCCESS_WITH_INFO;
      continue;
    }
    bool values = status != ROW_DELETED && stmt->scroll.sc.retrieve_data != 0;
    for (ColBinding *node = stmt->column_bindings; node != nullptr; node = node->next) {
      // The bookmark is the row's number and needs no data from the agent.
      if (node->icol != 0 && !values) continue;
      // The shift to this row is made on a copy, because the list node must keep the base
      // addresses for the other rows and later fetches.
      ColBinding cell = *node;
      if (cell.value != nullptr)
        cell.value = static_cast<char *>(cell.value) +
                     static_cast<ptrdiff_t>(r - 1) * ColValueStride(stmt, node);
      cell.length = ColLengthAt(stmt, node, r - 1);
      int rc = FetchFieldData(stmt, r - 1, &cell, rowset->data, nullptr);
      // A conversion error ends the binding at once; rows handled earlier have already been
      // written.
      if (rc == -1) return SQL_ERROR;
      if (rc == 1) answer = SQL_SUCCESS_WITH_INFO;
    }
  }
  // What the binding converted is no GetData in progress: a GetData of the same cell starts afresh.
  stmt->getdata_column = 0;
  stmt->getdata_row = 0;
  stmt->getdata_remaining = 0;
  return answer;
}

ZAPI_RETCODE _SQLExtendedFetch(StmtObj *stmt, uint32_t fFetchType, ZAPI_LEN irow, ZAPI_ULEN *pcrow,
                               ZAPI_UWORD *rgfRowStatus) {
  if (!stmt->connection->cap_extended_fetch) {
    stmt->error = ZERR_NOT_CAPABLE;
    return SQL_ERROR;
  }
  // Kept because later positioned operations write their statuses there, so the application's
  // array must stay valid for as long as it uses SetPos on this rowset.
  stmt->scroll.app_statuses = rgfRowStatus;
  // A type beyond 16 bits becomes 0, which lies below SQL_FETCH_NEXT and is refused as an unknown
  // type.
  sgn32 type = fFetchType > 0xFFFF ? 0 : static_cast<sgn32>(fFetchType);
  ScrollState &sc = stmt->scroll.sc;
  if (stmt->param_rows >= 2) {
    stmt->error = ZERR_PARAM_ARRAYS;
    return SQL_ERROR;
  }
  if (type == kFetchResume) {
    stmt->error = ZERR_NOT_CAPABLE_C00;
    return SQL_ERROR;
  }
  if (sc.cursor_type == SQL_CURSOR_FORWARD_ONLY && type != SQL_FETCH_NEXT) {
    stmt->error = ZERR_FETCH_TYPE;
    return SQL_ERROR;
  }
  // A keyset size of 0 sets no limit. Otherwise the keyset must cover a full rowset: 50 keys with
  // a rowset of 100 rows are refused.
  if (sc.cursor_type == SQL_CURSOR_KEYSET_DRIVEN && sc.keyset_size != 0 &&
      sc.keyset_size < sc.rowset_size) {
    stmt->error = ZERR_ROW_RANGE;
    return SQL_ERROR;
  }
  if (type == SQL_FETCH_ABSOLUTE && irow == 0) {
    // Leaves the cursor before the start, so the next SQL_FETCH_NEXT begins at the first row.
    SC_RowPositionSet(&sc, 0);
    if (pcrow != nullptr) *pcrow = 0;
    return SQL_NO_DATA_FOUND;
  }
  if (rgfRowStatus == nullptr) {
    stmt->error = ZERR_INVALID_ARGUMENT;
    return SQL_ERROR;
  }
  if (!(stmt->flags & STMT_RESULT_OPEN)) {
    stmt->error = ZERR_INVALID_CURSOR;
    return SQL_ERROR;
  }
  if (StmtDescribe(stmt) == nullptr) {
    StmtGetErrors(stmt);
    return SQL_ERROR;
  }
  StmtRemoveFetchBuffer(stmt);
  uns32 rows = 0;
  int rc = SCc_RowSetGet(&stmt->scroll, type, static_cast<sgn32>(irow), &rows);
  if (rc == ZERR_NO_DATA) {
    if (pcrow != nullptr) *pcrow = 0;
    return SQL_NO_DATA_FOUND;
  }
  if (rc != 0) {
    stmt->error = rc;
    return SQL_ERROR;
  }
  if (pcrow != nullptr) *pcrow = rows;
  return RowSetBind(stmt, rgfRowStatus, 0);
}

// ---- SetPos ----

sgn32 GetCellDataWidth(const StmtObj *stmt, const ColBinding *b, sgn32 row) {
  // The number of bytes the application supplies in one cell, with rows counted from 0. Without a
  // length array the buffer length stands in. A null gives 0, and "abc" marked SQL_NTS gives 3.
  const ZAPI_LEN *entry = ColLengthAt(stmt, b, row);
  ZAPI_LEN length = entry != nullptr ? *entry : b->buffer_length;
  if (length == SQL_NULL_DATA) return 0;
  if (IsDataAtExec(length)) {
    // Values given at execution time are measured by what ColumnPutData gathered, not by the bound
    // buffer. A row with no gathering space counts as 0.
    if (b->exp_lengths == nullptr || row >= b->exp_rows) return 0;
    return b->exp_lengths[row];
  }
  if (b->value == nullptr) return 0;
  const char *value =
      static_cast<const char *>(b->value) + static_cast<ptrdiff_t>(row) * ColValueStride(stmt, b);
  // The search for the terminator stops at the end of the buffer. With no buffer length the
  // terminator must be there.
  if (length == SQL_NTS) {
    if (b->buffer_length > 0)
      return static_cast<sgn32>(strnlen(value, static_cast<size_t>(b->buffer_length)));
    return static_cast<sgn32>(strlen(value));
  }
  if (length < 0) return b->buffer_length;
  // A length left from a cut fetch counts the whole value; only the buffer holds bytes.
  if (b->buffer_length > 0 && length > b->buffer_length) return b->buffer_length;
  return length;
}

// The widest of the rows from first onward, which sizes a variable column for all of them: widths
// 3, 0 and 7 give 7.
sgn32 GetMaxColDataWidth(const StmtObj *stmt, const ColBinding *b, sgn32 first, sgn32 rows) {
  sgn32 widest = 0;
  for (sgn32 r = first; r < first + rows; ++r)
    widest = std::max(widest, GetCellDataWidth(stmt, b, r));
  return widest;
}

// Builds the data set that SetPos sends, from one row or from the whole rowset. On success the
// caller owns the column numbers; on failure they stay null, and the caller still has to release
// the partly built set.
int GetUpdateData(StmtObj *stmt, sgn32 row, Dataset *set, uns16 **columns, uns32 *count) {
  // The exchange for values ends here, whether or not building the set succeeds, so a new
  // operation may start afterwards.
  stmt->exp_state = 0;
  *columns = nullptr;
  *count = 0;
  sgn32 rows = row == kAllRows ? stmt->scroll.sc.rowset_size : 1;
  sgn32 first = row == kAllRows ? 0 : row - 1;
  std::vector<ColBinding *> chosen;
  for (ColBinding *node = stmt->column_bindings; node != nullptr; node = node->next) {
    // Column 0 is the bookmark, which is no column of the table.
    if (node->icol == 0) continue;
    const ZAPI_LEN *entry = ColLengthAt(stmt, node, first);
    if (entry != nullptr && *entry == SQL_IGNORE) continue;
    chosen.push_back(node);
  }
  // The agent pairs values with columns in ascending column order.
  std::stable_sort(chosen.begin(), chosen.end(),
                   [](const ColBinding *a, const ColBinding *b) { return a->icol < b->icol; });
  unsigned n = static_cast<unsigned>(chosen.size());
  if (Dataset_Init(set, n) != 0) return ZERR_NO_MEMORY;
  set->columns_in_use = static_cast<uns16>(n);
  std::vector<sgn32> ctypes(n);
  for (unsigned c = 0; c < n; ++c) {
    ctypes[c] = UpdateCType(stmt, chosen[c]);
    Coldata &column = set->columns[c];
    UpdateShape(ctypes[c], &column.ctype, &column.element_length);
    // Variable columns get the widest value plus one byte. A widest value of 7 gives cells of 8,
    // and a column of nothing but nulls still gets a length of 1 instead of 0.
    if (column.element_length == 0)
      column.element_length =
          static_cast<uns32>(GetMaxColDataWidth(stmt, chosen[c], first, rows)) + 1;
  }
  if (Dataset_AllocColumns(set, static_cast<unsigned>(rows)) != 0) return ZERR_NO_MEMORY;
  set->rows_allocated = static_cast<uns16>(rows);
  set->rows_in_use = static_cast<uns16>(rows);
  // At least one element is asked for, because malloc may answer a size of 0 with null, which
  // would pass for running out of memory.
  uns16 *numbers = static_cast<uns16 *>(malloc(std::max(n, 1u) * sizeof(uns16)));
  if (numbers == nullptr) return ZERR_NO_MEMORY;
  for (unsigned c = 0; c < n; ++c) {
    const ColBinding *b = chosen[c];
    Coldata &column = set->columns[c];
    numbers[c] = b->icol;
    for (sgn32 i = 0; i < rows; ++i) {
      sgn32 r = first + i;
      // A cell is null until its value has been copied, so each continue below leaves a null
      // behind.
      column.indicators[i] = -1;
      const ZAPI_LEN *entry = ColLengthAt(stmt, b, r);
      ZAPI_LEN length = entry != nullptr ? *entry : b->buffer_length;
      if (length == SQL_NULL_DATA) continue;
      const unsigned char *value;
      sgn32 available;
      if (IsDataAtExec(length)) {
        if (b->exp_buffers == nullptr || r >= b->exp_rows) continue;
        value = b->exp_buffers[r];
        available = b->exp_lengths[r];
      } else {
        if (b->value == nullptr) continue;
        value = static_cast<const unsigned char *>(b->value) +
                static_cast<ptrdiff_t>(r) * ColValueStride(stmt, b);
        // Marks a value read from the application's own buffer, which is taken to hold the full
        // size of its type.
        available = -1;
      }
      if (value == nullptr) continue;
      unsigned char *cell = Dataset_Cell(&column, static_cast<unsigned>(i));
      if (column.ctype == QOR_C_LONGBIN) {
        sgn32 width = GetCellDataWidth(stmt, b, r);
        // Each binary cell gets its own copy, with at least one byte allocated so that an empty
        // value keeps a non-null pointer.
        LongValue held = {static_cast<uns32>(width), nullptr};
        held.data =
            static_cast<unsigned char *>(malloc(width > 0 ? static_cast<size_t>(width) : 1));
        if (held.data == nullptr) {
          free(numbers);
          return ZERR_NO_MEMORY;
        }
        memcpy(held.data, value, static_cast<size_t>(width));
        memcpy(cell, &held, sizeof held);
      } else if (column.ctype == QOR_C_CHAR) {
        sgn32 width = GetCellDataWidth(stmt, b, r);
        // Keeps the cell's extra last byte out of the copy.
        if (static_cast<uns32>(width) > column.element_length - 1)
          width = static_cast<sgn32>(column.element_length - 1);
        memcpy(cell, value, static_cast<size_t>(width));
      } else {
        // A value gathered in pieces may be shorter than its type.
        size_t width = column.element_length;
        // If 2 bytes were gathered for a 4-byte integer, only those 2 are copied; reading 4 could
        // run past the gathered buffer.
        if (available >= 0 && static_cast<size_t>(available) < width)
          width = static_cast<size_t>(available);
        memcpy(cell, value, width);
      }
      column.indicators[i] = 0;
    }
  }
  *columns = numbers;
  *count = n;
  return 0;
}

// Finds the next cell whose value is given at execution time, going row by row and, within a row,
// in binding order. It starts at exp_scan_row and exp_position, leaves them on the cell it found,
// and sets both to 0 when none is left.
int NextDataAtExecCol(StmtObj *stmt) {
  if (stmt->column_bindings != nullptr) {
    // One of the two numbers gives the end. For the whole rowset setpos_row is 0 and setpos_rows
    // counts, say 10. For row 3 alone setpos_rows is 1 and the end is 3, so a scan starting at
    // index 2 sees only that row.
    sgn32 end = std::max<sgn32>(stmt->scroll.setpos_rows, stmt->scroll.setpos_row);
    for (sgn32 row = stmt->exp_scan_row; row < end; ++row) {
      uns16 index = 0;
      for (ColBinding *node = stmt->column_bindings; node != nullptr; node = node->next, ++index) {
        // Columns already handled are skipped in the row where the scan resumes; later rows start
        // from their first column.
        if (row == stmt->exp_scan_row && index < stmt->exp_position) continue;
        const ZAPI_LEN *entry = ColLengthAt(stmt, node, row);
        if (entry == nullptr || !IsDataAtExec(*entry)) continue;
        stmt->exp_position = index;
        stmt->exp_scan_row = row;
        return 1;
      }
    }
  }
  stmt->exp_position = 0;
  stmt->exp_scan_row = 0;
  return 0;
}

// Prepares the gathering of values and returns SQL_NEED_DATA if a cell waits for one, 0 if
// everything is at hand and -1 on error. setpos_row must be set before the call, because the scan
// takes its end from it.
int RowsCanUpdate(StmtObj *stmt, uns32 irow) {
  if (stmt->exp_state != 0) {
    stmt->error = ZERR_SEQUENCE;
    return -1;
  }
  if (InitColExpData(stmt) != 0) {
    stmt->error = ZERR_NO_MEMORY;
    return -1;
  }
  stmt->exp_position = 0;
  stmt->exp_scan_row = irow == 0 ? 0 : static_cast<sgn32>(irow) - 1;
  stmt->exp_row = 0;
  stmt->scroll.setpos_rows = irow == 0 ? stmt->scroll.sc.rowset_size : 1;
  if (NextDataAtExecCol(stmt)) {
    stmt->exp_state = 3;
    return SQL_NEED_DATA;
  }
  return 0;
}

// Each call hands out one waiting cell, and the call after the last one sends the operation. With
// two such cells, the first two calls return SQL_NEED_DATA and the third performs the SetPos.
ZAPI_RETCODE ColumnParamData(StmtObj *stmt, void **prgbValue) {
  stmt->exp_row = stmt->exp_scan_row;
  if (stmt->exp_state == 4)
    return sqlSetPos(stmt, stmt->scroll.setpos_row, stmt->scroll.setpos_operation);
  // The cell being filled is kept apart from the scan position, which moves on below, so
  // ColumnPutData still writes to the right column. exp_row, set above, does the same for the row.
  stmt->exp_current = stmt->exp_position;
  ++stmt->exp_position;
  ColBinding *b = BindingAt(stmt, stmt->exp_current);
  if (b == nullptr) {
    stmt->error = ZERR_SEQUENCE;
    return SQL_ERROR;
  }
  if (b->exp_buffers != nullptr && stmt->exp_row < b->exp_rows) {
    // Drops what an earlier exchange left, so that the new value starts out empty.
    free(b->exp_buffers[stmt->exp_row]);
    b->exp_buffers[stmt->exp_row] = nullptr;
    b->exp_lengths[stmt->exp_row] = 0;
  }
  // The application gets the address of the bound cell in this row, by which it can tell which
  // value is wanted.
  if (prgbValue != nullptr)
    *prgbValue = b->value == nullptr
                     ? nullptr
                     : static_cast<char *>(b->value) +
                           static_cast<ptrdiff_t>(stmt->exp_row) * ColValueStride(stmt, b);
  // Looks ahead now, so that the next call knows whether to ask again or to send.
  if (!NextDataAtExecCol(stmt)) stmt->exp_state = 4;
  return SQL_NEED_DATA;
}

// Stores data for the cell that the last ColumnParamData call chose, in buffers kept per row on
// the binding rather than in the application's memory.
ZAPI_RETCODE ColumnPutData(StmtObj *stmt, void *rgbValue, ZAPI_LEN cbValue) {
  ColBinding *b = BindingAt(stmt, stmt->exp_current);
  if (b == nullptr || b->exp_buffers == nullptr || stmt->exp_row >= b->exp_rows) {
    stmt->error = ZERR_SEQUENCE;
    return SQL_ERROR;
  }
  if (CopyParameterData(stmt, &b->exp_buffers[stmt->exp_row], &b->exp_lengths[stmt->exp_row],
                        rgbValue, cbValue) != 0)
    return SQL_ERROR;
  return SQL_SUCCESS;
}

// Entered twice when values are gathered. The first pass checks the request, remembers row and
// operation and returns SQL_NEED_DATA; the second comes from ColumnParamData with exp_state 4,
// skips the checks and sends. Without such values a single pass does both.
int sqlSetPos(StmtObj *stmt, uns32 irow, uns32 fOption) {
  if (!stmt->connection->cap_extended_fetch) {
    stmt->error = ZERR_NOT_CAPABLE;
    return SQL_ERROR;
  }
  ScrollStateClient &scroll = stmt->scroll;
  ScrollState &sc = scroll.sc;
  const DriverOps *ops = stmt->driver->ops;
  if (stmt->exp_state != 4) {
    if (sc.cursor_type == SQL_CURSOR_FORWARD_ONLY) {
      stmt->error = ZERR_BAD_POSITION;
      return SQL_ERROR;
    }
    if (sc.concurrency == SQL_CONCUR_READ_ONLY &&
        (fOption == SQL_UPDATE || fOption == SQL_DELETE || fOption == SQL_ADD)) {
      stmt->error = ZERR_INVALID_ARGUMENT;
      return SQL_ERROR;
    }
    if (!(stmt->flags & STMT_RESULT_OPEN) || sc.position == 0 || sc.position == -1 ||
        scroll.rowset == nullptr) {
      stmt->error = ZERR_INVALID_CURSOR;
      return SQL_ERROR;
    }
    // The row is kept in 16 bits; the agent takes no row beyond that either.
    if (irow > 0xFFFF || (fOption != SQL_ADD && static_cast<sgn32>(irow) > sc.rowset_size)) {
      stmt->error = ZERR_ROW_RANGE;
      return SQL_ERROR;
    }
    sgn32 from = irow == 0 ? 1 : static_cast<sgn32>(irow);
    sgn32 to = irow == 0 ? sc.rowset_size : static_cast<sgn32>(irow);
    uns16 status = ROW_SUCCESS;
    for (sgn32 r = from; r <= to; ++r) {
      status = RS_RowStatusGet(scroll.rowset, r);
      bool changes = fOption == SQL_UPDATE || fOption == SQL_DELETE;
      if ((changes && (status == ROW_DELETED || status == ROW_ERROR)) ||
          (fOption == SQL_REFRESH && status == ROW_DELETED)) {
        stmt->error = ZERR_BAD_POSITION;
        return SQL_ERROR;
      }
    }
    // A row the rowset does not hold reads as ROW_NOROW and cannot be worked on. An add is exempt,
    // as it aims at no existing row.
    if (status == ROW_NOROW && fOption != SQL_ADD) {
      stmt->error = ZERR_BAD_POSITION;
      return SQL_ERROR;
    }
    sgn32 sent = irow == 0 ? kAllRows : static_cast<sgn32>(irow);
    // An add leaves the current position where it was.
    if (fOption != SQL_ADD) {
      int rc = SC_RowPositionSet(&sc, sent);
      if (rc != 0) {
        stmt->error = rc;
        return SQL_ERROR;
      }
    }
    // Remembered for the sending step, which may run in a later call that has neither argument.
    scroll.setpos_row = static_cast<uns16>(irow);
    // Capped rather than cut to 16 bits, so that 0x10002 cannot turn into operation 2.
    scroll.setpos_operation = static_cast<uns16>(fOption > 0xFFFF ? 0xFFFF : fOption);
    switch (fOption) {
    case SQL_POSITION: {
      int rc = ops->SetPos(sc.cursor, sent, SQL_POSITION, 0, nullptr, nullptr, nullptr, nullptr, 0);
      if (rc != 0) {
        PullFailure(stmt, rc);
        return SQL_ERROR;
      }
      return SQL_SUCCESS;
    }
    case SQL_REFRESH: {
      int rc = SCc_RowSetRefresh(&scroll, sent);
      if (rc != 0) {
        stmt->error = rc;
        return SQL_ERROR;
      }
      // The refreshed rows are bound again like those of a fetch, and their statuses go to the
      // array given to the last extended fetch.
      return RowSetBind(stmt, scroll.app_statuses, static_cast<sgn32>(irow));
    }
    case SQL_DELETE: {
      uns16 *statuses = nullptr;
      uns32 count = 0;
      int rc = ops->SetPos(sc.cursor, sc.position, SQL_DELETE, 0, &statuses, &count, nullptr,
                           nullptr, 0);
      // Stored before the result code is looked at, because statuses may come along with a failure
      // and tell which rows it concerns.
      StoreStatuses(stmt, irow, statuses, count);
      free(statuses);
      if (rc != 0) {
        PullFailure(stmt, rc);
        return IsWarning(rc) ? SQL_SUCCESS_WITH_INFO : SQL_ERROR;
      }
      return SQL_SUCCESS;
    }
    case SQL_UPDATE:
    case SQL_ADD: {
      if (stmt->column_bindings == nullptr) {
        stmt->error = ZERR_INSERT_LIST;
        return SQL_ERROR;
      }
      int rc = RowsCanUpdate(stmt, irow);
      if (rc == SQL_NEED_DATA || rc == -1) return rc;
      break;
    }
    default: stmt->error = ZERR_NOT_CAPABLE_C00; return SQL_ERROR;
    }
  }
  // Update and add, with every value at hand.
  irow = scroll.setpos_row;
  fOption = scroll.setpos_operation;
  sgn32 sent = irow == 0 ? kAllRows : static_cast<sgn32>(irow);
  stmt->scroll.setpos_rows = 1;
  Dataset *set = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
  if (set == nullptr) {
    // Without this reset the statement would stay in state 4 after an exchange, and later SetPos
    // calls would be refused as out of sequence.
    stmt->exp_state = 0;
    stmt->error = ZERR_NO_MEMORY;
    return SQL_ERROR;
  }
  uns16 *columns = nullptr;
  uns32 count = 0;
  int rc = GetUpdateData(stmt, sent, set, &columns, &count);
  if (rc != 0) {
    // GetUpdateData may have stopped half-way, so the set is released along with what it already
    // holds.
    Dataset_Done(set);
    free(set);
    free(columns);
    stmt->error = rc;
    return SQL_ERROR;
  }
  uns16 *statuses = nullptr;
  uns32 status_count = 0;
  rc = ops->SetPos(sc.cursor, sent, static_cast<uns16>(fOption), 0, &statuses, &status_count, set,
                   columns, count);
  StoreStatuses(stmt, irow, statuses, status_count);
  free(statuses);
  // The RPC driver (first word 1) leaves the values to its caller.
  if (stmt->driver->remote == 1) {
    Dataset_Done(set);
    free(set);
    free(columns);
  }
  if (rc != 0) {
    PullFailure(stmt, rc);
    // Only an update turns the row-count and row-error codes into success with info; for an add
    // they are errors.
    return fOption == SQL_UPDATE && IsWarning(rc) ? SQL_SUCCESS_WITH_INFO : SQL_ERROR;
  }
  return SQL_SUCCESS;
}

ZAPI_RETCODE _SQLSetPos(StmtObj *stmt, uint32_t irow, uint32_t fOption, uint32_t fLock) {
  if (fLock != SQL_LOCK_NO_CHANGE) {
    stmt->error = ZERR_NOT_CAPABLE_C00;
    return SQL_ERROR;
  }
  // Values still pending belong to the operation that asked for them: only ParamData ends it.
  if (stmt->exp_state != 0) {
    stmt->error = ZERR_SEQUENCE;
    return SQL_ERROR;
  }
  return sqlSetPos(stmt, irow, fOption);
}

} // extern "C"
