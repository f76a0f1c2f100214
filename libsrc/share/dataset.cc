// Data sets in memory: the C type table, allocation, copying, growing, comparing and rowsets.
#include "share/dataset.h"

#include <stdlib.h>
#include <string.h>

#include "share/errors.h"

namespace {

struct CTypeInfo {
  uns32 size;      // 0: take the transfer length (plus prefix)
  uns32 prefix;    // length prefix or terminator added to the transfer length
  // CType_ElementLength rounds up to a multiple of this, so neighbouring cells of a column stay
  // aligned. It also divides by it, so 0 is not allowed.
  uns32 alignment;
  uns32 fit_cost;  // 0: transfer length + 2
};

// Indexed by C type code; the long cells take the host's width of LongValue.
const CTypeInfo kTypes[QOR_C_MAX + 1] = {
    {1, 0, 1, 3},                                       // 0 none
    {0, 0, 1, 0},                                       // 1 char
    {1, 0, 1, 3},                                       // 2
    {1, 0, 1, 3},                                       // 3
    {2, 0, 2, 4},                                       // 4
    {4, 0, 4, 6},                                       // 5
    {1, 0, 1, 3},                                       // 6
    {2, 0, 2, 4},                                       // 7
    {4, 0, 4, 6},                                       // 8
    {4, 0, 4, 6},                                       // 9
    {8, 0, 8, 10},                                      // 10
    {sizeof(DateCell), 0, 2, 8},                        // 11
    {sizeof(TimeCell), 0, 2, 8},                        // 12
    {sizeof(TimestampCell), 0, 4, 18},                  // 13
    {0, 0, 1, 0},                                       // 14 binary
    {sizeof(LongValue), 0, alignof(LongValue), 10},     // 15
    {sizeof(LongValue), 0, alignof(LongValue), 10},     // 16
    {0, 1, 1, 10},                                      // 17
    {0, 1, 1, 10},                                      // 18
    {0, 2, 2, 10},                                      // 19
    {0, 4, 4, 10},                                      // 20
    {0, 1, 1, 10},                                      // 21
    {0, 2, 2, 10},                                      // 22
    {0, 4, 4, 10},                                      // 23
};

// memcpy and memmove with a zero count may be handed a NULL buffer of an empty column.
void copy_bytes(void *to, const void *from, size_t n) {
  if (n > 0) memcpy(to, from, n);
}

// The same guard for ranges that may overlap, as when rows shift by one inside a column.
void move_bytes(void *to, const void *from, size_t n) {
  if (n > 0) memmove(to, from, n);
}

bool known_type(ctype_t ctype) { return ctype >= 0 && ctype <= QOR_C_MAX; }

// Valid only where CType_IsLong holds: there a cell is a LongValue whose data points to a separate
// heap buffer owned by that cell. In other columns the cell's bytes are the value itself.
LongValue *long_cell(const Coldata *column, unsigned row) {
  return reinterpret_cast<LongValue *>(Dataset_Cell(column, row));
}

void free_long(LongValue *cell) {
  free(cell->data);
  cell->data = nullptr;
}

bool same_layout(const Dataset *a, const Dataset *b) {
  if (a->columns_in_use != b->columns_in_use) return false;
  // A decoded set without rows keeps its column count but has no column array.
  if (a->columns_in_use > 0 && (a->columns == nullptr || b->columns == nullptr)) return false;
  for (unsigned i = 0; i < a->columns_in_use; i++) {
    if (a->columns[i].ctype != b->columns[i].ctype ||
        a->columns[i].element_length != b->columns[i].element_length)
      return false;
  }
  return true;
}

// Fresh buffers of a column of the given shape, for `rows` rows; false when out of memory.
bool make_buffers(const Coldata &shape, unsigned rows, Coldata *out) {
  *out = Coldata{};
  out->ctype = shape.ctype;
  out->element_length = shape.element_length;
  return Coldata_Init(out, rows) == QOR_OK;
}

// Column buffers of a recycled set, one per thread: the client library may make sets in several
// threads of an application.
struct Spare {
  // The destructor releases the kept buffers when the thread ends. Columns already handed out have
  // null pointers here, so they are not freed twice.
  Dataset set{};
  ~Spare() { Dataset_Done(&set); }
};
thread_local Spare spare;

// Hands the kept buffers of column `index` to `column` (shaped, not yet allocated) when they fit
// rows rows of the same type and element length; they come back as Coldata_Init leaves new ones.
bool take_spare(unsigned index, unsigned rows, bool clear, Coldata *column) {
  Dataset &kept = spare.set;
  // A larger spare serves a smaller request: buffers kept for 100 rows can be used for 10, but not
  // the other way round.
  if (index >= kept.columns_allocated || rows > kept.rows_allocated) return false;
  Coldata &from = kept.columns[index];
  if (from.data == nullptr || from.indicators == nullptr || from.ctype != column->ctype ||
      from.element_length != column->element_length)
    return false;
  column->data = from.data;
  column->indicators = from.indicators;
  // Clearing these keeps the spare set from freeing what column now owns.
  from.data = nullptr;
  from.indicators = nullptr;
  // The extra byte matches the one Coldata_Init allocates. Without clear the old bytes stay, which
  // cannot leave a stray LongValue pointer because Dataset_Recycle has already dropped the buffers
  // of long columns.
  if (clear) memset(column->data, 0, static_cast<size_t>(rows) * column->element_length + 1);
  for (unsigned r = 0; r < rows; r++) column->indicators[r] = -1;
  return true;
}

// Earlier contents of set are overwritten, not released. After an out-of-memory error the columns
// made so far stay in set, so the caller has to free them with Dataset_Done.
int alloc_dataset(const Coldesc *coldescs, unsigned columns, unsigned rows, bool clear,
                  Dataset *set) {
  if (set == nullptr || (columns > 0 && coldescs == nullptr)) return QOR_ERR_GENERAL;
  int rc = Dataset_Init(set, columns);
  if (rc != QOR_OK) return rc;
  for (unsigned i = 0; i < columns; i++) {
    set->columns[i].ctype = coldescs[i].ctype;
    set->columns[i].element_length =
        CType_ElementLength(coldescs[i].ctype, coldescs[i].transfer_length);
  }
  set->columns_in_use = static_cast<uns16>(columns);
  // Row counts over 65535 skip this branch and are refused by Dataset_AllocColumns. Inside it each
  // column is settled by itself, with a kept buffer or a new one.
  if (rows > 0 && rows <= 65535 && spare.set.columns != nullptr) {
    for (unsigned i = 0; i < columns; i++) {
      Coldata *column = &set->columns[i];
      if (!take_spare(i, rows, clear, column) && Coldata_Init(column, rows) != QOR_OK)
        return QOR_ERR_NO_MEMORY;
    }
    set->rows_allocated = static_cast<uns16>(rows);
    return QOR_OK;
  }
  return Dataset_AllocColumns(set, rows);
}

}  // namespace

