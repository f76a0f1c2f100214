/* The database driver interface: the driver record, its 38-slot operation table, driver parameter
 * numbers, and the head every driver cursor record begins with. The agent core, the
 * scrollable-cursor engine, each database driver and the client's RPC driver meet here. */
#ifndef QOR_DRIVER_H
#define QOR_DRIVER_H

#include <stddef.h>
#include <stdint.h>

#include "share/dataset.h"
#include "share/dbsv.h"
#include "share/errors.h"
#include "share/handle.h"
#include "share/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A driver parameter number: bits 28-31 object, 24-27 value kind, 16-23 group, 0-15 item (the
 * DP_ macros below take it apart and list the numbers in use). */
typedef uns32 DriverParameterId;

/* ---- Operation table ----
 * Record types are written `struct X` below because the slots carry the same names.
 * Every slot answers 0 or a row of the shared error table (share/errors.h). The first argument is
 * the handle of the object the slot works on (a server, connection or cursor handle of the
 * driver's own tables), except for Server. Out arguments are pointers the caller provides.
 * Records and texts passed in stay the caller's unless a slot says it takes them. */
typedef struct DriverOps {
  /* 0: a string kind is copied into buffer as StrCopyOut does (size: only its low 16 bits
   * count); an integer kind is stored as one 32-bit word and *length = 4. A NULL buffer or
   * length is skipped and the answer is still 0. Unknown id: 1. */
  errcode_t (*GetDrvParameter)(handle_t handle, DriverParameterId id, void *buffer, uns32 size,
                               uns16 *length);
  /* 1: for the string kind value is the text itself (char *), for the integer kind a pointer to
   * the 32-bit integer; the value kind comes from the id's bits 24-27. */
  errcode_t (*SetDrvParameter)(handle_t handle, DriverParameterId id, void *value);
  /* 2: hands out the texts queued on the cursor, connection or server (looked up in that order)
   * and empties that queue; the caller releases them with ErrInfo_Done. */
  errcode_t (*ErrInfo)(handle_t handle, struct ErrInfo *out);
  /* 3: opens or reuses the server object. */
  errcode_t (*Server)(struct Server *record, handle_t *server);
  /* 4: drops one use of the server object. */
  errcode_t (*EndServer)(handle_t server);
  /* 5: logs on to the database. */
  errcode_t (*Connect)(handle_t server, struct Connect *record, handle_t *connection);
  /* 6: logs off and releases the connection. */
  errcode_t (*EndConnect)(handle_t connection);
  /* 7: creates a statement cursor on the connection. */
  errcode_t (*Cursor)(handle_t connection, handle_t *cursor);
  /* 8: releases the cursor and everything it holds. */
  errcode_t (*EndCursor)(handle_t cursor);
  /* 9: copies the cursor name; 19 when cut. */
  errcode_t (*GetCursorName)(handle_t cursor, char *buffer, uns16 size, uns16 *length);
  /* 10 */
  errcode_t (*SetCursorName)(handle_t cursor, const char *name);
  /* 11: translates and prepares; describes result columns and parameter markers. */
  errcode_t (*Prepare)(handle_t cursor, const char *text);
  /* 12: the driver takes the data set and owns it from then on. */
  errcode_t (*Parameters)(handle_t cursor, Dataset *values);
  /* 13: executes with the last parameter values; 22 without a prepare. */
  errcode_t (*Execute)(handle_t cursor);
  /* 14: no driver implements it: 43 for a valid cursor, 21 otherwise. */
  errcode_t (*ExecuteN)(handle_t cursor, uns16 first, uns16 second, uns16 *out);
  /* 15: *columns is newly allocated (AllocColdesc); the caller frees it. */
  errcode_t (*DescribeColumns)(handle_t cursor, uns16 *count, Coldesc **columns);
  /* 16: as 15, for the parameter markers. */
  errcode_t (*DescribeParams)(handle_t cursor, uns16 *count, Coldesc **params);
  /* 17: translates without executing; 19 when cut. */
  errcode_t (*NativeSQL)(handle_t connection, const char *text, char *buffer, uns16 size,
                         uns16 *length);
  /* 18: column bind descriptions of the statement; the array stays the caller's. */
  errcode_t (*Bind)(handle_t cursor, uns16 count, Bindesc *binds);
  /* 19: fills the caller's zeroed data set with up to rows rows; released with Dataset_Done. */
  errcode_t (*Fetch)(handle_t cursor, uns16 rows, Dataset *out);
  /* 20: closes the open result, keeps the prepared statement. */
  errcode_t (*Close)(handle_t cursor);
  /* 21, 22 */
  errcode_t (*Commit)(handle_t connection);
  errcode_t (*Rollback)(handle_t connection);
  /* 23: fills the rows of the table kind the caller set; the rows stay the driver's; 43 for a
   * kind the driver does not have. */
  errcode_t (*GetOpTable)(handle_t connection, OpTable *table);
  /* 24: 73 when the statement has no further result. */
  errcode_t (*MoreResults)(handle_t cursor);
  /* 25 to 34: open the catalogue result as the cursor's result. */
  errcode_t (*DDColumnPrivileges)(handle_t cursor, struct DDColumnPrivileges *args);
  errcode_t (*DDColumns)(handle_t cursor, struct DDColumns *args);
  errcode_t (*DDForeignKeys)(handle_t cursor, struct DDForeignKeys *args);
  errcode_t (*DDPrimaryKeys)(handle_t cursor, struct DDPrimaryKeys *args);
  errcode_t (*DDProcedureColumns)(handle_t cursor, struct DDProcedureColumns *args);
  errcode_t (*DDProcedures)(handle_t cursor, struct DDProcedures *args);
  errcode_t (*DDSpecialColumns)(handle_t cursor, struct DDSpecialColumns *args);
  errcode_t (*DDStatistics)(handle_t cursor, struct DDStatistics *args);
  errcode_t (*DDTablePrivileges)(handle_t cursor, struct DDTablePrivileges *args);
  errcode_t (*DDTables)(handle_t cursor, struct DDTables *args);
  /* 35: opens the type-information result. */
  errcode_t (*DDTypeInfo)(handle_t cursor, sgn16 sqltype);
  /* 36: one rowset; *rowset is new and the caller destroys it (RS_Destroy). total is -1 when not
   * known. Empty in a database driver's own table; filled by the engine's wrap. */
  errcode_t (*ExtendedFetch)(handle_t cursor, RowSet **rowset, sgn32 position, uns32 *rows,
                             sgn32 *total);
  /* 37: positioned refresh, update, delete or add. The driver takes values and columns; the
   * caller frees *statuses. */
  errcode_t (*SetPos)(handle_t cursor, sgn32 row, uns16 operation, uns16 lock, uns16 **statuses,
                      uns32 *status_count, Dataset *values, uns16 *columns, uns32 column_count);
} DriverOps;

