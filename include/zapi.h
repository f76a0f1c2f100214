/* The ZAPI call-level interface that applications link from libzapi: handle and length types,
 * return codes, option and information numbers, and the 52 exported functions. */
#ifndef ZAPI_H
#define ZAPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What the shared library exports; everything else in it is hidden. */
#if defined(__GNUC__)
#define ZAPI_API __attribute__((visibility("default")))
#else
#define ZAPI_API
#endif

/* Handles are 32-bit values on every platform; they name objects in the library's tables and are
 * never pointers. */
typedef uint32_t ZAPI_HENV;
/* All three handle types are the same C type, so the compiler accepts a statement handle where a
   connection handle belongs; such a mix-up can only show at run time. */
typedef uint32_t ZAPI_HDBC;
typedef uint32_t ZAPI_HSTMT;
/* The window handle DriverConnect accepts and ignores. */
typedef void *ZAPI_HWND;

/* Return codes. */
typedef int32_t ZAPI_RETCODE;
/* The one signed 32-bit type of every length, indicator and row-wise stride passed by pointer or
 * as an array (pcbValue, cbValueMax, bind type, ...). */
typedef int32_t ZAPI_LEN;
/* Stays 32 bits on 64-bit hosts too. An application that passes the address of a 64-bit variable
   for pcbColDef or pirow would have only half of it written. */
typedef uint32_t ZAPI_ULEN;
/* 16-bit results written through pointers (column and error-text lengths, SQL types, scales). */
typedef int16_t ZAPI_SWORD;
/* Element type of the row status array of _ZAPI_ExtendedFetch; a wider element type in the
   application would put the entries out of step. */
typedef uint16_t ZAPI_UWORD;
/* The message handler receives communication-error texts (ShowErrors=Yes). */
typedef void (*ZAPI_MessageHandler)(const char *text);

#ifndef SQL_SUCCESS
/* This one name guards the whole block of constants. If another header has defined SQL_SUCCESS
   already, none of the block is defined here, and that header must supply each name the
   application uses, with the same value. */
#define SQL_SUCCESS 0
#define SQL_SUCCESS_WITH_INFO 1
#define SQL_STILL_EXECUTING 2
/* This code and SQL_NO_DATA_FOUND are positive, so a test for a negative result finds errors but
   does not prove that a call finished or delivered a row. */
#define SQL_NEED_DATA 99
#define SQL_NO_DATA_FOUND 100
/* The parentheses here and on the other negative constants keep the sign with the number inside a
   larger expression. */
#define SQL_ERROR (-1)
#define SQL_INVALID_HANDLE (-2)

/* Zero means no handle, so a handle variable set to zero reads as unset. */
#define SQL_NULL_HENV 0
#define SQL_NULL_HDBC 0
#define SQL_NULL_HSTMT 0

/* Length values. */
#define SQL_NTS (-3)
/* The special values are negative so that they cannot be mistaken for a length. A length of 0 is
   an empty value, not NULL. */
#define SQL_NULL_DATA (-1)
#define SQL_DATA_AT_EXEC (-2)
#define SQL_IGNORE (-6)
#define SQL_LEN_DATA_AT_EXEC_OFFSET (-100)
/* Packs a length into an indicator that also says the data comes later: 500 becomes -(500) - 100 =
   -600, and -(-600) - 100 gives 500 back. For lengths from 0 up the result is -100 or lower and so
   never meets -1, -2, -3 or -6. The largest length that fits a ZAPI_LEN is 2147483548. */
#define SQL_LEN_DATA_AT_EXEC(length) (-(length) + SQL_LEN_DATA_AT_EXEC_OFFSET)
#define SQL_MAX_MESSAGE_LENGTH 512
/* Counts the five characters without a terminator, so a buffer for a terminated state needs six. */
#define SQL_SQLSTATE_SIZE 5

/* FreeStmt options. */
#define SQL_CLOSE 0
/* As in ODBC, this option gives up the statement handle itself; the other three leave it usable. */
#define SQL_DROP 1
#define SQL_UNBIND 2
#define SQL_RESET_PARAMS 3

/* Transact. */
#define SQL_COMMIT 0
/* Commit is 0, so an fType left at zero asks for a commit, not a rollback. */
#define SQL_ROLLBACK 1

/* DriverConnect completion (accepted, never used: no dialog is shown). */
#define SQL_DRIVER_NOPROMPT 0
#define SQL_DRIVER_COMPLETE 1
#define SQL_DRIVER_PROMPT 2
#define SQL_DRIVER_COMPLETE_REQUIRED 3

