// The scrollable-cursor engine: wraps a forward-only database driver's operation table and builds
// keyset-driven cursors with positioned update, delete and add out of ordinary generated SQL.
#ifndef SCRS_SCS_H
#define SCRS_SCS_H

#include <stdio.h>

#include "driver.h"
#include "odc/scroll_state.h"
#include "scrs/parstree.h"
#include "scrs/st.h"
#include "util/pool.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Key columns and keysets ----

#define KS_NAME_SIZE 128

typedef struct KeyColDesc {
  char column[KS_NAME_SIZE];       // as written into SQL: quoted when the driver has a quote
  char table[KS_NAME_SIZE];        // as in the statement's FROM list
  char correlation[KS_NAME_SIZE];  // empty when none
  char owner[KS_NAME_SIZE];        // empty when none
  char qualifier[KS_NAME_SIZE];    // always empty from statement analysis
  sgn16 sqltype;                   // 0: not yet known
  uns32 precision;
  sgn16 scale;                     // for numeric and decimal only
  uns8 long_kind;                  // table columns of SQL types -1 and -4: SCS_LONG_*
} KeyColDesc;

// How the server treats a long table column under concurrency by values: not a long column; a
// long column "= ?" cannot compare (it is only left out of SET while unchanged); one it compares.
#define SCS_LONG_NONE 0
#define SCS_LONG_UNCOMPARABLE 1
#define SCS_LONG_COMPARABLE 2

// Keys held in memory at most; a larger keyset lives in the cache files.
#define KS_MEMORY_KEYS 5000
// A keyset row count and every data-set count are 16 bits wide.
#define KS_MAX_ROWS 65535
// Keys of a cached keyset held in memory at once: the environment setting (a count of keys, at
// most KS_MAX_ROWS), or as many as KS_WINDOW_BUDGET bytes of the cache file hold, never fewer
// than KS_MEMORY_KEYS; never fewer than the rowset size either.
#define KS_WINDOW_SETTING "QOR_KEYSET_WINDOW"
#define KS_WINDOW_BUDGET (4ul * 1024ul * 1024ul)

typedef struct KeySet {
  uns16 *row_status;     // one per keyset row
  Dataset *keys;         // the window: one column per key column
  sgn32 window_start;    // keyset row of keys' first row; -1: cached and no window loaded
  uns8 table_count;
  alist *key_columns;    // KeyColDesc
  FILE *data_file;
  FILE *index_file;
  sgn32 row_total;       // keyset rows, as counted when it was built
} KeySet;

// ---- Per-cursor engine state, inside the cursor head's engine area ----

// Statement flags.
#define SCS_REBUILD_ROWSELECT 0x1  // the rowset size changed: rebuild the row select
#define SCS_KEY_ORDERED 0x2        // the statement record's text carries the key ORDER BY
#define SCS_ROWSELECT 0x4          // the row select is prepared on the application's cursor
#define SCS_HAS_PARAMS 0x8         // the statement takes parameters
#define SCS_ROWSELECT_OLD_VALUES 0x10  // the row select carries the old values (concurrency 4)
#define SCS_EXECUTE_DEFERRED 0x20  // a keyset SELECT runs on its own cursor only for a plain Fetch
// Work flags.
#define SCS_KEYCHECK_PREPARED 0x10

#define SCS_NO_SELECT 0xFFFF  // select flags after a statement that is not a SELECT

typedef struct ScsCursorState {
  ScrollState scroll;
  sgn32 param_arrays;
  KeySet *keyset;
  uns16 stmt_flags;
  alist *tables;          // TableDesc of the last SELECT, spelt as the catalogue spells them
  alist *table_columns;   // KeyColDesc (name, type, precision, scale) under concurrency 4
  sgn32 key_fetch_block;
  Dataset *param_values;
  Dataset *opt_values;
  uns16 select_flags;
  char *statement_text;
  SqlAnalysis statement;
  handle_t work1;
  SqlAnalysis key_select;
  handle_t work2;
  SqlAnalysis aux;
  uns16 work_flags;
  uns16 result_count;
  Coldesc *result_columns;
  sgn32 bind_capability;
  uns16 gen_bind_count;
  Bindesc *gen_binds;
  uns16 stmt_bind_count;
  Bindesc *stmt_binds;
  sgn32 lock_by_update;
  uns8 quote;
  sgn32 quoted_ident_case;
  sgn32 ident_case;
  // Beyond the fields every engine keeps: the catalogue's search escape (information type 14),
  // and per result column its base column name ("" for an expression), so positioned statements
  // name table columns rather than result labels.
  char search_escape[4];
  char **base_columns;
  uns16 base_count;
  // The generated statement prepared on work cursor 1, so the next one of the same text executes
  // again without being prepared (and released by the driver) anew; none after anything else
  // used that cursor.
  char *work1_text;
  // The same for work cursor 2 (the re-read of a row after the engine's own update).
  char *work2_text;
} ScsCursorState;

