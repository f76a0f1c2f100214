// Result rows: the block fetch, bound columns, GetData with its resumption of long values, the cell
// conversion every one of them goes through, and the result-column descriptions.
#include <stdlib.h>
#include <string.h>

#include "drv_rpc/cut_value.h"
#include "zapi/convert.h"
#include "zapi/zapi_int.h"

namespace {

// Bytes of a target that a NULL cell zeroes; 0 for the variable types (their first byte).
size_t NullZeroSize(int32_t ctype) {
  switch (ctype) {
  case SQL_C_LONG:
  case SQL_C_SLONG:
  case SQL_C_ULONG:
  case SQL_C_FLOAT: return 4;
  case SQL_C_SHORT:
  case SQL_C_SSHORT:
  case SQL_C_USHORT: return 2;
  case SQL_C_DOUBLE: return 8;
  // Date and time structures are three 16-bit fields, hence 6 bytes; a timestamp is six 16-bit
  // fields and a 32-bit fraction, hence 16.
  case SQL_C_DATE:
  case SQL_C_TIME: return 6;
  case SQL_C_TIMESTAMP: return 16;
  case SQL_C_BIT:
  case SQL_C_TINYINT: return 1;
  default: return 0;
  }
}

// Copies the value out with memcpy because a cell need not be aligned for T. The cell must hold at
// least sizeof(T) bytes; nothing here checks that.
template <class T>
T Load(const unsigned char *cell) {
  T value;
  memcpy(&value, cell, sizeof value);
  return value;
}

uint32_t PrefixWidth(ctype_t ctype) {
  switch (ctype) {
  case QOR_C_VCHAR8:
  case QOR_C_VBIN8: return 1;
  case QOR_C_VCHAR16:
  case QOR_C_VBIN16: return 2;
  default: return 4;
  }
}

// Bytes and length of a character or binary cell, bounded by the cell's own element.
void VariableCell(const Coldata &column, const unsigned char *cell, const unsigned char **bytes,
                  uint32_t *length) {
  switch (column.ctype) {
  case QOR_C_CHAR:
  case QOR_C_BINARY:
    *bytes = cell;
    *length = column.element_length;
    return;
  case QOR_C_LONGCHAR:
  case QOR_C_LONGBIN: {
    // The cell of a long value holds a pointer and a length, while the data itself lies outside
    // the cell. A null pointer is passed on with length 0, and FetchFieldData replaces it before
    // any conversion.
    LongValue value = Load<LongValue>(cell);
    *bytes = value.data;
    *length = value.data != nullptr ? value.length : 0;
    return;
  }
  // A string fills its element or ends at the first NUL, so strnlen keeps the scan inside the cell
  // when no terminator is there.
  case QOR_C_STRING:
    *bytes = cell;
    *length = static_cast<uint32_t>(strnlen(reinterpret_cast<const char *>(cell),
                                            column.element_length));
    return;
  default: {
    uint32_t width = PrefixWidth(column.ctype);
    uint32_t count = 0;
    // An element too short for its own length prefix counts as empty, so the prefix is not read
    // past the end of the cell.
    if (column.element_length >= width) {
      count = width == 1 ? cell[0] : width == 2 ? Load<uint16_t>(cell) : Load<uint32_t>(cell);
      // The stored count is not allowed to reach into the next cell. With an element of 12 bytes
      // and a 2-byte prefix, a count of 50 becomes 10.
      if (count > column.element_length - width) count = column.element_length - width;
    }
    *bytes = cell + width;
    *length = count;
    return;
  }
  }
}

// The part of a numeric text up to its decimal point (sign, blanks and whole digits), and whether
// the text has a point at all. A text with an exponent is whole part from end to end: any cut of
// it is another number.
uint32_t WholePartLength(const unsigned char *bytes, uint32_t length, bool *has_point) {
  *has_point = false;
  uint32_t point = length;
  for (uint32_t i = 0; i < length; ++i) {
    // The exponent may come after a point already seen, so has_point is taken back here: "1.5E3"
    // gives 5 and no point, while "-12.50" gives 3 and a point.
    if (bytes[i] == 'e' || bytes[i] == 'E') {
      *has_point = false;
      return length;
    }
    if (bytes[i] == '.' && point == length) {
      point = i;
      *has_point = true;
    }
  }
  return point;
}

// A numeric value as text that cannot come back whole: losing fraction digits is a truncation,
// losing whole digits makes another number, which is refused (22003) with nothing written.
bool LosesWholeDigits(const unsigned char *bytes, uint32_t length, bool cut_upstream,
                      ZAPI_LEN buffer_length) {
  bool has_point = false;
  uint32_t whole = WholePartLength(bytes, length, &has_point);
  // Without a point, the part the agent cut off may have held whole digits, so the text is refused
  // even when the kept bytes would fit the buffer.
  if (cut_upstream && !has_point) return true;
  if (buffer_length >= 0 && uint64_t{length} + 1 <= static_cast<uint64_t>(buffer_length))
    return false;
  // The 1 is for the terminator. For "123.45" a buffer of 7 takes everything, 4 still holds "123"
  // and is a plain truncation, and 3 would leave "12", so the value is refused.
  return buffer_length < 0 || uint64_t{whole} + 1 > static_cast<uint64_t>(buffer_length);
}

// The range test relies on the string and counted character types being numbered together, from
// QOR_C_STRING to QOR_C_VCHAR32. A new type code placed inside that range would be read as
// character data by VariableCell.
bool IsCharacterFamily(ctype_t t) {
  return t == QOR_C_CHAR || t == QOR_C_LONGCHAR || (t >= QOR_C_STRING && t <= QOR_C_VCHAR32);
}
bool IsBinaryFamily(ctype_t t) {
  return t == QOR_C_BINARY || t == QOR_C_LONGBIN || (t >= QOR_C_VBIN8 && t <= QOR_C_VBIN32);
}

// What a GetData record continues with.
enum { kRestCharacter = 1, kRestBinary = 2, kRestHex = 3 };

// The length handed out for a value cut upstream: what the client holds of it from here on plus
// what it lacks, or SQL_NO_TOTAL when the lack is unknown. Text ends at its terminator, so it
// always gets the whole length; a byte buffer has no terminator, so it gets the whole length only
// when it was filled, and otherwise the bytes it holds. Hexadecimal text keeps the converter's
// count of the digits written. The truncation state says the value is not whole either way.
void CutLength(const StmtObj *stmt, ZAPI_LEN *pcbValue) {
  // Negative values are indicators such as SQL_NULL_DATA or SQL_NO_TOTAL, not lengths, so nothing
  // may be added to them.
  if (pcbValue == nullptr || *pcbValue < 0) return;
  if (stmt->getdata_missing < 0) {
    *pcbValue = SQL_NO_TOTAL;
    return;
  }
  *pcbValue += static_cast<ZAPI_LEN>(stmt->getdata_missing);
}

// Hands out the next piece of a value that FetchFieldData could not fit. It converts from
// getdata_rest and, when the piece is again truncated (rc 1), moves the pointer and the remaining
// count forward by what was consumed. The pointer refers to the row's own data, so it is good only
// while that data is held.
int ContinueRest(StmtObj *stmt, const ColBinding *b, int32_t *code) {
  const unsigned char *rest = stmt->getdata_rest;
  uint32_t remaining = static_cast<uint32_t>(stmt->getdata_remaining);
  int rc;
  if (stmt->getdata_hex == kRestHex) {
    // For hexadecimal text, written counts source bytes and not digits, so it can be used directly
    // to advance the pointer.
    uint32_t written = 0;
    rc = ConvertBinaryToHex(rest, remaining, b->value, b->buffer_length, b->length, &written, code);
    if (rc == 1) {
      stmt->getdata_rest += written;
      stmt->getdata_remaining -= static_cast<sgn32>(written);
    }
  } else if (stmt->getdata_hex == kRestCharacter) {
    rc = ConvertCHARACTER(rest, remaining, SQL_C_CHAR, b->value, b->buffer_length, b->length,
                          code);
    if (rc == 1) {
      // One place of the buffer goes to the terminator. With 25 characters left and a buffer of
      // 11, the calls deliver 10, 10 and 5, and the last one ends the value.
      stmt->getdata_rest += b->buffer_length - 1;
      stmt->getdata_remaining -= b->buffer_length - 1;
    }
  } else {
    rc = ConvertBINARY(rest, remaining, SQL_C_BINARY, b->value, b->buffer_length, b->length, code);
    if (rc == 1) {
      // Binary data has no terminator, so a truncated piece consumed the full buffer length.
      stmt->getdata_rest += b->buffer_length;
      stmt->getdata_remaining -= b->buffer_length;
    }
  }
  // After the last piece, or after an error, nothing is left to continue, and the next GetData for
  // this cell answers SQL_NO_DATA_FOUND.
  if (rc != 1) stmt->getdata_remaining = 0;
  if (rc >= 0 && stmt->getdata_cut) {
    if (stmt->getdata_hex == kRestCharacter || (stmt->getdata_hex == kRestBinary && rc == 1))
      CutLength(stmt, b->length);
    // The last piece the client holds is still not the end of the value.
    if (rc == 0) {
      rc = 1;
      *code = ZERR_TRUNCATED;
    }
  }
  return rc;
}

} // namespace

