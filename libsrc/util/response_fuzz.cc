// Fuzzes the response-file reader and the command-string splitter: no input crashes or leaks, and
// any word list, written back with every character escaped, splits into the same words.
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "testing/qor_files.h"
#include "util/program.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string path = qor_scratch_path("response_fuzz", "rsp");
  qor_write_file(path, std::string(reinterpret_cast<const char *>(data), size));
  std::string program = "prog", at = "@" + path;
  char *original[] = {&program[0], &at[0], nullptr};
  int argc = 2;
  char **argv = original;
  expand_argv(&argc, &argv, EXPAND_RESPONSE_FILE);
  if (argc < 1 || argv[argc] != nullptr) abort();
  for (int i = 1; i < argc; ++i)
    for (const char *p = argv[i]; *p != '\0'; ++p)
      if (*p == '\n') abort();  // a line end always ends a token
  free_argv(argv);

  std::string text(reinterpret_cast<const char *>(data), size);
  text = text.c_str();  // the splitter reads a terminated text
  int count = 0;
  char **words = nullptr;
  if (build_argv_from_string(text.c_str(), &count, &words) != 0) abort();
  std::string escaped;
  for (int i = 0; i < count; ++i) {
    if (i > 0) escaped += ' ';
    if (words[i][0] == '\0') escaped += "''";
    for (const char *p = words[i]; *p != '\0'; ++p) {
      escaped += '\\';
      escaped += *p;
    }
  }
  int again_count = 0;
  char **again = nullptr;
  build_argv_from_string(escaped.c_str(), &again_count, &again);
  if (again_count != count) abort();
  for (int i = 0; i < count; ++i)
    if (std::string(words[i]) != again[i]) abort();
  free_argv(words);
  free_argv(again);
  return 0;
}
