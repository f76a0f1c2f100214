// Test helper of the embedded-SQL stand-in's tests: the standard output of a shell command.
#ifndef PLATFORM_ESQL_ESQL_TEST_UTIL_H
#define PLATFORM_ESQL_ESQL_TEST_UTIL_H

#include <cstdio>
#include <string>

inline std::string run(const std::string &command) {
  std::string out;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

#endif
