// Test support: a minimal ODBC-backed database driver table for exercising the engine on SQLite.
#include "scrs/odbc_test_driver.h"

#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <set>

#include "scrs/scs.h"
#include "share/dataset.h"
#include "share/handle.h"

extern "C" {
// Maps cursor handles to Cursor objects. CursorSlot registers them, CursOf looks them up,
// EndCursor removes them and OpenCursors counts what is left. Connections live in a table of their
// own, conHandles, so the two kinds of handle are looked up separately.
HandleTable crsHandles = HANDLE_TABLE_INIT(QOR_TAG_CURSORS);

// Frees the messages and leaves the queue empty but usable; its keep setting is not touched. A
// null queue is accepted.
void FlushErrorMsgQ(ErrorMsgQ *queue) {
  if (queue == nullptr) return;
  ErrorMsg *m = queue->first;
  while (m != nullptr) {
    // The link has to be read before the node that holds it is freed.
    ErrorMsg *next = m->next;
    free(m);
    m = next;
  }
  queue->first = nullptr;
}

// Takes ownership of the message and appends it. Its next pointer must be null, which calloc
// provides in both callers.
static void Queue(ErrorMsgQ *queue, ErrorMsg *message) {
  // Without keep, older messages are dropped first, so after three calls just the third message
  // remains.
  if (!queue->keep) FlushErrorMsgQ(queue);
  ErrorMsg **link = &queue->first;
  while (*link != nullptr) link = &(*link)->next;
  *link = message;
}

// Queues the fixed text and SQLSTATE for an engine error code. A null queue, an unknown code or a
// failed allocation leaves the queue as it was.
void SetQORErrorMsg(ErrorMsgQ *queue, int code) {
  if (queue == nullptr) return;
  const ErrMsgRow *row = QOR_ErrorRow(code);
  auto *m = static_cast<ErrorMsg *>(calloc(1, sizeof(ErrorMsg)));
  if (m == nullptr || row == nullptr) {
    free(m);
    return;
  }
  snprintf(m->text, sizeof m->text, "%s", row->text);
  // The state is stored as a pointer into the error table's row, so FlushErrorMsgQ must not free
  // it.
  m->sqlstate = row->sqlstate;
  Queue(queue, m);
}
}

