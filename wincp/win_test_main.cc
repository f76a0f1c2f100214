// Main of the Windows test program: runs a child scenario when asked, else the tests.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "wincp/win_test_support.h"

namespace wincp_test {

namespace {
// Supplies the test program's main and the helpers that build trees, read and write files and
// start child processes. A ChildRegistration puts a scenario into the map under its name.
// run_child starts this same program again with --child= and that name, and main in the child
// looks it up and returns the scenario's result as the exit code. The map is a static inside a
// function, so a registration object constructed before main, from whichever source file, finds it
// ready.
std::map<std::string, ChildScenario>& scenarios() {
  static std::map<std::string, ChildScenario> all;
  return all;
}
}  // namespace

// A second registration under the same name replaces the first.
ChildRegistration::ChildRegistration(const char* name, ChildScenario scenario) { scenarios()[name] = scenario; }

void remove_tree(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // DeleteFileA refuses a read-only file, so the attributes are reset first; the variable keeps
  // the old ones for the directory test below.
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileA(path.c_str());
    return;
  }
  WIN32_FIND_DATAA data;
  // Joined with a backslash, because a path that begins with the literal prefix gets no
  // translation of slashes.
  HANDLE find = FindFirstFileA((path + "\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (std::strcmp(data.cFileName, ".") == 0 || std::strcmp(data.cFileName, "..") == 0) continue;
      remove_tree(path + "\\" + data.cFileName);
    } while (FindNextFileA(find, &data));
    FindClose(find);
  }
  // Works only on an empty directory, so it comes after the contents are gone and the search
  // handle is closed.
  RemoveDirectoryA(path.c_str());
}

std::string fresh_directory(const std::string& name) {
  remove_tree(name);
  CreateDirectoryA(name.c_str(), nullptr);
  return name;
}

// Replaces an existing file. A failure is not reported here and shows only in the checks of the
// test that uses the file.
void write_file(const std::string& path, const std::string& bytes) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  if (h != INVALID_HANDLE_VALUE) {
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
  }
}

std::string read_file(const std::string& path) {
  // Full sharing lets a test read a file that another handle still has open. A file that cannot be
  // opened gives the same empty string as an empty one.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  std::string bytes;
  if (h == INVALID_HANDLE_VALUE) return bytes;
  char block[4096];
  DWORD got;
  while (ReadFile(h, block, sizeof block, &got, nullptr) && got > 0) bytes.append(block, got);
  CloseHandle(h);
  return bytes;
}

HANDLE start_child(const std::string& scenario, HANDLE in, HANDLE out, HANDLE err) {
  char program[MAX_PATH];
  GetModuleFileNameA(nullptr, program, MAX_PATH);
  std::string command = std::string("\"") + program + "\" --child=" + scenario;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  // TRUE lets the child inherit handles, so the three standard handles passed in must be
  // inheritable. The caller has to close the process handle returned.
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
    return nullptr;
  CloseHandle(process.hThread);
  return process.hProcess;
}

ChildResult run_child(const std::string& scenario, HANDLE stdout_handle, DWORD timeout_ms) {
  ChildResult result;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE err_read, err_write;
  if (!CreatePipe(&err_read, &err_write, &inherit, 0)) return result;
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);
  HANDLE process = start_child(scenario, nul, stdout_handle ? stdout_handle : nul, err_write);
  // The parent's copy of the write end must go before the reading starts; while it is open,
  // ReadFile would never see the end of the pipe.
  CloseHandle(err_write);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!process) {
    CloseHandle(err_read);
    return result;
  }
  // The pipe is drained before the wait, since a child that fills it would block and never exit.
  // timeout_ms is counted only from the end of the output.
  char block[512];
  DWORD got;
  while (ReadFile(err_read, block, sizeof block, &got, nullptr) && got > 0) result.error_output.append(block, got);
  CloseHandle(err_read);
  if (WaitForSingleObject(process, timeout_ms) == WAIT_OBJECT_0) {
    result.finished = true;
    GetExitCodeProcess(process, &result.exit_code);
  } else {
    // finished is not set on this path, which is how the caller tells a timeout from an exit.
    TerminateProcess(process, 99);
  }
  CloseHandle(process);
  return result;
}

}  // namespace wincp_test

int main(int argc, char** argv) {
  // The test listing is parsed on Linux: no CR before each newline.
  _setmode(_fileno(stdout), _O_BINARY);
  // Handled before gtest starts, so a child runs its scenario and no tests. 8 is the length of
  // --child=, and an unknown name exits with 120.
  if (argc > 1 && std::strncmp(argv[1], "--child=", 8) == 0) {
    auto& all = wincp_test::scenarios();
    auto it = all.find(argv[1] + 8);
    return it == all.end() ? 120 : it->second();
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
