/* zapitest: an interactive SQL program that tries a data source through the ZAPI call-level
 * interface and prints result sets as text tables and every diagnostic of a failing call. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zapi.h"

#define MAX_COLUMNS 32
#define VALUE_SIZE 1000

static ZAPI_HENV henv = 0;
static ZAPI_HDBC hdbc = 0;
static ZAPI_HSTMT hstmt = 0;
static int connected = 0;

/* One whole input line without its newline, or NULL at the end of input. Lines are never split:
 * a long statement reaches the data source as it was typed. A line with a NUL byte in it is not
 * given out: the text before the NUL is all the client interface would see, and a statement or
 * connect string cut short there (say "delete from t" of "delete from t<NUL> where id = 5") is
 * a different one; the user is told and *refused is set. Free with free(). */
static char *ReadLine(int *refused) {
  char *line = NULL;
  size_t size = 0;
  ssize_t n = getline(&line, &size, stdin);
  *refused = 0;
  if (n < 0) {
    free(line);
    return NULL;
  }
  if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
  if (memchr(line, '\0', (size_t)n) != NULL) {
    fflush(stdout);
    fprintf(stderr, "Line not used: it holds a NUL byte at column %u.\n",
            (unsigned)strlen(line) + 1);
    fflush(stderr);
    line[0] = '\0';
    *refused = 1;
  }
  return line;
}

static void DB_MesgHandler(const char *text) {
  fflush(stdout);
  fprintf(stderr, "DB_MesgHandler: %s\n", text);
  fflush(stderr);
}

/* Prints the diagnostics pending on one set of handles; a cut text is printed and the rest are
 * still taken. */
static void PrintErrors(ZAPI_HENV env, ZAPI_HDBC dbc, ZAPI_HSTMT stmt) {
  char state[6];
  char message[250];
  ZAPI_RETCODE rc;
  for (;;) {
    rc = _ZAPI_Error(env, dbc, stmt, state, NULL, message, sizeof message, NULL);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
    fprintf(stderr, "%s, SQLSTATE=%s\n", message, state);
  }
}

static int DB_Errors(const char *name) {
  (void)name;
  fflush(stdout);
  PrintErrors(henv, hdbc, hstmt);
  PrintErrors(henv, hdbc, 0);
  PrintErrors(henv, 0, 0);
  fflush(stderr);
  return -1;
}

static int DB_Connect(const char *connect_string) {
  char out[257];
  ZAPI_SWORD out_length = 0;
  if (_ZAPI_AllocEnv(&henv) != SQL_SUCCESS) return -1;
  if (_ZAPI_AllocConnect(henv, &hdbc) != SQL_SUCCESS) return -1;
  if (_ZAPI_DriverConnect(hdbc, 0, connect_string, SQL_NTS, out, sizeof out, &out_length,
                          SQL_DRIVER_COMPLETE) != SQL_SUCCESS)
    return -1;
  connected = 1;
  if (_ZAPI_AllocStmt(hdbc, &hstmt) != SQL_SUCCESS) return -1;
  return 0;
}

static int DB_Disconnect(void) {
  if (hstmt != 0) _ZAPI_FreeStmt(hstmt, SQL_DROP);
  if (connected) _ZAPI_Disconnect(hdbc);
  if (hdbc != 0) _ZAPI_FreeConnect(hdbc);
  if (henv != 0) _ZAPI_FreeEnv(henv);
  hstmt = hdbc = henv = 0;
  connected = 0;
  return 0;
}

/* Display width of a column by its SQL type; 0 for the types without one. Dates, times and
   timestamps take their column size, and never less than their text needs ("2024-02-29",
   "23:59:59", "2024-02-29 23:59:59"), so their values are shown, not hidden behind width 0.
   So do the other standard types a data source commonly answers with (a TEXT, BIGINT or BLOB
   column is one of them in many databases): long texts and 64-bit integers as texts and
   integers, single-precision numbers as numbers, binary values as their two hexadecimal digits
   per byte; the widths past 999 are cut to 999 below like any other. */
static unsigned Width(ZAPI_SWORD type, ZAPI_ULEN precision, const char *name) {
  unsigned width;
  switch (type) {
  case SQL_LONGVARCHAR: width = precision < 1000 ? (unsigned)precision : 999; break;
  case SQL_BINARY:
  case SQL_VARBINARY:
  case SQL_LONGVARBINARY: width = precision < 500 ? (unsigned)precision * 2 : 999; break;
  case SQL_BIGINT: width = precision < 999 ? (unsigned)precision + 1 : 999; break;
  case SQL_REAL: width = precision < 998 ? (unsigned)precision + 2 : 999; break;
  case SQL_DATE: width = precision > 10 && precision < 1000 ? (unsigned)precision : 10; break;
  case SQL_TIME: width = precision > 8 && precision < 1000 ? (unsigned)precision : 8; break;
  case SQL_TIMESTAMP: width = precision > 19 && precision < 1000 ? (unsigned)precision : 19; break;
  case SQL_CHAR:
  case SQL_VARCHAR: width = (unsigned)(precision & 0xFFFF); break;
  case SQL_NUMERIC:
  case SQL_DECIMAL:
  case SQL_FLOAT:
  case SQL_DOUBLE: width = (unsigned)precision + 2; break;
  case SQL_INTEGER:
  case SQL_SMALLINT:
  case SQL_TINYINT: width = (unsigned)precision + 1; break;
  case SQL_BIT: width = 1; break;
  default: return 0;
  }
  if (width < (unsigned)strlen(name)) width = (unsigned)strlen(name);
  if (width >= 1000) width = 999;
  return width & 0xFFFF;
}

