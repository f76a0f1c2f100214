// Test support: a small database driver over unixODBC (SQLite through its ODBC driver) that the
// scrollable-cursor engine wraps in tests and benchmarks; it records the statements and catalogue
// calls it receives and can be told to fail a slot.
#ifndef SCRS_ODBC_TEST_DRIVER_H
#define SCRS_ODBC_TEST_DRIVER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "driver.h"

namespace odbctest {

struct Options {
  bool bind_capability = false;  // capability 2
  bool lock_by_update = false;   // capability 7
  bool param_arrays = false;     // capability 4
  bool quote_override = false;   // answer `quote` for information type 29
  std::string quote;
  bool escape_override = false;  // answer `escape` for information type 14
  std::string escape;
  bool special_columns = true;   // false: DDSpecialColumns answers 43
};

struct Call {
  int slot;
  uint32_t handle;
  std::string text;  // statement text, catalogue arguments, or parameter summary
};

Options &Opts();
std::vector<Call> &Calls();
// Statements prepared since the calls were last cleared, in order.
std::vector<std::string> Prepared();
// The next call of the slot answers code (after recording it).
void FailNext(int slot, int code);
// Puts the table into the record and lets the engine wrap it (once per process).
void Install(DBI *dbi);
// A connection to the SQLite file; 0 on failure.
uint32_t Open(const std::string &path);
// A connection by a full ODBC connection string; 0 on failure.
uint32_t OpenString(const std::string &text);
void Close(uint32_t connection);
// Cursor records still registered.
int OpenCursors();
// Sets a statement option through the driver's SetDrvParameter (rowset size included).
int SetOption(uint32_t cursor, int option, int32_t value);

}  // namespace odbctest

#endif
