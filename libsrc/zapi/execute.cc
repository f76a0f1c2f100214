// Prepare, parameter bindings and execution: the per-execute data set of input values, values
// gathered at execution time, output parameters and further results.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "util/strutil.h"
#include "zapi/convert.h"
#include "zapi/zapi_int.h"

namespace {

// Carries a statement from its text to its results. StmtPrepare has the driver prepare the text
// and describe the parameters; the bindings keep only the application's pointers, which are read
// when StmtExecute builds one data set of input columns for all parameter rows and passes it to
// the driver before Execute. When a binding announces data at execution, _SQLExecute stops with
// SQL_NEED_DATA, and the ParamData and PutData calls gather the values and start the execution
// themselves. Output parameters come back as a fetched row, either right after execution or from
// _SQLMoreResults. Failures leave a code in stmt->error.
enum Kind { kInput = 0, kOutput = 1, kInOut = 2 };

// With ODBC's values, SQL_DATA_AT_EXEC is -2 and the offset is -100, so a length of 20 announced
// through SQL_LEN_DATA_AT_EXEC arrives as -120 and passes, while SQL_NULL_DATA (-1) and SQL_NTS
// (-3) do not.
bool IsDataAtExec(ZAPI_LEN length) {
  return length == SQL_DATA_AT_EXEC || length <= SQL_LEN_DATA_AT_EXEC_OFFSET;
}

// The binding record of description index i, or none when that parameter is not bound.
ParamBinding *BindingOf(StmtObj *stmt, int i) {
  if (i >= stmt->param_capacity) return nullptr;
  ParamBinding *b = &stmt->param_bindings[i];
  // A slot counts as bound only when it carries its own 1-based number, so slot 0 must hold number
  // 1.
  return b->number == i + 1 ? b : nullptr;
}

// The description's name tells the direction by its prefix. For *U only the binding knows it, so
// the answer can change when the application binds again; an unbound *U counts as input.
Kind KindOf(StmtObj *stmt, int i) {
  const char *name = stmt->param_descriptions[i].name;
  if (strncmp(name, "*O", 2) == 0) return kOutput;
  if (strncmp(name, "*B", 2) == 0) return kInOut;
  if (strncmp(name, "*U", 2) == 0) {
    ParamBinding *b = BindingOf(stmt, i);
    if (b != nullptr && b->param_type == SQL_PARAM_OUTPUT) return kOutput;
    if (b != nullptr && b->param_type == SQL_PARAM_INPUT_OUTPUT) return kInOut;
  }
  return kInput;
}

// With stop_at_undetermined the counts are left partial at the first *U, and undetermined_kinds
// tells StmtExecute to count again once the bindings are final.
void CountKinds(StmtObj *stmt, bool stop_at_undetermined) {
  stmt->input_count = stmt->output_count = stmt->inout_count = 0;
  stmt->undetermined_kinds = 0;
  for (int i = 0; i < stmt->param_count; ++i) {
    if (stop_at_undetermined && strncmp(stmt->param_descriptions[i].name, "*U", 2) == 0) {
      stmt->undetermined_kinds = 1;
      return;
    }
    switch (KindOf(stmt, i)) {
    case kOutput: ++stmt->output_count; break;
    case kInOut: ++stmt->inout_count; break;
    default: ++stmt->input_count; break;
    }
  }
}

// Distance between two rows of a binding's values.
sgn32 Stride(const ParamBinding *b) {
  // Bindings made by _SQLSetParam have no buffer length, so their precision is the step: with
  // precision 20, row 3 starts at byte 60.
  if (b->ctype == SQL_C_CHAR || b->ctype == SQL_C_BINARY)
    return b->buffer_length != 0 ? b->buffer_length : static_cast<sgn32>(b->precision);
  return b->element_size;
}

const unsigned char *RowValue(const ParamBinding *b, sgn32 row) {
  if (b->value == nullptr) return nullptr;
  // The row is widened before the multiplication, so a large array does not overflow 32 bits.
  return static_cast<const unsigned char *>(b->value) + static_cast<ptrdiff_t>(row) * Stride(b);
}

ZAPI_LEN RowLength(const ParamBinding *b, sgn32 row) {
  return b->length != nullptr ? b->length[row] : b->element_size;
}

// Data-set column type and element length of a bound input value.
void ColumnShape(StmtObj *stmt, const ParamBinding *b, ctype_t *type, uns32 *length) {
  sgn32 rows = stmt->param_rows;
  switch (b->ctype) {
  case SQL_C_LONG:
  case SQL_C_SLONG: *type = QOR_C_SLONG; break;
  // Unsigned values travel as unsigned cells: a signed cell of the same width would turn
  // 4,000,000,000 or 40,000 negative on the way to the server.
  case SQL_C_ULONG: *type = QOR_C_ULONG; break;
  case SQL_C_SHORT:
  case SQL_C_SSHORT: *type = QOR_C_SSHORT; break;
  case SQL_C_USHORT: *type = QOR_C_USHORT; break;
  case SQL_C_FLOAT: *type = QOR_C_FLOAT; break;
  case SQL_C_DOUBLE: *type = QOR_C_DOUBLE; break;
  case SQL_C_DATE: *type = QOR_C_DATE; break;
  case SQL_C_TIME: *type = QOR_C_TIME; break;
  case SQL_C_TIMESTAMP: *type = QOR_C_TIMESTAMP; break;
  case SQL_C_BIT: *type = QOR_C_BIT; break;
  case SQL_C_TINYINT: *type = QOR_C_STINYINT; break;
  case SQL_C_BINARY: {
    sgn32 widest = GetMaxDataWidth(b, rows);
    // A single row needs no count of its own. In an array each cell starts with a four-byte width:
    // a widest value of 10 gives cells of 18, where BuildParameterSet writes the width and at most
    // 14 bytes.
    if (rows <= 1) {
      *type = QOR_C_BINARY;
      // An empty value travels as no bytes, so that it is stored as no bytes.
      *length = static_cast<uns32>(widest);
    } else {
      *type = QOR_C_VBIN32;
      *length = static_cast<uns32>(widest) + 8;
    }
    return;
  }
  default: {
    sgn32 widest = GetMaxDataWidth(b, rows);
    *type = QOR_C_CHAR;
    // All rows empty or null still get a one-byte cell. Otherwise a widest value of 5 gives 6 on a
    // connection with parameter arrays and 5 elsewhere.
    if (widest == 0) *length = 1;
    else *length = static_cast<uns32>(widest) + (stmt->connection->cap_param_arrays ? 1 : 0);
    return;
  }
  }
  *length = static_cast<uns32>(b->element_size);
}

// The data set of input values for every parameter row; 0 or an error row.
int BuildParameterSet(StmtObj *stmt, int n, Dataset *set) {
  int columns = stmt->input_count + stmt->inout_count;
  if (Dataset_Init(set, static_cast<unsigned>(columns)) != 0) return ZERR_NO_MEMORY;
  set->columns_in_use = static_cast<uns16>(columns);
  int k = 0;
  // k counts data-set columns and i descriptions: for input, output, input the columns 0 and 1
  // belong to descriptions 0 and 2. The filling loop below has to skip the same ones.
  for (int i = 0; i < stmt->param_count && k < columns; ++i) {
    if (KindOf(stmt, i) == kOutput) continue;
    Coldata &column = set->columns[k++];
    // Parameters without a binding keep a one-byte character column, whose rows are all sent as
    // null.
    const ParamBinding *b = i < n ? BindingOf(stmt, i) : nullptr;
    column.ctype = QOR_C_CHAR;
    column.element_length = 1;
    if (b != nullptr) ColumnShape(stmt, b, &column.ctype, &column.element_length);
  }
  sgn32 rows = stmt->param_rows;
  if (Dataset_AllocColumns(set, static_cast<unsigned>(rows)) != 0) return ZERR_NO_MEMORY;
  set->rows_allocated = static_cast<uns16>(rows);
  set->rows_in_use = static_cast<uns16>(rows);
  for (sgn32 r = 0; r < rows; ++r) {
    k = 0;
    for (int i = 0; i < stmt->param_count && k < columns; ++i) {
      if (KindOf(stmt, i) == kOutput) continue;
      Coldata &column = set->columns[k++];
      const ParamBinding *b = i < n ? BindingOf(stmt, i) : nullptr;
      // Each cell starts as null and is set to 0 only after its value is copied, so an early
      // continue leaves a null.
      column.indicators[r] = -1;
      if (b == nullptr) continue;
      ZAPI_LEN length = RowLength(b, r);
      if (length == SQL_NULL_DATA) continue;
      const unsigned char *value =
          IsDataAtExec(length) && b->exp_buffers != nullptr && r < b->exp_rows
              ? b->exp_buffers[r]
              : RowValue(b, r);
      if (value == nullptr) continue;
      unsigned char *cell = Dataset_Cell(&column, static_cast<unsigned>(r));
      if (column.ctype == QOR_C_CHAR || column.ctype == QOR_C_BINARY) {
        uns32 width = static_cast<uns32>(GetDataWidth(b, r));
        // The width is measured anew from application memory, which may have changed since the
        // column was sized; the cap keeps the copy inside the cell.
        if (width > column.element_length) width = column.element_length;
        memcpy(cell, value, width);
      } else if (column.ctype == QOR_C_VBIN32) {
        uns32 width = static_cast<uns32>(GetDataWidth(b, r));
        if (width > column.element_length - 4) width = column.element_length - 4;
        memcpy(cell, &width, 4);
        memcpy(cell + 4, value, width);
      } else {
        memcpy(cell, value, column.element_length);
      }
      column.indicators[r] = 0;
    }
  }
  return 0;
}

// Called right after Parameters whatever that returned; the set must not be touched afterwards.
void ReleaseParameterSet(StmtObj *stmt, Dataset *set) {
  // The RPC driver (first word 1) leaves the set to its caller; a database driver keeps it.
  if (stmt->driver->remote == 1) {
    Dataset_Done(set);
    free(set);
  }
}

// The flag is set only on success, so a failed Bind is tried again at the next execution.
int SendBindsIfWanted(StmtObj *stmt, int n) {
  if (!(stmt->flags & STMT_TAKES_BINDS) || (stmt->flags & STMT_BINDS_SENT)) return 0;
  int rc = stmt->driver->ops->Bind(stmt->cursor, static_cast<uns16>(n), stmt->bind_descriptions);
  if (rc == 0) stmt->flags |= STMT_BINDS_SENT;
  return rc;
}

bool CheckLength(StmtObj *stmt, const char *text, ZAPI_LEN length) {
  if (text == nullptr || (length < 0 && length != SQL_NTS)) {
    stmt->error = ZERR_BAD_LENGTH;
    return false;
  }
  return true;
}

} // namespace