// The state lives in the engine area of every driver cursor record.
#ifdef __cplusplus
static_assert(sizeof(ScsCursorState) <= QOR_ENGINE_AREA_SIZE, "engine state must fit the area");
#else
_Static_assert(sizeof(ScsCursorState) <= QOR_ENGINE_AREA_SIZE, "engine state must fit the area");
#endif

// ---- The wrap (slot operations) ----

extern DriverOps nw_ops;
extern DBI g_DBI;

DBI *SCs_InitDRV(DBI *dbi);
int SCs_Init(ScsCursorState *state, handle_t cursor, handle_t connection, DBI *driver, void *owner);
void SCs_Destroy(ScsCursorState *state);

errcode_t SCs_GetDrvParameter(handle_t h, DriverParameterId id, void *buffer, uns32 size,
                              uns16 *length);
errcode_t SCs_Cursor(handle_t connection, handle_t *cursor);
errcode_t SCs_EndCursor(handle_t cursor);
errcode_t SCs_Prepare(handle_t cursor, const char *text);
errcode_t SCs_Parameters(handle_t cursor, Dataset *values);
errcode_t SCs_Execute(handle_t cursor);
errcode_t SCs_Bind(handle_t cursor, uns16 count, Bindesc *binds);
// Forward fetch on the application's cursor: runs a keyset-driven SELECT first when the open
// left it unexecuted.
errcode_t SCs_Fetch(handle_t cursor, uns16 rows, Dataset *out);
errcode_t SCs_ExtendedFetch(handle_t cursor, RowSet **rowset, sgn32 position, uns32 *rows,
                            sgn32 *total);
errcode_t SCs_SetPos(handle_t cursor, sgn32 row, uns16 operation, uns16 lock, uns16 **statuses,
                     uns32 *status_count, Dataset *values, uns16 *columns, uns32 column_count);

// The cursor record behind a handle (its keep flag set to keep), or none for an unknown handle.
DriverCursorHead *StackErrorMsgs(handle_t cursor, sgn32 keep);
// Drops the queue's last message when its SQLSTATE is "01S01", releasing it as the driver does.
void PatchErrorMsgQ(ErrorMsgQ *queue);

// The engine state of a cursor handle, or none.
ScsCursorState *scs_StateOf(handle_t cursor);
// The cursor table the engine looks handles up in: the driver's crsHandles unless set.
extern HandleTable *scs_cursor_table;

// Hooks the driver calls. The rowset size of a cursor record changed: rebuild the row select and
// forget the prepared rowset key check.
void SCs_RowsetSizeChanged(void *cursor_record);
// The driver's transform of template arguments, run before every template expansion the engine
// makes (none: no transform).
typedef void (*SCs_ArgumentTransform)(char **args, int count);
extern SCs_ArgumentTransform scs_argument_transform;
// The engine's template expansion: the driver's transform, then BuildSQLDynamic.
int SCs_BuildSQL(mpl_pool *pool, const char *tmpl, char **args, int count);

// ---- Engine steps (exposed for tests) ----