/* Connection options. */
#define SQL_ASYNC_ENABLE 4
/* These two numbers fill the gap between 3 and 6 in the statement options below, and the rest
   start at 101, so no option number in the two lists is used twice. */
#define SQL_BIND_TYPE 5
#define SQL_ACCESS_MODE 101
#define SQL_AUTOCOMMIT 102
#define SQL_LOGIN_TIMEOUT 103
#define SQL_OPT_TRACE 104
#define SQL_OPT_TRACEFILE 105
#define SQL_TRANSLATE_DLL 106
#define SQL_TRANSLATE_OPTION 107
#define SQL_TXN_ISOLATION 108
/* The value is the address of a text, passed through the pointer-wide vParam. The driver interface
   has its counterpart in DP_OPT_QUALIFIER, also a string. */
#define SQL_CURRENT_QUALIFIER 109
#define SQL_ODBC_CURSORS 110
#define SQL_QUIET_MODE 111
#define SQL_PACKET_SIZE 112
/* This and the next are values of SQL_ACCESS_MODE, not options of their own. */
#define SQL_MODE_READ_WRITE 0
#define SQL_MODE_READ_ONLY 1
/* Values of SQL_AUTOCOMMIT. With it off, work stays open until _ZAPI_Transact ends it. */
#define SQL_AUTOCOMMIT_OFF 0
#define SQL_AUTOCOMMIT_ON 1

/* Statement options. */
#define SQL_QUERY_TIMEOUT 0
#define SQL_MAX_ROWS 1
#define SQL_NOSCAN 2
#define SQL_MAX_LENGTH 3
#define SQL_CURSOR_TYPE 6
#define SQL_CONCURRENCY 7
#define SQL_KEYSET_SIZE 8
/* Decides how many rows one _ZAPI_ExtendedFetch covers, and with that how large the bound arrays
   and the row status array must be. */
#define SQL_ROWSET_SIZE 9
#define SQL_SIMULATE_CURSOR 10
#define SQL_RETRIEVE_DATA 11
#define SQL_USE_BOOKMARKS 12
#define SQL_GET_BOOKMARK 13
#define SQL_ROW_NUMBER 14
/* A value of SQL_BIND_TYPE: 0 gives each column its own array. Any other value is the length of
   one row structure in bytes, so with 40 the third row lies 80 bytes after the first. */
#define SQL_BIND_BY_COLUMN 0
/* Values of SQL_CURSOR_TYPE, counted from 0. */
#define SQL_CURSOR_FORWARD_ONLY 0
#define SQL_CURSOR_KEYSET_DRIVEN 1
#define SQL_CURSOR_DYNAMIC 2
#define SQL_CURSOR_STATIC 3
/* Values of SQL_CONCURRENCY, counted from 1, so unlike the cursor types 0 is not one of them. */
#define SQL_CONCUR_READ_ONLY 1
#define SQL_CONCUR_LOCK 2
#define SQL_CONCUR_ROWVER 3
#define SQL_CONCUR_VALUES 4

/* C types of application buffers. */
#define SQL_C_CHAR 1
#define SQL_C_LONG 4
#define SQL_C_SHORT 5
/* The positive C types share their numbers with the matching SQL types. This one equals SQL_REAL,
   not SQL_FLOAT, because a C float has single precision. */
#define SQL_C_FLOAT 7
#define SQL_C_DOUBLE 8
#define SQL_C_DATE 9
#define SQL_C_TIME 10
#define SQL_C_TIMESTAMP 11
#define SQL_C_BINARY (-2)
#define SQL_C_BIT (-7)
#define SQL_C_TINYINT (-6)
/* The explicitly signed types are the plain number less 20 and the unsigned ones less 22:
   SQL_C_LONG 4 gives -16 and -18, SQL_C_SHORT 5 gives -15 and -17. */
#define SQL_C_SLONG (-16)
#define SQL_C_SSHORT (-15)
#define SQL_C_ULONG (-18)
#define SQL_C_USHORT (-17)
/* Lies outside the numbers of the real types. It equals SQL_NEED_DATA, but that is a return code
   and the two never share an argument. */
#define SQL_C_DEFAULT 99

