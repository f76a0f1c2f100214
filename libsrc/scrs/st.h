// Statement analysis: parses one statement, lists the tables of a SELECT, sets its flags, and tags
// the places where the statement builders insert their text.
#ifndef SCRS_ST_H
#define SCRS_ST_H

#include "qorport.h"
#include "scrs/parstree.h"

QOR_BEGIN_DECLS

// Analysis record of one statement.
typedef struct SqlAnalysis {
  char *statement;      // copy of the analysed text from its first non-blank character
  char *parsed_text;    // text scanned up to an error followed by "^"; null when none reported
  char *error_message;  // message of the last error report, or null
  ParseNode *tree;      // parse tree, null after a failed analysis
  i32 kind;             // -1 when clear; 0 for a failed analysis or another statement; else root kind
  u16 flags;            // SCR_FLAG_*
  ParseNode *tagged;    // the node the last tagging operation marked; null when none
} SqlAnalysis;

#define SCR_FLAG_WHERE 2      // set only by SCR_TagWhereClause
#define SCR_FLAG_ORDER_BY 4
#define SCR_FLAG_GROUP_BY 8
#define SCR_FLAG_UNION 16
#define SCR_FLAG_JOIN 32      // two or more table references

// Result of an analysis that does not parse (SQLSTATE 37000).
#define SCR_ERR_SYNTAX 68

// One table of a SELECT; four owned strings.
typedef struct TableDesc {
  char *qualifier;    // always empty
  char *owner;        // table name's text before its first ".", or empty
  char *name;         // text after the first ".", or the whole table name
  char *correlation;  // correlation name or empty
} TableDesc;

// Where a builder inserts its text in the regenerated statement.
#define SCR_MARKER "\x01\x01\x01"

void SCR_Init(SqlAnalysis *record);
void SCR_Destroy(SqlAnalysis *record);
// 0, 15 (a part of a SELECT missing), 16 (no memory) or 68 (syntax error).
int SCR_AnalyseSQL(SqlAnalysis *record, const char *text);
// Appends a TableDesc for every table reference (FROM list first, then subqueries and UNION
// branches in preorder) to list, an alist of TableDesc. 0, 15 or 16.
int SCR_TablesGet(SqlAnalysis *record, alist *list);
int SCR_FlagOrderByClause(SqlAnalysis *record, ParseNode **order_by_option);
int SCR_FlagGroupByClause(SqlAnalysis *record);
int SCR_FlagUnionClause(SqlAnalysis *record);
int SCR_FlagJoin(SqlAnalysis *record);
int SCR_TagSelectList(SqlAnalysis *record);
int SCR_TagWhereClause(SqlAnalysis *record);
int SCR_TagOrderByClause(SqlAnalysis *record);
// Puts text at the place the last tagging operation marked, in the tree itself (so nothing in the
// statement's own literals is taken for the marker), and answers the regenerated statement as a
// new text in *out (free with free()). The tag is used up. 0, 15 (no tag) or 16.
int SCR_SpliceAtTag(SqlAnalysis *record, const char *text, char **out);
// Releases the four strings of one TableDesc; the release function for alist_Dealloc.
void TableDescDestroy(void *table);

QOR_END_DECLS

#endif
