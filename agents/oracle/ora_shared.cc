// Catalogue templates run on a cursor, and type-information results from static rows.
#include "agents/oracle/ora_shared.h"

#include <string.h>

#include "util/pool.h"

extern "C" {

// The expanded text lives in the local pool, so prepare must run before mpl_destroy and has to be
// done with the pointer, or hold its own copy, when it returns. Execute runs only after the pool
// is gone and gets nothing but the cursor.
errcode_t PrepareView(handle_t cursor, const SqlTemplate *tmpl, char **args, int count,
                      PrepareFunction prepare, ExecuteFunction execute) {
  if (tmpl == nullptr || prepare == nullptr || execute == nullptr) return QOR_ERR_GENERAL;
  mpl_pool pool;
  mpl_init(&pool);
  BuildSQLDynamic(&pool, tmpl, args, count);
  const char *text = static_cast<const char *>(mpl_finish(&pool));
  errcode_t code = text == nullptr ? QOR_ERR_NO_MEMORY : prepare(cursor, text);
  mpl_destroy(&pool);
  if (code == QOR_OK) code = execute(cursor);
  return code;
}

// A cell outside the set's columns or allocated rows is ignored without an error. Both a null
// pointer and TI_NULL_TEXT mean NULL; the latter is not a readable address, so it has to be
// compared before strlen sees it.
void VcolChr(Dataset *set, unsigned row, unsigned column, const char *text) {
  if (set == nullptr || column >= set->columns_in_use || row >= set->rows_allocated) return;
  Coldata *data = &set->columns[column];
  if (text == TI_NULL_TEXT || text == nullptr) {
    data->indicators[row] = -1;
    return;
  }
  data->indicators[row] = 0;
  size_t room = data->element_length;
  // Without this return, room - 1 would wrap round to a huge size and the cut below would not
  // limit the copy.
  if (room == 0) return;
  char *cell = reinterpret_cast<char *>(Dataset_Cell(data, row));
  size_t n = strlen(text);
  // One byte is kept for the terminator: a 20-byte column holds at most 19 characters.
  if (n > room - 1) n = room - 1;
  memcpy(cell, text, n);
  cell[n] = 0;
}

// A column of a C type other than the two below gets indicator 0 and keeps its cell bytes as they
// were.
void VcolNum(Dataset *set, unsigned row, unsigned column, sgn32 number) {
  if (set == nullptr || column >= set->columns_in_use || row >= set->rows_allocated) return;
  Coldata *data = &set->columns[column];
  if (number == TI_NULL_NUMBER) {
    data->indicators[row] = -1;
    return;
  }
  data->indicators[row] = 0;
  unsigned char *cell = Dataset_Cell(data, row);
  if (data->ctype == QOR_C_SSHORT) {
    sgn16 value = static_cast<sgn16>(number);
    memcpy(cell, &value, sizeof value);
  } else if (data->ctype == QOR_C_SLONG) {
    memcpy(cell, &number, sizeof number);
  }
}

// The cell writers check against rows_allocated, not rows_in_use, which is why a row can be filled
// before it is counted at the foot of the loop. When next runs out early, rows_in_use holds the
// smaller number and the answer is still QOR_OK.
errcode_t TypeInfoFetch(const Coldesc *columns, uns16 rows, Dataset *set, TypeInfoNext next,
                        void *cursor) {
  if (set == nullptr || next == nullptr) return QOR_ERR_GENERAL;
  if (rows == 0) return Dataset_Init(set, 0);
  int code = AllocDataset(columns, 15, rows, set);
  if (code != 0) return code;
  set->rows_in_use = 0;
  while (set->rows_in_use < rows) {
    const TypeInfoRow *type = next(cursor);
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