namespace odbctest {
namespace {

HandleTable conHandles = HANDLE_TABLE_INIT(QOR_TAG_CONNECTIONS);
// Created by the first OpenString and shared by the connections opened after it.
SQLHENV g_env = SQL_NULL_HENV;

struct Connection {
  ErrorMsgQ errors;
  SQLHDBC dbc;
};

// The object behind a cursor handle. head must stay the first member: a pointer to the Cursor is
// then also a pointer to its DriverCursorHead, and code that knows just the head can work with
// what crsHandles returns.
struct Cursor {
  DriverCursorHead head;
  SQLHSTMT stmt;
  handle_t connection;
  // Owned by the cursor from the moment Parameters stores it; DropParams releases it.
  Dataset *params;
  // Set after an Execute or catalogue call without error. Fetch asks ODBC for rows only while this
  // is true.
  bool open;
};

// Holds the pending failure code for each slot number. FailNext writes it and Failed consumes it.
// EndCursor, DescribeColumns and CloseSlot do not consult it, so a code set for them stays
// pending.
std::map<int, int> &Failures() {
  static std::map<int, int> f;
  return f;
}

// Returns a lasting copy of a SQLSTATE, since messages keep a bare pointer and Diag's buffer is on
// the stack. Elements of a std::set do not move on later inserts, and the set is never deleted, so
// the pointers hold until the process ends.
const char *InternState(const char *state) {
  static std::set<std::string> *states = new std::set<std::string>;
  return states->insert(state).first->c_str();
}

// An unknown handle comes back as null, which most callers report as 21.
Connection *ConnOf(handle_t h) { return static_cast<Connection *>(HandleValidate(&conHandles, h)); }
Cursor *CursOf(handle_t h) { return static_cast<Cursor *>(HandleValidate(&crsHandles, h)); }

// Takes the failure planned for a slot, or 0 if there is none. It works once: after FailNext(13,
// 15) the next Execute on a valid cursor returns 15 and the one after it runs normally.
int Failed(int slot) {
  auto it = Failures().find(slot);
  if (it == Failures().end()) return 0;
  int code = it->second;
  Failures().erase(it);
  return code;
}

// Appends to the log that tests read through Calls(). Slots that log do so before the check for a
// planned failure, so failed calls appear too. Fetch, CloseSlot and the parameter slots leave no
// entry.
void Record(int slot, handle_t h, const std::string &text) { Calls().push_back({slot, h, text}); }

// The database's messages of a failed call go to the object's queue.
int Diag(SQLSMALLINT type, SQLHANDLE handle, ErrorMsgQ *queue) {
  // A SQLSTATE is five characters, plus the terminator.
  SQLCHAR state[6], text[512];
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  // ODBC numbers diagnostic records from 1; the loop ends once a call returns something other than
  // SQL_SUCCESS.
  for (SQLSMALLINT i = 1; SQLGetDiagRec(type, handle, i, state, &native, text, sizeof text, &length) == SQL_SUCCESS; ++i) {
    auto *m = static_cast<ErrorMsg *>(calloc(1, sizeof(ErrorMsg)));
    if (m == nullptr) break;
    snprintf(m->text, sizeof m->text, "%.255s", reinterpret_cast<char *>(text));
    m->native_error = native;
    m->sqlstate = InternState(reinterpret_cast<char *>(state));
    Queue(queue, m);
  }
  // The result is 15 however many messages were found, even none.
  return 15;
}

// Turns an ODBC result into an engine code. SQL_NO_DATA is no failure: an UPDATE or DELETE that
// matches no row can return it. Real errors move their messages to the cursor's queue.
int Checked(SQLRETURN rc, Cursor *c) {
  if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return 0;
  return Diag(SQL_HANDLE_STMT, c->stmt, &c->head.errors);
}

// Null is logged as "(null)", which keeps it apart from an empty text and avoids building a
// std::string from a null pointer.
std::string Arg(const char *text) { return text == nullptr ? "(null)" : text; }
SQLCHAR *S(char *text) { return reinterpret_cast<SQLCHAR *>(text); }
// SQL_NTS makes ODBC count up to the terminator; a null text goes with length 0 and means the
// argument is not given.
SQLSMALLINT L(const char *text) { return text == nullptr ? 0 : SQL_NTS; }

// Answers the engine's questions about a cursor or a connection. DP_ROW_COUNT expects a cursor
// handle, the other ids a connection handle. An unknown handle gives 21, an id that cannot be
// answered gives 1. Numbers are written as four bytes without looking at size, so the buffer must
// have room for them.
errcode_t GetDrvParameter(handle_t h, DriverParameterId id, void *buffer, uns32 size, uns16 *length) {
  if (int f = Failed(0)) return f;
  if (id == DP_ROW_COUNT) {
    Cursor *c = CursOf(h);
    if (c == nullptr) return 21;
    SQLLEN rows = 0;
    SQLRowCount(c->stmt, &rows);
    // SQLLEN can be eight bytes wide, while the engine is handed four.
    sgn32 v = static_cast<sgn32>(rows);
    if (buffer != nullptr) memcpy(buffer, &v, 4);
    if (length != nullptr) *length = 4;
    return 0;
  }
  Connection *conn = ConnOf(h);
  if (conn == nullptr) return 21;
  sgn32 value = 0;
  if (DP_GROUP(id) == DP_GROUP_CAPABILITY) {
    // These come from the test's options instead of the database, so a test can switch engine
    // paths. A capability not listed here reads as 0 with success.
    value = id == DP_CAP_BIND_DESCRIPTIONS ? Opts().bind_capability
          : id == DP_CAP_LOCK_BY_UPDATE ? Opts().lock_by_update
          : id == DP_CAP_PARAM_ARRAYS ? Opts().param_arrays : 0;
  } else if (DP_GROUP(id) == DP_GROUP_INFO && DP_KIND(id) == DP_KIND_STRING) {
    // The item number is passed on as the SQLGetInfo information type.
    unsigned type = DP_ITEM(id);
    char text[256] = {0};
    SQLSMALLINT n = 0;
    // With an override set, types 29 and 14 are answered from the options without asking the
    // database, so a test can act out other quote and escape strings.
    if (type == 29 && Opts().quote_override) {
      snprintf(text, sizeof text, "%s", Opts().quote.c_str());
    } else if (type == 14 && Opts().escape_override) {
      snprintf(text, sizeof text, "%s", Opts().escape.c_str());
    } else if (!SQL_SUCCEEDED(SQLGetInfo(conn->dbc, static_cast<SQLUSMALLINT>(type), text, sizeof text, &n))) {
      return 1;
    }
    // Just the low 16 bits of size count as buffer length. The length reported below is that of
    // the full text, so it can be greater than what was copied.
    if (buffer != nullptr && size > 0) snprintf(static_cast<char *>(buffer), size & 0xFFFF, "%s", text);
    if (length != nullptr) *length = static_cast<uns16>(strlen(text));
    return 0;
  } else if (DP_GROUP(id) == DP_GROUP_INFO) {
    unsigned type = DP_ITEM(id);
    // ODBC returns these two as 16-bit values, so they are read into a variable of that size and
    // widened.
    if (type == 28 || type == 93) {
      SQLUSMALLINT small = 0;
      if (!SQL_SUCCEEDED(SQLGetInfo(conn->dbc, static_cast<SQLUSMALLINT>(type), &small, 2, nullptr))) return 1;
      value = small;
    } else {
      SQLUINTEGER word = 0;
      if (!SQL_SUCCEEDED(SQLGetInfo(conn->dbc, static_cast<SQLUSMALLINT>(type), &word, 4, nullptr))) return 1;
      value = static_cast<sgn32>(word);
    }
  } else {
    return 1;
  }
  if (buffer != nullptr) memcpy(buffer, &value, 4);
  if (length != nullptr) *length = 4;
  return 0;
}

// Stores cursor options in the engine's own area of the cursor head; nothing is passed to ODBC.
// The value is read as four bytes. An unknown cursor, another parameter group, a null value or an
// unknown item gives 1.
errcode_t SetDrvParameter(handle_t h, DriverParameterId id, void *value) {
  Cursor *c = CursOf(h);
  if (c == nullptr || DP_GROUP(id) != DP_GROUP_OPTION || value == nullptr) return 1;
  auto *state = reinterpret_cast<ScsCursorState *>(c->head.engine_area.bytes);
  sgn32 v = *static_cast<sgn32 *>(value);
  switch (DP_ITEM(id)) {
    case 6: state->scroll.cursor_type = v; return 0;
    case 7: state->scroll.concurrency = v; return 0;
    case 8: state->scroll.keyset_size = v; return 0;
    case 9:
      // The engine is told of a real change alone, and after the new size is stored, so it finds
      // the new value in place. Setting the same size again just returns 0.
      if (v != state->scroll.rowset_size) {
        state->scroll.rowset_size = v;
        SCs_RowsetSizeChanged(&c->head);
      }
      return 0;
    case 11: state->scroll.retrieve_data = v; return 0;
    default: return 1;
  }
}

// Creates a cursor on a connection and hands out its handle. The planned failure is checked before
// anything is allocated, so that exit has nothing to undo; later exits release what was acquired
// up to then.
errcode_t CursorSlot(handle_t connection, handle_t *out) {
  Record(7, connection, "");
  if (int f = Failed(7)) return f;
  Connection *conn = ConnOf(connection);
  if (conn == nullptr) return 21;
  // Zeroed memory is a valid start: no messages, no statement text, no parameters and not open.
  auto *c = static_cast<Cursor *>(calloc(1, sizeof(Cursor)));
  if (c == nullptr) return 16;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, conn->dbc, &c->stmt))) {
    free(c);
    return 15;
  }
  c->connection = connection;
  if (HandleRegister(&crsHandles, out, c) != 0) {
    SQLFreeHandle(SQL_HANDLE_STMT, c->stmt);
    free(c);
    return 16;
  }
  return 0;
}