/* Slot numbers, for code that walks or wraps the table by index. */
enum {
  DRV_GETDRVPARAMETER = 0,
  DRV_SETDRVPARAMETER = 1,
  DRV_ERRINFO = 2,
  DRV_SERVER = 3,
  DRV_ENDSERVER = 4,
  DRV_CONNECT = 5,
  DRV_ENDCONNECT = 6,
  DRV_CURSOR = 7,
  DRV_ENDCURSOR = 8,
  DRV_GETCURSORNAME = 9,
  DRV_SETCURSORNAME = 10,
  DRV_PREPARE = 11,
  DRV_PARAMETERS = 12,
  DRV_EXECUTE = 13,
  DRV_EXECUTEN = 14,
  DRV_DESCRIBECOLUMNS = 15,
  DRV_DESCRIBEPARAMS = 16,
  DRV_NATIVESQL = 17,
  DRV_BIND = 18,
  DRV_FETCH = 19,
  DRV_CLOSE = 20,
  DRV_COMMIT = 21,
  DRV_ROLLBACK = 22,
  DRV_GETOPTABLE = 23,
  DRV_MORERESULTS = 24,
  DRV_DDCOLUMNPRIVILEGES = 25,
  DRV_DDCOLUMNS = 26,
  DRV_DDFOREIGNKEYS = 27,
  DRV_DDPRIMARYKEYS = 28,
  DRV_DDPROCEDURECOLUMNS = 29,
  DRV_DDPROCEDURES = 30,
  DRV_DDSPECIALCOLUMNS = 31,
  DRV_DDSTATISTICS = 32,
  DRV_DDTABLEPRIVILEGES = 33,
  DRV_DDTABLES = 34,
  DRV_DDTYPEINFO = 35,
  DRV_EXTENDEDFETCH = 36,
  DRV_SETPOS = 37,
};
#define DRV_SLOTS 38
#define DRV_DATABASE_SLOTS 36 /* what a database driver fills itself */

/* dbsv procedure of a slot and slot of a procedure (-1: none). */
static inline int DRV_ProcedureOfSlot(int slot) {
  if (slot >= 0 && slot <= DRV_MORERESULTS) return slot + 1;
  if (slot >= DRV_DDCOLUMNPRIVILEGES && slot <= DRV_DDTYPEINFO) return slot + 5;
  if (slot == DRV_EXTENDEDFETCH) return DBSV_EXTENDEDFETCH;
  if (slot == DRV_SETPOS) return DBSV_SETPOS;
  return -1;
}
static inline int DRV_SlotOfProcedure(int procedure) {
  if (procedure >= 1 && procedure <= 25) return procedure - 1;
  if (procedure == DBSV_EXTENDEDFETCH) return DRV_EXTENDEDFETCH;
  if (procedure == DBSV_SETPOS) return DRV_SETPOS;
  if (procedure >= 30 && procedure <= 40) return procedure - 5;
  return -1;
}

