// getopt over an argument vector; its messages are catalogue texts written to standard error.
#include "wincp/options.h"

#include <cstring>

#include "wincp/messages.h"

namespace wincp {

// Takes an argument vector apart, one option per call. The place reached is kept between calls in
// optind, the argument, and g_position, the character inside a cluster such as -fv, so only one
// parse can run at a time. getopt first settles the cases decided by the argument as a whole, then
// takes one letter and looks at the character after it in letters to learn whether it has an
// argument.
int optind = 1;
int opterr = 1;
int optopt = 0;
char* optarg = nullptr;

namespace {
int g_position = 0;  // inside the current argument; 0 when none is being taken apart

int failure(const char* letters) { return letters[0] == ':' ? ':' : '?'; }
bool quiet(const char* letters) { return letters[0] == ':' || !opterr; }
const char* program(char* const* argv) { return argv && argv[0] ? argv[0] : ""; }
}  // namespace

int getopt(int argc, char* const* argv, const char* letters) {
  if (!letters) letters = "";
  optarg = nullptr;
  if (optind <= 0) {
    optind = 1;
    g_position = 0;
  }
  bool plus_allowed = std::strchr(letters, '+') != nullptr;
  bool dash_allowed = std::strchr(letters, '-') != nullptr;
  if (g_position == 0) {
    if (optind >= argc || !argv[optind]) return -1;
    char* arg = argv[optind];
    if (arg[0] == '+' && plus_allowed) {
      optopt = '+';
      ++optind;
      if (arg[1]) {
        optarg = arg + 1;
        return '+';
      }
      if (optind < argc && argv[optind]) {
        optarg = argv[optind++];
        return '+';
      }
      if (!quiet(letters))
        print_raw(msg_format(5078, "%s: Option + argument missing\n"), program(argv));
      return failure(letters);
    }
    if (arg[0] != '-') return -1;
    if (arg[1] == '\0') {
      if (!dash_allowed) return -1;
      ++optind;
      optopt = '-';
      return '-';
    }
    if (arg[1] == '-' && arg[2] == '\0') {
      // The "--" itself is consumed, leaving optind on the first operand.
      ++optind;
      return -1;
    }
    g_position = 1;
  }
  char* arg = argv[optind];
  // Going through unsigned char keeps high bytes positive, so no letter can be mistaken for the -1
  // that ends the options.
  int letter = static_cast<unsigned char>(arg[g_position++]);
  optopt = letter;
  bool last = arg[g_position] == '\0';
  // These four characters are markers inside letters; without the exclusion, strchr would find
  // them and accept them as options.
  const char* entry = (letter == ':' || letter == ';' || letter == '+' || letter == '-') ? nullptr
                                                                                       : std::strchr(letters, letter);
  // Only the unknown letter is skipped: -xf gives '?' and then 'f'.
  if (!entry) {
    if (last) {
      ++optind;
      g_position = 0;
    }
    if (!quiet(letters)) print_raw(msg_format(613, "%s: Unknown option -%c\n"), program(argv), letter);
    return '?';
  }
  if (entry[1] == ':') {
    // Kept before the reset, because optarg still needs the offset: in -bfoo it is 2, the start of
    // foo.
    std::size_t at = static_cast<std::size_t>(g_position);
    g_position = 0;
    ++optind;
    if (!last) {
      optarg = arg + at;
      return letter;
    }
    if (optind < argc && argv[optind]) {
      optarg = argv[optind++];
      return letter;
    }
    if (!quiet(letters)) print_raw(msg_format(614, "%s: Option -%c argument missing\n"), program(argv), letter);
    return failure(letters);
  }
  if (entry[1] == ';') {
    // An optional argument must be attached: -cval gives val, while -c z leaves optarg null and z
    // as an operand.
    if (!last) optarg = arg + g_position;
    g_position = 0;
    ++optind;
    return letter;
  }
  if (last) {
    ++optind;
    g_position = 0;
  }
  return letter;
}

}  // namespace wincp
