// Parser of the SQL subset: builds the parse tree whose expansion writes the statement out again.
#ifndef SCRS_SCRSPARS_H
#define SCRS_SCRSPARS_H

#include "qorport.h"
#include "scrs/parstree.h"

QOR_BEGIN_DECLS

// Node kinds that the analysis searches for and its callers test.
enum {
  PT_OTHER_STATEMENT = 0, PT_SET_FUNCTION_NAME = 1, PT_ANY_ALL = 2, PT_ARGUMENT_LIST = 3,
  PT_ASSIGNMENT = 4, PT_ASSIGNMENT_LIST = 5, PT_BETWEEN_PREDICATE = 6, PT_COLUMN_ALIAS = 9,
  PT_COLUMN_NAME = 10, PT_COLUMN_REF = 11, PT_COLUMN_LIST = 12, PT_COMPARISON_OPERATOR = 13,
  PT_COMPARISON_PREDICATE = 14, PT_CORRELATION_NAME = 15, PT_CURSOR_NAME = 16,
  PT_DATE_VALUE = 17, PT_POSITIONED_DELETE = 18, PT_SEARCHED_DELETE = 19,
  PT_DYNAMIC_PARAMETER = 20, PT_ESCAPE_CHAR = 21, PT_EXISTS_PREDICATE = 22, PT_EXPRESSION = 23,
  PT_FACTOR = 24, PT_FUNCTION_NAME = 25, PT_IN_PREDICATE = 26, PT_LIKE_PREDICATE = 27,
  PT_LITERAL = 28, PT_NULL_PREDICATE = 29, PT_DATE_ESCAPE = 30, PT_DATETIME_ESCAPE = 31,
  PT_ESCAPE_OPEN = 32, PT_ESCAPE_CLOSE = 33, PT_OUTER_JOIN_ESCAPE = 34, PT_FUNCTION_ESCAPE = 35,
  PT_TIME_ESCAPE = 36, PT_TIMESTAMP_ESCAPE = 37, PT_OPT_ALL_DISTINCT = 38, PT_OPT_AS = 39,
  PT_OPT_ASC_DESC = 40, PT_OJ_TABLE_REF = 41, PT_OPT_GROUP_BY = 42, PT_OPT_HAVING = 43,
  PT_OPT_ESCAPE = 44, PT_OPT_ORDER_BY = 45, PT_OPT_UNION = 46, PT_OPT_WHERE = 47,
  PT_ORDER_BY_CLAUSE = 48, PT_OUTER_JOIN = 49, PT_OWNER_NAME = 50, PT_PATTERN_VALUE = 51,
  PT_PREDICATE = 52, PT_PRIMARY = 53, PT_QUALIFIER_NAME = 54, PT_QUANTIFIED_PREDICATE = 56,
  PT_SCALAR_FUNCTION = 57, PT_SEARCH_CONDITION = 58, PT_QUERY_SPEC = 59, PT_SELECT_LIST = 60,
  PT_SELECT_STATEMENT = 61, PT_SELECT_SUBLIST = 62, PT_SET_FUNCTION = 63, PT_SORT_SPEC = 64,
  PT_SORT_SPEC_LIST = 65, PT_SUBQUERY = 68, PT_TABLE_EXPRESSION = 69, PT_TABLE_IDENTIFIER = 70,
  PT_TABLE_NAME = 71, PT_TABLE_REF = 72, PT_TABLE_REF_LIST = 73, PT_TERM = 74,
  PT_TIME_VALUE = 75, PT_TIMESTAMP_VALUE = 76, PT_UNION_CLAUSE = 77, PT_UNSIGNED_INTEGER = 78,
  PT_POSITIONED_UPDATE = 79, PT_SEARCHED_UPDATE = 80, PT_VALUE = 81, PT_VALUE_LIST = 82,
  PT_WHERE_CLAUSE = 83
};

// How deeply parentheses, subqueries, set functions, NOT, UNION branches and escapes may nest
// before the parse ends with "parser stack overflow".
#define SCSQL_MAX_NESTING 200

// Root of the tree of the last successful parse; null after a failed one.
extern ParseNode *g_pstr;

// Parses the scanner's whole input as one statement: 0 on success (tree at g_pstr), 1 after a
// syntax error, 2 when the statement nests too deeply. On failure every node made is released.
int scsql_parse(void);

QOR_END_DECLS

#endif