/* SQL types. */
#define SQL_CHAR 1
/* The Oracle driver's type tables write these numbers as plain literals, such as 12 for VARCHAR2,
   11 for DATE and -6 for a NUMBER of one or two digits. A change here would not reach them. */
#define SQL_NUMERIC 2
#define SQL_DECIMAL 3
#define SQL_INTEGER 4
#define SQL_SMALLINT 5
#define SQL_FLOAT 6
#define SQL_REAL 7
#define SQL_DOUBLE 8
#define SQL_DATE 9
#define SQL_TIME 10
#define SQL_TIMESTAMP 11
#define SQL_VARCHAR 12
#define SQL_LONGVARCHAR (-1)
#define SQL_BINARY (-2)
#define SQL_VARBINARY (-3)
#define SQL_LONGVARBINARY (-4)
#define SQL_BIGINT (-5)
#define SQL_TINYINT (-6)
#define SQL_BIT (-7)

/* Parameter types. */
#define SQL_PARAM_INPUT 1
/* The direction values are 1, 2 and 4, so they are neither consecutive nor usable as an index into
   a three-entry table. */
#define SQL_PARAM_INPUT_OUTPUT 2
#define SQL_PARAM_OUTPUT 4

/* ExtendedFetch directions and SetPos operations. */
#define SQL_FETCH_NEXT 1
#define SQL_FETCH_FIRST 2
#define SQL_FETCH_LAST 3
#define SQL_FETCH_PRIOR 4
#define SQL_FETCH_ABSOLUTE 5
/* As in ODBC, irow counts for this direction and for SQL_FETCH_ABSOLUTE; here it is an offset from
   the current rowset and may be negative. */
#define SQL_FETCH_RELATIVE 6
#define SQL_POSITION 0
/* The operations reuse the numbers of the fetch directions: 2 is both SQL_UPDATE and
   SQL_FETCH_FIRST. Only the function called tells them apart. */
#define SQL_REFRESH 1
#define SQL_UPDATE 2
#define SQL_DELETE 3
#define SQL_ADD 4
#define SQL_LOCK_NO_CHANGE 0

/* A few information types. */
#define SQL_DATA_SOURCE_NAME 2
#define SQL_DRIVER_NAME 6
#define SQL_DRIVER_VER 7
#define SQL_ODBC_API_CONFORMANCE 9
#define SQL_DRIVER_ODBC_VER 77
#endif /* SQL_SUCCESS */

/* ---- Handles, connections, options ---- */
ZAPI_API ZAPI_RETCODE _ZAPI_AllocEnv(ZAPI_HENV *phenv);
/* Handles are built from the top down: environment, connection, then statement once connected.
   They are released in the opposite order, with _ZAPI_Disconnect before _ZAPI_FreeConnect. */
ZAPI_API ZAPI_RETCODE _ZAPI_AllocConnect(ZAPI_HENV henv, ZAPI_HDBC *phdbc);
ZAPI_API ZAPI_RETCODE _ZAPI_AllocStmt(ZAPI_HDBC hdbc, ZAPI_HSTMT *phstmt);
/* Each text has its own length, so it needs no terminator; SQL_NTS stands for the length of a
   terminated one. */
ZAPI_API ZAPI_RETCODE _ZAPI_Connect(ZAPI_HDBC hdbc, const char *szDSN, int32_t cbDSN, const char *szUID,
                           int32_t cbUID, const char *szPWD, int32_t cbPWD);
/* The completed connection string goes to szConnStrOut, of which cbConnStrOutMax gives the size.
   Its length comes back in 16 bits although the sizes passed in have 32. */
ZAPI_API ZAPI_RETCODE _ZAPI_DriverConnect(ZAPI_HDBC hdbc, ZAPI_HWND hwnd, const char *szConnStrIn,
                                 int32_t cbConnStrIn, char *szConnStrOut, int32_t cbConnStrOutMax,
                                 ZAPI_SWORD *pcbConnStrOut, uint32_t fDriverCompletion);
ZAPI_API ZAPI_RETCODE _ZAPI_Disconnect(ZAPI_HDBC hdbc);
ZAPI_API ZAPI_RETCODE _ZAPI_FreeConnect(ZAPI_HDBC hdbc);
ZAPI_API ZAPI_RETCODE _ZAPI_FreeEnv(ZAPI_HENV henv);
/* vParam is an integer for most options and a pointer to a text for SQL_TRANSLATE_DLL and
 * SQL_CURRENT_QUALIFIER, so it is as wide as a pointer. */
