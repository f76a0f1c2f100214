// Tests of program start-up: option parsing in all its forms, response files, the usage text,
// command-string splitting and signal names.
#include "util/program.h"

#include <getopt.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/qor_testing.h"
#include "util/log.h"

namespace {

// The agents' option table.
struct AgentOptions {
  // The starting values differ from what the tests pass, so a stored value can be told from an
  // untouched one; loglevel starts at -1, which also sets it apart from a parsed 0.
  int noautocommit = 0;
  long maxrows = 0;
  char *initsql = nullptr;
  int jetfix = 0;
  int loglevel = -1;
  char *logfile = nullptr;
  int debug = 0;
  char *internal = nullptr;
  // The rows hold the addresses of this object's own members, and program points at rows. A copied
  // object would still write into the one it was copied from, so each test builds its own in
  // place.
  option_desc rows[9] = {
      {"noautocommit", 'C', OPT_FLAG, &noautocommit, "turn autocommit off by default"},
      {"maxrows", 'm', OPT_LONG, &maxrows, "maximum allowed rows to fetch"},
      {"initsql", 'i', OPT_STRING, &initsql, "execute SQL from this file for every connection made"},
      {"jetfix", 'j', OPT_FLAG, &jetfix, "Jet Engine Compatibility Features"},
      {"loglevel", 'l', OPT_INT, &loglevel, "log level"},
      {"logfile", 'L', OPT_STRING, &logfile, "log file"},
      {"debug", 'd', OPT_FLAG, &debug, "debug mode"},
      {"internal", 0, OPT_STRING, &internal, ""},
      {nullptr, 0, OPT_FLAG, nullptr, nullptr},
  };
  // The null name makes initialize_program take the base name of argv[0].
  program_desc program = {nullptr, "Proxy Agent\nVersion 1.0 build 1\nLinux x86_64", nullptr, EXPAND_RESPONSE_FILE,
                          rows};
};

// An argument vector that outlives the parse, as a process's own does.
struct Arguments {
  // Must not change once pointers is filled, since each pointer leads into one of these strings.
  std::vector<std::string> texts;
  std::vector<char *> pointers;
  int argc = 0;
  char **argv = nullptr;
  explicit Arguments(std::vector<std::string> words) : texts(std::move(words)) {
    for (std::string &t : texts) pointers.push_back(&t[0]);
    // A process's own argv ends with a null entry too; argc does not count it.
    pointers.push_back(nullptr);
    argc = static_cast<int>(texts.size());
    argv = pointers.data();
  }
  // The expanded list belongs to the program; a test hands it back.
  ~Arguments() {
    // A different address means expand_argv put its own list here. getopt_long reorders entries
    // within a list but does not replace the array, so the comparison still holds after a parse.
    if (argv != pointers.data()) free_argv(argv);
  }
};

// Creates a uniquely named file and leaves its removal to the caller. The checks are EXPECT
// because ASSERT returns without a value and cannot be used in a function that returns one.
std::string temp_file(const std::string &content) {
  char name[] = "/tmp/qor_response_XXXXXX";
  int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
  return name;
}

// Gives the same five settings in eight spellings and expects the same result from each. The
// abbreviated form depends on unique prefixes: "logl" fits loglevel but not logfile. The
// "-jiinit.sql" word joins a flag, a letter and its value.
TEST(Options, PlusDashAndResponseFileFormsAgree) {
  std::string response = temp_file("+maxrows 7 +initsql init.sql\n+loglevel 5 +logfile /tmp/x.log\n+jetfix\n");
  std::string response_equals = temp_file("--maxrows=7 -i init.sql -l5 --logfile /tmp/x.log -j");
  std::vector<std::vector<std::string>> forms = {
      {"agent", "+maxrows", "7", "+initsql", "init.sql", "+loglevel", "5", "+logfile", "/tmp/x.log", "+jetfix"},
      {"agent", "--maxrows=7", "--initsql=init.sql", "--loglevel=5", "--logfile=/tmp/x.log", "--jetfix"},
      {"agent", "+maxrows=7", "+initsql=init.sql", "+loglevel=5", "+logfile=/tmp/x.log", "+jetfix"},
      {"agent", "-m", "7", "-i", "init.sql", "-l", "5", "-L", "/tmp/x.log", "-j"},
      {"agent", "-m7", "-jiinit.sql", "-l5", "-L/tmp/x.log"},
      {"agent", "--maxr", "7", "+init", "init.sql", "+logl=5", "--logfile", "/tmp/x.log", "+jet"},
      {"agent", "@" + response},
      {"agent", "@" + response_equals},
  };
  for (const auto &words : forms) {
    // Fresh for every form, so a value left by the previous one cannot hide a failure. The
    // parser's global state is restarted inside initialize_program.
    AgentOptions o;
    Arguments a(words);
    initialize_program(&a.argc, &a.argv, &o.program);
    std::string form = words[1];
    EXPECT_EQ(o.maxrows, 7) << form;
    EXPECT_STREQ(o.initsql, "init.sql") << form;
    EXPECT_EQ(o.loglevel, 5) << form;
    EXPECT_STREQ(o.logfile, "/tmp/x.log") << form;
    EXPECT_EQ(o.jetfix, 1) << form;
    EXPECT_EQ(o.noautocommit, 0) << form;
    // No word is left over as positional, so every value was taken by its option.
    EXPECT_EQ(optind, a.argc) << form;
    EXPECT_STREQ(o.program.name, "agent");
  }
  unlink(response.c_str());
  unlink(response_equals.c_str());
}

// "+weird.log" and "+x" follow options that take a value, so the rewriting step must skip them;
// otherwise they would arrive as "--weird.log" and "--x". "+internal" shows that a row hidden from
// the usage text is still parsed, and that options after a positional word are found.
TEST(Options, ValuesThatLookLikeOptionsStayValues) {
  AgentOptions o;
  Arguments a({"/usr/local/bin/ora_agent", "-L", "+weird.log", "+initsql", "+x", "positional", "+internal",
               "tcp=5,udp=6"});
  initialize_program(&a.argc, &a.argv, &o.program);
  EXPECT_STREQ(o.logfile, "+weird.log");
  EXPECT_STREQ(o.initsql, "+x");
  EXPECT_STREQ(o.internal, "tcp=5,udp=6");
  EXPECT_STREQ(o.program.name, "ora_agent");
  ASSERT_EQ(a.argc - optind, 1);  // the parser moved the positional argument behind the options
  EXPECT_STREQ(a.argv[optind], "positional");
}

TEST(Options, PosixlyCorrectStopsAtTheFirstPositional) {
  setenv("POSIXLY_CORRECT", "1", 1);
  AgentOptions o;
  Arguments a({"agent", "+jetfix", "positional", "+debug"});
  initialize_program(&a.argc, &a.argv, &o.program);
  // Cleared before the checks, so that later tests in the same process parse in the usual way.
  unsetenv("POSIXLY_CORRECT");
  EXPECT_EQ(o.jetfix, 1);
  EXPECT_EQ(o.debug, 0);
  // Parsing stopped at "positional", so it and "+debug" both remain.
  ASSERT_EQ(a.argc - optind, 2);
  EXPECT_STREQ(a.argv[optind + 1], "+debug");  // left as the program was given it
}

TEST(Options, CallbackAndIgnoredRows) {
  // Static, because the lambda must capture nothing to convert to a plain function pointer. The
  // clear below makes the test repeatable within one process.
  static std::string seen;
  seen.clear();
  option_callback remember = [](const option_desc *row) { seen = std::string(row->long_name) + "=" + optarg; };
  option_desc rows[] = {
      {"trace", 't', OPT_CALLBACK, reinterpret_cast<void *>(remember), "trace file"},
      {"quiet", 'q', OPT_FLAG, nullptr, "accepted and ignored"},
      {nullptr, 0, OPT_FLAG, nullptr, nullptr},
  };
  // With no expansion flags the caller's array is used as it is, and "+quiet" and "+trace" are
  // replaced in it by texts that the library keeps.
  program_desc program = {"tool", "Tool", nullptr, 0, rows};
  Arguments a({"tool", "+quiet", "+trace", "calls.log"});
  initialize_program(&a.argc, &a.argv, &program);
  EXPECT_EQ(seen, "trace=calls.log");
  EXPECT_EQ(a.argv, a.pointers.data());  // no expansion asked for: the caller's vector stays
}

// The cases are an unknown long name, an unknown letter, a missing value in long and short form,
// and a value given to a flag. GoogleTest runs suites whose names end in DeathTest before the
// others.
TEST(OptionsDeathTest, UnknownOptionOrMissingArgumentPrintsUsageAndExits) {
  std::vector<std::vector<std::string>> bad = {
      {"agent", "+nosuch"}, {"agent", "-x"}, {"agent", "--maxrows"}, {"agent", "-l"}, {"agent", "+jetfix=1"}};
  for (const auto &words : bad) {
    // The statement runs in a child process, so the exit inside usage() does not end the test run.
    // The pattern is matched against the child's standard error.
    EXPECT_EXIT(
        {
          AgentOptions o;
          Arguments a(words);
          initialize_program(&a.argc, &a.argv, &o.program);
        },
        testing::ExitedWithCode(1), "Usage:\n  agent")
        << words[1];
  }
}

// Covers the token rules together: adjacent quoted parts split, an empty pair gives an empty word,
// one kind of quote may hold the other, a line end closes an open quote, and the end of the file
// closes the last token.
TEST(Options, ResponseFileTokens) {
  std::string long_token(700, 'k');
  std::string file = temp_file(
      "first \"two words\"\t'it''s'\n\"\" 'mixed \"quotes\"' \"open to end of line\n" + long_token +
      " \"" + long_token + "\" last");  // no final newline
  AgentOptions o;
  o.program.expand_flags = EXPAND_RESPONSE_FILE;
  Arguments a({"agent", "@" + file});
  expand_argv(&a.argc, &a.argv, EXPAND_RESPONSE_FILE);
  std::vector<std::string> got(a.argv, a.argv + a.argc);
  EXPECT_EQ(got, (std::vector<std::string>{"agent", "first", "two words", "it", "s", "", "mixed \"quotes\"",
                                           "open to end of line", long_token, long_token, "last"}));
  EXPECT_EQ(a.argv[a.argc], nullptr);
  unlink(file.c_str());
}

TEST(Options, ResponseFileOnlyWhenLastAndAsked) {
  std::string file = temp_file("+jetfix");
  {
    // The "@" word is not the last one here, so it stays a plain argument.
    Arguments a({"agent", "@" + file, "more"});
    expand_argv(&a.argc, &a.argv, EXPAND_RESPONSE_FILE);
    EXPECT_EQ(std::vector<std::string>(a.argv, a.argv + a.argc),
              (std::vector<std::string>{"agent", "@" + file, "more"}));
  }
  {
    Arguments a({"agent", "@" + file});
    // The "@" word is last, but the response-file bit is not set. A new list is still made, with
    // the same words.
    expand_argv(&a.argc, &a.argv, EXPAND_WILDCARDS);
    EXPECT_EQ(std::vector<std::string>(a.argv, a.argv + a.argc), (std::vector<std::string>{"agent", "@" + file}));
  }
  unlink(file.c_str());
}

TEST(Options, MissingResponseFileTerminates) {
  // Saved and put back before the checks, so that a failed check does not leave the setting
  // changed for other tests.
  list_rec *saved = logs;
  logs = nullptr;  // the log line goes to standard error
  Arguments a({"agent", "@/nonexistent/response"});
  testing::internal::CaptureStderr();
  int status = qor_terminate_status_of([&a] { expand_argv(&a.argc, &a.argv, EXPAND_RESPONSE_FILE); });
  std::string err = testing::internal::GetCapturedStderr();
  logs = saved;
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "unable to open response file /nonexistent/response\n");
  // The list is replaced only after the whole file has been read, so the failure leaves the
  // caller's vector in place.
  EXPECT_EQ(a.argv, a.pointers.data());
}

