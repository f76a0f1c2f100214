/* A C application of the client library that inserts random rows with bound parameters of every
 * integer C type (negative, zero, the extremes of each width, unsigned above the signed range),
 * doubles, text with trailing blanks, dates and decimals, one row per execution, then reads every
 * row back in the same C types and compares. It prints what was sent (for the test to compare with
 * the stand-in's file), each mismatch, and a summary line.
 *
 * zapi_roundtrip_app CONNECT oracle|informix ROWS SEED
 *
 * With "informix-checks" it instead shows, for the test to read, what an Informix client meets:
 * refused values, a value too long for its column, an empty TEXT, and autocommit after the
 * client's own COMMIT WORK, which SHELL (a command reading the database file) checks.
 *
 * zapi_roundtrip_app CONNECT informix-checks SHELL */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zapi.h"

/* Shared by the whole program so that check() and print_errors() can ask for diagnostics without
   being handed the handles. They are zero until main allocates them: environment, connection, then
   statement. */
static ZAPI_HENV henv;
static ZAPI_HDBC hdbc;
static ZAPI_HSTMT hstmt;

/* Answers 0 on success, so that calls can be chained with || and the chain stops at the first step
   that fails. */
static int check(const char *step, ZAPI_RETCODE rc) {
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) return 0;
  printf("%s failed %d\n", step, rc);
  char state_text[6] = "", text[512] = "";
  int32_t native = 0;
  ZAPI_SWORD length = 0;
  while (_ZAPI_Error(henv, hdbc, hstmt, state_text, &native, text, sizeof text, &length) == SQL_SUCCESS)
    printf("%s: %s %d %s\n", step, state_text, native, text);
  return 1;
}

/* Bound and read directly as the SQL_C_DATE buffer, so the order and width of the fields must stay
   what the client library expects. */
typedef struct {
  int16_t year;
  uint16_t month, day;
} Date;

/* The SQL_C_TIMESTAMP buffer, under the same layout rule as Date. It is used only to read Oracle's
   DATE column. */
typedef struct {
  int16_t year;
  uint16_t month, day, hour, minute, second;
  uint32_t fraction;
} Stamp;

/* Serves as the bound parameter buffer, as the record of what was stored and as the target for
   reading back. The last two fields are worked out locally and never sent. */
typedef struct {
  int32_t k, sl;
  uint32_t ul;
  int16_t ss;
  uint16_t us;
  signed char ti;
  double db;
  char tx[24];
  Date dt;
  char dc[32];
  long long cents; /* dc rounded half away from zero to two places */
  int refused;     /* the server refuses the row */
} Row;

/* Must not be zero: the shifts and XORs in next() would then yield zero forever. */
static uint64_t state;

/* A 64-bit xorshift generator: the same seed gives the same rows on each run, so a failure can be
   repeated. */
static uint64_t next(void) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

/* One of the extremes now and then, else any value of the width. */
static int64_t pick(const int64_t *extremes, int count, int64_t low, int64_t high) {
  if (next() % 6 == 0) return extremes[next() % (uint64_t)count];
  /* The 64-bit arithmetic holds even the full 32-bit span of 2^32 values. For -128 to 127 the span
     is 256, so a draw of 300 gives 44 and the result -84. */
  return low + (int64_t)(next() % (uint64_t)(high - low + 1));
}

/* Each value comes from the one generator in a fixed order, so adding, removing or moving a draw
   changes the data that follows for a given seed. */
