/* Diagnostics, result printing and the keyset exercise the agents' C test applications share. */
#ifndef QOR_AGENTS_COMMON_ZAPI_C_APP_H
#define QOR_AGENTS_COMMON_ZAPI_C_APP_H

/* Meant for one single-file C application: the handles are that program's own, and check()
 * reports on whatever statement hstmt names at the time. */
#include <stdio.h>
#include <stdlib.h>

#include "zapi.h"

static ZAPI_HENV henv;
static ZAPI_HDBC hdbc;
static ZAPI_HSTMT hstmt;

static void diagnostics(const char *step, ZAPI_HDBC dbc, ZAPI_HSTMT stmt) {
  char state[6] = "";
  char text[512] = "";
  int32_t native = 0;
  ZAPI_SWORD length = 0;
  while (_ZAPI_Error(henv, dbc, stmt, state, &native, text, sizeof text, &length) == SQL_SUCCESS)
    printf("%s: %s %d %s\n", step, state, native, text);
}

static int check(const char *step, ZAPI_RETCODE rc) {
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) return 0;
  printf("%s failed %d\n", step, rc);
  diagnostics(step, hdbc, hstmt);
  return 1;
}

/* Prints every row of the statement's result with the columns given (1-based), as text; answers
 * the number of rows. With no columns it only counts. */
static int print_rows(const char *label, const int *columns, int count) {
  int rows = 0;
  while (_ZAPI_Fetch(hstmt) == SQL_SUCCESS) {
    if (count > 0) {
      printf("%s:", label);
      for (int i = 0; i < count; i++) {
        char value[256] = "";
        ZAPI_LEN length = 0;
        _ZAPI_GetCol(hstmt, (uint32_t)columns[i], SQL_C_CHAR, value, sizeof value, &length);
        printf(" %s", length == SQL_NULL_DATA ? "NULL" : value);
      }
      printf("\n");
    }
    rows++;
  }
  _ZAPI_FreeStmt(hstmt, SQL_CLOSE);
  return rows;
}

/* On the table parts (id, name): 250 rows through one prepared INSERT with two text parameters
 * (every 50th name NULL), an UPDATE of three with its row count, then all rows back, fetched by
 * the client in its blocks, summed. */
static int parameters_update_and_blocks(void) {
  char id[16], name[24];
  ZAPI_LEN id_length = SQL_NTS, name_length = SQL_NTS;
  if (check("prepare", _ZAPI_Prepare(hstmt, "INSERT INTO parts VALUES (?, ?)", SQL_NTS)) ||
      check("bind 1", _ZAPI_BindParameter(hstmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 10, 0,
                                          id, sizeof id, &id_length)) ||
      check("bind 2", _ZAPI_BindParameter(hstmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0,
                                          name, sizeof name, &name_length)))
    return 1;
  for (int i = 1; i <= 250; i++) {
    snprintf(id, sizeof id, "%d", i);
    snprintf(name, sizeof name, "part %d", i);
    name_length = i % 50 == 0 ? SQL_NULL_DATA : SQL_NTS;
    if (check("execute", _ZAPI_Execute(hstmt))) return 1;
  }
  _ZAPI_FreeStmt(hstmt, SQL_RESET_PARAMS);
  ZAPI_LEN count = 0;
  if (check("update", _ZAPI_ExecDirect(hstmt, "UPDATE parts SET name = 'x' WHERE id <= 3",
                                       SQL_NTS)) ||
      check("rowcount", _ZAPI_RowCount(hstmt, &count)))
    return 1;
  printf("updated %ld\n", (long)count);

  if (check("select", _ZAPI_ExecDirect(hstmt, "SELECT id, name FROM parts ORDER BY id", SQL_NTS)))
    return 1;
  int rows = 0, nulls = 0;
  long sum = 0;
  while (_ZAPI_Fetch(hstmt) == SQL_SUCCESS) {
    char value[32];
    ZAPI_LEN length = 0;
    _ZAPI_GetCol(hstmt, 1, SQL_C_CHAR, value, sizeof value, &length);
    sum += strtol(value, NULL, 10);
    _ZAPI_GetCol(hstmt, 2, SQL_C_CHAR, value, sizeof value, &length);
    nulls += length == SQL_NULL_DATA;
    rows++;
  }
  _ZAPI_FreeStmt(hstmt, SQL_CLOSE);
  printf("rows %d sum %ld nulls %d\n", rows, sum, nulls);
  return 0;
}

/* A keyset cursor on hstmt over select (an integer id and a name), four rows a rowset: the rowset
 * from the fifth row, a positioned UPDATE of its second row (the id left out) and DELETE of its
 * third, then the rowset again with their statuses. */
static int keyset_update_delete(const char *select) {
  int32_t ids[4];
  ZAPI_LEN id_lengths[4];
  char names[4][21];
  ZAPI_LEN name_lengths[4];
  ZAPI_ULEN fetched = 0;
  ZAPI_UWORD statuses[4];
  if (check("keyset type", _ZAPI_SetStmtOption(hstmt, SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN)) ||
      check("keyset concurrency", _ZAPI_SetStmtOption(hstmt, SQL_CONCURRENCY, SQL_CONCUR_VALUES)) ||
      check("keyset rowset", _ZAPI_SetStmtOption(hstmt, SQL_ROWSET_SIZE, 4)) ||
      check("keyset select", _ZAPI_ExecDirect(hstmt, select, SQL_NTS)) ||
      check("keyset bind 1", _ZAPI_BindCol(hstmt, 1, SQL_C_LONG, ids, 4, id_lengths)) ||
      check("keyset bind 2", _ZAPI_BindCol(hstmt, 2, SQL_C_CHAR, names, 21, name_lengths)) ||
      check("keyset fetch", _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_ABSOLUTE, 5, &fetched, statuses)))
    return 1;
  printf("keyset rows %lu:", (unsigned long)fetched);
  for (ZAPI_ULEN i = 0; i < fetched; i++) printf(" %d=%s", ids[i], names[i]);
  printf("\n");
  snprintf(names[1], sizeof names[1], "renamed");
  name_lengths[1] = SQL_NTS;
  id_lengths[1] = SQL_IGNORE;
  if (check("keyset update", _ZAPI_SetPos(hstmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) ||
      check("keyset delete", _ZAPI_SetPos(hstmt, 3, SQL_DELETE, SQL_LOCK_NO_CHANGE)) ||
      check("keyset again", _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_RELATIVE, 0, &fetched, statuses)))
    return 1;
  printf("keyset statuses %u %u %u %u, row 2 %s\n", statuses[0], statuses[1], statuses[2], statuses[3],
         names[1]);
  return 0;
}


/* Frees the statement, the connection and the environment, and prints "done": how each
 * application ends a run that went through. Answers the exit status. */
static int finish(void) {
  _ZAPI_FreeStmt(hstmt, SQL_DROP);
  _ZAPI_Disconnect(hdbc);
  _ZAPI_FreeConnect(hdbc);
  _ZAPI_FreeEnv(henv);
  printf("done\n");
  return 0;
}

#endif
