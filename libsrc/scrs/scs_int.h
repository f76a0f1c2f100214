// Helpers the scrollable-cursor engine's sources share; not for callers of the engine.
#ifndef SCRS_SCS_INT_H
#define SCRS_SCS_INT_H

#include "scrs/scs.h"

#ifdef __cplusplus
extern "C" {
#endif

// Analyses a copy of text into record (text may be the record's own field); on failure logs the
// text, the parser's message and the text parsed so far at DEBUG and answers the code.
int scs_Analyse(SqlAnalysis *record, const char *text);
// New text: the name with the catalogue's pattern characters escaped (free with free()).
char *scs_EscapePattern(const ScsCursorState *state, const char *name);
// Puts the kept parameter values behind the key parameters when the statement has its own.
int scs_WithStatementParams(ScsCursorState *state, Dataset **params);
// Generated bindings: one per key column for each of rows rows, then the statement's bindings.
int scs_KeyBindings(ScsCursorState *state, unsigned rows);
bool scs_CellText(const Coldata *column, unsigned row, char out[KS_NAME_SIZE]);
bool scs_CellInt(const Coldata *column, unsigned row, long *out);
int scs_FetchAll(ScsCursorState *state, handle_t cursor, Dataset *set, unsigned limit);
// Loads the window of keys that holds keyset rows start .. last_existing; 0 or 15.
int ks_WindowLoad(ScsCursorState *state, unsigned start, unsigned last_existing);
// The positioned statements' table name: owner "." name, or the name alone.
char *scs_TableName(const ScsCursorState *state);
// Equality of two key cells (same C type).
// Puts fetched rows (data columns, then the key columns) at their keyset rows; see scsfetch.cc.
int scs_PlaceByKey(ScsCursorState *state, Dataset *fetched, unsigned start, unsigned existing,
                   bool mark);
// New text: the name enclosed in the quote character, inner quotes doubled.
char *scs_QuoteName(const ScsCursorState *state, const char *text);
// New text: the name without its enclosing quote characters, inner doubled quotes made single.
char *scs_Unquote(const ScsCursorState *state, const char *text);
// Prepares text on work cursor 1 unless it is the statement already prepared there.
int scs_PrepareWork1(ScsCursorState *state, const char *text);
// Work cursor 1 is about to hold something else (a catalogue result).
void scs_ForgetWork1(ScsCursorState *state);
// The same for work cursor 2; preparing there forgets the rowset key check.
int scs_PrepareWork2(ScsCursorState *state, const char *text);
void scs_ForgetWork2(ScsCursorState *state);
bool scs_CellsEqual(const Coldata *a, unsigned row_a, const Coldata *b, unsigned row_b);
// The table column (index into table_columns) a result column (1-based) names; -1 when none.
int scs_TableColumnOfResult(const ScsCursorState *state, unsigned column);
// Drops from table_columns the long columns the result does not show (once the result columns
// are known).
void scs_p_KeepLongColumnsOfResult(ScsCursorState *state);
// The bytes of a text or binary cell: false for other types. A value the agent cut on its way
// (counted cells ending in the cut trailer) gives its kept bytes with *cut set.
bool scs_CellBytes(const Coldata *column, unsigned row, const unsigned char **bytes, size_t *length,
                   bool *cut);

#ifdef __cplusplus
}

#include <vector>
// A NULL among the keys of keyset window rows first .. first + rows - 1 (the last row repeats).
bool ks_RowsHaveNullKey(const Dataset *keys, unsigned first, unsigned rows);
// The key predicate for those rows with IS NULL for NULL keys, which "= ?" never matches.
int ks_WhereClauseForRows(SqlAnalysis *record, const KeySet *keyset, unsigned first, unsigned rows);
// The parameters of that predicate (NULL keys take none) and their bind descriptions.
int ks_KeyParamsForRows(const ScsCursorState *state, unsigned first, unsigned rows, Dataset **out,
                        std::vector<Bindesc> *binds);
#endif

#endif