// Parses a bare command line just to make program the current description, then captures what
// default_usage prints. Callers set the name themselves: one taken from argv[0] could point into a
// list that is freed when this function returns.
std::string usage_of(program_desc *program) {
  Arguments a({"prog"});
  initialize_program(&a.argc, &a.argv, program);
  testing::internal::CaptureStderr();
  default_usage();
  return testing::internal::GetCapturedStderr();
}

TEST(Usage, AgentTableByteForByte) {
  AgentOptions o;
  o.program.name = "ora_agent";
  // The first usage line is 78 characters; the second has 11 blanks of indent, then the piece's
  // own blank; the names are padded to 14, the longest plus 2.
  const std::string expected =
      "Proxy Agent\nVersion 1.0 build 1\nLinux x86_64\n"
      "Usage:\n"
      "  ora_agent [-CmijlLd] [+noautocommit] [+maxrows num] [+initsql arg] [+jetfix]\n"
      "            [+loglevel num] [+logfile arg] [+debug]\n"
      "  +noautocommit   turn autocommit off by default\n"
      "  +maxrows        maximum allowed rows to fetch\n"
      "  +initsql        execute SQL from this file for every connection made\n"
      "  +jetfix         Jet Engine Compatibility Features\n"
      "  +loglevel       log level\n"
      "  +logfile        log file\n"
      "  +debug          debug mode\n";
  std::string text = usage_of(&o.program);
  EXPECT_EQ(text, expected);
}

