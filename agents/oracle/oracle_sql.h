// The Oracle driver's SQL translation (escape clauses, markers, outer joins) and its type tables.
#ifndef AGENTS_ORACLE_ORACLE_SQL_H
#define AGENTS_ORACLE_ORACLE_SQL_H

#include "odc/keyword.h"
#include "odc/sqltemplate.h"
#include "share/dataset.h"
#include "share/dbsv.h"
#include "util/pool.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Translation ----

// Bits of the where-state word a top-level translation shares with its nested ones.
#define ORA_WHERE_WRITTEN 0x1  // an outer-join escape has written a WHERE clause
#define ORA_WHERE_OPEN 0x2     // " AND ( " for the statement's own WHERE is still open
#define ORA_WHERE_REBUILT 0x4  // the escape buffer holds a rebuilt escape to translate again

// Statement flags of a Request.
#define ORA_STMT_STAR 0x1
#define ORA_STMT_PARAMS 0x2
#define ORA_STMT_PROCCALL 0x4

// Escape nesting the translation accepts.
#define ORA_ESCAPE_DEPTH 40

// The client's text (leading white space skipped) and its translation go into the request, which
// is then classified. 0, or 68 for a SELECT without FROM, an escape left open or nested too deep.
// The request's old texts are not released: callers hand in a fresh or released request.
int ORA_Request(Request *request, const char *text);
// As ORA_Request for a text the driver built itself (catalogue statements): HANDLE_ESC_QUOTE's
// backslash-quote rule does not apply, whatever the variable says.
int ORA_RequestCatalogue(Request *request, const char *text);
// As ORA_Request with both texts the untranslated text.
int RequestNoScan(Request *request, const char *text);

// Appends the translation of text to the pool's growing object (no terminator). A request makes it
// a top-level translation: markers and flags start at 0 and end up in the request. where_state
// is the caller's word. Answers 0, or 68 when an escape is left open or nests past 40.
int TranslateSQL(mpl_pool *pool, const char *text, Request *request, int *where_state);
// Appends the translation of one escape body (terminated text in the escape pool's growing object
// or anywhere); statement_flags gathers 0x4 for a procedure call. Answers 0 or 68.
int FixEscape(mpl_pool *pool, const char *body, int *where_state, int *statement_flags);
// After an outer join's closing: a following WHERE becomes " AND ( " (where-state 0x2). Answers
// the position where copying goes on.
const char *FixWherePhrase(mpl_pool *pool, const char *text, int *where_state);
// One token of an outer-join condition into buffer (at least strlen(text) + 1 bytes). Answers the
// position after it and its white space, or NULL when the text holds no token.
const char *GetToken(const char *text, char *buffer);
// Classifies the translated text: kind, select-list items, the "*" flag. 0, or 68 for a SELECT
// without a FROM word.
int AnalyseSQL(Request *request);
// Rereads HANDLE_ESC_QUOTE at the next translation (the value is otherwise read once).
void ORA_ResetEscQuote(void);

typedef struct OraCDate { uns16 year, month, day; } OraCDate;
typedef struct OraCTime { uns16 hour, minute, second; } OraCTime;
typedef struct OraCTimestamp {
  uns16 year, month, day, hour, minute, second;
  uns32 fraction;
} OraCTimestamp;

// Literal parsers: a leading quote is skipped; missing pieces stay 0.
void CharToCDate(OraCDate *date, const char *text);
void CharToCTime(OraCTime *time, const char *text);
void CharToCTimestamp(OraCTimestamp *stamp, const char *text);

extern const KeywordEntry KeywordTranslationTable[53];
extern const KeywordEntry ODBCtypeConversions[19];

// ---- Type tables ----

// Oracle external type for a data-set C type; -9999 for none.
sgn16 CtypeToDbType(ctype_t ctype, int long_flag, int string_flag);
// Agent error number of an Oracle error (narrowed to 16 bits first); dflt for the unlisted ones.
int MapErr(long oracle_error, int dflt);

// One column as the database describes it.
typedef struct OraDescribed {
  const char *name;
  int name_length;
  sgn16 internal_type;
  sgn32 size;
  sgn32 display_size;
  sgn16 precision;
  sgn16 scale;
  sgn16 nulls_allowed;
} OraDescribed;
// Fills a result description from a describe (steps 3 to 6 of the driver's mapping).
void OraDescribeToColdesc(const OraDescribed *described, int jetfix, Coldesc *out);

// Rewrites one row of a columns-like catalogue result. type_name is a u16 length followed by
// its characters.
void PatchColumnInformation(sgn16 *sql_type, const void *type_name, uns32 *precision,
                            uns32 *length, uns16 *scale, int jetfix);
// One procedure-argument description.
void BuildColdesc(Coldesc *out, uns16 position, uns16 mode, uns16 oracle_type, uns32 precision,
                  uns16 scale, uns32 data_size);

// Oracle 7-byte dates.
void CDateToOradate(unsigned char out[7], const OraCDate *date);
void CTimeToOradate(unsigned char out[7], const OraCTime *time);
void CTimestampToOradate(unsigned char out[7], const OraCTimestamp *stamp);
// The timestamp cell of a 7-byte date (fraction 0).
void OradateToTimestamp(TimestampCell *out, const unsigned char date[7]);

// ---- Catalogue templates ----
extern const SqlTemplate _sql_SQLTables[];
extern const SqlTemplate _sql_SQLTablesEnumQualifier[];
extern const SqlTemplate _sql_SQLTablesEnumOwner[];
extern const SqlTemplate _sql_SQLTablesEnumType[];
extern const SqlTemplate _sql_SQLColumns[];
extern const SqlTemplate _sql_SQLStatistics[];
extern const SqlTemplate _sql_SQLPrimaryKeys[];
extern const SqlTemplate _sql_SQLForeignKeys[];
extern const SqlTemplate _sql_SQLSpecialColumns[];
extern const SqlTemplate _sql_SQLProcedures[];
extern const SqlTemplate _sql_SQLProcedureColumns[];
extern const SqlTemplate _sql_SQLTablePrivileges[];
extern const SqlTemplate _sql_SQLColumnPrivileges[];
extern const SqlTemplate _sql_SQLIntPrimaryKeys[];
extern const SqlTemplate _sql_SQLIntForeignKeys[];
extern const SqlTemplate _sql_SQLIntSpecialColumns[];
extern const SqlTemplate _sql_SQLIntProcedures[];
extern const SqlTemplate _sql_SQLIntProceduresNoCount[];
extern const SqlTemplate _sql_SQLIntProcedureColumns[];

#ifdef __cplusplus
}
#endif

#endif
