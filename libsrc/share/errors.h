// The shared table of error codes: each code is a row holding an SQLSTATE and its message text.
#ifndef SHARE_ERRORS_H
#define SHARE_ERRORS_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ErrMsgRow {
  const char *sqlstate; // five characters, "" for row 0
  const char *text;     // "" for row 0
} ErrMsgRow;

#define QOR_ERRMSG_ROWS 98

// One read-only table, indexed by the code. Agents know it as rErrMsgs, the client library as
// errmessages; both names denote the same rows so the two copies can never drift apart.
extern const ErrMsgRow rErrMsgs[QOR_ERRMSG_ROWS];
extern const ErrMsgRow *const errmessages;

// The row of a code, or NULL for a code outside 0..97.
const ErrMsgRow *QOR_ErrorRow(int code);

// Codes this system produces itself most often.
enum {
  QOR_OK = 0,
  QOR_ERR_NOT_SUPPORTED = 1,      // IM001
  QOR_ERR_GENERAL = 15,           // S1000: bad argument or internal failure
  QOR_ERR_NO_MEMORY = 16,         // S1001
  QOR_ERR_TRUNCATED = 19,         // S1004
  QOR_ERR_INVALID_ARGUMENT = 21,  // S1009: unknown handle or argument
  QOR_ERR_SEQUENCE = 22,          // S1010
  QOR_ERR_NOT_CAPABLE = 43,       // S1C00
  QOR_ERR_CONNECT_REJECTED = 53,  // 08004
  QOR_ERR_COMMUNICATION = 54,     // 08S01
  QOR_ERR_NO_MORE_RESULTS = 73,   // IM901
  QOR_ERR_WARNING = 74,           // IM902
  QOR_ERR_OPTION_CHANGED = 75,    // 01S02
  QOR_ERR_OUTPUT_PARAMS = 80,     // IM906
  QOR_ERR_ROW_ERROR = 81,         // 01S01
  QOR_ERR_NO_DATA = 82,           // IM907
  QOR_ERR_NO_ROWS_CHANGED = 91,   // 01S03
  QOR_ERR_MANY_ROWS_CHANGED = 92, // 01S04
  QOR_ERR_READ_ONLY = 95,         // IM916
};

#ifdef __cplusplus
}
#endif

#endif
