// Scanner of the SQL subset that the scrollable-cursor engine parses: tokens, symbol table, saved text.
#ifndef SCRS_SCRSLEX_H
#define SCRS_SCRSLEX_H

#include "qorport.h"

QOR_BEGIN_DECLS

// Token codes. Single characters ( ) , / ; @ * + - . are returned as themselves; 0 is end of input.
enum {
  SCSQL_END = 0,
  IDENTIFIER = 257,
  STRING_LITERAL,
  UNSIGNED_INTEGER,
  DECIMAL_LITERAL,
  APPROX_LITERAL,
  COMPARISON,
  SET_FUNCTION,
  ESCAPE_CLAUSE,
  DATE_LITERAL,
  TIME_LITERAL,
  TIMESTAMP_LITERAL,
  PARAMETER,
  VENDOR_OPEN,
  VENDOR_CLOSE,
  BRACE_OPEN,
  BRACE_CLOSE,
  OTHER_WORD,
  // Keywords.
  KW_SELECT, KW_UPDATE, KW_DELETE,
  KW_ALL, KW_AND, KW_ANY, KW_AS, KW_ASC, KW_AUTHORIZATION, KW_BETWEEN, KW_BY, KW_CHAR, KW_CHECK,
  KW_CLOSE, KW_COMMIT, KW_CONTINUE, KW_CREATE, KW_CURRENT, KW_CURSOR, KW_DECIMAL, KW_DECLARE,
  KW_DEFAULT, KW_DESC, KW_DISTINCT, KW_DOUBLE, KW_EXISTS, KW_FETCH, KW_FLOAT, KW_FN, KW_FOR,
  KW_FOREIGN, KW_FOUND, KW_FROM, KW_GOTO, KW_GRANT, KW_GROUP, KW_HAVING, KW_IN, KW_INDICATOR,
  KW_INSERT, KW_INT, KW_INTO, KW_IS, KW_JOIN, KW_KEY, KW_LANGUAGE, KW_LEFT, KW_LIKE, KW_NOT,
  KW_NULL, KW_NUMERIC, KW_OF, KW_OJ, KW_ON, KW_OPEN, KW_OPTION, KW_OR, KW_ORDER, KW_OUTER,
  KW_PRECISION, KW_PRIMARY, KW_PRIVILEGES, KW_PROCEDURE, KW_PUBLIC, KW_REAL, KW_REFERENCES,
  KW_ROLLBACK, KW_SCHEMA, KW_SET, KW_SMALLINT, KW_SOME, KW_SQLCODE, KW_TABLE, KW_TO, KW_UNION,
  KW_UNIQUE, KW_USER, KW_VALUES, KW_VIEW, KW_WHENEVER, KW_WHERE, KW_WITH, KW_WORK,
  // Returned after the scanner itself reported an error that ends the parse (symbol table or
  // saved text full); the report stays as the scanner made it.
  SCSQL_SCAN_FAILED
};

#define SYMTAB_SIZE 10000
#define SAVE_BUF_SIZE 20000

// One symbol-table entry: an owned copy of a lexeme's text, null while the entry is empty.
typedef struct symtab_entry {
  char *text;
} symtab_entry;

extern symtab_entry symtab[SYMTAB_SIZE];
extern char save_buf[SAVE_BUF_SIZE];
extern char *savebp;

// Input window over the statement: [g_yyin_ptr, g_yyin_end) is what the scanner has not read yet.
extern const char *g_yyin;
extern const char *g_yyin_ptr;
extern const char *g_yyin_end;

// Error report of the last parse: saved text followed by "^", and the message (malloc'd or null).
extern char *g_yyParsed;
extern char *g_yyErrMsg;

// Semantic value of the last value-carrying token.
extern symtab_entry *scsql_lval;

// Next token; sets scsql_lval for value-carrying tokens.
int scsql_lex(void);
// Copies at most max_count bytes of the input window into buffer and advances it; 0 at the end.
int st_yyinput(char *buffer, int max_count);
// Replaces the error report with the saved text plus "^" and a copy of message.
void scsql_error(const char *message);
// Back to the initial state (no statement keyword seen yet).
void end_sql(void);
// Discards buffered input and resets state and beginning-of-line flag, for a fresh input window.
void scsql_restart(void);
// Entry for text, made when none matches; fold_case compares without regard to ASCII case.
// Null when the table is full (the error is then reported).
symtab_entry *st_lookup(const char *text, int fold_case);
// Releases every entry's text.
void st_free(void);
// Empties the saved text.
void start_save(void);
// Appends text to the saved text; 0 when that would pass its bound (nothing appended), else 1.
int save_str(const char *text);
// Releases g_yyParsed and g_yyErrMsg and sets both to null.
void scsql_clear_error(void);

// Where the saved text of the last token stands in the running log of all saved text of this
// input: [start, end). The parser uses it to show the saved text as it was at an earlier token.
void scsql_save_span(size_t *start, size_t *end);
// Makes the saved text what it was at the span, as scsql_save_span answered it.
void scsql_restore_save(size_t start, size_t end);

QOR_END_DECLS

#endif