extern "C" {

// Converts one cell into one target, both for the bound columns of StmtFetch and for _SQLGetData.
// The row is zero-based within the set. It returns 0, 1 for a truncated value, -1 for an error, or
// SQL_NO_DATA_FOUND when a value already read is asked for again; for 1 and -1 the reason is in
// stmt->error. With a scale_override no column description is looked up, which also turns off
// SQL_C_DEFAULT resolution, the cut check and the numeric text check.
int FetchFieldData(StmtObj *stmt, int row, const ColBinding *binding, const Dataset *set,
                   const sgn16 *scale_override) {
  // Works on a copy, because SQL_C_DEFAULT is replaced below by a type that fits this result, and
  // the caller's binding must keep what the application asked for.
  ColBinding b = *binding;
  int icol = b.icol;
  if (icol > set->columns_in_use || (icol == 0 && !stmt->scroll.sc.use_bookmarks)) {
    Debug("GetColumn: col out of range (%d,%d)", icol, set->columns_in_use);
    stmt->error = ZERR_BAD_COLUMN;
    return -1;
  }
  // Column 0 is answered here in full and leaves the GetData record alone, so a bookmark can be
  // read again and does not disturb a long value being read in pieces.
  if (icol == 0) {
    if (b.ctype != SQL_C_ULONG) {
      stmt->error = ZERR_PROGRAM_TYPE;
      return -1;
    }
    if (b.value == nullptr) {
      stmt->error = ZERR_INVALID_ARGUMENT;
      return -1;
    }
    // A bookmark is the row's number in the result.
    sgn32 number = 0;
    int rc = SCc_RowNumberGet(&stmt->scroll, row, &number);
    if (rc != 0) {
      stmt->error = rc;
      return -1;
    }
    uns32 value = static_cast<uns32>(number);
    memcpy(b.value, &value, sizeof value);
    if (b.length != nullptr) *b.length = sizeof value;
    return 0;
  }
  int32_t code = 0;
  // The same column and row as last time means a continuation. The row is recorded plus one, so a
  // zero in the record matches no row.
  if (icol == stmt->getdata_column && row + 1 == stmt->getdata_row) {
    // A value delivered whole, fixed-size ones included, has nothing remaining and ends here. A
    // rest can be continued only in the type it was started with; SQL_C_DEFAULT accepts that type,
    // whichever it was.
    if (stmt->getdata_remaining <= 0 ||
        (b.ctype != stmt->getdata_type && b.ctype != SQL_C_DEFAULT))
      return SQL_NO_DATA_FOUND;
    if (b.value == nullptr) {
      stmt->error = ZERR_INVALID_ARGUMENT;
      return -1;
    }
    int rc = ContinueRest(stmt, &b, &code);
    if (rc != 0) stmt->error = code;
    return rc;
  }
  // The indicator is set to NULL in advance, so the branch for a NULL cell below only has to clear
  // the target.
  if (b.length != nullptr) *b.length = SQL_NULL_DATA;
  if (row < 0 || row >= set->rows_in_use) {
    Debug("GetColumn: row out of range (%d,%d)", row, set->rows_in_use);
    stmt->error = ZERR_INVALID_CURSOR;
    return -1;
  }
  sgn16 scale = 0;
  const Coldesc *desc = nullptr;
  if (scale_override != nullptr) {
    scale = *scale_override;
  } else {
    desc = StmtColDesc(stmt, icol);
    if (desc == nullptr) return -1;
    scale = desc->scale;
    if (b.ctype == SQL_C_DEFAULT) b.ctype = static_cast<sgn16>(SQLtypeToCtype(desc->sqltype));
  }
  const Coldata &column = set->columns[icol - 1];
  // An indicator of -1 marks NULL. This branch returns before the GetData record is opened, so
  // asking again reports NULL again. It also accepts a null value pointer, which a cell with data
  // does not.
  if (column.indicators[row] == -1) {
    if (b.value != nullptr) {
      size_t zero = NullZeroSize(b.ctype);
      if (zero > 0) memset(b.value, 0, zero);
      else if (b.buffer_length > 0) *static_cast<char *>(b.value) = '\0';
    }
    return 0;
  }
  if (b.value == nullptr) {
    stmt->error = ZERR_INVALID_ARGUMENT;
    return -1;
  }
  // Opens the record with nothing remaining. Only a truncated character, hexadecimal or binary
  // conversion below fills in a rest, so every other outcome makes a second call for this cell
  // answer SQL_NO_DATA_FOUND.
  stmt->getdata_column = static_cast<uns16>(icol);
  stmt->getdata_row = static_cast<uns16>(row + 1);
  stmt->getdata_remaining = 0;
  stmt->getdata_cut = 0;
  stmt->getdata_missing = 0;
  const unsigned char *cell = Dataset_Cell(&column, static_cast<unsigned>(row));
  int rc;
  ctype_t type = column.ctype;
  if (IsCharacterFamily(type) || IsBinaryFamily(type)) {
    const unsigned char *bytes = nullptr;
    uint32_t length = 0;
    VariableCell(column, cell, &bytes, &length);
    static const unsigned char kEmpty[1] = {0};
    // Gives the scans and converters below a real address to go with length 0.
    if (bytes == nullptr) bytes = kEmpty;
    // A counted column's value that the agent had to cut arrives marked (drv_rpc/cut_value.h):
    // the kept bytes are handed out, and the application is told of the cut.
    if (desc != nullptr && (desc->ctype == QOR_C_VCHAR32 || desc->ctype == QOR_C_VBIN32)) {
      uint32_t kept = 0, whole = 0;
      if (cutvalue::ReadCut(bytes, length, desc->transfer_length, &kept, &whole)) {
        stmt->getdata_cut = 1;
        // The lack is kept in a signed 32-bit field where -1 means unknown, so a difference that
        // does not fit is treated as unknown too. With 1000 bytes kept of 5000, the field holds
        // 4000.
        stmt->getdata_missing = whole == cutvalue::kCutWholeUnknown || whole - kept > 0x7fffffffu
                                    ? -1
                                    : static_cast<sgn32>(whole - kept);
        // From here on the length covers only the kept bytes, so the marker is not handed out as
        // data.
        length = kept;
      }
    }
    // Only numbers that travel as text and are asked for as text need this check, since shortening
    // their digits could pass for a valid, different number.
    bool is_numeric_text = desc != nullptr && IsCharacterFamily(type) && b.ctype == SQL_C_CHAR &&
                           (desc->sqltype == SQL_NUMERIC || desc->sqltype == SQL_DECIMAL);
    if (is_numeric_text &&
        LosesWholeDigits(bytes, length, stmt->getdata_cut != 0, b.buffer_length)) {
      stmt->getdata_cut = 0;
      code = ZERR_OUT_OF_RANGE;
      rc = -1;
    } else if (IsCharacterFamily(type)) {
      rc = ConvertCHARACTER(bytes, length, b.ctype, b.value, b.buffer_length, b.length, &code);
      // Only text output can be resumed. Truncation towards another target type leaves no rest to
      // hand out.
      if (rc == 1 && b.ctype == SQL_C_CHAR) {
        stmt->getdata_type = SQL_C_CHAR;
        stmt->getdata_hex = kRestCharacter;
        // The first piece held buffer_length - 1 characters and the terminator: 25 characters into
        // a buffer of 11 leave the rest at offset 10 with 15 remaining.
        stmt->getdata_rest = const_cast<unsigned char *>(bytes) + (b.buffer_length - 1);
        stmt->getdata_remaining = static_cast<sgn32>(length) - (b.buffer_length - 1);
      }
    } else if (b.ctype == SQL_C_CHAR) {
      // Hexadecimal text goes on from the first byte that did not fit, over as many calls as it
      // takes, like character data.
      uint32_t written = 0;
      rc = ConvertBinaryToHex(bytes, length, b.value, b.buffer_length, b.length, &written, &code);
      if (rc == 1) {
        // The application sees SQL_C_CHAR for both character and hexadecimal output, so
        // getdata_hex has to tell ContinueRest whether the rest is text or raw bytes still to be
        // converted.
        stmt->getdata_type = SQL_C_CHAR;
        stmt->getdata_hex = kRestHex;
        stmt->getdata_rest = const_cast<unsigned char *>(bytes) + written;
        stmt->getdata_remaining = static_cast<sgn32>(length - written);
      }
    } else {
      rc = ConvertBINARY(bytes, length, b.ctype, b.value, b.buffer_length, b.length, &code);
      if (rc == 1 && b.ctype == SQL_C_BINARY) {
        stmt->getdata_type = SQL_C_BINARY;
        stmt->getdata_hex = kRestBinary;
        stmt->getdata_rest = const_cast<unsigned char *>(bytes) + b.buffer_length;
        stmt->getdata_remaining = static_cast<sgn32>(length) - b.buffer_length;
      }
    }
    // The kept bytes may fit the buffer while the value is still incomplete. If 1000 of 5000
    // characters are kept and all fit, the conversion gives 0, the length is raised from 1000 to
    // 5000 and the result becomes a truncation. Nothing remains to be fetched, so the next call
    // for the cell ends.
    if (stmt->getdata_cut && rc >= 0) {
      bool hex = IsBinaryFamily(type) && b.ctype == SQL_C_CHAR;
      if ((b.ctype == SQL_C_CHAR && !hex) || (b.ctype == SQL_C_BINARY && rc == 1))
        CutLength(stmt, b.length);
      if (rc == 0) {
        rc = 1;
        code = ZERR_TRUNCATED;
      }
    }
  } else {
    switch (type) {
    case QOR_C_BIT:
    case QOR_C_UTINYINT:
      rc = ConvertBYTE(cell[0], 0, b.ctype, b.value, b.buffer_length, b.length, &code);
      break;
    case QOR_C_STINYINT:
      rc = ConvertBYTE(cell[0], 1, b.ctype, b.value, b.buffer_length, b.length, &code);
      break;
    case QOR_C_SSHORT:
    case QOR_C_USHORT:
      // The cell is loaded as unsigned bits whatever its type; the flag after it tells the
      // converter whether to read them as signed. ConvertLONG and ConvertBYTE are called in the
      // same way.
      rc = ConvertSHORT(Load<uint16_t>(cell), type == QOR_C_SSHORT, b.ctype, b.value,
                        b.buffer_length, b.length, &code);
      break;
    case QOR_C_SLONG:
    case QOR_C_ULONG:
      rc = ConvertLONG(Load<uint32_t>(cell), type == QOR_C_SLONG, b.ctype, b.value,
                       b.buffer_length, b.length, &code);
      break;
    case QOR_C_FLOAT:
      rc = ConvertFLOAT(Load<float>(cell), b.ctype, b.value, b.buffer_length, b.length, &code);
      break;
    case QOR_C_DOUBLE:
      rc = ConvertDOUBLE(Load<double>(cell), b.ctype, b.value, b.buffer_length, b.length, &code);
      break;
    case QOR_C_DATE: {
      DateCell d = Load<DateCell>(cell);
      rc = ConvertDATE(&d, b.ctype, b.value, b.buffer_length, b.length, &code);
      break;
    }
    case QOR_C_TIME: {
      TimeCell t = Load<TimeCell>(cell);
      rc = ConvertTIME(&t, b.ctype, b.value, b.buffer_length, b.length, &code);
      break;
    }
    case QOR_C_TIMESTAMP: {
      TimestampCell t = Load<TimestampCell>(cell);
      // Timestamps are the one type whose conversion takes the column's scale.
      rc = ConvertTIMESTAMP(&t, scale, b.ctype, b.value, b.buffer_length, b.length, &code);
      break;
    }
    default:
      code = ZERR_RESTRICTED_TYPE;
      rc = -1;
      break;
    }
  }
  // A truncation records its code as well, so that SQL_SUCCESS_WITH_INFO has a reason behind it.
  // The values 0, 1 and -1 equal the ODBC return codes, which lets _SQLGetData return them
  // unchanged.
  if (rc != 0) stmt->error = code;
  return rc;
}

// Replaces the current block with the next one. The old block is released before the new one is
// requested, so pointers into its rows end here. At the end of the result it succeeds, and
// StmtFetch recognises the end by a block without rows.
int StmtGetNextFetchBuffer(StmtObj *stmt) {
  if (StmtDescribe(stmt) == nullptr) return -1;
  StmtRemoveFetchBuffer(stmt);
  int rc = stmt->driver->ops->Fetch(stmt->cursor, stmt->block_rows, &stmt->fetch_block);
  // "No data found" is the end of the result, not a failure.
  if (rc == QOR_ERR_NO_DATA) {
    Dataset_Done(&stmt->fetch_block);
    rc = 0;
  }
  stmt->error = rc;
  return rc != 0 ? -1 : 0;
}

// Moves to the next row and fills the bound columns. Rows are served from the block in memory, and
// the driver is called only when the block is used up: a block of 3 rows serves positions 0, 1 and
// 2, and position 3 brings the next block.
int StmtFetch(StmtObj *stmt) {
  if (stmt->state != 2) {
    stmt->error = ZERR_SEQUENCE;
    return SQL_ERROR;
  }
  if (stmt->block_position >= stmt->fetch_block.rows_in_use) {
    if (StmtGetNextFetchBuffer(stmt) != 0) {
      StmtGetErrors(stmt);
      return SQL_ERROR;
    }
    if (stmt->fetch_block.rows_in_use == 0) return SQL_NO_DATA_FOUND;
  }
  // The old record must not survive a move. Its pointer may lead into a released block, and rows
  // are numbered per block, so row 1 of the new block would pass for a continuation of row 1 of
  // the old one.
  stmt->getdata_column = 0;
  stmt->getdata_row = 0;
  stmt->getdata_remaining = 0;
  int answer = SQL_SUCCESS;
  for (ColBinding *node = stmt->column_bindings; node != nullptr; node = node->next) {
    int rc = FetchFieldData(stmt, stmt->block_position, node, &stmt->fetch_block, nullptr);
    if (rc == 1) answer = SQL_SUCCESS_WITH_INFO;
    // A truncated column lets the others go on, but an error stops the row, and the bindings after
    // it are left unfilled.
    if (rc == -1) {
      answer = SQL_ERROR;
      break;
    }
  }
  // The position advances even after a column error, so the next fetch goes on with the following
  // row. It then stands one past the current row, which is why _SQLGetData subtracts 1.
  ++stmt->block_position;
  return answer;
}

ZAPI_RETCODE _SQLFetch(StmtObj *stmt) { return StmtFetch(stmt); }

// Reads one column of the current row, from the scroll cursor's rowset when one is loaded and
// otherwise from the block that StmtFetch filled.
ZAPI_RETCODE _SQLGetData(StmtObj *stmt, uint32_t icol, int32_t fCType, void *rgbValue,
                         ZAPI_LEN cbValueMax, ZAPI_LEN *pcbValue) {
  if (stmt->state != 2) {
    stmt->error = ZERR_SEQUENCE;
    return SQL_ERROR;
  }
  // Lengths are compared as unsigned further on: a negative one would mean an endless buffer.
  if (cbValueMax < 0) {
    stmt->error = ZERR_BAD_LENGTH;
    return SQL_ERROR;
  }
  ColBinding b;
  memset(&b, 0, sizeof b);
  b.icol = static_cast<uns16>(icol);
  b.ctype = static_cast<sgn16>(fCType);
  b.value = rgbValue;
  b.buffer_length = cbValueMax;
  b.length = pcbValue;
  // The cast above kept only the low 16 bits, so 65537 would read as column 1. It is refused here,
  // before the binding is used.
  if (icol > 0xFFFF) {
    stmt->error = ZERR_BAD_COLUMN;
    return SQL_ERROR;
  }
  if (stmt->scroll.rowset != nullptr && stmt->scroll.rowset->data != nullptr) {
    RowSet *rowset = stmt->scroll.rowset;
    sgn32 current = stmt->scroll.sc.position;
    // The position is one-based within the rowset. Outside the rowset there is no status to look
    // at; position 0 becomes row -1 below, which FetchFieldData refuses for ordinary columns.
    if (current >= 1 && current <= rowset->row_count) {
      uns16 status = rowset->row_status[current - 1];
      if (status == 1 || status == 5) {
        stmt->error = ZERR_BAD_POSITION;
        return SQL_ERROR;
      }
    }
    return FetchFieldData(stmt, current - 1, &b, rowset->data, nullptr);
  }
  // Before the first Fetch of a result there is no current row, whatever the column.
  if (stmt->block_position == 0) {
    stmt->error = ZERR_INVALID_CURSOR;
    return SQL_ERROR;
  }
  return FetchFieldData(stmt, static_cast<int>(stmt->block_position) - 1, &b, &stmt->fetch_block,
                        nullptr);
}

// Binds a column, or unbinds it when rgbValue is null. The checks collect their result in
// stmt->error, so it must be 0 on entry: a code left from an earlier call would fail this one.
// Each later StmtFetch writes through rgbValue and pcbValue, so the application must keep both
// alive while the binding stands.
ZAPI_RETCODE _SQLBindCol(StmtObj *stmt, uint32_t icol, int32_t fCType, void *rgbValue,
                         ZAPI_LEN cbValueMax, ZAPI_LEN *pcbValue) {
  if (cbValueMax < 0) stmt->error = ZERR_BAD_LENGTH;
  if (icol > 0xFFFF) stmt->error = ZERR_BAD_COLUMN;
  // Binding the bookmark column depends on the driver, which is asked first; an answer of 0
  // refuses the binding.
  if (stmt->error == 0 && icol == 0) {
    sgn32 answer = 0;
    uns16 length = 0;
    int rc = SC_GetInfo(stmt->driver, stmt->connection->agent_connection, 82, &answer,
                        sizeof answer, &length);
    if (rc != 0) stmt->error = rc;
    else if (answer == 0) stmt->error = ZERR_NOT_CAPABLE_C00;
    else if (fCType != SQL_C_ULONG) stmt->error = ZERR_PROGRAM_TYPE;
    // Whatever size the caller gave, a bookmark takes the 4 bytes that FetchFieldData writes for
    // column 0.
    cbValueMax = 4;
  }
  if (stmt->error != 0) return SQL_ERROR;
  ColBinding b;
  memset(&b, 0, sizeof b);
  b.icol = static_cast<uns16>(icol);
  b.ctype = static_cast<sgn16>(fCType);
  b.value = rgbValue;
  b.buffer_length = cbValueMax;
  b.length = pcbValue;
  int rc = rgbValue != nullptr ? StmtBindColumn(stmt, &b) : StmtUnBindColumn(stmt, &b);
  if (rc != 0) {
    stmt->error = ZERR_NO_MEMORY;
    return SQL_ERROR;
  }
  return SQL_SUCCESS;
}

ZAPI_RETCODE _SQLNumResultCols(StmtObj *stmt, ZAPI_SWORD *pccol) {
  if (pccol == nullptr) {
    stmt->error = ZERR_INVALID_ARGUMENT;
    return SQL_ERROR;
  }
  if (stmt->state != 2) {
    stmt->error = ZERR_SEQUENCE;
    return SQL_ERROR;
  }
  // The stored descriptions are dropped so that StmtDescribe builds them afresh. The pointer and
  // the count are cleared together, and any Coldesc pointer obtained earlier is invalid from here
  // on.
  free(stmt->column_descriptions);
  stmt->column_descriptions = nullptr;
  stmt->column_count = 0;
  if (StmtDescribe(stmt) == nullptr) {
    // A failed describe is a failure (a lost link included), not an empty result; a statement
    // that has no result describes as zero columns and lands below.
    StmtGetErrors(stmt);
    return SQL_ERROR;
  }
  *pccol = static_cast<ZAPI_SWORD>(stmt->column_count);
  return SQL_SUCCESS;
}

ZAPI_RETCODE _SQLDescribeCol(StmtObj *stmt, uint32_t icol, char *szColName, int32_t cbColNameMax,
                             ZAPI_SWORD *pcbColName, ZAPI_SWORD *pfSqlType, ZAPI_ULEN *pcbColDef,
                             ZAPI_SWORD *pibScale, ZAPI_SWORD *pfNullable) {
  if (cbColNameMax < 0) {
    stmt->error = ZERR_BAD_LENGTH;
    return SQL_ERROR;
  }
  // A number beyond 16 bits goes in as -1, so it cannot turn into some other value in the cast to
  // int.
  Coldesc *desc = StmtColDesc(stmt, icol > 0xFFFF ? -1 : static_cast<int>(icol));
  if (desc == nullptr) return SQL_ERROR;
  if (pfSqlType != nullptr) *pfSqlType = desc->sqltype;
  if (pcbColDef != nullptr) *pcbColDef = desc->precision;
  if (pibScale != nullptr) *pibScale = desc->scale;
  if (pfNullable != nullptr) *pfNullable = desc->nullable;
  sgn16 copied = 0;
  int rc = 0;
  if (szColName != nullptr) {
    // StrCopyOut takes a 16-bit size, so larger buffers are capped: 70000 would otherwise wrap to
    // 4464.
    rc = StrCopyOut(desc->name, szColName, static_cast<uns16>(cbColNameMax > 0xFFFF ? 0xFFFF
                                                                                     : cbColNameMax),
                    &copied);
  } else {
    // With no buffer for the name, its own length is reported, so a caller can ask for the size
    // first.
    copied = static_cast<sgn16>(strnlen(desc->name, sizeof desc->name));
  }
  if (pcbColName != nullptr) *pcbColName = copied;
  // A shortened name is only a warning; the type, precision, scale and nullability have already
  // been stored.
  if (rc != 0) {
    stmt->error = ZERR_TRUNCATED;
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

// Answers one attribute of one column: text attributes go to rgbDesc and pcbDesc, numeric ones to
// pfDesc. The switch sets either text or number, and the code after it delivers whichever was
// chosen.
ZAPI_RETCODE _SQLColAttributes(StmtObj *stmt, uint32_t icol, uint32_t fDescType, void *rgbDesc,
                               int32_t cbDescMax, ZAPI_SWORD *pcbDesc, ZAPI_LEN *pfDesc) {
  if (stmt->state != 2) {
    stmt->error = ZERR_SEQUENCE;
    return SQL_ERROR;
  }
  if (cbDescMax < 0) {
    stmt->error = ZERR_BAD_LENGTH;
    return SQL_ERROR;
  }
  uns16 type = static_cast<uns16>(fDescType);
  // Type 0 asks for the number of columns and concerns the whole result, so it is answered before
  // icol is looked at.
  if (type == 0) {
    if (StmtDescribe(stmt) == nullptr) return SQL_ERROR;
    if (pfDesc != nullptr) *pfDesc = stmt->column_count;
    return SQL_SUCCESS;
  }
  Coldesc *desc = StmtColDesc(stmt, icol > 0xFFFF ? -1 : static_cast<int>(icol));
  if (desc == nullptr) return SQL_ERROR;
  // A numeric attribute with nowhere to store it is a success with no effect. Type 1 and the types
  // above 13 are let through, because the text ones among them do not need pfDesc.
  if (pfDesc == nullptr && type != 1 && type <= 13) return SQL_SUCCESS;
  if (type > 18) {
    stmt->error = ZERR_OPTION_RANGE;
    return SQL_ERROR;
  }
  const char *text = nullptr;
  sgn32 number = 0;
  switch (type) {
  case 1:
  case 18:
    if (rgbDesc == nullptr) {
      stmt->error = ZERR_BAD_LENGTH;
      return SQL_ERROR;
    }
    text = desc->name;
    break;
  case 2: number = desc->sqltype; break;
  case 3:
    number = static_cast<sgn32>(desc->transfer_length);
    // A long column may be described with a transfer length of 0; it is reported as 0x7FFFFFFE so
    // that the application does not take the column for an empty one.
    if (number == 0 && (desc->sqltype == SQL_LONGVARBINARY || desc->sqltype == SQL_LONGVARCHAR))
      number = 0x7FFFFFFE;
    break;
  case 4: number = static_cast<sgn32>(desc->precision); break;
  case 5: number = desc->scale; break;
  case 6: number = static_cast<sgn32>(desc->display_size); break;
  case 7: number = desc->nullable; break;
  case 10: number = 2; break;
  case 13:
    switch (desc->sqltype) {
    case SQL_CHAR:
    case SQL_VARCHAR: number = 3; break;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: number = 0; break;
    case SQL_LONGVARCHAR: number = 1; break;
    default: number = 2; break;
    }
    break;
  case 14:
  case 15:
  case 16:
  case 17:
    // Type 14 may come without a buffer, in which case only the text length is returned.
    if (rgbDesc == nullptr && type != 14) {
      stmt->error = ZERR_BAD_LENGTH;
      return SQL_ERROR;
    }
    text = "";
    break;
  default: number = 0; break; // 8, 9, 11, 12
  }
  if (text != nullptr) {
    sgn16 copied = 0;
    int rc = 0;
    if (rgbDesc != nullptr)
      rc = StrCopyOut(text, static_cast<char *>(rgbDesc),
                      static_cast<uns16>(cbDescMax > 0xFFFF ? 0xFFFF : cbDescMax), &copied);
    // Reports the full length of the text even when the copy was cut, so the caller can see what
    // size is needed: an 8-character name gives 8 whatever the buffer size.
    if (pcbDesc != nullptr) *pcbDesc = static_cast<ZAPI_SWORD>(strlen(text));
    if (rc != 0) {
      stmt->error = ZERR_TRUNCATED;
      return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
  }
  if (pfDesc != nullptr) *pfDesc = number;
  return SQL_SUCCESS;
}

// The driver delivers the count as a 32-bit value, which is widened to ZAPI_LEN on the way out. On
// failure pcrow is left untouched.
ZAPI_RETCODE _SQLRowCount(StmtObj *stmt, ZAPI_LEN *pcrow) {
  sgn32 value = 0;
  uns16 length = 0;
  int rc = stmt->driver->ops->GetDrvParameter(stmt->cursor, DP_ROW_COUNT, &value, sizeof value,
                                              &length);
  if (rc != 0) {
    stmt->error = rc;
    return SQL_ERROR;
  }
  if (pcrow != nullptr) *pcrow = value;
  return SQL_SUCCESS;
}

} // extern "C"
