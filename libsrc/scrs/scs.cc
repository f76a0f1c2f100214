// The engine's wrap of a driver's operation table: per-cursor state, the nine wrapped slots, the
// error-queue helpers of the positioned operations, and statement preparation with table discovery.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "drv_rpc/cut_value.h"
#include "scrs/sc.h"
#include "scrs/scrspars.h"
#include "scrs/scs.h"
#include "scrs/scs_int.h"
#include "util/log.h"
#include "util/strutil.h"
#include "odc/sqltemplate.h"


// Every database driver that links the engine defines it.
extern "C" HandleTable crsHandles __attribute__((weak));

// The table callers reach the driver through once SCs_InitDRV has run. It is a copy of the
// driver's own table with ten slots, Fetch among them, pointed at the SCs_ functions; every other
// slot still leads straight to the driver.
DriverOps nw_ops;
// Keeps the driver's own table pointer, so Ops() reaches the unwrapped operations. A null ops in
// here means that no driver has been wrapped yet.
DBI g_DBI;
// When set, this table is searched for cursor handles in place of the driver's crsHandles.
HandleTable *scs_cursor_table = nullptr;
// Optional hook: when set, SCs_BuildSQL lets it change the template arguments in place before they
// are expanded.
SCs_ArgumentTransform scs_argument_transform = nullptr;

namespace {

const int kWrapped[] = {DRV_GETDRVPARAMETER, DRV_CURSOR,  DRV_ENDCURSOR,
                        DRV_PREPARE,         DRV_PARAMETERS, DRV_EXECUTE,
                        DRV_BIND,            DRV_EXTENDEDFETCH, DRV_SETPOS};

// crsHandles is a weak symbol, so its address is null when no linked driver defines it. That is
// why HeadOf tests the result before it validates a handle.
HandleTable *Table() { return scs_cursor_table != nullptr ? scs_cursor_table : &crsHandles; }

DriverCursorHead *HeadOf(handle_t cursor) {
  HandleTable *table = Table();
  if (table == nullptr) return nullptr;
  return static_cast<DriverCursorHead *>(HandleValidate(table, cursor));
}

DriverOps *Ops() { return g_DBI.ops; }

// Pointer and count are reset together, so a second call finds nothing to free and
// scs_TableColumnOfResult sees a count of 0 as "no base columns known".
void FreeBaseColumns(ScsCursorState *state) {
  for (unsigned i = 0; i < state->base_count; ++i) free(state->base_columns[i]);
  free(state->base_columns);
  state->base_columns = nullptr;
  state->base_count = 0;
}

// Dataset_Done releases what the set holds, free the structure itself, so the set must be a heap
// block. The caller's pointer is cleared, which makes repeated calls harmless.
void DropDataset(Dataset **set) {
  if (*set == nullptr) return;
  Dataset_Done(*set);
  free(*set);
  *set = nullptr;
}

}  // namespace

// ---------------------------------------------------------------- the wrap

DBI *SCs_InitDRV(DBI *dbi) {
  // Without a DBI to wrap, the call only hands out the kept one; its ops is still null if nothing
  // was wrapped before.
  if (dbi == nullptr) return &g_DBI;
  // Only the first DBI is copied; later ones are just pointed at the same wrapped table. The
  // driver's pointer must be saved in g_DBI before dbi->ops is redirected below: otherwise Ops()
  // would return nw_ops and each wrapper would call itself without end.
  if (g_DBI.ops == nullptr) {
    nw_ops = *dbi->ops;
    nw_ops.ExtendedFetch = nullptr;
    nw_ops.SetPos = nullptr;
    g_DBI = *dbi;
    nw_ops.GetDrvParameter = SCs_GetDrvParameter;
    nw_ops.Cursor = SCs_Cursor;
    nw_ops.EndCursor = SCs_EndCursor;
    nw_ops.Prepare = SCs_Prepare;
    nw_ops.Parameters = SCs_Parameters;
    nw_ops.Execute = SCs_Execute;
    nw_ops.Bind = SCs_Bind;
    nw_ops.ExtendedFetch = SCs_ExtendedFetch;
    nw_ops.SetPos = SCs_SetPos;
    nw_ops.Fetch = SCs_Fetch;
  }
  (void)kWrapped;
  dbi->ops = &nw_ops;
  return &g_DBI;
}

// The engine's state lives inside the driver's cursor record, in engine_area, so it has no
// allocation of its own and is valid only as long as the record. An invalid handle gives null,
// which the wrappers test before using the state.
ScsCursorState *scs_StateOf(handle_t cursor) {
  DriverCursorHead *head = HeadOf(cursor);
  return head != nullptr ? reinterpret_cast<ScsCursorState *>(head->engine_area.bytes) : nullptr;
}

void SCs_RowsetSizeChanged(void *cursor_record) {
  if (cursor_record == nullptr) return;
  auto *state = reinterpret_cast<ScsCursorState *>(
      static_cast<DriverCursorHead *>(cursor_record)->engine_area.bytes);
  // What was prepared for the old rowset size no longer fits: the row select is marked for
  // rebuilding and the key check on work cursor 2 counts as not prepared. Nothing is prepared
  // here; the flags only tell later calls to do it.
  state->stmt_flags |= SCS_REBUILD_ROWSELECT;
  state->work_flags &= static_cast<uns16>(~SCS_KEYCHECK_PREPARED);
}

int SCs_BuildSQL(mpl_pool *pool, const char *tmpl, char **args, int count) {
  // The transform has to run first, because BuildSQLDynamic writes the arguments into the text as
  // it finds them.
  if (scs_argument_transform != nullptr) scs_argument_transform(args, count);
  return BuildSQLDynamic(pool, tmpl, args, count);
}

// Sets up the state of a new cursor. The memset comes first so that every pointer, count and work
// cursor starts at zero, which SCs_Destroy and the free calls of the prepare path depend on. The
// driver's answers then replace defaults one by one, and a question the driver refuses leaves its
// default in place.
int SCs_Init(ScsCursorState *state, handle_t cursor, handle_t connection, DBI *driver, void *owner) {
  if (state == nullptr || driver == nullptr) return QOR_ERR_GENERAL;
  memset(state, 0, sizeof *state);
  int rc = sc_Init(&state->scroll, cursor, connection, driver, owner);
  if (rc != 0) return rc;
  state->key_fetch_block = 200;
  SCR_Init(&state->statement);
  SCR_Init(&state->key_select);
  SCR_Init(&state->aux);
  // Defaults for a driver that gives no answer. As Normalise reads them, 1 turns unquoted names to
  // upper case, 2 to lower case, and another value such as 4 leaves the name as written.
  state->ident_case = 1;
  state->quoted_ident_case = 4;
  struct { uns32 id; sgn32 *flag; } caps[] = {{DP_CAP_PARAM_ARRAYS, &state->param_arrays},
                                              {DP_CAP_BIND_DESCRIPTIONS, &state->bind_capability},
                                              {DP_CAP_LOCK_BY_UPDATE, &state->lock_by_update}};
  for (auto &cap : caps) {
    // Cleared for each question, so one answer cannot be taken for the next. Any non-zero answer
    // is stored as 1; a failed call leaves the flag at 0 from the memset.
    sgn32 value = 0;
    uns16 length = 0;
    if (driver->ops->GetDrvParameter(connection, cap.id, &value, 4, &length) == 0 && value != 0)
      *cap.flag = 1;
  }
  char quote[2] = {0, 0};
  // A blank answer leaves quote at 0. Quoted then returns names unchanged and scs_Unquote strips
  // nothing.
  if (SC_GetInfo(driver, connection, 29, quote, 2, nullptr) == 0 && quote[0] != ' ')
    state->quote = static_cast<uns8>(quote[0]);
  sgn32 value = 0;
  if (SC_GetInfo(driver, connection, 28, &value, 4, nullptr) == 0) state->ident_case = value;
  if (SC_GetInfo(driver, connection, 93, &value, 4, nullptr) == 0) state->quoted_ident_case = value;
  // The catalogue's escape for _ and % in names given as patterns.
  char escape[QOR_DRVPARAM_BUFFER];
  memset(escape, 0, sizeof escape);
  // An escape too long for search_escape is dropped whole instead of being cut. The field then
  // stays empty, and scs_EscapePattern puts names into patterns without escapes.
  if (driver->ops->GetDrvParameter(connection, DP_INFO_STRING(14), escape, sizeof escape, nullptr) ==
          0 &&
      strlen(escape) < sizeof state->search_escape)
    memcpy(state->search_escape, escape, strlen(escape) + 1);
  return KS_Create(&state->keyset);
}