ZAPI_API ZAPI_RETCODE _ZAPI_SetConnectOption(ZAPI_HDBC hdbc, uint32_t fOption, uintptr_t vParam);
/* There is no argument for the buffer size, so the caller must know what the option yields and
   provide enough room, above all for the options that hold a text. */
ZAPI_API ZAPI_RETCODE _ZAPI_GetConnectOption(ZAPI_HDBC hdbc, uint32_t fOption, void *pvParam);
/* What rgbInfoValue must point to, a text buffer or an integer, depends on fInfoType. */
ZAPI_API ZAPI_RETCODE _ZAPI_GetInfo(ZAPI_HDBC hdbc, uint32_t fInfoType, void *rgbInfoValue,
                           int32_t cbInfoValueMax, ZAPI_SWORD *pcbInfoValue);
ZAPI_API ZAPI_RETCODE _ZAPI_NativeSql(ZAPI_HDBC hdbc, const char *szSqlIn, ZAPI_LEN cbSqlIn, char *szSqlStr,
                             ZAPI_LEN cbSqlStrMax, ZAPI_LEN *pcbSqlStr);
ZAPI_API ZAPI_RETCODE _ZAPI_Transact(ZAPI_HENV henv, ZAPI_HDBC hdbc, uint32_t fType);
/* Takes no handle, so the handler is not tied to one environment or connection. */
ZAPI_API ZAPI_RETCODE _ZAPI_SetMessageHandler(ZAPI_MessageHandler handler);

/* ---- Statements ---- */
ZAPI_API ZAPI_RETCODE _ZAPI_Prepare(ZAPI_HSTMT hstmt, const char *szSqlStr, ZAPI_LEN cbSqlStr);
/* Prepares and executes in one call; _ZAPI_Prepare followed by _ZAPI_Execute suits a statement
   that runs repeatedly. */
ZAPI_API ZAPI_RETCODE _ZAPI_ExecDirect(ZAPI_HSTMT hstmt, const char *szSqlStr, ZAPI_LEN cbSqlStr);
ZAPI_API ZAPI_RETCODE _ZAPI_Execute(ZAPI_HSTMT hstmt);
ZAPI_API ZAPI_RETCODE _ZAPI_NumParams(ZAPI_HSTMT hstmt, ZAPI_SWORD *pcpar);
ZAPI_API ZAPI_RETCODE _ZAPI_DescribeParam(ZAPI_HSTMT hstmt, uint32_t ipar, ZAPI_SWORD *pfSqlType,
                                 ZAPI_ULEN *pcbColDef, ZAPI_SWORD *pibScale,
                                 ZAPI_SWORD *pfNullable);
/* Unlike _ZAPI_BindParameter it has neither a direction nor a buffer size among its arguments. */
ZAPI_API ZAPI_RETCODE _ZAPI_SetParamValue(ZAPI_HSTMT hstmt, uint32_t ipar, int32_t fCType, int32_t fSqlType,
                                 ZAPI_ULEN cbColDef, int32_t ibScale, void *rgbValue,
                                 ZAPI_LEN *pcbValue);
/* Passes addresses, not values: rgbValue and pcbValue are read when the statement executes, so
   both must stay valid until then. */
ZAPI_API ZAPI_RETCODE _ZAPI_BindParameter(ZAPI_HSTMT hstmt, uint32_t ipar, int32_t fParamType,
                                 int32_t fCType, int32_t fSqlType, ZAPI_ULEN cbColDef,
                                 int32_t ibScale, void *rgbValue, ZAPI_LEN cbValueMax,
                                 ZAPI_LEN *pcbValue);
ZAPI_API ZAPI_RETCODE _ZAPI_ParamOptions(ZAPI_HSTMT hstmt, ZAPI_ULEN crow, ZAPI_ULEN *pirow);
/* After SQL_NEED_DATA the application alternates between this call, which names the parameter
   wanted through prgbValue, and _ZAPI_PutData, which sends its value in one or more pieces. */
ZAPI_API ZAPI_RETCODE _ZAPI_ParamData(ZAPI_HSTMT hstmt, void **prgbValue);
ZAPI_API ZAPI_RETCODE _ZAPI_PutData(ZAPI_HSTMT hstmt, void *rgbValue, ZAPI_LEN cbValue);
ZAPI_API ZAPI_RETCODE _ZAPI_NumResultCols(ZAPI_HSTMT hstmt, ZAPI_SWORD *pccol);
/* The name is limited by cbColNameMax, while the remaining results are single values of fixed
   width. */