static void make_row(Row *r, int k, int is_informix) {
  /* The counts handed to pick() below (7, 6, 5, 5, 4) are the lengths of these tables and must
     change with them. */
  static const int64_t s32[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX, -5};
  static const int64_t u32[] = {0, 1, 2147483647LL, 2147483648LL, 4000000000LL, UINT32_MAX};
  static const int64_t s16[] = {INT16_MIN, INT16_MIN + 1, -1, 0, INT16_MAX};
  static const int64_t u16[] = {0, 32767, 32768, 40000, UINT16_MAX};
  static const int64_t s8[] = {-128, -1, 0, 127};
  /* Holds no '|', bracket or line break, since print_sent() uses those to separate and frame the
     values. */
  static const char printable[] = "abcdefghijklmnopqrstuvwxyz ABCXYZ0123456789.,;:!?-_()'";
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  /* Clearing the row also puts the closing zero after tx, which gets at most 20 of its 24 bytes. */
  memset(r, 0, sizeof *r);
  r->k = k;
  r->sl = (int32_t)pick(s32, 7, INT32_MIN, INT32_MAX);
  r->ul = (uint32_t)pick(u32, 6, 0, UINT32_MAX);
  r->ss = (int16_t)pick(s16, 5, INT16_MIN, INT16_MAX);
  r->us = (uint16_t)pick(u16, 5, 0, UINT16_MAX);
  r->ti = (signed char)pick(s8, 4, -128, 127);
  do {
    uint64_t bits = next();
    /* The top 53 bits divided by 2^53 give a value from 0 up to 1, so the mantissa runs from 0.5
       up to 1.5 and uses a double's full precision. */
    double mantissa = (double)(bits >> 11) / 9007199254740992.0 + 0.5;
    /* The exponent runs from -200 to 199. The sign comes from the lowest bit, which the shift
       above dropped, so it does not depend on the mantissa. */
    r->db = ldexp(mantissa, (int)(next() % 400) - 200) * ((bits & 1) ? -1 : 1);
  } while (!isfinite(r->db));
  /* About one in ten is replaced by a whole number from -1000000 to 1000000, zero included. */
  if (next() % 10 == 0) r->db = (double)(int64_t)(next() % 2000001) - 1000000;
  /* From 1 to 20 characters: what the 20-character column holds, and never empty. */
  int length = 1 + (int)(next() % 20);
  for (int i = 0; i < length; i++) r->tx[i] = printable[next() % (sizeof printable - 1)];
  if (next() % 4 == 0) r->tx[length - 1] = ' '; /* trailing blanks are the value's own */
  r->dt.year = (int16_t)(1 + next() % 9999);
  r->dt.month = (uint16_t)(1 + next() % 12);
  /* The Gregorian rule: 2000 is a leap year, 1900 is not. Only February then gets its extra day
     below. */
  int leap = (r->dt.year % 4 == 0 && r->dt.year % 100 != 0) || r->dt.year % 400 == 0;
  r->dt.day = (uint16_t)(1 + next() % (uint64_t)(days[r->dt.month - 1] + (r->dt.month == 2 && leap)));
  /* From -120000000.000 to 120000000.000, so about one value in six is too large for the column
     and exercises the refusal. */
  long long thousandths = (long long)(next() % 240000000001ULL) - 120000000000LL;
  long long magnitude = thousandths < 0 ? -thousandths : thousandths;
  /* The sign is printed separately because the whole part alone would lose it: -250 thousandths
     must become "-0.250", and -250 / 1000 is 0. */
  snprintf(r->dc, sizeof r->dc, "%s%lld.%03lld", thousandths < 0 ? "-" : "", magnitude / 1000, magnitude % 1000);
  /* Rounds on the magnitude and then restores the sign: 12.345 is 12345 thousandths, (12345 + 5) /
     10 gives 1235 cents, and -12.345 gives -1235. */
  r->cents = (magnitude + 5) / 10 * (thousandths < 0 ? -1 : 1);
  /* NUMBER(10,2) and DECIMAL(10,2) hold less than 10^8; Informix keeps the lowest SMALLINT and
   * INTEGER for NULL. */
  r->refused = llabs(r->cents) >= 10000000000LL || (is_informix && (r->sl == INT32_MIN || r->ss == INT16_MIN));
}

/* ExpectFileHoldsWhatWasSent() builds the same line in SQL from the stored file and compares the
   texts, so the two formats must change together. The double and the decimal are left out here and
   compared only after reading back. */
static void print_sent(const Row *r) {
  printf("sent: %d|%d|%u|%d|%u|%d|[%s]|%04d-%02u-%02u\n", r->k, r->sl, r->ul, r->ss, r->us, r->ti, r->tx,
         r->dt.year, r->dt.month, r->dt.day);
}

static int mismatches = 0;

/* Prints the first 30 but goes on counting, so the summary line carries the full number. */
static void mismatch(int k, const char *column, const char *detail) {
  if (++mismatches <= 30) printf("mismatch row %d %s: %s\n", k, column, detail);
}

/* Each call to _ZAPI_Error takes one record, until none is left. Unlike check(), this is for steps
   whose failure is the expected outcome. */