// The letter of the "internal" row still appears in the bracket although the row itself is hidden.
// The "secret" row is hidden by its empty help text and has no letter, so it leaves no trace.
TEST(Usage, HiddenRowsExtraTextAndWrapping) {
  int flag = 0;
  option_desc rows[] = {
      {"internal", 'I', OPT_STRING, nullptr, "never shown, whatever its help text"},
      {"verbose", 0, OPT_FLAG, &flag, "talk more"},
      {"secret", 0, OPT_FLAG, &flag, ""},
      {nullptr, 0, OPT_FLAG, nullptr, nullptr},
  };
  program_desc program = {"p", "v1", "file ...", 0, rows};
  EXPECT_EQ(usage_of(&program), "v1\nUsage:\n  p [-I] [+verbose] file ...\n  +verbose   talk more\n");

  // Extra text that would reach column 79 goes to the next line, indented by the name plus 2.
  std::string extra(60, 'e');
  // The letter group and "[+verbose]" bring the count to 22, and 22 + 60 + 1 = 83 is past the
  // limit, so the text moves to the next line.
  program_desc wide = {"prog", "v2", extra.c_str(), 0, rows};
  EXPECT_EQ(usage_of(&wide), "v2\nUsage:\n  prog [-I] [+verbose]\n       " + extra + "\n  +verbose   talk more\n");

  // Without letters there is no bracket of them, and an empty table prints the bare line.
  option_desc none[] = {{nullptr, 0, OPT_FLAG, nullptr, nullptr}};
  program_desc bare = {"x", "v3", nullptr, 0, none};
  EXPECT_EQ(usage_of(&bare), "v3\nUsage:\n  x\n");
}

