// Keysets: key-column discovery through the driver's catalogue, the key statement builders, key
// parameters, building the keyset (in memory or in the cache files) and the rowset key check.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "scrs/scs.h"
#include "scrs/scs_int.h"
#include "util/log.h"
#include "util/strutil.h"


// ---------------------------------------------------------------- records

int KS_Create(KeySet **keyset) {
  // An existing keyset behind the pointer is destroyed first, so *keyset must be null or a live
  // keyset, never uninitialised. When memory runs out the caller is left with a null pointer, not
  // with the old keyset.
  if (keyset == nullptr) return QOR_ERR_GENERAL;
  KS_Destroy(keyset);
  auto *made = static_cast<KeySet *>(calloc(1, sizeof(KeySet)));
  Dataset *keys = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
  if (made == nullptr || keys == nullptr) {
    free(made);
    free(keys);
    return QOR_ERR_NO_MEMORY;
  }
  made->keys = keys;
  made->window_start = 0;
  *keyset = made;
  return 0;
}

// Takes the address of the pointer so that it can be cleared, which makes a second call harmless.
// The contents go first, through KS_Close, because they are reached through the record freed at
// the end.
void KS_Destroy(KeySet **keyset) {
  if (keyset == nullptr || *keyset == nullptr) return;
  KS_Close(*keyset);
  if ((*keyset)->keys != nullptr) {
    Dataset_Done((*keyset)->keys);
    free((*keyset)->keys);
  }
  free(*keyset);
  *keyset = nullptr;
}

// Empties the keyset but keeps the record and its keys Dataset allocated, so the same keyset can
// be filled again.
void KS_Close(KeySet *keyset) {
  if (keyset == nullptr) return;
  ks_FreeKeyVals(keyset);
  alist_Dealloc(&keyset->key_columns, nullptr);
}

// Drops what belongs to one run of the statement: key values, row states and cache files. The key
// columns stay, so KS_GetKeySet can rebuild the keyset without another discovery.
void ks_FreeKeyVals(KeySet *keyset) {
  if (keyset == nullptr) return;
  if (keyset->keys != nullptr) Dataset_Done(keyset->keys);
  free(keyset->row_status);
  keyset->row_status = nullptr;
  ks_CacheClose(keyset);
}

// ---------------------------------------------------------------- catalogue cells

// The text of a catalogue cell, at most 127 characters; false for a type that holds no text.
bool scs_CellText(const Coldata *column, unsigned row, char out[KS_NAME_SIZE]) {
  // A NULL cell yields an empty text and still returns true; callers tell a missing name by its
  // empty first character.
  out[0] = '\0';
  if (column->indicators[row] != 0) return true;
  const unsigned char *cell = Dataset_Cell(column, row);
  size_t n = 0;
  const unsigned char *from = cell;
  switch (column->ctype) {
    case QOR_C_CHAR: n = column->element_length; break;
    case QOR_C_STRING: n = strnlen(reinterpret_cast<const char *>(cell), column->element_length); break;
    case QOR_C_VCHAR8: n = cell[0]; from = cell + 1; break;
    case QOR_C_VCHAR16: { uns16 v; memcpy(&v, cell, 2); n = v; from = cell + 2; break; }
    case QOR_C_VCHAR32: { uns32 v; memcpy(&v, cell, 4); n = v; from = cell + 4; break; }
    default: return false;
  }
  if (n > KS_NAME_SIZE - 1) n = KS_NAME_SIZE - 1;
  memcpy(out, from, n);
  out[n] = '\0';
  // Fixed-length cells come padded.
  if (column->ctype == QOR_C_CHAR) {
    // Padding is cut from the end only, so blanks inside a name survive: "MY COL   " becomes "MY
    // COL". The scan stops at an embedded zero byte if there is one.
    size_t end = strnlen(out, n);
    while (end > 0 && out[end - 1] == ' ') --end;
    out[end] = '\0';
  }
  return true;
}

// An integer catalogue cell (the drivers deliver 16- and 32-bit integers; a text is read too).
bool scs_CellInt(const Coldata *column, unsigned row, long *out) {
  *out = 0;
  // A NULL cell counts as 0 and as success, so a caller can't tell it from a stored 0.
  if (column->indicators[row] != 0) return true;
  const unsigned char *cell = Dataset_Cell(column, row);
  switch (column->ctype) {
    case QOR_C_SSHORT: { sgn16 v; memcpy(&v, cell, 2); *out = v; return true; }
    case QOR_C_USHORT: { uns16 v; memcpy(&v, cell, 2); *out = v; return true; }
    case QOR_C_SLONG: { sgn32 v; memcpy(&v, cell, 4); *out = v; return true; }
    case QOR_C_ULONG: { uns32 v; memcpy(&v, cell, 4); *out = static_cast<long>(v); return true; }
    case QOR_C_STINYINT: *out = static_cast<sgn8>(cell[0]); return true;
    case QOR_C_BIT: case QOR_C_UTINYINT: *out = cell[0]; return true;
    default: {
      char text[KS_NAME_SIZE];
      // Text is converted as far as its leading digits go: "12 " gives 12, and a text without a
      // number gives 0.
      if (!scs_CellText(column, row, text)) return false;
      *out = strtol(text, nullptr, 10);
      return true;
    }
  }
}

// Fetches a whole catalogue result in blocks of 10 rows into set.
int scs_FetchAll(ScsCursorState *state, handle_t cursor, Dataset *set, unsigned limit) {
  // A block of fewer than 10 rows marks the end of the result. 25 rows arrive as 10, 10 and 5; 20
  // rows need a third fetch that brings none. The limit is tested between blocks, so set may end
  // up to 9 rows above it. On failure set keeps the rows fetched so far, and the caller releases
  // it.
  DriverOps *ops = state->scroll.driver->ops;
  int rc = ops->Fetch(cursor, 10, set);
  if (rc != 0) return rc;
  unsigned got = set->rows_in_use;
  while (got == 10 && set->rows_in_use < limit) {
    Dataset more;
    memset(&more, 0, sizeof more);
    rc = ops->Fetch(cursor, 10, &more);
    if (rc != 0) {
      Dataset_Done(&more);
      return rc;
    }
    got = more.rows_in_use;
    rc = Dataset_Grow(set, &more);
    Dataset_Done(&more);
    if (rc != 0) return rc;
  }
  return 0;
}