// Clearing the pointer makes a second call harmless, so Parameters and EndCursor can call this
// without knowing whether a set is held.
void DropParams(Cursor *c) {
  if (c->params != nullptr) {
    Dataset_Done(c->params);
    free(c->params);
    c->params = nullptr;
  }
}

errcode_t EndCursor(handle_t h) {
  Record(8, h, "");
  Cursor *c = CursOf(h);
  if (c == nullptr) return 21;
  // The handle goes first, so that it no longer leads to the object being taken apart. The
  // statement is freed before the parameters because it may still hold the addresses of their
  // cells.
  HandleUnregister(&crsHandles, h);
  SQLFreeHandle(SQL_HANDLE_STMT, c->stmt);
  DropParams(c);
  FlushErrorMsgQ(&c->head.errors);
  free(c->head.request.text);
  free(c);
  return 0;
}

// Replaces the cursor's statement and records how many parameter markers it has. A planned failure
// returns before anything changes, so the former statement and its flag remain.
errcode_t Prepare(handle_t h, const char *text) {
  Record(11, h, Arg(text));
  Cursor *c = CursOf(h);
  if (c == nullptr) return 21;
  if (int f = Failed(11)) return f;
  // ODBC refuses to prepare on a statement whose result is still open.
  SQLFreeStmt(c->stmt, SQL_CLOSE);
  c->open = false;
  free(c->head.request.text);
  c->head.request.text = strdup(text != nullptr ? text : "");
  // Cleared ahead of SQLPrepare, so a statement that fails to prepare is not left marked as
  // prepared.
  c->head.state &= static_cast<uns16>(~DCH_PREPARED);
  int rc = Checked(SQLPrepare(c->stmt, S(c->head.request.text), SQL_NTS), c);
  if (rc != 0) return rc;
  c->head.state |= DCH_PREPARED;
  SQLSMALLINT markers = 0;
  // The count sets both the number and the flag: "a = ? AND b = ?" gives 2 and REQUEST_HAS_PARAMS,
  // a statement without markers gives 0 and clears the flag.
  SQLNumParams(c->stmt, &markers);
  c->head.request.param_markers = static_cast<uns16>(markers);
  if (markers > 0) c->head.request.flags |= REQUEST_HAS_PARAMS;
  else c->head.request.flags &= static_cast<uns16>(~REQUEST_HAS_PARAMS);
  return 0;
}

