// Start-up and exit of a Windows program of the layer: the argument source, the environment, main.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "wincp/files.h"
#include "wincp/startup.h"
#include "wincp/streams.h"
#include "wincp/wildcard.h"

namespace wincp {

namespace {

[[noreturn]] void start_failure(const char* message) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written;
  if (err && err != INVALID_HANDLE_VALUE) {
    WriteFile(err, message, static_cast<DWORD>(std::strlen(message)), &written, nullptr);
    WriteFile(err, "\r\n", 2, &written, nullptr);
  }
  ExitProcess(127);
}

bool expand_word(const char* pattern, std::vector<std::string>* out) {
  WordList list;
  int result = glob(pattern, kGlobKeepPattern, nullptr, &list);
  if (result == kGlobNoMemory) {
    word_list_free(&list);
    return false;
  }
  try {
    for (std::size_t i = 0; i < list.count; ++i) out->emplace_back(list.words[list.leading + i]);
  } catch (...) {
    word_list_free(&list);
    return false;
  }
  word_list_free(&list);
  return true;
}

// The block named by a TARNARGS value: mapped, bounded by its mapping, and for this process only.
bool read_block(const std::string& value, std::vector<std::string>* arguments) {
  char* end = nullptr;
  unsigned long long handle_value = std::strtoull(value.c_str(), &end, 16);
  if (end == value.c_str()) return false;
  HANDLE mapping = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle_value));
  void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  if (!view) return false;
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(view, &info, sizeof info) == 0) return false;
  std::size_t size = info.RegionSize - static_cast<std::size_t>(static_cast<char*>(view) -
                                                                static_cast<char*>(info.BaseAddress));
  // The view stays mapped for the life of the process, as the parent expects.
  return parse_argument_block(static_cast<const unsigned char*>(view), size, GetCurrentProcessId(), arguments);
}

// The command line in the code page the file calls use (OEM from here on), so that a name typed
// as a listing shows it is found. The narrow command line is in the ANSI code page and would not
// be. A character the code page cannot hold exactly becomes '|', which no file name may hold and
// which is no wildcard, so such a word can only fail, never name another file.
bool command_line_in_file_code_page(std::string* out) {
  const wchar_t* wide = GetCommandLineW();
  UINT code_page = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  int n = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide, -1, nullptr, 0, "|", nullptr);
  if (n <= 0) return false;
  try {
    out->assign(static_cast<std::size_t>(n), '\0');
  } catch (...) {
    return false;
  }
  if (WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide, -1, &(*out)[0], n, "|", nullptr) <= 0) return false;
  out->resize(static_cast<std::size_t>(n - 1));
  return true;
}

std::vector<std::string> g_arguments;
std::vector<char*> g_argv;
std::vector<char*> g_envp;

}  // namespace

void start_program(MainFunction main_function) {
  descriptor_table_size();  // descriptors 0, 1 and 2 on the standard handles
  SetFileApisToOEM();
  std::string command_line;
  if (!command_line_in_file_code_page(&command_line)) start_failure("_main: argument allocation error.");
  const char* line = command_line.c_str();
  bool tab_mark = command_line_tab_mark(line);

  std::vector<std::string> entries;
  EnvironmentParts parts;
  bool block_accepted = false;
  std::vector<std::string> block_arguments;
  try {
    if (char* block = GetEnvironmentStringsA()) {
      for (char* p = block; *p; p += std::strlen(p) + 1) entries.emplace_back(p);
      FreeEnvironmentStringsA(block);
    }
    parts = split_environment(entries);
  } catch (...) {
    start_failure("_main: environment allocation error.");
  }
  if (!parts.tarnargs_values.empty()) block_accepted = read_block(parts.tarnargs_values.back(), &block_arguments);

  ArgumentSource source = choose_argument_source(tab_mark, block_accepted, !parts.tilde_arguments.empty());
  if (source != kFromCommandLine) SetErrorMode(SetErrorMode(0) | SEM_NOGPFAULTERRORBOX);
  try {
    if (source == kFromBlock) g_arguments = block_arguments;
    else if (source == kFromTildeEntries) g_arguments = parts.tilde_arguments;
  } catch (...) {
    start_failure("_main: argument allocation error.");
  }
  try {
    set_drive_entries(parts.drive_entries);
  } catch (...) {
    start_failure("_main: current drive allocation error.");
  }
  static EnvironmentParts kept;  // lives until the process ends, like the vectors pointing into it
  kept = std::move(parts);
  try {
    set_program_environment(kept.environment);
    for (auto& entry : kept.environment) g_envp.push_back(const_cast<char*>(entry.c_str()));
    g_envp.push_back(nullptr);
  } catch (...) {
    start_failure("_main: environment allocation error.");
  }

  if (source == kFromCommandLine && !split_command_line(line, expand_word, &g_arguments))
    start_failure("_main: argument allocation error.");
  try {
    for (auto& argument : g_arguments) g_argv.push_back(const_cast<char*>(argument.c_str()));
    g_argv.push_back(nullptr);
  } catch (...) {
    start_failure("_main: argument allocation error.");
  }
  exit(main_function(static_cast<int>(g_arguments.size()), g_argv.data(), g_envp.data()));
}

void exit(int status) {
  run_exit_handlers();
  flush_all_streams();
  ExitProcess(static_cast<UINT>(status) & 0xff);
}

void _exit(int status) { ExitProcess(static_cast<UINT>(status)); }

}  // namespace wincp