// ---------------------------------------------------------------- key discovery

namespace {

// The three catalogue calls in the order they are tried. The step also decides which result column
// holds the column name.
enum Step { kSpCols, kStats, kPKeys };

const char *StepName(Step step) {
  return step == kSpCols ? "KS_GetKeyColDescs_SpCols"
                         : step == kStats ? "KS_GetKeyColDescs_Stats" : "KS_GetKeyColDescs_PKeys";
}

char *Unquote(const ScsCursorState *state, const char *text) { return scs_Unquote(state, text); }

// An empty qualifier or owner is no qualifier or owner: the catalogue gets none rather than a
// name that matches only the empty one. Takes the text; answers it, or none after freeing it.
char *OrNone(char *text) {
  if (text != nullptr && text[0] != '\0') return text;
  free(text);
  return nullptr;
}

// A null source becomes an empty text, and a longer one is cut to fit the field.
void CopyName(char *to, const char *from) {
  snprintf(to, KS_NAME_SIZE, "%s", from != nullptr ? from : "");
}

// Asks one catalogue call for the key columns of each table not yet found and appends them to
// keyset->key_columns. Returns 0 when every table has a key, 84 when at least one has none, or the
// error that stopped it. Keys and found marks set before an error stay, so the next step continues
// from there.
int DiscoveryStep(ScsCursorState *state, TableDesc *tables, unsigned count, sgn32 *found,
                  Step step) {
  DriverOps *ops = state->scroll.driver->ops;
  KeySet *keyset = state->keyset;
  int last = 0;
  bool missing = false;
  for (unsigned t = 0; t < count; ++t) {
    // found outlives the step: a table settled by an earlier catalogue call is not asked about
    // again, which keeps the keys of two sources from mixing.
    if (found[t]) continue;
    TableDesc *table = &tables[t];
    // The texts are the driver's to free and clear (as the dispatcher's decoded ones are); what
    // it leaves is freed here.
    char *qualifier = OrNone(Unquote(state, table->qualifier));
    char *owner = OrNone(Unquote(state, table->owner));
    char *name = Unquote(state, table->name);
    int rc;
    if (step == kSpCols) {
      DDSpecialColumns args{qualifier, owner, name, 1, 0, 0};
      rc = ops->DDSpecialColumns(state->work1, &args);
      // The pointers are taken back from args because the driver may have freed and cleared them.
      // Freeing the old local values would then free them twice.
      qualifier = args.qualifier, owner = args.owner, name = args.table;
    } else if (step == kStats) {
      DDStatistics args{qualifier, owner, name, 0, 1};
      rc = ops->DDStatistics(state->work1, &args);
      qualifier = args.qualifier, owner = args.owner, name = args.table;
    } else {
      DDPrimaryKeys args{qualifier, owner, name};
      rc = ops->DDPrimaryKeys(state->work1, &args);
      qualifier = args.qualifier, owner = args.owner, name = args.table;
    }
    free(qualifier);
    free(owner);
    free(name);
    if (rc != 0) {
      logit(LEVEL_ERROR, LOG_HERE, "%s: DRV_%s failed.", StepName(step),
            step == kSpCols ? "DDSpecialColumns" : step == kStats ? "DDStatistics" : "DDPrimaryKeys");
      return rc;
    }
    Dataset rows;
    memset(&rows, 0, sizeof rows);
    rc = scs_FetchAll(state, state->work1, &rows, KS_MAX_ROWS);
    if (rc != 0) {
      logit(LEVEL_ERROR, LOG_HERE, "%s: Couldn't fetch column descriptors.", StepName(step));
      Dataset_Done(&rows);
      return rc;
    }
    // An empty result is no error. It leaves the table for the next catalogue call, while the
    // other tables are still tried.
    if (rows.rows_in_use == 0) {
      missing = true;
      Dataset_Done(&rows);
      continue;
    }
    // Positions count from 0. Special columns also need at least 7 result columns, because type,
    // precision and scale are read from positions 2, 4 and 6.
    unsigned name_col = step == kSpCols ? 1 : step == kStats ? 8 : 3;
    if (rows.columns_in_use <= name_col || (step == kSpCols && rows.columns_in_use < 7)) {
      Dataset_Done(&rows);
      return QOR_ERR_GENERAL;
    }
    bool added = false;
    for (unsigned r = 0; r < rows.rows_in_use; ++r) {
      char column[KS_NAME_SIZE];
      if (!scs_CellText(&rows.columns[name_col], r, column)) {
        Dataset_Done(&rows);
        return QOR_ERR_GENERAL;
      }
      if (column[0] == '\0') continue;  // statistics' table-statistics row has no column
      KeyColDesc desc;
      memset(&desc, 0, sizeof desc);
      // The name is kept in quoted form, since it is later written straight into generated
      // statements. Catalogue calls that need the bare name unquote it again.
      char *quoted = scs_QuoteName(state, column);
      if (quoted == nullptr) {
        Dataset_Done(&rows);
        return QOR_ERR_NO_MEMORY;
      }
      if (strlen(quoted) >= KS_NAME_SIZE) {
        // A name that does not fit would name another column once cut.
        free(quoted);
        Dataset_Done(&rows);
        return QOR_ERR_GENERAL;
      }
      CopyName(desc.column, quoted);
      free(quoted);
      CopyName(desc.table, table->name);
      CopyName(desc.correlation, table->correlation);
      CopyName(desc.owner, table->owner);
      CopyName(desc.qualifier, table->qualifier);
      if (step == kSpCols) {
        // Only this step learns the type from its own result. For the other two sqltype stays 0
        // from the memset, which tells KS_GetKeyColDescs to look the type up.
        long type = 0, precision = 0, scale = 0;
        scs_CellInt(&rows.columns[2], r, &type);
        scs_CellInt(&rows.columns[4], r, &precision);
        scs_CellInt(&rows.columns[6], r, &scale);
        desc.sqltype = static_cast<sgn16>(type);
        desc.precision = static_cast<uns32>(precision);
        desc.scale = static_cast<sgn16>(type == 2 || type == 3 ? scale : 0);
      }
      // Two unique indexes may share a column; it is one key column.
      bool duplicate = false;
      for (u32 k = 0; k < keyset->key_columns->count; ++k) {
        auto *have = static_cast<KeyColDesc *>(alist_At(keyset->key_columns, k));
        if (strcmp(have->column, desc.column) == 0 && strcmp(have->table, desc.table) == 0 &&
            strcmp(have->owner, desc.owner) == 0)
          duplicate = true;
      }
      if (!duplicate && !alist_Add(keyset->key_columns, &desc)) {
        Dataset_Done(&rows);
        return QOR_ERR_NO_MEMORY;
      }
      // A duplicate counts as well: the table does have a key, even if this result added nothing
      // new to the list.
      added = true;
    }
    Dataset_Done(&rows);
    if (added) {
      found[t] = 1;
    } else {
      missing = true;
    }
  }
  // 84 sends the caller on to the next catalogue call for the tables still without a key.
  return last != 0 ? last : missing ? 84 : 0;
}

}  // namespace

