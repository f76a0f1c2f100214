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

// Keeps the columns of a one-row set whose flag is set, in their order; none kept drops the set.
void KeepColumns(Dataset **set, const std::vector<bool> &keep) {
  Dataset *d = *set;
  if (d == nullptr) return;
  unsigned kept = 0;
  for (unsigned c = 0; c < d->columns_in_use; ++c) {
    if (c >= keep.size() || !keep[c]) {
      Coldata_Done(&d->columns[c], d->rows_allocated > 0 ? d->rows_allocated : 1);
      continue;
    }
    d->columns[kept++] = d->columns[c];
  }
  for (unsigned c = kept; c < d->columns_allocated; ++c) memset(&d->columns[c], 0, sizeof(Coldata));
  d->columns_in_use = static_cast<uns16>(kept);
  if (kept == 0) DropSet(set);
}

bool IsLongType(sgn32 sqltype) { return sqltype == -1 || sqltype == -4; }

// The application's value for a long column equals the value the last fetch read for that row.
bool SameAsFetched(const Coldata *given, unsigned given_row, const Coldata *old, unsigned old_row) {
  bool given_null = given->indicators[given_row] != 0, old_null = old->indicators[old_row] != 0;
  if (given_null || old_null) return given_null == old_null;
  const unsigned char *a = nullptr, *b = nullptr;
  size_t n = 0, m = 0;
  bool cut_a = false, cut_b = false;
  if (!scs_CellBytes(given, given_row, &a, &n, &cut_a) || !scs_CellBytes(old, old_row, &b, &m, &cut_b))
    return false;
  // A value cut on its way to the application comes back as the part it got: that part unchanged
  // is no change.
  return n == m && (n == 0 || memcmp(a, b, n) == 0);
}

// The old value of a long column can be compared by the server: a comparable type, read whole.
bool ComparesOldValue(const KeyColDesc *column, const Coldata *old, unsigned row) {
  if (column->long_kind == SCS_LONG_NONE) return true;
  if (column->long_kind != SCS_LONG_COMPARABLE) return false;
  if (old->indicators[row] != 0) return true;
  const unsigned char *bytes = nullptr;
  size_t length = 0;
  bool cut = false;
  return scs_CellBytes(old, row, &bytes, &length, &cut) && !cut;
}

// Appends the conditions that find keyset row `at` by its key columns to `text`, with the
// bindings of their markers; the key values come back in *params. A NULL key is matched with IS
// NULL, since "= ?" never matches it. Answers what building the key values answered.
int AppendKeyConditions(KeySet *keyset, unsigned at, std::string *text, std::vector<Bindesc> *binds,
                        Dataset **params) {
  alist *keys = keyset->key_columns;
  uns16 null_count = 0;
  uns16 *null_flags = nullptr;
  int rc = KS_KeyParamDsetBld(keyset->keys, at, 1, params, 1, 0, 1, &null_count, &null_flags);
  for (u32 c = 0; c < keys->count; ++c) {
    auto *key = static_cast<KeyColDesc *>(alist_At(keys, c));
    if (c > 0) *text += " AND ";
    *text += key->column;
    if (null_flags != nullptr && null_flags[c]) {
      *text += " IS NULL";
    } else {
      *text += " = ?";
      binds->push_back(BindOf(key->sqltype, key->precision, key->scale));
    }
  }
  free(null_flags);
  return rc;
}

