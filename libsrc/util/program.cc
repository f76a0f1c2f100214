// Program start-up: response files, option parsing through getopt_long, the usage text, splitting
// of command strings and the signal-name table.
#include "util/program.h"

#include <getopt.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "util/log.h"
#include "util/pool.h"

namespace {

// Fills a program's variables from its command line, driven by a table of option rows.
// initialize_program records the description here, may replace the argument list with expanded
// copies, rewrites "+name" to "--name", and then runs getopt_long, whose results lead back to a
// row and on to store_value. Expansion comes before rewriting because a response file can itself
// hold "+name" words. program_name and default_usage read this pointer later and fall back to
// program_info while it is null, so the description must stay valid as long as they may be called.
const program_desc *active_program = nullptr;

// getopt_long stores the row index of a long option here.
int f_flag = 0;

// Hidden rows: the transport list the broker passes, and any row without help text.
bool is_hidden(const option_desc &row) {
  return strcmp(row.long_name, "internal") == 0 || row.help == nullptr || *row.help == '\0';
}

// Texts that replace "+name" arguments; they stay alive because option values point into them.
std::deque<std::string> &rewritten_arguments() {
  // A deque keeps its elements in place on push_back. A vector would move the strings as it grows,
  // and argv entries pointing at short texts held inside the string objects would dangle.
  static std::deque<std::string> texts;
  return texts;
}

// An exact name wins at once. Otherwise a prefix counts if just one row has it: "jet" finds
// "jetfix", while "log" fits both "loglevel" and "logfile" and gives null. getopt_long accepts
// abbreviations too, so the rewriting step must know them to tell which words are values.
const option_desc *find_long(const option_desc *rows, const std::string &name) {
  const option_desc *match = nullptr;
  int matches = 0;
  for (const option_desc *row = rows; row->long_name != nullptr; ++row) {
    if (name == row->long_name) return row;
    if (strncmp(row->long_name, name.c_str(), name.size()) == 0) {
      match = row;
      ++matches;
    }
  }
  return matches == 1 ? match : nullptr;
}

const option_desc *find_letter(const option_desc *rows, int letter) {
  for (const option_desc *row = rows; row->long_name != nullptr; ++row)
    if (row->letter != 0 && row->letter == letter) return row;
  return nullptr;
}

// The C library's parser no longer reads "+name" as a long option: rewrite each such argument in
// option position to "--name", skipping the values that options take as the next word. A list of
// our own (after expansion) gets new copies; the caller's gets texts kept here for the process.
void rewrite_plus_options(int argc, char **argv, const option_desc *rows, bool is_own_list) {
  // With POSIXLY_CORRECT the parser stops at the first argument that is not an option; so do we.
  bool stops_early = getenv("POSIXLY_CORRECT") != nullptr;
  for (int i = 1; i < argc; ++i) {
    const char *argument = argv[i];
    // Everything after "--" is positional, so a later "+name" keeps its text.
    if (strcmp(argument, "--") == 0) return;
    bool is_option = (argument[0] == '+' || argument[0] == '-') && argument[1] != '\0';
    if (!is_option && stops_early) return;
    if ((argument[0] == '+' || (argument[0] == '-' && argument[1] == '-')) && argument[1] != '\0') {
      const char *body = argument + (argument[0] == '+' ? 1 : 2);
      const char *equals = strchr(body, '=');
      std::string name = equals != nullptr ? std::string(body, equals) : std::string(body);
      if (argument[0] == '+') {
        // Built before the free below, because body points into argv[i].
        std::string dashed = std::string("--") + body;
        if (is_own_list) {
          // free_argv releases the entries of such a list one by one, so the replacement must be a
          // heap copy too.
          free(argv[i]);
          argv[i] = s_strdup(dashed.c_str());
        } else {
          rewritten_arguments().push_back(dashed);
          argv[i] = &rewritten_arguments().back()[0];
        }
      }
      // In "+initsql +x" the row takes a value and there is no "=", so the extra step leaves "+x"
      // untouched. An unknown or ambiguous name skips nothing; getopt_long rejects it later.
      const option_desc *row = find_long(rows, name);
      if (row != nullptr && row->kind != OPT_FLAG && equals == nullptr) ++i;
    } else if (argument[0] == '-' && argument[1] != '\0') {
      // Walks the letters up to the first one that takes a value. In "-jiinit.sql" j is a flag and
      // i takes the rest of the word, so no word is skipped; in "-L +weird.log" the letter ends
      // its word and the next word is skipped.
      for (const char *letter = argument + 1; *letter != '\0'; ++letter) {
        const option_desc *row = find_letter(rows, static_cast<unsigned char>(*letter));
        if (row != nullptr && row->kind != OPT_FLAG) {
          if (letter[1] == '\0') ++i;  // the value is the next word
          break;
        }
      }
    }
  }
}

// Reads optarg, which getopt_long has just set for the kinds that take a value. A string option
// keeps the pointer itself, so the argument texts must outlive the use of the variable. atoi and
// atol give 0 for text that does not start with a number.
void store_value(const option_desc &row) {
  if (row.variable == nullptr) return;
  switch (row.kind) {
    case OPT_FLAG:
      *static_cast<int *>(row.variable) = 1;
      break;
    case OPT_STRING:
      *static_cast<char **>(row.variable) = optarg;
      break;
    case OPT_INT:
      *static_cast<int *>(row.variable) = atoi(optarg);
      break;
    case OPT_LONG:
      *static_cast<long *>(row.variable) = atol(optarg);
      break;
    case OPT_CALLBACK:
      reinterpret_cast<option_callback>(row.variable)(&row);
      break;
  }
}

// ---- Response files ----

using file_ptr = std::unique_ptr<FILE, int (*)(FILE *)>;

bool is_separator(int c) { return c == ' ' || c == '\t' || c == '\n'; }

// Appends the tokens of a response file; tokens of any length stay whole.
void read_response_file(const char *name, std::vector<std::string> &words) {
  file_ptr file(fopen(name, "r"), fclose);
  if (!file) {
    logit(LEVEL_ERROR, LOG_HERE, "unable to open response file %s", name);
    terminate(1);
    // Keeps the code below from reading a null stream should terminate return.
    abort();
  }
  FILE *in = file.get();
  int c = getc(in);
  while (true) {
    while (c != EOF && is_separator(c)) c = getc(in);
    if (c == EOF) return;
    std::string token;
    // A quote groups only at the start of a token; inside an unquoted token it is an ordinary
    // character.
    if (c == '"' || c == '\'') {
      int quote = c;
      for (c = getc(in); c != EOF && c != quote && c != '\n'; c = getc(in)) token += static_cast<char>(c);
      // Steps past the closing quote or the line end. The token ends there even without a blank,
      // so 'it''s' gives two tokens and "" gives an empty one.
      if (c != EOF) c = getc(in);
    } else {
      for (; c != EOF && !is_separator(c); c = getc(in)) token += static_cast<char>(c);
    }
    words.push_back(std::move(token));
  }
}

}  // namespace

