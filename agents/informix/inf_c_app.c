/* A C application of the client library against inf_agent: parameters, fetch in blocks, catalogue
 * calls, type information, NativeSql and an Informix error, each result printed for the test; with
 * "keyset" after the connect string, a keyset cursor with positioned UPDATE and DELETE instead. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zapi_c_app.h"

/* Ten rows, then the keyset exercise over them. */
static int keyset(void) {
  char insert[96];
  for (int i = 1; i <= 10; i++) {
    snprintf(insert, sizeof insert, "INSERT INTO stock VALUES (%d, 'item %d')", i, i);
    if (check("insert", _ZAPI_ExecDirect(hstmt, insert, SQL_NTS))) return 1;
  }
  return keyset_update_delete("SELECT id, name FROM stock ORDER BY id");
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
    return finish();
  }
  if (check("create", _ZAPI_ExecDirect(hstmt, "CREATE TABLE parts (id INTEGER NOT NULL, name VARCHAR(20), "
                                              "PRIMARY KEY (id))", SQL_NTS)))
    return 1;

  if (parameters_update_and_blocks()) return 1;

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
  diagnostics("native cut", hdbc, hstmt);

  /* An Informix error with its text. */
  rc = _ZAPI_ExecDirect(hstmt, "SELECT x FROM nowhere", SQL_NTS);
  printf("error %d\n", rc);
  diagnostics("error", hdbc, hstmt);

  return finish();
}
