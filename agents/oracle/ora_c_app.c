/* A C application of the client library against ora_agent: parameters, fetch in blocks, a LONG
 * read in pieces, catalogue calls, type information, a keyset cursor with positioned UPDATE and
 * DELETE, lock concurrency, NativeSql, a read-only refusal, an Oracle error and a refused logon,
 * each result printed for the test. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zapi_c_app.h"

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

  if (parameters_update_and_blocks()) return 1;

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
    ZAPI_HSTMT kept = hstmt; /* check() reports on hstmt */
    if (check("keyset stmt", _ZAPI_AllocStmt(hdbc, &ks))) return 1;
    hstmt = ks;
    if (keyset_update_delete("SELECT id, name FROM parts WHERE id BETWEEN 11 AND 20 ORDER BY id"))
      return 1;
    _ZAPI_FreeStmt(ks, SQL_DROP);

    /* Lock concurrency: the engine reads its rowsets FOR UPDATE. The translation of that row
     * select is printed with its length, for the call log. */
    int32_t ids[4];
    ZAPI_LEN id_lengths[4];
    ZAPI_ULEN fetched = 0;
    ZAPI_UWORD statuses[4];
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
              _ZAPI_NativeSql(hdbc, "SELECT  id, name, \"ROWID\" FROM parts WHERE ( \"ROWID\" IN ( ?, ? ) "
                                    ")    ORDER BY id , \"ROWID\"  FOR UPDATE",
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

  return finish();
}