// ---- The program description ----

const char *program_name(void) {
  const program_desc *program = active_program != nullptr ? active_program : &program_info;
  return program->name;
}

// Assigns *argc and *argv last, so a response file that cannot be opened leaves the caller's list
// as it was. The old list is not freed, and tokens from the file are not expanded again even if
// they begin with "@".
void expand_argv(int *argc, char ***argv, int flags) {
  std::vector<std::string> words;
  for (int i = 0; i < *argc; ++i) {
    const char *argument = (*argv)[i];
    if (i > 0 && i == *argc - 1 && argument[0] == '@' && (flags & EXPAND_RESPONSE_FILE))
      read_response_file(argument + 1, words);
    else
      words.emplace_back(argument);  // the wildcard step copies arguments unchanged
  }
  // The list has room for 20 more entries than it holds, like every list that grows by 20.
  size_t capacity = words.size() + 20;
  // Entries after the last word are not written here, so the null entry that free_argv stops at
  // has to come from s_alloc.
  auto **list = static_cast<char **>(s_alloc(capacity + 1, sizeof(char *)));
  for (size_t i = 0; i < words.size(); ++i) list[i] = s_strdup(words[i].c_str());
  *argc = static_cast<int>(words.size());
  *argv = list;
}

void initialize_program(int *argc, char ***argv, program_desc *description) {
  if (description == nullptr) description = &program_info;
  active_program = description;
  bool is_own_list = description->expand_flags != 0;
  if (is_own_list) expand_argv(argc, argv, description->expand_flags);
  if (description->name == nullptr && *argc > 0) {
    const char *slash = strrchr((*argv)[0], '/');
    // Points into argv[0] instead of copying it, so the name lasts only as long as that text.
    description->name = slash != nullptr ? slash + 1 : (*argv)[0];
  }

  // Stands in for a missing table; every option is then unknown and leads to usage().
  static const option_desc no_options = {nullptr, 0, OPT_FLAG, nullptr, nullptr};
  const option_desc *rows = description->options != nullptr ? description->options : &no_options;
  std::vector<struct option> long_options;
  std::string short_options;
  for (int i = 0; rows[i].long_name != nullptr; ++i) {
    const option_desc &row = rows[i];
    // With a flag pointer set, getopt_long returns 0 for a long option and writes the last field,
    // the row index, to f_flag. Each row is added, so index and table position agree.
    long_options.push_back({row.long_name, row.kind == OPT_FLAG ? no_argument : required_argument, &f_flag, i});
    if (row.letter != 0) {
      short_options += row.letter;
      if (row.kind != OPT_FLAG) short_options += ':';
    }
  }
  long_options.push_back({nullptr, 0, nullptr, 0});

  rewrite_plus_options(*argc, *argv, rows, is_own_list);
  opterr = 0;
  optind = 0;  // a full restart of the parser, also when a program parses twice
  while (true) {
    int c = getopt_long(*argc, *argv, short_options.c_str(), long_options.data(), nullptr);
    if (c == -1) return;
    const option_desc *row = nullptr;
    // Short options return their letter. '?' means an unknown option or a missing value and leaves
    // row null.
    if (c == 0)
      row = &rows[f_flag];
    else if (c != '?')
      row = find_letter(rows, c);
    if (row == nullptr) {
      usage();
      return;  // a program's own usage may return; stop parsing then
    }
    store_value(*row);
  }
}