// After the engine's own update of keyset row k (rowset row i) the row's old values are read
// again by its key, as the database now holds them: the database may store a value in another
// form than it was given (CHAR padding, numeric scale, date forms) or change other columns
// itself, so the values written are no image of the row. A later positioned change of the row
// without a fetch in between then finds the row as this update left it instead of taking its own
// change for a conflict; a change made elsewhere later still fails it. When the row cannot be
// read again (its key was changed, another connection deleted it, a driver failure) the old
// values stay and the next change of the row reports the conflict, as before.
void RereadOldValues(ScsCursorState *state, unsigned k, unsigned i) {
  KeySet *keyset = state->keyset;
  Dataset *old = state->opt_values;
  alist *table_columns = state->table_columns;
  DriverOps *ops = state->scroll.driver->ops;
  if (old == nullptr || table_columns == nullptr || i >= old->rows_in_use ||
      old->columns_in_use != table_columns->count || state->work2 == 0)
    return;
  char *table = scs_TableName(state);
  if (table == nullptr) return;
  std::string text = "SELECT ";
  for (u32 c = 0; c < table_columns->count; ++c) {
    if (c > 0) text += ", ";
    text += static_cast<KeyColDesc *>(alist_At(table_columns, c))->column;
  }
  text += std::string(" FROM ") + table + " WHERE ";
  free(table);
  unsigned at = k - static_cast<unsigned>(keyset->window_start);
  Dataset *params = nullptr;
  std::vector<Bindesc> binds;
  int rc = AppendKeyConditions(keyset, at, &text, &binds, &params);
  if (rc == 0) rc = scs_PrepareWork2(state, text.c_str());
  if (rc != 0) {
    DropSet(&params);
    return;
  }
  rc = ops->Parameters(state->work2, params);
  if (rc == 0 && state->bind_capability) {
    free(state->gen_binds);
    state->gen_binds = AllocBindesc(static_cast<int>(binds.size()));
    state->gen_bind_count = state->gen_binds != nullptr ? static_cast<uns16>(binds.size()) : 0;
    if (state->gen_binds != nullptr && !binds.empty())
      memcpy(state->gen_binds, binds.data(), binds.size() * sizeof(Bindesc));
    rc = ops->Bind(state->work2, state->gen_bind_count, state->gen_binds);
  }
  if (rc == 0) rc = ops->Execute(state->work2);
  Dataset now;
  memset(&now, 0, sizeof now);
  // Two rows asked: a key that names more than one row gives no image of this row.
  if (rc == 0) rc = ops->Fetch(state->work2, 2, &now);
  ops->Close(state->work2);
  bool usable = rc == 0 && now.rows_in_use == 1 && now.columns_in_use == old->columns_in_use;
  for (unsigned c = 0; usable && c < old->columns_in_use; ++c)
    usable = now.columns[c].ctype == old->columns[c].ctype &&
             now.columns[c].element_length == old->columns[c].element_length;
  if (!usable) {
    logit(LEVEL_DEBUG, LOG_HERE, "row %u: not read again after its update (%d, %u rows)", k + 1, rc,
          static_cast<unsigned>(now.rows_in_use));
    Dataset_Done(&now);
    return;
  }
  for (unsigned c = 0; c < old->columns_in_use; ++c) {
    Coldata *to = &old->columns[c];
    Coldata *from = &now.columns[c];
    if (CType_IsLong(to->ctype)) free(reinterpret_cast<LongValue *>(Dataset_Cell(to, i))->data);
    memcpy(Dataset_Cell(to, i), Dataset_Cell(from, 0), to->element_length);
    to->indicators[i] = from->indicators[0];
    // The long value's buffer now belongs to the old values.
    if (CType_IsLong(from->ctype)) reinterpret_cast<LongValue *>(Dataset_Cell(from, 0))->data = nullptr;
  }
  Dataset_Done(&now);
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
  if (state->scroll.concurrency == 1) return QOR_ERR_INVALID_ARGUMENT;
  alist *keys = keyset->key_columns;
  alist *table_columns = state->table_columns;
  bool values_mode = state->scroll.concurrency == 4;
  // Under concurrency by values a long column is written back only when the application changed
  // it: one whose old value the engine does not hold can be neither compared nor left out, and
  // the cursor gives up concurrency by values rather than risk a lost update.
  std::vector<int> long_of_value;
  if (op == kUpdate) {
    for (unsigned v = 0; v < values->columns_in_use; ++v) {
      const Coldesc &d = state->result_columns[columns[v] - 1];
      int at = values_mode ? scs_TableColumnOfResult(state, columns[v]) : -1;
      bool is_long = IsLongType(d.sqltype) ||
                     (at >= 0 && static_cast<KeyColDesc *>(alist_At(table_columns, static_cast<u32>(at)))
                                         ->long_kind != SCS_LONG_NONE);
      if (values_mode && is_long && at < 0) {
        logit(LEVEL_WARNING, LOG_HERE,
              "long column %u has no old value to compare or keep: concurrency by values given up",
              columns[v]);
        state->scroll.concurrency = 1;
        auto *owner = static_cast<DriverCursorHead *>(state->scroll.owner);
        if (owner != nullptr) SetQORErrorMsg(&owner->errors, QOR_ERR_OPTION_CHANGED);
        return QOR_ERR_OPTION_CHANGED;
      }
      long_of_value.push_back(values_mode && is_long ? at : -1);
    }
  }
  uns16 *out = static_cast<uns16 *>(malloc(sizeof(uns16) * slots));
  if (out == nullptr) return QOR_ERR_NO_MEMORY;
  for (unsigned i = 0; i < slots; ++i) out[i] = 3;
  char *table = scs_TableName(state);
  if (table == nullptr) {
    free(out);
    return QOR_ERR_GENERAL;
  }
  std::string table_name = table;
  free(table);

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
    Dataset *old = state->opt_values;
    bool have_old = values_mode && old != nullptr && table_columns != nullptr &&
                    i < old->rows_in_use && old->columns_in_use == table_columns->count;
    // Values mode without the row's old values changes nothing: the row fails below.
    if (values_mode && !have_old) ok = false;
    std::string text;
    std::vector<Bindesc> binds;
    Dataset *set_values = nullptr;
    if (op == kDelete) {
      text = "DELETE FROM " + table_name + " WHERE ";
    } else {
      unsigned value_row = k - first < values->rows_in_use ? k - first : values->rows_in_use - 1u;
      std::vector<bool> keep(values->columns_in_use, true);
      std::string set_list;
      for (unsigned v = 0; v < values->columns_in_use; ++v) {
        int tc = v < long_of_value.size() ? long_of_value[v] : -1;
        if (tc >= 0 && have_old &&
            SameAsFetched(&values->columns[v], value_row, &old->columns[tc], i)) {
          keep[v] = false;
          continue;
        }
        if (!set_list.empty()) set_list += ", ";
        set_list += ColumnName(state, columns[v]) + " = ?";
        const Coldesc &d = state->result_columns[columns[v] - 1];
        binds.push_back(BindOf(static_cast<sgn16>(d.sqltype), d.precision, static_cast<sgn16>(d.scale)));
      }
      if (ok) ok = OneRow(values, value_row, &set_values) == 0;
      if (ok) KeepColumns(&set_values, keep);
      if (ok && set_list.empty()) {
        // Nothing the application changed is left to write: the key set to itself still finds
        // the row by its key and old values, and reports it updated or in conflict.
        if (KS_KeyParamDsetBld(keyset->keys, at, 1, &set_values, 1, 0, 0, nullptr, nullptr) != 0)
          ok = false;
        for (u32 c = 0; ok && c < keys->count; ++c) {
          auto *key = static_cast<KeyColDesc *>(alist_At(keys, c));
          if (c > 0) set_list += ", ";
          set_list += std::string(key->column) + " = ?";
          binds.push_back(BindOf(key->sqltype, key->precision, key->scale));
        }
      }
      text = "UPDATE " + table_name + " SET " + set_list + " WHERE ";
    }
    Dataset *params = nullptr, *part = nullptr;
    int r = AppendKeyConditions(keyset, at, &text, &binds, &part);
    if (r != 0) ok = false;
    if (ok && values_mode) {
      // Old values of the row as the last fetch read them. NULL ones take IS NULL and no marker;
      // long ones the server cannot compare (or that were read only in part) take no condition.
      Dataset *old_values = nullptr;
      if (OneRow(old, i, &old_values) != 0) ok = false;
      std::vector<bool> keep(table_columns->count, false);
      for (u32 c = 0; ok && c < table_columns->count; ++c) {
        auto *col = static_cast<KeyColDesc *>(alist_At(table_columns, c));
        if (!ComparesOldValue(col, &old->columns[c], i)) continue;
        text += std::string(" AND ") + col->column;
        if (old->columns[c].indicators[i] != 0) {
          text += " IS NULL";
        } else {
          text += " = ?";
          keep[c] = true;
          binds.push_back(BindOf(col->sqltype, col->precision, col->scale));
        }
      }
      if (ok) {
        KeepColumns(&old_values, keep);
        if (part != nullptr && old_values != nullptr && Join(&part, &old_values) != 0) ok = false;
        else if (part == nullptr) part = old_values;
      } else {
        DropSet(&old_values);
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
    bool conflict = false;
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
      conflict = r == 0 && affected < 1;
      ok = r == 0 && affected >= 1;
    }
    DropSet(&params);
    if (ok) {
      keyset->row_status[k] = op == kDelete ? 1 : 2;
      ++done;
      if (affected > 1) several = true;
      PatchErrorMsgQ(&work_head->errors);
      if (op == kUpdate && values_mode) RereadOldValues(state, k, i);
    } else {
      if (conflict)
        logit(LEVEL_DEBUG, LOG_HERE, "row %u: changed or deleted elsewhere since it was fetched", k + 1);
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

