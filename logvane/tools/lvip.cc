// The batch host-name resolver: a stack of tasks, each a child process doing one reverse
// lookup and reporting through a pipe (or a private file when no pipe can be made).
#include "logvane/tools/lvip.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "logvane/common/os.h"
#include "logvane/common/socket_client.h"

namespace {

struct Task {
  pid_t pid = -1;
  int state = 0;  // 0 idle, 1 running
  char* result = nullptr;
  char* line = nullptr;
  int read_fd = -1;
  int write_fd = -1;
};

struct TaskStack {
  std::vector<Task> tasks;
  char* (*GetNextIP)();
  int (*InitNextSearch)(Task*);
  void (*SaveRes)(Task*);
};

// Program state.
FILE* request_stream = nullptr;
FILE* result_stream = nullptr;
char* request_path = nullptr;
char* base_name = nullptr;
char* result_path = nullptr;
// Folder for the reports of children that got no pipe; made on first need, mode 0700.
std::string private_folder;
bool line_allocation_failed = false;
// The first failure to write the result file (errno), so that a full disk never passes a
// shortened result off as the whole answer.
int result_write_error = 0;
// Reading the request file failed (not its end): what was read is not the whole request.
bool request_read_failed = false;
int fail_line_allocation_at = 0;
bool fail_fork = false;
int lines_allocated = 0;
// A line that was read but not yet given to a task.
char* pending_line = nullptr;

volatile sig_atomic_t termination_requested = 0;

void TermHandler(int) { termination_requested = 1; }

// ---- task stack --------------------------------------------------------------------------

void KillTask(Task* task) {
  free(task->line);
  free(task->result);
  task->line = nullptr;
  task->result = nullptr;
}

void ResetTask(Task* task) {
  KillTask(task);
  task->state = 0;
  task->pid = -1;
}

void EndTask(Task* task) { task->state = 0; }

void CloseTaskPipe(Task* task) {
  if (task->read_fd >= 0) close(task->read_fd);
  if (task->write_fd >= 0) close(task->write_fd);
  task->read_fd = task->write_fd = -1;
}

TaskStack* NewTaskStack(int count, char* (*next)(), int (*init)(Task*), void (*save)(Task*)) {
  TaskStack* stack = new TaskStack;
  stack->tasks.resize(static_cast<size_t>(count));
  stack->GetNextIP = next;
  stack->InitNextSearch = init;
  stack->SaveRes = save;
  return stack;
}

void KillTaskStack(TaskStack* stack) {
  if (stack == nullptr) return;
  for (Task& task : stack->tasks) {
    KillTask(&task);
    CloseTaskPipe(&task);
  }
  delete stack;
}

// ---- lines and answers -------------------------------------------------------------------

char* CopyText(const char* text, size_t length) {
  char* copy = static_cast<char*>(malloc(length + 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

char* GetNextIP() {
  char buffer[LVIP_LINE_MAX + 1];
  if (request_stream == nullptr) return nullptr;
  if (fgets(buffer, sizeof buffer, request_stream) == nullptr) {
    if (ferror(request_stream)) request_read_failed = true;
    return nullptr;
  }
  size_t length = strlen(buffer);
  if (length > 0 && buffer[length - 1] == '\n') buffer[--length] = '\0';
  ++lines_allocated;
  char* copy = fail_line_allocation_at != 0 && lines_allocated >= fail_line_allocation_at
                   ? nullptr
                   : CopyText(buffer, length);
  if (copy == nullptr) line_allocation_failed = true;
  return copy;
}

// The address of a request line: after its first tab, up to the next tab. Empty (and false)
// for a line without a tab, which gets no answer.
bool AddressOf(const char* line, std::string* address) {
  const char* tab = strchr(line, '\t');
  if (tab == nullptr) return false;
  const char* end = strchr(tab + 1, '\t');
  address->assign(tab + 1, end != nullptr ? static_cast<size_t>(end - tab - 1) : strlen(tab + 1));
  return true;
}

void WriteAnswer(const char* line, const char* host) {
  if (fprintf(result_stream, "%s\t%s\n", line, host) < 0 || fflush(result_stream) != 0) {
    if (result_write_error == 0) result_write_error = errno != 0 ? errno : EIO;
  }
}

// Answers a line that no child will answer with its own address, as a failed lookup would.
void AnswerWithAddress(const char* line) {
  std::string address;
  if (line != nullptr && AddressOf(line, &address)) WriteAnswer(line, address.c_str());
}

void SaveRes(Task* task) {
  if (task->line != nullptr && task->result != nullptr) WriteAnswer(task->line, task->result);
}

// ---- children ----------------------------------------------------------------------------

std::string ChildFilePath(pid_t pid) {
  return private_folder + "/" + std::to_string(static_cast<long>(pid)) + ".tmp";
}

bool MakePrivateFolder() {
  if (!private_folder.empty()) return true;
  std::string folder = request_path;
  size_t slash = folder.rfind('/');
  folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash + 1);
  if (folder.empty()) folder = "/";
  std::string pattern = folder + (folder.back() == '/' ? "" : "/") + "lvip.XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) return false;
  private_folder = pattern;
  return true;
}

bool WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t written = write(fd, data, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

[[noreturn]] void RunChild(Task* task) {
  // The parent's streams are left unflushed and unclosed: _exit writes none of their buffers.
  if (request_stream != nullptr) close(fileno(request_stream));
  if (result_stream != nullptr) close(fileno(result_stream));
  if (task->read_fd >= 0) close(task->read_fd);
  std::string address;
  if (AddressOf(task->line, &address)) {
    const char* host = GetHostName(address.c_str());
    std::string result = host != nullptr ? host : address;
    if (result.size() > LVIP_REPLY_MAX) result.resize(LVIP_REPLY_MAX);
    if (task->write_fd >= 0) {
      WriteAll(task->write_fd, result.c_str(), result.size() + 1);
    } else {
      int fd = open(ChildFilePath(getpid()).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                    0600);
      if (fd >= 0) {
        result += '\n';
        WriteAll(fd, result.c_str(), result.size());
        close(fd);
      }
    }
  }
  _exit(0);
}

int InitNextSearch(Task* task) {
  if (task->line == nullptr) return 0;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) == 0) {
    task->read_fd = ends[0];
    task->write_fd = ends[1];
  } else if (!MakePrivateFolder()) {
    AnswerWithAddress(task->line);
    ResetTask(task);
    return 0;
  }
  pid_t pid = fail_fork ? -1 : fork();
  if (pid < 0) {
    // No child: the line is answered with its address now and the task stays free.
    CloseTaskPipe(task);
    AnswerWithAddress(task->line);
    ResetTask(task);
    return 0;
  }
  if (pid == 0) RunChild(task);
  task->pid = pid;
  if (task->write_fd >= 0) close(task->write_fd);
  task->write_fd = -1;
  return 1;
}

void GetForkResults(Task* task) {
  if (task->line == nullptr) return;
  char buffer[LVIP_REPLY_MAX + 2];
  size_t got = 0;
  if (task->read_fd >= 0) {
    while (got < sizeof buffer - 1) {
      ssize_t n = read(task->read_fd, buffer + got, sizeof buffer - 1 - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    CloseTaskPipe(task);
    if (got == 0) return;
    buffer[got] = '\0';
  } else {
    std::string path = ChildFilePath(task->pid);
    FILE* file = fopen(path.c_str(), "r");
    if (file == nullptr) {
      // A report that is there but cannot be opened (no descriptor left) is lost; the line
      // still gets its address rather than vanishing.
      std::string address;
      if (errno != ENOENT && AddressOf(task->line, &address)) {
        unlink(path.c_str());
        free(task->result);
        task->result = CopyText(address.c_str(), address.size());
      }
      return;
    }
    char* line = fgets(buffer, LVIP_REPLY_MAX + 1, file);
    fclose(file);
    unlink(path.c_str());
    if (line == nullptr) return;
    size_t length = strlen(buffer);
    if (length > 0 && buffer[length - 1] == '\n') buffer[length - 1] = '\0';
  }
  buffer[LVIP_REPLY_MAX] = '\0';
  free(task->result);
  task->result = CopyText(buffer, strlen(buffer));
}

// ---- the loop ----------------------------------------------------------------------------

int CollectAndSave(TaskStack* stack, Task* task) {
  GetForkResults(task);
  EndTask(task);
  int saved = task->result != nullptr && task->line != nullptr ? 1 : 0;
  stack->SaveRes(task);
  ResetTask(task);
  return saved;
}

// Starts a child for every free task while lines remain, then blocks until one ends and
// files its answer; stops when the input is done and every task is idle, or on a signal.
int TaskLoop(TaskStack* stack) {
  int saved = 0;
  pending_line = stack->GetNextIP();
  while (!termination_requested) {
    bool any_running = false;
    for (Task& task : stack->tasks) {
      if (task.state == 0 && pending_line != nullptr && !termination_requested) {
        ResetTask(&task);
        task.line = pending_line;
        pending_line = nullptr;
        task.state = stack->InitNextSearch(&task);
        pending_line = stack->GetNextIP();
      }
      if (task.state == 1) any_running = true;
    }
    if (!any_running) {
      if (pending_line == nullptr) break;
      continue;
    }
    if (termination_requested) break;
    int status;
    pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0) {
      if (errno == EINTR) continue;
      // No child to wait for: every running task has ended, whatever it reported.
      for (Task& task : stack->tasks) {
        if (task.state != 1) continue;
        char* line = task.line;
        task.line = nullptr;
        GetForkResults(&task);
        if (task.result != nullptr) {
          WriteAnswer(line, task.result);
          ++saved;
        } else {
          AnswerWithAddress(line);
        }
        free(line);
        ResetTask(&task);
      }
      continue;
    }
    for (Task& task : stack->tasks) {
      if (task.state == 1 && task.pid == pid) {
        saved += CollectAndSave(stack, &task);
        break;
      }
    }
  }
  return saved;
}

// After SIGTERM or SIGABRT: every line not yet answered (running, read or unread) is answered
// with its address, so that the analyzer gets every line back.
void FinishAfterSignal(TaskStack* stack) {
  for (Task& task : stack->tasks) {
    if (task.state != 1) continue;
    kill(task.pid, SIGKILL);
    while (waitpid(task.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    // A child that answered before it was stopped still counts.
    GetForkResults(&task);
    if (task.result != nullptr) {
      stack->SaveRes(&task);
    } else {
      AnswerWithAddress(task.line);
    }
    ResetTask(&task);
  }
  for (char* line = pending_line; line != nullptr; line = GetNextIP()) {
    AnswerWithAddress(line);
    free(line);
  }
  pending_line = nullptr;
}

void RemovePrivateFolder() {
  if (private_folder.empty()) return;
  OSRemoveMatch(private_folder.c_str(), "*");
  rmdir(private_folder.c_str());
  private_folder.clear();
}

// Answers 0, or the errno of a rename that failed; the result file then goes, since nobody
// looks for it under its own name.
int LvipCleanUp(bool rename) {
  if (request_stream != nullptr) fclose(request_stream);
  request_stream = nullptr;
  if (result_stream != nullptr) fclose(result_stream);
  result_stream = nullptr;
  int rename_error = 0;
  if (result_path != nullptr && rename && OSRenameFile(result_path, request_path) != 0) {
    rename_error = errno != 0 ? errno : EIO;
    unlink(result_path);
  }
  if (base_name != nullptr) LvipRemovePIDFromFile(base_name);
  SocketKill();
  RemovePrivateFolder();
  free(result_path);
  free(base_name);
  free(pending_line);
  result_path = base_name = pending_line = nullptr;
  return rename_error;
}

void SetProbesFromEnvironment() {
  const char* hosts = getenv(LVIP_PROBE_HOSTS_ENV);
  const char* port_text = getenv(LVIP_PROBE_PORT_ENV);
  if (hosts == nullptr && port_text == nullptr) return;
  std::vector<std::string> names;
  if (hosts != nullptr) {
    std::string current;
    for (const char* p = hosts;; ++p) {
      if (*p == '\0' || *p == ' ' || *p == ',' || *p == '\t') {
        if (!current.empty()) names.push_back(current);
        current.clear();
        if (*p == '\0') break;
      } else {
        current += *p;
      }
    }
  }
  while (!names.empty() && names.size() < 3) names.push_back(names.back());
  long port = port_text != nullptr ? strtol(port_text, nullptr, 10) : 80;
  if (port <= 0 || port > 65535) port = 80;
  SocketSetProbes(names.empty() ? nullptr : names[0].c_str(),
                  names.empty() ? nullptr : names[1].c_str(),
                  names.empty() ? nullptr : names[2].c_str(), static_cast<unsigned short>(port));
}

}  // namespace

extern "C" char* LvipBaseName(const char* path) {
  const char* dot = strrchr(path, '.');
  return CopyText(path, dot != nullptr ? static_cast<size_t>(dot - path) : strlen(path));
}

extern "C" int LvipTaskCount(int argc, char** argv) {
  if (argc != 3) return LVIP_DEFAULT_TASKS;
  int count = atoi(argv[2]);
  if (count < 1) return LVIP_DEFAULT_TASKS;
  return count > LVIP_MAX_TASKS ? LVIP_MAX_TASKS : count;
}

extern "C" void LvipAddPIDToFile(const char* base) {
  std::string path = std::string(base) + ".pid";
  FILE* file = fopen(path.c_str(), "a");
  if (file == nullptr) return;
  fputc('\t', file);
  OSSaveProcessID(file);
  fclose(file);
}

extern "C" void LvipRemovePIDFromFile(const char* base) {
  std::string path = std::string(base) + ".pid";
  FILE* file = fopen(path.c_str(), "r");
  if (file == nullptr) return;
  char line[512];
  char* got = fgets(line, sizeof line, file);
  fclose(file);
  if (got == nullptr) return;
  char* tab = strchr(line, '\t');
  if (tab == nullptr) return;
  *tab = '\0';
  file = fopen(path.c_str(), "w");
  if (file == nullptr) return;
  fputs(line, file);
  fclose(file);
}

extern "C" void LvipFailLineAllocation(int n) {
  fail_line_allocation_at = n;
  lines_allocated = 0;
}

extern "C" void LvipFailFork(int fail) { fail_fork = fail != 0; }

extern "C" int LvipMain(int argc, char** argv) {
  if (argc < 2) return LVIP_NO_ARGUMENT;
  int task_count = LvipTaskCount(argc, argv);
  SetProbesFromEnvironment();
  if (!SocketInit()) return LVIP_SOCKET_INIT_FAILED;
  if (!SocketTest()) {
    SocketKill();
    return LVIP_NO_NETWORK;
  }

  termination_requested = 0;
  line_allocation_failed = false;
  result_write_error = 0;
  request_read_failed = false;
  lines_allocated = 0;
  struct sigaction action {};
  action.sa_handler = TermHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocking wait returns to look at the flag
  struct sigaction saved_term, saved_abort;
  sigaction(SIGTERM, &action, &saved_term);
  sigaction(SIGABRT, &action, &saved_abort);
  auto restore_handlers = [&]() {
    sigaction(SIGTERM, &saved_term, nullptr);
    sigaction(SIGABRT, &saved_abort, nullptr);
  };

  request_path = argv[1];
  request_stream = fopen(request_path, "r");
  if (request_stream == nullptr) {
    LvipCleanUp(false);
    restore_handlers();
    return LVIP_CANT_READ_REQUEST;
  }
  base_name = LvipBaseName(request_path);
  if (base_name == nullptr) {
    LvipCleanUp(false);
    restore_handlers();
    return LVIP_NO_MEMORY_BASE;
  }
  std::string result_name = std::string(base_name) + ".rip";
  result_path = CopyText(result_name.c_str(), result_name.size());
  if (result_path == nullptr) {
    LvipCleanUp(false);
    restore_handlers();
    return LVIP_NO_MEMORY_RESULT_NAME;
  }
  result_stream = fopen(result_path, "w");
  if (result_stream == nullptr) {
    int error = errno;
    free(result_path);
    result_path = nullptr;
    LvipCleanUp(false);
    restore_handlers();
    return error;
  }
  LvipAddPIDToFile(base_name);

  TaskStack* stack = NewTaskStack(task_count, GetNextIP, InitNextSearch, SaveRes);
  TaskLoop(stack);
  if (termination_requested) FinishAfterSignal(stack);
  KillTaskStack(stack);

  if (fclose(result_stream) != 0 && result_write_error == 0) result_write_error = errno;
  result_stream = nullptr;
  int status = 0;
  if (result_write_error != 0 || request_read_failed ||
      (line_allocation_failed && !termination_requested)) {
    // The request file stays whole for another try; the partial result goes.
    std::string partial = result_path;
    free(result_path);
    result_path = nullptr;
    LvipCleanUp(false);
    unlink(partial.c_str());
    status = result_write_error != 0 ? result_write_error
             : request_read_failed   ? LVIP_CANT_READ_REQUEST
                                     : LVIP_NO_MEMORY_LINE;
  } else {
    status = LvipCleanUp(true);
  }
  request_path = nullptr;
  restore_handlers();
  return status;
}
