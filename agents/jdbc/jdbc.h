// The JDBC agent's objects and procedures: connections and statements held for Java clients in
// two handle tables, each bound to the link that made it, over the client interface.
#ifndef AGENTS_JDBC_JDBC_H
#define AGENTS_JDBC_JDBC_H

#include <netinet/in.h>

#include <string>
#include <vector>

#include "agents/jdbc/jdbc_proto.h"
#include "share/handle.h"
#include "util/list.h"
#include "zapi.h"

extern "C" {
// Option values of the agent.
extern char *f_zapiini;
extern int f_secure;
extern char *f_build_url;
}

#define JDBC_TAG_CONNECTIONS 0xcafe1000u
#define JDBC_TAG_STATEMENTS 0xcafe2000u
extern HandleTable JDBC_CONN_handles;
extern HandleTable JDBC_STMT_handles;

// Most rows one multiFetch may cache (rows x columns of a cache stay below this many cells).
#define JDBC_CACHE_MAX_CELLS 1000000
// Most bytes a getData piece may ask for.
#define JDBC_GETDATA_MAX 65535

// The link a request came on: a TCP connection, or a UDP transport and the sender's address.
struct JdbcLink {
  SVCXPRT *transport = nullptr;
  bool is_udp = false;
  struct sockaddr_in peer = {};
  bool operator==(const JdbcLink &other) const;
};
// The link of the request being served (set by the dispatcher).
extern JdbcLink jdbc_current_link;

struct JdbcConn {
  ZAPI_HENV henv;
  ZAPI_HDBC hdbc;
  JdbcLink owner;
};

struct RowCache {
  int rows = 0;         // the block size the cache was built for
  int fetch_form = 0;   // 0: row by row into the last slot; else rowset-wise
  int rowset_size = 0;  // the statement's rowset size when it was built
  int bound = 0;        // leading columns bound as character data
  std::vector<int> width;                 // per column: display size + 1 of bound columns
  std::vector<std::vector<char>> buffer;  // per bound column: rows x width bytes
  std::vector<std::vector<char *>> text;  // per long column: one text per row
  std::vector<std::vector<ZAPI_LEN>> indicator;  // per column, per row
  std::vector<ZAPI_UWORD> status;                // per row
};

struct JdbcStmt {
  ZAPI_HDBC hdbc = 0;
  ZAPI_HSTMT hstmt = 0;
  handle_t conn = 0;  // the JDBC connection that made it
  JdbcLink owner;
  short column_count = 0;
  short rowset_size = 1;
  int result_state = 0;  // 0 none, 1 described result open, 2 last catalogue call failed
  JDBC_ColDesc *descriptions = nullptr;
  int description_count = 0;
  std::vector<bool> completed;  // per description: getColDesc has asked its attributes
  int output_count = 0;
  char **output_values = nullptr;
  int meta_kind = 0;
  short jdbc_column_count = 0;
  short fetch_counter = 0;
  // Columns result (kind 8): the table of the current row and its column's place in it.
  std::string ordinal_table;
  long ordinal = 0;
  RowCache *cache = nullptr;
  list_rec *errors = nullptr;
};

// Validation bound to the current link: another link's handle is as good as none.
JdbcConn *jdbc_conn(handle_t handle);
JdbcStmt *jdbc_stmt(handle_t handle);

// Diagnostics of the client statement appended to the record's list; the number appended.
int _JDBC_ERROR_getStmtErrors(JdbcStmt *stmt);
// Appends a text of the agent's own, as "[SQLSTATE][0][Corvane][JDBC]message".
void jdbc_stmt_error(JdbcStmt *stmt, const char *sqlstate, const char *message);

// Closes the connection (rolling back what it left open) and every statement made on it.
void jdbc_close_connection(handle_t handle);
void jdbc_close_statement(handle_t handle);
// Closes what a link made; with a null transport, everything.
void jdbc_close_link(SVCXPRT *transport);
// 1 when connections or statements of the link are open: the idle time-out leaves it alone.
int jdbc_link_holds(SVCXPRT *transport);

void _JDBC_STMT_freeData(JdbcStmt *stmt);
int _JDBC_STMT_fillMeta(JdbcStmt *stmt);
int _JDBC_STMT_GetData(JdbcStmt *stmt, int index, char **text, int maximum, ZAPI_LEN *length);
int _JDBCNumColumns(JdbcStmt *stmt);
void _JDBCFixMetadataColumnDesc(JdbcStmt *stmt);
int _JDBC_DatabaseMetadata_GetData(JdbcStmt *stmt, int index, char **text, int maximum);
void jdbc_free_cache(JdbcStmt *stmt);

// What a cached access reads or writes: the whole cache, one row, or one cell of a row.
enum class CacheAccess { kAllRows, kRow, kCell };
// The statement of handle when it has a cache and the access lies inside it (1 <= row <= cache
// rows; 1 <= column <= the columns of both result and cache); else null. Every cached access
// goes through here.
JdbcStmt *jdbc_cached_statement(handle_t handle, CacheAccess access, int row = 0, int column = 0);
// Columns a cache holds.
int jdbc_cache_columns(const RowCache &cache);
// Keeps the ORDINAL_POSITION count of a columns result for the row now current.
void jdbc_track_ordinal(JdbcStmt *stmt, const char *table);

short Convert2JdbcSqlType(int type);
int Convert2ODBCSqlType(int type);
char *SecureURL(const char *text);
void MasktoList(char *buffer, uint32_t mask, const char *const *names, int count);

