/* The embedded-SQL run time the Informix driver is written against: the communication area,
   descriptors, host types, one function per embedded statement, and the run time's library
   functions for dates, datetimes, messages and interruption. This stand-in runs the statements
   on SQLite files; see README.md. */
#ifndef PLATFORM_ESQL_ESQL_H
#define PLATFORM_ESQL_ESQL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Communication area ---- */

struct sqlca_s {
  int32_t sqlcode;     /* 0 success, 100 no more rows, negative errors; statement type after DESCRIBE */
  char sqlerrm[72];    /* the error's argument, put into its message template */
  char sqlerrp[8];
  int32_t sqlerrd[6];  /* [1] serial value of the last insert, [2] rows processed, [5] last row id */
  struct {
    char sqlwarn0;     /* 'W' when any other flag is set */
    char sqlwarn1;     /* after DATABASE: the database has transaction logging */
    char sqlwarn2;     /* after DATABASE: the database is ANSI-compliant */
    char sqlwarn3;     /* after DATABASE: the server is the OnLine engine */
    char sqlwarn4, sqlwarn5, sqlwarn6, sqlwarn7;
  } sqlwarn;
};
extern struct sqlca_s sqlca;

/* ---- Column types as the server stores them (syscolumns.coltype) ---- */

#define SQLCHAR 0
#define SQLSMINT 1
#define SQLINT 2
#define SQLFLOAT 3
#define SQLSMFLOAT 4
#define SQLDECIMAL 5
#define SQLSERIAL 6
#define SQLDATE 7
#define SQLMONEY 8
#define SQLDTIME 10
#define SQLBYTES 11
#define SQLTEXT 12
#define SQLVCHAR 13
#define SQLINTERVAL 14
#define SQLNCHAR 15
#define SQLNVCHAR 16
#define SQLTYPE 0xFF    /* the type without its flag bits */
#define SQLNONULL 0x100 /* NOT NULL */

/* ---- Host types of descriptor variables ---- */

#define CCHARTYPE 100   /* char, terminated */
#define CSHORTTYPE 101  /* 16-bit integer */
#define CINTTYPE 102    /* int */
#define CLONGTYPE 103   /* 32-bit integer */
#define CFLOATTYPE 104
#define CDOUBLETYPE 105
#define CFIXCHARTYPE 108 /* fixed length, blank padded, not terminated */
#define CSTRINGTYPE 109  /* terminated, trailing blanks cut */
#define CDATETYPE 110    /* int32 days, 0 = 1899-12-31 */
#define CDTIMETYPE 112   /* dtime_t */
#define CLOCATORTYPE 113 /* loc_t */

/* Statement types DESCRIBE reports in sqlcode (0 is a SELECT). */
#define SQ_SELECT 0
#define SQ_UPDATE 4
#define SQ_DELETE 5
#define SQ_INSERT 6
#define SQ_DDL 8
#define SQ_BEGWORK 34
#define SQ_COMMIT 35
#define SQ_ROLLBACK 36
#define SQ_EXECPROC 56
#define SQ_OTHER 99

/* ---- Datetime values ---- */

/* Units of a qualifier; FRACTION(n) is TU_SECOND + n. */
#define TU_YEAR 0
#define TU_MONTH 2
#define TU_DAY 4
#define TU_HOUR 6
#define TU_MINUTE 8
#define TU_SECOND 10
#define TU_FRAC(n) (TU_SECOND + (n))
#define TU_DTENCODE(first, last) ((short)(((first) << 4) | (last)))
#define TU_START(q) (((q) >> 4) & 0xF)
#define TU_END(q) ((q) & 0xF)

/* A datetime: its qualifier and the fields it covers; the fraction is in 1/100000 seconds. */
typedef struct dtime {
  short dt_qual;
  int16_t year, month, day, hour, minute, second;
  int32_t fraction;
} dtime_t;

/* ---- Locators (large values) ---- */

#define LOCMEMORY 1
typedef struct loc_t {
  int16_t loc_loctype;  /* LOCMEMORY only */
  int32_t loc_indicator; /* -1 NULL */
  int32_t loc_type;     /* SQLBYTES or SQLTEXT */
  int32_t loc_size;     /* bytes held */
  char *loc_buffer;
  int32_t loc_bufsize;  /* -1: the run time allocates loc_buffer (malloc) at fetch */
  int32_t loc_mflags;
} loc_t;

/* ---- Descriptors ---- */

struct sqlvar_struct {
  short sqltype;  /* host type, or after DESCRIBE the column type with its flag bits */
  int32_t sqllen; /* bytes of the host variable, or after DESCRIBE the column length */
  char *sqldata;
  short *sqlind;
  char *sqlname;
  short sqlitype; /* indicator type (101) */
  short sqlilen;  /* indicator length (2) */
};

struct sqlda {
  short sqld;
  struct sqlvar_struct *sqlvar;
};

/* ---- Embedded statements: each answers sqlca.sqlcode ---- */

int esql_database(const char *name);                /* DATABASE name */
int esql_close_database(void);                      /* CLOSE DATABASE */
int esql_begin_work(void);
int esql_commit_work(void);
int esql_rollback_work(void);
int esql_prepare(const char *statement, const char *text);          /* PREPARE statement FROM text */
int esql_describe(const char *statement, struct sqlda **result);    /* DESCRIBE statement INTO a new one */
int esql_execute(const char *statement, struct sqlda *using_vars);  /* EXECUTE [USING DESCRIPTOR] */
int esql_declare(const char *cursor, const char *statement);        /* DECLARE cursor CURSOR FOR statement */
int esql_open(const char *cursor, struct sqlda *using_vars);        /* OPEN cursor [USING DESCRIPTOR] */
int esql_fetch(const char *cursor, struct sqlda *into);             /* FETCH cursor USING DESCRIPTOR */
int esql_close(const char *cursor);                                 /* CLOSE cursor */
int esql_free(const char *name);                                    /* FREE statement or cursor */
int esql_execute_immediate(const char *text);                       /* EXECUTE IMMEDIATE text */

/* ---- Library functions ---- */

/* The message template of an error code into buffer (at most length bytes, terminated), its
   length in *message_length; 0, or -1227 when the message file is missing, -1228 for a code
   without a message. */
int rgetlmsg(int32_t code, char *buffer, int length, int *message_length);
/* Display width of a column type and length. */
int rtypwidth(int type, int length);
/* Month, day and year of a date: mdy[0] month, [1] day, [2] year; 0 or -1210 for a bad date. */
int rjulmdy(int32_t date, short mdy[3]);
/* A date from text by a format of "yyyy", "mm", "dd" and separators; 0 or a negative error. */
int rdefmtdate(int32_t *date, const char *format, const char *text);
/* Today's date. */
void rtoday(int32_t *date);
/* The text "YYYY-MM-DD HH:MM:SS.FFFFF" of the datetime's fields (as its qualifier covers them). */
int dttoasc(const dtime_t *value, char *text);
/* Reads text into a datetime of the qualifier preset in value; 0 or -1262 for a bad text. */
int dtcvasc(const char *text, dtime_t *value);
/* The current time in a datetime of the qualifier preset in value (YEAR TO FRACTION(5) when 0). */
void dtcurrent(dtime_t *value);
/* Interrupts the statement running now (safe in a signal handler): it ends with -213. */
int sqlbreak(void);
/* Ends the connection to the database server (closes the database). */
int sqlexit(void);

#ifdef __cplusplus
}
#endif

#endif
