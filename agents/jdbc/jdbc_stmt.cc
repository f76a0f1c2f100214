// JDBC statements: direct and prepared execution with text parameters, fetch, values as text,
// column descriptions in the protocol's form, options and cursor names.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "agents/jdbc/jdbc.h"
#include "util/log.h"
#include "util/pool.h"

namespace {

// Runs SQL for a client's statement handle and gives back rows, values as text and column
// descriptions. Execution goes through the ZAPI calls; on success _JDBC_STMT_fillMeta describes
// the columns and sets result_state to 1, which fetching and the column calls require.
// _JDBC_STMT_freeData drops what the last result left behind, so it runs before a new one is
// described. ZAPI failures are mostly gathered with _JDBC_ERROR_getStmtErrors, so that the client
// can ask for the reasons afterwards. An unknown handle gives -1, 0, null or nothing, depending on
// the call.
bool Ok(ZAPI_RETCODE rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// Uses the wire routine in its freeing mode, so the list of texts to release is kept in one place.
// The completed flags go too, as they belong to these descriptions.
void FreeDescriptions(JdbcStmt *stmt) {
  if (stmt->descriptions == nullptr) return;
  XDR release;
  memset(&release, 0, sizeof release);
  release.x_op = XDR_FREE;
  for (int i = 0; i < stmt->description_count; ++i) {
    xdr_JDBC_ColDesc(&release, &stmt->descriptions[i]);
  }
  free(stmt->descriptions);
  stmt->descriptions = nullptr;
  stmt->description_count = 0;
  stmt->completed.clear();
}

// Keeps null as null, which the wire shows as a null String.
char *Copy(const char *text) { return text != nullptr ? s_strdup(text) : nullptr; }

}  // namespace

// Types -7 to 8 and 12 have the same number on both sides. 9, 10 and 11 become 91, 92 and 93, and
// anything else, such as -8, becomes 1111.
short Convert2JdbcSqlType(int type) {
  if ((type >= -7 && type <= 8) || type == 12) return static_cast<short>(type);
  switch (type) {
    case 9: return 91;
    case 10: return 92;
    case 11: return 93;
    default: return 1111;
  }
}

// Undoes the three renumbered types for parameters. Other numbers pass unchanged, 1111 included,
// so this is not a full inverse.
int Convert2ODBCSqlType(int type) {
  switch (type) {
    case 91: return 9;
    case 92: return 10;
    case 93: return 11;
    default: return type;
  }
}

// Leaves the statement as if nothing had run: state 0, no columns, no cached rows, no errors. The
// ZAPI handle stays allocated, and the members are set to null or zero so that a second call does
// no harm.
void _JDBC_STMT_freeData(JdbcStmt *stmt) {
  FreeDescriptions(stmt);
  if (stmt->cache != nullptr) {
    // The library's bindings are dropped before the cache is freed, so that it holds no address
    // inside released memory.
    _ZAPI_FreeStmt(stmt->hstmt, SQL_UNBIND);
    jdbc_free_cache(stmt);
  }
  if (stmt->output_values != nullptr) {
    for (int i = 0; i < stmt->output_count; ++i) free(stmt->output_values[i]);
    free(stmt->output_values);
    stmt->output_values = nullptr;
  }
  stmt->output_count = 0;
  stmt->result_state = 0;
  stmt->column_count = 0;
  if (stmt->errors != nullptr) {
    while (list_length(stmt->errors) > 0) free(list_pop(stmt->errors));
    list_free(stmt->errors);
    stmt->errors = nullptr;
  }
  stmt->ordinal_table.clear();
  stmt->ordinal = 0;
}

// Describes the result just produced, with the basic facts for each column; the costlier
// attributes wait until getColDesc asks for them. Returns 0, or -1 with the reasons gathered.
int _JDBC_STMT_fillMeta(JdbcStmt *stmt) {
  _JDBC_STMT_freeData(stmt);
  ZAPI_SWORD columns = 0;
  // The agent's failures are gathered too, so that procedure 33 can say why.
  if (!Ok(_ZAPI_NumResultCols(stmt->hstmt, &columns))) {
    _JDBC_ERROR_getStmtErrors(stmt);
    return -1;
  }
  stmt->column_count = columns;
  stmt->jdbc_column_count = static_cast<short>(_JDBCNumColumns(stmt));
  // A catalogue result may have more columns for the client than the data source delivers, so
  // there is room for the larger number: 12 delivered and 18 promised make 18 descriptions.
  int count = std::max<int>(std::max<int>(columns, stmt->jdbc_column_count), 0);
  stmt->descriptions = static_cast<JDBC_ColDesc *>(s_alloc(std::max(count, 1), sizeof(JDBC_ColDesc)));
  stmt->description_count = count;
  stmt->completed.assign(static_cast<size_t>(count), false);
  for (int i = 1; i <= columns; ++i) {
    JDBC_ColDesc &d = stmt->descriptions[i - 1];
    // One byte more than the 50 passed to the library.
    d.column = static_cast<char *>(s_alloc(51, 1));
    ZAPI_SWORD type = 0, scale = 0, nullable = 0;
    ZAPI_ULEN precision = 0;
    if (!Ok(_ZAPI_DescribeCol(stmt->hstmt, static_cast<uint32_t>(i), d.column, 50, nullptr, &type,
                              &precision, &scale, &nullable))) {
      // Errors are gathered after the release, because freeData also drops the statement's error
      // list.
      _JDBC_STMT_freeData(stmt);
      _JDBC_ERROR_getStmtErrors(stmt);
      return -1;
    }
    d.sql_type = Convert2JdbcSqlType(type);
    d.precision = static_cast<int>(precision);
    d.scale = scale;
    d.nullable = nullable;
    ZAPI_LEN display = 0;
    // A failure here is tolerated: display keeps its zero, and completing the description asks
    // again.
    _ZAPI_ColAttribute(stmt->hstmt, static_cast<uint32_t>(i), 6, nullptr, 0, nullptr, &display);
    d.display_size = display;
  }
  stmt->fetch_counter = 0;
  // Set after every column was described, so a result that could not be described is never taken
  // for an open one.
  stmt->result_state = 1;
  _JDBCFixMetadataColumnDesc(stmt);
  stmt->errors = list_make(nullptr, nullptr);
  return 0;
}

// Runs a text directly and describes its result. Returns 0 on success and -1 otherwise; a null
// text is run as an empty one.
extern "C" int JDBC_Api_STMT_execimm(handle_t handle, char *sql) {
  JdbcStmt *stmt = jdbc_stmt(handle);
  if (stmt == nullptr) return -1;
  // An open result is closed before the statement is used again. A failed close is noted and does
  // not stop the run.
  if (stmt->result_state == 1 && !Ok(_ZAPI_FreeStmt(stmt->hstmt, SQL_CLOSE))) {
    _JDBC_ERROR_getStmtErrors(stmt);
  }
  _JDBC_STMT_freeData(stmt);
  // Marks an ordinary result, so values are read from the library and not through the catalogue
  // code.
  stmt->meta_kind = 0;
  if (!Ok(_ZAPI_ExecDirect(stmt->hstmt, sql != nullptr ? sql : "", SQL_NTS))) {
    _JDBC_ERROR_getStmtErrors(stmt);
    return -1;
  }
  return _JDBC_STMT_fillMeta(stmt);
}

// No columns are described at this point; that happens when execute has produced a result.
extern "C" int JDBC_Api_STMT_prepare(handle_t handle, char *sql) {
  JdbcStmt *stmt = jdbc_stmt(handle);
  if (stmt == nullptr) return -1;
  _JDBC_STMT_freeData(stmt);
  stmt->meta_kind = 0;
  if (Ok(_ZAPI_Prepare(stmt->hstmt, sql != nullptr ? sql : "", SQL_NTS))) return 0;
  _JDBC_ERROR_getStmtErrors(stmt);
  return -1;
}

// Parameters are bound to buffers that live only for this call: the bindings are reset before
// and after, so the client library never reads a released buffer.
extern "C" int JDBC_Api_STMT_execute(handle_t handle, int count, JDBC_Parameter **parameters) {
  JdbcStmt *stmt = jdbc_stmt(handle);
  if (stmt == nullptr) return -1;
  if (count < 0 || parameters == nullptr) count = 0;
  std::vector<ZAPI_LEN> lengths(static_cast<size_t>(count), 0);
  // One slot per parameter, sized up front, so a buffer's address stays put between binding and
  // execution.
  std::vector<std::vector<char>> output_buffers(static_cast<size_t>(count));
  _ZAPI_FreeStmt(stmt->hstmt, SQL_RESET_PARAMS);
  bool any_output = false;
  // The errors are read before the reset, as a further call on the handle could replace them.
  // Later steps share this exit, so no bindings are left pointing at local buffers.
  auto fail = [&]() {
    _JDBC_ERROR_getStmtErrors(stmt);
    _ZAPI_FreeStmt(stmt->hstmt, SQL_RESET_PARAMS);
    return -1;
  };
  for (int p = 1; p <= count; ++p) {
    JDBC_Parameter *parameter = parameters[p - 1];
    // A missing parameter is left unbound, and the positions of the others do not shift.
    if (parameter == nullptr) continue;
    const char *value = parameter->value;
    bool has_value = value != nullptr && *value != 0;
    // A null and an empty text both go in as SQL NULL, because the protocol cannot tell them
    // apart.
    lengths[p - 1] = has_value ? SQL_NTS : SQL_NULL_DATA;
    int type = Convert2ODBCSqlType(parameter->type);
    ZAPI_RETCODE rc;
    // A nonzero flag marks a parameter that returns a value, so it needs a writable buffer of its
    // own.
    if (parameter->flag != 0) {
      any_output = true;
      std::vector<char> &buffer = output_buffers[p - 1];
      // One byte beyond the 65535 given to the library stays zero, so the text copied out later
      // always has an end.
      buffer.assign(65536, 0);
      if (value != nullptr) memcpy(buffer.data(), value, std::min<size_t>(strlen(value), 65535));
      rc = _ZAPI_BindParameter(stmt->hstmt, static_cast<uint32_t>(p),
                               value != nullptr ? SQL_PARAM_INPUT_OUTPUT : SQL_PARAM_OUTPUT,
                               SQL_C_CHAR, type, 65535, parameter->scale, buffer.data(), 65535,
                               &lengths[p - 1]);
    } else {
      // The text's own length serves as the precision: "bracket" is bound with 7.
      ZAPI_LEN n = value != nullptr ? static_cast<ZAPI_LEN>(strlen(value)) : 0;
      rc = _ZAPI_BindParameter(stmt->hstmt, static_cast<uint32_t>(p), SQL_PARAM_INPUT, SQL_C_CHAR,
                               type, static_cast<ZAPI_ULEN>(n), parameter->scale,
                               const_cast<char *>(value), n, &lengths[p - 1]);
    }
    if (!Ok(rc)) return fail();
  }
  if (stmt->result_state == 1 && !Ok(_ZAPI_FreeStmt(stmt->hstmt, SQL_CLOSE))) {
    _JDBC_ERROR_getStmtErrors(stmt);
  }
  ZAPI_RETCODE rc = _ZAPI_Execute(stmt->hstmt);
  stmt->fetch_counter = 0;
  if (!Ok(rc)) {
    logit(LEVEL_DEBUG, LOG_HERE, "execute answered %d", rc);
    return fail();
  }
  // Describing the result clears the previous one's data, so the output values are stored after
  // it.
  if (_JDBC_STMT_fillMeta(stmt) != 0) {
    logit(LEVEL_DEBUG, LOG_HERE, "execute: no description");
    return fail();
  }
  ZAPI_LEN rows = 0;
  rc = _ZAPI_RowCount(stmt->hstmt, &rows);
  if (!Ok(rc)) {
    logit(LEVEL_DEBUG, LOG_HERE, "row count answered %d", rc);
    return fail();
  }
  // The array has a place for each parameter, not just for the outputs, so that position p still
  // means parameter p + 1.
  if (any_output) {
    stmt->output_count = count;
    stmt->output_values = static_cast<char **>(s_alloc(std::max(count, 1), sizeof(char *)));
    for (int p = 0; p < count; ++p) {
      JDBC_Parameter *parameter = parameters[p];
      // Inputs and outputs that came back null are skipped and get no text.
      if (parameter == nullptr || parameter->flag == 0 || lengths[p] == SQL_NULL_DATA) continue;
      stmt->output_values[p] = s_strdup(output_buffers[p].data());
    }
  }
  _ZAPI_FreeStmt(stmt->hstmt, SQL_RESET_PARAMS);
  return rows;
}

// Counts rows within one table: rows for tables a, a, b get 1, 2, 1. This relies on a table's rows
// arriving together, since a name seen again after another one starts at 1.
void jdbc_track_ordinal(JdbcStmt *stmt, const char *table) {
  std::string name = table != nullptr ? table : "";
  if (stmt->ordinal == 0 || name != stmt->ordinal_table) {
    stmt->ordinal_table = name;
    stmt->ordinal = 1;
  } else {
    ++stmt->ordinal;
  }
}

namespace {

// The table name of the current row of a columns result, for ORDINAL_POSITION.
void TrackCurrentRow(JdbcStmt *stmt) {
  // The counter matters for this one kind of catalogue result; other fetches skip the extra read.
  if (stmt->meta_kind != 8) return;
  char table[1024] = "";
  ZAPI_LEN length = 0;
  _ZAPI_GetCol(stmt->hstmt, 3, SQL_C_CHAR, table, sizeof table, &length);
  // A negative length means a null name, which is counted as an empty one.
  jdbc_track_ordinal(stmt, length < 0 ? "" : table);
}

}  // namespace

// Returns 1 for a row and 0 otherwise. The end of the data and a failure both give 0, so the
// client tells them apart by the gathered errors.
extern "C" int JDBC_Api_STMT_fetch(handle_t handle) {
  JdbcStmt *stmt = jdbc_stmt(handle);
  if (stmt == nullptr || stmt->result_state != 1) return 0;
  ZAPI_RETCODE rc = _ZAPI_Fetch(stmt->hstmt);
  if (Ok(rc)) {
    ++stmt->fetch_counter;
    TrackCurrentRow(stmt);
    return 1;
  }
  _JDBC_ERROR_getStmtErrors(stmt);
  return 0;
}

// Hands the output texts to the list and frees just the array that held them. The count is reset,
// so a second call adds nothing.
void JDBC_Api_STMT_fetchPar(handle_t handle, JdbcList *out) {
  JdbcStmt *stmt = jdbc_stmt(handle);
  if (stmt == nullptr) return;
  for (int i = 0; i < stmt->output_count; ++i) out->texts.push_back(stmt->output_values[i]);
  free(stmt->output_values);
  stmt->output_values = nullptr;
  stmt->output_count = 0;
}

extern "C" void JDBC_Api_STMT_close(handle_t handle) {
  if (jdbc_stmt(handle) == nullptr) return;
  jdbc_close_statement(handle);
}

// Gives copies, since the descriptions remain with the statement until its next use.
void JDBC_Api_STMT_getColNames(handle_t handle, JdbcList *out) {
  JdbcStmt *stmt = jdbc_stmt(handle);
  if (stmt == nullptr || stmt->result_state != 1) return;
  for (int i = 0; i < stmt->column_count && i < stmt->description_count; ++i) {
    out->texts.push_back(Copy(stmt->descriptions[i].column));
  }
}

namespace {

// Fills in the attributes that fillMeta left out, one library call for each. An attribute that
// fails has its error gathered and the rest go on, so the description ends up as complete as the
// data source allows.
void CompleteDescription(JdbcStmt *stmt, int i) {
  JDBC_ColDesc &d = stmt->descriptions[i - 1];
  struct {
    uint32_t code;
    char **field;
  } texts[] = {{18, &d.label}, {17, &d.catalog}, {16, &d.schema}, {15, &d.table}, {14, &d.type_name}};
  for (auto &t : texts) {
    char buffer[51] = "";
    ZAPI_SWORD length = 0;
    ZAPI_LEN number = 0;
    if (!Ok(_ZAPI_ColAttribute(stmt->hstmt, static_cast<uint32_t>(i), t.code, buffer, 50, &length,
                               &number))) {
      _JDBC_ERROR_getStmtErrors(stmt);
      continue;
    }
    // The name of a column renamed for a catalogue result stays as the agent set it.
    if (*t.field == nullptr) *t.field = s_strdup(buffer);
  }
  // Returns the attribute, or the fallback if the library refuses it.
  auto number = [&](uint32_t code, ZAPI_LEN fallback) {
    ZAPI_LEN value = 0;
    if (!Ok(_ZAPI_ColAttribute(stmt->hstmt, static_cast<uint32_t>(i), code, nullptr, 0, nullptr,
                               &value))) {
      _JDBC_ERROR_getStmtErrors(stmt);
      return fallback;
    }
    return value;
  };
  d.auto_increment = number(11, 0) != 0;
  d.case_sensitive = number(12, 0) != 0;
  d.searchable = number(13, 0) != 0;
  d.currency = number(9, 0) != 0;
  // This attribute has the opposite sense: zero means signed. The fallback of 0 therefore reports
  // a signed column.
  d.is_signed = number(8, 0) == 0;
  // The size found by fillMeta is kept when the question fails.
  d.display_size = number(6, d.display_size);
  d.updatable = static_cast<short>(number(10, 2));
  // Set even if some attributes failed, so they are not asked for again for this result.
  stmt->completed[static_cast<size_t>(i - 1)] = true;
}

}  // namespace

void JDBC_Api_STMT_getColDesc(handle_t handle, JdbcList *out) {
  JdbcStmt *stmt = jdbc_stmt(handle);
  if (stmt == nullptr || stmt->result_state != 1) return;
  // The smaller of the two counts is used, so the loop keeps to columns the library can describe.
  int n = std::min<int>(_JDBCNumColumns(stmt), stmt->column_count);
  for (int i = 1; i <= n; ++i) {
    if (!stmt->completed[static_cast<size_t>(i - 1)]) CompleteDescription(stmt, i);
    const JDBC_ColDesc &d = stmt->descriptions[i - 1];
    // The list receives records of its own. The plain copy brings the numbers over but also shares
    // the six text pointers, so those are replaced with duplicates below; otherwise two owners
    // would free the same text.
    JDBC_ColDesc *copy = static_cast<JDBC_ColDesc *>(s_alloc(1, sizeof(JDBC_ColDesc)));
    *copy = d;
    copy->label = Copy(d.label);
    copy->catalog = Copy(d.catalog);
    copy->schema = Copy(d.schema);
    copy->table = Copy(d.table);
    copy->column = Copy(d.column);
    copy->type_name = Copy(d.type_name);
    copy->reserved_short = 0;
    copy->reserved_int = 0;
    out->descriptions.push_back(copy);
  }
}

// Answers from the stored descriptions and does not ask the library. Apart from the column name, a
// text is null until getColDesc has completed the column, unless the agent set it itself.
extern "C" char *JDBC_Api_STMT_getColAttrString(handle_t handle, int column, int attribute) {
  JdbcStmt *stmt = jdbc_stmt(handle);
  if (stmt == nullptr || stmt->result_state != 1 || column < 1 || column > stmt->column_count) {
    return nullptr;
  }
  const JDBC_ColDesc &d = stmt->descriptions[column - 1];
  switch (attribute) {
    case 1: return Copy(d.column);
    case 14: return Copy(d.type_name);
    case 15: return Copy(d.table);
    case 16: return Copy(d.schema);
    case 17: return Copy(d.catalog);
    case 18: return Copy(d.label);
    default: return nullptr;
  }
}

// A whole value is read in pieces up to what one String carries; a longer one is cut there with
// the client's truncation warning (01004) on the statement. The client's length word is what
// remained before each piece, so the bytes each piece holds are counted, not the words summed.
int _JDBC_STMT_GetData(JdbcStmt *stmt, int index, char **text, int maximum, ZAPI_LEN *length) {
  *text = nullptr;
  // Catalogue results have columns that the data source lacks, so their values come from the
  // metadata code. The length is then measured on the returned text, with -1 for null.
  if (stmt->meta_kind >= 1 && stmt->meta_kind <= 17) {
    int rc = _JDBC_DatabaseMetadata_GetData(stmt, index, text, maximum);
    if (length != nullptr) *length = *text != nullptr ? static_cast<ZAPI_LEN>(strlen(*text)) : -1;
    return rc;
  }
  // The index counts from 0 here, while the library counts columns from 1.
  uint32_t column = static_cast<uint32_t>(index + 1);
  ZAPI_LEN got = 0;
  if (maximum != 0) {
    if (maximum < 0) {
      // The client library refuses a negative buffer length with its own S1090.
      char none[1];
      return _ZAPI_GetCol(stmt->hstmt, column, SQL_C_CHAR, none, maximum, &got);
    }
    // Bounds the allocation, since the maximum comes from the client.
    maximum = std::min(maximum, JDBC_GETDATA_MAX);
    char *buffer = static_cast<char *>(s_alloc(static_cast<size_t>(maximum), 1));
    int rc = _ZAPI_GetCol(stmt->hstmt, column, SQL_C_CHAR, buffer, maximum, &got);
    // A null value is a success without text; the length of -1 tells it from an empty value.
    if (got == SQL_NULL_DATA && Ok(rc)) {
      free(buffer);
      if (length != nullptr) *length = -1;
      return rc;
    }
    *text = buffer;
    if (length != nullptr) *length = got;
    return rc;
  }
  // Each piece holds 32766 characters and a terminator. Two pieces give 65532, so a value at the
  // limit of 65534 needs a third.
  const size_t piece = 32767;
  std::string value;
  int rc = SQL_SUCCESS;
  bool is_null = false;
  bool cut = false;
  bool pieces_cut = false;
  // The bound ends the loop even if the library keeps reporting more data without delivering any.
  for (int pieces = 0; pieces < 16384; ++pieces) {
    std::vector<char> buffer(piece, 0);
    rc = _ZAPI_GetCol(stmt->hstmt, column, SQL_C_CHAR, buffer.data(), static_cast<ZAPI_LEN>(piece),
                      &got);
    if (rc == SQL_NO_DATA_FOUND) {
      // The last piece still said "truncated" and nothing followed it: the value was cut before
      // it reached this agent (the data source's agent cut it to its size cap), and the caller
      // is told so rather than handed the part as the whole.
      if (pieces > 0) cut = true;
      rc = SQL_SUCCESS;
      break;
    }
    if (!Ok(rc)) break;
    if (got == SQL_NULL_DATA) {
      is_null = true;
      break;
    }
    // Counts what is really in the buffer, up to the place of the terminator.
    value.append(buffer.data(), strnlen(buffer.data(), piece - 1));
    if (rc == SQL_SUCCESS_WITH_INFO) pieces_cut = true;
    if (value.size() >= JDBC_STRING_MAX) {
      // Reaching the limit is a cut if more was waiting or the sum went over it. A value of
      // exactly 65534 characters whose last piece ended normally is whole.
      cut = rc == SQL_SUCCESS_WITH_INFO || value.size() > JDBC_STRING_MAX;
      value.resize(JDBC_STRING_MAX);
      break;
    }
    if (rc != SQL_SUCCESS_WITH_INFO) break;
  }
  if (!Ok(rc)) return rc;
  // Each piece but the last was cut on purpose; the client's notes of that are not the caller's.
  if (pieces_cut) {
    // Reads the notes until none are left. The tiny message buffer is enough because the texts are
    // thrown away. This comes before the agent adds its own 01004 below, which must remain.
    char state[6];
    char message[8];
    for (int guard = 0; guard < 16384; ++guard) {
      if (!Ok(_ZAPI_Error(0, 0, stmt->hstmt, state, nullptr, message, sizeof message, nullptr))) break;
    }
  }
  if (is_null) {
    if (length != nullptr) *length = -1;
    return rc;
  }
  if (cut) {
    jdbc_stmt_error(stmt, "01004", "String data right truncation");
    rc = SQL_SUCCESS_WITH_INFO;
  }
  *text = static_cast<char *>(s_alloc(value.size() + 2, 1));
  memcpy(*text, value.data(), value.size());
  // The length counts the terminator here: "abc" gives 4.
  if (length != nullptr) *length = static_cast<ZAPI_LEN>(value.size() + 1);
  return rc;
}

// Columns a value may be read from: the result's, and for a catalogue result also the ones the
// agent adds to the data source's.
static int ReadableColumns(const JdbcStmt *stmt) {
  if (stmt->result_state != 1) return 0;
  if (stmt->meta_kind >= 1 && stmt->meta_kind <= 17) {
    // The larger count admits the added columns, and description_count keeps the index inside the
    // array.
    return std::min<int>(std::max<int>(stmt->column_count, stmt->jdbc_column_count),
                         stmt->description_count);
  }
  return stmt->column_count;
}

extern "C" char *JDBC_Api_STMT_getData(handle_t handle, int column, int maximum) {
  JdbcStmt *stmt = jdbc_stmt(handle);
  if (stmt == nullptr) return nullptr;
  // Columns count from 1. Without an open result the readable count is 0, so any column is refused
  // here.
  if (column < 1 || column > ReadableColumns(stmt)) {
    jdbc_stmt_error(stmt, "S1002", "Invalid column number");
    return nullptr;
  }
  char *text = nullptr;
  int rc = _JDBC_STMT_GetData(stmt, column - 1, &text, maximum, nullptr);
  if (Ok(rc)) return text;
  _JDBC_ERROR_getStmtErrors(stmt);
  // A failed read with a maximum may already have handed over its buffer, so it is released here.
  free(text);
  return nullptr;
}

// Just the low 16 bits of the option reach the library: 65545 asks for option 9.
extern "C" int JDBC_Api_STMT_getInteger(handle_t handle, int option) {
  JdbcStmt *stmt = jdbc_stmt(handle);
  if (stmt == nullptr) return -1;
  int32_t value = 0;
  if (!Ok(_ZAPI_GetStmtOption(stmt->hstmt, static_cast<uint32_t>(option) & 0xFFFFu, &value))) {
    return -1;
  }
  return value;
}

// Returns the library's code, so a success with a warning reaches the client as 1 and not as an
// error; -1 means refused.
extern "C" int JDBC_Api_STMT_setInteger(handle_t handle, int option, int value) {
  JdbcStmt *stmt = jdbc_stmt(handle);
  if (stmt == nullptr) return -1;
  // Compared after the same masking as the call below, so high bits in the option cannot slip past
  // the size check.
  bool is_rowset = (option & 0xFFFF) == SQL_ROWSET_SIZE;
  // The statement keeps its rowset size in 16 bits and sizes the arrays the client library
  // fills by it: a size it cannot hold is refused before the library takes it.
  if (is_rowset && value > 0x7FFF) {
    jdbc_stmt_error(stmt, "S1009", "Invalid argument value");
    return -1;
  }
  ZAPI_RETCODE rc = _ZAPI_SetStmtOption(stmt->hstmt, static_cast<uint32_t>(option) & 0xFFFFu,
                                        static_cast<ZAPI_ULEN>(value));
  if (!Ok(rc)) {
    _JDBC_ERROR_getStmtErrors(stmt);
    return -1;
  }
  if (is_rowset) {
    // The library may settle on another size than the one asked (its 01S02): keep the one it
    // will fill by.
    int32_t settled = value;
    // Starts from the value asked for and accepts the library's answer if it fits the 16-bit
    // field.
    if (Ok(_ZAPI_GetStmtOption(stmt->hstmt, SQL_ROWSET_SIZE, &settled)) && settled >= 0 &&
        settled <= 0x7FFF) {
      stmt->rowset_size = static_cast<short>(settled);
    } else {
      stmt->rowset_size = static_cast<short>(value);
    }
  }
  return rc;
}

// A success with a warning is passed on as its own code; a failure becomes -1.
extern "C" int JDBC_Api_STMT_cancel(handle_t handle) {
  JdbcStmt *stmt = jdbc_stmt(handle);
  if (stmt == nullptr) return -1;
  ZAPI_RETCODE rc = _ZAPI_Cancel(stmt->hstmt);
  if (Ok(rc)) return rc;
  _JDBC_ERROR_getStmtErrors(stmt);
  return -1;
}

// Returns -1 for an unknown handle or a failed call, with the reasons gathered in the second case.
extern "C" int JDBC_Api_STMT_rowcount(handle_t handle) {
  JdbcStmt *stmt = jdbc_stmt(handle);
  if (stmt == nullptr) return -1;
  ZAPI_LEN rows = 0;
  if (Ok(_ZAPI_RowCount(stmt->hstmt, &rows))) return rows;
  _JDBC_ERROR_getStmtErrors(stmt);
  return -1;
}

extern "C" void JDBC_Api_STMT_setCursorName(handle_t handle, char *name) {
  JdbcStmt *stmt = jdbc_stmt(handle);
  if (stmt == nullptr) return;
  if (!Ok(_ZAPI_SetCursorName(stmt->hstmt, name != nullptr ? name : "", SQL_NTS))) {
    _JDBC_ERROR_getStmtErrors(stmt);
  }
}

// The caller owns the returned buffer. On failure it is released here and null is returned.
extern "C" char *JDBC_Api_STMT_getCursorName(handle_t handle) {
  JdbcStmt *stmt = jdbc_stmt(handle);
  if (stmt == nullptr) return nullptr;
  char *buffer = static_cast<char *>(s_alloc(1024, 1));
  ZAPI_SWORD length = 0;
  if (Ok(_ZAPI_GetCursorName(stmt->hstmt, buffer, 1024, &length))) return buffer;
  _JDBC_ERROR_getStmtErrors(stmt);
  free(buffer);
  return nullptr;
}

// Returns 1 if the library moved to another result. No further result and a failure both give 0,
// and either way the statement's errors are gathered.
extern "C" int JDBC_Api_STMT_getMoreResults(handle_t handle) {
  JdbcStmt *stmt = jdbc_stmt(handle);
  if (stmt == nullptr) return 0;
  if (Ok(_ZAPI_MoreResults(stmt->hstmt))) return 1;
  _JDBC_ERROR_getStmtErrors(stmt);
  return 0;
}