// A list result: texts, descriptions or rows, each element owned by the list.
struct JdbcList {
  std::vector<char *> texts;
  std::vector<JDBC_ColDesc *> descriptions;
  std::vector<JDBC_RowData *> rows;
};

extern "C" {
handle_t JDBC_Api_CONN_driverConnect(char *text);
void JDBC_Api_CONN_close(handle_t conn);
handle_t JDBC_Api_CONN_createStatement(handle_t conn);
char *JDBC_Api_CONN_nativeSQL(handle_t conn, char *sql);
void JDBC_Api_CONN_transact(handle_t conn, int commit);
void JDBC_Api_CONN_setOpt(handle_t conn, int option, int value);
int JDBC_Api_CONN_getOpt(handle_t conn, int option);
int JDBC_Api_STMT_execimm(handle_t stmt, char *sql);
int JDBC_Api_STMT_prepare(handle_t stmt, char *sql);
int JDBC_Api_STMT_execute(handle_t stmt, int count, JDBC_Parameter **parameters);
int JDBC_Api_STMT_fetch(handle_t stmt);
void JDBC_Api_STMT_close(handle_t stmt);
int JDBC_Api_STMT_getInteger(handle_t stmt, int option);
int JDBC_Api_STMT_setInteger(handle_t stmt, int option, int value);
int JDBC_Api_STMT_cancel(handle_t stmt);
int JDBC_Api_STMT_rowcount(handle_t stmt);
char *JDBC_Api_INFO_getString(handle_t conn, int type);
int JDBC_Api_INFO_getInteger(handle_t conn, int type);
int JDBC_Api_CAT_getTables(handle_t stmt, char *catalog, char *schema, char *table, int count,
                           char **types);
int JDBC_Api_CAT_getTablePrivileges(handle_t stmt, char *catalog, char *schema, char *table);
int JDBC_Api_CAT_getProcedures(handle_t stmt, char *catalog, char *schema, char *procedure);
int JDBC_Api_CAT_getProcedureColumns(handle_t stmt, char *catalog, char *schema, char *procedure,
                                     char *column);
int JDBC_Api_CAT_getColumns(handle_t stmt, char *catalog, char *schema, char *table, char *column);
int JDBC_Api_CAT_getColumnPrivileges(handle_t stmt, char *catalog, char *schema, char *table,
                                     char *column);
int JDBC_Api_CAT_getTypeInfo(handle_t stmt, int type);
int JDBC_Api_CAT_getSpecialColumns(handle_t stmt, int identifier, char *catalog, char *schema,
                                   char *table, int scope, int nullable);
int JDBC_Api_CAT_getPrimaryKeys(handle_t stmt, char *catalog, char *schema, char *table);
int JDBC_Api_CAT_getCrossReference(handle_t stmt, char *pcatalog, char *pschema, char *ptable,
                                   char *fcatalog, char *fschema, char *ftable);
int JDBC_Api_CAT_getIndexInfo(handle_t stmt, char *catalog, char *schema, char *table, int unique,
                              int approximate);
char *JDBC_Api_ERROR_getErrors(handle_t conn, handle_t stmt);
void JDBC_Api_STMT_setCursorName(handle_t stmt, char *name);
char *JDBC_Api_STMT_getCursorName(handle_t stmt);
int JDBC_Api_STMT_getMoreResults(handle_t stmt);
char *JDBC_Api_STMT_getData(handle_t stmt, int column, int maximum);
int JDBC_Api_STMT_extendedFetch(handle_t stmt, int fetch_type, int row);
int JDBC_Api_STMT_setPos(handle_t stmt, int row, int operation, int lock);
int JDBC_Api_STMT_addUpdate(handle_t stmt, int row, int operation, int lock, int count,
                            JDBC_Parameter **parameters);
int JDBC_Api_STMT_multiFetch(handle_t stmt, int rows, int fetch_type);
JDBC_RowData *JDBC_Api_STMT_getCachedRow(handle_t stmt, int row);
int JDBC_Api_STMT_updateCachedRow(handle_t stmt, int row, JDBC_RowData *record);
int JDBC_Api_STMT_updateAllCachedRows(handle_t stmt, int count, JDBC_RowData **records);
char *JDBC_Api_STMT_getCachedCell(handle_t stmt, int row, int column);
int JDBC_Api_STMT_getCachedCellStatus(handle_t stmt, int row, int column);
int JDBC_Api_STMT_getCachedRowStatus(handle_t stmt, int row);
int JDBC_Api_STMT_updateCachedCell(handle_t stmt, int row, int column, char *value);
char *JDBC_Api_STMT_getColAttrString(handle_t stmt, int column, int attribute);

// The dispatcher of program 300273 version 1.
void jdbcprot_Dispatch(struct svc_req *request, SVCXPRT *transport);
}

// Decodes a procedure's arguments from bytes as the dispatcher does, runs the procedure (not
// procedure 1) on the current link and encodes and releases its results; 1 when all decoded.
int jdbc_decode_call(u_long procedure, const char *data, size_t size);

// List results.
void JDBC_Api_STMT_fetchPar(handle_t stmt, JdbcList *out);
void JDBC_Api_STMT_getColNames(handle_t stmt, JdbcList *out);
void JDBC_Api_STMT_getColDesc(handle_t stmt, JdbcList *out);
void JDBC_Api_STMT_getAllCachedRows(handle_t stmt, JdbcList *out);

#endif
