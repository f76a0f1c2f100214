// Program start-up: option tables, response files, usage text, command-string splitting, signal
// names, and the functions and records every program supplies to the library.
#ifndef UTIL_PROGRAM_H
#define UTIL_PROGRAM_H

#include "qorport.h"

QOR_BEGIN_DECLS

// How an option's value is stored in its variable.
typedef enum option_kind {
  OPT_FLAG = 0,     // int set to 1; no argument
  OPT_STRING = 1,   // char * pointing at the argument text
  OPT_INT = 2,      // int, decimal
  OPT_LONG = 3,     // long, decimal
  OPT_CALLBACK = 4  // option_callback called with the option's row; the argument is in optarg
} option_kind;

// One row of an option table; a row whose long_name is none ends the table.
typedef struct option_desc {
  const char *long_name;  // written after "+" or "--"
  char letter;            // short option, 0 for none
  option_kind kind;
  void *variable;         // where the value goes, or the option_callback; none: accepted, ignored
  const char *help;       // help text; empty hides the row from the usage text
} option_desc;

typedef void (*option_callback)(const option_desc *row);

// Argument-expansion flags of program_desc.
#define EXPAND_WILDCARDS 0x1      // wildcard step (copies the arguments unchanged)
#define EXPAND_RESPONSE_FILE 0x2  // a last argument beginning with "@" names a response file

typedef struct program_desc {
  const char *name;         // none: initialize_program takes the base name of argv[0]
  const char *version;      // printed at the top of the usage text
  const char *usage_extra;  // printed after the options on the usage line, or none
  int expand_flags;         // EXPAND_ bits
  option_desc *options;
} program_desc;

// ---- Supplied by every program (the test-support library has versions for tests) ----

// Ends the program with status; the library calls it when memory runs out (status 1) or a response
// file cannot be opened. It must not return.
void terminate(int status);
// The program's description of itself.
extern program_desc program_info;

// ---- Start-up ----

// Expands a response file (per the description's flags), names the program when the description
// leaves it open, parses the options into their variables and returns. "+name", "--name=value",
// "--name value" and "-x value" all work; an unknown option or missing argument calls usage().
// Afterwards *argc/*argv may be a new list; non-option arguments follow the parser's optind.
// A none description means &program_info.
void initialize_program(int *argc, char ***argv, program_desc *description);
// The response-file step alone: a new list of copies in place of *argc/*argv. A response file that
// cannot be opened logs "unable to open response file %s" and calls terminate(1).
void expand_argv(int *argc, char ***argv, int flags);
// The name of the running program: the description given to initialize_program, else program_info.
const char *program_name(void);
// Prints the usage text of the current description to standard error.
void default_usage(void);
// default_usage, then exit(1). The library's is weak and alone in its object file: a program that
// defines its own usage replaces it.
void usage(void);

// Splits text into words (blanks and tabs separate, quotes group, backslash escapes); the array
// ends with a none entry. 0, or -1 for a none text (argc 0, argv none). Free with free_argv.
int build_argv_from_string(const char *text, int *argc, char ***argv);
// Frees every word and the array of build_argv_from_string.
void free_argv(char **argv);

// The signal's name without "SIG" ("TERM"), or none.
const char *sig_abbrev(int number);
// The number of a signal name with or without "SIG" (case matters), or -1.
int sig_number(const char *name);

QOR_END_DECLS

#endif