extern "C" {

int CType_IsLong(ctype_t ctype) { return ctype == QOR_C_LONGCHAR || ctype == QOR_C_LONGBIN; }

// An unknown type takes the transfer length unchanged. Otherwise the fixed size, or transfer
// length plus prefix, is rounded up to the alignment: type 19 with length 5 gives 5 + 2 = 7,
// rounded to 8.
uns32 CType_ElementLength(ctype_t ctype, uns32 transfer_length) {
  if (!known_type(ctype)) return transfer_length;
  const CTypeInfo &info = kTypes[ctype];
  uint64_t size = info.size != 0 ? info.size : uint64_t{transfer_length} + info.prefix;
  uint64_t aligned = (size + info.alignment - 1) / info.alignment * info.alignment;
  // The sum is done in 64 bits so that it cannot wrap; a length that no longer fits 32 bits comes
  // back as 0.
  return aligned > UINT32_MAX ? 0 : static_cast<uns32>(aligned);
}

Coldesc *AllocColdesc(int n) {
  // At least one zeroed entry is allocated, so a count of 0 or below still gives a pointer and
  // null means out of memory.
  return static_cast<Coldesc *>(calloc(n > 1 ? n : 1, sizeof(Coldesc)));
}

Bindesc *AllocBindesc(int n) {
  return static_cast<Bindesc *>(calloc(n > 1 ? n : 1, sizeof(Bindesc)));
}

// Counts the rows whose estimated cost fits in 65535 bytes. A char column of length 10 costs 12
// and a type 5 column 6, so a row costs 18 and 3640 rows fit.
uns16 Coldesc_64kFit(const Coldesc *coldescs, unsigned columns) {
  if (coldescs == nullptr || columns == 0) return 0;
  uint64_t cost = 0;
  for (unsigned i = 0; i < columns; i++) {
    ctype_t ctype = coldescs[i].ctype;
    uns32 fit = known_type(ctype) ? kTypes[ctype].fit_cost : 0;
    cost += fit != 0 ? fit : uint64_t{coldescs[i].transfer_length} + 2;
  }
  // Every column adds at least 2, so cost is not 0 here and the result fits 16 bits. A row costing
  // more than 65535 gives 0.
  return static_cast<uns16>(65535u / cost);
}

// Adds up the memory a row takes in a Dataset, cell plus indicator, unlike the fit_cost estimate
// of Coldesc_64kFit. The separate buffers of long values are not included.
uint64_t Coldesc_RowBytes(const Coldesc *coldescs, unsigned columns) {
  if (coldescs == nullptr) return 0;
  uint64_t bytes = 0;
  for (unsigned i = 0; i < columns; i++)
    bytes += uint64_t{CType_ElementLength(coldescs[i].ctype, coldescs[i].transfer_length)} +
             sizeof(indicator_t);
  return bytes;
}

// A limit of 0 means no limit. With rows of 100 bytes and a limit of 1000, a request for 50 rows
// becomes 10; a limit of 50 still gives 1, so an oversized row gets through.
unsigned Coldesc_RowsWithin(const Coldesc *coldescs, unsigned columns, unsigned rows,
                            uint64_t limit) {
  if (limit == 0 || rows <= 1) return rows;
  uint64_t row = Coldesc_RowBytes(coldescs, columns);
  if (row == 0) return rows;
  uint64_t fit = limit / row;
  if (fit < 1) fit = 1;
  return fit < rows ? static_cast<unsigned>(fit) : rows;
}

// ctype and element_length must be set before. Zeroed storage gives long cells null data, and
// indicators start at -1, so unfilled cells read as NULL.
int Coldata_Init(Coldata *column, unsigned rows) {
  if (column == nullptr) return QOR_ERR_GENERAL;
  // One byte more keeps the size above 0 for an empty column, so a null result means out of
  // memory.
  size_t bytes = static_cast<size_t>(rows) * column->element_length + 1;
  column->data = static_cast<unsigned char *>(calloc(bytes, 1));
  column->indicators =
      static_cast<indicator_t *>(malloc((rows > 0 ? rows : 1) * sizeof(indicator_t)));
  if (column->data == nullptr || column->indicators == nullptr) {
    free(column->data);
    free(column->indicators);
    column->data = nullptr;
    column->indicators = nullptr;
    return QOR_ERR_NO_MEMORY;
  }
  for (unsigned r = 0; r < rows; r++) column->indicators[r] = -1;
  return QOR_OK;
}

// For long types rows has to cover every cell that may own a value, which is why Dataset_Done
// passes rows_allocated rather than rows_in_use.
void Coldata_Done(Coldata *column, unsigned rows) {
  if (column == nullptr) return;
  if (CType_IsLong(column->ctype) && column->data != nullptr) {
    for (unsigned r = 0; r < rows; r++) free_long(long_cell(column, r));
  }
  free(column->data);
  free(column->indicators);
  column->data = nullptr;
  column->indicators = nullptr;
}

// Overwrites set without releasing it, and leaves columns_in_use at 0 for the caller to set. The
// cap of 65535 comes from the 16-bit counts.
int Dataset_Init(Dataset *set, unsigned columns) {
  if (set == nullptr || columns > 65535) return QOR_ERR_GENERAL;
  *set = Dataset{};
  if (columns > 0) {
    set->columns = static_cast<Coldata *>(calloc(columns, sizeof(Coldata)));
    if (set->columns == nullptr) return QOR_ERR_NO_MEMORY;
  }
  set->columns_allocated = static_cast<uns16>(columns);
  return QOR_OK;
}

// columns_in_use and each column's type and element length must be set before. If one column
// fails, those before it keep their buffers until Dataset_Done. With 0 rows no buffers are made.
int Dataset_AllocColumns(Dataset *set, unsigned rows) {
  if (set == nullptr || rows > 65535) return QOR_ERR_GENERAL;
  if (set->columns_in_use > set->columns_allocated) return QOR_ERR_NO_MEMORY;
  if (rows > 0) {
    for (unsigned i = 0; i < set->columns_in_use; i++) {
      int rc = Coldata_Init(&set->columns[i], rows);
      if (rc != QOR_OK) return rc;
    }
  }
  set->rows_allocated = static_cast<uns16>(rows);
  return QOR_OK;
}

int AllocDataset(const Coldesc *coldescs, unsigned columns, unsigned rows, Dataset *set) {
  return alloc_dataset(coldescs, columns, rows, true, set);
}

// Cells may hold leftover bytes from a recycled set, so the caller must write a cell before
// marking it as not NULL.
int AllocDatasetToFill(const Coldesc *coldescs, unsigned columns, unsigned rows, Dataset *set) {
  return alloc_dataset(coldescs, columns, rows, false, set);
}

// Hands ownership to this thread's spare, which holds one set at a time: the one kept before is
// released first, and set comes back empty. Passing NULL just empties the spare.
void Dataset_Recycle(Dataset *set) {
  Dataset_Done(&spare.set);
  if (set == nullptr) return;
  // Cells of the long types own their values: those columns are not kept.
  for (unsigned i = 0; set->columns != nullptr && i < set->columns_allocated; i++) {
    if (CType_IsLong(set->columns[i].ctype)) Coldata_Done(&set->columns[i], set->rows_allocated);
  }
  spare.set = *set;
  *set = Dataset{};
}

// Walks the allocated columns and rows, not those in use, because buffers can exist beyond them.
// The Dataset structure itself stays with the caller.
void Dataset_Done(Dataset *set) {
  if (set == nullptr) return;
  if (set->columns != nullptr) {
    for (unsigned i = 0; i < set->columns_allocated; i++)
      Coldata_Done(&set->columns[i], set->rows_allocated);
  }
  free(set->columns);
  *set = Dataset{};
}

// The copy has room for just the rows in use. A source without rows gives a set with columns
// allocated but none in use and no buffers. The caller ends it with Dataset_Done and then free.
int Dataset_Copy(Dataset **copy, const Dataset *source) {
  if (copy == nullptr || source == nullptr) return QOR_ERR_GENERAL;
  *copy = nullptr;
  auto *set = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
  if (set == nullptr) return QOR_ERR_NO_MEMORY;
  int rc = Dataset_Init(set, source->columns_allocated);
  unsigned rows = source->rows_in_use;
  if (rc == QOR_OK && rows > 0 && source->columns_in_use > 0) {
    set->columns_in_use = source->columns_in_use;
    for (unsigned i = 0; i < set->columns_in_use; i++) {
      set->columns[i].ctype = source->columns[i].ctype;
      set->columns[i].element_length = source->columns[i].element_length;
    }
    rc = Dataset_AllocColumns(set, rows);
    for (unsigned i = 0; rc == QOR_OK && i < set->columns_in_use; i++) {
      const Coldata &from = source->columns[i];
      Coldata &to = set->columns[i];
      copy_bytes(to.data, from.data, static_cast<size_t>(rows) * from.element_length);
      copy_bytes(to.indicators, from.indicators, rows * sizeof(indicator_t));
      if (!CType_IsLong(from.ctype)) continue;
      // The block copy brought the source's buffer pointers along; none may stay in the copy,
      // or releasing a copy that failed half way would free the source's values.
      for (unsigned r = 0; r < rows; r++) long_cell(&to, r)->data = nullptr;
      for (unsigned r = 0; r < rows; r++) {
        LongValue *cell = long_cell(&to, r);
        const LongValue *original = long_cell(&from, r);
        if (original->data == nullptr) continue;
        // A LONGCHAR value has one byte past its length, so length 5 copies 6 bytes, while an
        // empty LONGBIN needs no buffer and keeps null data.
        size_t bytes = size_t{original->length} + (from.ctype == QOR_C_LONGCHAR ? 1 : 0);
        if (bytes == 0) continue;
        cell->data = static_cast<unsigned char *>(malloc(bytes));
        if (cell->data == nullptr) {
          rc = QOR_ERR_NO_MEMORY;
          break;
        }
        memcpy(cell->data, original->data, bytes);
      }
    }
    if (rc == QOR_OK) set->rows_in_use = static_cast<uns16>(rows);
  }
  if (rc != QOR_OK) {
    Dataset_Done(set);
    free(set);
    return rc;
  }
  *copy = set;
  return QOR_OK;
}

// Works on the same row number in both sets. Long values are moved, not copied: the source cell
// loses its data pointer, while its length and indicator stay.
int Dataset_CopyRow(Dataset *target, Dataset *source, unsigned row) {
  if (target == nullptr || source == nullptr || row >= target->rows_in_use ||
      row >= source->rows_in_use || !same_layout(target, source))
    return QOR_ERR_GENERAL;
  // A row moved onto itself stays as it is (moving would clear the long values it owns).
  if (target == source) return QOR_OK;
  for (unsigned i = 0; i < source->columns_in_use; i++) {
    Coldata &to = target->columns[i];
    Coldata &from = source->columns[i];
    if (CType_IsLong(from.ctype)) {
      // The target's old value would otherwise be lost with its buffer still allocated.
      LongValue *old_value = long_cell(&to, row);
      LongValue *new_value = long_cell(&from, row);
      // If both cells already share one buffer, freeing it would destroy the value about to be
      // taken over.
      if (old_value->data != new_value->data) free_long(old_value);
      *old_value = *new_value;
      new_value->data = nullptr;
    } else {
      copy_bytes(Dataset_Cell(&to, row), Dataset_Cell(&from, row), from.element_length);
    }
    to.indicators[row] = from.indicators[row];
  }
  return QOR_OK;
}

// The answer goes to *equal; the return value tells only whether the rows could be compared. Two
// NULLs count as equal here, unlike in an SQL comparison.
int Dataset_CompareRows(const Dataset *set1, unsigned row1, const Dataset *set2, unsigned row2,
                        int *equal) {
  if (set1 == nullptr || set2 == nullptr || equal == nullptr || row1 >= set1->rows_in_use ||
      row2 >= set2->rows_in_use || !same_layout(set1, set2))
    return QOR_ERR_GENERAL;
  *equal = 1;
  for (unsigned i = 0; i < set1->columns_in_use; i++) {
    const Coldata &a = set1->columns[i];
    const Coldata &b = set2->columns[i];
    bool a_null = a.indicators[row1] != 0;
    bool b_null = b.indicators[row2] != 0;
    // A NULL cell's bytes mean nothing, so NULL never equals a value, whatever bytes it holds.
    if (a_null != b_null) {
      *equal = 0;
      return QOR_OK;
    }
    if (a_null) continue;
    bool same;
    if (CType_IsLong(a.ctype)) {
      const LongValue *x = long_cell(&a, row1);
      const LongValue *y = long_cell(&b, row2);
      same = x->length == y->length;
      if (same && x->length > 0) {
        same = (x->data == nullptr && y->data == nullptr) ||
               (x->data != nullptr && y->data != nullptr &&
                memcmp(x->data, y->data, x->length) == 0);
      }
    } else {
      // Compares the full element length, so bytes after a short text count as well.
      same = memcmp(Dataset_Cell(&a, row1), Dataset_Cell(&b, row2), a.element_length) == 0;
    }
    if (!same) {
      *equal = 0;
      return QOR_OK;
    }
  }
  return QOR_OK;
}

// position may equal rows_in_use, which appends. The set must already have a spare row, as nothing
// is allocated here. With 5 rows and position 2, rows 2 to 4 move to 3 to 5.
int Dataset_EmptyRowInsert(Dataset *set, unsigned position) {
  if (set == nullptr || set->rows_in_use >= set->rows_allocated || set->columns_in_use == 0 ||
      position > set->rows_in_use)
    return QOR_ERR_GENERAL;
  unsigned moved = set->rows_in_use - position;
  for (unsigned i = 0; i < set->columns_in_use; i++) {
    Coldata &column = set->columns[i];
    size_t length = column.element_length;
    // The cell that receives the last row lies beyond the rows in use; a stale long buffer there
    // belongs to the column and would be lost.
    if (CType_IsLong(column.ctype)) free_long(long_cell(&column, set->rows_in_use));
    move_bytes(Dataset_Cell(&column, position + 1), Dataset_Cell(&column, position), moved * length);
    move_bytes(&column.indicators[position + 1], &column.indicators[position],
            moved * sizeof(indicator_t));
    // After a shift, position still holds the same bytes as position + 1; zeroing them leaves a
    // long buffer with one owner.
    memset(Dataset_Cell(&column, position), 0, length);
    column.indicators[position] = -1;
  }
  set->rows_in_use++;
  return QOR_OK;
}

// Appends source's rows: 3 rows plus 2 put the new ones at 3 and 4, with storage for exactly 5.
// Long values move over, so source keeps its row count but its long cells have null data.
int Dataset_Grow(Dataset *target, Dataset *source) {
  if (target == nullptr || source == nullptr) return QOR_ERR_GENERAL;
  if (source->rows_in_use == 0) return QOR_OK;
  // Appending a set to itself would leave each long value owned by two rows.
  if (target == source || !same_layout(target, source)) return QOR_ERR_GENERAL;
  unsigned kept = target->rows_in_use;
  unsigned added = source->rows_in_use;
  unsigned total = kept + added;
  if (total > 65535) return QOR_ERR_GENERAL;
  unsigned columns = target->columns_in_use;
  // Every column's new storage is made before anything moves, so a failure changes nothing.
  auto *made = static_cast<Coldata *>(calloc(columns > 0 ? columns : 1, sizeof(Coldata)));
  if (made == nullptr) return QOR_ERR_NO_MEMORY;
  for (unsigned i = 0; i < columns; i++) {
    if (!make_buffers(target->columns[i], total, &made[i])) {
      // These columns are fresh and own no long values yet, so 0 rows is enough to release them.
      for (unsigned j = 0; j < i; j++) Coldata_Done(&made[j], 0);
      free(made);
      return QOR_ERR_NO_MEMORY;
    }
  }
  for (unsigned i = 0; i < columns; i++) {
    Coldata &old_column = target->columns[i];
    Coldata &from = source->columns[i];
    Coldata &to = made[i];
    size_t length = to.element_length;
    copy_bytes(to.data, old_column.data, kept * length);
    copy_bytes(Dataset_Cell(&to, kept), from.data, added * length);
    copy_bytes(to.indicators, old_column.indicators, kept * sizeof(indicator_t));
    copy_bytes(&to.indicators[kept], from.indicators, added * sizeof(indicator_t));
    if (CType_IsLong(to.ctype)) {
      // Long buffers moved into `to`; clear them at their old places so nothing is freed twice.
      for (unsigned r = 0; r < kept; r++) long_cell(&old_column, r)->data = nullptr;
      for (unsigned r = 0; r < added; r++) long_cell(&from, r)->data = nullptr;
    }
    // The long cells moved above are null by now, so this frees the old arrays and any stale long
    // buffers past the kept rows.
    Coldata_Done(&old_column, target->rows_allocated);
    old_column.data = to.data;
    old_column.indicators = to.indicators;
  }
  free(made);
  // Columns allocated beyond those in use would be released later with the new row count,
  // which their buffers were not made for.
  for (unsigned i = columns; target->columns != nullptr && i < target->columns_allocated; i++)
    Coldata_Done(&target->columns[i], target->rows_allocated);
  target->rows_in_use = static_cast<uns16>(total);
  target->rows_allocated = static_cast<uns16>(total);
  return QOR_OK;
}

// Puts source's columns in front: 1 source column and 3 target columns give 4, with source's at
// index 0. Both sets need the same row counts, since one pair of counts then covers all columns.
int Dataset_Prepend(Dataset *target, Dataset *source) {
  if (target == nullptr || source == nullptr || target == source || target->columns == nullptr ||
      source->columns == nullptr || target->rows_in_use != source->rows_in_use ||
      target->rows_allocated != source->rows_allocated)
    return QOR_ERR_GENERAL;
  unsigned total = unsigned{source->columns_in_use} + target->columns_in_use;
  if (total > 65535) return QOR_ERR_GENERAL;
  auto *columns = static_cast<Coldata *>(calloc(total > 0 ? total : 1, sizeof(Coldata)));
  if (columns == nullptr) return QOR_ERR_NO_MEMORY;
  for (unsigned i = 0; i < source->columns_in_use; i++) {
    columns[i] = source->columns[i];
    // The buffers now belong to target's new array, so a later Dataset_Done on source does not
    // free them again.
    source->columns[i].data = nullptr;
    source->columns[i].indicators = nullptr;
  }
  for (unsigned i = 0; i < target->columns_in_use; i++)
    columns[source->columns_in_use + i] = target->columns[i];
  // Columns allocated beyond those in use may still hold buffers; they are not carried over.
  for (unsigned i = target->columns_in_use; i < target->columns_allocated; i++)
    Coldata_Done(&target->columns[i], target->rows_allocated);
  free(target->columns);
  target->columns = columns;
  target->columns_allocated = static_cast<uns16>(total);
  target->columns_in_use = static_cast<uns16>(total);
  return QOR_OK;
}

// rowset must be zeroed or hold earlier contents, because RS_Done runs on it first. data starts as
// an empty Dataset without columns. When memory runs out, rowset is left empty.
int RS_Alloc(RowSet *rowset, int rows) {
  if (rowset == nullptr || rows <= 0) return QOR_ERR_GENERAL;
  RS_Done(rowset);
  auto *status = static_cast<uns16 *>(malloc(static_cast<size_t>(rows) * sizeof(uns16)));
  auto *data = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
  if (status == nullptr || data == nullptr) {
    free(status);
    free(data);
    return QOR_ERR_NO_MEMORY;
  }
  for (int r = 0; r < rows; r++) status[r] = QOR_ROW_STATUS_NOROW;
  rowset->row_status = status;
  rowset->data = data;
  rowset->row_count = rows;
  return QOR_OK;
}

int RS_Create(RowSet **rowset, int rows) {
  if (rowset == nullptr || rows <= 0) return QOR_ERR_GENERAL;
  auto *made = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
  if (made == nullptr) return QOR_ERR_NO_MEMORY;
  int rc = RS_Alloc(made, rows);
  if (rc != QOR_OK) {
    free(made);
    return rc;
  }
  *rowset = made;
  return QOR_OK;
}

// Frees the contents but not the RowSet itself; RS_Destroy adds that for one made by RS_Create.
void RS_Done(RowSet *rowset) {
  if (rowset == nullptr) return;
  if (rowset->data != nullptr) {
    Dataset_Done(rowset->data);
    free(rowset->data);
  }
  free(rowset->row_status);
  rowset->data = nullptr;
  rowset->row_status = nullptr;
  rowset->row_count = 0;
}

int RS_Destroy(RowSet **rowset) {
  if (rowset == nullptr || *rowset == nullptr) return QOR_OK;
  RS_Done(*rowset);
  free(*rowset);
  *rowset = nullptr;
  return QOR_OK;
}

// Returns 0 only when the whole text and its terminator fit. "hello" into 4 bytes gives "hel",
// length 3 and -1: the length reported is what was copied, not what was needed. With a null
// argument or size 0 the buffer is left untouched.
int StrCopyOut(const char *text, char *buffer, uns16 size, sgn16 *length) {
  if (text == nullptr || buffer == nullptr) {
    if (length != nullptr) *length = 0;
    return -1;
  }
  if (size == 0) {
    if (length != nullptr) *length = 0;
    return -1;
  }
  size_t text_length = strlen(text);
  if (text_length + 1 <= size) {
    memcpy(buffer, text, text_length + 1);
    if (length != nullptr) *length = static_cast<sgn16>(text_length);
    return 0;
  }
  memcpy(buffer, text, size - 1u);
  buffer[size - 1] = '\0';
  if (length != nullptr) *length = static_cast<sgn16>(size - 1);
  return -1;
}

}  // extern "C"
