// What the Informix driver answers about itself and its database (driver parameters), how
// Informix errors become queued messages, the conversion table, the initial SQL file and the
// translation a client may look at.
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "agents/common/agent_common.h"
#include "agents/informix/inf_driver.h"
#include "agents/informix/inf_translate.h"
#include "scrs/scs.h"
#include "dbsv/agent.h"
#include "odc/cursoropt.h"
#include "util/log.h"
#include "util/program.h"
#include "util/strutil.h"

// ---- Driver parameters: values ----

namespace {

// Reading a parameter first builds a small tagged value and then copies it to the client's buffer
// in one place, so finding an answer stays apart from delivering it. Get and set both split the id
// into object, group, kind and item, validate the handle for that object, and only then act. Many
// answers come from process-wide state about the current database, so they change when the
// database is switched. Error messages are built from the global sqlca, which has to be read
// before another SQL call overwrites it.
struct Value {
  int kind = 0;  // 0 none (IM001), 1 string, 2 integer
  std::string text;
  sgn32 number = 0;
};

Value Text(const std::string &text) {
  Value v;
  v.kind = 1;
  v.text = text;
  return v;
}
Value Number(sgn32 number) {
  Value v;
  v.kind = 2;
  v.number = number;
  return v;
}

// The transaction check comes first: a database without transactions answers 1, one with
// transactions answers 2, and an ANSI one 4. Information types 26 and 72 both use this, so the
// default level and the supported level are the same number.
sgn32 DefaultIsolation() {
  if (!_transactions_available) return 1;
  return _is_ansi_database ? 4 : 2;
}

// The answer to information type `type`; kind 0 for an unlisted one below 115 means the empty
// value of the asked kind.
Value Information(const InfConnection *connection, unsigned type) {
  // The numbers are ODBC 2 information types. Each entry has one fixed kind, string or integer; a
  // client asking for the other kind gets an empty value from INF_GetDrvParameter, so changing the
  // kind of an entry here silently blanks it for existing callers.
  switch (type) {
    case 2: return Text(" ");
    case 6: return Text(program_name() != nullptr ? program_name() : "inf_agent");
    case 7: return Text("1.00.0000");
    case 8: return Number(191);
    case 9: return Number(1);
    case 10: return Text("02.50.0000");
    case 11: return Text("N");
    case 12: return Number(1);
    case 13: return Text(_is_online_database ? "Informix 7 Online" : "Informix 7 SE");
    case 14: return Text("\\");
    case 15: return Number(2);
    case 16: return Text(_current_database != nullptr ? _current_database : "");
    case 17: return Text("INFORMIX");
    case 18: return Text("07.00.0101");
    case 19: case 20: case 21: return Text("Y");
    case 23: case 24: return Number(2);
    case 25: return Text(connection->read_only ? "Y" : "N");
    case 26: return Number(DefaultIsolation());
    case 27: return Text("Y");
    case 28: return Number(2);
    // In ODBC a single blank as the quote character tells the client that quoted identifiers are
    // not supported.
    case 29: return Text(_delim_identifier ? "\"" : " ");
    case 30: return Number(18);
    case 31: return Number(32);
    case 32: case 33: case 34: case 35: return Number(18);
    case 36: return Text("Y");
    case 37: return Text("N");
    case 38: return Text("Y");
    case 39: return Text("Owner");
    case 40: return Text("Stored Procedure");
    case 41: return Text(".");
    case 42: return Text("");
    case 43: return Number(9);
    case 44: return Number(3);
    case 45: return Text("Table");
    case 46: return Number(_transactions_available ? 1 : 0);
    case 47: return Text(_current_user != nullptr ? _current_user : "");
    case 48: return Number(1);
    case 49: return Number(0xd1ef7f);
    case 50: return Number(16);
    case 51: return Number(1);
    case 52: return Number(0x1f2f);
    case 53: case 56: case 58: case 59: case 60: case 61: case 62: case 63: case 64: case 65:
    case 68: case 70: return Number(0x63ff);
    case 72: return Number(DefaultIsolation());
    case 73: return Text("N");
    case 74: return Number(2);
    case 75: return Number(1);
    case 77: return Text("02.50");
    case 79: return Number(31);
    case 81: return Number(15);
    case 82: return Number(74);
    case 86: return Number(3);
    case 87: return Text("Y");
    case 88: return Number(2);
    case 89: return Text(_is_ansi_database ? "INT,REAL" : "");
    case 90: return Text("Y");
    case 91: return Number(31);
    case 93: return Number(_is_ansi_database ? 3 : 4);
    case 94: return Text("");
    case 95: return Number(31);
    case 96: return Number(3);
    case 98: return Number(_is_online_database ? 16 : 8);
    case 102: return Number(_is_online_database ? 255 : 120);
    case 103: case 111: return Text("N");
    case 113: return Text("Y");
    // Kind 0 lets the caller choose between an empty string and a zero, since only it knows which
    // kind was asked.
    default: return Value();
  }
}

// Zero means no limit on either side, otherwise the smaller one wins. With f_maxrows 100, a cursor
// limit of 500 gives 100, a limit of 20 gives 20, and a limit of 0 gives 100.
uns32 EffectiveMaxRows(const InfCursor *cursor) {
  uns32 agent = f_maxrows > 0 ? static_cast<uns32>(f_maxrows) : 0;
  if (cursor->max_rows == 0) return agent;
  if (agent != 0 && agent < cursor->max_rows) return agent;
  return cursor->max_rows;
}

// Buffer and length may each be null, and the part that is null is skipped. A value still of kind
// 0 means that no branch of the caller knew the item, and becomes the not-supported answer.
errcode_t Deliver(const Value &value, void *buffer, uns32 size, uns16 *length) {
  if (value.kind == 1) {
    sgn16 copied = 0;
    if (buffer != nullptr) StrCopyOut(value.text.c_str(), static_cast<char *>(buffer), static_cast<uns16>(size), &copied);
    if (length != nullptr) *length = static_cast<uns16>(copied);
    return QOR_OK;
  }
  if (value.kind == 2) {
    if (length != nullptr) *length = 4;
    if (buffer != nullptr) memcpy(buffer, &value.number, sizeof value.number);
    return QOR_OK;
  }
  return QOR_ERR_NOT_SUPPORTED;
}

}  // namespace