namespace {

// Under concurrency by values the single table's columns were just read from the catalogue with
// their types: a key column among them needs no catalogue call of its own.
bool TypeFromTableColumns(const ScsCursorState *state, KeyColDesc *key) {
  // Limited to a single table because the comparison uses the column name alone, which could match
  // the wrong table's column in a join. Returning false, also for a match whose type is 0, leaves
  // the key to the catalogue lookup.
  const alist *columns = state->table_columns;
  if (columns == nullptr || state->keyset->table_count != 1) return false;
  for (u32 c = 0; c < columns->count; ++c) {
    const auto *known = static_cast<const KeyColDesc *>(alist_At(const_cast<alist *>(columns), c));
    if (strcmp(known->column, key->column) != 0) continue;
    key->sqltype = known->sqltype;
    key->precision = known->precision;
    key->scale = known->scale;
    return key->sqltype != 0;
  }
  return false;
}

}  // namespace

int KS_GetKeyColDescs(ScsCursorState *state, alist *tables) {
  // Replaces the key column list in two passes. First the catalogue calls are tried in turn until
  // each table has a key; then each key column still without a type gets one from the table's
  // known columns or from DDColumns. Without tables the list ends up empty and the result is 0;
  // the statement builders refuse such a keyset later.
  if (state == nullptr || state->keyset == nullptr || tables == nullptr) return QOR_ERR_GENERAL;
  KeySet *keyset = state->keyset;
  unsigned count = tables->count;
  // The field is 8 bits wide. Uncapped, 300 tables would be stored as 44 and 257 as 1, and with 1
  // ks_QualifyCol would stop qualifying names.
  keyset->table_count = static_cast<uns8>(count > 255 ? 255 : count);
  std::vector<sgn32> found(count > 0 ? count : 1, 0);
  alist_Dealloc(&keyset->key_columns, nullptr);
  keyset->key_columns = alist_Alloc(sizeof(KeyColDesc));
  if (keyset->key_columns == nullptr) return QOR_ERR_NO_MEMORY;
  auto *list = static_cast<TableDesc *>(tables->data);
  int rc = DiscoveryStep(state, list, count, found.data(), kSpCols);
  // A table without a key and a driver that lacks the call are handled alike: the next source is
  // tried. Any other error ends the discovery, and 84 from the last step goes back to the caller.
  if (rc == 84 || rc == QOR_ERR_NOT_CAPABLE) {
    rc = DiscoveryStep(state, list, count, found.data(), kStats);
    if (rc == 84 || rc == QOR_ERR_NOT_CAPABLE) rc = DiscoveryStep(state, list, count, found.data(), kPKeys);
  }
  if (rc != 0) return rc;
  DriverOps *ops = state->scroll.driver->ops;
  for (u32 k = 0; k < keyset->key_columns->count; ++k) {
    auto *key = static_cast<KeyColDesc *>(alist_At(keyset->key_columns, k));
    if (key->sqltype != 0) continue;
    if (TypeFromTableColumns(state, key)) continue;
    char *owner = Unquote(state, key->owner);
    char *table = Unquote(state, key->table);
    char *column = Unquote(state, key->column);
    // The catalogue takes patterns: the names' own _ and % must match only themselves.
    DDColumns args{OrNone(Unquote(state, key->qualifier)), OrNone(scs_EscapePattern(state, owner)),
                   scs_EscapePattern(state, table), scs_EscapePattern(state, column)};
    // The escaped texts in args are separate allocations, so the unescaped ones can go before the
    // call. The texts in args are freed after it, whether or not it succeeded.
    free(owner); free(table); free(column);
    rc = ops->DDColumns(state->work1, &args);
    free(args.qualifier); free(args.owner); free(args.table); free(args.column);
    if (rc != 0) {
      logit(LEVEL_ERROR, LOG_HERE, "KS_GetKeyColDescs: DRV_DDColumns failed.");
      return rc;
    }
    Dataset rows;
    memset(&rows, 0, sizeof rows);
    rc = ops->Fetch(state->work1, 10, &rows);
    if (rc != 0) {
      logit(LEVEL_ERROR, LOG_HERE, "KS_GetKeyColDescs: Couldn't fetch column descriptors.");
      Dataset_Done(&rows);
      return rc;
    }
    // Exactly one description must match. No row ends here as well as several, since either way
    // the type of the key isn't known. Nine columns are needed because the scale is read from
    // position 8.
    if (rows.rows_in_use != 1 || rows.columns_in_use < 9) {
      logit(LEVEL_ERROR, LOG_HERE, "KS_GetKeyColDescs: Too many column descriptors!");
      Dataset_Done(&rows);
      return QOR_ERR_GENERAL;
    }
    long type = 0, precision = 0, scale = 0;
    scs_CellInt(&rows.columns[4], 0, &type);
    scs_CellInt(&rows.columns[6], 0, &precision);
    scs_CellInt(&rows.columns[8], 0, &scale);
    key->sqltype = static_cast<sgn16>(type);
    key->precision = static_cast<uns32>(precision);
    key->scale = static_cast<sgn16>(type == 2 || type == 3 ? scale : 0);
    Dataset_Done(&rows);
  }
  return 0;
}