// Appends one piece to a growing buffer that the caller owns. Pieces of 3 and 2 bytes give a
// length of 5; no terminator is added.
int CopyParameterData(StmtObj *stmt, unsigned char **buffer, sgn32 *length, const void *value,
                      ZAPI_LEN count) {
  if (value == nullptr || (count < 0 && count != SQL_NTS && count != SQL_NULL_DATA)) {
    stmt->error = ZERR_INVALID_ARGUMENT;
    return -1;
  }
  // A null discards what was gathered so far.
  if (count == SQL_NULL_DATA) {
    free(*buffer);
    *buffer = nullptr;
    *length = 0;
    return 0;
  }
  if (count == SQL_NTS) count = static_cast<ZAPI_LEN>(strlen(static_cast<const char *>(value)));
  if (count == 0) return 0;
  size_t grown = static_cast<size_t>(*length) + static_cast<size_t>(count);
  // Lengths are kept in signed 32 bits, so the total may not pass 2,147,483,647.
  if (grown > 0x7FFFFFFF) {
    stmt->error = ZERR_NO_MEMORY;
    return -1;
  }
  // The result goes to a second pointer, since after a failed realloc the old buffer is still
  // valid and still the caller's.
  unsigned char *bigger = static_cast<unsigned char *>(realloc(*buffer, grown));
  if (bigger == nullptr) {
    stmt->error = ZERR_NO_MEMORY;
    return -1;
  }
  memcpy(bigger + *length, value, static_cast<size_t>(count));
  *buffer = bigger;
  *length = static_cast<sgn32>(grown);
  return 0;
}