// Releases all that the state owns but not the state itself, which is part of the driver's cursor
// record. It must therefore run while that record still exists, as SCs_EndCursor arranges.
void SCs_Destroy(ScsCursorState *state) {
  if (state == nullptr) return;
  KS_Destroy(&state->keyset);
  alist_Dealloc(&state->tables, TableDescDestroy);
  alist_Dealloc(&state->table_columns, nullptr);
  DropDataset(&state->param_values);
  DropDataset(&state->opt_values);
  free(state->statement_text);
  state->statement_text = nullptr;
  SCR_Destroy(&state->statement);
  SCR_Destroy(&state->key_select);
  SCR_Destroy(&state->aux);
  // The work cursors were opened through the driver's own Cursor, so SCs_Init never ran on them
  // and they are ended through the driver's own EndCursor. A handle of 0 means that the cursor was
  // never opened.
  if (state->work1 != 0) Ops()->EndCursor(state->work1);
  if (state->work2 != 0) Ops()->EndCursor(state->work2);
  state->work1 = state->work2 = 0;
  free(state->result_columns);
  free(state->gen_binds);
  free(state->stmt_binds);
  state->result_columns = nullptr;
  state->gen_binds = nullptr;
  state->stmt_binds = nullptr;
  state->result_count = state->gen_bind_count = state->stmt_bind_count = 0;
  FreeBaseColumns(state);
  scs_ForgetWork1(state);
  scs_ForgetWork2(state);
}

errcode_t SCs_Cursor(handle_t connection, handle_t *cursor) {
  // The driver goes first, because the state to be initialised lies inside the record it creates.
  errcode_t rc = Ops()->Cursor(connection, cursor);
  if (rc != 0) return rc;
  DriverCursorHead *head = HeadOf(*cursor);
  if (head == nullptr) return QOR_ERR_GENERAL;
  return SCs_Init(reinterpret_cast<ScsCursorState *>(head->engine_area.bytes), *cursor, connection,
                  &g_DBI, head);
}