// ---------------------------------------------------------------- builders

char *ks_QualifyCol(const KeySet *keyset, const KeyColDesc *column) {
  // Names are qualified only when the statement has several tables. A correlation name replaces
  // owner and table: "o.id" with correlation o, "app.orders.id" without one, plain "id" for a
  // single table. The caller frees the result, which is null when memory runs out.
  std::string text;
  if (keyset != nullptr && keyset->table_count >= 2) {
    if (column->correlation[0] != '\0') {
      text = std::string(column->correlation) + ".";
    } else {
      if (column->owner[0] != '\0') text = std::string(column->owner) + ".";
      text += std::string(column->table) + ".";
    }
  }
  text += column->column;
  return strdup(text.c_str());
}

namespace {

// The suffix follows every name, the separator stands only between two. For keys a and b, " AND "
// and " = ?" give "a = ? AND b = ?".
std::string KeyList(const KeySet *keyset, const char *separator, const char *suffix) {
  std::string text;
  for (u32 k = 0; k < keyset->key_columns->count; ++k) {
    char *name = ks_QualifyCol(keyset, static_cast<KeyColDesc *>(alist_At(keyset->key_columns, k)));
    if (k > 0) text += separator;
    text += name != nullptr ? name : "";
    text += suffix;
    free(name);
  }
  return text;
}

// Writes clause at the tagged place and makes the result the record's generated statement.
int Splice(SqlAnalysis *record, const std::string &clause) {
  // The caller must have tagged the place in the tree first. Only parsed_text changes here; the
  // tree still describes the statement before the splice, so a further change needs scs_Analyse on
  // the new text, as KS_RowSetGetKeys does.
  free(record->parsed_text);
  record->parsed_text = nullptr;
  // The driver's transform sees the engine's own argument, as for every generated text.
  std::vector<char> argument(clause.begin(), clause.end());
  argument.push_back('\0');
  // The transform gets a writable, terminated copy and may put another pointer into the array. The
  // splice therefore reads args[0] and not the local buffer.
  char *args[1] = {argument.data()};
  if (scs_argument_transform != nullptr) scs_argument_transform(args, 1);
  return SCR_SpliceAtTag(record, args[0], &record->parsed_text);
}

// An empty key list has to be refused here, because the builders would otherwise write clauses
// without a column, such as an ORDER BY followed by nothing.
bool Usable(const SqlAnalysis *record, const KeySet *keyset) {
  return record != nullptr && keyset != nullptr && keyset->key_columns != nullptr &&
         keyset->key_columns->count > 0 && record->tree != nullptr;
}

}  // namespace

int KS_KeySelectStmtBld(SqlAnalysis *record, const KeySet *keyset) {
  if (!Usable(record, keyset)) return QOR_ERR_GENERAL;
  int rc = SCR_TagSelectList(record);
  if (rc != 0) return rc;
  return Splice(record, KeyList(keyset, ", ", ""));
}

// The list is written as given, without quoting or checking, so it must already be valid select
// list text.
int KS_SelectListReplace(SqlAnalysis *record, const char *list) {
  if (record == nullptr || record->tree == nullptr || list == nullptr) return QOR_ERR_GENERAL;
  int rc = SCR_TagSelectList(record);
  if (rc != 0) return rc;
  return Splice(record, list);
}

// Adds the key columns behind the statement's own ordering, or creates an ORDER BY when there is
// none. Rows that tie in the statement's own order are then ordered by key. With key id the clause
// is ", id" or " ORDER BY id".
int KS_OrderByClauseExtend(SqlAnalysis *record, const KeySet *keyset) {
  if (!Usable(record, keyset)) return QOR_ERR_GENERAL;
  int rc = SCR_TagOrderByClause(record);
  if (rc != 0) return rc;
  std::string clause = (record->flags & SCR_FLAG_ORDER_BY) ? ", " : " ORDER BY ";
  return Splice(record, clause + KeyList(keyset, ", ", ""));
}

// Writes one marker per key column and row, row by row, the order in which KS_KeyParamDsetBld lays
// out its parameters; the two must stay in step. One key and three rows give "( id IN ( ?, ?, ? )
// )". Keys a and b with two rows give "( a = ? AND b = ? OR a = ? AND b = ? )", where AND binds
// tighter than OR, so the groups need no brackets.
int KS_WhereClauseExtend(SqlAnalysis *record, const KeySet *keyset, sgn32 rows) {
  if (!Usable(record, keyset) || rows <= 0) return QOR_ERR_GENERAL;
  int rc = SCR_TagWhereClause(record);
  if (rc != 0) return rc;
  std::string clause = (record->flags & SCR_FLAG_WHERE) ? "" : " WHERE ";
  clause += "( ";
  if (keyset->key_columns->count == 1 && rows > 1) {
    // One key column: an IN list, which a server answers with one index search for all the
    // keys, where a hundred ORs are planned and searched one by one. Same markers, same rows.
    clause += KeyList(keyset, "", " IN ( ");
    for (sgn32 r = 0; r < rows; ++r) clause += r > 0 ? ", ?" : "?";
    clause += " )";
  } else {
    std::string group = KeyList(keyset, " AND ", " = ?");
    for (sgn32 r = 0; r < rows; ++r) {
      if (r > 0) clause += " OR ";
      clause += group;
    }
  }
  clause += " )";
  return Splice(record, clause);
}