/* ---- Driver record ---- */
typedef struct DBI {
  uns32 remote; /* 1 for the client's RPC driver, 0 for a database driver */
  DriverOps *ops;
} DBI;

/* Provided by each driver: fills the record (a database driver points ops at its own table and
 * lets the scrollable-cursor engine wrap it). 0, or nonzero on failure. */
int DRV_Init(DBI *dbi);

/* ---- Driver parameter numbers ----
 * bits 28-31 object, 24-27 value kind, 16-23 group, 0-15 item. */
#define DP_OBJECT(id) (((uns32)(id) >> 28) & 0xFu)
#define DP_KIND(id) (((uns32)(id) >> 24) & 0xFu)
#define DP_GROUP(id) (((uns32)(id) >> 16) & 0xFFu)
#define DP_ITEM(id) ((uns32)(id) & 0xFFFFu)
#define DP_MAKE(object, kind, group, item)                                              \
  ((((uns32)(object) & 0xFu) << 28) | (((uns32)(kind) & 0xFu) << 24) |                  \
   (((uns32)(group) & 0xFFu) << 16) | ((uns32)(item) & 0xFFFFu))

enum { DP_OBJ_SERVER = 1, DP_OBJ_CONNECTION = 2, DP_OBJ_CURSOR = 3 };
enum { DP_KIND_STRING = 1, DP_KIND_INTEGER = 2 };
enum { DP_GROUP_CAPABILITY = 1, DP_GROUP_OPTION = 3, DP_GROUP_INFO = 4 };

#define DP_CAP_1 0x22010001u                /* asked by nobody */
#define DP_CAP_BIND_DESCRIPTIONS 0x22010002u /* the driver uses column bind descriptions */
#define DP_CAP_MORE_RESULTS 0x22010003u
#define DP_CAP_PARAM_ARRAYS 0x22010004u
#define DP_CAP_OUTPUT_PARAMS 0x22010005u  /* output parameters are announced by code 80 */
#define DP_CAP_EXTENDED_FETCH 0x22010006u /* slots 36 and 37 are offered */
#define DP_CAP_LOCK_BY_UPDATE 0x22010007u
#define DP_OPT_AUTOCOMMIT 0x22030000u
#define DP_OPT_READ_ONLY 0x22030001u
#define DP_OPT_QUALIFIER 0x2103006Du      /* current qualifier, a string */
#define DP_INFO_STRING(n) (0x21040000u + (uns32)(n))
#define DP_INFO_INTEGER(n) (0x22040000u + (uns32)(n))
#define DP_ROW_COUNT 0x32010000u
#define DP_STMT_OPTION(n) (0x32030000u + (uns32)(n))

/* paramval kind the agent sends for a parameter number: 1 string, 2 integer, else 0. */
static inline sgn16 DP_ValueKind(DriverParameterId id) {
  uns32 kind = DP_KIND(id);
  return (sgn16)(kind == DP_KIND_STRING ? PARAMVAL_STRING
                                        : kind == DP_KIND_INTEGER ? PARAMVAL_INTEGER : PARAMVAL_NONE);
}

/* ---- Error queue every driver object carries ---- */
#define QOR_ERRORMSG_TEXT 256
typedef struct ErrorMsg {
  struct ErrorMsg *next;
  sgn32 native_error;          /* the database's number, 0 for the agent's own errors */
  char text[QOR_ERRORMSG_TEXT]; /* terminated */
  const char *sqlstate;        /* a row of rErrMsgs; never freed */
} ErrorMsg;

typedef struct ErrorMsgQ {
  sgn32 keep; /* nonzero: new errors are appended instead of replacing the queue */
  ErrorMsg *first;
} ErrorMsgQ;

/* Provided by the driver and called by name by the scrollable-cursor engine. */
void FlushErrorMsgQ(ErrorMsgQ *queue);
void SetQORErrorMsg(ErrorMsgQ *queue, int code);

/* ---- Head of every driver cursor record ---- */
#define DCH_PREPARED 0x1 /* state flag: a statement is prepared */

/* Bytes reserved for the scrollable-cursor engine's per-cursor state (its ScrollState and
 * extension); the engine checks at compile time that its state fits. */
#define QOR_ENGINE_AREA_SIZE 1024

typedef struct DriverCursorHead {
  ErrorMsgQ errors;   /* the engine sets keep and trims the queue */
  uns32 driver_word;  /* the driver's own */
  uns16 state;        /* DCH_PREPARED and the driver's own bits */
  Request request;    /* the current statement: text, translation, counts and flags */
  union {
    unsigned char bytes[QOR_ENGINE_AREA_SIZE];
    void *align_pointer;
    double align_double;
    int64_t align_integer;
  } engine_area;      /* zeroed by the driver at creation; the engine's from then on, except the
                       * statement options the driver's SetDrvParameter writes */
  /* the driver's own cursor data follows */
} DriverCursorHead;

#ifdef __cplusplus
}
#endif

#endif