extern "C" {

// The columns are C type, maximum length and conversion mask. INF_GetOpTable passes the row count
// 8 as a number of its own, so adding a row means changing both places.
const ParameterConversion INFParameterConversions[8] = {
    {1, 32767, 0x2a31ec}, {5, 0, 0x2821ec}, {4, 0, 0x2821ec}, {7, 0, 0x2821ec},
    {8, 0, 0x2821ec},     {9, 0, 0x282200}, {11, 0, 0x282800}, {-2, 65533, 0x2a3000},
};

// ---- Errors ----

int ErrorRowOfState(const char *sqlstate) {
  // The row number doubles as the error code. Row 0 is left out because 0 means no error, and a
  // state not in the table falls back to the general error.
  for (int row = 1; row < QOR_ERRMSG_ROWS; row++)
    if (strcmp(rErrMsgs[row].sqlstate, sqlstate) == 0) return row;
  return QOR_ERR_GENERAL;
}

// Only -206, the missing table, has a code of its own; any other nonzero code becomes the caller's
// fallback. For example, -329 with QOR_ERR_GENERAL as fallback gives the general error.
int MapErr(long code, int fallback) {
  if (code == 0) return 0;
  if (code == -206) return 10;
  return fallback;
}

// The state is found through the mapped row: -206 leads to row 10 and its S0002. A row that is
// missing or has an empty state is replaced by the general one, so a code of 0 cannot put an empty
// state into a message.
const char *NativeToSQLSTATE(long code) {
  const ErrMsgRow *row = QOR_ErrorRow(MapErr(code, QOR_ERR_GENERAL));
  if (row == nullptr || row->sqlstate[0] == 0) row = QOR_ErrorRow(QOR_ERR_GENERAL);
  return row->sqlstate;
}

// Describes the latest SQL error only, so call it before any other SQL call. The buffer is zeroed
// so that strlen finds an empty text if nothing is written, and one trailing newline is cut
// because INF_ErrInfo appends the SQLSTATE directly after the text.
ErrorMsg *GetDBErrMsg(void) {
  long code = sqlca.sqlcode;
  char text[QOR_ERRORMSG_TEXT + 1];
  memset(text, 0, sizeof text);
  _get_error(code, text, QOR_ERRORMSG_TEXT - 1);
  size_t n = strlen(text);
  if (n > 0 && text[n - 1] == '\n') text[n - 1] = 0;
  return ErrMsgCreateText(text, static_cast<sgn32>(code), NativeToSQLSTATE(code));
}

// Earlier messages are dropped unless the queue is marked to keep them. As the text comes from
// sqlca, this must run right after the failed call and before any cleanup SQL.
void SetErrorMsg(ErrorMsgQ *queue) {
  if (queue == nullptr) return;
  if (!queue->keep) FlushErrorMsgQ(queue);
  QErrorMsg(queue, GetDBErrMsg());
}

errcode_t INF_ErrInfo(handle_t handle, ErrInfo *out) {
  ErrorMsgQ *queue = nullptr;
  // The handle does not say here what it belongs to, so cursors, connections and servers are tried
  // in turn. The first match supplies the queue, and a handle unknown to all three is an invalid
  // argument.
  if (InfCursor *cursor = FindCursor(handle)) {
    queue = &cursor->head.errors;
  } else if (auto *connection = static_cast<InfConnection *>(HandleValidate(&conHandles, handle))) {
    queue = &connection->errors;
  } else if (auto *server = static_cast<InfServer *>(HandleValidate(&srvHandles, handle))) {
    queue = &server->errors;
  } else {
    return QOR_ERR_INVALID_ARGUMENT;
  }
  return AC_ErrInfo(queue, "[Informix Server]%s[SQLSTATE:%s]", out);
}

// An unknown handle reaches AC_GetOpTable as a null connection, and the refusal is made there.
errcode_t INF_GetOpTable(handle_t handle, OpTable *table) {
  return AC_GetOpTable(HandleValidate(&conHandles, handle), table, INFParameterConversions, 8);
}

// Shows the translated statement without executing it here. A buffer that is too small still
// receives the beginning of the text: with 8 bytes, "SELECT a FROM t" arrives as "SELECT "
// together with the truncation code. When the translation fails, buffer and length stay untouched
// and its code is returned.
errcode_t INF_NativeSQL(handle_t handle, const char *text, char *buffer, uns16 size, uns16 *length) {
  if (HandleValidate(&conHandles, handle) == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  if (text == nullptr) return QOR_ERR_GENERAL;
  Request request;
  // Request_Done runs on the failure path too, so the fields must start as zero in case
  // INF_Request stops early.
  memset(&request, 0, sizeof request);
  int code = INF_Request(&request, text);
  if (code == 0) {
    sgn16 copied = 0;
    if (StrCopyOut(request.translated != nullptr ? request.translated : "", buffer, size, &copied) != 0)
      code = QOR_ERR_TRUNCATED;
    if (length != nullptr) *length = static_cast<uns16>(copied);
  }
  Request_Done(&request);
  return code;
}

// ---- Driver parameters ----

errcode_t INF_GetDrvParameter(handle_t handle, DriverParameterId id, void *buffer, uns32 size, uns16 *length) {
  // The value starts as kind 0, and a combination that no branch below fills in is answered as not
  // supported by Deliver.
  unsigned kind = DP_KIND(id), group = DP_GROUP(id), item = DP_ITEM(id);
  Value value;
  switch (DP_OBJECT(id)) {
    case DP_OBJ_SERVER:
      // Servers have no readable parameters; the check only tells a wrong handle from a valid one.
      return HandleValidate(&srvHandles, handle) == nullptr ? QOR_ERR_INVALID_ARGUMENT : QOR_ERR_NOT_SUPPORTED;
    case DP_OBJ_CONNECTION: {
      auto *connection = static_cast<InfConnection *>(HandleValidate(&conHandles, handle));
      if (connection == nullptr) return QOR_ERR_INVALID_ARGUMENT;
      if (group == DP_GROUP_CAPABILITY && kind == DP_KIND_INTEGER) {
        // Item 4 is a real answer of zero, while an item not listed, such as 5, leaves the value
        // empty and is refused.
        if (item == 1) value = Number(146924);
        else if (item == 2 || item == 3 || item == 6) value = Number(1);
        else if (item == 4) value = Number(0);
      } else if (group == DP_GROUP_OPTION && kind == DP_KIND_INTEGER) {
        if (item == 0) value = Number(connection->autocommit ? 1 : 0);
        else if (item == 1) value = Number(connection->read_only_second ? 1 : 0);
      } else if (group == DP_GROUP_INFO) {
        // Types from 115 on are refused outright; below that every type gets some answer, even an
        // empty one.
        if (item > 114) return QOR_ERR_NOT_SUPPORTED;
        value = Information(connection, item);
        // Unlisted types and mismatched kinds both end as an empty value of the asked kind. Type
        // 100 gives 0 or an empty string, and type 13, a string, gives 0 when asked as an integer.
        if (value.kind == 0) value = kind == DP_KIND_STRING ? Text("") : Number(0);
        if (kind == DP_KIND_STRING && value.kind == 2) value = Text("");
        if (kind == DP_KIND_INTEGER && value.kind == 1) value = Number(0);
      }
      break;
    }
    case DP_OBJ_CURSOR: {
      InfCursor *cursor = FindCursor(handle);
      if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
      if (kind != DP_KIND_INTEGER) break;
      ScrollState *state = InfScrollState(cursor);
      if (group == DP_GROUP_CAPABILITY && item == 0) {
        value = Number(static_cast<sgn32>(cursor->rows));
      } else if (group == DP_GROUP_OPTION) {
        switch (item) {
          // Reports the limit in force, not the stored one: after setting 500 under an f_maxrows
          // of 100, the client reads 100.
          case 1: value = Number(static_cast<sgn32>(EffectiveMaxRows(cursor))); break;
          case 2: value = Number(cursor->noscan ? 1 : 0); break;
          case 3: value = Number(static_cast<sgn32>(cursor->max_length)); break;
          case 6: value = Number(state->cursor_type); break;
          case 7: value = Number(state->concurrency); break;
          case 8: value = Number(state->keyset_size); break;
          case 9: value = Number(state->rowset_size); break;
          case 10: value = Number(state->simulate_cursor); break;
          case 11: value = Number(state->retrieve_data); break;
          case 12: value = Number(state->use_bookmarks); break;
          // These two can be read as 0 but not set; INF_SetDrvParameter answers not capable for
          // them.
          case 13: case 14: value = Number(0); break;
          case 1048: value = Number(cursor->rowid); break;
          case 1049: value = Number(cursor->serial); break;
          default: break;
        }
      }
      break;
    }
    default:
      return QOR_ERR_NOT_SUPPORTED;
  }
  return Deliver(value, buffer, size, length);
}

// Switches the process's one database; the other connections would be switched with it, so the
// switch is refused while any shares it.
static errcode_t SwitchDatabase(InfConnection *connection, const char *name) {
  if (name == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  if (connection->server != nullptr && connection->server->open_connections > 1) return QOR_ERR_NOT_CAPABLE;
  // The name is copied because the global may no longer hold it after the disconnect, and it is
  // needed for going back.
  std::string previous = _current_database != nullptr ? _current_database : "";
  Transact(5);
  _disconnect_database();
  if (_connect_database(name) != 0) {
    // The message is queued before reconnecting, because the reconnect would overwrite sqlca with
    // its own result.
    SetErrorMsg(&connection->errors);
    if (!previous.empty()) _connect_database(previous.c_str());
    Transact(connection->autocommit ? 1 : 2);
    return 6;
  }
  // The commit mode is set again for the new database, from the connection's own flag.
  Transact(connection->autocommit ? 1 : 2);
  // The connection owns its name, so the old string is freed only once the copy exists.
  char *copy = strdup(name);
  if (copy == nullptr) return QOR_ERR_NO_MEMORY;
  free(connection->database);
  connection->database = copy;
  return QOR_OK;
}

errcode_t INF_SetDrvParameter(handle_t handle, DriverParameterId id, void *value) {
  unsigned kind = DP_KIND(id), group = DP_GROUP(id), item = DP_ITEM(id);
  switch (DP_OBJECT(id)) {
    case DP_OBJ_SERVER:
      return HandleValidate(&srvHandles, handle) == nullptr ? QOR_ERR_INVALID_ARGUMENT : QOR_ERR_NOT_CAPABLE;
    case DP_OBJ_CONNECTION: {
      auto *connection = static_cast<InfConnection *>(HandleValidate(&conHandles, handle));
      if (connection == nullptr) return QOR_ERR_INVALID_ARGUMENT;
      if (group != DP_GROUP_OPTION) return QOR_ERR_NOT_CAPABLE;
      // The qualifier arrives as the text itself.
      if (kind == DP_KIND_STRING && item == 109) return SwitchDatabase(connection, static_cast<const char *>(value));
      if (kind != DP_KIND_INTEGER || (item != 0 && item != 1)) return QOR_ERR_NOT_CAPABLE;
      // This comes after the item check, so an unsupported option answers not capable even when
      // its value is null.
      if (value == nullptr) return QOR_ERR_INVALID_ARGUMENT;
      sgn32 number = *static_cast<sgn32 *>(value);
      if (item == 0) {
        // Switching autocommit on commits the open work; when that fails the work stays pending
        // in manual-commit mode and the failure is the answer.
        if (Transact(number != 0 ? 1 : 2) != 0) {
          // The code is saved first because the return value needs it after the message has been
          // built.
          long code = sqlca.sqlcode;
          SetErrorMsg(&connection->errors);
          connection->autocommit = 0;
          return MapErr(code, QOR_ERR_GENERAL);
        }
        // The flag changes only after Transact succeeded, so it matches the mode really in force.
        connection->autocommit = number != 0 ? 1 : 0;
      } else {
        // Kept apart from read_only, which is what information type 25 reports.
        connection->read_only_second = number != 0 ? 1 : 0;
      }
      return QOR_OK;
    }
    case DP_OBJ_CURSOR: {
      InfCursor *cursor = FindCursor(handle);
      if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
      if (group != DP_GROUP_OPTION || kind != DP_KIND_INTEGER) return QOR_ERR_NOT_CAPABLE;
      if (value == nullptr) return QOR_ERR_INVALID_ARGUMENT;
      sgn32 number = *static_cast<sgn32 *>(value);
      ScrollState *state = InfScrollState(cursor);
      switch (item) {
        case 1:
          cursor->max_rows = static_cast<uns32>(number < 0 ? 0 : number);
          // The client's wish is stored as given and the agent's limit is applied on reading. With
          // f_maxrows 100, asking for 500 or for no limit answers option changed, while 50 answers
          // OK.
          return f_maxrows > 0 && (number == 0 || number > f_maxrows) ? QOR_ERR_OPTION_CHANGED : QOR_OK;
        case 2: cursor->noscan = number != 0 ? 1 : 0; return QOR_OK;
        case 3: cursor->max_length = static_cast<uns32>(number < 0 ? 0 : number); return QOR_OK;
        case 6:
        case 7: {
          int32_t wanted = number;
          // IsSupported may replace the wanted value with one it offers, which is stored along
          // with the option-changed answer. Any other answer leaves the state as it was, which is
          // why a copy is passed.
          int answer = IsSupported(state, static_cast<int>(item), &wanted);
          if (answer == 0 || answer == QOR_ERR_OPTION_CHANGED) {
            if (item == 6) state->cursor_type = wanted;
            else state->concurrency = wanted;
          }
          return answer;
        }
        case 8:
          // The keyset size stays 0; asking for 10 is answered as changed, not as an error.
          state->keyset_size = 0;
          return number != 0 ? QOR_ERR_OPTION_CHANGED : QOR_OK;
        case 9: {
          bool changed = number > 100;
          // The size is capped at 100, so 500 becomes 100. It must be stored before
          // SCs_RowsetSizeChanged, which gets only the cursor.
          state->rowset_size = changed ? 100 : number;
          SCs_RowsetSizeChanged(cursor);
          return changed ? QOR_ERR_OPTION_CHANGED : QOR_OK;
        }
        case 10: state->simulate_cursor = number; return QOR_OK;
        case 11: state->retrieve_data = number; return QOR_OK;
        case 12: state->use_bookmarks = number; return QOR_OK;
        default: return QOR_ERR_NOT_CAPABLE;
      }
    }
    default:
      return QOR_ERR_NOT_SUPPORTED;
  }
}

// ---- Initial SQL ----

int ExecuteSQLstatementsFromFile(const char *file_name) {
  if (file_name == nullptr) return -1;
  const char *path = setext(file_name, "sql", 2);
  FILE *file = fopen(path, "r");
  if (file == nullptr) {
    logit(LEVEL_ERROR, LOG_HERE, "unable to read from initial SQL file %s (%m)", path);
    return -1;
  }
  std::string statement;
  bool open = false;
  unsigned line_number = 0;
  std::string line;
  int c = 0;
  // Whole lines, however long: a statement is never split inside a line and rejoined.
  while (c != EOF) {
    line.clear();
    while ((c = fgetc(file)) != EOF && c != '\n') line += static_cast<char>(c);
    // A last line without a newline is still handled; only an empty rest ends the loop.
    if (c == EOF && line.empty()) break;
    line_number++;
    size_t start = 0;
    while (start < line.size() && isspace(static_cast<unsigned char>(line[start]))) start++;
    size_t end = line.size();
    while (end > start && isspace(static_cast<unsigned char>(line[end - 1]))) end--;
    std::string text = line.substr(start, end - start);
    // Blank lines and lines starting with # are skipped even in the middle of a statement, but
    // they count for line_number.
    if (text.empty() || text[0] == '#') continue;
    // Only a semicolon at the end of a line ends a statement; one followed by more text on the
    // same line stays part of it.
    bool last = text.back() == ';';
    if (last) text.pop_back();
    // Lines are trimmed, so without the space the last word of one would run into the first word
    // of the next.
    if (open) statement += " ";
    statement += text;
    open = true;
    if (!last) continue;
    logit(LEVEL_DEBUG, LOG_HERE, "execute '%s'", statement.c_str());
    // A failing statement does not stop the file: the following ones still run, and the result can
    // still be 0.
    if (_execute_immediate(statement.c_str()) != 0) {
      char message[QOR_ERRORMSG_TEXT + 1];
      memset(message, 0, sizeof message);
      _get_error(sqlca.sqlcode, message, QOR_ERRORMSG_TEXT - 1);
    }
    statement.clear();
    open = false;
  }
  fclose(file);
  // An unterminated rest is not executed, but the statements before it already were. The reported
  // line is the last one read, not the one where the statement began.
  if (open) {
    logit(LEVEL_ERROR, LOG_HERE, "Unterminated SQL request (line %u)", line_number);
    return -1;
  }
  return 0;
}

}  // extern "C"