namespace {
// Rows beyond the last key repeat it, as KS_KeyParamDsetBld does, so a short last rowset still
// fills all its markers. With 10 keys, first 8 and 4 rows, the rows are 8, 9, 9, 9. keys must hold
// at least one row, or the subtraction wraps.
unsigned RowOf(const Dataset *keys, unsigned first, unsigned r) {
  unsigned row = first + r;
  return row < keys->rows_in_use ? row : keys->rows_in_use - 1u;
}
}  // namespace

// In SQL "= ?" never matches a NULL, so rows with such a key need the condition from
// ks_WhereClauseForRows. first counts from the start of the keys held in memory, not of the whole
// keyset.
bool ks_RowsHaveNullKey(const Dataset *keys, unsigned first, unsigned rows) {
  for (unsigned r = 0; r < rows; ++r)
    for (unsigned c = 0; c < keys->columns_in_use; ++c)
      if (keys->columns[c].indicators[RowOf(keys, first, r)] != 0) return true;
  return false;
}

// Writes the condition for these particular rows: a NULL key becomes IS NULL and takes no marker,
// so keys (5, NULL) give "( a = ? AND b IS NULL )". The text depends on where the NULLs are, and a
// statement built for one rowset need not fit another. Parameters must come from
// ks_KeyParamsForRows with the same first and rows.
int ks_WhereClauseForRows(SqlAnalysis *record, const KeySet *keyset, unsigned first, unsigned rows) {
  if (!Usable(record, keyset) || rows == 0) return QOR_ERR_GENERAL;
  int rc = SCR_TagWhereClause(record);
  if (rc != 0) return rc;
  const Dataset *keys = keyset->keys;
  std::string clause = (record->flags & SCR_FLAG_WHERE) ? "( " : " WHERE ( ";
  for (unsigned r = 0; r < rows; ++r) {
    if (r > 0) clause += " OR ";
    unsigned row = RowOf(keys, first, r);
    for (u32 k = 0; k < keyset->key_columns->count; ++k) {
      char *name = ks_QualifyCol(keyset, static_cast<KeyColDesc *>(alist_At(keyset->key_columns, k)));
      if (k > 0) clause += " AND ";
      clause += name != nullptr ? name : "";
      clause += keys->columns[k].indicators[row] != 0 ? " IS NULL" : " = ?";
      free(name);
    }
  }
  clause += " )";
  return Splice(record, clause);
}

// Builds the parameters for every key, then drops those of NULL keys and closes the gaps. With
// rows (5, NULL) and (6, 7), column 1 goes, columns 2 and 3 move down to 1 and 2, and three
// remain. One binding per kept column is appended to binds in the same pass, so both lists keep
// the marker order. The caller owns *out.
int ks_KeyParamsForRows(const ScsCursorState *state, unsigned first, unsigned rows, Dataset **out,
                        std::vector<Bindesc> *binds) {
  const KeySet *keyset = state->keyset;
  const Dataset *keys = keyset->keys;
  *out = nullptr;
  Dataset *all = nullptr;
  int rc = KS_KeyParamDsetBld(keys, first, rows, &all, state->param_arrays, 0, 0, nullptr, nullptr);
  if (rc != 0) return rc;
  // Keep the columns of non-NULL keys only, in marker order.
  unsigned kept = 0;
  unsigned key_count = keys->columns_in_use;
  for (unsigned r = 0; r < rows; ++r) {
    unsigned row = RowOf(keys, first, r);
    for (unsigned k = 0; k < key_count; ++k) {
      // With the NULL check off, the builder leaves no column out, so this position holds for
      // every row and key.
      unsigned at = r * key_count + k;
      if (keys->columns[k].indicators[row] != 0) {
        Coldata_Done(&all->columns[at], 1);
        memset(&all->columns[at], 0, sizeof(Coldata));
        continue;
      }
      auto *key = static_cast<KeyColDesc *>(alist_At(keyset->key_columns, k));
      binds->push_back(Bindesc{key->sqltype, KS_CTypeOfSqlType(key->sqltype), key->precision,
                               static_cast<scale_t>(key->scale), 1});
      if (kept != at) {
        // The struct copy hands the buffers over to the new place. Clearing the old one keeps them
        // from being owned, and freed, twice.
        all->columns[kept] = all->columns[at];
        memset(&all->columns[at], 0, sizeof(Coldata));
      }
      ++kept;
    }
  }
  all->columns_in_use = static_cast<uns16>(kept);
  *out = all;
  return 0;
}

// Several types share a binding type: -4, -3 and -2 all become -2, and 6 and 8 become 8. Anything
// not listed, including 2, 3 and a type still 0, is bound as 1.
ctype_t KS_CTypeOfSqlType(sgn16 sqltype) {
  switch (sqltype) {
    case -7: return -7;
    case -6: return -6;
    case -4: case -3: case -2: return -2;
    case 4: return 4;
    case 5: return 5;
    case 6: case 8: return 8;
    case 7: return 7;
    case 9: case 10: case 11: return sqltype;
    default: return 1;
  }
}