extern "C" {

// Width in bytes of one row's value, without a terminator. Null, a missing value pointer and other
// negative lengths all give 0, so callers must test for null separately.
sgn32 GetDataWidth(const ParamBinding *b, sgn32 row) {
  ZAPI_LEN length = RowLength(b, row);
  if (length == SQL_NULL_DATA) return 0;
  if (IsDataAtExec(length)) {
    if (b->exp_lengths == nullptr || row >= b->exp_rows) return 0;
    return b->exp_lengths[row];
  }
  const unsigned char *value = RowValue(b, row);
  if (value == nullptr) return 0;
  if (length == SQL_NTS) {
    const char *text = reinterpret_cast<const char *>(value);
    // A terminated value is looked for only within the buffer the application declared.
    if (b->buffer_length > 0) return static_cast<sgn32>(strnlen(text, static_cast<size_t>(b->buffer_length)));
    // With no declared length the value ends only at its terminator, so the application has to
    // supply one.
    return static_cast<sgn32>(strlen(text));
  }
  return length < 0 ? 0 : length;
}

sgn32 GetMaxDataWidth(const ParamBinding *b, sgn32 rows) {
  sgn32 widest = 0;
  for (sgn32 r = 0; r < rows; ++r) {
    sgn32 width = GetDataWidth(b, r);
    if (width > widest) widest = width;
  }
  return widest;
}

// Answers 0 or -1 with the code in stmt->error. The prepared flag is cleared first and set again
// only after the parameters are described, so a failure on the way leaves a statement that
// StmtExecute refuses.
int StmtPrepare(StmtObj *stmt, const char *text) {
  StmtClose(stmt);
  StmtRemoveData(stmt);
  stmt->flags &= static_cast<uns16>(~(STMT_PREPARED | STMT_RESULT_OPEN));
  int rc = stmt->driver->ops->Prepare(stmt->cursor, text);
  if (rc != 0) {
    StmtGetErrors(stmt);
    stmt->error = rc;
    return -1;
  }
  uns16 count = 0;
  Coldesc *descriptions = nullptr;
  rc = stmt->driver->ops->DescribeParams(stmt->cursor, &count, &descriptions);
  if (rc != 0) {
    free(descriptions);
    stmt->error = rc;
    stmt->driver->ops->Close(stmt->cursor);
    return -1;
  }
  stmt->param_descriptions = descriptions;
  // Without descriptions the count is forced to 0, which keeps KindOf from reading a null array.
  stmt->param_count = descriptions != nullptr ? count : 0;
  // The application may bind after preparing, so kinds that depend on bindings are left open here.
  CountKinds(stmt, true);
  stmt->exp_state = 0;
  stmt->exp_position = 0;
  stmt->exp_current = 0;
  stmt->block_position = 0;
  stmt->flags |= STMT_PREPARED;
  stmt->flags &= static_cast<uns16>(~STMT_RESULT_OPEN);
  // _SQLNumParams and _SQLMoreResults do their work only in state 2.
  stmt->state = 2;
  stmt->is_select = strncasecmp(text, "SELECT", 5) == 0 ? 1 : 0;
  return 0;
}

// Searches from the stored position and stops on the parameter found without stepping past it;
// _SQLParamData does that. With parameters 0 and 2 gathered over two rows the order is (0,0),
// (0,2), (1,0), (1,2), row first.
int NextDataAtExecParameter(StmtObj *stmt) {
  int n = stmt->param_count < stmt->param_capacity ? stmt->param_count : stmt->param_capacity;
  for (sgn32 row = stmt->exp_scan_row; row < stmt->param_rows; ++row) {
    for (int i = row == stmt->exp_scan_row ? stmt->exp_position : 0; i < n; ++i) {
      ParamBinding *b = BindingOf(stmt, i);
      if (b == nullptr || b->length == nullptr || !IsDataAtExec(b->length[row])) continue;
      stmt->exp_position = static_cast<uns16>(i);
      stmt->exp_scan_row = row;
      return 1;
    }
  }
  stmt->exp_position = 0;
  stmt->exp_scan_row = 0;
  return 0;
}

// Answers 0 to go ahead, SQL_NEED_DATA when values must be gathered first, or -1. A gathering
// already under way is refused, as starting over would lose its position.
int StmtCanExecute(StmtObj *stmt) {
  if (stmt->exp_state != 0) {
    stmt->error = ZERR_SEQUENCE;
    return -1;
  }
  if (InitParamExpData(stmt) != 0) {
    stmt->error = ZERR_NO_MEMORY;
    return -1;
  }
  stmt->exp_position = 0;
  stmt->exp_scan_row = 0;
  stmt->exp_row = 0;
  if (NextDataAtExecParameter(stmt)) {
    stmt->exp_state = 1;
    return SQL_NEED_DATA;
  }
  return 0;
}

// The driver delivers output values as a row, one column for each output or in/out parameter. The
// first answer other than 0 stops the delivery and is returned.
int FetchOutputParams(StmtObj *stmt) {
  StmtRemoveFetchBuffer(stmt);
  int rc = stmt->driver->ops->Fetch(stmt->cursor, 0, &stmt->fetch_block);
  if (rc != 0) {
    StmtGetErrors(stmt);
    stmt->error = rc;
    StmtRemoveFetchBuffer(stmt);
    return -1;
  }
  stmt->getdata_column = 0;
  stmt->getdata_row = 0;
  stmt->getdata_remaining = 0;
  int n = stmt->param_count < stmt->param_capacity ? stmt->param_count : stmt->param_capacity;
  int answer = 0;
  int k = 0;
  for (int i = 0; i < n && answer == 0; ++i) {
    if (KindOf(stmt, i) == kInput) continue;
    // Counted before the binding is looked up, so an unbound output still uses up its column and
    // the ones after it stay aligned.
    ++k;
    ParamBinding *b = BindingOf(stmt, i);
    if (b == nullptr) continue;
    ColBinding target;
    memset(&target, 0, sizeof target);
    target.icol = static_cast<uns16>(k);
    target.ctype = b->ctype == SQL_C_DEFAULT ? static_cast<sgn16>(SQLtypeToCtype(b->sqltype))
                                             : b->ctype;
    target.value = b->value;
    sgn32 size = ParamElementSize(target.ctype);
    target.buffer_length = size > 0 ? size : b->buffer_length;
    target.length = b->length;
    answer = FetchFieldData(stmt, 0, &target, &stmt->fetch_block, &b->scale);
  }
  // The values are delivered: nothing of them may come back as a row of a later Fetch.
  StmtRemoveFetchBuffer(stmt);
  stmt->getdata_column = 0;
  stmt->getdata_row = 0;
  stmt->getdata_remaining = 0;
  return answer;
}

int StmtExecute(StmtObj *stmt) {
  if (!(stmt->flags & STMT_PREPARED)) {
    stmt->error = ZERR_SEQUENCE;
    return -1;
  }
  stmt->exp_state = 0;
  // Rows of an earlier execution must not reach Fetch.
  StmtRemoveFetchBuffer(stmt);
  stmt->getdata_column = 0;
  stmt->getdata_row = 0;
  stmt->getdata_remaining = 0;
  // The directions are counted now that the bindings are final. CountKinds clears the mark, so it
  // is set again for the next execution, which may have other bindings.
  if (stmt->undetermined_kinds) {
    CountKinds(stmt, false);
    stmt->undetermined_kinds = 1;
  }
  int n = stmt->param_count < stmt->param_capacity ? stmt->param_count : stmt->param_capacity;
  int rc;
  if (stmt->input_count + stmt->inout_count > 0) {
    // On the heap because some drivers keep the set after this call returns.
    Dataset *set = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
    if (set == nullptr) {
      stmt->error = ZERR_NO_MEMORY;
      return -1;
    }
    rc = BuildParameterSet(stmt, n, set);
    if (rc != 0) {
      // The driver never saw this set, so it is freed here whatever the driver is.
      Dataset_Done(set);
      free(set);
      stmt->error = rc;
      return -1;
    }
    rc = stmt->driver->ops->Parameters(stmt->cursor, set);
    ReleaseParameterSet(stmt, set);
    if (rc == 0) rc = SendBindsIfWanted(stmt, n);
    if (rc == 0) {
      SC_Reset(&stmt->scroll.sc);
      rc = stmt->driver->ops->Execute(stmt->cursor);
    }
  } else {
    rc = stmt->output_count + stmt->inout_count > 0 ? SendBindsIfWanted(stmt, n) : 0;
    if (rc == 0) {
      SC_Reset(&stmt->scroll.sc);
      rc = stmt->driver->ops->Execute(stmt->cursor);
    }
  }
  stmt->error = rc;
  // QOR_ERR_OUTPUT_PARAMS only announces that output values are ready, so it passes as success.
  if (rc != 0 && rc != QOR_ERR_OUTPUT_PARAMS) {
    StmtGetErrors(stmt);
    stmt->error = rc;
    if (stmt->rows_processed != nullptr) {
      sgn32 done = 0;
      uns16 length = 0;
      // With 3 rows counted by the driver this reports 4, the row after them; if the count cannot
      // be had, the application's value stays.
      if (stmt->driver->ops->GetDrvParameter(stmt->cursor, DP_ROW_COUNT, &done, sizeof done,
                                             &length) == 0)
        *stmt->rows_processed = static_cast<ZAPI_ULEN>(done + 1);
    }
    return rc == QOR_ERR_WARNING ? SQL_SUCCESS_WITH_INFO : SQL_ERROR;
  }
  stmt->error = 0;
  if (stmt->rows_processed != nullptr) *stmt->rows_processed = static_cast<ZAPI_ULEN>(stmt->param_rows);
  stmt->block_position = 0;
  stmt->state = 2;
  stmt->flags |= STMT_RESULT_OPEN;
  // Where the connection supports output parameters, they are fetched now only if the driver
  // announced them; otherwise _SQLMoreResults can meet them later. Elsewhere they are fetched at
  // once if there are any.
  if ((stmt->connection->cap_output_params && rc != QOR_ERR_OUTPUT_PARAMS) ||
      stmt->output_count + stmt->inout_count == 0)
    return 0;
  int answer = FetchOutputParams(stmt);
  return answer != 0 ? answer : 0;
}

ZAPI_RETCODE _SQLPrepare(StmtObj *stmt, const char *szSqlStr, ZAPI_LEN cbSqlStr) {
  if (!CheckLength(stmt, szSqlStr, cbSqlStr)) return SQL_ERROR;
  char *text = nullptr;
  StrCopyIn(&text, szSqlStr, cbSqlStr);
  if (text == nullptr) {
    stmt->error = ZERR_NO_MEMORY;
    return SQL_ERROR;
  }
  Debug("  [%s]", text);
  StmtPrepare(stmt, text);
  free(text);
  return stmt->error != 0 ? SQL_ERROR : SQL_SUCCESS;
}

ZAPI_RETCODE _SQLExecute(StmtObj *stmt) {
  int rc = StmtCanExecute(stmt);
  // With SQL_NEED_DATA nothing runs yet; the last _SQLParamData call executes.
  if (rc != 0) return rc;
  return StmtExecute(stmt);
}

ZAPI_RETCODE _SQLExecDirect(StmtObj *stmt, const char *szSqlStr, ZAPI_LEN cbSqlStr) {
  if (_SQLPrepare(stmt, szSqlStr, cbSqlStr) != SQL_SUCCESS) return SQL_ERROR;
  return _SQLExecute(stmt);
}

static ZAPI_RETCODE SetParameter(StmtObj *stmt, uint32_t ipar, int32_t fParamType, int32_t fCType,
                                 int32_t fSqlType, ZAPI_ULEN cbColDef, int32_t ibScale,
                                 void *rgbValue, ZAPI_LEN cbValueMax, ZAPI_LEN *pcbValue,
                                 bool bind_parameter) {
  if (rgbValue == nullptr && pcbValue == nullptr) {
    stmt->error = ZERR_INVALID_ARGUMENT;
    return SQL_ERROR;
  }
  if (ibScale < 0) {
    stmt->error = ZERR_BAD_SCALE;
    return SQL_ERROR;
  }
  if (fCType == SQL_C_DEFAULT) fCType = SQLtypeToCtype(fSqlType);
  sgn32 size = ParamElementSize(fCType);
  if (size == 0) {
    stmt->error = ZERR_RESTRICTED_TYPE;
    return SQL_ERROR;
  }
  if (ipar == 0 || ipar > STMT_MAX_PARAMETERS) {
    stmt->error = ZERR_BAD_PARAMETER;
    return SQL_ERROR;
  }
  ParamBinding record;
  memset(&record, 0, sizeof record);
  record.number = static_cast<uns16>(ipar);
  record.ctype = static_cast<sgn16>(fCType);
  record.element_size = size;
  record.sqltype = static_cast<sgn16>(fSqlType);
  record.precision = static_cast<uns32>(cbColDef);
  record.scale = static_cast<sgn16>(ibScale);
  // Both pointers are read at execution, so the application's memory must still be valid then.
  record.value = rgbValue;
  record.length = pcbValue;
  // 0 marks the length as undeclared; Stride and GetDataWidth then do without it.
  record.buffer_length = bind_parameter ? cbValueMax : 0;
  // A cbValueMax of -1 makes the parameter an input whatever direction was passed.
  record.param_type = static_cast<sgn16>(
      bind_parameter && cbValueMax != -1 ? fParamType : SQL_PARAM_INPUT);
  if (bind_parameter)
    Debug("Par#%d c_type=%d sql_type=%d prec=%ld scale=%d size=%d cbValueMax=%d", ipar, fCType,
          fSqlType, static_cast<long>(cbColDef), ibScale, size, cbValueMax);
  else
    Debug("Par#%d c_type=%d sql_type=%d prec=%ld scale=%d size=%d", ipar, fCType, fSqlType,
          static_cast<long>(cbColDef), ibScale, size);
  StmtSetParam(stmt, &record);
  return stmt->error != 0 ? SQL_ERROR : SQL_SUCCESS;
}

ZAPI_RETCODE _SQLSetParam(StmtObj *stmt, uint32_t ipar, int32_t fCType, int32_t fSqlType,
                          ZAPI_ULEN cbColDef, int32_t ibScale, void *rgbValue, ZAPI_LEN *pcbValue) {
  return SetParameter(stmt, ipar, SQL_PARAM_INPUT, fCType, fSqlType, cbColDef, ibScale, rgbValue,
                      0, pcbValue, false);
}

ZAPI_RETCODE _SQLBindParameter(StmtObj *stmt, uint32_t ipar, int32_t fParamType, int32_t fCType,
                               int32_t fSqlType, ZAPI_ULEN cbColDef, int32_t ibScale,
                               void *rgbValue, ZAPI_LEN cbValueMax, ZAPI_LEN *pcbValue) {
  return SetParameter(stmt, ipar, fParamType, fCType, fSqlType, cbColDef, ibScale, rgbValue,
                      cbValueMax, pcbValue, true);
}

ZAPI_RETCODE _SQLParamOptions(StmtObj *stmt, ZAPI_ULEN crow, ZAPI_ULEN *pirow) {
  if (stmt->connection->cap_param_arrays) {
    // A data set counts its rows in 16 bits.
    if (crow == 0 || crow > 65535) {
      stmt->error = ZERR_ROW_RANGE;
      return SQL_ERROR;
    }
    stmt->param_rows = static_cast<sgn32>(crow);
    stmt->rows_processed = pirow;
    return SQL_SUCCESS;
  }
  // Without arrays a single row is the only count accepted, and it changes nothing.
  if (crow == 1) return SQL_SUCCESS;
  stmt->error = ZERR_NOT_CAPABLE;
  return SQL_ERROR;
}

ZAPI_RETCODE _SQLNumParams(StmtObj *stmt, ZAPI_SWORD *pcpar) {
  if (pcpar == nullptr) {
    stmt->error = ZERR_INVALID_ARGUMENT;
    return SQL_ERROR;
  }
  if (stmt->state != 2) {
    stmt->error = ZERR_SEQUENCE;
    return SQL_ERROR;
  }
  *pcpar = static_cast<ZAPI_SWORD>(stmt->param_count);
  return SQL_SUCCESS;
}

ZAPI_RETCODE _SQLDescribeParam(StmtObj *stmt, uint32_t ipar, ZAPI_SWORD *pfSqlType,
                               ZAPI_ULEN *pcbColDef, ZAPI_SWORD *pibScale,
                               ZAPI_SWORD *pfNullable) {
  if (ipar == 0 || ipar > stmt->param_count) {
    stmt->error = ZERR_BAD_PARAMETER;
    return SQL_ERROR;
  }
  const Coldesc &d = stmt->param_descriptions[ipar - 1];
  if (pfSqlType != nullptr) *pfSqlType = d.sqltype;
  if (pcbColDef != nullptr) *pcbColDef = d.precision;
  if (pibScale != nullptr) *pibScale = d.scale;
  if (pfNullable != nullptr) *pfNullable = d.nullable;
  return SQL_SUCCESS;
}

// State 1 means more parameters follow, state 2 that the last one was handed out; 3 and 4 belong
// to column data. With one such parameter the first call returns its pointer and moves to 2,
// _SQLPutData fills it, and the second call executes.
ZAPI_RETCODE _SQLParamData(StmtObj *stmt, void **prgbValue) {
  switch (stmt->exp_state) {
  case 0: stmt->error = ZERR_SEQUENCE; return SQL_ERROR;
  case 1:
  case 2: {
    // exp_row and exp_current stay on the parameter being filled, because the search further down
    // moves the scan position ahead.
    stmt->exp_row = stmt->exp_scan_row;
    if (stmt->rows_processed != nullptr)
      *stmt->rows_processed = static_cast<ZAPI_ULEN>(stmt->exp_scan_row + 1);
    if (stmt->exp_state == 2) return StmtExecute(stmt);
    stmt->exp_current = stmt->exp_position;
    ++stmt->exp_position;
    ParamBinding *b = BindingOf(stmt, stmt->exp_current);
    if (b != nullptr && b->exp_buffers != nullptr && stmt->exp_row < b->exp_rows) {
      // New pieces would otherwise be appended to those left from an earlier round.
      free(b->exp_buffers[stmt->exp_row]);
      b->exp_buffers[stmt->exp_row] = nullptr;
      b->exp_lengths[stmt->exp_row] = 0;
    }
    if (prgbValue != nullptr) *prgbValue = b != nullptr ? b->value : nullptr;
    if (!NextDataAtExecParameter(stmt)) stmt->exp_state = 2;
    return SQL_NEED_DATA;
  }
  case 3:
  case 4: return ColumnParamData(stmt, prgbValue);
  default: return SQL_ERROR;
  }
}

ZAPI_RETCODE _SQLPutData(StmtObj *stmt, void *rgbValue, ZAPI_LEN cbValue) {
  switch (stmt->exp_state) {
  case 0: stmt->error = ZERR_SEQUENCE; return SQL_ERROR;
  case 1:
  case 2: {
    ParamBinding *b = BindingOf(stmt, stmt->exp_current);
    if (b == nullptr || b->exp_buffers == nullptr || stmt->exp_row >= b->exp_rows) {
      stmt->error = ZERR_SEQUENCE;
      return SQL_ERROR;
    }
    if (CopyParameterData(stmt, &b->exp_buffers[stmt->exp_row], &b->exp_lengths[stmt->exp_row],
                          rgbValue, cbValue) != 0)
      return SQL_ERROR;
    return SQL_SUCCESS;
  }
  case 3:
  case 4: return ColumnPutData(stmt, rgbValue, cbValue);
  default: return SQL_SUCCESS;
  }
}

ZAPI_RETCODE _SQLMoreResults(StmtObj *stmt) {
  if (stmt->state != 2) return SQL_NO_DATA_FOUND;
  if (!stmt->connection->cap_more_results) {
    stmt->error = 0;
    return SQL_NO_DATA_FOUND;
  }
  // The old rows and column descriptions go first, so StmtDescribe below describes the new result.
  StmtRemoveFetchBuffer(stmt);
  free(stmt->column_descriptions);
  stmt->column_descriptions = nullptr;
  stmt->column_count = 0;
  int rc = stmt->driver->ops->MoreResults(stmt->cursor);
  stmt->error = rc;
  // Output values can stand between results; once they are delivered, the driver is asked again
  // for the actual next result.
  if (rc == QOR_ERR_OUTPUT_PARAMS) {
    if (stmt->output_count + stmt->inout_count > 0) {
      int answer = FetchOutputParams(stmt);
      if (answer != 0) return answer;
    }
    rc = stmt->driver->ops->MoreResults(stmt->cursor);
    stmt->error = rc;
  }
  if (rc == QOR_ERR_NO_MORE_RESULTS) {
    stmt->error = 0;
    return SQL_NO_DATA_FOUND;
  }
  if (rc == 0) return StmtDescribe(stmt) != nullptr ? SQL_SUCCESS : SQL_ERROR;
  StmtGetErrors(stmt);
  stmt->error = rc;
  return SQL_ERROR;
}

} // extern "C"
