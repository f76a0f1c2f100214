// The Informix driver's embedded-SQL layer: one function per embedded statement, answering 0 or
// -1 from sqlca (callers read sqlca themselves), descriptors, and Informix errors as texts.
#ifndef AGENTS_INFORMIX_ESQL_LAYER_H
#define AGENTS_INFORMIX_ESQL_LAYER_H

#include "platform/esql/esql.h"

#ifdef __cplusplus
extern "C" {
#endif

// Facts of the database opened last, set by _connect_database.
extern char *_current_database;      // copy of its name; none before the first open
extern char *_current_user;          // the agent's login name, or "unknown"
extern int _transactions_available;  // 1 with transaction logging
extern int _is_ansi_database;        // 1 when ANSI-compliant
extern int _is_online_database;      // 1 on the OnLine engine

int _connect_database(const char *name);  // on success also sets the five globals
int _disconnect_database(void);
int _begin_work(void);
int _commit_work(void);
int _rollback_work(void);
int _prepare_statement(const char *statement, const char *text);
// sqlcode itself: 0 for a SELECT, the statement type for others, negative on failure.
int _describe_statement(const char *statement, struct sqlda **descriptor);
int _execute_statement(const char *statement, struct sqlda *descriptor);
int _free_statement(const char *statement);
int _create_cursor(const char *statement, const char *cursor);
int _open_cursor(const char *cursor, struct sqlda *descriptor);
// -1 also at the end of the rows, with sqlcode 100.
int _fetch_cursor(const char *cursor, struct sqlda *descriptor);
int _close_cursor(const char *cursor);
int _free_cursor(const char *cursor);
int _execute_immediate(const char *text);

// n variables, each a string of length 1 (109) with a 16-bit indicator (101, length 2).
struct sqlda *_allocate_sqlda(int n);
// A new descriptor with the same count and a copy of every variable.
struct sqlda *_copy_sqlda(struct sqlda *descriptor);
// Frees the data of every locator variable holding any, the variables and the descriptor.
void _free_sqlda(struct sqlda *descriptor);

// The message of an Informix error: the template filled with sqlerrm and cut after its last
// period (sqlerrm alone when there is no template), then " (code)"; at most size bytes are
// copied (the caller's buffer is one longer and zero-filled). Logged at INFO. Answers 0.
int _get_error(long code, char *buffer, int size);

#ifdef __cplusplus
}
#endif

#endif
