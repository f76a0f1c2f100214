/* A C application of the client library: connects with the connection string it is given, runs a
 * statement handle through its life and disconnects. Built against libzapi.so with its own logit,
 * list_add and terminate (which the library must never call), and against libzapi.a alone. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "zapi.h"

#ifdef APP_OWN_SYMBOLS
/* Names the library uses inside; an application is free to have its own. */
int logit(const char *what) {
  printf("APPLICATION logit %s\n", what);
  return 0;
}
void *list_add(void *list, void *item) {
  printf("APPLICATION list_add\n");
  (void)item;
  return list;
}
void terminate(int status) {
  printf("APPLICATION terminate %d\n", status);
  exit(3);
}
#endif

static int report(const char *step, ZAPI_HENV henv, ZAPI_HDBC hdbc, ZAPI_HSTMT hstmt) {
  char state[6] = "";
  char text[512] = "";
  int32_t native = 0;
  ZAPI_SWORD length = 0;
  printf("%s failed\n", step);
  while (_ZAPI_Error(henv, hdbc, hstmt, state, &native, text, sizeof text, &length) ==
         SQL_SUCCESS)
    printf("%s %d %s\n", state, native, text);
  return 1;
}

int main(int argc, char **argv) {
  ZAPI_HENV henv = 0;
  ZAPI_HDBC hdbc = 0;
  ZAPI_HSTMT hstmt = 0;
  char out[256];
  ZAPI_SWORD out_length = 0;
  const char *text = argc > 1 ? argv[1] : "";
  if (_ZAPI_AllocEnv(&henv) != SQL_SUCCESS) return report("AllocEnv", 0, 0, 0);
  if (_ZAPI_AllocConnect(henv, &hdbc) != SQL_SUCCESS) return report("AllocConnect", henv, 0, 0);
  if (_ZAPI_DriverConnect(hdbc, NULL, text, SQL_NTS, out, sizeof out, &out_length,
                          SQL_DRIVER_NOPROMPT) != SQL_SUCCESS)
    return report("DriverConnect", henv, hdbc, 0);
  printf("connected %s\n", out);
  if (_ZAPI_AllocStmt(hdbc, &hstmt) != SQL_SUCCESS) return report("AllocStmt", henv, hdbc, 0);
  if (_ZAPI_FreeStmt(hstmt, SQL_DROP) != SQL_SUCCESS) return report("FreeStmt", henv, hdbc, 0);
  if (_ZAPI_Disconnect(hdbc) != SQL_SUCCESS) return report("Disconnect", henv, hdbc, 0);
  if (_ZAPI_FreeConnect(hdbc) != SQL_SUCCESS) return report("FreeConnect", henv, hdbc, 0);
  if (_ZAPI_FreeEnv(henv) != SQL_SUCCESS) return report("FreeEnv", henv, 0, 0);
  printf("done\n");
  return 0;
}