/* Shows the result of the executed statement; then closes it. */
static void ShowResult(void) {
  ZAPI_SWORD count = 0;
  unsigned short widths[MAX_COLUMNS];
  char value[VALUE_SIZE];
  unsigned long rows = 0;
  int n, i;
  ZAPI_RETCODE rc;
  if (_ZAPI_NumResultCols(hstmt, &count) != SQL_SUCCESS) {
    DB_Errors("SQLNumResultCols");
    goto close;
  }
  if (count == 0) {
    printf("Statement executed.\n");
    goto close;
  }
  n = count > MAX_COLUMNS ? MAX_COLUMNS : count;
  for (i = 1; i <= n; ++i) {
    char name[50];
    ZAPI_SWORD type = 0, scale = 0, nullable = 0;
    ZAPI_ULEN precision = 0;
    if (_ZAPI_DescribeCol(hstmt, (uint32_t)i, name, sizeof name, NULL, &type, &precision, &scale,
                          &nullable) != SQL_SUCCESS) {
      DB_Errors("SQLDescribeCol");
      goto close;
    }
    widths[i - 1] = (unsigned short)Width(type, precision, name);
    if (widths[i - 1] == 0) continue;
    printf("%-*.*s", widths[i - 1], widths[i - 1], name);
    if (i < n) printf("|");
  }
  printf("\n");
  for (i = 1; i <= n; ++i) {
    int w;
    for (w = 0; w < widths[i - 1]; ++w) putchar('-');
    if (i < n) putchar('+');
  }
  printf("\n");
  while ((rc = _ZAPI_Fetch(hstmt)) != SQL_NO_DATA_FOUND) {
    if (rc != SQL_SUCCESS) {
      DB_Errors("Fetch");
      break;
    }
    for (i = 1; i <= n; ++i) {
      ZAPI_LEN length = 0;
      const char *text = value;
      char stars[1000];
      if (_ZAPI_GetCol(hstmt, (uint32_t)i, SQL_C_CHAR, value, sizeof value, &length) !=
          SQL_SUCCESS) {
        DB_Errors("SQLGetData");
        goto close;
      }
      if (length == SQL_NULL_DATA) {
        memset(stars, '*', widths[i - 1]);
        stars[widths[i - 1]] = '\0';
        text = stars;
      }
      printf("%-*.*s", widths[i - 1], widths[i - 1], text);
      if (i < n) printf("|");
    }
    printf("\n");
    ++rows;
  }
  printf(" %lu row(s) fetched.\n", rows);
close:
  _ZAPI_FreeStmt(hstmt, SQL_CLOSE);
}

static int DB_Test(void) {
  for (;;) {
    char *line;
    int refused;
    printf("\nSQL>");
    fflush(stdout);
    line = ReadLine(&refused);
    if (line == NULL) return 0;
    if (line[0] == '\0') {
      free(line);
      continue;
    }
    if (strcmp(line, "quit") == 0 || strcmp(line, "exit") == 0) {
      free(line);
      return 0;
    }
    if (strcmp(line, "tables") == 0) {
      free(line);
      if (_ZAPI_Tables(hstmt, "", SQL_NTS, "", SQL_NTS, "", SQL_NTS, "", SQL_NTS) != SQL_SUCCESS) {
        DB_Errors("SQLTables");
        continue;
      }
    } else {
      ZAPI_RETCODE rc = _ZAPI_Prepare(hstmt, line, SQL_NTS);
      free(line);
      if (rc != SQL_SUCCESS) {
        DB_Errors("SQLPrepare");
        continue;
      }
      if (_ZAPI_Execute(hstmt) != SQL_SUCCESS) {
        DB_Errors("SQLExec");
        continue;
      }
    }
    ShowResult();
  }
}

int main(void) {
  char *connect_string;
  int refused;
  int status = 0;
  printf("Corvane ZAPI Demonstration program\n");
  printf("This program shows an interactive SQL processor\n\n");
  _ZAPI_SetMessageHandler(DB_MesgHandler);
  printf("Enter ZAPI connect string: ");
  fflush(stdout);
  connect_string = ReadLine(&refused);
  if (connect_string == NULL) return 1;
  if (refused) {
    free(connect_string);
    printf("\nHave a nice day.\n");
    return 1;
  }
  if (DB_Connect(connect_string) != 0) {
    DB_Errors("DB_Connect");
    status = 1;
  } else if (DB_Test() != 0) {
    DB_Errors("DB_Test");
  }
  free(connect_string);
  DB_Disconnect();
  printf("\nHave a nice day.\n");
  /* Results written to a full disk or a closed file are lost; a run that lost them must not end
     as if they were there. */
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fprintf(stderr, "Standard output could not be written; results are missing from it.\n");
    status = 1;
  }
  return status;
}
