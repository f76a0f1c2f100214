// The console handler runs on a thread of its own: it sets a flag for the main thread, which stops
// between two blocks of a copy or two files, and ends the process itself only as a last resort.
#include "wincp/console_interrupt.h"

#include <windows.h>

#include "wincp/signals.h"
#include "wincp/win32_calls.h"

namespace wincp {

namespace {

volatile LONG g_interrupted = 0;

// Long enough for any one block of a copy; short against the system's own patience with a closing
// console (5 s).
constexpr DWORD kGraceMilliseconds = 2000;

BOOL WINAPI on_console_event(DWORD event) { return handle_console_event(event) ? TRUE : FALSE; }

}  // namespace

bool handle_console_event(unsigned long event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return false;
  }
  InterlockedExchange(&g_interrupted, 1);
  Sleep(kGraceMilliseconds);
  // Still here: the main thread waits where no check comes. Whatever it was writing is marked to go
  // when its handle closes, so ending the process now leaves no half copy either.
  win32.end_process(256 + kSigInt);
  return true;
}

void install_console_interrupt() {
  static bool installed = false;
  if (!installed) installed = SetConsoleCtrlHandler(on_console_event, TRUE) != FALSE;
}

bool console_interrupt_pending() { return InterlockedCompareExchange(&g_interrupted, 0, 0) != 0; }

void check_console_interrupt() {
  if (InterlockedExchange(&g_interrupted, 0) == 0) return;
  raise(kSigInt);
}

}  // namespace wincp