// Flattens rows of keys into a single row with one column per marker, row by row and key by key.
// Two key columns and three rows give six columns. terminator and trim affect only fixed-length
// text. With null_check, a key column that is NULL in any of the rows is left out for all of them
// and marked in *null_flags. The caller owns *out and the flags.
int KS_KeyParamDsetBld(const Dataset *keys, unsigned first, unsigned rows, Dataset **out,
                       int terminator, int trim, int null_check, uns16 *null_count,
                       uns16 **null_flags) {
  if (out == nullptr) return QOR_ERR_GENERAL;
  *out = nullptr;
  // first must be an existing key, but first + rows may run past the end; the missing rows are
  // filled with the last key.
  if (keys == nullptr || keys->columns == nullptr || keys->columns_in_use == 0 || rows == 0 ||
      first >= keys->rows_in_use)
    return QOR_ERR_GENERAL;
  unsigned key_count = keys->columns_in_use;
  uns16 *flags = nullptr;
  unsigned flagged = 0;
  if (null_check) {
    if (null_count == nullptr || null_flags == nullptr) return QOR_ERR_GENERAL;
    flags = static_cast<uns16 *>(calloc(key_count, sizeof(uns16)));
    if (flags == nullptr) return QOR_ERR_NO_MEMORY;
    for (unsigned c = 0; c < key_count; ++c) {
      for (unsigned r = first; r < first + rows && r < keys->rows_in_use; ++r) {
        if (keys->columns[c].indicators[r] == -1) flags[c] = 1;
      }
      flagged += flags[c];
    }
    *null_count = static_cast<uns16>(flagged);
    *null_flags = flags;
  }
  // Three key columns with one flagged, over 100 rows, make (3 - 1) * 100 = 200 parameters. The
  // upper limit matters because the column count of a Dataset is stored in 16 bits.
  unsigned long total = static_cast<unsigned long>(key_count - flagged) * rows;
  // Every key NULL: no parameters at all, the flags say which conditions are IS NULL.
  if (total == 0 && null_check) return 0;
  if (total == 0 || total > KS_MAX_ROWS) {
    if (null_check) {
      free(flags);
      *null_flags = nullptr;
    }
    return QOR_ERR_GENERAL;
  }
  auto *set = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
  if (set == nullptr || Dataset_Init(set, static_cast<unsigned>(total)) != 0) {
    free(set);
    return QOR_ERR_NO_MEMORY;
  }
  set->rows_in_use = 1;
  set->rows_allocated = 1;
  unsigned column = 0;
  int rc = 0;
  unsigned source = first;
  for (unsigned r = 0; r < rows && rc == 0; ++r) {
    for (unsigned c = 0; c < key_count && rc == 0; ++c) {
      if (flags != nullptr && flags[c]) continue;
      const Coldata &from = keys->columns[c];
      Coldata &to = set->columns[column];
      const unsigned char *cell = Dataset_Cell(&from, source);
      to.ctype = from.ctype;
      to.element_length = from.element_length;
      if (from.ctype == QOR_C_STRING) {
        // A string column is only as wide as its value: "abc" in an 11-byte cell gets 4 bytes.
        // strnlen keeps the search inside the cell even when no terminator is there.
        to.element_length =
            static_cast<uns32>(strnlen(reinterpret_cast<const char *>(cell), from.element_length)) + 1;
      } else if (from.ctype == QOR_C_CHAR) {
        uns32 n = from.element_length;
        // Trimming ends the value at its first zero byte; trailing blanks stay.
        if (trim) n = static_cast<uns32>(strnlen(reinterpret_cast<const char *>(cell), n));
        to.element_length = n + (terminator ? 1 : 0);
      }
      if (Coldata_Init(&to, 1) != 0) {
        rc = QOR_ERR_NO_MEMORY;
        break;
      }
      // A column is counted as soon as its buffers exist and before its value is copied. Should a
      // later step fail, Dataset_Done then covers this column too.
      set->columns_in_use = static_cast<uns16>(++column);
      to.indicators[0] = from.indicators[source];
      if (to.indicators[0] == 0) {
        // A long cell holds a pointer, so its bytes are copied to give the parameter set its own.
        // The extra byte carries a terminator and keeps the allocation from being of size zero.
        if (CType_IsLong(from.ctype)) {
          const LongValue *v = reinterpret_cast<const LongValue *>(cell);
          LongValue *w = reinterpret_cast<LongValue *>(Dataset_Cell(&to, 0));
          w->length = v->length;
          w->data = static_cast<unsigned char *>(malloc(v->length + 1u));
          if (w->data == nullptr) {
            rc = QOR_ERR_NO_MEMORY;
            break;
          }
          if (v->length > 0) memcpy(w->data, v->data, v->length);
          w->data[v->length] = 0;
        } else {
          // The target may be one byte wider than the source to hold the terminator, so the
          // shorter length is copied. A 5-byte fixed text with terminator copies 5 bytes into 6
          // and sets the last to zero.
          uns32 n = to.element_length < from.element_length ? to.element_length : from.element_length;
          memcpy(Dataset_Cell(&to, 0), cell, n);
          if (from.ctype == QOR_C_STRING || (from.ctype == QOR_C_CHAR && terminator))
            Dataset_Cell(&to, 0)[to.element_length - 1] = 0;
        }
      }
    }
    // At the last key the source stays put, so the remaining rows repeat it. In the OR or IN
    // condition a repeated key selects no further rows.
    if (source + 1 < keys->rows_in_use) ++source;
  }
  // On failure nothing is handed out: the partly built set and the flags are released, and *out is
  // still null from the start.
  if (rc != 0) {
    Dataset_Done(set);
    free(set);
    if (null_check) {
      free(flags);
      *null_flags = nullptr;
    }
    return rc;
  }
  *out = set;
  return 0;
}

// ---------------------------------------------------------------- building the keyset