ZAPI_API ZAPI_RETCODE _ZAPI_DescribeCol(ZAPI_HSTMT hstmt, uint32_t icol, char *szColName,
                               int32_t cbColNameMax, ZAPI_SWORD *pcbColName,
                               ZAPI_SWORD *pfSqlType, ZAPI_ULEN *pcbColDef, ZAPI_SWORD *pibScale,
                               ZAPI_SWORD *pfNullable);
/* A text attribute is returned in rgbDesc with its length in pcbDesc, a numeric one in pfDesc;
   fDescType decides which. */
ZAPI_API ZAPI_RETCODE _ZAPI_ColAttribute(ZAPI_HSTMT hstmt, uint32_t icol, uint32_t fDescType,
                                void *rgbDesc, int32_t cbDescMax, ZAPI_SWORD *pcbDesc,
                                ZAPI_LEN *pfDesc);
/* The addresses are written by later fetches, so the buffers must outlive this call and last until
   the column is unbound or bound anew. */
ZAPI_API ZAPI_RETCODE _ZAPI_BindCol(ZAPI_HSTMT hstmt, uint32_t icol, int32_t fCType, void *rgbValue,
                           ZAPI_LEN cbValueMax, ZAPI_LEN *pcbValue);
/* Moves on by one row. SQL_NO_DATA_FOUND is the normal end of the result, not an error. */
ZAPI_API ZAPI_RETCODE _ZAPI_Fetch(ZAPI_HSTMT hstmt);
ZAPI_API ZAPI_RETCODE _ZAPI_GetCol(ZAPI_HSTMT hstmt, uint32_t icol, int32_t fCType, void *rgbValue,
                          ZAPI_LEN cbValueMax, ZAPI_LEN *pcbValue);
/* rgfRowStatus needs one entry for each row of the rowset, and pcrow receives a row count. */
ZAPI_API ZAPI_RETCODE _ZAPI_ExtendedFetch(ZAPI_HSTMT hstmt, uint32_t fFetchType, ZAPI_LEN irow,
                                 ZAPI_ULEN *pcrow, ZAPI_UWORD *rgfRowStatus);
ZAPI_API ZAPI_RETCODE _ZAPI_SetPos(ZAPI_HSTMT hstmt, uint32_t irow, uint32_t fOption, uint32_t fLock);
/* The end of the results is a separate outcome from failure; in the driver table, slot MoreResults
   answers 73 for it. */
ZAPI_API ZAPI_RETCODE _ZAPI_MoreResults(ZAPI_HSTMT hstmt);
ZAPI_API ZAPI_RETCODE _ZAPI_RowCount(ZAPI_HSTMT hstmt, ZAPI_LEN *pcrow);
ZAPI_API ZAPI_RETCODE _ZAPI_FreeStmt(ZAPI_HSTMT hstmt, uint32_t fOption);
ZAPI_API ZAPI_RETCODE _ZAPI_SetCursorName(ZAPI_HSTMT hstmt, const char *szCursor, int32_t cbCursor);
ZAPI_API ZAPI_RETCODE _ZAPI_GetCursorName(ZAPI_HSTMT hstmt, char *szCursor, int32_t cbCursorMax,
                                 ZAPI_SWORD *pcbCursor);
/* vParam has 32 bits here, not the width of a pointer as in _ZAPI_SetConnectOption, so a statement
   option cannot carry the address of a text on a 64-bit host. */
ZAPI_API ZAPI_RETCODE _ZAPI_SetStmtOption(ZAPI_HSTMT hstmt, uint32_t fOption, ZAPI_ULEN vParam);
ZAPI_API ZAPI_RETCODE _ZAPI_GetStmtOption(ZAPI_HSTMT hstmt, uint32_t fOption, void *pvParam);
ZAPI_API ZAPI_RETCODE _ZAPI_Cancel(ZAPI_HSTMT hstmt);

/* ---- Catalogue ---- (texts with 16-bit lengths widened to 32 bits; SQL_NTS for terminated) */
ZAPI_API ZAPI_RETCODE _ZAPI_Tables(ZAPI_HSTMT hstmt, const char *szTableQualifier, int32_t cbTableQualifier,
                          const char *szTableOwner, int32_t cbTableOwner, const char *szTableName,
                          int32_t cbTableName, const char *szTableType, int32_t cbTableType);
