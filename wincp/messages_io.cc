// What the message catalogue needs of the platform: the layer's own calls on Windows, POSIX natively.
#include "wincp/messages.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include "wincp/files.h"
#include "wincp/streams.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace wincp {
namespace {

#ifdef _WIN32
// Supplies the platform calls behind catalogue_io, with one set of functions for Windows and
// another for POSIX, chosen at build time. Callers reach them through the table's pointers, so
// replacing a pointer, as the tests do, redirects later calls. Both sets keep one contract:
// open_read gives a close-on-exec descriptor of at least 10, failures come back as -1, and a read
// that meets the end of the file returns a shorter count.
bool exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

int open_read(const char* path) {
  int fd = wincp::open(path, kOpenRead);
  if (fd < 0) return -1;
  // The low descriptor is closed whether or not the duplication worked, so a failure leaves
  // nothing open.
  if (fd < 10) {
    int moved = wincp::fcntl(fd, kFcntlDuplicate, 10);
    wincp::close(fd);
    if (moved < 0) return -1;
    fd = moved;
  }
  wincp::fcntl(fd, kFcntlSetCloseOnExec, 1);
  return fd;
}

long read_at(int fd, std::int64_t offset, void* buffer, std::size_t count) {
  if (wincp::lseek(fd, offset, 0) != offset) return -1;
  std::size_t done = 0;
  while (done < count) {
    // A single read may deliver less than asked; the loop goes on until the count is met or a read
    // returns 0 at the end of the file.
    long n = wincp::read(fd, static_cast<char*>(buffer) + done, count - done);
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

std::int64_t size(int fd) { return wincp::lseek(fd, 0, 2); }
void close_fd(int fd) { wincp::close(fd); }

void system_text(int code, char* out, std::size_t size) {
  out[0] = '\0';
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                           nullptr, static_cast<DWORD>(code), 0, out, static_cast<DWORD>(size), nullptr);
  // A result of 0 means the system has no text for the code, which callers see as an empty string.
  if (n == 0 || n >= size) {
    out[0] = '\0';
    return;
  }
  while (n > 0 && (out[n - 1] == ' ' || out[n - 1] == '\r' || out[n - 1] == '\n')) --n;
  out[n] = '\0';
  // The ANSI form of this conversion may work in place, so no second buffer is needed.
  CharToOemA(out, out);
}

void write_error(const char* bytes, std::size_t count) {
  Stream* err = standard_error();
  for (std::size_t i = 0; i < count; ++i) wincp::putc(static_cast<unsigned char>(bytes[i]), err);
  wincp::fflush(err);
}
#else
bool exists(const char* path) {
  struct ::stat st;
  return ::stat(path, &st) == 0;
}

int open_read(const char* path) {
  int fd = ::open(path, O_RDONLY);
  if (fd < 0) return -1;
  if (fd < 10) {
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return moved;
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

long read_at(int fd, std::int64_t offset, void* buffer, std::size_t count) {
  // pread takes its own offset and leaves the descriptor's position alone, so no seek is needed.
  ssize_t n = ::pread(fd, buffer, count, static_cast<off_t>(offset));
  return n < 0 ? -1 : static_cast<long>(n);
}

std::int64_t size(int fd) {
  struct ::stat st;
  return ::fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}
void close_fd(int fd) { ::close(fd); }

// Natively there is no Win32 text for a code.
void system_text(int, char* out, std::size_t) { out[0] = '\0'; }

void write_error(const char* bytes, std::size_t count) {
  while (count > 0) {
    // A partial write moves the pointer on and tries the rest; an error drops what is left, as
    // there is nowhere to report it.
    ssize_t n = ::write(2, bytes, count);
    if (n <= 0) return;
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
}
#endif

}  // namespace

// The initialisers are positional and must follow the field order of CatalogueIo.
CatalogueIo catalogue_io = {exists, open_read, read_at, size, close_fd, system_text, write_error};

}  // namespace wincp