int scs_p_Prepare(ScsCursorState *state, const char *text);
void scs_p_UnPrepare(ScsCursorState *state);
int scs_p_PostndRqstValidate(ScsCursorState *state);
int scs_p_GetTblAttribs(ScsCursorState *state, TableDesc *tables, unsigned count);
int scs_p_GetTblColDescs(ScsCursorState *state, TableDesc *table);
int scs_p_ColDescsGet(ScsCursorState *state);
int scs_p_ColDescGet(ScsCursorState *state, uns16 column, Coldesc **out);
int scs_p_ExtendedFetch_KSD(ScsCursorState *state, RowSet *rowset, sgn32 position);
int scs_p_DeletedRowsTag(ScsCursorState *state, Dataset *fetched);
int scs_p_SetPos_KSD(ScsCursorState *state, sgn32 row, uns16 operation, uns16 **statuses,
                     uns32 *count, Dataset *values, uns16 *columns, uns32 column_count);
int scs_p_RowSetLock(ScsCursorState *state);
// Moves the old values (the row select's hidden table columns, behind the statement's own) out of
// the placed rowset into the optimistic values.
int scs_p_GetOptConcColVals_KSD(ScsCursorState *state, Dataset *fetched);

// ---- Keysets ----

int KS_Create(KeySet **keyset);
void KS_Destroy(KeySet **keyset);
void KS_Close(KeySet *keyset);
void ks_FreeKeyVals(KeySet *keyset);
int KS_GetKeySet(ScsCursorState *state);
int KS_RowSetGetKeys(ScsCursorState *state, Dataset **out);

int KS_GetKeyColDescs(ScsCursorState *state, alist *tables);
char *ks_QualifyCol(const KeySet *keyset, const KeyColDesc *column);
int KS_KeySelectStmtBld(SqlAnalysis *record, const KeySet *keyset);
int KS_WhereClauseExtend(SqlAnalysis *record, const KeySet *keyset, sgn32 rows);
int KS_OrderByClauseExtend(SqlAnalysis *record, const KeySet *keyset);
// Replaces the select list with the given text (the all-column select, the hidden key columns).
int KS_SelectListReplace(SqlAnalysis *record, const char *list);
int KS_KeyParamDsetBld(const Dataset *keys, unsigned first, unsigned rows, Dataset **out,
                       int terminator, int trim, int null_check, uns16 *null_count,
                       uns16 **null_flags);
// C type a generated parameter of an SQL type is bound with.
ctype_t KS_CTypeOfSqlType(sgn16 sqltype);

// ---- Cache files and the serializer ----

typedef struct SrlzHandle {
  uns32 direction;  // 0 write, 1 read
  FILE *stream;
} SrlzHandle;

#define SRLZ_WRITE 0u
#define SRLZ_READ 1u

unsigned ks_WindowKeys(const KeySet *keyset, unsigned rowset_size);
int ks_CacheOpen(KeySet *keyset);
void ks_CacheClose(KeySet *keyset);
int Dataset_SrlzSubset(uns32 direction, FILE *data, FILE *index, Dataset *set, uns16 first,
                       uns16 count);
int Dataset_SrlzAppend(FILE *data, FILE *index, Dataset *set);
int srlz_DSetRows(SrlzHandle *h, Dataset *set, unsigned first, unsigned count, FILE *index,
                  unsigned already);
int srlz_DSetCell(SrlzHandle *h, Coldata *column, unsigned row);
int srlz_ColdataOnly(SrlzHandle *h, Coldata *column, unsigned rows);
int Dataset_Srlz(uns32 direction, FILE *data, Dataset *set);
int srlz_Coldata(SrlzHandle *h, Coldata *column, unsigned rows);
int srlz_uns8(SrlzHandle *h, uns8 *v);
int srlz_sgn8(SrlzHandle *h, sgn8 *v);
int srlz_uns16(SrlzHandle *h, uns16 *v);
int srlz_sgn16(SrlzHandle *h, sgn16 *v);
int srlz_indicator_t(SrlzHandle *h, indicator_t *v);
int srlz_uns32(SrlzHandle *h, uns32 *v);
int srlz_sgn32(SrlzHandle *h, sgn32 *v);
int srlz_precision_t(SrlzHandle *h, precision_t *v);
int srlz_ctype_t(SrlzHandle *h, ctype_t *v);
int srlz_flt32(SrlzHandle *h, float *v);
int srlz_flt64(SrlzHandle *h, double *v);
int srlz_opaque(SrlzHandle *h, void *bytes, uns32 n);
int srlz_string(SrlzHandle *h, char **text, uns32 room);

#ifdef __cplusplus
}
#endif

#endif
