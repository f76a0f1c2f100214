// The Oracle driver's parameters: capabilities, connection information and options, statement
// options (the engine's scroll options among them), and the parameter conversion table.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "agents/common/agent_common.h"
#include "agents/oracle/ora_driver.h"
#include "scrs/scs.h"
#include "dbsv/agent.h"
#include "odc/cursoropt.h"
#include "util/program.h"

extern "C" {

// Gets and sets driver parameters by splitting an id into object, kind, group and item. A get
// validates the handle, has ConnectionAnswer or CursorAnswer fill an Answer, and copies out the
// number or the text according to the id's kind. A set writes to the connection directly, or goes
// through SetCursorOption to the cursor and its scroll state, which later gets read back. The
// process-wide f_maxrows limits the row count a cursor reports without changing the one it stores.
// Server handles are validated, but no server parameter can be read or set.
const ParameterConversion ORAParameterConversions[9] = {
    {1, 65533, 0x2A31FE}, {-7, 0, 0x2821FE}, {-6, 0, 0x2821FE},
    {5, 0, 0x2821FE},     {4, 0, 0x2821FE},  {7, 0, 0x2821FE},
    {8, 0, 0x2821FE},     {-2, 65533, 0x2A3000}, {11, 0, 0x800},
};

// Returned whole as info item 89. Adjacent literals join with nothing between them, so each line
// but the last must end in a comma or two words would run together. RAW MLSLABEL is a single entry
// with a space in it.
static const char kKeywords[] =
    "ACCESS,ADMIN,AFTER,ANALYSE,ARCHIVE,ARCHIVELOG,AUDIT,BACKUP,BECOME,BEFORE,BLOCK,BODY,CACHE,"
    "CANCEL,CHANGE,CHECKPOINT,CLUSTER,COLUMN,COMMENT,COMPILE,COMPRESS,CONTENTS,CONTROLFILE,CURSOR,"
    "CYCLE,DATABASE,DATAFILE,DBA,DISABLE,DISMOUNT,DUMP,EACH,ENABLE,EVENTS,EXCEPTIONS,EXCLUSIVE,"
    "EXPLAIN,EXTENT,EXTERNALLY,FILE,FLUSH,FORCE,FREELIST,FREELISTS,FUNCTION,GROUPS,IDENTIFIED,"
    "INCLUDING,INCREMENT,INFILE,INITIAL,INITRANS,INSTANCE,INT,LAYER,LINK,LISTS,LOCK,LOGFILE,LONG,"
    "MANAGE,MANUAL,MAXDATAFILES,MAXEXTENTS,MAXINSTANCES,MAXLOGFILES,MAXLOGHISTORY,MAXLOGMEMBERS,"
    "MAXTRANS,MAXVALUE,MINEXTENTS,MINUS,MINVALUE,MLSLABEL,MOD,MODE,MODIFY,MODULE,MOUNT,NEW,"
    "NEXTVAL,NOARCHIVELOG,NOAUDIT,NOCACHE,NOCOMPRESS,NOCYCLE,NOMAXVALUE,NOMINVALUE,NONE,NOORDER,"
    "NORESETLOGS,NORMAL,NOSORT,NOWAIT,NUMBER,OFF,OFFLINE,OLD,ONLINE,OTHERS,OUT,OWN,PACKAGE,"
    "PARALLEL,PARTITION,PCTFREE,PCTINCREASE,PCTUSED,PLAN,POSITIVE,PRAGMA,PRIVATE,PROFILE,QUOTA,"
    "RAW,RAW MLSLABEL,READ,REAL,RECOVER,REFERENCING,REM,RENAME,RESETLOGS,RESOURCE,RESTRICTED,"
    "RETURN,REUSE,ROLE,ROLES,ROW,ROWID,ROWLABEL,ROWNUM,SAVEPOINT,SCN,SEGMENT,SEPARATE,SHARE,"
    "SHARED,SNAPSHOT,SORT,SQLERRM,START,STATEMENT,STATEMENT_ID,STATISTICS,STDDEV,STOP,STORAGE,"
    "SUBTYPE,SUCCESSFUL,SWITCH,SYNONYM,SYSDATE,SYSTEM,TABAUTH,TABLES,TABLESPACE,TASK,TERMINATE,"
    "THIS,THREAD,TRACING,TRIGGER,TRIGGERS,TRUNCATE,TYPE,UID,UNDER,UNLIMITED,UNTIL,UPDATE,USE,"
    "VALIDATE,VARCHAR2,WHILE,WRITE";

namespace {

// Both values start out defined, so a case sets only the one it needs. The id's kind, not the
// case, picks which is copied out: asking for a number item as a string succeeds with an empty
// text.
struct Answer {
  sgn32 number = 0;
  std::string text;
  bool supported = true;
};

// Fails only for items of 115 and above, 65003 excepted. A gap in the list, such as item 5, still
// succeeds with 0 or the empty text, so a client can't tell it from a real zero.
bool InfoAnswer(const OraConnection *connection, unsigned item, Answer *a) {
  // Must come before the range test, which would refuse 65003.
  if (item == 65003) {
    a->number = 59;
    return true;
  }
  if (item >= 115) return false;
  switch (item) {
    case 2: a->text = " "; break;
    // A std::string can't be assigned from a null pointer, hence the test; the database and user
    // items below guard against the same thing.
    case 6: a->text = program_name() != nullptr ? program_name() : ""; break;
    case 7: a->text = "1.00.0000"; break;
    case 8: a->number = 191; break;
    case 9: case 12: a->number = 1; break;
    case 10: a->text = "02.50.0000"; break;
    case 11: a->text = "N"; break;
    case 13: a->text = "Oracle 7"; break;
    case 14: a->text = "\\"; break;
    case 15: a->number = 2; break;
    // Each connection answers the database it logged on to, not the process's last one.
    case 16: a->text = connection->database != nullptr ? connection->database : ""; break;
    case 17: a->text = "ORACLE "; break;
    case 18: a->text = "07.00.0101"; break;
    case 19: case 20: case 21: a->text = "Y"; break;
    case 22: a->number = 1; break;
    case 23: case 24: a->number = 2; break;
    case 25: a->text = connection->read_only ? "Y" : "N"; break;
    case 26: a->number = 16; break;
    case 27: a->text = "Y"; break;
    case 28: a->number = 1; break;
    case 29: a->text = "\""; break;
    case 30: case 31: case 32: case 33: case 34: case 35: a->number = 32; break;
    case 36: a->text = "N"; break;
    case 37: case 38: a->text = "Y"; break;
    case 39: a->text = "Owner"; break;
    case 40: a->text = "Stored Procedure"; break;
    case 41: a->text = "@"; break;
    case 42: a->text = ""; break;
    case 43: a->number = 11; break;
    case 44: a->number = 3; break;
    case 45: a->text = "Table"; break;
    case 46: a->number = 1; break;
    case 47: a->text = connection->user != nullptr ? connection->user : ""; break;
    case 48: a->number = 1; break;
    case 49: a->number = 0xFDFFE1; break;
    case 50: a->number = 0x67FFF; break;
    case 51: a->number = 5; break;
    case 52: a->number = 0x19FFF; break;
    case 53: case 58: case 59: case 60: case 61: case 62: case 63: case 64: case 65: case 68:
      a->number = 0x63FF;
      break;
    case 56: case 70: a->number = 0x3E3FF; break;
    case 57: a->number = 0x301; break;
    case 66: case 67: a->number = 0x101; break;
    case 72: a->number = 16; break;
    case 73: a->text = "N"; break;
    case 74: a->number = 2; break;
    case 75: a->number = 1; break;
    case 77: a->text = "02.50"; break;
    case 79: a->number = 31; break;
    case 81: a->number = 15; break;
    case 82: a->number = 74; break;
    case 86: a->number = 1; break;
    case 87: a->text = "Y"; break;
    case 88: a->number = 2; break;
    case 89: a->text = kKeywords; break;
    case 90: a->text = "N"; break;
    case 91: a->number = 31; break;
    case 93: a->number = 3; break;
    case 94: a->text = "$#"; break;
    case 95: a->number = 31; break;
    case 96: a->number = 3; break;
    case 98: a->number = 16; break;
    case 102: a->number = 2000; break;
    case 103: a->text = "N"; break;
    case 107: a->number = 30; break;
    case 111: a->text = "N"; break;
    case 113: a->text = "Y"; break;
    case 114: a->number = 2; break;
    default: break;  // the remaining items answer 0 or the empty text
  }
  return true;
}

// The connection isn't const because one capability query writes to it. A false return becomes
// QOR_ERR_NOT_SUPPORTED in ORA_GetDrvParameter.
bool ConnectionAnswer(OraConnection *connection, DriverParameterId id, Answer *a) {
  switch (DP_GROUP(id)) {
    case DP_GROUP_CAPABILITY:
      switch (DP_ITEM(id)) {
        case 1: a->number = 0x2A39FF; return true;
        // The number is already 0; returning true is what separates an answer of zero from an
        // unsupported item.
        case 2: a->number = 0; return true;
        case 3: a->number = 1; return true;
        case 4:
          // Asking is the client's announcement that it sends parameter arrays.
          connection->param_arrays = 1;
          a->number = 1;
          return true;
        case 6: a->number = 1; return true;
        default: return false;
      }
    case DP_GROUP_OPTION:
      if (DP_ITEM(id) == 0) {
        a->number = connection->autocommit ? 1 : 0;
        return true;
      }
      if (DP_ITEM(id) == 1) {
        a->number = connection->read_only_second ? 1 : 0;
        return true;
      }
      return false;
    case DP_GROUP_INFO:
      return InfoAnswer(connection, DP_ITEM(id), a);
    default:
      return false;
  }
}

// Items 4 and 5 have no answer and return false, as does any item above 14.
bool CursorAnswer(OraCursor *cursor, DriverParameterId id, Answer *a) {
  ScrollState *scroll = OraScrollState(cursor);
  if (DP_GROUP(id) == 1 && DP_ITEM(id) == 0) {
    a->number = static_cast<sgn32>(cursor->rows_processed);
    return true;
  }
  if (DP_GROUP(id) != DP_GROUP_OPTION) return false;
  // Zero or a negative f_maxrows means the agent sets no limit, and 0 in max_rows means the same
  // for the cursor.
  uns32 agent = f_maxrows > 0 ? static_cast<uns32>(f_maxrows) : 0;
  switch (DP_ITEM(id)) {
    case 1:
      // Reports the tighter of the two limits, with 0 counting as none. With an agent limit of
      // 200, a cursor's 0 gives 200, 500 gives 200 and 50 gives 50; with no agent limit, 500 stays
      // 500.
      a->number = static_cast<sgn32>(agent == 0 ? cursor->max_rows
                                     : cursor->max_rows == 0 ? agent
                                     : (agent < cursor->max_rows ? agent : cursor->max_rows));
      return true;
    case 2: a->number = cursor->noscan ? 1 : 0; return true;
    case 3: a->number = static_cast<sgn32>(cursor->max_length); return true;
    case 6: a->number = scroll->cursor_type; return true;
    case 7: a->number = scroll->concurrency; return true;
    case 8: a->number = scroll->keyset_size; return true;
    case 9: a->number = scroll->rowset_size; return true;
    case 10: a->number = scroll->simulate_cursor; return true;
    case 11: a->number = scroll->retrieve_data; return true;
    case 12: a->number = scroll->use_bookmarks; return true;
    // These can be read but not set: SetCursorOption refuses both.
    case 13: case 14: a->number = 0; return true;
    default: return false;
  }
}

}  // namespace

errcode_t ORA_GetDrvParameter(handle_t handle, DriverParameterId id, void *buffer, uns32 size,
                              uns16 *length) {
  Answer a;
  switch (DP_OBJECT(id)) {
    case DP_OBJ_SERVER:
      if (HandleValidate(&srvHandles, handle) == nullptr) return QOR_ERR_INVALID_ARGUMENT;
      return QOR_ERR_NOT_SUPPORTED;
    case DP_OBJ_CONNECTION: {
      auto *connection = static_cast<OraConnection *>(HandleValidate(&conHandles, handle));
      if (connection == nullptr) return QOR_ERR_INVALID_ARGUMENT;
      if (!ConnectionAnswer(connection, id, &a)) return QOR_ERR_NOT_SUPPORTED;
      break;
    }
    case DP_OBJ_CURSOR: {
      OraCursor *cursor = FindCursor(handle);
      if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
      if (!CursorAnswer(cursor, id, &a)) return QOR_ERR_NOT_SUPPORTED;
      break;
    }
    default:
      return QOR_ERR_NOT_SUPPORTED;
  }
  if (DP_KIND(id) == DP_KIND_STRING) {
    sgn16 copied = 0;
    StrCopyOut(a.text.c_str(), static_cast<char *>(buffer), static_cast<uns16>(size), &copied);
    if (length != nullptr) *length = static_cast<uns16>(copied);
    return QOR_OK;
  }
  if (DP_KIND(id) == DP_KIND_INTEGER) {
    // The length is given even when buffer is null. The size argument isn't consulted for
    // integers, so a non-null buffer must have room for four bytes; memcpy lets it be unaligned.
    if (length != nullptr) *length = 4;
    if (buffer != nullptr) memcpy(buffer, &a.number, sizeof a.number);
    return QOR_OK;
  }
  return QOR_ERR_NOT_SUPPORTED;
}

// QOR_ERR_OPTION_CHANGED means the option was accepted but a different value is in force, so
// callers must not treat it as a refusal.
static errcode_t SetCursorOption(OraCursor *cursor, unsigned item, sgn32 value) {
  ScrollState *scroll = OraScrollState(cursor);
  switch (item) {
    case 1: {
      // The request is stored as given, even above the agent's limit; CursorAnswer applies that
      // limit on reading.
      cursor->max_rows = static_cast<uns32>(value);
      uns32 agent = f_maxrows > 0 ? static_cast<uns32>(f_maxrows) : 0;
      // With an agent limit of 200, asking for 0 (no limit) or 500 reports a change, while 150 is
      // plain success. A negative value turns into a very large unsigned one and so also exceeds
      // the limit.
      if (agent != 0 && (value == 0 || static_cast<uns32>(value) > agent)) {
        return QOR_ERR_OPTION_CHANGED;
      }
      return QOR_OK;
    }
    case 2: cursor->noscan = value != 0 ? 1 : 0; return QOR_OK;
    case 3: cursor->max_length = static_cast<uns32>(value); return QOR_OK;
    case 6:
    case 7: {
      int32_t wanted = value;
      // The wanted value goes in by address and is read back afterwards, so a substitute made by
      // IsSupported is what gets stored. Any other code leaves the old setting alone.
      int code = IsSupported(scroll, static_cast<int>(item), &wanted);
      if (code == QOR_OK || code == QOR_ERR_OPTION_CHANGED) {
        if (item == 6) scroll->cursor_type = wanted;
        else scroll->concurrency = wanted;
      }
      return code;
    }
    case 8:
      // Only a keyset size of 0 is kept; any other request is replaced by 0 and reported as
      // changed.
      scroll->keyset_size = 0;
      return value == 0 ? QOR_OK : QOR_ERR_OPTION_CHANGED;
    case 9: {
      // A rowset of no rows would leave every fetch empty: refused, nothing stored.
      if (value < 1) return QOR_ERR_INVALID_ARGUMENT;
      errcode_t code = QOR_OK;
      // Rowsets are capped at 100 rows: 250 is stored as 100 and reported as changed, while 100
      // itself is plain success.
      if (value > 100) {
        value = 100;
        code = QOR_ERR_OPTION_CHANGED;
      }
      scroll->rowset_size = value;
      // Called after the new size is stored, so the scroll code sees it, and called even if the
      // size is the same as before.
      SCs_RowsetSizeChanged(cursor);
      return code;
    }
    case 10: scroll->simulate_cursor = value; return QOR_OK;
    case 11: scroll->retrieve_data = value; return QOR_OK;
    case 12: scroll->use_bookmarks = value; return QOR_OK;
    default: return QOR_ERR_NOT_CAPABLE;
  }
}

errcode_t ORA_SetDrvParameter(handle_t handle, DriverParameterId id, void *value) {
  sgn32 number = 0;
  // A null value or a non-integer kind leaves number at 0. For the connection options below, that
  // means off.
  if (value != nullptr && DP_KIND(id) == DP_KIND_INTEGER) memcpy(&number, value, sizeof number);
  switch (DP_OBJECT(id)) {
    case DP_OBJ_SERVER:
      if (HandleValidate(&srvHandles, handle) == nullptr) return QOR_ERR_INVALID_ARGUMENT;
      return QOR_ERR_NOT_CAPABLE;
    case DP_OBJ_CONNECTION: {
      auto *connection = static_cast<OraConnection *>(HandleValidate(&conHandles, handle));
      if (connection == nullptr) return QOR_ERR_INVALID_ARGUMENT;
      if (id == DP_OPT_AUTOCOMMIT) {
        connection->autocommit = number != 0 ? 1 : 0;
        // ocon turns commit-on-each-statement on for the logon and ocof turns it off. On failure
        // the code is taken from the logon's own data area, recorded in the connection's errors
        // and mapped to a driver code.
        int rc = number != 0 ? ocon(&connection->lda) : ocof(&connection->lda);
        if (rc != 0) {
          long code = OraAreaError(&connection->lda);
          SetErrorMsg(&connection->errors, &connection->lda, code);
          return MapErr(code, QOR_ERR_GENERAL);
        }
        return QOR_OK;
      }
      if (id == DP_OPT_READ_ONLY) {
        // Kept apart from read_only, the field info item 25 reports, so setting this option
        // doesn't change that answer.
        connection->read_only_second = number != 0 ? 1 : 0;
        return QOR_OK;
      }
      return QOR_ERR_NOT_CAPABLE;
    }
    case DP_OBJ_CURSOR: {
      OraCursor *cursor = FindCursor(handle);
      if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
      // Refusing null here matters because number would be 0, which for the row limit would
      // silently mean no limit. The processed row count lies outside the option group, so it can't
      // be set.
      if (DP_KIND(id) != DP_KIND_INTEGER || DP_GROUP(id) != DP_GROUP_OPTION || value == nullptr) {
        return QOR_ERR_NOT_CAPABLE;
      }
      return SetCursorOption(cursor, DP_ITEM(id), number);
    }
    default:
      return QOR_ERR_NOT_CAPABLE;
  }
}

errcode_t ORA_GetOpTable(handle_t handle, OpTable *table) {
  // The 9 must match the length of ORAParameterConversions. The validation result isn't tested
  // here, so a bad handle's outcome is decided by AC_GetOpTable.
  return AC_GetOpTable(HandleValidate(&conHandles, handle), table, ORAParameterConversions, 9);
}

}  // extern "C"
