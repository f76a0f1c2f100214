// The Informix driver's statements: cursor records, PREPARE with the ORDER BY fix-up, DESCRIBE
// into column descriptions, parameters as descriptor variables, execution by statement type and
// the row-by-row FETCH into column-wise data sets.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "agents/common/agent_common.h"
#include "agents/informix/inf_driver.h"
#include "agents/informix/inf_translate.h"
#include "dbsv/agent.h"
#include "util/log.h"
#include "util/strutil.h"

extern "C" {

static char kEmptyText[1] = {0};

// Turns a client's handle into its record, or null when the handle table does not know it. The
// entry points below call this first and answer QOR_ERR_INVALID_ARGUMENT on null, so nothing past
// that check needs to test the record again.
InfCursor *FindCursor(handle_t handle) {
  return static_cast<InfCursor *>(HandleValidate(&crsHandles, handle));
}

// Must run straight after the failing call, since sqlca is shared and the next SQL call overwrites
// it. The code is saved before the message is queued, so the mapping rests on the original
// failure; fallback is handed to MapErr along with it.
static errcode_t QueueInformixError(InfCursor *cursor, int fallback) {
  long code = sqlca.sqlcode;
  SetErrorMsg(&cursor->head.errors);
  return MapErr(code, fallback);
}

// ---- Cursor records ----

errcode_t INF_Cursor(handle_t connection_handle, handle_t *out) {
  // The parent is looked up in the connection table, not the cursor table, and the record keeps
  // the resulting pointer. The connection record therefore has to outlive its cursors.
  auto *connection = static_cast<InfConnection *>(HandleValidate(&conHandles, connection_handle));
  if (connection == nullptr || out == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  *out = 0;
  auto *cursor = static_cast<InfCursor *>(calloc(1, sizeof(InfCursor)));
  if (cursor == nullptr) return QOR_ERR_NO_MEMORY;
  char name[32];
  // Names come from the record's own address, so two live cursors cannot collide: a record at
  // 0x8A10 gets CN8A10 and ST8A10. The client may replace the first name later; the statement name
  // stays for the record's life.
  snprintf(name, sizeof name, "CN%lX", reinterpret_cast<unsigned long>(cursor));
  cursor->cursor_name = strdup(name);
  snprintf(name, sizeof name, "ST%lX", reinterpret_cast<unsigned long>(cursor));
  cursor->statement_name = strdup(name);
  // One exit serves all three failures: the record was zeroed by calloc and free accepts null, so
  // it does not matter which of the names was made.
  if (cursor->cursor_name == nullptr || cursor->statement_name == nullptr ||
      HandleRegister(&crsHandles, out, cursor) != 0) {
    free(cursor->cursor_name);
    free(cursor->statement_name);
    free(cursor);
    return QOR_ERR_NO_MEMORY;
  }
  cursor->connection = connection;
  // Filled in after registration because it stores the new handle, which does not exist before
  // HandleRegister has written it to out.
  ScrollState *state = InfScrollState(cursor);
  state->connection = connection_handle;
  state->cursor = *out;
  state->owner = cursor;
  state->driver = INF_DriverRecord();
  return QOR_OK;
}

static void FreeParamDescriptor(InfCursor *cursor) {
  // The descriptor supplies the number of cells, so the texts have to go before it does. Cells
  // start zeroed, which makes this work on a set whose binding stopped half way: the untouched
  // cells hold a null text.
  if (cursor->param_cells != nullptr && cursor->param_da != nullptr) {
    for (int i = 0; i < cursor->param_da->sqld; i++) free(cursor->param_cells[i].text);
  }
  free(cursor->param_cells);
  cursor->param_cells = nullptr;
  // Not _free_sqlda: the variables point into the data set and the cells, which own their bytes.
  if (cursor->param_da != nullptr) {
    free(cursor->param_da->sqlvar);
    free(cursor->param_da);
    cursor->param_da = nullptr;
  }
}

// Drops the client's data set together with everything derived from it. The descriptor goes first,
// so no variable is left pointing into a released set.
static void FreeParams(InfCursor *cursor) {
  FreeParamDescriptor(cursor);
  if (cursor->params != nullptr) {
    Dataset_Done(cursor->params);
    free(cursor->params);
    cursor->params = nullptr;
  }
}

// Cursors of the process open on the server: they all share its one session.
static unsigned open_cursor_count = 0;

// The INF_OPEN bit records that this cursor has been counted, so a second call does not count it
// twice and CloseCursor takes it off once. Bit and counter must change together, or the commit
// after the last open cursor comes too early or not at all.
static void MarkOpen(InfCursor *cursor) {
  if ((cursor->head.state & INF_OPEN) == 0) open_cursor_count++;
  cursor->head.state |= INF_OPEN;
}

// Ends the current result but keeps the prepared statement, its binds and its parameters, so
// INF_Execute can run it again. Resetting rows_total makes the row limit count afresh for the next
// execution. On a cursor that is not open it clears the bookkeeping and nothing more.
void CloseCursor(InfCursor *cursor) {
  cursor->head.state = static_cast<uns16>(cursor->head.state & ~(INF_EXECUTED | INF_END));
  cursor->rows = 0;
  cursor->rows_total = 0;
  cursor->result_kind = 0;
  if ((cursor->head.state & INF_OPEN) != 0) {
    // The server knows the cursor by the name it was declared under. cursor_name may have been
    // changed by INF_SetCursorName since then, so it must not be used here.
    _close_cursor(cursor->declared_name);
    cursor->head.state = static_cast<uns16>(cursor->head.state & ~INF_OPEN);
    // With two cursors open, closing the first takes the count from 2 to 1 and leaves the
    // transaction alone; closing the second takes it to 0 and lets the commit below run.
    // Committing at the first close would end the transaction under a cursor still being read.
    if (open_cursor_count > 0) open_cursor_count--;
    // An ANSI database is always inside a transaction, and its reads keep their locks until it
    // ends: under autocommit a read is a statement of its own, ended with its last open cursor.
    if (open_cursor_count == 0 && _is_ansi_database && _transactions_available &&
        (transactFlags & TF_AUTOCOMMIT) != 0) {
      // 5 is the same action EndClientWork requests for a COMMIT.
      Transact(5);
    }
  }
}

// Takes back whatever INF_Prepare achieved, however far it got: the statement_made and cursor_made
// marks tell which server objects exist. The parameter descriptor goes too, though the data set
// itself stays, so a statement with markers needs INF_Parameters again after each prepare. Binds
// are dropped as well and must be given after the prepare.
void UnPrepareCursor(InfCursor *cursor) {
  CloseCursor(cursor);
  cursor->head.state =
      static_cast<uns16>(cursor->head.state & ~(INF_PREPARED | INF_LONG_PARAMS | INF_DOUBLE_DECIMAL));
  cursor->added_columns = 0;
  free(cursor->columns);
  cursor->columns = nullptr;
  cursor->column_count = 0;
  free(cursor->param_descs);
  cursor->param_descs = nullptr;
  cursor->param_count = 0;
  free(cursor->binds);
  cursor->binds = nullptr;
  cursor->bind_count = 0;
  FreeParamDescriptor(cursor);
  _free_sqlda(cursor->column_da);
  cursor->column_da = nullptr;
  // The cursor is released before the statement it was declared for, and its name is freed after
  // this call because the call still needs it.
  if (cursor->cursor_made) _free_cursor(cursor->declared_name);
  cursor->cursor_made = 0;
  free(cursor->declared_name);
  cursor->declared_name = nullptr;
  if (cursor->statement_made) _free_statement(cursor->statement_name);
  cursor->statement_made = 0;
  cursor->statement_type = 0;
  Request_Done(&cursor->head.request);
}

// The server objects go first, while the names that identify them still exist. The handle is
// unregistered before the record is freed, so it never resolves to released memory.
errcode_t INF_EndCursor(handle_t handle) {
  InfCursor *cursor = FindCursor(handle);
  if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  UnPrepareCursor(cursor);
  FreeParams(cursor);
  free(cursor->cursor_name);
  free(cursor->statement_name);
  FlushErrorMsgQ(&cursor->head.errors);
  HandleUnregister(&crsHandles, handle);
  free(cursor);
  return QOR_OK;
}

errcode_t INF_Close(handle_t handle) {
  InfCursor *cursor = FindCursor(handle);
  if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  CloseCursor(cursor);
  return QOR_OK;
}

errcode_t INF_GetCursorName(handle_t handle, char *buffer, uns16 size, uns16 *length) {
  InfCursor *cursor = FindCursor(handle);
  if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  sgn16 copied = 0;
  int cut = StrCopyOut(cursor->cursor_name, buffer, size, &copied);
  if (length != nullptr) *length = static_cast<uns16>(copied);
  return cut != 0 ? QOR_ERR_TRUNCATED : QOR_OK;
}

// Affects the next prepare only: INF_Prepare copies this name into declared_name, and a cursor
// already declared goes on under its old one. The copy is made before the old name is freed, so
// running out of memory leaves the record unchanged.
errcode_t INF_SetCursorName(handle_t handle, const char *name) {
  InfCursor *cursor = FindCursor(handle);
  if (cursor == nullptr || name == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  char *copy = strdup(name);
  if (copy == nullptr) return QOR_ERR_NO_MEMORY;
  free(cursor->cursor_name);
  cursor->cursor_name = copy;
  return QOR_OK;
}

errcode_t INF_ExecuteN(handle_t handle, uns16, uns16, uns16 *) { return AC_ExecuteN(FindCursor(handle)); }
errcode_t INF_MoreResults(handle_t handle) { return AC_MoreResults(FindCursor(handle)); }

// ---- Descriptions ----

static uns32 LongDataLength(const InfCursor *cursor) {
  // A limit of 0 counts as none, and larger limits are brought down to 65533: 4000 stays 4000,
  // while 0 and 100000 both give 65533.
  return cursor->max_length != 0 && cursor->max_length <= 65533 ? cursor->max_length : 65533;
}

// Fills in all but the name, nullability and server type, which callers set themselves. The
// sqltype numbers are a contract with INF_Bind and the conversions before execution, which test
// for the same values: -1 goes with SQLTEXT, -4 with SQLBYTES and 3 with decimal and money.
static void Describe(Coldesc *d, sqltype_t sqltype, uns32 precision, uns32 scale, uns32 display,
                     ctype_t ctype, uns32 transfer) {
  d->sqltype = sqltype;
  d->precision = precision;
  d->scale = static_cast<scale_t>(scale);
  d->display_size = display;
  d->ctype = ctype;
  d->transfer_length = transfer;
}

void GetColdesc(const InfCursor *cursor, Coldesc *d, const struct sqlvar_struct *v, unsigned position) {
  // The mask removes the flag bits that share the field with the type, so the switch below sees
  // the plain type code.
  int type = v->sqltype & SQLTYPE;
  int length = v->sqllen;
  uns32 w = static_cast<uns32>(rtypwidth(v->sqltype, length));
  uns32 n = LongDataLength(cursor);
  const char *name = v->sqlname != nullptr ? v->sqlname : "";
  memset(d, 0, sizeof *d);
  // Unnamed expressions would otherwise all carry the same name. The position is the zero-based
  // index INF_Prepare passes, so an expression in the third column becomes Expr:2.
  if (strncmp(name, "(expression)", 12) == 0) {
    snprintf(d->name, sizeof d->name, "Expr:%u", position);
  } else {
    size_t len = strlen(name);
    // Longer names are cut to 40 bytes, plus the terminator written below, to stay inside the
    // fixed name field.
    if (len > 40) len = 40;
    memcpy(d->name, name, len);
    d->name[len] = 0;
  }
  d->nullable = 2;
  d->dbtype = static_cast<dbtype_t>(type);
  switch (type) {
    case SQLCHAR:
    case SQLNCHAR:
      // One more than the width leaves room for the terminating zero: a CHAR(10) is described with
      // 11, and INF_Fetch passes the cell's length on to the run time as the size of a C string.
      Describe(d, 1, w + 1, 0, w + 1, QOR_C_STRING, w + 1);
      break;
    case SQLSMINT:
      Describe(d, 5, 5, 0, 6, QOR_C_SSHORT, 2);
      break;
    case SQLINT:
    case SQLSERIAL:
      Describe(d, 4, 10, 0, 11, QOR_C_SLONG, 4);
      break;
    case SQLFLOAT:
      Describe(d, 8, 15, 0, 15, QOR_C_DOUBLE, 8);
      break;
    case SQLSMFLOAT:
      Describe(d, 7, 7, 0, 13, QOR_C_FLOAT, 4);
      break;
    case SQLDECIMAL:
    case SQLMONEY: {
      // The server types a count as a decimal. Recognised by its generated name, such as
      // (count(*)), it is described as a 32-bit integer, so INF_Fetch has the run time convert it
      // to a long instead of text.
      if (strncmp(name, "(count(", 7) == 0) {
        Describe(d, 4, 10, 0, 11, QOR_C_SLONG, 4);
        break;
      }
      // The length field packs precision in the high byte and scale in the low one: DECIMAL(10,2)
      // arrives as 0x0A02 and gives 10 and 2. The display size adds two for sign and decimal
      // point, here 12. A low byte of 255 marks a decimal without a fixed scale, so 0x10FF is
      // reported as precision 16 and scale 16.
      uns32 precision = (static_cast<uns32>(length) >> 8) & 0xFF;
      uns32 scale = static_cast<uns32>(length) & 0xFF;
      if (scale == 255) scale = precision;
      Describe(d, 3, precision, scale, precision + 2, QOR_C_STRING, w);
      break;
    }
    case SQLDATE:
      Describe(d, 9, 10, 0, 10, QOR_C_DATE, 6);
      break;
    case SQLDTIME: {
      // A time of day alone reads as a time and a plain date as a date, so their text and their
      // C types show the value as stored; every other qualifier is a timestamp.
      int first = TU_START(length), last = TU_END(length);
      // HOUR TO MINUTE also passes this test and is read as a time, since INF_Fetch asks for HOUR
      // TO SECOND. MONTH TO DAY passes neither test and becomes a timestamp. The choice fixes the
      // cell's C type, and through it the conversion the fetch performs.
      if (first >= TU_HOUR && last <= TU_SECOND) {
        Describe(d, 10, 8, 0, 8, QOR_C_TIME, 6);
      } else if (first == TU_YEAR && last == TU_DAY) {
        Describe(d, 9, 10, 0, 10, QOR_C_DATE, 6);
      } else {
        Describe(d, 11, 25, 5, 25, QOR_C_TIMESTAMP, 16);
      }
      break;
    }
    case SQLBYTES:
      Describe(d, -4, n, 0, 0, QOR_C_LONGBIN, n);
      break;
    case SQLTEXT:
      Describe(d, -1, n, 0, 0, QOR_C_LONGCHAR, n);
      break;
    case SQLVCHAR:
    case SQLNVCHAR:
      Describe(d, 12, w + 1, 0, w + 1, QOR_C_STRING, w + 1);
      break;
    case SQLINTERVAL:
      Describe(d, 1, w, 0, w, QOR_C_STRING, w + 1);
      break;
    default:
      Describe(d, 0, 0, 0, 0, 0, 0);
      break;
  }
}

errcode_t INF_DescribeColumns(handle_t handle, uns16 *count, Coldesc **columns) {
  InfCursor *cursor = FindCursor(handle);
  if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  // Columns the ORDER BY fix-up added sit at the end of the select list, so lowering the count is
  // enough to hide them: three described columns with one added show as two.
  int shown = cursor->column_count - cursor->added_columns;
  return AC_CopyDescriptions(cursor->columns, static_cast<uns16>(shown < 0 ? 0 : shown), count, columns);
}

errcode_t INF_DescribeParams(handle_t handle, uns16 *count, Coldesc **params) {
  InfCursor *cursor = FindCursor(handle);
  if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  return AC_CopyDescriptions(cursor->param_descs, cursor->param_count, count, params);
}

// The server is not asked about parameters. Each marker gets the same description, a string of up
// to 255, whatever column it is compared with. The count is set only after the array exists, so
// INF_DescribeParams cannot see a count without its entries.
static int GetPardesc(InfCursor *cursor) {
  unsigned n = cursor->head.request.param_markers;
  cursor->param_count = 0;
  cursor->param_descs = AllocColdesc(static_cast<int>(n));
  if (cursor->param_descs == nullptr) return QOR_ERR_NO_MEMORY;
  for (unsigned i = 0; i < n; i++) {
    Coldesc *d = &cursor->param_descs[i];
    Describe(d, 12, 255, 0, 255, QOR_C_STRING, 0);
    d->nullable = 2;
    d->dbtype = -9999;
  }
  cursor->param_count = static_cast<uns16>(n);
  return 0;
}

// ---- Prepare ----

// One token of statement text for the ORDER BY fix-up: a word (with its quotes when it was a
// delimited name), a literal, or one punctuation character. Comments are dropped.
struct FixupToken {
  // A half-open byte range in the statement text that includes any quotes. A four-byte token at
  // offset 7 has start 7 and end 11, so substr(start, end - start) returns it exactly as written.
  size_t start;
  size_t end;
  int depth;          // parentheses open before the token
  bool is_word;       // a name or keyword (unquoted, or between double quotes)
  bool is_literal;    // between single quotes
  bool is_quoted;     // a delimited name: never a keyword
  std::string word;   // a word without its quotes
};

// Each pass of the loop either skips white space or a comment, or adds one token and moves to its
// end. Offsets refer to the original text, which lets the fix-up cut and insert without rebuilding
// the statement. An unclosed comment or quote runs to the end of the text instead of failing.
static std::vector<FixupToken> FixupTokens(const std::string &text) {
  std::vector<FixupToken> tokens;
  int depth = 0;
  size_t i = 0, n = text.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (isspace(c)) { i++; continue; }
    // Quoted text is consumed as a whole further down, so dashes, slashes and braces inside a
    // literal never reach these comment tests.
    if (c == '-' && i + 1 < n && text[i + 1] == '-') {
      while (i < n && text[i] != '\n') i++;
      continue;
    }
    if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      size_t close = text.find("*/", i + 2);
      i = close == std::string::npos ? n : close + 2;
      continue;
    }
    if (c == '{') {
      size_t close = text.find('}', i + 1);
      i = close == std::string::npos ? n : close + 1;
      continue;
    }
    // The end defaults to one byte past the start, which is already right for punctuation; the
    // quote and word branches move it.
    FixupToken t{i, i + 1, depth, false, false, false, std::string()};
    if (c == '\'' || c == '"') {
      // A doubled quote stands for itself inside the quotes.
      size_t j = i + 1;
      // For 'it''s' the scan stops at the second quote, sees another behind it, adds one quote to
      // the word and goes on, giving it's as a single token. A quote with no twin behind it, or
      // the end of the text, ends the loop.
      for (;;) {
        while (j < n && text[j] != static_cast<char>(c)) t.word += text[j++];
        if (j + 1 < n && text[j + 1] == static_cast<char>(c)) {
          t.word += static_cast<char>(c);
          j += 2;
          continue;
        }
        break;
      }
      t.end = j < n ? j + 1 : n;
      t.is_literal = c == '\'';
      t.is_word = c == '"';
      t.is_quoted = c == '"';
    } else if (isalnum(c) || c == '_' || c == '$' || c >= 0x80) {
      // Bytes from 0x80 up belong to the word, so a name in a multi-byte character set stays one
      // token. Digits count too, so a bare number is also marked as a word.
      size_t j = i;
      while (j < n && (isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_' || text[j] == '$' ||
                       static_cast<unsigned char>(text[j]) >= 0x80)) {
        j++;
      }
      t.end = j;
      t.word = text.substr(i, j - i);
      t.is_word = true;
    } else if (c == '(') {
      depth++;
    } else if (c == ')') {
      // The closing parenthesis gets the depth after the decrement, the same as its opening
      // partner: in f(x) both parentheses have depth 0 and x has depth 1. The derived-table scan
      // relies on this to stop at the closing one. A stray closing parenthesis leaves the depth at
      // 0.
      if (depth > 0) depth--;
      t.depth = depth;
    }
    i = t.end;
    tokens.push_back(t);
  }
  return tokens;
}

// Case does not matter, and a delimited name never matches, so a column called "ORDER" in double
// quotes is not taken for the clause.
static bool IsKeyword(const FixupToken &t, const char *word) {
  return t.is_word && !t.is_quoted && stricmp(t.word.c_str(), word) == 0;
}

// Words that end a table reference in a FROM list rather than name its alias.
static bool EndsTableReference(const FixupToken &t) {
  // Without this list, FROM orders WHERE id = 1 would read WHERE as the correlation name of orders
  // and qualify the added column with it.
  static const char *const kWords[] = {"WHERE", "GROUP", "HAVING", "ORDER", "UNION", "INTO", "JOIN",
                                       "INNER", "LEFT", "RIGHT", "FULL", "CROSS", "NATURAL", "OUTER",
                                       "ON", "FOR", "INTERSECT", "EXCEPT", "MINUS", "USING"};
  for (const char *w : kWords)
    if (IsKeyword(t, w)) return true;
  return false;
}

// Adds the column the server asked for to the end of the select list. With column b, SELECT a FROM
// t1 x ORDER BY x.b becomes SELECT a, x.b FROM t1 x ORDER BY x.b. The qualifier comes from the
// ORDER BY item if it has one, otherwise from the first table in FROM. The result is a new
// allocation the caller frees; null means the statement cannot be fixed this way.
char *FixOrderByInSelectList(const char *text, const char *column) {
  if (text == nullptr || column == nullptr || column[0] == 0) return nullptr;
  std::string sql = text;
  std::vector<FixupToken> tokens = FixupTokens(sql);
  // The statement's own SELECT, FROM and ORDER BY: those outside parentheses and literals.
  size_t first = 0;
  while (first < tokens.size() && sql[tokens[first].start] == '(') first++;
  if (first >= tokens.size() || !IsKeyword(tokens[first], "SELECT")) return nullptr;
  // A statement wrapped in parentheses has its own clauses at depth 1 or deeper, so the depth of
  // its SELECT, not zero, is the level to look at.
  int top = tokens[first].depth;
  // A column added under DISTINCT or UNIQUE would change which rows are distinct, and a UNION's
  // other selects would not have it: the server's -309 stands there.
  if (first + 1 < tokens.size() && (IsKeyword(tokens[first + 1], "DISTINCT") || IsKeyword(tokens[first + 1], "UNIQUE")))
    return nullptr;
  // Zero can mean not found, because the search starts behind the SELECT token and no match can
  // have index 0.
  size_t from = 0, order = 0;
  for (size_t k = first + 1; k < tokens.size(); k++) {
    const FixupToken &t = tokens[k];
    // Skipping other depths keeps subqueries out: in SELECT a, (SELECT max(b) FROM u) FROM t the
    // first FROM is one level deeper, so the second one is recorded.
    if (t.depth != top || !t.is_word) continue;
    if (IsKeyword(t, "UNION") || IsKeyword(t, "INTERSECT") || IsKeyword(t, "EXCEPT")) return nullptr;
    if (from == 0 && IsKeyword(t, "FROM")) from = k;
    // Points at the first sort item, behind BY. It may equal the number of tokens when nothing
    // follows, which the loop over the items below tolerates.
    if (IsKeyword(t, "ORDER") && k + 1 < tokens.size() && IsKeyword(tokens[k + 1], "BY")) order = k + 2;
  }
  if (from == 0 || order == 0 || order < from) return nullptr;

  // ORDER BY items naming the column with a qualifier: (qualifier tokens) . column.
  std::string qualifier;
  int qualified = 0;
  auto is_dot = [&](size_t k) { return !tokens[k].is_literal && sql[tokens[k].start] == '.'; };
  // A qualified name needs a qualifier and a dot before the column, so the earliest possible match
  // is two tokens into the list. This also keeps the k - 2 below from reaching back before the
  // sort items.
  for (size_t k = order + 2; k < tokens.size(); k++) {
    const FixupToken &t = tokens[k];
    if (t.depth != top || !t.is_word || stricmp(t.word.c_str(), column) != 0) continue;
    if (!is_dot(k - 1) || !tokens[k - 2].is_word || k - 2 < order) continue;
    // For own.t.c the column is at order + 4 and begin starts at t, order + 2. The token before it
    // is a dot with a word in front, so begin steps back to own and the qualifier text becomes
    // own.t.
    size_t begin = k - 2;  // owner.table.column: the qualifier is owner.table
    while (begin >= order + 2 && is_dot(begin - 1) && tokens[begin - 2].is_word) begin -= 2;
    std::string q = sql.substr(tokens[begin].start, tokens[k - 2].end - tokens[begin].start);
    // With ORDER BY a.id, b.id the server's message does not tell which table's id is missing, so
    // no fix is attempted. Repeats that differ only in case are accepted as one qualifier.
    if (++qualified > 1 && stricmp(q.c_str(), qualifier.c_str()) != 0) return nullptr;
    qualifier = q.size() > 49 ? q.substr(0, 49) : q;
  }
  if (qualified == 0) {
    // The first table of the FROM list, or its correlation name with or without AS.
    size_t k = from + 1;
    if (k >= tokens.size()) return nullptr;
    size_t name_begin = k, name_end = k;
    if (sql[tokens[k].start] == '(') {
      // A derived table has no name of its own: only its correlation name can qualify.
      while (name_end + 1 < tokens.size() && tokens[name_end + 1].depth > top) name_end++;
      if (name_end + 1 < tokens.size()) name_end++;  // the closing parenthesis
      // An index past the last token marks that there is no table name to fall back on; without a
      // correlation name the last branch below then gives up.
      name_begin = tokens.size();
    } else {
      if (!tokens[k].is_word || EndsTableReference(tokens[k])) return nullptr;
      // Takes in an owner in front of the table: own.orders is three tokens, and name_end moves
      // from own to orders.
      while (name_end + 2 < tokens.size() && sql[tokens[name_end + 1].start] == '.' &&
             !tokens[name_end + 1].is_literal && tokens[name_end + 2].is_word) {
        name_end += 2;
      }
    }
    size_t next = name_end + 1;
    if (next < tokens.size() && IsKeyword(tokens[next], "AS")) next++;
    // FROM orders o gives o, because a table with a correlation name can be referred to only by
    // that name. FROM orders WHERE and FROM orders, items both give orders, since neither WHERE
    // nor a comma counts as an alias.
    if (next < tokens.size() && tokens[next].is_word && tokens[next].depth == top && !EndsTableReference(tokens[next])) {
      qualifier = sql.substr(tokens[next].start, tokens[next].end - tokens[next].start);
    } else if (name_begin < tokens.size()) {
      qualifier = sql.substr(tokens[name_begin].start, tokens[name_end].end - tokens[name_begin].start);
    } else {
      return nullptr;
    }
  }
  if (qualifier.empty()) return nullptr;
  // Right after the select list's last token, before any comment that follows it.
  size_t at = tokens[from - 1].end;
  std::string out = sql.substr(0, at);
  out += ", " + qualifier + ".";
  // Double quotes mark a name only when delimited identifiers are switched on; otherwise Informix
  // reads them as a string, and the select list would gain a constant instead of the column.
  out += _delim_identifier ? "\"" + std::string(column) + "\"" : std::string(column);
  out += sql.substr(at);
  return strdup(out.c_str());
}

// Translates the text, prepares it on the server, adding ORDER BY columns where needed, describes
// the result and declares a cursor if rows can come back. INF_PREPARED is set as the very last
// step, so INF_Execute refuses a statement that failed anywhere on the way. Whatever an early
// return leaves behind is released by the next UnPrepareCursor.
errcode_t INF_Prepare(handle_t handle, const char *text) {
  InfCursor *cursor = FindCursor(handle);
  if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  if (text == nullptr) return QOR_ERR_GENERAL;
  UnPrepareCursor(cursor);
  // A row hook belongs to the statement it was set for; left in place it would go on ending the
  // results of the new one.
  cursor->hook = nullptr;
  int code = INF_Request(&cursor->head.request, text);
  if (code != 0) {
    logit(LEVEL_DEBUG, LOG_HERE, "Request prepare failed: %s", text);
    return code;
  }
  // A private copy, because each fix-up round frees the current text and puts a new one in its
  // place. The request's own translation is left as it was.
  char *current = strdup(cursor->head.request.translated != nullptr ? cursor->head.request.translated : "");
  if (current == nullptr) return QOR_ERR_NO_MEMORY;
  std::vector<std::string> added;
  while (_prepare_statement(cursor->statement_name, current) != 0) {
    // Each round adds one column; a column asked for twice, or too many rounds, means the
    // server wants something the fix-up cannot give.
    char *fixed = nullptr;
    // For -309 the message field carries the name of the missing column. It is copied at once,
    // before another call can overwrite sqlca. For SELECT a FROM t ORDER BY b, c the first round
    // adds t.b, the second t.c, and added_columns ends at 2.
    std::string column = sqlca.sqlerrm;
    bool again = false;
    for (const std::string &c : added) again = again || stricmp(c.c_str(), column.c_str()) == 0;
    if (sqlca.sqlcode == -309 && added.size() < 20 && !again)
      fixed = FixOrderByInSelectList(current, column.c_str());
    if (fixed == nullptr) {
      free(current);
      cursor->added_columns = 0;
      return QueueInformixError(cursor, 68);
    }
    free(current);
    current = fixed;
    added.push_back(column);
  }
  free(current);
  // Set before anything else can fail, so each later exit leaves a record from which
  // UnPrepareCursor can free the server's statement.
  cursor->statement_made = 1;
  cursor->added_columns = static_cast<int>(added.size());

  int type = _describe_statement(cursor->statement_name, &cursor->column_da);
  if (type < 0) return QueueInformixError(cursor, 68);
  cursor->statement_type = type;
  InfConnection *connection = cursor->connection;
  // The type is known only once the server has described the statement, so the check comes after
  // the prepare. It refuses all but SELECT, including procedures and BEGIN WORK. Nothing has been
  // executed at this point.
  if (type != SQ_SELECT && connection != nullptr &&
      (connection->read_only || connection->read_only_second)) {
    logit(LEVEL_DEBUG, LOG_HERE, "Non SELECT in r/o connection");
    SetQORErrorMsg(&cursor->head.errors, QOR_ERR_READ_ONLY);
    return 71;
  }
  int columns = cursor->column_da != nullptr ? cursor->column_da->sqld : 0;
  cursor->columns = AllocColdesc(columns);
  if (cursor->columns == nullptr) return QOR_ERR_NO_MEMORY;
  for (int i = 0; i < columns; i++)
    GetColdesc(cursor, &cursor->columns[i], &cursor->column_da->sqlvar[i], static_cast<unsigned>(i));
  cursor->column_count = static_cast<uns16>(columns);
  // A procedure can return rows or none, and only the description tells which. INF_Execute makes
  // the same distinction through column_count and cursor_made.
  if (type == SQ_SELECT || (type == SQ_EXECPROC && columns > 0)) {
    cursor->declared_name = strdup(cursor->cursor_name);
    if (cursor->declared_name == nullptr) return QOR_ERR_NO_MEMORY;
    if (_create_cursor(cursor->statement_name, cursor->declared_name) != 0)
      return QueueInformixError(cursor, 68);
    cursor->cursor_made = 1;
  }
  code = GetPardesc(cursor);
  if (code != 0) return code;
  cursor->head.state |= INF_PREPARED;
  return QOR_OK;
}

// ---- Parameters ----

static int ConversionFailed(const char *what, const char *text) {
  // what is itself the format string and must contain exactly one %s for the text.
  logit(LEVEL_INFO, LOG_HERE, what, text);
  // 22008 is the SQLSTATE for a date or time value out of range.
  return ErrorRowOfState("22008");
}

// One descriptor variable for column i of the parameter set; 0 or the answer.
static int BindParameter(InfCursor *cursor, unsigned i) {
  Coldata &column = cursor->params->columns[i];
  InfParamCell &cell = cursor->param_cells[i];
  struct sqlvar_struct &v = cursor->param_da->sqlvar[i];
  // Only the first row of the set is bound. A set without rows counts as NULL in each column.
  bool has_row = cursor->params->rows_allocated > 0 && column.indicators != nullptr;
  // The variable uses the set's own indicator when there is one, otherwise the cell's, which the
  // next line sets to -1.
  v.sqlind = has_row ? &column.indicators[0] : &cell.indicator;
  cell.indicator = -1;
  if (!has_row || column.indicators[0] == -1) {
    // A NULL still gets a valid type and a readable address; the indicator is what makes it NULL.
    // Both conversions before execution therefore meet NULLs as C strings.
    v.sqltype = CSTRINGTYPE;
    v.sqllen = 1;
    v.sqldata = kEmptyText;
    return 0;
  }
  unsigned char *data = Dataset_Cell(&column, 0);
  char text[96];
  switch (column.ctype) {
    case QOR_C_CHAR:
      // Used where it lies, without a copy, so the data set must stay in place until the statement
      // has run. The length is explicit because this type needs no terminator.
      v.sqltype = CFIXCHARTYPE;
      v.sqllen = static_cast<int32_t>(column.element_length);
      v.sqldata = reinterpret_cast<char *>(data);
      return 0;
    case QOR_C_LONGCHAR: {
      LongValue *value = reinterpret_cast<LongValue *>(data);
      v.sqltype = CFIXCHARTYPE;
      v.sqllen = static_cast<int32_t>(value->length);
      v.sqldata = value->data != nullptr ? reinterpret_cast<char *>(value->data) : kEmptyText;
      // A long value without data but with a non-null indicator is sent as an empty text, not as
      // NULL.
      if (value->data == nullptr) v.sqllen = 0;
      return 0;
    }
    case QOR_C_STRING: {
      // Copied so the run time never reads past the cell for a value without its terminator.
      size_t n = strnlen(reinterpret_cast<char *>(data), column.element_length);
      cell.text = static_cast<char *>(malloc(n + 1));
      if (cell.text == nullptr) return QOR_ERR_NO_MEMORY;
      memcpy(cell.text, data, n);
      cell.text[n] = 0;
      v.sqltype = CSTRINGTYPE;
      v.sqllen = static_cast<int32_t>(n + 1);
      v.sqldata = cell.text;
      return 0;
    }
    case QOR_C_BIT:
    case QOR_C_STINYINT:
    case QOR_C_UTINYINT:
      // Single-byte types are widened into the cell, since a short is the smallest integer bound
      // here. The byte 0xFF becomes 1 as a bit, -1 as a signed and 255 as an unsigned value.
      cell.small = column.ctype == QOR_C_BIT ? (data[0] != 0 ? 1 : 0)
                   : column.ctype == QOR_C_STINYINT ? static_cast<sgn16>(static_cast<sgn8>(data[0]))
                                                    : static_cast<sgn16>(data[0]);
      v.sqltype = CSHORTTYPE;
      v.sqllen = 2;
      v.sqldata = reinterpret_cast<char *>(&cell.small);
      return 0;
    case QOR_C_SSHORT:
      v.sqltype = CSHORTTYPE;
      v.sqllen = 2;
      v.sqldata = reinterpret_cast<char *>(data);
      return 0;
    case QOR_C_USHORT: {
      uns16 value;
      memcpy(&value, data, sizeof value);
      // A signed short ends at 32767: 1000 travels as a short, while 40000 goes into the wider
      // field and travels as a long.
      if (value < 32768) {
        cell.small = static_cast<sgn16>(value);
        v.sqltype = CSHORTTYPE;
        v.sqllen = 2;
        v.sqldata = reinterpret_cast<char *>(&cell.small);
      } else {
        cell.number = value;
        v.sqltype = CLONGTYPE;
        v.sqllen = 4;
        v.sqldata = reinterpret_cast<char *>(&cell.number);
      }
      return 0;
    }
    case QOR_C_SLONG:
      v.sqltype = CLONGTYPE;
      v.sqllen = 4;
      v.sqldata = reinterpret_cast<char *>(data);
      return 0;
    case QOR_C_ULONG: {
      uns32 value;
      memcpy(&value, data, sizeof value);
      if (value <= 2147483647u) {
        cell.number = static_cast<sgn32>(value);
        v.sqltype = CLONGTYPE;
        v.sqllen = 4;
        v.sqldata = reinterpret_cast<char *>(&cell.number);
        return 0;
      }
      // Above the signed range the value travels as DECIMAL text, never wrapped negative.
      snprintf(text, sizeof text, "%u", value);
      // 3000000000 exceeds 2147483647 and is bound as the string 3000000000. The copy is needed
      // because the local buffer is gone when this function returns, long before execution.
      cell.text = strdup(text);
      if (cell.text == nullptr) return QOR_ERR_NO_MEMORY;
      v.sqltype = CSTRINGTYPE;
      v.sqllen = static_cast<int32_t>(strlen(text) + 1);
      v.sqldata = cell.text;
      return 0;
    }
    case QOR_C_FLOAT:
      v.sqltype = CFLOATTYPE;
      v.sqllen = 4;
      v.sqldata = reinterpret_cast<char *>(data);
      return 0;
    case QOR_C_DOUBLE:
      v.sqltype = CDOUBLETYPE;
      v.sqllen = 8;
      v.sqldata = reinterpret_cast<char *>(data);
      return 0;
    case QOR_C_BINARY:
    case QOR_C_LONGBIN: {
      // The locator lives in the cell rather than on the stack because the descriptor keeps its
      // address until execution. It points at the set's bytes without copying them, and a missing
      // buffer makes the value NULL.
      loc_t &locator = cell.locator;
      memset(&locator, 0, sizeof locator);
      locator.loc_loctype = LOCMEMORY;
      locator.loc_type = SQLBYTES;
      if (column.ctype == QOR_C_BINARY) {
        locator.loc_buffer = reinterpret_cast<char *>(data);
        locator.loc_size = static_cast<int32_t>(column.element_length);
      } else {
        LongValue *value = reinterpret_cast<LongValue *>(data);
        locator.loc_buffer = reinterpret_cast<char *>(value->data);
        locator.loc_size = static_cast<int32_t>(value->length);
      }
      locator.loc_bufsize = locator.loc_size;
      locator.loc_indicator = locator.loc_buffer != nullptr ? 0 : -1;
      v.sqltype = CLOCATORTYPE;
      v.sqllen = sizeof(loc_t);
      v.sqldata = reinterpret_cast<char *>(&locator);
      return 0;
    }
    case QOR_C_DATE: {
      DateCell date;
      memcpy(&date, data, sizeof date);
      snprintf(text, sizeof text, "%u/%02u/%02u", static_cast<unsigned>(static_cast<uns16>(date.year)),
               date.month, date.day);
      // The run time wants a date as a day number, and going through text lets it check the
      // calendar as well: month 2 with day 30 is refused here and not sent.
      if (rdefmtdate(&cell.date, "yyyy/mm/dd", text) != 0)
        return ConversionFailed("date conversion failed (%s)", text);
      v.sqltype = CDATETYPE;
      v.sqllen = 4;
      v.sqldata = reinterpret_cast<char *>(&cell.date);
      return 0;
    }
    case QOR_C_TIME: {
      TimeCell time;
      memcpy(&time, data, sizeof time);
      snprintf(text, sizeof text, "%u:%02u:%02u", time.hour, time.minute, time.second);
      // dtcvasc reads the text according to the qualifier already in the target, so it has to be
      // set first.
      cell.datetime.dt_qual = TU_DTENCODE(TU_HOUR, TU_SECOND);
      if (dtcvasc(text, &cell.datetime) != 0) return ConversionFailed("time conversion failed (%s)", text);
      v.sqltype = CDTIMETYPE;
      v.sqllen = sizeof(dtime_t);
      v.sqldata = reinterpret_cast<char *>(&cell.datetime);
      return 0;
    }
    case QOR_C_TIMESTAMP: {
      TimestampCell stamp;
      memcpy(&stamp, data, sizeof stamp);
      // The client's fraction is in nanoseconds: milliseconds are its first three digits.
      snprintf(text, sizeof text, "%u-%02u-%02u %u:%02u:%02u.%03lu",
               static_cast<unsigned>(static_cast<uns16>(stamp.year)), stamp.month, stamp.day, stamp.hour,
               stamp.minute, stamp.second, static_cast<unsigned long>(stamp.fraction / 1000000u));
      cell.datetime.dt_qual = TU_DTENCODE(TU_YEAR, TU_FRAC(3));
      // Nine digits are the most a nanosecond count can have. 123456789 is sent as .123, but
      // 1000000000 would print as .1000, so it is refused.
      if (stamp.fraction > 999999999u || dtcvasc(text, &cell.datetime) != 0)
        return ConversionFailed("datetime parameter conversion failed (%s)", text);
      v.sqltype = CDTIMETYPE;
      v.sqllen = sizeof(dtime_t);
      v.sqldata = reinterpret_cast<char *>(&cell.datetime);
      return 0;
    }
    default:
      logit(LEVEL_WARNING, LOG_HERE, "unknown bind type in parameters");
      return QOR_ERR_GENERAL;
  }
}

// Takes over the data set on every path, failures included, so the caller must not free it. The
// old set goes first. If a value cannot be bound, the set stays with the record but the descriptor
// is released, and INF_Execute then refuses a statement with markers.
errcode_t INF_Parameters(handle_t handle, Dataset *values) {
  InfCursor *cursor = FindCursor(handle);
  if (cursor == nullptr) {
    // The record would own the set; without one it is released here.
    if (values != nullptr) {
      Dataset_Done(values);
      free(values);
    }
    return QOR_ERR_INVALID_ARGUMENT;
  }
  FreeParams(cursor);
  if (values == nullptr) return QOR_OK;
  Dataset *set = values;
  cursor->params = set;
  unsigned columns = set->columns_in_use;
  if (columns == 0 || set->columns == nullptr) return QOR_OK;
  cursor->param_da = _allocate_sqlda(static_cast<int>(columns));
  // Zeroed cells matter: FreeParamDescriptor may run after only some columns have been bound, and
  // it frees the text of each one.
  cursor->param_cells = static_cast<InfParamCell *>(calloc(columns, sizeof(InfParamCell)));
  if (cursor->param_cells == nullptr) {
    FreeParamDescriptor(cursor);
    return QOR_ERR_NO_MEMORY;
  }
  for (unsigned i = 0; i < columns; i++) {
    int code = BindParameter(cursor, i);
    if (code != 0) {
      // A value the run time refuses never runs with a stand-in value.
      FreeParamDescriptor(cursor);
      return code;
    }
  }
  return QOR_OK;
}

// Keeps a copy of the client's bind descriptions and notes which conversions INF_Execute will
// need. The conversions wait until then because binds and values may arrive in either order. On
// failure the previous binds stay as they were.
errcode_t INF_Bind(handle_t handle, uns16 count, Bindesc *binds) {
  InfCursor *cursor = FindCursor(handle);
  if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  Bindesc *copy = nullptr;
  if (count > 0) {
    if (binds == nullptr) return QOR_ERR_GENERAL;
    copy = AllocBindesc(count);
    if (copy == nullptr) return QOR_ERR_NO_MEMORY;
    memcpy(copy, binds, sizeof(Bindesc) * count);
  }
  free(cursor->binds);
  cursor->binds = copy;
  cursor->bind_count = count;
  cursor->head.state = static_cast<uns16>(cursor->head.state & ~(INF_LONG_PARAMS | INF_DOUBLE_DECIMAL));
  cursor->first_long = -1;
  for (unsigned i = 0; i < count; i++) {
    // Remembers the first long parameter only; ConvertLongParams starts there and checks the later
    // ones itself.
    if ((copy[i].sqltype == -1 || copy[i].sqltype == -4) && cursor->first_long < 0) {
      cursor->first_long = static_cast<int>(i);
      cursor->head.state |= INF_LONG_PARAMS;
    }
    if (copy[i].sqltype == 3 && (copy[i].ctype == 8 || copy[i].ctype == QOR_C_DOUBLE))
      cursor->head.state |= INF_DOUBLE_DECIMAL;
  }
  return QOR_OK;
}

// ---- Execute ----

// The shortest text that reads back as the same double: "%f" would keep six decimals only.
static void ShortestText(double value, char *text, size_t size) {
  // 0.1 passes the test with 15 digits and stays 0.1. The sum of 0.1 and 0.2 fails with 15 and 16
  // and comes out as 0.30000000000000004 with 17, which is enough for any finite double. A NaN
  // never equals itself, so the loop simply ends with the last text written.
  for (int precision = 15; precision <= 17; precision++) {
    snprintf(text, size, "%.*g", precision, value);
    if (strtod(text, nullptr) == value) return;
  }
}

// Rewrites the descriptor in place so that parameters bound to long columns travel as locators,
// whatever C type the client supplied. Binds and descriptor may differ in length, so the loop
// stops at the shorter of the two.
static void ConvertLongParams(InfCursor *cursor) {
  struct sqlda *da = cursor->param_da;
  for (unsigned i = static_cast<unsigned>(cursor->first_long < 0 ? 0 : cursor->first_long);
       i < cursor->bind_count && da != nullptr && i < static_cast<unsigned>(da->sqld); i++) {
    const Bindesc &bind = cursor->binds[i];
    if (bind.sqltype != -1 && bind.sqltype != -4) continue;
    struct sqlvar_struct &v = da->sqlvar[i];
    InfParamCell &cell = cursor->param_cells[i];
    // Already a locator: either binary data from BindParameter or a parameter converted by an
    // earlier execution of the same statement.
    if ((v.sqltype & SQLTYPE) == CLOCATORTYPE) continue;
    loc_t locator;
    memset(&locator, 0, sizeof locator);
    locator.loc_loctype = LOCMEMORY;
    locator.loc_type = bind.sqltype == -1 ? SQLTEXT : SQLBYTES;
    bool is_null = v.sqlind != nullptr && *v.sqlind == -1;
    char text[64];
    const char *bytes = nullptr;
    size_t size = 0;
    if (is_null) {
      locator.loc_indicator = -1;
    } else {
      switch (v.sqltype & SQLTYPE) {
        case CFIXCHARTYPE:
          // A text ends at its first zero byte: an empty value's one-byte cell is no character.
          bytes = v.sqldata;
          // Byte columns keep the full length, zero bytes included; only text is cut at the first
          // zero.
          size = bind.sqltype == -1 ? strnlen(v.sqldata, static_cast<size_t>(v.sqllen)) : static_cast<size_t>(v.sqllen);
          break;
        case CSTRINGTYPE:
          bytes = v.sqldata;
          size = strlen(v.sqldata);
          break;
        case CSHORTTYPE:
          snprintf(text, sizeof text, "%d", *reinterpret_cast<sgn16 *>(v.sqldata));
          break;
        case CLONGTYPE:
          snprintf(text, sizeof text, "%ld", static_cast<long>(*reinterpret_cast<sgn32 *>(v.sqldata)));
          break;
        case CFLOATTYPE:
          // A real's 15 digits always read back as the same real (9 would do); its double's
          // shortest text would need up to 17 and show digits the real does not have.
          snprintf(text, sizeof text, "%.15g", static_cast<double>(*reinterpret_cast<float *>(v.sqldata)));
          break;
        case CDOUBLETYPE:
          ShortestText(*reinterpret_cast<double *>(v.sqldata), text, sizeof text);
          break;
        default:
          logit(LEVEL_WARNING, LOG_HERE, "ConvertParams: unable to convert");
          continue;
      }
      // No bytes means that a number was formatted into the local buffer, which is reused for the
      // next parameter, so it moves into the cell. Character data skips this step, and the locator
      // goes on pointing at the set or at the cell's existing text.
      if (bytes == nullptr) {
        free(cell.text);
        cell.text = strdup(text);
        bytes = cell.text;
        size = cell.text != nullptr ? strlen(cell.text) : 0;
      }
      locator.loc_buffer = const_cast<char *>(bytes);
      locator.loc_size = static_cast<int32_t>(size);
      locator.loc_bufsize = static_cast<int32_t>(size);
    }
    // Copied into the cell because the descriptor keeps its address after this loop has ended.
    cell.locator = locator;
    v.sqltype = CLOCATORTYPE;
    v.sqllen = 64;
    v.sqldata = reinterpret_cast<char *>(&cell.locator);
  }
}

static void ConvertDoubles(InfCursor *cursor) {
  struct sqlda *da = cursor->param_da;
  for (unsigned i = 0; i < cursor->bind_count && da != nullptr && i < static_cast<unsigned>(da->sqld); i++) {
    const Bindesc &bind = cursor->binds[i];
    struct sqlvar_struct &v = da->sqlvar[i];
    // A converted variable is a C string from then on, so executing the statement again passes
    // over it.
    if (bind.sqltype != 3 || (v.sqltype & SQLTYPE) != CDOUBLETYPE) continue;
    InfParamCell &cell = cursor->param_cells[i];
    bool is_null = v.sqlind != nullptr && *v.sqlind == -1;
    int width = bind.precision > 300 ? 300 : static_cast<int>(bind.precision);
    int scale = bind.scale > 300 ? 300 : static_cast<int>(bind.scale);
    double value = *reinterpret_cast<double *>(v.sqldata);
    // The first call only measures. The width is a minimum, and a large value prints more digits
    // than the precision suggests, so the buffer cannot be sized from the precision.
    int n = is_null ? 0 : snprintf(nullptr, 0, "%*.*lf", width, scale, value);
    char *text = static_cast<char *>(malloc(static_cast<size_t>(n < 0 ? 0 : n) + 1));
    if (text == nullptr) continue;
    if (is_null) text[0] = 0;
    else snprintf(text, static_cast<size_t>(n) + 1, "%*.*lf", width, scale, value);
    free(cell.text);
    cell.text = text;
    v.sqltype = CSTRINGTYPE;
    v.sqllen = static_cast<int32_t>(strlen(text) + 1);
    v.sqldata = text;
  }
}

// A client's own BEGIN WORK suspends autocommit; its COMMIT or ROLLBACK WORK ends that
// transaction, also one in which nothing changed, and hands the statements that follow back to
// the connection's mode: under autocommit each is committed at once and no transaction is left
// open (an open one would keep later reads on an old snapshot and later changes uncommitted);
// otherwise the next change begins the next transaction.
static errcode_t EndClientWork(InfCursor *cursor, bool commit) {
  bool autocommit = cursor->connection != nullptr && cursor->connection->autocommit != 0;
  if ((transactFlags & TF_OPEN) != 0) transactFlags |= TF_WORK;
  // With autocommit back on, rolling back begins nothing new.
  if (autocommit && !commit) transactFlags |= TF_AUTOCOMMIT;
  if (Transact(commit ? 5 : 7) != 0) {
    // The error is queued before Transact can run again, because that call may replace the
    // contents of sqlca.
    errcode_t code = QueueInformixError(cursor, QOR_ERR_GENERAL);
    // Work still pending stays the client's own transaction: autocommit stays suspended until a
    // later COMMIT or ROLLBACK WORK ends it, so no later change is reported stored while it is not.
    if ((transactFlags & (TF_OPEN | TF_WORK)) == 0 || !_transactions_available) Transact(autocommit ? 1 : 2);
    return code;
  }
  // 2 is what a client's BEGIN WORK requests in INF_Execute, so here it leaves autocommit off,
  // while 1 restores it for a connection that has it on.
  Transact(autocommit ? 1 : 2);
  return QOR_OK;
}

// Needs a completed INF_Prepare and, when the text has markers, INF_Parameters after it.
// Statements that return rows only open their cursor here, and INF_Fetch reads them. The rest run
// to completion and set INF_END, or go through the transaction calls. INF_EXECUTED is set on
// success alone, so a failed run cannot be fetched from.
errcode_t INF_Execute(handle_t handle) {
  InfCursor *cursor = FindCursor(handle);
  if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  if ((cursor->head.state & INF_PREPARED) == 0) {
    logit(LEVEL_WARNING, LOG_HERE, "execute without prior prepare");
    return QOR_ERR_SEQUENCE;
  }
  unsigned markers = cursor->head.request.param_markers;
  // More values than markers are accepted; fewer are not, since the run time would be missing
  // variables.
  if (markers > 0 && (cursor->param_da == nullptr || cursor->param_da->sqld < static_cast<int>(markers))) {
    logit(LEVEL_WARNING, LOG_HERE, "execute without prior parameters set");
    return 48;
  }
  // A repeated execution has to close the previous result first; this also resets the row counts
  // while leaving the statement prepared.
  CloseCursor(cursor);
  if ((cursor->head.state & INF_LONG_PARAMS) != 0 && cursor->param_cells != nullptr) ConvertLongParams(cursor);
  if ((cursor->head.state & INF_DOUBLE_DECIMAL) != 0 && cursor->param_cells != nullptr) ConvertDoubles(cursor);
  switch (cursor->statement_type) {
    case SQ_SELECT:
      if (_open_cursor(cursor->declared_name, cursor->param_da) != 0) return QueueInformixError(cursor, 68);
      MarkOpen(cursor);
      break;
    case SQ_BEGWORK:
      // The client's BEGIN WORK is not sent as a statement but goes through Transact, which keeps
      // transactFlags in step with the server. The second call is the same one that precedes
      // changes in the branches below.
      Transact(2);
      if (Transact(4) != 0) return QueueInformixError(cursor, QOR_ERR_GENERAL);
      break;
    case SQ_COMMIT:
    case SQ_ROLLBACK: {
      errcode_t code = EndClientWork(cursor, cursor->statement_type == SQ_COMMIT);
      if (code != QOR_OK) return code;
      break;
    }
    case SQ_EXECPROC:
      if (Transact(4) != 0) return QueueInformixError(cursor, QOR_ERR_GENERAL);
      // When the procedure returns rows, its closing Transact(3) has to wait: INF_Fetch makes that
      // call on reaching the end of the rows. Without rows the call follows at once.
      if (cursor->column_count > 0 && cursor->cursor_made) {
        if (_open_cursor(cursor->declared_name, cursor->param_da) != 0) return QueueInformixError(cursor, 68);
        MarkOpen(cursor);
      } else {
        if (_execute_statement(cursor->statement_name, cursor->param_da) != 0)
          return QueueInformixError(cursor, 68);
        Transact(3);
        cursor->head.state |= INF_END;
      }
      break;
    default:
      if (Transact(4) != 0) return QueueInformixError(cursor, QOR_ERR_GENERAL);
      if (_execute_statement(cursor->statement_name, cursor->param_da) != 0)
        return QueueInformixError(cursor, 68);
      // The counts are taken before Transact(3), which may run a statement of its own and
      // overwrite sqlca. Element 2 holds the number of rows processed, 1 the serial value inserted
      // and 5 the row id.
      cursor->rows = static_cast<uns32>(sqlca.sqlerrd[2] < 0 ? 0 : sqlca.sqlerrd[2]);
      cursor->serial = sqlca.sqlerrd[1];
      cursor->rowid = sqlca.sqlerrd[5];
      if (Transact(3) != 0) return QueueInformixError(cursor, QOR_ERR_GENERAL);
      // There is nothing to fetch, so a later INF_Fetch answers with an empty set and does not
      // touch a cursor.
      cursor->head.state |= INF_END;
      break;
  }
  cursor->head.state |= INF_EXECUTED;
  return QOR_OK;
}

// ---- Fetch ----

uns32 FractionToNanoseconds(const char *digits) {
  // Digits count from the left, so short fractions are padded on the right: 5 gives 500000000 and
  // 12345 gives 123450000. Digits after the ninth are ignored, and the largest result, 999999999,
  // fits in 32 bits.
  uns32 value = 0;
  int n = 0;
  for (; n < 9 && isdigit(static_cast<unsigned char>(digits[n])); n++)
    value = value * 10 + static_cast<uns32>(digits[n] - '0');
  for (int k = n; k < 9; k++) value *= 10;
  return value;
}

static void DatetimeToCell(const dtime_t *value, TimestampCell *cell) {
  char text[64];
  memset(text, 0, sizeof text);
  dttoasc(value, text);
  int year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int consumed = 0;
  memset(cell, 0, sizeof *cell);
  // The %n stores where the seconds ended but is not included in the result, so six means that all
  // fields were read. For 2024-03-05 14:07:09.12000 the text from there starts with the dot, and
  // the fraction becomes 120000000. Text that does not match leaves the cell all zeros.
  if (sscanf(text, "%d-%u-%u %u:%u:%u%n", &year, &month, &day, &hour, &minute, &second, &consumed) >= 6) {
    cell->year = static_cast<sgn16>(year);
    cell->month = static_cast<uns16>(month);
    cell->day = static_cast<uns16>(day);
    cell->hour = static_cast<uns16>(hour);
    cell->minute = static_cast<uns16>(minute);
    cell->second = static_cast<uns16>(second);
    if (text[consumed] == '.') cell->fraction = FractionToNanoseconds(text + consumed + 1);
  }
}

// Holds one column's value in the form the run time writes, for types whose cell has a different
// layout. It is reused from row to row, which works because each row is converted before the next
// is fetched.
struct FetchScratch {
  sgn32 date;
  dtime_t datetime;
  loc_t locator;
};

// Fetches one row at a time, pointing the descriptor at that row's cells or at scratch space, then
// converting. A row is counted only after its conversion and the hook's consent. If a later row
// fails, the earlier ones stay in out alongside the error code, so callers must look at
// rows_in_use even when the answer is not QOR_OK.
errcode_t INF_Fetch(handle_t handle, uns16 wanted, Dataset *out) {
  InfCursor *cursor = FindCursor(handle);
  if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  if (out == nullptr) return QOR_ERR_GENERAL;
  cursor->rows = 0;
  // Comes before the INF_EXECUTED test because this kind of result is served by its own function.
  if (cursor->result_kind == INF_RESULT_TYPEINFO) return TypeInfoFetchCursor(cursor, wanted, out);
  if ((cursor->head.state & INF_EXECUTED) == 0) return QOR_ERR_SEQUENCE;
  uns32 limit = 0;
  if (f_maxrows > 0) limit = static_cast<uns32>(f_maxrows);
  // The lower of the process-wide and the cursor's own limit applies, with 0 meaning no limit for
  // either.
  if (cursor->max_rows > 0 && (limit == 0 || cursor->max_rows < limit)) limit = cursor->max_rows;
  uns32 rows = wanted;
  // rows_total carries over between calls, so the limit covers the whole result: with a limit of
  // 10, 8 rows already delivered and 5 wanted, 2 are requested.
  if (limit > 0) rows = cursor->rows_total >= limit ? 0 : (limit - cursor->rows_total < rows ? limit - cursor->rows_total : rows);
  if (rows == 0 || (cursor->head.state & INF_END) != 0 || cursor->column_da == nullptr || cursor->column_count == 0)
    return Dataset_Init(out, 0);
  unsigned columns = cursor->column_count;
  int code = AllocDataset(cursor->columns, columns, rows, out);
  if (code != 0) {
    Dataset_Done(out);
    return code;
  }
  struct sqlda *da = cursor->column_da;
  std::vector<FetchScratch> scratch(columns);
  // Types and lengths are set once for the whole batch, because they depend on the column and not
  // on the row. This overwrites what the server described, but the original description lives on
  // in cursor->columns.
  for (unsigned c = 0; c < columns; c++) {
    struct sqlvar_struct &v = da->sqlvar[c];
    const Coldata &column = out->columns[c];
    switch (column.ctype) {
      case QOR_C_CHAR: v.sqltype = CFIXCHARTYPE; v.sqllen = static_cast<int32_t>(column.element_length); break;
      case QOR_C_STRING: v.sqltype = CSTRINGTYPE; v.sqllen = static_cast<int32_t>(column.element_length); break;
      case QOR_C_FLOAT: v.sqltype = CFLOATTYPE; v.sqllen = 4; break;
      case QOR_C_DOUBLE: v.sqltype = CDOUBLETYPE; v.sqllen = 8; break;
      case QOR_C_SSHORT: v.sqltype = CSHORTTYPE; v.sqllen = 2; break;
      case QOR_C_SLONG: v.sqltype = CLONGTYPE; v.sqllen = 4; break;
      case QOR_C_DATE: v.sqltype = CDATETYPE; v.sqllen = 4; break;
      case QOR_C_TIMESTAMP:
      case QOR_C_TIME: v.sqltype = CDTIMETYPE; v.sqllen = sizeof(dtime_t); break;
      case QOR_C_LONGCHAR:
      case QOR_C_LONGBIN: v.sqltype = CLOCATORTYPE; v.sqllen = sizeof(loc_t); break;
      default:
        logit(LEVEL_WARNING, LOG_HERE, "Fetch: illegal fetch type encountered");
        for (unsigned k = 0; k < columns; k++) da->sqlvar[k].sqldata = nullptr;
        Dataset_Done(out);
        return QOR_ERR_GENERAL;
    }
  }
  errcode_t answer = QOR_OK;
  unsigned counted = 0;
  for (unsigned k = 0; k < rows; k++) {
    for (unsigned c = 0; c < columns; c++) {
      struct sqlvar_struct &v = da->sqlvar[c];
      Coldata &column = out->columns[c];
      // Addresses change with every row: each column is an array of its own, so its next cell and
      // indicator must be set again before each fetch.
      v.sqlind = &column.indicators[counted];
      switch (column.ctype) {
        case QOR_C_DATE: v.sqldata = reinterpret_cast<char *>(&scratch[c].date); break;
        case QOR_C_TIMESTAMP:
          memset(&scratch[c].datetime, 0, sizeof(dtime_t));
          // The qualifier tells the run time which fields to deliver; shorter server values are
          // extended to it. It has to be set again because the memset cleared it, and its five
          // fraction digits match the scale in GetColdesc.
          scratch[c].datetime.dt_qual = TU_DTENCODE(TU_YEAR, TU_FRAC(5));
          v.sqldata = reinterpret_cast<char *>(&scratch[c].datetime);
          break;
        case QOR_C_TIME:
          memset(&scratch[c].datetime, 0, sizeof(dtime_t));
          scratch[c].datetime.dt_qual = TU_DTENCODE(TU_HOUR, TU_SECOND);
          v.sqldata = reinterpret_cast<char *>(&scratch[c].datetime);
          break;
        case QOR_C_LONGCHAR:
        case QOR_C_LONGBIN:
          memset(&scratch[c].locator, 0, sizeof(loc_t));
          scratch[c].locator.loc_loctype = LOCMEMORY;
          // A size of -1 makes the run time allocate a buffer to fit the value. That buffer
          // belongs to this function, which must free it for each row on every path.
          scratch[c].locator.loc_bufsize = -1;
          scratch[c].locator.loc_type = column.ctype == QOR_C_LONGCHAR ? SQLTEXT : SQLBYTES;
          v.sqldata = reinterpret_cast<char *>(&scratch[c].locator);
          break;
        default: v.sqldata = reinterpret_cast<char *>(Dataset_Cell(&column, counted)); break;
      }
    }
    if (_fetch_cursor(cursor->declared_name, da) != 0) {
      // 100 is the normal end of the rows and not an error. For a procedure it is also the moment
      // for the Transact(3) that INF_Execute left out when it opened the cursor.
      if (sqlca.sqlcode == 100) {
        cursor->head.state |= INF_END;
        if (cursor->statement_type == SQ_EXECPROC) Transact(3);
      } else {
        answer = QueueInformixError(cursor, 68);
      }
      break;
    }
    // The run time leaves a cut text's whole length in its indicator: a shorter value must not
    // pass as the row's own.
    bool cut = false;
    for (unsigned c = 0; c < columns; c++) {
      const Coldata &column = out->columns[c];
      if ((column.ctype == QOR_C_STRING || column.ctype == QOR_C_CHAR) && column.indicators[counted] > 0) cut = true;
    }
    if (cut) {
      SetQORErrorMsg(&cursor->head.errors, QOR_ERR_TRUNCATED);
      answer = QOR_ERR_TRUNCATED;
      // The conversion that normally frees the run time's long buffers is skipped for this row, so
      // they are released here. The row itself is not counted, and its indicators are set to NULL.
      for (unsigned c = 0; c < columns; c++) {
        if (CType_IsLong(out->columns[c].ctype)) {
          free(scratch[c].locator.loc_buffer);
          scratch[c].locator.loc_buffer = nullptr;
        }
        out->columns[c].indicators[counted] = -1;
      }
      break;
    }
    for (unsigned c = 0; c < columns; c++) {
      Coldata &column = out->columns[c];
      indicator_t &indicator = column.indicators[counted];
      // Positive values have served their purpose in the check above; from here on a cell is
      // either NULL, -1, or present, 0.
      if (indicator != -1) indicator = 0;
      unsigned char *cell = Dataset_Cell(&column, counted);
      if (column.ctype == QOR_C_DATE && indicator == 0) {
        short mdy[3] = {0, 0, 0};
        // rjulmdy fills month, day, year in that order, while the cell starts with the year, hence
        // the changed indexes.
        rjulmdy(scratch[c].date, mdy);
        DateCell date = {mdy[2], static_cast<uns16>(mdy[0]), static_cast<uns16>(mdy[1])};
        memcpy(cell, &date, sizeof date);
      } else if (column.ctype == QOR_C_TIME && indicator == 0) {
        const dtime_t &value = scratch[c].datetime;
        TimeCell time = {static_cast<uns16>(value.hour), static_cast<uns16>(value.minute),
                         static_cast<uns16>(value.second)};
        memcpy(cell, &time, sizeof time);
      } else if (column.ctype == QOR_C_TIMESTAMP && indicator == 0) {
        TimestampCell stamp;
        DatetimeToCell(&scratch[c].datetime, &stamp);
        memcpy(cell, &stamp, sizeof stamp);
      } else if (column.ctype == QOR_C_LONGCHAR || column.ctype == QOR_C_LONGBIN) {
        loc_t &locator = scratch[c].locator;
        LongValue value = {0, nullptr};
        // A long value can be reported as NULL through the variable's indicator or through the
        // locator's own; both end up as -1 in the data set.
        if (indicator == 0 && locator.loc_indicator != -1) {
          size_t size = locator.loc_size > 0 ? static_cast<size_t>(locator.loc_size) : 0;
          // The data set gets its own copy with one extra zero byte that length does not count, so
          // text can be read as a C string. An empty value thus still has a valid pointer.
          value.data = static_cast<unsigned char *>(malloc(size + 1));
          if (value.data != nullptr) {
            if (size > 0 && locator.loc_buffer != nullptr) memcpy(value.data, locator.loc_buffer, size);
            value.data[size] = 0;
            value.length = static_cast<uns32>(size);
          }
        } else {
          indicator = -1;
        }
        free(locator.loc_buffer);
        locator.loc_buffer = nullptr;
        memcpy(cell, &value, sizeof value);
      }
    }
    if (cursor->hook != nullptr && cursor->hook(cursor, out, counted) == 100) {
      // The hook ended the result before this row: the row is not delivered.
      cursor->head.state |= INF_END;
      for (unsigned c = 0; c < columns; c++) {
        Coldata &column = out->columns[c];
        if (CType_IsLong(column.ctype)) {
          LongValue *value = reinterpret_cast<LongValue *>(Dataset_Cell(&column, counted));
          // The long copies were made just above and would otherwise stay behind in a row that
          // nobody counts. Clearing pointer and length leaves the cell empty.
          free(value->data);
          value->data = nullptr;
          value->length = 0;
        }
        column.indicators[counted] = -1;
      }
      break;
    }
    counted++;
  }
  // The addresses lead into the caller's data set and into scratch space that disappears on
  // return, while the descriptor lives until the statement is unprepared. Left in place they would
  // dangle.
  for (unsigned c = 0; c < columns; c++) {
    da->sqlvar[c].sqldata = nullptr;
    da->sqlvar[c].sqlind = nullptr;
  }
  out->rows_in_use = static_cast<uns16>(counted);
  // Columns added for ORDER BY are fetched like the others but left out of the visible count,
  // matching INF_DescribeColumns: of three fetched columns with one added, the client sees two.
  int shown = static_cast<int>(columns) - cursor->added_columns;
  out->columns_in_use = static_cast<uns16>(shown < 0 ? 0 : shown);
  cursor->rows = counted;
  cursor->rows_total += counted;
  return answer;
}

}  // extern "C"
