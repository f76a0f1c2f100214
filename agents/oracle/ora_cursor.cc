// The Oracle driver's cursors: creation, names, prepare and describe, parameters, execution,
// array fetches with LONG pieces and dates, and the native-SQL translation.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "agents/common/agent_common.h"
#include "agents/oracle/ora_driver.h"
#include "dbsv/agent.h"
#include "util/log.h"

extern "C" {

uns32 ora_cursor_counter = 0;

OraCursor *FindCursor(handle_t handle) {
  return static_cast<OraCursor *>(HandleValidate(&crsHandles, handle));
}

// The array is indexed by column and holds null where no dates were converted. Resetting pointer
// and count lets DateBuffer build it anew.
static void FreeDateBuffers(OraCursor *cursor) {
  for (unsigned i = 0; i < cursor->date_buffer_count; i++) free(cursor->date_buffers[i]);
  free(cursor->date_buffers);
  cursor->date_buffers = nullptr;
  cursor->date_buffer_count = 0;
}

// Clears the marks and counters of an execution but not ORA_PREPARED, so the statement can be
// executed again without a new prepare.
void CloseResult(OraCursor *cursor) {
  cursor->head.state = static_cast<uns16>(cursor->head.state & ~(ORA_EXECUTED | ORA_NO_ROWS));
  cursor->rows_processed = 0;
  cursor->rows_fetched = 0;
  cursor->result_kind = 0;
}

// Dataset_Done deals with the contents and free with the heap-allocated record itself. The pointer
// is cleared, so a second release does nothing.
static void ReleaseDataset(Dataset **set) {
  if (*set == nullptr) return;
  Dataset_Done(*set);
  free(*set);
  *set = nullptr;
}

// Serves both as the first step of a prepare and as the clean-up of a failed one. Each pointer is
// reset after its release, so calling it twice in a row does no harm.
void UnPrepare(OraCursor *cursor) {
  CloseResult(cursor);
  cursor->head.state = static_cast<uns16>(
      cursor->head.state & ~(ORA_PREPARED | ORA_PROCCALL | ORA_PROC_RETURN_ON_PROCEDURE |
                             ORA_PROC_FUNCTION_NO_RETURN));
  free(cursor->columns);
  cursor->columns = nullptr;
  cursor->column_count = 0;
  free(cursor->param_descs);
  cursor->param_descs = nullptr;
  cursor->param_count = 0;
  ReleaseDataset(&cursor->pending_output);
  Request_Done(&cursor->head.request);
  memset(&cursor->head.request, 0, sizeof cursor->head.request);
}

// ---- Creation and names ----

errcode_t ORA_Cursor(handle_t connection_handle, handle_t *out) {
  if (out != nullptr) *out = 0;
  auto *connection = static_cast<OraConnection *>(HandleValidate(&conHandles, connection_handle));
  if (connection == nullptr || out == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  auto *cursor = static_cast<OraCursor *>(calloc(1, sizeof(OraCursor)));
  if (cursor == nullptr) return QOR_ERR_NO_MEMORY;
  if (oopen(&cursor->cda, &connection->lda, nullptr, -1, ORA_ARSIZE, nullptr, -1) != 0) {
    // The error goes to the connection's queue: no cursor handle exists yet through which the
    // caller could ask for it.
    SetErrorMsg(&connection->errors, &connection->lda, OraAreaError(&connection->lda));
    free(cursor);
    return QOR_ERR_NO_MEMORY;
  }
  // Names come from a counter: unique among open cursors and saying nothing of the heap.
  char name[24];
  // The number is in hexadecimal and raised before use, so the first cursor is CN1 and the
  // twenty-sixth CN1A.
  snprintf(name, sizeof name, "CN%lX", static_cast<unsigned long>(++ora_cursor_counter));
  cursor->name = strdup(name);
  if (cursor->name == nullptr) {
    oclose(&cursor->cda);
    free(cursor);
    return QOR_ERR_NO_MEMORY;
  }
  cursor->connection = connection;
  if (HandleRegister(&crsHandles, out, cursor) != 0) {
    oclose(&cursor->cda);
    free(cursor->name);
    free(cursor);
    return QOR_ERR_NO_MEMORY;
  }
  return QOR_OK;
}

errcode_t ORA_EndCursor(handle_t handle) {
  OraCursor *cursor = FindCursor(handle);
  if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  // The cursor area lies inside the record, so it has to be closed before the record is freed.
  oclose(&cursor->cda);
  UnPrepare(cursor);
  free(cursor->name);
  ReleaseDataset(&cursor->params);
  FreeDateBuffers(cursor);
  free(cursor->retval_area);
  free(cursor->retval_indicators);
  FlushErrorMsgQ(&cursor->head.errors);
  free(cursor);
  HandleUnregister(&crsHandles, handle);
  return QOR_OK;
}

errcode_t ORA_Close(handle_t handle) {
  OraCursor *cursor = FindCursor(handle);
  if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  // The Oracle cursor stays open and the statement prepared; only the driver's result state is
  // reset.
  CloseResult(cursor);
  return QOR_OK;
}

errcode_t ORA_GetCursorName(handle_t handle, char *buffer, uns16 size, uns16 *length) {
  OraCursor *cursor = FindCursor(handle);
  if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  sgn16 copied = 0;
  int cut = StrCopyOut(cursor->name, buffer, size, &copied);
  if (length != nullptr) *length = static_cast<uns16>(copied);
  return cut != 0 ? QOR_ERR_TRUNCATED : QOR_OK;
}

errcode_t ORA_SetCursorName(handle_t handle, const char *name) {
  OraCursor *cursor = FindCursor(handle);
  if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  // Copied before the old name is freed, so running out of memory leaves the cursor with the name
  // it had.
  char *copy = strdup(name != nullptr ? name : "");
  if (copy == nullptr) return QOR_ERR_NO_MEMORY;
  free(cursor->name);
  cursor->name = copy;
  return QOR_OK;
}

// ---- Prepare and describe ----

static int DescribeColumns(OraCursor *cursor) {
  // A first guess at the number of columns: a star hides it, so 15 is taken, as it is when no
  // select items were counted. The guess need not be right, since the loop asks Oracle column by
  // column and enlarges the array.
  unsigned room = (cursor->head.request.flags & ORA_STMT_STAR) != 0
                      ? 15
                      : (cursor->head.request.select_items > 0 ? cursor->head.request.select_items
                                                               : 15);
  Coldesc *columns = AllocColdesc(static_cast<int>(room));
  if (columns == nullptr) return QOR_ERR_NO_MEMORY;
  // Attached to the cursor at once, so that on an early return UnPrepare, called by PrepareCursor,
  // frees whatever was described so far.
  cursor->columns = columns;
  for (unsigned position = 1;; position++) {
    // name_length goes in as the room offered and comes back as the name's length. The buffer has
    // 42 bytes, leaving one for the final null after 41 characters.
    int32_t size = 0, display = 0, name_length = 41;
    int16_t type = 0, precision = 0, scale = 0, nulls = 0;
    char name[42];
    memset(name, 0, sizeof name);
    int rc = odescr(&cursor->cda, static_cast<int>(position), &size, &type, name, &name_length,
                    &display, &precision, &scale, &nulls);
    if (rc == OCI_NO_MORE_COLUMNS) {
      // The end is reported one position past the last column: no column at position 4 means there
      // are 3.
      cursor->column_count = static_cast<uns16>(position - 1);
      return QOR_OK;
    }
    if (rc != 0) {
      long code = OraAreaError(&cursor->cda);
      SetErrorMsg(&cursor->head.errors, &cursor->connection->lda, code);
      return MapErr(code, 64);
    }
    // column_count has 16 bits, so the loop stops before the cast below could wrap.
    if (position > 65535) return QOR_ERR_GENERAL;
    // Enlarged before the write at position - 1: with room for 15, position 16 moves the 15
    // finished descriptions into an array of 30.
    if (position > room) {
      Coldesc *grown = AllocColdesc(static_cast<int>(room + 15));
      if (grown == nullptr) return QOR_ERR_NO_MEMORY;
      memcpy(grown, cursor->columns, sizeof(Coldesc) * room);
      free(cursor->columns);
      cursor->columns = grown;
      room += 15;
    }
    if (name_length < 0) name_length = 0;
    if (name_length > 41) name_length = 41;
    OraDescribed described = {name, name_length, type, size, display, precision, scale, nulls};
    OraDescribeToColdesc(&described, f_jetfix, &cursor->columns[position - 1]);
    cursor->column_count = static_cast<uns16>(position);
  }
}

static int DescribeParams(OraCursor *cursor) {
  uns16 count = cursor->head.request.param_markers;
  cursor->param_count = 0;
  if (count == 0) return QOR_OK;
  Coldesc *params = AllocColdesc(count);
  if (params == nullptr) return QOR_ERR_NO_MEMORY;
  // Oracle is not asked about parameters. Each marker gets the same general string description,
  // whatever column it will meet.
  for (unsigned i = 0; i < count; i++) {
    Coldesc &d = params[i];
    d.name[0] = 0;
    d.dbtype = -9999;
    d.sqltype = 12;
    d.precision = 255;
    d.scale = 0;
    d.display_size = 255;
    d.ctype = QOR_C_STRING;
    d.transfer_length = 0;
    d.nullable = 2;
  }
  cursor->param_descs = params;
  cursor->param_count = count;
  return QOR_OK;
}

static errcode_t PrepareCursor(handle_t handle, const char *text, bool catalogue) {
  OraCursor *cursor = FindCursor(handle);
  if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  // The former statement goes first, so a failed prepare leaves the cursor unprepared instead of
  // still holding the old text.
  UnPrepare(cursor);
  Request *request = &cursor->head.request;
  int code;
  // The noscan setting applies to the client's own text; catalogue statements are processed by
  // ORA_RequestCatalogue even on such a cursor.
  if (cursor->noscan && !catalogue) {
    code = RequestNoScan(request, text);
    if (code != 0) logit(LEVEL_DEBUG, LOG_HERE, "NoScanRequest prepare failed: %s", text);
  } else {
    code = catalogue ? ORA_RequestCatalogue(request, text) : ORA_Request(request, text);
    if (code != 0) logit(LEVEL_DEBUG, LOG_HERE, "Request prepare failed: %s", text);
  }
  if (code != 0) {
    UnPrepare(cursor);
    return code;
  }
  OraConnection *connection = cursor->connection;
  // Kind 1 is the one described and fetched as a select below. Either read-only flag refuses other
  // kinds, and does so before the statement is sent to Oracle.
  if (request->statement_kind != 1 && (connection->read_only || connection->read_only_second)) {
    logit(LEVEL_DEBUG, LOG_HERE, "Non SELECT in r/o connection");
    SetQORErrorMsg(&cursor->head.errors, QOR_ERR_READ_ONLY);
    UnPrepare(cursor);
    return QOR_ERR_READ_ONLY;
  }
  // A hook left from an earlier use of the cursor would otherwise be run by ORA_Fetch on the rows
  // of this new statement.
  cursor->hook = nullptr;
  // Procedure calls are prepared on their own path and skip the parse and describe steps below.
  if ((request->flags & ORA_STMT_PROCCALL) != 0) {
    code = PrepareProcCall(cursor);
    if (code == 0) {
      cursor->head.state |= ORA_PREPARED | ORA_PROCCALL;
    } else {
      UnPrepare(cursor);
    }
    return code;
  }
  // The length -1 marks a null-terminated text and the next argument asks for a deferred parse, so
  // an error in the statement may first appear at the describe or the execute.
  if (oparse(&cursor->cda, request->translated, -1, 1, 1) != 0) {
    long rc = OraAreaError(&cursor->cda);
    logit(LEVEL_DEBUG, LOG_HERE, "%s", request->translated);
    logit(LEVEL_DEBUG, LOG_HERE, "osql3 failed, off = %u", cursor->cda.parse_offset);
    SetErrorMsg(&cursor->head.errors, &connection->lda, rc);
    UnPrepare(cursor);
    return MapErr(rc, 68);
  }
  if (request->statement_kind == 1) {
    code = DescribeColumns(cursor);
    if (code != 0) {
      UnPrepare(cursor);
      return code;
    }
  }
  code = DescribeParams(cursor);
  if (code != 0) {
    UnPrepare(cursor);
    return code;
  }
  // Set last, once the descriptions are in place, so ORA_Execute cannot start on a half-prepared
  // cursor.
  cursor->head.state |= ORA_PREPARED;
  return QOR_OK;
}

errcode_t ORA_Prepare(handle_t handle, const char *text) {
  return PrepareCursor(handle, text, false);
}

errcode_t ORA_CataloguePrepare(handle_t handle, const char *text) {
  return PrepareCursor(handle, text, true);
}

errcode_t ORA_DescribeColumns(handle_t handle, uns16 *count, Coldesc **columns) {
  if (count != nullptr) *count = 0;
  OraCursor *cursor = FindCursor(handle);
  if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  if (cursor->column_count > 0) {
    return AC_CopyDescriptions(cursor->columns, cursor->column_count, count, columns);
  }
  // A statement without columns answers with its parameter descriptions instead. With neither, the
  // count is 0 and the array null, which still counts as success.
  if (cursor->param_count > 0) {
    return AC_CopyDescriptions(cursor->param_descs, cursor->param_count, count, columns);
  }
  if (columns != nullptr) *columns = nullptr;
  return QOR_OK;
}

errcode_t ORA_DescribeParams(handle_t handle, uns16 *count, Coldesc **params) {
  if (count != nullptr) *count = 0;
  OraCursor *cursor = FindCursor(handle);
  if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  return AC_CopyDescriptions(cursor->param_descs, cursor->param_count, count, params);
}

errcode_t ORA_Bind(handle_t handle, uns16, Bindesc *) {
  // Nothing is bound here: ORA_Execute binds from the dataset given to ORA_Parameters, so this
  // entry only checks the handle.
  return FindCursor(handle) != nullptr ? QOR_OK : QOR_ERR_INVALID_ARGUMENT;
}
errcode_t ORA_ExecuteN(handle_t handle, uns16, uns16, uns16 *) {
  return AC_ExecuteN(FindCursor(handle));
}
errcode_t ORA_MoreResults(handle_t handle) { return AC_MoreResults(FindCursor(handle)); }

errcode_t ORA_NativeSQL(handle_t connection, const char *text, char *buffer, uns16 size,
                        uns16 *length) {
  if (length != nullptr) *length = 0;
  if (HandleValidate(&conHandles, connection) == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  // The translation uses a request of its own, so no cursor is needed or disturbed, and
  // Request_Done releases it whether or not the translation succeeded.
  Request request{};
  int code = ORA_Request(&request, text);
  if (code == 0) {
    sgn16 copied = 0;
    int cut = StrCopyOut(request.translated, buffer, size, &copied);
    if (length != nullptr) *length = static_cast<uns16>(copied);
    code = cut != 0 ? QOR_ERR_TRUNCATED : QOR_OK;
  }
  Request_Done(&request);
  return code;
}

// ---- Parameters ----

errcode_t ORA_Parameters(handle_t handle, Dataset *values) {
  OraCursor *cursor = FindCursor(handle);
  if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  // The cursor takes ownership of values and frees the set at the next call or in ORA_EndCursor,
  // so the caller must not free it, nor pass the set already held. The date buffers go too, being
  // conversions of the old set. Null just drops the parameters.
  ReleaseDataset(&cursor->params);
  FreeDateBuffers(cursor);
  cursor->params = values;
  return QOR_OK;
}

static unsigned char *DateBuffer(OraCursor *cursor, unsigned column, unsigned rows) {
  if (column >= cursor->date_buffer_count) {
    unsigned count = column + 1;
    auto **grown =
        static_cast<unsigned char **>(realloc(cursor->date_buffers, count * sizeof(void *)));
    if (grown == nullptr) return nullptr;
    // New entries are nulled so that the free below is defined for columns never used before.
    // Asking for column 3 first makes four entries, 0 to 3.
    for (unsigned i = cursor->date_buffer_count; i < count; i++) grown[i] = nullptr;
    cursor->date_buffers = grown;
    cursor->date_buffer_count = static_cast<uns16>(count);
  }
  // The column's previous buffer dies here, so an address obtained for an earlier execution must
  // not be used any more.
  free(cursor->date_buffers[column]);
  // Seven bytes for each row, the size of an Oracle date. Zero rows still get one, so a null
  // result can only mean lack of memory.
  cursor->date_buffers[column] = static_cast<unsigned char *>(calloc(rows ? rows : 1, 7));
  return cursor->date_buffers[column];
}

static const char *SkipBlanks(const char *p, const char *end) {
  while (p < end && isspace(static_cast<unsigned char>(*p))) p++;
  return p;
}

// The escape keyword at the start of a cell (after "{"): 1 d, 2 t, 3 ts, 0 none.
static int EscapeKeyword(const char *p, const char *end, const char **after) {
  // The keyword has to be followed by a blank: "{d '2024-01-31'}" gives 1 with after on the quote,
  // while "{fn now()}" gives 0 and leaves after untouched.
  p = SkipBlanks(p, end);
  if (p >= end || *p != '{') return 0;
  p = SkipBlanks(p + 1, end);
  if (end - p >= 3 && p[0] == 't' && p[1] == 's' && p[2] == ' ') {
    *after = p + 3;
    return 3;
  }
  if (end - p >= 2 && (p[0] == 'd' || p[0] == 't') && p[1] == ' ') {
    *after = p + 2;
    return p[0] == 'd' ? 1 : 2;
  }
  return 0;
}

static bool DigitsAt(const std::string &s, size_t at, size_t n) {
  // Tested first, so the loop cannot read past the end of a short string.
  if (at + n > s.size()) return false;
  for (size_t i = 0; i < n; i++) {
    if (!isdigit(static_cast<unsigned char>(s[at + i]))) return false;
  }
  return true;
}

int OraEscapeToDate(const char *cell, uns32 length, unsigned char out[7]) {
  const char *end = cell + length;
  // A cell may be wider than its text; the value ends at the first null byte, or at the full
  // length if there is none.
  const char *nul = static_cast<const char *>(memchr(cell, 0, length));
  if (nul != nullptr) end = nul;
  const char *body = nullptr;
  int keyword = EscapeKeyword(cell, end, &body);
  if (keyword == 0) return 0;
  const char *close = static_cast<const char *>(memchr(body, '}', static_cast<size_t>(end - body)));
  if (close == nullptr) return 0;
  // Only blanks may follow the brace, so "{d '2024-01-31'} x" is not taken for a date.
  if (SkipBlanks(close + 1, end) != end) return 0;
  std::string literal(body, close);
  while (!literal.empty() && literal.back() == ' ') literal.pop_back();
  size_t start = literal.find_first_not_of(' ');
  if (start == std::string::npos) return 0;
  literal = literal.substr(start);
  // Both quotes are required, and the size test keeps a single quote character from passing as the
  // opening and the closing one.
  if (literal.size() < 2 || literal.front() != '\'' || literal.back() != '\'') return 0;
  std::string inner = literal.substr(1, literal.size() - 2);
  if (keyword == 1) {
    // The shape is checked before the conversion: '2024-1-31' has 9 characters and fails at once.
    // The converter still receives the literal with its quotes.
    if (inner.size() != 10 || !DigitsAt(inner, 0, 4) || inner[4] != '-' || !DigitsAt(inner, 5, 2) ||
        inner[7] != '-' || !DigitsAt(inner, 8, 2)) {
      return 0;
    }
    OraCDate date{};
    CharToCDate(&date, literal.c_str());
    // Each field is held to its own range, without regard to the length of the month.
    if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31) return 0;
    CDateToOradate(out, &date);
  } else if (keyword == 2) {
    if (inner.size() != 8 || !DigitsAt(inner, 0, 2) || inner[2] != ':' || !DigitsAt(inner, 3, 2) ||
        inner[5] != ':' || !DigitsAt(inner, 6, 2)) {
      return 0;
    }
    OraCTime time{};
    CharToCTime(&time, literal.c_str());
    // The hour runs from 0 to 23 and the other two from 0 to 59; the fields are unsigned in use
    // here, so only the upper bounds are tested.
    if (time.hour > 23 || time.minute > 59 || time.second > 59) return 0;
    CTimeToOradate(out, &time);
  } else {
    // '2024-01-31 10:20:30' has exactly 19 characters. Longer text is let through, and what
    // follows the seconds is not checked here.
    if (inner.size() < 19 || !DigitsAt(inner, 0, 4) || inner[4] != '-' || !DigitsAt(inner, 5, 2) ||
        inner[7] != '-' || !DigitsAt(inner, 8, 2) || inner[10] != ' ' || !DigitsAt(inner, 11, 2) ||
        inner[13] != ':' || !DigitsAt(inner, 14, 2) || inner[16] != ':' ||
        !DigitsAt(inner, 17, 2)) {
      return 0;
    }
    OraCTimestamp stamp{};
    CharToCTimestamp(&stamp, literal.c_str());
    if (stamp.month < 1 || stamp.month > 12 || stamp.day < 1 || stamp.day > 31 ||
        stamp.hour > 23 || stamp.minute > 59 || stamp.second > 59) {
      return 0;
    }
    CTimestampToOradate(out, &stamp);
  }
  return 1;
}

// Supplies address, element length and Oracle type for binding one column. The address leads into
// the cursor's dataset or its date buffer, so both must stay untouched until the statement has
// run. The result is 0 or an error code.
int ParamDetail(OraCursor *cursor, unsigned column, void **value, sgn32 *length, sgn16 *type) {
  Dataset *set = cursor->params;
  if (set == nullptr || column >= set->columns_in_use) {
    logit(LEVEL_WARNING, LOG_HERE, "Parameters not set");
    return 48;
  }
  Coldata *data = &set->columns[column];
  unsigned rows = set->rows_in_use;
  *type = CtypeToDbType(data->ctype, 0, cursor->connection->param_arrays);
  if (data->ctype == QOR_C_TIMESTAMP || data->ctype == QOR_C_DATE || data->ctype == QOR_C_TIME) {
    // Converted into the cursor's own buffer: the client's cells stay as they are, so a second
    // execution of the same set reads them as such. Dates and times go as Oracle dates too (a
    // time on the day the escapes use): Oracle has no external type for either on its own.
    unsigned char *dates = DateBuffer(cursor, column, rows);
    if (dates == nullptr) return QOR_ERR_NO_MEMORY;
    for (unsigned r = 0; r < rows; r++) {
      if (data->ctype == QOR_C_DATE) {
        DateCell cell;
        // Cells are plain bytes in the dataset, so they are copied into a proper structure rather
        // than read through a cast, which might be misaligned.
        memcpy(&cell, Dataset_Cell(data, r), sizeof cell);
        OraCDate date = {static_cast<uns16>(cell.year), cell.month, cell.day};
        // The dates lie packed without gaps: row 2 starts at byte 14.
        CDateToOradate(dates + 7 * r, &date);
      } else if (data->ctype == QOR_C_TIME) {
        TimeCell cell;
        memcpy(&cell, Dataset_Cell(data, r), sizeof cell);
        OraCTime time = {cell.hour, cell.minute, cell.second};
        CTimeToOradate(dates + 7 * r, &time);
      } else {
        TimestampCell cell;
        memcpy(&cell, Dataset_Cell(data, r), sizeof cell);
        OraCTimestamp stamp = {static_cast<uns16>(cell.year), cell.month, cell.day,
                               cell.hour, cell.minute, cell.second, cell.fraction};
        CTimestampToOradate(dates + 7 * r, &stamp);
      }
    }
    *value = dates;
    *length = 7;
    *type = 12;
    return QOR_OK;
  }
  if (data->ctype == QOR_C_LONGCHAR || data->ctype == QOR_C_LONGBIN) {
    // The cell of a long column holds a length and a pointer, not the data, so the address to bind
    // is taken out of it. Only the first row is read.
    LongValue long_value;
    memcpy(&long_value, Dataset_Cell(data, 0), sizeof long_value);
    *value = long_value.data;
    *length = static_cast<sgn32>(long_value.length);
    *type = data->ctype == QOR_C_LONGCHAR ? 96 : 24;
    return QOR_OK;
  }
  if (data->ctype == QOR_C_CHAR && !cursor->noscan && rows > 0) {
    // The first non-null row decides for the column. With the rows null, "{d '2024-01-31'}" and
    // "abc", row 0 is passed over, row 1 makes it a date column, and row 2 then fails with 60. On
    // a noscan cursor such text is bound as it stands.
    unsigned first = 0;
    while (first < rows && data->indicators[first] == -1) first++;
    const char *after = nullptr;
    const char *cell0 = first < rows ? reinterpret_cast<const char *>(Dataset_Cell(data, first))
                                     : nullptr;
    if (cell0 != nullptr && EscapeKeyword(cell0, cell0 + data->element_length, &after) != 0) {
      unsigned char *dates = DateBuffer(cursor, column, rows);
      if (dates == nullptr) return QOR_ERR_NO_MEMORY;
      for (unsigned r = 0; r < rows; r++) {
        // A null row keeps the zero bytes from calloc; its indicator of -1 makes Oracle ignore
        // them.
        if (data->indicators[r] == -1) continue;
        if (!OraEscapeToDate(reinterpret_cast<const char *>(Dataset_Cell(data, r)),
                             data->element_length, dates + 7 * r)) {
          return 60;
        }
      }
      *value = dates;
      *length = 7;
      *type = 12;
      return QOR_OK;
    }
  }
  *value = data->data;
  *length = static_cast<sgn32>(data->element_length);
  return QOR_OK;
}

// ---- Execute ----

errcode_t ORA_Execute(handle_t handle) {
  OraCursor *cursor = FindCursor(handle);
  if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  if ((cursor->head.state & ORA_PREPARED) == 0) {
    logit(LEVEL_WARNING, LOG_HERE, "execute without prior prepare");
    return QOR_ERR_SEQUENCE;
  }
  Request *request = &cursor->head.request;
  // For anything but a select, ORA_NO_ROWS is set up front, so that a later ORA_Fetch answers with
  // an empty dataset instead of asking Oracle.
  if (request->statement_kind == 1) {
    cursor->head.state = static_cast<uns16>(cursor->head.state & ~ORA_NO_ROWS);
  } else {
    cursor->head.state |= ORA_NO_ROWS;
  }
  cursor->rows_fetched = 0;
  // Leaves before the binding loop, which therefore deals with ordinary statements only.
  if ((cursor->head.state & ORA_PROCCALL) != 0) return ExecuteProcCall(cursor);
  OraConnection *connection = cursor->connection;
  unsigned rows = 1;
  if ((request->flags & ORA_STMT_PARAMS) != 0) {
    if (cursor->params == nullptr) {
      logit(LEVEL_WARNING, LOG_HERE, "execute without prior parameters set");
      return 48;
    }
    rows = cursor->params->rows_in_use;
    for (unsigned c = 0; c < cursor->params->columns_in_use; c++) {
      void *value = nullptr;
      sgn32 length = 0;
      sgn16 type = 0;
      int code = ParamDetail(cursor, c, &value, &length, &type);
      if (code != 0) return code;
      // Oracle counts bind positions from 1. The call records addresses and not values, so binding
      // is repeated on each execution, where ParamDetail may have replaced the date buffers.
      if (obndrn(&cursor->cda, static_cast<int>(c + 1), value, length, type, 0,
                 cursor->params->columns[c].indicators, nullptr, 0, 0) != 0) {
        long rc = OraAreaError(&cursor->cda);
        SetErrorMsg(&cursor->head.errors, &connection->lda, rc);
        return MapErr(rc, 68);
      }
    }
  }
  // From two rows on, the array call runs the statement for all of them in one request.
  int rc = (request->flags & ORA_STMT_PARAMS) != 0 && rows >= 2
               ? oexn(&cursor->cda, static_cast<int>(rows), 0)
               : oexec(&cursor->cda);
  // Stored before the error test, so that an array execution that fails part of the way still
  // leaves the count Oracle reported.
  cursor->rows_processed = cursor->cda.rows;
  if (rc != 0) {
    long code = OraAreaError(&cursor->cda);
    SetErrorMsg(&cursor->head.errors, &connection->lda, code);
    return MapErr(code, 68);
  }
  cursor->head.state |= ORA_EXECUTED;
  // The cursor is already marked as executed, so a result that comes with this warning can be
  // fetched as usual.
  return (cursor->cda.warning & 0x20) != 0 ? QOR_ERR_WARNING : QOR_OK;
}

// ---- Fetch ----

int GetLongData(OraCursor *cursor, Dataset *set, unsigned column, sgn16 type) {
  Coldata *data = &set->columns[column];
  LongValue value;
  memcpy(&value, Dataset_Cell(data, 0), sizeof value);
  unsigned char *buffer = value.data;
  std::string pieces;
  uint32_t offset = 0;
  int code = 0;
  bool is_null = false;
  // Each call may bring 16388 bytes, of which the first 4 are skipped, leaving 16384 of data. A
  // value of 40000 bytes arrives as 16384, 16384 and 7232, and the short piece ends the loop. A
  // value of exactly 16384 leads to one more call.
  for (;;) {
    uint32_t returned = 0;
    if (oflng(&cursor->cda, static_cast<int>(column + 1), buffer, 16388, type, &returned,
              static_cast<int32_t>(offset)) != 0) {
      code = static_cast<int>(OraAreaError(&cursor->cda));
      if (code == 0) code = QOR_ERR_GENERAL;
      break;
    }
    if (data->indicators[0] == -1) {
      is_null = true;
      break;
    }
    offset += returned;
    if (returned > 0) pieces.append(reinterpret_cast<char *>(buffer) + 4, returned);
    if (returned != 16384) break;
  }
  // The piece buffer came from ORA_Fetch through the cell and ends its life here. The cell is
  // overwritten below on every path, so FreeLongBuffers cannot free it a second time.
  free(buffer);
  LongValue result = {0, nullptr};
  if (code == 0 && !is_null && !pieces.empty()) {
    // The extra byte holds a final null that length does not count. Null and empty values both
    // leave the pointer null; the indicator tells them apart.
    result.data = static_cast<unsigned char *>(malloc(pieces.size() + 1));
    if (result.data == nullptr) {
      code = QOR_ERR_NO_MEMORY;
    } else {
      memcpy(result.data, pieces.data(), pieces.size());
      result.data[pieces.size()] = 0;
      result.length = static_cast<uns32>(pieces.size());
    }
  }
  memcpy(Dataset_Cell(data, 0), &result, sizeof result);
  return code;
}

// Zero on either side means no limit there: 100 and 0 give 100, 100 and 20 give 20, and two zeros
// leave the fetch unlimited.
static uns32 RowLimit(const OraCursor *cursor) {
  uns32 agent = f_maxrows > 0 ? static_cast<uns32>(f_maxrows) : 0;
  uns32 own = cursor->max_rows;
  if (agent == 0) return own;
  if (own == 0) return agent;
  return agent < own ? agent : own;
}

static void FreeLongBuffers(Dataset *set, unsigned upto) {
  // Column upto itself is left out, which lets ORA_Fetch stop in the middle of its set-up and
  // release just the columns before the failing one.
  for (unsigned c = 0; c < upto && c < set->columns_in_use; c++) {
    Coldata *data = &set->columns[c];
    if (!CType_IsLong(data->ctype) || set->rows_allocated == 0) continue;
    LongValue value;
    memcpy(&value, Dataset_Cell(data, 0), sizeof value);
    free(value.data);
    // The emptied value goes back into the cell, so a second pass over the same dataset finds
    // nothing to free.
    value = {0, nullptr};
    memcpy(Dataset_Cell(data, 0), &value, sizeof value);
  }
}

errcode_t ORA_Fetch(handle_t handle, uns16 rows, Dataset *out) {
  OraCursor *cursor = FindCursor(handle);
  if (cursor == nullptr || out == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  cursor->rows_processed = 0;
  // Answered before the test for an executed statement, so type information does not depend on
  // ORA_EXECUTED.
  if (cursor->result_kind == ORA_RESULT_TYPEINFO) return OraTypeInfoFetch(cursor, rows, out);
  if ((cursor->head.state & ORA_EXECUTED) == 0) return QOR_ERR_SEQUENCE;
  // A request for zero rows collects the pending output. The record is copied to the caller, who
  // now owns its contents, so the shell is freed without Dataset_Done.
  if (rows == 0 && cursor->pending_output != nullptr) {
    *out = *cursor->pending_output;
    free(cursor->pending_output);
    cursor->pending_output = nullptr;
    return QOR_OK;
  }
  uns32 wanted = rows;
  uns32 limit = RowLimit(cursor);
  if (limit != 0) {
    // A limit already reached gives no rows, never a wrapped count.
    if (cursor->rows_fetched >= limit) {
      wanted = 0;
    } else if (cursor->rows_fetched + wanted >= limit) {
      // With a limit of 100 and 90 rows already fetched, a request for 20 is cut to 10.
      wanted = limit - cursor->rows_fetched;
    }
  }
  bool has_long = false;
  for (unsigned c = 0; c < cursor->column_count; c++) {
    if (cursor->columns[c].dbtype == 8 || cursor->columns[c].dbtype == 24) has_long = true;
  }
  // LONG columns come one row at a time; a zero-row request stays zero.
  if (has_long && wanted > 1) wanted = 1;
  // The end of the data is no error: the caller gets an empty dataset and recognises the end by
  // its zero rows.
  if (wanted == 0 || (cursor->head.state & ORA_NO_ROWS) != 0) return Dataset_Init(out, 0);

  int code = AllocDataset(cursor->columns, cursor->column_count, wanted, out);
  if (code != 0) return code;
  unsigned columns = cursor->column_count;
  // The three arrays are laid out column by column: with 10 rows wanted, column 2, row 3 is
  // element 23. Oracle writes to them during the fetch, and as they are local, the columns are
  // defined anew on each call.
  std::vector<int16_t> indicators(static_cast<size_t>(wanted) * columns);
  std::vector<uint16_t> lengths(static_cast<size_t>(wanted) * columns);
  std::vector<uint16_t> codes(static_cast<size_t>(wanted) * columns);
  long failure = 0;
  for (unsigned c = 0; c < columns && failure == 0; c++) {
    Coldata *data = &out->columns[c];
    sgn16 type = CtypeToDbType(data->ctype, 1, cursor->connection->param_arrays);
    int16_t *ind = &indicators[static_cast<size_t>(c) * wanted];
    uint16_t *len = &lengths[static_cast<size_t>(c) * wanted];
    uint16_t *cod = &codes[static_cast<size_t>(c) * wanted];
    int rc;
    if (CType_IsLong(data->ctype)) {
      auto *buffer = static_cast<unsigned char *>(malloc(16388));
      if (buffer == nullptr) {
        FreeLongBuffers(out, c);
        return QOR_ERR_NO_MEMORY;
      }
      // The cell owns the piece buffer from here until GetLongData replaces it or FreeLongBuffers
      // releases it, so each later exit has to pass through one of them.
      LongValue value = {16388, buffer};
      memcpy(Dataset_Cell(data, 0), &value, sizeof value);
      rc = odefin(&cursor->cda, static_cast<int>(c + 1), buffer, 16388, type, 0, ind, nullptr, 0,
                  0, len, cod);
    } else {
      rc = odefin(&cursor->cda, static_cast<int>(c + 1), data->data,
                  static_cast<int>(data->element_length), type, 0, ind, nullptr, 0, 0, len, cod);
    }
    if (rc != 0) failure = OraAreaError(&cursor->cda);
  }
  bool end = false;
  uns32 delivered = 0;
  if (failure == 0) {
    // Oracle's count runs on over all fetches of the execution, so this call's share is the
    // difference: 30 before and 37 after means 7 rows.
    uint32_t before = cursor->cda.rows;
    int rc = ofen(&cursor->cda, static_cast<int>(wanted));
    if (rc == OCI_END_OF_FETCH) {
      end = true;
      // The end can be reported together with a last, partly filled batch. Its rows are still
      // counted below, and the next fetch returns an empty dataset.
      cursor->head.state |= ORA_NO_ROWS;
    } else if (rc != 0) {
      failure = OraAreaError(&cursor->cda);
    }
    if (failure == 0) {
      delivered = cursor->cda.rows - before;
      if (delivered > wanted) delivered = wanted;
      out->rows_in_use = static_cast<uns16>(delivered);
      cursor->rows_processed = delivered;
      cursor->rows_fetched += delivered;
    }
  }
  if (failure == 0 && !end && delivered > 0) {
    for (unsigned c = 0; c < columns; c++) {
      Coldata *data = &out->columns[c];
      if (!CType_IsLong(data->ctype)) continue;
      // Copied before the call, because GetLongData reads this indicator to tell a null value from
      // one with pieces.
      data->indicators[0] = indicators[static_cast<size_t>(c) * wanted];
      int rc = GetLongData(cursor, out, c, CtypeToDbType(data->ctype, 1, 0));
      if (rc == OCI_END_OF_FETCH) {
        cursor->head.state |= ORA_NO_ROWS;
      } else if (rc == QOR_ERR_NO_MEMORY) {
        FreeLongBuffers(out, columns);
        return QOR_ERR_NO_MEMORY;
      } else if (rc != 0) {
        failure = rc;
        break;
      }
    }
  }
  if (failure != 0) {
    FreeLongBuffers(out, columns);
    // The dataset stays allocated for the caller, but with no rows, so half-filled cells cannot be
    // taken for data.
    out->rows_in_use = 0;
    SetErrorMsg(&cursor->head.errors, &cursor->connection->lda, failure);
    return MapErr(failure, 68);
  }
  // Oracle leaves a cut value's whole length in its indicator: a shorter value must not pass as
  // the row's own.
  for (unsigned c = 0; c < columns; c++) {
    if (CType_IsLong(out->columns[c].ctype)) continue;
    for (unsigned r = 0; r < delivered; r++) {
      int16_t indicator = indicators[static_cast<size_t>(c) * wanted + r];
      // A positive indicator is the full length of a cut value, for instance 40 for a 10-byte
      // cell, and -2 marks a length too large for the indicator. One such cell refuses the whole
      // batch.
      if (indicator > 0 || indicator == -2) {
        FreeLongBuffers(out, columns);
        out->rows_in_use = 0;
        SetQORErrorMsg(&cursor->head.errors, QOR_ERR_TRUNCATED);
        return QOR_ERR_TRUNCATED;
      }
    }
  }
  // In these cases GetLongData has not run and the cells still hold the raw piece buffers, which
  // must not reach the caller as values.
  if (end || delivered == 0) FreeLongBuffers(out, columns);
  for (unsigned c = 0; c < columns; c++) {
    Coldata *data = &out->columns[c];
    for (unsigned r = 0; r < delivered; r++) {
      // The caller sees just two states, -1 for null and 0 for a value, whatever length Oracle
      // left for a LONG column.
      data->indicators[r] = indicators[static_cast<size_t>(c) * wanted + r] == -1 ? -1 : 0;
      if (data->ctype == QOR_C_TIMESTAMP && data->indicators[r] == 0) {
        unsigned char date[7];
        // The cell holds a 7-byte Oracle date and is to receive the timestamp in the same place,
        // so the date is copied aside before it is overwritten. Null cells are left alone.
        memcpy(date, Dataset_Cell(data, r), 7);
        TimestampCell stamp;
        OradateToTimestamp(&stamp, date);
        memcpy(Dataset_Cell(data, r), &stamp, sizeof stamp);
      }
    }
  }
  // Runs last, so the hook sees final indicators and converted timestamps; it is also called when
  // the batch is empty.
  if (cursor->hook != nullptr) cursor->hook(cursor, out);
  return QOR_OK;
}

}  // extern "C"
