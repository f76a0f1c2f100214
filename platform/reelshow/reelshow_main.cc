// Stand-in for the external movie player: records how it was started, then waits to be killed.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "reelshow/record.h"

namespace {

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Should whoever started us die without killing us, we go too: a stray player would hold the
  // test runner's output pipes open.
  pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) return 1;

  reelshow::Record record;
  record.pid = getpid();
  sigset_t blocked;
  sigprocmask(SIG_BLOCK, nullptr, &blocked);
  for (int signal_number = 1; signal_number <= 64; ++signal_number) {
    if (sigismember(&blocked, signal_number) == 1) record.blocked_mask |= uint64_t{1} << (signal_number - 1);
  }
  for (int i = 0; i < argc; ++i) record.arguments.emplace_back(argv[i]);

  if (const char* path = std::getenv(reelshow::kRecordVariable)) {
    // One write on an append descriptor: records of players started one after another never mix.
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0 || !WriteAll(fd, reelshow::FormatRecord(record))) {
      std::perror("reelshow: record");
      return 1;
    }
    close(fd);
  }
  for (;;) pause();
}