void default_usage(void) {
  const program_desc *program = active_program != nullptr ? active_program : &program_info;
  const char *name = program->name != nullptr ? program->name : "";
  const option_desc *rows = program->options;
  size_t name_length = strlen(name);
  std::string text = std::string(program->version != nullptr ? program->version : "") + "\nUsage:\n  " + name;
  // Tracks the line width for wrapping. For the name ora_agent it starts at 10, and the letter
  // group of 11 characters adds 12, which gives the true width of 22.
  size_t count = name_length + 1;
  const std::string indent = "\n" + std::string(name_length + 2, ' ');

  // Letters of hidden rows are listed too.
  std::string letters;
  for (const option_desc *row = rows; row != nullptr && row->long_name != nullptr; ++row)
    if (row->letter != 0) letters += row->letter;
  if (!letters.empty()) {
    std::string group = " [-" + letters + "]";
    text += group;
    count += group.size() + 1;
  }

  size_t widest = 0;
  for (const option_desc *row = rows; row != nullptr && row->long_name != nullptr; ++row) {
    if (is_hidden(*row)) continue;
    std::string piece = std::string(" [+") + row->long_name;
    if (row->kind == OPT_INT || row->kind == OPT_LONG) piece += " num";
    if (row->kind == OPT_STRING || row->kind == OPT_CALLBACK) piece += " arg";
    piece += "]";
    // From 22, the agents' pieces of 16, 15, 15 and 10 bring count to exactly 78 and still fit.
    // The next piece of 16 would make 94 and starts a new line.
    if (count + piece.size() > 78) {
      text += indent;
      count = name_length + 2;
    }
    text += piece;
    count += piece.size();
    if (strlen(row->long_name) > widest) widest = strlen(row->long_name);
  }

  if (program->usage_extra != nullptr && *program->usage_extra != '\0') {
    if (count + strlen(program->usage_extra) + 1 >= 79) text += indent;
    text += std::string(" ") + program->usage_extra;
  }
  text += "\n";

  for (const option_desc *row = rows; row != nullptr && row->long_name != nullptr; ++row) {
    if (is_hidden(*row)) continue;
    std::string line = std::string("  +") + row->long_name;
    // Pads to the longest shown name plus 2, and one more blank follows.
    line.append(widest + 2 - strlen(row->long_name), ' ');
    line.append(" ").append(row->help != nullptr ? row->help : "").append("\n");
    text += line;
  }
  fputs(text.c_str(), stderr);
}

// ---- Command strings ----

