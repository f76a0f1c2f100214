// Start-up of a real program of the layer (cp.exe) with its arguments from a TARNARGS block, from
// '~' environment entries and from its command line.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wincp/win_test_support.h"

namespace {

using wincp_test::fresh_directory;
using wincp_test::read_file;
using wincp_test::write_file;

// Starts cp.exe, taken from the directory of the test executable, and checks which source its
// arguments came from: a TARNARGS block, '~' entries or the command line. Each test builds an
// environment block, passes it to run_cp and judges the run by exit code and, where a copy is
// expected, by the file it leaves. The fixture shares one inheritable 4096-byte mapping with the
// child, and the handle's value travels as hex text in TARNARGS. The block names the process it is
// meant for, so it is filled after the child is created and before its thread runs.
std::string cp_program() {
  char program[MAX_PATH];
  GetModuleFileNameA(nullptr, program, MAX_PATH);
  std::string path = program;
  return path.substr(0, path.find_last_of("\\/") + 1) + "cp.exe";
}

// This process's environment with extra entries, as a block for CreateProcess.
std::string environment_with(const std::vector<std::string>& extra) {
  std::string block;
  char* current = GetEnvironmentStringsA();
  for (char* p = current; *p; p += std::strlen(p) + 1) {
    // Entries of this process that could themselves supply arguments are left out, so the outcome
    // depends on the extra entries alone.
    if (std::strncmp(p, "TARNARGS=", 9) == 0 || p[0] == '~') continue;
    block.append(p).push_back('\0');
  }
  FreeEnvironmentStringsA(current);
  for (auto& e : extra) block.append(e).push_back('\0');
  // Each entry ends with its own null; this further null ends the whole block.
  block.push_back('\0');
  return block;
}

struct ChildRun {
  DWORD exit_code = 0xffffffff;
  bool finished = false;
};

// Starts cp.exe suspended with the command line and environment; `before` may fill the block once
// the child's process id is known.
template <typename Before>
ChildRun run_cp(const std::string& command_line, const std::string& environment, Before before) {
  ChildRun run;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::string line = command_line;
  std::string env = environment;
  std::string program = cp_program();
  // Handle inheritance is on so that the mapping handle has the same value in the child as in the
  // text of TARNARGS. If creation fails, finished stays false.
  if (!CreateProcessA(program.c_str(), &line[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, &env[0], nullptr,
                      &startup, &process))
    return run;
  before(process.dwProcessId);
  ResumeThread(process.hThread);
  if (WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0) {
    run.finished = true;
    GetExitCodeProcess(process.hProcess, &run.exit_code);
  } else {
    // A child still running after 30 seconds is killed; finished stays false and exit_code keeps
    // 0xffffffff.
    TerminateProcess(process.hProcess, 99);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return run;
}

// Lowest byte first: 100000 is 0x186A0 and is stored as A0 86 01 00.
void put32(unsigned char* p, DWORD v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

class StartupBlock : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_directory("startup_block");
    write_file(dir_ + "\\src", "from the block");
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE, 0, 4096, nullptr);
    ASSERT_NE(mapping_, nullptr);
    view_ = static_cast<unsigned char*>(MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(view_, nullptr);
  }
  void TearDown() override {
    UnmapViewOfFile(view_);
    CloseHandle(mapping_);
  }
  // Writes the process id at byte 8, the count at 16 and the null-terminated strings from 20 on:
  // "cp" takes bytes 20 to 22 and the next string starts at 23. Lengths are not checked, so the
  // strings must fit in the 4076 bytes left.
  void fill(DWORD pid, const std::vector<std::string>& args) {
    std::memset(view_, 0, 4096);
    put32(view_ + 8, pid);
    put32(view_ + 16, static_cast<DWORD>(args.size()));
    std::size_t at = 20;
    for (auto& a : args) {
      std::memcpy(view_ + at, a.c_str(), a.size() + 1);
      at += a.size() + 1;
    }
  }
  std::string tarnargs() {
    char text[40];
    std::snprintf(text, sizeof text, "TARNARGS=%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(mapping_)));
    return text;
  }
  std::string dir_;
  HANDLE mapping_ = nullptr;
  unsigned char* view_ = nullptr;
};

TEST_F(StartupBlock, ArgumentsComeFromTheBlockMeantForTheChild) {
  std::string env = environment_with({tarnargs()});
  // The command line has a single operand, which would end in a usage error, so success shows that
  // the block was used.
  ChildRun run = run_cp("cp.exe only-one-operand", env, [&](DWORD pid) {
    fill(pid, {"cp", dir_ + "\\src", dir_ + "\\dst"});
  });
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(read_file(dir_ + "\\dst"), "from the block");
}

TEST_F(StartupBlock, ABlockForAnotherProcessIsIgnored) {
  std::string env = environment_with({tarnargs()});
  std::string line = "cp.exe " + dir_ + "\\src " + dir_ + "\\by_line";
  // The id is off by 4, so the block names another process and the child falls back to its command
  // line.
  ChildRun run = run_cp(line, env, [&](DWORD pid) { fill(pid + 4, {"cp", dir_ + "\\src", dir_ + "\\by_block"}); });
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(read_file(dir_ + "\\by_line"), "from the block");
  EXPECT_EQ(GetFileAttributesA((dir_ + "\\by_block").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(StartupBlock, ACountBeyondTheMappingIsRefused) {
  std::string env = environment_with({tarnargs()});
  // The command line alone has too few operands: usage, status 2, and no crash on the bad block.
  ChildRun run = run_cp("cp.exe x", env, [&](DWORD pid) {
    fill(pid, {"cp"});
    put32(view_ + 16, 100000);
    // No null is left from byte 20 to the end of the mapping, so neither the count nor a search
    // for a terminator stops a reader inside it.
    std::memset(view_ + 20, 'a', 4096 - 20);
  });
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exit_code, 2u);
}

TEST(StartupTilde, TildeEntriesServeOnlyAfterATabMark) {
  std::string dir = fresh_directory("startup_tilde");
  write_file(dir + "\\src", "tilde");
  std::string env = environment_with({"~cp", "~" + dir + "\\src", "~" + dir + "\\dst"});
  // The tab straight after the program name selects the '~' entries; the word behind it must not
  // become an operand.
  ChildRun tab = run_cp("cp.exe\tnot-an-argument", env, [](DWORD) {});
  ASSERT_TRUE(tab.finished);
  EXPECT_EQ(tab.exit_code, 0u);
  EXPECT_EQ(read_file(dir + "\\dst"), "tilde");
  // Without the tab the command line decides: one operand, usage, status 2.
  ChildRun blank = run_cp("cp.exe lonely", env, [](DWORD) {});
  ASSERT_TRUE(blank.finished);
  EXPECT_EQ(blank.exit_code, 2u);
}

}  // namespace