// Takes ownership of the set whatever it returns, so the caller must not free it even after an
// error. A null set just removes the present one. Do not pass the set the cursor already holds,
// since the old one is freed first.
errcode_t Parameters(handle_t h, Dataset *set) {
  Cursor *c = CursOf(h);
  Record(12, h, set == nullptr ? "none" : "columns=" + std::to_string(set->columns_in_use));
  if (c == nullptr) {
    // There is no cursor to own the set, so it is released here.
    if (set != nullptr) {
      Dataset_Done(set);
      free(set);
    }
    return 21;
  }
  DropParams(c);
  c->params = set;
  // Checked after the set is stored, so that a planned failure follows the same ownership rule.
  if (int f = Failed(12)) return f;
  return 0;
}

// Binds the first row of the stored parameter set, one column per marker, and runs the prepared
// statement. Binding happens anew on each run because Parameters may have replaced the set and its
// buffers.
errcode_t Execute(handle_t h) {
  Record(13, h, "");
  Cursor *c = CursOf(h);
  if (c == nullptr) return 21;
  if (int f = Failed(13)) return f;
  SQLFreeStmt(c->stmt, SQL_CLOSE);
  // Drops earlier bindings, which could point into a parameter set that has since been freed.
  SQLFreeStmt(c->stmt, SQL_RESET_PARAMS);
  static thread_local std::vector<SQLLEN> indicators;
  Dataset *p = c->params;
  unsigned n = p != nullptr ? p->columns_in_use : 0;
  // Sized once before the loop: SQLBindParameter keeps the address of each element until
  // SQLExecute reads it, so the vector must not grow in between.
  indicators.assign(n + 1, 0);
  for (unsigned i = 0; i < n; ++i) {
    Coldata &col = p->columns[i];
    void *cell = Dataset_Cell(&col, 0);
    // Types without a case of their own are sent as terminated text.
    SQLSMALLINT ctype = SQL_C_CHAR, sqltype = SQL_VARCHAR;
    SQLLEN buffer_length = col.element_length;
    indicators[i] = SQL_NTS;
    switch (col.ctype) {
      case QOR_C_SLONG: ctype = SQL_C_SLONG; sqltype = SQL_INTEGER; indicators[i] = 0; break;
      case QOR_C_SSHORT: ctype = SQL_C_SSHORT; sqltype = SQL_SMALLINT; indicators[i] = 0; break;
      case QOR_C_DOUBLE: ctype = SQL_C_DOUBLE; sqltype = SQL_DOUBLE; indicators[i] = 0; break;
      // A fixed character field may fill its cell without a terminator, so the length is counted
      // within the cell: "ab" in four bytes gives 2, "abcd" gives 4.
      case QOR_C_CHAR: indicators[i] = static_cast<SQLLEN>(strnlen(static_cast<char *>(cell), col.element_length)); break;
      default: break;
    }
    // Comes after the switch so that NULL overrides the length chosen there.
    if (col.indicators[0] != 0) indicators[i] = SQL_NULL_DATA;
    SQLBindParameter(c->stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, ctype, sqltype,
                     255, 0, cell, buffer_length, &indicators[i]);
  }
  SQLRETURN r = SQLExecute(c->stmt);
  int rc = Checked(r, c);
  // Also true for statements without a result set; Fetch then finds no columns and reads nothing.
  c->open = rc == 0;
  return rc;
}

