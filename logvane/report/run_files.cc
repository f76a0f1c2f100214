// Run files, path builders, the analyzer's clean-up and its termination signals.
#include "logvane/report/run_files.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "logvane/common/error_output.h"
#include "logvane/common/os.h"
#include "logvane/common/program.h"
#include "logvane/report/analyzer.h"
#include "logvane/report/log_formats.h"
#include "logvane/report/log_input.h"
#include "logvane/report/tables.h"

extern "C" {
// Keeps the run's report streams and the base name from which its temporary paths are built, and
// takes them down at the end. The signal handler only records the signal's number;
// CheckTermination, called between steps, does the clean-up and leaves the program. Most path
// users call a builder twice, first with a null buffer to learn the size and then with room for
// the text. LVCleanUp does its work once, and RunAndWait starts child programs while still
// watching for a signal.
FILE* gReportData = nullptr;
FILE* gReportTOC = nullptr;
int gPidFileMade = 0;
}

namespace {

char* tmp_base = nullptr;
char* last_tmp_name = nullptr;
// A handler may portably write only this kind of object, and volatile makes the polling loops read
// it afresh.
volatile sig_atomic_t termination_signal = 0;
bool cleaned_up = false;

void OnTermination(int signal_number) { termination_signal = signal_number; }

// Writes text into buffer following the size protocol.
char* Deliver(const std::string& text, char* buffer, size_t* size) {
  // The size counts the terminating zero: "abc" needs 4, so an offer of 3 answers null and leaves
  // 4 in *size for the next try.
  size_t needed = text.size() + 1;
  size_t offered = *size;
  *size = needed;
  if (buffer == nullptr || offered < needed) return nullptr;
  memcpy(buffer, text.c_str(), needed);
  return buffer;
}

// A stream that was never opened is skipped. After a normal end the file stays; after an abort it
// is removed once closed.
void CloseRunStream(FILE** stream, const char* ending, int aborted) {
  if (*stream == nullptr) return;
  fclose(*stream);
  *stream = nullptr;
  if (aborted) RemoveTmpFile(ending);
}

}  // namespace

extern "C" char* StoreTmpBase(const char* name) {
  if (name == nullptr) ExitWithError(LV_BAD_ARGUMENT "StoreTmpBase");
  free(tmp_base);
  tmp_base = strdup(name);
  if (tmp_base == nullptr) ExitWithError(LV_OUT_OF_MEMORY "a temporary base name buffer");
  return tmp_base;
}

extern "C" const char* GetTmpBase(void) { return tmp_base; }

extern "C" void FreeTmpBase(void) {
  free(tmp_base);
  tmp_base = nullptr;
}

// A size of 0 reports a missing base or LOGVANE_OUT. No slash is added after LOGVANE_OUT, so it
// must end in one: "/var/lv/", "run7" and ".toc" give "/var/lv/tmp/run7.toc", size 21.
extern "C" char* GetTmpPath(char* buffer, size_t* size, const char* base, const char* ending) {
  const char* out = OSGetEnv("LOGVANE_OUT");
  if (size == nullptr) return nullptr;
  if (base == nullptr || out == nullptr) {
    *size = 0;
    return nullptr;
  }
  return Deliver(std::string(out) + "tmp/" + base + (ending != nullptr ? ending : ""), buffer,
                 size);
}

extern "C" char* GetOutPath(char* buffer, size_t* size, const char* name, const char* ending) {
  const char* out = OSGetEnv("LOGVANE_OUT");
  if (size == nullptr) return nullptr;
  if (name == nullptr || out == nullptr) {
    *size = 0;
    return nullptr;
  }
  return Deliver(std::string(out) + name + (ending != nullptr ? ending : ""), buffer, size);
}

// Unlike the other two builders, this one ends the run when its environment variable is missing.
extern "C" char* GetCommandPath(char* buffer, size_t* size, const char* program) {
  const char* home = OSGetEnv("LOGVANE_HOME");
  if (program == nullptr || size == nullptr || home == nullptr) {
    ExitWithError(LV_BAD_ARGUMENT "GetCommandPath");
  }
  return Deliver(std::string(home) + "cgi/" + program, buffer, size);
}

// Answers null on failure and leaves the decision to the caller; LVCreateTmpFile is the variant
// that ends the run instead.
extern "C" FILE* LVOpenTmpFile(const char* ending) {
  if (tmp_base == nullptr) return nullptr;
  size_t size = 0;
  GetTmpPath(nullptr, &size, tmp_base, ending);
  if (size == 0) return nullptr;
  char* path = static_cast<char*>(malloc(size));
  if (path == nullptr) return nullptr;
  GetTmpPath(path, &size, tmp_base, ending);
  free(last_tmp_name);
  // Recorded before the open, so that after a failed open LVCreateTmpFile can still name the file
  // in its message.
  last_tmp_name = path;
  // A symbolic link planted under a run file's name is never followed.
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  FILE* stream = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (stream == nullptr) {
    // When fdopen fails, the descriptor is still open and has no stream that would close it.
    if (fd >= 0) close(fd);
    return nullptr;
  }
  OSChangeMod(path, "rw");
  return stream;
}