static void print_errors(const char *label) {
  char state_text[6] = "", text[512] = "";
  int32_t native = 0;
  ZAPI_SWORD length = 0;
  while (_ZAPI_Error(henv, hdbc, hstmt, state_text, &native, text, sizeof text, &length) == SQL_SUCCESS)
    printf("%s: %s %d %s\n", label, state_text, native, text);
}

/* A statement the server must refuse: its answer and texts. */
static void refused(const char *label, const char *sql) {
  ZAPI_RETCODE rc = _ZAPI_ExecDirect(hstmt, sql, SQL_NTS);
  printf("%s answer %d\n", label, rc);
  print_errors(label);
  _ZAPI_FreeStmt(hstmt, SQL_CLOSE);
}

/* Answers 1 only when a step that must work fails. Expected refusals are printed for the test to
   judge, and the run goes on. */
static int informix_checks(const char *shell) {
  if (check("create", _ZAPI_ExecDirect(hstmt, "CREATE TABLE ck (d DATE, v VARCHAR(5), n SMALLINT, x TEXT)", SQL_NTS)))
    return 1;
  refused("date", "INSERT INTO ck (d) VALUES ('hello')");
  /* 2000 is a leap year, so the 30th is refused here while the 29th is accepted in the good row
     below. */
  refused("day", "INSERT INTO ck (d) VALUES ('2000-02-30')");
  refused("varchar", "INSERT INTO ck (v) VALUES ('toolong')");
  /* Fits the 32-bit parameter but not a SMALLINT, which ends at 32767, so binding works and the
     column is what cannot take it. */
  int32_t big = 40000;
  if (check("prepare", _ZAPI_Prepare(hstmt, "INSERT INTO ck (n) VALUES (?)", SQL_NTS)) ||
      check("bind", _ZAPI_BindParameter(hstmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &big, 4, NULL)))
    return 1;
  /* Not passed through check(), because a refusal here is the result to show and must not end the
     run. */
  printf("smallint answer %d\n", _ZAPI_Execute(hstmt));
  print_errors("smallint");
  _ZAPI_FreeStmt(hstmt, SQL_RESET_PARAMS);
  if (check("good row", _ZAPI_ExecDirect(hstmt, "INSERT INTO ck (d, v, n) VALUES ('2000-02-29', 'ab  ', 1)", SQL_NTS)))
    return 1;
  /* The column still reads, and only the good row is there; the VARCHAR keeps its blanks. */
  if (check("select", _ZAPI_ExecDirect(hstmt, "SELECT d, v FROM ck", SQL_NTS))) return 1;
  while (_ZAPI_Fetch(hstmt) == SQL_SUCCESS) {
    char d[32] = "", v[16] = "";
    ZAPI_LEN n = 0;
    _ZAPI_GetCol(hstmt, 1, SQL_C_CHAR, d, sizeof d, &n);
    _ZAPI_GetCol(hstmt, 2, SQL_C_CHAR, v, sizeof v, &n);
    printf("row [%s] [%s]\n", d, v);
  }
  _ZAPI_FreeStmt(hstmt, SQL_CLOSE);
  /* An expression is described as VARCHAR(255): 300 characters do not fit it. */
  char long_select[400];
  /* The format writes a literal of 300 zeros; with the rest of the statement it fits the 400
     bytes. */
  snprintf(long_select, sizeof long_select, "SELECT v || '%0300d' FROM ck", 0);
  if (check("long select", _ZAPI_ExecDirect(hstmt, long_select, SQL_NTS))) return 1;
  printf("long fetch answer %d\n", _ZAPI_Fetch(hstmt));
  print_errors("long fetch");
  _ZAPI_FreeStmt(hstmt, SQL_CLOSE);
  /* An empty TEXT. */
  char empty[4] = "";
  /* SQL_NTS on an empty string means a value of length 0, not NULL. */
  ZAPI_LEN empty_length = SQL_NTS;
  /* The constant 5 in n marks this row so that the select below finds it alone. */
  if (check("prepare text", _ZAPI_Prepare(hstmt, "INSERT INTO ck (x, n) VALUES (?, 5)", SQL_NTS)) ||
      check("bind text", _ZAPI_BindParameter(hstmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 0, 0, empty,
                                             sizeof empty, &empty_length)) ||
      check("insert text", _ZAPI_Execute(hstmt)))
    return 1;
  _ZAPI_FreeStmt(hstmt, SQL_RESET_PARAMS);
  if (check("select text", _ZAPI_ExecDirect(hstmt, "SELECT x FROM ck WHERE n = 5", SQL_NTS))) return 1;
  if (_ZAPI_Fetch(hstmt) == SQL_SUCCESS) {
    /* The text and the -99 are set beforehand so that the printed line shows whether the call
       wrote to them. */
    char x[16] = "unread";
    ZAPI_LEN n = -99;
    _ZAPI_GetCol(hstmt, 1, SQL_C_CHAR, x, sizeof x, &n);
    printf("text length %ld [%s]\n", (long)n, x);
  }
  _ZAPI_FreeStmt(hstmt, SQL_CLOSE);
  /* Autocommit after the client's own transaction: the next row is in the file at once. */
  if (check("begin", _ZAPI_ExecDirect(hstmt, "BEGIN WORK", SQL_NTS)) ||
      check("in work", _ZAPI_ExecDirect(hstmt, "INSERT INTO ck (n) VALUES (2)", SQL_NTS)) ||
      check("commit", _ZAPI_ExecDirect(hstmt, "COMMIT WORK", SQL_NTS)) ||
      check("after", _ZAPI_ExecDirect(hstmt, "INSERT INTO ck (n) VALUES (3)", SQL_NTS)))
    return 1;
  uint32_t autocommit = 0;
  _ZAPI_GetConnectOption(hdbc, SQL_AUTOCOMMIT, &autocommit);
  printf("autocommit %u\n", autocommit);
  /* The shell command writes to the same output on its own. Without the flush, text still buffered
     here could appear after the command's. */
  fflush(stdout);
  if (system(shell) != 0) printf("shell failed\n");
  return 0;
}