struct Shape {
  std::vector<Coldesc> columns;
};

// Describes the current result in engine terms. DescribeColumns and Fetch both use it, so the
// types announced match the types delivered. The count starts at 0, so a statement without result
// columns gives an empty shape.
Shape Describe(Cursor *c) {
  Shape shape;
  SQLSMALLINT count = 0;
  SQLNumResultCols(c->stmt, &count);
  for (SQLSMALLINT i = 1; i <= count; ++i) {
    Coldesc d;
    memset(&d, 0, sizeof d);
    SQLCHAR name[256];
    SQLSMALLINT name_length = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN column_size = 0;
    SQLDescribeCol(c->stmt, static_cast<SQLUSMALLINT>(i), name, sizeof name, &name_length, &type,
                   &column_size, &digits, &nullable);
    snprintf(d.name, sizeof d.name, "%.43s", reinterpret_cast<char *>(name));
    d.sqltype = type;
    d.precision = static_cast<precision_t>(column_size);
    d.scale = static_cast<scale_t>(digits);
    d.nullable = nullable;
    // These integer and bit types share the four-byte integer. Types in neither list, such as
    // decimals and dates, are fetched as text.
    if (type == SQL_INTEGER || type == SQL_SMALLINT || type == SQL_TINYINT || type == SQL_BIT) {
      d.ctype = QOR_C_SLONG;
    } else if (type == SQL_DOUBLE || type == SQL_FLOAT || type == SQL_REAL) {
      d.ctype = QOR_C_DOUBLE;
    } else {
      d.ctype = QOR_C_STRING;
      // Sizes from 1 to 254 are kept; an unknown size of 0 or anything larger becomes 255. A
      // 20-character column gets 20, a 1000-character one 255.
      d.transfer_length = column_size > 0 && column_size < 255 ? static_cast<uns32>(column_size) : 255;
    }
    shape.columns.push_back(d);
  }
  return shape;
}

// Hands the caller a newly allocated array of column descriptions; count is written just when that
// succeeds.
errcode_t DescribeColumns(handle_t h, uns16 *count, Coldesc **out) {
  Record(15, h, "");
  Cursor *c = CursOf(h);
  if (c == nullptr) return 21;
  Shape shape = Describe(c);
  *out = AllocColdesc(static_cast<int>(shape.columns.size()));
  if (*out == nullptr) return 16;
  for (size_t i = 0; i < shape.columns.size(); ++i) (*out)[i] = shape.columns[i];
  *count = static_cast<uns16>(shape.columns.size());
  return 0;
}

// Logs the request and checks the handle, nothing more. Fetch delivers the types chosen by
// Describe, not those asked for here. The log shows the count and, if there is one, the first
// binding as sqltype/ctype.
errcode_t Bind(handle_t h, uns16 count, Bindesc *binds) {
  Record(18, h, "count=" + std::to_string(count) +
                    (count > 0 && binds != nullptr ? " first=" + std::to_string(binds[0].sqltype) + "/" +
                                                         std::to_string(binds[0].ctype)
                                                   : std::string()));
  if (int f = Failed(18)) return f;
  return CursOf(h) == nullptr ? 21 : 0;
}

