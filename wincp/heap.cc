// malloc, realloc and free on the process heap, with fatal failures written to standard error.
#include "wincp/heap.h"

#include <windows.h>

#include <cstring>

#include "wincp/errnum.h"
#include "wincp/printf_engine.h"
#include "wincp/win32_calls.h"

namespace wincp {
namespace {

// Hands out blocks from the process heap, whose handle the first malloc or realloc fetches through
// the win32 table and keeps here for later calls. A failed allocation returns null with the error
// number set, while a missing heap or a refused free goes to fatal, which does not return.
HANDLE g_heap = nullptr;

// Trailing spaces and line ends are trimmed so that the text can close a message; a code without a
// system text, or one that trims to nothing, becomes for example "error 1234".
void error_text(DWORD code, char* out, std::size_t size) {
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                           nullptr, code, 0, out, static_cast<DWORD>(size), nullptr);
  while (n > 0 && (out[n - 1] == ' ' || out[n - 1] == '\r' || out[n - 1] == '\n')) --n;
  if (n == 0) wincp::sprintf(out, "error %lu", static_cast<unsigned long>(code));
  else out[n] = '\0';
}

// An unattended run must not wait on a message box: the message goes to standard error and the
// process ends.
[[noreturn]] void fatal(const char* message) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err && err != INVALID_HANDLE_VALUE) {
    DWORD written;
    WriteFile(err, message, static_cast<DWORD>(std::strlen(message)), &written, nullptr);
    WriteFile(err, "\r\n", 2, &written, nullptr);
  }
  win32.end_process(kHeapFailureStatus);
  ExitProcess(kHeapFailureStatus);  // only reached when a test replaced the process end
}

// The caller's name is used only in the fatal message.
HANDLE heap_for(const char* caller) {
  if (g_heap) return g_heap;
  g_heap = win32.get_process_heap();
  if (!g_heap) {
    DWORD code = GetLastError();
    char text[256], message[400];
    error_text(code, text, sizeof text);
    wincp::sprintf(message, "%s%s failed: GetProcessHeap() failed: %s", "", caller, text);
    fatal(message);
  }
  return g_heap;
}

}  // namespace

void* malloc(std::size_t size) {
  HANDLE heap = heap_for("malloc()");
  // A size of 0 asks for one byte, so that null is left to mean failure.
  void* block = HeapAlloc(heap, HEAP_ZERO_MEMORY, size ? size : 1);
  if (!block) {
    DWORD code = GetLastError();
    set_error_number(code ? static_cast<int>(code) : kErrNoMemory);
    return nullptr;
  }
  set_error_number(0);
  return block;
}

void* realloc(void* block, std::size_t size) {
  if (!block) return wincp::malloc(size);
  HANDLE heap = heap_for("realloc()");
  // On failure the old block stays valid and still belongs to the caller.
  void* grown = HeapReAlloc(heap, HEAP_ZERO_MEMORY, block, size ? size : 1);
  if (!grown) {
    DWORD code = GetLastError();
    set_error_number(code ? static_cast<int>(code) : kErrNoMemory);
    return nullptr;
  }
  set_error_number(0);
  return grown;
}

void free(void* block) {
  if (!block) return;
  // The handle is stored before a block is handed out, so without it this block cannot have come
  // from here.
  if (!g_heap) {
    char message[100];
    wincp::sprintf(message, "%sfree(0x%p) failed: heap not initialized", "", block);
    fatal(message);
  }
  if (!win32.heap_free(g_heap, 0, block)) {
    DWORD code = GetLastError();
    char text[256], message[400];
    error_text(code, text, sizeof text);
    wincp::sprintf(message, "%sfree(0x%p) failed: HeapFree() failed: %s", "", block, text);
    fatal(message);
  }
}

}  // namespace wincp