/* Exits with 2 for too few arguments and 1 when a required step fails. Mismatches and wrong
   refusals still end with 0: they are reported in the summary line for the test to read. */
int main(int argc, char **argv) {
  if (argc == 4 && strcmp(argv[2], "informix-checks") == 0) {
    char out[256];
    ZAPI_SWORD out_length = 0;
    if (check("AllocEnv", _ZAPI_AllocEnv(&henv)) || check("AllocConnect", _ZAPI_AllocConnect(henv, &hdbc)) ||
        check("DriverConnect", _ZAPI_DriverConnect(hdbc, NULL, argv[1], SQL_NTS, out, sizeof out, &out_length,
                                                   SQL_DRIVER_NOPROMPT)) ||
        check("AllocStmt", _ZAPI_AllocStmt(hdbc, &hstmt)) || informix_checks(argv[3]))
      return 1;
    _ZAPI_FreeStmt(hstmt, SQL_DROP);
    _ZAPI_Disconnect(hdbc);
    _ZAPI_FreeConnect(hdbc);
    _ZAPI_FreeEnv(henv);
    printf("done\n");
    return 0;
  }
  if (argc < 5) return 2;
  /* Any other word takes the Oracle path, both for the table and for reading dates. */
  int is_informix = strcmp(argv[2], "informix") == 0;
  int count = atoi(argv[3]);
  /* Setting the lowest bit keeps the state from being zero. It also means that seeds 6 and 7 give
     the same rows. */
  state = strtoull(argv[4], NULL, 10) | 1;
  char out[256];
  ZAPI_SWORD out_length = 0;
  if (check("AllocEnv", _ZAPI_AllocEnv(&henv)) || check("AllocConnect", _ZAPI_AllocConnect(henv, &hdbc)) ||
      check("DriverConnect", _ZAPI_DriverConnect(hdbc, NULL, argv[1], SQL_NTS, out, sizeof out, &out_length,
                                                 SQL_DRIVER_NOPROMPT)) ||
      check("AllocStmt", _ZAPI_AllocStmt(hdbc, &hstmt)))
    return 1;
  /* The unsigned columns need wider types in Informix: INTEGER ends at 2147483647, so ul is a
     DECIMAL(10,0), and SMALLINT ends at 32767, so us is an INTEGER. */
  const char *create =
      is_informix ? "CREATE TABLE rt (k INTEGER, sl INTEGER, ul DECIMAL(10,0), ss SMALLINT, us INTEGER, "
                    "ti SMALLINT, db FLOAT, tx VARCHAR(20), dt DATE, dc DECIMAL(10,2))"
                  : "CREATE TABLE rt (k NUMBER(10), sl NUMBER(10), ul NUMBER(10), ss NUMBER(5), us NUMBER(5), "
                    "ti NUMBER(3), db NUMBER, tx VARCHAR2(20), dt DATE, dc NUMBER(10,2))";
  if (check("create", _ZAPI_ExecDirect(hstmt, create, SQL_NTS))) return 1;

  /* Room for every row being stored, so stored can index it without a check. */
  Row *rows = calloc((size_t)count, sizeof(Row));
  if (rows == NULL) return 1;
  /* The bindings below keep the addresses of this variable's fields, so each row must be built in
     this same variable and it must live until the parameters are reset. */
  Row r;
  /* Both texts are measured by their closing zero, so trailing blanks in tx count as part of the
     value. */
  ZAPI_LEN text_length = SQL_NTS, decimal_length = SQL_NTS;
  /* Dates are bound as dates; Oracle's come back as timestamps (its DATE has a time of day). */
  int32_t date_type = SQL_C_DATE;
  void *date_value = &r.dt;
  /* Prepared and bound once, then executed for each row. The decimal goes as text with three
     places into a column of two, so the rounding done on the way is tested too. */
  if (check("prepare", _ZAPI_Prepare(hstmt, "INSERT INTO rt VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", SQL_NTS)) ||
      check("bind", _ZAPI_BindParameter(hstmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &r.k, 4, NULL)) ||
      check("bind", _ZAPI_BindParameter(hstmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &r.sl, 4, NULL)) ||
      check("bind", _ZAPI_BindParameter(hstmt, 3, SQL_PARAM_INPUT, SQL_C_ULONG, SQL_DECIMAL, 10, 0, &r.ul, 4, NULL)) ||
      check("bind", _ZAPI_BindParameter(hstmt, 4, SQL_PARAM_INPUT, SQL_C_SSHORT, SQL_SMALLINT, 5, 0, &r.ss, 2, NULL)) ||
      check("bind", _ZAPI_BindParameter(hstmt, 5, SQL_PARAM_INPUT, SQL_C_USHORT, SQL_INTEGER, 10, 0, &r.us, 2, NULL)) ||
      check("bind", _ZAPI_BindParameter(hstmt, 6, SQL_PARAM_INPUT, SQL_C_TINYINT, SQL_SMALLINT, 3, 0, &r.ti, 1, NULL)) ||
      check("bind", _ZAPI_BindParameter(hstmt, 7, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &r.db, 8, NULL)) ||
      check("bind", _ZAPI_BindParameter(hstmt, 8, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, r.tx,
                                        sizeof r.tx, &text_length)) ||
      check("bind", _ZAPI_BindParameter(hstmt, 9, SQL_PARAM_INPUT, date_type, SQL_DATE, 10, 0, date_value,
                                        sizeof(Date), NULL)) ||
      check("bind", _ZAPI_BindParameter(hstmt, 10, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 10, 2, r.dc,
                                        sizeof r.dc, &decimal_length)))
    return 1;
  int stored = 0, refused = 0, wrongly_refused = 0, wrongly_stored = 0;
  for (int k = 1; k <= count; k++) {
    make_row(&r, k, is_informix);
    ZAPI_RETCODE rc = _ZAPI_Execute(hstmt);
    if (rc == SQL_SUCCESS) {
      /* A copy, since r is overwritten in the next turn. Refused rows leave no gap, so the array
         holds the stored rows in rising k. */
      rows[stored++] = r;
      print_sent(&r);
      if (r.refused) wrongly_stored++;
    } else {
      char state_text[6] = "", text[512] = "";
      int32_t native = 0;
      ZAPI_SWORD length = 0;
      while (_ZAPI_Error(henv, hdbc, hstmt, state_text, &native, text, sizeof text, &length) == SQL_SUCCESS) {
        /* Every record is fetched, but expected refusals are printed only for the first three
           refused rows; an unexpected one is always printed. */
        if (!r.refused || refused < 3) printf("refused row %d: %s %d %s\n", k, state_text, native, text);
      }
      refused++;
      if (!r.refused) wrongly_refused++;
    }
  }
  _ZAPI_FreeStmt(hstmt, SQL_RESET_PARAMS);

  /* The order by k is what lets the rows read be paired with the array by position. */
  if (check("select", _ZAPI_ExecDirect(hstmt, "SELECT k, sl, ul, ss, us, ti, db, tx, dt, dc FROM rt ORDER BY k",
                                       SQL_NTS)))
    return 1;
  int read = 0;
  char detail[160];
  while (_ZAPI_Fetch(hstmt) == SQL_SUCCESS) {
    Row b;
    /* Zeroed for each row, so a column that was not delivered cannot pass with the previous row's
       value. */
    memset(&b, 0, sizeof b);
    ZAPI_LEN n = 0;
    Stamp bs;
    memset(&bs, 0, sizeof bs);
    _ZAPI_GetCol(hstmt, 1, SQL_C_SLONG, &b.k, 4, &n);
    _ZAPI_GetCol(hstmt, 2, SQL_C_SLONG, &b.sl, 4, &n);
    _ZAPI_GetCol(hstmt, 3, SQL_C_ULONG, &b.ul, 4, &n);
    _ZAPI_GetCol(hstmt, 4, SQL_C_SSHORT, &b.ss, 2, &n);
    _ZAPI_GetCol(hstmt, 5, SQL_C_USHORT, &b.us, 2, &n);
    _ZAPI_GetCol(hstmt, 6, SQL_C_TINYINT, &b.ti, 1, &n);
    _ZAPI_GetCol(hstmt, 7, SQL_C_DOUBLE, &b.db, 8, &n);
    _ZAPI_GetCol(hstmt, 8, SQL_C_CHAR, b.tx, sizeof b.tx, &n);
    if (is_informix) _ZAPI_GetCol(hstmt, 9, SQL_C_DATE, &b.dt, sizeof b.dt, &n);
    else {
      /* Only the date part is kept and compared; the time of day is ignored. */
      _ZAPI_GetCol(hstmt, 9, SQL_C_TIMESTAMP, &bs, sizeof bs, &n);
      b.dt.year = bs.year;
      b.dt.month = bs.month;
      b.dt.day = bs.day;
    }
    _ZAPI_GetCol(hstmt, 10, SQL_C_CHAR, b.dc, sizeof b.dc, &n);
    /* Must come before the array is indexed. Leaving the loop here keeps read equal to stored, so
       the check for missing rows below stays quiet. */
    if (read >= stored) {
      mismatch(b.k, "row", "more rows than were stored");
      break;
    }
    /* Paired by position: a row lost in the middle shows as a k mismatch there and in the rows
       after it. */
    const Row *s = &rows[read++];
    if (b.k != s->k) mismatch(s->k, "k", "another row");
/* The field's name serves both as the member and, through #field, as the label printed. Doubles
   are compared exactly, and 17 digits are enough to tell any two apart in the message. */
#define SAME(field, format)                                                            \
  if (b.field != s->field) {                                                           \
    snprintf(detail, sizeof detail, "sent " format " read " format, s->field, b.field); \
    mismatch(s->k, #field, detail);                                                    \
  }
    SAME(sl, "%d")
    SAME(ul, "%u")
    SAME(ss, "%d")
    SAME(us, "%u")
    SAME(ti, "%d")
    SAME(db, "%.17g")
    SAME(dt.year, "%d")
    SAME(dt.month, "%u")
    SAME(dt.day, "%u")
#undef SAME
    if (strcmp(b.tx, s->tx) != 0) {
      snprintf(detail, sizeof detail, "sent [%s] read [%s]", s->tx, b.tx);
      mismatch(s->k, "tx", detail);
    }
    /* Compared as cents, not as text, so "12.3" and "12.30" count as equal. */
    if (llround(strtod(b.dc, NULL) * 100) != s->cents) {
      snprintf(detail, sizeof detail, "sent %s (%lld cents) read %s", s->dc, s->cents, b.dc);
      mismatch(s->k, "dc", detail);
    }
  }
  _ZAPI_FreeStmt(hstmt, SQL_CLOSE);
  if (read != stored) mismatch(0, "rows", "fewer rows than were stored");
  /* ExpectRoundTrip() scans this line with the same words and order, so a change here must be made
     there too. */
  printf("stored %d refused %d wrongly refused %d wrongly stored %d read %d mismatches %d\n", stored, refused,
         wrongly_refused, wrongly_stored, read, mismatches);
  /* Released from the inside out: the statement, the connection after disconnecting, then the
     environment that holds them. */
  _ZAPI_FreeStmt(hstmt, SQL_DROP);
  _ZAPI_Disconnect(hdbc);
  _ZAPI_FreeConnect(hdbc);
  _ZAPI_FreeEnv(henv);
  free(rows);
  return 0;
}