ZAPI_API ZAPI_RETCODE _ZAPI_Columns(ZAPI_HSTMT hstmt, const char *szTableQualifier,
                           int32_t cbTableQualifier, const char *szTableOwner,
                           int32_t cbTableOwner, const char *szTableName, int32_t cbTableName,
                           const char *szColumnName, int32_t cbColumnName);
ZAPI_API ZAPI_RETCODE _ZAPI_ColumnPrivileges(ZAPI_HSTMT hstmt, const char *szTableQualifier,
                                    int32_t cbTableQualifier, const char *szTableOwner,
                                    int32_t cbTableOwner, const char *szTableName,
                                    int32_t cbTableName, const char *szColumnName,
                                    int32_t cbColumnName);
ZAPI_API ZAPI_RETCODE _ZAPI_TablePrivileges(ZAPI_HSTMT hstmt, const char *szTableQualifier,
                                   int32_t cbTableQualifier, const char *szTableOwner,
                                   int32_t cbTableOwner, const char *szTableName,
                                   int32_t cbTableName);
ZAPI_API ZAPI_RETCODE _ZAPI_PrimaryKeys(ZAPI_HSTMT hstmt, const char *szTableQualifier,
                               int32_t cbTableQualifier, const char *szTableOwner,
                               int32_t cbTableOwner, const char *szTableName, int32_t cbTableName);
/* Takes two complete table names: the one holding the primary key first, then the one holding the
   foreign key. Swapping the groups compiles but asks the opposite question. */
ZAPI_API ZAPI_RETCODE _ZAPI_ForeignKeys(ZAPI_HSTMT hstmt, const char *szPkTableQualifier,
                               int32_t cbPkTableQualifier, const char *szPkTableOwner,
                               int32_t cbPkTableOwner, const char *szPkTableName,
                               int32_t cbPkTableName, const char *szFkTableQualifier,
                               int32_t cbFkTableQualifier, const char *szFkTableOwner,
                               int32_t cbFkTableOwner, const char *szFkTableName,
                               int32_t cbFkTableName);
ZAPI_API ZAPI_RETCODE _ZAPI_Procedures(ZAPI_HSTMT hstmt, const char *szProcQualifier,
                              int32_t cbProcQualifier, const char *szProcOwner, int32_t cbProcOwner,
                              const char *szProcName, int32_t cbProcName);
ZAPI_API ZAPI_RETCODE _ZAPI_ProcedureColumns(ZAPI_HSTMT hstmt, const char *szProcQualifier,
                                    int32_t cbProcQualifier, const char *szProcOwner,
                                    int32_t cbProcOwner, const char *szProcName,
                                    int32_t cbProcName, const char *szColumnName,
                                    int32_t cbColumnName);
/* The column kind comes before the table name, while scope and nullability follow it, so the
   arguments do not line up with those of _ZAPI_Statistics. */
ZAPI_API ZAPI_RETCODE _ZAPI_SpecialColumns(ZAPI_HSTMT hstmt, uint32_t fColType,
                                  const char *szTableQualifier, int32_t cbTableQualifier,
                                  const char *szTableOwner, int32_t cbTableOwner,
                                  const char *szTableName, int32_t cbTableName, uint32_t fScope,
                                  uint32_t fNullable);
ZAPI_API ZAPI_RETCODE _ZAPI_Statistics(ZAPI_HSTMT hstmt, const char *szTableQualifier,
                              int32_t cbTableQualifier, const char *szTableOwner,
                              int32_t cbTableOwner, const char *szTableName, int32_t cbTableName,
                              uint32_t fUnique, uint32_t fAccuracy);
/* fSqlType takes one of the SQL type numbers above, negative ones included. The driver's slot
   DDTypeInfo receives such a type as a signed 16-bit number. */
ZAPI_API ZAPI_RETCODE _ZAPI_GetTypeInfo(ZAPI_HSTMT hstmt, int32_t fSqlType);

/* ---- Diagnostics ---- */
ZAPI_API ZAPI_RETCODE _ZAPI_Error(ZAPI_HENV henv, ZAPI_HDBC hdbc, ZAPI_HSTMT hstmt, char *szSqlState,
                         int32_t *pfNativeError, char *szErrorMsg, int32_t cbErrorMsgMax,
                         ZAPI_SWORD *pcbErrorMsg);

#ifdef __cplusplus
}
#endif

#endif /* ZAPI_H */