errcode_t SCs_EndCursor(handle_t cursor) {
  ScsCursorState *state = scs_StateOf(cursor);
  if (state == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  // The engine's part goes before the driver's call: ending the cursor gives up the record that
  // holds the state.
  SCs_Destroy(state);
  return Ops()->EndCursor(cursor);
}

errcode_t SCs_Prepare(handle_t cursor, const char *text) {
  ScsCursorState *state = scs_StateOf(cursor);
  if (state == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  // The engine looks at the statement before the driver does, so one it refuses never reaches the
  // driver's Prepare. For a cursor type other than 1 this step only clears what the last statement
  // left.
  int rc = scs_p_Prepare(state, text);
  if (rc != 0) return rc;
  rc = Ops()->Prepare(cursor, text);
  DriverCursorHead *head = HeadOf(cursor);
  // This has to come after scs_p_Prepare, which sets stmt_flags to 0; a flag set earlier would be
  // lost.
  if (head != nullptr && (head->request.flags & REQUEST_HAS_PARAMS)) state->stmt_flags |= SCS_HAS_PARAMS;
  return rc;
}

errcode_t SCs_Parameters(handle_t cursor, Dataset *values) {
  ScsCursorState *state = scs_StateOf(cursor);
  if (state == nullptr) {
    // The driver takes the data set whatever the answer.
    DropDataset(&values);
    return QOR_ERR_INVALID_ARGUMENT;
  }
  // A keyset cursor needs the values again after the driver has taken the data set: for executing
  // the statement anew and for statements that carry key values as well. So it keeps a copy of its
  // own, and the old copy is dropped only once the new one exists.
  if (state->scroll.cursor_type == 1 && values != nullptr) {
    Dataset *copy = nullptr;
    int rc = Dataset_Copy(&copy, values);
    if (rc != 0) {
      // The driver is not called on this path and so cannot take the set; it is released here.
      DropDataset(&values);
      return rc;
    }
    DropDataset(&state->param_values);
    state->param_values = copy;
  }
  state->stmt_flags |= SCS_HAS_PARAMS;
  return Ops()->Parameters(cursor, values);
}

errcode_t SCs_Bind(handle_t cursor, uns16 count, Bindesc *binds) {
  ScsCursorState *state = scs_StateOf(cursor);
  if (state == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  // The descriptors are kept for two later uses: SCs_Execute binds them again after it restores
  // the statement, and scs_KeyBindings appends them to the key descriptors. A new prepare frees
  // them, so binding has to follow the prepare. A count of 0 or a null array just clears the old
  // ones.
  free(state->stmt_binds);
  state->stmt_binds = nullptr;
  state->stmt_bind_count = 0;
  if (count != 0 && binds != nullptr) {
    state->stmt_binds = static_cast<Bindesc *>(malloc(sizeof(Bindesc) * count));
    if (state->stmt_binds == nullptr) return QOR_ERR_NO_MEMORY;
    memcpy(state->stmt_binds, binds, sizeof(Bindesc) * count);
    state->stmt_bind_count = count;
  }
  return Ops()->Bind(cursor, count, binds);
}

errcode_t SCs_Execute(handle_t cursor) {
  DriverCursorHead *head = HeadOf(cursor);
  ScsCursorState *state = scs_StateOf(cursor);
  if (state == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  // head needs no null test of its own: scs_StateOf gets the state from the same lookup, so a
  // state that is not null means a valid head.
  if (!(head->state & DCH_PREPARED)) {
    logit(LEVEL_WARNING, LOG_HERE, "execute without prior prepare");
    return QOR_ERR_SEQUENCE;
  }
  int rc;
  bool keyset_select = false;
  if (state->scroll.cursor_type == 1) {
    // scs_p_Prepare returns before its analysis unless cursor_type is 1. A cursor that became type
    // 1 after its prepare arrives here without one, and it is made up for from the text the driver
    // kept.
    if (state->statement.kind == -1) {
      rc = scs_p_Prepare(state, head->request.text);
      if (rc != 0) return rc;
    }
    keyset_select = state->statement.kind == PT_SELECT_STATEMENT;
    if (keyset_select && (state->stmt_flags & SCS_ROWSELECT)) {
      // The application's cursor holds the row select of the last fetch; executing that would
      // answer one rowset's rows, not the statement.
      rc = Ops()->Prepare(cursor, state->statement_text);
      // The driver takes the set it is given, so it gets a copy of the copy. Handing over
      // param_values itself would leave nothing for the next execute.
      if (rc == 0 && (state->stmt_flags & SCS_HAS_PARAMS) && state->param_values != nullptr) {
        Dataset *copy = nullptr;
        rc = Dataset_Copy(&copy, state->param_values);
        if (rc == 0) rc = Ops()->Parameters(cursor, copy);
      }
      if (rc == 0 && state->bind_capability && state->stmt_bind_count > 0)
        rc = Ops()->Bind(cursor, state->stmt_bind_count, state->stmt_binds);
      if (rc != 0) return rc;
    }
    if (keyset_select) {
      // Only a SELECT on a cursor of type 1 gets here. Other statements on such a cursor, a
      // positioned update for example, go on to the driver's Execute below.
      rc = KS_GetKeySet(state);
      if (rc != 0) return rc;
      // The key select has built the keyset and every rowset comes from the row select; the
      // statement itself runs only for a plain Fetch (SCs_Fetch), and its description comes
      // from the prepare, so the open reads no row of it.
      state->stmt_flags |= SCS_EXECUTE_DEFERRED;
      return scs_p_ColDescsGet(state);
    }
  }
  rc = Ops()->Execute(cursor);
  if (rc != 0) return rc;
  if (keyset_select) return scs_p_ColDescsGet(state);
  return rc;
}

errcode_t SCs_Fetch(handle_t cursor, uns16 rows, Dataset *out) {
  ScsCursorState *state = scs_StateOf(cursor);
  // After a keyset open the statement itself has not run yet, so the first plain Fetch runs it.
  // The flag is cleared before the call, so one open leads to one such attempt, even when Execute
  // fails. With an invalid handle the call goes on to the driver.
  if (state != nullptr && (state->stmt_flags & SCS_EXECUTE_DEFERRED)) {
    state->stmt_flags &= static_cast<uns16>(~SCS_EXECUTE_DEFERRED);
    int rc = Ops()->Execute(cursor);
    if (rc != 0) return rc;
  }
  return Ops()->Fetch(cursor, rows, out);
}

errcode_t SCs_ExtendedFetch(handle_t cursor, RowSet **rowset, sgn32 position, uns32 *rows,
                            sgn32 *total) {
  ScsCursorState *state = scs_StateOf(cursor);
  if (state == nullptr || rowset == nullptr || rows == nullptr || total == nullptr)
    return QOR_ERR_INVALID_ARGUMENT;
  *rowset = nullptr;
  *rows = 0;
  RowSet *made = nullptr;
  // The rowset is built locally and passed out only on success. The outputs were set to null and 0
  // before this point, so a caller that gets an error holds nothing to release.
  int rc = RS_Create(&made, state->scroll.rowset_size);
  if (rc != 0) return rc;
  // Type 0 reads the driver's next rows straight into the rowset, and position plays no part. Type
  // 1 finds its rows by way of the keyset, starting from position. Other types are refused.
  switch (state->scroll.cursor_type) {
    case 0:
      rc = Ops()->Fetch(cursor, static_cast<uns16>(state->scroll.rowset_size), made->data);
      if (rc == 0) {
        // The second bound keeps the loop inside row_status should the driver report more rows
        // than the rowset was made for.
        for (unsigned i = 0; i < made->data->rows_in_use && i < static_cast<unsigned>(made->row_count); ++i)
          made->row_status[i] = 0;
        if (!state->scroll.retrieve_data) Dataset_Done(made->data);
      }
      break;
    case 1:
      rc = scs_p_ExtendedFetch_KSD(state, made, position);
      break;
    default:
      rc = QOR_ERR_NOT_CAPABLE;
  }
  if (rc != 0) {
    RS_Destroy(&made);
    return rc;
  }
  *total = state->scroll.row_total;
  *rows = made->data->rows_in_use;
  // Zero rows normally mean the end of the data. A keyset cursor with retrieve_data off is the
  // exception: its rowset can hold no data although the fetch succeeded, so it is still handed
  // out.
  if (*rows == 0 && !(state->scroll.cursor_type == 1 && !state->scroll.retrieve_data)) {
    RS_Destroy(&made);
    return QOR_ERR_NO_DATA;
  }
  // Each new rowset starts with its first row as the current one, whatever row was current in the
  // one before.
  SC_RowPositionSet(&state->scroll, 1);
  *rowset = made;
  return 0;
}

errcode_t SCs_SetPos(handle_t cursor, sgn32 row, uns16 operation, uns16, uns16 **statuses,
                     uns32 *status_count, Dataset *values, uns16 *columns, uns32 column_count) {
  ScsCursorState *state = scs_StateOf(cursor);
  // values and columns belong to this call from the start, so each early return has to release
  // them. Once they are passed to scs_p_SetPos_KSD they are not touched here again.
  auto release = [&]() {
    DropDataset(&values);
    free(columns);
  };
  if (state == nullptr) {
    release();
    return QOR_ERR_INVALID_ARGUMENT;
  }
  if (operation != 4 && state->scroll.cursor_type != 1) {
    int rc = SC_RowPositionSet(&state->scroll, row);
    if (rc != 0) {
      release();
      return rc;
    }
  } else if (operation != 4) {
    // Only a row of the current rowset that lies within the keyset can be positioned on; before
    // the first fetch there is none.
    sgn32 start = state->scroll.rowset_start;
    bool fetched = start >= 1;
    // Row numbers count from 1 within the rowset. With rowset_start 21, rowset_size 10 and
    // row_total 25, row 5 gives 21 - 1 + 5 - 1 = 24, which is below 25 and accepted; row 6 gives
    // 25 and is answered with 39. The value -2 skips the range test but still needs a fetched
    // rowset.
    bool ok = fetched && (row == -2 || (row >= 1 && row <= state->scroll.rowset_size &&
                                        start - 1 + row - 1 < state->scroll.row_total));
    int rc = ok ? SC_RowPositionSet(&state->scroll, row) : 39;
    if (rc != 0) {
      release();
      return rc;
    }
  }
  if (state->scroll.cursor_type != 1) {
    release();
    return QOR_ERR_NOT_CAPABLE;
  }
  return scs_p_SetPos_KSD(state, row, operation, statuses, status_count, values, columns,
                          column_count);
}

errcode_t SCs_GetDrvParameter(handle_t h, DriverParameterId id, void *buffer, uns32 size,
                              uns16 *length) {
  if (DP_OBJECT(id) == DP_OBJ_CURSOR) {
    ScsCursorState *state = scs_StateOf(h);
    if (state == nullptr) return QOR_ERR_INVALID_ARGUMENT;
    // For a SELECT on a scrolling cursor the count comes from the engine's row_total. The driver
    // could not tell it: its statement may not have run yet, or the cursor may hold a row select
    // that covers one rowset only.
    if (id == DP_ROW_COUNT && state->scroll.cursor_type != 0 &&
        state->statement.kind == PT_SELECT_STATEMENT) {
      if (length != nullptr) *length = 4;
      if (buffer != nullptr) memcpy(buffer, &state->scroll.row_total, 4);
      return 0;
    }
  }
  return Ops()->GetDrvParameter(h, id, buffer, size & 0xFFFFu, length);
}

// ---------------------------------------------------------------- error queues

DriverCursorHead *StackErrorMsgs(handle_t cursor, sgn32 keep) {
  DriverCursorHead *head = HeadOf(cursor);
  // The head is returned so that the caller can go on to its message queue; ReadLongTypes does so
  // to flush it. An invalid handle gives null.
  if (head != nullptr) head->errors.keep = keep;
  return head;
}

void PatchErrorMsgQ(ErrorMsgQ *queue) {
  if (queue == nullptr || queue->first == nullptr) return;
  // Walks the links instead of the messages, so that the last message can be cut off by clearing
  // the link that leads to it. When it is the only message, that link is queue->first and the
  // queue ends up empty.
  ErrorMsg **link = &queue->first;
  while ((*link)->next != nullptr) link = &(*link)->next;
  ErrorMsg *last = *link;
  // Only a last message with this SQLSTATE is removed. The same state further up the queue stays,
  // and so does a last message without a SQLSTATE.
  if (last->sqlstate == nullptr || strcmp(last->sqlstate, "01S01") != 0) return;
  *link = nullptr;
  // The driver releases its own messages (some own their SQLSTATE text).
  ErrorMsgQ alone{0, last};
  // Flushing a queue that holds just the detached message releases that one and leaves the
  // caller's others alone.
  FlushErrorMsgQ(&alone);
}

// ---------------------------------------------------------------- shared helpers

int scs_PrepareWork1(ScsCursorState *state, const char *text) {
  // work1_text records what work cursor 1 has prepared, so repeated use of the same text costs no
  // call to the driver.
  if (state->work1_text != nullptr && strcmp(state->work1_text, text) == 0) return 0;
  scs_ForgetWork1(state);
  int rc = Ops()->Prepare(state->work1, text);
  // Recorded only after success; the old text was forgotten before the call, so a failed prepare
  // cannot pass for a valid one. If strdup fails the field stays null, and the next call merely
  // prepares again.
  if (rc == 0) state->work1_text = strdup(text);
  return rc;
}

void scs_ForgetWork1(ScsCursorState *state) {
  // Has to be called before work cursor 1 is used for anything else, such as a catalogue call.
  // Otherwise scs_PrepareWork1 would find a matching text and skip a prepare that is needed.
  free(state->work1_text);
  state->work1_text = nullptr;
}

int scs_PrepareWork2(ScsCursorState *state, const char *text) {
  if (state->work2_text != nullptr && strcmp(state->work2_text, text) == 0) return 0;
  scs_ForgetWork2(state);
  // The key check lives on this cursor, so preparing another text there replaces it. The flag has
  // to go even if the new prepare fails.
  state->work_flags &= static_cast<uns16>(~SCS_KEYCHECK_PREPARED);
  int rc = Ops()->Prepare(state->work2, text);
  if (rc == 0) state->work2_text = strdup(text);
  return rc;
}

void scs_ForgetWork2(ScsCursorState *state) {
  free(state->work2_text);
  state->work2_text = nullptr;
}

int scs_Analyse(SqlAnalysis *record, const char *text) {
  // A null text is analysed as an empty statement. On failure the statement, the parser's message
  // and the text it had parsed go to the debug log, and the parser's code is returned unchanged.
  std::string copy = text != nullptr ? text : "";
  int rc = SCR_AnalyseSQL(record, copy.c_str());
  if (rc != 0) {
    logit(LEVEL_DEBUG, LOG_HERE, "SCR_AnalyseSQL failed: %s", copy.c_str());
    logit(LEVEL_DEBUG, LOG_HERE, "%s", record->error_message != nullptr ? record->error_message : "");
    logit(LEVEL_DEBUG, LOG_HERE, "%s", record->parsed_text != nullptr ? record->parsed_text : "");
  }
  return rc;
}

char *scs_EscapePattern(const ScsCursorState *state, const char *name) {
  std::string out;
  for (const char *p = name != nullptr ? name : ""; *p != '\0'; ++p) {
    // In a catalogue pattern _ and % are wildcards, so a plain name must have them escaped. With a
    // backslash as the escape, MY_TAB becomes MY\_TAB and no longer matches MYXTAB. The result is
    // allocated and the caller frees it.
    if ((*p == '_' || *p == '%') && state->search_escape[0] != '\0') out += state->search_escape;
    out += *p;
  }
  return strdup(out.c_str());
}

int scs_WithStatementParams(ScsCursorState *state, Dataset **params) {
  // With no statement values to add, *params stays as it is and the call succeeds. Otherwise the
  // set passed in is used up: on success *params is the joined set, on failure it is null, so the
  // caller can drop it in either case.
  if (!(state->stmt_flags & SCS_HAS_PARAMS) || state->param_values == nullptr ||
      state->param_values->columns_in_use == 0)
    return 0;
  Dataset *copy = nullptr;
  int rc = Dataset_Copy(&copy, state->param_values);
  if (rc == 0) {
    // Only the first row of the statement's values goes with the one row of key values.
    copy->rows_in_use = 1;
    // Joining needs sets of one row each. A copy with room for more rows, as from an array of
    // parameter values, is refused.
    rc = copy->rows_allocated == 1 ? Dataset_Prepend(copy, *params) : QOR_ERR_GENERAL;
  }
  DropDataset(params);
  if (rc != 0) {
    DropDataset(&copy);
    return rc;
  }
  *params = copy;
  return 0;
}

int scs_KeyBindings(ScsCursorState *state, unsigned rows) {
  alist *keys = state->keyset->key_columns;
  // One descriptor for each key column of each row, followed by the statement's own. Two key
  // columns, 10 rows and 3 statement parameters make 2 * 10 + 3 = 23: entries 0 to 19 hold the
  // keys row by row, 20 to 22 the statement's.
  unsigned long count = static_cast<unsigned long>(keys->count) * rows + state->stmt_bind_count;
  if (count > KS_MAX_ROWS) return QOR_ERR_INVALID_ARGUMENT;
  Bindesc *binds = AllocBindesc(static_cast<int>(count));
  if (binds == nullptr) return QOR_ERR_NO_MEMORY;
  unsigned at = 0;
  for (unsigned r = 0; r < rows; ++r) {
    for (u32 k = 0; k < keys->count; ++k) {
      auto *key = static_cast<KeyColDesc *>(alist_At(keys, k));
      binds[at].sqltype = key->sqltype;
      binds[at].ctype = KS_CTypeOfSqlType(key->sqltype);
      binds[at].precision = key->precision;
      binds[at].scale = static_cast<scale_t>(key->scale);
      binds[at].param_type = 1;
      ++at;
    }
  }
  for (unsigned i = 0; i < state->stmt_bind_count; ++i) binds[at++] = state->stmt_binds[i];
  // The old array is replaced only now, so every failure above leaves the previous descriptors and
  // their count intact.
  free(state->gen_binds);
  state->gen_binds = binds;
  state->gen_bind_count = static_cast<uns16>(count);
  return 0;
}

char *scs_TableName(const ScsCursorState *state) {
  // Names the first table only, as owner.name, or just the name when the owner is empty. After
  // scs_p_GetTblAttribs both parts already carry their quotes, so the text can go into a statement
  // as it is. The caller frees it.
  if (state->tables == nullptr || state->tables->count == 0) return nullptr;
  auto *table = static_cast<TableDesc *>(alist_At(state->tables, 0));
  std::string name;
  if (table->owner != nullptr && table->owner[0] != '\0') name = std::string(table->owner) + ".";
  name += table->name != nullptr ? table->name : "";
  return strdup(name.c_str());
}

int scs_TableColumnOfResult(const ScsCursorState *state, unsigned column) {
  // Takes a result column counted from 1 and returns an index into table_columns counted from 0,
  // or -1 when there is no clear match.
  if (state->table_columns == nullptr || column < 1 || column > state->result_count) return -1;
  std::string name;
  // The names from the select list are used only if there is one for each result column. If none
  // were collected, as with "*", the driver's column names serve instead. If the two counts
  // differ, positions cannot be matched and the name stays empty.
  if (state->base_count == state->result_count && state->base_columns != nullptr)
    name = state->base_columns[column - 1];
  else if (state->base_count == 0 && state->result_columns != nullptr)
    name = state->result_columns[column - 1].name;
  // An expression in the select list was stored as an empty name and so belongs to no table
  // column.
  if (name.empty()) return -1;
  char *plain = scs_Unquote(state, name.c_str());
  std::string wanted = plain != nullptr ? plain : "";
  free(plain);
  // The statement may spell an unquoted name in another case than the catalogue does: a name
  // that matches exactly wins, else the only one that matches without regard to case.
  int folded = -1, folded_count = 0;
  for (u32 c = 0; c < state->table_columns->count; ++c) {
    auto *known = static_cast<const KeyColDesc *>(alist_At(state->table_columns, c));
    char *text = scs_Unquote(state, known->column);
    std::string have = text != nullptr ? text : "";
    free(text);
    if (have == wanted) return static_cast<int>(c);
    if (strcasecmp(have.c_str(), wanted.c_str()) == 0) {
      folded = static_cast<int>(c);
      ++folded_count;
    }
  }
  // If the statement says id and the catalogue has only ID, that column is returned. If it has
  // both ID and Id, two names match without regard to case and the answer is -1, as either choice
  // could be the wrong column.
  return folded_count == 1 ? folded : -1;
}

void scs_p_KeepLongColumnsOfResult(ScsCursorState *state) {
  alist *columns = state->table_columns;
  if (columns == nullptr || state->result_columns == nullptr) return;
  // Runs with every rowset: a table without long columns costs no look at the result.
  bool any_long = false;
  for (u32 c = 0; c < columns->count && !any_long; ++c)
    any_long = static_cast<KeyColDesc *>(alist_At(columns, c))->long_kind != SCS_LONG_NONE;
  if (!any_long) return;
  std::vector<bool> in_result(columns->count, false);
  for (unsigned i = 1; i <= state->result_count; ++i) {
    // The marks are indexed by a column's place before the list is compacted, so all of them have
    // to be gathered before the loop below moves anything.
    int at = scs_TableColumnOfResult(state, i);
    if (at >= 0) in_result[static_cast<unsigned>(at)] = true;
  }
  // A long column the result does not show is never written back, and fetching its old value
  // with every rowset would cost what the application chose not to read.
  u32 kept = 0;
  for (u32 c = 0; c < columns->count; ++c) {
    auto *column = static_cast<KeyColDesc *>(alist_At(columns, c));
    if (column->long_kind != SCS_LONG_NONE && !in_result[c]) continue;
    // Entries move down in place. From A, L, B with L a long column the result lacks, A stays at
    // 0, B moves to 1 and the count becomes 2. kept never exceeds c, so no unread entry is
    // overwritten. A plain copy will do, because entries own no memory: the list is freed without
    // a destructor.
    if (kept != c) memcpy(alist_At(columns, kept), column, columns->element_size);
    ++kept;
  }
  columns->count = kept;
}

bool scs_CellBytes(const Coldata *column, unsigned row, const unsigned char **bytes, size_t *length,
                   bool *cut) {
  // Nothing is copied: *bytes points into the cell, or at the data of a long value, and is valid
  // only while the data set is. A cell type not listed below gives false and leaves *bytes and
  // *length unset.
  const unsigned char *cell = Dataset_Cell(column, row);
  *cut = false;
  switch (column->ctype) {
    case QOR_C_BINARY:
      *bytes = cell;
      *length = column->element_length;
      return true;
    // The client sends text in cells of type 1 as the drivers take them: ended by the first NUL.
    case QOR_C_CHAR: case QOR_C_STRING:
      *bytes = cell;
      *length = strnlen(reinterpret_cast<const char *>(cell), column->element_length);
      return true;
    // The cell holds a pointer and a length, not the data itself. Without data the length is given
    // as 0, whatever the field says.
    case QOR_C_LONGCHAR: case QOR_C_LONGBIN: {
      auto *value = reinterpret_cast<const LongValue *>(cell);
      *bytes = value->data;
      *length = value->data != nullptr ? value->length : 0;
      return true;
    }
    // A count byte comes before the data: a cell of 3, 'a', 'b', 'c' gives the three letters and
    // length 3. The 16 and 32 bit forms below work alike with wider counts, which are read by
    // memcpy because a cell need not be aligned for them.
    case QOR_C_VCHAR8: case QOR_C_VBIN8:
      *bytes = cell + 1;
      *length = cell[0];
      return true;
    case QOR_C_VCHAR16: case QOR_C_VBIN16: {
      uns16 n;
      memcpy(&n, cell, 2);
      *bytes = cell + 2;
      *length = n;
      return true;
    }
    case QOR_C_VCHAR32: case QOR_C_VBIN32: {
      uns32 n;
      memcpy(&n, cell, 4);
      *bytes = cell + 4;
      *length = n;
      uns32 kept = 0, whole = 0;
      // Where the data is recognised as a value that was cut, the length shrinks to the part that
      // was kept, and cut tells the caller that these bytes are not the whole value.
      if (cutvalue::ReadCut(*bytes, n, n, &kept, &whole)) {
        *length = kept;
        *cut = true;
      }
      return true;
    }
    default:
      return false;
  }
}

bool scs_CellsEqual(const Coldata *a, unsigned row_a, const Coldata *b, unsigned row_b) {
  // A non-zero indicator means that the cell's data does not count. Two such cells are equal when
  // their indicators agree; one with and one without are never equal.
  if (a->indicators[row_a] != 0 || b->indicators[row_b] != 0)
    return a->indicators[row_a] == b->indicators[row_b];
  const unsigned char *x = Dataset_Cell(a, row_a);
  const unsigned char *y = Dataset_Cell(b, row_b);
  // Cells of different types are compared by what they say: as text if both can be read as text,
  // else as integers if both can be read so. If neither way works they count as different.
  if (a->ctype != b->ctype) {
    char tx[KS_NAME_SIZE], ty[KS_NAME_SIZE];
    long ix, iy;
    if (scs_CellText(a, row_a, tx) && scs_CellText(b, row_b, ty)) return strcmp(tx, ty) == 0;
    if (scs_CellInt(a, row_a, &ix) && scs_CellInt(b, row_b, &iy)) return ix == iy;
    return false;
  }
  switch (a->ctype) {
    // strncmp looks no further than the shorter cell, so "abc" filling a 3 byte cell would equal
    // "abcd" in a 10 byte one. Comparing the lengths too, 3 against 4, tells them apart. Both are
    // bounded by the cell size, since text that fills its cell has no NUL.
    case QOR_C_STRING:
      return strncmp(reinterpret_cast<const char *>(x), reinterpret_cast<const char *>(y),
                     a->element_length < b->element_length ? a->element_length : b->element_length) == 0 &&
             strnlen(reinterpret_cast<const char *>(x), a->element_length) ==
                 strnlen(reinterpret_cast<const char *>(y), b->element_length);
    case QOR_C_LONGCHAR: case QOR_C_LONGBIN: {
      auto *u = reinterpret_cast<const LongValue *>(x);
      auto *v = reinterpret_cast<const LongValue *>(y);
      // The length test comes first so that memcmp stays inside both values; at length 0 it is
      // skipped, as data may then be null.
      return u->length == v->length && (u->length == 0 || memcmp(u->data, v->data, u->length) == 0);
    }
    case QOR_C_VCHAR8: case QOR_C_VBIN8:
      return x[0] == y[0] && memcmp(x + 1, y + 1, x[0]) == 0;
    case QOR_C_VCHAR16: case QOR_C_VBIN16: {
      uns16 n, m;
      memcpy(&n, x, 2);
      memcpy(&m, y, 2);
      return n == m && memcmp(x + 2, y + 2, n) == 0;
    }
    case QOR_C_VCHAR32: case QOR_C_VBIN32: {
      uns32 n, m;
      memcpy(&n, x, 4);
      memcpy(&m, y, 4);
      return n == m && memcmp(x + 4, y + 4, n) == 0;
    }
    default:
      return a->element_length == b->element_length && memcmp(x, y, a->element_length) == 0;
  }
}

// ---------------------------------------------------------------- preparation

void scs_p_UnPrepare(ScsCursorState *state) {
  // The catalogue calls of the next prepare run on work cursor 1.
  scs_ForgetWork1(state);
  scs_ForgetWork2(state);
  free(state->statement_text);
  state->statement_text = nullptr;
  SCR_Destroy(&state->statement);
  SCR_Destroy(&state->key_select);
  SCR_Destroy(&state->aux);
  // Clearing all flags also drops a deferred execute and the mark that the application's cursor
  // holds a row select; both belonged to the old statement. The work cursors stay open for the
  // next prepare.
  state->stmt_flags = 0;
  state->work_flags = 0;
  free(state->result_columns);
  free(state->gen_binds);
  free(state->stmt_binds);
  state->result_columns = nullptr;
  state->gen_binds = nullptr;
  state->stmt_binds = nullptr;
  // Counts go to 0 along with their arrays: scs_KeyBindings and scs_TableColumnOfResult trust the
  // count to say how many entries can be read.
  state->result_count = state->gen_bind_count = state->stmt_bind_count = 0;
}

namespace {

// The statement with white space dropped and case folded, outside quoted text.
std::string Normal(const char *text, bool *unterminated) {
  std::string out;
  char quote = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    char c = *p;
    // Quoted text is copied as it stands up to the closing quote. A doubled quote, as in 'it''s',
    // closes the text and opens it again at once, so it comes through unchanged.
    if (quote != 0) {
      out += c;
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      out += c;
    } else if (!isspace(static_cast<unsigned char>(c))) {
      out += static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
  }
  *unterminated = quote != 0;
  return out;
}

// The parser keeps the subset; what it drops or reads differently would run altered once the
// engine writes the statement out again, so such a statement is refused instead.
bool RegeneratesFaithfully(const char *original, const char *regenerated) {
  bool open1 = false, open2 = false;
  // Layout and case do not matter: "select a from t ;" and "SELECT a FROM t" both become
  // SELECTAFROMT once trailing semicolons are removed from the original. Text in quotes has to
  // match exactly, and a quote left open on either side means a refusal.
  std::string a = Normal(original, &open1);
  std::string b = Normal(regenerated != nullptr ? regenerated : "", &open2);
  while (!a.empty() && a.back() == ';') a.pop_back();
  return !open1 && !open2 && a == b;
}

// DISTINCT or a set function in the select list: one row of the result is no longer one table row.
bool GroupsRows(const SqlAnalysis *record) {
  ParseNode *query = pt_find_first(record->tree, PT_QUERY_SPEC);
  if (query == nullptr) return false;
  // The same node can stand for ALL, which drops no rows, so its text has to be checked as well.
  ParseNode *distinct = pt_find_first(query->first_child, PT_OPT_ALL_DISTINCT);
  if (distinct != nullptr && distinct->text != nullptr && strcmp(distinct->text, "DISTINCT") == 0)
    return true;
  ParseNode *list = pt_find_first(query->first_child, PT_SELECT_LIST);
  return list != nullptr && pt_find_first(list->first_child, PT_SET_FUNCTION) != nullptr;
}

// Base column names of the select list, in result order; "" for a column that is not a plain
// column reference. None (count 0) when the list is * or mixes * with other columns.
void CollectBaseColumns(ScsCursorState *state) {
  // The old names go first, so each early return below leaves a count of 0, which readers take as
  // "use the driver's column names".
  FreeBaseColumns(state);
  ParseNode *query = pt_find_first(state->statement.tree, PT_QUERY_SPEC);
  ParseNode *list = query != nullptr ? pt_find_first(query->first_child, PT_SELECT_LIST) : nullptr;
  if (list == nullptr || list->first_child == nullptr) return;  // "*"
  std::vector<ParseNode *> items;
  // The list is left-nested: (((a), b), c).
  ParseNode *node = list;
  // Works from the outermost list inwards, putting each item in front. For a, b, c it finds c,
  // then b, then a, and items ends up in result order. The innermost list has a single child,
  // which ends the loop.
  while (node != nullptr && node->kind == PT_SELECT_LIST) {
    ParseNode *first = node->first_child;
    if (first == nullptr) return;
    ParseNode *second = first->next_sibling;
    if (second != nullptr) {
      items.insert(items.begin(), second);
      node = first;
    } else {
      items.insert(items.begin(), first);
      node = nullptr;
    }
  }
  std::vector<std::string> names;
  for (ParseNode *item : items) {
    if (item->kind != PT_SELECT_SUBLIST || item->first_child == nullptr) return;
    // An item such as t.* stands for an unknown number of result columns, so no later name could
    // be matched to its position. The whole collection is given up.
    if (item->child_count == 1 && item->tmpl != nullptr && strstr(item->tmpl, ".*") != nullptr) return;
    ParseNode *expression = item->first_child;
    ParseNode *ref = expression->kind == PT_COLUMN_REF ? expression
                                                       : pt_find_first(expression->first_child, PT_COLUMN_REF);
    std::string name;
    // The reference has to be the whole expression. In price * 2 a reference to price is found,
    // but the two texts differ, so the name stays empty and the column is not taken for price.
    if (ref != nullptr && ref->text != nullptr && expression->text != nullptr &&
        strcmp(ref->text, expression->text) == 0) {
      ParseNode *column = pt_find_first(ref->first_child, PT_COLUMN_NAME);
      if (column != nullptr && column->text != nullptr) name = column->text;
    }
    names.push_back(name);
  }
  state->base_columns = static_cast<char **>(calloc(names.size() > 0 ? names.size() : 1, sizeof(char *)));
  if (state->base_columns == nullptr) return;
  for (const std::string &n : names) state->base_columns[state->base_count++] = strdup(n.c_str());
}

char *UnquoteName(const ScsCursorState *state, const char *value);

void Normalise(const ScsCursorState *state, const char *value, char out[KS_NAME_SIZE]) {
  const char *text = value != nullptr ? value : "";
  size_t n = strlen(text);
  // Brings a name from the statement into the form the catalogue stores, without quotes. With
  // ident_case 1 and quoted_ident_case 4, emp becomes EMP while "Emp" stays Emp. The quotes decide
  // the mode, so they are tested before they are stripped.
  int mode = state->ident_case;
  if (state->quote != 0 && n >= 2 && text[0] == state->quote && text[n - 1] == state->quote)
    mode = state->quoted_ident_case;
  char *plain = UnquoteName(state, text);
  n = plain != nullptr ? strlen(plain) : 0;
  // A longer name is cut to fit the caller's fixed buffer, with room left for the final NUL.
  if (n > KS_NAME_SIZE - 1) n = KS_NAME_SIZE - 1;
  if (plain != nullptr) memcpy(out, plain, n);
  free(plain);
  out[n] = '\0';
  if (mode == 1) strupr(out);
  if (mode == 2) strlwr(out);
}

char *Quoted(const ScsCursorState *state, const char *text) {
  if (state->quote == 0) return strdup(text);
  // A quote inside the name is doubled, so the name stays one identifier.
  std::string out(1, static_cast<char>(state->quote));
  for (const char *p = text; *p != '\0'; ++p) {
    out += *p;
    if (*p == static_cast<char>(state->quote)) out += *p;
  }
  out += static_cast<char>(state->quote);
  return strdup(out.c_str());
}

char *UnquoteName(const ScsCursorState *state, const char *value) { return scs_Unquote(state, value); }

}  // namespace

char *scs_QuoteName(const ScsCursorState *state, const char *text) { return Quoted(state, text); }

char *scs_Unquote(const ScsCursorState *state, const char *value) {
  std::string text = value != nullptr ? value : "";
  char q = static_cast<char>(state->quote);
  // Only text with the quote character at both ends is stripped. A lone quote is too short to be a
  // quoted name and comes back as it is. In every case the result is a new string for the caller
  // to free.
  if (q == 0 || text.size() < 2 || text.front() != q || text.back() != q) return strdup(text.c_str());
  std::string out;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    out += text[i];
    // A doubled quote inside gives one: "a""b" becomes a"b. The last condition keeps the closing
    // quote from being taken as the second half of a pair.
    if (text[i] == q && text[i + 1] == q && i + 2 < text.size()) ++i;
  }
  return strdup(out.c_str());
}

int scs_p_Prepare(ScsCursorState *state, const char *text) {
  // Starts from a clean state even when the new statement is refused later, so nothing of the old
  // one can be mixed with it.
  scs_p_UnPrepare(state);
  // Other cursor types need neither analysis nor work cursors; the driver handles their statement
  // alone.
  if (state->scroll.cursor_type != 1) return 0;
  if (text == nullptr) return QOR_ERR_GENERAL;
  DriverOps *ops = Ops();
  // The work cursors are opened at the first keyset prepare and reused by later ones. After a
  // failed call the handle is set back to 0, since SCs_Destroy would try to end any other value.
  if (state->work1 == 0 && ops->Cursor(state->scroll.connection, &state->work1) != 0) {
    state->work1 = 0;
    return QOR_ERR_GENERAL;
  }
  if (state->work2 == 0 && ops->Cursor(state->scroll.connection, &state->work2) != 0) {
    state->work2 = 0;
    return QOR_ERR_GENERAL;
  }
  state->statement_text = strdup(text);
  if (state->statement_text == nullptr) return QOR_ERR_NO_MEMORY;
  int rc = scs_Analyse(&state->statement, text);
  if (rc != 0) return rc;
  int kind = state->statement.kind;
  // A positioned update or delete refers to rows of an earlier select, so that select's flags,
  // keyset and position have to survive this prepare. Any other statement discards them.
  if (kind != PT_POSITIONED_DELETE && kind != PT_POSITIONED_UPDATE) {
    state->select_flags = SCS_NO_SELECT;
    KS_Close(state->keyset);
    SC_Reset(&state->scroll);
  }
  if (kind == PT_SELECT_STATEMENT) {
    if (!RegeneratesFaithfully(text, state->statement.tree->text)) {
      logit(LEVEL_DEBUG, LOG_HERE, "statement would change when written out again: %s", text);
      return SCR_ERR_SYNTAX;
    }
    if (GroupsRows(&state->statement)) return QOR_ERR_NOT_CAPABLE;
    state->select_flags = state->statement.flags;
    CollectBaseColumns(state);
    alist_Dealloc(&state->tables, TableDescDestroy);
    state->tables = alist_Alloc(sizeof(TableDesc));
    if (state->tables == nullptr) return QOR_ERR_NO_MEMORY;
    rc = SCR_TablesGet(&state->statement, state->tables);
    if (rc != 0) {
      logit(LEVEL_DEBUG, LOG_HERE, "SCR_TablesGet failed");
      return rc;
    }
    // This comes before the column and key lookups because it rewrites each table's owner and name
    // to the catalogue's own spelling in quotes, which later steps build on.
    rc = scs_p_GetTblAttribs(state, static_cast<TableDesc *>(state->tables->data), state->tables->count);
    if (rc != 0) return rc;
    // Another statement's table columns must never be taken for this one's.
    alist_Dealloc(&state->table_columns, nullptr);
    // The table's columns are read only when the result comes from one table without grouping or
    // union, since only then does a row of it belong to one row of the first table. If they are
    // not read, table_columns stays null and scs_TableColumnOfResult answers -1.
    if (state->scroll.concurrency == 4 && scs_p_PostndRqstValidate(state) == 0) {
      rc = scs_p_GetTblColDescs(state, static_cast<TableDesc *>(alist_At(state->tables, 0)));
      if (rc != 0) {
        logit(LEVEL_DEBUG, LOG_HERE, "scs_p_GetTblColDescs failed");
        return rc;
      }
    }
    rc = KS_GetKeyColDescs(state, state->tables);
    if (rc != 0) {
      logit(LEVEL_DEBUG, LOG_HERE, "KS_GetKeyColDescs failed");
      return rc;
    }
    return 0;
  }
  // Checked against select_flags, which still describe the select prepared before this statement.
  if (kind == PT_POSITIONED_DELETE || kind == PT_POSITIONED_UPDATE) return scs_p_PostndRqstValidate(state);
  return 0;
}

int scs_p_PostndRqstValidate(ScsCursorState *state) {
  uns16 flags = state->select_flags;
  // Tested first and as a whole value, because it marks that there is no select at all and is not
  // one of the flag bits. Below it the first match decides: a select with both a join and a union
  // answers 87.
  if (flags == SCS_NO_SELECT) return 90;
  if (flags & SCR_FLAG_JOIN) return 87;
  if (flags & SCR_FLAG_GROUP_BY) return 88;
  if (flags & SCR_FLAG_UNION) return 89;
  return 0;
}

int scs_p_GetTblAttribs(ScsCursorState *state, TableDesc *tables, unsigned count) {
  if (state == nullptr || tables == nullptr) return QOR_ERR_GENERAL;
  DriverOps *ops = Ops();
  for (unsigned t = 0; t < count; ++t) {
    TableDesc *table = &tables[t];
    char owner[KS_NAME_SIZE], name[KS_NAME_SIZE];
    Normalise(state, table->owner, owner);
    Normalise(state, table->name, name);
    // Texts of the driver's own to free and clear, as the dispatcher's decoded ones are.
    const char *q = table->qualifier != nullptr ? table->qualifier : "";
    DDTables args{q[0] != '\0' ? strdup(q) : nullptr,
                  owner[0] != '\0' ? scs_EscapePattern(state, owner) : nullptr,
                  scs_EscapePattern(state, name), strdup("")};
    int rc = ops->DDTables(state->work1, &args);
    // The frees here rely on the driver setting to null each text it has released itself, so only
    // what it left is freed.
    free(args.qualifier);
    free(args.owner);
    free(args.table);
    free(args.table_types);
    if (rc != 0) {
      logit(LEVEL_ERROR, LOG_HERE, "scs_p_GetTblAttribs: DRV_DDTables failed (%s).", name);
      return rc;
    }
    Dataset rows;
    memset(&rows, 0, sizeof rows);
    // Ten rows are plenty, since only none, one or several matter: none means that the table does
    // not exist, several that the name needs an owner to be unique.
    rc = ops->Fetch(state->work1, 10, &rows);
    // Closed before the result is looked at, so work cursor 1 is free for the next table on every
    // path.
    ops->Close(state->work1);
    if (rc != 0) {
      logit(LEVEL_ERROR, LOG_HERE, "scs_p_GetTblDescs: Couldn't fetch table descriptors.");
      Dataset_Done(&rows);
      return rc;
    }
    if (rows.rows_in_use == 0) {
      logit(LEVEL_ERROR, LOG_HERE, "scs_p_GetTblDescs: Table %s does not exist.", name);
      Dataset_Done(&rows);
      return QOR_ERR_GENERAL;
    }
    if (rows.rows_in_use >= 2) {
      logit(LEVEL_ERROR, LOG_HERE,
            "scs_p_GetTblDescs: Duplicate table name (%s).\n\tRequire owner qualifier to resolve.", name);
      Dataset_Done(&rows);
      return 97;
    }
    char row_owner[KS_NAME_SIZE], row_name[KS_NAME_SIZE];
    if (rows.columns_in_use < 3 || !scs_CellText(&rows.columns[1], 0, row_owner) ||
        !scs_CellText(&rows.columns[2], 0, row_name)) {
      Dataset_Done(&rows);
      return QOR_ERR_GENERAL;
    }
    Dataset_Done(&rows);
    // An empty owner stays empty: a quoted empty name is no owner at all to most databases.
    char *new_owner = row_owner[0] != '\0' ? Quoted(state, row_owner) : strdup("");
    char *new_name = Quoted(state, row_name);
    // Both names are made before either old one is freed, so running out of memory leaves this
    // table's entry as it was.
    if (new_owner == nullptr || new_name == nullptr) {
      free(new_owner);
      free(new_name);
      return QOR_ERR_NO_MEMORY;
    }
    free(table->owner);
    free(table->name);
    table->owner = new_owner;
    table->name = new_name;
  }
  return 0;
}

namespace {

// What the driver's type information says of the long types of one SQL type: per type name
// (upper case) whether "=" compares it (searchable 2 or 3), and whether every such type does.
struct LongTypeAnswers {
  sgn16 sqltype = 0;
  bool read = false;
  bool all_comparable = false;
  std::vector<std::pair<std::string, bool>> names;
};

std::string Upper(const char *text) {
  std::string out = text != nullptr ? text : "";
  // The cast matters: toupper is undefined for negative values, which a char above 127 can be.
  for (char &c : out) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return out;
}

void ReadLongTypes(ScsCursorState *state, sgn16 sqltype, LongTypeAnswers *answers) {
  answers->sqltype = sqltype;
  answers->read = true;
  // Starts from "nothing compares", so each early return leaves the cautious answer and LongKind
  // reports the type as not comparable.
  answers->names.clear();
  answers->all_comparable = false;
  DriverOps *ops = state->scroll.driver->ops;
  // A driver without type information leaves its complaint on the work cursor, where the next
  // positioned change would hand it on as its own: it goes now.
  auto forget_errors = [state]() {
    DriverCursorHead *work = StackErrorMsgs(state->work1, 0);
    if (work != nullptr) FlushErrorMsgQ(&work->errors);
  };
  if (ops->DDTypeInfo == nullptr) return;
  if (ops->DDTypeInfo(state->work1, sqltype) != 0) {
    forget_errors();
    return;
  }
  Dataset rows;
  memset(&rows, 0, sizeof rows);
  int rc = scs_FetchAll(state, state->work1, &rows, 200);
  ops->Close(state->work1);
  if (rc != 0) forget_errors();
  // The ninth column says how the type can be searched, so an answer with fewer columns is not
  // used.
  if (rc == 0 && rows.columns_in_use >= 9) {
    bool all = rows.rows_in_use > 0;
    for (unsigned r = 0; r < rows.rows_in_use; ++r) {
      char name[KS_NAME_SIZE] = "";
      long type = 0, searchable = 0;
      scs_CellText(&rows.columns[0], r, name);
      scs_CellInt(&rows.columns[1], r, &type);
      // Rows the driver returns for other types neither add a name nor affect the overall answer.
      if (type != sqltype) continue;
      bool compares = scs_CellInt(&rows.columns[8], r, &searchable) && searchable >= 2;
      answers->names.emplace_back(Upper(name), compares);
      all = all && compares;
    }
    // With one type searchable at 3 and another at 0, both names are recorded but all_comparable
    // is false. If every row was for another type, names is empty and the answer must be false
    // too, although nothing spoke against it.
    answers->all_comparable = all && !answers->names.empty();
  }
  Dataset_Done(&rows);
}

// A long column's kind: compared where the driver's type of that name is searchable with "="
// (by its type information), else where every long type of its SQL type is; otherwise only left
// out of SET while unchanged. A driver without type information compares none.
uns8 LongKind(ScsCursorState *state, sgn16 sqltype, const char *type_name,
              std::vector<LongTypeAnswers> *cache) {
  LongTypeAnswers *answers = nullptr;
  // Each SQL type is asked about once per table description, however many long columns have it.
  // The pointer into the vector stays good because nothing is added after it is taken.
  for (LongTypeAnswers &known : *cache)
    if (known.sqltype == sqltype) answers = &known;
  if (answers == nullptr) {
    cache->emplace_back();
    answers = &cache->back();
    ReadLongTypes(state, sqltype, answers);
  }
  std::string name = Upper(type_name);
  // An entry under the column's own type name decides, even against the answer for the whole type.
  // An empty name matches nothing and falls through to that answer.
  for (const auto &known : answers->names)
    if (!name.empty() && known.first == name)
      return known.second ? SCS_LONG_COMPARABLE : SCS_LONG_UNCOMPARABLE;
  return answers->all_comparable ? SCS_LONG_COMPARABLE : SCS_LONG_UNCOMPARABLE;
}

}  // namespace

int scs_p_GetTblColDescs(ScsCursorState *state, TableDesc *table) {
  if (state == nullptr || table == nullptr) return QOR_ERR_GENERAL;
  std::vector<LongTypeAnswers> comparable_cache;
  alist_Dealloc(&state->table_columns, nullptr);
  state->table_columns = alist_Alloc(sizeof(KeyColDesc));
  if (state->table_columns == nullptr) return QOR_ERR_NO_MEMORY;
  // The names were quoted by scs_p_GetTblAttribs, but the catalogue compares plain ones, so the
  // quotes come off before the wildcards are escaped.
  char *qualifier = scs_Unquote(state, table->qualifier);
  char *owner = scs_Unquote(state, table->owner);
  char *name = scs_Unquote(state, table->name);
  // No column pattern: every column (an empty pattern would match only an empty name). The
  // texts are the driver's to free and clear; what it leaves is freed here.
  DDColumns args{qualifier[0] != '\0' ? strdup(qualifier) : nullptr,
                 owner[0] != '\0' ? scs_EscapePattern(state, owner) : nullptr,
                 scs_EscapePattern(state, name), nullptr};
  free(qualifier); free(owner); free(name);
  int rc = Ops()->DDColumns(state->work1, &args);
  free(args.qualifier); free(args.owner); free(args.table); free(args.column);
  if (rc != 0) {
    logit(LEVEL_ERROR, LOG_HERE, "scs_p_GetTblColDescs: DRV_DDColumns failed.");
    return rc;
  }
  Dataset rows;
  memset(&rows, 0, sizeof rows);
  // All rows are read and the cursor is closed before the loop below, because LongKind sends its
  // own type query through the same work cursor.
  rc = scs_FetchAll(state, state->work1, &rows, KS_MAX_ROWS);
  Ops()->Close(state->work1);
  if (rc != 0) {
    logit(LEVEL_ERROR, LOG_HERE, "scs_p_GetTblColDescs: Couldn't fetch column descriptors.");
    Dataset_Done(&rows);
    return rc;
  }
  if (rows.rows_in_use == 0 || rows.columns_in_use < 9) {
    Dataset_Done(&rows);
    return QOR_ERR_GENERAL;
  }
  for (unsigned r = 0; r < rows.rows_in_use; ++r) {
    long type = 0, precision = 0, scale = 0;
    char column[KS_NAME_SIZE];
    if (!scs_CellText(&rows.columns[3], r, column)) {
      Dataset_Done(&rows);
      return QOR_ERR_GENERAL;
    }
    scs_CellInt(&rows.columns[4], r, &type);
    scs_CellInt(&rows.columns[6], r, &precision);
    scs_CellInt(&rows.columns[8], r, &scale);
    KeyColDesc desc;
    memset(&desc, 0, sizeof desc);
    // Long columns are kept too: their old values decide whether a positioned update may leave
    // them out of its SET list, and where the server can compare them they are compared.
    if (type == -4 || type == -1) {
      char type_name[KS_NAME_SIZE] = "";
      if (rows.columns_in_use > 5) scs_CellText(&rows.columns[5], r, type_name);
      desc.long_kind = LongKind(state, static_cast<sgn16>(type), type_name, &comparable_cache);
    }
    char *quoted = Quoted(state, column);
    // A name that does not fit with its quotes is refused, as a shortened one would no longer name
    // this column.
    if (quoted == nullptr || strlen(quoted) >= KS_NAME_SIZE) {
      free(quoted);
      Dataset_Done(&rows);
      return QOR_ERR_GENERAL;
    }
    snprintf(desc.column, sizeof desc.column, "%s", quoted);
    free(quoted);
    desc.sqltype = static_cast<sgn16>(type);
    desc.precision = static_cast<uns32>(precision);
    // Only types 2 and 3 keep the scale the catalogue reports; for the others it is set to 0.
    desc.scale = static_cast<sgn16>(type == 2 || type == 3 ? scale : 0);
    if (!alist_Add(state->table_columns, &desc)) {
      Dataset_Done(&rows);
      return QOR_ERR_NO_MEMORY;
    }
  }
  Dataset_Done(&rows);
  return 0;
}

int scs_p_ColDescsGet(ScsCursorState *state) {
  // Described once per statement: the result is kept until scs_p_UnPrepare frees it, so later
  // calls cost nothing. On failure nothing is stored and the next call asks again.
  if (state->result_columns != nullptr) return 0;
  uns16 count = 0;
  Coldesc *columns = nullptr;
  int rc = Ops()->DescribeColumns(state->scroll.cursor, &count, &columns);
  if (rc != 0) return rc;
  state->result_count = count;
  state->result_columns = columns;
  return 0;
}

int scs_p_ColDescGet(ScsCursorState *state, uns16 column, Coldesc **out) {
  if (out == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  int rc = scs_p_ColDescsGet(state);
  if (rc != 0) return rc;
  // Columns count from 1, so with 5 result columns both 0 and 6 are answered with 17. The pointer
  // handed out belongs to the state and ends with the next prepare.
  if (column < 1 || column > state->result_count) return 17;
  *out = &state->result_columns[column - 1];
  return 0;
}