// Initialises the caller's data set and reads up to rows rows into it. The end of the data is no
// error: the result is 0 with rows_in_use at 0. A cursor that is not open gives the same, with the
// columns still set up.
errcode_t Fetch(handle_t h, uns16 rows, Dataset *set) {
  Cursor *c = CursOf(h);
  if (c == nullptr) return 21;
  if (int f = Failed(19)) return f;
  Shape shape = Describe(c);
  unsigned ncols = static_cast<unsigned>(shape.columns.size());
  // At least one column and one row are allocated even if none is needed; columns_in_use and
  // rows_in_use carry the real counts.
  if (Dataset_Init(set, ncols > 0 ? ncols : 1) != 0) return 16;
  set->columns_in_use = static_cast<uns16>(ncols);
  for (unsigned i = 0; i < ncols; ++i) {
    set->columns[i].ctype = shape.columns[i].ctype;
    set->columns[i].element_length = CType_ElementLength(shape.columns[i].ctype, shape.columns[i].transfer_length);
    if (Coldata_Init(&set->columns[i], rows > 0 ? rows : 1) != 0) return 16;
  }
  set->rows_allocated = rows > 0 ? rows : 1;
  unsigned got = 0;
  if (c->open && rows > 0 && ncols > 0) {
    // One block fetch straight into the data set's column buffers.
    SQLULEN fetched = 0;
    // ODBC writes lengths as SQLLEN, so they are collected here and turned into the data set's own
    // indicators after the fetch.
    std::vector<std::vector<SQLLEN>> indicators(ncols, std::vector<SQLLEN>(rows, 0));
    SQLSetStmtAttr(c->stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0);
    SQLSetStmtAttr(c->stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(rows)), 0);
    SQLSetStmtAttr(c->stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    for (unsigned i = 0; i < ncols; ++i) {
      Coldata &col = set->columns[i];
      SQLSMALLINT ctype = col.ctype == QOR_C_SLONG ? SQL_C_SLONG : col.ctype == QOR_C_DOUBLE ? SQL_C_DOUBLE : SQL_C_CHAR;
      // Each column's cells must lie one after another: ODBC steps from row to row by the buffer
      // length for text and by the size of the C type for numbers.
      SQLBindCol(c->stmt, static_cast<SQLUSMALLINT>(i + 1), ctype, Dataset_Cell(&col, 0),
                 static_cast<SQLLEN>(col.element_length), indicators[i].data());
    }
    SQLRETURN r = SQLFetch(c->stmt);
    // Undone before the result is examined, so the error exit is covered too. fetched and
    // indicators are locals, and the statement must not keep their addresses after the return.
    SQLFreeStmt(c->stmt, SQL_UNBIND);
    SQLSetStmtAttr(c->stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLSetStmtAttr(c->stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    if (r != SQL_NO_DATA && !SQL_SUCCEEDED(r)) return Checked(r, c);
    // The last block may be short: asking for 10 rows with 3 left gives 3.
    if (r != SQL_NO_DATA) got = static_cast<unsigned>(fetched);
    for (unsigned i = 0; i < ncols; ++i)
      for (unsigned k = 0; k < got; ++k) set->columns[i].indicators[k] = indicators[i][k] == SQL_NULL_DATA ? -1 : 0;
  }
  set->rows_in_use = static_cast<uns16>(got);
  return 0;
}

// Closes the result but keeps the prepared statement and the parameters, so Execute can run again.
errcode_t CloseSlot(handle_t h) {
  Cursor *c = CursOf(h);
  if (c == nullptr) return 21;
  SQLFreeStmt(c->stmt, SQL_CLOSE);
  c->open = false;
  return 0;
}

// The driver owns the argument texts as the dispatcher decodes them: an empty one is freed and
// cleared here, as a real driver does, so a caller passing texts it may not free is caught.
void NoneIfEmpty(char **text) {
  if (*text != nullptr && (*text)[0] == '\0') {
    free(*text);
    *text = nullptr;
  }
}

// Shared path of the catalogue slots: log, check the handle, take a planned failure, close the old
// result, then make the ODBC call. Its rows are read through Fetch like those of a query. call is
// a plain function pointer, so the lambdas passed in cannot capture and get their arguments
// through a.
errcode_t Catalogue(handle_t h, int slot, const std::string &args, SQLRETURN (*call)(Cursor *, void *), void *a) {
  Record(slot, h, args);
  Cursor *c = CursOf(h);
  if (c == nullptr) return 21;
  if (int f = Failed(slot)) return f;
  SQLFreeStmt(c->stmt, SQL_CLOSE);
  int rc = Checked(call(c, a), c);
  c->open = rc == 0;
  return rc;
}

// Empty texts are cleared before the log text is built, so a search by table name alone is logged
// as "(null)|(null)|t|(null)".
errcode_t DDColumns(handle_t h, struct DDColumns *a) {
  NoneIfEmpty(&a->qualifier);
  NoneIfEmpty(&a->owner);
  NoneIfEmpty(&a->column);
  return Catalogue(h, 26, Arg(a->qualifier) + "|" + Arg(a->owner) + "|" + Arg(a->table) + "|" + Arg(a->column),
                   [](Cursor *c, void *p) {
                     auto *a = static_cast<struct DDColumns *>(p);
                     return SQLColumns(c->stmt, S(a->qualifier), L(a->qualifier), S(a->owner), L(a->owner),
                                       S(a->table), L(a->table), S(a->column), L(a->column));
                   }, a);
}

errcode_t DDPrimaryKeys(handle_t h, struct DDPrimaryKeys *a) {
  NoneIfEmpty(&a->qualifier);
  NoneIfEmpty(&a->owner);
  return Catalogue(h, 28, Arg(a->qualifier) + "|" + Arg(a->owner) + "|" + Arg(a->table),
                   [](Cursor *c, void *p) {
                     auto *a = static_cast<struct DDPrimaryKeys *>(p);
                     return SQLPrimaryKeys(c->stmt, S(a->qualifier), L(a->qualifier), S(a->owner),
                                           L(a->owner), S(a->table), L(a->table));
                   }, a);
}

errcode_t DDSpecialColumns(handle_t h, struct DDSpecialColumns *a) {
  NoneIfEmpty(&a->qualifier);
  NoneIfEmpty(&a->owner);
  // Acts as a driver without this function: the call is logged with the table name alone and 43
  // returned, before the handle is checked. A failure planned for slot 31 stays pending.
  if (!Opts().special_columns) {
    Record(31, h, Arg(a->table));
    return 43;
  }
  return Catalogue(h, 31, Arg(a->qualifier) + "|" + Arg(a->owner) + "|" + Arg(a->table),
                   [](Cursor *c, void *p) {
                     auto *a = static_cast<struct DDSpecialColumns *>(p);
                     return SQLSpecialColumns(c->stmt, static_cast<SQLUSMALLINT>(a->column_type),
                                              S(a->qualifier), L(a->qualifier), S(a->owner), L(a->owner),
                                              S(a->table), L(a->table), a->scope, a->nullable);
                   }, a);
}

errcode_t DDStatistics(handle_t h, struct DDStatistics *a) {
  NoneIfEmpty(&a->qualifier);
  NoneIfEmpty(&a->owner);
  return Catalogue(h, 32, Arg(a->qualifier) + "|" + Arg(a->owner) + "|" + Arg(a->table),
                   [](Cursor *c, void *p) {
                     auto *a = static_cast<struct DDStatistics *>(p);
                     return SQLStatistics(c->stmt, S(a->qualifier), L(a->qualifier), S(a->owner), L(a->owner),
                                          S(a->table), L(a->table), a->unique, a->accuracy);
                   }, a);
}

// The table types are passed to ODBC but are not part of the log text.
errcode_t DDTables(handle_t h, struct DDTables *a) {
  NoneIfEmpty(&a->qualifier);
  NoneIfEmpty(&a->owner);
  NoneIfEmpty(&a->table_types);
  return Catalogue(h, 34, Arg(a->qualifier) + "|" + Arg(a->owner) + "|" + Arg(a->table),
                   [](Cursor *c, void *p) {
                     auto *a = static_cast<struct DDTables *>(p);
                     return SQLTables(c->stmt, S(a->qualifier), L(a->qualifier), S(a->owner), L(a->owner),
                                      S(a->table), L(a->table), S(a->table_types), L(a->table_types));
                   }, a);
}

// Install stores the address of this table in the DBI, so it must outlive the call; each installed
// DBI shares it.
DriverOps g_ops;

}  // namespace

// One set of options for the process. A changed value stays until it is changed back, so it
// carries over from one test to the next.
Options &Opts() {
  static Options options;
  return options;
}

// The log grows until a test clears it through this reference.
std::vector<Call> &Calls() {
  static std::vector<Call> calls;
  return calls;
}

// Returns the statement texts in call order, including those whose Prepare failed.
std::vector<std::string> Prepared() {
  std::vector<std::string> out;
  for (const Call &c : Calls())
    if (c.slot == 11) out.push_back(c.text);
  return out;
}

// A second call for the same slot replaces a code not yet used.
void FailNext(int slot, int code) { Failures()[slot] = code; }

void Install(DBI *dbi) {
  // Slots not assigned below stay null.
  memset(&g_ops, 0, sizeof g_ops);
  g_ops.GetDrvParameter = GetDrvParameter;
  g_ops.SetDrvParameter = SetDrvParameter;
  g_ops.Cursor = CursorSlot;
  g_ops.EndCursor = EndCursor;
  g_ops.Prepare = Prepare;
  g_ops.Parameters = Parameters;
  g_ops.Execute = Execute;
  g_ops.DescribeColumns = DescribeColumns;
  g_ops.Bind = Bind;
  g_ops.Fetch = Fetch;
  g_ops.Close = CloseSlot;
  g_ops.DDColumns = DDColumns;
  g_ops.DDPrimaryKeys = DDPrimaryKeys;
  g_ops.DDSpecialColumns = DDSpecialColumns;
  g_ops.DDStatistics = DDStatistics;
  g_ops.DDTables = DDTables;
  dbi->remote = 0;
  dbi->ops = &g_ops;
  // Comes last, when the DBI already points to the filled table.
  SCs_InitDRV(dbi);
}

// The path goes into the connection string as it is, so a semicolon in it would end the value
// early.
uint32_t Open(const std::string &path) {
  return OpenString("DRIVER=SQLite3;Database=" + path + ";Timeout=5000;StepAPI=1;");
}

// Connects and returns a connection handle, or 0 if the connection fails.
uint32_t OpenString(const std::string &text) {
  if (g_env == SQL_NULL_HENV) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &g_env);
    // ODBC wants the version set on the environment before a connection handle is allocated from
    // it.
    SQLSetEnvAttr(g_env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  }
  auto *conn = static_cast<Connection *>(calloc(1, sizeof(Connection)));
  if (conn == nullptr) return 0;
  SQLAllocHandle(SQL_HANDLE_DBC, g_env, &conn->dbc);
  SQLCHAR out[512];
  SQLSMALLINT out_length = 0;
  SQLRETURN r = SQLDriverConnect(conn->dbc, nullptr, S(const_cast<char *>(text.c_str())), SQL_NTS, out,
                                 sizeof out, &out_length, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(r)) {
    SQLFreeHandle(SQL_HANDLE_DBC, conn->dbc);
    free(conn);
    return 0;
  }
  handle_t h = 0;
  HandleRegister(&conHandles, &h, conn);
  return h;
}

// End the cursors of the connection first: SQLDisconnect frees its statements, and EndCursor would
// then use a handle that is gone. An unknown handle is ignored.
void Close(uint32_t connection) {
  Connection *conn = ConnOf(connection);
  if (conn == nullptr) return;
  HandleUnregister(&conHandles, connection);
  // ODBC requires the disconnect before the connection handle may be freed.
  SQLDisconnect(conn->dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, conn->dbc);
  FlushErrorMsgQ(&conn->errors);
  free(conn);
}

// Counts the live cursors of all connections; a test can expect 0 once each cursor has been ended.
int OpenCursors() {
  int n = 0;
  for (unsigned i = 0; i < crsHandles.capacity; ++i)
    if (crsHandles.slots[i].serial != 0 && crsHandles.slots[i].object != nullptr) ++n;
  return n;
}

// Sets a statement option by its bare number, through the same code as the engine's slot, so a new
// rowset size notifies the engine here as well.
int SetOption(uint32_t cursor, int option, int32_t value) {
  return SetDrvParameter(cursor, DP_STMT_OPTION(option), &value);
}

}  // namespace odbctest