int KS_GetKeySet(ScsCursorState *state) {
  // Runs the statement with its select list reduced to the key columns and collects every key. A
  // small keyset stays in keyset->keys; a larger one moves to the cache files and is later read
  // back in windows by ks_WindowLoad. Key columns must have been discovered before.
  KeySet *keyset = state->keyset;
  DriverOps *ops = state->scroll.driver->ops;
  int rc;
  // With this flag set the record is analysed afresh from the original text. That also loses an
  // ORDER BY extension made earlier, so its flag is cleared too and the next step adds it again.
  if (state->stmt_flags & SCS_ROWSELECT) {
    state->stmt_flags &= static_cast<uns16>(~(SCS_KEY_ORDERED | SCS_ROWSELECT));
    rc = scs_Analyse(&state->statement, state->statement_text);
    if (rc != 0) return rc;
  }
  if (!(state->stmt_flags & SCS_KEY_ORDERED)) {
    rc = KS_OrderByClauseExtend(&state->statement, keyset);
    if (rc != 0) return rc;
    state->stmt_flags |= SCS_KEY_ORDERED;
  }
  // The key statement starts from the already ordered text, so the keys come in the same order as
  // the statement's rows. Row n of the keyset depends on that.
  rc = scs_Analyse(&state->key_select, state->statement.parsed_text);
  if (rc != 0) return rc;
  rc = KS_KeySelectStmtBld(&state->key_select, keyset);
  if (rc != 0) return rc;
  rc = scs_PrepareWork1(state, state->key_select.parsed_text);
  if (rc == 0 && (state->stmt_flags & SCS_HAS_PARAMS) && state->param_values != nullptr) {
    Dataset *copy = nullptr;
    // The driver is given a copy, and the cursor's own parameter values remain available for later
    // statements.
    rc = Dataset_Copy(&copy, state->param_values);
    if (rc == 0) rc = ops->Parameters(state->work1, copy);
  }
  if (rc == 0 && state->bind_capability) {
    rc = ops->Bind(state->work1, state->stmt_bind_count, state->stmt_binds);
  }
  if (rc == 0) rc = ops->Execute(state->work1);
  if (rc != 0) return rc;

  // Old keys are dropped only now, after the new statement has run; an error before this point
  // leaves the previous keyset as it was.
  ks_FreeKeyVals(keyset);
  rc = ks_CacheOpen(keyset);
  if (rc != 0) return rc;
  keyset->window_start = 0;
  unsigned long total = 0;
  bool cached = false;
  // Must be above 0, because the loop ends on a block shorter than this size.
  uns16 block = static_cast<uns16>(state->key_fetch_block);
  for (;;) {
    unsigned fetched = 0;
    // No allocated rows means the buffer is empty, at the start or after its keys went to the
    // files, and the block can be fetched straight into it. Otherwise the block is fetched apart
    // and appended.
    if (keyset->keys->rows_allocated == 0) {
      Dataset_Done(keyset->keys);
      rc = ops->Fetch(state->work1, block, keyset->keys);
      fetched = keyset->keys->rows_in_use;
    } else {
      Dataset more;
      memset(&more, 0, sizeof more);
      rc = ops->Fetch(state->work1, block, &more);
      fetched = more.rows_in_use;
      if (rc == 0) rc = Dataset_Grow(keyset->keys, &more);
      Dataset_Done(&more);
    }
    if (rc == 0 && total + fetched > KS_MAX_ROWS) {
      // Row numbers and every count behind them are 16 bits wide: refuse rather than wrap.
      logit(LEVEL_ERROR, LOG_HERE, "keyset of more than %d rows refused", KS_MAX_ROWS);
      rc = QOR_ERR_GENERAL;
    }
    // Once the keys in memory exceed KS_MEMORY_KEYS, all of them are written as a new file. From
    // then on each block is appended and the buffer emptied, so memory holds no more than one
    // block. The test on fetched avoids appending an empty last block.
    if (rc == 0 && fetched > 0 && (cached || keyset->keys->rows_in_use > KS_MEMORY_KEYS)) {
      int ok = cached ? Dataset_SrlzAppend(keyset->data_file, keyset->index_file, keyset->keys)
                      : Dataset_SrlzSubset(SRLZ_WRITE, keyset->data_file, keyset->index_file,
                                           keyset->keys, 0, keyset->keys->rows_in_use);
      if (!ok) rc = QOR_ERR_GENERAL;
      cached = true;
      Dataset_Done(keyset->keys);
    }
    if (rc == 0) total += fetched;
    // A full block may be the last one: 200 keys in blocks of 100 take a third fetch that returns
    // nothing.
    if (rc != 0 || fetched < block) break;
  }
  ops->Close(state->work1);
  state->scroll.row_total = static_cast<sgn32>(total);
  keyset->row_total = static_cast<sgn32>(total);
  if (cached) {
    // -1 means that the keys are in the files and no window is loaded yet, so the next
    // ks_WindowLoad must read one. In the other case window_start stays 0 and the closed files
    // mark the keyset as wholly in memory.
    keyset->window_start = -1;
  } else {
    // Nothing went to the files: they need not stay open.
    ks_CacheClose(keyset);
  }
  // One state per key, all zero at first. At least one element is requested, since calloc may
  // answer a size of zero with null, which would look like lack of memory here.
  keyset->row_status = static_cast<uns16 *>(calloc(total > 0 ? total : 1, sizeof(uns16)));
  if (keyset->row_status == nullptr) return QOR_ERR_NO_MEMORY;
  return rc;
}

// Answers how many keys a window should hold, never fewer than the rowset, since a window has to
// cover a whole one.
unsigned ks_WindowKeys(const KeySet *keyset, unsigned rowset_size) {
  unsigned keys = 0;
  const char *setting = getenv(KS_WINDOW_SETTING);
  char *end = nullptr;
  long asked = setting != nullptr ? strtol(setting, &end, 10) : 0;
  // The setting counts only if the whole text is a positive number. An empty text, "0", "-3" or
  // "12x" falls through to the computed size.
  if (setting != nullptr && end != setting && *end == '\0' && asked > 0) {
    keys = asked > KS_MAX_ROWS ? KS_MAX_ROWS : static_cast<unsigned>(asked);
  } else {
    // As many keys as fit the budget at the cache file's bytes per key: all of them for the
    // usual narrow keys, so random positions never go back to the files.
    unsigned long per_key = 0;
    struct stat about;
    int fd = keyset->data_file != nullptr ? fileno(keyset->data_file) : -1;
    unsigned long total = static_cast<unsigned long>(keyset->row_total);
    if (fd >= 0 && fstat(fd, &about) == 0 && total > 0)
      per_key = static_cast<unsigned long>(about.st_size) / total + 1;
    // The added 1 rounds the bytes per key up and keeps the divisor above zero: 200000 bytes for
    // 10000 keys count as 21 each. Without a usable file size the window is KS_MEMORY_KEYS, which
    // is also the lower bound for wide keys.
    unsigned long fit = per_key > 0 ? KS_WINDOW_BUDGET / per_key : KS_MEMORY_KEYS;
    keys = fit > KS_MAX_ROWS ? KS_MAX_ROWS : fit < KS_MEMORY_KEYS ? KS_MEMORY_KEYS : static_cast<unsigned>(fit);
  }
  return keys < rowset_size ? rowset_size : keys;
}

