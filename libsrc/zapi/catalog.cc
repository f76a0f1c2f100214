// Catalogue calls that open a result from the agent's catalogue operations, type information,
// GetInfo with its local and agent answers, cursor names and NativeSql.
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "drv_rpc/cut_value.h"
#include "util/strutil.h"
#include "zapi/convert.h"
#include "zapi/zapi_int.h"

namespace {

// The copies of a catalogue call's texts, freed when the call ends.
class Texts {
public:
  // All eight slots are freed, used or not: unused ones and none texts are null, which free
  // accepts. The arguments of a catalogue call point at these copies, so the Texts object has to
  // live until the driver operation has returned. It does, because the operation runs inside the
  // return expression, before locals are destroyed.
  ~Texts() {
    for (char *t : texts_) free(t);
  }
  // A copy of text with its length (a none text stays none).
  char *Add(const char *text, int32_t length) {
    // StrCopyIn would turn a none text into an empty one, so null is kept apart here and reaches
    // the driver as null.
    char *copy = nullptr;
    if (text != nullptr) StrCopyIn(&copy, text, length);
    // Nothing checks the index: a call may add at most 8 texts. _SQLForeignKeys adds the most, 6.
    texts_[count_++] = copy;
    return copy;
  }
  // Takes over text, which must come from malloc. The pointer that Add gave for slot i is dead
  // afterwards, so whoever still holds it must switch to the new one. Slots are numbered from 0 in
  // the order of the Add calls.
  void Replace(int i, char *text) {
    free(texts_[i]);
    texts_[i] = text;
  }

private:
  char *texts_[8] = {};
  int count_ = 0;
};

// For the debug lines only: a null pointer must not be handed to %s.
const char *Shown(const char *text) { return text != nullptr ? text : "(null)"; }

// The opening of every catalogue call: close, state check, data drop, length check.
bool Begin(StmtObj *stmt, std::initializer_list<int32_t> lengths, bool lenient) {
  // The state is tested after StmtClose, so what counts is the state that call leaves behind. A
  // wrong state ends the call before the statement's data are dropped.
  StmtClose(stmt);
  if (stmt->state != 1) {
    stmt->error = ZERR_SEQUENCE;
    return false;
  }
  StmtRemoveData(stmt);
  // The result to come is not from a prepared statement, so the mark goes. The complement is
  // computed as int, hence the cast back.
  stmt->flags &= static_cast<uns16>(~STMT_PREPARED);
  if (!lenient) {
    for (int32_t length : lengths) {
      // SQL_NTS is the one negative length let through; -1, for example, is refused. This matters
      // because StrCopyIn takes any negative length as "up to the terminator".
      if (length < 0 && length != SQL_NTS) {
        stmt->error = ZERR_INVALID_ARGUMENT;
        return false;
      }
    }
  }
  return true;
}

// The second half of a catalogue call; rc is the driver operation's result, computed before this
// runs. On failure the state stays at the 1 that Begin asked for, so the statement is not marked
// as holding a result. On success the error is cleared to 0 and the block position starts over.
ZAPI_RETCODE Finish(StmtObj *stmt, int rc) {
  stmt->error = rc;
  if (rc != 0) return SQL_ERROR;
  stmt->state = 2;
  stmt->flags |= STMT_RESULT_OPEN;
  stmt->block_position = 0;
  return SQL_SUCCESS;
}

// Used by _SQLTables, which skips the length check in Begin: -1 becomes SQL_NTS where the other
// calls would report an error.
int32_t Lenient(int32_t length) { return length < 0 ? SQL_NTS : length; }

// How GetInfo answers an information type.
enum AnswerKind { kText, kShort, kLong };

bool InList(uint32_t type, std::initializer_list<uint32_t> list) {
  for (uint32_t each : list)
    if (each == type) return true;
  return false;
}

// Sorts the types that _SQLGetInfo does not answer itself. The kind picks both the question to the
// agent (string or integer) and the width of the answer, 2 or 4 bytes. A type in neither list is
// asked for as text, so a new numeric type has to be added to one of them.
AnswerKind AgentKind(uint32_t type) {
  if (InList(type, {0, 1, 12, 15, 22, 23, 24, 28, 30, 31, 32, 33, 34, 35, 46, 74, 75, 84, 85, 88,
                    93, 97, 98, 99, 100, 101, 106, 107, 114}))
    return kShort;
  if (InList(type, {3, 4, 5, 8, 26, 43, 44, 48, 49, 50, 51, 52, 72, 76, 78, 79, 80, 81, 82, 83, 86,
                    91, 92, 95, 96, 102, 104, 105, 108, 109, 110, 112, 65003}))
    return kLong;
  return kText;
}

ZAPI_RETCODE InfoNumber(ConnObj *conn, uint32_t value, int bytes, void *buffer, int32_t max,
                        ZAPI_SWORD *pcb) {
  if (max < bytes) {
    conn->error = ZERR_INVALID_ARGUMENT;
    return SQL_ERROR;
  }
  if (buffer != nullptr) {
    if (bytes == 2) {
      // Narrowed before copying: the first 2 bytes of the 4-byte value would be its high half on a
      // big-endian machine. memcpy also makes no demand on the alignment of the caller's buffer.
      uint16_t v = static_cast<uint16_t>(value);
      memcpy(buffer, &v, 2);
    } else {
      memcpy(buffer, &value, 4);
    }
  }
  if (pcb != nullptr) *pcb = static_cast<ZAPI_SWORD>(bytes);
  return SQL_SUCCESS;
}

ZAPI_RETCODE InfoText(ConnObj *conn, const char *text, void *buffer, int32_t max,
                      ZAPI_SWORD *pcb) {
  if (max < 0) {
    conn->error = ZERR_BAD_LENGTH;
    return SQL_ERROR;
  }
  size_t length = strlen(text);
  // The full length without the terminator, set before any cutting, so the caller can tell how
  // much room the text needs.
  if (pcb != nullptr) *pcb = static_cast<ZAPI_SWORD>(length);
  if (buffer == nullptr) return SQL_SUCCESS;
  // Strictly less, to leave room for the terminator. "01.15.0101" has 10 characters: max = 11
  // takes it whole, while max = 10 gives "01.15.010", a length of 10 and SQL_SUCCESS_WITH_INFO.
  if (length < static_cast<size_t>(max)) {
    memcpy(buffer, text, length + 1);
    return SQL_SUCCESS;
  }
  // Nothing fits into a buffer of 0 bytes, not even the terminator.
  if (max > 0) {
    memcpy(buffer, text, static_cast<size_t>(max) - 1);
    static_cast<char *>(buffer)[max - 1] = '\0';
  }
  conn->error = ZERR_TRUNCATED;
  return SQL_SUCCESS_WITH_INFO;
}

} // namespace