extern "C" FILE* LVCreateTmpFile(const char* ending) {
  if (tmp_base == nullptr) ExitWithError(LV_BAD_ARGUMENT "CreateTmpFile");
  size_t size = 0;
  GetTmpPath(nullptr, &size, tmp_base, ending);
  if (size == 0) ExitWithError("Environment Error\nMissing Logvane_OUT\n");
  FILE* stream = LVOpenTmpFile(ending);
  if (stream == nullptr) {
    if (last_tmp_name == nullptr) ExitWithError(LV_OUT_OF_MEMORY "a temporary filename buffer");
    // The .err file made while this is reported replaces the last name: keep a copy.
    const std::string path = last_tmp_name;
    ExitWithError("\nFile Error:\nCan't create temporary file %s\n", path.c_str());
  }
  return stream;
}

extern "C" const char* GetLastTmpName(void) { return last_tmp_name; }

extern "C" void FreeLastTmpName(void) {
  free(last_tmp_name);
  last_tmp_name = nullptr;
}

extern "C" void RenameTmpFile(const char* ending, const char* name) {
  if (name == nullptr || tmp_base == nullptr) ExitWithError(LV_BAD_ARGUMENT "RenameTmpFile");
  size_t from_size = 0, to_size = 0;
  GetTmpPath(nullptr, &from_size, tmp_base, ending);
  GetOutPath(nullptr, &to_size, name, ending);
  if (from_size == 0 || to_size == 0) ExitWithError("Environment Error\nMissing Logvane_OUT\n");
  // The sizes include the terminating zero, so both strings carry one at their end and are used
  // through c_str() or as plain buffers.
  std::string from(from_size, '\0'), to(to_size, '\0');
  GetTmpPath(&from[0], &from_size, tmp_base, ending);
  GetOutPath(&to[0], &to_size, name, ending);
  if (OSRenameFile(from.c_str(), to.c_str()) != 0) {
    ExitWithError("Can't rename file:\n%s\n%s\n", OSCorrectPath(&from[0]), OSCorrectPath(&to[0]));
  }
}

extern "C" void RemoveTmpFile(const char* ending) {
  if (tmp_base == nullptr) return;
  size_t size = 0;
  GetTmpPath(nullptr, &size, tmp_base, ending);
  if (size == 0) return;
  std::string path(size, '\0');
  GetTmpPath(&path[0], &size, tmp_base, ending);
  OSRemoveFile(path.c_str());
}

extern "C" void LVCleanUp(int aborted) {
  if (cleaned_up) return;
  // Set before the work starts, so a call that arrives while the clean-up is still under way
  // returns at once.
  cleaned_up = true;
  KillHashTables();
  KillLoaderList();
  if (aborted) CloseCurrentLog();
  CloseRunStream(&gReportData, ".txt", aborted);
  CloseRunStream(&gRunLog, ".log", aborted);
  CloseRunStream(&gReportTOC, ".toc", aborted);
  if (gPidFileMade) {
    RemoveTmpFile(".pid");
    gPidFileMade = 0;
  }
  // The resolver's files and an unfinished IP database are of no use after an abort.
  if (aborted) {
    RemoveTmpFile(".ip");
    RemoveTmpFile(".rip");
    RemoveTmpFile(".db");
  }
  KillFileBuffer();
  OSCleanUp();
  // The base goes only after the removals above: RemoveTmpFile builds its paths from it and
  // silently does nothing without it.
  FreeTmpBase();
  FreeLastTmpName();
}

extern "C" void InstallTerminationHandler(void) {
  struct sigaction action {};
  action.sa_handler = OnTermination;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a blocked read or wait returns so the run can stop
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGABRT, &action, nullptr);
}

extern "C" int TerminationRequested(void) { return termination_signal; }

// Returns only when no signal is pending. A requested stop ends the process with status 0.
extern "C" void CheckTermination(void) {
  if (termination_signal == 0) return;
  CleanUp(1);
  fflush(nullptr);
  exit(0);
}

extern "C" void ResetTermination(void) { termination_signal = 0; }

// Answers the child's exit status, 128 plus the signal number if a signal ended it (137 for
// SIGKILL), or -1 when fork or the wait fails.
extern "C" int RunAndWait(const char* program, char* const argv[], int out_fd, int search_path) {
  if (program == nullptr || argv == nullptr) ExitWithError(LV_BAD_ARGUMENT "RunAndWait");
  fflush(nullptr);  // the child must not write our buffered output a second time
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    // Until the exec, the child would otherwise run the inherited handler, which only records a
    // signal, and so would not end on SIGTERM.
    signal(SIGTERM, SIG_DFL);
    signal(SIGABRT, SIG_DFL);
    if (out_fd >= 0 && out_fd != STDOUT_FILENO) dup2(out_fd, STDOUT_FILENO);
    int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) dup2(null_in, STDIN_FILENO);
    if (search_path) {
      execvp(program, argv);
    } else {
      execv(program, argv);
    }
    // Reached only when the exec failed. _exit skips the exit handlers and stream buffers
    // inherited from the parent.
    _exit(127);
  }
  int status = 0;
  // Polled rather than blocked on: a signal that lands just before a blocking wait would not
  // interrupt it, and the run would wait for a child that may never end.
  for (;;) {
    if (termination_signal != 0) {
      // The child is told to stop and is reaped before CheckTermination, which does not return
      // here because the signal is set.
      kill(child, SIGTERM);
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      CheckTermination();
    }
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) return -1;
    // Ten milliseconds between polls; a signal caught by the handler cuts the sleep short.
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  CheckTermination();  // a signal that came as the child ended
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}
