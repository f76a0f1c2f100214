// The ODBC driver's catalogue calls, NativeSQL, and its driver parameters: the agent's parameter
// numbers mapped onto the driver manager's information, connection and statement options, and
// the statement options the scrollable-cursor engine keeps in the cursor record.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "agents/odbc/odbc_driver.h"
#include "scrs/scs.h"
#include "dbsv/agent.h"
#include "odc/cursoropt.h"

extern "C" {

// String answers of SQLGetInfo; valid until the next such request.
static char sVal[1024];

// ---- Catalogue ----

// An empty text of the arguments marked in the table is released and becomes NULL, so the driver
// manager gets a null pointer (a pattern of "all").
static void NoneIfEmpty(char **text) {
  if (*text != nullptr && (*text)[0] == 0) {
    // The text must come from malloc and belongs to the argument record. The pointer is cleared in
    // the same step, so the released text cannot be reached or freed again through the record.
    free(*text);
    *text = nullptr;
  }
}

// Goes with the pointer passed beside it: SQL_NTS tells the driver manager to find the terminator
// itself, and a null text gets length 0.
static SQLSMALLINT Len(const char *text) { return text != nullptr ? SQL_NTS : 0; }

// Steps 1 and 2 of every catalogue call: the cursor, unprepared, and its capability.
static OdbcCursor *CatalogueCursor(handle_t handle, int cap_slot, int *answer) {
  // On failure the caller gets a null cursor and the reason in *answer; on success *answer is 0.
  OdbcCursor *cursor = FindCursor(handle);
  if (cursor == nullptr) {
    *answer = QOR_ERR_INVALID_ARGUMENT;
    return nullptr;
  }
  // This comes before the capability check, so a call refused as not capable has already dropped
  // the statement prepared on the cursor.
  UnPrepareCursor(cursor);
  // A slot of -1 means that the call needs no capability, as for columns, tables and type
  // information.
  if (cap_slot >= 0 && !GetCap(cursor->connection, static_cast<unsigned>(cap_slot))) {
    *answer = QOR_ERR_NOT_CAPABLE;
    return nullptr;
  }
  *answer = 0;
  return cursor;
}

// The last step of the catalogue calls. An error of the driver call is returned under the call's
// name and leaves the cursor's state alone. Otherwise the cursor is marked as open with a result,
// as after a query, and the answer is that of describing the columns.
static int CatalogueResult(OdbcCursor *cursor, const char *call, SQLRETURN rc) {
  int number = CheckStmtErrors(cursor, call, rc);
  if (number != 0) return number;
  cursor->head.state |= CRS_RESULT | CRS_OPEN;
  return DescribeResult(cursor);
}

// The pattern of the catalogue calls: get the cursor, turn empty texts into null, call the driver
// manager and hand its return code to CatalogueResult. Text supplies the arguments in the driver's
// form and lives until the function returns, so it outlasts the driver call.
errcode_t ODBC_DDColumnPrivileges(handle_t handle, struct DDColumnPrivileges *a) {
  DriverTexts Text;
  int answer;
  OdbcCursor *cursor = CatalogueCursor(handle, 7, &answer);
  // A missing cursor reports the reason from CatalogueCursor; a missing argument record is a
  // general error, and the cursor is unprepared by then.
  if (cursor == nullptr || a == nullptr) return cursor == nullptr ? answer : QOR_ERR_GENERAL;
  // The table and the column are left out here: an empty one reaches the driver as an empty text
  // with SQL_NTS, not as a null pointer.
  NoneIfEmpty(&a->qualifier);
  NoneIfEmpty(&a->owner);
  return CatalogueResult(cursor, "SQLColumnPrivileges",
                         SQLColumnPrivileges(cursor->hstmt, Text(a->qualifier), Len(a->qualifier),
                                             Text(a->owner), Len(a->owner), Text(a->table),
                                             Len(a->table), Text(a->column), Len(a->column)));
}

errcode_t ODBC_DDColumns(handle_t handle, struct DDColumns *a) {
  DriverTexts Text;
  int answer;
  OdbcCursor *cursor = CatalogueCursor(handle, -1, &answer);
  if (cursor == nullptr || a == nullptr) return cursor == nullptr ? answer : QOR_ERR_GENERAL;
  NoneIfEmpty(&a->qualifier);
  NoneIfEmpty(&a->owner);
  // Unlike in the privileges call, an empty column also becomes null, so it asks for all columns
  // of the table.
  NoneIfEmpty(&a->column);
  return CatalogueResult(cursor, "SQLColumns",
                         SQLColumns(cursor->hstmt, Text(a->qualifier), Len(a->qualifier),
                                    Text(a->owner), Len(a->owner), Text(a->table), Len(a->table),
                                    Text(a->column), Len(a->column)));
}

errcode_t ODBC_DDForeignKeys(handle_t handle, struct DDForeignKeys *a) {
  DriverTexts Text;
  int answer;
  OdbcCursor *cursor = CatalogueCursor(handle, 5, &answer);
  if (cursor == nullptr || a == nullptr) return cursor == nullptr ? answer : QOR_ERR_GENERAL;
  // Qualifiers and owners of both sides are normalised, but the two table names go through as they
  // came, because which of them is given decides the direction of the search.
  NoneIfEmpty(&a->pk_qualifier);
  NoneIfEmpty(&a->pk_owner);
  NoneIfEmpty(&a->fk_qualifier);
  NoneIfEmpty(&a->fk_owner);
  return CatalogueResult(
      cursor, "SQLForeignKeys",
      SQLForeignKeys(cursor->hstmt, Text(a->pk_qualifier), Len(a->pk_qualifier), Text(a->pk_owner),
                     Len(a->pk_owner), Text(a->pk_table), Len(a->pk_table), Text(a->fk_qualifier),
                     Len(a->fk_qualifier), Text(a->fk_owner), Len(a->fk_owner), Text(a->fk_table),
                     Len(a->fk_table)));
}

errcode_t ODBC_DDPrimaryKeys(handle_t handle, struct DDPrimaryKeys *a) {
  DriverTexts Text;
  int answer;
  OdbcCursor *cursor = CatalogueCursor(handle, 4, &answer);
  if (cursor == nullptr || a == nullptr) return cursor == nullptr ? answer : QOR_ERR_GENERAL;
  // An empty table name is not turned into null, since this call works on one named table.
  NoneIfEmpty(&a->qualifier);
  NoneIfEmpty(&a->owner);
  return CatalogueResult(cursor, "SQLPrimaryKeys",
                         SQLPrimaryKeys(cursor->hstmt, Text(a->qualifier), Len(a->qualifier),
                                        Text(a->owner), Len(a->owner), Text(a->table),
                                        Len(a->table)));
}

errcode_t ODBC_DDProcedureColumns(handle_t handle, struct DDProcedureColumns *a) {
  DriverTexts Text;
  int answer;
  OdbcCursor *cursor = CatalogueCursor(handle, 10, &answer);
  if (cursor == nullptr || a == nullptr) return cursor == nullptr ? answer : QOR_ERR_GENERAL;
  // An empty procedure or column name stays an empty text; the qualifier and the owner alone can
  // become null.
  NoneIfEmpty(&a->qualifier);
  NoneIfEmpty(&a->owner);
  return CatalogueResult(cursor, "SQLProcedureColumns",
                         SQLProcedureColumns(cursor->hstmt, Text(a->qualifier), Len(a->qualifier),
                                             Text(a->owner), Len(a->owner), Text(a->procedure),
                                             Len(a->procedure), Text(a->column), Len(a->column)));
}

errcode_t ODBC_DDProcedures(handle_t handle, struct DDProcedures *a) {
  DriverTexts Text;
  int answer;
  OdbcCursor *cursor = CatalogueCursor(handle, 9, &answer);
  if (cursor == nullptr || a == nullptr) return cursor == nullptr ? answer : QOR_ERR_GENERAL;
  NoneIfEmpty(&a->qualifier);
  NoneIfEmpty(&a->owner);
  return CatalogueResult(cursor, "SQLProcedures",
                         SQLProcedures(cursor->hstmt, Text(a->qualifier), Len(a->qualifier),
                                       Text(a->owner), Len(a->owner), Text(a->procedure),
                                       Len(a->procedure)));
}

errcode_t ODBC_DDSpecialColumns(handle_t handle, struct DDSpecialColumns *a) {
  DriverTexts Text;
  int answer;
  OdbcCursor *cursor = CatalogueCursor(handle, 8, &answer);
  if (cursor == nullptr || a == nullptr) return cursor == nullptr ? answer : QOR_ERR_GENERAL;
  // The kind of column, the scope and the nullable choice are numbers that go to the driver
  // unchecked; a bad value comes back as the driver's error.
  NoneIfEmpty(&a->qualifier);
  NoneIfEmpty(&a->owner);
  return CatalogueResult(cursor, "SQLSpecialColumns",
                         SQLSpecialColumns(cursor->hstmt, a->column_type, Text(a->qualifier),
                                           Len(a->qualifier), Text(a->owner), Len(a->owner),
                                           Text(a->table), Len(a->table), a->scope, a->nullable));
}

errcode_t ODBC_DDStatistics(handle_t handle, struct DDStatistics *a) {
  DriverTexts Text;
  int answer;
  OdbcCursor *cursor = CatalogueCursor(handle, 3, &answer);
  if (cursor == nullptr || a == nullptr) return cursor == nullptr ? answer : QOR_ERR_GENERAL;
  // As with primary keys, the table must be named by the caller. The unique and accuracy choices
  // are passed on as they are.
  NoneIfEmpty(&a->qualifier);
  NoneIfEmpty(&a->owner);
  return CatalogueResult(cursor, "SQLStatistics",
                         SQLStatistics(cursor->hstmt, Text(a->qualifier), Len(a->qualifier),
                                       Text(a->owner), Len(a->owner), Text(a->table), Len(a->table),
                                       a->unique, a->accuracy));
}

errcode_t ODBC_DDTablePrivileges(handle_t handle, struct DDTablePrivileges *a) {
  DriverTexts Text;
  int answer;
  OdbcCursor *cursor = CatalogueCursor(handle, 6, &answer);
  if (cursor == nullptr || a == nullptr) return cursor == nullptr ? answer : QOR_ERR_GENERAL;
  // The empty table name is kept as an empty text here, while ODBC_DDTables turns it into null.
  NoneIfEmpty(&a->qualifier);
  NoneIfEmpty(&a->owner);
  return CatalogueResult(cursor, "SQLTablePrivileges",
                         SQLTablePrivileges(cursor->hstmt, Text(a->qualifier), Len(a->qualifier),
                                            Text(a->owner), Len(a->owner), Text(a->table),
                                            Len(a->table)));
}

errcode_t ODBC_DDTables(handle_t handle, struct DDTables *a) {
  DriverTexts Text;
  int answer;
  OdbcCursor *cursor = CatalogueCursor(handle, -1, &answer);
  if (cursor == nullptr || a == nullptr) return cursor == nullptr ? answer : QOR_ERR_GENERAL;
  NoneIfEmpty(&a->qualifier);
  NoneIfEmpty(&a->owner);
  NoneIfEmpty(&a->table);
  NoneIfEmpty(&a->table_types);
  // This test relies on the calls above: four empty texts are null by now and count as nothing
  // given. The driver is then asked for the table pattern "%" outright, not with four null
  // pointers.
  if (a->qualifier == nullptr && a->owner == nullptr && a->table == nullptr &&
      a->table_types == nullptr) {
    static char all[] = "%";
    return CatalogueResult(cursor, "SQLTables",
                           SQLTables(cursor->hstmt, nullptr, 0, nullptr, 0, Text(all), SQL_NTS,
                                     nullptr, 0));
  }
  return CatalogueResult(cursor, "SQLTables",
                         SQLTables(cursor->hstmt, Text(a->qualifier), Len(a->qualifier),
                                   Text(a->owner), Len(a->owner), Text(a->table), Len(a->table),
                                   Text(a->table_types), Len(a->table_types)));
}

// There is no argument record and no text to prepare; the type number goes straight to the driver,
// where 0 asks for all types.
errcode_t ODBC_DDTypeInfo(handle_t handle, sgn16 sqltype) {
  int answer;
  OdbcCursor *cursor = CatalogueCursor(handle, -1, &answer);
  if (cursor == nullptr) return answer;
  return CatalogueResult(cursor, "SQLGetTypeInfo", SQLGetTypeInfo(cursor->hstmt, sqltype));
}

errcode_t ODBC_NativeSQL(handle_t handle, const char *text, char *buffer, uns16 size,
                         uns16 *length) {
  // The translation needs a connection but no cursor, so nothing prepared or open is disturbed.
  auto *connection = static_cast<OdbcConnection *>(HandleValidate(&conHandles, handle));
  if (connection == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  // The length is cleared ahead of the work, so it reads 0 if the translation fails.
  if (length != nullptr) *length = 0;
  // The agent's own escape rewriting runs before the driver's. A null statement is treated as an
  // empty one, and the result is heap memory to be freed here.
  char *translated = RewriteEscapes(text != nullptr ? text : "");
  if (translated == nullptr) return QOR_ERR_NO_MEMORY;
  DriverTexts Text;
  SQLCHAR *input = Text(translated, size);
  // A copy is kept because the driver may have to be asked a second time, after the rewritten text
  // has been freed.
  std::string input_text = translated;
  free(translated);
  SQLINTEGER got = 0;
  // A buffer of no bytes is asked for the length alone: a driver that writes at the buffer's
  // size less one would otherwise write in front of its input.
  SQLRETURN rc = SQLNativeSql(connection->hdbc, input, SQL_NTS,
                              size > 0 ? reinterpret_cast<SQLCHAR *>(buffer) : nullptr, size, &got);
  int number = CheckConnErrors(connection, "SQLNativeSql", rc);
  if (number != 0) return number;
  // A translation longer than the buffer is cut by the driver with a mere warning, and some
  // drivers then give the length they copied rather than the whole one. The caller is told
  // (S1004) and learns the whole length, so a cut statement is never taken for the whole.
  bool is_cut = buffer != nullptr &&
                (got == SQL_NO_TOTAL || (got > 0 && got >= size) ||
                 (rc == SQL_SUCCESS_WITH_INFO && size > 0 && got == size - 1));
  // With size 10 at most 9 characters fit. A length of 9 with plain success is a whole text, 9
  // with a warning is a cut one, and 10 or more is always cut. The last byte is set here in case
  // the driver left no terminator.
  if (buffer != nullptr && size > 0) buffer[size - 1] = '\0';
  if (is_cut && size > 0) {
    SQLINTEGER whole = 0;
    // The second request has no buffer and asks for the length alone. Its answer is used only if
    // larger, so a driver that repeats the copied length, or fails, does no harm to the first
    // answer.
    SQLRETURN again =
        SQLNativeSql(connection->hdbc, Text(input_text.c_str(), size), SQL_NTS, nullptr, 0, &whole);
    if (SQL_SUCCEEDED(again) && whole > got) got = whole;
  }
  if (length != nullptr) {
    // An unknown total is given as the buffer's size. The result is then held within 16 bits, so a
    // translation of 70000 characters is reported as 65535.
    SQLINTEGER whole = got == SQL_NO_TOTAL ? size : got;
    *length = static_cast<uns16>(whole < 0 ? 0 : whole > 65535 ? 65535 : whole);
  }
  // Even when cut, the buffer holds the first part with its terminator. A caller that passes no
  // buffer gets 0 and the length.
  return is_cut ? QOR_ERR_TRUNCATED : 0;
}

// ---- Driver parameters ----

// Information types whose ODBC 2.x answer is a 16-bit value.
static bool IsShortInfo(uns32 type) {
  static const uns16 shorts[] = {0,  1,  9,  12, 15, 22, 23,  24,  28,  30,  31,  32,  33, 34, 35,
                                 46, 74, 75, 84, 85, 88, 93, 97, 98, 99, 100, 101, 106, 107, 114};
  for (uns16 s : shorts)
    if (s == type) return true;
  return false;
}

enum ValueKind { kNone, kString, kInteger };

// The common exit of the parameter readers: the kind chooses between text and integer, and either
// pointer may be null. Without a buffer a string reports length 0, not the length needed, while an
// integer still reports 4.
static errcode_t Deliver(uns32 kind, const char *text, sgn32 integer, void *buffer, uns32 size,
                         uns16 *length) {
  if (kind == DP_KIND_STRING) {
    sgn16 copied = 0;
    if (buffer != nullptr) StrCopyOut(text, static_cast<char *>(buffer), static_cast<uns16>(size), &copied);
    if (length != nullptr) *length = static_cast<uns16>(copied < 0 ? 0 : copied);
    return 0;
  }
  if (kind == DP_KIND_INTEGER) {
    if (length != nullptr) *length = 4;
    // The size counts for strings alone; for an integer the caller must provide four bytes. The
    // copy goes by memcpy because the buffer need not be aligned.
    if (buffer != nullptr) memcpy(buffer, &integer, 4);
    return 0;
  }
  return QOR_ERR_NOT_SUPPORTED;
}

// The id is split into kind, group and item. Each branch leaves its answer in integer or text, and
// Deliver copies out the one that the kind names; a driver error returns earlier and leaves the
// buffer untouched.
static errcode_t GetConnectionParameter(OdbcConnection *connection, DriverParameterId id,
                                        void *buffer, uns32 size, uns16 *length) {
  uns32 kind = DP_KIND(id), group = DP_GROUP(id), item = DP_ITEM(id);
  sgn32 integer = 0;
  const char *text = "";
  char option_text[SQL_MAX_OPTION_STRING_LENGTH + 1] = {0};
  if (group == DP_GROUP_CAPABILITY) {
    // These answers are fixed and need no call to the driver.
    if (kind != DP_KIND_INTEGER) return QOR_ERR_NOT_SUPPORTED;
    if (item == 2 || item == 6)
      integer = 1;
    else if (item == 3 || item == 4 || item == 5)
      integer = 0;
    else
      return QOR_ERR_NOT_SUPPORTED;
  } else if (group == DP_GROUP_OPTION) {
    if (kind == DP_KIND_STRING && item == SQL_CURRENT_QUALIFIER) {
      int number = CheckConnErrors(connection, "SQLGetConnectOption",
                                   SQLGetConnectOption(connection->hdbc, SQL_CURRENT_QUALIFIER,
                                                       option_text));
      if (number != 0) return number;
      // The array has one byte more than the longest option text, and this makes sure of a
      // terminator whatever the driver wrote.
      option_text[sizeof option_text - 1] = 0;
      text = option_text;
    } else if (kind == DP_KIND_INTEGER && (item == 0 || item == 1)) {
      // Items 0 and 1 are the agent's numbers for autocommit and access mode. The variable is as
      // wide as SQLULEN, since some drivers write the full width, and starts at zero for those
      // that write 32 bits.
      SQLULEN value = 0;
      int number = CheckConnErrors(
          connection, "SQLGetConnectOption",
          SQLGetConnectOption(connection->hdbc, item == 0 ? SQL_AUTOCOMMIT : SQL_ACCESS_MODE, &value));
      if (number != 0) return number;
      integer = static_cast<sgn32>(value);
    } else {
      return QOR_ERR_NOT_SUPPORTED;
    }
  } else if (group == DP_GROUP_INFO) {
    // What the agent itself provides for scrolling, whatever the data source offers.
    switch (item) {
      // The fixed answers are bit masks. 191 is 1 + 2 + 4 + 8 + 16 + 32 + 128, which covers next,
      // first, last, prior, absolute, relative and bookmark fetches.
      case SQL_FETCH_DIRECTION: integer = 191; break;
      case SQL_SCROLL_CONCURRENCY: integer = 9; break;
      case SQL_SCROLL_OPTIONS: integer = 3; break;
      case SQL_LOCK_TYPES: integer = 0; break;
      case SQL_POS_OPERATIONS: integer = 31; break;
      case SQL_BOOKMARK_PERSISTENCE: integer = 74; break;
      default:
        if (kind == DP_KIND_STRING) {
          // The static buffer is reused by each string request, so it is cleared first to keep an
          // earlier answer from showing through.
          memset(sVal, 0, sizeof sVal);
          SQLSMALLINT got = 0;
          int number = CheckConnErrors(connection, "SQLGetInfo",
                                       SQLGetInfo(connection->hdbc, static_cast<SQLUSMALLINT>(item),
                                                  sVal, sizeof sVal, &got));
          if (number != 0) return number;
          sVal[sizeof sVal - 1] = 0;
          text = sVal;
        } else if (kind == DP_KIND_INTEGER) {
          // Room for whatever the driver writes: a text where a number was expected must not
          // overrun the answer.
          unsigned char answer[1024] = {0};
          SQLSMALLINT got = 0;
          int number = CheckConnErrors(connection, "SQLGetInfo",
                                       SQLGetInfo(connection->hdbc, static_cast<SQLUSMALLINT>(item),
                                                  answer, sizeof answer, &got));
          if (number != 0) return number;
          // A short answer fills only the first two bytes. Read as four on a big-endian machine,
          // the value 1 would come out as 65536.
          if (IsShortInfo(item)) {
            uns16 v;
            memcpy(&v, answer, 2);
            integer = v;
          } else {
            memcpy(&integer, answer, 4);
          }
        } else {
          return QOR_ERR_NOT_SUPPORTED;
        }
    }
  } else {
    return QOR_ERR_NOT_SUPPORTED;
  }
  return Deliver(kind, text, integer, buffer, size, length);
}

// The smaller of the two limits counts, and 0 means no limit. With an agent limit of 500, a cursor
// value of 0 or 1000 gives 500 and 200 gives 200; with no agent limit the cursor's value stands.
static sgn32 EffectiveMaxRows(const OdbcCursor *cursor) {
  sgn32 agent = static_cast<sgn32>(f_maxrows > 0 ? f_maxrows : 0);
  sgn32 own = static_cast<sgn32>(cursor->max_rows);
  if (own == 0) return agent;
  if (agent != 0 && agent < own) return agent;
  return own;
}

static errcode_t GetCursorParameter(OdbcCursor *cursor, DriverParameterId id, void *buffer,
                                    uns32 size, uns16 *length) {
  uns32 kind = DP_KIND(id), group = DP_GROUP(id), item = DP_ITEM(id);
  sgn32 integer = 0;
  ScrollState *state = CursorScrollState(cursor);
  if (group == DP_GROUP_CAPABILITY && kind == DP_KIND_INTEGER && item == 0) {
    // The driver's count is preferred. If the call fails or the count is unknown, the rows fetched
    // so far are given instead, and the failure is not reported.
    SQLLEN count = -1;
    if (CheckStmtErrors(cursor, "SQLRowCount", SQLRowCount(cursor->hstmt, &count)) != 0 || count == -1)
      count = cursor->rows_fetched;
    integer = static_cast<sgn32>(count);
  } else if (group == DP_GROUP_OPTION && kind == DP_KIND_INTEGER) {
    switch (item) {
      case SQL_QUERY_TIMEOUT:
      case SQL_NOSCAN:
      case SQL_MAX_LENGTH: {
        // These three options live in the driver's statement, so the driver is asked for their
        // present value.
        SQLULEN value = 0;
        int number = CheckStmtErrors(cursor, "SQLGetStmtOption",
                                     SQLGetStmtOption(cursor->hstmt, static_cast<SQLUSMALLINT>(item),
                                                      &value));
        if (number != 0) return number;
        integer = static_cast<sgn32>(value);
        break;
      }
      // The limit in force is given, not the stored number: 1000 set under an agent limit of 500
      // reads back as 500.
      case SQL_MAX_ROWS: integer = EffectiveMaxRows(cursor); break;
      case SQL_ASYNC_ENABLE: integer = 0; break;
      case SQL_BIND_TYPE: return QOR_ERR_NOT_SUPPORTED;
      // The scrolling options are kept in the cursor's scroll state, where SetCursorParameter
      // writes most of them; the driver's statement is not consulted.
      case SQL_CURSOR_TYPE: integer = state->cursor_type; break;
      case SQL_CONCURRENCY: integer = state->concurrency; break;
      case SQL_KEYSET_SIZE: integer = state->keyset_size; break;
      case SQL_ROWSET_SIZE: integer = state->rowset_size; break;
      case SQL_SIMULATE_CURSOR: integer = state->simulate_cursor; break;
      case SQL_RETRIEVE_DATA: integer = state->retrieve_data; break;
      case SQL_USE_BOOKMARKS: integer = state->use_bookmarks; break;
      case SQL_GET_BOOKMARK: return QOR_ERR_NOT_CAPABLE;
      case SQL_ROW_NUMBER: integer = 0; break;
      default: return QOR_ERR_NOT_SUPPORTED;
    }
  } else {
    return QOR_ERR_NOT_SUPPORTED;
  }
  // Only integer kinds get this far, so the text argument is a mere placeholder.
  return Deliver(kind, "", integer, buffer, size, length);
}

errcode_t ODBC_GetDrvParameter(handle_t handle, DriverParameterId id, void *buffer, uns32 size,
                               uns16 *length) {
  // The object part of the id decides which handle table is searched, so a handle of another kind
  // fails as an invalid argument. A server has no readable parameters, but its handle is still
  // checked first.
  switch (DP_OBJECT(id)) {
    case DP_OBJ_SERVER:
      return HandleValidate(&srvHandles, handle) == nullptr ? QOR_ERR_INVALID_ARGUMENT
                                                            : QOR_ERR_NOT_SUPPORTED;
    case DP_OBJ_CONNECTION: {
      auto *connection = static_cast<OdbcConnection *>(HandleValidate(&conHandles, handle));
      if (connection == nullptr) return QOR_ERR_INVALID_ARGUMENT;
      return GetConnectionParameter(connection, id, buffer, size, length);
    }
    case DP_OBJ_CURSOR: {
      OdbcCursor *cursor = FindCursor(handle);
      if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
      return GetCursorParameter(cursor, id, buffer, size, length);
    }
    default:
      return QOR_ERR_NOT_SUPPORTED;
  }
}

static errcode_t SetConnectionParameter(OdbcConnection *connection, DriverParameterId id,
                                        void *value) {
  uns32 kind = DP_KIND(id), group = DP_GROUP(id), item = DP_ITEM(id);
  // Capabilities and information cannot be set; only the option group goes further.
  if (group != DP_GROUP_OPTION || value == nullptr) return QOR_ERR_NOT_CAPABLE;
  if (kind == DP_KIND_STRING && item == SQL_CURRENT_QUALIFIER) {
    // The string kind arrives as the text itself, the way the dispatcher passes it.
    return CheckConnErrors(connection, "SQLSetConnectOption",
                           SQLSetConnectOption(connection->hdbc, SQL_CURRENT_QUALIFIER,
                                               reinterpret_cast<SQLULEN>(value)));
  }
  if (kind == DP_KIND_INTEGER && (item == 0 || item == 1)) {
    sgn32 v;
    // The value arrives as four raw bytes that need not be aligned, hence memcpy.
    memcpy(&v, value, 4);
    // Any value other than 0 is passed as 1, which turns autocommit on or makes the connection
    // read-only.
    return CheckConnErrors(connection, "SQLSetConnectOption",
                           SQLSetConnectOption(connection->hdbc,
                                               item == 0 ? SQL_AUTOCOMMIT : SQL_ACCESS_MODE,
                                               v != 0 ? 1 : 0));
  }
  return QOR_ERR_NOT_CAPABLE;
}

static errcode_t SetCursorParameter(OdbcCursor *cursor, DriverParameterId id, void *value) {
  // No statement option takes a text, so the string kind is refused along with the other groups.
  if (DP_GROUP(id) != DP_GROUP_OPTION || DP_KIND(id) != DP_KIND_INTEGER || value == nullptr)
    return QOR_ERR_NOT_CAPABLE;
  sgn32 v;
  memcpy(&v, value, 4);
  ScrollState *state = CursorScrollState(cursor);
  switch (DP_ITEM(id)) {
    case SQL_QUERY_TIMEOUT:
    case SQL_NOSCAN:
      // The cast through uns32 stops sign extension: -1 reaches the driver as 4294967295 and not
      // as a value with all 64 bits set.
      return CheckStmtErrors(cursor, "SQLSetStmtOption",
                             SQLSetStmtOption(cursor->hstmt, static_cast<SQLUSMALLINT>(DP_ITEM(id)),
                                              static_cast<SQLULEN>(static_cast<uns32>(v))));
    case SQL_MAX_ROWS:
      // The limit is kept in the cursor and not given to the driver. It is stored even if the
      // answer says it was changed: under an agent limit of 500, both 0 and 1000 are reported so,
      // while 200 returns 0.
      cursor->max_rows = static_cast<uns32>(v);
      return f_maxrows > 0 && (v == 0 || v > f_maxrows) ? QOR_ERR_OPTION_CHANGED : 0;
    case SQL_MAX_LENGTH: {
      int number = CheckStmtErrors(cursor, "SQLSetStmtOption",
                                   SQLSetStmtOption(cursor->hstmt, SQL_MAX_LENGTH,
                                                    static_cast<SQLULEN>(static_cast<uns32>(v))));
      // cursor->max_length has to follow what the driver really uses, so the new value is recorded
      // only once the driver has accepted it.
      if (number == 0) {
        cursor->max_length = static_cast<uns32>(v);
      } else {
        // After a refusal the driver is asked which length it still holds, with 0 if that fails
        // too. The caller gets the error of the first call in either case.
        SQLULEN now = 0;
        cursor->max_length =
            CheckError(SQLGetStmtOption(cursor->hstmt, SQL_MAX_LENGTH, &now), cursor->henv,
                       cursor->hdbc, cursor->hstmt, nullptr) == 0
                ? static_cast<uns32>(now)
                : 0;
      }
      return number;
    }
    case SQL_ASYNC_ENABLE:
      // Statements run synchronously; a wish for asynchronous work is answered as changed rather
      // than as an error.
      return v == 0 ? 0 : QOR_ERR_OPTION_CHANGED;
    case SQL_CURSOR_TYPE:
    case SQL_CONCURRENCY: {
      // IsSupported may replace the wanted value by one the engine can provide. The result is
      // stored both when accepted and when changed; any other answer leaves the scroll state as it
      // was.
      int32_t wanted = v;
      int answer = IsSupported(state, static_cast<int>(DP_ITEM(id)), &wanted);
      if (answer == 0 || answer == QOR_ERR_OPTION_CHANGED) {
        if (DP_ITEM(id) == SQL_CURSOR_TYPE)
          state->cursor_type = wanted;
        else
          state->concurrency = wanted;
      }
      return answer;
    }
    case SQL_KEYSET_SIZE:
      // The keyset size stays 0 whatever is asked, and the caller is told when that differs from
      // the wish.
      state->keyset_size = 0;
      return v != 0 ? QOR_ERR_OPTION_CHANGED : 0;
    case SQL_ROWSET_SIZE: {
      int answer = 0;
      // A rowset holds at most 100 rows: a request for 250 is stored as 100 and reported as
      // changed.
      if (v > 100) {
        v = 100;
        answer = QOR_ERR_OPTION_CHANGED;
      }
      state->rowset_size = v;
      // The engine is told after the new size is in the scroll state, so it finds the new value
      // there.
      SCs_RowsetSizeChanged(cursor);
      return answer;
    }
    case SQL_SIMULATE_CURSOR:
      // This option and the next two are stored without a check and read back unchanged by
      // GetCursorParameter.
      state->simulate_cursor = v;
      return 0;
    case SQL_RETRIEVE_DATA:
      state->retrieve_data = v;
      return 0;
    case SQL_USE_BOOKMARKS:
      state->use_bookmarks = v;
      return 0;
    default:
      return QOR_ERR_NOT_CAPABLE;
  }
}

errcode_t ODBC_SetDrvParameter(handle_t handle, DriverParameterId id, void *value) {
  // Mirrors ODBC_GetDrvParameter in finding the object, but a valid server handle is answered as
  // not capable here, where reading gives not supported.
  switch (DP_OBJECT(id)) {
    case DP_OBJ_SERVER:
      return HandleValidate(&srvHandles, handle) == nullptr ? QOR_ERR_INVALID_ARGUMENT
                                                            : QOR_ERR_NOT_CAPABLE;
    case DP_OBJ_CONNECTION: {
      auto *connection = static_cast<OdbcConnection *>(HandleValidate(&conHandles, handle));
      if (connection == nullptr) return QOR_ERR_INVALID_ARGUMENT;
      return SetConnectionParameter(connection, id, value);
    }
    case DP_OBJ_CURSOR: {
      OdbcCursor *cursor = FindCursor(handle);
      if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
      return SetCursorParameter(cursor, id, value);
    }
    default:
      return QOR_ERR_NOT_SUPPORTED;
  }
}

}  // extern "C"
