// Positioned update, delete and add on a keyset-driven cursor: generated statements that name each
// row by its key, run once per row on the engine's first work cursor, one status per row.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "scrs/scs.h"
#include "scrs/scs_int.h"
#include "util/log.h"


namespace {

enum Operation { kUpdate = 2, kDelete = 3, kAdd = 4 };

void DropSet(Dataset **set) {
  if (*set == nullptr) return;
  Dataset_Done(*set);
  free(*set);
  *set = nullptr;
}

// The table column a result column stands for: its base name when the select list says it, else
// the result label. Empty for an expression.
std::string ColumnName(ScsCursorState *state, unsigned column) {
  std::string name;
  if (state->base_count == state->result_count && state->base_columns != nullptr) {
    name = state->base_columns[column - 1];
    if (name.empty()) return name;
    // A name the statement wrote quoted stays as written.
    if (state->quote != 0 && name.front() == static_cast<char>(state->quote)) return name;
  } else {
    name = state->result_columns[column - 1].name;
  }
  char *quoted = scs_QuoteName(state, name.c_str());
  std::string out = quoted != nullptr ? quoted : "";
  free(quoted);
  return out;
}

// The client's column numbers must name the data set's columns one to one, ascending, within the
// result.
bool ColumnsValid(ScsCursorState *state, const Dataset *values, const uns16 *columns,
                  uns32 column_count) {
  if (values == nullptr || columns == nullptr || values->columns_in_use == 0) return false;
  if (column_count != values->columns_in_use) return false;
  for (uns32 i = 0; i < column_count; ++i) {
    if (columns[i] < 1 || columns[i] > state->result_count) return false;
    if (i > 0 && columns[i] <= columns[i - 1]) return false;
    if (ColumnName(state, columns[i]).empty()) return false;
  }
  return true;
}

// Moves work cursor 1's messages to the application's cursor, replacing what it held.
void HandOverErrors(ScsCursorState *state) {
  DriverCursorHead *work = StackErrorMsgs(state->work1, 0);
  auto *owner = static_cast<DriverCursorHead *>(state->scroll.owner);
  if (work == nullptr || owner == nullptr) return;
  FlushErrorMsgQ(&owner->errors);
  owner->errors.first = work->errors.first;
  work->errors.first = nullptr;
}

Bindesc BindOf(sgn16 sqltype, uns32 precision, sgn16 scale) {
  return Bindesc{sqltype, 1, precision, static_cast<scale_t>(scale), 1};
}

int OneRow(const Dataset *set, unsigned row, Dataset **out) {
  return KS_KeyParamDsetBld(set, row, 1, out, 1, 0, 0, nullptr, nullptr);
}

// Joins b behind a: the result is in *a, b is used up.
int Join(Dataset **a, Dataset **b) {
  if (*b == nullptr) return 0;
  if (*a == nullptr) {
    *a = *b;
    *b = nullptr;
    return 0;
  }
  int rc = Dataset_Prepend(*b, *a);
  DropSet(a);
  *a = *b;
  *b = nullptr;
  return rc;
}

// Update and delete of the rows of the current rowset.
int ChangeRows(ScsCursorState *state, sgn32 row, Operation op, uns16 **statuses, uns32 *count,
               Dataset *values, uns16 *columns) {
  KeySet *keyset = state->keyset;
  DriverOps *ops = state->scroll.driver->ops;
  unsigned first, last;
  sgn32 start = state->scroll.rowset_start;
  if (row == -2) {
    first = static_cast<unsigned>(start - 1);
    last = static_cast<unsigned>(start + state->scroll.rowset_size - 2);
    if (last > static_cast<unsigned>(state->scroll.row_total - 1)) last = static_cast<unsigned>(state->scroll.row_total - 1);
  } else {
    first = last = static_cast<unsigned>(start + row - 2);
  }
  unsigned affected_rows = last - first + 1;
  unsigned slots = affected_rows > 1 ? static_cast<unsigned>(state->scroll.rowset_size) : 1;
  uns16 *out = static_cast<uns16 *>(malloc(sizeof(uns16) * slots));
  if (out == nullptr) return QOR_ERR_NO_MEMORY;
  for (unsigned i = 0; i < slots; ++i) out[i] = 3;
  if (state->scroll.concurrency == 1) {
    free(out);
    return QOR_ERR_INVALID_ARGUMENT;
  }
  char *table = scs_TableName(state);
  if (table == nullptr) {
    free(out);
    return QOR_ERR_GENERAL;
  }
  std::string head;
  std::vector<Bindesc> head_binds;
  if (op == kDelete) {
    head = std::string("DELETE FROM ") + table + " WHERE ";
  } else {
    head = std::string("UPDATE ") + table + " SET ";
    for (unsigned i = 0; i < values->columns_in_use; ++i) {
      if (i > 0) head += ", ";
      head += ColumnName(state, columns[i]) + " = ?";
      const Coldesc &d = state->result_columns[columns[i] - 1];
      head_binds.push_back(BindOf(static_cast<sgn16>(d.sqltype), d.precision, static_cast<sgn16>(d.scale)));
    }
    head += " WHERE ";
  }
  free(table);
  alist *keys = keyset->key_columns;
  alist *table_columns = state->table_columns;
  bool values_mode = state->scroll.concurrency == 4;

  StackErrorMsgs(state->work1, 1);
  auto *work_head = StackErrorMsgs(state->work1, 1);
  unsigned done = 0;
  bool several = false;
  int rc = 0;
  for (unsigned k = first; k <= last; ++k) {
    unsigned i = k - static_cast<unsigned>(start - 1);
    SetQORErrorMsg(&work_head->errors, QOR_ERR_ROW_ERROR);
    unsigned at = k - static_cast<unsigned>(keyset->window_start);
    bool ok = true;
    // Key conditions: a NULL key is matched with IS NULL, since "= ?" never matches it.
    std::string text = head;
    std::vector<Bindesc> binds = head_binds;
    Dataset *params = nullptr, *part = nullptr;
    uns16 null_count = 0;
    uns16 *null_flags = nullptr;
    int r = KS_KeyParamDsetBld(keyset->keys, at, 1, &part, 1, 0, 1, &null_count, &null_flags);
    for (u32 c = 0; c < keys->count; ++c) {
      auto *key = static_cast<KeyColDesc *>(alist_At(keys, c));
      if (c > 0) text += " AND ";
      text += key->column;
      if (null_flags != nullptr && null_flags[c]) {
        text += " IS NULL";
      } else {
        text += " = ?";
        binds.push_back(BindOf(key->sqltype, key->precision, key->scale));
      }
    }
    free(null_flags);
    if (r != 0) ok = false;
    Dataset *set_values = nullptr;
    if (ok && op == kUpdate) {
      ok = OneRow(values, k - first < values->rows_in_use ? k - first : values->rows_in_use - 1,
                  &set_values) == 0;
    }
    if (ok && values_mode) {
      // Old values of the row as the last fetch read them; without them the row is not changed.
      Dataset *old = state->opt_values;
      if (old == nullptr || table_columns == nullptr || i >= old->rows_in_use ||
          old->columns_in_use != table_columns->count) {
        ok = false;
      } else {
        Dataset *old_values = nullptr;
        if (OneRow(old, i, &old_values) != 0) ok = false;
        for (u32 c = 0; ok && c < table_columns->count; ++c) {
          auto *col = static_cast<KeyColDesc *>(alist_At(table_columns, c));
          text += std::string(" AND ") + col->column;
          if (old->columns[c].indicators[i] != 0) {
            text += " IS NULL";
          } else {
            text += " = ?";
            binds.push_back(BindOf(col->sqltype, col->precision, col->scale));
          }
        }
        if (ok) {
          // Drop the NULL old values: their conditions take no marker.
          unsigned kept = 0;
          for (unsigned c = 0; c < old_values->columns_in_use; ++c) {
            if (old_values->columns[c].indicators[0] != 0) {
              Coldata_Done(&old_values->columns[c], 1);
              continue;
            }
            old_values->columns[kept++] = old_values->columns[c];
          }
          for (unsigned c = kept; c < old_values->columns_allocated; ++c)
            memset(&old_values->columns[c], 0, sizeof(Coldata));
          old_values->columns_in_use = static_cast<uns16>(kept);
          if (kept == 0) DropSet(&old_values);
          if (part != nullptr && old_values != nullptr && Join(&part, &old_values) != 0) ok = false;
          else if (part == nullptr) part = old_values;
        }
      }
    }
    if (ok) {
      params = set_values;
      set_values = nullptr;
      if (Join(&params, &part) != 0) ok = false;
    }
    DropSet(&set_values);
    DropSet(&part);
    sgn32 affected = 0;
    if (ok) {
      r = scs_PrepareWork1(state, text.c_str());
      if (r != 0) {
        DropSet(&params);
        rc = r;
        break;
      }
    }
    if (ok && state->bind_capability) {
      free(state->gen_binds);
      state->gen_binds = AllocBindesc(static_cast<int>(binds.size()));
      state->gen_bind_count = static_cast<uns16>(binds.size());
      if (state->gen_binds != nullptr && !binds.empty())
        memcpy(state->gen_binds, binds.data(), binds.size() * sizeof(Bindesc));
    }
    if (ok) {
      r = ops->Parameters(state->work1, params);
      params = nullptr;
      if (r == 0 && state->bind_capability) r = ops->Bind(state->work1, state->gen_bind_count, state->gen_binds);
      if (r == 0) r = ops->Execute(state->work1);
      if (r == 0) r = ops->GetDrvParameter(state->work1, DP_ROW_COUNT, &affected, 4, nullptr);
      ok = r == 0 && affected >= 1;
    }
    DropSet(&params);
    if (ok) {
      keyset->row_status[k] = op == kDelete ? 1 : 2;
      ++done;
      if (affected > 1) several = true;
      PatchErrorMsgQ(&work_head->errors);
    } else {
      keyset->row_status[k] = 5;
    }
  }
  if (rc == 0) {
    for (unsigned k = first; k <= last; ++k) out[k - first] = keyset->row_status[k];
    *statuses = out;
    *count = slots;
    out = nullptr;
    if (done == 0) rc = QOR_ERR_NO_ROWS_CHANGED;
    else if (done < affected_rows) rc = QOR_ERR_ROW_ERROR;
    else if (done > 1 || several) rc = QOR_ERR_MANY_ROWS_CHANGED;
  }
  free(out);
  HandOverErrors(state);
  return rc;
}

int AddRows(ScsCursorState *state, sgn32 row, uns16 **statuses, uns32 *count, Dataset *values,
            uns16 *columns) {
  DriverOps *ops = state->scroll.driver->ops;
  unsigned rows = row == -2 ? static_cast<unsigned>(state->scroll.rowset_size) : 1;
  if (values->rows_in_use < rows) return QOR_ERR_INVALID_ARGUMENT;
  char *table = scs_TableName(state);
  if (table == nullptr) return QOR_ERR_GENERAL;
  std::string text = std::string("INSERT INTO ") + table + " ( ";
  free(table);
  std::vector<Bindesc> binds;
  for (unsigned i = 0; i < values->columns_in_use; ++i) {
    if (i > 0) text += ", ";
    text += ColumnName(state, columns[i]);
    const Coldesc &d = state->result_columns[columns[i] - 1];
    binds.push_back(BindOf(static_cast<sgn16>(d.sqltype), d.precision, static_cast<sgn16>(d.scale)));
  }
  text += " ) VALUES ( ";
  for (unsigned i = 0; i < values->columns_in_use; ++i) text += i > 0 ? ", ?" : "?";
  text += " )";
  if (state->bind_capability) {
    free(state->gen_binds);
    state->gen_binds = AllocBindesc(static_cast<int>(binds.size()));
    if (state->gen_binds == nullptr) return QOR_ERR_NO_MEMORY;
    memcpy(state->gen_binds, binds.data(), binds.size() * sizeof(Bindesc));
    state->gen_bind_count = static_cast<uns16>(binds.size());
  }
  uns16 *out = static_cast<uns16 *>(malloc(sizeof(uns16) * rows));
  if (out == nullptr) return QOR_ERR_NO_MEMORY;
  int rc = scs_PrepareWork1(state, text.c_str());
  if (rc != 0) {
    free(out);
    HandOverErrors(state);
    return rc;
  }
  auto *work_head = StackErrorMsgs(state->work1, 1);
  unsigned done = 0;
  for (unsigned j = 0; j < rows; ++j) {
    SetQORErrorMsg(&work_head->errors, QOR_ERR_ROW_ERROR);
    Dataset *params = nullptr;
    int r = OneRow(values, j, &params);
    if (r == 0) r = ops->Parameters(state->work1, params);
    if (r == 0 && state->bind_capability) r = ops->Bind(state->work1, state->gen_bind_count, state->gen_binds);
    if (r == 0) r = ops->Execute(state->work1);
    if (r == 0) {
      out[j] = 4;
      ++done;
      PatchErrorMsgQ(&work_head->errors);
    } else {
      out[j] = 5;
    }
  }
  *statuses = out;
  *count = rows;
  HandOverErrors(state);
  return done < rows ? QOR_ERR_ROW_ERROR : 0;
}

}  // namespace

