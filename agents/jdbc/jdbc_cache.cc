// The row cache of a JDBC statement: block fetches into per-column text buffers, cached row and
// cell access, scrolling, and positioned operations with column values set by the client.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "agents/jdbc/jdbc.h"
#include "util/pool.h"

namespace {

// Fetches blocks of rows into text buffers held by a statement and serves later reads and changes
// from them without another fetch. multiFetch builds the cache or reuses it, the cached accessors
// reach it through jdbc_cached_statement, and addUpdate writes client values into it before a
// positioned call. Leading columns of moderate width are bound, so the client library holds
// pointers straight into the buffers; the rest are read one at a time. Those bindings must be
// dropped before the cache is freed, and no call may move more rows than they cover.
bool Ok(ZAPI_RETCODE rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// Bound columns form an unbroken run from the left, so one count tells the two kinds apart; the
// column counts from 0.
bool IsBound(const RowCache &cache, int column) { return column < cache.bound; }

// Rows lie one after another at a fixed width: with width 21, row 2 starts at byte 42. Both
// numbers count from 0 and are not checked here.
char *Slot(RowCache &cache, int column, int row) {
  return cache.buffer[static_cast<size_t>(column)].data() +
         static_cast<size_t>(row) * static_cast<size_t>(cache.width[static_cast<size_t>(column)]);
}

// Resets each pointer after freeing it, so the cache can be filled again or released without
// freeing a text twice.
void ClearLongTexts(RowCache &cache) {
  for (auto &texts : cache.text) {
    for (char *&t : texts) {
      free(t);
      t = nullptr;
    }
  }
}

}  // namespace

// Columns the cache holds (those of the result it was built for).
int jdbc_cache_columns(const RowCache &cache) { return static_cast<int>(cache.indicator.size()); }

// The one gate of every cached access: the statement's cache, when the access lies inside it.
// Rows and columns count from 1; whatever lies outside answers as a bad position does.
JdbcStmt *jdbc_cached_statement(handle_t handle, CacheAccess access, int row, int column) {
  JdbcStmt *stmt = jdbc_stmt(handle);
  if (stmt == nullptr || stmt->result_state != 1 || stmt->cache == nullptr) return nullptr;
  const RowCache &cache = *stmt->cache;
  // Tested before the row, because callers that want the whole cache leave row and column at 0.
  if (access == CacheAccess::kAllRows) return stmt;
  if (row < 1 || row > cache.rows) return nullptr;
  if (access == CacheAccess::kRow) return stmt;
  // Both limits count, since the statement's present result may have fewer or more columns than
  // the one the cache was built for.
  if (column < 1 || column > jdbc_cache_columns(cache) || column > stmt->column_count) return nullptr;
  return stmt;
}

namespace {

// Works for both storage kinds, with row and column from 0. A NULL and an empty text both come
// back as "", and only the indicator tells them apart.
std::string CellText(JdbcStmt *stmt, int row, int column) {
  RowCache &cache = *stmt->cache;
  if (cache.indicator[static_cast<size_t>(column)][static_cast<size_t>(row)] == SQL_NULL_DATA) return "";
  if (IsBound(cache, column)) {
    const char *slot = Slot(cache, column, row);
    // The length is limited to the slot, so a text without a terminator can't run into the next
    // row.
    return std::string(slot, strnlen(slot, static_cast<size_t>(cache.width[static_cast<size_t>(column)])));
  }
  const char *text = cache.text[static_cast<size_t>(column)][static_cast<size_t>(row)];
  return text != nullptr ? text : "";
}

// Empty text travels as a null pointer, so NULL and "" look alike here; a row record also carries
// the indicator, SQL_NULL_DATA for the first.
char *CopyOrNull(const std::string &text) { return text.empty() ? nullptr : s_strdup(text.c_str()); }

// Columns a row record of the cache carries: the result's, never more than the cache holds.
int RowColumns(const JdbcStmt *stmt) {
  return std::min<int>(stmt->column_count, jdbc_cache_columns(*stmt->cache));
}

// Builds a separate copy that the caller owns, so it stays valid when the cache is refilled or
// freed.
JDBC_RowData *RowRecord(JdbcStmt *stmt, int row) {
  JDBC_RowData *record = static_cast<JDBC_RowData *>(s_alloc(1, sizeof(JDBC_RowData)));
  // Holds a negative column count at 0 before it becomes unsigned, where it would turn into a huge
  // size.
  u_int columns = static_cast<u_int>(std::max(RowColumns(stmt), 0));
  record->value_count = columns;
  record->length_count = columns;
  // At least one element is allocated, even for a result without columns.
  record->values = static_cast<char **>(s_alloc(std::max(columns, 1u), sizeof(char *)));
  record->lengths = static_cast<int *>(s_alloc(std::max(columns, 1u), sizeof(int)));
  for (u_int c = 0; c < columns; ++c) {
    record->values[c] = CopyOrNull(CellText(stmt, row, static_cast<int>(c)));
    record->lengths[c] = stmt->cache->indicator[c][static_cast<size_t>(row)];
  }
  record->status = stmt->cache->status[static_cast<size_t>(row)];
  return record;
}

// A record fits when it has one text and one indicator for every result column.
bool RecordFits(const JdbcStmt *stmt, const JDBC_RowData *record) {
  // Extra values are accepted and ignored; too few would make WriteRow read past the record's
  // arrays.
  u_int columns = static_cast<u_int>(std::max(RowColumns(stmt), 0));
  return record != nullptr && record->value_count >= columns && record->length_count >= columns &&
         (columns == 0 || (record->values != nullptr && record->lengths != nullptr));
}

// Expects a record that RecordFits has accepted and a row from 0 inside the cache.
void WriteRow(JdbcStmt *stmt, int row, const JDBC_RowData *record) {
  RowCache &cache = *stmt->cache;
  for (int c = 0; c < RowColumns(stmt); ++c) {
    const char *value = record->values[c] != nullptr ? record->values[c] : "";
    if (IsBound(cache, c)) {
      size_t width = static_cast<size_t>(cache.width[static_cast<size_t>(c)]);
      char *slot = Slot(cache, c, row);
      memset(slot, 0, width);
      // Keeps the last byte of the slot as terminator: with width 21, a value of 30 bytes is cut
      // to 20.
      memcpy(slot, value, std::min(strlen(value), width - 1));
    } else {
      char *&text = cache.text[static_cast<size_t>(c)][static_cast<size_t>(row)];
      // The cache owns long texts, so the old one is freed before its pointer is replaced.
      free(text);
      text = s_strdup(value);
    }
    cache.indicator[static_cast<size_t>(c)][static_cast<size_t>(row)] = record->lengths[c];
  }
}

// Reads the unbound columns of the row the cursor stands on, so the caller must fetch or position
// first. The first failure ends the row, and its remaining columns stay empty.
void ReadLongColumns(JdbcStmt *stmt, int row) {
  RowCache &cache = *stmt->cache;
  for (int c = cache.bound; c < RowColumns(stmt); ++c) {
    char *text = nullptr;
    ZAPI_LEN length = 0;
    int rc = _JDBC_STMT_GetData(stmt, c, &text, 0, &length);
    if (!Ok(rc)) {
      free(text);
      _JDBC_ERROR_getStmtErrors(stmt);
      break;
    }
    // The cache takes over the text. Its slot must be null at this point, which multiFetch ensures
    // by clearing the long texts before it fetches.
    cache.text[static_cast<size_t>(c)][static_cast<size_t>(row)] = text;
    cache.indicator[static_cast<size_t>(c)][static_cast<size_t>(row)] =
        text != nullptr ? static_cast<ZAPI_LEN>(strlen(text)) : SQL_NULL_DATA;
  }
}

// Only a columns result, kind 8, counts ordinals; its third column holds the table name. Rows must
// be passed in fetch order for the count to be right.
void TrackCachedRow(JdbcStmt *stmt, int row) {
  if (stmt->meta_kind != 8 || stmt->column_count < 3) return;
  jdbc_track_ordinal(stmt, CellText(stmt, row, 2).c_str());
}

// Sizes everything for rows × columns and binds the leading columns. The vectors must not be
// resized afterwards, since the client library keeps their addresses.
bool BuildCache(JdbcStmt *stmt, int rows, int fetch_form) {
  RowCache *cache = new RowCache;
  stmt->cache = cache;
  int columns = std::max<int>(stmt->column_count, 0);
  cache->rows = rows;
  cache->fetch_form = fetch_form;
  cache->rowset_size = stmt->rowset_size;
  cache->width.assign(static_cast<size_t>(columns), 0);
  cache->buffer.resize(static_cast<size_t>(columns));
  cache->text.resize(static_cast<size_t>(columns));
  cache->indicator.assign(static_cast<size_t>(columns), std::vector<ZAPI_LEN>(static_cast<size_t>(rows), SQL_NULL_DATA));
  cache->status.assign(static_cast<size_t>(rows), 3);
  cache->bound = 0;
  // Binding stops at the first column of unknown or very large width, even if narrower ones
  // follow. Display sizes 11, 20, 40000 and 5 give bound = 2, so the fourth column is read
  // separately too.
  while (cache->bound < columns) {
    int display = stmt->descriptions[cache->bound].display_size;
    if (display < 1 || display > 32767) break;
    ++cache->bound;
  }
  for (int c = 0; c < columns; ++c) {
    if (c < cache->bound) {
      // One byte more than the display size, for the terminator. A size of 20 gives width 21, and
      // 100 rows take 2100 bytes; row by row, the binding then starts at slot 99, byte 2079.
      int width = stmt->descriptions[c].display_size + 1;
      cache->width[static_cast<size_t>(c)] = width;
      cache->buffer[static_cast<size_t>(c)].assign(static_cast<size_t>(width) * static_cast<size_t>(rows), 0);
      // Row by row, each fetch lands in the last slot and is copied up; a rowset fills them all.
      int at_row = fetch_form == 0 ? rows - 1 : 0;
      if (!Ok(_ZAPI_BindCol(stmt->hstmt, static_cast<uint32_t>(c + 1), SQL_C_CHAR,
                            Slot(*cache, c, at_row), width,
                            &cache->indicator[static_cast<size_t>(c)][static_cast<size_t>(at_row)]))) {
        _JDBC_ERROR_getStmtErrors(stmt);
      }
    } else {
      cache->text[static_cast<size_t>(c)].assign(static_cast<size_t>(rows), nullptr);
    }
  }
  return true;
}

}  // namespace

// The caller must unbind the statement's columns first, as the bindings point into this memory. A
// statement without a cache is left alone.
void jdbc_free_cache(JdbcStmt *stmt) {
  if (stmt->cache == nullptr) return;
  ClearLongTexts(*stmt->cache);
  delete stmt->cache;
  stmt->cache = nullptr;
}

// Fills the cache in one of two ways: with fetch_type 0 it fetches up to rows single rows,
// otherwise one rowset by ExtendedFetch. Answers 1 if at least one row arrived, so a short last
// block still counts: with 250 rows left and a block of 1000 it answers 1, and the next call 0.
extern "C" int JDBC_Api_STMT_multiFetch(handle_t handle, int rows, int fetch_type) {
  JdbcStmt *stmt = jdbc_stmt(handle);
  if (stmt == nullptr || stmt->result_state != 1) return 0;
  // With a fetch type, rows is not a size but the row argument of the scroll; the block size is
  // then the statement's rowset size.
  int n = fetch_type != 0 ? stmt->rowset_size : rows;
  int row_number = rows;
  if (n < 1) {
    jdbc_stmt_error(stmt, "S1107", "Row value out of range");
    return 0;
  }
  // Multiplies as long so that a large row count can't overflow. 10,000 rows of 100 columns are
  // exactly 1,000,000 cells and pass; one more row is refused.
  if (static_cast<long>(n) * std::max<int>(stmt->column_count, 1) > JDBC_CACHE_MAX_CELLS) {
    jdbc_stmt_error(stmt, "S1009", "Row cache larger than the agent allows");
    return 0;
  }
  int form = fetch_type != 0 ? 1 : 0;
  // A cache built for another size or form would be written past its end: build it again.
  if (stmt->cache != nullptr && (stmt->cache->rows != n || stmt->cache->fetch_form != form ||
                                 stmt->cache->rowset_size != stmt->rowset_size ||
                                 jdbc_cache_columns(*stmt->cache) != stmt->column_count)) {
    // Unbinding comes first, or the client library would keep pointers into freed buffers.
    _ZAPI_FreeStmt(stmt->hstmt, SQL_UNBIND);
    jdbc_free_cache(stmt);
  }
  if (stmt->cache == nullptr) BuildCache(stmt, n, form);
  RowCache &cache = *stmt->cache;
  for (int c = 0; c < stmt->column_count; ++c) {
    if (IsBound(cache, c)) std::fill(cache.buffer[static_cast<size_t>(c)].begin(), cache.buffer[static_cast<size_t>(c)].end(), 0);
    std::fill(cache.indicator[static_cast<size_t>(c)].begin(), cache.indicator[static_cast<size_t>(c)].end(), 0);
  }
  ClearLongTexts(cache);
  std::fill(cache.status.begin(), cache.status.end(), 0);
  ZAPI_RETCODE last = SQL_SUCCESS;
  int fetched = 0;
  if (fetch_type == 0) {
    int r = 0;
    for (; r < n; ++r) {
      last = _ZAPI_Fetch(stmt->hstmt);
      if (!Ok(last)) break;
      ++fetched;
      // The row just fetched lies in the last slot and is copied to its own. The final row of a
      // full block is already in place, as is the only row when n is 1.
      if (r < n - 1) {
        for (int c = 0; c < cache.bound; ++c) {
          memcpy(Slot(cache, c, r), Slot(cache, c, n - 1), static_cast<size_t>(cache.width[static_cast<size_t>(c)]));
          cache.indicator[static_cast<size_t>(c)][static_cast<size_t>(r)] = cache.indicator[static_cast<size_t>(c)][static_cast<size_t>(n - 1)];
        }
      }
      cache.status[static_cast<size_t>(r)] = 0;
      ReadLongColumns(stmt, r);
      TrackCachedRow(stmt, r);
    }
    // The fetch ended early at row r. That row gets status 5 after an error and 3 at the end of
    // the data; the slots behind it get 3.
    if (r < n) {
      _JDBC_ERROR_getStmtErrors(stmt);
      cache.status[static_cast<size_t>(r)] = (last == SQL_ERROR || last == SQL_INVALID_HANDLE) ? 5 : 3;
      for (int k = r + 1; k < n; ++k) cache.status[static_cast<size_t>(k)] = 3;
      // The last slot still holds the text of the row fetched last, so without these indicators it
      // would show up again as a row of its own.
      for (int c = 0; c < stmt->column_count; ++c) {
        for (int k = r; k < n; ++k) cache.indicator[static_cast<size_t>(c)][static_cast<size_t>(k)] = SQL_NULL_DATA;
      }
    }
  } else {
    ZAPI_ULEN got = 0;
    // Writes a whole rowset into the bound slots and one status per row, which is why a change of
    // rowset size forces a new cache above.
    last = _ZAPI_ExtendedFetch(stmt->hstmt, static_cast<uint32_t>(fetch_type), row_number, &got,
                               cache.status.data());
    if (!Ok(last)) _JDBC_ERROR_getStmtErrors(stmt);
    fetched = static_cast<int>(got);
    if (cache.bound < stmt->column_count && Ok(last)) {
      for (int r = 0; r < n && r < fetched; ++r) {
        // Single-column reads work on the current row, so the cursor is moved to each row of the
        // rowset in turn, counting from 1.
        if (!Ok(_ZAPI_SetPos(stmt->hstmt, static_cast<uint32_t>(r + 1), SQL_POSITION, 0))) {
          _JDBC_ERROR_getStmtErrors(stmt);
        }
        ReadLongColumns(stmt, r);
      }
      // Puts the cursor back on the first row, where a rowset fetch leaves it.
      last = _ZAPI_SetPos(stmt->hstmt, 1, SQL_POSITION, 0);
      if (!Ok(last)) _JDBC_ERROR_getStmtErrors(stmt);
    }
    for (int r = 0; r < n && r < fetched; ++r) TrackCachedRow(stmt, r);
  }
  return Ok(last) || fetched > 0 ? 1 : 0;
}

extern "C" JDBC_RowData *JDBC_Api_STMT_getCachedRow(handle_t handle, int row) {
  JdbcStmt *stmt = jdbc_cached_statement(handle, CacheAccess::kRow, row);
  return stmt != nullptr ? RowRecord(stmt, row - 1) : nullptr;
}

// Returns every slot, including those no row was fetched into; the status in each record tells
// them apart.
void JDBC_Api_STMT_getAllCachedRows(handle_t handle, JdbcList *out) {
  JdbcStmt *stmt = jdbc_cached_statement(handle, CacheAccess::kAllRows);
  if (stmt == nullptr) return;
  for (int r = 0; r < stmt->cache->rows; ++r) out->rows.push_back(RowRecord(stmt, r));
}

// Changes only the cached copy; nothing is sent to the database here.
extern "C" int JDBC_Api_STMT_updateCachedRow(handle_t handle, int row, JDBC_RowData *record) {
  JdbcStmt *stmt = jdbc_cached_statement(handle, CacheAccess::kRow, row);
  if (stmt == nullptr) return 0;
  if (!RecordFits(stmt, record)) {
    jdbc_stmt_error(stmt, "S1009", "Row record does not match the result's columns");
    return 0;
  }
  WriteRow(stmt, row - 1, record);
  return 1;
}

extern "C" int JDBC_Api_STMT_updateAllCachedRows(handle_t handle, int count, JDBC_RowData **records) {
  JdbcStmt *stmt = jdbc_cached_statement(handle, CacheAccess::kAllRows);
  // The count must equal the cache's rows exactly, so a partial update is refused rather than
  // applied to the first rows.
  if (stmt == nullptr || count != stmt->cache->rows || records == nullptr) return 0;
  // Every record is checked before the first is written, so a bad one changes nothing.
  for (int r = 0; r < count; ++r) {
    if (!RecordFits(stmt, records[r])) {
      jdbc_stmt_error(stmt, "S1009", "Row record does not match the result's columns");
      return 0;
    }
  }
  for (int r = 0; r < count; ++r) WriteRow(stmt, r, records[r]);
  return 1;
}

extern "C" char *JDBC_Api_STMT_getCachedCell(handle_t handle, int row, int column) {
  JdbcStmt *stmt = jdbc_cached_statement(handle, CacheAccess::kCell, row, column);
  return stmt != nullptr ? CopyOrNull(CellText(stmt, row - 1, column - 1)) : nullptr;
}

// The status of a cell is its indicator: SQL_NULL_DATA for NULL, otherwise normally the length of
// its text.
extern "C" int JDBC_Api_STMT_getCachedCellStatus(handle_t handle, int row, int column) {
  JdbcStmt *stmt = jdbc_cached_statement(handle, CacheAccess::kCell, row, column);
  return stmt != nullptr ? stmt->cache->indicator[static_cast<size_t>(column - 1)][static_cast<size_t>(row - 1)] : 0;
}

extern "C" int JDBC_Api_STMT_getCachedRowStatus(handle_t handle, int row) {
  JdbcStmt *stmt = jdbc_cached_statement(handle, CacheAccess::kRow, row);
  return stmt != nullptr ? stmt->cache->status[static_cast<size_t>(row - 1)] : 0;
}

extern "C" int JDBC_Api_STMT_updateCachedCell(handle_t, int, int, char *) { return 0; }

namespace {

// The client library's rowset: how many rows a rowset-wide call moves through the bindings.
int ClientRowset(const JdbcStmt *stmt) { return std::max<int>(stmt->rowset_size, 1); }

// Rows of the rowset the cache's bindings reach: a rowset-wise cache binds every row it holds; a
// row-by-row one binds only the slot each fetch lands in.
int BoundRows(const RowCache &cache) { return cache.fetch_form != 0 ? cache.rows : 1; }

// Before a client call that moves bound data for rowset rows up to last_row: a cache whose
// bindings stop short of them is released with its bindings, so the client library never reads
// or writes past the cache's buffers.
void FitCacheToRows(JdbcStmt *stmt, int last_row) {
  // A row-by-row cache of 100 rows binds only one slot, so with a rowset of 10 a rowset-wide call
  // makes it give way. A rowset-wise cache of 10 rows stays.
  if (stmt->cache == nullptr || stmt->cache->bound == 0 || last_row <= BoundRows(*stmt->cache)) {
    return;
  }
  _ZAPI_FreeStmt(stmt->hstmt, SQL_UNBIND);
  jdbc_free_cache(stmt);
}

// Rows of the rowset a positioned operation on row touches (0: every row).
int TouchedRows(const JdbcStmt *stmt, int row) { return row == 0 ? ClientRowset(stmt) : row; }

// The client library keeps a positioned row in 16 bits: a row beyond that would alias another.
bool RowFitsPositioning(JdbcStmt *stmt, int row) {
  // Cut to 16 bits, row 65537 would become row 1, and row 65536 would become 0, which means every
  // row.
  if (row >= 0 && row <= 0xFFFF) return true;
  jdbc_stmt_error(stmt, "S1107", "Row value out of range");
  return false;
}

}  // namespace

extern "C" int JDBC_Api_STMT_extendedFetch(handle_t handle, int fetch_type, int row) {
  JdbcStmt *stmt = jdbc_stmt(handle);
  if (stmt == nullptr || stmt->result_state != 1) return 0;
  // This fetch fills as many rows as the client's rowset, whatever size the cache was built for.
  FitCacheToRows(stmt, ClientRowset(stmt));
  // The library writes one status per row of the rowset, so the array must have that many entries;
  // the values are not passed on.
  std::vector<ZAPI_UWORD> statuses(static_cast<size_t>(ClientRowset(stmt)), 0);
  ZAPI_ULEN got = 0;
  ZAPI_RETCODE rc = _ZAPI_ExtendedFetch(stmt->hstmt, static_cast<uint32_t>(fetch_type), row, &got,
                                        statuses.data());
  if (!Ok(rc)) return 0;
  _JDBC_ERROR_getStmtErrors(stmt);
  return 1;
}

extern "C" int JDBC_Api_STMT_setPos(handle_t handle, int row, int operation, int lock) {
  JdbcStmt *stmt = jdbc_stmt(handle);
  if (stmt == nullptr || stmt->result_state != 1) return 0;
  if (!RowFitsPositioning(stmt, row)) return 0;
  // Positioning alone moves no bound data, so the cache may stay; other operations can read or
  // write through the bindings.
  if (operation != SQL_POSITION) FitCacheToRows(stmt, TouchedRows(stmt, row));
  if (Ok(_ZAPI_SetPos(stmt->hstmt, static_cast<uint16_t>(row), static_cast<uint16_t>(operation),
                      static_cast<uint16_t>(lock)))) {
    return 1;
  }
  _JDBC_ERROR_getStmtErrors(stmt);
  return 0;
}

// Row 0 stands for every row of the rowset, as the positioned call itself takes it.
extern "C" int JDBC_Api_STMT_addUpdate(handle_t handle, int row, int operation, int lock,
                                       int count, JDBC_Parameter **parameters) {
  JdbcStmt *stmt = jdbc_stmt(handle);
  if (stmt == nullptr || stmt->result_state != 1) return 0;
  if (count < 0 || parameters == nullptr) count = 0;
  if (!RowFitsPositioning(stmt, row)) return 0;
  // A lambda because the answer can change: it is asked again once FitCacheToRows may have freed
  // the cache. With a row-by-row cache of 10 rows and a rowset of 1, row 5 passes the first check,
  // the cache is released, and the second check refuses it.
  auto rows_held = [stmt]() { return stmt->cache != nullptr ? stmt->cache->rows : ClientRowset(stmt); };
  if (row < 0 || row > rows_held()) {
    jdbc_stmt_error(stmt, "S1107", "Row value out of range");
    return 0;
  }
  // A cache whose bindings stop short of the rows this touches gives way to the bindings below,
  // which are made for the client's rowset; the row is then checked against that.
  FitCacheToRows(stmt, TouchedRows(stmt, row));
  int rowset = rows_held();
  if (row > rowset) {
    jdbc_stmt_error(stmt, "S1107", "Row value out of range");
    return 0;
  }
  // Turns the row into a range counting from 0: row 3 gives 2 to 2, and row 0 with a rowset of 10
  // gives 0 to 9.
  int first = row == 0 ? 0 : row - 1;
  int last = row == 0 ? rowset - 1 : row - 1;
  auto set_pos = [&]() {
    ZAPI_RETCODE rc = _ZAPI_SetPos(stmt->hstmt, static_cast<uint16_t>(row),
                                   static_cast<uint16_t>(operation), static_cast<uint16_t>(lock));
    if (!Ok(rc)) _JDBC_ERROR_getStmtErrors(stmt);
    return rc;
  };
  if (stmt->cache != nullptr) {
    RowCache &cache = *stmt->cache;
    // Only bound columns can take a value here, since the positioned call reads its data through
    // the bindings; parameters beyond them are passed over.
    for (int i = 0; i < std::min(count, cache.bound); ++i) {
      JDBC_Parameter *p = parameters[i];
      if (p == nullptr) continue;
      for (int r = first; r <= last; ++r) {
        ZAPI_LEN &indicator = cache.indicator[static_cast<size_t>(i)][static_cast<size_t>(r)];
        // Flag 0 marks a column the client did not set; SQL_IGNORE makes the positioned call leave
        // it unchanged.
        if (p->flag == 0) {
          indicator = SQL_IGNORE;
          continue;
        }
        char *slot = Slot(cache, i, r);
        size_t width = static_cast<size_t>(cache.width[static_cast<size_t>(i)]);
        memset(slot, 0, width);
        if (p->value == nullptr) {
          indicator = SQL_NULL_DATA;
          continue;
        }
        // A value longer than the column's slot is cut to leave room for the terminator, and the
        // indicator gives the length kept.
        size_t n = std::min(strlen(p->value), width - 1);
        memcpy(slot, p->value, n);
        indicator = static_cast<ZAPI_LEN>(n);
      }
    }
    return Ok(set_pos()) ? 1 : 0;
  }
  if (count == 0) return 0;
  // Without a cache, the values get temporary bindings. These vectors must live until set_pos has
  // run, as the library reads them during that call.
  std::vector<std::vector<char>> buffers(static_cast<size_t>(count));
  std::vector<std::vector<ZAPI_LEN>> indicators(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    JDBC_Parameter *p = parameters[i];
    // An unset column is not bound at all, so the operation doesn't touch it.
    if (p == nullptr || p->flag == 0) continue;
    size_t length = p->value != nullptr ? strlen(p->value) : 0;
    size_t slot = length + 1;
    // Each row gets a slot just wide enough for this value. "abc" needs 4 bytes, so a rowset of 10
    // takes 40, and row 3 is written at byte 8.
    buffers[static_cast<size_t>(i)].assign(slot * static_cast<size_t>(rowset), 0);
    // Rows outside the range keep SQL_IGNORE, so only the addressed ones carry a value.
    indicators[static_cast<size_t>(i)].assign(static_cast<size_t>(rowset), SQL_IGNORE);
    for (int r = first; r <= last; ++r) {
      if (p->value != nullptr) memcpy(buffers[static_cast<size_t>(i)].data() + slot * static_cast<size_t>(r), p->value, length);
      indicators[static_cast<size_t>(i)][static_cast<size_t>(r)] =
          p->value != nullptr ? static_cast<ZAPI_LEN>(length) : SQL_NULL_DATA;
    }
    if (!Ok(_ZAPI_BindCol(stmt->hstmt, static_cast<uint32_t>(i + 1), SQL_C_CHAR,
                          buffers[static_cast<size_t>(i)].data(), static_cast<ZAPI_LEN>(slot),
                          indicators[static_cast<size_t>(i)].data()))) {
      _JDBC_ERROR_getStmtErrors(stmt);
      // Columns bound by earlier passes point into the local buffers, so they must be released on
      // this way out too.
      _ZAPI_FreeStmt(stmt->hstmt, SQL_UNBIND);
      return 0;
    }
  }
  ZAPI_RETCODE rc = set_pos();
  // The buffers end with this function; a binding left behind would have the next fetch write into
  // freed memory.
  _ZAPI_FreeStmt(stmt->hstmt, SQL_UNBIND);
  return Ok(rc) ? 1 : 0;
}