// Makes sure that the keys at positions start to last_existing, both counted from 0, are in
// keyset->keys. Afterwards a position is turned into a row of keys by subtracting window_start.
int ks_WindowLoad(ScsCursorState *state, unsigned start, unsigned last_existing) {
  KeySet *keyset = state->keyset;
  if (keyset->window_start >= 0 && keyset->data_file == nullptr) return 0;  // all in memory
  if (keyset->window_start >= 0 && start >= static_cast<unsigned>(keyset->window_start) &&
      last_existing < static_cast<unsigned>(keyset->window_start) + keyset->keys->rows_in_use)
    return 0;
  unsigned window = ks_WindowKeys(keyset, static_cast<unsigned>(state->scroll.rowset_size));
  // Places the rowset in the middle, so that scrolling either way stays inside for a while. With
  // start 500, a rowset of 10 and a window of 100, the window begins at 500 - 45 = 455 and ends at
  // 554.
  long from = static_cast<long>(start) - static_cast<long>(window - static_cast<unsigned>(state->scroll.rowset_size)) / 2;
  // A window that would run past the last key starts earlier instead, so it holds as many keys
  // as it may (the whole keyset when it fits) and later positions stay within it.
  long last_start = static_cast<long>(state->scroll.row_total) - static_cast<long>(window);
  // With 520 keys and a window of 100 the latest start is 420. With 60 keys it would be -40, which
  // the next line raises to 0, and the whole keyset is read.
  if (from > last_start) from = last_start;
  if (from < 0) from = 0;
  Dataset_Done(keyset->keys);
  // Set before the read, so that a failure leaves the state "no window" rather than a start that
  // no longer matches the emptied keys.
  keyset->window_start = -1;
  if (!Dataset_SrlzSubset(SRLZ_READ, keyset->data_file, keyset->index_file, keyset->keys,
                          static_cast<uns16>(from), static_cast<uns16>(window))) {
    Dataset_Done(keyset->keys);
    return QOR_ERR_GENERAL;
  }
  keyset->window_start = static_cast<sgn32>(from);
  return 0;
}

// ---------------------------------------------------------------- rowset key check

int KS_RowSetGetKeys(ScsCursorState *state, Dataset **out) {
  // Reads the keys of the current rowset from the database again, so they can be compared with the
  // stored ones. A row that no longer exists is simply absent, and *out may hold fewer rows than
  // the rowset. The window must already cover the rowset. Once allocated, *out belongs to the
  // caller even when an error is returned.
  if (state == nullptr || out == nullptr) return QOR_ERR_GENERAL;
  KeySet *keyset = state->keyset;
  DriverOps *ops = state->scroll.driver->ops;
  *out = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
  if (*out == nullptr) return QOR_ERR_NO_MEMORY;
  // rowset_start counts from 1, keyset positions from 0.
  int first = state->scroll.rowset_start - 1;
  int rc;
  // The statement always has markers for a full rowset, so its text doesn't depend on the position
  // and one preparation serves later calls. Each builder writes only parsed_text, hence the new
  // analysis before the next one: ordering, then key select list, then key condition. The flag is
  // set only after a successful prepare.
  if (!(state->work_flags & SCS_KEYCHECK_PREPARED)) {
    rc = scs_Analyse(&state->aux, state->statement_text);
    if (rc == 0) rc = KS_OrderByClauseExtend(&state->aux, keyset);
    if (rc == 0) rc = scs_Analyse(&state->aux, state->aux.parsed_text);
    if (rc == 0) rc = KS_KeySelectStmtBld(&state->aux, keyset);
    if (rc == 0) rc = scs_Analyse(&state->aux, state->aux.parsed_text);
    if (rc == 0) rc = KS_WhereClauseExtend(&state->aux, keyset, state->scroll.rowset_size);
    if (rc == 0) {
      scs_ForgetWork2(state);
      rc = ops->Prepare(state->work2, state->aux.parsed_text);
    }
    if (rc != 0) return rc;
    state->work_flags |= SCS_KEYCHECK_PREPARED;
  }
  Dataset *params = nullptr;
  // The position is made relative to the loaded window: rowset_start 501 with a window from 455
  // gives 500 - 455 = row 45 of keys.
  rc = KS_KeyParamDsetBld(keyset->keys, static_cast<unsigned>(first - keyset->window_start),
                          static_cast<unsigned>(state->scroll.rowset_size), &params,
                          state->param_arrays, 0, 0, nullptr, nullptr);
  if (rc != 0) return rc;
  // The statement's own parameters are needed too, because the generated text still contains its
  // markers.
  rc = scs_WithStatementParams(state, &params);
  if (rc != 0) return rc;
  rc = ops->Parameters(state->work2, params);
  if (rc == 0 && state->bind_capability) {
    rc = scs_KeyBindings(state, static_cast<unsigned>(state->scroll.rowset_size));
    if (rc == 0) rc = ops->Bind(state->work2, state->gen_bind_count, state->gen_binds);
  }
  if (rc == 0) rc = ops->Execute(state->work2);
  if (rc == 0) rc = ops->Fetch(state->work2, static_cast<uns16>(state->scroll.rowset_size), *out);
  // Closed after success and failure alike, so the prepared statement can be run again for the
  // next rowset.
  ops->Close(state->work2);
  return rc;
}

