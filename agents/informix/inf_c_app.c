/* A C application of the client library against inf_agent: parameters, fetch in blocks, catalogue
 * calls, type information, NativeSql and an Informix error, each result printed for the test; with
 * "keyset" after the connect string, a keyset cursor with positioned UPDATE and DELETE instead. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zapi.h"

static ZAPI_HENV henv;
static ZAPI_HDBC hdbc;
static ZAPI_HSTMT hstmt;

static void diagnostics(const char *step) {
  char state[6] = "";
  char text[512] = "";
  int32_t native = 0;
  ZAPI_SWORD length = 0;
  while (_ZAPI_Error(henv, hdbc, hstmt, state, &native, text, sizeof text, &length) == SQL_SUCCESS)
    printf("%s: %s %d %s\n", step, state, native, text);
}

static int check(const char *step, ZAPI_RETCODE rc) {
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) return 0;
  printf("%s failed %d\n", step, rc);
  diagnostics(step);
  return 1;
}

/* Prints every row of the statement's result with the columns given (1-based), as text. */
static int print_rows(const char *label, const int *columns, int count) {
  int rows = 0;
  while (_ZAPI_Fetch(hstmt) == SQL_SUCCESS) {
    printf("%s:", label);
    for (int i = 0; i < count; i++) {
      char value[256] = "";
      ZAPI_LEN length = 0;
      _ZAPI_GetCol(hstmt, (uint32_t)columns[i], SQL_C_CHAR, value, sizeof value, &length);
      printf(" %s", length == SQL_NULL_DATA ? "NULL" : value);
    }
    printf("\n");
    rows++;
  }
  _ZAPI_FreeStmt(hstmt, SQL_CLOSE);
  return rows;
}

/* A keyset cursor over ten rows: a rowset from the middle, a positioned UPDATE (the id left out)
 * and DELETE, then the rowset again with their statuses. */