// The count starts at 6 for "name5", and each piece is 19 characters long. Three pieces make 63
// and a fourth would make 82, so it wraps; the next line starts at 7 and again holds three.
TEST(Usage, LongNamesWrapBeforeColumn78) {
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i) names.push_back("option_number_" + std::to_string(i));
  std::vector<option_desc> rows;
  int flag = 0;
  // The rows keep pointers into names, so names must not change from here on.
  for (const std::string &n : names) rows.push_back({n.c_str(), 0, OPT_FLAG, &flag, "h"});
  rows.push_back({nullptr, 0, OPT_FLAG, nullptr, nullptr});
  program_desc program = {"name5", "v", nullptr, 0, rows.data()};
  std::string text = usage_of(&program);
  size_t begin = text.find("  name5");
  // The option list begins at the first line with two blanks and "+". Wrapped usage lines have
  // deeper indents and a bracket, so they do not match.
  size_t end = text.find("\n  +");
  std::string usage_line = text.substr(begin, end - begin);
  size_t lines = 0, start = 0;
  while (start < usage_line.size()) {
    size_t stop = usage_line.find('\n', start);
    if (stop == std::string::npos) stop = usage_line.size();
    std::string line = usage_line.substr(start, stop - start);
    // Without a letter group the count is one below the real width, so a first line counted as 78
    // may be 79 characters wide.
    EXPECT_LE(line.size(), 79u) << line;
    if (lines > 0) {
      EXPECT_EQ(line.substr(0, 8), "        ") << line;  // name length 5 + 2, then the piece's blank
    }
    ++lines;
    start = stop + 1;
  }
  EXPECT_EQ(lines, 3u);  // 21 characters a piece: three on the first line, three, then two
}