int build_argv_from_string(const char *text, int *argc, char ***argv) {
  if (text == nullptr) {
    *argc = 0;
    *argv = nullptr;
    return -1;
  }
  size_t capacity = 10, count = 0;
  auto **words = static_cast<char **>(s_alloc(capacity, sizeof(char *)));
  const char *p = text;
  auto skip_blanks = [&p] {
    while (*p == ' ' || *p == '\t') ++p;
  };
  skip_blanks();
  while (*p != '\0') {
    std::string word;
    char quote = 0;
    for (; *p != '\0'; ++p) {
      char c = *p;
      // Tested before the quote state, so a backslash also escapes inside both kinds of quotes.
      if (c == '\\') {
        if (p[1] == '\0') break;  // a backslash at the very end escapes nothing
        word += *++p;
      } else if (quote != 0) {
        // A closing quote does not end the word: ab'c d'e is the single word "abc de". An open
        // quote runs to the end of the text.
        if (c == quote)
          quote = 0;
        else
          word += c;
      } else if (c == ' ' || c == '\t') {
        break;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else {
        word += c;
      }
    }
    // Steps over a final backslash, where the inner loop stopped without moving; otherwise the
    // outer loop would not end.
    if (*p == '\\') ++p;
    // Keeps one entry free for the closing null: with 9 words in 10 entries the array grows to 15
    // before the tenth is stored.
    if (count + 1 >= capacity) {
      capacity += 5;
      words = static_cast<char **>(s_realloc(words, capacity * sizeof(char *)));
    }
    words[count++] = s_strdup(word.c_str());
    skip_blanks();
  }
  for (size_t i = count; i < capacity; ++i) words[i] = nullptr;
  *argc = static_cast<int>(count);
  *argv = words;
  return 0;
}

// Needs a null-terminated list whose array and words are heap blocks; lists from expand_argv fit
// as well.
void free_argv(char **argv) {
  if (argv == nullptr) return;
  for (char **word = argv; *word != nullptr; ++word) free(*word);
  free(argv);
}

// ---- Signal names ----

namespace {

struct signal_name {
  int number;
  const char *name;
};

// Searched from the start, so the first name of a shared number wins (ABRT before IOT).
const std::vector<signal_name> &signal_names() {
  static const std::vector<signal_name> table = {
      {SIGHUP, "HUP"},   {SIGINT, "INT"},   {SIGQUIT, "QUIT"}, {SIGILL, "ILL"},     {SIGTRAP, "TRAP"},
      {SIGABRT, "ABRT"}, {SIGIOT, "IOT"},
#ifdef SIGEMT
      {SIGEMT, "EMT"},
#endif
      {SIGFPE, "FPE"},   {SIGKILL, "KILL"}, {SIGBUS, "BUS"},   {SIGSEGV, "SEGV"},   {SIGSYS, "SYS"},
      {SIGPIPE, "PIPE"}, {SIGALRM, "ALRM"}, {SIGTERM, "TERM"}, {SIGUSR1, "USR1"},   {SIGUSR2, "USR2"},
      {SIGCHLD, "CHLD"},
#ifdef SIGCLD
      {SIGCLD, "CLD"},
#endif
#ifdef SIGPWR
      {SIGPWR, "PWR"},
#endif
      {SIGTSTP, "TSTP"}, {SIGTTIN, "TTIN"}, {SIGTTOU, "TTOU"}, {SIGSTOP, "STOP"},   {SIGXCPU, "XCPU"},
      {SIGXFSZ, "XFSZ"}, {SIGVTALRM, "VTALRM"}, {SIGPROF, "PROF"}, {SIGWINCH, "WINCH"}, {SIGCONT, "CONT"},
      {SIGURG, "URG"},
#ifdef SIGIO
      {SIGIO, "IO"},
#endif
#ifdef SIGPOLL
      {SIGPOLL, "POLL"},
#endif
  };
  return table;
}

}  // namespace

const char *sig_abbrev(int number) {
  for (const signal_name &entry : signal_names())
    if (entry.number == number) return entry.name;
  return nullptr;
}

// Drops one leading "SIG" and then compares exactly. Names that share a number each find it,
// although sig_abbrev gives back just the first. The name must not be null.
int sig_number(const char *name) {
  if (strncmp(name, "SIG", 3) == 0) name += 3;
  for (const signal_name &entry : signal_names())
    if (strcmp(entry.name, name) == 0) return entry.number;
  return -1;
}
