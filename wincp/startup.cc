// The portable half of start-up: handlers, command-line words, argument blocks and the environment.
#include "wincp/startup.h"

#include <cstdlib>
#include <cstring>

#include "wincp/setlocale.h"

namespace wincp {

namespace {
// Gathers the start-up steps that are plain computation: a stack of exit handlers, a command-line
// splitter, an argument block reader, a sorter for environment entries and the look-up behind
// getenv. The parsers hand their results to the caller and keep nothing; the handler stack and
// g_environment are shared state without a lock. set_program_environment also points
// environment_lookup at getenv, so later locale look-ups read the stored entries.
void (*g_handlers[kMaxExitHandlers])();
int g_handler_count = 0;

std::vector<std::string> g_environment;
}  // namespace

int atexit(void (*handler)()) {
  if (g_handler_count >= kMaxExitHandlers) return -1;
  g_handlers[g_handler_count++] = handler;
  return 0;
}

void run_exit_handlers() {
  // A handler may register another or call exit again: each runs once, newest first.
  while (g_handler_count > 0) {
    // The count drops before the call, so a handler that enters this loop again continues with the
    // next older one, and its own slot is free if it registers another.
    void (*handler)() = g_handlers[--g_handler_count];
    if (handler) handler();
  }
}

bool command_line_tab_mark(const char* line) {
  if (!line) return false;
  const char* p = line;
  while (*p && *p != ' ' && *p != '\t') ++p;
  return *p == '\t';
}

bool split_command_line(const char* line, WordExpander expander, std::vector<std::string>* words) {
  if (!line) return true;
  const char* p = line;
  // Growing a string or vector can throw; that becomes false, like a failed expander. Words split
  // before the failure stay in the output.
  try {
    while (true) {
      while (*p == ' ' || *p == '\t') ++p;
      if (!*p) break;
      std::string word;
      bool wild = false;
      char quote = 0;
      // Quotes can open and close inside a word: ab"c d"e gives abc de, and '' gives an empty
      // word. An unclosed quote runs to the end of the line.
      while (*p && (quote || (*p != ' ' && *p != '\t'))) {
        char c = *p;
        if (quote) {
          if (c == quote) {
            quote = 0;
          } else if (quote == '"' && c == '\\' && p[1] == '"') {
            word.push_back('"');
            // Skips the backslash; the common step below skips the quote, which therefore does not
            // close the word's quoting.
            ++p;
          } else {
            word.push_back(c);
          }
        } else if (c == '\'' || c == '"') {
          quote = c;
        } else {
          if (c == '*' || c == '?' || c == '[') wild = true;
          word.push_back(c);
        }
        ++p;
      }
      // One unquoted wildcard marks the whole word, so a*'b*' reaches the expander as a*b* and it
      // cannot tell which star was quoted.
      if (wild && expander) {
        std::vector<std::string> found;
        if (!expander(word.c_str(), &found)) return false;
        if (found.empty()) words->push_back(word);
        for (auto& name : found) words->push_back(name);
      } else {
        words->push_back(word);
      }
    }
  } catch (...) {
    return false;
  }
  return true;
}

bool parse_argument_block(const unsigned char* block, std::size_t size, std::uint32_t pid,
                          std::vector<std::string>* arguments) {
  auto le32 = [&](std::size_t at) {
    return std::uint32_t{block[at]} | (std::uint32_t{block[at + 1]} << 8) | (std::uint32_t{block[at + 2]} << 16) |
           (std::uint32_t{block[at + 3]} << 24);
  };
  // The texts begin at offset 20, right after the four count bytes, so this check keeps both
  // header reads inside the block.
  if (!block || size < 20) return false;
  if (le32(8) != pid) return false;
  std::uint32_t count = le32(16);
  // The parent's count is outside input: every text must lie inside the mapping, NUL and all.
  std::vector<std::string> found;
  std::size_t at = 20;
  // Nothing is reserved from the count: a claim of 1000000 over two texts fails at the third. The
  // caller's vector is assigned only after the loop, so a refusal leaves it untouched.
  for (std::uint32_t i = 0; i < count; ++i) {
    if (at >= size) return false;
    const void* nul = std::memchr(block + at, '\0', size - at);
    if (!nul) return false;
    std::size_t length = static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - (block + at));
    try {
      found.emplace_back(reinterpret_cast<const char*>(block + at), length);
    } catch (...) {
      return false;
    }
    at += length + 1;
  }
  *arguments = std::move(found);
  return true;
}

namespace {
bool name_is(const std::string& entry, const char* name, bool any_case) {
  std::size_t n = std::strlen(name);
  // The length check guards entry[n], and the '=' there makes the match exact: PATHEXT=.EXE is not
  // "path".
  if (entry.size() <= n || entry[n] != '=') return false;
  for (std::size_t i = 0; i < n; ++i) {
    char a = entry[i], b = name[i];
    if (any_case) {
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
    }
    if (a != b) return false;
  }
  return true;
}
}  // namespace

EnvironmentParts split_environment(const std::vector<std::string>& entries) {
  EnvironmentParts parts;
  const std::string* upper_path = nullptr;
  const std::string* mixed_path = nullptr;
  for (const auto& entry : entries) {
    if (!entry.empty() && entry[0] == '~') {
      parts.tilde_arguments.push_back(entry.substr(1));
    } else if (!entry.empty() && entry[0] == '=') {
      parts.drive_entries.push_back(entry);
    } else if (name_is(entry, "TARNARGS", false)) {
      // 9 is the length of "TARNARGS=".
      parts.tarnargs_values.push_back(entry.substr(9));
    } else if (name_is(entry, "path", true)) {
      // The first exact "PATH" beats the first "Path" whatever their order; other spellings such
      // as "pAtH" match the outer test and are dropped.
      if (!upper_path && name_is(entry, "PATH", false)) upper_path = &entry;
      if (!mixed_path && name_is(entry, "Path", false)) mixed_path = &entry;
    } else {
      parts.environment.push_back(entry);
    }
  }
  const std::string* path = upper_path ? upper_path : mixed_path;
  if (path) parts.environment.push_back("PATH=" + path->substr(5));
  return parts;
}

ArgumentSource choose_argument_source(bool tab_mark, bool block_accepted, bool have_tilde_entries) {
  // An accepted block wins even without the tab mark, while '~' entries count only with it.
  if (block_accepted) return kFromBlock;
  if (!tab_mark) return kFromCommandLine;
  return have_tilde_entries ? kFromTildeEntries : kFromCommandLine;
}

void set_program_environment(const std::vector<std::string>& entries) {
  g_environment = entries;
  environment_lookup = [](const char* name) -> const char* { return wincp::getenv(name); };
}

const char* getenv(const char* name) {
  if (!name) return nullptr;
  std::size_t n = std::strlen(name);
  for (const auto& entry : g_environment)
    if (entry.size() > n && entry[n] == '=' && entry.compare(0, n, name) == 0) return entry.c_str() + n + 1;
  return nullptr;
}

}  // namespace wincp
