// The scripted driver table: DRV_Init for the client objects under test, each slot recording its
// call and answering what the current script says.
#include "zapi/scripted_driver.h"

#include "drv_rpc/drv_rpc.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

// Answers the driver operations from the script that g_script points to and records what the
// client sent. DRV_Init picks the table: scripted_ops when a script is set, the RPC driver's
// pro_ops otherwise. Every slot passes through Enter, which logs the call, runs a hook and looks
// up the scripted code; the slot then copies out handles, texts or arrays, or saves its arguments
// in the script. The slots use g_script without a null check, so the script has to be set before
// the connection is made and must outlive it.
ScriptedDriver *g_script = nullptr;

namespace {

// Eight upper-case digits with leading zeros, so a logged handle or id has one fixed spelling that
// Called can match: 0x1A becomes "0000001A".
std::string Hex(uns32 value) {
  char text[16];
  snprintf(text, sizeof text, "%08X", value);
  return text;
}

// Logs the call before the hook runs, so calls made from within the hook stand after it in the
// log. Hook, queue and answer are looked up by the slot name alone; the argument only goes into
// the log. With a queue of 80, 0 for "Execute" and no entry in answers, the first call gives 80,
// the second 0, and later ones fall through to the default 0.
int Enter(const std::string &slot, const std::string &argument = "") {
  ScriptedDriver &s = *g_script;
  s.calls.push_back(argument.empty() ? slot : slot + " " + argument);
  auto hook = s.inside.find(slot);
  if (hook != s.inside.end()) {
    // A copy: the hook may clear the script's hooks while it runs.
    std::function<void()> run = hook->second;
    // The hook must not destroy the script, because s is read again once it returns.
    run();
  }
  // Looked up after the hook, so a hook can still queue the answer of the very call it runs in.
  auto queued = s.answer_queue.find(slot);
  if (queued != s.answer_queue.end() && !queued->second.empty()) {
    int code = queued->second.front();
    // A used-up queue stays in the map as an empty vector, which is why the test above asks for
    // emptiness as well as presence.
    queued->second.erase(queued->second.begin());
    return code;
  }
  auto answer = s.answers.find(slot);
  return answer == s.answers.end() ? 0 : answer->second;
}

// An id the script does not hold answers 1 with a length of 0, so a test notices a parameter it
// forgot to script. A code from Enter returns earlier and leaves both buffer and length untouched.
errcode_t S_GetDrvParameter(handle_t, DriverParameterId id, void *buffer, uns32 size,
                          uns16 *length) {
  int rc = Enter("GetDrvParameter", Hex(id));
  if (rc != 0) return rc;
  if (length != nullptr) *length = 0;
  if (DP_KIND(id) == DP_KIND_STRING) {
    auto text = g_script->texts.find(id);
    if (text == g_script->texts.end()) return 1;
    sgn16 copied = 0;
    StrCopyOut(text->second.c_str(), static_cast<char *>(buffer), static_cast<uns16>(size),
               &copied);
    if (length != nullptr) *length = static_cast<uns16>(copied);
    return 0;
  }
  auto value = g_script->integers.find(id);
  if (value == g_script->integers.end()) return 1;
  // Copies four bytes whatever size says, so the caller's buffer for an integer parameter must
  // hold at least four.
  if (buffer != nullptr) memcpy(buffer, &value->second, 4);
  if (length != nullptr) *length = 4;
  return 0;
}

// The value is stored before set_answers is asked, so a value refused through set_answers can
// still be inspected. A failure scripted for the whole slot returns first and stores nothing.
errcode_t S_SetDrvParameter(handle_t, DriverParameterId id, void *value) {
  int rc = Enter("SetDrvParameter", Hex(id));
  if (rc != 0) return rc;
  if (DP_KIND(id) == DP_KIND_STRING) {
    g_script->set_texts[id] = static_cast<const char *>(value);
  } else {
    sgn32 integer = 0;
    memcpy(&integer, value, 4);
    g_script->set_integers[id] = integer;
  }
  auto answer = g_script->set_answers.find(id);
  return answer == g_script->set_answers.end() ? 0 : answer->second;
}

// Hands the texts of a handle out once: the queue is emptied, and a second call succeeds with a
// count of 0. The array and each text are separate heap blocks that the script keeps no pointer
// to, so the caller has to free them.
errcode_t S_ErrInfo(handle_t handle, struct ErrInfo *out) {
  int rc = Enter("ErrInfo", Hex(handle));
  // Cleared before the scripted failure is returned, so the caller finds an empty list rather than
  // stale pointers.
  out->count = 0;
  out->texts = nullptr;
  if (rc != 0) return rc;
  auto queued = g_script->error_texts.find(handle);
  if (queued == g_script->error_texts.end() || queued->second.empty()) return 0;
  out->native_error = g_script->error_native;
  out->texts = static_cast<char **>(calloc(queued->second.size(), sizeof(char *)));
  for (const std::string &text : queued->second) out->texts[out->count++] = strdup(text.c_str());
  queued->second.clear();
  return 0;
}

errcode_t S_Server(struct Server *, handle_t *server) {
  int rc = Enter("Server");
  if (rc == 0) *server = g_script->server;
  return rc;
}

errcode_t S_EndServer(handle_t) { return Enter("EndServer"); }

errcode_t S_Connect(handle_t, struct Connect *record, handle_t *connection) {
  int rc = Enter("Connect");
  ScriptedDriver &s = *g_script;
  // Copies each text, since the record's pointers need not outlive the call, and writes "<null>"
  // for a missing one to tell it from an empty one. This happens even when Connect is scripted to
  // fail.
  auto keep = [&](const char *name, const char *value) {
    s.connect_record[name] = value != nullptr ? value : "<null>";
  };
  keep("host", record->host);
  keep("server_options", record->server_options);
  keep("server_type", record->server_type);
  keep("database", record->database);
  keep("dsn", record->dsn);
  keep("options", record->options);
  keep("user", record->user);
  keep("password", record->password);
  keep("protocol", record->protocol);
  s.connect_read_only = static_cast<int>(record->read_only);
  s.connect_login_timeout = record->login_timeout;
  if (rc == 0) *connection = s.connection;
  return rc;
}

errcode_t S_EndConnect(handle_t) { return Enter("EndConnect"); }

// Gives out rising handles, 53000001 and then 53000002 by default. Together with S_EndCursor it
// keeps live_cursors, which is back at 0 once each opened cursor has been ended successfully.
errcode_t S_Cursor(handle_t, handle_t *cursor) {
  int rc = Enter("Cursor");
  if (rc == 0) {
    *cursor = g_script->next_cursor++;
    ++g_script->live_cursors;
  }
  return rc;
}

// A scripted failure leaves the cursor counted as live. The count does not look at which handle
// was ended.
errcode_t S_EndCursor(handle_t cursor) {
  int rc = Enter("EndCursor", Hex(cursor));
  if (rc == 0) --g_script->live_cursors;
  return rc;
}

// Code 19 still copies the name and is then returned with it; other nonzero codes leave the buffer
// alone. S_NativeSQL follows the same rule.
errcode_t S_GetCursorName(handle_t, char *buffer, uns16 size, uns16 *length) {
  int rc = Enter("GetCursorName");
  if (rc != 0 && rc != 19) return rc;
  sgn16 copied = 0;
  StrCopyOut(g_script->cursor_name.c_str(), buffer, size, &copied);
  if (length != nullptr) *length = static_cast<uns16>(copied);
  return rc;
}
errcode_t S_SetCursorName(handle_t, const char *name) {
  return Enter("SetCursorName", name != nullptr ? name : "(null)");
}
// The text must not be null, because it is turned into a std::string without a check.
errcode_t S_Prepare(handle_t, const char *text) { return Enter("Prepare", text); }
// The dump is taken before Enter, so a set is kept even when the slot is scripted to fail.
errcode_t S_Parameters(handle_t, Dataset *values) {
  // As the RPC driver does, the set stays the caller's.
  g_script->parameter_sets.push_back(DumpDataset(values));
  return Enter("Parameters");
}
errcode_t S_Execute(handle_t) { return Enter("Execute"); }
errcode_t S_ExecuteN(handle_t, uns16, uns16, uns16 *) { return Enter("ExecuteN"); }
errcode_t S_DescribeColumns(handle_t, uns16 *count, Coldesc **columns) {
  int rc = Enter("DescribeColumns");
  if (rc == 0) {
    // The caller gets a new array, not the script's vector, so the same script can answer again.
    const std::vector<Coldesc> &wanted = g_script->columns;
    *count = static_cast<uns16>(wanted.size());
    // As the RPC driver's decoding does, no columns come back as no array.
    *columns = wanted.empty() ? nullptr : AllocColdesc(static_cast<int>(wanted.size()));
    for (size_t i = 0; i < wanted.size(); ++i) (*columns)[i] = wanted[i];
  }
  return rc;
}
errcode_t S_DescribeParams(handle_t, uns16 *count, Coldesc **params) {
  int rc = Enter("DescribeParams");
  if (rc == 0) {
    const std::vector<Coldesc> &wanted = g_script->params;
    *count = static_cast<uns16>(wanted.size());
    *params = AllocColdesc(static_cast<int>(wanted.size()));
    for (size_t i = 0; i < wanted.size(); ++i) (*params)[i] = wanted[i];
  }
  return rc;
}
errcode_t S_NativeSQL(handle_t, const char *text, char *buffer, uns16 size, uns16 *length) {
  int rc = Enter("NativeSQL", text != nullptr ? text : "(null)");
  if (rc != 0 && rc != 19) return rc;
  sgn16 copied = 0;
  StrCopyOut(g_script->native_sql.c_str(), buffer, size, &copied);
  if (length != nullptr) *length = static_cast<uns16>(copied);
  return rc;
}
// Records the count and then sqltype/ctype/param_type of each entry, so two binds may read "2
// 4/4/1 12/1/1".
errcode_t S_Bind(handle_t, uns16 count, Bindesc *binds) {
  std::string text = std::to_string(count);
  for (uns16 i = 0; i < count; ++i)
    text += " " + std::to_string(binds[i].sqltype) + "/" + std::to_string(binds[i].ctype) + "/" +
            std::to_string(binds[i].param_type);
  g_script->binds.push_back(text);
  return Enter("Bind");
}
// The fill function runs only if the scripted code is 0. Without one the set stays as the caller
// passed it.
errcode_t S_Fetch(handle_t, uns16 rows, Dataset *set) {
  int rc = Enter("Fetch", std::to_string(rows));
  if (rc != 0) return rc;
  if (g_script->fetch) return g_script->fetch(rows, set);
  return 0;
}
errcode_t S_Close(handle_t cursor) { return Enter("Close", Hex(cursor)); }
errcode_t S_Commit(handle_t) { return Enter("Commit"); }
errcode_t S_Rollback(handle_t) { return Enter("Rollback"); }
// The rows are copied to a heap block that the caller must free; an empty script gives a count of
// 0 and null rows. On a scripted failure the table is not written.
errcode_t S_GetOpTable(handle_t, OpTable *table) {
  int rc = Enter("GetOpTable");
  if (rc != 0) return rc;
  // As the RPC driver does, the rows become the caller's.
  table->count = static_cast<uns32>(g_script->op_rows.size());
  table->rows = nullptr;
  if (!g_script->op_rows.empty()) {
    size_t bytes = g_script->op_rows.size() * sizeof(ParameterConversion);
    table->rows = static_cast<ParameterConversion *>(malloc(bytes));
    memcpy(table->rows, g_script->op_rows.data(), bytes);
  }
  return 0;
}
errcode_t S_MoreResults(handle_t) { return Enter("MoreResults"); }
// Writes a null text as "-", so an argument left out differs from an empty one: "%", null and "T"
// give "%|-|T".
std::string Join(std::initializer_list<const char *> texts) {
  std::string out;
  bool first = true;
  for (const char *t : texts) {
    if (!first) out += "|";
    first = false;
    out += t != nullptr ? t : "-";
  }
  return out;
}
// Logs twice: the texts go to catalogue, and calls gets "DD Tables" or the like. Enter sees the
// slot name "DD", so an answer, queue or hook under "DD" applies to all catalogue slots, and one
// under "Tables" has no effect.
int Catalogue(const std::string &name, const std::string &texts) {
  g_script->catalogue.push_back(name + " " + texts);
  return Enter("DD", name);
}
errcode_t S_DDColumnPrivileges(handle_t, struct DDColumnPrivileges *a) {
  return Catalogue("ColumnPrivileges", Join({a->qualifier, a->owner, a->table, a->column}));
}
errcode_t S_DDColumns(handle_t, struct DDColumns *a) {
  return Catalogue("Columns", Join({a->qualifier, a->owner, a->table, a->column}));
}
errcode_t S_DDForeignKeys(handle_t, struct DDForeignKeys *a) {
  return Catalogue("ForeignKeys", Join({a->pk_qualifier, a->pk_owner, a->pk_table,
                                        a->fk_qualifier, a->fk_owner, a->fk_table}));
}
errcode_t S_DDPrimaryKeys(handle_t, struct DDPrimaryKeys *a) {
  return Catalogue("PrimaryKeys", Join({a->qualifier, a->owner, a->table}));
}
errcode_t S_DDProcedureColumns(handle_t, struct DDProcedureColumns *a) {
  return Catalogue("ProcedureColumns", Join({a->qualifier, a->owner, a->procedure, a->column}));
}
errcode_t S_DDProcedures(handle_t, struct DDProcedures *a) {
  return Catalogue("Procedures", Join({a->qualifier, a->owner, a->procedure}));
}
errcode_t S_DDSpecialColumns(handle_t, struct DDSpecialColumns *a) {
  return Catalogue("SpecialColumns", Join({a->qualifier, a->owner, a->table}) + " " +
                                         std::to_string(a->column_type) + "/" +
                                         std::to_string(a->scope) + "/" +
                                         std::to_string(a->nullable));
}
errcode_t S_DDStatistics(handle_t, struct DDStatistics *a) {
  return Catalogue("Statistics", Join({a->qualifier, a->owner, a->table}) + " " +
                                     std::to_string(a->unique) + "/" +
                                     std::to_string(a->accuracy));
}
errcode_t S_DDTablePrivileges(handle_t, struct DDTablePrivileges *a) {
  return Catalogue("TablePrivileges", Join({a->qualifier, a->owner, a->table}));
}
errcode_t S_DDTables(handle_t, struct DDTables *a) {
  return Catalogue("Tables", Join({a->qualifier, a->owner, a->table, a->table_types}));
}
errcode_t S_DDTypeInfo(handle_t, sgn16 type) { return Catalogue("TypeInfo", std::to_string(type)); }
// With no extended_fetch function the slot writes none of its outputs, so a caller that started
// with a null rowset still has one.
errcode_t S_ExtendedFetch(handle_t, RowSet **rowset, sgn32 start, uns32 *rows, sgn32 *total) {
  int rc = Enter("ExtendedFetch", std::to_string(start));
  if (rc != 0) return rc;
  if (g_script->extended_fetch) return g_script->extended_fetch(start, rowset, rows, total);
  return 0;
}
// The values are dumped at once because the caller may release them after the call. Row 3,
// operation 2, lock 0 with columns 1 and 3 reads "3 2 0 [1,3]", followed by the dump.
errcode_t S_SetPos(handle_t, sgn32 row, uns16 operation, uns16 lock, uns16 **statuses,
                   uns32 *count, Dataset *values, uns16 *columns, uns32 column_count) {
  std::string text = std::to_string(row) + " " + std::to_string(operation) + " " +
                     std::to_string(lock) + " [";
  for (uns32 i = 0; i < column_count; ++i) text += (i > 0 ? "," : "") + std::to_string(columns[i]);
  text += "]";
  if (values != nullptr) text += " " + DumpDataset(values);
  g_script->setpos_calls.push_back(text);
  // As the RPC driver does, nothing comes back unless asked for, and the values stay the caller's.
  if (statuses != nullptr) *statuses = nullptr;
  if (count != nullptr) *count = 0;
  int rc = Enter("SetPos", std::to_string(row) + " " + std::to_string(operation));
  if (g_script->setpos && statuses != nullptr && count != nullptr) {
    int answer = g_script->setpos(row, operation, statuses, count);
    // The setpos function runs even when the slot is scripted to fail, so statuses can come back
    // along with an error; the scripted code wins over the function's.
    if (rc == 0) rc = answer;
  }
  return rc;
}

} // namespace

