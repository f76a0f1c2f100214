// The run-time layer's one process-wide error number: a Win32 error code or a negative code of its own.
#pragma once

namespace wincp {

// Codes the layer sets itself; Win32 codes pass through unchanged.
enum ErrorCode : int {
  kErrBadArgument = 1,
  kErrNoSuchFile = 2,
  kErrNotDirectory = 3,
  kErrBadDescriptor = 6,
  kErrNoMemory = 8,
  kErrExists = 183,
  kErrNoNameMapping = 1113,  // a name with no exact counterpart in the code page
  kErrUnknown = -1,
  kErrNameTooLong = -2,
  kErrIllegalSeek = -3,
  kErrDanglingLink = -10,  // a link whose target does not exist
};

// The current error number; calls that fail set it, successful calls leave it alone.
int error_number();
void set_error_number(int number);

// Sets the error number and answers -1, the usual failure result of the layer's calls.
int fail_with(int number);

}  // namespace wincp
