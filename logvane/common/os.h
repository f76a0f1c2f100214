// The web-log programs' operating-system layer: environment, pipes, mail, files, exec.
#ifndef LOGVANE_COMMON_OS_H_
#define LOGVANE_COMMON_OS_H_

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Longest folder, pattern or path (in characters) that the path operations accept; longer
// ones are refused.
#define OS_PATH_MAX 255

// Starts the layer; broken pipes become write errors instead of ending the program.
void OSInit(void);
// Ends the layer; nothing to release on this platform.
void OSCleanUp(void);

// The environment's value of name, or null.
char* OSGetEnv(const char* name);

// Runs command through the shell with a pipe to its standard input (mode "w") or from its
// standard output (mode "r"). Null for another mode or when the command cannot be started.
FILE* OSPipeOpen(const char* command, const char* mode);

// Closes the pipe and waits for the command: 1 when it exited with status 0, else 0 (also
// for a null stream, a command killed by a signal or one that could not run).
int OSPipeClose(FILE* stream);

// Sends a mail through the mail program mailer, run as "mailer -t"; the recipients go only
// into the header lines. 1 when the mailer took the message and exited with status 0, 0
// when to is null, a header value holds a CR or LF, the command does not fit 127 characters,
// or the mailer failed.
int OSSendEmail(const char* mailer, const char* to, const char* cc, const char* bcc,
                const char* subject, const char* body);

// 0 or -1.
int OSRenameFile(const char* old_path, const char* new_path);
// 0 or -1.
int OSRemoveFile(const char* path);

// Removes the files of folder whose names match pattern by the shell's file-name rules (*, ?,
// brackets; a leading period only by a period); sub-folders are left alone. 0 when every match
// was removed (also when none matched), -1 for a null argument, a folder or pattern longer than
// OS_PATH_MAX or a folder that cannot be read, else the number of files that stayed.
int OSRemoveMatch(const char* folder, const char* pattern);

// Sets the file's permission bits from letters: r gives read to all, w write to the owner, x
// execute to all; the umask then applies. 0 or -1 (also for null letters or a path longer
// than OS_PATH_MAX).
int OSChangeMod(const char* path, const char* letters);

// Replaces the process with program (no PATH search, no shell), given up to 18 argument
// strings and a terminating null. Returns only when that fails (errno tells why; E2BIG for
// more than 18 arguments).
int OSExecute(const char* program, ...);

// Adapts path to the platform in place; unchanged here.
char* OSCorrectPath(char* path);
// 1 when name is a plain file name: not empty, no '/', not "." or "..". Names that the
// programs join to a folder (settings names, name bases) must be plain, or they lead out of it.
int IsPlainName(const char* name);

// Writes the process id in decimal (no newline) to stream when one is given; answers it.
int OSSaveProcessID(FILE* stream);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_COMMON_OS_H_
