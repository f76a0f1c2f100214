// The operating-system layer of the web-log programs over POSIX.
#include "logvane/common/os.h"

#include <dirent.h>
#include <errno.h>
#include <fnmatch.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Wraps POSIX calls in C functions that turn failures into plain return values. OSSendEmail is
// built on OSPipeOpen and OSPipeClose and holds an IgnoreBrokenPipe meanwhile; OSRemoveMatch
// collects names and then hands each file to OSRemoveFile. Both OSRemoveMatch and OSChangeMod work
// on a local copy of the path, because OSCorrectPath takes a writable string. Success is 1 for
// closing a pipe and sending mail but 0 for the file operations, so results of the two groups must
// not be tested alike.
constexpr int kMaxExecArguments = 18;

// Copies text into a path buffer of OS_PATH_MAX + 1 bytes; false when it does not fit.
bool CopyPath(const char* text, char (&buffer)[OS_PATH_MAX + 1]) {
  size_t length = strlen(text);
  if (length > OS_PATH_MAX) return false;
  // The extra byte carries the terminating null: 255 characters fill the buffer exactly, 256 are
  // refused.
  memcpy(buffer, text, length + 1);
  return true;
}

// Ignores SIGPIPE while it lives, so writing to a mailer that has gone gives an error.
class IgnoreBrokenPipe {
 public:
  IgnoreBrokenPipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // The action in force is saved here, so the destructor restores whatever the program had set
    // before.
    sigaction(SIGPIPE, &ignore, &saved_);
  }
  ~IgnoreBrokenPipe() { sigaction(SIGPIPE, &saved_, nullptr); }
  // A copy would restore the old action a second time, possibly while another guard still relies
  // on the ignored signal.
  IgnoreBrokenPipe(const IgnoreBrokenPipe&) = delete;
  IgnoreBrokenPipe& operator=(const IgnoreBrokenPipe&) = delete;

 private:
  struct sigaction saved_ {};
};

}  // namespace

extern "C" void OSInit(void) { signal(SIGPIPE, SIG_IGN); }

extern "C" void OSCleanUp(void) {}

extern "C" char* OSGetEnv(const char* name) {
  return name != nullptr ? getenv(name) : nullptr;
}

extern "C" FILE* OSPipeOpen(const char* command, const char* mode) {
  if (command == nullptr || mode == nullptr) return nullptr;
  // Only these exact strings pass, so a longer mode such as "r+" is refused before popen sees it.
  if (strcmp(mode, "r") != 0 && strcmp(mode, "w") != 0) return nullptr;
  fflush(nullptr);  // the child must not write our buffered output a second time
  return popen(command, mode);
}

extern "C" int OSPipeClose(FILE* stream) {
  if (stream == nullptr) return 0;
  int status = pclose(stream);
  // pclose gives a wait status, not an exit code; WEXITSTATUS has a meaning only once WIFEXITED
  // holds.
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
}

extern "C" int OSSendEmail(const char* mailer, const char* to, const char* cc, const char* bcc,
                           const char* subject, const char* body) {
  if (to == nullptr || mailer == nullptr) return 0;
  // A line break in a header value would start header lines of the sender's choosing.
  for (const char* value : {to, cc, bcc, subject}) {
    if (value != nullptr && strpbrk(value, "\r\n") != nullptr) return 0;
  }
  char command[128];
  int length = snprintf(command, sizeof command, "%s -t", mailer);
  // snprintf returns the length it needed, so 128 or more means a cut command. A mailer of 124
  // characters plus " -t" makes 127 and just fits.
  if (length < 0 || static_cast<size_t>(length) >= sizeof command) return 0;

  IgnoreBrokenPipe guard;
  FILE* pipe = OSPipeOpen(command, "w");
  if (pipe == nullptr) return 0;
  fprintf(pipe, "To: %s\n", to);
  if (cc != nullptr) fprintf(pipe, "CC: %s\n", cc);
  if (bcc != nullptr) fprintf(pipe, "BCC: %s\n", bcc);
  // The empty line ends the headers; what follows is the body, where line breaks are allowed.
  fprintf(pipe, "Subject: %s\n\n%s\n", subject != nullptr ? subject : "",
          body != nullptr ? body : "");
  // The flush brings out write errors still hidden by buffering, and ferror keeps those of earlier
  // writes. The pipe is closed either way, so the child is waited for.
  bool written = fflush(pipe) == 0 && !ferror(pipe);
  int closed = OSPipeClose(pipe);
  return written && closed == 1 ? 1 : 0;
}

