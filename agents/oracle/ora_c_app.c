/* A C application of the client library against ora_agent: parameters, fetch in blocks, a LONG
 * read in pieces, catalogue calls, type information, a keyset cursor with positioned UPDATE and
 * DELETE, lock concurrency, NativeSql, a read-only refusal, an Oracle error and a refused logon,
 * each result printed for the test. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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
 * the number of rows. */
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

int main(int argc, char **argv) {
  char out[256];
  ZAPI_SWORD out_length = 0;
  const char *dsn = argc > 1 ? argv[1] : "DSN=demo";
  if (check("AllocEnv", _ZAPI_AllocEnv(&henv))) return 1;

  /* A wrong password: the Oracle text reaches the application. */
  ZAPI_HDBC refused = 0;
  char wrong[256];
  snprintf(wrong, sizeof wrong, "%s;PWD=not-the-password", dsn);
  if (check("AllocConnect", _ZAPI_AllocConnect(henv, &refused))) return 1;
  ZAPI_RETCODE rc = _ZAPI_DriverConnect(refused, NULL, wrong, SQL_NTS, out, sizeof out, &out_length,
                                        SQL_DRIVER_NOPROMPT);
  printf("wrong password %d\n", rc);
  diagnostics("logon", refused, 0);
  _ZAPI_FreeConnect(refused);

  if (check("AllocConnect", _ZAPI_AllocConnect(henv, &hdbc))) return 1;
  if (check("DriverConnect", _ZAPI_DriverConnect(hdbc, NULL, dsn, SQL_NTS, out, sizeof out,
                                                 &out_length, SQL_DRIVER_NOPROMPT)))
    return 1;
  if (check("AllocStmt", _ZAPI_AllocStmt(hdbc, &hstmt))) return 1;
  if (check("create", _ZAPI_ExecDirect(hstmt, "CREATE TABLE parts (id NUMBER(9) NOT NULL, "
                                              "name VARCHAR2(20), PRIMARY KEY (id))", SQL_NTS)))
    return 1;

  /* Parameters: 250 rows through one prepared INSERT with two text parameters. */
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

  /* All rows back, fetched by the client in its blocks. */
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

  /* A LONG of 40,000 bytes, read back by GetCol in pieces. */
  static char insert[40100];
  strcpy(insert, "INSERT INTO docs VALUES (1, '");
  size_t at = strlen(insert);
  for (int i = 0; i < 40000; i++) insert[at++] = (char)('a' + i % 26);
  strcpy(insert + at, "')");
  if (check("create docs", _ZAPI_ExecDirect(hstmt, "CREATE TABLE docs (id NUMBER(9), body LONG)",
                                            SQL_NTS)) ||
      check("insert docs", _ZAPI_ExecDirect(hstmt, insert, SQL_NTS)) ||
      check("select docs", _ZAPI_ExecDirect(hstmt, "SELECT body FROM docs", SQL_NTS)) ||
      check("fetch docs", _ZAPI_Fetch(hstmt)))
    return 1;
  long total = 0;
  int pieces = 0, intact = 1;
  for (;;) {
    char piece[10001];
    ZAPI_LEN length = 0;
    rc = _ZAPI_GetCol(hstmt, 1, SQL_C_CHAR, piece, sizeof piece, &length);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
    size_t n = strlen(piece);
    for (size_t i = 0; i < n; i++) intact &= piece[i] == (char)('a' + (total + (long)i) % 26);
    total += (long)n;
    pieces++;
    if (rc == SQL_SUCCESS) break;
  }
  _ZAPI_FreeStmt(hstmt, SQL_CLOSE);
  printf("long %ld in %d pieces intact %d\n", total, pieces, intact);

  /* Catalogue calls and type information. */
  int table_columns[] = {2, 3, 4};
  if (check("tables", _ZAPI_Tables(hstmt, NULL, 0, NULL, 0, "PARTS", SQL_NTS, NULL, 0))) return 1;
  print_rows("table", table_columns, 3);
  int column_columns[] = {4, 5, 6, 7, 11};
  if (check("columns", _ZAPI_Columns(hstmt, NULL, 0, NULL, 0, "PARTS", SQL_NTS, NULL, 0))) return 1;
  print_rows("column", column_columns, 5);
  int key_columns[] = {4, 5};
  if (check("keys", _ZAPI_PrimaryKeys(hstmt, NULL, 0, "SCOTT", SQL_NTS, "PARTS", SQL_NTS))) return 1;
  print_rows("key", key_columns, 2);
  int index_columns[] = {4, 6, 9};
  if (check("statistics", _ZAPI_Statistics(hstmt, NULL, 0, "SCOTT", SQL_NTS, "PARTS", SQL_NTS,
                                           1 /* all indexes */, 0)))
    return 1;
  print_rows("index", index_columns, 3);
  int special_columns[] = {2, 3, 6};
  if (check("special", _ZAPI_SpecialColumns(hstmt, 1 /* best row identifier */, NULL, 0, "SCOTT", SQL_NTS,
                                            "PARTS", SQL_NTS, 0, 0)))
    return 1;
  print_rows("special", special_columns, 3);
  int none[] = {1};
  if (check("foreign", _ZAPI_ForeignKeys(hstmt, NULL, 0, NULL, 0, "PARTS", SQL_NTS, NULL, 0, NULL,
                                         0, NULL, 0)))
    return 1;
  printf("foreign %d\n", print_rows("f", none, 0));
  if (check("procedures", _ZAPI_Procedures(hstmt, NULL, 0, NULL, 0, "%", SQL_NTS))) return 1;
  printf("procedures %d\n", print_rows("p", none, 0));
  if (check("procedure columns", _ZAPI_ProcedureColumns(hstmt, NULL, 0, NULL, 0, "%", SQL_NTS,
                                                        NULL, 0)))
    return 1;
  printf("procedure columns %d\n", print_rows("pc", none, 0));
  if (check("table privileges", _ZAPI_TablePrivileges(hstmt, NULL, 0, NULL, 0, "PARTS", SQL_NTS)))
    return 1;
  printf("table privileges %d\n", print_rows("tp", none, 0));
  if (check("column privileges", _ZAPI_ColumnPrivileges(hstmt, NULL, 0, NULL, 0, "PARTS", SQL_NTS,
                                                        NULL, 0)))
    return 1;
  printf("column privileges %d\n", print_rows("cp", none, 0));
  int type_columns[] = {1, 2, 3};
  if (check("typeinfo", _ZAPI_GetTypeInfo(hstmt, SQL_VARCHAR))) return 1;
  print_rows("type", type_columns, 3);
  if (check("typeinfo all", _ZAPI_GetTypeInfo(hstmt, 0))) return 1;
  printf("types %d\n", print_rows("t", none, 0));

  /* A keyset cursor, keyed by the engine on ROWID: a rowset from the middle, then a positioned
   * UPDATE (the id left out) and DELETE, then the rowset again with their statuses. */
  {
    ZAPI_HSTMT ks = 0;
    int32_t ids[4];
    ZAPI_LEN id_lengths[4];
    char names[4][21];
    ZAPI_LEN name_lengths[4];
    ZAPI_ULEN fetched = 0;
    ZAPI_UWORD statuses[4];
    ZAPI_HSTMT kept = hstmt; /* check() reports on hstmt */
    if (check("keyset stmt", _ZAPI_AllocStmt(hdbc, &ks))) return 1;
    hstmt = ks;
    if (check("keyset type", _ZAPI_SetStmtOption(ks, SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN)) ||
        check("keyset concurrency", _ZAPI_SetStmtOption(ks, SQL_CONCURRENCY, SQL_CONCUR_VALUES)) ||
        check("keyset rowset", _ZAPI_SetStmtOption(ks, SQL_ROWSET_SIZE, 4)) ||
        check("keyset select", _ZAPI_ExecDirect(ks, "SELECT id, name FROM parts WHERE id BETWEEN 11 "
                                                    "AND 20 ORDER BY id", SQL_NTS)) ||
        check("keyset bind 1", _ZAPI_BindCol(ks, 1, SQL_C_LONG, ids, 4, id_lengths)) ||
        check("keyset bind 2", _ZAPI_BindCol(ks, 2, SQL_C_CHAR, names, 21, name_lengths)) ||
        check("keyset fetch", _ZAPI_ExtendedFetch(ks, SQL_FETCH_ABSOLUTE, 5, &fetched, statuses)))
      return 1;
    printf("keyset rows %lu:", (unsigned long)fetched);
    for (ZAPI_ULEN i = 0; i < fetched; i++) printf(" %d=%s", ids[i], names[i]);
    printf("\n");
    snprintf(names[1], sizeof names[1], "renamed");
    name_lengths[1] = SQL_NTS;
    id_lengths[1] = SQL_IGNORE;
    if (check("keyset update", _ZAPI_SetPos(ks, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) ||
        check("keyset delete", _ZAPI_SetPos(ks, 3, SQL_DELETE, SQL_LOCK_NO_CHANGE)) ||
        check("keyset again", _ZAPI_ExtendedFetch(ks, SQL_FETCH_RELATIVE, 0, &fetched, statuses)))
      return 1;
    printf("keyset statuses %u %u %u %u, row 2 %s\n", statuses[0], statuses[1], statuses[2],
           statuses[3], names[1]);
    _ZAPI_FreeStmt(ks, SQL_DROP);

    /* Lock concurrency: the engine reads its rowsets FOR UPDATE. The translation of that row
     * select is printed with its length, for the call log. */
    if (check("lock stmt", _ZAPI_AllocStmt(hdbc, &ks))) return 1;
    hstmt = ks;
    if (check("lock type", _ZAPI_SetStmtOption(ks, SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN)) ||
        check("lock concurrency", _ZAPI_SetStmtOption(ks, SQL_CONCURRENCY, SQL_CONCUR_LOCK)) ||
        check("lock rowset", _ZAPI_SetStmtOption(ks, SQL_ROWSET_SIZE, 2)) ||
        check("lock select", _ZAPI_ExecDirect(ks, "SELECT id, name FROM parts ORDER BY id", SQL_NTS)) ||
        check("lock bind", _ZAPI_BindCol(ks, 1, SQL_C_LONG, ids, 4, id_lengths)) ||
        check("lock fetch", _ZAPI_ExtendedFetch(ks, SQL_FETCH_ABSOLUTE, 2, &fetched, statuses)))
      return 1;
    printf("lock rows %lu: %d %d\n", (unsigned long)fetched, ids[0], ids[1]);
    _ZAPI_FreeStmt(ks, SQL_DROP);
    hstmt = kept;
    char row_select[256];
    ZAPI_LEN row_select_length = 0;
    if (check("lock native",
              _ZAPI_NativeSql(hdbc, "SELECT  id, name, \"ROWID\" FROM parts WHERE ( \"ROWID\" = ? OR "
                                    "\"ROWID\" = ? )    ORDER BY id , \"ROWID\"  FOR UPDATE",
                              SQL_NTS, row_select, sizeof row_select, &row_select_length)))
      return 1;
    printf("lock select %ld [%s]\n", (long)row_select_length, row_select);
  }

  /* NativeSql, whole and cut. */
  char native[128];
  ZAPI_LEN native_length = 0;
  if (check("nativesql", _ZAPI_NativeSql(hdbc, "SELECT id FROM parts WHERE id = ?", SQL_NTS,
                                         native, sizeof native, &native_length)))
    return 1;
  printf("native [%s] %ld\n", native, (long)native_length);
  char small[8];
  rc = _ZAPI_NativeSql(hdbc, "SELECT id FROM parts", SQL_NTS, small, sizeof small, &native_length);
  printf("native cut %d [%s]\n", rc, small);
  diagnostics("native cut", hdbc, 0);

  /* A read-only connection refuses an UPDATE. */
  if (check("read only", _ZAPI_SetConnectOption(hdbc, SQL_ACCESS_MODE, SQL_MODE_READ_ONLY)))
    return 1;
  rc = _ZAPI_ExecDirect(hstmt, "UPDATE parts SET name = 'y'", SQL_NTS);
  printf("read-only update %d\n", rc);
  diagnostics("read-only", hdbc, hstmt);
  _ZAPI_SetConnectOption(hdbc, SQL_ACCESS_MODE, SQL_MODE_READ_WRITE);

  /* An Oracle error with its text. */
  rc = _ZAPI_ExecDirect(hstmt, "SELECT x FROM nowhere", SQL_NTS);
  printf("error %d\n", rc);
  diagnostics("error", hdbc, hstmt);

  _ZAPI_FreeStmt(hstmt, SQL_DROP);
  _ZAPI_Disconnect(hdbc);
  _ZAPI_FreeConnect(hdbc);
  _ZAPI_FreeEnv(henv);
  printf("done\n");
  return 0;
}