int scs_p_SetPos_KSD(ScsCursorState *state, sgn32 row, uns16 operation, uns16 **statuses,
                     uns32 *count, Dataset *values, uns16 *columns, uns32 column_count) {
  int rc;
  switch (operation) {
    case 0:
      rc = 0;
      break;
    case 1:
      rc = QOR_ERR_NOT_CAPABLE;
      break;
    case kUpdate:
    case kDelete:
    case kAdd: {
      if (statuses == nullptr || count == nullptr) {
        rc = QOR_ERR_INVALID_ARGUMENT;
        break;
      }
      rc = scs_p_PostndRqstValidate(state);
      if (rc == 0) rc = scs_p_ColDescsGet(state);
      if (rc != 0) break;
      if (operation != kDelete && !ColumnsValid(state, values, columns, column_count)) {
        rc = QOR_ERR_INVALID_ARGUMENT;
        break;
      }
      if (state->keyset->key_columns == nullptr || state->tables == nullptr) {
        rc = QOR_ERR_GENERAL;
        break;
      }
      rc = operation == kAdd ? AddRows(state, row, statuses, count, values, columns)
                             : ChangeRows(state, row, static_cast<Operation>(operation), statuses,
                                          count, values, columns);
      break;
    }
    default:
      rc = 0;
  }
  DropSet(&values);
  free(columns);
  return rc;
}