extern "C" int OSRenameFile(const char* old_path, const char* new_path) {
  if (old_path == nullptr || new_path == nullptr) return -1;
  return rename(old_path, new_path) == 0 ? 0 : -1;
}

extern "C" int OSRemoveFile(const char* path) {
  if (path == nullptr) return -1;
  return unlink(path) == 0 ? 0 : -1;
}

extern "C" int OSRemoveMatch(const char* folder, const char* pattern) {
  if (folder == nullptr || pattern == nullptr) return -1;
  char folder_path[OS_PATH_MAX + 1];
  char name_pattern[OS_PATH_MAX + 1];
  if (!CopyPath(folder, folder_path) || !CopyPath(pattern, name_pattern)) return -1;
  OSCorrectPath(folder_path);
  OSCorrectPath(name_pattern);
  size_t folder_length = strlen(folder_path);
  // The length test keeps the root folder "/" whole, while "/logs/" becomes "/logs".
  if (folder_length > 1 && folder_path[folder_length - 1] == '/') {
    folder_path[--folder_length] = '\0';
  }

  DIR* dir = opendir(folder_path);
  if (dir == nullptr) return -1;
  // Names are gathered first: removing entries while reading the folder may skip some.
  std::vector<std::string> matches;
  while (struct dirent* entry = readdir(dir)) {
    if (fnmatch(name_pattern, entry->d_name, FNM_PERIOD) == 0) matches.emplace_back(entry->d_name);
  }
  closedir(dir);

  int failures = 0;
  for (const std::string& name : matches) {
    std::string path = folder_path;
    if (path != "/") path += '/';
    path += name;
    // lstat looks at a link itself, so a symbolic link to a folder is removed like a file and its
    // target stays.
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
      // A name that has vanished since the folder was read also counts as a failure.
      ++failures;
      continue;
    }
    if (S_ISDIR(info.st_mode)) continue;
    if (OSRemoveFile(path.c_str()) != 0) ++failures;
  }
  return failures;
}

extern "C" int OSChangeMod(const char* path, const char* letters) {
  if (path == nullptr || letters == nullptr) return -1;
  mode_t mode = 0;
  if (strchr(letters, 'r') != nullptr) mode |= S_IRUSR | S_IRGRP | S_IROTH;
  // Write goes to the owner only: a report file that anyone may change invites tampering.
  if (strchr(letters, 'w') != nullptr) mode |= S_IWUSR;
  if (strchr(letters, 'x') != nullptr) mode |= S_IXUSR | S_IXGRP | S_IXOTH;
  // umask can be read only by setting it, so the old value is put back at once. Letters "rw" give
  // 0644, and a umask of 027 leaves 0640.
  mode_t mask = umask(0);
  umask(mask);
  char file_path[OS_PATH_MAX + 1];
  if (!CopyPath(path, file_path)) return -1;
  OSCorrectPath(file_path);
  return chmod(file_path, mode & ~mask) == 0 ? 0 : -1;
}

extern "C" int OSExecute(const char* program, ...) {
  if (program == nullptr) {
    errno = EINVAL;
    return -1;
  }
  std::vector<char*> argv;
  // The program's own path is argument 0 by convention and does not count toward the limit of 18.
  argv.push_back(const_cast<char*>(program));
  va_list args;
  va_start(args, program);
  bool too_many = false;
  for (int taken = 0;; ++taken) {
    // Arguments are read as char* until a null, so the caller must end the list with a null
    // pointer of that type.
    char* argument = va_arg(args, char*);
    if (argument == nullptr) break;
    if (taken == kMaxExecArguments) {
      too_many = true;
      break;
    }
    argv.push_back(argument);
  }
  va_end(args);
  if (too_many) {
    errno = E2BIG;
    return -1;
  }
  argv.push_back(nullptr);
  // A successful execv discards the stdio buffers with the old process image, so pending output is
  // written first.
  fflush(nullptr);
  execv(program, argv.data());
  return -1;
}

extern "C" char* OSCorrectPath(char* path) { return path; }

extern "C" int OSSaveProcessID(FILE* stream) {
  int pid = static_cast<int>(getpid());
  if (stream != nullptr) fprintf(stream, "%d", pid);
  return pid;
}

extern "C" int IsPlainName(const char* name) {
  if (name == nullptr || *name == '\0') return 0;
  if (strchr(name, '/') != nullptr) return 0;
  // Only the two exact names are refused; ".log" and "..." pass.
  return strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}
