// A driver operation table whose answers a test scripts and whose calls it records; it stands in for
// the RPC driver behind the client objects.
#ifndef ZAPI_SCRIPTED_DRIVER_H
#define ZAPI_SCRIPTED_DRIVER_H

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "zapi/zapi_int.h"

struct ScriptedDriver {
  // Every call in order: the slot name and its main argument ("GetDrvParameter 22010002").
  std::vector<std::string> calls;
  // DRV_Init's answer.
  int init_result = 0;
  // Answer of a slot by name (absent: 0).
  std::map<std::string, int> answers;
  // GetDrvParameter: integer answers by id (absent: the slot answers 1) and text answers.
  std::map<uns32, sgn32> integers;
  std::map<uns32, std::string> texts;
  // SetDrvParameter: the answer by id (absent: 0) and the values received.
  std::map<uns32, int> set_answers;
  std::map<uns32, sgn32> set_integers;
  std::map<uns32, std::string> set_texts;
  // ErrInfo texts queued per handle, and the native code they carry.
  std::map<handle_t, std::vector<std::string>> error_texts;
  sgn32 error_native = 0;
  // DescribeColumns answers.
  std::vector<Coldesc> columns;
  // GetOpTable rows.
  std::vector<ParameterConversion> op_rows;
  // The connection record of the last Connect, copied.
  std::map<std::string, std::string> connect_record;
  int connect_read_only = -1;
  int connect_login_timeout = -1;
  // Answers consumed one per call before `answers` is asked (Execute 80, then 0, ...).
  std::map<std::string, std::vector<int>> answer_queue;
  // DescribeParams answers.
  std::vector<Coldesc> params;
  // Fetch fills the caller's data set (rows asked, set); absent: an empty set.
  std::function<int(uns16, Dataset *)> fetch;
  // Every parameter data set received, dumped by DumpDataset.
  std::vector<std::string> parameter_sets;
  // Bind descriptions received: "count sqltype/ctype ...".
  std::vector<std::string> binds;
  // Catalogue calls received: the slot's name and its texts ("Tables %|-|T|'TABLE','VIEW'").
  std::vector<std::string> catalogue;
  // NativeSQL and GetCursorName texts (copied as the RPC driver copies them).
  std::string native_sql = "NATIVE";
  std::string cursor_name = "SQL_CUR1";
  // ExtendedFetch hands out a rowset for the start the client sent (absent: the slot's answer and
  // no rowset).
  std::function<int(sgn32 start, RowSet **rowset, uns32 *rows, sgn32 *total)> extended_fetch;
  // SetPos answers statuses (absent: none) for the row and operation sent.
  std::function<int(sgn32 row, uns16 operation, uns16 **statuses, uns32 *count)> setpos;
  // What each SetPos received: "row operation lock [columns] values" (values by DumpDataset).
  std::vector<std::string> setpos_calls;
  // Called inside the named slot before it answers (to re-enter the library, say).
  std::map<std::string, std::function<void()>> inside;
  // Handles given out.
  handle_t server = 0x51000001u;
  handle_t connection = 0x52000001u;
  handle_t next_cursor = 0x53000001u;
  int live_cursors = 0;

  bool Called(const std::string &call) const;
  int Count(const std::string &prefix) const;
};

// A data set as text: per column "type/length:" and per row the cell in hexadecimal or NULL.
std::string DumpDataset(const Dataset *set);

// The script the table answers from; tests set it before they connect. With none, DRV_Init hands
// out the RPC driver.
extern ScriptedDriver *g_script;

// The scripted table (all 38 slots).
extern DriverOps scripted_ops;

#endif
