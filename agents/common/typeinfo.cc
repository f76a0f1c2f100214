// The type-information result every driver serves from its static rows.
#include "agents/common/agent_common.h"

#include <string.h>

namespace {

// Only columns with buffers are written: past columns_in_use a set may have none.
Coldata *CellColumn(Dataset *set, unsigned row, unsigned column) {
  // The order matters: set is tested before its fields are read. The row is checked against
  // rows_allocated, not rows_in_use, because TypeInfoFetch fills a row before it counts it.
  if (set == nullptr || set->columns == nullptr || column >= set->columns_in_use ||
      column >= set->columns_allocated || row >= set->rows_allocated)
    return nullptr;
  Coldata *data = &set->columns[column];
  return data->indicators != nullptr ? data : nullptr;
}

}  // namespace

extern "C" {

void VcolChr(Dataset *set, unsigned row, unsigned column, const char *text) {
  Coldata *data = CellColumn(set, row, column);
  if (data == nullptr) return;
  // TI_NULL_TEXT is a mark compared by address, so this test must come before strlen reads the
  // text. The cell's bytes stay as they were; only the indicator says NULL.
  if (text == TI_NULL_TEXT || text == nullptr) {
    data->indicators[row] = -1;
    return;
  }
  data->indicators[row] = 0;
  size_t room = data->element_length;
  if (room == 0 || data->data == nullptr) return;
  char *cell = reinterpret_cast<char *>(Dataset_Cell(data, row));
  size_t n = strlen(text);
  // The room includes the closing zero: with 9 bytes, "ABCDEFGHIJ" is cut to "ABCDEFGH".
  if (n > room - 1) n = room - 1;
  memcpy(cell, text, n);
  cell[n] = 0;
}

void VcolNum(Dataset *set, unsigned row, unsigned column, sgn32 number) {
  Coldata *data = CellColumn(set, row, column);
  if (data == nullptr) return;
  if (number == TI_NULL_NUMBER) {
    data->indicators[row] = -1;
    return;
  }
  data->indicators[row] = 0;
  if (data->data == nullptr) return;
  unsigned char *cell = Dataset_Cell(data, row);
  // The column's C type decides the width written. A column of another type gets only its
  // indicator set to 0.
  if (data->ctype == QOR_C_SSHORT) {
    sgn16 value = static_cast<sgn16>(number);
    memcpy(cell, &value, sizeof value);
  } else if (data->ctype == QOR_C_SLONG) {
    memcpy(cell, &number, sizeof number);
  }
}

// The position lives in the caller's cursor, which is only handed on to next, so a later call
// continues where this one stopped.
errcode_t TypeInfoFetch(const Coldesc *columns, uns16 rows, Dataset *set, TypeInfoNext next,
                        void *cursor) {
  if (set == nullptr || next == nullptr) return QOR_ERR_GENERAL;
  // Returns before next is asked, so the cursor does not move.
  if (rows == 0) return Dataset_Init(set, 0);
  // The 15 matches columns 0 to 14 written below; columns must describe at least that many.
  int code = AllocDataset(columns, 15, rows, set);
  if (code != 0) return code;
  set->rows_in_use = 0;
  while (set->rows_in_use < rows) {
    const TypeInfoRow *type = next(cursor);
    // Running out early, even before the first row, still answers QOR_OK with a smaller
    // rows_in_use.
    if (type == nullptr) break;
    unsigned r = set->rows_in_use;
    VcolChr(set, r, 0, type->type_name);
    VcolNum(set, r, 1, type->data_type);
    VcolNum(set, r, 2, type->precision);
    VcolChr(set, r, 3, type->literal_prefix);
    VcolChr(set, r, 4, type->literal_suffix);
    VcolChr(set, r, 5, type->create_params);
    VcolNum(set, r, 6, type->nullable);
    VcolNum(set, r, 7, type->case_sensitive);
    VcolNum(set, r, 8, type->searchable);
    VcolNum(set, r, 9, type->unsigned_attribute);
    VcolNum(set, r, 10, type->money);
    VcolNum(set, r, 11, type->auto_increment);
    VcolChr(set, r, 12, type->local_type_name);
    VcolNum(set, r, 13, type->minimum_scale);
    VcolNum(set, r, 14, type->maximum_scale);
    set->rows_in_use++;
  }
  return QOR_OK;
}

}  // extern "C"
