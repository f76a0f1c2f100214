// The layer's option parser, getopt, with '+' options, optional arguments and catalogue messages.
#pragma once

namespace wincp {

extern int optind;    // next argument to look at; 0 restarts the parse at 1
extern int opterr;    // messages on (non-zero) or off
extern int optopt;    // the option letter last looked at
extern char* optarg;  // the option's argument, or none

// The next option letter; '?' (or ':' when the letters begin with ':') for an unknown letter or a
// missing argument; '+' for a plus option when the letters hold '+'; '-' for a lone "-" when they
// hold '-'; -1 at the end of the options.
int getopt(int argc, char* const* argv, const char* letters);

}  // namespace wincp
