// Helpers of the Windows tests: fresh directories under the test root, child runs of this program.
#pragma once
#include <windows.h>

#include <string>

namespace wincp_test {

// A fresh, empty directory for one test (relative to the working directory, which is the test root
// in the build tree); anything left by an earlier run is removed first.
std::string fresh_directory(const std::string& name);
void remove_tree(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);

struct ChildResult {
  DWORD exit_code = 0xffffffff;
  std::string error_output;
  bool finished = false;
};

// Starts this test program with "--child=<scenario>" on the given standard handles (inheritable);
// answers the process handle, or none.
HANDLE start_child(const std::string& scenario, HANDLE in, HANDLE out, HANDLE err);

// Runs this test program with "--child=<scenario>"; standard error is captured. When stdout_handle is
// given it becomes the child's standard output.
ChildResult run_child(const std::string& scenario, HANDLE stdout_handle = nullptr, DWORD timeout_ms = 20000);

using ChildScenario = int (*)();
struct ChildRegistration {
  ChildRegistration(const char* name, ChildScenario scenario);
};

}  // namespace wincp_test

// Defines a scenario that the test program runs when started with --child=name.
#define WINCP_CHILD(name)                                                              \
  static int child_##name();                                                           \
  static ::wincp_test::ChildRegistration child_registration_##name(#name, child_##name); \
  static int child_##name()
