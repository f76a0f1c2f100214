// The ODBC driver's statements: cursor records over ODBC statement handles, prepare with column
// and parameter description, parameter binding, execution, and the two fetch paths that fill
// the agent's column-wise data sets.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "agents/common/agent_common.h"
#include "agents/odbc/odbc_driver.h"
#include "dbsv/agent.h"
#include "dbsv/dispatch.h"
#include "drv_rpc/cut_value.h"
#include "util/log.h"

// What a block fetch binds besides the data set's own cells: the drivers' lengths and row
// statuses, and the arrays of the counted columns. Column-wise arrays have the bound length as
// their stride and a counted cell holds more than the bound room (its length word, its spare
// bytes), so such columns are read into an array of their own and copied behind the length
// words afterwards. The arrays live while the result is open and grow when a block needs more:
// a block costs its rows, not allocations. They are left unfilled: only the bytes the driver
// reports writing are read back, and a rowset of long columns is megabytes that zeroing would
// touch twice.
struct OdbcFetchArea {
  std::vector<SQLLEN> lengths;
  std::vector<SQLUSMALLINT> status;
  std::vector<std::unique_ptr<unsigned char[]>> staged;
  std::vector<size_t> staged_size;

  // false when out of memory.
  bool Reserve(unsigned columns, unsigned rows) {
    try {
      size_t cells = static_cast<size_t>(columns > 0 ? columns : 1) * rows;
      if (lengths.size() < cells) lengths.resize(cells);
      if (status.size() < rows) status.resize(rows);
      if (staged.size() < columns) {
        staged.resize(columns);
        staged_size.resize(columns, 0);
      }
    } catch (const std::bad_alloc &) {
      return false;
    }
    return true;
  }

  unsigned char *Staged(unsigned column, size_t bytes) {
    if (staged_size[column] < bytes) {
      staged[column].reset(new (std::nothrow) unsigned char[bytes]);
      staged_size[column] = staged[column] != nullptr ? bytes : 0;
    }
    return staged[column].get();
  }
};

static void ReleaseFetchArea(OdbcCursor *cursor) {
  delete cursor->fetch_area;
  cursor->fetch_area = nullptr;
}