static int keyset(void) {
  char insert[96];
  for (int i = 1; i <= 10; i++) {
    snprintf(insert, sizeof insert, "INSERT INTO stock VALUES (%d, 'item %d')", i, i);
    if (check("insert", _ZAPI_ExecDirect(hstmt, insert, SQL_NTS))) return 1;
  }
  int32_t ids[4];
  ZAPI_LEN id_lengths[4];
  char names[4][21];
  ZAPI_LEN name_lengths[4];
  ZAPI_ULEN fetched = 0;
  ZAPI_UWORD statuses[4];
  if (check("keyset type", _ZAPI_SetStmtOption(hstmt, SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN)) ||
      check("keyset concurrency", _ZAPI_SetStmtOption(hstmt, SQL_CONCURRENCY, SQL_CONCUR_VALUES)) ||
      check("keyset rowset", _ZAPI_SetStmtOption(hstmt, SQL_ROWSET_SIZE, 4)) ||
      check("keyset select", _ZAPI_ExecDirect(hstmt, "SELECT id, name FROM stock ORDER BY id", SQL_NTS)) ||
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

int main(int argc, char **argv) {
  char out[256];
  ZAPI_SWORD out_length = 0;
  if (check("AllocEnv", _ZAPI_AllocEnv(&henv)) || check("AllocConnect", _ZAPI_AllocConnect(henv, &hdbc)))
    return 1;
  if (check("DriverConnect", _ZAPI_DriverConnect(hdbc, NULL, argc > 1 ? argv[1] : "DSN=stores", SQL_NTS, out,
                                                 sizeof out, &out_length, SQL_DRIVER_NOPROMPT)))
    return 1;
  if (check("AllocStmt", _ZAPI_AllocStmt(hdbc, &hstmt))) return 1;
  if (argc > 2 && strcmp(argv[2], "keyset") == 0) {
    if (check("create", _ZAPI_ExecDirect(hstmt, "CREATE TABLE stock (id INTEGER NOT NULL, name VARCHAR(20))",
                                         SQL_NTS)) ||
        check("index", _ZAPI_ExecDirect(hstmt, "CREATE UNIQUE INDEX stock_id ON stock (id)", SQL_NTS)) ||
        keyset())
      return 1;
    _ZAPI_FreeStmt(hstmt, SQL_DROP);
    _ZAPI_Disconnect(hdbc);
    _ZAPI_FreeConnect(hdbc);
    _ZAPI_FreeEnv(henv);
    printf("done\n");
    return 0;
  }
  if (check("create", _ZAPI_ExecDirect(hstmt, "CREATE TABLE parts (id INTEGER NOT NULL, name VARCHAR(20), "
                                              "PRIMARY KEY (id))", SQL_NTS)))
    return 1;

  /* Parameters: 250 rows through one prepared INSERT with two text parameters. */
  char id[16], name[24];
  ZAPI_LEN id_length = SQL_NTS, name_length = SQL_NTS;
  if (check("prepare", _ZAPI_Prepare(hstmt, "INSERT INTO parts VALUES (?, ?)", SQL_NTS)) ||
      check("bind 1", _ZAPI_BindParameter(hstmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 10, 0, id, sizeof id,
                                          &id_length)) ||
      check("bind 2", _ZAPI_BindParameter(hstmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, name,
                                          sizeof name, &name_length)))
    return 1;
  for (int i = 1; i <= 250; i++) {
    snprintf(id, sizeof id, "%d", i);
    snprintf(name, sizeof name, "part %d", i);
    name_length = i % 50 == 0 ? SQL_NULL_DATA : SQL_NTS;
    if (check("execute", _ZAPI_Execute(hstmt))) return 1;
  }
  _ZAPI_FreeStmt(hstmt, SQL_RESET_PARAMS);
  ZAPI_LEN count = 0;
  if (check("update", _ZAPI_ExecDirect(hstmt, "UPDATE parts SET name = 'x' WHERE id <= 3", SQL_NTS)) ||
      check("rowcount", _ZAPI_RowCount(hstmt, &count)))
    return 1;
  printf("updated %ld\n", (long)count);

  /* All rows back, fetched by the client in its blocks. */
  if (check("select", _ZAPI_ExecDirect(hstmt, "SELECT id, name FROM parts ORDER BY id", SQL_NTS))) return 1;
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

  /* Catalogue calls and type information. */
  int table_columns[] = {3, 4};
  if (check("tables", _ZAPI_Tables(hstmt, NULL, 0, NULL, 0, "parts", SQL_NTS, NULL, 0))) return 1;
  print_rows("table", table_columns, 2);
  int column_columns[] = {4, 5, 6, 7, 11};
  if (check("columns", _ZAPI_Columns(hstmt, NULL, 0, NULL, 0, "parts", SQL_NTS, NULL, 0))) return 1;
  print_rows("column", column_columns, 5);
  int key_columns[] = {4, 5};
  if (check("keys", _ZAPI_PrimaryKeys(hstmt, NULL, 0, NULL, 0, "parts", SQL_NTS))) return 1;
  print_rows("key", key_columns, 2);
  int type_columns[] = {1, 2, 3};
  if (check("typeinfo", _ZAPI_GetTypeInfo(hstmt, SQL_INTEGER))) return 1;
  print_rows("type", type_columns, 3);
  if (check("typeinfo all", _ZAPI_GetTypeInfo(hstmt, 0))) return 1;
  int none[] = {1};
  printf("types %d\n", print_rows("t", none, 0));

  /* NativeSql, whole and cut. */
  char native[128];
  ZAPI_LEN native_length = 0;
  if (check("nativesql", _ZAPI_NativeSql(hdbc, "SELECT {fn curdate()} FROM parts WHERE id = {fn abs(-1)}", SQL_NTS,
                                         native, sizeof native, &native_length)))
    return 1;
  printf("native [%s] %ld\n", native, (long)native_length);
  char small[8];
  ZAPI_RETCODE rc = _ZAPI_NativeSql(hdbc, "SELECT id FROM parts", SQL_NTS, small, sizeof small, &native_length);
  printf("native cut %d [%s]\n", rc, small);
  diagnostics("native cut");

  /* An Informix error with its text. */
  rc = _ZAPI_ExecDirect(hstmt, "SELECT x FROM nowhere", SQL_NTS);
  printf("error %d\n", rc);
  diagnostics("error");

  _ZAPI_FreeStmt(hstmt, SQL_DROP);
  _ZAPI_Disconnect(hdbc);
  _ZAPI_FreeConnect(hdbc);
  _ZAPI_FreeEnv(henv);
  printf("done\n");
  return 0;
}