// The cases cover quotes in the middle of a word, runs of blanks and tabs, empty quoted words,
// escapes inside quotes, a final backslash, and twelve words, which outgrow the initial array of
// ten entries.
TEST(CommandString, Splitting) {
  struct Case {
    const char *text;
    std::vector<std::string> words;
  } cases[] = {
      {"ab'c d'e x\\'y", {"abc de", "x'y"}},
      {"  \tone  two\t", {"one", "two"}},
      {"\"\" ''", {"", ""}},
      {"a\\ b \"c\\\"d\"", {"a b", "c\"d"}},
      {"", {}},
      {"trailing\\", {"trailing"}},
      {"1 2 3 4 5 6 7 8 9 10 11 12", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}},
  };
  for (const Case &c : cases) {
    int argc = -1;
    char **argv = nullptr;
    ASSERT_EQ(build_argv_from_string(c.text, &argc, &argv), 0);
    EXPECT_EQ(std::vector<std::string>(argv, argv + argc), c.words) << c.text;
    EXPECT_EQ(argv[argc], nullptr);
    free_argv(argv);
  }
  std::string long_word(3000, 'w');
  int argc = 0;
  char **argv = nullptr;
  // The joined text is a temporary that ends with this statement; the words are heap copies and
  // remain usable.
  build_argv_from_string(("x " + long_word).c_str(), &argc, &argv);
  ASSERT_EQ(argc, 2);
  EXPECT_EQ(argv[1], long_word);  // kept whole
  free_argv(argv);

  // argv still holds the address of the freed list here, so the null check below shows that the
  // failing call resets it.
  EXPECT_EQ(build_argv_from_string(nullptr, &argc, &argv), -1);
  EXPECT_EQ(argc, 0);
  EXPECT_EQ(argv, nullptr);
}

TEST(Signals, NamesAndNumbers) {
  EXPECT_STREQ(sig_abbrev(SIGTERM), "TERM");
  EXPECT_STREQ(sig_abbrev(SIGABRT), "ABRT");  // before IOT, which shares the number
  EXPECT_STREQ(sig_abbrev(SIGCHLD), "CHLD");
  EXPECT_STREQ(sig_abbrev(SIGIO), "IO");
  EXPECT_EQ(sig_abbrev(0), nullptr);
  // Real-time signals have no entry in the table.
  EXPECT_EQ(sig_abbrev(SIGRTMIN + 1), nullptr);
  EXPECT_EQ(sig_number("TERM"), SIGTERM);
  EXPECT_EQ(sig_number("SIGHUP"), SIGHUP);
  EXPECT_EQ(sig_number("IOT"), SIGABRT);
  EXPECT_EQ(sig_number("SIGCLD"), SIGCHLD);
  // On Linux SIGPOLL and SIGIO are the same number, so either name finds it, while the lookup by
  // number gives "IO", the earlier entry.
  EXPECT_EQ(sig_number("POLL"), SIGIO);
  EXPECT_EQ(sig_number("term"), -1);
  EXPECT_EQ(sig_number("NOSUCH"), -1);
}

}  // namespace
