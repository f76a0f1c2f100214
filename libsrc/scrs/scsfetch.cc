// Keyset-driven fetch: the row select by key, the key window, placing fetched rows at their keyset
// rows, row locking by update and the old values read for optimistic concurrency.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "scrs/sc.h"
#include "scrs/scrspars.h"
#include "scrs/scs.h"
#include "scrs/scs_int.h"
#include "util/log.h"


namespace {

DriverOps *Ops(ScsCursorState *state) { return state->scroll.driver->ops; }

std::string KeyNames(const ScsCursorState *state) {
  std::string text;
  alist *keys = state->keyset->key_columns;
  for (u32 k = 0; k < keys->count; ++k) {
    char *name = ks_QualifyCol(state->keyset, static_cast<KeyColDesc *>(alist_At(keys, k)));
    if (k > 0) text += ", ";
    text += name != nullptr ? name : "";
    free(name);
  }
  return text;
}

// The statement's own select list, as written out again.
std::string SelectListText(const SqlAnalysis *record) {
  ParseNode *query = pt_find_first(record->tree, PT_QUERY_SPEC);
  ParseNode *list = query != nullptr ? pt_find_first(query->first_child, PT_SELECT_LIST) : nullptr;
  return list != nullptr && list->text != nullptr ? list->text : "*";
}

// Record's generated statement with its select list replaced by list followed by the key columns,
// so every fetched row carries its key and can be put at its own keyset row.
int WithKeyColumns(ScsCursorState *state, SqlAnalysis *record, const std::string &list) {
  SqlAnalysis temp;
  SCR_Init(&temp);
  int rc = scs_Analyse(&temp, record->parsed_text);
  std::string columns = list + ", " + KeyNames(state);
  if (rc == 0) rc = KS_SelectListReplace(&temp, columns.c_str());
  if (rc == 0) {
    free(record->parsed_text);
    record->parsed_text = temp.parsed_text;
    temp.parsed_text = nullptr;
  }
  SCR_Destroy(&temp);
  return rc;
}

// Concurrency by values on a result that takes positioned changes: the row select carries the
// table's comparable columns behind the statement's own.
bool CarriesOldValues(ScsCursorState *state) {
  return state->scroll.concurrency == 4 && state->table_columns != nullptr &&
         state->table_columns->count > 0 && scs_p_PostndRqstValidate(state) == 0;
}

std::string TableColumnNames(const ScsCursorState *state) {
  std::string list;
  alist *columns = state->table_columns;
  for (u32 c = 0; columns != nullptr && c < columns->count; ++c) {
    if (c > 0) list += ", ";
    list += static_cast<KeyColDesc *>(alist_At(columns, c))->column;
  }
  return list;
}

void MoveCell(Coldata *to, unsigned to_row, Coldata *from, unsigned from_row) {
  memcpy(Dataset_Cell(to, to_row), Dataset_Cell(from, from_row), from->element_length);
  to->indicators[to_row] = from->indicators[from_row];
  if (CType_IsLong(from->ctype)) reinterpret_cast<LongValue *>(Dataset_Cell(from, from_row))->data = nullptr;
}

// The rows of the row select. A driver may hand out fewer rows per call than asked for (the Oracle
// driver fetches a row at a time once a LONG column is selected): it is asked again while it
// keeps giving rows and the rowset's keyed rows are not all in.
int FetchRowSelect(ScsCursorState *state, unsigned size, unsigned existing, Dataset *out) {
  DriverOps *ops = Ops(state);
  int rc = ops->Fetch(state->scroll.cursor, static_cast<uns16>(size), out);
  if (rc != 0) return rc;
  unsigned got = out->rows_in_use;
  while (got > 0 && got < size && out->rows_in_use < existing) {
    Dataset more;
    memset(&more, 0, sizeof more);
    rc = ops->Fetch(state->scroll.cursor, static_cast<uns16>(size - out->rows_in_use), &more);
    got = rc == 0 ? more.rows_in_use : 0;
    if (rc == QOR_ERR_NO_DATA) rc = 0;
    if (rc == 0 && got > 0) rc = Dataset_Grow(out, &more);
    Dataset_Done(&more);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

// Puts each fetched row (data columns followed by the key columns) at the rowset row whose keyset
// key it carries; rows whose key came back with no row stay empty and, when mark is set, take
// status 1 in the keyset. The key columns are dropped. 0 or 16.
int scs_PlaceByKey(ScsCursorState *state, Dataset *fetched, unsigned start, unsigned existing,
                   bool mark) {
  KeySet *keyset = state->keyset;
  unsigned key_count = keyset->key_columns->count;
  if (fetched->columns_in_use < key_count) return QOR_ERR_GENERAL;
  unsigned data_columns = fetched->columns_in_use - key_count;
  Dataset placed;
  memset(&placed, 0, sizeof placed);
  unsigned rows = existing > 0 ? existing : 1;
  if (Dataset_Init(&placed, data_columns > 0 ? data_columns : 1) != 0) return QOR_ERR_NO_MEMORY;
  placed.columns_in_use = static_cast<uns16>(data_columns);
  for (unsigned c = 0; c < data_columns; ++c) {
    placed.columns[c].ctype = fetched->columns[c].ctype;
    placed.columns[c].element_length = fetched->columns[c].element_length;
    if (Coldata_Init(&placed.columns[c], rows) != 0) {
      Dataset_Done(&placed);
      return QOR_ERR_NO_MEMORY;
    }
  }
  placed.rows_allocated = static_cast<uns16>(rows);
  placed.rows_in_use = static_cast<uns16>(existing);
  Dataset *keys = keyset->keys;
  unsigned base = start - static_cast<unsigned>(keyset->window_start);
  std::vector<bool> used(fetched->rows_in_use, false);
  unsigned next = 0;
  for (unsigned i = 0; i < existing; ++i) {
    unsigned found = fetched->rows_in_use;
    // Rows mostly come back in keyset order: start looking after the last row placed.
    unsigned n = fetched->rows_in_use;
    for (unsigned step = 0; step < n && found == n; ++step) {
      unsigned j = (next + step) % n;
      if (used[j]) continue;
      bool equal = true;
      for (unsigned k = 0; k < key_count && equal; ++k)
        equal = scs_CellsEqual(&keys->columns[k], base + i, &fetched->columns[data_columns + k], j);
      if (equal) found = j;
    }
    if (found < fetched->rows_in_use) {
      used[found] = true;
      next = found + 1;
      for (unsigned c = 0; c < data_columns; ++c)
        MoveCell(&placed.columns[c], i, &fetched->columns[c], found);
    } else if (mark) {
      keyset->row_status[start + i] = 1;
    }
  }
  Dataset_Done(fetched);
  *fetched = placed;
  return 0;
}

int scs_p_ExtendedFetch_KSD(ScsCursorState *state, RowSet *rowset, sgn32 position) {
  KeySet *keyset = state->keyset;
  DriverOps *ops = Ops(state);
  sgn32 total = state->scroll.row_total;
  sgn32 size = state->scroll.rowset_size;
  long start;
  if (position > 0) {
    start = static_cast<long>(position) - 1;
  } else if (position == 0) {
    start = total - size;
    if (start < 0) start = 0;
  } else {
    start = static_cast<long>(total) + position;
  }
  if (start < 0) {
    SC_RowPositionSet(&state->scroll, 0);
    return 85;
  }
  if (start >= total) {
    SC_RowPositionSet(&state->scroll, -1);
    return 86;
  }
  if (keyset->key_columns == nullptr || keyset->key_columns->count == 0) return QOR_ERR_GENERAL;
  unsigned long markers = static_cast<unsigned long>(keyset->key_columns->count) * static_cast<unsigned long>(size);
  // Markers, parameter columns and bindings are counted in 16 bits.
  if (size <= 0 || markers + state->stmt_bind_count > KS_MAX_ROWS) return QOR_ERR_INVALID_ARGUMENT;
  state->scroll.rowset_start = static_cast<sgn32>(start + 1);
  int rc;
  if (state->scroll.concurrency == 4 && scs_p_ColDescsGet(state) == 0)
    scs_p_KeepLongColumnsOfResult(state);
  unsigned existing = static_cast<unsigned>(total - start < size ? total - start : size);
  rc = ks_WindowLoad(state, static_cast<unsigned>(start), static_cast<unsigned>(start) + existing - 1);
  if (rc != 0) return rc;
  unsigned window_row = static_cast<unsigned>(start - keyset->window_start);
  // A NULL key is never equal to a marker: such a rowset gets a row select of its own that asks
  // for it with IS NULL; the next fetch builds the shared one again.
  bool null_keys = ks_RowsHaveNullKey(keyset->keys, window_row, static_cast<unsigned>(size));
  // A concurrency changed since the row select was built changes its hidden columns.
  bool old_values_changed =
      CarriesOldValues(state) != ((state->stmt_flags & SCS_ROWSELECT_OLD_VALUES) != 0);
  if (null_keys || old_values_changed || !(state->stmt_flags & SCS_ROWSELECT) ||
      (state->stmt_flags & SCS_REBUILD_ROWSELECT)) {
    if (state->stmt_flags & SCS_ROWSELECT) {
      rc = scs_Analyse(&state->statement, state->statement_text);
      if (rc == 0) rc = KS_OrderByClauseExtend(&state->statement, keyset);
      if (rc != 0) return rc;
      state->stmt_flags |= SCS_KEY_ORDERED;
    }
    rc = scs_Analyse(&state->statement, state->statement.parsed_text);
    if (rc != 0) return rc;
    std::string list = SelectListText(&state->statement);
    bool old_values = CarriesOldValues(state);
    // Under concurrency by values the old values travel as hidden columns of the row select
    // itself, so a fetch is one execution instead of the row select and an all-column select for
    // the same keys.
    if (old_values) list += ", " + TableColumnNames(state);
    rc = null_keys ? ks_WhereClauseForRows(&state->statement, keyset, window_row, static_cast<unsigned>(size))
                   : KS_WhereClauseExtend(&state->statement, keyset, size);
    if (rc == 0) rc = WithKeyColumns(state, &state->statement, list);
    if (rc != 0) return rc;
    if (state->scroll.concurrency == 2 && !state->lock_by_update) {
      std::string text = std::string(state->statement.parsed_text) + " FOR UPDATE";
      char *copy = strdup(text.c_str());
      if (copy == nullptr) return QOR_ERR_NO_MEMORY;
      free(state->statement.parsed_text);
      state->statement.parsed_text = copy;
    }
    state->stmt_flags |= SCS_ROWSELECT;
    state->stmt_flags &= static_cast<uns16>(~(SCS_REBUILD_ROWSELECT | SCS_ROWSELECT_OLD_VALUES));
    if (null_keys) state->stmt_flags |= SCS_REBUILD_ROWSELECT;
    if (old_values) state->stmt_flags |= SCS_ROWSELECT_OLD_VALUES;
    // The cursor now holds the row select; the statement no longer waits to run there.
    state->stmt_flags &= static_cast<uns16>(~SCS_EXECUTE_DEFERRED);
    rc = ops->Prepare(state->scroll.cursor, state->statement.parsed_text);
    if (rc != 0) return rc;
  }
  Dataset *params = nullptr;
  std::vector<Bindesc> null_binds;
  if (null_keys) {
    rc = ks_KeyParamsForRows(state, window_row, static_cast<unsigned>(size), &params, &null_binds);
  } else {
    rc = KS_KeyParamDsetBld(keyset->keys, window_row, static_cast<unsigned>(size), &params,
                            state->param_arrays, 0, 0, nullptr, nullptr);
  }
  if (rc != 0) return rc;
  rc = scs_WithStatementParams(state, &params);
  if (rc != 0) return rc;
  rc = ops->Parameters(state->scroll.cursor, params);
  if (rc == 0 && state->bind_capability) {
    rc = scs_KeyBindings(state, static_cast<unsigned>(size));
    if (rc == 0 && null_keys) {
      // Fewer markers: the bindings follow them.
      for (unsigned i = 0; i < state->stmt_bind_count; ++i) null_binds.push_back(state->stmt_binds[i]);
      state->gen_bind_count = static_cast<uns16>(null_binds.size());
      if (!null_binds.empty()) memcpy(state->gen_binds, null_binds.data(), null_binds.size() * sizeof(Bindesc));
    }
    if (rc == 0) rc = ops->Bind(state->scroll.cursor, state->gen_bind_count, state->gen_binds);
  }
  if (rc == 0) rc = ops->Execute(state->scroll.cursor);
  if (rc == 0) rc = FetchRowSelect(state, static_cast<unsigned>(size), existing, rowset->data);
  if (rc == 0 && state->scroll.concurrency != 2) rc = ops->Close(state->scroll.cursor);
  if (rc == 0) rc = scs_PlaceByKey(state, rowset->data, static_cast<unsigned>(start), existing, true);
  if (rc == 0 && scs_p_PostndRqstValidate(state) == 0) {
    if (state->scroll.concurrency == 4) {
      rc = scs_p_GetOptConcColVals_KSD(state, rowset->data);
    } else if (state->scroll.concurrency == 2 && state->lock_by_update) {
      rc = scs_p_RowSetLock(state);
    }
  }
  if (rc != 0) return rc;
  for (unsigned i = 0; i < existing; ++i) {
    uns16 &status = keyset->row_status[start + i];
    if (status == 5) status = 0;
    rowset->row_status[i] = status;
  }
  if (!state->scroll.retrieve_data) Dataset_Done(rowset->data);
  return 0;
}

int scs_p_DeletedRowsTag(ScsCursorState *state, Dataset *fetched) {
  KeySet *keyset = state->keyset;
  sgn32 first = state->scroll.rowset_start - 1;
  sgn32 left = state->scroll.row_total - first;
  unsigned n = static_cast<unsigned>(state->scroll.rowset_size < left ? state->scroll.rowset_size : left);
  Dataset *found = nullptr;
  int rc = KS_RowSetGetKeys(state, &found);
  if (rc != 0) {
    if (found != nullptr) {
      Dataset_Done(found);
      free(found);
    }
    return rc;
  }
  unsigned key_count = keyset->key_columns->count;
  unsigned j = 0;
  for (unsigned i = 0; i < n; ++i) {
    unsigned at = static_cast<unsigned>(first) + i - static_cast<unsigned>(keyset->window_start);
    bool equal = j < found->rows_in_use;
    for (unsigned k = 0; k < key_count && equal; ++k)
      equal = scs_CellsEqual(&keyset->keys->columns[k], at, &found->columns[k], j);
    if (equal) {
      ++j;
      continue;
    }
    if (Dataset_EmptyRowInsert(fetched, i) != 0) break;
    keyset->row_status[static_cast<unsigned>(first) + i] = 1;
  }
  Dataset_Done(found);
  free(found);
  return 0;
}

// ---------------------------------------------------------------- locking and old values

int scs_p_RowSetLock(ScsCursorState *state) {
  KeySet *keyset = state->keyset;
  DriverOps *ops = Ops(state);
  unsigned first = static_cast<unsigned>(state->scroll.rowset_start - 1);
  unsigned end = first + static_cast<unsigned>(state->scroll.rowset_size);
  if (end > static_cast<unsigned>(state->scroll.row_total)) end = static_cast<unsigned>(state->scroll.row_total);
  unsigned wanted = 0;
  for (unsigned k = first; k < end; ++k)
    if (keyset->row_status[k] == 0 || keyset->row_status[k] == 2) ++wanted;
  if (wanted == 0) return 0;
  alist *keys = keyset->key_columns;
  std::string set_part, where_part;
  for (u32 k = 0; k < keys->count; ++k) {
    auto *key = static_cast<KeyColDesc *>(alist_At(keys, k));
    if (k > 0) {
      set_part += ", ";
      where_part += " AND ";
    }
    set_part += std::string(key->column) + " = ?";
    where_part += std::string(key->column) + " = ?";
  }
  char *table = scs_TableName(state);
  if (table == nullptr) return QOR_ERR_GENERAL;
  std::string text = std::string("UPDATE ") + table + " SET " + set_part + " WHERE " + where_part;
  free(table);
  if (state->bind_capability) {
    Bindesc *binds = AllocBindesc(static_cast<int>(keys->count * 2));
    if (binds == nullptr) return QOR_ERR_NO_MEMORY;
    for (u32 i = 0; i < keys->count * 2; ++i) {
      auto *key = static_cast<KeyColDesc *>(alist_At(keys, i % keys->count));
      binds[i] = Bindesc{key->sqltype, 1, key->precision, static_cast<scale_t>(key->scale), 1};
    }
    free(state->gen_binds);
    state->gen_binds = binds;
    state->gen_bind_count = static_cast<uns16>(keys->count * 2);
  }
  int rc = scs_PrepareWork1(state, text.c_str());
  if (rc == 0 && state->bind_capability) rc = ops->Bind(state->work1, state->gen_bind_count, state->gen_binds);
  if (rc != 0) return rc;
  unsigned locked = 0;
  for (unsigned k = first; k < end; ++k) {
    if (keyset->row_status[k] != 0 && keyset->row_status[k] != 2) continue;
    unsigned at = k - static_cast<unsigned>(keyset->window_start);
    Dataset *set_values = nullptr, *where_values = nullptr;
    rc = KS_KeyParamDsetBld(keyset->keys, at, 1, &set_values, 1, 0, 0, nullptr, nullptr);
    if (rc == 0) rc = KS_KeyParamDsetBld(keyset->keys, at, 1, &where_values, 1, 0, 0, nullptr, nullptr);
    if (rc == 0) rc = Dataset_Prepend(where_values, set_values);
    if (set_values != nullptr) {
      Dataset_Done(set_values);
      free(set_values);
    }
    if (rc != 0) {
      if (where_values != nullptr) {
        Dataset_Done(where_values);
        free(where_values);
      }
      break;
    }
    rc = ops->Parameters(state->work1, where_values);
    if (rc == 0) rc = ops->Execute(state->work1);
    sgn32 affected = 0;
    if (rc == 0) rc = ops->GetDrvParameter(state->work1, DP_ROW_COUNT, &affected, 4, nullptr);
    if (rc != 0 || affected < 1) break;
    ++locked;
  }
  return locked < wanted ? QOR_ERR_ROW_ERROR : 0;
}

int scs_p_GetOptConcColVals_KSD(ScsCursorState *state, Dataset *fetched) {
  if (state->opt_values == nullptr) {
    state->opt_values = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
    if (state->opt_values == nullptr) return QOR_ERR_NO_MEMORY;
  } else {
    Dataset_Done(state->opt_values);
  }
  // Without comparable columns there are no old values: a positioned change then finds none and
  // fails its rows rather than going ahead unchecked.
  if (!(state->stmt_flags & SCS_ROWSELECT_OLD_VALUES)) return 0;
  unsigned count = state->table_columns->count;
  if (fetched == nullptr || fetched->columns_in_use < count) return QOR_ERR_GENERAL;
  unsigned first = fetched->columns_in_use - count;
  Dataset *values = state->opt_values;
  if (Dataset_Init(values, count) != 0) return QOR_ERR_NO_MEMORY;
  // The placed rows already stand at their rowset rows, empty where a row has gone: the hidden
  // columns move over as they are, cells and all.
  for (unsigned c = 0; c < count; ++c) {
    values->columns[c] = fetched->columns[first + c];
    memset(&fetched->columns[first + c], 0, sizeof(Coldata));
  }
  values->columns_in_use = static_cast<uns16>(count);
  values->rows_allocated = fetched->rows_allocated;
  values->rows_in_use = fetched->rows_in_use;
  fetched->columns_in_use = static_cast<uns16>(first);
  return 0;
}
