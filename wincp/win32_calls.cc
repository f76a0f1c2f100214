// The table of replaceable Win32 calls and the system family it reports.
#include "wincp/win32_calls.h"

namespace wincp {

namespace {
// Fills the table with the real Win32 functions and caches the system family. is_nt_family asks
// through win32, so after swapping get_version a test must call forget_system_family, or the
// cached answer stays.
void WINAPI end_process_now(UINT status) { ExitProcess(status); }
// The table's end_process has the default calling convention, which differs from WINAPI on 32-bit
// x86.
void end_process_adapter(UINT status) { end_process_now(status); }
int g_family = -1;  // -1 unknown, 1 NT, 0 the older family
}  // namespace

Win32Calls real_win32_calls() {
  Win32Calls calls;
  calls.get_version = GetVersion;
  calls.get_file_attributes = GetFileAttributesA;
  calls.find_first_file = FindFirstFileA;
  calls.find_close = FindClose;
  calls.create_file = CreateFileA;
  calls.get_full_path_name = GetFullPathNameA;
  calls.get_file_information_by_handle = GetFileInformationByHandle;
  calls.write_file = WriteFile;
  calls.set_file_information_by_handle = SetFileInformationByHandle;
  calls.get_process_heap = GetProcessHeap;
  calls.heap_free = HeapFree;
  calls.end_process = end_process_adapter;
  return calls;
}

Win32Calls win32 = real_win32_calls();

bool is_nt_family() {
  // A version word of 0x80000004 gives 0, and 0x00000005 gives 1.
  if (g_family < 0) g_family = (win32.get_version() & 0x80000000u) ? 0 : 1;
  return g_family == 1;
}

void forget_system_family() { g_family = -1; }

}  // namespace wincp
