// The copy command inside the Windows test program: failures and console events injected through the
// Win32 call table.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wincp/console_interrupt.h"
#include "wincp/cp.h"
#include "wincp/streams.h"
#include "wincp/win32_calls.h"
#include "win_test_support.h"

namespace {

const char kArea[] = "cp_keep_fails";

// Setting a file's times and attributes fails; everything else is the real call.
BOOL WINAPI refuse_basic_information(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size) {
  if (kind == FileBasicInfo) {
    SetLastError(ERROR_WRITE_PROTECT);
    return FALSE;
  }
  return SetFileInformationByHandle(file, kind, info, size);
}

int copy_with_times_refused(const char* option) {
  wincp::win32.set_file_information_by_handle = refuse_basic_information;
  std::string source = std::string(kArea) + "/a";
  std::string target = std::string(kArea) + "/b";
  char* argv[] = {const_cast<char*>("cp"), const_cast<char*>(option), &source[0], &target[0], nullptr};
  int status = wincp::cp_main(4, argv, nullptr);
  wincp::flush_all_streams();
  return status;
}

WINCP_CHILD(keep_times_refused_m) { return copy_with_times_refused("-m"); }
WINCP_CHILD(keep_times_refused_p) { return copy_with_times_refused("-p"); }

// Names in the area, leaving out "." and "..".
std::vector<std::string> names_in(const std::string& area) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((area + "\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    if (data.cFileName[0] != '.') names.push_back(data.cFileName);
  } while (FindNextFileA(find, &data));
  FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CopyCommand, TimesThatCannotBeKeptFailTheCopyAndLeaveTheTarget) {
  for (const char* scenario : {"keep_times_refused_m", "keep_times_refused_p"}) {
    for (bool old_target : {true, false}) {
      wincp_test::fresh_directory(kArea);
      wincp_test::write_file(std::string(kArea) + "/a", "new contents");
      if (old_target) wincp_test::write_file(std::string(kArea) + "/b", "old contents");
      wincp_test::ChildResult result = wincp_test::run_child(scenario);
      ASSERT_TRUE(result.finished) << scenario;
      EXPECT_EQ(result.exit_code, 1u) << scenario;
      EXPECT_NE(result.error_output.find("cp: Cannot reset times on file \"cp_keep_fails/b\": "), std::string::npos)
          << scenario << ": " << result.error_output;
      // The old target as it was, or no half-finished new one; no temporary copy either.
      if (old_target) {
        EXPECT_EQ(wincp_test::read_file(std::string(kArea) + "/b"), "old contents") << scenario;
        EXPECT_EQ(names_in(kArea), (std::vector<std::string>{"a", "b"})) << scenario;
      } else {
        EXPECT_EQ(names_in(kArea), (std::vector<std::string>{"a"})) << scenario;
      }
    }
  }
  wincp_test::remove_tree(kArea);
}

// ---- -f deletes only a target that refused the copy ------------------------------------------------

const char kForceArea[] = "cp_force_full";

BOOL WINAPI disk_full(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED) {
  *written = 0;
  SetLastError(ERROR_DISK_FULL);
  return FALSE;
}

WINCP_CHILD(force_on_full_disk) {
  wincp::win32.write_file = disk_full;
  std::string source = std::string(kForceArea) + "/a";
  std::string target = std::string(kForceArea) + "/b";
  char* argv[] = {const_cast<char*>("cp"), const_cast<char*>("-f"), &source[0], &target[0], nullptr};
  int status = wincp::cp_main(4, argv, nullptr);
  wincp::flush_all_streams();
  return status;
}

TEST(CopyCommand, ForceNeverDeletesATargetWhoseCopyFailedForAnotherReason) {
  wincp_test::fresh_directory(kForceArea);
  wincp_test::write_file(std::string(kForceArea) + "/a", "new contents");
  wincp_test::write_file(std::string(kForceArea) + "/b", "old contents");
  wincp_test::ChildResult result = wincp_test::run_child("force_on_full_disk");
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exit_code, 1u);
  EXPECT_NE(result.error_output.find("cp: Error copying file cp_force_full/a to cp_force_full/b: "), std::string::npos)
      << result.error_output;
  EXPECT_EQ(wincp_test::read_file(std::string(kForceArea) + "/b"), "old contents");
  EXPECT_EQ(names_in(kForceArea), (std::vector<std::string>{"a", "b"}));
  wincp_test::remove_tree(kForceArea);
}

// ---- closing the console during a copy -------------------------------------------------------------

const char kCloseArea[] = "cp_console_close";
constexpr int kCloseSourceBlocks = 40;  // of 1 MiB: many blocks, so the close lands mid-copy

DWORD WINAPI close_console(LPVOID) {
  wincp::handle_console_event(CTRL_CLOSE_EVENT);
  return 0;
}

// The first block written starts the console's close on a thread of its own, as the system would;
// every block then takes a little while, so the copy is still under way when the event lands.
BOOL WINAPI slow_write_that_closes(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) {
  static bool started = false;
  if (!started) {
    started = true;
    HANDLE thread = CreateThread(nullptr, 0, close_console, nullptr, 0, nullptr);
    if (thread) CloseHandle(thread);
  }
  Sleep(50);
  return WriteFile(file, buffer, count, written, overlapped);
}

WINCP_CHILD(console_close_during_copy) {
  wincp::win32.write_file = slow_write_that_closes;
  std::string source = std::string(kCloseArea) + "/big";
  std::string target = std::string(kCloseArea) + "/old";
  char* argv[] = {const_cast<char*>("cp"), &source[0], &target[0], nullptr};
  return wincp::cp_main(3, argv, nullptr);
}

TEST(CopyCommand, ClosingTheConsoleMidCopyRemovesTheTemporaryAndKeepsTheOldTarget) {
  wincp_test::fresh_directory(kCloseArea);
  wincp_test::write_file(std::string(kCloseArea) + "/big", std::string(kCloseSourceBlocks << 20, 'x'));
  wincp_test::write_file(std::string(kCloseArea) + "/old", "old contents");
  wincp_test::ChildResult result = wincp_test::run_child("console_close_during_copy", nullptr, 60000);
  ASSERT_TRUE(result.finished);
  // Ended as by SIGINT's default action, not as a finished copy.
  EXPECT_EQ(result.exit_code, 256u + 2u) << result.error_output;
  EXPECT_EQ(wincp_test::read_file(std::string(kCloseArea) + "/old"), "old contents");
  EXPECT_EQ(names_in(kCloseArea), (std::vector<std::string>{"big", "old"}));
  wincp_test::remove_tree(kCloseArea);
}

}  // namespace
