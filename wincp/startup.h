// Program start-up of the run-time layer: argument sources, the environment given to main, the
// clean-up handlers and the exit path.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wincp {

// ---- clean-up handlers ------------------------------------------------------------------------------

constexpr int kMaxExitHandlers = 32;
// 0, or -1 when 32 handlers are registered already.
int atexit(void (*handler)());
// Calls the registered handlers, newest first, each once.
void run_exit_handlers();

// ---- argument and environment sources (portable, so they can be tested anywhere) ------------------

// Expands one wildcard word (its quotes removed) into names, sorted; answers false on no memory.
// Nothing matching keeps the word itself.
using WordExpander = bool (*)(const char* pattern, std::vector<std::string>* out);

// Splits a command line into words: blanks and tabs separate; ' and " quote (the other quote and
// blanks are ordinary inside); inside double quotes \" is a lone "; words holding an unquoted '*',
// '?' or '[' go through the expander. The program name is a word like the others.
bool split_command_line(const char* line, WordExpander expander, std::vector<std::string>* words);

// True when the program name at the start of the command line ended at a tab.
bool command_line_tab_mark(const char* line);

// The arguments of an argument block of `size` bytes meant for process `pid`; false when it is for
// another process or does not hold what its count claims.
bool parse_argument_block(const unsigned char* block, std::size_t size, std::uint32_t pid,
                          std::vector<std::string>* arguments);

// What the environment block holds for start-up.
struct EnvironmentParts {
  std::vector<std::string> tilde_arguments;  // '~' entries without the '~'
  std::vector<std::string> drive_entries;    // '=' entries as they are
  std::vector<std::string> environment;      // for main: no TARNARGS, no "path" in any case, one PATH
  std::vector<std::string> tarnargs_values;  // the values of TARNARGS entries, in order
};
EnvironmentParts split_environment(const std::vector<std::string>& entries);

enum ArgumentSource { kFromCommandLine, kFromBlock, kFromTildeEntries };
ArgumentSource choose_argument_source(bool tab_mark, bool block_accepted, bool have_tilde_entries);

// ---- the environment main sees ----------------------------------------------------------------------

// Makes these entries the environment getenv reads (and the locale and catalogue look-ups).
void set_program_environment(const std::vector<std::string>& entries);
// The value of the first entry whose name equals the given one exactly, or none.
const char* getenv(const char* name);

// ---- the Windows program's start and end ----------------------------------------------------------

using MainFunction = int (*)(int argc, char** argv, char** envp);
// Builds the arguments and the environment from the process (block, '~' entries or command line),
// calls main and exits with its result. Never returns.
[[noreturn]] void start_program(MainFunction main_function);
// Clean-up handlers, every stream flushed, then the process ends with status & 0xff.
[[noreturn]] void exit(int status);
[[noreturn]] void _exit(int status);

}  // namespace wincp
