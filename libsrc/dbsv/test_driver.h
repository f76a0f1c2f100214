// Test support: a database driver without a database. It fills the 36 driver slots, answers from a
// script that tests set (in-process through this interface, or in a test agent through a script
// file), and records every call it receives.
#ifndef DBSV_TEST_DRIVER_H
#define DBSV_TEST_DRIVER_H

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

namespace testdriver {

// One call the driver received: its slot, the handle it was given (the server handle for Connect,
// the connection for Cursor, 0 for Server) and its other arguments as text.
struct Call {
  int slot;
  uint32_t handle;
  std::string args;
};

struct Column {
  std::string name;
  int32_t ctype;          // any data-set type 1..23; row values are parsed by it
  int32_t sqltype;
  uint32_t transfer_length;
};

// Forgets the script, the recorded calls and every open object (and frees them).
void Reset();
// The next call of the slot answers code without doing its work, after queuing texts as errors
// on the object the call names (for Connect: on the server).
void FailNext(int slot, int code, const std::vector<std::string> &texts = {});
// Queues error texts on the object of a handle, as a failing operation would.
void QueueErrors(uint32_t handle, const std::vector<std::string> &texts, int32_t native = 0);
// The result every executed statement and catalogue call returns.
void SetResult(const std::vector<Column> &columns,
               const std::vector<std::vector<std::optional<std::string>>> &rows);
// Driver parameters that GetDrvParameter answers (SetDrvParameter also stores them).
void SetIntParameter(uint32_t id, int32_t value);
void SetStringParameter(uint32_t id, const std::string &value);
// DRV_Init answers nonzero.
void SetInitFails(bool fails);
// Also fill slots 36 and 37 (extended fetch and set position), as a wrapped table would.
void SetScrollSlots(bool filled);

// Calls received since the last Reset (or ClearCalls).
const std::vector<Call> &Calls();
void ClearCalls();
// Open servers, connections and cursors, and parameter data sets held by cursors.
int OpenObjects();

// Reads a script file; false when it cannot be read or has a bad line. Lines:
//   init-fail
//   fail SLOT CODE [TEXT|TEXT...]
//   column NAME CTYPE SQLTYPE LENGTH
//   row VALUE|VALUE...        (\N for NULL; an empty line is one empty text)
//                             values by column type: numbers, YYYY-MM-DD, HH:MM:SS,
//                             YYYY-MM-DD HH:MM:SS[.nanoseconds], binary types in hexadecimal
//   paramdesc NAME CTYPE SQLTYPE LENGTH   a parameter description ("*O", "*B", "*U" names
//                             give output, input/output and undetermined kinds)
//   outrow VALUE|VALUE...     the values a fetch of 0 rows returns, typed by the parameter
//                             descriptions whose names begin with "*" (none: an empty set)
//   status SLOT CODE          the next call of SLOT does its work and then answers CODE
//                             (Execute 80 or 74; MoreResults 0 for a further result)
//   param ID int VALUE        (ID in hexadecimal)
//   param ID str VALUE
//   scroll-slots
//   term-hook N               a termination hook that keeps the agent running N times
bool LoadScript(const std::string &path);

// Environment variables of the test agent: the script it loads in DRV_Init, and the file each
// received call is appended to as "SLOT HANDLE ARGS".
#define TESTDRIVER_SCRIPT_ENV "QOR_TESTDRIVER_SCRIPT"
#define TESTDRIVER_RECORD_ENV "QOR_TESTDRIVER_RECORD"

}  // namespace testdriver

#endif
