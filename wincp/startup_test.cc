// Start-up's portable half: command-line words, argument blocks, the environment, clean-up handlers.
#include "wincp/startup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace wincp {
namespace {

// Checks the portable start-up functions with hand-made input. The command-line tests go through
// split, which supplies fake_expander and so logs in g_patterns the words that were sent for
// expansion. Argument blocks are built byte by byte by block, so that a test can give a false
// process number, count or size. The exit handler and environment tests work on the library's own
// global state, which lasts from one test to the next.
std::vector<std::string> g_patterns;

bool fake_expander(const char* pattern, std::vector<std::string>* out) {
  g_patterns.push_back(pattern);
  // Only this pattern has matches; for others the output stays empty while the answer is true,
  // which is the case where the splitter keeps the word itself.
  if (std::string(pattern) == "*.txt") {
    out->push_back("a.txt");
    out->push_back("b.txt");
  }
  return true;
}

std::vector<std::string> split(const char* line) {
  std::vector<std::string> words;
  EXPECT_TRUE(split_command_line(line, fake_expander, &words));
  return words;
}

using Words = std::vector<std::string>;

// The cases cover quotes joined to plain text, an empty quoted word and a quote left open. A
// backslash is special only before a double quote inside double quotes: "c\d" keeps it, and e\"f
// outside quotes keeps it while the quote after it opens.
TEST(CommandLine, QuotesBackslashesAndBlanks) {
  struct Case {
    const char* line;
    Words words;
  } cases[] = {
      {"cp a 'b c' \"d e\"", {"cp", "a", "b c", "d e"}},
      {"  cp\t a\t\tb  ", {"cp", "a", "b"}},
      {"p \"x\\\"y\" \"c\\d\" e\\\"f", {"p", "x\"y", "c\\d", "e\\f"}},
      {"p \"it's\" 'say \"hi\"'", {"p", "it's", "say \"hi\""}},
      {"p ab\"c d\"e ''", {"p", "abc de", ""}},
      {"\"C:\\Program Files\\cp.exe\" x", {"C:\\Program Files\\cp.exe", "x"}},
      {"p 'open", {"p", "open"}},
  };
  for (auto& c : cases) EXPECT_EQ(split(c.line), c.words) << c.line;
}

TEST(CommandLine, UnquotedWildcardsAreExpanded) {
  g_patterns.clear();
  EXPECT_EQ(split("cp *.txt d"), (Words{"cp", "a.txt", "b.txt", "d"}));
  EXPECT_EQ(split("cp *.zz d"), (Words{"cp", "*.zz", "d"}));
  EXPECT_EQ(split("cp 'x*' \"y?\" d"), (Words{"cp", "x*", "y?", "d"}));
  EXPECT_EQ(split("cp a*'b*' [ab]"), (Words{"cp", "a*b*", "[ab]"}));
  // The quoted words x* and y? are missing from the log because they never reached the expander;
  // a*'b*' is there because its first star is unquoted.
  EXPECT_EQ(g_patterns, (Words{"*.txt", "*.zz", "a*b*", "[ab]"}));
  std::vector<std::string> words;
  EXPECT_FALSE(split_command_line("cp *", [](const char*, std::vector<std::string>*) { return false; }, &words));
}

TEST(CommandLine, TabMarkAfterTheProgramName) {
  EXPECT_TRUE(command_line_tab_mark("cp\targs"));
  EXPECT_FALSE(command_line_tab_mark("cp args\tmore"));
  EXPECT_FALSE(command_line_tab_mark("cp"));
}

// Writes the process number at offset 8 and the count at 16, low byte first, with the texts from
// offset 20. The other header bytes stay zero, as the reader does not look at them.
std::vector<unsigned char> block(std::uint32_t pid, std::uint32_t count, const std::string& texts) {
  std::vector<unsigned char> b(20, 0);
  for (int i = 0; i < 4; ++i) {
    b[8 + i] = static_cast<unsigned char>(pid >> (8 * i));
    b[16 + i] = static_cast<unsigned char>(count >> (8 * i));
  }
  b.insert(b.end(), texts.begin(), texts.end());
  return b;
}

TEST(ArgumentBlock, OnlyForThisProcessAndOnlyInsideTheMapping) {
  using namespace std::string_literals;
  std::vector<std::string> args;
  auto good = block(4242, 3, "cp\0-r\0a b\0"s);
  ASSERT_TRUE(parse_argument_block(good.data(), good.size(), 4242, &args));
  EXPECT_EQ(args, (Words{"cp", "-r", "a b"}));
  args.clear();
  EXPECT_FALSE(parse_argument_block(good.data(), good.size(), 4243, &args));
  // A count beyond the texts, a text without its NUL, a block shorter than its header.
  auto greedy = block(7, 1000000, "cp\0x\0"s);
  // The two texts fill bytes 20 to 24, so the third round starts at the block's end and is
  // refused.
  EXPECT_FALSE(parse_argument_block(greedy.data(), greedy.size(), 7, &args));
  auto open_text = block(7, 1, "unterminated"s);
  EXPECT_FALSE(parse_argument_block(open_text.data(), open_text.size(), 7, &args));
  // 19 is one byte short of the header, although the data behind it is valid.
  EXPECT_FALSE(parse_argument_block(good.data(), 19, 4242, &args));
  // args was cleared after the one good parse, so this shows that none of the refusals wrote to
  // it.
  EXPECT_TRUE(args.empty());
  auto none = block(7, 0, ""s);
  EXPECT_TRUE(parse_argument_block(none.data(), none.size(), 7, &args));
}

TEST(Environment, PathTildeDriveAndTarnargsEntries) {
  EnvironmentParts p = split_environment(
      {"=C:=C:\\work", "Path=C:\\bin", "HOME=x", "~-r", "path=D:\\x", "TARNARGS=1c", "~a b", "PATHEXT=.EXE", "tarnargs=2"});
  // PATH comes last because it is added after the loop, with the value of "Path"; "path=D:\x" is
  // dropped. "tarnargs=2" stays because TARNARGS is matched with its case.
  EXPECT_EQ(p.environment, (Words{"HOME=x", "PATHEXT=.EXE", "tarnargs=2", "PATH=C:\\bin"}));
  EXPECT_EQ(p.tilde_arguments, (Words{"-r", "a b"}));
  EXPECT_EQ(p.drive_entries, (Words{"=C:=C:\\work"}));
  EXPECT_EQ(p.tarnargs_values, (Words{"1c"}));
  EXPECT_EQ(split_environment({"Path=a", "PATH=b"}).environment, (Words{"PATH=b"}));
  // A spelling other than PATH or Path gives no PATH at all.
  EXPECT_EQ(split_environment({"pAtH=a", "X=1"}).environment, (Words{"X=1"}));

  set_program_environment({"Name=1", "NAME=2", "EMPTY="});
  EXPECT_STREQ(getenv("NAME"), "2");
  EXPECT_STREQ(getenv("Name"), "1");
  EXPECT_STREQ(getenv("EMPTY"), "");
  EXPECT_EQ(getenv("name"), nullptr);
  // "NAM" is a prefix of "NAME", but the character after it is not '='.
  EXPECT_EQ(getenv("NAM"), nullptr);
}

TEST(Environment, ArgumentSourceChoice) {
  EXPECT_EQ(choose_argument_source(false, false, true), kFromCommandLine);
  EXPECT_EQ(choose_argument_source(false, true, false), kFromBlock);
  EXPECT_EQ(choose_argument_source(true, true, true), kFromBlock);
  // Without an accepted block, the tab mark makes the '~' entries count; the first case above has
  // such entries but no mark and falls back to the command line.
  EXPECT_EQ(choose_argument_source(true, false, true), kFromTildeEntries);
  EXPECT_EQ(choose_argument_source(true, false, false), kFromCommandLine);
}

std::string g_calls;

TEST(ExitHandlers, NewestFirstAndAtMost32) {
  g_calls.clear();
  // Empties the shared handler table, since the count of 32 below holds only when it starts at
  // zero.
  run_exit_handlers();  // whatever earlier tests registered
  g_calls.clear();
  ASSERT_EQ(atexit([] { g_calls += "a"; }), 0);
  ASSERT_EQ(atexit([] { g_calls += "b"; }), 0);
  for (int i = 2; i < kMaxExitHandlers; ++i) ASSERT_EQ(atexit([] { g_calls += "."; }), 0);
  EXPECT_EQ(atexit([] { g_calls += "x"; }), -1);
  run_exit_handlers();
  // Handlers "a" and "b" took the first two slots and 30 dots filled the rest, so newest first
  // gives the dots, then "ba". The refused "x" must not appear.
  EXPECT_EQ(g_calls, std::string(30, '.') + "ba");
  // The first run emptied the table, so a second one adds nothing.
  run_exit_handlers();
  EXPECT_EQ(g_calls, std::string(30, '.') + "ba");
}

}  // namespace
}  // namespace wincp
