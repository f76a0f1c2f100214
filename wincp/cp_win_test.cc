// The copy command inside the Windows test program: failures injected through the Win32 call table.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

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

TEST(CopyCommand, TimesThatCannotBeKeptFailTheCopyAndLeaveTheTarget) {
  for (const char* scenario : {"keep_times_refused_m", "keep_times_refused_p"}) {
    wincp_test::fresh_directory(kArea);
    wincp_test::write_file(std::string(kArea) + "/a", "new contents");
    wincp_test::write_file(std::string(kArea) + "/b", "old contents");
    wincp_test::ChildResult result = wincp_test::run_child(scenario);
    ASSERT_TRUE(result.finished) << scenario;
    EXPECT_EQ(result.exit_code, 1u) << scenario;
    EXPECT_NE(result.error_output.find("cp: Cannot reset times on file \"cp_keep_fails/b\": "), std::string::npos)
        << scenario << ": " << result.error_output;
    EXPECT_EQ(wincp_test::read_file(std::string(kArea) + "/b"), "old contents") << scenario;
    // Nothing but the two files: the temporary copy is gone.
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((std::string(kArea) + "\\*").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    int names = 0;
    do {
      if (data.cFileName[0] != '.') ++names;
    } while (FindNextFileA(find, &data));
    FindClose(find);
    EXPECT_EQ(names, 2) << scenario;
  }
  wincp_test::remove_tree(kArea);
}

}  // namespace
