// The client library's objects (environment, connection, statement), its dispatcher's call
// descriptors, tracing and the functions the library's files call across each other.
#ifndef ZAPI_ZAPI_INT_H
#define ZAPI_ZAPI_INT_H

#include <stddef.h>
#include <stdint.h>

#include "driver.h"
#include "scrs/sc.h"
#include "share/dataset.h"
#include "share/handle.h"
#include "util/cfg.h"
#include "zapi.h"

extern "C" {

// Tag words the first word of each live object holds.
// The length handed out for a value whose whole length nobody could tell (ODBC's number).
#ifndef SQL_NO_TOTAL
#define SQL_NO_TOTAL (-4)
#endif

#define ENVR_TAG 0x3144u
#define CONN_TAG 0x3244u
#define STMT_TAG 0x3344u
#define DEAD_TAG 0xFFFFFFFFu

// Error rows the library sets itself (share/errors.h holds the texts).
enum {
  ZERR_NOT_CAPABLE = 1,       // IM001
  ZERR_NO_DATA_SOURCE = 2,    // IM002
  ZERR_GENERAL = 15,          // S1000
  ZERR_NO_MEMORY = 16,        // S1001
  ZERR_BAD_COLUMN = 17,       // S1002
  ZERR_PROGRAM_TYPE = 18,     // S1003
  ZERR_TRUNCATED = 19,        // S1004
  ZERR_INVALID_ARGUMENT = 21, // S1009
  ZERR_SEQUENCE = 22,         // S1010
  ZERR_TRANSACT_TYPE = 23,    // S1012
  ZERR_BAD_LENGTH = 25,       // S1090
  ZERR_OPTION_RANGE = 27,     // S1092
  ZERR_BAD_PARAMETER = 28,    // S1093
  ZERR_BAD_SCALE = 29,        // S1094
  ZERR_INFO_RANGE = 31,       // S1096
  ZERR_FETCH_TYPE = 38,       // S1106
  ZERR_ROW_RANGE = 39,        // S1107
  ZERR_BAD_POSITION = 41,     // S1109
  ZERR_INSERT_LIST = 55,      // 21S01
  ZERR_CONNECT_STRING = 47,   // 01S00
  ZERR_ALREADY_CONNECTED = 51, // 08002
  ZERR_NOT_CONNECTED = 52,    // 08003
  ZERR_CONNECT_REJECTED = 53, // 08004
  ZERR_INVALID_CURSOR = 64,   // 24000
  ZERR_OPTION_CHANGED = 75,   // 01S02
  ZERR_CANCELLED = 79,        // 01S05
  ZERR_BOOKMARKS_OFF = 93,    // S1011
  ZERR_ROW_ERROR = 81,        // 01S01
  ZERR_NO_DATA = 82,          // IM907
  ZERR_BEFORE_START = 85,     // IM910
  ZERR_AFTER_END = 86,        // IM911
  ZERR_NO_ROWS_CHANGED = 91,  // 01S03
  ZERR_MANY_ROWS_CHANGED = 92, // 01S04
  ZERR_BAD_BOOKMARK = 94,     // S1111
  ZERR_PARAM_ARRAYS = 96,     // IM917
};

// ---- Diagnostics queue ----
typedef struct MessageQueue {
  struct MessageQueue *next;
  char *text;         // private copy
  sgn32 native_error;
} MessageQueue;

struct ConnObj;
struct StmtObj;

// Frees every node of a queue with its text.
void ZapiDrainMessages(MessageQueue **head);

// ---- Environment ----
typedef struct EnvrObj {
  uns32 tag;
  handle_t handle;
  sgn32 error;
  sgn32 state; // 1 allocated, 2 open, 0 freed
  struct EnvrObj *next;
  struct ConnObj *connections; // newest first
  MessageQueue *messages;
  uns32 serial;
  uns32 connection_counter;
} EnvrObj;

// Connection flags.
#define CONN_NO_LOGIN_BOX 0x1
#define CONN_READ_ONLY 0x2
#define CONN_AUTOCOMMIT 0x4
#define CONN_ASYNC 0x8

typedef struct ConnObj {
  uns32 tag;
  handle_t handle;
  sgn32 error;
  sgn32 state; // 1 not connected, 2 connected, 0 freed
  struct ConnObj *next;
  struct StmtObj *statements; // newest first
  MessageQueue *messages;
  EnvrObj *environment;
  char *dsn;
  char *uid;
  char *pwd;
  char *database; // also the current qualifier after SQL_CURRENT_QUALIFIER
  char *options;
  char *host;
  char *server_type;
  char *server_options;
  char *proto;
  uns16 flags;
  sgn32 login_timeout;
  char *translate_dll;
  sgn32 translate_option;
  sgn32 txn_isolation;
  sgn32 fetch_block_rows;
  DBI driver;
  handle_t server_handle;
  handle_t agent_connection;
  uns32 serial;
  uns32 statement_counter;
  OpTable op_table; // kind 1 with rows of our own copy, kind 0 none
  void *busy;       // object whose call runs on this connection
  sgn32 cap_bind_descriptions; // 0x22010002
  sgn32 cap_more_results;      // 0x22010003
  sgn32 cap_param_arrays;      // 0x22010004
  sgn32 cap_output_params;     // 0x22010005
  sgn32 cap_extended_fetch;    // 0x22010006
} ConnObj;

// ---- Statement ----
typedef struct ScrollStateClient {
  ScrollState sc;
  RowSet *rowset;
  uns16 *app_statuses;
  uns16 setpos_row;
  uns16 setpos_operation;
  sgn32 fetch_directions; // 0 until asked
  // Rows a pending SetPos gathers values for (1, or the rowset size); kept apart from the
  // statement's parameter rows, which an abandoned SetPos must not change.
  sgn32 setpos_rows;
} ScrollStateClient;

typedef struct ParamBinding {
  uns16 number; // 0: not in use
  sgn16 ctype;
  sgn32 element_size;
  sgn16 sqltype;
  uns32 precision;
  sgn16 scale;
  void *value;
  ZAPI_LEN *length;
  sgn32 buffer_length;
  sgn32 exp_rows;
  unsigned char **exp_buffers;
  sgn32 *exp_lengths;
  sgn16 param_type; // 1 input, 2 input/output, 4 output
} ParamBinding;

typedef struct ColBinding {
  struct ColBinding *next;
  uns16 icol;
  sgn16 ctype;
  sgn32 reserved; // kept zero
  void *value;
  sgn32 buffer_length;
  ZAPI_LEN *length;
  sgn32 exp_rows;
  unsigned char **exp_buffers;
  sgn32 *exp_lengths;
} ColBinding;

// Statement flags.
#define STMT_PREPARED 0x1
#define STMT_RESULT_OPEN 0x2
#define STMT_TAKES_BINDS 0x4
#define STMT_BINDS_SENT 0x8

#define STMT_MAX_PARAMETERS 255

typedef struct StmtObj {
  uns32 tag;
  handle_t handle;
  sgn32 error;
  sgn32 state; // 1 allocated or closed, 2 prepared with a cursor, 0 freed
  MessageQueue *messages;
  struct StmtObj *next;
  ConnObj *connection;
  uns32 serial;
  DBI *driver;
  handle_t cursor;
  sgn32 query_timeout;
  sgn32 max_length;
  sgn16 max_rows;
  sgn32 bind_type;
  sgn32 no_scan;
  sgn32 async_enable;
  uns16 flags;
  sgn32 is_select;
  uns16 param_count;
  Coldesc *param_descriptions;
  uns16 column_count;
  Coldesc *column_descriptions;
  Dataset fetch_block;
  uns16 block_rows;
  uns16 block_position;
  ColBinding *column_bindings;
  ParamBinding *param_bindings;
  uns16 param_capacity;
  uns16 exp_state;
  uns16 exp_position;
  uns16 exp_current;
  Bindesc *bind_descriptions;
  sgn32 param_rows;
  sgn32 exp_row;
  ZAPI_ULEN *rows_processed;
  sgn32 exp_scan_row;
  uns16 getdata_column;
  uns16 getdata_row;
  unsigned char *getdata_rest;
  sgn32 getdata_remaining;
  sgn32 getdata_type;
  sgn32 getdata_hex; // what the rest continues as: 1 text, 2 bytes, 3 bytes as hexadecimal text
  // The value was cut before it reached the client: bytes it lacks (-1 when the agent could not
  // tell), added to every length handed out, and the last piece still reports the truncation.
  sgn32 getdata_cut;
  sgn32 getdata_missing;
  uns16 input_count;
  uns16 output_count;
  uns16 inout_count;
  sgn32 undetermined_kinds;
  ScrollStateClient scroll;
} StmtObj;

// ---- Start, configuration and tracing ----
extern cfg_file *pConfig;
extern int fDebug;
// The client configuration file as the library looked for it: its path, where the path came from
// ("ZAPIINI" or "the INIFile setting"), and why it could not be read ("" once it was read).
const char *ConfigPath(void);
const char *ConfigSource(void);
const char *ConfigProblem(void);
int InitZAPI(void);
int DoneZAPI(void);
int DebugInit(void);
int DebugDone(void);
int Debug(const char *format, ...) __attribute__((format(printf, 1, 2)));
int GetPrivateProfileString(const char *section, const char *key, const char *fallback,
                            char *buffer, int length, const char *file_name);
int QORGetProfileString(const char *section, const char *key, const char *fallback, char *buffer,
                        int length);

// ---- Dispatcher ----
typedef struct s_root {
  EnvrObj *environments; // newest first
  uns32 environment_count;
} s_root;
extern s_root *pRoot;
extern HandleTable envrHandles;
extern HandleTable connHandles;
extern HandleTable stmtHandles;
int CallODBCInit(void);
int CallODBCDone(void);
int CallODBCCancel(StmtObj *stmt);
// The word a return code is traced with ("SUCCESS", ..., "UNKNOWN_ERROR").
const char *ReturnCodeWord(ZAPI_RETCODE code);

// ---- Environment and connection objects ----
EnvrObj *EnvrAlloc(void);
int EnvrOpen(EnvrObj *env);
int EnvrClose(EnvrObj *env);
int EnvrFree(EnvrObj *env);
EnvrObj *EnvrFromHandle(ZAPI_HENV handle);
void EnvrAddMessage(EnvrObj *env, const char *text, sgn32 native);
char *EnvrGetMessage(EnvrObj *env, sgn32 *native);
ConnObj *ConnAlloc(EnvrObj *env);
ConnObj *ConnFromHandle(ZAPI_HDBC handle);
void ConnAddMessage(ConnObj *conn, const char *text, sgn32 native);
char *ConnGetMessage(ConnObj *conn, sgn32 *native);
int ConnGetErrors(ConnObj *conn);
int ConnGetOpTable(ConnObj *conn, OpTable *table);
int ConnOpen(ConnObj *conn);
int ConnClose(ConnObj *conn);
int ConnFree(ConnObj *conn);
int ConnFreeConnParams(ConnObj *conn);
int ConnCommit(ConnObj *conn, uns32 fType);

// ---- Statement object ----
StmtObj *StmtAlloc(ConnObj *conn);
StmtObj *StmtFromHandle(ZAPI_HSTMT handle);
void StmtAddMessage(StmtObj *stmt, const char *text, sgn32 native);
char *StmtGetMessage(StmtObj *stmt, sgn32 *native);
int StmtClose(StmtObj *stmt);
int StmtFree(StmtObj *stmt);
int StmtGetErrors(StmtObj *stmt);
Coldesc *StmtDescribe(StmtObj *stmt);
Coldesc *StmtColDesc(StmtObj *stmt, int icol);
int StmtBindColumn(StmtObj *stmt, const ColBinding *binding);
int StmtUnBindColumn(StmtObj *stmt, const ColBinding *binding);
int StmtSetParam(StmtObj *stmt, const ParamBinding *record);
int StmtRemoveBind(StmtObj *stmt);
int StmtRemoveParams(StmtObj *stmt);
int StmtRemoveData(StmtObj *stmt);
int StmtRemoveFetchBuffer(StmtObj *stmt);
void FreeExpData(unsigned char ***buffers, sgn32 rows, sgn32 **lengths);
int InitParamExpData(StmtObj *stmt);
int InitColExpData(StmtObj *stmt);
// Element size of a parameter's C type (-3 variable), or 0 for a type outside the table.
sgn32 ParamElementSize(sgn32 ctype);

// ---- Client scroll state ----
int SCc_Init(ScrollStateClient *state, handle_t cursor, handle_t connection, DBI *driver,
             void *owner);
int SCc_Destroy(ScrollStateClient *state);

// Row statuses of ODBC 2.x.
enum { ROW_SUCCESS = 0, ROW_DELETED = 1, ROW_UPDATED = 2, ROW_NOROW = 3, ROW_ADDED = 4, ROW_ERROR = 5 };
// Where a requested rowset start lies (RS_RqstdPosGetSts).
enum {
  RQSTD_UNKNOWN_FORWARD = 0, // forward, the row total not known
  RQSTD_BEFORE = 1,          // wholly before the first row
  RQSTD_PARTLY_BEFORE = 2,   // partly before the first row
  RQSTD_INSIDE = 3,
  RQSTD_RUNS_PAST = 4,       // runs past the last row
  RQSTD_AFTER = 5,           // after the last row
};

// Status of 1-based row of a rowset (row 0 reads row 1); a row the rowset does not hold, or no
// rowset, reads as no row (3). Setting ignores rows outside the rowset.
uns16 RS_RowStatusGet(const RowSet *rowset, sgn32 row);
void RS_RowStatusSet(RowSet *rowset, sgn32 row, uns16 status);
int RS_RqstdPosGetSts(sgn32 current, sgn32 wanted, sgn32 size, sgn32 total);
// The rowset start a fetch type asks for (*wanted; what the agent takes: >0 a row, 0 the last
// rowset, <0 counted from the end) and where it lies.
int RS_RqstdPosCalc(sgn32 type, sgn32 irow, sgn32 current, sgn32 total, sgn32 size, sgn32 *wanted);
// Each answers 0 or an error row (82: no rows).
int SCc_RowSetGet(ScrollStateClient *state, sgn32 type, sgn32 irow, uns32 *rows);
int scc_p_RowSetGet(ScrollStateClient *state, sgn32 start, uns32 *rows);
int SCc_RowSetRefresh(ScrollStateClient *state, sgn32 row);
int SCc_RowNumberGet(ScrollStateClient *state, sgn32 offset, sgn32 *number);

// ---- Extended fetch and SetPos ----
// Distance between two rows of a bound column's values and of its lengths (bytes).
sgn32 ColValueStride(const StmtObj *stmt, const ColBinding *binding);
ZAPI_LEN *ColLengthAt(const StmtObj *stmt, const ColBinding *binding, sgn32 row);
int RowSetBind(StmtObj *stmt, uns16 *statuses, sgn32 row);
int sqlSetPos(StmtObj *stmt, uns32 irow, uns32 fOption);
int RowsCanUpdate(StmtObj *stmt, uns32 irow);
int NextDataAtExecCol(StmtObj *stmt);
int GetUpdateData(StmtObj *stmt, sgn32 row, Dataset *set, uns16 **columns, uns32 *count);
sgn32 GetCellDataWidth(const StmtObj *stmt, const ColBinding *binding, sgn32 row);
sgn32 GetMaxColDataWidth(const StmtObj *stmt, const ColBinding *binding, sgn32 first, sgn32 rows);
// ParamData and PutData while a positioned update or add gathers column values (states 3, 4).
ZAPI_RETCODE ColumnParamData(StmtObj *stmt, void **prgbValue);
ZAPI_RETCODE ColumnPutData(StmtObj *stmt, void *rgbValue, ZAPI_LEN cbValue);
// Appends a piece to a value gathered at execution time (PutData's rules); 0 or -1.
int CopyParameterData(StmtObj *stmt, unsigned char **buffer, sgn32 *length, const void *value,
                      ZAPI_LEN count);
ZAPI_RETCODE _SQLExtendedFetch(StmtObj *stmt, uint32_t fFetchType, ZAPI_LEN irow,
                               ZAPI_ULEN *pcrow, ZAPI_UWORD *rgfRowStatus);
ZAPI_RETCODE _SQLSetPos(StmtObj *stmt, uint32_t irow, uint32_t fOption, uint32_t fLock);

// ---- Connect ----
int ParseOptions(const char *text, const char *file_name);
// What ParseOptions left for a connection-string key (tests and the connect code read it).
const char *ParsedValue(const char *key, int *given);

// ---- Implementations run by the dispatcher ----
ZAPI_RETCODE _SQLAllocEnv(ZAPI_HENV *phenv);
ZAPI_RETCODE _SQLFreeEnv(EnvrObj *env);
ZAPI_RETCODE _SQLAllocConnect(EnvrObj *env, ZAPI_HDBC *phdbc);
ZAPI_RETCODE _SQLFreeConnect(ConnObj *conn);
ZAPI_RETCODE _SQLDisconnect(ConnObj *conn);
ZAPI_RETCODE _SQLSetConnectOption(ConnObj *conn, uint32_t fOption, uintptr_t vParam);
ZAPI_RETCODE _SQLGetConnectOption(ConnObj *conn, uint32_t fOption, void *pvParam);
ZAPI_RETCODE _SQLConnect(ConnObj *conn, const char *szDSN, int32_t cbDSN, const char *szUID,
                         int32_t cbUID, const char *szPWD, int32_t cbPWD);
ZAPI_RETCODE _SQLDriverConnect(ConnObj *conn, ZAPI_HWND hwnd, const char *szConnStrIn,
                               int32_t cbConnStrIn, char *szConnStrOut, int32_t cbConnStrOutMax,
                               ZAPI_SWORD *pcbConnStrOut, uint32_t fDriverCompletion);
ZAPI_RETCODE _SQLAllocStmt(ConnObj *conn, ZAPI_HSTMT *phstmt);
ZAPI_RETCODE _SQLFreeStmt(StmtObj *stmt, uint32_t fOption);
ZAPI_RETCODE _SQLSetStmtOption(StmtObj *stmt, uint32_t fOption, ZAPI_ULEN vParam);
ZAPI_RETCODE _SQLGetStmtOption(StmtObj *stmt, uint32_t fOption, void *pvParam);

// ---- Prepare, parameters and execute ----
int StmtPrepare(StmtObj *stmt, const char *text);
int StmtCanExecute(StmtObj *stmt);
int StmtExecute(StmtObj *stmt);
int NextDataAtExecParameter(StmtObj *stmt);
int FetchOutputParams(StmtObj *stmt);
sgn32 GetDataWidth(const ParamBinding *binding, sgn32 row);
sgn32 GetMaxDataWidth(const ParamBinding *binding, sgn32 rows);
ZAPI_RETCODE _SQLPrepare(StmtObj *stmt, const char *szSqlStr, ZAPI_LEN cbSqlStr);
ZAPI_RETCODE _SQLExecDirect(StmtObj *stmt, const char *szSqlStr, ZAPI_LEN cbSqlStr);
ZAPI_RETCODE _SQLExecute(StmtObj *stmt);
ZAPI_RETCODE _SQLSetParam(StmtObj *stmt, uint32_t ipar, int32_t fCType, int32_t fSqlType,
                          ZAPI_ULEN cbColDef, int32_t ibScale, void *rgbValue, ZAPI_LEN *pcbValue);
ZAPI_RETCODE _SQLBindParameter(StmtObj *stmt, uint32_t ipar, int32_t fParamType, int32_t fCType,
                               int32_t fSqlType, ZAPI_ULEN cbColDef, int32_t ibScale,
                               void *rgbValue, ZAPI_LEN cbValueMax, ZAPI_LEN *pcbValue);
ZAPI_RETCODE _SQLParamOptions(StmtObj *stmt, ZAPI_ULEN crow, ZAPI_ULEN *pirow);
ZAPI_RETCODE _SQLNumParams(StmtObj *stmt, ZAPI_SWORD *pcpar);
ZAPI_RETCODE _SQLDescribeParam(StmtObj *stmt, uint32_t ipar, ZAPI_SWORD *pfSqlType,
                               ZAPI_ULEN *pcbColDef, ZAPI_SWORD *pibScale, ZAPI_SWORD *pfNullable);
ZAPI_RETCODE _SQLParamData(StmtObj *stmt, void **prgbValue);
ZAPI_RETCODE _SQLPutData(StmtObj *stmt, void *rgbValue, ZAPI_LEN cbValue);
ZAPI_RETCODE _SQLMoreResults(StmtObj *stmt);

// ---- Fetch, GetData and result descriptions ----
// Converts one cell into the binding's buffer (scale_override: the binding's own scale, for
// output parameters); 0, 1 (cut), 100 (nothing left of the cell) or -1 with the error set.
int FetchFieldData(StmtObj *stmt, int row, const ColBinding *binding, const Dataset *set,
                   const sgn16 *scale_override);
int StmtGetNextFetchBuffer(StmtObj *stmt);
int StmtFetch(StmtObj *stmt);
ZAPI_RETCODE _SQLFetch(StmtObj *stmt);
ZAPI_RETCODE _SQLGetData(StmtObj *stmt, uint32_t icol, int32_t fCType, void *rgbValue,
                         ZAPI_LEN cbValueMax, ZAPI_LEN *pcbValue);
ZAPI_RETCODE _SQLBindCol(StmtObj *stmt, uint32_t icol, int32_t fCType, void *rgbValue,
                         ZAPI_LEN cbValueMax, ZAPI_LEN *pcbValue);
ZAPI_RETCODE _SQLNumResultCols(StmtObj *stmt, ZAPI_SWORD *pccol);
ZAPI_RETCODE _SQLDescribeCol(StmtObj *stmt, uint32_t icol, char *szColName, int32_t cbColNameMax,
                             ZAPI_SWORD *pcbColName, ZAPI_SWORD *pfSqlType, ZAPI_ULEN *pcbColDef,
                             ZAPI_SWORD *pibScale, ZAPI_SWORD *pfNullable);
ZAPI_RETCODE _SQLColAttributes(StmtObj *stmt, uint32_t icol, uint32_t fDescType, void *rgbDesc,
                               int32_t cbDescMax, ZAPI_SWORD *pcbDesc, ZAPI_LEN *pfDesc);
ZAPI_RETCODE _SQLRowCount(StmtObj *stmt, ZAPI_LEN *pcrow);

// ---- Catalogue, information and cursor names ----
char *quotelist(const char *text);
int HaveType(ConnObj *conn, int32_t sqltype, uns32 mask);
ZAPI_RETCODE _SQLTables(StmtObj *stmt, const char *q, int32_t cq, const char *o, int32_t co,
                        const char *n, int32_t cn, const char *t, int32_t ct);
ZAPI_RETCODE _SQLColumns(StmtObj *stmt, const char *q, int32_t cq, const char *o, int32_t co,
                         const char *n, int32_t cn, const char *c, int32_t cc);
ZAPI_RETCODE _SQLColumnPrivileges(StmtObj *stmt, const char *q, int32_t cq, const char *o,
                                  int32_t co, const char *n, int32_t cn, const char *c,
                                  int32_t cc);
ZAPI_RETCODE _SQLTablePrivileges(StmtObj *stmt, const char *q, int32_t cq, const char *o,
                                 int32_t co, const char *n, int32_t cn);
ZAPI_RETCODE _SQLPrimaryKeys(StmtObj *stmt, const char *q, int32_t cq, const char *o, int32_t co,
                             const char *n, int32_t cn);
ZAPI_RETCODE _SQLForeignKeys(StmtObj *stmt, const char *pq, int32_t cpq, const char *po,
                             int32_t cpo, const char *pn, int32_t cpn, const char *fq, int32_t cfq,
                             const char *fo, int32_t cfo, const char *fn, int32_t cfn);
ZAPI_RETCODE _SQLProcedures(StmtObj *stmt, const char *q, int32_t cq, const char *o, int32_t co,
                            const char *n, int32_t cn);
ZAPI_RETCODE _SQLProcedureColumns(StmtObj *stmt, const char *q, int32_t cq, const char *o,
                                  int32_t co, const char *n, int32_t cn, const char *c,
                                  int32_t cc);
ZAPI_RETCODE _SQLSpecialColumns(StmtObj *stmt, uint32_t fColType, const char *q, int32_t cq,
                                const char *o, int32_t co, const char *n, int32_t cn,
                                uint32_t fScope, uint32_t fNullable);
ZAPI_RETCODE _SQLStatistics(StmtObj *stmt, const char *q, int32_t cq, const char *o, int32_t co,
                            const char *n, int32_t cn, uint32_t fUnique, uint32_t fAccuracy);
ZAPI_RETCODE _SQLGetTypeInfo(StmtObj *stmt, int32_t fSqlType);
ZAPI_RETCODE _SQLGetInfo(ConnObj *conn, uint32_t fInfoType, void *rgbInfoValue,
                         int32_t cbInfoValueMax, ZAPI_SWORD *pcbInfoValue);
ZAPI_RETCODE _SQLGetCursorName(StmtObj *stmt, char *szCursor, int32_t cbCursorMax,
                               ZAPI_SWORD *pcbCursor);
ZAPI_RETCODE _SQLSetCursorName(StmtObj *stmt, const char *szCursor, int32_t cbCursor);
ZAPI_RETCODE _SQLNativeSql(ConnObj *conn, const char *szSqlIn, ZAPI_LEN cbSqlIn, char *szSqlStr,
                           ZAPI_LEN cbSqlStrMax, ZAPI_LEN *pcbSqlStr);

// The application's handler for communication-error texts; the RPC driver calls it.
extern void (*RPCmesgHandler)(const char *text);

} // extern "C"

#endif