// The slots are matched to the table by position. Several share a signature, such as S_Commit and
// S_Rollback, so the compiler would not notice if two were swapped.
DriverOps scripted_ops = {
    S_GetDrvParameter, S_SetDrvParameter, S_ErrInfo, S_Server, S_EndServer, S_Connect, S_EndConnect, S_Cursor,
    S_EndCursor, S_GetCursorName, S_SetCursorName, S_Prepare, S_Parameters, S_Execute, S_ExecuteN,
    S_DescribeColumns, S_DescribeParams, S_NativeSQL, S_Bind, S_Fetch, S_Close, S_Commit, S_Rollback, S_GetOpTable,
    S_MoreResults, S_DDColumnPrivileges, S_DDColumns, S_DDForeignKeys, S_DDPrimaryKeys, S_DDProcedureColumns,
    S_DDProcedures, S_DDSpecialColumns, S_DDStatistics, S_DDTablePrivileges, S_DDTables, S_DDTypeInfo,
    S_ExtendedFetch, S_SetPos,
};

// Only rows and columns in use are shown, and columns are parted by " ; ". A four-byte column of
// ctype 4 holding 42 and a null reads "4/4: 2A000000 NULL" on a little-endian machine.
std::string DumpDataset(const Dataset *set) {
  std::string out;
  for (uns16 c = 0; c < set->columns_in_use; ++c) {
    const Coldata &column = set->columns[c];
    if (c > 0) out += " ; ";
    out += std::to_string(column.ctype) + "/" + std::to_string(column.element_length) + ":";
    for (uns16 r = 0; r < set->rows_in_use; ++r) {
      if (column.indicators[r] == -1) {
        out += " NULL";
        continue;
      }
      out += " ";
      const unsigned char *cell = Dataset_Cell(&column, r);
      uns32 bytes = column.element_length;
      if (CType_IsLong(column.ctype)) {
        // The bytes a long value holds, not its pointer.
        LongValue held;
        // Copied out rather than read through a cast pointer, so the cell need not be aligned for
        // a LongValue.
        memcpy(&held, cell, sizeof held);
        cell = held.data;
        bytes = held.data != nullptr ? held.length : 0;
      }
      for (uns32 i = 0; i < bytes; ++i) {
        char hex[4];
        snprintf(hex, sizeof hex, "%02X", cell[i]);
        out += hex;
      }
    }
  }
  return out;
}

// Compares the whole entry, argument included: "Fetch" does not match a logged "Fetch 60".
bool ScriptedDriver::Called(const std::string &call) const {
  for (const std::string &each : calls)
    if (each == call) return true;
  return false;
}

// Counts by prefix, so "Execute" also counts "ExecuteN" calls, and an empty prefix counts the
// whole log.
int ScriptedDriver::Count(const std::string &prefix) const {
  int n = 0;
  for (const std::string &each : calls)
    if (each.compare(0, prefix.size(), prefix) == 0) ++n;
  return n;
}

// Without a script the connection gets the real RPC driver, so one test program holds both the
// scripted cases and those against agents behind the broker stand-in.
extern "C" int DRV_Init(DBI *dbi) {
  if (g_script == nullptr) {
    dbi->remote = 1;
    dbi->ops = &pro_ops;
    return 0;
  }
  g_script->calls.push_back("DRV_Init");
  // A scripted failure returns before dbi is filled in.
  if (g_script->init_result != 0) return g_script->init_result;
  // Marks the table like the RPC driver's, which makes sqlSetPos free the values it sent; S_SetPos
  // leaves them to the caller accordingly.
  dbi->remote = 1;
  dbi->ops = &scripted_ops;
  return 0;
}
