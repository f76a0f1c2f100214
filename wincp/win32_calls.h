// The few Win32 calls whose answers decide the older-family branches, gathered in one replaceable table.
#pragma once
#include <windows.h>

namespace wincp {

// Real calls by default; a test swaps entries to play a system the machine is not (wine reports NT).
struct Win32Calls {
  DWORD(WINAPI* get_version)();
  DWORD(WINAPI* get_file_attributes)(LPCSTR name);
  HANDLE(WINAPI* find_first_file)(LPCSTR name, LPWIN32_FIND_DATAA data);
  BOOL(WINAPI* find_close)(HANDLE find);
  HANDLE(WINAPI* create_file)(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD attributes, HANDLE model);
  DWORD(WINAPI* get_full_path_name)(LPCSTR name, DWORD size, LPSTR buffer, LPSTR* file_part);
  BOOL(WINAPI* get_file_information_by_handle)(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info);
  BOOL(WINAPI* write_file)(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped);
  BOOL(WINAPI* set_file_information_by_handle)(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size);
  HANDLE(WINAPI* get_process_heap)();
  BOOL(WINAPI* heap_free)(HANDLE heap, DWORD flags, LPVOID block);
  void (*end_process)(UINT status);
};

extern Win32Calls win32;
// The calls as the system provides them, to put back after a test.
Win32Calls real_win32_calls();

// True on the NT family (high bit of the version word clear). Noted once; forget_system_family()
// makes the next call look again.
bool is_nt_family();
void forget_system_family();

}  // namespace wincp
