// lvip: the batch host-name resolver that answers a file of "n<TAB>address" lines with the
// host name of every address, several lookups at a time in child processes.
#ifndef LOGVANE_TOOLS_LVIP_H_
#define LOGVANE_TOOLS_LVIP_H_

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Exit statuses of the start (the parent sees them modulo 256); a result file that cannot be
// created, or that a write fails on (a full disk), exits with its errno and the request file
// left whole; so does a result file that cannot be renamed over the request file.
#define LVIP_NO_ARGUMENT (-1)
#define LVIP_SOCKET_INIT_FAILED (-3)
#define LVIP_NO_NETWORK (-4)
// Also a request file that fails while it is read: it is left whole, nothing renamed.
#define LVIP_CANT_READ_REQUEST (-20)
#define LVIP_NO_MEMORY_BASE (-50)
#define LVIP_NO_MEMORY_RESULT_NAME (-51)
// Reading the request file ran out of memory: the request file is left whole, nothing renamed.
#define LVIP_NO_MEMORY_LINE (-52)

// Task count used when none (or one below 1) is given, and the most children ever run at once.
#define LVIP_DEFAULT_TASKS 8
#define LVIP_MAX_TASKS 256

// Longest piece of a request line handled as one line, and longest reply kept.
#define LVIP_LINE_MAX 510
#define LVIP_REPLY_MAX 1023

// Environment settings: the three probe hosts of the network test, separated by blanks or
// commas (default: the socket layer's), and their port (default 80).
#define LVIP_PROBE_HOSTS_ENV "LOGVANE_PROBE_HOSTS"
#define LVIP_PROBE_PORT_ENV "LOGVANE_PROBE_PORT"

// The whole program: argv[1] is the request file, argv[2] (only when argc is 3) the task count.
// Answers the exit status.
int LvipMain(int argc, char** argv);

// The request path cut at its last '.' (the whole path when it has none), in new memory; null
// when there is no memory.
char* LvipBaseName(const char* path);

// The task count the arguments ask for: argv[2] only when argc is exactly 3; below 1 gives the
// default, above the maximum the maximum.
int LvipTaskCount(int argc, char** argv);

// Appends "\t<pid>" to the process-id file of base; a missing file is created.
void LvipAddPIDToFile(const char* base);
// Keeps only the text before the first tab of the process-id file's first line, when that line
// holds a tab; otherwise leaves the file alone.
void LvipRemovePIDFromFile(const char* base);

// Tests only: makes the allocation of the n-th line copy (from 1) fail, as a full memory
// would; 0 turns the failure off.
void LvipFailLineAllocation(int n);
// Tests only: makes every fork fail (1) or work again (0).
void LvipFailFork(int fail);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_TOOLS_LVIP_H_