extern "C" {

OdbcCursor *FindCursor(handle_t handle) {
  return static_cast<OdbcCursor *>(HandleValidate(&crsHandles, handle));
}

// ---- Cursor records ----

errcode_t ODBC_Cursor(handle_t connection_handle, handle_t *out) {
  auto *connection = static_cast<OdbcConnection *>(HandleValidate(&conHandles, connection_handle));
  if (connection == nullptr || out == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  *out = 0;
  auto *cursor = static_cast<OdbcCursor *>(calloc(1, sizeof(OdbcCursor)));
  if (cursor == nullptr) return QOR_ERR_NO_MEMORY;
  cursor->connection = connection;
  cursor->henv = connection->henv;
  cursor->hdbc = connection->hdbc;
  int number = CheckConnErrors(connection, "SQLAllocStmt",
                               SQLAllocStmt(connection->hdbc, &cursor->hstmt));
  if (number != 0) {
    logit(LEVEL_ERROR, LOG_HERE, "cannot allocate hStmt");
    free(cursor);
    return number;
  }
  SQLULEN max_length = 0;
  if (CheckError(SQLGetStmtOption(cursor->hstmt, SQL_MAX_LENGTH, &max_length), cursor->henv,
                 cursor->hdbc, cursor->hstmt, nullptr) != 0)
    max_length = 0;
  cursor->max_length = static_cast<uns32>(max_length);
  if (HandleRegister(&crsHandles, out, cursor) != 0) {
    SQLFreeStmt(cursor->hstmt, SQL_DROP);
    free(cursor);
    return QOR_ERR_NO_MEMORY;
  }
  // The statement options' defaults until the scrollable-cursor engine keeps them.
  ScrollState *state = CursorScrollState(cursor);
  state->rowset_size = 1;
  state->keyset_size = 0;
  state->row_total = -1;
  state->cursor_type = SQL_CURSOR_FORWARD_ONLY;
  state->concurrency = SQL_CONCUR_READ_ONLY;
  state->retrieve_data = SQL_RD_ON;
  state->connection = connection_handle;
  state->cursor = *out;
  state->driver = &drv;
  state->owner = cursor;
  return QOR_OK;
}

void CloseCursor(OdbcCursor *cursor) {
  // A long column's arrays are megabytes; they are kept only while a result is open.
  ReleaseFetchArea(cursor);
  cursor->head.state &= ~(CRS_RESULT | CRS_END);
  cursor->rows_fetched = 0;
  cursor->rows_total = 0;
  if (cursor->head.state & CRS_OPEN) {
    SQLFreeStmt(cursor->hstmt, SQL_CLOSE);
    cursor->head.state &= ~CRS_OPEN;
  }
}

void UnPrepareCursor(OdbcCursor *cursor) {
  CloseCursor(cursor);
  cursor->head.state &= ~(CRS_PREPARED | CRS_DESCRIBED);
  cursor->head.state |= CRS_BIND_PARAMS;
  free(cursor->columns);
  cursor->columns = nullptr;
  cursor->column_count = 0;
  free(cursor->param_descs);
  cursor->param_descs = nullptr;
  cursor->param_count = 0;
  free(cursor->binds);
  cursor->binds = nullptr;
  cursor->bind_count = 0;
  if (cursor->hstmt != SQL_NULL_HSTMT) SQLFreeStmt(cursor->hstmt, SQL_RESET_PARAMS);
  Request_Done(&cursor->head.request);
}

void ReleaseCursor(OdbcCursor *cursor, handle_t handle) {
  UnPrepareCursor(cursor);
  if (cursor->params != nullptr) {
    Dataset_Done(cursor->params);
    free(cursor->params);
  }
  free(cursor->param_lengths);
  free(cursor->short_params);
  if (cursor->hstmt != SQL_NULL_HSTMT) SQLFreeStmt(cursor->hstmt, SQL_DROP);
  FlushErrorMsgQ(&cursor->head.errors);
  HandleUnregister(&crsHandles, handle);
  free(cursor);
}

errcode_t ODBC_EndCursor(handle_t handle) {
  OdbcCursor *cursor = FindCursor(handle);
  if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  ReleaseCursor(cursor, handle);
  return QOR_OK;
}

errcode_t ODBC_GetCursorName(handle_t handle, char *buffer, uns16 size, uns16 *length) {
  OdbcCursor *cursor = FindCursor(handle);
  if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  SQLSMALLINT got = 0;
  int number = CheckStmtErrors(cursor, "SQLGetCursorName",
                               SQLGetCursorName(cursor->hstmt, (SQLCHAR *)buffer,
                                                static_cast<SQLSMALLINT>(size > 32767 ? 32767 : size),
                                                &got));
  if (length != nullptr) *length = number == 0 && got > 0 ? static_cast<uns16>(got) : 0;
  return number;
}

errcode_t ODBC_SetCursorName(handle_t handle, const char *name) {
  OdbcCursor *cursor = FindCursor(handle);
  if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  DriverTexts text;
  return CheckStmtErrors(cursor, "SQLSetCursorName",
                         SQLSetCursorName(cursor->hstmt, text(name != nullptr ? name : ""),
                                          SQL_NTS));
}

// ---- Descriptions ----

// Long values of unknown size (a precision of 0) get the whole cap rather than no room at all.
uns32 MaxFetchLength(const OdbcCursor *cursor, uns32 length) {
  const uns32 cap = 60000;
  uns32 n = length == 0 || length > cap ? cap : length;
  if (cursor != nullptr && cursor->max_length != 0 && cursor->max_length < n) n = cursor->max_length;
  return n;
}

// The longest character of the encodings the agent meets (UTF-8): a character column's
// precision counts characters, its values take up to this many bytes each.
constexpr uns32 kLongestCharacter = 4;

static uns32 Saturated(uint64_t n) { return n > 0x7fffffffu ? 0x7fffffffu : static_cast<uns32>(n); }

void GetColdesc(const OdbcCursor *cursor, Coldesc *d, const char *name, SQLSMALLINT sqltype,
                SQLULEN column_size, SQLSMALLINT scale, SQLSMALLINT nullable, SQLLEN octet_length) {
  memset(d, 0, sizeof *d);
  strncpy(d->name, name != nullptr ? name : "", 39);
  uns32 precision = column_size > 0x7fffffffu ? 0x7fffffffu : static_cast<uns32>(column_size);
  uns32 octets = octet_length > 0 ? Saturated(static_cast<uint64_t>(octet_length)) : 0;
  d->dbtype = sqltype;
  d->sqltype = sqltype;
  d->precision = precision;
  d->scale = static_cast<scale_t>(scale);
  d->nullable = nullable;
  uns32 n = MaxFetchLength(cursor, precision);
  // Counted cells carry their length, and a value cut on the way says so (drv_rpc/cut_value.h):
  // the room is sized in bytes, from what the driver says a value can take, within the cap.
  // Long values have no real bound in their precision, so they get the whole cap.
  auto counted = [&](ctype_t ctype, uns32 room_bytes) {
    d->ctype = ctype;
    d->transfer_length = MaxFetchLength(cursor, room_bytes) + cutvalue::kCutTrailer;
  };
  // A precision of 0 is no size at all (a driver's unbounded text), and so is kNoBound (a type
  // that declares no size): such values get the whole cap too.
  uns32 text_bytes = Saturated(uint64_t{precision} * kLongestCharacter);
  if (octets > text_bytes) text_bytes = octets;
  uns32 binary_bytes = octets > precision ? octets : precision;
  if (precision == 0 || octet_length == kNoBound) text_bytes = binary_bytes = 0;
  switch (sqltype) {
    case SQL_CHAR:
    case SQL_VARCHAR:
      d->display_size = precision;
      counted(QOR_C_VCHAR32, text_bytes);
      break;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_BIGINT:
      d->display_size = precision + 2;
      // Digits, sign and point; a precision that is no bound gets the whole cap.
      counted(QOR_C_VCHAR32, octet_length == kNoBound ? 0 : Saturated(uint64_t{precision} + 2));
      break;
    case SQL_INTEGER:
      d->display_size = 11, d->ctype = QOR_C_SLONG, d->transfer_length = 4;
      break;
    case SQL_SMALLINT:
      d->display_size = 6, d->ctype = QOR_C_SSHORT, d->transfer_length = 2;
      break;
    case SQL_TINYINT:
      d->display_size = 5, d->ctype = QOR_C_SSHORT, d->transfer_length = 2;
      break;
    case SQL_BIT:
      d->display_size = 3, d->ctype = QOR_C_STINYINT, d->transfer_length = 1;
      break;
    case SQL_REAL:
      d->display_size = 13, d->ctype = QOR_C_FLOAT, d->transfer_length = 4;
      break;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      d->display_size = 15, d->ctype = QOR_C_DOUBLE, d->transfer_length = 8;
      break;
    case SQL_DATE:
      d->display_size = precision, d->ctype = QOR_C_DATE, d->transfer_length = 6;
      break;
    case SQL_TIME:
      d->display_size = precision, d->ctype = QOR_C_TIME, d->transfer_length = 6;
      break;
    case SQL_TIMESTAMP:
      d->display_size = precision, d->ctype = QOR_C_TIMESTAMP, d->transfer_length = 16;
      break;
    case SQL_LONGVARCHAR:
      d->display_size = n;
      counted(QOR_C_VCHAR32, 0);
      break;
    case SQL_BINARY:
    case SQL_VARBINARY:
      d->display_size = Saturated(uint64_t{MaxFetchLength(cursor, binary_bytes)} * 2);
      counted(QOR_C_VBIN32, binary_bytes);
      break;
    case SQL_LONGVARBINARY:
      d->display_size = Saturated(uint64_t{n} * 2);
      counted(QOR_C_VBIN32, 0);
      break;
    default:
      d->display_size = precision, d->ctype = QOR_C_STRING, d->transfer_length = 0;
      break;
  }
}

// What the driver says a value of the column takes in bytes (SQL_COLUMN_LENGTH), for the types
// whose room is sized by it; 0 when it does not say.
static SQLLEN OctetLength(OdbcCursor *cursor, SQLUSMALLINT column, SQLSMALLINT sqltype) {
  if (sqltype != SQL_CHAR && sqltype != SQL_VARCHAR && sqltype != SQL_BINARY &&
      sqltype != SQL_VARBINARY)
    return 0;
  SQLLEN length = 0;
  if (CheckError(SQLColAttributes(cursor->hstmt, column, SQL_COLUMN_LENGTH, nullptr, 0, nullptr,
                                  &length),
                 cursor->henv, cursor->hdbc, cursor->hstmt, nullptr) != 0)
    return 0;
  return length;
}

// Whether a binary column's type bounds its values by the size the driver reports. SQLite
// describes its BLOB columns as binary of 255 bytes, a default rather than a bound; a type named
// neither by its SQL type's own name (VARBINARY, BINARY) nor with a size ("BLOB") is taken as
// unbounded. The worst a wrong guess costs is room that stays unused.
static bool DeclaresSize(OdbcCursor *cursor, SQLUSMALLINT column) {
  char type_name[128] = {0};
  SQLSMALLINT length = 0;
  if (CheckError(SQLColAttributes(cursor->hstmt, column, SQL_COLUMN_TYPE_NAME, type_name,
                                  sizeof type_name, &length, nullptr),
                 cursor->henv, cursor->hdbc, cursor->hstmt, nullptr) != 0)
    return true;
  type_name[sizeof type_name - 1] = 0;
  return type_name[0] == 0 || strpbrk(type_name, "0123456789") != nullptr ||
         strcasecmp(type_name, "BINARY") == 0 || strcasecmp(type_name, "VARBINARY") == 0;
}

// Whether a described size is what a driver answers for a column that declares none rather than
// a bound: psqlodbc describes a varchar of no length as 255 characters taking 255 bytes (a
// declared varchar(n) takes 4n bytes up to there, so only varchar(255) looks the same) and a
// numeric of no precision as precision 28. Such values run far longer (a 3,000-byte text, a
// number of 40 digits), so these columns get the room of a column of no size. A column that
// did declare that size loses nothing: its values still come whole, fetched by what they take.
static bool IsDefaultSize(SQLSMALLINT sqltype, SQLULEN size, SQLLEN octets) {
  constexpr SQLULEN kDefaultVarchar = 255;
  constexpr SQLULEN kDefaultNumericPrecision = 28;
  if (sqltype == SQL_VARCHAR) return size == kDefaultVarchar && octets == kDefaultVarchar;
  if (sqltype == SQL_NUMERIC || sqltype == SQL_DECIMAL) return size == kDefaultNumericPrecision;
  return false;
}

int DescribeResult(OdbcCursor *cursor) {
  SQLSMALLINT count = 0;
  int number = CheckStmtErrors(cursor, "SQLNumResultCols", SQLNumResultCols(cursor->hstmt, &count));
  if (number != 0) return number;
  free(cursor->columns);
  cursor->columns = nullptr;
  cursor->column_count = 0;
  if (count <= 0) return 0;
  Coldesc *columns = AllocColdesc(count);
  if (columns == nullptr) return QOR_ERR_NO_MEMORY;
  for (SQLSMALLINT i = 0; i < count; i++) {
    SQLCHAR name[40] = {0};
    SQLSMALLINT name_length = 0, sqltype = 0, scale = 0, nullable = 0;
    SQLULEN size = 0;
    number = CheckStmtErrors(cursor, "SQLDescribeCol",
                             SQLDescribeCol(cursor->hstmt, static_cast<SQLUSMALLINT>(i + 1), name,
                                            sizeof name, &name_length, &sqltype, &size, &scale,
                                            &nullable));
    if (number != 0) {
      free(columns);
      return number;
    }
    name[sizeof name - 1] = 0;
    SQLLEN octets = OctetLength(cursor, static_cast<SQLUSMALLINT>(i + 1), sqltype);
    if ((sqltype == SQL_BINARY || sqltype == SQL_VARBINARY) &&
        !DeclaresSize(cursor, static_cast<SQLUSMALLINT>(i + 1)))
      octets = kNoBound;
    if (IsDefaultSize(sqltype, size, octets)) octets = kNoBound;
    GetColdesc(cursor, &columns[i], reinterpret_cast<char *>(name), sqltype, size, scale, nullable,
               octets);
  }
  cursor->columns = columns;
  cursor->column_count = static_cast<uns16>(count);
  cursor->head.state |= CRS_DESCRIBED;
  return 0;
}

static int DescribeParameters(OdbcCursor *cursor) {
  SQLSMALLINT count = 0;
  int number = CheckStmtErrors(cursor, "SQLNumParams", SQLNumParams(cursor->hstmt, &count));
  if (number != 0) return number;
  if (count <= 0) return 0;
  Coldesc *params = AllocColdesc(count);
  if (params == nullptr) return QOR_ERR_NO_MEMORY;
  bool describe = GetCap(cursor->connection, 1) != 0;
  for (SQLSMALLINT i = 0; i < count; i++) {
    Coldesc &d = params[i];
    d.sqltype = SQL_VARCHAR;
    d.precision = 255;
    d.scale = 0;
    d.nullable = SQL_NULLABLE_UNKNOWN;
    if (describe) {
      SQLSMALLINT sqltype = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      number = CheckStmtErrors(cursor, "SQLDescribeParam",
                               SQLDescribeParam(cursor->hstmt, static_cast<SQLUSMALLINT>(i + 1),
                                                &sqltype, &size, &digits, &nullable));
      if (number != 0) {
        free(params);
        return number;
      }
      d.sqltype = sqltype;
      d.precision = size > 0x7fffffffu ? 0x7fffffffu : static_cast<uns32>(size);
      d.scale = static_cast<scale_t>(digits);
      d.nullable = nullable;
    }
    d.dbtype = static_cast<dbtype_t>(d.sqltype);
    d.display_size = 0;
    d.ctype = QOR_C_STRING;
    d.transfer_length = 0;
  }
  cursor->param_descs = params;
  cursor->param_count = static_cast<uns16>(count);
  return 0;
}

// ---- Prepare and execute ----

int ODBC_Request(Request *request, const char *text) {
  free(request->translated);
  request->translated = RewriteEscapes(text != nullptr ? text : "");
  return request->translated != nullptr ? 0 : QOR_ERR_NO_MEMORY;
}

errcode_t ODBC_Prepare(handle_t handle, const char *text) {
  OdbcCursor *cursor = FindCursor(handle);
  if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  UnPrepareCursor(cursor);
  int answer = ODBC_Request(&cursor->head.request, text);
  if (answer != 0) {
    logit(LEVEL_DEBUG, LOG_HERE, "Request prepare failed: %s", text != nullptr ? text : "");
    return answer;
  }
  char *translated = cursor->head.request.translated;
  // Drivers that prepare on the server report a refused statement only when it is described,
  // so the describe steps count as part of the prepare: a general error there is a syntax error.
  DriverTexts copies;
  int number = CheckStmtErrors(cursor, "SQLPrepare",
                               SQLPrepare(cursor->hstmt, copies(translated), SQL_NTS));
  if (number == 0) number = DescribeResult(cursor);
  if (number == 0) number = DescribeParameters(cursor);
  if (number != 0) return number == QOR_ERR_GENERAL ? 68 : number;
  cursor->head.state |= CRS_PREPARED;
  return 0;
}

errcode_t ODBC_Parameters(handle_t handle, Dataset *values) {
  OdbcCursor *cursor = FindCursor(handle);
  if (cursor == nullptr) {
    // The record would own the set; without one it is released here.
    if (values != nullptr) {
      Dataset_Done(values);
      free(values);
    }
    return QOR_ERR_INVALID_ARGUMENT;
  }
  if (cursor->params != nullptr) {
    Dataset_Done(cursor->params);
    free(cursor->params);
  }
  cursor->params = values;
  unsigned columns = values != nullptr ? values->columns_in_use : 0;
  if (cursor->param_length_capacity < columns) {
    unsigned capacity = columns + 10;
    auto *lengths = static_cast<SQLLEN *>(calloc(capacity, sizeof(SQLLEN)));
    auto *shorts = static_cast<sgn16 *>(calloc(capacity, sizeof(sgn16)));
    if (lengths == nullptr || shorts == nullptr) {
      free(lengths);
      free(shorts);
      return QOR_ERR_NO_MEMORY;
    }
    free(cursor->param_lengths);
    free(cursor->short_params);
    cursor->param_lengths = lengths;
    cursor->short_params = shorts;
    cursor->param_length_capacity = static_cast<uns16>(capacity);
  }
  cursor->head.state |= CRS_BIND_PARAMS;
  return 0;
}

errcode_t ODBC_Bind(handle_t handle, uns16 count, Bindesc *binds) {
  OdbcCursor *cursor = FindCursor(handle);
  if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  free(cursor->binds);
  cursor->binds = nullptr;
  cursor->bind_count = 0;
  if (count > 0 && binds != nullptr) {
    cursor->binds = AllocBindesc(count);
    if (cursor->binds == nullptr) return QOR_ERR_NO_MEMORY;
    memcpy(cursor->binds, binds, count * sizeof(Bindesc));
    cursor->bind_count = count;
  }
  cursor->head.state |= CRS_BIND_PARAMS;
  return 0;
}

// Bytes behind a length prefix of the given width, bounded by the cell.
static uns32 PrefixedLength(const unsigned char *cell, unsigned width, uns32 element_length) {
  uns32 n = 0;
  if (width == 1) n = cell[0];
  if (width == 2) {
    uns16 v;
    memcpy(&v, cell, 2);
    n = v;
  }
  if (width == 4) memcpy(&n, cell, 4);
  uns32 room = element_length > width ? element_length - width : 0;
  return n < room ? n : room;
}

static int BindAllParameters(OdbcCursor *cursor) {
  int number = CheckStmtErrors(cursor, "SQLFreeStmt", SQLFreeStmt(cursor->hstmt, SQL_RESET_PARAMS));
  if (number != 0) return number;
  Dataset *set = cursor->params;
  if (set == nullptr || set->columns_in_use == 0 || set->columns == nullptr) {
    cursor->head.state &= ~CRS_BIND_PARAMS;
    return 0;
  }
  for (unsigned i = 0; i < set->columns_in_use && i < cursor->param_length_capacity; i++) {
    Coldata &column = set->columns[i];
    SQLSMALLINT ctype = SQL_C_CHAR, sqltype = SQL_CHAR, scale = 0;
    SQLULEN precision = 0;
    SQLPOINTER value = nullptr;
    SQLLEN &length = cursor->param_lengths[i];
    bool present = set->rows_allocated > 0 && column.indicators != nullptr &&
                   column.indicators[0] == 0 && column.data != nullptr;
    if (!present) {
      length = SQL_NULL_DATA;
    } else {
      unsigned char *cell = Dataset_Cell(&column, 0);
      switch (column.ctype) {
        case QOR_C_CHAR:
        case QOR_C_STRING:
          // Bounded by the cell: a value that lacks its terminator still ends there.
          value = cell;
          length = static_cast<SQLLEN>(strnlen(reinterpret_cast<char *>(cell), column.element_length));
          ctype = SQL_C_CHAR, sqltype = SQL_LONGVARCHAR;
          break;
        case QOR_C_VCHAR8:
        case QOR_C_VCHAR16:
        case QOR_C_VCHAR32: {
          unsigned width = column.ctype == QOR_C_VCHAR8 ? 1 : column.ctype == QOR_C_VCHAR16 ? 2 : 4;
          value = cell + width;
          length = PrefixedLength(cell, width, column.element_length);
          ctype = SQL_C_CHAR, sqltype = SQL_LONGVARCHAR;
          break;
        }
        case QOR_C_LONGCHAR:
        case QOR_C_LONGBIN: {
          auto *cell_value = reinterpret_cast<LongValue *>(cell);
          value = cell_value->data;
          length = cell_value->data != nullptr ? cell_value->length : 0;
          if (column.ctype == QOR_C_LONGCHAR)
            ctype = SQL_C_CHAR, sqltype = SQL_LONGVARCHAR;
          else
            ctype = SQL_C_BINARY, sqltype = SQL_LONGVARBINARY;
          break;
        }
        case QOR_C_BINARY:
          value = cell;
          length = column.element_length;
          ctype = SQL_C_BINARY, sqltype = SQL_LONGVARBINARY;
          break;
        case QOR_C_VBIN8:
        case QOR_C_VBIN16:
        case QOR_C_VBIN32: {
          unsigned width = column.ctype == QOR_C_VBIN8 ? 1 : column.ctype == QOR_C_VBIN16 ? 2 : 4;
          value = cell + width;
          length = PrefixedLength(cell, width, column.element_length);
          ctype = SQL_C_BINARY, sqltype = SQL_LONGVARBINARY;
          break;
        }
        case QOR_C_BIT:
        case QOR_C_STINYINT:
        case QOR_C_UTINYINT:
          cursor->short_params[i] = column.ctype == QOR_C_STINYINT
                                        ? static_cast<sgn16>(static_cast<sgn8>(cell[0]))
                                        : static_cast<sgn16>(cell[0]);
          value = &cursor->short_params[i];
          length = 2;
          ctype = SQL_C_SHORT, sqltype = SQL_SMALLINT;
          break;
        case QOR_C_SSHORT:
          value = cell, length = column.element_length, ctype = SQL_C_SHORT, sqltype = SQL_SMALLINT;
          break;
        case QOR_C_USHORT:
          value = cell, length = column.element_length, ctype = SQL_C_USHORT, sqltype = SQL_SMALLINT;
          break;
        case QOR_C_SLONG:
          value = cell, length = column.element_length, ctype = SQL_C_LONG, sqltype = SQL_INTEGER;
          break;
        case QOR_C_ULONG:
          value = cell, length = column.element_length, ctype = SQL_C_ULONG, sqltype = SQL_INTEGER;
          break;
        case QOR_C_FLOAT:
          value = cell, length = column.element_length, ctype = SQL_C_FLOAT, sqltype = SQL_FLOAT;
          break;
        case QOR_C_DOUBLE:
          value = cell, length = column.element_length, ctype = SQL_C_DOUBLE, sqltype = SQL_DOUBLE;
          break;
        case QOR_C_DATE:
          value = cell, length = column.element_length, ctype = SQL_C_DATE, sqltype = SQL_DATE;
          break;
        case QOR_C_TIME:
          value = cell, length = column.element_length, ctype = SQL_C_TIME, sqltype = SQL_TIME;
          break;
        case QOR_C_TIMESTAMP:
          value = cell, length = column.element_length, ctype = SQL_C_TIMESTAMP,
          sqltype = SQL_TIMESTAMP;
          break;
        default:
          return QOR_ERR_NOT_CAPABLE;
      }
    }
    if (cursor->binds != nullptr && i < cursor->bind_count) {
      sqltype = static_cast<SQLSMALLINT>(cursor->binds[i].sqltype);
      precision = cursor->binds[i].precision;
      scale = static_cast<SQLSMALLINT>(cursor->binds[i].scale);
    }
    number = CheckStmtErrors(cursor, "SQLBindParameter",
                             SQLBindParameter(cursor->hstmt, static_cast<SQLUSMALLINT>(i + 1),
                                              SQL_PARAM_INPUT, ctype, sqltype, precision, scale,
                                              value, 0, &length));
    if (number != 0) return number;
  }
  cursor->head.state &= ~CRS_BIND_PARAMS;
  return 0;
}

errcode_t ODBC_Execute(handle_t handle) {
  OdbcCursor *cursor = FindCursor(handle);
  if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  if (!(cursor->head.state & CRS_PREPARED)) {
    logit(LEVEL_WARNING, LOG_HERE, "execute without prior prepare");
    return QOR_ERR_SEQUENCE;
  }
  CloseCursor(cursor);
  if (cursor->head.state & CRS_BIND_PARAMS) {
    int number = BindAllParameters(cursor);
    if (number != 0) return number;
  }
  int number = CheckStmtErrors(cursor, "SQLExecute", SQLExecute(cursor->hstmt));
  if (number != 0) return number == QOR_ERR_GENERAL ? 68 : number;
  if (!(cursor->head.state & CRS_DESCRIBED)) {
    number = DescribeResult(cursor);
    if (number != 0) return number;
  }
  cursor->head.state |= CRS_RESULT | CRS_OPEN;
  return 0;
}

errcode_t ODBC_Close(handle_t handle) {
  OdbcCursor *cursor = FindCursor(handle);
  if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  CloseCursor(cursor);
  return 0;
}

errcode_t ODBC_ExecuteN(handle_t handle, uns16, uns16, uns16 *) {
  return AC_ExecuteN(FindCursor(handle));
}

errcode_t ODBC_MoreResults(handle_t handle) { return AC_MoreResults(FindCursor(handle)); }

errcode_t ODBC_DescribeColumns(handle_t handle, uns16 *count, Coldesc **columns) {
  OdbcCursor *cursor = FindCursor(handle);
  if (count != nullptr) *count = 0;
  if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  return AC_CopyDescriptions(cursor->columns, cursor->column_count, count, columns);
}

errcode_t ODBC_DescribeParams(handle_t handle, uns16 *count, Coldesc **params) {
  OdbcCursor *cursor = FindCursor(handle);
  if (count != nullptr) *count = 0;
  if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  return AC_CopyDescriptions(cursor->param_descs, cursor->param_count, count, params);
}

// ---- Fetch ----

// The C type a data-set column is read as: the column's own type, never SQL_C_DEFAULT, whose
// choice differs between drivers and does not match the cells (a TINYINT read into a 16-bit
// cell, a BIGINT delivered as binary into a text cell).
static SQLSMALLINT FetchCType(ctype_t ctype) {
  switch (ctype) {
    case QOR_C_STRING:
    case QOR_C_VCHAR32:
      return SQL_C_CHAR;
    case QOR_C_SLONG:
      return SQL_C_SLONG;
    case QOR_C_SSHORT:
      return SQL_C_SSHORT;
    case QOR_C_STINYINT:
      return SQL_C_STINYINT;
    case QOR_C_FLOAT:
      return SQL_C_FLOAT;
    case QOR_C_DOUBLE:
      return SQL_C_DOUBLE;
    case QOR_C_DATE:
      return SQL_C_DATE;
    case QOR_C_TIME:
      return SQL_C_TIME;
    case QOR_C_TIMESTAMP:
      return SQL_C_TIMESTAMP;
    default:
      return SQL_C_BINARY;
  }
}

static bool HasLengthWord(ctype_t ctype) { return ctype == QOR_C_VCHAR32 || ctype == QOR_C_VBIN32; }

// Bytes the driver may write for a counted column: its value room, and for text the terminator
// the driver adds (it lands in the cell's spare bytes behind the room).
static SQLLEN DriverRoom(const Coldesc &d) {
  uns32 room = cutvalue::Room(d.transfer_length);
  return d.ctype == QOR_C_VCHAR32 ? room + 1 : room;
}

// Whether the driver cut a counted value of that reported length: more than the room, a length
// it could not tell, or text filling the room in a row the driver warned about (a driver that
// gives the length it copied rather than the whole one). Bytes filling their room are whole: a
// BINARY(16) value always does.
static bool IsCut(const Coldesc &d, SQLLEN length, bool row_warned) {
  uns32 room = cutvalue::Room(d.transfer_length);
  if (length == SQL_NO_TOTAL) return true;
  if (length < 0) return false;
  uint64_t n = static_cast<uint64_t>(length);
  return n > room || (row_warned && n == room && d.ctype == QOR_C_VCHAR32);
}

// Turns the `room` bytes at `value` into a cut value: text is cut back to its last whole
// character, the rest of the room zeroed, and the trailer tells the whole length where the driver
// gave one that is known.
static void MarkCut(unsigned char *value, uns32 room, bool characters, SQLLEN length) {
  uns32 kept = characters ? cutvalue::WholeCharacters(value, room) : room;
  memset(value + kept, 0, room - kept);
  uns32 whole = length >= 0 && static_cast<uint64_t>(length) > room &&
                        static_cast<uint64_t>(length) < cutvalue::kCutWholeUnknown
                    ? static_cast<uns32>(length)
                    : cutvalue::kCutWholeUnknown;
  cutvalue::WriteTrailer(value, room, kept, whole);
}

// Writes the length word of a counted cell whose value bytes the driver left behind the word.
// A cut value keeps whole characters and carries the cut in the cell (drv_rpc/cut_value.h).
static void StoreCounted(Coldata *column, unsigned row, const Coldesc &d, SQLLEN length,
                         bool row_warned) {
  unsigned char *cell = Dataset_Cell(column, row);
  unsigned char *value = cell + 4;
  uns32 room = cutvalue::Room(d.transfer_length);
  uns32 count = 0;
  if (IsCut(d, length, row_warned)) {
    MarkCut(value, room, column->ctype == QOR_C_VCHAR32, length);
    count = room + cutvalue::kCutTrailer;
  } else if (length > 0) {
    count = static_cast<uns32>(length);
  }
  memcpy(cell, &count, 4);
}

// Address of a column's cell as the driver manager writes it, and the room offered there.
static unsigned char *BindAddress(Coldata *column, const Coldesc &d, unsigned row, SQLLEN *room) {
  unsigned char *cell = Dataset_Cell(column, row);
  if (HasLengthWord(column->ctype)) {
    *room = DriverRoom(d);
    return cell + 4;
  }
  *room = column->element_length;
  return cell;
}

static int NormalFetch(OdbcCursor *cursor, unsigned rows, Dataset *set) {
  int number = CheckStmtErrors(cursor, "SQLFreeStmt", SQLFreeStmt(cursor->hstmt, SQL_UNBIND));
  if (number != 0) return number;
  unsigned columns = cursor->column_count;
  std::vector<SQLLEN> lengths(columns > 0 ? columns : 1, SQL_NULL_DATA);
  unsigned delivered = 0;
  for (unsigned k = 0; k < rows; k++) {
    for (unsigned c = 0; c < columns; c++) {
      Coldata *column = &set->columns[c];
      if (cursor->columns[c].transfer_length == 0) {
        lengths[c] = SQL_NULL_DATA;
        continue;
      }
      SQLLEN room = 0;
      unsigned char *address = BindAddress(column, cursor->columns[c], k, &room);
      number = CheckStmtErrors(cursor, "SQLBindCol",
                               SQLBindCol(cursor->hstmt, static_cast<SQLUSMALLINT>(c + 1),
                                          FetchCType(column->ctype), address, room, &lengths[c]));
      if (number != 0) return number;
    }
    SQLRETURN rc = SQLFetch(cursor->hstmt);
    if (rc == SQL_NO_DATA_FOUND) {
      cursor->head.state |= CRS_END;
      break;
    }
    number = CheckStmtErrors(cursor, "SQLFetch", rc);
    if (number != 0) {
      set->rows_in_use = static_cast<uns16>(delivered);
      cursor->rows_fetched = static_cast<uns16>(delivered);
      cursor->rows_total += delivered;
      return number;
    }
    delivered++;
    for (unsigned c = 0; c < columns; c++) {
      if (cursor->columns[c].transfer_length == 0 || lengths[c] == SQL_NULL_DATA) continue;
      Coldata *column = &set->columns[c];
      column->indicators[k] = 0;
      if (HasLengthWord(column->ctype))
        StoreCounted(column, k, cursor->columns[c], lengths[c], rc == SQL_SUCCESS_WITH_INFO);
    }
  }
  set->rows_in_use = static_cast<uns16>(delivered);
  cursor->rows_fetched = static_cast<uns16>(delivered);
  cursor->rows_total += delivered;
  return 0;
}

// Counted columns with more room than this are fetched value by value into cells of the long
// types: a column of no declared size has the whole cap as its room, and a block of such cells
// would cost the cap per row however short the values.
constexpr uns32 kLargestCellRoom = 8192;

static bool FetchedByValue(const Coldesc &d) {
  return HasLengthWord(d.ctype) && cutvalue::Room(d.transfer_length) > kLargestCellRoom;
}

// One value of a long column into a cell of the long type, as large as the value; a value the
// room cannot hold is kept cut and marked as a counted cell's would be. Answers the value's
// bytes, or -1 with *number set.
static long GetLongValue(OdbcCursor *cursor, unsigned c, Coldata *column, unsigned row,
                         int *number) {
  const Coldesc &d = cursor->columns[c];
  uns32 room = cutvalue::Room(d.transfer_length);
  SQLLEN driver_room = DriverRoom(d);
  unsigned char *buffer = cursor->fetch_area->Staged(c, static_cast<size_t>(driver_room));
  if (buffer == nullptr) {
    *number = QOR_ERR_NO_MEMORY;
    return -1;
  }
  SQLLEN length = SQL_NULL_DATA;
  SQLRETURN rc = SQLGetData(cursor->hstmt, static_cast<SQLUSMALLINT>(c + 1), FetchCType(d.ctype),
                            buffer, driver_room, &length);
  *number = CheckStmtErrors(cursor, "SQLGetData", rc);
  if (*number != 0) return -1;
  if (rc == SQL_NO_DATA_FOUND || length == SQL_NULL_DATA) return 0;
  bool cut = IsCut(d, length, rc == SQL_SUCCESS_WITH_INFO);
  uns32 count = cut ? room + cutvalue::kCutTrailer : length > 0 ? static_cast<uns32>(length) : 0;
  auto *data = static_cast<unsigned char *>(malloc(size_t{count} + 1));
  if (data == nullptr) {
    *number = QOR_ERR_NO_MEMORY;
    return -1;
  }
  if (cut) {
    memcpy(data, buffer, room);
    MarkCut(data, room, d.ctype == QOR_C_VCHAR32, length);
  } else {
    memcpy(data, buffer, count);
  }
  data[count] = 0;
  LongValue value = {count, data};
  memcpy(Dataset_Cell(column, row), &value, sizeof value);
  column->indicators[row] = 0;
  return count;
}

// Row by row with every value read by SQLGetData (which every driver offers for the columns in
// order when none is bound), the long columns into cells of their own size; the block ends
// after the row that reaches bound bytes (0: none), the rest of the result waiting for the
// next Fetch.
static int ValueFetch(OdbcCursor *cursor, unsigned rows, Dataset *set, uint64_t bound) {
  int number = CheckStmtErrors(cursor, "SQLFreeStmt", SQLFreeStmt(cursor->hstmt, SQL_UNBIND));
  // A rowset size a block fetch left on the statement would make SQLFetch move by that many
  // rows (sqliteodbc): this path reads one row at a time.
  if (number == 0 && cursor->fetch_rowset_size > 1) {
    number = CheckStmtErrors(cursor, "SQLSetStmtOption",
                             SQLSetStmtOption(cursor->hstmt, SQL_ROWSET_SIZE, 1));
    cursor->fetch_rowset_size = number == 0 ? 1 : 0;
  }
  if (number != 0) return number;
  unsigned columns = cursor->column_count;
  if (cursor->fetch_area == nullptr) cursor->fetch_area = new (std::nothrow) OdbcFetchArea;
  if (cursor->fetch_area == nullptr || !cursor->fetch_area->Reserve(columns, 1))
    return QOR_ERR_NO_MEMORY;
  uint64_t row_bytes = 0;
  for (unsigned c = 0; c < columns; c++)
    row_bytes += set->columns[c].element_length + sizeof(indicator_t);
  uint64_t bytes = 0;
  unsigned delivered = 0;
  for (unsigned k = 0; k < rows && (bound == 0 || bytes < bound); k++) {
    SQLRETURN rc = SQLFetch(cursor->hstmt);
    if (rc == SQL_NO_DATA_FOUND) {
      cursor->head.state |= CRS_END;
      break;
    }
    number = CheckStmtErrors(cursor, "SQLFetch", rc);
    if (number != 0) break;
    delivered++;
    bytes += row_bytes;
    for (unsigned c = 0; c < columns && number == 0; c++) {
      const Coldesc &d = cursor->columns[c];
      if (d.transfer_length == 0) continue;
      Coldata *column = &set->columns[c];
      if (CType_IsLong(column->ctype)) {
        long got = GetLongValue(cursor, c, column, k, &number);
        if (got > 0) bytes += static_cast<uint64_t>(got);
        continue;
      }
      SQLLEN room = 0, length = SQL_NULL_DATA;
      unsigned char *address = BindAddress(column, d, k, &room);
      SQLRETURN got = SQLGetData(cursor->hstmt, static_cast<SQLUSMALLINT>(c + 1),
                                 FetchCType(column->ctype), address, room, &length);
      number = CheckStmtErrors(cursor, "SQLGetData", got);
      if (number != 0 || got == SQL_NO_DATA_FOUND || length == SQL_NULL_DATA) continue;
      column->indicators[k] = 0;
      if (HasLengthWord(column->ctype))
        StoreCounted(column, k, d, length, got == SQL_SUCCESS_WITH_INFO);
    }
    if (number != 0) {
      // A row the driver could not give whole is not delivered.
      for (unsigned c = 0; c < columns; c++) set->columns[c].indicators[k] = -1;
      delivered--;
      break;
    }
  }
  set->rows_in_use = static_cast<uns16>(delivered);
  cursor->rows_fetched = static_cast<uns16>(delivered);
  cursor->rows_total += delivered;
  return number;
}

// Row status of a row delivered with a warning (a value cut short); drivers of ODBC 3 give it to
// ODBC 2 applications as well.
constexpr SQLUSMALLINT kRowSuccessWithInfo = 6;

static int ExtendedFetch(OdbcCursor *cursor, unsigned rows, Dataset *set) {
  // Column-wise binding is every driver's default; a driver that refuses to be told so again
  // (sqliteodbc answers IM001) still binds column-wise, so that refusal is not a failure.
  if (!cursor->bind_type_asked) {
    CheckError(SQLSetStmtOption(cursor->hstmt, SQL_BIND_TYPE, SQL_BIND_BY_COLUMN), cursor->henv,
               cursor->hdbc, cursor->hstmt, nullptr);
    cursor->bind_type_asked = 1;
  }
  int number = 0;
  if (cursor->fetch_rowset_size != rows) {
    number = CheckStmtErrors(cursor, "SQLSetStmtOption",
                             SQLSetStmtOption(cursor->hstmt, SQL_ROWSET_SIZE, rows));
    cursor->fetch_rowset_size = number == 0 ? static_cast<uns16>(rows) : 0;
  }
  if (number == 0)
    number = CheckStmtErrors(cursor, "SQLFreeStmt", SQLFreeStmt(cursor->hstmt, SQL_UNBIND));
  if (number != 0) return number;
  unsigned columns = cursor->column_count;
  if (cursor->fetch_area == nullptr) cursor->fetch_area = new (std::nothrow) OdbcFetchArea;
  OdbcFetchArea *area = cursor->fetch_area;
  if (area == nullptr || !area->Reserve(columns, rows)) return QOR_ERR_NO_MEMORY;
  SQLLEN *lengths = area->lengths.data();
  SQLUSMALLINT *status = area->status.data();
  std::fill(lengths, lengths + static_cast<size_t>(columns) * rows, SQL_NULL_DATA);
  std::fill(status, status + rows, SQL_ROW_NOROW);
  for (unsigned c = 0; c < columns; c++) {
    if (cursor->columns[c].transfer_length == 0) continue;
    Coldata *column = &set->columns[c];
    SQLLEN room = 0;
    unsigned char *address = BindAddress(column, cursor->columns[c], 0, &room);
    if (HasLengthWord(column->ctype)) {
      address = area->Staged(c, static_cast<size_t>(room) * rows + 1);
      if (address == nullptr) return QOR_ERR_NO_MEMORY;
    }
    number = CheckStmtErrors(cursor, "SQLBindCol",
                             SQLBindCol(cursor->hstmt, static_cast<SQLUSMALLINT>(c + 1),
                                        FetchCType(column->ctype), address, room,
                                        &lengths[static_cast<size_t>(c) * rows]));
    if (number != 0) return number;
  }
  SQLULEN fetched = 0;
  SQLRETURN rc = SQLExtendedFetch(cursor->hstmt, SQL_FETCH_NEXT, 0, &fetched, status);
  if (rc == SQL_NO_DATA_FOUND) {
    cursor->head.state |= CRS_END;
    fetched = 0;
  } else {
    number = CheckStmtErrors(cursor, "SQLExtendedFetch", rc);
    if (number != 0) return number;
  }
  // Rows stay where the driver put them: a row fetched with a warning (status 6, a value cut)
  // counts like a plain one, and the rows in use reach up to the last row delivered.
  unsigned in_use = 0;
  unsigned delivered = fetched < rows ? static_cast<unsigned>(fetched) : rows;
  if (delivered < rows) cursor->head.state |= CRS_END;
  for (unsigned k = 0; k < delivered; k++) {
    if (status[k] == SQL_ROW_NOROW) cursor->head.state |= CRS_END;
    if (status[k] == SQL_ROW_SUCCESS || status[k] == kRowSuccessWithInfo) in_use = k + 1;
  }
  // Column by column: each column's cells, lengths and array are walked in order.
  for (unsigned c = 0; c < columns; c++) {
    const Coldesc &d = cursor->columns[c];
    if (d.transfer_length == 0) continue;
    Coldata *column = &set->columns[c];
    const SQLLEN *length_of = &lengths[static_cast<size_t>(c) * rows];
    bool counted = HasLengthWord(column->ctype);
    uns32 room = cutvalue::Room(d.transfer_length);
    size_t stride = counted ? static_cast<size_t>(DriverRoom(d)) : 0;
    const unsigned char *from = counted ? area->staged[c].get() : nullptr;
    for (unsigned k = 0; k < in_use; k++) {
      if (status[k] != SQL_ROW_SUCCESS && status[k] != kRowSuccessWithInfo) continue;
      SQLLEN length = length_of[k];
      if (length == SQL_NULL_DATA) continue;
      column->indicators[k] = 0;
      if (!counted) continue;
      bool warned = status[k] == kRowSuccessWithInfo;
      unsigned char *cell = Dataset_Cell(column, k);
      const unsigned char *value = from + stride * k;
      if (length >= 0 && static_cast<uint64_t>(length) <= room && !IsCut(d, length, warned)) {
        // A whole value: its bytes and its length word.
        uns32 n = static_cast<uns32>(length);
        memcpy(cell + 4, value, n);
        memcpy(cell, &n, 4);
        continue;
      }
      memcpy(cell + 4, value, IsCut(d, length, warned) ? room : 0);
      StoreCounted(column, k, d, length, warned);
    }
  }
  // The bound addresses die with this request; the statement must not keep them.
  SQLFreeStmt(cursor->hstmt, SQL_UNBIND);
  set->rows_in_use = static_cast<uns16>(in_use);
  cursor->rows_fetched = static_cast<uns16>(in_use);
  cursor->rows_total += in_use;
  return 0;
}

errcode_t ODBC_Fetch(handle_t handle, uns16 rows, Dataset *out) {
  OdbcCursor *cursor = FindCursor(handle);
  if (cursor == nullptr || out == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  cursor->rows_fetched = 0;
  if (!(cursor->head.state & CRS_RESULT)) return QOR_ERR_SEQUENCE;
  uns32 limit = static_cast<uns32>(f_maxrows > 0 ? f_maxrows : 0);
  if (limit != 0) {
    if (cursor->max_rows != 0 && cursor->max_rows < limit) limit = cursor->max_rows;
  } else {
    limit = cursor->max_rows;
  }
  unsigned wanted = rows;
  if (limit != 0 && wanted + cursor->rows_total >= limit)
    wanted = cursor->rows_total >= limit ? 0 : limit - cursor->rows_total;
  if (wanted == 0 || (cursor->head.state & CRS_END) || cursor->column_count == 0) return 0;
  unsigned columns = cursor->column_count;
  // A client's block goes out as it is filled: its long columns take cells of the long types,
  // each as large as its value, and the block stops at the reply limit. The scrollable-cursor
  // engine reads the counted cells of its own fetches, which keep them.
  bool to_reply = dbsv_reply_fetch != 0;
  std::vector<Coldesc> shape(cursor->columns, cursor->columns + columns);
  bool by_value = false;
  for (Coldesc &d : shape) {
    if (!to_reply || !FetchedByValue(d)) continue;
    d.ctype = d.ctype == QOR_C_VCHAR32 ? QOR_C_LONGCHAR : QOR_C_LONGBIN;
    by_value = true;
  }
  uint64_t bound = to_reply ? agent_reply_limit : 0;
  wanted = Coldesc_RowsWithin(shape.data(), columns, wanted, bound);
  // Whatever the limit, no column's array of a block may be larger than the driver's lengths
  // (32-bit) can address.
  for (const Coldesc &d : shape)
    wanted = Coldesc_RowsWithin(&d, 1, wanted, 0x7fffffffu);
  // Both paths write every byte encoding reads of a cell they report (a fixed cell whole, a
  // counted cell's length word and value, the trailer of a cut), so a recycled buffer need not
  // be cleared first.
  int number = AllocDatasetToFill(shape.data(), columns, wanted, out);
  if (number != 0) return number;
  if (by_value) return ValueFetch(cursor, wanted, out, bound);
  if (GetCap(cursor->connection, 0))
    return ExtendedFetch(cursor, wanted, out);
  return NormalFetch(cursor, wanted, out);
}

}  // extern "C"
