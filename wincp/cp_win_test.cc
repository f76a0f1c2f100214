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

// ---- a run ended from outside mid-copy --------------------------------------------------------------

const char kKilledArea[] = "cp_killed";
constexpr int kKilledSourceBlocks = 40;  // of 1 MiB, written slowly: the end comes mid-copy

BOOL WINAPI slow_write(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) {
  Sleep(50);
  return WriteFile(file, buffer, count, written, overlapped);
}

int copy_slowly_to(const char* name) {
  wincp::win32.write_file = slow_write;
  std::string source = std::string(kKilledArea) + "/big";
  std::string target = std::string(kKilledArea) + "/" + name;
  char* argv[] = {const_cast<char*>("cp"), &source[0], &target[0], nullptr};
  return wincp::cp_main(3, argv, nullptr);
}

WINCP_CHILD(killed_copy_to_new_name) { return copy_slowly_to("fresh"); }
WINCP_CHILD(killed_copy_onto_old_target) { return copy_slowly_to("old"); }

// Whether a file other than the source and the old target holds a few blocks already.
bool copy_under_way() {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((std::string(kKilledArea) + "\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  do {
    std::string name = data.cFileName;
    if (name != "." && name != ".." && name != "big" && name != "old" && data.nFileSizeLow >= (2u << 20)) found = true;
  } while (!found && FindNextFileA(find, &data));
  FindClose(find);
  return found;
}

// TerminateProcess is what SIGKILL, SIGTERM and SIGHUP amount to for a program under wine: no code
// of its own runs. What it was writing is still marked for deletion, and goes with its handles.
TEST(CopyCommand, ARunEndedFromOutsideLeavesNoPartOfACopyAndTheOldTargetWhole) {
  struct Case {
    const char* scenario;
    bool old_target;
  };
  for (const Case& c : {Case{"killed_copy_to_new_name", false}, Case{"killed_copy_onto_old_target", true}}) {
    wincp_test::fresh_directory(kKilledArea);
    wincp_test::write_file(std::string(kKilledArea) + "/big", std::string(kKilledSourceBlocks << 20, 'x'));
    if (c.old_target) wincp_test::write_file(std::string(kKilledArea) + "/old", "old contents");
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
    HANDLE process = wincp_test::start_child(c.scenario, nul, nul, nul);
    ASSERT_NE(process, nullptr) << c.scenario;
    bool under_way = false;
    for (int i = 0; i < 600 && !under_way; ++i) {
      Sleep(50);
      under_way = copy_under_way();
    }
    EXPECT_TRUE(under_way) << c.scenario;
    TerminateProcess(process, 9);
    WaitForSingleObject(process, 30000);
    CloseHandle(process);
    CloseHandle(nul);
    // The wine server closes the handles of a process it has seen end a moment later.
    std::vector<std::string> expected = c.old_target ? std::vector<std::string>{"big", "old"} : std::vector<std::string>{"big"};
    for (int i = 0; i < 100 && names_in(kKilledArea) != expected; ++i) Sleep(50);
    EXPECT_EQ(names_in(kKilledArea), expected) << c.scenario;
    if (c.old_target) {
      EXPECT_EQ(wincp_test::read_file(std::string(kKilledArea) + "/old"), "old contents");
    }
  }
  wincp_test::remove_tree(kKilledArea);
}

}  // namespace