extern "C" {

// Puts each entry of a comma list in single quotes, in new memory to be freed with free. Null
// stays null, an empty text stays empty, and a text that begins with '%' becomes just "%" without
// quotes.
char *quotelist(const char *text) {
  if (text == nullptr) return nullptr;
  if (text[0] == '%') return strdup("%");
  if (text[0] == '\0') return strdup("");
  size_t commas = 0;
  for (const char *p = text; *p != '\0'; ++p)
    if (*p == ',') ++commas;
  // Each comma grows from 1 byte to 3, and the outer quotes and the terminator need 3 more.
  // TABLE,VIEW takes 10 + 2 + 3 = 15 bytes: 'TABLE','VIEW' is 14 characters long.
  char *out = static_cast<char *>(malloc(strlen(text) + 2 * commas + 3));
  if (out == nullptr) return nullptr;
  char *w = out;
  *w++ = '\'';
  for (const char *p = text; *p != '\0'; ++p) {
    // Quotes already present are dropped and set anew, so a list that comes in quoted looks the
    // same afterwards. The allocation is then larger than needed, never smaller.
    if (*p == '\'') continue;
    if (*p == ',') {
      *w++ = '\'';
      *w++ = ',';
      *w++ = '\'';
    } else {
      *w++ = *p;
    }
  }
  *w++ = '\'';
  *w = '\0';
  return out;
}

// Answers 1 when the connection's conversion table has a row for the type and that row shares at
// least one bit with mask. Without a table of conversions, or without such a row, the answer is 0.
int HaveType(ConnObj *conn, int32_t sqltype, uns32 mask) {
  if (conn->op_table.kind != OPTABLE_CONVERSIONS) return 0;
  int32_t ctype = SQLtypeToCtype(sqltype);
  for (uns32 i = 0; i < conn->op_table.count; ++i) {
    const ParameterConversion &row = conn->op_table.rows[i];
    // The first row with the C type decides; later rows are not consulted.
    if (row.ctype == ctype) return (row.conversion_mask & mask) != 0 ? 1 : 0;
  }
  return 0;
}

// The only call with texts that accepts any negative length, and the only one that rewrites an
// argument: the table types go to the driver as a quoted list.
ZAPI_RETCODE _SQLTables(StmtObj *stmt, const char *q, int32_t cq, const char *o, int32_t co,
                        const char *n, int32_t cn, const char *t, int32_t ct) {
  if (!Begin(stmt, {}, true)) return SQL_ERROR;
  Texts texts;
  DDTables args;
  args.qualifier = texts.Add(q, Lenient(cq));
  args.owner = texts.Add(o, Lenient(co));
  args.table = texts.Add(n, Lenient(cn));
  // The fourth Add, hence slot 3 in the Replace below; the order of these calls must not change
  // without it.
  args.table_types = texts.Add(t, Lenient(ct));
  Debug("Qualifier='%s' Owner='%s' Name='%s' Type='%s'\n", Shown(args.qualifier),
        Shown(args.owner), Shown(args.table), Shown(args.table_types));
  if (args.table_types != nullptr) {
    char *quoted = quotelist(args.table_types);
    if (quoted == nullptr) {
      stmt->error = ZERR_NO_MEMORY;
      return SQL_ERROR;
    }
    // Replace frees the copy that args.table_types points at, so the argument is moved to the
    // quoted text right after.
    texts.Replace(3, quoted);
    args.table_types = quoted;
  }
  return Finish(stmt, stmt->driver->ops->DDTables(stmt->cursor, &args));
}

ZAPI_RETCODE _SQLColumns(StmtObj *stmt, const char *q, int32_t cq, const char *o, int32_t co,
                         const char *n, int32_t cn, const char *c, int32_t cc) {
  if (!Begin(stmt, {cq, co, cn, cc}, false)) return SQL_ERROR;
  Texts texts;
  // Members in braces are initialized from left to right, so the copies take their slots in the
  // order of the arguments. The same holds for the calls below.
  DDColumns args{texts.Add(q, cq), texts.Add(o, co), texts.Add(n, cn), texts.Add(c, cc)};
  Debug("Qualifier='%s' Owner='%s' Name='%s' Column='%s'\n", Shown(args.qualifier),
        Shown(args.owner), Shown(args.table), Shown(args.column));
  return Finish(stmt, stmt->driver->ops->DDColumns(stmt->cursor, &args));
}

ZAPI_RETCODE _SQLColumnPrivileges(StmtObj *stmt, const char *q, int32_t cq, const char *o,
                                  int32_t co, const char *n, int32_t cn, const char *c,
                                  int32_t cc) {
  // All four lengths are checked here, so the Add calls see SQL_NTS or a count of at least 0.
  if (!Begin(stmt, {cq, co, cn, cc}, false)) return SQL_ERROR;
  Texts texts;
  DDColumnPrivileges args{texts.Add(q, cq), texts.Add(o, co), texts.Add(n, cn), texts.Add(c, cc)};
  Debug("Qualifier='%s' Owner='%s' Name='%s' Column='%s'\n", Shown(args.qualifier),
        Shown(args.owner), Shown(args.table), Shown(args.column));
  return Finish(stmt, stmt->driver->ops->DDColumnPrivileges(stmt->cursor, &args));
}

ZAPI_RETCODE _SQLTablePrivileges(StmtObj *stmt, const char *q, int32_t cq, const char *o,
                                 int32_t co, const char *n, int32_t cn) {
  if (!Begin(stmt, {cq, co, cn}, false)) return SQL_ERROR;
  Texts texts;
  DDTablePrivileges args{texts.Add(q, cq), texts.Add(o, co), texts.Add(n, cn)};
  Debug("Qualifier='%s' Owner='%s' Name='%s'\n", Shown(args.qualifier), Shown(args.owner),
        Shown(args.table));
  return Finish(stmt, stmt->driver->ops->DDTablePrivileges(stmt->cursor, &args));
}

ZAPI_RETCODE _SQLPrimaryKeys(StmtObj *stmt, const char *q, int32_t cq, const char *o, int32_t co,
                             const char *n, int32_t cn) {
  if (!Begin(stmt, {cq, co, cn}, false)) return SQL_ERROR;
  Texts texts;
  DDPrimaryKeys args{texts.Add(q, cq), texts.Add(o, co), texts.Add(n, cn)};
  Debug("Qualifier='%s' Owner='%s' Name='%s'\n", Shown(args.qualifier), Shown(args.owner),
        Shown(args.table));
  return Finish(stmt, stmt->driver->ops->DDPrimaryKeys(stmt->cursor, &args));
}

ZAPI_RETCODE _SQLForeignKeys(StmtObj *stmt, const char *pq, int32_t cpq, const char *po,
                             int32_t cpo, const char *pn, int32_t cpn, const char *fq, int32_t cfq,
                             const char *fo, int32_t cfo, const char *fn, int32_t cfn) {
  if (!Begin(stmt, {cpq, cpo, cpn, cfq, cfo, cfn}, false)) return SQL_ERROR;
  Texts texts;
  // The three names of the primary key's table come first, then those of the foreign key's table.
  // These six copies are the most any call here puts into Texts.
  DDForeignKeys args{texts.Add(pq, cpq), texts.Add(po, cpo), texts.Add(pn, cpn),
                     texts.Add(fq, cfq), texts.Add(fo, cfo), texts.Add(fn, cfn)};
  return Finish(stmt, stmt->driver->ops->DDForeignKeys(stmt->cursor, &args));
}

ZAPI_RETCODE _SQLProcedures(StmtObj *stmt, const char *q, int32_t cq, const char *o, int32_t co,
                            const char *n, int32_t cn) {
  if (!Begin(stmt, {cq, co, cn}, false)) return SQL_ERROR;
  Texts texts;
  DDProcedures args{texts.Add(q, cq), texts.Add(o, co), texts.Add(n, cn)};
  return Finish(stmt, stmt->driver->ops->DDProcedures(stmt->cursor, &args));
}

ZAPI_RETCODE _SQLProcedureColumns(StmtObj *stmt, const char *q, int32_t cq, const char *o,
                                  int32_t co, const char *n, int32_t cn, const char *c,
                                  int32_t cc) {
  if (!Begin(stmt, {cq, co, cn, cc}, false)) return SQL_ERROR;
  Texts texts;
  DDProcedureColumns args{texts.Add(q, cq), texts.Add(o, co), texts.Add(n, cn), texts.Add(c, cc)};
  return Finish(stmt, stmt->driver->ops->DDProcedureColumns(stmt->cursor, &args));
}

ZAPI_RETCODE _SQLSpecialColumns(StmtObj *stmt, uint32_t fColType, const char *q, int32_t cq,
                                const char *o, int32_t co, const char *n, int32_t cn,
                                uint32_t fScope, uint32_t fNullable) {
  if (!Begin(stmt, {cq, co, cn}, false)) return SQL_ERROR;
  Texts texts;
  DDSpecialColumns args{texts.Add(q, cq),
                        texts.Add(o, co),
                        texts.Add(n, cn),
                        static_cast<uns16>(fColType),
                        static_cast<uns16>(fScope),
                        static_cast<uns16>(fNullable)};
  Debug("Qualifier='%s' Owner='%s' Name='%s'\n", Shown(args.qualifier), Shown(args.owner),
        Shown(args.table));
  return Finish(stmt, stmt->driver->ops->DDSpecialColumns(stmt->cursor, &args));
}

ZAPI_RETCODE _SQLStatistics(StmtObj *stmt, const char *q, int32_t cq, const char *o, int32_t co,
                            const char *n, int32_t cn, uint32_t fUnique, uint32_t fAccuracy) {
  if (!Begin(stmt, {cq, co, cn}, false)) return SQL_ERROR;
  Texts texts;
  // The two options arrive as 32-bit values and are cut to the 16 bits that the driver's arguments
  // hold.
  DDStatistics args{texts.Add(q, cq), texts.Add(o, co), texts.Add(n, cn),
                    static_cast<uns16>(fUnique), static_cast<uns16>(fAccuracy)};
  Debug("Qualifier='%s' Owner='%s' Name='%s' Unique=%u Accuracy=%u\n", Shown(args.qualifier),
        Shown(args.owner), Shown(args.table), args.unique, args.accuracy);
  return Finish(stmt, stmt->driver->ops->DDStatistics(stmt->cursor, &args));
}

ZAPI_RETCODE _SQLGetTypeInfo(StmtObj *stmt, int32_t fSqlType) {
  // There are no texts and so no lengths to check; Begin is needed for closing the statement, the
  // state check and the data drop.
  if (!Begin(stmt, {}, true)) return SQL_ERROR;
  return Finish(stmt, stmt->driver->ops->DDTypeInfo(stmt->cursor, static_cast<sgn16>(fSqlType)));
}

// Works in three steps: types with a fixed or locally derived answer are settled in the switch,
// types out of range are refused, and the rest go to the agent. Only the last step needs a
// connection, so its state is checked after the other two.
ZAPI_RETCODE _SQLGetInfo(ConnObj *conn, uint32_t fInfoType, void *rgbInfoValue,
                         int32_t cbInfoValueMax, ZAPI_SWORD *pcbInfoValue) {
  // Only the low 16 bits name the type: 0x10002 is treated as 2.
  uint32_t type = static_cast<uint16_t>(fInfoType);
  void *buffer = rgbInfoValue;
  int32_t max = cbInfoValueMax;
  switch (type) {
  case 2: return InfoText(conn, conn->dsn != nullptr ? conn->dsn : "", buffer, max, pcbInfoValue);
  case 6: return InfoText(conn, "libzapi.a", buffer, max, pcbInfoValue);
  case 7: return InfoText(conn, "01.15.0101", buffer, max, pcbInfoValue);
  case 9: return InfoNumber(conn, 1, 2, buffer, max, pcbInfoValue);
  case 77: return InfoText(conn, "02.10", buffer, max, pcbInfoValue);
  case 53: case 55: case 56: case 58: case 59: case 60: case 61: case 62: case 63: case 64:
  case 65: case 68: case 70:
    return InfoNumber(conn, 0x73FF, 4, buffer, max, pcbInfoValue);
  case 54: case 69: case 71:
    // A mask of all ones accepts a row with any conversion at all; the date and time cases below
    // ask for one particular bit. When HaveType answers 0, so does GetInfo.
    return InfoNumber(conn, HaveType(conn, SQL_BINARY, 0xFFFFFFFFu) ? 0x40F01 : 0, 4, buffer,
                      max, pcbInfoValue);
  case 57:
    return InfoNumber(conn, HaveType(conn, SQL_DATE, 0x200) ? 0x28301 : 0, 4, buffer, max,
                      pcbInfoValue);
  case 66:
    return InfoNumber(conn, HaveType(conn, SQL_TIME, 0x400) ? 0x30301 : 0, 4, buffer, max,
                      pcbInfoValue);
  case 67:
    return InfoNumber(conn, HaveType(conn, SQL_TIMESTAMP, 0x800) ? 0x38301 : 0, 4, buffer, max,
                      pcbInfoValue);
  default: break;
  }
  // 65003 is the one type above 114 that goes on to the agent; AgentKind lists it as a 4-byte
  // number.
  if (type >= 115 && type != 65003) {
    conn->error = ZERR_INFO_RANGE;
    return SQL_ERROR;
  }
  if (conn->state != 2) {
    conn->error = ZERR_NOT_CONNECTED;
    return SQL_ERROR;
  }
  AnswerKind kind = AgentKind(type);
  uns16 length = 0;
  if (kind == kText) {
    char text[256] = "";
    int rc = conn->driver.ops->GetDrvParameter(conn->agent_connection, DP_INFO_STRING(type), text,
                                               sizeof text, &length);
    if (rc != 0) {
      conn->error = rc;
      return SQL_ERROR;
    }
    // Ends the text even if the driver filled the whole array, because InfoText measures it with
    // strlen. At most 255 characters of an answer are passed on.
    text[sizeof text - 1] = '\0';
    return InfoText(conn, text, buffer, max, pcbInfoValue);
  }
  uint32_t value = 0;
  int rc = conn->driver.ops->GetDrvParameter(conn->agent_connection, DP_INFO_INTEGER(type), &value,
                                             sizeof value, &length);
  if (rc != 0) {
    conn->error = rc;
    return SQL_ERROR;
  }
  // The agent's integer is always fetched into 4 bytes; for a kShort type only its low 16 bits
  // reach the caller.
  return InfoNumber(conn, value, kind == kShort ? 2 : 4, buffer, max, pcbInfoValue);
}

ZAPI_RETCODE _SQLGetCursorName(StmtObj *stmt, char *szCursor, int32_t cbCursorMax,
                               ZAPI_SWORD *pcbCursor) {
  if (cbCursorMax < 0) {
    stmt->error = ZERR_BAD_LENGTH;
    return SQL_ERROR;
  }
  uns16 length = 0;
  // The driver takes a 16-bit size. A plain cast would turn 70000 into 4464, so larger buffers are
  // reported as 65535.
  uns16 size = static_cast<uns16>(cbCursorMax > 0xFFFF ? 0xFFFF : cbCursorMax);
  int rc = stmt->driver->ops->GetCursorName(stmt->cursor, szCursor, size, &length);
  stmt->error = rc;
  // Set for every outcome of the driver call, so a cut name still comes with the length the driver
  // reported.
  if (pcbCursor != nullptr) *pcbCursor = static_cast<ZAPI_SWORD>(length);
  if (rc == 0) return SQL_SUCCESS;
  if (rc == ZERR_TRUNCATED) return SQL_SUCCESS_WITH_INFO;
  // Reached for real failures only; success and a cut name have returned above.
  StmtGetErrors(stmt);
  return SQL_ERROR;
}

ZAPI_RETCODE _SQLSetCursorName(StmtObj *stmt, const char *szCursor, int32_t cbCursor) {
  if (szCursor == nullptr) {
    stmt->error = ZERR_INVALID_ARGUMENT;
    return SQL_ERROR;
  }
  if (cbCursor < 0 && cbCursor != SQL_NTS) {
    stmt->error = ZERR_BAD_LENGTH;
    return SQL_ERROR;
  }
  char *name = nullptr;
  // The driver operation takes no length, so a counted name needs a terminated copy. That copy
  // lives just for the call.
  StrCopyIn(&name, szCursor, cbCursor);
  // StrCopyIn answers 0 in any case; the null pointer is the only sign that memory ran out.
  if (name == nullptr) {
    stmt->error = ZERR_NO_MEMORY;
    return SQL_ERROR;
  }
  Debug("SetCursorName [%s]\n", name);
  int rc = stmt->driver->ops->SetCursorName(stmt->cursor, name);
  free(name);
  stmt->error = rc;
  return rc != 0 ? SQL_ERROR : SQL_SUCCESS;
}

ZAPI_RETCODE _SQLNativeSql(ConnObj *conn, const char *szSqlIn, ZAPI_LEN cbSqlIn, char *szSqlStr,
                           ZAPI_LEN cbSqlStrMax, ZAPI_LEN *pcbSqlStr) {
  if (szSqlIn == nullptr) {
    conn->error = ZERR_INVALID_ARGUMENT;
    return SQL_ERROR;
  }
  // The arguments are judged before the connection, so a bad length is reported even when there is
  // none.
  if ((cbSqlIn < 0 && cbSqlIn != SQL_NTS) || cbSqlStrMax < 0) {
    conn->error = ZERR_BAD_LENGTH;
    return SQL_ERROR;
  }
  if (conn->state != 2) {
    conn->error = ZERR_NOT_CONNECTED;
    return SQL_ERROR;
  }
  char *text = nullptr;
  StrCopyIn(&text, szSqlIn, cbSqlIn);
  if (text == nullptr) {
    conn->error = ZERR_NO_MEMORY;
    return SQL_ERROR;
  }
  uns16 length = 0;
  // Held to 16 bits like the size in _SQLGetCursorName.
  uns16 size = static_cast<uns16>(cbSqlStrMax > 0xFFFF ? 0xFFFF : cbSqlStrMax);
  int rc = conn->driver.ops->NativeSQL(conn->agent_connection, text, szSqlStr, size, &length);
  free(text);
  // A cut text ends on a whole UTF-8 character: a byte cut may leave a lead byte alone at the end.
  // The length stays the whole text's, so a second call knows the room it needs.
  if (rc == ZERR_TRUNCATED && szSqlStr != nullptr && size > 0) {
    // Bounded by size, so the count stays inside the buffer even if no terminator was written.
    size_t held = strnlen(szSqlStr, size);
    szSqlStr[cutvalue::WholeCharacters(reinterpret_cast<const unsigned char *>(szSqlStr),
                                       static_cast<uint32_t>(held))] = '\0';
  }
  if (pcbSqlStr != nullptr) *pcbSqlStr = length;
  // Stored for the truncated case too, so the caller can ask for the reason behind
  // SQL_SUCCESS_WITH_INFO.
  conn->error = rc;
  if (rc == 0) return SQL_SUCCESS;
  if (rc == ZERR_TRUNCATED) return SQL_SUCCESS_WITH_INFO;
  ConnGetErrors(conn);
  return SQL_ERROR;
}

} // extern "C"
